#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vy {

// A credential cipher: AES-256-GCM under one key, sealed text "v2:" + Base64(nonce, ciphertext,
// tag). Offered by the library for its other users; the app itself does not use it.
class CredCrypto {
public:
    using Key = std::array<std::uint8_t, 32>;
    using Bytes = std::vector<std::uint8_t>;

    explicit CredCrypto(const Key& keyBytes) : key_(keyBytes) {}
    // Derives the key from `seed` with HKDF-SHA-256 under the library's fixed labels.
    static CredCrypto fromSeed(std::string_view seed);
    // A per-machine, per-user seed.
    static std::string seed(std::string_view platformUUID, std::uint32_t uid,
                            std::string_view userName);

    // Empty text when sealing fails. Without a nonce, 12 secure random bytes are used; a given
    // nonce must be 12 bytes.
    std::string seal(const Bytes& data, const std::optional<Bytes>& nonce = std::nullopt) const;
    // Nothing for every failure: wrong prefix, bad Base64, too short, not authentic.
    std::optional<Bytes> open(std::string_view text) const;

    const Key& key() const { return key_; }

private:
    Key key_;
};

}  // namespace vy
