/*
 * Turns the catalog's JSON bytes into a CatalogManifest and answers whether an entry can be
 * downloaded and whether its delta suits an installed version. Decoding parses the whole document,
 * indexes each object's members by name, then pulls out typed values in a fixed order. The first
 * fault throws CatalogDecodingError, so a caller gets a complete manifest or none. Parsed elements
 * point into a parser that the thread reuses, which is why values are copied into the manifest
 * before decoding returns. Version tests compare dotted parts as numbers, not as text.
 */
#include "core/CatalogModels.h"

#include <QChar>
#include <array>
#include <charconv>
#include <simdjson.h>
#include <string>
#include <string_view>

bool CatalogApp::isAvailable() const
{
    // Decoding accepts empty text for required members, so the address and hash are tested here as
    // well. The status must match exactly, including case.
    return status == QLatin1String("available") && !downloadURL.isEmpty() && !sha256.isEmpty();
}

// A delta needs a known installed version, an address and a hash. The minimum is inclusive, and an
// empty minimum admits any non-empty installed version. With a minimum of "1.9", an installed
// "1.10" qualifies because 10 is greater than 9.
bool CatalogApp::canUseDelta(const std::optional<QString>& installedVersion) const
{
    if (!installedVersion || installedVersion->isEmpty() || updateZipURL.isEmpty()
        || updateSha256.isEmpty()) {
        return false;
    }
    return updateMinVersion.isEmpty() || VersionComparator::compare(*installedVersion, updateMinVersion) >= 0;
}

namespace {

// The catalog is parsed by simdjson: its on-demand-free DOM parser reads a
// large catalog several times faster than a general-purpose JSON library, and
// it validates UTF-8 and number syntax on the way. Every field's JSON type is
// still checked here, in the order the record lists them, so the first fault
// named is always the same one.
using simdjson::dom::element;
using simdjson::dom::element_type;

// Being noreturn, it lets callers such as unsignedValue end with a call to it and no return value.
[[noreturn]] void fail(const std::string& where, const std::string& what)
{
    throw CatalogDecodingError(
        "The catalog could not be read because it isn't in the correct format: " + where + " " + what + ".");
}

// Where a value sits; the text is built only for a message.
struct Where
{
    const char* object = "catalog";
    // Negative means the catalog's root object; otherwise it is the zero-based position in the
    // apps array. Index 2 with key "sha256" gives "apps[2].sha256", while the default gives
    // "catalog.sha256".
    long long index = -1;

    std::string at(std::string_view key) const
    {
        std::string text = index < 0 ? std::string(object) : "apps[" + std::to_string(index) + "]";
        return text + "." + std::string(key);
    }
    std::string self() const
    {
        return index < 0 ? std::string(object) : "apps[" + std::to_string(index) + "]";
    }
};

// The members of one JSON object, looked up by name. A name given twice
// keeps its last value, as the catalog has always been read.
template<std::size_t N> class Members
{
public:
    // Walks the object once and files each value under the index of its name. Names that are not
    // in the list are ignored, so a catalog may carry extra members.
    Members(const std::array<std::string_view, N>& names, simdjson::dom::object object)
        : m_names(names)
    {
        // Catalogs list the members in one order, so the search starts just
        // after the member found last and usually ends at its first step.
        std::size_t next = 0;
        for (const auto field : object) {
            for (std::size_t step = 0; step < N; ++step) {
                // The remainder wraps the search to the start. With five names, finding index 4
                // sets next to 5, and the following search begins at 5 % 5 = 0. An unknown name
                // takes all N steps and leaves next where it was.
                const std::size_t i = (next + step) % N;
                if (field.key == m_names[i]) {
                    m_values[i] = field.value;
                    m_present[i] = true;
                    next = i + 1;
                    break;
                }
            }
        }
    }

    // The value, or nullptr when the member is absent or null.
    const element* find(std::size_t i) const
    {
        // The presence flag is tested first, so an element that was never filled is not asked for
        // its type. Treating null as absent means a required member set to null is reported as
        // missing, and an optional one takes its default.
        if (!m_present[i] || m_values[i].type() == element_type::NULL_VALUE) {
            return nullptr;
        }
        return &m_values[i];
    }
    std::string_view name(std::size_t i) const { return m_names[i]; }

private:
    // Held by reference, so the name array must outlive this object; the arrays passed in here are
    // constants with static lifetime.
    const std::array<std::string_view, N>& m_names;
    // These are views into the parser's document, not copies, and become invalid when the same
    // parser parses again.
    std::array<element, N> m_values {};
    std::array<bool, N> m_present {};
};

QString textValue(const element& value, std::string_view key, const Where& where)
{
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) {
        fail(where.at(key), "must be text");
    }
    // Makes an independent copy, so the text survives the parser's next use. The length is passed
    // because JSON text may contain an escaped NUL.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Refuses only an absent or null member; an empty string is accepted, and callers that need
// content must test for it.
template<std::size_t N> QString requiredText(const Members<N>& members, std::size_t i, const Where& where)
{
    const element* value = members.find(i);
    if (value == nullptr) {
        fail(where.at(members.name(i)), "is missing");
    }
    return textValue(*value, members.name(i), where);
}

template<std::size_t N> QString optionalText(const Members<N>& members, std::size_t i, const Where& where)
{
    const element* value = members.find(i);
    // Absent, null and "" all answer isEmpty() alike, which is what canUseDelta tests.
    return value == nullptr ? QString() : textValue(*value, members.name(i), where);
}

std::uint64_t unsignedValue(const element& value, std::string_view key, const Where& where)
{
    // A non-negative integer literal; a negative or a fractional number, and
    // a quoted number, are refused.
    switch (value.type()) {
    // simdjson uses this type only for integers too large for a signed 64-bit value.
    // 9223372036854775808 arrives here, while 5 arrives as INT64 below, so both cases are needed
    // to cover the unsigned range.
    case element_type::UINT64:
        return value.get_uint64().value_unsafe();
    case element_type::INT64:
        // The unchecked read is valid because the switch has already established the type. A value
        // of -1 fails this test and goes on to the refusal.
        if (value.get_int64().value_unsafe() >= 0) {
            return std::uint64_t(value.get_int64().value_unsafe());
        }
        break;
    default:
        break;
    }
    fail(where.at(key), "must be an unsigned integer");
}

template<std::size_t N>
std::uint64_t requiredUnsigned(const Members<N>& members, std::size_t i, const Where& where)
{
    const element* value = members.find(i);
    if (value == nullptr) {
        fail(where.at(members.name(i)), "is missing");
    }
    return unsignedValue(*value, members.name(i), where);
}

template<std::size_t N>
std::uint64_t optionalUnsigned(const Members<N>& members, std::size_t i, const Where& where)
{
    const element* value = members.find(i);
    // An absent member gives 0, which cannot be told apart afterwards from a written 0.
    return value == nullptr ? 0 : unsignedValue(*value, members.name(i), where);
}

template<std::size_t N>
bool optionalBool(const Members<N>& members, std::size_t i, bool fallback, const Where& where)
{
    const element* value = members.find(i);
    if (value == nullptr) {
        // The fallback stands in only for an absent or null member; a wrong type, such as 1 or
        // "true", is refused rather than replaced by it.
        return fallback;
    }
    bool result = false;
    if (value->get_bool().get(result) != simdjson::SUCCESS) {
        fail(where.at(members.name(i)), "must be true or false");
    }
    return result;
}

// The members of an entry, in the order they are decoded.
enum AppMember : std::size_t
{
    // The enumerators are indexes into kAppMembers, so both lists must keep the same order.
    // Inserting a member in only one of them shifts the later ones, and values are then read under
    // the wrong names.
    kId,
    kName,
    kBundleID,
    kAppBundleName,
    kVersion,
    kMinMacOS,
    kStatus,
    kSummaryEN,
    kSummaryRU,
    kSummaryKA,
    kChangelogEN,
    kChangelogRU,
    kChangelogKA,
    kIconURL,
    kPageURL,
    kDownloadURL,
    kDownloadType,
    kSha256,
    kSizeBytes,
    kUpdateZipURL,
    kUpdateSha256,
    kUpdateSizeBytes,
    kUpdateMinVersion,
    kRequireNotarized,
    kExternalRequirementEN,
    kExternalRequirementRU,
    kExternalRequirementKA,
    kAppMemberCount
};

// The array size comes from the enum. An extra name does not compile, but a name left out does,
// leaving an empty string in the last place.
constexpr std::array<std::string_view, kAppMemberCount> kAppMembers {
    "id",
    "name",
    "bundleID",
    "appBundleName",
    "version",
    "minMacOS",
    "status",
    "summaryEN",
    "summaryRU",
    "summaryKA",
    "changelogEN",
    "changelogRU",
    "changelogKA",
    "iconURL",
    "pageURL",
    "downloadURL",
    "downloadType",
    "sha256",
    "sizeBytes",
    "updateZipURL",
    "updateSha256",
    "updateSizeBytes",
    "updateMinVersion",
    "requireNotarized",
    "externalRequirementEN",
    "externalRequirementRU",
    "externalRequirementKA",
};

CatalogApp decodeApp(const element& value, const Where& where)
{
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) {
        fail(where.self(), "must be an object");
    }
    const Members<kAppMemberCount> m(kAppMembers, object);
    CatalogApp app;
    // Initialising through separate calls fixes the order of the checks: when both the name and
    // the version are missing, the name is reported. Moving a call changes which fault is seen
    // first.
    app.id = requiredText(m, kId, where);
    app.name = requiredText(m, kName, where);
    app.bundleID = requiredText(m, kBundleID, where);
    app.appBundleName = requiredText(m, kAppBundleName, where);
    app.version = requiredText(m, kVersion, where);
    app.minMacOS = requiredText(m, kMinMacOS, where);
    app.status = requiredText(m, kStatus, where);
    app.summaryEN = requiredText(m, kSummaryEN, where);
    app.summaryRU = requiredText(m, kSummaryRU, where);
    app.summaryKA = optionalText(m, kSummaryKA, where);
    app.changelogEN = requiredText(m, kChangelogEN, where);
    app.changelogRU = requiredText(m, kChangelogRU, where);
    app.changelogKA = optionalText(m, kChangelogKA, where);
    app.iconURL = requiredText(m, kIconURL, where);
    app.pageURL = requiredText(m, kPageURL, where);
    app.downloadURL = requiredText(m, kDownloadURL, where);
    app.downloadType = requiredText(m, kDownloadType, where);
    app.sha256 = requiredText(m, kSha256, where);
    app.sizeBytes = requiredUnsigned(m, kSizeBytes, where);
    app.updateZipURL = optionalText(m, kUpdateZipURL, where);
    app.updateSha256 = optionalText(m, kUpdateSha256, where);
    app.updateSizeBytes = optionalUnsigned(m, kUpdateSizeBytes, where);
    app.updateMinVersion = optionalText(m, kUpdateMinVersion, where);
    // Absence means true, so an entry has to say false explicitly to clear this.
    app.requireNotarized = optionalBool(m, kRequireNotarized, true, where);
    app.externalRequirementEN = optionalText(m, kExternalRequirementEN, where);
    app.externalRequirementRU = optionalText(m, kExternalRequirementRU, where);
    app.externalRequirementKA = optionalText(m, kExternalRequirementKA, where);
    return app;
}

enum RootMember : std::size_t
{
    kSchemaVersion,
    kGeneratedAt,
    kTeamID,
    kChannel,
    kApps,
    kRootMemberCount
};

constexpr std::array<std::string_view, kRootMemberCount> kRootMembers {
    "schemaVersion", "generatedAt", "teamID", "channel", "apps",
};

} // namespace

CatalogManifest CatalogManifest::decode(const QByteArray& bytes)
{
    // One parser per thread keeps its buffers between catalogs.
    thread_local simdjson::dom::parser parser;
    // The root element belongs to the thread's parser and is valid until the next parse on that
    // thread. It must not be stored in the manifest.
    element root;
    // By default simdjson copies the input when it needs padding after the end, so the byte array
    // needs no spare room. Empty input is reported as an error here too.
    if (const auto error = parser.parse(bytes.constData(), std::size_t(bytes.size())).get(root)) {
        throw CatalogDecodingError(std::string("The catalog could not be read because it isn't valid JSON: ")
                                   + simdjson::error_message(error));
    }
    simdjson::dom::object rootObject;
    if (root.get_object().get(rootObject) != simdjson::SUCCESS) {
        fail("catalog", "must be an object");
    }
    const Where top;
    const Members<kRootMemberCount> m(kRootMembers, rootObject);
    CatalogManifest manifest;
    const element* schema = m.find(kSchemaVersion);
    if (schema == nullptr) {
        fail("catalog.schemaVersion", "is missing");
    }
    // UINT64 here means a number above 9223372036854775807, which the signed field cannot hold. It
    // is singled out so that the message speaks of the range and not of the type.
    if (schema->type() == element_type::UINT64) {
        fail("catalog.schemaVersion", "is out of range");
    }
    if (schema->type() != element_type::INT64) {
        fail("catalog.schemaVersion", "must be an integer");
    }
    manifest.schemaVersion = schema->get_int64().value_unsafe();
    manifest.generatedAt = requiredText(m, kGeneratedAt, top);
    manifest.teamID = requiredText(m, kTeamID, top);
    manifest.channel = requiredText(m, kChannel, top);
    const element* apps = m.find(kApps);
    if (apps == nullptr) {
        fail("catalog.apps", "is missing");
    }
    simdjson::dom::array list;
    // An empty array is valid and gives a manifest without entries; only an absent or null member
    // counts as missing.
    if (apps->get_array().get(list) != simdjson::SUCCESS) {
        fail("catalog.apps", "must be an array");
    }
    manifest.apps.reserve(qsizetype(list.size()));
    long long index = 0;
    for (const element app : list) {
        // A fault in one entry leaves the loop by exception and discards the entries already
        // decoded, so a single bad entry refuses the whole catalog. The index exists to name that
        // entry in the message.
        manifest.apps.append(decodeApp(app, Where { "catalog", index++ }));
    }
    return manifest;
}

namespace VersionComparator {

namespace {

// Turns a version into one number per non-empty dotted part. Characters that are not numbers are
// dropped, so "v2.0b3" gives 2 and 3, with "0b3" read as 03.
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
                    // One numeric character outside 0-9 makes the whole part 0, even beside
                    // ordinary digits: "1²" becomes 0, not 1.
                    nonAscii = true;
                }
            }
        }
        std::int64_t value = 0;
        if (!nonAscii && !digits.empty()) {
            const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            // A part too large for 64 bits fails to convert and counts as 0, as does a part
            // without digits.
            if (ec != std::errc() || ptr != digits.data() + digits.size()) {
                value = 0;
            }
        }
        // Zero is appended instead of skipping the part, so later parts keep their position:
        // "1.beta.3" becomes 1, 0, 3.
        result.append(value);
    }
    return result;
}

} // namespace

// Returns -1, 0 or 1 for older, equal or newer, decided by the first part that differs.
int compare(const QString& a, const QString& b)
{
    const auto left = values(a);
    const auto right = values(b);
    const auto count = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < count; ++i) {
        // The shorter version is padded with zeros, so "1.2" equals "1.2.0" and is older than
        // "1.2.1". An empty version compares equal to "0".
        const std::int64_t x = i < left.size() ? left[i] : 0;
        const std::int64_t y = i < right.size() ? right[i] : 0;
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return 0;
}

} // namespace VersionComparator
