// zorbel-studio: the dev stand-in for the studio's site and API origins, for tests and the demo.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "studio_server.hpp"

namespace {

bool take(const std::string& arg, const char* name, std::string& value) {
    std::string prefix = std::string(name) + "=";
    if (arg.rfind(prefix, 0) != 0) return false;
    value = arg.substr(prefix.size());
    return true;
}

bool to_int(const std::string& text, int lo, int hi, int& out) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    out = std::stoi(text);
    return out >= lo && out <= hi;
}

// Ends the studio when the process that started it is gone, so a crashed test leaves no server behind.
void watch_parent(pid_t parent) {
    std::thread([parent] {
        while (getppid() == parent) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::_Exit(0);
    }).detach();
}

// Ends the studio when process `pid` is gone: for a test under Wine, whose Unix programs are started
// through a process that exits at once, so the test is no parent of the studio.
void watch_process(pid_t pid) {
    std::thread([pid] {
        while (::kill(pid, 0) == 0 || errno == EPERM) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::_Exit(0);
    }).detach();
}

int usage(const std::string& bad) {
    std::fprintf(stderr,
                 "studio: bad argument '%s'\n"
                 "usage: zorbel-studio --content=DIR [--data=DIR] [--host=127.0.0.1] [--site-port=N] [--api-port=N]\n"
                 "                     [--pbkdf2-iterations=N] [--parent-pid=N] [--watch-pid=N] [--tls-cert=PEM --tls-key=PEM]\n",
                 bad.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    studio::StudioOptions opt;
    int parent = 0, watched = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i], v;
        if (take(arg, "--content", v)) opt.content_dir = v;
        else if (take(arg, "--data", v)) opt.data_dir = v;
        else if (take(arg, "--host", v)) opt.host = v;
        else if (take(arg, "--site-port", v)) { if (!to_int(v, 0, 65535, opt.site_port)) return usage(arg); }
        else if (take(arg, "--api-port", v)) { if (!to_int(v, 0, 65535, opt.api_port)) return usage(arg); }
        else if (take(arg, "--pbkdf2-iterations", v)) { if (!to_int(v, 1, 10000000, opt.pbkdf2_iterations)) return usage(arg); }
        else if (take(arg, "--tls-cert", v)) opt.tls_cert = v;
        else if (take(arg, "--tls-key", v)) opt.tls_key = v;
        else if (take(arg, "--parent-pid", v)) { if (!to_int(v, 1, 1 << 30, parent)) return usage(arg); }
        else if (take(arg, "--watch-pid", v)) { if (!to_int(v, 1, 1 << 30, watched)) return usage(arg); }
        else return usage(arg);
    }
    if (opt.content_dir.empty()) return usage("(no --content)");
    // A client that hangs up mid-body must not end the server.
    ::signal(SIGPIPE, SIG_IGN);
    if (parent) watch_parent(parent);
    if (watched) watch_process(watched);
    return studio::run_studio(opt);
}
