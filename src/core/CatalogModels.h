#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>
#include <stdexcept>

// One managed tool's catalog entry.
struct CatalogApp
{
    QString id;
    QString name;
    QString bundleID;
    QString appBundleName;
    QString version;
    QString minMacOS;
    QString status;
    QString summaryEN;
    QString summaryRU;
    QString summaryKA;
    QString changelogEN;
    QString changelogRU;
    QString changelogKA;
    QString iconURL;
    QString pageURL;
    QString downloadURL;
    QString downloadType;
    QString sha256;
    std::uint64_t sizeBytes = 0;
    QString updateZipURL;
    QString updateSha256;
    std::uint64_t updateSizeBytes = 0;
    QString updateMinVersion;
    bool requireNotarized = true;
    QString externalRequirementEN;
    QString externalRequirementRU;
    QString externalRequirementKA;

    // "available" exactly, with a download location and a checksum.
    bool isAvailable() const;
    // A patch is offered and fits the installed version.
    bool canUseDelta(const std::optional<QString>& installedVersion) const;

    bool operator==(const CatalogApp&) const = default;
};

// The signed catalog's root record.
struct CatalogManifest
{
    std::int64_t schemaVersion = 0;
    QString generatedAt;
    QString teamID;
    QString channel;
    QList<CatalogApp> apps;

    bool operator==(const CatalogManifest&) const = default;

    // Strict decoding of catalog.json: every field's JSON type is checked and
    // a wrong type anywhere fails the whole catalog. Throws CatalogDecodingError.
    static CatalogManifest decode(const QByteArray& json);
};

// The platform's decoding error for a catalog that is not valid catalog JSON.
class CatalogDecodingError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

namespace VersionComparator {
// Compares dotted versions numerically: -1, 0 or 1.
int compare(const QString& a, const QString& b);
} // namespace VersionComparator
