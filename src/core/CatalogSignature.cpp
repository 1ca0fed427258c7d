// The catalog signature: signing a catalog, and the one verification every
// reader of a catalog applies.

#include "config/QuorBuildConfig.h"
#include "core/CatalogSecurity.h"
#include "platform/Files.h"

namespace CatalogSecurity {

namespace {

// White space and line ends in the Unicode sense, at both ends only.
QString trimmedUnicode(const QString& text)
{
    return text.trimmed();
}

} // namespace

void signManifest(const QString& manifestPath, const QString& keyPath, const QString& outSigPath)
{
    const QByteArray catalog = platform::readWholeFile(manifestPath);
    const QString keyText = trimmedUnicode(QString::fromUtf8(platform::readWholeFile(keyPath)));
    const auto key = Base64::decodeStrict(keyText.toUtf8());
    if (!key) {
        throw QuorError(QStringLiteral("Failed to decode Ed25519 private key base64"));
    }
    const QByteArray signature = ed25519Sign(*key, catalog);
    platform::writeFileAtomically(outSigPath, Base64::encode(signature) + '\n');
}

CatalogVerification verifyCatalog(const QByteArray& catalogBytes, const QByteArray& signatureBytes)
{
    return verifyCatalog(catalogBytes, signatureBytes, QByteArray(quor::build::kPinnedEd25519PublicKey),
                         QString::fromUtf8(quor::build::kTeamID));
}

CatalogVerification verifyCatalog(const QByteArray& catalogBytes, const QByteArray& signatureBytes,
                                  const QByteArray& pinnedKeyBase64, const QString& expectedTeamID)
{
    // QString::fromUtf8 replaces invalid sequences with U+FFFD; it never fails.
    const QString signatureText = QString::fromUtf8(signatureBytes);
    const auto pinned = Base64::decodeStrict(pinnedKeyBase64);
    if (!pinned || pinned->size() != 32) {
        return PinnedKeyUnusable {};
    }
    if (!platform::crypto::ed25519PublicKey(*pinned)) {
        return PinnedKeyUnusable {};
    }
    const auto signature = Base64::decodeStrict(trimmedUnicode(signatureText).toUtf8());
    if (!signature || !ed25519Verify(*pinned, catalogBytes, *signature)) {
        return SignatureInvalid {};
    }
    CatalogManifest manifest = CatalogManifest::decode(catalogBytes);
    if (manifest.teamID != expectedTeamID) {
        return TeamMismatch { manifest.teamID };
    }
    return manifest;
}

} // namespace CatalogSecurity
