/* A stand-in for a newly published launcher. When started it records how it was started in a file
   beside its own executable ("<exe>.started"): the number of arguments, the working folder, then
   one "argument=" line per argument. Written whole and then renamed so readers never see half of
   it. The tests pad the built program to the size of a real launcher. */
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 32);
    if (n <= 0) return 1;
    self[n] = '\0';
    char marker[PATH_MAX], partial[PATH_MAX];
    snprintf(marker, sizeof marker, "%s.started", self);
    snprintf(partial, sizeof partial, "%s.started.part", self);
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) strcpy(cwd, "?");
    FILE* f = fopen(partial, "w");
    if (!f) return 1;
    fprintf(f, "arguments=%d\nfolder=%s\n", argc - 1, cwd);
    for (int i = 1; i < argc; ++i) fprintf(f, "argument=%s\n", argv[i]);
    if (fclose(f) != 0) return 1;
    return rename(partial, marker) == 0 ? 0 : 1;
}
