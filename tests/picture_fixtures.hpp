#pragma once
// Small helpers shared by the picture, news and background tests: real encoded pictures and files.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <stb_image_write.h>

#include "core/app/messages.hpp"
#include "core/news/picture_codec.hpp"
#include "support/scoped_env.hpp"
#include "support/test_files.hpp"
#include "support/zip_builder.hpp"

namespace zorbel::test {

inline Picture solid_picture(int w, int h, std::uint8_t r = 200, std::uint8_t g = 40, std::uint8_t b = 90) {
    Picture p;
    p.width = w;
    p.height = h;
    p.rgba.resize(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
        p.rgba[i] = r;
        p.rgba[i + 1] = g;
        p.rgba[i + 2] = b;
        p.rgba[i + 3] = 255;
    }
    return p;
}

inline void append_to(void* context, void* data, int size) {
    auto* out = static_cast<std::string*>(context);
    out->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

inline std::string png_bytes(int w, int h) {
    const auto bytes = encode_png(solid_picture(w, h));
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

inline std::string jpeg_bytes(int w, int h) {
    const Picture p = solid_picture(w, h);
    std::string out;
    stbi_write_jpg_to_func(append_to, &out, w, h, 4, p.rgba.data(), 90);
    return out;
}

inline std::string bmp_bytes(int w, int h) {
    const Picture p = solid_picture(w, h);
    std::string out;
    stbi_write_bmp_to_func(append_to, &out, w, h, 4, p.rgba.data());
    return out;
}

// A real small PNG whose header claims another size (with a correct header checksum): what a
// hostile server sends to make a decoder allocate gigabytes.
inline std::string png_declaring(std::uint32_t w, std::uint32_t h) {
    std::string png = png_bytes(4, 4);
    const auto put32 = [&png](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    };
    // Signature (8), IHDR length (4), "IHDR" (4), width at 16, height at 20, CRC after 13 data bytes.
    put32(16, w);
    put32(20, h);
    put32(29, crc32_of(png.substr(12, 17)));
    return png;
}

}  // namespace zorbel::test
