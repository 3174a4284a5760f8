/*
 * Decodes PNG, JPEG and BMP bytes into RGBA pictures through stb, scales them to fit a box,
 * encodes them as PNG and writes files by way of a temporary name. Decoding passes three gates in
 * order: the leading bytes, the size declared in the header, then the full decode. A Picture going
 * into scaling or encoding is first checked against its own dimensions. Failures come back as an
 * empty optional, an empty Picture or false.
 */
#include "core/picture_codec.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

namespace zorbel {
namespace {

// Only the formats the launcher promises; stb's rarer decoders (PSD, PIC, HDR, ...) stay unreachable.
bool is_supported_format(std::span<const std::uint8_t> b) {
    static constexpr std::uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() >= sizeof png && std::memcmp(b.data(), png, sizeof png) == 0) return true;
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return true;
    return b.size() >= 2 && b[0] == 'B' && b[1] == 'M';
}

// Each side is capped before the product, which is taken in 64 bits so that it cannot wrap; a long
// thin picture can pass on area and still fail on a side.
bool acceptable_size(int w, int h) {
    if (w <= 0 || h <= 0 || w > MAX_PICTURE_SIDE || h > MAX_PICTURE_SIDE) return false;
    return static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) <= MAX_PICTURE_PIXELS;
}

void append_bytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* p = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}

// stb sizes its reads from width and height alone, so the buffer must hold exactly four bytes per
// pixel: a 10 by 5 picture needs 200.
bool well_formed(const Picture& picture) {
    return !picture.empty() &&
           picture.rgba.size() == static_cast<std::size_t>(picture.width) * picture.height * 4;
}

}  // namespace

std::optional<Picture> decode_picture(std::span<const std::uint8_t> bytes) {
    // stb takes the length as an int.
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    if (!is_supported_format(bytes)) return std::nullopt;
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int len = static_cast<int>(bytes.size());

    // The header's declared size is checked before any pixel memory is allocated.
    int w = 0, h = 0, channels = 0;
    if (stbi_info_from_memory(data, len, &w, &h, &channels) == 0) return std::nullopt;
    if (!acceptable_size(w, h)) return std::nullopt;

    int dw = 0, dh = 0;
    // The final 4 asks for RGBA whatever the file holds; channels gets the file's own count.
    stbi_uc* pixels = stbi_load_from_memory(data, len, &dw, &dh, &channels, 4);
    if (pixels == nullptr) return std::nullopt;
    std::optional<Picture> result;
    // The copy below is sized by w and h, so a decode that disagrees with the header is dropped.
    if (dw == w && dh == h) {
        Picture picture;
        picture.width = w;
        picture.height = h;
        picture.rgba.assign(pixels, pixels + static_cast<std::size_t>(w) * h * 4);
        result = std::move(picture);
    }
    stbi_image_free(pixels);
    return result;
}

std::optional<Picture> decode_picture_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // A PNG/JPEG/BMP within the pixel limits never needs more than this on disk.
    constexpr std::streamoff max_file = 256LL * 1024 * 1024;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg gives -1 on failure, which the lower bound also catches.
    if (size <= 0 || size > max_file) return std::nullopt;
    in.seekg(0, std::ios::beg);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
    return decode_picture(bytes);
}

// Uses the smaller of the two ratios so both sides fit: 1000x500 into 300x300 gives 0.3 and
// 300x150. A ratio above 1 enlarges, and a side never drops below 1: 4000x3 into 100x100 gives
// 100x1, not 100x0.
Size2 fit_size(int width, int height, int max_w, int max_h) {
    if (width <= 0 || height <= 0 || max_w <= 0 || max_h <= 0) return {};
    const double ratio = std::min(static_cast<double>(max_w) / width, static_cast<double>(max_h) / height);
    const auto scaled = [ratio](int side, int limit) {
        const double v = std::round(side * ratio);
        return std::clamp(static_cast<int>(std::min<double>(v, limit)), 1, limit);
    };
    return {scaled(width, max_w), scaled(height, max_h)};
}

Picture fit_picture(const Picture& picture, int max_w, int max_h) {
    if (!well_formed(picture)) return {};
    const Size2 size = fit_size(picture.width, picture.height, max_w, max_h);
    if (size.width == picture.width && size.height == picture.height) return picture;
    Picture out;
    out.width = size.width;
    out.height = size.height;
    out.rgba.resize(static_cast<std::size_t>(size.width) * size.height * 4);
    // Alpha-aware filtering, so transparent edges do not bleed dark fringes.
    const int ok = stbir_resize_uint8_generic(picture.rgba.data(), picture.width, picture.height, 0, out.rgba.data(),
                                              out.width, out.height, 0, 4, 3, 0, STBIR_EDGE_CLAMP,
                                              STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR, nullptr);
    if (ok == 0) return {};
    return out;
}

std::optional<std::vector<std::uint8_t>> encode_png(const Picture& picture) {
    if (!well_formed(picture)) return std::nullopt;
    std::vector<std::uint8_t> out;
    const int ok = stbi_write_png_to_func(append_bytes, &out, picture.width, picture.height, 4, picture.rgba.data(),
                                          picture.width * 4);
    if (ok == 0 || out.empty()) return std::nullopt;
    return out;
}

bool save_png(const Picture& picture, const std::filesystem::path& path) {
    const auto bytes = encode_png(picture);
    return bytes && write_file_replacing(path, *bytes);
}

// Writes beside the target and renames over it, so a reader of path sees the old content or the
// new, not a half-written file.
bool write_file_replacing(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    static std::atomic<std::uint64_t> counter{0};
    std::filesystem::path tmp = path;
    // Appends to the file name, keeping the same directory, as rename cannot cross file systems.
    // The process id and counter keep writers apart: a.png may become a.png.tmp1234_0.
    tmp += ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // A write error may show only when the buffer is flushed, so the state is tested after
        // that.
        out.flush();
        if (!out) {
            out.close();
            std::error_code ignored;
            std::filesystem::remove(tmp, ignored);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        return false;
    }
    return true;
}

}  // namespace zorbel
