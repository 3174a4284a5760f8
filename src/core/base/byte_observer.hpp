#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace zorbel {

// Sees every byte of a package in order while it downloads, a kept prefix included, after the
// bytes are safely in the file.
class ByteObserver {
public:
    virtual ~ByteObserver() = default;
    // The package begins again at its first byte (a fresh answer replaced what was held).
    virtual void restart() = 0;
    // False stops the download with stop_message().
    virtual bool take(std::string_view bytes) = 0;
    // The same for bytes the caller gives up: `bytes` comes back empty (perhaps with another
    // buffer's room), so an observer that queues bytes can keep these without copying them.
    virtual bool take_owned(std::vector<char>& bytes) {
        const bool ok = take(std::string_view(bytes.data(), bytes.size()));
        bytes.clear();
        return ok;
    }
    virtual std::string stop_message() const = 0;
    // Returns once every byte handed over has been dealt with (an observer that works beside the
    // download may be behind); false when some were refused.
    virtual bool settle() { return true; }
};

}  // namespace zorbel
