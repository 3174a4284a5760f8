// The real launcher as a child process in the Windows build of the tests: CreateProcessW with its
// own environment block, standard output and error through pipes.
#include "support/launcher_process.hpp"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <stdexcept>

namespace zorbel::test {

namespace {

// The first call asks for the length, the second fills the string. Empty text returns early
// because the function treats a length of 0 as an error; as the length is given, no terminator is
// counted.
std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// One argument quoted the way CommandLineToArgvW reads it back.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) line += L' ';
    // Quotes go around every argument, so an empty one still arrives as an argument and spaces do
    // not split it.
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        // Backslashes are held back, because their meaning depends on whether a quote follows.
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, each backslash is doubled and one more escapes the quote: one backslash
        // and a quote become three backslashes and a quote. Before other characters the count
        // stays as it is.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// This process's environment with the changes made, as a sorted UTF-16 block.
std::wstring environment_block(const EnvChanges& changes) {
    std::map<std::wstring, std::wstring> vars;  // Windows wants the block sorted by name
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        // Entries lie one after another, each with its own terminator, and an empty one ends the
        // block.
        for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
            const std::wstring entry(e);
            // Searching from 1 splits "=C:=C:\work" into the name "=C:" and the value "C:\work".
            const std::size_t eq = entry.find(L'=', 1);  // names like "=C:" start with '='
            if (eq != std::wstring::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        ::FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : changes) {
        if (value) vars[widen(name)] = widen(*value);
        else vars.erase(widen(name));
    }
    std::wstring out;
    for (const auto& [name, value] : vars) out += name + L"=" + value + L'\0';
    // The block ends with a second zero after that of the last entry.
    out += L'\0';
    return out;
}

// A pipe whose write end a child inherits; returns the read end.
HANDLE child_pipe(HANDLE& write_end) {
    // Both ends are created inheritable and the read end is then taken out, so that the child gets
    // just the end it writes to.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) throw std::runtime_error("CreatePipe");
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    return read_end;
}

}  // namespace

LauncherProcess::LauncherProcess(const std::vector<std::string>& args, const EnvChanges& env)
    : LauncherProcess(Command{[&] {
                          std::vector<std::string> argv{ZORBEL_LAUNCHER_EXE};
                          argv.insert(argv.end(), args.begin(), args.end());
                          return argv;
                      }()},
                      env) {}

LauncherProcess::LauncherProcess(const Command& command, const EnvChanges& env) {
    HANDLE out_write = nullptr, err_write = nullptr;
    out_pipe_ = child_pipe(out_write);
    err_pipe_ = child_pipe(err_write);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // Standard input is the null device, opened inheritable like the pipe ends, so a child that
    // reads gets end of file at once.
    HANDLE nothing = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                   nullptr);

    std::wstring line;
    // The program's path is also the first argument. CreateProcessW may write into the command
    // line, hence a string of its own that is not const.
    for (const std::string& a : command.argv) append_quoted(line, widen(a));
    std::wstring block = environment_block(env);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION info{};
    const std::wstring exe = widen(command.argv.at(0));
    // Handle inheritance must be on for the three standard handles to reach the child, and the
    // flag tells that the block is UTF-16. The write ends are closed right after, so that this
    // process does not keep the pipes open itself.
    const BOOL made = ::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                       block.data(), nullptr, &startup, &info);
    ::CloseHandle(out_write);
    ::CloseHandle(err_write);
    if (nothing != INVALID_HANDLE_VALUE) ::CloseHandle(nothing);
    if (!made) throw std::runtime_error("CreateProcessW: error " + std::to_string(::GetLastError()));
    ::CloseHandle(info.hThread);
    // The process handle stays open until the destructor, since waiting, the exit code and
    // termination all go through it.
    process_ = info.hProcess;
    pid_ = static_cast<int>(info.dwProcessId);
}

LauncherProcess::~LauncherProcess() {
    kill();
    for (HANDLE h : {out_pipe_, err_pipe_, process_})
        if (h) ::CloseHandle(h);
}

void LauncherProcess::drain(int timeout_ms) {
    bool got = false;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
        const HANDLE pipe = i == 0 ? out_pipe_ : err_pipe_;
        DWORD available = 0;
        // ReadFile on an empty pipe would block, so the bytes present are counted first and no
        // more than those are read.
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) continue;
        DWORD n = 0;
        if (::ReadFile(pipe, buf, std::min<DWORD>(available, sizeof buf), &n, nullptr) && n > 0) {
            (i == 0 ? out_ : err_).append(buf, n);
            got = true;
        }
    }
    // Nothing here waits on the pipes, so an empty round sleeps for the whole timeout; this also
    // keeps the loop in wait from spinning.
    if (!got) ::Sleep(static_cast<DWORD>(timeout_ms));
}

bool LauncherProcess::running() {
    if (wait_status_ || !process_) return false;
    DWORD code = 0;
    // The wait decides whether the process has ended, not the code: 259 is STILL_ACTIVE but also a
    // possible exit code. A code such as 0xC0000005 turns into the negative -1073741819.
    if (::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0 && ::GetExitCodeProcess(process_, &code))
        wait_status_ = static_cast<int>(code);
    return !wait_status_;
}

LauncherExit LauncherProcess::wait(std::chrono::seconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < give_up) drain(50);
    LauncherExit result;
    // Decided before the kill, which sets the status to 1: after a timeout the result has ended
    // false and status 1.
    result.ended = !running();
    if (!result.ended) kill();
    // The pipes hold whatever was written last; read them to the end.
    for (int i = 0; i < 20; ++i) drain(10);
    if (wait_status_) result.status = *wait_status_;
    result.out = out_;
    result.err = err_;
    return result;
}

void LauncherProcess::kill() {
    if (!running()) return;
    ::TerminateProcess(process_, 1);
    ::WaitForSingleObject(process_, 10000);
    // Termination is asynchronous, hence the wait of up to ten seconds above; the status recorded
    // is the exit code passed to TerminateProcess.
    wait_status_ = 1;
}

LauncherExit run_launcher(const std::vector<std::string>& args, const EnvChanges& env) {
    LauncherProcess process(args, env);
    return process.wait();
}

LauncherExit run_launcher(const LauncherProcess::Command& command, const EnvChanges& env) {
    LauncherProcess process(command, env);
    return process.wait();
}

}  // namespace zorbel::test
