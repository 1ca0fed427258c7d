// The delta engine: the path rule, the manifest, building and applying patches.

#include "delta/DeltaEngine.h"

#include "DeltaTestSupport.h"
#include "core/CatalogSecurity.h"
#include "core/QuorJobController.h"
#include "platform/Bundle.h"
#include "platform/Files.h"
#include "support/BundleBuilder.h"
#include "support/ErrorCapture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using deltatest::ArchiveEntry;
using Type = ArchiveEntry::Type;

namespace {

const QString kBundleID = QStringLiteral("com.zarvelline.verrowind");

// Asks testRoot() at each use, so nothing depends on the order in which static objects are set up.
QString root()
{
    return testsupport::testRoot() + QStringLiteral("/work");
}

// Runs `body` and returns the message of the error it throws (empty when none).
template<typename F> QString failureOf(F&& body)
{
    return testsupport::errorMessageOf(std::forward<F>(body));
}

// Stricter than failureOf: the body must throw a QuorError that is not a cancellation. Another
// exception, or none, is recorded as a failure and gives an empty string, so a comparison with the
// expected message fails as well and shows which call was meant.
QString expectQuorError(const std::function<void()>& body)
{
    try {
        body();
    } catch (const QuorError& error) {
        EXPECT_FALSE(error.isCancellation());
        return error.message();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not a QuorError: " << error.what();
        return {};
    }
    // Reached only when the body returned normally, since both handlers return.
    ADD_FAILURE() << "nothing was thrown";
    return {};
}

} // namespace

// ---- The path rule -----------------------------------------------------------

TEST(DeltaPathRule, judgesEveryPieceBetweenSlashes)
{
    // The path is cut at the slashes, and it is refused when a piece is empty, "." or "..".
    // "/Contents/x" starts with an empty piece, "Contents//x" has one inside and "Contents/" ends
    // with one. "..." and "..a" are ordinary names, and so is a piece with backslashes, which
    // separate nothing on Linux. A NUL is refused because a system call would end the path there
    // and use another name than the one judged.
    const struct
    {
        QString path;
        bool safe;
    } cases[] = {
        { QStringLiteral("Contents/MacOS/Tool"), true },
        { QStringLiteral("Tool"), true },
        { QStringLiteral("Contents/.hidden"), true },
        { QStringLiteral("Contents/.../x"), true },
        { QStringLiteral("Contents/..a"), true },
        { QStringLiteral("Contents\\..\\x"), true },
        { QStringLiteral("Contents/ spaced /x"), true },
        { QString(), false },
        { QStringLiteral("/Contents/x"), false },
        { QStringLiteral("../x"), false },
        { QStringLiteral("Contents/../x"), false },
        { QStringLiteral("Contents/.."), false },
        { QStringLiteral(".."), false },
        { QStringLiteral("."), false },
        { QStringLiteral("Contents/./x"), false },
        { QStringLiteral("Contents//x"), false },
        { QStringLiteral("Contents/"), false },
        { QStringLiteral("Contents/x") + QChar(0) + QStringLiteral("y"), false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeltaEngine::isSafeRelativePath(c.path), c.safe) << c.path.toStdString();
    }
}

TEST(DeltaPathRule, ordersByCodePoints)
{
    // "A" is 0x41 and "a" is 0x61, so capitals come first, and a path comes before the longer
    // paths that start with it. U+1F600 is stored as D83D DE00; a comparison of the UTF-16 units
    // would put D83D before FF21 and turn the order around.
    DeltaEngine::CodePointLess less;
    EXPECT_TRUE(less(QStringLiteral("Contents/A"), QStringLiteral("Contents/a")));
    EXPECT_TRUE(less(QStringLiteral("Contents"), QStringLiteral("Contents/a")));
    EXPECT_FALSE(less(QStringLiteral("b"), QStringLiteral("a")));
    // U+1F600 (a surrogate pair in UTF-16) comes after U+FF21.
    EXPECT_TRUE(less(QString(QChar(0xFF21)), QString::fromUcs4(U"\U0001F600")));
    EXPECT_FALSE(less(QString::fromUcs4(U"\U0001F600"), QString(QChar(0xFF21))));
}

// ---- The manifest -------------------------------------------------------------

namespace {

// The three counts are different numbers, so a decoder that mixed up two of them would be caught.
nlohmann::json sampleManifestJson()
{
    return nlohmann::json::parse(R"({
        "schemaVersion": 1, "bundleID": "com.zarvelline.verrowind", "appBundleName": "Verrowind.app",
        "targetVersion": "2.0", "minBaseVersion": "", "removePaths": ["Contents/a", "Contents/b"],
        "changedCount": 3, "removedCount": 2, "unchangedCount": 7 })");
}

QByteArray bytesOf(const nlohmann::json& json)
{
    return QByteArray::fromStdString(json.dump());
}

} // namespace

TEST(DeltaManifestTest, decodesAllNineKeysAndIgnoresOthers)
{
    nlohmann::json json = sampleManifestJson();
    json["comment"] = "ignored";
    const DeltaManifest manifest = DeltaManifest::decode(bytesOf(json));
    EXPECT_EQ(manifest.schemaVersion, 1);
    EXPECT_EQ(manifest.bundleID, kBundleID);
    EXPECT_EQ(manifest.appBundleName, QStringLiteral("Verrowind.app"));
    EXPECT_EQ(manifest.targetVersion, QStringLiteral("2.0"));
    EXPECT_EQ(manifest.minBaseVersion, QString());
    EXPECT_EQ(manifest.removePaths,
              QStringList({ QStringLiteral("Contents/a"), QStringLiteral("Contents/b") }));
    EXPECT_EQ(manifest.changedCount, 3);
    EXPECT_EQ(manifest.removedCount, 2);
    EXPECT_EQ(manifest.unchangedCount, 7);
    // Encoding and decoding again must give an equal manifest, which ties the two directions
    // together.
    EXPECT_EQ(DeltaManifest::decode(manifest.encode()), manifest);
}

TEST(DeltaManifestTest, encodesPrettyWithSortedKeys)
{
    DeltaManifest manifest = DeltaManifest::decode(bytesOf(sampleManifestJson()));
    // Quotes need escaping in JSON and the umlaut takes two bytes in UTF-8, so this version shows
    // whether the text survives both.
    manifest.targetVersion = QStringLiteral("2.0 \"beta\" ü");
    const QByteArray text = manifest.encode();
    EXPECT_TRUE(text.contains('\n'));
    const char* keys[] = { "appBundleName", "bundleID",      "changedCount",  "minBaseVersion", "removePaths",
                           "removedCount",  "schemaVersion", "targetVersion", "unchangedCount" };
    // Starting at -1 lets the first key stand at any position. A key that is absent gives -1 from
    // indexOf, which is not greater than the last position, so the same check catches it.
    qsizetype last = -1;
    for (const char* key : keys) {
        // The quotes belong to the search: without them "changedCount" would also be found inside
        // "unchangedCount".
        const qsizetype at = text.indexOf(QByteArray("\"") + key + "\"");
        EXPECT_GT(at, last) << key;
        last = at;
    }
    EXPECT_EQ(DeltaManifest::decode(text).targetVersion, manifest.targetVersion);
}

TEST(DeltaManifestTest, refusesMissingNullOrMistypedKeys)
{
    const char* keys[]
        = { "schemaVersion", "bundleID",     "appBundleName", "targetVersion", "minBaseVersion",
            "removePaths",   "changedCount", "removedCount",  "unchangedCount" };
    for (const char* key : keys) {
        // None of the three values fits a key of the manifest: null has no type to use, 1.5 is
        // neither a whole number nor a string, and an object is not an array.
        for (const nlohmann::json& replacement :
             { nlohmann::json(nullptr), nlohmann::json(1.5), nlohmann::json::object() }) {
            nlohmann::json json = sampleManifestJson();
            json[key] = replacement;
            EXPECT_THROW(DeltaManifest::decode(bytesOf(json)), std::exception) << key << " = " << replacement;
        }
        // Starts again from a complete manifest, so the erased key is the only thing wrong and the
        // message has to name it.
        nlohmann::json json = sampleManifestJson();
        json.erase(key);
        const QString message = failureOf([&] { DeltaManifest::decode(bytesOf(json)); });
        EXPECT_TRUE(message.contains(QLatin1String(key))) << message.toStdString();
    }
    // Integers must be integers, strings strings, paths an array of strings.
    const std::pair<const char*, nlohmann::json> mistyped[] = {
        { "schemaVersion", "1" },
        { "schemaVersion", 1.0 },
        { "bundleID", 5 },
        { "removePaths", "Contents/a" },
        { "removePaths", { 1 } },
        { "unchangedCount", true },
        { "changedCount", 18446744073709551615ull },
    };
    for (const auto& [key, value] : mistyped) {
        nlohmann::json json = sampleManifestJson();
        json[key] = value;
        EXPECT_THROW(DeltaManifest::decode(bytesOf(json)), std::exception) << key << " = " << value;
    }
    // A wrong top-level type, a text that breaks off and no text at all must fail too, instead of
    // giving a manifest with default values.
    EXPECT_THROW(DeltaManifest::decode("[]"), std::exception);
    EXPECT_THROW(DeltaManifest::decode("{"), std::exception);
    EXPECT_THROW(DeltaManifest::decode(QByteArray()), std::exception);
}

// ---- Building and applying: the fixture pairs ---------------------------------

namespace {

// One item of a fixture bundle, relative to the bundle folder.
struct Item
{
    QString path;
    char kind = 'f'; // 'f' file, 'l' link, 'd' (empty) folder
    QByteArray data; // bytes or link target
    // Used for files alone; links and folders take no mode from the table.
    int perms = 0644;
};

// The values go into the XML without escaping, so they must not contain characters such as "&" or
// "<".
QString infoPlist(const QString& bundleID, const QString& version)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                          "<key>CFBundleIdentifier</key><string>%1</string>"
                          "<key>CFBundleShortVersionString</key><string>%2</string></dict></plist>\n")
        .arg(bundleID, version);
}

// Writes Verrowind.app from the table (over the builder's Info.plist and
// executable) into the folder of `bundle`.
void writeBundle(const QString& bundle, const std::vector<Item>& items,
                 const QString& version = QStringLiteral("2.0"))
{
    // The bundle name is the last component of the path and the builder gets its parent, so the
    // bundle ends up at the given path.
    testsupport::BundleLayout layout;
    layout.name = QFileInfo(bundle).fileName();
    layout.identifier = kBundleID;
    layout.version = version;
    layout.executable = QStringLiteral("Verrowind");
    for (const Item& item : items) {
        // A letter other than these three adds nothing and reports nothing, so a typing error in a
        // table would leave the item out.
        switch (item.kind) {
        case 'f':
            layout.entries.push_back(testsupport::fileEntry(item.path, item.data, item.perms));
            break;
        case 'l':
            layout.entries.push_back(testsupport::linkEntry(item.path, item.data));
            break;
        case 'd':
            layout.entries.push_back(testsupport::folderEntry(item.path));
            break;
        }
    }
    testsupport::BundleBuilder::build(layout, QFileInfo(bundle).absolutePath());
}

// One pair of bundles with the result that both directions must give: the patch built from it and
// the bundle that applying the patch produces.
struct PairCase
{
    const char* name;
    std::vector<Item> base;
    std::vector<Item> target;
    // Files and links of the target that are new or differ from the base, in free order; the test
    // sorts them before it compares.
    QStringList changed;
    // Must be written in the order of the manifest, because the test compares the two lists as
    // they are.
    QStringList removed;
    // Counts files and links but not folders, and includes the Info.plist that the builder adds.
    qint64 unchanged;
    // Folders the result holds although no carried entry lies in them, and
    // folders of the target the result does not have.
    QStringList emptyFoldersLeft;
    QStringList foldersMissing;
};

// Four items here and the builder's Info.plist make the five entries that the counts below start
// from. a.txt and b.txt have the same size but different bytes, so a comparison by size alone
// would not do.
const std::vector<Item> kCommon = {
    { QStringLiteral("Contents/MacOS/Verrowind"), 'f', "#!/bin/sh\necho verrowind\n", 0755 },
    { QStringLiteral("Contents/Resources/a.txt"), 'f', "aaaa" },
    { QStringLiteral("Contents/Resources/b.txt"), 'f', "bbbb" },
    { QStringLiteral("Contents/Resources/current"), 'l', "a.txt" },
};

// Returns a changed copy of the list. Items with a path from `more` are erased first, so a new
// item replaces the old one and no path is listed twice; `drop` takes paths out without a
// replacement. with(kCommon, {kA with "abcd"}) still has four items, one of them with new bytes.
std::vector<Item> with(std::vector<Item> items, const std::vector<Item>& more, const QStringList& drop = {})
{
    std::erase_if(items, [&](const Item& item) {
        return drop.contains(item.path)
            || std::any_of(more.begin(), more.end(), [&](const Item& m) { return m.path == item.path; });
    });
    items.insert(items.end(), more.begin(), more.end());
    return items;
}

const QString kExe = QStringLiteral("Contents/MacOS/Verrowind");
const QString kA = QStringLiteral("Contents/Resources/a.txt");
const QString kCurrent = QStringLiteral("Contents/Resources/current");

// Each pair changes one aspect of the common bundle, so a failing name points to the rule that
// broke. Folders are not entries of a patch, which gives the two cases where the result differs
// from the target: an empty new folder is not carried over, and a folder emptied by removals
// stays.
std::vector<PairCase> pairCases()
{
    // The unchanged counts start from 5. "permissionOnly" changes one mode and leaves 4.
    // "movedFile" also leaves 4, because a move is a new path plus a removal. "hiddenFiles" has
    // the 5 and .bundlemeta, so 6; "linkToFolder" has the 5 and the link Kit/lib, whose text stays
    // the same although it now leads to other bytes, so 6 as well. In the last two pairs a name
    // changes between file and folder, so the old entries must be gone before the new ones can be
    // written.
    return {
        { "identical", kCommon, kCommon, {}, {}, 5 },
        { "permissionOnly",
          kCommon,
          with(kCommon, { { kExe, 'f', "#!/bin/sh\necho verrowind\n", 0700 } }),
          { kExe },
          {},
          4 },
        { "sameSizeOtherBytes", kCommon, with(kCommon, { { kA, 'f', "abcd" } }), { kA }, {}, 4 },
        { "linkRetargeted", kCommon, with(kCommon, { { kCurrent, 'l', "b.txt" } }), { kCurrent }, {}, 4 },
        { "linkReplacedByFile", kCommon, with(kCommon, { { kCurrent, 'f', "a.txt" } }), { kCurrent }, {}, 4 },
        { "movedFile",
          kCommon,
          with(kCommon, { { QStringLiteral("Contents/Resources/moved/a.txt"), 'f', "aaaa" } }, { kA }),
          { QStringLiteral("Contents/Resources/moved/a.txt") },
          { kA },
          4 },
        { "hiddenFiles",
          with(kCommon,
               { { QStringLiteral("Contents/.hidden"), 'f', "one" },
                 { QStringLiteral("Contents/Resources/.DS_Store"), 'f', "x" },
                 { QStringLiteral(".bundlemeta"), 'f', "same" } }),
          with(kCommon,
               { { QStringLiteral("Contents/.hidden"), 'f', "two" },
                 { QStringLiteral("Contents/.new/.inner"), 'f', "new" },
                 { QStringLiteral(".bundlemeta"), 'f', "same" } }),
          { QStringLiteral("Contents/.hidden"), QStringLiteral("Contents/.new/.inner") },
          { QStringLiteral("Contents/Resources/.DS_Store") },
          6 },
        { "emptyFolderOnlyInTarget",
          kCommon,
          with(kCommon, { { QStringLiteral("Contents/Plugins"), 'd' } }),
          {},
          {},
          5,
          {},
          { QStringLiteral("Contents/Plugins") } },
        { "folderOnlyInBase",
          with(kCommon,
               { { QStringLiteral("Contents/Old/x"), 'f', "x" },
                 { QStringLiteral("Contents/Old/deep/y"), 'l', "../x" },
                 { QStringLiteral("Contents/Old/deep/empty"), 'd' } }),
          kCommon,
          {},
          { QStringLiteral("Contents/Old/deep/y"), QStringLiteral("Contents/Old/x") },
          5,
          { QStringLiteral("Contents/Old"), QStringLiteral("Contents/Old/deep"),
            QStringLiteral("Contents/Old/deep/empty") } },
        { "linkToFolder",
          with(kCommon,
               { { QStringLiteral("Contents/Frameworks/Kit/Versions/A/lib"), 'f', "libA", 0755 },
                 { QStringLiteral("Contents/Frameworks/Kit/Versions/Current"), 'l', "A" },
                 { QStringLiteral("Contents/Frameworks/Kit/lib"), 'l', "Versions/Current/lib" } }),
          with(kCommon,
               { { QStringLiteral("Contents/Frameworks/Kit/Versions/B/lib"), 'f', "libB", 0755 },
                 { QStringLiteral("Contents/Frameworks/Kit/Versions/Current"), 'l', "B" },
                 { QStringLiteral("Contents/Frameworks/Kit/lib"), 'l', "Versions/Current/lib" } }),
          { QStringLiteral("Contents/Frameworks/Kit/Versions/B/lib"),
            QStringLiteral("Contents/Frameworks/Kit/Versions/Current") },
          { QStringLiteral("Contents/Frameworks/Kit/Versions/A/lib") },
          6,
          { QStringLiteral("Contents/Frameworks/Kit/Versions/A") } },
        { "fileReplacedByFolder",
          with(kCommon, { { QStringLiteral("Contents/Resources/thing"), 'f', "file" } }),
          with(kCommon, { { QStringLiteral("Contents/Resources/thing/inner"), 'f', "inner" } }),
          { QStringLiteral("Contents/Resources/thing/inner") },
          { QStringLiteral("Contents/Resources/thing") },
          5 },
        { "folderReplacedByFile",
          with(kCommon,
               { { QStringLiteral("Contents/Resources/thing/inner"), 'f', "inner" },
                 { QStringLiteral("Contents/Resources/thing/sub/more"), 'f', "more" } }),
          with(kCommon, { { QStringLiteral("Contents/Resources/thing"), 'f', "file" } }),
          { QStringLiteral("Contents/Resources/thing") },
          { QStringLiteral("Contents/Resources/thing/inner"),
            QStringLiteral("Contents/Resources/thing/sub/more") },
          5 },
    };
}

// gtest finds this function through the namespace of PairCase and prints the name instead of a
// dump of the object, so it has to stay in the same namespace.
void PrintTo(const PairCase& c, std::ostream* out)
{
    *out << c.name;
}

class DeltaRoundTrip : public ::testing::TestWithParam<PairCase>
{
};

// With an empty argument it gives the bare prefix, and the round trip uses the length of that to
// cut entry names back to bundle paths.
QString payloadName(const QString& relative)
{
    return QStringLiteral("payload/Verrowind.app/") + relative;
}

} // namespace

TEST_P(DeltaRoundTrip, buildsTheExpectedPatchAndReproducesTheTarget)
{
    const PairCase& c = GetParam();
    const QString base = root() + QStringLiteral("/old/Verrowind.app");
    const QString target = root() + QStringLiteral("/new/Verrowind.app");
    writeBundle(base, c.base);
    writeBundle(target, c.target);
    // Taken before anything is built, so the comparison at the end covers both making and applying
    // the patch.
    const deltatest::Tree baseBefore = deltatest::snapshot(base, true);

    const QString out = root() + QStringLiteral("/out/Verrowind-2.0.delta.zip");
    // The last argument is the lowest base version, which must turn up unchanged in the manifest.
    const DeltaBuildReport report = DeltaEngine::makeDelta(base, target, out, QStringLiteral("1.0"));
    EXPECT_EQ(report.zipURL, out);
    EXPECT_EQ(report.sha256, CatalogSecurity::sha256Hex(out));
    EXPECT_EQ(report.sizeBytes, quint64(QFileInfo(out).size()));
    EXPECT_EQ(report.changedCount, c.changed.size());
    EXPECT_EQ(report.removedCount, c.removed.size());
    EXPECT_EQ(report.unchangedCount, c.unchanged);
    EXPECT_TRUE(deltatest::temporaryItems(QStringLiteral("QuorDeltaMake_")).isEmpty());
    // The finished archive has to be the single entry of the folder, hidden files included.
    EXPECT_EQ(QDir(root() + QStringLiteral("/out"))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList { QStringLiteral("Verrowind-2.0.delta.zip") });

    // The archive as an independent reader sees it.
    const std::vector<ArchiveEntry> entries = deltatest::readZip(out);
    const deltatest::Tree targetTree = deltatest::snapshot(target);
    bool sawManifest = false;
    bool sawPayloadFolder = false;
    QStringList carried;
    for (const ArchiveEntry& entry : entries) {
        // The manifest is the one entry outside the payload folder. It must agree with the table
        // and therefore with the report checked above.
        if (entry.name == QLatin1String("delta_manifest.json")) {
            sawManifest = true;
            const DeltaManifest manifest = DeltaManifest::decode(entry.data);
            EXPECT_EQ(manifest.schemaVersion, 1);
            EXPECT_EQ(manifest.bundleID, kBundleID);
            EXPECT_EQ(manifest.appBundleName, QStringLiteral("Verrowind.app"));
            EXPECT_EQ(manifest.targetVersion, QStringLiteral("2.0"));
            EXPECT_EQ(manifest.minBaseVersion, QStringLiteral("1.0"));
            EXPECT_EQ(manifest.removePaths, c.removed);
            EXPECT_EQ(manifest.changedCount, c.changed.size());
            EXPECT_EQ(manifest.removedCount, c.removed.size());
            EXPECT_EQ(manifest.unchangedCount, c.unchanged);
            continue;
        }
        ASSERT_TRUE(entry.name.startsWith(QLatin1String("payload/"))) << entry.name.toStdString();
        if (entry.type == Type::Folder) {
            // Folder entries are not counted as carried content, but the bundle's own folder must
            // be there even when nothing changed. For "identical" it is all the payload there is,
            // and applying needs it to find the payload.
            sawPayloadFolder |= entry.name == QLatin1String("payload/Verrowind.app/");
            continue;
        }
        // An entry under another bundle name would lose the wrong part of its path here, and the
        // lookup in the target would then fail.
        const QString relative = entry.name.mid(payloadName(QString()).size());
        carried.append(relative);
        const auto it = targetTree.find(relative);
        ASSERT_NE(it, targetTree.end()) << relative.toStdString();
        // A link must be stored as a link with its own text. Following it would store the content
        // of a.txt in place of "a.txt".
        if (it->second.kind == 'l') {
            EXPECT_EQ(entry.type, Type::Symlink) << relative.toStdString();
            EXPECT_EQ(entry.target.toUtf8(), it->second.data) << relative.toStdString();
        } else {
            EXPECT_EQ(entry.type, Type::File) << relative.toStdString();
            EXPECT_EQ(entry.data, it->second.data) << relative.toStdString();
            // The mode has to be in the archive, since for "permissionOnly" it is the whole
            // difference.
            EXPECT_EQ(entry.perms, it->second.perms) << relative.toStdString();
        }
    }
    EXPECT_TRUE(sawManifest);
    EXPECT_TRUE(sawPayloadFolder);
    // The order of the payload is left open, so both lists are sorted. An item carried twice would
    // still make them differ.
    carried.sort();
    QStringList expected = c.changed;
    expected.sort();
    EXPECT_EQ(carried, expected);

    // Applied to a copy of the base, the patch gives the target's files,
    // modes and links; the base itself is untouched.
    const QString stage = root() + QStringLiteral("/stage/Verrowind.app");
    // A null controller means a run without a job that could cancel it.
    DeltaEngine::applyDelta(out, base, stage, kBundleID, QStringLiteral("Verrowind.app"), nullptr);
    const deltatest::Tree result = deltatest::snapshot(stage);
    EXPECT_EQ(result, targetTree) << "result:\n"
                                  << deltatest::describe(result) << "target:\n"
                                  << deltatest::describe(targetTree);
    EXPECT_EQ(deltatest::snapshot(base, true), baseBefore);
    // Folders are checked apart from the snapshots, because these lists name the places where the
    // result and the target may differ in them.
    for (const QString& folder : c.emptyFoldersLeft) {
        EXPECT_TRUE(QFileInfo(stage + QLatin1Char('/') + folder).isDir()) << folder.toStdString();
    }
    for (const QString& folder : c.foldersMissing) {
        EXPECT_FALSE(QFileInfo::exists(stage + QLatin1Char('/') + folder)) << folder.toStdString();
    }
    EXPECT_TRUE(deltatest::temporaryItems(QStringLiteral("QuorDeltaApply_")).isEmpty());
}

// gtest builds the test names from these strings, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(FixturePairs, DeltaRoundTrip, ::testing::ValuesIn(pairCases()),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// Two versions of the same bundle, only the version in Info.plist changed.
class DeltaBuild : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The base gets version 1.0 and the target the default 2.0, which makes Info.plist the one
        // difference between them.
        writeBundle(m_base, kCommon, QStringLiteral("1.0"));
        writeBundle(m_target, kCommon);
    }

    const QString m_base = root() + QStringLiteral("/old/Verrowind.app");
    const QString m_target = root() + QStringLiteral("/new/Verrowind.app");
};

} // namespace

TEST_F(DeltaBuild, replacesAnExistingArchiveAndMakesNothingElse)
{
    const QString out = root() + QStringLiteral("/out/p.delta.zip");
    testsupport::writeFile(out, "an older patch");
    const DeltaBuildReport report = DeltaEngine::makeDelta(m_base, m_target, out, QString());
    EXPECT_EQ(report.changedCount, 1); // Info.plist
    EXPECT_EQ(report.sha256, CatalogSecurity::sha256Hex(out));
    EXPECT_EQ(DeltaManifest::decode(deltatest::readZip(out).back().data).minBaseVersion, QString());

    // A folder standing at the output is replaced as well.
    const QString folderOut = root() + QStringLiteral("/out/folder.delta.zip");
    // The path of the output becomes a folder with content, which a plain rename of a file onto it
    // could not replace.
    testsupport::writeFile(folderOut + QStringLiteral("/inner/file"), "x");
    DeltaEngine::makeDelta(m_base, m_target, folderOut, QString());
    EXPECT_TRUE(QFileInfo(folderOut).isFile());
    // QDir sorts by name, so the expected list has "folder" before "p" whatever the order in which
    // they were made.
    EXPECT_EQ(QDir(root() + QStringLiteral("/out"))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({ QStringLiteral("folder.delta.zip"), QStringLiteral("p.delta.zip") }));
}

TEST_F(DeltaBuild, relativeOutputIsTakenAgainstTheCurrentFolder)
{
    QDir().mkpath(root() + QStringLiteral("/cwd"));
    // The current folder belongs to the whole process, so it is noted here and set back before the
    // results are checked.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(root() + QStringLiteral("/cwd")));
    const DeltaBuildReport report
        = DeltaEngine::makeDelta(m_base, m_target, QStringLiteral("sub/p.delta.zip"), QString());
    QDir::setCurrent(previous);
    // The report names the absolute path, which stays right after the current folder changes. The
    // folder "sub" did not exist and had to be made.
    EXPECT_EQ(report.zipURL, root() + QStringLiteral("/cwd/sub/p.delta.zip"));
    EXPECT_TRUE(QFileInfo(report.zipURL).isFile());
}

TEST_F(DeltaBuild, bundleNameComesFromTheCleanPath)
{
    const QString out = root() + QStringLiteral("/p.delta.zip");
    // Taking the last component of these paths as they stand would give an empty name or ".". The
    // manifest and the payload folder must both have the real bundle name.
    DeltaEngine::makeDelta(m_base + QLatin1Char('/'), m_target + QStringLiteral("/."), out, QString());
    const std::vector<ArchiveEntry> entries = deltatest::readZip(out);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(DeltaManifest::decode(entries.back().data).appBundleName, QStringLiteral("Verrowind.app"));
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const ArchiveEntry& entry) {
        return entry.name == QLatin1String("payload/Verrowind.app/Contents/Info.plist");
    }));
}

TEST_F(DeltaBuild, targetWithoutIdentityFailsBeforeAnyWork)
{
    const QString out = root() + QStringLiteral("/out/p.delta.zip");
    testsupport::writeFile(out, "previous");
    const QString info = m_target + QStringLiteral("/Contents/Info.plist");
    const QByteArray withoutVersion
        = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
          "<string>com.zarvelline.verrowind</string></dict></plist>";
    // A property list that lacks one key and a text that is no property list end in the same
    // message, since in both cases the identity cannot be read.
    for (const QByteArray& plist : { withoutVersion, QByteArray("not a property list") }) {
        testsupport::writeFile(info, plist);
        EXPECT_EQ(expectQuorError([&] { DeltaEngine::makeDelta(m_base, m_target, out, QString()); }),
                  QStringLiteral("Missing CFBundleIdentifier or CFBundleShortVersionString in ") + info);
        // Together with the old archive below, this shows that the identity is read before a
        // working folder is made or the output is touched.
        EXPECT_TRUE(deltatest::temporaryItems(QStringLiteral("QuorDeltaMake_")).isEmpty());
        EXPECT_EQ(testsupport::readFile(out), "previous");
    }

    // A relative target is named by the information file's absolute path.
    const QString previous = QDir::currentPath();
    // Enters the folder of the target, so that its bare name with a trailing slash is a valid
    // path.
    ASSERT_TRUE(QDir::setCurrent(QFileInfo(m_target).absolutePath()));
    const QString relativeMessage = expectQuorError(
        [&] { DeltaEngine::makeDelta(m_base, QStringLiteral("Verrowind.app/"), out, QString()); });
    QDir::setCurrent(previous);
    EXPECT_EQ(relativeMessage,
              QStringLiteral("Missing CFBundleIdentifier or CFBundleShortVersionString in ") + info);
}

TEST_F(DeltaBuild, failureAfterTheWorkingFolderKeepsThePreviousArchive)
{
    // A FIFO cannot be carried: the build fails while it copies the payload.
    const QString fifo = m_target + QStringLiteral("/Contents/Resources/pipe");
    // The pipe exists in the target alone, so there is nothing to compare it with. It counts as
    // new, and the failure comes later, when it is copied.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    const QString out = root() + QStringLiteral("/out/p.delta.zip");
    testsupport::writeFile(out, "previous");
    // failureOf accepts an error of another type too; what matters here is that the message names
    // the pipe.
    const QString message = failureOf([&] { DeltaEngine::makeDelta(m_base, m_target, out, QString()); });
    EXPECT_TRUE(message.contains(fifo)) << message.toStdString();
    EXPECT_EQ(testsupport::readFile(out), "previous");
    EXPECT_TRUE(deltatest::temporaryItems(QStringLiteral("QuorDeltaMake_")).isEmpty());
}

TEST_F(DeltaBuild, fifoInBothBundlesFailsInsteadOfWaiting)
{
    // A path that is in both bundles has to be compared. Opening a FIFO for reading waits until
    // someone opens it for writing, so without a check of the file type this test would hang.
    for (const QString& bundle : { m_base, m_target }) {
        ASSERT_EQ(::mkfifo(QFile::encodeName(bundle + QStringLiteral("/Contents/Resources/pipe")).constData(),
                           0644),
                  0);
    }
    const QString out = root() + QStringLiteral("/out/p.delta.zip");
    const QString message = failureOf([&] { DeltaEngine::makeDelta(m_base, m_target, out, QString()); });
    // The message names the pipe in the base, although the target has one at the same place.
    EXPECT_EQ(message,
              QStringLiteral("Not a regular file: ") + m_base + QStringLiteral("/Contents/Resources/pipe"));
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_TRUE(deltatest::temporaryItems(QStringLiteral("QuorDeltaMake_")).isEmpty());
}

// ---- Applying: crafted patches -------------------------------------------------

namespace {

// Applies hand-made archives to an installed bundle of version 1.0. A test shapes a manifest with
// manifest(), packs it with patch() and runs it with apply() or applyError(). The stage receives
// the patched copy, while m_base and m_outside are places that the run must leave as they were.
class DeltaApply : public ::testing::Test
{
protected:
    void SetUp() override
    {
        writeBundle(m_base, kCommon, QStringLiteral("1.0"));
        QDir().mkpath(m_outside);
    }

    // Gives a manifest that fits the base and the payload of patch(), so a test changes one key to
    // get one failure. The counts do not follow the extra entries a test packs, and such patches
    // still apply.
    nlohmann::json manifest(const QStringList& removals = {}) const
    {
        nlohmann::json removePaths = nlohmann::json::array();
        for (const QString& path : removals) {
            removePaths.push_back(path.toStdString());
        }
        return { { "schemaVersion", 1 },
                 { "bundleID", kBundleID.toStdString() },
                 { "appBundleName", "Verrowind.app" },
                 { "targetVersion", "2.0" },
                 { "minBaseVersion", "" },
                 { "removePaths", removePaths },
                 { "changedCount", 1 },
                 { "removedCount", removals.size() },
                 { "unchangedCount", 3 } };
    }

    // A patch whose payload folder `folder` carries the new Info.plist and
    // `extra` entries (names below the payload folder).
    QString patch(const nlohmann::json& manifestJson, const QString& folder = QStringLiteral("Verrowind.app"),
                  const std::vector<ArchiveEntry>& extra = {}, bool withInfo = true) const
    {
        std::vector<ArchiveEntry> entries {
            { QStringLiteral("delta_manifest.json"), Type::File,
              QByteArray::fromStdString(manifestJson.dump(2)) },
            { QStringLiteral("payload/"), Type::Folder, {}, {}, 0755 },
            { QStringLiteral("payload/") + folder + QLatin1Char('/'), Type::Folder, {}, {}, 0755 },
        };
        // Left out when the test brings an Info.plist of its own among the extra entries;
        // otherwise the archive would hold the same name twice.
        if (withInfo) {
            entries.push_back({ QStringLiteral("payload/") + folder + QStringLiteral("/Contents/Info.plist"),
                                Type::File, infoPlist(kBundleID, QStringLiteral("2.0")).toUtf8() });
        }
        // Taken by value, because the name gets the payload prefix and the list of the caller must
        // stay as it is.
        for (ArchiveEntry entry : extra) {
            entry.name = QStringLiteral("payload/") + folder + QLatin1Char('/') + entry.name;
            entries.push_back(entry);
        }
        // The path is the same at each call, so a patch has to be applied before the next one is
        // made.
        const QString path = root() + QStringLiteral("/patch.delta.zip");
        deltatest::writeZip(path, entries);
        return path;
    }

    void apply(const QString& patchPath, const QString& expectedID = kBundleID,
               const QString& expectedName = QStringLiteral("Verrowind.app"),
               QuorJobController* controller = nullptr)
    {
        DeltaEngine::applyDelta(patchPath, m_base, m_stage, expectedID, expectedName, controller);
    }

    // For runs that must fail: checks the kind of error and also that the working folder is gone,
    // then returns the message for the comparison.
    QString applyError(const QString& patchPath, const QString& expectedID = kBundleID,
                       const QString& expectedName = QStringLiteral("Verrowind.app"))
    {
        const QString message = expectQuorError([&] { apply(patchPath, expectedID, expectedName); });
        EXPECT_TRUE(deltatest::temporaryItems(QStringLiteral("QuorDeltaApply_")).isEmpty());
        return message;
    }

    // Gives an empty string when the stage, its Info.plist or the version is missing, so a
    // comparison with "2.0" fails in these cases without a crash.
    QString stageVersion() const
    {
        const auto info = platform::readInfoPlist(m_stage);
        return info ? info->string(QStringLiteral("CFBundleShortVersionString")).value_or(QString())
                    : QString();
    }

    const QString m_base = root() + QStringLiteral("/installed/Verrowind.app");
    const QString m_stage = root() + QStringLiteral("/stage/Verrowind.app");
    const QString m_outside = root() + QStringLiteral("/outside");
};

} // namespace

TEST_F(DeltaApply, refusesManifestsThatDoNotFit)
{
    nlohmann::json schema2 = manifest();
    schema2["schemaVersion"] = 2;
    // The schema is wrong and the rest is right, so the message shows that the number itself is
    // checked.
    EXPECT_EQ(applyError(patch(schema2)), QStringLiteral("Unsupported delta schemaVersion: 2"));

    nlohmann::json other = manifest();
    other["bundleID"] = "com.zarvelline.paxtollen";
    EXPECT_EQ(applyError(patch(other)), QStringLiteral("Delta bundleID mismatch: com.zarvelline.paxtollen"));

    nlohmann::json wrongVersion = manifest();
    // The payload brings an Info.plist with 2.0, so a manifest that promises 2.1 contradicts the
    // patched bundle. This can be found only after the payload is in place.
    wrongVersion["targetVersion"] = "2.1";
    EXPECT_EQ(applyError(patch(wrongVersion)),
              QStringLiteral("Patched bundle version mismatch: expected 2.1, got 2.0"));

    // The stage without a version: the message ends in ", got ".
    EXPECT_EQ(applyError(patch(manifest(), QStringLiteral("Verrowind.app"),
                               { { QStringLiteral("Contents/Info.plist"), Type::File, "<plist/>" } }, false)),
              QStringLiteral("Patched bundle version mismatch: expected 2.0, got "));
}

TEST_F(DeltaApply, missingKeyOrManifestIsTheDecodingError)
{
    nlohmann::json incomplete = manifest();
    incomplete.erase("unchangedCount");
    // Uses failureOf and not applyError, because a decoding error need not be a QuorError.
    const QString message = failureOf([&] { apply(patch(incomplete)); });
    EXPECT_TRUE(message.contains(QLatin1String("unchangedCount"))) << message.toStdString();

    deltatest::writeZip(root() + QStringLiteral("/nomanifest.zip"),
                        { { QStringLiteral("payload/"), Type::Folder, {}, {}, 0755 } });
    // The wording of this failure is left open; it has to be an error with some text.
    EXPECT_FALSE(failureOf([&] { apply(root() + QStringLiteral("/nomanifest.zip")); }).isEmpty());
    EXPECT_TRUE(deltatest::temporaryItems(QStringLiteral("QuorDeltaApply_")).isEmpty());
}

TEST_F(DeltaApply, bundleIdentifierIsComparedWithoutLetterCase)
{
    apply(patch(manifest()), QStringLiteral("COM.Zarvelline.VERROWIND"));
    EXPECT_EQ(stageVersion(), QStringLiteral("2.0"));
}

TEST_F(DeltaApply, removalsRunInOrderUntilAnUnsafeOne)
{
    // The first path is valid and the second climbs out of the bundle. The order matters: the
    // checks below show that the first removal had already been done in the stage when the second
    // was refused.
    const QString message = applyError(patch(manifest({ kA, QStringLiteral("Contents/../../outside") })));
    EXPECT_EQ(message, QStringLiteral("Unsafe removePath in delta manifest: Contents/../../outside"));
    EXPECT_FALSE(QFileInfo::exists(m_stage + QLatin1Char('/') + kA));
    // The stage is a copy, so a run that breaks off half-way costs the installed bundle nothing.
    EXPECT_TRUE(QFileInfo::exists(m_base + QLatin1Char('/') + kA));
}

TEST_F(DeltaApply, removalsSkipWhatIsMissingAndRemoveDanglingLinks)
{
    const QString dangling = QStringLiteral("Contents/Resources/dangling");
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(m_base + QLatin1Char('/') + dangling).constData()), 0);
    // The four paths are one without a parent folder, the dangling link, one that would lie below
    // the plain file a.txt, and a whole folder. The first and third name nothing that exists and
    // are passed over; the fourth goes with its content, which is why the order leaves it last.
    apply(patch(manifest({ QStringLiteral("Contents/Nothing/here"), dangling, kA + QStringLiteral("/below"),
                           QStringLiteral("Contents/Resources") })));
    EXPECT_EQ(stageVersion(), QStringLiteral("2.0"));
    struct stat st = {};
    // lstat looks at the link itself. QFileInfo::exists follows it and would report a dangling
    // link as absent even if it were still there.
    EXPECT_NE(::lstat(QFile::encodeName(m_stage + QLatin1Char('/') + dangling).constData(), &st), 0);
    EXPECT_FALSE(QFileInfo::exists(m_stage + QStringLiteral("/Contents/Resources")));
    EXPECT_TRUE(QFileInfo::exists(m_stage + QLatin1Char('/') + kExe));
}

TEST_F(DeltaApply, choosesThePayloadFolderByManifestNameThenExpectedName)
{
    // Only the expected name is there.
    apply(patch(manifest(), QStringLiteral("Installed.app")), kBundleID, QStringLiteral("Installed.app"));
    EXPECT_EQ(stageVersion(), QStringLiteral("2.0"));

    // A manifest name that is not one safe component names no folder.
    for (const char* name : { "a/b", "..", "", "." }) {
        nlohmann::json json = manifest();
        json["appBundleName"] = name;
        EXPECT_EQ(applyError(patch(json, QStringLiteral("Other.app"))),
                  QStringLiteral("Delta payload directory not found"))
            << name;
        apply(patch(json, QStringLiteral("Verrowind.app")));
        EXPECT_EQ(stageVersion(), QStringLiteral("2.0")) << name;
    }
    // Neither name fits.
    EXPECT_EQ(applyError(patch(manifest(), QStringLiteral("Other.app")), kBundleID, QStringLiteral("../x")),
              QStringLiteral("Delta payload directory not found"));
}

TEST_F(DeltaApply, replacesAnEarlierStageWithAFreshCopyOfTheBase)
{
    testsupport::writeFile(m_stage + QStringLiteral("/Contents/leftover"), "old stage");
    apply(patch(manifest()));
    EXPECT_FALSE(QFileInfo::exists(m_stage + QStringLiteral("/Contents/leftover")));
    EXPECT_EQ(testsupport::readFile(m_stage + QLatin1Char('/') + kA), "aaaa");
    // The patch does not carry the executable, so its mode can come only from the copy of the
    // base.
    EXPECT_EQ(QFileInfo(m_stage + QLatin1Char('/') + kExe).permissions() & QFile::ExeOwner, QFile::ExeOwner);

    // A file at the stage location is replaced too.
    QDir(m_stage).removeRecursively();
    testsupport::writeFile(m_stage, "a file");
    apply(patch(manifest()));
    EXPECT_TRUE(QFileInfo(m_stage).isDir());
}

TEST_F(DeltaApply, baseNamedThroughALinkIsOnlyRead)
{
    const deltatest::Tree before = deltatest::snapshot(m_base, true);
    const QString link = root() + QStringLiteral("/linked/Verrowind.app");
    QDir().mkpath(QFileInfo(link).absolutePath());
    ASSERT_EQ(::symlink(QFile::encodeName(m_base).constData(), QFile::encodeName(link).constData()), 0);
    // The base is given as a link. Copying the link itself would make the stage a second way into
    // the installed bundle, and the removal of a.txt would then take place there.
    DeltaEngine::applyDelta(patch(manifest({ kA })), link, m_stage, kBundleID,
                            QStringLiteral("Verrowind.app"), nullptr);
    // The stage must be a folder of its own, and the last check compares the installed bundle with
    // the state before the run.
    EXPECT_FALSE(QFileInfo(m_stage).isSymLink());
    EXPECT_EQ(stageVersion(), QStringLiteral("2.0"));
    EXPECT_FALSE(QFileInfo::exists(m_stage + QLatin1Char('/') + kA));
    EXPECT_EQ(deltatest::snapshot(m_base, true), before);
}

TEST_F(DeltaApply, refusesWhatTheUnpackerRefuses)
{
    testsupport::writeFile(root() + QStringLiteral("/not-a-zip.delta.zip"), "this is not a zip archive\n");
    EXPECT_TRUE(applyError(root() + QStringLiteral("/not-a-zip.delta.zip"))
                    .startsWith(QStringLiteral("Failed to unpack delta patch: ")));

    const QString outsideLink = m_outside + QStringLiteral("/written");
    // The entries try to leave the folder of the unpacked archive by name, by an absolute path,
    // through a link that points out, or through a link made by an earlier entry; the device is
    // refused for its type. The link in the last case stays inside, so what is refused there is
    // writing beneath a link as such.
    const struct
    {
        const char* name;
        std::vector<ArchiveEntry> entries;
    } unsafe[] = {
        { "dotDot", { { QStringLiteral("payload/../../outside/written"), Type::File, "x" } } },
        { "absolute", { { outsideLink, Type::File, "x" } } },
        { "device", { { QStringLiteral("payload/null"), Type::CharDevice } } },
        { "linkLeaving", { { QStringLiteral("payload/out"), Type::Symlink, {}, m_outside } } },
        { "linkLeavingRelative",
          { { QStringLiteral("payload/out"), Type::Symlink, {}, QStringLiteral("../../..") } } },
        { "entryBeneathLink",
          { { QStringLiteral("payload/inner"), Type::Folder, {}, {}, 0755 },
            { QStringLiteral("payload/via"), Type::Symlink, {}, QStringLiteral("inner") },
            { QStringLiteral("payload/via/written"), Type::File, "x" } } },
    };
    for (const auto& c : unsafe) {
        // A valid manifest goes in front, so the refusal can come only from the entry under test.
        std::vector<ArchiveEntry> entries {
            { QStringLiteral("delta_manifest.json"), Type::File,
              QByteArray::fromStdString(manifest().dump()) },
        };
        entries.insert(entries.end(), c.entries.begin(), c.entries.end());
        const QString path = root() + QStringLiteral("/unsafe.delta.zip");
        deltatest::writeZip(path, entries);
        const QString message = applyError(path);
        EXPECT_TRUE(message.startsWith(QStringLiteral("Failed to unpack delta patch: ")))
            << c.name << ": " << message.toStdString();
        // The message alone does not prove that nothing was written first, so the outside folder
        // and the test root are searched as well.
        EXPECT_TRUE(QDir(m_outside).isEmpty()) << c.name;
        EXPECT_TRUE(QDir(testsupport::testRoot()).entryList({ QStringLiteral("written") }).isEmpty())
            << c.name;
    }
}

TEST_F(DeltaApply, hardLinkEntryArrivesAsAPlainFile)
{
    // Zip has no hard links: what a writer records as one reads back as a
    // plain file of its own, never a second name of a file outside.
    testsupport::writeFile(m_outside + QStringLiteral("/victim"), "keep me");
    const QString hard = QStringLiteral("Contents/Resources/hard");
    apply(patch(manifest(), QStringLiteral("Verrowind.app"),
                { { hard, Type::Hardlink, {}, m_outside + QStringLiteral("/victim") } }));
    struct stat st = {};
    ASSERT_EQ(::lstat(QFile::encodeName(m_stage + QLatin1Char('/') + hard).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // A link count of 1 shows that the file shares its content with no other name. The size is 0
    // because the entry was recorded without data.
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(testsupport::readFile(m_outside + QStringLiteral("/victim")), "keep me");
}

TEST_F(DeltaApply, neverWritesOrRemovesThroughALinkInTheStage)
{
    // The installed copy holds a link to a folder outside the bundle.
    testsupport::writeFile(m_outside + QStringLiteral("/victim"), "keep me");
    // The link is part of the base and so comes into the stage with the copy. A path such as
    // shared/victim has harmless components by the path rule, yet leads out of the bundle, so the
    // rule on names is not enough here.
    const QString link = QStringLiteral("Contents/Resources/shared");
    ASSERT_EQ(::symlink(QFile::encodeName(m_outside).constData(),
                        QFile::encodeName(m_base + QLatin1Char('/') + link).constData()),
              0);

    // Removing this path through the link would delete the file outside, so the message alone is
    // not trusted and the file is read afterwards.
    EXPECT_EQ(applyError(patch(manifest({ link + QStringLiteral("/victim") }))),
              QStringLiteral("Unsafe removePath in delta manifest: ") + link + QStringLiteral("/victim"));
    EXPECT_EQ(testsupport::readFile(m_outside + QStringLiteral("/victim")), "keep me");

    // The archive lists "victim" first, but the message names "added", which sorts first. Both
    // must fail to reach the outside folder: one would overwrite a file there, the other would add
    // one.
    EXPECT_EQ(applyError(patch(manifest(), QStringLiteral("Verrowind.app"),
                               { { link + QStringLiteral("/victim"), Type::File, "replaced" },
                                 { link + QStringLiteral("/added"), Type::File, "added" } })),
              QStringLiteral("Unsafe relative path encountered: ") + link + QStringLiteral("/added"));
    EXPECT_EQ(QDir(m_outside).entryList(QDir::Files), QStringList { QStringLiteral("victim") });
    EXPECT_EQ(testsupport::readFile(m_outside + QStringLiteral("/victim")), "keep me");

    // The link itself, as the last component, is replaced or removed.
    apply(patch(manifest(), QStringLiteral("Verrowind.app"), { { link, Type::File, "a file now" } }));
    // When the link is the last component, the entry takes its place in the stage and nothing is
    // written to where it points.
    EXPECT_EQ(testsupport::readFile(m_stage + QLatin1Char('/') + link), "a file now");
    EXPECT_FALSE(QFileInfo(m_stage + QLatin1Char('/') + link).isSymLink());
    apply(patch(manifest({ link })));
    // isSymLink looks at the path itself without following it, so it also shows that the removal
    // took the link. The folder it led to keeps its file.
    EXPECT_FALSE(QFileInfo(m_stage + QLatin1Char('/') + link).isSymLink());
    EXPECT_EQ(testsupport::readFile(m_outside + QStringLiteral("/victim")), "keep me");
}

TEST_F(DeltaApply, payloadFileReplacesAFolderOfTheSameName)
{
    // The folder is not empty, so replacing it needs a removal with its whole content.
    testsupport::writeFile(m_base + QStringLiteral("/Contents/Resources/folder/inner/x"), "x");
    apply(patch(manifest(), QStringLiteral("Verrowind.app"),
                { { QStringLiteral("Contents/Resources/folder"), Type::File, "file", {}, 0600 } }));
    EXPECT_EQ(testsupport::readFile(m_stage + QStringLiteral("/Contents/Resources/folder")), "file");
    // Qt reports mode 0600 twice, for the owner and for the current user, who are the same here
    // because the test created the file. Bits for group or others would make the comparison fail.
    EXPECT_EQ(QFileInfo(m_stage + QStringLiteral("/Contents/Resources/folder")).permissions(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
}

TEST_F(DeltaApply, cancelledJobEndsWithTheCancellation)
{
    QuorJobController controller;
    // Cancelled before the start, so the run meets the request at its first check and must end
    // with the cancellation, not with an error about the patch.
    controller.cancel();
    try {
        apply(patch(manifest()), kBundleID, QStringLiteral("Verrowind.app"), &controller);
        ADD_FAILURE() << "nothing was thrown";
    } catch (const QuorError& error) {
        EXPECT_TRUE(error.isCancellation()) << error.message().toStdString();
    }
    EXPECT_TRUE(deltatest::temporaryItems(QStringLiteral("QuorDeltaApply_")).isEmpty());
}

TEST_F(DeltaApply, cancellingWhileTheUnpackerRunsReportsTheCancellation)
{
    // A patch that is a FIFO nobody writes to: the unpacker waits on it until
    // the cancellation terminates it.
    const QString fifo = root() + QStringLiteral("/waiting.delta.zip");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QuorJobController controller;
    // The working folder is the sign that applying has begun. The wait for it ends after 10
    // seconds, so the thread finishes even if the folder does not appear.
    std::thread canceller([&controller] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (deltatest::temporaryItems(QStringLiteral("QuorDeltaApply_")).isEmpty()
               && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The folder is made before the unpacker starts, so a short pause lets the process come
        // up. An earlier cancellation would be noticed before the start and would not test the
        // termination.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        controller.cancel();
    });
    try {
        apply(fifo, kBundleID, QStringLiteral("Verrowind.app"), &controller);
        ADD_FAILURE() << "nothing was thrown";
    } catch (const QuorError& error) {
        // The terminated unpacker also ends with a failing status. The error must name the
        // cancellation as the cause and not report a patch that could not be unpacked.
        EXPECT_TRUE(error.isCancellation()) << error.message().toStdString();
    }
    // The thread uses the controller by reference and has to be joined before either of them is
    // destroyed.
    canceller.join();
    EXPECT_TRUE(deltatest::temporaryItems(QStringLiteral("QuorDeltaApply_")).isEmpty());
}
