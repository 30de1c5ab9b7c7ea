#include "VyCore/Digest.hpp"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vy {

namespace {

std::string digestHex(const EVP_MD* md, std::string_view text) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), out, &length, md, nullptr) != 1) std::abort();
    return hexEncode(std::vector<std::uint8_t>(out, out + length));
}

}  // namespace

std::string sha256Hex(std::string_view text) {
    return digestHex(EVP_sha256(), text);
}

std::string sha1Hex(std::string_view text) {
    return digestHex(EVP_sha1(), text);
}

std::string hexEncode(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const auto b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

std::vector<std::uint8_t> secureRandomBytes(std::size_t count) {
    // The kernel's generator: the same quality as OpenSSL's, without setting up OpenSSL's own
    // generator (and its configuration) on the main loop at start-up for two identifiers.
    std::vector<std::uint8_t> bytes(count);
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t got = getrandom(bytes.data() + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            std::abort();
        }
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

std::string randomUUIDString() {
    auto b = secureRandomBytes(16);
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

}  // namespace vy
