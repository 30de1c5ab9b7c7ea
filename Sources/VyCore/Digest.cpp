#include "VyCore/Digest.hpp"

#include <sys/random.h>

#include <QByteArrayView>
#include <QCryptographicHash>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vy {

namespace {

// Qt's own digests: the app loads Qt anyway, and they need no set-up on first use (a general
// crypto library would load its providers and configuration then, on the main thread).
std::string digestHex(QCryptographicHash::Algorithm algorithm, std::string_view text) {
    const QByteArray out = QCryptographicHash::hash(
        QByteArrayView(text.data(), static_cast<qsizetype>(text.size())), algorithm);
    return hexEncode(std::vector<std::uint8_t>(out.begin(), out.end()));
}

}  // namespace

std::string sha256Hex(std::string_view text) {
    return digestHex(QCryptographicHash::Sha256, text);
}

std::string sha1Hex(std::string_view text) {
    return digestHex(QCryptographicHash::Sha1, text);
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
    // The kernel's generator: nothing to set up before the first bytes.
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
