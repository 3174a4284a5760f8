/*
 * Hashes the bytes in one OpenSSL EVP call and spells the digest in hex, high nibble first, so the
 * byte 0x4F gives "4f".
 */
#include <openssl/evp.h>

#include "support/test_files.hpp"

namespace zorbel::test {

std::string reference_sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += HEX[digest[i] >> 4];
        out += HEX[digest[i] & 0x0F];
    }
    return out;
}

}  // namespace zorbel::test
