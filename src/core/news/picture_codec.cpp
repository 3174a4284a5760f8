/*
 * Moves RGBA pictures between disk, memory and PNG: a file is loaded whole and handed to
 * decode_picture, the result can be scaled to fit a box, and PNG output comes out in pieces that
 * go to a vector or to an atomically written file. Saving starts either from a whole Picture or
 * from a PictureRows that yields one row at a time, and rows_of and read_picture convert between
 * the two forms. A PictureRows only moves forward, so one object serves a single save or read.
 * Scaling, saving and streaming a Picture first check that its buffer matches its dimensions.
 */
#include "core/news/picture_codec.hpp"

#include "core/base/atomic_file.hpp"

#include "core/news/png_writer.hpp"


#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <stb_image_resize.h>

namespace zorbel {
namespace {

// The resizer and next_row work from raw pointers and trust the dimensions, so a shorter buffer
// would be read past its end. The cast comes first so that the product is computed in size_t, not
// int.
bool well_formed(const Picture& picture) {
    return !picture.empty() &&
           picture.rgba.size() == static_cast<std::size_t>(picture.width) * picture.height * 4;
}

}  // namespace

std::optional<Picture> decode_picture_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // A PNG/JPEG/BMP within the pixel limits never needs more than this on disk.
    constexpr std::streamoff max_file = 256LL * 1024 * 1024;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // Covers an empty file as well as the -1 that tellg returns on failure, before the size is
    // used for the allocation.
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

bool save_png(const Picture& picture, const std::filesystem::path& path, Durability durability) {
    if (!well_formed(picture)) return false;
    return write_file_atomically(path, [&picture](const PieceSink& sink) { return write_png(picture, sink); },
                                 durability)
        .ok();
}

// The row number is ignored because rows arrive in order; rows already taken from `rows` are not
// seen again.
bool save_png(PictureRows& rows, const std::filesystem::path& path, Durability durability) {
    return write_file_atomically(
               path,
               [&rows](const PieceSink& sink) {
                   return write_png_rows(rows.width(), rows.height(), [&rows](int) { return rows.next_row(); }, sink);
               },
               durability)
        .ok();
}

namespace {

class DecodedRows final : public PictureRows {
public:
    explicit DecodedRows(Picture picture) : picture_(std::move(picture)) {}
    int width() const override { return picture_.width; }
    int height() const override { return picture_.height; }
    // Points straight into picture_, so a row stays valid as long as this object lives. With
    // height 2 the offsets are 0 and stride, then null.
    const std::uint8_t* next_row() override {
        if (next_ >= picture_.height) return nullptr;
        const std::size_t stride = static_cast<std::size_t>(picture_.width) * 4;
        return picture_.rgba.data() + stride * static_cast<std::size_t>(next_++);
    }

private:
    Picture picture_;
    int next_ = 0;
};

}  // namespace

std::unique_ptr<PictureRows> rows_of(Picture picture) {
    if (!well_formed(picture)) return nullptr;
    return std::make_unique<DecodedRows>(std::move(picture));
}

std::optional<Picture> read_picture(PictureRows& rows) {
    Picture picture;
    picture.width = rows.width();
    picture.height = rows.height();
    if (picture.empty()) return std::nullopt;
    const std::size_t stride = static_cast<std::size_t>(picture.width) * 4;
    picture.rgba.resize(stride * static_cast<std::size_t>(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        const std::uint8_t* row = rows.next_row();
        if (row == nullptr) return std::nullopt;
        // Copied at once, since the source may reuse its row buffer on the next call, as JpegRows
        // does.
        std::copy(row, row + stride, picture.rgba.begin() + static_cast<std::ptrdiff_t>(stride * y));
    }
    return picture;
}

}  // namespace zorbel
