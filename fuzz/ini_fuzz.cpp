// Settings parser fuzz target: reading, writing and reading again must agree, and any text stored
// with set_str must come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base/settings.hpp"
#include "core/base/utf8_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const zorbel::IniFile first = zorbel::IniFile::parse(input);
    const std::string text = first.to_text();
    const zorbel::IniFile second = zorbel::IniFile::parse(text);
    if (second.sections != first.sections) std::abort();
    if (second.to_text() != text) std::abort();

    // Typed reads never fail on whatever raw values the parser kept.
    for (const auto& [section, keys] : first.sections) {
        for (const auto& [key, raw] : keys) {
            (void)first.get_str(section, key, "");
            (void)first.get_bool(section, key, false);
        }
    }

    if (zorbel::is_valid_utf8(input)) {
        zorbel::IniFile stored = second;
        stored.set_str("launcher", "value", std::string(input));
        const zorbel::IniFile back = zorbel::IniFile::parse(stored.to_text());
        if (back.get_str("launcher", "value", "<missing>") != input) std::abort();
    }
    return 0;
}
