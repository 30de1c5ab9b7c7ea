/*
 * Encrypts and decrypts byte strings with AES-256-GCM through OpenSSL and carries the result as
 * text. fromSeed() turns a seed string into the key that seal() and open() share, and open() takes
 * apart what seal() put together. Both feed in the same associated data, so text made with another
 * key or label fails authentication. Each call makes its own cipher context and only reads the
 * key.
 */
#include "VyCore/CredCrypto.hpp"

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>

#include "Platform/Runtime/Base64.hpp"
#include "VyCore/Digest.hpp"
#include "VyCore/Text.hpp"

namespace vy {

namespace {

// The salt and info go into key derivation, the AAD into each tag. Changing any of the three makes
// text sealed earlier under a seed-derived key impossible to open.
constexpr std::string_view kSalt = "lumaren.vycore.cred.1";  // 21 bytes
constexpr std::string_view kInfo = "cred-key-v2";            // 11 bytes
constexpr std::string_view kAAD = "lumaren-cred2";           // 13 bytes
constexpr std::size_t kTagSize = 16;

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

const unsigned char* bytesOf(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

CredCrypto CredCrypto::fromSeed(std::string_view seed) {
    Key key{};
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    // Goes in as the room in `key` and comes back as the bytes written; the last check accepts
    // only the full 32.
    std::size_t length = key.size();
    const bool ok =
        ctx && EVP_PKEY_derive_init(ctx.get()) == 1 &&
        EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) == 1 &&
        EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), bytesOf(kSalt), static_cast<int>(kSalt.size())) ==
            1 &&
        EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), bytesOf(seed), static_cast<int>(seed.size())) == 1 &&
        EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), bytesOf(kInfo), static_cast<int>(kInfo.size())) ==
            1 &&
        EVP_PKEY_derive(ctx.get(), key.data(), &length) == 1 && length == key.size();
    // A key that could not be derived must not quietly be all zeros.
    if (!ok) std::abort();
    return CredCrypto(key);
}

std::string CredCrypto::seed(std::string_view platformUUID, std::uint32_t uid,
                             std::string_view userName) {
    return std::string(platformUUID) + "|" + std::to_string(uid) + "|" + std::string(userName);
}

// A caller that supplies the nonce must never repeat it under the same key, because GCM then loses
// both secrecy and authenticity.
std::string CredCrypto::seal(const Bytes& data, const std::optional<Bytes>& nonce) const {
    const Bytes iv = nonce ? *nonce : secureRandomBytes(12);
    if (iv.size() != 12) return {};  // open() expects a 12-byte nonce
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    Bytes out(data.size() + 16);
    int n = 0;
    int total = 0;
    std::uint8_t tag[kTagSize];
    // The order matters: choose the cipher, set the nonce length, then give key and nonce. The AAD
    // goes in before the data with a null output pointer, and the count it leaves in `n` is
    // overwritten by the data call.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()),
                            nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(), iv.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &n, bytesOf(kAAD), static_cast<int>(kAAD.size())) !=
            1 ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())) !=
            1)
        return {};
    total = n;
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &n) != 1) return {};
    total += n;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1) return {};
    // GCM ciphertext is as long as its input, so 5 bytes become 12 + 5 + 16 = 33, which is 44
    // Base64 characters and 47 with the prefix.
    Bytes sealed(iv);
    sealed.insert(sealed.end(), out.begin(), out.begin() + total);
    sealed.insert(sealed.end(), tag, tag + kTagSize);
    return "v2:" + lumaren::platform::base64Encode(sealed);
}

std::optional<CredCrypto::Bytes> CredCrypto::open(std::string_view text) const {
    const std::string t = Text::trimmed(Text::decodeUTF8(text));
    if (!t.starts_with("v2:")) return std::nullopt;
    const auto raw = lumaren::platform::base64Decode(std::string_view(t).substr(3));
    // A sealed empty value has 12 + 16 = 28 bytes, the least accepted. This also keeps the
    // unsigned subtraction below from wrapping around.
    if (!raw || raw->size() <= 27) return std::nullopt;
    const Bytes sealed(raw->begin(), raw->end());
    const std::size_t cipherLength = sealed.size() - 12 - kTagSize;
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    Bytes out(cipherLength + 16);
    int n = 0;
    std::uint8_t tag[kTagSize];
    std::copy(sealed.end() - kTagSize, sealed.end(), tag);
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(), sealed.data()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &n, bytesOf(kAAD), static_cast<int>(kAAD.size())) !=
            1 ||
        EVP_DecryptUpdate(ctx.get(), out.data(), &n, sealed.data() + 12,
                          static_cast<int>(cipherLength)) != 1)
        return std::nullopt;
    int total = n;
    // The tag must be set before the final call, which compares it. Until that call succeeds `out`
    // holds unauthenticated plaintext, so it is returned only afterwards.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out.data() + total, &n) != 1)
        return std::nullopt;
    total += n;
    out.resize(static_cast<std::size_t>(total));
    return out;
}

}  // namespace vy
