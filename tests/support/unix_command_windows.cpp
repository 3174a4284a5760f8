/*
 * Runs a Linux program from a Windows process by way of /bin/sh and learns how it ended from
 * files. run_unix quotes the arguments for the shell, then quotes the whole script again for the
 * Windows command line, and polls for the status file. unix_path turns the names of those files
 * into ones the shell can open.
 */
#include "support/unix_command_windows.hpp"

#include <windows.h>

#include <thread>

#include "support/dev_studio.hpp"
#include "support/test_files.hpp"

namespace zorbel::test {
namespace {

namespace fs = std::filesystem;

// Inside single quotes sh takes all but the quote itself literally, so a quote closes the text,
// adds an escaped one and opens it again: it's becomes 'it'\''s'.
std::string sh_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Wine hands the command line to the Unix program split the way the C runtime splits it.
std::wstring command_line_quoted(const std::string& utf8) {
    std::wstring out = L"\"";
    for (wchar_t c : fs::path(std::u8string(utf8.begin(), utf8.end())).wstring()) {
        if (c == L'"' || c == L'\\') out += L'\\';
        out += c;
    }
    return out + L"\"";
}

}  // namespace

std::string unix_path(const fs::path& path) {
    using Fn = char* (*)(const wchar_t*);
    // Looked up at run time because only Wine's kernel32 exports it; elsewhere the pointer is null
    // and the result is an empty path.
    static const auto fn = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!fn) return {};
    char* name = fn(fs::absolute(path).wstring().c_str());
    if (!name) return {};
    std::string out(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return out;
}

UnixRun run_unix(const std::vector<std::string>& argv, std::chrono::seconds limit) {
    TempDir run;
    const fs::path out = run / "out", status = run / "status";
    std::string line;
    for (const std::string& arg : argv) line += sh_quoted(arg) + " ";
    // The status file appears whole, once the program has ended: Wine cannot wait for a Unix process.
    line += "> " + sh_quoted(unix_path(out)) + " 2>&1; echo $? > " + sh_quoted(unix_path(status) + ".part") + " && mv " +
            sh_quoted(unix_path(status) + ".part") + " " + sh_quoted(unix_path(status));
    // The script must reach sh as the single argument after -c, hence the second quoting.
    std::wstring command = L"Z:\\bin\\sh -c " + command_line_quoted(line);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    UnixRun result;
    // CreateProcessW may write to the command line, so it gets the string's own buffer. On failure
    // the result keeps finished false and status -1.
    if (!::CreateProcessW(L"Z:\\bin\\sh", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return result;
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(status) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The loop ends on either the file or the time limit, so the file decides which it was.
    if (!fs::exists(status)) return result;
    result.finished = true;
    result.status = std::atoi(read_file(status).c_str());
    result.output = read_file(out);
    return result;
}

}  // namespace zorbel::test
