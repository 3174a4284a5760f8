// Pictures decoded by the reference PNG, JPEG and BMP loaders: libpng and libjpeg directly, into
// the picture's own rows; BMP through GdkPixbuf, which holds its own copy meanwhile. (GdkPixbuf's
// JPEG loader never returns on some damaged CMYK files, so JPEG never goes there.)
#include <climits>
#include <cstring>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "core/news/picture_codec.hpp"
#include "core/news/picture_decoders_linux.hpp"
#include "core/news/picture_format.hpp"

namespace zorbel {
namespace {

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
    if (!acceptable_picture_size(width, height)) {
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
    if (!acceptable_picture_size(w, h) || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4))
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

}  // namespace

std::optional<Picture> decode_picture(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const char* type = picture_format(bytes);
    if (type == nullptr) return std::nullopt;
    if (std::strcmp(type, "png") == 0) return decode_png_rgba(bytes);
    if (std::strcmp(type, "jpeg") == 0) return decode_jpeg_rgba(bytes);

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

std::unique_ptr<PictureRows> open_picture_rows(std::span<const std::uint8_t> bytes) {
    const char* type = picture_format(bytes);
    if (type != nullptr && std::strcmp(type, "jpeg") == 0) return JpegRows::open(bytes);
    auto picture = decode_picture(bytes);
    return picture ? rows_of(std::move(*picture)) : nullptr;
}

}  // namespace zorbel
