// The demo studio that `scripts/run` starts the portal on: built by its
// script, served by its LAN server, and used through the real engine the way
// the portal uses it. A newcomer's first run depends on every tool of it.

#include "installer/InstallerEngine.h"
#include "support/DemoServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

using namespace testsupport;

namespace {

// Built once for the whole suite (SetUpTestSuite), so it lies in the
// process's folders, not in those of the test that first asks.
QString studioFolder()
{
    // The path is worked out on the first call and kept for the rest of the process, so the
    // suite's build, each test's preinstalled tools and the server's `/served` folder refer to one
    // studio.
    static const QString folder = testRoot() + QStringLiteral("/demo-studio");
    return folder;
}

// The demo LAN server on the studio built for this test process.
class DemoServer : public testsupport::DemoServer
{
public:
    // The default rate of 0 is what two of the tests use; the resume test passes 2'000'000 so that
    // its download lasts long enough to be paused. GoogleTest's ASSERT_ macros can't be used in a
    // constructor, so a server without an address is recorded as a failure and the test body still
    // runs.
    explicit DemoServer(long long rate = 0)
        : testsupport::DemoServer(QStringLiteral(QUOR_TEST_DEMO_SERVER),
                                  studioFolder() + QStringLiteral("/served"), testRoot(), rate)
    {
        EXPECT_FALSE(url().isEmpty()) << "the demo server did not start";
    }
};

class DemoStudio : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const ProcessResult built = buildDemoStudio(QStringLiteral(QUOR_TEST_SOURCE_DIR),
                                                    QStringLiteral(QUOR_TEST_BUILD_DIR), studioFolder());
        ASSERT_EQ(built.exitCode, 0) << built.err.toStdString();
    }

    // The demo profile starts with the older versions already installed.
    void SetUp() override { ASSERT_TRUE(installPreinstalledTools(studioFolder())); }

    // Returns a copy of the entry with this id. An unknown id marks the test as failed and gives a
    // default entry, because a function with a return value can't use ASSERT_ macros.
    static CatalogApp entry(const CatalogManifest& manifest, const QString& id)
    {
        for (const CatalogApp& app : manifest.apps) {
            if (app.id == id) {
                return app;
            }
        }
        ADD_FAILURE() << "no catalog entry " << id.toStdString();
        return {};
    }

    // Runs one whole install on the calling thread, with an empty studio key and local folder
    // because the LAN channel is used. A failure leaves as an exception: it ends a test that
    // doesn't catch it, and the tampered tool's test relies on that.
    static void install(const CatalogApp& app, const QString& lanURL,
                        const std::shared_ptr<QuorJobController>& controller
                        = std::make_shared<QuorJobController>(),
                        const InstallerEngine::TelemetryCallback& onTelemetry = {})
    {
        InstallerEngine::installOrUpdate(
            app, QuorChannel::studioLanServer, {}, {}, lanURL, controller, [](const LocalizedText&) {},
            [](double) {}, onTelemetry ? onTelemetry : [](const std::optional<DownloadTelemetry>&) {});
    }
};

TEST_F(DemoStudio, everyToolInstallsThroughItsOwnKindOfPackage)
{
    const DemoServer server;
    const CatalogManifest manifest
        = InstallerEngine::fetchVerifiedManifest(QuorChannel::studioLanServer, {}, {}, server.url());
    ASSERT_EQ(manifest.apps.size(), 5);

    const CatalogApp verrowind = entry(manifest, QStringLiteral("verrowind"));
    // The 1.0 comes from SetUp. Both checks guard the delta path: without an installed base that
    // the patch accepts, the audit line of a delta install expected below could not appear.
    ASSERT_EQ(InstallerEngine::installedVersion(verrowind), QStringLiteral("1.0"));
    ASSERT_TRUE(verrowind.canUseDelta(QStringLiteral("1.0")));
    install(verrowind, server.url());
    EXPECT_EQ(InstallerEngine::installedVersion(verrowind), QStringLiteral("1.1"));
    EXPECT_TRUE(InstallerEngine::hasRollback(verrowind));
    EXPECT_TRUE(auditEntries().filter(QStringLiteral("[DELTA_INSTALL_OK]")).size() == 1)
        << auditEntries().join(QLatin1Char('\n')).toStdString();

    const CatalogApp paxtollen = entry(manifest, QStringLiteral("paxtollen"));
    EXPECT_EQ(paxtollen.downloadType, QStringLiteral("dmg"));
    install(paxtollen, server.url());
    EXPECT_EQ(InstallerEngine::installedVersion(paxtollen), QStringLiteral("2.0"));

    const CatalogApp meridosk = entry(manifest, QStringLiteral("meridosk"));
    install(meridosk, server.url());
    EXPECT_EQ(InstallerEngine::installedVersion(meridosk), QStringLiteral("1.1"));

    EXPECT_FALSE(entry(manifest, QStringLiteral("fennagrove")).isAvailable());
}

TEST_F(DemoStudio, theTamperedToolIsRefusedAndNothingIsPlaced)
{
    const DemoServer server;
    const CatalogManifest manifest
        = InstallerEngine::fetchVerifiedManifest(QuorChannel::studioLanServer, {}, {}, server.url());
    const CatalogApp ostravel = entry(manifest, QStringLiteral("ostravel"));
    try {
        install(ostravel, server.url());
        FAIL() << "a tampered bundle was installed";
    } catch (const QuorError& error) {
        // The refusal must be an error of its own kind. A cancellation would also leave nothing
        // installed, so the two are told apart here.
        EXPECT_FALSE(error.isCancellation());
    }
    EXPECT_FALSE(InstallerEngine::installedAppURL(ostravel).has_value());
    EXPECT_EQ(auditEntries().filter(QStringLiteral("[SECURITY_REJECT]")).size(), 1)
        << auditEntries().join(QLatin1Char('\n')).toStdString();
}

// The server answers byte ranges, so a paused download goes on from where
// it stopped instead of starting again.
TEST_F(DemoStudio, aPausedDownloadResumesWithARange)
{
    const DemoServer server(2'000'000);
    const CatalogManifest manifest
        = InstallerEngine::fetchVerifiedManifest(QuorChannel::studioLanServer, {}, {}, server.url());
    const CatalogApp paxtollen = entry(manifest, QStringLiteral("paxtollen"));
    auto controller = std::make_shared<QuorJobController>();
    std::atomic<bool> paused = false;
    std::unique_ptr<QThread> resumer;
    install(paxtollen, server.url(), controller, [&](const std::optional<DownloadTelemetry>& sample) {
        // `exchange(true)` returns the old value, so just the first running sample beyond 500'000
        // bytes pauses the job. The install blocks the test's thread, so a second thread has to
        // resume it; that thread holds its own reference to the controller.
        if (sample && !sample->isPaused && sample->downloadedBytes > 500'000 && !paused.exchange(true)) {
            controller->pause();
            resumer.reset(QThread::create([controller] {
                QThread::msleep(300);
                controller->resume();
            }));
            resumer->start();
        }
    });
    // The thread must have ended before `resumer` is destroyed, since destroying a QThread that
    // still runs aborts the program.
    resumer->wait();
    EXPECT_EQ(InstallerEngine::installedVersion(paxtollen), QStringLiteral("2.0"));
    // One ranged request proves a single continuation. A download begun again from the first byte
    // would leave no `range=bytes=` entry in the log.
    const QStringList ranged = server.requests().filter(QStringLiteral("Paxtollen-2.0.dmg range=bytes="));
    EXPECT_EQ(ranged.size(), 1) << server.requests().join(QLatin1Char('\n')).toStdString();
}

} // namespace
