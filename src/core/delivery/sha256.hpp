#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zorbel {

// SHA-256 over bytes fed in pieces, ending in 64 lower-case hex digits.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    bool ready() const { return ready_; }  // false when the digest could not be set up (out of memory)
    bool update(const void* data, std::size_t size);
    // Starts again as if nothing had been fed.
    bool reset();
    // "" when the digest could not be set up or finished.
    std::string finish_hex();

private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
    bool ready_ = false;
};

// The digest of `bytes` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace zorbel
