#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vy {

// SHA-256 of the UTF-8 bytes of `text`: 64 lower-case hex digits.
std::string sha256Hex(std::string_view text);
// SHA-1 of the UTF-8 bytes of `text`: 40 lower-case hex digits.
std::string sha1Hex(std::string_view text);
// Each byte as two lower-case hex digits, without separator.
std::string hexEncode(const std::vector<std::uint8_t>& bytes);

// `count` bytes from the system's secure random source. Aborts if the source fails: nothing
// that asks for randomness may go on with predictable bytes.
std::vector<std::uint8_t> secureRandomBytes(std::size_t count);
// A new random (version 4) UUID in upper-case canonical form.
std::string randomUUIDString();

}  // namespace vy
