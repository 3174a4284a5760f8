#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace fake_chat {

// The chat program's port, 127.0.0.1:47740. Every connection carrying "show" calls on_show.
class ChatListener {
public:
    static constexpr int kPort = 47740;

    // False when the port is taken (another chat program runs).
    bool start(std::function<void()> on_show, int port = kPort);
    void stop();
    ~ChatListener() { stop(); }

private:
    void serve();

    int fd_ = -1;
    std::atomic<bool> running_{false};
    std::function<void()> on_show_;
    std::thread thread_;
};

}  // namespace fake_chat
