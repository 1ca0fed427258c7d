/*
 * Runs the portal executable as a child process and checks what its catalog and version commands
 * print and return. The fixture prepares a work folder with a catalog and a signing key, and
 * command() runs there, so the tests can pass bare file names. Most tests are tables of arguments
 * with the expected line and exit status. The signing test feeds its output to the verifier, and
 * the verification table depends on files signed beforehand. The last test starts copied
 * executables directly, because the bundle around each copy is what varies.
 */
#include "config/QuorBuildConfig.h"
#include "core/CatalogSecurity.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using testsupport::runPortal;
using testsupport::writeFile;

namespace {

// The success line is built from this text: two apps entries give apps=2, and teamID and
// generatedAt are repeated as written. Changing any of them means changing the expected lines
// below.
const QByteArray kCatalog
    = R"({"schemaVersion":1,"generatedAt":"2026-12-20T10:00Z","teamID":"ZQDEVTEAM1","channel":"public","apps":[
 {"id":"a","name":"A","bundleID":"x.a","appBundleName":"A.app","version":"1","minMacOS":"26","status":"available","summaryEN":"","summaryRU":"","changelogEN":"","changelogRU":"","iconURL":"","pageURL":"","downloadURL":"","downloadType":"zip","sha256":"","sizeBytes":0},
 {"id":"b","name":"B","bundleID":"x.b","appBundleName":"B.app","version":"1","minMacOS":"26","status":"available","summaryEN":"","summaryRU":"","changelogEN":"","changelogRU":"","iconURL":"","pageURL":"","downloadURL":"","downloadType":"zip","sha256":"","sizeBytes":0}]})";

class CatalogCommands : public ::testing::Test
{
protected:
    // Runs before each test. The folder is made first because copying the key into it needs an
    // existing directory.
    void SetUp() override
    {
        dir = testsupport::testRoot() + QStringLiteral("/work");
        QDir().mkpath(dir);
        writeFile(dir + QStringLiteral("/catalog.json"), kCatalog);
        QFile::copy(testsupport::fixturePath(QStringLiteral("dev-keys/catalog.key")),
                    dir + QStringLiteral("/catalog.key"));
    }

    // Runs a command in the work folder and checks the one-line, no-stderr contract.
    testsupport::ProcessResult command(const QStringList& args)
    {
        auto result = runPortal(args, dir);
        // EXPECT rather than ASSERT, since a function that returns a value cannot use ASSERT, and
        // the caller still gets the result to check further.
        EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
        // One newline in total, and that one at the end, means exactly one complete line: neither
        // a missing line end nor a second line passes.
        EXPECT_EQ(result.out.count('\n'), 1) << result.out.toStdString();
        EXPECT_TRUE(result.out.endsWith('\n'));
        return result;
    }

    // Leaves the catalog and its signature side by side as name and name.sig, the pair the
    // verifier looks for when no --sig is given. A failed ASSERT here returns from this helper
    // only; the calling test goes on.
    void sign(const QByteArray& catalog, const QString& name)
    {
        writeFile(dir + QLatin1Char('/') + name, catalog);
        const auto result = command({ QStringLiteral("--sign-catalog"), name, QStringLiteral("--key"),
                                      QStringLiteral("catalog.key"), QStringLiteral("--out"),
                                      name + QStringLiteral(".sig") });
        ASSERT_EQ(result.exitCode, 0) << result.outLine().toStdString();
    }

    QString dir;
};

} // namespace

TEST_F(CatalogCommands, dispatchFollowsTheFixedOrder)
{
    // Built from the build constants, so a version bump does not break this test.
    const QString version
        = QStringLiteral("Zarvelline Quor %1 (%2)")
              .arg(QString::fromUtf8(quor::build::kVersion), QString::fromUtf8(quor::build::kBuildNumber));
    struct Row
    {
        QStringList args;
        QString line;
        int status;
    };
    // Usage errors are compared word for word and come with status 2, unlike failures of a
    // well-formed command, which give 1 or more specific codes.
    const QString signUsage = QStringLiteral("Usage: ZarvellineQuor --sign-catalog <catalog.json> --key "
                                             "<catalog_ed25519.key> --out <catalog.json.sig>");
    const QString verifyUsage
        = QStringLiteral("Usage: ZarvellineQuor --verify-catalog <url_or_path> [--sig <url_or_path>]");
    // The rows pin precedence by presence, not position: --version wins even as the apparent value
    // of --key, then --sign-catalog beats an earlier --verify-catalog, which in turn beats
    // --test-delta. An option written with an equals sign is not recognised, so that row falls to
    // the verify usage. The last row has a catalog and a key but no --out, which is still a usage
    // error.
    const Row rows[] = {
        { { QStringLiteral("--version") }, version, 0 },
        { { QStringLiteral("--sign-catalog"), QStringLiteral("c.json"), QStringLiteral("--version") },
          version,
          0 },
        { { QStringLiteral("--key"), QStringLiteral("--version") }, version, 0 },
        { { QStringLiteral("--verify-catalog"), QStringLiteral("--sign-catalog") }, signUsage, 2 },
        { { QStringLiteral("--test-delta"), QStringLiteral("--verify-catalog") }, verifyUsage, 2 },
        { { QStringLiteral("--sign-catalog") }, signUsage, 2 },
        { { QStringLiteral("--verify-catalog") }, verifyUsage, 2 },
        { { QStringLiteral("--sign-catalog=catalog.json"), QStringLiteral("--verify-catalog") },
          verifyUsage,
          2 },
        { { QStringLiteral("--sign-catalog"), QStringLiteral("catalog.json"), QStringLiteral("--key"),
            QStringLiteral("catalog.key") },
          signUsage,
          2 },
    };
    for (const Row& row : rows) {
        const auto result = command(row.args);
        EXPECT_EQ(result.outLine(), row.line) << row.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(result.exitCode, row.status) << row.args.join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(CatalogCommands, signThenVerifyAFile)
{
    // The unknown option between the catalog and --key must be skipped without shifting the other
    // values. The output path is given with a leading dot and slash to show that SIGNED_OK repeats
    // it as typed.
    const auto signedResult
        = command({ QStringLiteral("--sign-catalog"), QStringLiteral("catalog.json"),
                    QStringLiteral("--unknown"), QStringLiteral("--key"), QStringLiteral("catalog.key"),
                    QStringLiteral("--out"), QStringLiteral("./catalog.json.sig") });
    EXPECT_EQ(signedResult.outLine(), QStringLiteral("SIGNED_OK=./catalog.json.sig"));
    EXPECT_EQ(signedResult.exitCode, 0);

    // No --sig here: the signature just written is found by adding .sig to the catalog path.
    const auto verified = command({ QStringLiteral("--verify-catalog"), QStringLiteral("catalog.json") });
    EXPECT_EQ(verified.outLine(),
              QStringLiteral("CATALOG_VERIFIED_OK apps=2 teamID=ZQDEVTEAM1 generatedAt=2026-12-20T10:00Z"));
    EXPECT_EQ(verified.exitCode, 0);

    // "--sig" as the last argument falls back to the catalog path plus ".sig".
    const auto fallback = command(
        { QStringLiteral("--verify-catalog"), QStringLiteral("catalog.json"), QStringLiteral("--sig") });
    EXPECT_EQ(fallback.exitCode, 0);
    EXPECT_TRUE(testsupport::auditLines().isEmpty()) << "catalog commands write no audit line";
}

TEST_F(CatalogCommands, signFailures)
{
    // "--key" right after "--sign-catalog" is itself the catalog path.
    auto result
        = command({ QStringLiteral("--sign-catalog"), QStringLiteral("--key"), QStringLiteral("catalog.key"),
                    QStringLiteral("--out"), QStringLiteral("x.sig") });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.outLine().startsWith(QStringLiteral("SIGN_ERROR: ")))
        << result.outLine().toStdString();
    // The message has to name the path that was tried, which shows that --key was taken as the
    // file and not as an option.
    EXPECT_TRUE(result.outLine().contains(QStringLiteral("--key")));

    // Percent signs are outside the base64 alphabet, so the key fails while decoding, before there
    // is a signature to write.
    writeFile(dir + QStringLiteral("/bad.key"), "%%%");
    result
        = command({ QStringLiteral("--sign-catalog"), QStringLiteral("catalog.json"), QStringLiteral("--key"),
                    QStringLiteral("bad.key"), QStringLiteral("--out"), QStringLiteral("x.sig") });
    EXPECT_EQ(result.outLine(), QStringLiteral("SIGN_ERROR: Failed to decode Ed25519 private key base64"));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/x.sig")));

    // A folder in the place of any of the three files.
    QDir().mkpath(dir + QStringLiteral("/folder"));
    // Each row moves the folder one place along: catalog, key, then output.
    const QStringList folderAt[] = {
        { QStringLiteral("folder"), QStringLiteral("catalog.key"), QStringLiteral("x.sig") },
        { QStringLiteral("catalog.json"), QStringLiteral("folder"), QStringLiteral("x.sig") },
        { QStringLiteral("catalog.json"), QStringLiteral("catalog.key"), QStringLiteral("folder") },
    };
    for (const QStringList& files : folderAt) {
        result = command({ QStringLiteral("--sign-catalog"), files[0], QStringLiteral("--key"), files[1],
                           QStringLiteral("--out"), files[2] });
        EXPECT_EQ(result.exitCode, 1) << files.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(result.outLine().startsWith(QStringLiteral("SIGN_ERROR: ")))
            << result.outLine().toStdString();
    }
    // Checked after the loop for all rows together: the first two must not leave an x.sig, and the
    // third must not replace the folder with a file.
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/x.sig")));
    EXPECT_TRUE(QFileInfo(dir + QStringLiteral("/folder")).isDir());
}

// Separates the failure classes by exit status: 3 for a bad signature, 4 for a foreign team, 2 for
// an address that does not parse, and 1 for refused addresses and unreadable or unusable files.
TEST_F(CatalogCommands, verifyOutcomes)
{
    sign(kCatalog, QStringLiteral("good.json"));
    const QByteArray goodSig = testsupport::readFile(dir + QStringLiteral("/good.json.sig"));
    // Differs from the right team only in letter case, so the comparison must be case-sensitive.
    // It is signed after the change; otherwise the row would stop at the signature with status 3
    // and never reach the team check.
    const QByteArray otherTeam = QByteArray(kCatalog).replace("ZQDEVTEAM1", "ZQDevTeam1");
    sign(otherTeam, QStringLiteral("team.json"));
    // Valid JSON with a valid signature, so the expected error can come only from the content not
    // being a catalog.
    sign("{\"not\":\"a catalog\"}", QStringLiteral("plain.json"));
    // Whitespace around a signature is tolerated, as a line end or spaces added by an editor would
    // be. The split file below puts a line break after character 44, inside the signature, and
    // that must be refused.
    writeFile(dir + QStringLiteral("/crlf.sig"), goodSig.trimmed() + "\r\n");
    writeFile(dir + QStringLiteral("/spaces.sig"), "  " + goodSig.trimmed() + "   ");
    writeFile(dir + QStringLiteral("/split.sig"), goodSig.left(44) + "\n" + goodSig.mid(44));
    writeFile(dir + QStringLiteral("/empty.sig"), "");
    // One extra newline leaves the JSON meaning the same, yet verification must fail, because the
    // signature covers the exact bytes of the file.
    writeFile(dir + QStringLiteral("/tampered.json"), kCatalog + "\n");
    QDir().mkpath(dir + QStringLiteral("/folder"));

    struct Row
    {
        // Holds only what follows --verify-catalog; the loop puts that option in front.
        QStringList args;
        QString line; // a prefix when it ends with "*"
        int status;
    };
    const Row rows[] = {
        { { QStringLiteral("good.json"), QStringLiteral("--sig"), QStringLiteral("crlf.sig") },
          QStringLiteral("CATALOG_VERIFIED_OK apps=2 teamID=ZQDEVTEAM1 generatedAt=2026-12-20T10:00Z"),
          0 },
        { { QStringLiteral("good.json"), QStringLiteral("--sig"), QStringLiteral("spaces.sig") },
          QStringLiteral("CATALOG_VERIFIED_OK*"),
          0 },
        { { QStringLiteral("good.json"), QStringLiteral("--sig"), QStringLiteral("split.sig") },
          QStringLiteral("VERIFY_FAILED: invalid Ed25519 signature"),
          3 },
        { { QStringLiteral("good.json"), QStringLiteral("--sig"), QStringLiteral("empty.sig") },
          QStringLiteral("VERIFY_FAILED: invalid Ed25519 signature"),
          3 },
        { { QStringLiteral("tampered.json"), QStringLiteral("--sig"), QStringLiteral("good.json.sig") },
          QStringLiteral("VERIFY_FAILED: invalid Ed25519 signature"),
          3 },
        { { QStringLiteral("team.json") },
          QStringLiteral("VERIFY_FAILED: Team ID mismatch (ZQDevTeam1)"),
          4 },
        { { QStringLiteral("plain.json") }, QStringLiteral("VERIFY_ERROR: *"), 1 },
        { { QStringLiteral("missing.json") }, QStringLiteral("VERIFY_ERROR: *"), 1 },
        // Plain http:// text names a file, which does not exist.
        { { QStringLiteral("http://localhost/catalog.json") }, QStringLiteral("VERIFY_ERROR: *"), 1 },
        // An https catalog with a local signature path: the policy refuses the signature address.
        { { QStringLiteral("https://localhost/catalog.json"), QStringLiteral("--sig"),
            QStringLiteral("good.json.sig") },
          QStringLiteral(
              "VERIFY_ERROR: Blocked untrusted URL (only https://localhost is allowed): good.json.sig"),
          1 },
        { { QStringLiteral("https://elsewhere.example/catalog.json") },
          QStringLiteral("VERIFY_ERROR: Blocked untrusted URL (only https://localhost is allowed): "
                         "https://elsewhere.example/catalog.json"),
          1 },
        // A refused address is named exactly as written.
        { { QStringLiteral("https://localhost/catalog.json"), QStringLiteral("--sig"),
            QStringLiteral("HTTP://Elsewhere.Example/c%20d.sig") },
          QStringLiteral("VERIFY_ERROR: Blocked untrusted URL (only https://localhost is allowed): "
                         "HTTP://Elsewhere.Example/c%20d.sig"),
          1 },
        // Unreadable locations: a folder as the catalog or as the signature.
        { { QStringLiteral("folder") }, QStringLiteral("VERIFY_ERROR: *"), 1 },
        { { QStringLiteral("good.json"), QStringLiteral("--sig"), QStringLiteral("folder") },
          QStringLiteral("VERIFY_ERROR: *"),
          1 },
        { { QStringLiteral("https://local host/catalog.json") },
          QStringLiteral("VERIFY_ERROR: invalid URL"),
          2 },
        { { QStringLiteral("https://localhost/catalog.json"), QStringLiteral("--sig"),
            QStringLiteral("https://[bad") },
          QStringLiteral("VERIFY_ERROR: invalid URL"),
          2 },
    };
    for (const Row& row : rows) {
        QStringList args { QStringLiteral("--verify-catalog") };
        args += row.args;
        const auto result = command(args);
        const std::string context = row.args.join(QLatin1Char(' ')).toStdString();
        // The star is a marker of this table and is cut off before comparing. It is used where the
        // rest of the line is not pinned, such as the reason a file could not be read.
        if (row.line.endsWith(QLatin1Char('*'))) {
            EXPECT_TRUE(result.outLine().startsWith(row.line.chopped(1)))
                << context << ": " << result.outLine().toStdString();
        } else {
            EXPECT_EQ(result.outLine(), row.line) << context;
        }
        EXPECT_EQ(result.exitCode, row.status) << context << ": " << result.outLine().toStdString();
    }
}

// Each value falls back on its own: with only a build number of 12 in the plist, the line mixes
// the built-in 1.3.1 with 12.
TEST_F(CatalogCommands, versionLineFallsBackWithoutBundleValues)
{
    // A copy of the executable inside a bundle of our own, with chosen Info.plist values.
    struct Row
    {
        // Goes between the dict tags as it is, so an empty body gives a readable plist without
        // keys, not a missing file.
        QByteArray plistBody;
        QString line;
    };
    // The first two rows differ only in the type of the build number. As a string, 77 is used; as
    // an integer it is ignored and the built-in 6 appears, while 9.8 is still taken from the
    // plist. These built-in numbers are literals, so they must follow a version bump by hand.
    const Row rows[] = {
        { "<key>CFBundleShortVersionString</key><string>9.8</string><key>CFBundleVersion</key><string>77</"
          "string>",
          QStringLiteral("Zarvelline Quor 9.8 (77)") },
        { "<key>CFBundleShortVersionString</key><string>9.8</string><key>CFBundleVersion</key><integer>77</"
          "integer>",
          QStringLiteral("Zarvelline Quor 9.8 (6)") },
        { "<key>CFBundleVersion</key><string>12</string>", QStringLiteral("Zarvelline Quor 1.3.1 (12)") },
        { "", QStringLiteral("Zarvelline Quor 1.3.1 (6)") },
    };
    int index = 0;
    for (const Row& row : rows) {
        // A new bundle for each row, since QFile::copy does not overwrite an existing file and a
        // reused name would fail the ASSERT below.
        const QString bundle = dir + QStringLiteral("/Copy%1.app").arg(index++);
        QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
        writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + row.plistBody
                      + "</dict></plist>\n");
        // The executable sits in Contents/MacOS, one level below Info.plist, the standard layout
        // by which a program finds its own bundle.
        const QString exe = bundle + QStringLiteral("/Contents/MacOS/ZarvellineQuor");
        ASSERT_TRUE(QFile::copy(testsupport::portalExecutable(), exe));
        // Started through run() with the copy's path, because command() would run the portal under
        // test instead of this copy; the exit status and empty stderr are therefore checked here
        // again.
        const auto result = testsupport::run(exe, { QStringLiteral("--version") });
        EXPECT_EQ(result.outLine(), row.line);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(result.err.isEmpty());
    }
}
