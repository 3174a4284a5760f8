#include "core/news/picture_decoders_linux.hpp"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "core/news/picture_codec.hpp"
#include "core/news/picture_format.hpp"

namespace zorbel {

std::optional<Picture> decode_png_rgba(std::span<const std::uint8_t> bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return std::nullopt;
    // The header's size is checked before any pixel memory exists.
    if (image.width > static_cast<png_uint_32>(MAX_PICTURE_SIDE) || image.height > static_cast<png_uint_32>(MAX_PICTURE_SIDE) ||
        !acceptable_picture_size(static_cast<int>(image.width), static_cast<int>(image.height))) {
        png_image_free(&image);
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    Picture picture;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgba.resize(PNG_IMAGE_SIZE(image));
    // Frees the reader whether it succeeds or not; a file that ends early or fails a CRC fails here.
    if (png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr) == 0) return std::nullopt;
    return picture;
}

struct JpegRows::State {
    jpeg_decompress_struct info{};
    jpeg_error_mgr mgr{};
    std::jmp_buf jump{};
    bool created = false;
    bool ended_early = false;
    bool cmyk = false;
};

namespace {

JpegRows::State& state_of(j_common_ptr info) { return *static_cast<JpegRows::State*>(info->client_data); }

[[noreturn]] void jpeg_fail(j_common_ptr info) { std::longjmp(state_of(info).jump, 1); }

// A file that ends early is damage: the library would fill the missing rows with grey. Other
// warnings (stray bytes between segments, common in real files) are tolerated; nothing is printed.
void jpeg_message(j_common_ptr info, int level) {
    if (level >= 0) return;
    ++info->err->num_warnings;
    if (info->err->msg_code == JWRN_JPEG_EOF) state_of(info).ended_early = true;
}

// The parts that call into libjpeg hold no objects with destructors: libjpeg leaves them by longjmp.
bool start(JpegRows::State& s, std::span<const std::uint8_t> bytes) {
    if (setjmp(s.jump) != 0) return false;
    s.info.client_data = &s;  // kept by the create call; the error handlers find the state by it
    jpeg_create_decompress(&s.info);
    s.created = true;
    jpeg_mem_src(&s.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&s.info, TRUE) != JPEG_HEADER_OK) return false;
    // The header's size is checked before any pixel memory exists.
    if (s.info.image_width > static_cast<JDIMENSION>(MAX_PICTURE_SIDE) ||
        s.info.image_height > static_cast<JDIMENSION>(MAX_PICTURE_SIDE) ||
        !acceptable_picture_size(static_cast<int>(s.info.image_width), static_cast<int>(s.info.image_height)))
        return false;
    // libjpeg turns grayscale and YCbCr into RGBA itself; CMYK comes out as CMYK, converted below.
    s.cmyk = s.info.jpeg_color_space == JCS_CMYK || s.info.jpeg_color_space == JCS_YCCK;
    s.info.out_color_space = s.cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&s.info);
    return s.info.output_components == 4 && !s.ended_early;
}

// CMYK to RGB in place, four bytes a pixel either way. Files with Adobe's marker (nearly all CMYK
// JPEGs) store the inks inverted.
void cmyk_to_rgba(std::uint8_t* row, std::size_t pixels, bool inverted) {
    for (std::size_t i = 0; i < pixels; ++i, row += 4) {
        const int c = inverted ? row[0] : 255 - row[0], m = inverted ? row[1] : 255 - row[1];
        const int y = inverted ? row[2] : 255 - row[2], k = inverted ? row[3] : 255 - row[3];
        row[0] = static_cast<std::uint8_t>(c * k / 255);
        row[1] = static_cast<std::uint8_t>(m * k / 255);
        row[2] = static_cast<std::uint8_t>(y * k / 255);
        row[3] = 255;
    }
}

bool read_one(JpegRows::State& s, std::uint8_t* into) {
    if (setjmp(s.jump) != 0) return false;
    JSAMPROW row = into;
    return jpeg_read_scanlines(&s.info, &row, 1) == 1 && !s.ended_early;
}

}  // namespace

std::unique_ptr<JpegRows> JpegRows::open(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return nullptr;
    std::unique_ptr<JpegRows> rows(new JpegRows());
    State& s = *rows->state_;
    s.info.err = jpeg_std_error(&s.mgr);
    s.mgr.error_exit = jpeg_fail;
    s.mgr.emit_message = jpeg_message;
    if (!start(s, bytes)) return nullptr;
    rows->width_ = static_cast<int>(s.info.output_width);
    rows->height_ = static_cast<int>(s.info.output_height);
    rows->row_.resize(static_cast<std::size_t>(rows->width_) * 4);
    return rows;
}

JpegRows::JpegRows() : state_(std::make_unique<State>()) {}

JpegRows::~JpegRows() {
    if (state_->created) jpeg_destroy_decompress(&state_->info);
}

bool JpegRows::read_row(std::uint8_t* into) {
    if (failed_ || state_->info.output_scanline >= state_->info.output_height) return false;
    if (!read_one(*state_, into)) {
        failed_ = true;
        return false;
    }
    if (state_->cmyk) cmyk_to_rgba(into, state_->info.output_width, state_->info.saw_Adobe_marker != 0);
    return true;
}

const std::uint8_t* JpegRows::next_row() { return read_row(row_.data()) ? row_.data() : nullptr; }

std::optional<Picture> decode_jpeg_rgba(std::span<const std::uint8_t> bytes) {
    auto rows = JpegRows::open(bytes);
    if (!rows) return std::nullopt;
    Picture picture;
    picture.width = rows->width();
    picture.height = rows->height();
    const std::size_t stride = static_cast<std::size_t>(picture.width) * 4;
    picture.rgba.resize(stride * static_cast<std::size_t>(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        if (!rows->read_row(picture.rgba.data() + stride * static_cast<std::size_t>(y))) return std::nullopt;
    }
    return picture;
}

}  // namespace zorbel
