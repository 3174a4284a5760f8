#pragma once
#include <cstdint>

namespace zorbel {

// True when a TCP listener cannot be bound on 127.0.0.1:port; a successful probe closes at once.
bool port_in_use(std::uint16_t port);

// Connects to the chat app's port (500 ms limit) and writes "show"; silent on failure.
void notify_chat_show();

}  // namespace zorbel
