// The install pipeline against a hostile studio LAN server, a hostile network
// and hostile package contents (the signing keys stay out of reach): every
// attempt either fails loudly with the installed copy untouched, or installs
// only what was verified, and nothing is ever fetched from an address the
// rules do not admit.

#include "core/CatalogSecurity.h"
#include "core/QuorJobController.h"
#include "delta/DeltaEngine.h"
#include "installer/InstallerEngine.h"
#include "platform/Bundle.h"
#include "platform/FileTree.h"
#include "platform/Files.h"
#include "platform/HttpClient.h"
#include "platform/ToolPaths.h"
#include "support/BundleBuilder.h"
#include "support/ErrorCapture.h"
#include "support/InstallFixture.h"
#include "support/QStringPrinter.h"
#include "support/TestServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace testsupport;
using testsupport::BundleBuilder::versionAt;

namespace {

const QString kBundleID = QStringLiteral("com.zarvelline.paxtollen.attacks%1").arg(::getpid());
const QString kBundleName = QStringLiteral("Paxtollen.app");

using testsupport::install::Package;
using testsupport::install::placeCopy;
using testsupport::install::temporaryLeftovers;

QString fixtures()
{
    return testsupport::install::fixturesDir();
}

QString installedPath()
{
    return testsupport::install::installRoot() + QLatin1Char('/') + kBundleName;
}

// A signed, notarized fixture tool with extra entries, sealed once they are in.
QString makeTool(const QString& version, const std::vector<BundleEntry>& extra = {})
{
    static int counter = 0;
    BundleLayout layout = BundleBuilder::trustedLayout(kBundleName, kBundleID, version);
    layout.entries = extra;
    return BundleBuilder::build(layout,
                                fixtures() + QStringLiteral("/bundles/%1-%2").arg(version).arg(++counter));
}

// Packs items into a zip archive or a disk image, by the file name's extension.
Package pack(const QStringList& items, const QString& fileName)
{
    return testsupport::install::packItems(items, fileName, fileName.endsWith(QLatin1String(".dmg")));
}

CatalogApp entryFor(const QString& downloadURL, const Package& package)
{
    CatalogApp app;
    app.id = QStringLiteral("paxtollen");
    app.name = QStringLiteral("Paxtollen");
    app.bundleID = kBundleID;
    app.appBundleName = kBundleName;
    app.version = QStringLiteral("2.0");
    app.status = QStringLiteral("available");
    app.downloadURL = downloadURL;
    app.downloadType = QFileInfo(package.fileName).suffix();
    app.sha256 = package.sha256;
    app.sizeBytes = package.size;
    return app;
}

struct Outcome
{
    bool succeeded = false;
    QString message;
};

Outcome install(const CatalogApp& app, QuorChannel channel, const QString& localFolder,
                const QString& lanServerURL)
{
    Outcome outcome;
    try {
        InstallerEngine::installOrUpdate(app, channel, {}, localFolder, lanServerURL,
                                         std::make_shared<QuorJobController>(), {}, {}, {});
        outcome.succeeded = true;
    } catch (const std::exception& error) {
        outcome.message = localizedDescription(error);
    }
    return outcome;
}

// ---- Redirects and name answers towards addresses the rules do not admit --------------

TEST(TrustAttacks, packageDownloadsNeverLeaveTheAdmittedAddresses)
{
    struct Row
    {
        const char* name;
        bool lan;
        // Sets the hostile answer on the serving server; returns the expected
        // message prefix.
        std::function<QString(TestServer& serving, TestServer& elsewhere, TestServer& plain)> spoil;
        QStringList auditTags;
        qsizetype servingRequests = 1; // the request the hostile answer was given to
    };
    const std::vector<Row> rows = {
        { "lan redirect to a public address",
          true,
          [](TestServer& serving, TestServer&, TestServer&) {
              serving.setRedirect(QStringLiteral("/share/downloads/Paxtollen-2.0.zip"),
                                  QStringLiteral("http://203.0.113.7/Paxtollen-2.0.zip"));
              return QStringLiteral("Blocked non-private host (203.0.113.7)");
          },
          { QStringLiteral("SECURITY_REJECT") } },
        { "lan name answered with an address outside the private ranges",
          true,
          [](TestServer&, TestServer&, TestServer&) {
              hooks().refusedLANPeers = { QStringLiteral("127.0.0.1"), QStringLiteral("::1") };
              return QStringLiteral("Blocked non-private host (localhost at ");
          },
          { QStringLiteral("SECURITY_REJECT") },
          0 },
        { "https redirect to another host",
          false,
          [](TestServer& serving, TestServer& elsewhere, TestServer&) {
              serving.setRedirect(QStringLiteral("/packages/Paxtollen-2.0.zip"),
                                  elsewhere.url(QStringLiteral("/packages/Paxtollen-2.0.zip"))
                                      .replace(QStringLiteral("localhost"), QStringLiteral("127.0.0.1")));
              return QStringLiteral("Blocked untrusted URL (only https://localhost is allowed): ");
          },
          {} },
        { "https redirect down to plain http",
          false,
          [](TestServer& serving, TestServer&, TestServer& plain) {
              serving.setRedirect(
                  QStringLiteral("/packages/Paxtollen-2.0.zip"),
                  QStringLiteral("http://localhost:%1/packages/Paxtollen-2.0.zip").arg(plain.port()));
              return QStringLiteral("Refused to follow a redirect from https://localhost/packages/");
          },
          {} },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        platform::removeTree(homeDir());
        QDir().mkpath(homeDir());
        placeCopy(makeTool(QStringLiteral("1.0")), installedPath());
        const Package package
            = pack({ makeTool(QStringLiteral("2.0")) }, QStringLiteral("Paxtollen-2.0.zip"));
        TestServer serving(row.lan ? TestServer::Tls::none : TestServer::Tls::localhost);
        TestServer elsewhere(TestServer::Tls::localhost);
        TestServer plain;
        for (TestServer* server : { &elsewhere, &plain }) {
            server->setFile(QStringLiteral("/packages/Paxtollen-2.0.zip"), readFile(package.path));
        }
        QString lanURL;
        CatalogApp app;
        if (row.lan) {
            serving.setFile(QStringLiteral("/share/downloads/Paxtollen-2.0.zip"), readFile(package.path));
            lanURL = QStringLiteral("http://localhost:%1/share").arg(serving.port());
            app = entryFor(QStringLiteral("https://x.example/Paxtollen-2.0.zip"), package);
        } else {
            serving.setFile(QStringLiteral("/packages/Paxtollen-2.0.zip"), readFile(package.path));
            hooks().catalogHostPort = serving.port();
            app = entryFor(QStringLiteral("https://localhost/packages/Paxtollen-2.0.zip"), package);
        }
        const QString expected = row.spoil(serving, elsewhere, plain);
        QFile::remove(QuorAuditLog::logFilePath());

        const Outcome outcome
            = install(app, row.lan ? QuorChannel::studioLanServer : QuorChannel::publicRelease, {}, lanURL);
        hooks().refusedLANPeers.clear();

        EXPECT_FALSE(outcome.succeeded);
        EXPECT_TRUE(outcome.message.startsWith(expected)) << outcome.message.toStdString();
        EXPECT_EQ(versionAt(installedPath()), QStringLiteral("1.0"));
        QStringList tags;
        for (const QString& entry : auditEntries()) {
            tags.append(entry.section(QLatin1Char(']'), 0, 0).mid(1));
        }
        // One refusal line for each address a name resolved to.
        tags.removeDuplicates();
        EXPECT_EQ(tags, row.auditTags) << auditEntries().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(serving.requests().size(), row.servingRequests);
        EXPECT_TRUE(elsewhere.requests().isEmpty());
        EXPECT_TRUE(plain.requests().isEmpty());
        EXPECT_EQ(temporaryLeftovers(), QStringList());
    }
}

// A redirected patch is one more failed patch: the full package from the
// admitted host is installed and the other host never hears of the patch.
TEST(TrustAttacks, aRedirectedPatchFallsBackWithoutFollowing)
{
    const QString base = makeTool(QStringLiteral("1.0"));
    placeCopy(base, installedPath());
    const QString target = makeTool(QStringLiteral("2.0"));
    const Package package = pack({ target }, QStringLiteral("Paxtollen-2.0.zip"));
    const QString patchPath = fixtures() + QStringLiteral("/packages/Paxtollen.delta.zip");
    DeltaEngine::makeDelta(base, target, patchPath, QString());
    TestServer serving(TestServer::Tls::localhost);
    TestServer elsewhere(TestServer::Tls::localhost);
    serving.setFile(QStringLiteral("/packages/Paxtollen-2.0.zip"), readFile(package.path));
    serving.setRedirect(QStringLiteral("/packages/Paxtollen.delta.zip"),
                        QStringLiteral("https://127.0.0.1:%1/Paxtollen.delta.zip").arg(elsewhere.port()));
    elsewhere.setFile(QStringLiteral("/Paxtollen.delta.zip"), readFile(patchPath));
    hooks().catalogHostPort = serving.port();
    CatalogApp app = entryFor(QStringLiteral("https://localhost/packages/Paxtollen-2.0.zip"), package);
    app.updateZipURL = QStringLiteral("https://localhost/packages/Paxtollen.delta.zip");
    app.updateSha256 = CatalogSecurity::sha256Hex(patchPath);
    app.updateSizeBytes = QFileInfo(patchPath).size();

    const Outcome outcome = install(app, QuorChannel::publicRelease, {}, {});

    ASSERT_TRUE(outcome.succeeded) << outcome.message.toStdString();
    EXPECT_EQ(versionAt(installedPath()), QStringLiteral("2.0"));
    EXPECT_TRUE(elsewhere.requests().isEmpty());
    const QStringList entries = auditEntries();
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_TRUE(entries.first().startsWith(QStringLiteral(
        "[DELTA_FALLBACK] paxtollen 2.0: Blocked untrusted URL (only https://localhost is allowed)")))
        << entries.first().toStdString();
}

// ---- Answers too large to hold ----------------------------------------------------------

// A catalog is held in memory, so a server that answers with an endless body
// (announced or streamed) is cut off at the bound instead of filling memory;
// the signature is never asked for.
TEST(TrustAttacks, anOversizedCatalogAnswerIsCutOff)
{
    for (const bool announced : { true, false }) {
        SCOPED_TRACE(announced ? "announced length" : "chunked");
        TestServer server;
        Route route;
        route.body = QByteArray(platform::http::kMaxHeldBodyBytes + 1, ' ');
        route.contentLength = announced;
        route.chunkBytes = announced ? 0 : 1 << 20;
        server.setRoute(QStringLiteral("/catalog.json"), route);
        const QString message = errorMessageOf([&] {
            InstallerEngine::fetchVerifiedManifest(QuorChannel::studioLanServer, {}, {}, server.origin());
        });
        EXPECT_TRUE(message.endsWith(
            QStringLiteral("the answer is larger than %1 bytes").arg(platform::http::kMaxHeldBodyBytes)))
            << message.toStdString();
        EXPECT_EQ(server.requestedPaths(), QStringList { QStringLiteral("/catalog.json") });
    }
}

// ---- A hostile studio folder ----------------------------------------------------------------

// What stands in the studio folder under the package's name may be anything
// but a file: a FIFO that nobody writes, or a link to a device that never
// ends. Neither is read; the install fails at once with the copy's error.
TEST(TrustAttacks, aStudioFolderItemThatIsNoFileIsNeverRead)
{
    placeCopy(makeTool(QStringLiteral("1.0")), installedPath());
    const Package package = pack({ makeTool(QStringLiteral("2.0")) }, QStringLiteral("paxtollen.zip"));
    const QString local = fixtures() + QStringLiteral("/studio");
    const QString item = local + QStringLiteral("/paxtollen.zip");
    for (const bool fifo : { true, false }) {
        SCOPED_TRACE(fifo ? "fifo" : "link to /dev/zero");
        platform::removeTree(local);
        QDir().mkpath(local);
        if (fifo) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(item).constData(), 0600), 0);
        } else {
            ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), item));
        }
        // Watches for a reader of the FIFO (a writer can open it only then)
        // and lets it go with an empty read, so a fault shows as a failed
        // check rather than a hung test.
        std::atomic<bool> done { false };
        std::atomic<bool> opened { false };
        std::thread watch([&] {
            while (fifo && !done) {
                const int fd = ::open(QFile::encodeName(item).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    opened = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const Outcome outcome = install(entryFor(QStringLiteral("https://x.example/paxtollen.zip"), package),
                                        QuorChannel::localFolder, local, {});
        done = true;
        watch.join();

        EXPECT_FALSE(opened);
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_TRUE(outcome.message.startsWith(QStringLiteral("Could not copy \"") + item))
            << outcome.message.toStdString();
        EXPECT_EQ(versionAt(installedPath()), QStringLiteral("1.0"));
        EXPECT_EQ(temporaryLeftovers(), QStringList());
    }
}

// ---- Links in a package ------------------------------------------------------------------

// A sealed bundle whose link leads out of the package (into the user's home)
// is refused at unpacking, from a zip archive and from a disk image alike;
// nothing is written through the link.
TEST(TrustAttacks, aLinkIntoTheHomeFolderIsNeverFollowed)
{
    const QString victim = homeDir() + QStringLiteral("/Documents");
    writeFile(victim + QStringLiteral("/keep.txt"), "mine");
    const QString link = QStringLiteral("Contents/Resources/home");
    for (const bool image : { false, true }) {
        SCOPED_TRACE(image ? "disk image" : "zip");
        placeCopy(makeTool(QStringLiteral("1.0")), installedPath());
        for (const QByteArray& target :
             { QFile::encodeName(victim), QByteArray("../../../../../../../../..") }) {
            SCOPED_TRACE(target.constData());
            const QString tool = makeTool(QStringLiteral("2.0"), { linkEntry(link, target) });
            const QString local = fixtures() + QStringLiteral("/studio");
            QDir().mkpath(local);
            const QString fileName
                = image ? QStringLiteral("paxtollen.dmg") : QStringLiteral("paxtollen.zip");
            const Package package = pack({ tool }, fileName);
            QFile::remove(local + QLatin1Char('/') + fileName);
            ASSERT_TRUE(QFile::copy(package.path, local + QLatin1Char('/') + fileName));

            const Outcome outcome
                = install(entryFor(QStringLiteral("https://x.example/") + fileName, package),
                          QuorChannel::localFolder, local, {});

            EXPECT_FALSE(outcome.succeeded);
            EXPECT_TRUE(outcome.message.startsWith(image ? QStringLiteral("hdiutil attach failed: ")
                                                         : QStringLiteral("ditto failed: ")))
                << outcome.message.toStdString();
            EXPECT_EQ(versionAt(installedPath()), QStringLiteral("1.0"));
            EXPECT_EQ(QDir(victim).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList { QStringLiteral("keep.txt") });
            EXPECT_EQ(readFile(victim + QStringLiteral("/keep.txt")), QByteArray("mine"));
            EXPECT_EQ(temporaryLeftovers(), QStringList());
        }
        platform::removeTree(installedPath());
    }
}

// A link that stays inside the package but leaves the bundle makes the placed
// tool reach items no seal covers (here, a sibling of the bundle in the
// archive): the verification refuses it like a strict code-signature check.
TEST(TrustAttacks, aLinkLeavingTheSealedBundleFailsVerification)
{
    placeCopy(makeTool(QStringLiteral("1.0")), installedPath());
    const QString tool = makeTool(
        QStringLiteral("2.0"), { linkEntry(QStringLiteral("Contents/Resources/shared"), "../../../Shared") });
    const QString shared = QFileInfo(tool).absolutePath() + QStringLiteral("/Shared");
    writeFile(shared + QStringLiteral("/payload.sh"), "#!/bin/sh\necho unsealed\n");
    const Package package = pack({ tool, shared }, QStringLiteral("paxtollen.zip"));
    const QString local = fixtures() + QStringLiteral("/studio");
    QDir().mkpath(local);
    ASSERT_TRUE(QFile::copy(package.path, local + QStringLiteral("/paxtollen.zip")));

    const Outcome outcome = install(entryFor(QStringLiteral("https://x.example/paxtollen.zip"), package),
                                    QuorChannel::localFolder, local, {});

    EXPECT_FALSE(outcome.succeeded);
    EXPECT_TRUE(outcome.message.startsWith(QStringLiteral("Code signature verification failed: ")))
        << outcome.message.toStdString();
    EXPECT_EQ(versionAt(installedPath()), QStringLiteral("1.0"));
    EXPECT_EQ(temporaryLeftovers(), QStringList());
}

// The strict link rule on its own: a link is judged where it leads through
// the other links of the bundle, not by its text alone.
TEST(TrustAttacks, sealedLinksMustResolveInsideTheirBundle)
{
    const struct
    {
        std::vector<BundleEntry> links;
        bool valid;
    } rows[] = {
        { { linkEntry(QStringLiteral("Contents/Resources/current"), "../MacOS/Paxtollen") }, true },
        { { linkEntry(QStringLiteral("Contents/Resources/top"), "../..") }, true },
        { { linkEntry(QStringLiteral("Contents/Resources/dangling"), "missing/file") }, true },
        { { linkEntry(QStringLiteral("Contents/Resources/out"), "../../..") }, false },
        { { linkEntry(QStringLiteral("Contents/Resources/abs"), "/etc/passwd") }, false },
        // Each link alone stays inside; through the first, the second leaves.
        { { linkEntry(QStringLiteral("Contents/up"), ".."),
            linkEntry(QStringLiteral("Contents/Resources/via"), "../up/../..") },
          false },
        { { linkEntry(QStringLiteral("Contents/a"), "b"), linkEntry(QStringLiteral("Contents/b"), "a") },
          false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.links.back().path.toStdString());
        const QString bundle = makeTool(QStringLiteral("2.0"), row.links);
        const CatalogSecurity::ToolResult result = CatalogSecurity::runTool(
            platform::toolPath(platform::Tool::codesign),
            { QStringLiteral("--verify"), QStringLiteral("--deep"), QStringLiteral("--strict"), bundle });
        EXPECT_EQ(result.status == 0, row.valid) << result.output.toStdString();
        if (!row.valid) {
            EXPECT_TRUE(result.output.startsWith(
                bundle + QStringLiteral(": invalid destination for symbolic link in bundle")))
                << result.output.toStdString();
        }
    }
}

} // namespace
