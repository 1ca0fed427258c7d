/*
 * Checks how catalog bytes turn into CatalogManifest and CatalogApp values, and the decisions
 * later made from those values. The decoding tests start from one complete app entry, change it,
 * wrap it in a catalog with a single app and pass the bytes to CatalogManifest::decode, which must
 * either fill the fields or throw CatalogDecodingError. The CatalogApp tests then set fields
 * directly to see when an app counts as available and when a delta update fits. The last test runs
 * a table of version pairs through the comparator in both directions, the kind of ordering the
 * delta test relies on.
 */
#include "core/CatalogModels.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// Leaves out the ten keys that the first test treats as optional, so decoding it unchanged shows
// their defaults. Each call builds a new object, which lets a test edit its copy without touching
// the others.
json fullApp()
{
    // The library turns a braced list into an object when every element is a pair that starts with
    // a string, so each inner pair becomes a key and its value.
    return json {
        { "id", "verrowind" },
        { "name", "Verrowind" },
        { "bundleID", "com.zarvelline.verrowind" },
        { "appBundleName", "Verrowind.app" },
        { "version", "2.4.1" },
        { "minMacOS", "26.0" },
        { "status", "available" },
        { "summaryEN", "Dialogue editor" },
        { "summaryRU", "Редактор диалогов" },
        { "changelogEN", "Faster waveform view" },
        { "changelogRU", "Быстрее отображение волны" },
        { "iconURL", "https://localhost/icons/verrowind.png" },
        { "pageURL", "https://localhost/verrowind" },
        { "downloadURL", "https://localhost/downloads/Verrowind-2.4.1.zip" },
        { "downloadType", "zip" },
        { "sha256", "ab12" },
        { "sizeBytes", 1234 },
    };
}

// Wraps one app entry in an otherwise valid catalog, so a decoding failure can only come from what
// the caller changed in the entry.
QByteArray catalogWith(const json& app)
{
    // json::array spells out that apps is a list. A bare brace list around a single json value is
    // ambiguous in this library and may be read as a copy of that value.
    const json root { { "schemaVersion", 1 },
                      { "generatedAt", "2026-12-20" },
                      { "teamID", "ZQDEVTEAM1" },
                      { "channel", "public" },
                      { "apps", json::array({ app }) } };
    return QByteArray::fromStdString(root.dump());
}

} // namespace

// Absent and null must mean the same for an optional key. A decoder that tested only for the key's
// presence would try to read null as text or a number and fail the second pass.
TEST(CatalogDecoding, optionalKeysTakeTheirDefaultsWhenAbsentOrNull)
{
    json withNulls = fullApp();
    for (const char* key :
         { "summaryKA", "changelogKA", "updateZipURL", "updateSha256", "updateSizeBytes", "updateMinVersion",
           "requireNotarized", "externalRequirementEN", "externalRequirementRU", "externalRequirementKA" }) {
        // Assigning nullptr keeps the key in the object with a null value, which is a different
        // input from leaving the key out.
        withNulls[key] = nullptr;
    }
    for (const json& app : { fullApp(), withNulls }) {
        const CatalogManifest manifest = CatalogManifest::decode(catalogWith(app));
        // An ASSERT, because first() on an empty list is not valid and the checks below need an
        // entry.
        ASSERT_EQ(manifest.apps.size(), 1);
        const CatalogApp& entry = manifest.apps.first();
        EXPECT_EQ(entry.summaryKA, QString());
        EXPECT_EQ(entry.updateSizeBytes, 0u);
        // The default here is true, unlike the empty or zero defaults of the others, so a catalog
        // has to say false outright to turn it off.
        EXPECT_TRUE(entry.requireNotarized);
        EXPECT_EQ(entry.externalRequirementKA, QString());
        // Two ordinary fields are read as well, to show that the nulls beside them did not disturb
        // the rest of the entry.
        EXPECT_EQ(entry.sizeBytes, 1234u);
        EXPECT_EQ(entry.name, QStringLiteral("Verrowind"));
    }
}

TEST(CatalogDecoding, everyFieldIsReadAndUnknownKeysAreIgnored)
{
    json app = fullApp();
    app["summaryKA"] = "დიალოგი";
    app["updateZipURL"] = "https://localhost/u.delta.zip";
    app["updateSha256"] = "cd34";
    // The largest unsigned 64-bit value. Reading it through a signed 64-bit integer or a double
    // would change it, so the comparison below proves the full range survives.
    app["updateSizeBytes"] = 18446744073709551615ull;
    app["updateMinVersion"] = "2.0";
    // Set to the opposite of its default, so a decoder that never read the key would be caught.
    app["requireNotarized"] = false;
    // The unknown value is an object rather than plain text, so ignoring it must work for nested
    // data too.
    app["somethingNew"] = json::object({ { "x", 1 } });
    // catalogWith returns finished bytes, so they are parsed again to add an unknown key at the
    // top level as well as inside the app.
    json root = json::parse(catalogWith(app).toStdString());
    root["futureKey"] = "ignored";
    const CatalogManifest manifest = CatalogManifest::decode(QByteArray::fromStdString(root.dump()));
    EXPECT_EQ(manifest.schemaVersion, 1);
    EXPECT_EQ(manifest.generatedAt, QStringLiteral("2026-12-20"));
    EXPECT_EQ(manifest.channel, QStringLiteral("public"));
    const CatalogApp& entry = manifest.apps.first();
    EXPECT_EQ(entry.summaryKA, QStringLiteral("დიალოგი"));
    EXPECT_EQ(entry.updateSizeBytes, 18446744073709551615ull);
    EXPECT_FALSE(entry.requireNotarized);
    EXPECT_EQ(entry.updateMinVersion, QStringLiteral("2.0"));
}

// Decoding is all or nothing: one bad field in one app must throw rather than skip the app or
// substitute a default.
TEST(CatalogDecoding, aWrongTypeAnywhereFailsTheWholeCatalog)
{
    struct Row
    {
        const char* key;
        json value; // null json with erase=true removes the key
        bool erase;
    };
    // No value is converted to the expected type: 1.5 is not cut to 1, the text "1234" is not read
    // as a number, and 1 does not stand for true. Optional keys are just as strict once they hold
    // something other than null. The name row shows that null is refused where a value is
    // required.
    const Row rows[] = {
        { "summaryKA", 5, false },
        { "sizeBytes", -1, false },
        { "sizeBytes", 1.5, false },
        { "sizeBytes", "1234", false },
        { "sha256", nullptr, true },
        { "name", nullptr, false },
        { "updateSizeBytes", -3, false },
        { "requireNotarized", "yes", false },
        { "requireNotarized", 1, false },
        { "version", 2, false },
        { "downloadType", json::array(), false },
    };
    for (const Row& row : rows) {
        // Each row starts from a fresh valid entry, so only its own change can cause the throw.
        json app = fullApp();
        // A missing key needs its own path, because assigning null would leave the key present and
        // test a different case.
        if (row.erase) {
            app.erase(row.key);
        } else {
            app[row.key] = row.value;
        }
        EXPECT_THROW(CatalogManifest::decode(catalogWith(app)), CatalogDecodingError)
            << row.key << " " << row.value;
    }
    // Text that does not parse, then valid JSON whose root is a list instead of an object, must
    // end in the same error type.
    EXPECT_THROW(CatalogManifest::decode("not json"), CatalogDecodingError);
    EXPECT_THROW(CatalogManifest::decode("[]"), CatalogDecodingError);
    // A fractional schema version is refused, not rounded down to 1.
    EXPECT_THROW(CatalogManifest::decode(
                     R"({"schemaVersion":1.5,"generatedAt":"","teamID":"","channel":"","apps":[]})"),
                 CatalogDecodingError);
    // Here the apps key itself is missing. That is an error and does not count as an empty
    // catalog.
    EXPECT_THROW(CatalogManifest::decode(R"({"schemaVersion":1,"generatedAt":"","teamID":"","channel":""})"),
                 CatalogDecodingError);
}

// Whatever the JSON library refuses, a syntax error or a number it cannot
// hold, reaches the caller as the catalog decoding error and nothing else.
TEST(CatalogDecoding, everyLibraryFailureIsTheCatalogDecodingError)
{
    const std::string valid = catalogWith(fullApp()).toStdString();
    // 1e400 and 1e999 exceed the range of a double, so the parser refuses them, even under an
    // unknown key that decoding would otherwise ignore. The byte FF can never occur in UTF-8; that
    // case uses an ordinary literal because a raw string would not turn the escape into a byte.
    // The last two are a catalog cut in half and no input at all.
    const std::string cases[] = {
        R"({"schemaVersion":1e400,"generatedAt":"","teamID":"","channel":"","apps":[]})",
        R"({"schemaVersion":1,"generatedAt":"","teamID":"","channel":"","apps":[],"unknown":-1e400})",
        R"({"schemaVersion":1,"generatedAt":"","teamID":"","channel":"","apps":[{"sizeBytes":1e999}]})",
        "{\"schemaVersion\":1,\"generatedAt\":\"\xff\",\"teamID\":\"\",\"channel\":\"\",\"apps\":[]}",
        valid.substr(0, valid.size() / 2),
        "",
    };
    for (const std::string& text : cases) {
        // Caught by hand instead of with EXPECT_THROW, because the message is checked along with
        // the type.
        try {
            CatalogManifest::decode(QByteArray::fromStdString(text));
            ADD_FAILURE() << "decoded: " << text;
        } catch (const CatalogDecodingError& error) {
            const std::string message = error.what();
            // With a start position of 0, rfind can match only at the very beginning, so a result
            // of 0 means the message has this prefix.
            EXPECT_EQ(message.rfind("The catalog could not be read because it isn't ", 0), 0) << message;
            // The library starts its own messages with this tag, so finding it would mean its
            // wording had leaked through to the user.
            EXPECT_EQ(message.find("[json.exception"), std::string::npos) << message;
        } catch (const std::exception& other) {
            ADD_FAILURE() << "not the decoding error: " << other.what() << " for " << text;
        }
    }
}

// Availability needs the exact status word plus a download address and a checksum that are not
// empty.
TEST(CatalogApp, availabilityIsExact)
{
    CatalogApp app = CatalogManifest::decode(catalogWith(fullApp())).apps.first();
    EXPECT_TRUE(app.isAvailable());
    struct Row
    {
        QString status, downloadURL, sha256;
        bool expected;
    };
    // The status is compared with its case and spaces intact, so a capital letter or a trailing
    // space is enough to fail. The address and checksum are only tested for being empty, which is
    // why a single space passes for both.
    const Row rows[] = {
        { QStringLiteral("Available"), QStringLiteral("u"), QStringLiteral("s"), false },
        { QStringLiteral("available "), QStringLiteral("u"), QStringLiteral("s"), false },
        { QStringLiteral("available"), QStringLiteral("u"), QString(), false },
        { QStringLiteral("available"), QString(), QStringLiteral("s"), false },
        { QStringLiteral("available"), QStringLiteral(" "), QStringLiteral(" "), true },
        { QStringLiteral("soon"), QStringLiteral("u"), QStringLiteral("s"), false },
    };
    for (const Row& row : rows) {
        // The same app is reused, so all three fields are set on every row and nothing carries
        // over from the one before.
        app.status = row.status;
        app.downloadURL = row.downloadURL;
        app.sha256 = row.sha256;
        EXPECT_EQ(app.isAvailable(), row.expected) << row.status.toStdString();
    }
}

// A delta needs its address, its checksum and a known installed version that is not below the
// minimum. The steps below change one of these at a time.
TEST(CatalogApp, deltaFitsTheInstalledVersion)
{
    CatalogApp app;
    app.updateZipURL = QStringLiteral("https://localhost/p.delta.zip");
    app.updateSha256 = QStringLiteral("aa");
    app.updateMinVersion = QStringLiteral("1.4");
    // The minimum is inclusive: 1.4.0 equals 1.4 because missing parts count as 0. In 1.3.9 the
    // second part, 3, is below 4, so the 9 after it no longer matters.
    EXPECT_TRUE(app.canUseDelta(QStringLiteral("1.4.0")));
    EXPECT_TRUE(app.canUseDelta(QStringLiteral("1.5")));
    EXPECT_FALSE(app.canUseDelta(QStringLiteral("1.3.9")));
    // Without an installed version there is nothing to apply a delta to, and an empty version is
    // treated the same way, not as version 0.
    EXPECT_FALSE(app.canUseDelta(std::nullopt));
    EXPECT_FALSE(app.canUseDelta(QString()));
    // An empty minimum means no lower limit, so even 0.1 qualifies.
    app.updateMinVersion.clear();
    EXPECT_TRUE(app.canUseDelta(QStringLiteral("0.1")));
    app.updateSha256.clear();
    EXPECT_FALSE(app.canUseDelta(QStringLiteral("1.4.0")));
    // The checksum is put back first, so the next refusal can only come from the missing address.
    app.updateSha256 = QStringLiteral("aa");
    app.updateZipURL.clear();
    EXPECT_FALSE(app.canUseDelta(QStringLiteral("1.4.0")));
}

TEST(VersionComparator, comparesDottedNumbers)
{
    struct Row
    {
        QString a, b;
        int expected;
    };
    // Parts compare as numbers, so 1.10 beats 1.9. The row with 3b4 expects a win over 4, which
    // fits its digits being joined to 34; stopping at the letter would give 3 and a loss. An empty
    // part is dropped, not counted as 0: 1..2 equals 1.2, while 1.0.2 would be lower. The pair
    // ending in 5807 and 5806 sits at the top of the signed 64-bit range, where a double could not
    // tell the two apart.
    const Row rows[] = {
        { QStringLiteral("1.10"), QStringLiteral("1.9"), 1 },
        { QStringLiteral("2.0"), QStringLiteral("2.0.0"), 0 },
        { QStringLiteral("1.2"), QStringLiteral("1.2.0.0"), 0 },
        { QStringLiteral("1.9.9"), QStringLiteral("2"), -1 },
        { QStringLiteral("1.2.3b4"), QStringLiteral("1.2.4"), 1 },
        { QStringLiteral("abc"), QStringLiteral("0"), 0 },
        { QString(), QStringLiteral("0.0"), 0 },
        { QStringLiteral("v1.2"), QStringLiteral("1.2"), 0 },
        { QStringLiteral("1.2-beta"), QStringLiteral("1.2"), 0 },
        { QStringLiteral("1..2"), QStringLiteral("1.2"), 0 },
        { QStringLiteral("007"), QStringLiteral("7"), 0 },
        // A non-ASCII number character makes its part 0: Arabic-Indic 3, superscript 2, Roman numeral.
        { QStringLiteral("1.٣"), QStringLiteral("1.0"), 0 },
        { QStringLiteral("1.²"), QStringLiteral("1"), 0 },
        { QStringLiteral("1.Ⅳ"), QStringLiteral("1.0"), 0 },
        // Overflow counts 0.
        { QStringLiteral("1.99999999999999999999"), QStringLiteral("1.0"), 0 },
        { QStringLiteral("1.9223372036854775807"), QStringLiteral("1.9223372036854775806"), 1 },
        { QStringLiteral("3"), QStringLiteral("10"), -1 },
    };
    for (const Row& row : rows) {
        EXPECT_EQ(VersionComparator::compare(row.a, row.b), row.expected)
            << row.a.toStdString() << " vs " << row.b.toStdString();
        // Swapping the arguments must flip the sign, and a tie stays 0, so each row also checks
        // the opposite order.
        EXPECT_EQ(VersionComparator::compare(row.b, row.a), -row.expected);
    }
}
