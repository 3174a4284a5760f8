/*
 * Computes SHA-256 through OpenSSL's EVP interface. The constructor or reset() opens a digest,
 * update() feeds it and finish_hex() closes it, with ready_ telling whether one is open.
 */
#include "core/delivery/sha256.hpp"

#include <openssl/evp.h>

namespace zorbel {

struct Sha256::Ctx {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // EVP_MD_CTX_free accepts null, so a failed allocation needs no check here.
    ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
    ready_ = ctx_->md != nullptr && EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

bool Sha256::reset() {
    ready_ = ctx_->md != nullptr && EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) == 1;
    return ready_;
}

bool Sha256::update(const void* data, std::size_t size) {
    return ready_ && EVP_DigestUpdate(ctx_->md, data, size) == 1;
}

std::string Sha256::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!ready_ || EVP_DigestFinal_ex(ctx_->md, digest, &len) != 1) return {};
    // A finalised context takes no more data, so update() and finish_hex() fail until reset()
    // opens a new digest.
    ready_ = false;
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(HEX[digest[i] >> 4]);
        out.push_back(HEX[digest[i] & 0x0F]);
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 sha;
    sha.update(bytes.data(), bytes.size());
    return sha.finish_hex();
}

}  // namespace zorbel
