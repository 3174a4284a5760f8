/*
 * Builds replies and writes them into an httplib response, bent as a knob asks. send_reply applies
 * the knob's overrides first, then moves the body into a BodySource, from which the `next` step
 * reads, counts and writes one piece at a given offset. The framing is chosen last: chunked, ended
 * by closing the connection, or with a known length. The body providers run after send_reply has
 * returned, so they hold what they need by value or through shared pointers.
 */
#include "reply.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace studio {
namespace {

constexpr std::size_t kChunk = 256 * 1024;

// The body bytes, from memory or from an open file, with the knob's byte flip applied.
class BodySource {
public:
    // Takes the text out of the reply, so reply.text must not be used afterwards. For a file, the
    // offset and size pick the slice to serve, and position 0 in read() is the first byte of that
    // slice.
    explicit BodySource(Reply& reply) : is_file_(reply.file.has_value()) {
        if (is_file_) {
            fd_ = ::open(reply.file->c_str(), O_RDONLY | O_CLOEXEC);
            base_ = reply.file_offset;
            size_ = reply.file_size;
        } else {
            text_ = std::move(reply.text);
            size_ = text_.size();
        }
    }
    ~BodySource() {
        if (fd_ >= 0) ::close(fd_);
    }
    BodySource(const BodySource&) = delete;
    BodySource& operator=(const BodySource&) = delete;

    bool usable() const { return !is_file_ || fd_ >= 0; }
    std::uint64_t size() const { return size_; }
    void flip_at(std::uint64_t pos) { flip_ = pos; }

    // Reads up to `len` bytes at `offset` into `out`; false on a read failure or a file that shrank.
    bool read(std::uint64_t offset, std::size_t len, std::string& out) const {
        if (offset >= size_) return false;
        len = static_cast<std::size_t>(std::min<std::uint64_t>(len, size_ - offset));
        if (!is_file_) {
            out.assign(text_, static_cast<std::size_t>(offset), len);
        } else {
            out.resize(len);
            std::size_t got = 0;
            while (got < len) {
                // pread may return fewer bytes than asked, hence the loop. A result of 0 means the
                // file ended before the expected size, which counts as a failure.
                ssize_t n = ::pread(fd_, out.data() + got, len - got, static_cast<off_t>(base_ + offset + got));
                if (n <= 0) return false;
                got += static_cast<std::size_t>(n);
            }
        }
        // The flip position counts from the start of the body, so only the piece that holds it is
        // changed: position 300000 in the piece at 262144 is index 37856.
        if (flip_ && *flip_ >= offset && *flip_ < offset + len) out[*flip_ - offset] ^= static_cast<char>(0xff);
        return true;
    }

private:
    bool is_file_;
    std::string text_;
    int fd_ = -1;
    std::uint64_t base_ = 0;
    std::uint64_t size_ = 0;
    std::optional<std::uint64_t> flip_;
};

}  // namespace

Reply Reply::json(int status, const nlohmann::json& body) {
    Reply r;
    r.status = status;
    r.content_type = "application/json";
    // Invalid UTF-8 in a string is replaced; the default handler would throw.
    r.text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return r;
}

Reply Reply::plain(int status, std::string text) {
    Reply r;
    r.status = status;
    r.text = std::move(text);
    return r;
}

void send_reply(Reply reply, const std::optional<Knob>& knob, httplib::Response& res,
                const std::shared_ptr<Delivery>& delivery) {
    std::uint32_t chunk_delay = 0;
    std::optional<std::uint64_t> drop_after;
    bool chunked = false;
    if (knob) {
        if (knob->delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(knob->delay_ms));
        if (knob->status) reply.status = *knob->status;
        if (knob->body) {
            // BodySource prefers a file over text, so the file must be cleared for the knob's body
            // to be sent.
            reply.file.reset();
            reply.text = *knob->body;
        }
        if (knob->content_type) reply.content_type = *knob->content_type;
        for (const auto& item : knob->headers.items()) {
            const std::string& name = item.key();
            // Header names ignore case, so a knob's "etag" replaces an existing "ETag" and is not
            // sent beside it.
            std::erase_if(reply.headers, [&name](const auto& h) { return strcasecmp(h.first.c_str(), name.c_str()) == 0; });
            reply.headers.emplace_back(name, item.value().get<std::string>());
        }
        chunk_delay = knob->chunk_delay_ms;
        drop_after = knob->drop_after;
        chunked = knob->no_length;
    }

    res.status = reply.status;
    if (delivery) delivery->status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);

    auto src = std::make_shared<BodySource>(reply);
    if (!src->usable()) {
        res.status = 500;
        res.set_content("the file could not be opened\n", "text/plain; charset=utf-8");
        return;
    }
    if (knob && knob->wrong_digest && src->size() > 0) src->flip_at(src->size() / 2);
    // A 304 carries no body; HEAD answers are cut by httplib itself.
    if (reply.status == 304 || reply.status == 204) return;

    const std::uint64_t limit = drop_after ? std::min(*drop_after, src->size()) : src->size();
    // With a 1000-byte body and drop_after 300, limit is 300 and drop is true. A drop_after of
    // 1000 or more cuts nothing.
    const bool drop = drop_after && *drop_after < src->size();
    auto next = [src, limit, drop, chunk_delay, delivery](std::uint64_t offset, httplib::DataSink& sink) -> bool {
        // Returning false makes httplib give up the connection, which is how a drop shows to the
        // client.
        if (offset >= limit) return !drop;
        if (chunk_delay && offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(chunk_delay));
        std::string buf;
        if (!src->read(offset, static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, limit - offset)), buf))
            return false;
        // Counted before the write: a client that has read the bytes may ask for the log at once.
        if (delivery) delivery->body_bytes += buf.size();
        if (sink.write(buf.data(), buf.size())) return true;
        if (delivery) delivery->body_bytes -= buf.size();
        return false;
    };

    // A knob that writes its own Content-Length (even a malformed one) must be the only one sent:
    // the body then ends when the connection closes, right after the last byte.
    const bool own_length = std::any_of(reply.headers.begin(), reply.headers.end(), [](const auto& h) {
        return strcasecmp(h.first.c_str(), "Content-Length") == 0;
    });
    if (chunked || own_length) {
        // No total length is given to httplib here, so the position is counted by hand. It sits
        // behind a shared pointer because the lambda is copied and cannot change its own captures.
        auto sent = std::make_shared<std::uint64_t>(0);
        // sink.done() would end a chunked body properly, and a dropped one would then look
        // complete, so a drop closes the connection.
        const bool close_at_end = drop || !chunked;
        auto provider = [next, sent, limit, close_at_end](std::size_t, httplib::DataSink& sink) {
            if (*sent >= limit) {
                if (close_at_end) return false;  // httplib closes the connection
                sink.done();
                return true;
            }
            std::uint64_t at = *sent;
            *sent = std::min<std::uint64_t>(limit, at + kChunk);
            return next(at, sink);
        };
        if (chunked) res.set_chunked_content_provider(reply.content_type, provider);
        else res.set_content_provider(reply.content_type, provider);
        return;
    }
    if (src->size() == 0) {
        res.set_content(std::string(), reply.content_type);
        return;
    }
    // The full size is announced even when a drop is due, so the client can tell that bytes are
    // missing. `next` may write less than the requested length; httplib then asks again from the
    // new offset.
    res.set_content_provider(static_cast<std::size_t>(src->size()), reply.content_type,
                             [next](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return next(offset, sink);
                             });
}

}  // namespace studio
