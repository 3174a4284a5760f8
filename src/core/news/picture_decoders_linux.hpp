#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/app/messages.hpp"
#include "core/news/picture_codec.hpp"

namespace zorbel {

// PNG and JPEG decoded by libpng and libjpeg straight into the picture's RGBA rows, so a picture's
// pixels exist once while it decodes. None when the bytes are damaged, end early, or declare a
// size beyond acceptable_picture_size.
std::optional<Picture> decode_png_rgba(std::span<const std::uint8_t> bytes);
std::optional<Picture> decode_jpeg_rgba(std::span<const std::uint8_t> bytes);

// A JPEG decoded one RGBA row at a time. The bytes must outlive it.
class JpegRows final : public PictureRows {
public:
    struct State;
    static std::unique_ptr<JpegRows> open(std::span<const std::uint8_t> bytes);
    ~JpegRows() override;
    int width() const override { return width_; }
    int height() const override { return height_; }
    const std::uint8_t* next_row() override;
    // The next row into `into` (width * 4 bytes); false once the file turns out damaged or ends.
    bool read_row(std::uint8_t* into);

private:
    JpegRows();
    std::unique_ptr<State> state_;
    int width_ = 0;
    int height_ = 0;
    bool failed_ = false;
    std::vector<std::uint8_t> row_;
};

}  // namespace zorbel
