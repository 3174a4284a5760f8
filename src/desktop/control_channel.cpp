// The parts of the control channel that are the same on every system.
#include "desktop/control_channel.hpp"

#include <chrono>
#include <thread>

#include "core/base/catalogue.hpp"
#include "core/base/utf8_text.hpp"

namespace zorbel {

BgResult classify_control_text(std::string_view text) {
    if (trim_unicode_space(text) == "chat") return msg::ChatRequested{};
    constexpr std::string_view update = "update";
    if (text.substr(0, update.size()) == update) {
        // What follows the prefix names the game, so "update abc" looks up "abc"; a name find_game
        // does not know falls back to the first catalogue entry.
        const GameInfo* game = find_game(trim_unicode_space(text.substr(update.size())));
        return msg::UpdateRequested{game ? game->id : GAMES[0].id};
    }
    // Any other text lands here, including the empty one left by a failed read.
    return msg::ShowRequested{};
}

void start_tick_thread(ResultsTx tx) {
    // The thread captures only this weak pointer; a strong one would keep the channel alive and
    // the loop running forever.
    std::weak_ptr<ResultsChannel> weak = tx;
    tx.reset();
    std::thread([weak] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            const ResultsTx channel = weak.lock();
            if (!channel) return;
            channel->post(msg::Tick{});
        }
    }).detach();
}

}  // namespace zorbel
