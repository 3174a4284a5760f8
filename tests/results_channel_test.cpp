/*
 * Checks ResultsChannel with four threads posting while the test thread drains, then with one
 * thread posting three kinds of message. The first test shows that each message arrives exactly
 * once and causes one wake, the second that a drain returns messages in the order they were
 * posted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/app/results_channel.hpp"

namespace zorbel {
namespace {

TEST(ResultsChannel, ManyProducersLoseNothingAndWakeEachTime) {
    auto channel = std::make_shared<ResultsChannel>();
    std::atomic<int> wakes{0};
    channel->set_wake([&] { ++wakes; });
    constexpr int producers = 4, each = 500;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([channel, p] {
            for (int i = 0; i < each; ++i) channel->post(msg::UpdateRequested{std::to_string(p * each + i)});
        });
    // Producer p posts the ids from p * 500 to p * 500 + 499, so the ranges never overlap; 2,000
    // messages filling 2,000 slots means none was lost or doubled.
    std::vector<bool> seen(producers * each, false);
    int received = 0;
    while (received < producers * each) {
        for (auto& m : channel->drain()) {
            auto& u = std::get<msg::UpdateRequested>(m);
            seen.at(std::stoi(u.game_id)) = true;
            ++received;
        }
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(received, producers * each);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), producers * each);
    EXPECT_EQ(wakes.load(), producers * each);
    EXPECT_TRUE(channel->drain().empty());
}

TEST(ResultsChannel, KeepsPostingOrderOfOneProducer) {
    ResultsChannel channel;
    channel.post(msg::Tick{});
    channel.post(msg::ChatRequested{});
    channel.post(msg::ShowRequested{});
    auto all = channel.drain();
    ASSERT_EQ(all.size(), 3u);
    // index() is the alternative's position in the message variant, so reordering that variant
    // changes these numbers.
    EXPECT_EQ(all[0].index(), 13u);
    EXPECT_EQ(all[1].index(), 0u);
    EXPECT_EQ(all[2].index(), 10u);
}

}  // namespace
}  // namespace zorbel
