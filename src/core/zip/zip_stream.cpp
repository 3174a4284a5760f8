#include "core/zip/zip_stream.hpp"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "core/zip/zip_directory.hpp"
#include "core/zip/zip_entry_name.hpp"
#include "core/base/posix_file.hpp"
#include "core/base/utf8_text.hpp"
#include "core/zip/zip_extract.hpp"

namespace zorbel {
namespace fs = std::filesystem;
namespace {

constexpr std::uint32_t SIG_LOCAL = 0x04034b50;
constexpr std::uint32_t SIG_CENTRAL = 0x02014b50;
constexpr std::uint32_t SIG_END = 0x06054b50;
constexpr std::uint32_t SIG_DESCRIPTOR = 0x08074b50;
constexpr std::size_t LOCAL_SIZE = 30;
constexpr std::size_t OUT_BUFFER = 256 * 1024;
// Deflate data up to this size is gathered and unpacked in one call by libdeflate, about twice as
// fast as zlib's inflate, when what it unpacks to fits the second limit; anything larger streams.
constexpr std::size_t WHOLE_IN_MAX = 4 << 20;
constexpr std::size_t WHOLE_OUT_MAX = 16 << 20;
// Where only a data descriptor tells the end, each descriptor signature in the data is tried as
// that end; a package that plants many sends its entry down the streaming path instead.
constexpr int WHOLE_TRIES_MAX = 8;
constexpr std::string_view DESCRIPTOR_SIGNATURE("PK\x07\x08", 4);
// Each file costs at least a block beyond its bytes (as extract_zip counts it).
constexpr std::uint64_t PER_ENTRY_OVERHEAD = 4096;
// Zstandard frames may ask for a window this large and no larger; a package that needs more is
// unpacked the usual way, so a hostile frame cannot make the download hold gigabytes.
constexpr int ZSTD_WINDOW_LOG_MAX = 24;
// Until the digest has matched, nothing streamed is trusted: what is unpacked stays within a sane
// expansion of the package bytes received so far, and what is written leaves a reserve of free
// space. Past either bound the stream is left to the usual unpacking after the digest, so a
// package that lies about its contents writes at most a small multiple of its own size.
constexpr std::uint64_t MAX_EXPANSION = 16;
constexpr std::uint64_t EXPANSION_ALLOWANCE = std::uint64_t{4} << 20;
constexpr std::uint64_t SPACE_RESERVE = std::uint64_t{64} << 20;
constexpr std::uint16_t FLAG_ENCRYPTED = 1;
constexpr std::uint16_t FLAG_DESCRIPTOR = 8;

std::uint16_t le16(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint16_t>(u[0] | (u[1] << 8));
}
std::uint32_t le32(const char* p) { return le16(p) | (std::uint32_t(le16(p + 2)) << 16); }
std::uint64_t le64(const char* p) { return le32(p) | (std::uint64_t(le32(p + 4)) << 32); }

// The umask is process-wide and cannot be read without changing it, except through procfs.
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
    }
    return 022;
}

bool disk_is_full(int err) { return err == ENOSPC || err == EDQUOT; }

}  // namespace

// Turns an entry's data into its bytes, whichever the method.
struct ZipStreamUnpacker::Decoder {
    std::uint16_t method = 0;
    z_stream z{};
    bool z_ready = false;
    ZSTD_DCtx* zstd = nullptr;
    bool ended = false;  // the compressed stream said it is complete
    std::vector<std::uint8_t> out = std::vector<std::uint8_t>(OUT_BUFFER);
    bool whole = false;  // the data is being gathered for libdeflate (in ZipStreamUnpacker::held_)
    int whole_tries = 0;

    explicit Decoder(std::uint16_t m) : method(m) {}
    ~Decoder() {
        if (z_ready) inflateEnd(&z);
        if (zstd) ZSTD_freeDCtx(zstd);
    }
    bool ready() {
        if (method == 8) {
            z_ready = inflateInit2(&z, -MAX_WBITS) == Z_OK;
            return z_ready;
        }
        if (method == 93) {
            zstd = ZSTD_createDCtx();
            return zstd && !ZSTD_isError(ZSTD_DCtx_setParameter(zstd, ZSTD_d_windowLogMax, ZSTD_WINDOW_LOG_MAX));
        }
        return method == 0;
    }
};

ZipStreamUnpacker::ZipStreamUnpacker(fs::path dest) : dest_(std::move(dest)) {}
ZipStreamUnpacker::~ZipStreamUnpacker() = default;

void ZipStreamUnpacker::FreeDecompressor::operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }

void ZipStreamUnpacker::give_up() {
    following_ = false;
    writer_.reset();  // nothing more lands in the folder, which the caller empties
    decoder_.reset();
    pending_.clear();
    pending_.shrink_to_fit();
    held_.clear();
    held_.shrink_to_fit();
}

void ZipStreamUnpacker::empty_dest() {
    std::error_code ec;
    for (fs::directory_iterator it(dest_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

void ZipStreamUnpacker::restart() {
    writer_.reset();
    decoder_.reset();
    empty_dest();
    following_ = true;
    past_bounds_ = false;
    received_ = 0;
    unpacked_ = 0;
    room_ = 0;
    disk_full_ = false;
    space_budget_ = 0;
    state_ = State::Header;
    offset_ = 0;
    pending_.clear();
    entries_.clear();
    written_paths_.clear();
}

std::string ZipStreamUnpacker::stop_message() const { return MSG_WRITE_FAILED; }

void ZipStreamUnpacker::writer_failed() {
    disk_full_ = disk_is_full(writer_.error());
    give_up();
}

bool ZipStreamUnpacker::take(std::string_view bytes) {
    received_ += bytes.size();
    if (following_ && writer_.failed()) writer_failed();
    while (following_ && state_ != State::Done) {
        const std::size_t before = bytes.size(), gathered = pending_.size();
        const State was = state_;
        bool ok = true;
        switch (state_) {
            case State::Header: ok = on_header(bytes); break;
            case State::Data: ok = on_data(bytes); break;
            case State::Descriptor: ok = on_descriptor(bytes); break;
            case State::Done: break;
        }
        offset_ += before - bytes.size();
        if (!ok && writer_.failed()) {
            writer_failed();
        } else if (!ok) {
            give_up();
            // What was written past a bound only holds the disk until the usual unpacking.
            if (past_bounds_) empty_dest();
        }
        // The files are all written before the end of the stream counts as reached.
        else if (state_ == State::Done && !writer_.flush()) writer_failed();
        // Nothing moved: the stream needs more bytes.
        if (bytes.size() == before && state_ == was && pending_.size() == gathered) break;
    }
    offset_ += bytes.size();
    return !disk_full_;
}

namespace {

// Gathers bytes into `pending` until it holds `want`; true once it does.
bool gather(std::string& pending, std::string_view& bytes, std::size_t want) {
    if (pending.size() < want) {
        const std::size_t n = std::min(want - pending.size(), bytes.size());
        pending.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
    }
    return pending.size() >= want;
}

}  // namespace

bool ZipStreamUnpacker::on_header(std::string_view& bytes) {
    if (pending_.empty()) header_start_ = offset_;
    if (!gather(pending_, bytes, 4)) return true;
    const std::uint32_t sig = le32(pending_.data());
    if (sig == SIG_CENTRAL || sig == SIG_END) {
        state_ = State::Done;  // the directory itself is read from the finished file
        pending_.clear();
        return true;
    }
    if (sig != SIG_LOCAL) return false;
    if (!gather(pending_, bytes, LOCAL_SIZE)) return true;
    const std::size_t name_len = le16(pending_.data() + 26), extra_len = le16(pending_.data() + 28);
    if (!gather(pending_, bytes, LOCAL_SIZE + name_len + extra_len)) return true;
    const bool ok = begin_entry();
    pending_.clear();
    return ok;
}

bool ZipStreamUnpacker::begin_entry() {
    const char* p = pending_.data();
    current_ = StreamedEntry{};
    current_.local_offset = header_start_;
    const std::uint16_t flags = le16(p + 6);
    current_.method = le16(p + 8);
    declared_crc_ = le32(p + 14);
    std::uint64_t csize = le32(p + 18);
    declared_size_ = le32(p + 22);
    const std::size_t name_len = le16(p + 26), extra_len = le16(p + 28);
    const std::string_view extra(p + LOCAL_SIZE + name_len, extra_len);
    current_.name = decode_entry_name(std::string_view(p + LOCAL_SIZE, name_len));
    has_descriptor_ = (flags & FLAG_DESCRIPTOR) != 0;
    zip64_ = false;
    for (std::size_t pos = 0; pos + 4 <= extra.size();) {
        const std::uint16_t id = le16(extra.data() + pos), size = le16(extra.data() + pos + 2);
        if (pos + 4 + size > extra.size()) break;
        if (id == 0x0001) {
            zip64_ = true;
            // A local header's Zip64 field holds both sizes, uncompressed first.
            if (declared_size_ == 0xFFFFFFFF || csize == 0xFFFFFFFF) {
                if (size < 16) return false;
                declared_size_ = le64(extra.data() + pos + 4);
                csize = le64(extra.data() + pos + 12);
            }
        }
        pos += 4 + size;
    }
    if ((flags & FLAG_ENCRYPTED) || (current_.method != 0 && current_.method != 8 && current_.method != 93)) return false;
    // Stored data ends where its size says; without a size there is no telling where.
    if (has_descriptor_ && current_.method == 0) return false;
    data_left_ = has_descriptor_ ? 0 : csize;

    writing_ = false;
    const bool folder = current_.name.ends_with('/') || current_.name.ends_with('\\');
    const auto rel = safe_entry_path(current_.name);
    if (rel && folder) {
        std::error_code ignored;
        fs::create_directories(dest_ / *rel, ignored);
    } else if (rel) {
        // Which of two entries of one name is kept follows the directory's order: not for here.
        if (!written_paths_.insert(path_to_utf8(*rel)).second) return false;
        // A local header's size may stop the streaming, never the install: the directory decides.
        if (!has_descriptor_ && !space_for(declared_size_)) return false;
        const fs::path target = dest_ / *rel;
        std::error_code ignored;
        fs::create_directories(target.parent_path(), ignored);
        const int fd = open_file(target, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            disk_full_ = disk_is_full(errno);
            return false;
        }
        writer_.open(fd);
        writing_ = true;
    }
    // Data that is neither written nor needed to find the entry's end is only counted.
    skipping_ = !writing_ && !has_descriptor_;
    if (!skipping_) {
        decoder_ = std::make_unique<Decoder>(current_.method);
        if (!decoder_->ready()) return false;
        decoder_->whole = current_.method == 8 &&
                          (has_descriptor_ || (csize <= WHOLE_IN_MAX && declared_size_ <= WHOLE_OUT_MAX));
        held_.clear();
    }
    state_ = State::Data;
    return true;
}

bool ZipStreamUnpacker::space_for(std::uint64_t size) {
    const std::uint64_t cost = size > UINT64_MAX - PER_ENTRY_OVERHEAD ? UINT64_MAX : size + PER_ENTRY_OVERHEAD;
    // The free space is asked again only once the entries since the last look could have used it
    // up; anything else filling the disk meanwhile shows as a write error.
    if (space_budget_ >= cost) {
        space_budget_ -= cost;
        return true;
    }
    const auto room = disk_room(dest_);
    if (!room) return true;  // cannot tell: write errors will
    const std::uint64_t free_bytes = room->bytes;
    if (cost > free_bytes || (room->files && *room->files == 0)) return false;
    space_budget_ = free_bytes - cost;
    return true;
}

bool ZipStreamUnpacker::within_bounds(std::size_t size) {
    if (unpacked_ + size > MAX_EXPANSION * received_ + EXPANSION_ALLOWANCE) return false;
    unpacked_ += size;
    if (!writing_) return true;
    if (size > room_) {
        // Asked again only once the writes since the last look could have used up what it left.
        const auto room = disk_room(dest_);
        room_ = !room ? UINT64_MAX : room->bytes > SPACE_RESERVE ? room->bytes - SPACE_RESERVE : 0;
        if (size > room_) return false;
    }
    room_ -= size;
    return true;
}

bool ZipStreamUnpacker::emit(const std::uint8_t* data, std::size_t size) {
    // libdeflate's CRC-32 uses the carry-less multiply of the CPU: several times zlib's speed.
    current_.crc32 = libdeflate_crc32(current_.crc32, data, size);
    current_.size += size;
    if (!has_descriptor_ && current_.size > declared_size_) return false;  // more than declared
    if (!within_bounds(size)) {
        past_bounds_ = true;
        return false;
    }
    if (!writing_) return true;
    return writer_.write(data, size);  // take() learns why it failed
}

// Runs `chunk` through the decoder; `used` says how much of it belonged to the entry's data.
bool ZipStreamUnpacker::decode(std::string_view chunk, std::size_t& used) {
    Decoder& d = *decoder_;
    auto* in = reinterpret_cast<const std::uint8_t*>(chunk.data());
    if (d.method == 0) {
        used = chunk.size();
        return emit(in, chunk.size());
    }
    if (d.method == 8) {
        d.z.next_in = const_cast<Bytef*>(in);
        d.z.avail_in = static_cast<uInt>(chunk.size());
        while (!d.ended) {
            d.z.next_out = d.out.data();
            d.z.avail_out = static_cast<uInt>(d.out.size());
            const int rc = inflate(&d.z, Z_NO_FLUSH);
            const std::size_t produced = d.out.size() - d.z.avail_out;
            if (produced && !emit(d.out.data(), produced)) return false;
            if (rc == Z_STREAM_END) d.ended = true;
            else if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
            if (d.z.avail_in == 0 && d.z.avail_out != 0) break;  // everything given is used
            if (rc == Z_BUF_ERROR && produced == 0) break;
        }
        used = chunk.size() - d.z.avail_in;
        return true;
    }
    ZSTD_inBuffer input{in, chunk.size(), 0};
    for (;;) {
        ZSTD_outBuffer output{d.out.data(), d.out.size(), 0};
        const std::size_t ret = ZSTD_decompressStream(d.zstd, &output, &input);
        if (ZSTD_isError(ret)) return false;
        if (output.pos && !emit(d.out.data(), output.pos)) return false;
        d.ended = ret == 0;
        // With a descriptor the entry ends with its first frame; with a size, frames may follow.
        if (d.ended && has_descriptor_) break;
        if (input.pos == input.size && output.pos < output.size) break;
    }
    used = input.pos;
    return true;
}

bool ZipStreamUnpacker::on_data(std::string_view& bytes) {
    if (has_descriptor_ && decoder_->whole) return gather_to_descriptor(bytes);
    if (has_descriptor_) {
        std::size_t used = 0;
        if (!decode(bytes, used)) return false;
        current_.compressed_size += used;
        bytes.remove_prefix(used);
        if (decoder_->ended) {
            state_ = State::Descriptor;
            pending_.clear();
        }
        return true;
    }
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), data_left_));
    const std::string_view chunk = bytes.substr(0, n);
    bytes.remove_prefix(n);
    data_left_ -= n;
    current_.compressed_size += n;
    if (!skipping_ && decoder_->whole) {
        held_.append(chunk);
        if (data_left_ == 0 && unpack_whole(held_.size()) != Whole::Done) return false;
    } else if (!skipping_) {
        std::size_t used = 0;
        if (!decode(chunk, used) || used != n) return false;  // data past the end of the stream
    }
    if (data_left_ != 0) return true;
    if (skipping_) {
        // Passed over unread, as extract_zip passes over entries it does not write.
        current_.crc32 = declared_crc_;
        current_.size = declared_size_;
    } else if (!decoder_->ended && current_.method != 0) {
        return false;  // the compressed stream wants more than its size gives
    } else if (current_.crc32 != declared_crc_ || current_.size != declared_size_) {
        return false;
    }
    return end_entry();
}

ZipStreamUnpacker::Whole ZipStreamUnpacker::unpack_whole(std::size_t size) {
    if (!whole_decompressor_) whole_decompressor_.reset(libdeflate_alloc_decompressor());
    if (!whole_out_) whole_out_ = std::make_unique_for_overwrite<std::uint8_t[]>(WHOLE_OUT_MAX);
    if (!whole_decompressor_) return Whole::TooBig;
    const std::size_t room = has_descriptor_ ? WHOLE_OUT_MAX : static_cast<std::size_t>(declared_size_);
    std::size_t in_used = 0, out_size = 0;
    const libdeflate_result r = libdeflate_deflate_decompress_ex(whole_decompressor_.get(), held_.data(), size,
                                                                 whole_out_.get(), room, &in_used, &out_size);
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE) return has_descriptor_ ? Whole::TooBig : Whole::Failed;
    if (r != LIBDEFLATE_SUCCESS) return Whole::Failed;
    if (in_used != size) return Whole::Failed;  // the stream ends before the data does
    // Handed on in the usual pieces, each checked and written while it is still in the cache.
    for (std::size_t at = 0; at < out_size; at += OUT_BUFFER)
        if (!emit(whole_out_.get() + at, std::min(OUT_BUFFER, out_size - at))) return Whole::Refused;
    decoder_->ended = true;
    return Whole::Done;
}

bool ZipStreamUnpacker::gather_to_descriptor(std::string_view& bytes) {
    Decoder& d = *decoder_;
    const std::size_t before = held_.size();
    if (before + bytes.size() <= WHOLE_IN_MAX) {
        held_.append(bytes);
        // A signature may begin in bytes taken earlier.
        for (std::size_t at = held_.find(DESCRIPTOR_SIGNATURE, before < 3 ? 0 : before - 3); at != std::string::npos;
             at = held_.find(DESCRIPTOR_SIGNATURE, at + 1)) {
            const Whole w = unpack_whole(at);
            if (w == Whole::Refused) return false;
            if (w == Whole::Failed && ++d.whole_tries < WHOLE_TRIES_MAX) continue;  // not the end yet
            if (w == Whole::TooBig) d.whole_tries = WHOLE_TRIES_MAX;
            if (w != Whole::Done) break;
            // The data ends at the signature: what was taken from there on begins the descriptor.
            current_.compressed_size = at;
            const std::size_t used = at > before ? at - before : 0;
            pending_.assign(held_, at, before > at ? before - at : 0);
            descriptor_start_ = offset_ + used - pending_.size();
            bytes.remove_prefix(used);
            held_.clear();
            state_ = State::Descriptor;
            return true;
        }
        if (d.whole_tries < WHOLE_TRIES_MAX) {
            bytes.remove_prefix(bytes.size());
            return true;
        }
        held_.resize(before);
    }
    // Too large, or too many false ends: the data gathered so far streams through zlib, and
    // the rest follows it; all of it still belongs to the entry.
    d.whole = false;
    std::size_t used = 0;
    if (!decode(held_, used) || used != held_.size()) return false;
    current_.compressed_size = used;
    held_.clear();
    if (d.ended) {
        state_ = State::Descriptor;
        pending_.clear();
        return true;
    }
    return on_data(bytes);
}

bool ZipStreamUnpacker::on_descriptor(std::string_view& bytes) {
    if (pending_.empty()) descriptor_start_ = offset_;
    // The longest form: signature, CRC-32 and two 8-byte sizes. A directory always follows.
    if (!gather(pending_, bytes, 24)) return true;
    const char* d = pending_.data();
    std::size_t consumed = 0;
    for (const bool signature : {true, false}) {
        if (signature && le32(d) != SIG_DESCRIPTOR) continue;
        const std::size_t at = signature ? 4 : 0;
        for (const bool wide : {zip64_, !zip64_}) {
            const std::uint64_t csize = wide ? le64(d + at + 4) : le32(d + at + 4);
            const std::uint64_t size = wide ? le64(d + at + 12) : le32(d + at + 8);
            if (le32(d + at) == current_.crc32 && csize == current_.compressed_size && size == current_.size) {
                consumed = at + (wide ? 20 : 12);
                break;
            }
        }
        if (consumed) break;
    }
    if (!consumed) return false;
    // The bytes gathered past the descriptor begin the next header, which starts right there.
    pending_.erase(0, consumed);
    header_start_ = descriptor_start_ + consumed;
    return end_entry();
}

bool ZipStreamUnpacker::end_entry() {
    if (writing_) writer_.close();
    writing_ = false;
    decoder_.reset();
    entries_.push_back(std::move(current_));
    state_ = State::Header;  // pending_ may already hold the next header's first bytes
    return true;
}

bool ZipStreamUnpacker::finish(const fs::path& archive) {
    if (!following_ || state_ != State::Done || !writer_.flush()) return false;
    const auto dir = read_zip_directory(archive);
    // An archive without entries is refused by the usual reader: it decides that one too.
    if (!dir || dir->entries.empty() || dir->entries.size() != entries_.size()) return false;
    // The directory the end record names is the one the stream ran into, right after the last entry.
    if (dir->cd_offset != header_start_) return false;
    std::map<std::uint64_t, const StreamedEntry*> by_offset;
    for (const StreamedEntry& s : entries_) by_offset[s.local_offset] = &s;
    if (by_offset.size() != entries_.size()) return false;
    std::set<std::uint64_t> seen;
    for (const ZipDirEntry& e : dir->entries) {
        const auto it = by_offset.find(e.local_offset);
        if (it == by_offset.end() || !seen.insert(e.local_offset).second) return false;  // unknown or shared
        const StreamedEntry& s = *it->second;
        if (s.name != e.name || s.method != e.method || e.encrypted() || s.compressed_size != e.compressed_size ||
            s.size != e.size || s.crc32 != e.crc32)
            return false;
        if (e.unix_mode && (*e.unix_mode & S_IFMT) != 0) {
            // Links and devices are never made, and a folder named like a file is one: the usual path.
            const bool plain = S_ISREG(*e.unix_mode) || (S_ISDIR(*e.unix_mode) && e.name_is_folder());
            if (!plain) return false;
        }
    }
    // Files get the modes extract_zip creates them with.
    const mode_t mask = current_umask();
    for (const ZipDirEntry& e : dir->entries) {
        if (e.name_is_folder() || !e.unix_mode) continue;
        const auto rel = safe_entry_path(e.name);
        const auto mode = static_cast<mode_t>(installed_file_mode(e.unix_mode));
        if (!rel || mode == 0644) continue;
        if (!set_file_mode(dest_ / *rel, mode & ~mask)) return false;
    }
    return true;
}

}  // namespace zorbel
