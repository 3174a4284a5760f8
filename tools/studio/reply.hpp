#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "knobs.hpp"
#include "request_log.hpp"

namespace studio {

// What a route answers, before any knob bends it. A file body is streamed from disk, never loaded.
struct Reply {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string text;
    std::optional<std::filesystem::path> file;
    std::uint64_t file_offset = 0;  // where the body starts in the file (a byte range)
    std::uint64_t file_size = 0;    // how many bytes of the file the body holds

    static Reply json(int status, const nlohmann::json& body);
    static Reply plain(int status, std::string text);
};

// Writes the reply into the httplib response, applying the knob when there is one. A knob's
// headers replace the reply's headers of the same name. `delivery`, when given, learns the
// status and counts the body bytes as they go out.
void send_reply(Reply reply, const std::optional<Knob>& knob, httplib::Response& res,
                const std::shared_ptr<Delivery>& delivery = nullptr);

}  // namespace studio
