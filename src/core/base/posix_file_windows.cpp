// The file calls of posix_file.hpp made with the Windows C runtime and Win32. Paths reach Windows as
// UTF-16 (std::filesystem::path holds them so there); descriptors are the C runtime's.
#include "core/base/posix_file.hpp"

#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/atomic_file.hpp"

namespace zorbel {
namespace {

namespace fs = std::filesystem;

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// Refusals that another program's open handle causes, and which end when it lets go: a sharing or
// lock violation, access denied (a file open without delete sharing, or one whose deletion is
// pending while a handle stays open), and a folder still holding such a pending file.
bool held_by_another_program(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_DIR_NOT_EMPTY;
}

// Makes `attempt` (which returns 0 or a Win32 error) until it succeeds, fails for another reason or
// RETRY_LIMIT_MS have passed, waiting 10, 20, 40 ms and so on (at most 250 ms) between attempts.
template <class Attempt>
bool with_retries(Attempt attempt) {
    DWORD waited = 0, wait = 10;
    for (;;) {
        const DWORD error = attempt();
        if (error == 0) return true;
        if (!held_by_another_program(error) || waited >= static_cast<DWORD>(RETRY_LIMIT_MS)) {
            ::SetLastError(error);
            return false;
        }
        ::Sleep(wait);
        waited += wait;
        wait = wait * 2 > 250 ? 250 : wait * 2;
    }
}

DWORD last_error_unless(bool ok) { return ok ? 0 : ::GetLastError(); }

fs::path holder_of(const fs::path& path) {
    fs::path clean = path.lexically_normal();
    if (!clean.has_filename() && clean.has_relative_path()) clean = clean.parent_path();
    fs::path parent = clean.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

bool UniqueFd::close() {
    if (fd_ < 0) return true;
    const int rc = ::_close(fd_);
    fd_ = -1;
    return rc == 0;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const unsigned chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<unsigned>(bytes.size());
        const int n = ::_write(fd, bytes.data(), chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Windows flushes files, not folders: a folder's entries are in the file system's journal.
bool sync_path(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (ec) return false;
    if (!fs::is_regular_file(st)) return true;
    UniqueFd fd(::_wopen(path.c_str(), _O_RDWR | _O_BINARY | _O_NOINHERIT));
    if (fd.get() < 0) return errno == EACCES;  // a read-only file holds nothing unwritten of ours
    return flush_file(fd.get()) && fd.close();
}

bool sync_parent(const fs::path& path) { return sync_path(holder_of(path)); }

bool sync_tree(const fs::path& root) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        if (ec) return false;
        if (fs::is_regular_file(st) && !sync_path(it->path())) return false;
    }
    return !ec;
}

bool create_directories_durably(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    return !ec && fs::is_directory(dir, ec);
}

std::FILE* open_stdio_file(const fs::path& path, const char* mode) {
    std::wstring wide_mode;
    for (const char* c = mode; *c; ++c) wide_mode.push_back(static_cast<wchar_t>(*c));
    return ::_wfopen(path.c_str(), wide_mode.c_str());
}

int open_file(const fs::path& path, int flags, int) {
    // Unix modes have no meaning here, and a read-only attribute would stop the next update.
    return ::_wopen(path.c_str(), flags | _O_BINARY, _S_IREAD | _S_IWRITE);
}

long read_file_at(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    // ReadFile at an offset moves the file position, so it is put back: appends go on where they were.
    const __int64 position = ::_lseeki64(fd, 0, SEEK_CUR);
    if (position < 0) return -1;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    const BOOL ok = ::ReadFile(handle_of(fd), buffer, want, &got, &at);
    const bool at_end = !ok && ::GetLastError() == ERROR_HANDLE_EOF;
    ::_lseeki64(fd, position, SEEK_SET);
    if (!ok && !at_end) {
        errno = EIO;
        return -1;
    }
    return static_cast<long>(got);
}

bool flush_file(int fd) { return ::_commit(fd) == 0; }

bool append_from_now(int fd) { return ::_lseeki64(fd, 0, SEEK_END) >= 0; }

void advise_sequential(int) {}

// Windows writes cached file data behind on its own; its only flush waits.
void start_write_back(int, std::uint64_t, std::uint64_t) {}

std::optional<FileFacts> file_facts(int fd) {
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    FileFacts facts;
    if (::GetFileType(h) != FILE_TYPE_DISK) return facts;  // a pipe or a device
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return std::nullopt;
    facts.regular = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    // Files under the user's own profile folder: ownership is not asked.
    facts.sole_name = info.nNumberOfLinks == 1;
    facts.size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return facts;
}

std::optional<DiskRoom> disk_room(const fs::path& path) {
    ULARGE_INTEGER free_for_user{};
    if (!::GetDiskFreeSpaceExW(path.c_str(), &free_for_user, nullptr, nullptr)) return std::nullopt;
    DiskRoom room;
    room.bytes = free_for_user.QuadPart;
    return room;
}

std::optional<std::string> env_utf8(const char* name) {
    std::wstring wide_name;
    for (const char* c = name; *c; ++c) wide_name.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
    const wchar_t* v = ::_wgetenv(wide_name.c_str());
    if (!v) return std::nullopt;
    const std::u8string text = fs::path(v).u8string();
    return std::string(text.begin(), text.end());
}

bool rename_file(const fs::path& from, const fs::path& to) {
    return with_retries([&] {
        return last_error_unless(
            ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0);
    });
}

bool remove_file(const fs::path& path) {
    return with_retries([&] { return last_error_unless(::DeleteFileW(path.c_str()) != 0); });
}

namespace {

// The Win32 calls themselves rather than std::filesystem's, whose C runtime calls stop at 260
// characters. A link or junction is removed, never followed. Returns the first error, 0 when
// nothing is left.
DWORD remove_tree_once(const std::wstring& path) {
    const DWORD attrs = ::GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : error;
    }
    if (attrs & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(path.c_str(), attrs & ~DWORD{FILE_ATTRIBUTE_READONLY});
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return last_error_unless(::DeleteFileW(path.c_str()) != 0);
    DWORD first_error = 0;
    if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW found{};
        const HANDLE search = ::FindFirstFileW((path + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name == L"." || name == L"..") continue;
                const DWORD error = remove_tree_once(path + L"\\" + name);
                if (error != 0 && first_error == 0) first_error = error;
            } while (::FindNextFileW(search, &found));
            ::FindClose(search);
        }
    }
    if (first_error != 0) return first_error;
    return last_error_unless(::RemoveDirectoryW(path.c_str()) != 0);
}

}  // namespace

bool remove_tree(const fs::path& path) {
    std::wstring native = path.native();
    for (wchar_t& c : native)
        if (c == L'/') c = L'\\';
    // Each attempt goes on from what the earlier one left.
    return with_retries([&] { return remove_tree_once(native); });
}

bool set_file_mode(const fs::path&, int) { return true; }

namespace {

std::error_code last_windows_error() {
    const DWORD code = ::GetLastError();
    return std::error_code(code != 0 ? static_cast<int>(code) : ERROR_GEN_FAILURE, std::system_category());
}

// A new file beside `target`, with a name unique to this process and this call; CREATE_NEW refuses
// a name that exists anyway.
HANDLE create_new_temp(const fs::path& target, fs::path& temp) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = target;
        temp += L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
        const HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) return h;
    }
    ::SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

// Windows keeps a folder's names in the file system's journal: flushing the file and renaming with
// MOVEFILE_WRITE_THROUGH is all there is to make durable.
WriteResult write_file_atomically(const fs::path& path, const FileFiller& fill, Durability durability, int) {
    const bool durable = durability == Durability::durable;

    fs::path temp;
    const HANDLE h = create_new_temp(path, temp);
    if (h == INVALID_HANDLE_VALUE) return {last_windows_error()};
    std::error_code failed;
    const bool filled = fill([&](std::span<const std::uint8_t> piece) {
        while (!piece.empty()) {
            const DWORD chunk = piece.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(piece.size());
            DWORD written = 0;
            if (!::WriteFile(h, piece.data(), chunk, &written, nullptr) || written == 0) {
                if (!failed) failed = last_windows_error();
                return false;
            }
            piece = piece.subspan(written);
        }
        return true;
    });
    if (!filled && !failed) failed = std::make_error_code(std::errc::operation_canceled);
    if (!failed && durable && !::FlushFileBuffers(h)) failed = last_windows_error();
    if (!::CloseHandle(h) && !failed) failed = last_windows_error();
    const DWORD move_flags = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
    if (!failed && !::MoveFileExW(temp.c_str(), path.c_str(), move_flags)) failed = last_windows_error();
    if (failed) {
        ::DeleteFileW(temp.c_str());
        return {failed};
    }
    return {};
}

}  // namespace zorbel
