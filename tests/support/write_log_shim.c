/* A preloaded library that records what a program made durable, for the power-cut replay
 * (durable_replay.hpp). Active only when ZORBEL_WRITE_LOG (the log), ZORBEL_WRITE_LOG_ROOT (the
 * folder watched) and ZORBEL_WRITE_LOG_BLOBS (where flushed contents are kept, on the same file
 * system) are set. Lines of the log, in the order the calls ended:
 *   N ino                          a file or folder was created (an inode number may be reused)
 *   W ino                          a file was changed since its last flush (once until the next)
 *   F ino size hash path           fsync/fdatasync of a file: its bytes then, kept as BLOBS/hash
 *   D ino count path               fsync/fdatasync of a folder, then `count` lines of its entries:
 *   ino type hexname               type f (file), d (folder) or o (other)
 *   S                              sync/syncfs: every folder and file below the root follows as D/F
 * Only files on the root's file system are noted; F and D only below the root. The library's own
 * file work goes straight to the kernel, so it never sees itself. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sendfile.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

/* Stays -1 while the recording is off; the hooks test it first and then only pass the call on. */
static int log_fd = -1;
static char root[4096];
/* The root's length without trailing slashes, so that root[root_len] is the terminator and
   below_root can look at the character after the prefix. */
static size_t root_len;
static char blobs[4096];
static dev_t root_dev;
/* Guards `dirty` together with the log lines that depend on it, so the order of the lines agrees
   with the order in which files turned dirty and clean. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

/* Inodes changed since their last flush: W is written once per change. */
#define DIRTY_SLOTS 65536
/* An open-addressed hash set in which 0 marks a free slot. The probing ends only at a match or at
   a 0, so at least one slot must stay free. */
static ino_t dirty[DIRTY_SLOTS];

static int raw_open(int dirfd, const char* path, int flags, mode_t mode) {
    return (int)syscall(SYS_openat, dirfd, path, flags | O_CLOEXEC, mode);
}
static void raw_close(int fd) { syscall(SYS_close, fd); }
/* The kernel fills the struct directly, so libc's struct stat must have the kernel's layout, as it
   has on x86-64. */
static int raw_fstat(int fd, struct stat* st) { return (int)syscall(SYS_fstat, fd, st); }

/* Goes on after a short write and after an interrupting signal; any other error ends it and the
   rest is dropped. It may change errno, which the hooks save around it. */
static void raw_write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const long w = syscall(SYS_write, fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= (size_t)w;
    }
}

/* Runs when the library is loaded, before main. Calls made earlier find log_fd at -1 and go
   unrecorded. */
__attribute__((constructor)) static void start(void) {
    const char* log = getenv("ZORBEL_WRITE_LOG");
    const char* r = getenv("ZORBEL_WRITE_LOG_ROOT");
    const char* b = getenv("ZORBEL_WRITE_LOG_BLOBS");
    /* The length checks keep the two strcpy calls below within their arrays, terminator included. */
    if (!log || !r || !b || strlen(r) >= sizeof root || strlen(b) >= sizeof blobs) return;
    struct stat st;
    if (stat(r, &st) != 0) return;
    strcpy(root, r);
    /* A root given as "/data/" becomes "/data" with length 5, the form in which the kernel reports
       paths. */
    root_len = strlen(root);
    while (root_len > 1 && root[root_len - 1] == '/') root[--root_len] = '\0';
    strcpy(blobs, b);
    root_dev = st.st_dev;
    /* Opened last, since a valid log_fd switches the hooks on and they need root, blobs and
       root_dev. O_APPEND puts each write at the end of the log, even when several processes share
       it. */
    log_fd = raw_open(AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND, 0644);
}

/* A growing text buffer for one record, written to the log in one piece. */
struct text {
    /* Owned by the struct and not terminated: n bytes are used of cap. An all-zero struct is a
       valid empty text; emit or free ends its life. */
    char* p;
    size_t n, cap;
};
static void put(struct text* t, const char* s, size_t n) {
    /* Doubles until the piece fits: with 4090 of 4096 bytes used, adding 10 needs 4101, so cap
       becomes 8192. If realloc fails, the old buffer stays valid and the piece is left out. */
    if (t->n + n + 1 > t->cap) {
        size_t cap = t->cap ? t->cap * 2 : 4096;
        while (cap < t->n + n + 1) cap *= 2;
        char* grown = realloc(t->p, cap);
        if (!grown) return;
        t->p = grown;
        t->cap = cap;
    }
    memcpy(t->p + t->n, s, n);
    t->n += n;
}
static void putf(struct text* t, const char* fmt, ...) {
    /* Room for one formatted line with a path of up to 4095 bytes; anything beyond 8399 characters
       is cut. */
    char line[8400];
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    /* vsnprintf returns the length it wanted to write, which can exceed the buffer, so the count
       is limited to what is really there. */
    if (n > 0) put(t, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
}
/* Frees the buffer, so the text must not be used again. Callers hold `lock`, which keeps a W or N
   line of another thread from landing inside the record. */
static void emit(struct text* t) {
    if (t->n > 0) raw_write_all(log_fd, t->p, t->n);
    free(t->p);
}

static int fd_path(int fd, char* out, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    /* readlink does not terminate its result, hence the byte held back for the '\0'. */
    const long n = syscall(SYS_readlinkat, AT_FDCWD, link, out, size - 1);
    if (n <= 0) return -1;
    out[n] = '\0';
    return 0;
}
static int below_root(const char* path) {
    /* The character after the prefix decides: with root "/tmp/a", the paths "/tmp/a" and
       "/tmp/a/x" match but "/tmp/ab" does not. */
    return strncmp(path, root, root_len) == 0 && (path[root_len] == '/' || path[root_len] == '\0');
}

static size_t slot_of(ino_t ino) {
    /* Returns the slot holding ino, or the free slot where it belongs; the caller compares to tell
       which. The product wraps at 64 bits and its low 16 bits are the slot: inodes 1, 2 and 3
       start at 31765, 63530 and 29759, so neighbours are spread out. */
    size_t i = (size_t)(ino * 0x9E3779B97F4A7C15ull) % DIRTY_SLOTS;
    while (dirty[i] != 0 && dirty[i] != ino) i = (i + 1) % DIRTY_SLOTS;
    return i;
}
static void clean(ino_t ino) {
    /* Removal from linear probing: put the following run back in place. */
    size_t i = slot_of(ino);
    /* A file that was not dirty gives a free slot here, and there is nothing to remove. The caller
       must hold `lock`. */
    if (dirty[i] != ino) return;
    dirty[i] = 0;
    /* A bare hole would hide entries that had probed past it. If A and B both start at slot 10, B
       sits at 11; with A gone, a search for B would stop at 10 and log a second W. Each entry up
       to the next free slot is therefore taken out first and then placed anew, which moves B to
       10. */
    for (size_t j = (i + 1) % DIRTY_SLOTS; dirty[j] != 0; j = (j + 1) % DIRTY_SLOTS) {
        const ino_t moved = dirty[j];
        dirty[j] = 0;
        dirty[slot_of(moved)] = moved;
    }
}

/* A write to fd is about to change the file: W once until the next flush. */
static void note_change(int fd) {
    if (log_fd < 0) return;
    /* The hook must not disturb the errno the program sees, so it is put back at the end. */
    const int saved = errno;
    struct stat st;
    /* Pipes, sockets, terminals and files on other file systems pass through here too, since write
       serves them all; they are left out. */
    if (raw_fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == root_dev) {
        /* The test, the mark and the line form one step, so two threads writing to the same file
           produce a single W. */
        pthread_mutex_lock(&lock);
        const size_t i = slot_of(st.st_ino);
        if (dirty[i] != st.st_ino) {
            dirty[i] = st.st_ino;
            char line[64];
            const int n = snprintf(line, sizeof line, "W %llu\n", (unsigned long long)st.st_ino);
            raw_write_all(log_fd, line, (size_t)n);
        }
        pthread_mutex_unlock(&lock);
    }
    errno = saved;
}

static void note_created(ino_t ino) {
    pthread_mutex_lock(&lock);
    /* A deleted file may have left its inode number marked as dirty. Without this, a new file that
       gets number 77 again would log N 77 but no W 77 at its first write. */
    clean(ino);
    char line[64];
    const int n = snprintf(line, sizeof line, "N %llu\n", (unsigned long long)ino);
    raw_write_all(log_fd, line, (size_t)n);
    pthread_mutex_unlock(&lock);
}

/* Takes the hash so far, so a file can be hashed piece by piece with the same result as in one go.
   The multiplication wraps at 64 bits. */
static uint64_t fnv1a(uint64_t h, const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

/* The file's bytes now, kept in the blob folder under their hash; the F line goes into `t`. */
static void snapshot_file(int written_fd, const struct stat* st, const char* path, struct text* t) {
    /* The program's descriptor may be write-only: the file is opened again for reading. */
    char link[64];
    /* Opening through /proc reaches the same file even if its name has changed since. If the
       reopening is refused, the program's own descriptor is tried. */
    snprintf(link, sizeof link, "/proc/self/fd/%d", written_fd);
    const int reopened = raw_open(AT_FDCWD, link, O_RDONLY, 0);
    const int fd = reopened >= 0 ? reopened : written_fd;
    /* Static to keep 64 KiB off the stack of the calling thread, hence a lock of its own. It is
       released before `lock` is taken anywhere, so the two are never held together. */
    static unsigned char buf[1 << 16];
    static pthread_mutex_t buf_lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&buf_lock);
    /* The start value is also the hash of an empty file, whose blob is thus named
       cbf29ce484222325; the single byte "a" gives af63dc4c8601ec8c. */
    uint64_t h = 0xcbf29ce484222325ull;
    uint64_t size = 0;
    for (;;) {
        /* pread leaves the file position alone, which matters when the program's own descriptor is
           in use. `size` counts the bytes hashed rather than trusting st_size, so the two values
           in the F line belong together. */
        const long n = syscall(SYS_pread64, fd, buf, sizeof buf, (off_t)size);
        if (n <= 0) break;
        h = fnv1a(h, buf, (size_t)n);
        size += (uint64_t)n;
    }
    char blob[4200];
    snprintf(blob, sizeof blob, "%s/%016llx", blobs, (unsigned long long)h);
    /* O_EXCL makes the open fail when a blob of this hash exists, so equal contents are stored
       once and the second reading is skipped. */
    const int out = raw_open(AT_FDCWD, blob, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (out >= 0) {
        uint64_t at = 0;
        for (;;) {
            const long n = syscall(SYS_pread64, fd, buf, sizeof buf, (off_t)at);
            if (n <= 0) break;
            raw_write_all(out, (const char*)buf, (size_t)n);
            at += (uint64_t)n;
        }
        raw_close(out);
    }
    pthread_mutex_unlock(&buf_lock);
    if (reopened >= 0) raw_close(reopened);
    putf(t, "F %llu %llu %016llx %s\n", (unsigned long long)st->st_ino, (unsigned long long)size,
         (unsigned long long)h, path);
}

/* The folder's entries now; the D lines go into `t`. */
static void snapshot_folder(int fd, const struct stat* st, const char* path, struct text* t) {
    /* Opening "." gives a separate read position: the program's own listing of the folder is
       undisturbed, and snapshot_tree can still read its descriptor from the start. */
    const int dir = raw_open(fd, ".", O_RDONLY | O_DIRECTORY, 0);
    if (dir < 0) return;
    /* The entries are collected apart because the D line comes before them and needs their count. */
    struct text entries = {0};
    unsigned count = 0;
    char buf[8192];
    for (;;) {
        const long n = syscall(SYS_getdents64, dir, buf, sizeof buf);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            struct dirent64* d = (struct dirent64*)(buf + at);
            /* Records vary in length, so the step is d_reclen; it is taken before the `continue`
               below, which would otherwise loop forever on ".". */
            at += d->d_reclen;
            if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0) continue;
            unsigned char type = d->d_type;
            /* Some file systems do not report the type in the listing, so it is looked up. DT_LNK
               merely stands for "neither file nor folder" and is written as 'o'. */
            if (type == DT_UNKNOWN) {
                struct stat est;
                if (syscall(SYS_newfstatat, dir, d->d_name, &est, AT_SYMLINK_NOFOLLOW) == 0)
                    type = S_ISDIR(est.st_mode) ? DT_DIR : S_ISREG(est.st_mode) ? DT_REG : DT_LNK;
            }
            putf(&entries, "%llu %c ", (unsigned long long)d->d_ino, type == DT_DIR ? 'd' : type == DT_REG ? 'f' : 'o');
            /* Hex keeps a name with spaces or newlines in one field: "a b" becomes 612062. The
               cast stops bytes above 7f from being sign-extended to eight digits. */
            for (const char* c = d->d_name; *c; ++c) putf(&entries, "%02x", (unsigned char)*c);
            put(&entries, "\n", 1);
            ++count;
        }
    }
    raw_close(dir);
    /* An empty folder still gets its line, with a count of 0, which tells the reader that no entry
       lines follow. */
    putf(t, "D %llu %u %s\n", (unsigned long long)st->st_ino, count, path);
    if (entries.n > 0) put(t, entries.p, entries.n);
    free(entries.p);
}

/* Everything below `path` (a folder), for sync and syncfs. */
static void snapshot_tree(const char* path, struct text* t) {
    /* Each level of the recursion keeps one descriptor open until its children are done. A folder
       that has vanished meanwhile is skipped. */
    const int fd = raw_open(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
    if (fd < 0) return;
    struct stat st;
    /* The folder's own D record goes in before the records of what lies below it. */
    if (raw_fstat(fd, &st) == 0) snapshot_folder(fd, &st, path, t);
    char buf[8192];
    for (;;) {
        const long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            struct dirent64* d = (struct dirent64*)(buf + at);
            at += d->d_reclen;
            if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0) continue;
            char child[4096];
            /* snprintf returns the full length even when it cuts, so a path that does not fit is
               skipped instead of being opened under a shortened name. */
            if ((size_t)snprintf(child, sizeof child, "%s/%s", path, d->d_name) >= sizeof child) continue;
            struct stat cst;
            /* Links are not followed, so the walk cannot loop through them or leave the tree by
               one. */
            if (syscall(SYS_newfstatat, AT_FDCWD, child, &cst, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(cst.st_mode)) {
                snapshot_tree(child, t);
            } else if (S_ISREG(cst.st_mode)) {
                const int f = raw_open(AT_FDCWD, child, O_RDONLY | O_NOFOLLOW, 0);
                if (f < 0) continue;
                snapshot_file(f, &cst, child, t);
                /* Clearing the mark once the bytes are read makes the next write to this file log
                   W again. */
                pthread_mutex_lock(&lock);
                clean(cst.st_ino);
                pthread_mutex_unlock(&lock);
                raw_close(f);
            }
        }
    }
    raw_close(fd);
}

/* Before a flush: what it will make durable. Written to the log once the flush has succeeded. */
static struct text before_flush(int fd) {
    /* An empty text means there is nothing to log; it is returned when the recording is off or the
       descriptor is outside the root. */
    struct text t = {0};
    if (log_fd < 0) return t;
    const int saved = errno;
    struct stat st;
    char path[4096];
    if (raw_fstat(fd, &st) == 0 && st.st_dev == root_dev && fd_path(fd, path, sizeof path) == 0 && below_root(path)) {
        /* Taken before the real flush, so a write from another thread that arrives during the
           flush is not recorded as durable. */
        if (S_ISREG(st.st_mode)) snapshot_file(fd, &st, path, &t);
        if (S_ISDIR(st.st_mode)) snapshot_folder(fd, &st, path, &t);
    }
    errno = saved;
    return t;
}
static void after_flush(int fd, struct text* t, int ok) {
    /* After a failed flush the file keeps its dirty mark and the log gets no record, as nothing is
       known to be durable. */
    if (!ok || t->n == 0) {
        free(t->p);
        return;
    }
    struct stat st;
    /* The mark is cleared and the record written under one lock, so another thread's W falls
       either wholly before the F line or wholly after it. */
    pthread_mutex_lock(&lock);
    if (raw_fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) clean(st.st_ino);
    emit(t);
    pthread_mutex_unlock(&lock);
}

/* The next definition of `name` (libc's), looked up once. */
#define REAL(name)                                                            \
    (__extension__({                                                          \
        static __typeof__(&name) real_##name;                                 \
        if (!real_##name) real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name); \
        real_##name;                                                          \
    }))

/* Creation: N for a new name, W for an existing file cut to nothing. */
static int exists_at(int dirfd, const char* path) {
    struct stat st;
    /* Follows links as open does: a link to a missing file counts as absent, because O_CREAT then
       creates its target. */
    return syscall(SYS_newfstatat, dirfd, path, &st, 0) == 0;
}
static void after_open(int fd, int flags, int existed) {
    if (fd < 0 || log_fd < 0) return;
    const int saved = errno;
    struct stat st;
    if (raw_fstat(fd, &st) == 0 && st.st_dev == root_dev) {
        /* Creation comes first: O_CREAT with O_TRUNC logs only N for a new file and W for one that
           was there. An open that neither creates nor cuts logs nothing. */
        if ((flags & O_CREAT) && !existed) note_created(st.st_ino);
        else if ((flags & O_TRUNC) && S_ISREG(st.st_mode) && (flags & O_ACCMODE) != O_RDONLY) note_change(fd);
    }
    errno = saved;
}

/* Relies on the enclosing function naming its parameters `path` and `flags`, and on real_call
   using `mode`, which is set before the call is expanded. Existence must be tested before the
   call, since afterwards the file is there either way; without O_CREAT the lookup is spared. */
#define OPEN_BODY(real_call, dirfd)                                   \
    mode_t mode = 0;                                                   \
    if (flags & (O_CREAT | O_TMPFILE)) {                               \
        va_list ap;                                                    \
        va_start(ap, flags);                                           \
        mode = va_arg(ap, mode_t);                                     \
        va_end(ap);                                                    \
    }                                                                  \
    const int existed = log_fd >= 0 && (flags & O_CREAT) ? exists_at(dirfd, path) : 1; \
    const int fd = real_call;                                          \
    after_open(fd, flags, existed);                                    \
    return fd;

int open(const char* path, int flags, ...) { OPEN_BODY(REAL(open)(path, flags, mode), AT_FDCWD) }
int open64(const char* path, int flags, ...) { OPEN_BODY(REAL(open64)(path, flags, mode), AT_FDCWD) }
int openat(int dirfd, const char* path, int flags, ...) { OPEN_BODY(REAL(openat)(dirfd, path, flags, mode), dirfd) }
int openat64(int dirfd, const char* path, int flags, ...) { OPEN_BODY(REAL(openat64)(dirfd, path, flags, mode), dirfd) }
/* The checked forms a fortified build calls; they never create. */
int __open_2(const char* path, int flags) {
    /* Passing 1 for `existed` rules out an N line; O_TRUNC can still lead to a W. */
    const int fd = REAL(__open_2)(path, flags);
    after_open(fd, flags, 1);
    return fd;
}
int __open64_2(const char* path, int flags) {
    const int fd = REAL(__open64_2)(path, flags);
    after_open(fd, flags, 1);
    return fd;
}
int __openat_2(int dirfd, const char* path, int flags) {
    const int fd = REAL(__openat_2)(dirfd, path, flags);
    after_open(fd, flags, 1);
    return fd;
}
int __openat64_2(int dirfd, const char* path, int flags) {
    const int fd = REAL(__openat64_2)(dirfd, path, flags);
    after_open(fd, flags, 1);
    return fd;
}
int creat(const char* path, mode_t mode) {
    const int existed = log_fd >= 0 ? exists_at(AT_FDCWD, path) : 1;
    const int fd = REAL(creat)(path, mode);
    /* creat equals open with these flags, so after_open can decide between N and W as usual. */
    after_open(fd, O_CREAT | O_TRUNC | O_WRONLY, existed);
    return fd;
}
int creat64(const char* path, mode_t mode) {
    const int existed = log_fd >= 0 ? exists_at(AT_FDCWD, path) : 1;
    const int fd = REAL(creat64)(path, mode);
    after_open(fd, O_CREAT | O_TRUNC | O_WRONLY, existed);
    return fd;
}

/* The first letter is enough: "w+" also opens for reading, but after_open only asks that the mode
   is not O_RDONLY. "r" and "r+" give 0, as they neither create nor cut. */
static int stdio_flags(const char* mode) {
    if (mode[0] == 'w') return O_CREAT | O_TRUNC | O_WRONLY;
    if (mode[0] == 'a') return O_CREAT | O_WRONLY;
    return 0;
}
FILE* fopen(const char* path, const char* mode) {
    const int flags = stdio_flags(mode);
    const int existed = log_fd >= 0 && (flags & O_CREAT) ? exists_at(AT_FDCWD, path) : 1;
    FILE* f = REAL(fopen)(path, mode);
    if (f) after_open(fileno(f), flags, existed);
    return f;
}
FILE* fopen64(const char* path, const char* mode) {
    const int flags = stdio_flags(mode);
    const int existed = log_fd >= 0 && (flags & O_CREAT) ? exists_at(AT_FDCWD, path) : 1;
    FILE* f = REAL(fopen64)(path, mode);
    if (f) after_open(fileno(f), flags, existed);
    return f;
}

static void after_mkdir(int rc, int dirfd, const char* path) {
    if (rc != 0 || log_fd < 0) return;
    const int saved = errno;
    struct stat st;
    /* mkdir returns no descriptor, so the inode is looked up by path, relative to the same dirfd
       as the call. */
    if (syscall(SYS_newfstatat, dirfd, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == root_dev)
        note_created(st.st_ino);
    errno = saved;
}
int mkdir(const char* path, mode_t mode) {
    const int rc = REAL(mkdir)(path, mode);
    after_mkdir(rc, AT_FDCWD, path);
    return rc;
}
int mkdirat(int dirfd, const char* path, mode_t mode) {
    const int rc = REAL(mkdirat)(dirfd, path, mode);
    after_mkdir(rc, dirfd, path);
    return rc;
}

ssize_t write(int fd, const void* p, size_t n) {
    /* Noted before the call, so the W line precedes the change itself. It stands even if the write
       then fails. */
    note_change(fd);
    return REAL(write)(fd, p, n);
}
ssize_t pwrite(int fd, const void* p, size_t n, off_t at) {
    note_change(fd);
    return REAL(pwrite)(fd, p, n, at);
}
ssize_t pwrite64(int fd, const void* p, size_t n, off64_t at) {
    note_change(fd);
    return REAL(pwrite64)(fd, p, n, at);
}
ssize_t writev(int fd, const struct iovec* v, int n) {
    note_change(fd);
    return REAL(writev)(fd, v, n);
}
ssize_t pwritev(int fd, const struct iovec* v, int n, off_t at) {
    note_change(fd);
    return REAL(pwritev)(fd, v, n, at);
}
ssize_t pwritev2(int fd, const struct iovec* v, int n, off_t at, int flags) {
    note_change(fd);
    return REAL(pwritev2)(fd, v, n, at, flags);
}
int ftruncate(int fd, off_t size) {
    /* A change of length alters the file without any write, so it counts as a change too. */
    note_change(fd);
    return REAL(ftruncate)(fd, size);
}
int ftruncate64(int fd, off64_t size) {
    note_change(fd);
    return REAL(ftruncate64)(fd, size);
}
int fallocate(int fd, int mode, off_t at, off_t size) {
    note_change(fd);
    return REAL(fallocate)(fd, mode, at, size);
}
ssize_t copy_file_range(int in, off64_t* in_at, int out, off64_t* out_at, size_t n, unsigned flags) {
    /* Only the destination changes; the source is merely read. */
    note_change(out);
    return REAL(copy_file_range)(in, in_at, out, out_at, n, flags);
}
ssize_t sendfile(int out, int in, off_t* at, size_t n) {
    note_change(out);
    return REAL(sendfile)(out, in, at, n);
}
ssize_t sendfile64(int out, int in, off64_t* at, size_t n) {
    note_change(out);
    return REAL(sendfile64)(out, in, at, n);
}

int fsync(int fd) {
    /* The order is fixed: snapshot, real flush, then the log line, which is written only on
       success. */
    struct text t = before_flush(fd);
    const int rc = REAL(fsync)(fd);
    after_flush(fd, &t, rc == 0);
    return rc;
}
int fdatasync(int fd) {
    struct text t = before_flush(fd);
    const int rc = REAL(fdatasync)(fd);
    after_flush(fd, &t, rc == 0);
    return rc;
}

/* sync and syncfs: everything below the root, as it stands when the call starts. */
static struct text before_flush_everything(void) {
    struct text t = {0};
    if (log_fd < 0) return t;
    const int saved = errno;
    /* The S line makes the text non-empty, so even a sync with no readable tree leaves a record. */
    put(&t, "S\n", 2);
    snapshot_tree(root, &t);
    errno = saved;
    return t;
}
static void after_flush_everything(struct text* t, int ok) {
    pthread_mutex_lock(&lock);
    if (ok) emit(t);
    else free(t->p);
    pthread_mutex_unlock(&lock);
}
void sync(void) {
    struct text t = before_flush_everything();
    REAL(sync)();
    /* sync reports no failure, so its record is always kept. */
    after_flush_everything(&t, 1);
}
int syncfs(int fd) {
    struct stat st;
    /* A descriptor on another file system gets the plain call, without a walk through the root. */
    const int ours = raw_fstat(fd, &st) == 0 && st.st_dev == root_dev;
    struct text t = ours ? before_flush_everything() : (struct text){0};
    const int rc = REAL(syncfs)(fd);
    after_flush_everything(&t, rc == 0 && ours);
    return rc;
}
