#pragma once
// What a launcher run with "--shot=" leaves: its one line on standard output and the picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "core/news/picture_codec.hpp"

namespace zorbel::test {

// "shot saved: <path> | status: <text> | button: <label>\n", split; empty when the line is not that.
// On Windows standard output is text, and the line ends "\r\n".
struct ShotLine {
    std::string path, status, button;
};
inline std::optional<ShotLine> parse_shot_line(const std::string& out) {
    static const std::regex line("^shot saved: (.*) \\| status: (.*) \\| button: (.*)\r?\n$");
    std::smatch m;
    if (!std::regex_match(out, m, line)) return std::nullopt;
    return ShotLine{m[1], m[2], m[3]};
}

// The picture is the whole window, and shows more than one flat colour.
inline void expect_real_window_picture(const std::filesystem::path& png) {
    const std::optional<Picture> picture = decode_picture_file(png);
    ASSERT_TRUE(picture) << png;
    EXPECT_EQ(picture->width, 1100);
    EXPECT_EQ(picture->height, 640);
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i + 3 < picture->rgba.size() && colours.size() < 64; i += 4 * 97)
        colours.insert(picture->rgba[i] | picture->rgba[i + 1] << 8 | picture->rgba[i + 2] << 16);
    EXPECT_GE(colours.size(), 16u) << "the screenshot is (nearly) one flat colour";
}

}  // namespace zorbel::test
