// The dev studio for the Windows build of the tests, run under Wine: the studio is the Linux program
// (Wine starts Unix programs too), given Unix paths, and stopped with a Unix signal.
#include "support/dev_studio.hpp"

#include <windows.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zorbel::test {
namespace fs = std::filesystem;

namespace {

constexpr int kReadyTimeoutMs = 20000;

// The Unix name of a Windows path, through Wine's own call; the path itself outside Wine.
std::string unix_name(const fs::path& path) {
    using Fn = char* (*)(const wchar_t*);
    static const auto fn = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!fn) return path.string();
    char* name = fn(fs::absolute(path).wstring().c_str());
    if (!name) return path.string();
    std::string out(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return out;
}

// This process's Unix pid: Wine opens files from within the process, so /proc/self is this one. 0
// outside Wine.
int unix_pid() {
    std::ifstream stat("Z:\\proc\\self\\stat");
    int pid = 0;
    stat >> pid;
    return pid;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell line as a Unix process; true when it could be started. Wine starts it through a
// process of its own that exits at once: the shell's parent is neither this process nor alive.
bool run_shell(const std::string& line) {
    std::wstring cmd = L"Z:\\bin\\sh -c \"";
    for (char c : line) {
        if (c == '"' || c == '\\') cmd += L'\\';
        cmd += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    cmd += L'"';
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(L"Z:\\bin\\sh", cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return false;
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return true;
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

template <class Ready>
bool wait_for(Ready ready, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ready();
}

}  // namespace

DevStudio::DevStudio(fs::path content_dir, fs::path data_dir, std::optional<StudioTls> tls)
    : content_dir_(std::move(content_dir)), data_dir_(std::move(data_dir)), tls_(std::move(tls)) {
    if (tls_) throw std::runtime_error("dev studio: no HTTPS in the Windows build of the tests");
    run_dir_ = std::make_unique<TempDir>();
    const std::string out = unix_name(run_dir_->path() / "studio.out");
    const std::string pid = unix_name(run_dir_->path() / "studio.pid");
    std::string line = "echo $$ > " + quoted(pid) + "; exec " + quoted(ZORBEL_STUDIO_EXE) +
                       " --content=" + quoted(unix_name(content_dir_)) +
                       " --site-port=0 --api-port=0 --host=127.0.0.1 --pbkdf2-iterations=2000";
    // The studio ends with this test program even when it crashes.
    if (const int pid = unix_pid(); pid > 0) line += " --watch-pid=" + std::to_string(pid);
    if (!data_dir_.empty()) line += " --data=" + quoted(unix_name(data_dir_));
    line += " > " + quoted(out);
    if (!run_shell(line)) throw std::runtime_error("dev studio: cannot start " ZORBEL_STUDIO_EXE);

    std::string ready;
    wait_for([&] {
        ready = read_text(run_dir_->path() / "studio.out");
        return ready.find('\n') != std::string::npos;
    }, kReadyTimeoutMs);
    pid_ = std::atoi(read_text(run_dir_->path() / "studio.pid").c_str());
    ready = ready.substr(0, ready.find('\n'));
    const std::string site_key = "studio site=", api_key = " api=";
    const auto api_at = ready.find(api_key);
    if (ready.rfind(site_key, 0) != 0 || api_at == std::string::npos) {
        stop();
        throw std::runtime_error("dev studio: no ready line (got '" + ready + "')");
    }
    site_ = ready.substr(site_key.size(), api_at - site_key.size());
    api_ = ready.substr(api_at + api_key.size());
}

DevStudio::~DevStudio() { stop(); }

void DevStudio::stop() {
    if (pid_ > 0 && run_dir_) {
        // The studio is no child Wine can wait for: a shell sends the signal and says when it is gone.
        const fs::path gone = run_dir_->path() / "studio.gone";
        const std::string p = std::to_string(pid_);
        run_shell("kill -TERM " + p + "; i=0; while kill -0 " + p + " 2>/dev/null && [ $i -lt 300 ]; do sleep 0.01; i=$((i+1)); done; kill -KILL " +
                  p + " 2>/dev/null; touch " + quoted(unix_name(gone)));
        wait_for([&] { return fs::exists(gone); }, 10000);
    }
    pid_ = -1;
}

TempDir::TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = fs::temp_directory_path() / ("zorbel-test-" + std::to_string(random()));
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

}  // namespace zorbel::test
