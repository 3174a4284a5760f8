/*
 * Tests the local control port end to end: text sent by a client is classified, posted to a
 * ResultsChannel and followed by a call to the raise hook. The ControlChannel fixture binds the
 * real port and starts a listener for each of its tests, while the remaining tests check the
 * client, the port probe, the chat notification and the tick thread. Waiting is done by polling
 * against a steady-clock deadline, because the results come from other threads. Fixed port numbers
 * are shared with the whole machine, so these tests need those ports to be free and must not
 * overlap.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/catalogue.hpp"
#include "desktop/control_channel.hpp"
#include "desktop/ports.hpp"
#include "desktop/socket_util_linux.hpp"
#include "support/loopback.hpp"

namespace zorbel {
namespace {

using namespace std::chrono_literals;

// "chat", "show" or "update:<id>", to compare messages in tables.
std::string describe(const BgResult& m) {
    if (std::holds_alternative<msg::ChatRequested>(m)) return "chat";
    if (std::holds_alternative<msg::ShowRequested>(m)) return "show";
    if (const auto* u = std::get_if<msg::UpdateRequested>(&m)) return "update:" + u->game_id;
    if (std::holds_alternative<msg::Tick>(m)) return "tick";
    // A message of another type gets a name that no table expects, so it shows up as a failed
    // comparison.
    return "other";
}

// Waits (bounded, generously) for the next message on the channel.
std::optional<BgResult> next_message(ResultsChannel& channel, std::chrono::seconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto drained = channel.drain();
        if (!drained.empty()) {
            // One drain can return several messages but just the first is handed back, so a
            // surplus one is reported here instead of vanishing unnoticed.
            EXPECT_EQ(drained.size(), 1u);
            return drained.front();
        }
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

// The rows show an uneven rule: blanks around "chat" are ignored, but "update" must stand at the
// very start, so " update drenn" becomes "show". What follows "update" is matched against known
// ids even without a space ("updatesulvo" gives "sulvo"), and an unknown or wrongly cased id falls
// back to "orvak". Text that is neither command counts as "show".
TEST(ControlText, ClassifiesCommands) {
    struct Case {
        std::string text;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"chat", "chat"},
        {"  chat \n", "chat"},
        {"\tchat\r\n", "chat"},
        {"CHAT", "show"},
        {"chat now", "show"},
        {"update", "update:orvak"},
        {"update\n", "update:orvak"},
        {"update kettram", "update:kettram"},
        {"update drenn\n", "update:drenn"},  // hidden in-work games are still accepted
        {"update\tplix\r\n", "update:plix"},
        {"update  nope", "update:orvak"},
        {"updatesulvo", "update:sulvo"},
        {"updatex", "update:orvak"},
        {"update KETTRAM", "update:orvak"},
        {"update \xEF\xBF\xBD", "update:orvak"},
        {" update drenn", "show"},
        {"Update", "show"},
        {"show", "show"},
        {"show\n", "show"},
        {"", "show"},
        {"\xEF\xBF\xBD\xEF\xBF\xBD", "show"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(classify_control_text(c.text)), c.expected) << "[" << c.text << "]";
    }
}

// Holds the real control port with a running listener for one test, and releases it afterwards.
class ControlChannel : public ::testing::Test {
protected:
    void SetUp() override {
        channel_ = std::make_shared<ResultsChannel>();
        fd_ = bind_control_port();
        // If the bind fails, fd_ is negative: the test stops before a listener is started, and
        // TearDown returns at once.
        ASSERT_GE(fd_, 0) << "port " << CONTROL_PORT << " is held by another process";
        // The local copy lets the lambda own a share of the counter. Naming raised_ in the lambda
        // directly would capture this, which may be gone while the listener is still running.
        auto raised = raised_;
        start_control_listener(fd_, channel_, [raised] { ++*raised; });
    }
    void TearDown() override {
        if (fd_ < 0) return;
        // A socket that stops listening ends the listener, which then closes it.
        ::shutdown(fd_, SHUT_RDWR);
        // The next fixture test binds the same port, so wait until the listener has really closed
        // it. The limit keeps a stuck listener from hanging the run.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (port_in_use(CONTROL_PORT) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(port_in_use(CONTROL_PORT)) << "listener did not release the port";
    }

    ResultsTx channel_;
    int fd_ = -1;
    // Atomic because the hook increments it while the test thread polls it.
    std::shared_ptr<std::atomic<int>> raised_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(ControlChannel, EachCommandArrivesAsItsMessage) {
    struct Case {
        std::string sent;
        const char* expected;
    };
    // In the last row "update plix" takes 11 bytes and the padding 60, so "extra" starts at offset
    // 71, beyond the 64 that are read. What is left is the command plus 53 spaces, which trimming
    // removes.
    const std::vector<Case> cases = {
        {"show\n", "show"},
        {"update\n", "update:orvak"},
        {"update kettram", "update:kettram"},
        {"chat\n", "chat"},
        {"\xFF\xFE", "show"},
        // Only the first 64 bytes count: the trailing word is never read.
        {"update plix" + std::string(60, ' ') + "extra", "update:plix"},
    };
    // The counter is not reset between rows, so the expected total grows by one per connection.
    // The exact comparison after the wait also catches a hook that ran twice.
    int expected_raises = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(send_control_command(c.sent)) << c.expected;
        const auto m = next_message(*channel_);
        ASSERT_TRUE(m.has_value()) << c.expected;
        EXPECT_EQ(describe(*m), c.expected);
        ++expected_raises;
        // The window is raised for every connection; the hook runs right after posting.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (*raised_ < expected_raises && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(*raised_, expected_raises) << c.expected;
    }
}

TEST_F(ControlChannel, SilentClientCountsAsShow) {
    // The client stays open and sends nothing until the message has arrived. Closing it earlier
    // would end the read by end of stream, and the time limit would go untested.
    const int client = connect_loopback(CONTROL_PORT, 800);
    ASSERT_GE(client, 0);
    const auto m = next_message(*channel_);  // arrives once the 2 s read limit has passed
    ::close(client);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(describe(*m), "show");
}

TEST_F(ControlChannel, SecondBindFailsWhileThePortIsHeld) {
    EXPECT_EQ(bind_control_port(), -1);
    EXPECT_TRUE(port_in_use(CONTROL_PORT));
}

TEST(ControlClient, NothingToDeliverWhenNoLauncherListens) {
    // A launcher already running on this machine would receive the command, so the test stops
    // before sending if the port is taken.
    ASSERT_FALSE(port_in_use(CONTROL_PORT));
    EXPECT_FALSE(send_control_command("show\n"));
}

TEST(Ports, ProbeReportsHeldPortsAndLeavesFreeOnesFree) {
    const std::uint16_t port = test::unused_loopback_port();
    EXPECT_FALSE(port_in_use(port));
    const int holder = test::listen_on_loopback(port);  // the probe must have let go of the port
    ASSERT_GE(holder, 0);
    EXPECT_TRUE(port_in_use(port));
    ::close(holder);
    EXPECT_FALSE(port_in_use(port));
}

TEST(Ports, ChatAppReceivesExactlyShow) {
    const int chat = test::listen_on_loopback(CHAT_PORT);
    ASSERT_GE(chat, 0) << "port " << CHAT_PORT << " is held by another process";
    // This works on a single thread because the kernel completes the connection in the listen
    // queue and buffers the bytes before accept is called.
    notify_chat_show();
    const int conn = ::accept(chat, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    std::string received;
    char buf[64];
    // Reading goes on until the sender closes, so extra bytes such as a line end would be caught
    // too. The port commands above end in "\n"; this one must not.
    ssize_t n;
    while ((n = ::recv(conn, buf, sizeof buf, 0)) > 0) received.append(buf, static_cast<std::size_t>(n));
    ::close(conn);
    ::close(chat);
    EXPECT_EQ(received, "show");
    notify_chat_show();  // nobody listens now: returns quietly
}

TEST(TickThread, PostsTicksWithoutKeepingTheChannelAlive) {
    auto channel = std::make_shared<ResultsChannel>();
    start_tick_thread(channel);
    const auto m = next_message(*channel);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(describe(*m), "tick");
    // The weak pointer must be taken before the reset. It expires once no owner is left, including
    // the thread's brief hold while posting, which is why expiry is polled.
    std::weak_ptr<ResultsChannel> weak = channel;
    channel.reset();
    // The thread only borrows the channel while posting; once dropped here it is gone.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!weak.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace zorbel
