#include "core/news/picture_codec.hpp"

#include "core/news/png_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stb_image_resize.h>

namespace zorbel {
namespace {

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The BMP loader buffers up to the declared info-header size and pixel-data offset before it reads
// a pixel, so a 300-byte file could ask for gigabytes. Only the sizes of the real header versions
// pass, the palette holds at most 256 colours, and the pixels start inside the file.
bool known_bmp_header(std::span<const std::uint8_t> b) {
    static constexpr std::uint32_t known[] = {12, 16, 40, 52, 56, 64, 108, 124};
    const std::uint32_t header = le32(b, 14);
    if (std::find(std::begin(known), std::end(known), header) == std::end(known)) return false;
    const std::uint32_t pixels_at = le32(b, 10);
    if (pixels_at < 14 + header || pixels_at >= b.size()) return false;
    constexpr std::size_t colours_at = 14 + 32;  // "colours used", in headers of 40 bytes and more
    return header < 40 || le32(b, colours_at) <= 256;
}

// The loader for the formats the launcher promises, told by the signature, or none. The loader is
// named, so that no other one of the library's decoders (TGA, ICO, XPM, ...) ever sees the bytes.
const char* format_of(std::span<const std::uint8_t> b) {
    static constexpr std::uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() >= sizeof png && std::memcmp(b.data(), png, sizeof png) == 0) return "png";
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "jpeg";
    if (b.size() >= 18 && b[0] == 'B' && b[1] == 'M' && known_bmp_header(b)) return "bmp";
    return nullptr;
}

bool acceptable_size(int w, int h) {
    if (w <= 0 || h <= 0 || w > MAX_PICTURE_SIDE || h > MAX_PICTURE_SIDE) return false;
    return static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) <= MAX_PICTURE_PIXELS;
}

// What the loader reported while it decoded: the declared size, and which rows got their pixels.
// The loaders hand out a picture even when its file ends early, so completeness is checked here.
struct LoadWatch {
    bool refused = false;
    std::vector<bool> rows_done;
    std::size_t rows_left = 0;
    bool complete() const { return !refused && !rows_done.empty() && rows_left == 0; }
};

// The header's declared size is checked before any pixel memory is allocated: asking the loader
// for a 0 x 0 picture makes it stop with an error.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* watch = static_cast<LoadWatch*>(data);
    if (!acceptable_size(width, height)) {
        watch->refused = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    watch->rows_done.assign(static_cast<std::size_t>(height), false);
    watch->rows_left = static_cast<std::size_t>(height);
}

void on_area_updated(GdkPixbufLoader*, int, int y, int, int height, gpointer data) {
    auto* watch = static_cast<LoadWatch*>(data);
    const auto first = static_cast<std::size_t>(std::max(y, 0));
    const auto end = std::min(watch->rows_done.size(), first + static_cast<std::size_t>(std::max(height, 0)));
    for (std::size_t r = first; r < end; ++r) {
        if (!watch->rows_done[r]) {
            watch->rows_done[r] = true;
            --watch->rows_left;
        }
    }
}

// 8-bit RGBA rows, packed, from a decoded picture with or without alpha.
std::optional<Picture> to_picture(const GdkPixbuf* pixbuf) {
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    if (!acceptable_size(w, h) || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4))
        return std::nullopt;
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    Picture picture;
    picture.width = w;
    picture.height = h;
    picture.rgba.resize(static_cast<std::size_t>(w) * h * 4);
    std::uint8_t* out = picture.rgba.data();
    for (int y = 0; y < h; ++y) {
        const guint8* row = pixels + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < w; ++x, out += 4, row += channels) {
            out[0] = row[0];
            out[1] = row[1];
            out[2] = row[2];
            out[3] = channels == 4 ? row[3] : 255;
        }
    }
    return picture;
}

bool well_formed(const Picture& picture) {
    return !picture.empty() &&
           picture.rgba.size() == static_cast<std::size_t>(picture.width) * picture.height * 4;
}

}  // namespace

std::optional<Picture> decode_picture(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const char* type = format_of(bytes);
    if (type == nullptr) return std::nullopt;

    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &error);
    if (loader == nullptr) {
        g_clear_error(&error);
        return std::nullopt;
    }
    LoadWatch watch;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &watch);
    g_signal_connect(loader, "area-updated", G_CALLBACK(on_area_updated), &watch);
    const bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) != FALSE;
    g_clear_error(&error);
    const bool closed = gdk_pixbuf_loader_close(loader, &error) != FALSE;
    g_clear_error(&error);

    std::optional<Picture> result;
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (written && closed && watch.complete() && pixbuf != nullptr) result = to_picture(pixbuf);
    g_object_unref(loader);
    return result;
}

std::optional<Picture> decode_picture_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // A PNG/JPEG/BMP within the pixel limits never needs more than this on disk.
    constexpr std::streamoff max_file = 256LL * 1024 * 1024;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0 || size > max_file) return std::nullopt;
    in.seekg(0, std::ios::beg);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
    return decode_picture(bytes);
}

Size2 fit_size(int width, int height, int max_w, int max_h) {
    if (width <= 0 || height <= 0 || max_w <= 0 || max_h <= 0) return {};
    const double ratio = std::min(static_cast<double>(max_w) / width, static_cast<double>(max_h) / height);
    const auto scaled = [ratio](int side, int limit) {
        const double v = std::round(side * ratio);
        return std::clamp(static_cast<int>(std::min<double>(v, limit)), 1, limit);
    };
    return {scaled(width, max_w), scaled(height, max_h)};
}

Picture fit_picture(Picture picture, int max_w, int max_h) {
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
    std::vector<std::uint8_t> out;
    const bool ok = write_png(picture, [&out](std::span<const std::uint8_t> piece) {
        out.insert(out.end(), piece.begin(), piece.end());
        return true;
    });
    if (!ok || out.empty()) return std::nullopt;
    return out;
}

bool save_png(const Picture& picture, const std::filesystem::path& path) {
    if (!well_formed(picture)) return false;
    return write_file_replacing(path, [&picture](const ByteSink& sink) { return write_png(picture, sink); });
}

bool write_file_replacing(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    return write_file_replacing(path, [bytes](const ByteSink& sink) { return sink(bytes); });
}

bool write_file_replacing(const std::filesystem::path& path, const std::function<bool(const ByteSink&)>& fill) {
    static std::atomic<std::uint64_t> counter{0};
    std::filesystem::path tmp = path;
    tmp += ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        const bool filled = fill([&out](std::span<const std::uint8_t> piece) {
            out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
            return static_cast<bool>(out);
        });
        out.flush();
        if (!filled || !out) {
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
