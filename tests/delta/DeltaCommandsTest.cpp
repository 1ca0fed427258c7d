// "--make-delta" and "--test-delta" run as the real portal executable.

#include "DeltaTestSupport.h"
#include "config/QuorBuildConfig.h"
#include "core/CatalogSecurity.h"
#include "core/Localization.h"
#include "delta/DeltaEngine.h"
#include "platform/Files.h"
#include "platform/UserDefaults.h"
#include "support/BundleBuilder.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <gtest/gtest.h>

using testsupport::runPortal;

namespace {

const QString kBundleID = QStringLiteral("com.zarvelline.meridosk");

// A function and not a constant, so testRoot() is asked at each use and not during static
// initialisation.
QString root()
{
    return testsupport::testRoot() + QStringLiteral("/cmd");
}

// The last component of the path becomes the bundle name and its parent is the folder to build in,
// so the result stands exactly at the given path. Without the two last arguments the bundle is
// unsigned and not notarized, which is enough for building a patch but not for passing
// --test-delta.
void writeBundle(const QString& bundle, const QString& version, const QByteArray& resource,
                 testsupport::Signer signer = testsupport::Signer::none,
                 testsupport::Notary notary = testsupport::Notary::none)
{
    testsupport::BundleLayout layout;
    layout.name = QFileInfo(bundle).fileName();
    layout.identifier = kBundleID;
    layout.version = version;
    layout.executable = QStringLiteral("Meridosk");
    // One file takes its content from the caller and one is the same in both versions, so a pair
    // of bundles has something to carry and something to leave out.
    layout.entries
        = { testsupport::fileEntry(QStringLiteral("Contents/Resources/data.bin"), resource),
            testsupport::fileEntry(QStringLiteral("Contents/Resources/unchanged.txt"), "same in both") };
    layout.signer = signer;
    layout.notary = notary;
    testsupport::BundleBuilder::build(layout, QFileInfo(bundle).absolutePath());
}

// Gives each test an unsigned pair, 3.0 and 3.1, and no patch yet. A test that needs other
// content, a signature or a broken target writes the bundle again over the one from SetUp.
class DeltaCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        writeBundle(m_base, QStringLiteral("3.0"), "old data");
        writeBundle(m_target, QStringLiteral("3.1"), "new data, longer");
        QDir().mkpath(root() + QStringLiteral("/out"));
    }

    // Runs the portal and checks what every run of a command must hold: one
    // line on stdout, nothing on stderr, no temporary folder left behind.
    testsupport::ProcessResult command(const QStringList& args, const QString& workingDir = {})
    {
        const testsupport::ProcessResult result = runPortal(args, workingDir);
        EXPECT_EQ(result.err, QByteArray()) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(result.out.count('\n'), 1) << result.out.toStdString();
        EXPECT_TRUE(result.out.endsWith('\n')) << result.out.toStdString();
        // The prefixes belong to the working folders of the test command, of applying and of
        // making a patch. They are checked after each run, failed ones included, so a leak is
        // reported for the run that caused it.
        for (const char* prefix : { "quor_delta_test_", "QuorDeltaApply_", "QuorDeltaMake_" }) {
            EXPECT_TRUE(deltatest::temporaryItems(QLatin1String(prefix)).isEmpty()) << prefix;
        }
        return result;
    }

    // Records a failed build but still returns the path, since the fatal assertions of gtest need
    // a function that returns void. A test that goes on after such a failure meets a missing or
    // older file at m_patch.
    QString makePatch()
    {
        const auto result
            = command({ QStringLiteral("--make-delta"), QStringLiteral("--base"), m_base,
                        QStringLiteral("--target"), m_target, QStringLiteral("--out"), m_patch });
        EXPECT_EQ(result.exitCode, 0) << result.out.toStdString();
        return m_patch;
    }

    // Both bundles have the same folder name under different parents. The patch keeps its files in
    // a folder named after the bundle, so the versions must agree on that name.
    const QString m_base = root() + QStringLiteral("/old/Meridosk.app");
    const QString m_target = root() + QStringLiteral("/new/Meridosk.app");
    const QString m_patch = root() + QStringLiteral("/out/Meridosk-3.1.delta.zip");
};

} // namespace

TEST_F(DeltaCommands, usageWhenARequiredValueIsMissing)
{
    const QString makeUsage
        = QStringLiteral("Usage: ZarvellineQuor --make-delta --base <Old.app> --target <New.app> "
                         "--out <out.delta.zip> [--min-version <ver>]");
    const QString testUsage = QStringLiteral("Usage: ZarvellineQuor --test-delta --base <Old.app> --delta "
                                             "<file.delta.zip> --expected-bundle-id <id>");
    // For each command one row gives no option at all, and the others leave out one required
    // value. The value is missing either because the option is absent or because it stands last
    // with nothing after it, as "--out" does in the fourth row.
    const std::pair<QStringList, QString> cases[] = {
        { { QStringLiteral("--make-delta") }, makeUsage },
        { { QStringLiteral("--make-delta"), QStringLiteral("--target"), m_target, QStringLiteral("--out"),
            m_patch },
          makeUsage },
        { { QStringLiteral("--make-delta"), QStringLiteral("--base"), m_base, QStringLiteral("--out"),
            m_patch },
          makeUsage },
        { { QStringLiteral("--make-delta"), QStringLiteral("--base"), m_base, QStringLiteral("--target"),
            m_target, QStringLiteral("--out") },
          makeUsage },
        { { QStringLiteral("--test-delta") }, testUsage },
        { { QStringLiteral("--test-delta"), QStringLiteral("--delta"), m_patch,
            QStringLiteral("--expected-bundle-id"), kBundleID },
          testUsage },
        { { QStringLiteral("--test-delta"), QStringLiteral("--base"), m_base,
            QStringLiteral("--expected-bundle-id"), kBundleID },
          testUsage },
        { { QStringLiteral("--test-delta"), QStringLiteral("--base"), m_base, QStringLiteral("--delta"),
            m_patch, QStringLiteral("--expected-bundle-id") },
          testUsage },
    };
    for (const auto& [args, usage] : cases) {
        const auto result = command(args);
        // Exit code 2 sets a wrong call apart from work that failed, which ends with 1.
        EXPECT_EQ(result.exitCode, 2) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(result.outLine(), usage);
    }
    // SetUp makes the folder but not the patch, so a file here would mean that one of the refused
    // calls had started to build.
    EXPECT_FALSE(QFileInfo::exists(m_patch));
}

TEST_F(DeltaCommands, makeDeltaPrintsTheReport)
{
    // The older file must give way to the new archive, which the size and checksum below are taken
    // from.
    testsupport::writeFile(m_patch, "an older patch");
    const auto result = command({ QStringLiteral("--make-delta"), QStringLiteral("--base"), m_base,
                                  QStringLiteral("--target"), m_target, QStringLiteral("--out"), m_patch,
                                  QStringLiteral("--min-version"), QStringLiteral("3.0") });
    ASSERT_EQ(result.exitCode, 0) << result.out.toStdString();
    // The two changed items are Info.plist, which holds the version, and data.bin; the unchanged
    // ones are the executable and unchanged.txt. The path and the checksum go in with one arg
    // call, so a percent sign in the path is not taken for a place marker of the checksum. The
    // next call then fills %3 with the size.
    const QString expected
        = QStringLiteral("DELTA_OK path=%1 sha256=%2 sizeBytes=%3 changed=2 removed=0 unchanged=2")
              .arg(m_patch, CatalogSecurity::sha256Hex(m_patch))
              .arg(QFileInfo(m_patch).size());
    EXPECT_EQ(result.outLine(), expected);
    const auto entries = deltatest::readZip(m_patch);
    ASSERT_FALSE(entries.empty());
    // The manifest is the last entry of the archive, so back() finds it; the assertion before it
    // keeps back() off an empty list.
    EXPECT_EQ(DeltaManifest::decode(entries.back().data).minBaseVersion, QStringLiteral("3.0"));
    // Hidden entries are listed too, so a temporary archive left beside the finished one would be
    // noticed.
    EXPECT_EQ(QDir(root() + QStringLiteral("/out"))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList { QFileInfo(m_patch).fileName() });
}

TEST_F(DeltaCommands, makeDeltaTakesRelativePathsAgainstTheCurrentFolder)
{
    // The folder "rel" does not exist yet, so the command has to create it. The runner starts the
    // portal in root(), and the three paths are meant from there.
    const auto result = command({ QStringLiteral("--make-delta"), QStringLiteral("--base"),
                                  QStringLiteral("old/Meridosk.app"), QStringLiteral("--target"),
                                  QStringLiteral("new/Meridosk.app"), QStringLiteral("--out"),
                                  QStringLiteral("rel/p.delta.zip"), QStringLiteral("--min-version") },
                                root());
    ASSERT_EQ(result.exitCode, 0) << result.out.toStdString();
    // The report must print the absolute path although a relative one was given.
    const QString written = root() + QStringLiteral("/rel/p.delta.zip");
    EXPECT_TRUE(
        result.outLine().startsWith(QStringLiteral("DELTA_OK path=") + written + QStringLiteral(" sha256=")))
        << result.out.toStdString();
    const auto entries = deltatest::readZip(written);
    ASSERT_FALSE(entries.empty());
    // "--min-version" as the last argument counts as absent.
    EXPECT_EQ(DeltaManifest::decode(entries.back().data).minBaseVersion, QString());

    // "--base ." names the bundle the command runs in: the stage and the
    // expected payload folder take its real name.
    const auto tested
        = command({ QStringLiteral("--test-delta"), QStringLiteral("--base"), QStringLiteral("."),
                    QStringLiteral("--delta"), written, QStringLiteral("--expected-bundle-id"), kBundleID },
                  m_base);
    // The bundles are unsigned, so the run ends at the signature check. Its message carries the
    // path of the patched copy, and that path shows which name the command took for ".".
    EXPECT_TRUE(
        tested.outLine().startsWith(QStringLiteral("DELTA_VERIFY_ERROR: Code signature verification failed: ")
                                    + platform::temporaryDirectory() + QStringLiteral("/quor_delta_test_")))
        << tested.out.toStdString();
    EXPECT_TRUE(tested.outLine().contains(QStringLiteral("/Meridosk.app"))) << tested.out.toStdString();
}

TEST_F(DeltaCommands, makeDeltaFailureKeepsThePreviousArchive)
{
    testsupport::writeFile(m_patch, "the previous patch");
    // The target without a version fails before any work.
    writeBundle(m_target, QStringLiteral("3.1"), "new");
    // Written after the bundle, because the builder makes an Info.plist of its own. The empty
    // dictionary has neither of the two keys the message names.
    testsupport::writeFile(m_target + QStringLiteral("/Contents/Info.plist"), "<plist><dict/></plist>");
    auto result = command({ QStringLiteral("--make-delta"), QStringLiteral("--base"), m_base,
                            QStringLiteral("--target"), m_target, QStringLiteral("--out"), m_patch });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.outLine(),
              QStringLiteral("DELTA_ERROR: Missing CFBundleIdentifier or CFBundleShortVersionString in ")
                  + m_target + QStringLiteral("/Contents/Info.plist"));
    EXPECT_EQ(testsupport::readFile(m_patch), "the previous patch");

    // zip itself fails: a file-size limit stops it half-way through the
    // archive, which must never replace the previous one.
    writeBundle(m_target, QStringLiteral("3.1"), QByteArray(20000, 'x'));
    // Random bytes hardly compress, so the archive grows to about their full 60000 bytes. The
    // fixed seed gives the same bytes in each run, and the loop of quint32 values fits because
    // 60000 is a multiple of 4.
    QByteArray noise(60000, Qt::Uninitialized);
    QRandomGenerator random(7);
    random.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    // The limit below is 48 blocks of 512 bytes, 24576 bytes for one file. Three pieces of 20000
    // bytes stay under it when they are copied into the working folder, so the first file to break
    // the limit is the archive itself.
    testsupport::writeFile(m_target + QStringLiteral("/Contents/Resources/noise1"), noise.left(20000));
    testsupport::writeFile(m_target + QStringLiteral("/Contents/Resources/noise2"), noise.mid(20000, 20000));
    testsupport::writeFile(m_target + QStringLiteral("/Contents/Resources/noise3"), noise.mid(40000));
    // This run needs a shell to set the limit. $0 is the portal and $@ are its arguments; exec
    // puts the portal in place of the shell, which keeps the limit and makes the exit code the
    // portal's own. The checks that command() makes are therefore repeated by hand below.
    result = testsupport::run(QStringLiteral("/bin/sh"),
                              { QStringLiteral("-c"), QStringLiteral("ulimit -f 48; exec \"$0\" \"$@\""),
                                testsupport::portalExecutable(), QStringLiteral("--make-delta"),
                                QStringLiteral("--base"), m_base, QStringLiteral("--target"), m_target,
                                QStringLiteral("--out"), m_patch });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.outLine().startsWith(QStringLiteral("DELTA_ERROR: zip delta failed: ")))
        << result.out.toStdString();
    EXPECT_EQ(result.err, QByteArray());
    EXPECT_EQ(testsupport::readFile(m_patch), "the previous patch");
    // Neither the partial archive nor another working file may stay beside the old patch.
    EXPECT_EQ(QDir(root() + QStringLiteral("/out"))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList { QFileInfo(m_patch).fileName() });
    EXPECT_TRUE(deltatest::temporaryItems(QStringLiteral("QuorDeltaMake_")).isEmpty());
}

TEST_F(DeltaCommands, testDeltaVerifiesASignedAndNotarizedResult)
{
    using testsupport::Notary;
    using testsupport::Signer;
    // Both bundles are written again with a signature and a notarization, since the pair from
    // SetUp has neither. The patched copy has to equal this target closely enough for its
    // signature to hold.
    writeBundle(m_base, QStringLiteral("3.0"), "old data", Signer::team, Notary::notary);
    writeBundle(m_target, QStringLiteral("3.1"), "new data, longer", Signer::team, Notary::notary);
    makePatch();
    // The identifier is printed as given, even in another letter case.
    const QString givenID = QStringLiteral("com.Zarvelline.MERIDOSK");
    const auto result
        = command({ QStringLiteral("--test-delta"), QStringLiteral("--base"), m_base,
                    QStringLiteral("--delta"), m_patch, QStringLiteral("--expected-bundle-id"), givenID });
    EXPECT_EQ(result.outLine(),
              QStringLiteral("DELTA_VERIFY_OK bundleID=") + givenID + QStringLiteral(" version=3.1"));
    EXPECT_EQ(result.exitCode, 0);
    const QStringList audit = testsupport::auditEntries();
    // Building the patch adds no audit entry, so the single one comes from the verification. The
    // assertion also protects first() from an empty list.
    ASSERT_EQ(audit.size(), 1) << audit.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(audit.first().startsWith(QStringLiteral("[BUNDLE_VERIFIED] ")))
        << audit.first().toStdString();
    EXPECT_TRUE(audit.first().contains(QStringLiteral("Meridosk.app"))) << audit.first().toStdString();
}

TEST_F(DeltaCommands, testDeltaReportsEveryFailureInOneLine)
{
    makePatch();
    // Unsigned result: the code-signature refusal and its audit line.
    auto result
        = command({ QStringLiteral("--test-delta"), QStringLiteral("--base"), m_base,
                    QStringLiteral("--delta"), m_patch, QStringLiteral("--expected-bundle-id"), kBundleID });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.outLine().startsWith(
        QStringLiteral("DELTA_VERIFY_ERROR: Code signature verification failed: ")))
        << result.out.toStdString();
    // A refusal is logged as well as printed, and the log begins with a different tag than a
    // passed verification.
    QStringList audit = testsupport::auditEntries();
    ASSERT_EQ(audit.size(), 1);
    EXPECT_TRUE(audit.first().startsWith(QStringLiteral("[SECURITY_REJECT] ")))
        << audit.first().toStdString();

    // The verification speaks the stored interface language; the delta
    // engine's own messages stay English.
    platform::openUserDefaults()->setValue(QString::fromLatin1(L10n::settingsKey), QStringLiteral("ru"));
    // The portal is a separate process, so the language reaches it through the stored setting and
    // not through memory. The same patch and arguments as before show that only the language
    // differs.
    result
        = command({ QStringLiteral("--test-delta"), QStringLiteral("--base"), m_base,
                    QStringLiteral("--delta"), m_patch, QStringLiteral("--expected-bundle-id"), kBundleID });
    EXPECT_TRUE(
        result.outLine().startsWith(QStringLiteral("DELTA_VERIFY_ERROR: Ошибка проверки подписи кода: ")))
        << result.out.toStdString();
    // Each of the two runs that reached the verification added one entry.
    EXPECT_EQ(testsupport::auditEntries().size(), 2);

    // A patch for another bundle.
    result = command({ QStringLiteral("--test-delta"), QStringLiteral("--base"), m_base,
                       QStringLiteral("--delta"), m_patch, QStringLiteral("--expected-bundle-id"),
                       QStringLiteral("com.zarvelline.fennagrove") });
    EXPECT_EQ(result.exitCode, 1);
    // The message names the identifier found in the patch, not the one that was asked for.
    EXPECT_EQ(result.outLine(), QStringLiteral("DELTA_VERIFY_ERROR: Delta bundleID mismatch: ") + kBundleID);

    // Not a zip archive.
    const QString bogus = root() + QStringLiteral("/out/bogus.delta.zip");
    testsupport::writeFile(bogus, "plain text, not an archive");
    result = command({ QStringLiteral("--test-delta"), QStringLiteral("--base"), m_base,
                       QStringLiteral("--delta"), bogus, QStringLiteral("--expected-bundle-id"), kBundleID });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(
        result.outLine().startsWith(QStringLiteral("DELTA_VERIFY_ERROR: Failed to unpack delta patch: ")))
        << result.out.toStdString();
    // The count is still 2: the wrong identifier and the broken archive both stop the run before
    // the bundle verification, which is what writes the log.
    EXPECT_EQ(testsupport::auditEntries().size(), 2);
}

TEST_F(DeltaCommands, testDeltaMakesItsTestFolderWithIntermediateFolders)
{
    // The patch is built before TMPDIR changes, so only the test command meets the unusual
    // temporary folder.
    makePatch();
    // A temporary folder that does not exist yet is made along with the test
    // folder; the run goes on to the bundle verification inside it.
    const QString missing = testsupport::testRoot() + QStringLiteral("/tmp/not/yet");
    ::setenv("TMPDIR", QFile::encodeName(missing).constData(), 1);
    // The portal inherits the changed environment when it starts, so the new TMPDIR holds for this
    // run.
    auto result
        = command({ QStringLiteral("--test-delta"), QStringLiteral("--base"), m_base,
                    QStringLiteral("--delta"), m_patch, QStringLiteral("--expected-bundle-id"), kBundleID });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.outLine().startsWith(QStringLiteral("DELTA_VERIFY_ERROR: Code signature verification "
                                                           "failed: ")
                                            + missing + QStringLiteral("/quor_delta_test_")))
        << result.out.toStdString();
    // The test folder is removed after the run, but the parents made for it stay.
    EXPECT_TRUE(QFileInfo(missing).isDir());

    // A temporary folder that cannot hold one: the creation's own failure.
    const QString file = testsupport::testRoot() + QStringLiteral("/tmp/a-file");
    // With a plain file in place of the folder, nothing can be created beneath it, so the run
    // fails before it looks at the patch.
    testsupport::writeFile(file, "not a folder");
    ::setenv("TMPDIR", QFile::encodeName(file).constData(), 1);
    result
        = command({ QStringLiteral("--test-delta"), QStringLiteral("--base"), m_base,
                    QStringLiteral("--delta"), m_patch, QStringLiteral("--expected-bundle-id"), kBundleID });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.outLine().startsWith(QStringLiteral("DELTA_VERIFY_ERROR: Could not create folder \"")
                                            + file + QStringLiteral("/quor_delta_test_")))
        << result.out.toStdString();
    EXPECT_TRUE(testsupport::auditEntries().size() == 1) << "only the first run reached the verification";
}
