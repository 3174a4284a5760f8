// SHA-256 through Windows' own cryptography (BCrypt), which uses the processor's SHA instructions.
#include "core/delivery/sha256.hpp"

#include <windows.h>
#include <bcrypt.h>

namespace zorbel {

// The provider handle stays open for the object's whole life, while the hash handle is replaced
// for each digest. If the provider cannot be opened, `alg` stays null and every start() returns
// false.
struct Sha256::Ctx {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    Ctx() {
        if (::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) alg = nullptr;
    }
    ~Ctx() {
        // The hash belongs to the provider, so it is destroyed before the provider is closed.
        drop();
        if (alg) ::BCryptCloseAlgorithmProvider(alg, 0);
    }
    void drop() {
        if (hash) ::BCryptDestroyHash(hash);
        hash = nullptr;
    }
    bool start() {
        // A finished BCrypt hash created without the reusable flag cannot be fed again, so each
        // start makes a new one.
        drop();
        return alg && ::BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) == 0;
    }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) { ready_ = ctx_->start(); }

Sha256::~Sha256() = default;

bool Sha256::reset() {
    ready_ = ctx_->start();
    return ready_;
}

bool Sha256::update(const void* data, std::size_t size) {
    if (!ready_) return false;
    // BCryptHashData takes a non-const pointer but only reads the input.
    auto* p = static_cast<unsigned char*>(const_cast<void*>(data));
    while (size > 0) {  // BCryptHashData takes at most 4 GiB at a time
        // Pieces of at most 1 GiB fit a 32-bit ULONG: 2.5 GiB goes in as 1, 1 and 0.5.
        const ULONG chunk = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
        if (::BCryptHashData(ctx_->hash, p, chunk, 0) != 0) return false;
        p += chunk;
        size -= chunk;
    }
    return true;
}

std::string Sha256::finish_hex() {
    unsigned char digest[32];
    if (!ready_ || ::BCryptFinishHash(ctx_->hash, digest, sizeof digest, 0) != 0) return {};
    ready_ = false;
    ctx_->drop();
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(sizeof digest * 2);
    for (unsigned char b : digest) {
        out.push_back(HEX[b >> 4]);
        out.push_back(HEX[b & 0x0F]);
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 sha;
    sha.update(bytes.data(), bytes.size());
    return sha.finish_hex();
}

}  // namespace zorbel
