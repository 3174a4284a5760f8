#pragma once
// JSON texts a hostile or broken server might send.
#include <cstddef>
#include <string>

namespace zorbel::test {

// `[[[…1…]]]` with `levels` arrays around the 1.
inline std::string nested_arrays(std::size_t levels) {
    return std::string(levels, '[') + "1" + std::string(levels, ']');
}

// An otherwise valid object with one member nested `levels` deep, added after `members`
// (an object's inside without its braces, may be empty).
inline std::string with_deep_member(const std::string& members, std::size_t levels = 100000) {
    return "{" + members + (members.empty() ? "" : ",") + "\"x\":" + nested_arrays(levels) + "}";
}

}  // namespace zorbel::test
