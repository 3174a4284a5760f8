#pragma once
#include <functional>
#include <string_view>

#include "core/app/messages.hpp"
#include "core/app/results_channel.hpp"

namespace zorbel {

// Binds 127.0.0.1:47732 (backlog 128) for the single-instance check. Returns the listening socket,
// or -1 when the port is held, i.e. another launcher runs.
int bind_control_port();

// Serves the control port on a detached thread for the life of the process: each connection is
// read once (at most 64 bytes, 2 s limit), classified, posted on `tx`, and then `bring_to_front`
// runs (empty = nothing). The thread owns `fd`; it ends only when the socket stops listening.
void start_control_listener(int fd, ResultsTx tx, std::function<void()> bring_to_front);

// The message a control text asks for: ChatRequested, UpdateRequested{id} or ShowRequested.
BgResult classify_control_text(std::string_view text);

// Posts msg::Tick every 1.5 s on a detached thread, so timers run while the window is hidden.
// Holds the channel weakly and ends once it is gone.
void start_tick_thread(ResultsTx tx);

// The second start's side: connects to the running launcher (800 ms limit) and writes `text`.
// True when the text was delivered.
bool send_control_command(std::string_view text);

}  // namespace zorbel
