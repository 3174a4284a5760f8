#pragma once
#include <string>

namespace studio {

std::string hex_encode(const std::string& bytes);
// Pairs of hex digits to bytes; stops at the first pair that is not hex.
std::string hex_decode(const std::string& hex);
std::string random_bytes(std::size_t n);
std::string random_hex(std::size_t bytes);
std::string sha256_hex(const std::string& data);
std::string pbkdf2_sha256_hex(const std::string& password, const std::string& salt, int iterations);
// Comparison whose duration does not depend on where the texts differ.
bool equal_in_constant_time(const std::string& a, const std::string& b);

}  // namespace studio
