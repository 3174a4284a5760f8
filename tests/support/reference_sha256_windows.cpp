// The reference digest through the old CryptoAPI, not the BCrypt calls the launcher uses.
#include <windows.h>
#include <wincrypt.h>

#include "support/test_files.hpp"

namespace zorbel::test {

// Returns an empty string when a CryptoAPI step fails, which cannot equal a real 64-digit digest.
std::string reference_sha256_hex(const std::string& bytes) {
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    unsigned char digest[32];
    // Goes in as the room in the buffer and comes back as the number of bytes written.
    DWORD len = sizeof digest;
    // The && chain stops at the first failure, so a handle not yet made stays 0 and the clean-up
    // skips it.
    const bool ok = ::CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
                    ::CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash) &&
                    ::CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), 0) &&
                    ::CryptGetHashParam(hash, HP_HASHVAL, digest, &len, 0);
    // The hash was made from the provider, so it goes first.
    if (hash) ::CryptDestroyHash(hash);
    if (provider) ::CryptReleaseContext(provider, 0);
    if (!ok) return {};
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (DWORD i = 0; i < len; ++i) {
        out += HEX[digest[i] >> 4];
        out += HEX[digest[i] & 0x0F];
    }
    return out;
}

}  // namespace zorbel::test
