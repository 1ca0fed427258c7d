#pragma once

// The cryptographic primitives every layer shares: standard Base64, Ed25519
// with raw 32-byte keys (RFC 8032), and owners of OpenSSL's objects. The
// platform tools sign and check seals with them; the catalog check in core
// builds on them.

#include <QByteArray>
#include <memory>
#include <openssl/types.h>
#include <optional>

// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding).
namespace Base64 {
QByteArray encode(const QByteArray& bytes);
// Strict: only alphabet characters, length a multiple of 4, correct padding,
// and the unused bits of the last character zero. No white space anywhere.
std::optional<QByteArray> decodeStrict(const QByteArray& text);
} // namespace Base64

namespace platform::crypto {

struct DigestContextDeleter
{
    void operator()(EVP_MD_CTX* context) const;
};
struct KeyDeleter
{
    void operator()(EVP_PKEY* key) const;
};
// An OpenSSL digest context, freed on every way out.
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;
// An OpenSSL key, freed on every way out.
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// `sign` throws PlatformError on a bad key; `verify` is false for any bad
// input.
QByteArray ed25519Sign(const QByteArray& rawPrivateKey, const QByteArray& message);
bool ed25519Verify(const QByteArray& rawPublicKey, const QByteArray& message, const QByteArray& signature);
// The raw 32-byte public key as an OpenSSL key; empty when it is none.
Key ed25519PublicKey(const QByteArray& rawPublicKey);

} // namespace platform::crypto
