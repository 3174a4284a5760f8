// Server JSON fuzz target: any text is either refused or gives a value no deeper than the limit
// whose strings hold no control or bidirectional characters, and which survives a copy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/base/server_json.hpp"
#include "core/base/utf8_text.hpp"

namespace {

void check(const zorbel::Json& root) {
    std::vector<std::pair<const zorbel::Json*, int>> pending{{&root, 1}};
    while (!pending.empty()) {
        auto [value, depth] = pending.back();
        pending.pop_back();
        if (value->is_structured() && depth > zorbel::JSON_DEPTH_LIMIT) std::abort();
        if (value->is_string()) {
            const auto& text = value->get_ref<const std::string&>();
            if (zorbel::clean_server_text(text) != text) std::abort();  // cleaning twice changes nothing
        }
        if (value->is_structured())
            for (const auto& child : *value) pending.emplace_back(&child, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto value = zorbel::parse_server_json(input)) {
        check(*value);
        const zorbel::Json copy = *value;  // copies recurse: only a bounded depth is safe
        if (copy != *value) std::abort();
    }
    // Arbitrary bytes, too: the cleaner never grows a text.
    if (zorbel::clean_server_text(input).size() > input.size()) std::abort();
    return 0;
}
