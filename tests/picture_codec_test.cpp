/*
 * Feeds real, cut and falsified pictures to the decoder, and checks the PNG writer, the resizing
 * and the saving to disk. The helpers build a small valid file and then overwrite single header
 * fields, so that a refusal can be traced to that one field. Good input must come back as four
 * bytes per pixel with the expected size and colours, while bad input must give an empty result.
 * The saving tests use a fresh folder and count the files left in it, which would also reveal a
 * leftover temporary file.
 */
#include <span>

#include <gtest/gtest.h>

#include "core/news/picture_codec.hpp"
#include "picture_fixtures.hpp"
#include "support/dev_studio.hpp"

namespace zorbel {
namespace {

// The span only points into the string and copies nothing, so the string must outlive every use of
// it.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A damaged arithmetic-coded CMYK JPEG (found by fuzzing) on which a JPEG decoder once never returned.
const std::string DAMAGED_CMYK_JPEG(
    "\xff\xd8\xff\xee\x00\x00\x00\x00\xff\xdb\x00\x43\x00\x06\xff\xd8\xff\x64\xee\x0e\x6f\x41\x00\x62"
    "\x65\x00\x64\x00\x00\x00\x00\x00\x00\x00\x00\x00\x28\x86\x04\x05\x06\x05\x06\x06\x05\x06\x07\x07"
    "\x4d\x00\x00\x00\x08\x0a\x09\x09\x10\x0a\x14\x0e\x0f\x0c\x10\x17\x1f\x1a\x1b\x23\x1c\x16\x2d\x28"
    "\x31\x25\x28\x29\x28\xff\xc9\x00\x14\x08\x00\x7a\x00\x0a\x04\x43\x11\x00\x4d\x11\x00\x59\x11\x00"
    "\x4b\x11\x00\x99\x9a\xa2\xa3\xa4\xb3\xb4\xff\xda\x00\x0e\x04\x43\x00\x4d\x00\x59\x00\x4b\x00\x38"
    "\xff\xd9",
    122);

// One channel per pixel instead of three or four, to show that the decoder widens grey to RGBA as
// well.
std::string grey_jpeg(int w, int h) {
    const std::vector<std::uint8_t> grey(static_cast<std::size_t>(w) * h, 120);
    std::string out;
    stbi_write_jpg_to_func(test::append_to, &out, w, h, 1, grey.data(), 90);
    return out;
}

TEST(PictureCodec, DecodesEachFormatAndRefusesTheRest) {
    struct Case {
        const char* name;
        std::string bytes;
        bool decodes;
        int width;
        int height;
    };
    const std::string png = test::png_bytes(7, 3);
    // MAX_PICTURE_SIDE and the same value plus one pin the limit as inclusive. The 10000 x 10000
    // header stands for 100 million pixels, or 400 MB once decoded, from a file that really holds
    // 4 x 4.
    const std::vector<Case> cases = {
        {"png", png, true, 7, 3},
        {"jpeg", test::jpeg_bytes(16, 9), true, 16, 9},
        {"grey jpeg", grey_jpeg(5, 4), true, 5, 4},
        {"damaged cmyk jpeg", DAMAGED_CMYK_JPEG, false, 0, 0},
        {"bmp", test::bmp_bytes(5, 6), true, 5, 6},
        {"empty", "", false, 0, 0},
        {"html", "<html><body>not found</body></html>", false, 0, 0},
        {"truncated png", png.substr(0, png.size() / 2), false, 0, 0},
        {"truncated jpeg", test::jpeg_bytes(64, 64).substr(0, test::jpeg_bytes(64, 64).size() * 3 / 4), false, 0, 0},
        {"png signature only", png.substr(0, 8), false, 0, 0},
        {"gif is not offered", "GIF89a\x01\x00\x01\x00\x00\x00\x00;", false, 0, 0},
        {"widest accepted", test::png_bytes(MAX_PICTURE_SIDE, 1), true, MAX_PICTURE_SIDE, 1},
        {"real but one pixel too wide", test::png_bytes(MAX_PICTURE_SIDE + 1, 1), false, 0, 0},
        {"declares too wide", test::png_declaring(20000, 10), false, 0, 0},
        {"too many pixels", test::png_declaring(10000, 10000), false, 0, 0},
        {"zero height", test::png_declaring(10, 0), false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto picture = decode_picture(as_bytes(c.bytes));
        // A mismatch ends the whole test, not just this row. Past this line an empty result is
        // therefore an expected refusal, with no size to check.
        ASSERT_EQ(picture.has_value(), c.decodes);
        if (!picture) continue;
        EXPECT_EQ(picture->width, c.width);
        EXPECT_EQ(picture->height, c.height);
        // The source's own channel count plays no part: the grey 5 x 4 picture must give 80 bytes
        // too.
        EXPECT_EQ(picture->rgba.size(), static_cast<std::size_t>(c.width) * c.height * 4);
    }
}

// A real small JPEG or BMP whose header claims another size.
std::string jpeg_declaring(std::uint16_t w, std::uint16_t h) {
    std::string jpeg = test::jpeg_bytes(8, 8);
    // FF C0 marks the start of a baseline frame, the segment that holds the size. Without it the
    // helper returns an empty string, which the test using it rejects before decoding.
    const std::size_t sof = jpeg.find("\xFF\xC0");
    if (sof == std::string::npos) return {};
    // Marker (2), length (2), precision (1), then height and width, big-endian.
    jpeg[sof + 5] = static_cast<char>(h >> 8);
    // The high byte goes first: a width of 20000 is 0x4E20, so 4E lands at sof + 7 and 20 at sof +
    // 8.
    jpeg[sof + 6] = static_cast<char>(h & 0xFF);
    jpeg[sof + 7] = static_cast<char>(w >> 8);
    jpeg[sof + 8] = static_cast<char>(w & 0xFF);
    return jpeg;
}
// A negative BMP height means that rows are stored from the top down, so the decoder has to judge
// its magnitude. The cast to unsigned keeps the bit pattern: -10000 becomes 0xFFFFD8F0, written as
// F0 D8 FF FF.
std::string bmp_declaring(std::int32_t w, std::int32_t h) {
    std::string bmp = test::bmp_bytes(4, 4);
    for (int i = 0; i < 4; ++i) {  // width at 18 and height at 22, little-endian
        bmp[18 + i] = static_cast<char>((static_cast<std::uint32_t>(w) >> (8 * i)) & 0xFF);
        bmp[22 + i] = static_cast<char>((static_cast<std::uint32_t>(h) >> (8 * i)) & 0xFF);
    }
    return bmp;
}

// The info header follows the 14-byte file header and begins with its own size, little-endian. The
// rest of the file stays valid.
std::string bmp_with_info_header_size(std::uint32_t size) {
    std::string bmp = test::bmp_bytes(4, 4);
    for (int i = 0; i < 4; ++i) bmp[14 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    return bmp;
}

// Bytes 10 to 13 tell where the pixel data begins. The value used in the test lies far beyond the
// end of this 16-pixel file.
std::string bmp_with_pixels_at(std::uint32_t offset) {
    std::string bmp = test::bmp_bytes(4, 4);
    for (int i = 0; i < 4; ++i) bmp[10 + i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
    return bmp;
}

// Bytes 46 to 49 count the palette entries. At four bytes an entry, 0xFFFFFFFF of them would take
// about 16 GB, and the product no longer fits in 32 bits.
std::string bmp_with_colours_used(std::uint32_t colours) {
    std::string bmp = test::bmp_bytes(4, 4);
    for (int i = 0; i < 4; ++i) bmp[46 + i] = static_cast<char>((colours >> (8 * i)) & 0xFF);
    return bmp;
}

TEST(PictureCodec, EveryFormatGivesTheColoursAndRefusesOversizedHeaders) {
    struct Case {
        const char* name;
        std::string bytes;
        bool decodes;
        int tolerance;  // JPEG is lossy
    };
    const std::vector<Case> cases = {
        {"png", test::png_bytes(9, 4), true, 0},
        {"jpeg", test::jpeg_bytes(16, 8), true, 8},
        {"bmp", test::bmp_bytes(9, 4), true, 0},
        {"jpeg declares too wide", jpeg_declaring(20000, 10), false, 0},
        {"jpeg declares too many pixels", jpeg_declaring(16000, 16000), false, 0},
        {"bmp declares too wide", bmp_declaring(20000, 10), false, 0},
        {"bmp declares too many pixels", bmp_declaring(10000, -10000), false, 0},
        {"bmp truncated", test::bmp_bytes(9, 4).substr(0, 60), false, 0},
        {"bmp declares a 4 GB info header", bmp_with_info_header_size(0xF1F1F130u), false, 0},
        {"bmp declares a 0-byte info header", bmp_with_info_header_size(0), false, 0},
        {"bmp pixels start 4 GB in", bmp_with_pixels_at(0xF600008Au), false, 0},
        {"bmp declares 2^32 palette colours", bmp_with_colours_used(0xFFFFFFFFu), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty input would be refused for being empty, and the row would pass without having
        // tested its header.
        ASSERT_FALSE(c.bytes.empty());
        const auto picture = decode_picture(as_bytes(c.bytes));
        ASSERT_EQ(picture.has_value(), c.decodes);
        if (!picture) continue;
        // The default colour of solid_picture with full alpha. The index modulo 4 picks the
        // channel, so every byte of the picture is compared, and a JPEG must come back opaque
        // within its tolerance.
        const std::uint8_t expected[4] = {200, 40, 90, 255};
        for (std::size_t i = 0; i < picture->rgba.size(); ++i)
            ASSERT_NEAR(picture->rgba[i], expected[i % 4], c.tolerance) << "byte " << i;
    }
}

// The same size and seed give the same picture on each run. The pattern also covers the alpha
// bytes, so these pictures are partly transparent.
Picture patterned_picture(int w, int h, unsigned seed) {
    Picture p = test::solid_picture(w, h);
    for (std::size_t i = 0; i < p.rgba.size(); ++i) {
        // Unsigned arithmetic wraps by definition, which this generator relies on. Its low bits
        // repeat after short periods, so the noise is taken from bit 16 upwards.
        seed = seed * 1103515245u + 12345u;
        // Noise in the lower half, gradients above: every row filter gets rows it wins on.
        const std::size_t row = i / (static_cast<std::size_t>(w) * 4);
        // With 200 rows the noise starts at row 100. With 5 rows it starts at row 3, because 2 * 2
        // is still below 5.
        p.rgba[i] = row * 2 >= static_cast<std::size_t>(h) ? static_cast<std::uint8_t>(seed >> 16)
                                                           : static_cast<std::uint8_t>(i * 7 + row * 3);
    }
    return p;
}

TEST(PictureCodec, PngRoundTripKeepsEveryPixel) {
    Picture small = test::solid_picture(3, 2);
    small.rgba[0] = 1;
    // Byte 7 is the alpha of the second pixel, whose bytes are 4 to 7. Its colour stays 200, 40,
    // 90, and the comparison below expects that colour back even though it cannot be seen.
    small.rgba[7] = 0;  // a transparent pixel stays transparent
    const std::vector<std::pair<const char*, Picture>> cases = {
        {"tiny with transparency", small},
        {"one pixel", test::solid_picture(1, 1)},
        {"noise beyond one output piece", patterned_picture(300, 200, 7)},
        {"odd width", patterned_picture(257, 5, 11)},
    };
    for (const auto& [name, picture] : cases) {
        SCOPED_TRACE(name);
        const auto bytes = encode_png(picture);
        ASSERT_TRUE(bytes.has_value());
        const auto back = decode_picture(*bytes);  // the reference decoder checks every chunk's CRC
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->width, picture.width);
        EXPECT_EQ(back->height, picture.height);
        EXPECT_EQ(back->rgba, picture.rgba);
    }
}

TEST(PictureCodec, PngWriterStopsWhenTheSinkRefuses) {
    // The picture has 240,000 bytes, half of them noise that deflate can hardly shrink. The output
    // therefore grows past 100,000 bytes and the sink does get to refuse.
    const Picture picture = patterned_picture(300, 200, 3);
    std::size_t taken = 0;
    EXPECT_FALSE(write_png(picture, [&taken](std::span<const std::uint8_t> piece) {
        if (taken > 100'000) return false;
        taken += piece.size();
        return true;
    }));
    // The last accepted piece may start at exactly 100,000 bytes. It adds at most 64 KiB of data
    // and the 12 bytes of a PNG chunk's length, type and checksum, so 165,548 is the most that can
    // be taken.
    EXPECT_LE(taken, 100'000u + 64 * 1024 + 12);
}

TEST(PictureCodec, FitSizeKeepsAspectRatio) {
    struct Case {
        int w, h, max_w, max_h, want_w, want_h;
    };
    // The smaller of the two scales wins. For 2000 x 500 in 668 x 208 they are 0.334 and 0.416, so
    // the height becomes 500 * 0.334 = 167. For 16384 x 1 the height would come to about 0.04 and
    // is raised to 1.
    const std::vector<Case> cases = {
        {2000, 500, 668, 208, 668, 167},     // wide card picture shrinks to the width
        {100, 100, 668, 208, 208, 208},      // small square grows to the height
        {4000, 1000, 1280, 1280, 1280, 320}, // background
        {668, 208, 668, 208, 668, 208},      // already fits exactly
        {16384, 1, 668, 208, 668, 1},        // never below one pixel
        {1, 16384, 668, 208, 1, 208},
        {0, 5, 668, 208, 0, 0},              // nothing to fit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const Size2 s = fit_size(c.w, c.h, c.max_w, c.max_h);
        EXPECT_EQ(s.width, c.want_w);
        EXPECT_EQ(s.height, c.want_h);
    }
}

TEST(PictureCodec, FitPictureResamplesPixels) {
    const Picture fitted = fit_picture(test::solid_picture(2000, 500, 10, 200, 30), 668, 208);
    ASSERT_EQ(fitted.width, 668);
    ASSERT_EQ(fitted.height, 167);
    ASSERT_EQ(fitted.rgba.size(), 668u * 167u * 4u);
    // A solid colour stays that colour after filtering.
    for (std::size_t i : {std::size_t{0}, fitted.rgba.size() / 2, fitted.rgba.size() - 4}) {
        // Filtering may round a colour by one step, but the alpha of an opaque picture must stay
        // exactly 255. Each start index is a multiple of 4, so i is a red byte.
        EXPECT_NEAR(fitted.rgba[i], 10, 1);
        EXPECT_NEAR(fitted.rgba[i + 1], 200, 1);
        EXPECT_NEAR(fitted.rgba[i + 2], 30, 1);
        EXPECT_EQ(fitted.rgba[i + 3], 255);
    }
    Picture broken;
    broken.width = 10;
    broken.height = 10;  // no pixels behind the size
    // The size promises 400 bytes that are not there. The result has to be an empty picture, not a
    // read past the end of the buffer.
    EXPECT_TRUE(fit_picture(broken, 5, 5).empty());
}

TEST(PictureCodec, SavePngReplacesWholeFilesOnly) {
    test::TempDir dir;
    const auto target = dir / "pic.png";
    ASSERT_TRUE(save_png(test::solid_picture(4, 4), target));
    // The second save goes over an existing file. The width of 9 read back below shows that it
    // took the place of the first.
    ASSERT_TRUE(save_png(test::solid_picture(9, 2), target));
    const auto back = decode_picture_file(target);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->width, 9);

    // A folder that does not exist: failure, and nothing written anywhere.
    EXPECT_FALSE(save_png(test::solid_picture(4, 4), dir / "missing" / "pic.png"));
    EXPECT_FALSE(save_png(Picture{}, dir / "empty.png"));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    // One file in the folder means that neither failed save left a target or a temporary file
    // behind.
    EXPECT_EQ(files, 1u);
}

// A noisy picture, so that a JPEG of it has scan data worth cutting into.
std::string noisy_jpeg(int w, int h) {
    Picture p = patterned_picture(w, h, 7);
    std::string out;
    // The writer takes four channels and ignores the alpha, so the patterned transparency does not
    // reach the JPEG.
    stbi_write_jpg_to_func(test::append_to, &out, w, h, 4, p.rgba.data(), 90);
    return out;
}

// Pictures written to the cache row by row, straight from the decoder: the file holds the same
// pixels as the whole decode, and a picture that turns out damaged part-way leaves the old file.
TEST(PictureCodec, RowsGoToTheFileOneAtATimeAndDamageLeavesTheOldFile) {
    const std::string jpeg = noisy_jpeg(300, 200);
    struct Case {
        const char* name;
        std::string bytes;
        bool saves;
    };
    const std::vector<Case> cases = {
        {"jpeg", jpeg, true},
        {"png", test::png_bytes(31, 17), true},
        {"bmp", test::bmp_bytes(5, 6), true},
        {"jpeg cut in its scan data", jpeg.substr(0, jpeg.size() * 2 / 3), false},
        {"jpeg cut in its header", jpeg.substr(0, 100), false},
        {"not a picture", "<html></html>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto target = dir / "bg.png";
        // The old file is 3 pixels wide and none of the pictures to be saved is, so the width read
        // back tells which of the two is on disk.
        ASSERT_TRUE(save_png(test::solid_picture(3, 3), target));
        // Damage shows when the picture is opened (a decoder of whole pictures) or part-way through
        // its rows (a decoder of rows); either way nothing is saved.
        auto rows = open_picture_rows(as_bytes(c.bytes));
        // A null reader counts as a failed save, and the check in front keeps it from being
        // dereferenced. When it is not null, save_png pulls the rows and writes them within this
        // one call.
        EXPECT_EQ(rows != nullptr && save_png(*rows, target), c.saves);
        const auto back = decode_picture_file(target);
        ASSERT_TRUE(back.has_value());
        if (!c.saves) {
            EXPECT_EQ(back->width, 3);  // the old file, whole
            continue;
        }
        // JPEG loses detail, so the saved rows are compared with a whole decode of the same bytes
        // and not with the picture that was encoded.
        const auto whole = decode_picture(as_bytes(c.bytes));
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(back->width, whole->width);
        EXPECT_EQ(back->height, whole->height);
        EXPECT_TRUE(back->rgba == whole->rgba);
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
        EXPECT_EQ(files, 1u);
    }
}

}  // namespace
}  // namespace zorbel
