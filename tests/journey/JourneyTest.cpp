// A newcomer's journey through the whole portal, on a real desktop of its own
// (tests/ui/with-desktop.sh: Xvfb, openbox, trayer, dunst, gnome-keyring on a
// private session bus) against the demo studio served by its LAN server,
// throttled so that a download lasts long enough to pause.
//
// The portal runs in this process the way the executable runs it (the
// composition root, the one-portal-per-user guard, the real window), and the
// steps below drive its real widgets, found by object name, one after the
// other as a user would: each step starts where the one before it ended, and
// checks the files on disk when it is done. The steps run in the order they
// are written; a failed step leaves the later ones to fail on their own
// preconditions.

#include "app/AppDelegate.h"
#include "app/SingleInstance.h"
#include "app/ZarvellineQuorApp.h"
#include "core/CatalogModels.h"
#include "installer/InstallerEngine.h"
#include "state/DefaultsStore.h"
#include "state/QuorViewModel.h"
#include "support/DemoServer.h"
#include "support/DesktopTools.h"
#include "support/QStringPrinter.h"
#include "support/TestSupport.h"
#include "support/WidgetKit.h"
#include "ui/DesktopIntegration.h"
#include "ui/QuorMainWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

using namespace std::chrono_literals;
using namespace testsupport;

namespace testsupport {

// Each step of the journey starts where the last one ended.
bool testsAreOneStory()
{
    return true;
}

} // namespace testsupport

namespace {

// Slow enough that a download of a sample tool (about 4 MB) takes seconds,
// fast enough that the whole journey stays well inside its time limit.
constexpr long long kServerRate = 1'000'000;
// A step may wait for a whole download or a silent update, on a machine
// loaded by other tests running beside this one.
constexpr int kStepPatienceMs = 2 * kPatienceMs;

using desktoptools::tool;

// A real click of the X server's pointer (no --sync: it never returns when
// the pointer is already there).
void xClick(const QPoint& global, int button = 1)
{
    tool(QStringLiteral("xdotool"),
         { QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
           QStringLiteral("click"), QString::number(button) });
}

// Whether the X server shows a window (mapped and viewable).
bool xViewable(WId window)
{
    return tool(QStringLiteral("xwininfo"),
                { QStringLiteral("-id"), QStringLiteral("0x") + QString::number(window, 16) })
        .contains(QStringLiteral("Map State: IsViewable"));
}

// Where the X server shows a window: its absolute position and size
// (xdotool's own geometry counts the frame of a reparenting window manager
// in twice).
QRect xGeometry(const QString& window)
{
    const QString info = tool(QStringLiteral("xwininfo"), { QStringLiteral("-id"), window });
    const auto field = [&](const QString& name) {
        return info.section(name, 1).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    };
    return { field(QStringLiteral("Absolute upper-left X:")), field(QStringLiteral("Absolute upper-left Y:")),
             field(QStringLiteral("Width:")), field(QStringLiteral("Height:")) };
}

void saveStep(const QString& name)
{
    // Let the windows draw what the last step changed.
    spin(250);
    saveScreen(QStringLiteral("journey-") + name);
}

QString studioFolder()
{
    return testRoot() + QStringLiteral("/demo-studio");
}

QString installed(const QString& bundle)
{
    return InstallerEngine::installRootDirectory() + QLatin1Char('/') + bundle;
}

// The CFBundleShortVersionString in a bundle's Info.plist, read from disk.
QString versionOnDisk(const QString& bundlePath)
{
    const QString plist = QString::fromUtf8(readFile(bundlePath + QStringLiteral("/Contents/Info.plist")));
    const QString key = QStringLiteral("<key>CFBundleShortVersionString</key>");
    const qsizetype at = plist.indexOf(key);
    if (at < 0) {
        return {};
    }
    const qsizetype open = plist.indexOf(QStringLiteral("<string>"), at) + 8;
    return plist.mid(open, plist.indexOf(QStringLiteral("</string>"), open) - open);
}

// The job folders the engine makes for a download; none outlives its job.
QStringList jobFolders()
{
    return QDir(QDir::tempPath())
        .entryList({ QStringLiteral("ZarvellineQuor_*") }, QDir::Dirs | QDir::Hidden);
}

int countOf(const QStringList& lines, const QString& part)
{
    return int(lines.filter(part).size());
}

// Everything the journey shares from step to step.
struct World
{
    std::unique_ptr<DemoServer> server;
    std::unique_ptr<SingleInstance> guard;
    std::unique_ptr<ZarvellineQuorApp> app;
    qint64 samplePid = 0;
};

World* g_world = nullptr;

class Journey : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_world = new World;
        // The demo studio, with the tampered entry, built by its own script.
        const ProcessResult built = buildDemoStudio(QStringLiteral(QUOR_TEST_SOURCE_DIR),
                                                    QStringLiteral(QUOR_TEST_BUILD_DIR), studioFolder());
        ASSERT_EQ(built.exitCode, 0) << built.err.toStdString();
        // The profile a newcomer starts from: the older Verrowind and Meridosk
        // are installed, the portal is pointed at the studio's LAN server and
        // silent updates are off until the user turns them on.
        ASSERT_TRUE(installPreinstalledTools(studioFolder()));
        g_world->server = std::make_unique<DemoServer>(QStringLiteral(QUOR_TEST_DEMO_SERVER),
                                                       studioFolder() + QStringLiteral("/served"), testRoot(),
                                                       kServerRate);
        ASSERT_FALSE(g_world->server->url().isEmpty()) << "the demo server did not start";
        DefaultsStore defaults;
        defaults.setString(QString::fromLatin1(QuorSettingsKeys::channel),
                           QuorChannels::rawValue(QuorChannel::studioLanServer));
        defaults.setString(QString::fromLatin1(QuorSettingsKeys::lanServerURL), g_world->server->url());
        defaults.setBoolean(QString::fromLatin1(QuorSettingsKeys::autoUpdateEnabled), false);

        // Started as the executable starts it: first the one-portal guard,
        // then the application. The waits of the background updates are
        // short, so the silent update after a quit comes within the test's
        // patience; the program counts as running from the built bundle, the
        // way the executable does (it posts notifications only from there).
        g_world->guard = std::make_unique<SingleInstance>();
        ASSERT_EQ(g_world->guard->claim(), SingleInstance::Role::Primary);
        QuorStateOptions options;
        options.timings.firstTick = 1s;
        options.timings.quitDelay = 500ms;
        options.timings.quitRescan = 300ms;
        options.timings.keychainTimeout = 5s;
        options.appBundlePath = QStringLiteral(QUOR_TEST_BUNDLE_DIR);
        g_world->app = std::make_unique<ZarvellineQuorApp>(std::move(options));
        ASSERT_TRUE(g_world->guard->listen());
        QObject::connect(g_world->guard.get(), &SingleInstance::activationRequested,
                         &g_world->app->delegate(), &AppDelegate::applicationShouldHandleReopen);
        g_world->app->start();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&g_world->app->mainWindow()));
    }

    static void TearDownTestSuite()
    {
        if (g_world == nullptr) {
            return;
        }
        if (g_world->samplePid > 0) {
            ::kill(pid_t(g_world->samplePid), SIGKILL);
        }
        g_world->app.reset();
        g_world->guard.reset();
        g_world->server.reset();
        delete g_world;
        g_world = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(g_world, nullptr);
        ASSERT_NE(g_world->app, nullptr) << "the portal did not start";
    }

    static QuorMainWindow& window() { return g_world->app->mainWindow(); }
    static QuorViewModel& vm() { return g_world->app->viewModel(); }
    static DemoServer& server() { return *g_world->server; }

    static CatalogApp entry(const QString& id)
    {
        if (vm().manifest()) {
            for (const CatalogApp& app : vm().manifest()->apps) {
                if (app.id == id) {
                    return app;
                }
            }
        }
        ADD_FAILURE() << "no catalog entry " << id.toStdString();
        return {};
    }

    // A card is looked up afresh each time: the list may rebuild its cards.
    static QWidget* card(const QString& id)
    {
        return window().findChild<QWidget*>(QStringLiteral("card-") + id);
    }
    template<typename T> static T* inCard(const QString& id, const QString& name)
    {
        QWidget* found = card(id);
        return found != nullptr ? found->findChild<T*>(name) : nullptr;
    }
    template<typename T> static T* named(const QString& name) { return window().findChild<T*>(name); }

    // Clicks a shown, enabled button of the window.
    static void press(QAbstractButton* button)
    {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
        ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Opens a card's "…" menu with a click and clicks one of its items.
    static void chooseFromCardMenu(const QString& id, const QString& actionName)
    {
        auto* button = inCard<QToolButton>(id, QStringLiteral("menu"));
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        auto* menu = button->findChild<QMenu*>(QStringLiteral("cardMenu"));
        ASSERT_NE(menu, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }, 10000)) << "the menu did not open";
        QAction* action = menu->findChild<QAction*>(actionName);
        ASSERT_NE(action, nullptr) << "the menu of card " << id.toStdString() << " has no item "
                                   << actionName.toStdString();
        ASSERT_TRUE(action->isEnabled());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        EXPECT_TRUE(waitFor([&] { return !menu->isVisible(); }, 10000));
    }

    static bool jobRunning() { return vm().isJobActive() || vm().activeAppID().has_value(); }

    // Waits until the job the user started has begun and ended.
    static void waitForJobToEnd()
    {
        ASSERT_TRUE(waitFor([] { return !jobRunning(); }, kStepPatienceMs)) << "the job did not end";
        // The cards redraw from the published state on the next turns.
        QTest::qWait(50);
    }
};

} // namespace

TEST_F(Journey, theAgreementIsAcceptedAtTheGate)
{
    ASSERT_TRUE(window().isGateShown());
    auto* toggle = named<QAbstractButton>(QStringLiteral("agreeToggle"));
    auto* accept = named<QAbstractButton>(QStringLiteral("accept"));
    ASSERT_NE(toggle, nullptr);
    ASSERT_NE(accept, nullptr);
    saveStep(QStringLiteral("01-gate"));
    // Accept waits for the toggle.
    EXPECT_FALSE(accept->isEnabled());
    press(toggle);
    EXPECT_TRUE(accept->isEnabled());
    press(accept);

    EXPECT_TRUE(waitFor([] { return !window().isGateShown(); }, kStepPatienceMs));
    EXPECT_TRUE(vm().isEULAAccepted());
    // Kept in the settings file, so the gate stays away at the next start.
    EXPECT_EQ(DefaultsStore().string(QString::fromLatin1(QuorSettingsKeys::eulaAcceptedVersion)),
              QuorViewModel::currentEULAVersion());

    // The studio's verified catalog fills the window with its cards (the
    // list may build them a few at a time).
    const QStringList ids { QStringLiteral("verrowind"), QStringLiteral("paxtollen"),
                            QStringLiteral("meridosk"), QStringLiteral("fennagrove"),
                            QStringLiteral("ostravel") };
    ASSERT_TRUE(waitFor(
        [&] {
            return vm().manifest().has_value()
                && std::all_of(ids.begin(), ids.end(), [](const QString& id) { return card(id) != nullptr; });
        },
        kStepPatienceMs))
        << "no catalog: " << vm().verificationMessage().toStdString();
    EXPECT_TRUE(vm().verifiedEd25519());
    // The Secret Service answered the first read of the studio key.
    EXPECT_FALSE(vm().studioKeyStorageMessage().has_value()) << vm().studioKeyStorageMessage()->toStdString();
    for (const QString& id : ids) {
        EXPECT_TRUE(card(id)->isVisible()) << id.toStdString();
    }
    EXPECT_TRUE(
        inCard<QAbstractButton>(QStringLiteral("fennagrove"), QStringLiteral("learnMore"))->isVisible());
    EXPECT_TRUE(inCard<QAbstractButton>(QStringLiteral("paxtollen"), QStringLiteral("install"))->isVisible());
    EXPECT_TRUE(inCard<QAbstractButton>(QStringLiteral("verrowind"), QStringLiteral("update"))->isVisible());
    EXPECT_EQ(countOf(auditEntries(), QStringLiteral("[CATALOG_OK]")), 1)
        << auditEntries().join('\n').toStdString();
    saveStep(QStringLiteral("02-cards"));
}

TEST_F(Journey, aToolInstallsFromItsCard)
{
    const QString bundle = installed(QStringLiteral("Paxtollen.app"));
    ASSERT_FALSE(QFileInfo::exists(bundle));
    press(inCard<QAbstractButton>(QStringLiteral("paxtollen"), QStringLiteral("install")));
    ASSERT_TRUE(waitFor([] { return vm().activeAppID() == QStringLiteral("paxtollen"); }, kStepPatienceMs));
    // While it runs, the card shows the job instead of its buttons.
    EXPECT_TRUE(waitFor(
        [] {
            auto* view = inCard<QWidget>(QStringLiteral("paxtollen"), QStringLiteral("activeView"));
            return view != nullptr && view->isVisible();
        },
        kStepPatienceMs));
    waitForJobToEnd();

    EXPECT_FALSE(vm().errorText().has_value()) << vm().errorText().value_or(QString()).toStdString();
    // The disk image's bundle is in place, sealed contents and all.
    EXPECT_EQ(versionOnDisk(bundle), QStringLiteral("2.0"));
    EXPECT_TRUE(QFileInfo(bundle + QStringLiteral("/Contents/MacOS/Paxtollen")).isExecutable());
    EXPECT_TRUE(QFileInfo::exists(bundle + QStringLiteral("/Contents/_CodeSignature")));
    EXPECT_EQ(countOf(auditEntries(), QStringLiteral("[INSTALL_OK]")), 1)
        << auditEntries().join('\n').toStdString();
    EXPECT_TRUE(jobFolders().isEmpty()) << jobFolders().join(' ').toStdString();
    EXPECT_TRUE(inCard<QAbstractButton>(QStringLiteral("paxtollen"), QStringLiteral("open"))->isVisible());
    saveStep(QStringLiteral("03-installed"));
}

TEST_F(Journey, anUpdateComesThroughItsDeltaPatch)
{
    const QString bundle = installed(QStringLiteral("Verrowind.app"));
    ASSERT_EQ(versionOnDisk(bundle), QStringLiteral("1.0"));
    // The card offers the small patch, not the whole package.
    auto* size = inCard<QLabel>(QStringLiteral("verrowind"), QStringLiteral("metaSize"));
    ASSERT_NE(size, nullptr);
    EXPECT_TRUE(size->property("delta").toBool()) << size->text().toStdString();
    press(inCard<QAbstractButton>(QStringLiteral("verrowind"), QStringLiteral("update")));
    ASSERT_TRUE(waitFor([] { return jobRunning(); }, 10000));
    waitForJobToEnd();

    EXPECT_FALSE(vm().errorText().has_value()) << vm().errorText().value_or(QString()).toStdString();
    EXPECT_EQ(versionOnDisk(bundle), QStringLiteral("1.1"));
    // The copy it replaced is kept for a rollback.
    EXPECT_EQ(versionOnDisk(InstallerEngine::rollbackDirectory() + QStringLiteral("/Verrowind.app")),
              QStringLiteral("1.0"));
    EXPECT_EQ(countOf(auditEntries(), QStringLiteral("[DELTA_INSTALL_OK]")), 1)
        << auditEntries().join('\n').toStdString();
    // Only the patch came over the wire.
    const QStringList requests = server().requests();
    EXPECT_EQ(countOf(requests, QStringLiteral("Verrowind-1.0-to-1.1.delta.zip")), 1)
        << requests.join('\n').toStdString();
    EXPECT_EQ(countOf(requests, QStringLiteral("Verrowind-1.1.zip")), 0) << requests.join('\n').toStdString();
    EXPECT_TRUE(inCard<QAbstractButton>(QStringLiteral("verrowind"), QStringLiteral("open"))->isVisible());
}

TEST_F(Journey, aSlowDownloadPausesResumesAndCancels)
{
    // The tampered tool's package is a plain download like any other until it
    // is checked; the journey pauses, resumes and cancels it here, and lets it
    // run to its check at the end.
    const QString bundle = installed(QStringLiteral("Ostravel.app"));
    press(inCard<QAbstractButton>(QStringLiteral("ostravel"), QStringLiteral("install")));
    const auto pause
        = [] { return inCard<QToolButton>(QStringLiteral("ostravel"), QStringLiteral("pauseResume")); };
    ASSERT_TRUE(waitFor(
        [&] {
            return pause() != nullptr && pause()->isVisible() && vm().activeTelemetry().has_value()
                && vm().activeTelemetry()->downloadedBytes > 0;
        },
        kStepPatienceMs))
        << "the download shows no pause button";
    saveStep(QStringLiteral("04-downloading"));
    press(pause());
    ASSERT_TRUE(waitFor([] { return vm().isPaused(); }, 15000)) << "the download did not pause";
    ASSERT_NE(pause(), nullptr);
    EXPECT_TRUE(pause()->property("paused").toBool());
    // Paused means no byte more arrives.
    QTest::qWait(400);
    const std::int64_t atPause = vm().activeTelemetry() ? vm().activeTelemetry()->downloadedBytes : -1;
    QTest::qWait(1200);
    const std::int64_t later = vm().activeTelemetry() ? vm().activeTelemetry()->downloadedBytes : -2;
    EXPECT_EQ(atPause, later);
    ASSERT_LT(atPause, std::int64_t(entry(QStringLiteral("ostravel")).sizeBytes));
    saveStep(QStringLiteral("05-paused"));

    // Resuming goes on from where it stopped: the server is asked for the rest.
    press(pause());
    ASSERT_TRUE(waitFor([] { return !vm().isPaused(); }, 15000));
    ASSERT_TRUE(
        waitFor([&] { return vm().activeTelemetry() && vm().activeTelemetry()->downloadedBytes > atPause; },
                kStepPatienceMs))
        << "the download did not go on";
    const QStringList ranged = server().requests().filter(QStringLiteral("Ostravel-1.0.zip range=bytes="));
    EXPECT_GE(ranged.size(), 1) << server().requests().join('\n').toStdString();

    // Cancelled before its end: nothing is placed and nothing is left behind.
    press(inCard<QAbstractButton>(QStringLiteral("ostravel"), QStringLiteral("cancel")));
    waitForJobToEnd();
    EXPECT_FALSE(vm().errorText().has_value()) << vm().errorText().value_or(QString()).toStdString();
    EXPECT_FALSE(QFileInfo::exists(bundle));
    EXPECT_TRUE(jobFolders().isEmpty()) << jobFolders().join(' ').toStdString();
    EXPECT_EQ(countOf(auditEntries(), QStringLiteral("[SECURITY_REJECT]")), 0);
    EXPECT_TRUE(inCard<QAbstractButton>(QStringLiteral("ostravel"), QStringLiteral("install"))->isVisible());
}

TEST_F(Journey, theUpdatedToolRollsBack)
{
    const QString bundle = installed(QStringLiteral("Verrowind.app"));
    const QString rollbackCopy = InstallerEngine::rollbackDirectory() + QStringLiteral("/Verrowind.app");
    ASSERT_EQ(versionOnDisk(bundle), QStringLiteral("1.1"));
    chooseFromCardMenu(QStringLiteral("verrowind"), QStringLiteral("rollback"));
    EXPECT_TRUE(waitFor([&] { return versionOnDisk(bundle) == QStringLiteral("1.0"); }, 10000));
    // The two copies changed places: the newer one can come back.
    EXPECT_EQ(versionOnDisk(rollbackCopy), QStringLiteral("1.1"));
    EXPECT_FALSE(vm().errorText().has_value()) << vm().errorText().value_or(QString()).toStdString();
    EXPECT_EQ(countOf(auditEntries(), QStringLiteral("[ROLLBACK_OK]")), 1)
        << auditEntries().join('\n').toStdString();
    EXPECT_TRUE(waitFor(
        [] {
            auto* update = inCard<QAbstractButton>(QStringLiteral("verrowind"), QStringLiteral("update"));
            return update != nullptr && update->isVisible();
        },
        10000));
}

TEST_F(Journey, aRunningToolIsUpdatedSilentlyOnceItQuits)
{
    const QString bundle = installed(QStringLiteral("Meridosk.app"));
    ASSERT_EQ(versionOnDisk(bundle), QStringLiteral("1.0"));
    // The user opens the tool they have, from its card.
    chooseFromCardMenu(QStringLiteral("meridosk"), QStringLiteral("openCurrent"));
    QString toolWindow;
    ASSERT_TRUE(waitFor(
        [&] {
            toolWindow = tool(QStringLiteral("xdotool"),
                              { QStringLiteral("search"), QStringLiteral("--name"),
                                QStringLiteral("^Meridosk 1.0$") })
                             .section(QLatin1Char('\n'), 0, 0);
            return !toolWindow.isEmpty();
        },
        30000))
        << "the sample tool shows no window";
    g_world->samplePid
        = tool(QStringLiteral("xdotool"), { QStringLiteral("getwindowpid"), toolWindow }).toLongLong();
    ASSERT_GT(g_world->samplePid, 0);

    // Silent updates on, in the settings sheet.
    press(named<QAbstractButton>(QStringLiteral("settingsButton")));
    QDialog* sheet = nullptr;
    ASSERT_TRUE(waitFor(
        [&] {
            sheet = window().currentSheet();
            return sheet != nullptr && sheet->isVisible();
        },
        10000));
    auto* autoUpdate = sheet->findChild<QCheckBox*>(QStringLiteral("autoUpdate"));
    ASSERT_NE(autoUpdate, nullptr);
    ASSERT_FALSE(autoUpdate->isChecked());
    press(autoUpdate);
    EXPECT_TRUE(vm().autoUpdateEnabled());
    saveStep(QStringLiteral("06-settings"));
    press(sheet->findChild<QAbstractButton*>(QStringLiteral("done")));
    ASSERT_TRUE(waitFor([&] { return window().currentSheet() == nullptr; }, 10000));

    // The first silent check finds the tool running: it waits for its quit
    // (and updates the rolled-back tool meanwhile).
    ASSERT_TRUE(waitFor([] { return vm().waitingForQuitAppIDs().contains(QStringLiteral("meridosk")); },
                        kStepPatienceMs))
        << "the running tool is not waiting for its quit";
    ASSERT_TRUE(waitFor([] { return !jobRunning(); }, kStepPatienceMs));
    EXPECT_EQ(versionOnDisk(bundle), QStringLiteral("1.0"));
    EXPECT_EQ(versionOnDisk(installed(QStringLiteral("Verrowind.app"))), QStringLiteral("1.1"));
    // Its card says so (looked up afresh: a new catalog may rebuild the cards).
    QString badge;
    EXPECT_TRUE(waitFor(
        [&] {
            auto* label = inCard<QLabel>(QStringLiteral("meridosk"), QStringLiteral("badge"));
            badge = label != nullptr ? label->text() : QString();
            return badge.contains(QStringLiteral("after quit"));
        },
        10000))
        << badge.toStdString();
    saveStep(QStringLiteral("07-waiting-for-quit"));

    // The user brings the tool to the front and quits it with its own Quit
    // button, a real click: the button spans the bottom of the tool's window,
    // moved first to where the whole of it is on the screen.
    tool(QStringLiteral("xdotool"),
         { QStringLiteral("windowmove"), toolWindow, QStringLiteral("300"), QStringLiteral("300") });
    tool(QStringLiteral("xdotool"), { QStringLiteral("windowactivate"), toolWindow });
    QRect frame;
    ASSERT_TRUE(waitFor(
        [&] {
            frame = xGeometry(toolWindow);
            const QString active = tool(QStringLiteral("xdotool"), { QStringLiteral("getactivewindow") });
            // Placed (a window manager adds its frame around the spot asked for) and in front.
            return frame.width() > 0 && std::abs(frame.x() - 300) < 40 && std::abs(frame.y() - 300) < 40
                && active == toolWindow;
        },
        10000))
        << toolWindow.toStdString();
    QTest::qWait(200);
    xClick(QPoint(frame.center().x(), frame.bottom() - 24));
    ASSERT_TRUE(waitFor([] { return ::kill(pid_t(g_world->samplePid), 0) != 0; }, 30000))
        << "the sample tool did not quit";
    g_world->samplePid = 0;

    // The waiting update runs now, silently, and says so.
    ASSERT_TRUE(waitFor([&] { return versionOnDisk(bundle) == QStringLiteral("1.1"); }, kStepPatienceMs))
        << "no silent update after the quit";
    ASSERT_TRUE(waitFor([] { return !jobRunning(); }, kStepPatienceMs));
    EXPECT_EQ(vm().lastSilentUpdateMessage(), QStringLiteral("Updated Meridosk to v1.1"));
    EXPECT_FALSE(vm().waitingForQuitAppIDs().contains(QStringLiteral("meridosk")));
    EXPECT_EQ(versionOnDisk(InstallerEngine::rollbackDirectory() + QStringLiteral("/Meridosk.app")),
              QStringLiteral("1.0"));
    // The notification server showed it (its rule script wrote it down).
    const QString shown = qEnvironmentVariable("QUOR_DESKTOP_NOTIFICATIONS");
    ASSERT_FALSE(shown.isEmpty()) << "run under tests/ui/with-desktop.sh --notify";
    EXPECT_TRUE(waitFor(
        [&] {
            return QString::fromUtf8(readFile(shown))
                .contains(QStringLiteral("body=Updated Meridosk to v1.1"));
        },
        15000))
        << QString::fromUtf8(readFile(shown)).toStdString();
    EXPECT_TRUE(QString::fromUtf8(readFile(shown)).contains(QStringLiteral("summary=Zarvelline Quor")));
    saveStep(QStringLiteral("08-silent-update"));
}

TEST_F(Journey, theWindowClosesToTheTrayAndComesBackFromItsMenu)
{
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable()) << "run under tests/ui/with-desktop.sh --tray";
    DesktopIntegration& tray = g_world->app->tray();
    ASSERT_TRUE(tray.isShown());
    QRect icon;
    // The tray host embeds the icon a moment after it is shown.
    ASSERT_TRUE(waitFor(
        [&] {
            icon = tray.icon()->geometry();
            return icon.isValid() && icon.width() > 0;
        },
        15000));
    QTest::qWait(400);
    icon = tray.icon()->geometry();

    const WId id = window().winId();
    window().close();
    EXPECT_TRUE(waitFor([&] { return !window().isVisible() && !xViewable(id); }, 15000));
    // Still running, and still in the tray.
    EXPECT_TRUE(tray.isShown());

    QMenu* menu = tray.menu();
    xClick(icon.center(), 3);
    ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }, 15000)) << "the tray menu did not open";
    QTest::qWait(200);
    saveStep(QStringLiteral("09-tray-menu"));
    // It reports the last silent update.
    QStringList rows;
    for (const QAction* action : menu->actions()) {
        rows.append(action->text());
    }
    EXPECT_TRUE(rows.contains(QStringLiteral("Updated Meridosk to v1.1"))) << rows.join('|').toStdString();
    QAction* open = menu->findChild<QAction*>(QStringLiteral("tray.openWindow"));
    ASSERT_NE(open, nullptr);
    xClick(menu->mapToGlobal(menu->actionGeometry(open).center()));
    EXPECT_TRUE(waitFor([&] { return window().isVisible() && xViewable(id); }, 15000))
        << "the window did not come back";
    EXPECT_FALSE(menu->isVisible());
}

TEST_F(Journey, aSecondLaunchBringsTheFirstForward)
{
    const WId id = window().winId();
    window().close();
    ASSERT_TRUE(waitFor([&] { return !window().isVisible() && !xViewable(id); }, 15000));

    // The real executable, started again by the user; the event loop keeps
    // running meanwhile, so this portal can take its message.
    QProcess second;
    second.start(portalExecutable(), {});
    ASSERT_TRUE(second.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return second.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardError().isEmpty());
    EXPECT_TRUE(waitFor([&] { return window().isVisible() && xViewable(id); }, 15000))
        << "the first portal did not come forward";
    saveStep(QStringLiteral("10-brought-forward"));
}

TEST_F(Journey, aTamperedToolFailsVerificationAndNothingIsPlaced)
{
    const QString bundle = installed(QStringLiteral("Ostravel.app"));
    press(inCard<QAbstractButton>(QStringLiteral("ostravel"), QStringLiteral("install")));
    ASSERT_TRUE(waitFor([] { return jobRunning(); }, 10000));
    waitForJobToEnd();

    // The banner says why, in the words of the check that refused it.
    ASSERT_TRUE(vm().errorText().has_value()) << "a tampered bundle raised no error";
    auto* banner = named<QWidget>(QStringLiteral("errorBanner"));
    auto* text = named<QLabel>(QStringLiteral("errorText"));
    ASSERT_NE(banner, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(waitFor([&] { return banner->isVisible(); }, 10000));
    EXPECT_EQ(text->text(), *vm().errorText());
    EXPECT_TRUE(text->text().contains(QStringLiteral("signature verification failed"), Qt::CaseInsensitive))
        << text->text().toStdString();
    saveStep(QStringLiteral("11-refused"));

    // Nothing is placed, nothing is left behind, and the audit log has it.
    EXPECT_FALSE(QFileInfo::exists(bundle));
    EXPECT_FALSE(QFileInfo::exists(InstallerEngine::rollbackDirectory() + QStringLiteral("/Ostravel.app")));
    EXPECT_TRUE(jobFolders().isEmpty()) << jobFolders().join(' ').toStdString();
    const QStringList rejects = auditEntries().filter(QStringLiteral("[SECURITY_REJECT]"));
    ASSERT_EQ(rejects.size(), 1) << auditEntries().join('\n').toStdString();
    EXPECT_TRUE(rejects.first().contains(QStringLiteral("Ostravel"), Qt::CaseInsensitive))
        << rejects.first().toStdString();
    EXPECT_TRUE(inCard<QAbstractButton>(QStringLiteral("ostravel"), QStringLiteral("install"))->isVisible());

    // The banner goes with its dismiss button.
    press(named<QAbstractButton>(QStringLiteral("dismiss")));
    EXPECT_TRUE(waitFor([&] { return !banner->isVisible(); }, 10000));
    EXPECT_FALSE(vm().errorText().has_value());
}

TEST_F(Journey, theStudioKeyIsKeptInTheSecretServiceOnly)
{
    const QString key = QStringLiteral("journey-studio-key-7f3a");
    vm().setStudioKey(key);
    vm().flushPendingWrites();
    EXPECT_FALSE(vm().studioKeyStorageMessage().has_value()) << vm().studioKeyStorageMessage()->toStdString();
    // Another client of the same Secret Service finds it under the portal's item.
    EXPECT_EQ(tool(QStringLiteral("secret-tool"),
                   { QStringLiteral("lookup"), QStringLiteral("server"), QStringLiteral("Zarvelline Quor"),
                     QStringLiteral("user"), QStringLiteral("studioKey") }),
              key);
    // Never in the settings file.
    const QString settings = QString::fromUtf8(readFile(qEnvironmentVariable("XDG_CONFIG_HOME")
                                                        + QStringLiteral("/Zarvelline/ZarvellineQuor.conf")));
    EXPECT_FALSE(settings.isEmpty());
    EXPECT_FALSE(settings.contains(key));
}
