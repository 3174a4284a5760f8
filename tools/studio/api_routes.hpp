#pragma once
#include <httplib.h>

#include "accounts.hpp"
#include "presence.hpp"
#include "reply.hpp"

namespace studio {

// The API origin: "/v1/login", "/v1/signup", "/v1/logout", "/v1/me", "/v1/here", "/v1/online".
Reply api_reply(AccountStore& accounts, Presence& presence, const httplib::Request& req);

}  // namespace studio
