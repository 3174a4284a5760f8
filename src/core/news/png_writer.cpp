/*
 * Turns rows of RGBA pixels into a PNG stream handed piecewise to a sink. Each row is filtered
 * against the one above, fed to one zlib stream that spans the whole picture, and collected in a
 * fixed output buffer that leaves as an IDAT chunk when full or at the end. The order is fixed:
 * signature, IHDR, IDAT chunks, IEND. A refusal by the sink or a null row ends the work at once,
 * so the sink may be left with a partial stream.
 */
#include "core/news/png_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace zorbel {
namespace {

constexpr std::size_t PIECE = 64 * 1024;
constexpr int CHANNELS = 4;

// PNG stores integers high byte first: 300 goes out as 0, 0, 1, 44.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// One chunk: length, type, data, and the CRC of type and data.
bool put_chunk(const ByteSink& sink, std::string_view type, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> head;
    put32(head, static_cast<std::uint32_t>(data.size()));
    head.insert(head.end(), type.begin(), type.end());
    // The CRC leaves out the length, so it starts four bytes into head; type must be exactly four
    // characters.
    uLong crc = crc32(0L, head.data() + 4, 4);
    // No call for empty data: zlib answers a null buffer with the initial value, not the CRC.
    if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    std::vector<std::uint8_t> tail;
    put32(tail, static_cast<std::uint32_t>(crc));
    return sink(head) && (data.empty() || sink(data)) && sink(tail);
}

// Predicts from left (a), above (b) and upper left (c): whichever is nearest to a + b - c wins,
// with ties going to a, then b. For a=10, b=20, c=15 the estimate is 15, so c wins with distance
// 0.
std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// The five row filters, each tried; the one whose bytes are smallest as signed values usually
// compresses best.
void filter_row(const std::uint8_t* row, const std::uint8_t* above, std::size_t n,
                std::array<std::vector<std::uint8_t>, 5>& tries, std::vector<std::uint8_t>*& best) {
    std::uint64_t best_cost = UINT64_MAX;
    for (int f = 0; f < 5; ++f) {
        std::vector<std::uint8_t>& out = tries[f];
        out[0] = static_cast<std::uint8_t>(f);
        std::uint64_t cost = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const int a = i >= CHANNELS ? row[i - CHANNELS] : 0;
            const int b = above ? above[i] : 0;
            const int c = above && i >= CHANNELS ? above[i - CHANNELS] : 0;
            int predicted = 0;
            switch (f) {
                case 1: predicted = a; break;
                case 2: predicted = b; break;
                case 3: predicted = (a + b) / 2; break;
                case 4: predicted = paeth(a, b, c); break;
                default: break;
            }
            // The subtraction wraps modulo 256, which a decoder undoes by adding. Cost reads the
            // byte as signed: 9 predicted as 10 stores 255, counted as 1.
            const auto v = static_cast<std::uint8_t>(row[i] - predicted);
            out[i + 1] = v;
            cost += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(v)));
        }
        if (cost < best_cost) {
            best_cost = cost;
            best = &out;
        }
    }
}

// Ties deflateEnd to scope, so an early return in write_png_rows still frees zlib's state; a copy
// would end the same state twice.
struct Deflater {
    z_stream z{};
    bool ready = false;
    Deflater() { ready = deflateInit(&z, Z_DEFAULT_COMPRESSION) == Z_OK; }
    ~Deflater() {
        if (ready) deflateEnd(&z);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
};

}  // namespace

bool write_png(const Picture& picture, const ByteSink& sink) {
    if (picture.width <= 0 || picture.height <= 0) return false;
    const std::size_t stride = static_cast<std::size_t>(picture.width) * CHANNELS;
    if (picture.rgba.size() != stride * static_cast<std::size_t>(picture.height)) return false;
    return write_png_rows(
        picture.width, picture.height,
        [&picture, stride](int y) { return picture.rgba.data() + static_cast<std::size_t>(y) * stride; }, sink);
}

bool write_png_rows(int width, int height, const RowSource& rows, const ByteSink& sink) {
    if (width <= 0 || height <= 0) return false;
    const std::size_t stride = static_cast<std::size_t>(width) * CHANNELS;

    static constexpr std::uint8_t SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!sink(SIGNATURE)) return false;
    std::vector<std::uint8_t> header;
    put32(header, static_cast<std::uint32_t>(width));
    put32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive filters, no interlace
    if (!put_chunk(sink, "IHDR", header)) return false;

    Deflater deflater;
    if (!deflater.ready) return false;
    z_stream& z = deflater.z;
    std::vector<std::uint8_t> out(PIECE);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // Compresses what z holds; a full output buffer leaves as one IDAT chunk.
    auto pump = [&](int flush) {
        for (;;) {
            const int rc = deflate(&z, flush);
            // Z_BUF_ERROR is not a failure here: it can follow when a full buffer was just emptied
            // and no input is left, and the avail_in test below then ends the call.
            if (rc == Z_STREAM_ERROR) return false;
            if (z.avail_out == 0 || (flush == Z_FINISH && rc == Z_STREAM_END)) {
                const std::size_t used = out.size() - z.avail_out;
                if (used > 0 && !put_chunk(sink, "IDAT", std::span(out.data(), used))) return false;
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                if (rc == Z_STREAM_END) return true;
                continue;
            }
            // Partial output stays in the buffer for later rows, so chunk borders do not follow
            // row borders. Returning only with avail_in at 0 lets the next filter_row overwrite
            // the buffer next_in points to.
            if (flush != Z_FINISH && z.avail_in == 0) return true;
        }
    };

    std::array<std::vector<std::uint8_t>, 5> tries;
    // One extra byte in front holds the filter number.
    for (auto& t : tries) t.resize(stride + 1);
    // The filters look at the row above, which the source may already have overwritten.
    std::vector<std::uint8_t> above(stride);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = rows(y);
        if (row == nullptr) return false;
        std::vector<std::uint8_t>* best = &tries[0];
        filter_row(row, y > 0 ? above.data() : nullptr, stride, tries, best);
        z.next_in = best->data();
        z.avail_in = static_cast<uInt>(best->size());
        if (!pump(Z_NO_FLUSH)) return false;
        // Saved only after filtering, because above must still hold row y - 1 then.
        std::copy(row, row + stride, above.begin());
    }
    if (!pump(Z_FINISH)) return false;
    return put_chunk(sink, "IEND", {});
}

}  // namespace zorbel
