// The shell on a real X server (tests/ui/with-desktop.sh): the tray item in a
// real tray host, real clicks on it, the window handling as a window manager
// sees it, and the real executable's single-instance hand-over. The same
// binary runs with and without a tray host; QUOR_DESKTOP_TRAY says which.
#include "app/AppDelegate.h"
#include "app/ZarvellineQuorApp.h"
#include "core/CatalogSecurity.h"
#include "state/DefaultsStore.h"
#include "state/QuorHelpRouter.h"
#include "state/QuorViewModel.h"
#include "support/DesktopTools.h"
#include "support/QStringPrinter.h"
#include "support/TestSupport.h"
#include "support/WidgetKit.h"
#include "ui/DesktopIntegration.h"
#include "ui/QuorMainWindow.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

bool trayHostRuns()
{
    return qgetenv("QUOR_DESKTOP_TRAY") == "1";
}

using desktoptools::tool;
using testsupport::saveScreen;
using testsupport::waitFor;

void click(const QPoint& global, int button)
{
    // No --sync: it never returns when the pointer is already there.
    tool(QStringLiteral("xdotool"),
         { QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
           QStringLiteral("click"), QString::number(button) });
}

// How the X server and the window manager see a top-level window.
struct XWindowState
{
    bool viewable = false;
    QString wmState; // "Normal", "Iconic", "Withdrawn" or empty (none set)
};

XWindowState xState(const QString& windowID)
{
    XWindowState state;
    state.viewable = tool(QStringLiteral("xwininfo"), { QStringLiteral("-id"), windowID })
                         .contains(QStringLiteral("Map State: IsViewable"));
    const QString property
        = tool(QStringLiteral("xprop"), { QStringLiteral("-id"), windowID, QStringLiteral("WM_STATE") });
    for (const char* name : { "Normal", "Iconic", "Withdrawn" }) {
        if (property.contains(QStringLiteral("window state: ") + QLatin1String(name))) {
            state.wmState = QLatin1String(name);
        }
    }
    return state;
}

QString hexID(WId id)
{
    return QStringLiteral("0x") + QString::number(id, 16);
}

// The main window of a portal process: its one top-level of the main size.
QString mainWindowOf(qint64 pid)
{
    const QStringList ids = tool(QStringLiteral("xdotool"),
                                 { QStringLiteral("search"), QStringLiteral("--pid"), QString::number(pid),
                                   QStringLiteral("--name"), QStringLiteral("^Zarvelline Quor$") })
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        const QString geometry = tool(QStringLiteral("xdotool"), { QStringLiteral("getwindowgeometry"), id });
        if (geometry.contains(QStringLiteral("940x660"))) {
            return id;
        }
    }
    return {};
}

// Clicks the tray icon until its menu shows. The tray host may still be
// moving the icon into place (it reparents it a moment after it appears), so
// the icon's place is read afresh before each try.
bool openByClicking(DesktopIntegration& tray, int button)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        QTest::qWait(300);
        click(tray.icon()->geometry().center(), button);
        if (waitFor([&] { return tray.menu()->isVisible(); }, 4000)) {
            return true;
        }
    }
    return false;
}

QuorStateOptions offlineOptions()
{
    QuorStateOptions options = testsupport::quietOptions(testsupport::AfterQuit::nothing);
    options.engine.fetchVerifiedManifest
        = [](QuorChannel, const QString&, const QString&, const QString&) -> CatalogManifest {
        throw QuorError(QStringLiteral("offline"));
    };
    return options;
}

void setSetting(const char* key, std::optional<bool> value)
{
    if (value) {
        DefaultsStore().setBoolean(QString::fromLatin1(key), *value);
    } else {
        DefaultsStore().remove(QString::fromLatin1(key));
    }
}

class Desktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Past the agreement gate, so the window presents its sheets.
        DefaultsStore().setString(QString::fromLatin1(QuorSettingsKeys::eulaAcceptedVersion),
                                  QuorViewModel::currentEULAVersion());
        setSetting(QuorSettingsKeys::minimizeToTrayOnClose, std::nullopt);
        setSetting(QuorSettingsKeys::startMinimizedInTray, std::nullopt);
        L10n::shared().setLanguage(AppLanguage::en);
    }
    void TearDown() override
    {
        m_app.reset();
        L10n::shared().setLanguage(AppLanguage::en);
    }
    std::unique_ptr<ZarvellineQuorApp> m_app;
};

// A portal process started by a test, stopped by it in every case.
struct Portal
{
    QProcess process;
    Portal()
    {
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(testsupport::portalExecutable(), {});
    }
    ~Portal()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

} // namespace

TEST_F(Desktop, trayIconAppearsAndItsMenuOpensAndActs)
{
    if (!trayHostRuns()) {
        GTEST_SKIP() << "needs a tray host";
    }
    m_app = std::make_unique<ZarvellineQuorApp>(offlineOptions());
    m_app->start();
    auto& window = m_app->mainWindow();
    auto& tray = m_app->tray();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    ASSERT_TRUE(tray.isShown());
    // The tray host embeds the icon a moment after it is shown.
    ASSERT_TRUE(waitFor([&] {
        const QRect icon = tray.icon()->geometry();
        return icon.isValid() && icon.width() > 0;
    }));

    // Closing hides the window to the tray: the window manager sees it go.
    window.close();
    const QString windowID = hexID(window.winId());
    EXPECT_TRUE(waitFor([&] { return !xState(windowID).viewable; }));
    EXPECT_FALSE(window.isVisible());

    QMenu* menu = tray.menu();
    // English last: its menu stays open for the click below.
    for (const AppLanguage language : { AppLanguage::ru, AppLanguage::ka, AppLanguage::en }) {
        L10n::shared().setLanguage(language);
        ASSERT_TRUE(openByClicking(tray, 3)) << "menu did not open";
        QTest::qWait(200);
        saveScreen(QStringLiteral("desktop-tray-menu-") + AppLanguages::rawValue(language));
        // Every row of the menu fits: no text is cut off.
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator()) {
                EXPECT_LE(menu->fontMetrics().horizontalAdvance(action->text()),
                          menu->actionGeometry(action).width())
                    << action->text().toStdString();
            }
        }
        if (language != AppLanguage::en) {
            tool(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("Escape") });
            ASSERT_TRUE(waitFor([&] { return !menu->isVisible(); }));
        }
    }
    // Choosing "Open Zarvelline Quor" with a real click brings the window back.
    QAction* open = menu->findChild<QAction*>(QStringLiteral("tray.openWindow"));
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(menu->isVisible());
    click(menu->mapToGlobal(menu->actionGeometry(open).center()), 1);
    EXPECT_TRUE(waitFor([&] { return window.isVisible() && xState(windowID).viewable; }));
    EXPECT_FALSE(menu->isVisible());

    // A left click on the icon opens the same menu.
    EXPECT_TRUE(openByClicking(tray, 1));
    tool(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("Escape") });
}

TEST_F(Desktop, withoutATrayTheWindowIsMinimisedInsteadOfHidden)
{
    if (trayHostRuns()) {
        GTEST_SKIP() << "needs a desktop without a tray host";
    }
    m_app = std::make_unique<ZarvellineQuorApp>(offlineOptions());
    m_app->start();
    auto& window = m_app->mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_FALSE(m_app->tray().isShown());

    const QString windowID = hexID(window.winId());
    window.close();
    // Still a window of the desktop, iconified: the user can get back to it.
    EXPECT_TRUE(waitFor([&] { return xState(windowID).wmState == QLatin1String("Iconic"); }));
    EXPECT_TRUE(window.isMinimized());
    saveScreen(QStringLiteral("desktop-no-tray-minimised"));

    m_app->delegate().showMainWindow();
    EXPECT_TRUE(waitFor([&] {
        const XWindowState state = xState(windowID);
        return state.viewable && state.wmState == QLatin1String("Normal");
    }));
    EXPECT_FALSE(window.isMinimized());
}

TEST_F(Desktop, secondLaunchActivatesTheFirstAndExitsZero)
{
    // The first portal starts out of sight: hidden to the tray, or minimised
    // where there is no tray.
    setSetting(QuorSettingsKeys::startMinimizedInTray, true);
    Portal first;
    ASSERT_TRUE(first.process.waitForStarted(5000));
    const qint64 pid = first.process.processId();
    QString windowID;
    ASSERT_TRUE(waitFor([&] {
        windowID = mainWindowOf(pid);
        return !windowID.isEmpty();
    })) << "the first portal shows no window";
    // Settled: the start-in-the-tray step has run by now.
    QTest::qWait(700);
    const XWindowState atStart = xState(windowID);
    EXPECT_FALSE(atStart.viewable) << "the first portal did not start out of sight";
    if (!trayHostRuns()) {
        EXPECT_EQ(atStart.wmState, QStringLiteral("Iconic"));
    }
    saveScreen(QStringLiteral("desktop-first-out-of-sight-")
               + (trayHostRuns() ? QStringLiteral("tray") : QStringLiteral("no-tray")));

    const auto second = testsupport::runPortal({});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_TRUE(second.out.isEmpty());
    EXPECT_TRUE(waitFor([&] {
        const XWindowState state = xState(windowID);
        return state.viewable && state.wmState == QLatin1String("Normal");
    })) << "the first portal did not come forward";
    EXPECT_EQ(first.process.state(), QProcess::Running);

    // The session ending takes the quit path: the portal ends cleanly.
    ::kill(pid_t(pid), SIGTERM);
    ASSERT_TRUE(waitFor([&] { return first.process.state() == QProcess::NotRunning; }));
    EXPECT_EQ(first.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.process.exitCode(), 0);
}

TEST_F(Desktop, aPortalKilledOutrightDoesNotLockOutTheNextOne)
{
    Portal crashed;
    ASSERT_TRUE(crashed.process.waitForStarted(5000));
    const QString socket = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/ZarvellineQuor.sock");
    ASSERT_TRUE(waitFor([&] { return QFile::exists(socket); }));
    ::kill(pid_t(crashed.process.processId()), SIGKILL);
    ASSERT_TRUE(waitFor([&] { return crashed.process.state() == QProcess::NotRunning; }));

    Portal next;
    ASSERT_TRUE(next.process.waitForStarted(5000));
    EXPECT_TRUE(waitFor([&] { return !mainWindowOf(next.process.processId()).isEmpty(); }))
        << "the next portal did not take over";
    EXPECT_EQ(next.process.state(), QProcess::Running);
    ::kill(pid_t(next.process.processId()), SIGTERM);
    EXPECT_TRUE(waitFor([&] { return next.process.state() == QProcess::NotRunning; }));
}

TEST_F(Desktop, menuBarMenusReadWellInEveryLanguage)
{
    if (!trayHostRuns()) {
        GTEST_SKIP() << "pictures are taken once, on the desktop with a tray";
    }
    m_app = std::make_unique<ZarvellineQuorApp>(offlineOptions());
    m_app->start();
    auto& window = m_app->mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QMenuBar* bar = window.menuBar();
    for (const AppLanguage language : AppLanguages::allCases) {
        L10n::shared().setLanguage(language);
        for (const char* name : { "menu.app", "menu.language", "menu.help" }) {
            auto* menu = window.findChild<QMenu*>(QString::fromLatin1(name));
            ASSERT_NE(menu, nullptr);
            bar->setActiveAction(menu->menuAction());
            ASSERT_TRUE(waitFor([&] { return menu->isVisible(); })) << name;
            QTest::qWait(150);
            saveScreen(QStringLiteral("desktop-")
                       + QString::fromLatin1(name).replace(QLatin1Char('.'), QLatin1Char('-'))
                       + QLatin1Char('-') + AppLanguages::rawValue(language));
            for (QAction* action : menu->actions()) {
                EXPECT_LE(menu->fontMetrics().horizontalAdvance(action->text()),
                          menu->actionGeometry(action).width())
                    << action->text().toStdString();
            }
            menu->hide();
            ASSERT_TRUE(waitFor([&] { return !menu->isVisible(); }));
        }
    }
}

TEST_F(Desktop, aTrayThatAppearsLaterIsUsedAtTheNextClose)
{
    if (trayHostRuns()) {
        GTEST_SKIP() << "needs a desktop that starts without a tray host";
    }
    m_app = std::make_unique<ZarvellineQuorApp>(offlineOptions());
    m_app->start();
    auto& window = m_app->mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_FALSE(m_app->tray().isShown());

    // A tray host starts while the portal runs; Qt says nothing about it.
    QProcess trayer;
    trayer.start(QStringLiteral("trayer"),
                 { QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                   QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                   QStringLiteral("--height"), QStringLiteral("32"), QStringLiteral("--transparent"),
                   QStringLiteral("false") });
    ASSERT_TRUE(trayer.waitForStarted(5000));
    ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));

    const QString windowID = hexID(window.winId());
    window.close();
    EXPECT_TRUE(m_app->tray().isShown());
    EXPECT_TRUE(waitFor([&] {
        const XWindowState state = xState(windowID);
        return !state.viewable && state.wmState != QLatin1String("Iconic");
    })) << "the window was not hidden to the new tray";
    EXPECT_FALSE(window.isVisible());

    m_app->delegate().showMainWindow();
    EXPECT_TRUE(waitFor([&] { return xState(windowID).viewable; }));
    m_app.reset();
    trayer.terminate();
    trayer.waitForFinished(5000);
}

TEST_F(Desktop, realKeysReachTheGuideAndQuitShortcuts)
{
    m_app = std::make_unique<ZarvellineQuorApp>(offlineOptions());
    m_app->start();
    auto& window = m_app->mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto& router = QuorHelpRouter::shared();
    router.setShowGuide(false);

    // "?" is Shift+/ on this keyboard: Ctrl+? is typed as Ctrl+Shift+/.
    tool(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("ctrl+shift+slash") });
    EXPECT_TRUE(waitFor([&] { return router.showGuide(); }, 5000));
    ASSERT_TRUE(waitFor([&] {
        return window.currentSheet() != nullptr && window.currentSheet()->isActiveWindow();
    })) << "the guide sheet did not come up";

    // Typed into the sheet, which blocks the window: Quit still works.
    QSignalSpy quits(&m_app->delegate(), &AppDelegate::quitRequested);
    tool(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("ctrl+q") });
    EXPECT_TRUE(waitFor([&] { return quits.count() > 0; }, 5000));
    EXPECT_TRUE(m_app->delegate().isTerminating());
}

TEST_F(Desktop, quitWithTheSettingsSheetOpenEndsTheRunOnceAndTheSheetsRuleRuns)
{
    const QString oldAddress = QStringLiteral("http://127.0.0.1:9/studio");
    const struct
    {
        const char* name;
        bool needsTray;
        std::function<void(ZarvellineQuorApp&)> quit;
    } ways[] = {
        { "Quit in the tray menu, clicked", true,
          [](ZarvellineQuorApp& app) {
              QMenu* menu = app.tray().menu();
              QAction* quit = menu->findChild<QAction*>(QStringLiteral("tray.quit"));
              ASSERT_NE(quit, nullptr);
              click(menu->mapToGlobal(menu->actionGeometry(quit).center()), 1);
          } },
        { "SIGTERM", false, [](ZarvellineQuorApp&) { ::kill(::getpid(), SIGTERM); } },
        { "Ctrl+Q typed into the sheet", false,
          [](ZarvellineQuorApp&) {
              tool(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("ctrl+q") });
          } },
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        if (way.needsTray && !trayHostRuns()) {
            continue;
        }
        DefaultsStore defaults;
        defaults.setString(QString::fromLatin1(QuorSettingsKeys::channel),
                           QuorChannels::rawValue(QuorChannel::studioLanServer));
        defaults.setString(QString::fromLatin1(QuorSettingsKeys::lanServerURL), oldAddress);
        m_app = std::make_unique<ZarvellineQuorApp>(offlineOptions());
        m_app->routeTerminationSignals();
        m_app->start();
        QuorMainWindow& window = m_app->mainWindow();
        QuorViewModel& vm = m_app->viewModel();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(waitFor([&] { return !vm.isRefreshing(); }));

        // The sheet open, a new studio address typed into it.
        window.presentSettings();
        QPointer<QDialog> sheet = window.currentSheet();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(waitFor([&] { return sheet->isActiveWindow(); })) << "the sheet did not come up";
        auto* address = sheet->findChild<QLineEdit*>(QStringLiteral("lanServerURL"));
        ASSERT_NE(address, nullptr);
        address->setFocus();
        address->end(false);
        QTest::keyClicks(address, QStringLiteral("/next"));
        ASSERT_EQ(vm.lanServerURL(), oldAddress + QStringLiteral("/next"));
        if (way.needsTray) {
            ASSERT_TRUE(openByClicking(m_app->tray(), 3)) << "the tray menu did not open";
        }

        QSignalSpy quits(&m_app->delegate(), &AppDelegate::quitRequested);
        QSignalSpy refreshing(&vm, &QuorViewModel::isRefreshingChanged);
        // Quit from inside the event loop, as a user does. A quit that the
        // sheet cancels leaves the loop running: after a long wait it is
        // ended with another status, and the test fails on that.
        QTimer::singleShot(0, &window, [&] { way.quit(*m_app); });
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(20000);
        EXPECT_EQ(QApplication::exec(), 0) << "the quit did not end the run";
        EXPECT_EQ(quits.count(), 1);
        EXPECT_TRUE(sheet.isNull() || !sheet->isVisible());
        EXPECT_FALSE(window.isVisible());
        // The sheet's rule ran on the way: the changed source was asked for,
        // and it is stored.
        EXPECT_FALSE(refreshing.isEmpty()) << "no refresh was asked for the new address";
        vm.flushPendingWrites();
        EXPECT_EQ(DefaultsStore().string(QString::fromLatin1(QuorSettingsKeys::lanServerURL)),
                  oldAddress + QStringLiteral("/next"));
        m_app.reset();
    }
}
