#include "core/CatalogModels.h"

#include <QChar>
#include <charconv>
#include <nlohmann/json.hpp>
#include <string>

using nlohmann::json;

bool CatalogApp::isAvailable() const
{
    return status == QLatin1String("available") && !downloadURL.isEmpty() && !sha256.isEmpty();
}

bool CatalogApp::canUseDelta(const std::optional<QString>& installedVersion) const
{
    if (!installedVersion || installedVersion->isEmpty() || updateZipURL.isEmpty()
        || updateSha256.isEmpty()) {
        return false;
    }
    return updateMinVersion.isEmpty() || VersionComparator::compare(*installedVersion, updateMinVersion) >= 0;
}

namespace {

[[noreturn]] void fail(const std::string& where, const std::string& what)
{
    throw CatalogDecodingError(
        "The catalog could not be read because it isn't in the correct format: " + where + " " + what + ".");
}

const json* member(const json& object, const char* key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

QString requiredText(const json& object, const char* key, const std::string& where)
{
    const json* value = member(object, key);
    if (value == nullptr || value->is_null()) {
        fail(where + "." + key, "is missing");
    }
    if (!value->is_string()) {
        fail(where + "." + key, "must be text");
    }
    return QString::fromStdString(value->get<std::string>());
}

QString optionalText(const json& object, const char* key, const std::string& where)
{
    const json* value = member(object, key);
    if (value == nullptr || value->is_null()) {
        return {};
    }
    if (!value->is_string()) {
        fail(where + "." + key, "must be text");
    }
    return QString::fromStdString(value->get<std::string>());
}

std::uint64_t unsignedValue(const json& value, const std::string& where)
{
    // nlohmann reads non-negative integers as unsigned; a negative or a
    // fractional number, and a quoted number, are refused.
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return std::uint64_t(value.get<std::int64_t>());
    }
    fail(where, "must be an unsigned integer");
}

std::uint64_t requiredUnsigned(const json& object, const char* key, const std::string& where)
{
    const json* value = member(object, key);
    if (value == nullptr || value->is_null()) {
        fail(where + "." + key, "is missing");
    }
    return unsignedValue(*value, where + "." + key);
}

std::uint64_t optionalUnsigned(const json& object, const char* key, const std::string& where)
{
    const json* value = member(object, key);
    if (value == nullptr || value->is_null()) {
        return 0;
    }
    return unsignedValue(*value, where + "." + key);
}

bool optionalBool(const json& object, const char* key, bool fallback, const std::string& where)
{
    const json* value = member(object, key);
    if (value == nullptr || value->is_null()) {
        return fallback;
    }
    if (!value->is_boolean()) {
        fail(where + "." + key, "must be true or false");
    }
    return value->get<bool>();
}

CatalogApp decodeApp(const json& object, const std::string& where)
{
    if (!object.is_object()) {
        fail(where, "must be an object");
    }
    CatalogApp app;
    app.id = requiredText(object, "id", where);
    app.name = requiredText(object, "name", where);
    app.bundleID = requiredText(object, "bundleID", where);
    app.appBundleName = requiredText(object, "appBundleName", where);
    app.version = requiredText(object, "version", where);
    app.minMacOS = requiredText(object, "minMacOS", where);
    app.status = requiredText(object, "status", where);
    app.summaryEN = requiredText(object, "summaryEN", where);
    app.summaryRU = requiredText(object, "summaryRU", where);
    app.summaryKA = optionalText(object, "summaryKA", where);
    app.changelogEN = requiredText(object, "changelogEN", where);
    app.changelogRU = requiredText(object, "changelogRU", where);
    app.changelogKA = optionalText(object, "changelogKA", where);
    app.iconURL = requiredText(object, "iconURL", where);
    app.pageURL = requiredText(object, "pageURL", where);
    app.downloadURL = requiredText(object, "downloadURL", where);
    app.downloadType = requiredText(object, "downloadType", where);
    app.sha256 = requiredText(object, "sha256", where);
    app.sizeBytes = requiredUnsigned(object, "sizeBytes", where);
    app.updateZipURL = optionalText(object, "updateZipURL", where);
    app.updateSha256 = optionalText(object, "updateSha256", where);
    app.updateSizeBytes = optionalUnsigned(object, "updateSizeBytes", where);
    app.updateMinVersion = optionalText(object, "updateMinVersion", where);
    app.requireNotarized = optionalBool(object, "requireNotarized", true, where);
    app.externalRequirementEN = optionalText(object, "externalRequirementEN", where);
    app.externalRequirementRU = optionalText(object, "externalRequirementRU", where);
    app.externalRequirementKA = optionalText(object, "externalRequirementKA", where);
    return app;
}

// The library's own words, without its "[json.exception.<kind>.<id>] " tag.
std::string reason(const json::exception& error)
{
    const std::string text = error.what();
    const auto tag = text.find("] ");
    return text.rfind("[json.exception.", 0) == 0 && tag != std::string::npos ? text.substr(tag + 2) : text;
}

CatalogManifest decodeManifest(const json& root)
{
    if (!root.is_object()) {
        fail("catalog", "must be an object");
    }
    CatalogManifest manifest;
    const json* schema = member(root, "schemaVersion");
    if (schema == nullptr || schema->is_null()) {
        fail("catalog.schemaVersion", "is missing");
    }
    if (!schema->is_number_integer()) {
        fail("catalog.schemaVersion", "must be an integer");
    }
    if (schema->is_number_unsigned() && schema->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
        fail("catalog.schemaVersion", "is out of range");
    }
    manifest.schemaVersion = schema->get<std::int64_t>();
    manifest.generatedAt = requiredText(root, "generatedAt", "catalog");
    manifest.teamID = requiredText(root, "teamID", "catalog");
    manifest.channel = requiredText(root, "channel", "catalog");
    const json* apps = member(root, "apps");
    if (apps == nullptr || apps->is_null()) {
        fail("catalog.apps", "is missing");
    }
    if (!apps->is_array()) {
        fail("catalog.apps", "must be an array");
    }
    for (std::size_t i = 0; i < apps->size(); ++i) {
        manifest.apps.append(decodeApp((*apps)[i], "apps[" + std::to_string(i) + "]"));
    }
    return manifest;
}

} // namespace

CatalogManifest CatalogManifest::decode(const QByteArray& bytes)
{
    // Every failure of the JSON library (a syntax error, but also a number
    // beyond any range such as 1e400) is this catalog's decoding error.
    try {
        const json root = json::parse(bytes.constBegin(), bytes.constEnd());
        return decodeManifest(root);
    } catch (const json::exception& error) {
        throw CatalogDecodingError(
            "The catalog could not be read because it isn't valid JSON: " + reason(error) + ".");
    }
}

namespace VersionComparator {

namespace {

QList<std::int64_t> values(const QString& text)
{
    QList<std::int64_t> result;
    for (const QString& part : text.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        // Keep every character that Unicode classes as a number (Nd, Nl, No),
        // walking code points so characters outside the BMP count too.
        std::string digits;
        bool nonAscii = false;
        const auto codePoints = part.toUcs4();
        for (char32_t cp : codePoints) {
            const auto category = QChar::category(cp);
            if (category == QChar::Number_DecimalDigit || category == QChar::Number_Letter
                || category == QChar::Number_Other) {
                if (cp >= U'0' && cp <= U'9') {
                    digits.push_back(char(cp));
                } else {
                    nonAscii = true;
                }
            }
        }
        std::int64_t value = 0;
        if (!nonAscii && !digits.empty()) {
            const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (ec != std::errc() || ptr != digits.data() + digits.size()) {
                value = 0;
            }
        }
        result.append(value);
    }
    return result;
}

} // namespace

int compare(const QString& a, const QString& b)
{
    const auto left = values(a);
    const auto right = values(b);
    const auto count = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < count; ++i) {
        const std::int64_t x = i < left.size() ? left[i] : 0;
        const std::int64_t y = i < right.size() ? right[i] : 0;
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return 0;
}

} // namespace VersionComparator
