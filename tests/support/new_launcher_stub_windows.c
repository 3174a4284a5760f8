/* A stand-in launcher for the Windows tests. Started without arguments, as a self-update's restart
   starts the new launcher, it records how it was started in "<exe>.started" beside itself (written
   whole, then renamed). Started with one argument, a file's path, it keeps running while that file
   exists (at most a minute): a running launcher, whose file Windows protects. The tests pad it to
   a real launcher's size; the padding does not change how it runs. */
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <wchar.h>

static int record_start(int arguments) {
    wchar_t self[MAX_PATH * 4], marker[MAX_PATH * 4 + 16], partial[MAX_PATH * 4 + 16], folder[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(NULL, self, MAX_PATH * 4);
    if (n == 0 || n >= MAX_PATH * 4) return 1;
    if (!GetCurrentDirectoryW(MAX_PATH * 4, folder)) return 1;
    swprintf(marker, MAX_PATH * 4 + 16, L"%ls.started", self);
    swprintf(partial, MAX_PATH * 4 + 16, L"%ls.started.part", self);
    char folder_utf8[MAX_PATH * 12];
    if (!WideCharToMultiByte(CP_UTF8, 0, folder, -1, folder_utf8, sizeof folder_utf8, NULL, NULL)) return 1;
    FILE* f = _wfopen(partial, L"wb");
    if (!f) return 1;
    fprintf(f, "arguments=%d\nfolder=%s\n", arguments, folder_utf8);
    if (fclose(f) != 0) return 1;
    return MoveFileExW(partial, marker, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}

int main(void) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return 1;
    if (argc == 2) {
        for (int i = 0; i < 3000 && GetFileAttributesW(argv[1]) != INVALID_FILE_ATTRIBUTES; ++i) Sleep(20);
        return 0;
    }
    return record_start(argc - 1);
}
