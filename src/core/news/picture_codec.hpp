#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/app/messages.hpp"
#include "core/base/atomic_file.hpp"
#include "core/news/png_writer.hpp"

namespace zorbel {

// Largest picture the launcher agrees to decode. Real artwork is far below; the limits stop a small
// hostile file from declaring a size whose pixels would exhaust memory.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Fuzzing explores the decoders, not the allocator: small limits keep each run fast.
inline constexpr int MAX_PICTURE_SIDE = 2048;
inline constexpr std::uint64_t MAX_PICTURE_PIXELS = 1'000'000;
#else
inline constexpr int MAX_PICTURE_SIDE = 16384;
inline constexpr std::uint64_t MAX_PICTURE_PIXELS = 40'000'000;
#endif

// Decodes PNG, JPEG or BMP (recognised from the content) into 8-bit RGBA. None when the bytes are
// not one of those formats, are damaged, or declare a size beyond the limits above.
std::optional<Picture> decode_picture(std::span<const std::uint8_t> bytes);
std::optional<Picture> decode_picture_file(const std::filesystem::path& path);

// A picture read one row at a time, top to bottom, so that it can be written out without all its
// pixels in memory at once.
class PictureRows {
public:
    virtual ~PictureRows() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // The next row, width * 4 bytes of RGBA valid until the next call; null once the picture turns
    // out damaged, or after the last row.
    virtual const std::uint8_t* next_row() = 0;
};
// The rows of the picture in `bytes` (which must outlive them), under the same rules as
// decode_picture; null when it is not a picture it accepts. Where the system's decoder cannot go
// row by row, the picture is decoded whole first.
std::unique_ptr<PictureRows> open_picture_rows(std::span<const std::uint8_t> bytes);
// The rows of an already decoded picture.
std::unique_ptr<PictureRows> rows_of(Picture picture);
// All the rows gathered into one picture; none when they turned out damaged.
std::optional<Picture> read_picture(PictureRows& rows);

// Width and height that fit inside max_w x max_h with the same aspect ratio (each at least 1).
// Scales up as well as down, so a small picture fills the box.
struct Size2 {
    int width = 0;
    int height = 0;
};
Size2 fit_size(int width, int height, int max_w, int max_h);

// The picture scaled to fit_size(...); the same picture when it already has that size.
Picture fit_picture(Picture picture, int max_w, int max_h);

// PNG encoding. The file is written beside the target and renamed into place, so readers never see
// half a picture; false when anything failed (nothing is left behind then). Cached pictures are
// made again when they do not decode, so by default nothing is flushed.
std::optional<std::vector<std::uint8_t>> encode_png(const Picture& picture);
bool save_png(const Picture& picture, const std::filesystem::path& path, Durability durability = Durability::visible);
bool save_png(PictureRows& rows, const std::filesystem::path& path, Durability durability = Durability::visible);

}  // namespace zorbel
