/*
 * Turns bytes into Base64 text and back, and signs and checks messages with Ed25519 through
 * OpenSSL's EVP interface. The decoder accepts just the text the encoder would write, so a byte
 * sequence has a single accepted spelling. Bad Base64 gives nullopt and a failed check gives
 * false, while signing throws PlatformError. The Ed25519 functions share no state: a call builds
 * its own key and context, held by owners that free them on return or throw.
 */
#include "platform/Crypto.h"

#include "platform/PlatformError.h"

#include <openssl/evp.h>

// ---- Base64 -------------------------------------------------------------------

namespace Base64 {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet: the position of `c` in it, 0 to 63. -1 stands for anything else, "="
// included, which is how decodeStrict turns down padding in the wrong place.
int sextet(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}
} // namespace

// Three bytes make 24 bits, written as four 6-bit symbols. Empty input gives empty text.
QByteArray encode(const QByteArray& bytes)
{
    QByteArray out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    qsizetype i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out.append(kAlphabet[(v >> 18) & 63]).append(kAlphabet[(v >> 12) & 63]);
        out.append(kAlphabet[(v >> 6) & 63]).append(kAlphabet[v & 63]);
    }
    const qsizetype rest = bytes.size() - i;
    // The missing low bits are zero. The byte 0x4D becomes 0x4D0000, whose first two sextets are
    // 19 and 16: "TQ==". With two bytes, 0x4D 0x61 gives 19, 22 and 4: "TWE=".
    if (rest == 1) {
        const unsigned v = data[i] << 16;
        out.append(kAlphabet[(v >> 18) & 63]).append(kAlphabet[(v >> 12) & 63]).append("==");
    } else if (rest == 2) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
        out.append(kAlphabet[(v >> 18) & 63]).append(kAlphabet[(v >> 12) & 63]);
        out.append(kAlphabet[(v >> 6) & 63]).append('=');
    }
    return out;
}

// Works through groups of four characters and gives up at the first fault, so no partial result
// gets out. Empty text is valid and decodes to an empty array, which callers must tell apart from
// nullopt.
std::optional<QByteArray> decodeStrict(const QByteArray& text)
{
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    QByteArray out;
    out.reserve(text.size() / 4 * 3);
    for (qsizetype i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int s[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding counts in the last two places of the final group alone. One symbol carries 6
            // bits, too few for a byte, so two real symbols must come first. The zero stored here
            // keeps the arithmetic below uniform.
            if (c == '=' && last && k >= 2) {
                s[k] = 0;
                ++padding;
                continue;
            }
            if (padding > 0) {
                return std::nullopt; // data after padding
            }
            s[k] = sextet(c);
            if (s[k] < 0) {
                return std::nullopt;
            }
        }
        if (padding == 1 && text[i + 3] != '=') {
            return std::nullopt;
        }
        // Without the check that follows, "TQ==" and "TR==" would both decode to 0x4D. For "TR=="
        // v is 0x4D1000, whose low 16 bits are not zero, so it is refused.
        const unsigned v
            = (unsigned(s[0]) << 18) | (unsigned(s[1]) << 12) | (unsigned(s[2]) << 6) | unsigned(s[3]);
        // Canonical form only: the bits that padding leaves over must be zero.
        if ((padding == 1 && (v & 0xFF) != 0) || (padding == 2 && (v & 0xFFFF) != 0)) {
            return std::nullopt;
        }
        out.append(char((v >> 16) & 0xFF));
        if (padding < 2) {
            out.append(char((v >> 8) & 0xFF));
        }
        if (padding < 1) {
            out.append(char(v & 0xFF));
        }
    }
    return out;
}

} // namespace Base64

namespace platform::crypto {

// Defined here because the header includes just openssl/types.h, which names the OpenSSL types
// without declaring their free functions.
void DigestContextDeleter::operator()(EVP_MD_CTX* context) const
{
    EVP_MD_CTX_free(context);
}

void KeyDeleter::operator()(EVP_PKEY* key) const
{
    EVP_PKEY_free(key);
}

Key ed25519PublicKey(const QByteArray& rawPublicKey)
{
    if (rawPublicKey.size() != 32) {
        return {};
    }
    return Key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(rawPublicKey.constData()), 32));
}

QByteArray ed25519Sign(const QByteArray& rawPrivateKey, const QByteArray& message)
{
    // No length check is needed beforehand: OpenSSL returns null for a raw private key of the
    // wrong size, and the error below reports the size given.
    Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char*>(rawPrivateKey.constData()),
                                         size_t(rawPrivateKey.size())));
    if (!key) {
        throw platform::PlatformError(platform::openSSLErrorMessage(
            QStringLiteral("Invalid Ed25519 private key (%1 bytes, expected 32)").arg(rawPrivateKey.size())));
    }
    DigestContext ctx(EVP_MD_CTX_new());
    size_t length = 64;
    QByteArray signature(64, Qt::Uninitialized);
    // The digest argument is null because Ed25519 does its own hashing. It also needs the whole
    // message in one EVP_DigestSign call, not piecemeal updates. `length` goes in as the room in
    // the buffer and comes back as the bytes written.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                          reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()))
            != 1) {
        throw platform::PlatformError(
            platform::openSSLErrorMessage(QStringLiteral("Ed25519 signing failed")));
    }
    signature.resize(qsizetype(length));
    return signature;
}

bool ed25519Verify(const QByteArray& rawPublicKey, const QByteArray& message, const QByteArray& signature)
{
    // Both sizes must be checked first, since the calls below pass 32 and 64 as fixed lengths and
    // would read past a shorter array.
    if (rawPublicKey.size() != 32 || signature.size() != 64) {
        return false;
    }
    Key key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(rawPublicKey.constData()), 32));
    DigestContext ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                    64, reinterpret_cast<const unsigned char*>(message.constData()),
                                    size_t(message.size()));
    // OpenSSL may report an error with a value other than 0 or 1, so a plain truth test could take
    // a failure for a match.
    return ok == 1;
}

} // namespace platform::crypto
