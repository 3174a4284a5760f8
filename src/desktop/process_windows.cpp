#include "desktop/process.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include <string>

namespace zorbel {
namespace {

class ChildProcess final : public GameProcess {
public:
    explicit ChildProcess(HANDLE process) : process_(process) {}
    ~ChildProcess() override { ::CloseHandle(process_); }
    bool running() override {
        if (exited_) return false;
        // Asked, never waited for; a failed question counts as ended, like an exit.
        if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) return true;
        exited_ = true;
        return false;
    }

private:
    HANDLE process_;
    bool exited_ = false;
};

// One argument quoted the way CommandLineToArgvW and the C runtime read it back: backslashes
// before a quote (or the closing quote) are doubled, quotes escaped.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
        else line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

}  // namespace

std::unique_ptr<GameProcess> spawn_detached(const std::filesystem::path& exe,
                                            const std::filesystem::path& working_dir,
                                            const std::vector<std::string>& args) {
    std::wstring line;
    append_quoted(line, exe.wstring());
    for (const std::string& a : args) {
        line += L' ';
        append_quoted(line, std::filesystem::path(std::u8string(a.begin(), a.end())).wstring());
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // No handle is inherited (the launcher's sockets stay its own); the game gets its own process
    // group, so a Ctrl+C meant for the launcher's console never reaches it, and it outlives us.
    const DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | CREATE_DEFAULT_ERROR_MODE;
    if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                          working_dir.empty() ? nullptr : working_dir.c_str(), &startup, &info))
        return nullptr;
    ::CloseHandle(info.hThread);
    return std::make_unique<ChildProcess>(info.hProcess);
}

namespace {

// `path` is `root` or lies below it, compared the way the file system compares names (ignoring
// case); `root` has no trailing separator.
bool lies_inside(const std::wstring& path, const std::wstring& root) {
    if (root.empty() || path.size() < root.size()) return false;
    if (::CompareStringOrdinal(path.c_str(), static_cast<int>(root.size()), root.c_str(),
                               static_cast<int>(root.size()), TRUE) != CSTR_EQUAL)
        return false;
    return path.size() == root.size() || path[root.size()] == L'\\' || path[root.size()] == L'/';
}

}  // namespace

// Only the programs are looked at: Windows does not hand out another process's working folder,
// and an open working folder already stops the folder from being renamed.
bool process_runs_inside(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, ec);
    if (ec) canonical = folder;
    std::wstring root = canonical.make_preferred().wstring();
    while (root.size() > 3 && (root.back() == L'\\' || root.back() == L'/')) root.pop_back();
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    const DWORD self = ::GetCurrentProcessId();
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more && !found; more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == 0 || entry.th32ProcessID == self) continue;
        HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!process) continue;
        std::wstring image(32768, L'\0');
        DWORD size = static_cast<DWORD>(image.size());
        if (::QueryFullProcessImageNameW(process, 0, image.data(), &size)) {
            image.resize(size);
            found = lies_inside(image, root);
        }
        ::CloseHandle(process);
    }
    ::CloseHandle(snapshot);
    return found;
}

}  // namespace zorbel
