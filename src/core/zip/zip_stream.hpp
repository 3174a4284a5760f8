#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/byte_observer.hpp"
#include "core/base/posix_file.hpp"
#include "core/zip/file_writer_thread.hpp"

struct libdeflate_decompressor;

namespace zorbel {

// One entry as its local header announced it and as its bytes turned out.
struct StreamedEntry {
    std::string name;  // decoded like central-directory names
    std::uint64_t local_offset = 0;
    std::uint16_t method = 0;
    std::uint64_t compressed_size = 0;  // bytes of data that followed the header
    std::uint64_t size = 0;             // bytes they unpacked to
    std::uint32_t crc32 = 0;            // of the unpacked bytes
};

// Unpacks a ZIP package into a folder while its bytes arrive, from the local headers in the order
// they come: stored, deflate and Zstandard data, entry names turned into paths by the same rules
// as extract_zip (unsafe names skipped), every entry's CRC-32 and sizes checked, declared sizes
// weighed against the free space before a byte is written. Nothing here decides that a package is
// good: finish() confirms each entry against the central directory once the whole file is there
// (and its digest has matched), and brings the folder to exactly what extract_zip makes of the
// file. Whatever the stream cannot follow (stored data whose size only a data descriptor gives,
// bytes that are not the next header, an entry that fails its checks, a name written twice) makes
// it stop unpacking quietly; the caller then unpacks the finished file the usual way. Only a full
// disk stops the download itself (a local header's size never does). Until the package is known
// good, what is unpacked stays within a small multiple of the bytes received and leaves a reserve
// of free space; past that the stream is given up and what it wrote removed.
class ZipStreamUnpacker : public ByteObserver {
public:
    // `dest`: an existing empty folder, owned by the unpacker until finish().
    explicit ZipStreamUnpacker(std::filesystem::path dest);
    ~ZipStreamUnpacker() override;
    ZipStreamUnpacker(const ZipStreamUnpacker&) = delete;
    ZipStreamUnpacker& operator=(const ZipStreamUnpacker&) = delete;

    void restart() override;
    bool take(std::string_view bytes) override;
    std::string stop_message() const override;

    // Whether every byte so far could be followed.
    bool following() const { return following_; }
    // After the last byte: true when `archive` (the same bytes, complete on disk) has a central
    // directory that names exactly the entries unpacked, with the same names, methods, sizes and
    // CRC-32s, and nothing in it that extract_zip would treat otherwise (links, devices, folders
    // by mode alone); the files then get the modes extract_zip gives. False: `dest` must be
    // emptied and the file unpacked with extract_zip.
    bool finish(const std::filesystem::path& archive);

    // What was unpacked, in stream order (for tests).
    const std::vector<StreamedEntry>& entries() const { return entries_; }

    struct Decoder;

private:
    enum class State { Header, Data, Descriptor, Done };

    void give_up();
    // Each consumes from `bytes` and returns false when the stream can no longer be followed.
    bool on_header(std::string_view& bytes);
    bool on_data(std::string_view& bytes);
    bool on_descriptor(std::string_view& bytes);
    bool begin_entry();
    bool end_entry();
    bool decode(std::string_view chunk, std::size_t& used);
    // Whole-entry unpacking of the first `size` bytes of held_: Done, Failed (not a complete
    // stream of exactly that size), TooBig for the buffer, or Refused by emit().
    enum class Whole { Done, Failed, TooBig, Refused };
    Whole unpack_whole(std::size_t size);
    bool gather_to_descriptor(std::string_view& bytes);
    // The unpacked bytes of the current entry: counted, summed and written when it is kept.
    bool emit(const std::uint8_t* data, std::size_t size);
    bool space_for(std::uint64_t size);
    // Whether `size` more unpacked bytes stay within the bounds on unverified bytes; counts them.
    bool within_bounds(std::size_t size);
    void empty_dest();
    // The writer failed: the stream stops, and the download too when the disk is full.
    void writer_failed();

    std::filesystem::path dest_;
    bool following_ = true;
    bool disk_full_ = false;
    std::uint64_t space_budget_ = 0;  // free bytes left at the last look, less what entries since took
    std::uint64_t received_ = 0;      // package bytes handed to take()
    std::uint64_t unpacked_ = 0;      // bytes the entries unpacked to so far
    std::uint64_t room_ = 0;          // bytes that may still be written before the free space is asked again
    bool past_bounds_ = false;
    State state_ = State::Header;
    std::uint64_t offset_ = 0;  // package bytes seen
    std::string pending_;       // header or descriptor bytes gathered so far
    std::uint64_t header_start_ = 0;
    std::uint64_t descriptor_start_ = 0;

    // The entry being read.
    StreamedEntry current_;
    bool has_descriptor_ = false;
    bool zip64_ = false;
    std::uint32_t declared_crc_ = 0;
    std::uint64_t declared_size_ = 0;
    std::uint64_t data_left_ = 0;  // with known sizes: compressed bytes still to come
    bool writing_ = false;
    bool skipping_ = false;        // data passed over without unpacking (sizes known, not written)
    std::unique_ptr<Decoder> decoder_;
    std::string held_;  // deflate data gathered for whole-entry unpacking
    struct FreeDecompressor {
        void operator()(libdeflate_decompressor* d) const;
    };
    std::unique_ptr<libdeflate_decompressor, FreeDecompressor> whole_decompressor_;
    std::unique_ptr<std::uint8_t[]> whole_out_;

    std::vector<StreamedEntry> entries_;
    std::set<std::string> written_paths_;
    // Last: its thread ends before anything above goes.
    FileWriterThread writer_;
};

}  // namespace zorbel
