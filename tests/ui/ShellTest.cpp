// The application shell with real widgets (offscreen): the composition root,
// the menu commands, the close rules, the tray item's menu and the quit path.
#include "app/AppDelegate.h"
#include "app/ZarvellineQuorApp.h"
#include "core/CatalogSecurity.h"
#include "state/DefaultsStore.h"
#include "state/QuorHelpRouter.h"
#include "state/QuorViewModel.h"
#include "support/BundleBuilder.h"
#include "support/QStringPrinter.h"
#include "support/TestSupport.h"
#include "support/WidgetKit.h"
#include "ui/CatalogView.h"
#include "ui/DesktopIntegration.h"
#include "ui/QuorMainWindow.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using testsupport::waitFor;

const QString kMinimizeKey = QString::fromLatin1(QuorSettingsKeys::minimizeToTrayOnClose);
const QString kStartMinimizedKey = QString::fromLatin1(QuorSettingsKeys::startMinimizedInTray);

// Builds a catalog entry whose file names follow from the id: "verrowind" gives the bundle
// verrowind.app and the download verrowind.zip. A test that also puts the tool on disk has to
// build its bundle with the same name and identifier, so that both describe one tool.
CatalogApp tool(const QString& id, const QString& name, const QString& version)
{
    CatalogApp app;
    app.id = id;
    app.name = name;
    app.bundleID = QStringLiteral("com.zarvelline.") + id;
    app.appBundleName = id + QStringLiteral(".app");
    app.version = version;
    app.status = QStringLiteral("available");
    app.downloadURL = QStringLiteral("https://localhost/") + id + QStringLiteral(".zip");
    app.downloadType = QStringLiteral("zip");
    // Sixty-four hex digits, the length of a SHA-256 digest written as text. The fake install job
    // does not read the entry, so no file has to match it.
    app.sha256 = QString(64, QLatin1Char('a'));
    return app;
}

// The fake fetch hands this manifest over as already verified, so it needs no signature, unlike
// the catalog the sheet tests serve.
CatalogManifest catalog(QList<CatalogApp> apps)
{
    CatalogManifest manifest;
    manifest.schemaVersion = 1;
    manifest.generatedAt = QStringLiteral("2026-12-20");
    manifest.teamID = QStringLiteral("ZQDEVTEAM1");
    manifest.channel = QStringLiteral("public");
    manifest.apps = std::move(apps);
    return manifest;
}

// A pipeline the test drives: it runs until it is cancelled (or released),
// reporting the fraction it is given; while "placing" it ignores the cancel
// for as long as the test keeps it there.
struct FakePipeline
{
    // The test sets fraction, placing and release, and the job reads them on each pass. The job
    // has to run on another thread than the test, because its loop would otherwise block the very
    // code that ends it; hence the atomics.
    std::atomic<double> fraction { 0.30 };
    std::atomic<bool> placing { false };
    std::atomic<bool> release { false };
    // The job sets started, sawCancel and finished for the test to read. sawCancel is set even
    // while placing holds the job in its loop, and finished just before the job returns or throws.
    std::atomic<bool> started { false };
    std::atomic<bool> sawCancel { false };
    std::atomic<bool> finished { false };
};

struct Options
{
    // Left empty, a catalog fetch fails with the error "offline".
    std::optional<CatalogManifest> manifest;
    // Required in a test that starts an install, since the fake job works on it. It is shared so
    // that the test can steer the job while it runs.
    std::shared_ptr<FakePipeline> pipeline;
};

// Replaces two steps of the engine: a catalog fetch returns the given manifest, and an install
// runs the FakePipeline loop instead of downloading anything. The rest of the options stay as the
// quiet test options have them.
QuorStateOptions stateOptions(const Options& given)
{
    // Nothing in the background during a test.
    QuorStateOptions options = testsupport::quietOptions(testsupport::AfterQuit::nothing);
    // Copied into the lambda, because the application goes on calling it after start() has
    // returned and its Options argument is gone.
    const auto manifest = given.manifest;
    options.engine.fetchVerifiedManifest
        = [manifest](QuorChannel, const QString&, const QString&, const QString&) -> CatalogManifest {
        if (!manifest) {
            throw QuorError(QStringLiteral("offline"));
        }
        return *manifest;
    };
    // The lambda holds its own share of the pipeline, so the flags stay alive for the job even if
    // the test's pointer goes first.
    const auto pipeline = given.pipeline;
    options.engine.installOrUpdate
        = [pipeline](const CatalogApp&, QuorChannel, const QString&, const QString&, const QString&,
                     const std::shared_ptr<QuorJobController>& controller,
                     const InstallerEngine::StatusCallback& onStatus,
                     const InstallerEngine::ProgressCallback& onProgress,
                     const InstallerEngine::TelemetryCallback&) {
              pipeline->started = true;
              onStatus(LocalizedText(QStringLiteral("Downloading…")));
              // One pass about every 20 ms: report the fraction, look for a cancel, then for the
              // release. With placing off, a cancel throws in the same pass. With placing on, it
              // sets sawCancel and falls through, so the loop goes on until release is set and
              // then returns like a job that succeeded.
              for (;;) {
                  onProgress(pipeline->fraction.load());
                  if (controller->isCancelled()) {
                      pipeline->sawCancel = true;
                      if (!pipeline->placing) {
                          pipeline->finished = true;
                          throw QuorError::cancelled();
                      }
                  }
                  if (pipeline->release) {
                      pipeline->finished = true;
                      return;
                  }
                  std::this_thread::sleep_for(20ms);
              }
          };
    return options;
}

// An empty value removes the key, so the application falls back to its default as on a fresh
// install. That is a different case from a stored false.
void setSetting(const QString& key, std::optional<bool> value)
{
    if (value) {
        DefaultsStore().setBoolean(key, *value);
    } else {
        DefaultsStore().remove(key);
    }
}

// How a menu row is marked. The chosen row (the current language, silent
// updates on) shows a checkmark beside its text and every other row shows
// its text alone; a checkable action would show a radio dot or a box.
enum class Mark
{
    none,
    checkmark,
    checkIndicator,
};

// Reads the mark from what would be drawn, not from a flag. A checkable action is sorted out
// first, whatever its icon, because Qt draws the indicator for it. An icon that does not look like
// a tick in the text colour counts as no mark.
Mark markOf(const QAction* action, const QWidget& menu)
{
    if (action->isCheckable()) {
        return Mark::checkIndicator;
    }
    if (action->icon().isNull()) {
        return Mark::none;
    }
    // A checkmark in the menu's own text colour.
    const QColor text = menu.palette().color(QPalette::Active, QPalette::Text);
    const QImage image = action->icon().pixmap(QSize(16, 16)).toImage();
    // Pixels with an alpha from 20 to 200 go into neither count: they are the smoothed edges of
    // the tick. The colour comparison uses rgb(), which leaves the alpha out, so a nearly opaque
    // pixel still matches the text colour.
    int inTextColour = 0;
    int transparent = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() < 20) {
                ++transparent;
            } else if (pixel.alpha() > 200 && pixel.rgb() == text.rgb()) {
                ++inTextColour;
            }
        }
    }
    // A thin tick: some pixels drawn, most of the square left clear.
    const int all = image.width() * image.height();
    // For a 16 by 16 image all is 256, so at least 129 pixels must be clear and at least one must
    // have the text colour. A filled square in the text colour fails the first condition, a tick
    // in another colour the second.
    return inTextColour > 0 && transparent > all / 2 ? Mark::checkmark : Mark::none;
}

class Shell : public ::testing::Test
{
protected:
    // Runs before an application exists, so start() finds these settings in place. The language
    // and the help router are process-wide objects that outlive an application, so what an earlier
    // test left in them is reset as well.
    void SetUp() override
    {
        setSetting(kMinimizeKey, std::nullopt);
        setSetting(kStartMinimizedKey, std::nullopt);
        // Past the agreement gate, so the window presents its sheets.
        DefaultsStore().setString(QString::fromLatin1(QuorSettingsKeys::eulaAcceptedVersion),
                                  QuorViewModel::currentEULAVersion());
        L10n::shared().setLanguage(AppLanguage::en);
        QuorHelpRouter::shared().setShowGuide(false);
        QuorHelpRouter::shared().setShowPermissions(false);
    }
    // The application goes first, so that the resets below no longer reach a live window or open
    // and close sheets in it.
    void TearDown() override
    {
        m_app.reset();
        L10n::shared().setLanguage(AppLanguage::en);
        QuorHelpRouter::shared().setShowGuide(false);
        QuorHelpRouter::shared().setShowPermissions(false);
    }

    // Builds and starts the application with the fakes. make_unique constructs the new application
    // before the assignment drops the old one, so a test that starts twice calls m_app.reset() in
    // between; otherwise two would exist at once.
    ZarvellineQuorApp& start(Options options = {}, bool trayAvailable = true)
    {
        m_app = std::make_unique<ZarvellineQuorApp>(stateOptions(options));
        // Must be set before start(), since whether the window is hidden or minimised at launch
        // depends on the answer.
        m_app->delegate().setTrayAvailabilityProbe([trayAvailable] { return trayAvailable; });
        m_app->start();
        // The deferred start-in-the-tray step, if any, runs here.
        QTest::qWait(50);
        return *m_app;
    }

    // These references belong to the current application. After m_app.reset() and another start()
    // they have to be fetched again, as do spies and actions taken from them.
    QuorMainWindow& window() { return m_app->mainWindow(); }
    AppDelegate& delegate() { return m_app->delegate(); }

    // Returns null when the window has no action of that name.
    QAction* menuAction(const char* name) { return window().findChild<QAction*>(QString::fromLatin1(name)); }
    // Rebuilds the menu before the lookup, so the row shows the state of this moment and not that
    // of the last scheduled rebuild. Returns null when the state gives no such row, which tests
    // use to check that a tool is not listed.
    QAction* trayAction(const QString& name)
    {
        m_app->tray().rebuild();
        return m_app->tray().menu()->findChild<QAction*>(name);
    }

    // Empty until a test starts the application; a test may also reset it early to end that run.
    std::unique_ptr<ZarvellineQuorApp> m_app;
};

} // namespace

TEST_F(Shell, composesOneWindowWithItsMenusAndRecordsTheDelegate)
{
    // Null here even when earlier tests ran in the same process, so the delegate's record has to
    // be cleared when its application is destroyed.
    EXPECT_EQ(AppDelegate::shared(), nullptr);
    auto& app = start();
    EXPECT_EQ(AppDelegate::shared(), &app.delegate());
    // With Qt's default of true, hiding or closing the last visible window could end the event
    // loop, and the application could not live on in the tray.
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
    EXPECT_EQ(window().objectName(), QStringLiteral("main"));
    EXPECT_EQ(window().windowTitle(), QStringLiteral("Zarvelline Quor"));
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(app.delegate().mainWindow(), &window());

    QStringList titles;
    for (QAction* action : window().menuBar()->actions()) {
        titles << action->text();
    }
    // Checked with contains, so the order of the menus and further menus beside these three are
    // left open.
    EXPECT_TRUE(titles.contains(QStringLiteral("Zarvelline Quor")));
    EXPECT_TRUE(titles.contains(QStringLiteral("Language")));
    EXPECT_TRUE(titles.contains(QStringLiteral("Help")));
    EXPECT_EQ(menuAction("action.quit")->text(), QStringLiteral("Quit Zarvelline Quor"));
    EXPECT_EQ(menuAction("action.quit")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    EXPECT_EQ(menuAction("action.help.guide")->text(), QStringLiteral("Zarvelline Quor Quick Guide"));
    // The shortcut is built from the key code here, while the quit shortcut above is parsed from
    // text; both forms compare as key sequences.
    EXPECT_EQ(menuAction("action.help.guide")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Question));
    EXPECT_EQ(menuAction("action.help.permissions")->text(), QStringLiteral("macOS Permissions…"));
    EXPECT_TRUE(menuAction("action.help.permissions")->shortcut().isEmpty());
}

// Follows single writes in both directions, from the store to its listeners and from the state
// object to the store. The signal counts matter as much as the values: a listener that wrote the
// value back, or heard it twice, would push a count past the expected one.
TEST_F(Shell, oneWriteOfASettingIsHeardByEveryListener)
{
    start();
    QuorViewModel& vm = m_app->viewModel();
    DefaultsStore& store = m_app->defaults();

    // Written through the composition root's store: the state object hears
    // it and the window's agreement gate follows at once.
    const QString agreement = QString::fromLatin1(QuorSettingsKeys::eulaAcceptedVersion);
    QSignalSpy acceptance(&vm, &QuorViewModel::eulaAcceptanceChanged);
    // No event loop runs between this write and the checks, so the signal and the gate must follow
    // inside the call. SetUp stored the current version, which makes this write a change.
    store.setString(agreement, QString());
    EXPECT_EQ(acceptance.count(), 1);
    EXPECT_TRUE(window().isGateShown());
    store.setString(agreement, QuorViewModel::currentEULAVersion());
    EXPECT_EQ(acceptance.count(), 2);
    EXPECT_FALSE(window().isGateShown());

    // Written through the state object: announced on the same store, and the
    // delegate's close rule follows.
    QSignalSpy written(&store, &DefaultsStore::valueChanged);
    // SetUp removed this key and the default is to hide on close, so false is a real change and
    // must be announced once.
    vm.setMinimizeToTrayOnClose(false);
    EXPECT_EQ(written.count(), 1);
    EXPECT_FALSE(delegate().minimizeToTrayOnClose());
    vm.setMinimizeToTrayOnClose(true);
    EXPECT_EQ(written.count(), 2);
    EXPECT_TRUE(delegate().minimizeToTrayOnClose());

    // One store in the running application.
    EXPECT_EQ(&vm.defaults(), &store);
    EXPECT_EQ(&delegate().settings().store(), &store);
}

// The action pointers fetched at the start are read again after each switch, so the window has to
// give its existing actions new texts and marks; rebuilding the menu with new actions would break
// the test.
TEST_F(Shell, languageMenuMarksOnlyTheCurrentLanguageInTheLanguagesOwnNames)
{
    start();
    QAction* english = menuAction("action.language.en");
    QAction* russian = menuAction("action.language.ru");
    QAction* georgian = menuAction("action.language.ka");
    ASSERT_TRUE(english && russian && georgian);
    const QMenu& languages = *window().findChild<QMenu*>(QStringLiteral("menu.language"));
    EXPECT_EQ(markOf(english, languages), Mark::checkmark);
    EXPECT_EQ(markOf(russian, languages), Mark::none);

    // Triggering the row is the user's path: it must change the shared language, and the marks and
    // titles follow before trigger() returns, since no event loop runs here.
    russian->trigger();
    EXPECT_EQ(L10n::shared().language(), AppLanguage::ru);
    EXPECT_EQ(markOf(russian, languages), Mark::checkmark);
    EXPECT_EQ(markOf(english, languages), Mark::none);
    EXPECT_EQ(menuAction("action.quit")->text(), QStringLiteral("Выйти из Zarvelline Quor"));
    EXPECT_EQ(window().findChild<QMenu*>(QStringLiteral("menu.language"))->title(), QStringLiteral("Язык"));
    // The tray menu follows at once.
    EXPECT_EQ(trayAction(QStringLiteral("tray.quit"))->text(), QStringLiteral("Выйти из Zarvelline Quor"));

    georgian->trigger();
    EXPECT_EQ(markOf(georgian, languages), Mark::checkmark);
    EXPECT_EQ(markOf(russian, languages), Mark::none);
    EXPECT_EQ(menuAction("action.help.guide")->text(), QStringLiteral("Zarvelline Quor გზამკვლევი"));
    EXPECT_EQ(trayAction(QStringLiteral("tray.quickGuide"))->text(), QStringLiteral("გზამკვლევი (Ctrl+?)"));
    // Each name is the same in every interface language.
    EXPECT_EQ(english->text(), QStringLiteral("English"));
    EXPECT_EQ(russian->text(), QStringLiteral("Русский"));
    EXPECT_EQ(georgian->text(), QStringLiteral("ქართული"));
}

// Goes through each pair of current language and menu row, so a mark left behind on the previous
// language would show up, not just a missing one on the new.
TEST_F(Shell, menuMarksAreACheckmarkOnTheChosenRowAndNothingOnTheOthers)
{
    // Stored before start(), because SetUp does not touch this key and the first tray label below
    // depends on it.
    setSetting(QString::fromLatin1(QuorSettingsKeys::autoUpdateEnabled), false);
    start();
    auto& vm = m_app->viewModel();
    const QMenu& languages = *window().findChild<QMenu*>(QStringLiteral("menu.language"));
    for (const AppLanguage current : AppLanguages::allCases) {
        SCOPED_TRACE(AppLanguages::rawValue(current).toStdString());
        L10n::shared().setLanguage(current);
        for (const AppLanguage each : AppLanguages::allCases) {
            const QString name = QStringLiteral("action.language.") + AppLanguages::rawValue(each);
            QAction* action = window().findChild<QAction*>(name);
            ASSERT_NE(action, nullptr);
            EXPECT_EQ(markOf(action, languages), each == current ? Mark::checkmark : Mark::none)
                << name.toStdString();
        }
    }
    // The labels below are compared in English, while the loop ends in the last language of the
    // list.
    L10n::shared().setLanguage(AppLanguage::en);

    // "Silent Auto-Updates: Off" has no symbol at all; "On" has the checkmark.
    const QMenu& tray = *m_app->tray().menu();
    QAction* silent = trayAction(QStringLiteral("tray.toggleSilentUpdates"));
    ASSERT_NE(silent, nullptr);
    EXPECT_EQ(silent->text(), QStringLiteral("Silent Auto-Updates: Off"));
    EXPECT_EQ(markOf(silent, tray), Mark::none);
    vm.setAutoUpdateEnabled(true);
    // Fetched again after the change: trayAction rebuilds the menu, which brings the row's text
    // and mark up to date.
    silent = trayAction(QStringLiteral("tray.toggleSilentUpdates"));
    EXPECT_EQ(silent->text(), QStringLiteral("Silent Auto-Updates: On"));
    EXPECT_EQ(markOf(silent, tray), Mark::checkmark);
    // No other row of the tray menu carries a mark.
    for (QAction* action : tray.actions()) {
        // The silent-updates row was checked above, and a separator has nothing to mark.
        if (action != silent && !action->isSeparator()) {
            EXPECT_EQ(markOf(action, tray), Mark::none) << action->objectName().toStdString();
        }
    }
}

TEST_F(Shell, helpItemsOpenTheSheetsThroughTheRouter)
{
    start();
    auto& router = QuorHelpRouter::shared();
    // Set to another section first; otherwise finding quickStart below would not show that the
    // menu command had chosen it.
    router.setGuideSection(QuorHelpRouter::GuideSection::security);
    menuAction("action.help.guide")->trigger();
    EXPECT_TRUE(router.showGuide());
    EXPECT_EQ(router.guideSection(), QuorHelpRouter::GuideSection::quickStart);
    ASSERT_NE(window().currentSheet(), nullptr);
    EXPECT_EQ(window().currentSheet()->objectName(), QStringLiteral("guide"));
    // Triggered while the guide is still open: the permissions sheet must take its place as the
    // current sheet.
    menuAction("action.help.permissions")->trigger();
    EXPECT_TRUE(router.showPermissions());
    ASSERT_NE(window().currentSheet(), nullptr);
    EXPECT_EQ(window().currentSheet()->objectName(), QStringLiteral("permissions"));

    // The menu commands also work from the sheet, which blocks the window.
    EXPECT_TRUE(window().currentSheet()->actions().contains(menuAction("action.quit")));
}

// Closes the window under each combination of the setting and the tray. The setting decides
// between staying and quitting; the tray only decides how the window stays, hidden with a tray and
// minimised without one. Each row gets an application of its own.
TEST_F(Shell, closeRules)
{
    struct Case
    {
        const char* name;
        // Empty means that the key is not stored, so the row tests the default.
        std::optional<bool> minimizeToTray;
        bool trayAvailable;
        bool visibleAfter;
        bool minimizedAfter;
        bool quits;
        // How the window's footer says it beforehand.
        const char* footerStart;
    };
    // The values follow the order of the fields. The third row, for example, reads: nothing
    // stored, no tray, so the window is still visible and minimised afterwards and nothing quits.
    // Qt reports a minimised window as visible, which is why both fields are true there.
    const Case cases[] = {
        { "fresh install hides to the tray", std::nullopt, true, false, false, false,
          "Minimizes to menu bar on close · " },
        { "hide on close stored on", true, true, false, false, false, "Minimizes to menu bar on close · " },
        { "no tray: minimised, never hidden", std::nullopt, false, true, true, false,
          "Minimizes the window on close · " },
        { "hide on close off quits", false, true, false, false, true, "Quits when window closes" },
        { "hide on close off quits without a tray too", false, false, false, false, true,
          "Quits when window closes" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setSetting(kMinimizeKey, c.minimizeToTray);
        start({}, c.trayAvailable);
        auto* footer = window().findChild<QLabel*>(QStringLiteral("footerText"));
        ASSERT_NE(footer, nullptr);
        // Read before the close, because the footer has to announce what closing will do in this
        // very setup.
        EXPECT_TRUE(footer->text().startsWith(QString::fromUtf8(c.footerStart)))
            << footer->text().toStdString();
        QSignalSpy quits(&delegate(), &AppDelegate::quitRequested);
        window().close();
        QTest::qWait(20);
        EXPECT_EQ(window().isVisible(), c.visibleAfter);
        EXPECT_EQ(window().isMinimized(), c.minimizedAfter);
        // The terminating mark is checked apart from the signal, which may arrive later.
        EXPECT_EQ(delegate().isTerminating(), c.quits);
        if (c.quits) {
            // QSignalSpy::wait() waits for a further signal, so it would time out on one that came
            // during the 20 ms above. The count is looked at first for that reason.
            EXPECT_TRUE(quits.count() > 0 || quits.wait(5000));
        } else {
            EXPECT_EQ(quits.count(), 0);
        }
        // Ends this row's application before the next row writes its settings and starts another.
        m_app.reset();
    }
}

// Closes the same window twice with the setting changed in between: the first close hides it, the
// second quits. A rule read once at launch would hide it both times.
TEST_F(Shell, settingsAreReadAtEachClose)
{
    start();
    window().close();
    EXPECT_FALSE(window().isVisible());
    delegate().showMainWindow();
    EXPECT_TRUE(window().isVisible());
    // The settings sheet writes through the state object; the next close
    // follows without anything else being told.
    m_app->viewModel().setMinimizeToTrayOnClose(false);
    QSignalSpy quits(&delegate(), &AppDelegate::quitRequested);
    window().close();
    EXPECT_FALSE(window().isVisible());
    EXPECT_TRUE(quits.count() > 0 || quits.wait(2000));
}

// Checks where the window stands after launch, and that the start-in-the-tray step belongs to the
// launch alone. It takes both settings to hide the window, and without a tray minimising replaces
// hiding.
TEST_F(Shell, startInTheTrayOncePerRun)
{
    struct Case
    {
        const char* name;
        std::optional<bool> minimizeToTray;
        bool startMinimized;
        bool trayAvailable;
        bool visible;
        bool minimized;
    };
    // In the second row the start setting is on but hiding on close is off, so the window stays
    // open. In the third both are on without a tray, so it is visible and minimised.
    const Case cases[] = {
        { "both on: hidden at start", std::nullopt, true, true, false, false },
        { "start in the tray but no hiding on close: stays", false, true, true, true, false },
        { "no tray: minimised at start", true, true, false, true, true },
        { "start in the tray off", true, false, true, true, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setSetting(kMinimizeKey, c.minimizeToTray);
        setSetting(kStartMinimizedKey, c.startMinimized);
        start({}, c.trayAvailable);
        EXPECT_EQ(window().isVisible(), c.visible);
        EXPECT_EQ(window().isMinimized(), c.minimized);
        // The step counts as done in each row, also where it left the window alone; otherwise it
        // could still strike later in the run.
        EXPECT_TRUE(delegate().didApplyInitialStartMinimized());
        // The no-tray fallback leaves the stored settings as they were.
        EXPECT_EQ(DefaultsStore().boolean(kStartMinimizedKey), c.startMinimized);
        // Shown again and handed over again: never hidden again by itself.
        delegate().showMainWindow();
        // Handing the window over is repeated on purpose, since a step tied to that call would
        // hide it a second time. The wait after it leaves a deferred step time to run before the
        // checks.
        delegate().attachMainWindow(&window());
        QTest::qWait(50);
        EXPECT_TRUE(window().isVisible());
        EXPECT_FALSE(window().isMinimized());
        m_app.reset();
    }
}

TEST_F(Shell, hidingEndsOpenSheetsAndClosingOneWhileHiddenDoesNotQuit)
{
    start();
    // The main window is the parent and owns the dialog, so the test does not delete it.
    auto* sheet = new QDialog(&window());
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
    ASSERT_TRUE(sheet->isVisible());
    // A window-modal sheet blocks its parent, so one left open would remain on screen without its
    // window and block it when it returns.
    delegate().hideMainWindowToTray();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(window().isVisible());

    // A window of its own, closed while the main window is hidden: it is the
    // last visible window, and still nothing quits.
    QSignalSpy quits(&delegate(), &AppDelegate::quitRequested);
    QDialog loose;
    loose.show();
    // Queued, so that the close happens inside the event loop, where Qt would act on the last
    // window closing.
    QTimer::singleShot(0, &loose, [&loose] { loose.close(); });
    // An ordinary quit makes exec() return 0. Getting 42 therefore shows that the loop ran until
    // this timer and that nothing ended it earlier.
    QTimer::singleShot(500, [] { QCoreApplication::exit(42); });
    EXPECT_EQ(QApplication::exec(), 42);
    EXPECT_EQ(quits.count(), 0);
}

// Lets a real quit run through the event loop and looks at the moment quitRequested is emitted.
// The terminating mark must already be set then: the close rules would otherwise treat the closing
// of the window as a user's close and hide it, as the default setting asks.
TEST_F(Shell, quitMarksTerminatingFirstAndTheWindowThenCloses)
{
    start();
    bool terminatingWhileWindowStillOpen = false;
    QObject::connect(&delegate(), &AppDelegate::quitRequested, &window(), [&] {
        terminatingWhileWindowStillOpen = delegate().isTerminating() && window().isVisible();
    });
    // Queued to run once exec() has started, since there is no event loop to leave before that.
    QTimer::singleShot(0, menuAction("action.quit"), &QAction::trigger);
    // Keeps a quit that does not happen from hanging the test: exec() would then return 42 instead
    // of the expected 0.
    QTimer::singleShot(10000, [] { QCoreApplication::exit(42); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(terminatingWhileWindowStillOpen);
    // The application closed every window on its way out, the main window
    // included: it was not turned into a hide.
    EXPECT_FALSE(window().isVisible());
    EXPECT_FALSE(window().isMinimized());
}

TEST_F(Shell, quitShortcutAndTrayQuitTakeTheSamePath)
{
    start();
    window().activateWindow();
    // Qt delivers a shortcut in the active window, so the key click would go unanswered if it came
    // too early.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    QSignalSpy quits(&delegate(), &AppDelegate::quitRequested);
    QTest::keyClick(&window(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(delegate().isTerminating());
    EXPECT_TRUE(quits.wait(2000));
    // Ends the first run, whose delegate is already terminating, so that the tray's quit is tested
    // from a fresh state.
    m_app.reset();

    start();
    QSignalSpy trayQuits(&delegate(), &AppDelegate::quitRequested);
    trayAction(QStringLiteral("tray.quit"))->trigger();
    EXPECT_TRUE(delegate().isTerminating());
    // The wait accepts only a signal that comes after it begins, so this also shows that the
    // request is sent from the event loop and not from within trigger().
    EXPECT_TRUE(trayQuits.wait(2000));
}

// Presses the real keys, where the help test above triggers the action directly; this covers the
// binding between the two.
TEST_F(Shell, guideShortcutOpensTheGuide)
{
    start();
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    QTest::keyClick(&window(), Qt::Key_Question, Qt::ControlModifier);
    EXPECT_TRUE(QuorHelpRouter::shared().showGuide());
    ASSERT_NE(window().currentSheet(), nullptr);
}

TEST_F(Shell, textsNameTheGuideShortcutAsItWorksHere)
{
    start();
    const QKeySequence shortcut = menuAction("action.help.guide")->shortcut();
    ASSERT_EQ(shortcut, QKeySequence(Qt::CTRL | Qt::Key_Question));
    // The expected text is taken from the action's own shortcut, here "(Ctrl+?)", so a changed
    // shortcut makes the texts fail until they name the new one.
    const QString written
        = QStringLiteral("(") + shortcut.toString(QKeySequence::NativeText) + QStringLiteral(")");
    auto* guideButton = window().findChild<QWidget*>(QStringLiteral("guideButton"));
    ASSERT_NE(guideButton, nullptr);
    for (const AppLanguage language : AppLanguages::allCases) {
        SCOPED_TRACE(AppLanguages::rawValue(language).toStdString());
        L10n::shared().setLanguage(language);
        // Gives a queued update of the tooltip time to run. The tray text needs no wait, because
        // trayAction rebuilds the menu itself.
        QTest::qWait(20);
        const QString tray = trayAction(QStringLiteral("tray.quickGuide"))->text();
        const QString tip = guideButton->toolTip();
        for (const QString& text : { tray, tip }) {
            EXPECT_TRUE(text.contains(written)) << text.toStdString();
            // The macOS Command sign would name a key that this shortcut does not use here.
            EXPECT_FALSE(text.contains(QStringLiteral("⌘"))) << text.toStdString();
        }
    }
}

// Bringing the window back is done in two passes, one at once and one a moment later. The first
// half shows that the second pass works, the second half that it ends together with its delegate.
TEST_F(Shell, showMainWindowBringsAHiddenOrMinimisedWindowBackTwice)
{
    start();
    delegate().hideMainWindowToTray();
    ASSERT_FALSE(window().isVisible());
    delegate().applicationShouldHandleReopen();
    EXPECT_TRUE(window().isVisible());
    EXPECT_FALSE(window().isMinimized());
    // Minimised right after the first pass: the second pass, a moment later,
    // brings it back again.
    window().showMinimized();
    EXPECT_TRUE(waitFor([&] { return !window().isMinimized(); }, 2000));
    EXPECT_TRUE(window().isVisible());

    // The second pass never touches a window that is gone: it goes with its
    // delegate, and does not reach the window of the application started
    // next (minimised here before the pass would have come).
    delegate().showMainWindow();
    m_app.reset();
    // Assembled by hand, because start() waits 50 ms, and a pass left over from the old delegate
    // could come in that time, before the window is minimised.
    m_app = std::make_unique<ZarvellineQuorApp>(stateOptions({}));
    m_app->delegate().setTrayAvailabilityProbe([] { return true; });
    m_app->start();
    window().showMinimized();
    ASSERT_TRUE(window().isMinimized());
    // Long enough for a leftover pass to have come; the window staying minimised shows that none
    // reached it.
    QTest::qWait(150);
    EXPECT_TRUE(window().isMinimized());
}

// Triggers the tray rows one after another on one application. The window is hidden before each
// row that should show it, so that finding it visible is the row's own doing.
TEST_F(Shell, trayItemsActOnTheStateAndTheWindow)
{
    start({ .manifest = catalog(
                { tool(QStringLiteral("verrowind"), QStringLiteral("Verrowind"), QStringLiteral("2.0")) }) });
    auto& vm = m_app->viewModel();
    auto& router = QuorHelpRouter::shared();

    // SetUp does not clear this setting, so the starting value is read, and the checks below
    // expect its opposite.
    const bool silent = vm.autoUpdateEnabled();
    const QMenu& menu = *m_app->tray().menu();
    const auto mark = [](bool on) { return on ? Mark::checkmark : Mark::none; };
    QAction* toggle = trayAction(QStringLiteral("tray.toggleSilentUpdates"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(markOf(toggle, menu), mark(silent));
    toggle->trigger();
    EXPECT_EQ(vm.autoUpdateEnabled(), !silent);
    EXPECT_EQ(markOf(trayAction(QStringLiteral("tray.toggleSilentUpdates")), menu), mark(!silent));
    // Read through a separate store object, which shows that the change was written and is not
    // just held by the state object.
    EXPECT_EQ(DefaultsStore().boolean(QString::fromLatin1(QuorSettingsKeys::autoUpdateEnabled)), !silent);

    delegate().hideMainWindowToTray();
    trayAction(QStringLiteral("tray.openWindow"))->trigger();
    EXPECT_TRUE(window().isVisible());

    delegate().hideMainWindowToTray();
    // Set to another section, so that quickStart below has to come from the tray row.
    router.setGuideSection(QuorHelpRouter::GuideSection::catalogSources);
    trayAction(QStringLiteral("tray.quickGuide"))->trigger();
    EXPECT_TRUE(window().isVisible());
    EXPECT_TRUE(router.showGuide());
    EXPECT_EQ(router.guideSection(), QuorHelpRouter::GuideSection::quickStart);

    // Closes the guide, so that the permissions row starts without an open sheet.
    router.setShowGuide(false);
    delegate().hideMainWindowToTray();
    trayAction(QStringLiteral("tray.permissions"))->trigger();
    EXPECT_TRUE(window().isVisible());
    EXPECT_TRUE(router.showPermissions());

    QSignalSpy refreshing(&vm, &QuorViewModel::isRefreshingChanged);
    trayAction(QStringLiteral("tray.checkForUpdates"))->trigger();
    // The change may come during the trigger or later, so the count is checked before waiting for
    // another one.
    EXPECT_TRUE(refreshing.count() > 0 || refreshing.wait(5000));
}

// Compares three kinds of tool: verrowind is installed at 1.9 with 2.0 in the catalog, paxtollen
// is installed without a version, and meridosk is in the catalog but not installed. The first two
// get a row each, and verrowind alone counts as an update.
TEST_F(Shell, trayMenuListsInstalledToolsLiterally)
{
    // Installed in the portal's folder: one with a version, one without.
    const QString folder = testsupport::homeDir() + QStringLiteral("/Applications/Zarvelline");
    testsupport::BundleLayout withVersion;
    withVersion.name = QStringLiteral("verrowind.app");
    withVersion.identifier = QStringLiteral("com.zarvelline.verrowind");
    withVersion.version = QStringLiteral("1.9");
    testsupport::BundleBuilder::build(withVersion, folder);
    testsupport::BundleLayout noVersion;
    noVersion.name = QStringLiteral("paxtollen.app");
    noVersion.identifier = QStringLiteral("com.zarvelline.paxtollen");
    noVersion.version.clear();
    testsupport::BundleBuilder::build(noVersion, folder);

    start({ .manifest = catalog(
                { tool(QStringLiteral("verrowind"), QStringLiteral("Verrowind"), QStringLiteral("2.0")),
                  tool(QStringLiteral("paxtollen"), QStringLiteral("Pax & Tollen"), QStringLiteral("1.4")),
                  tool(QStringLiteral("meridosk"), QStringLiteral("Meridosk"), QStringLiteral("3.0")) }) });
    // The rows need the catalog's names and versions, so the menu is not looked at before the
    // manifest has arrived.
    ASSERT_TRUE(waitFor([&] { return m_app->viewModel().manifest().has_value(); }));

    QAction* verrowind = trayAction(QStringLiteral("tray.openTool.verrowind"));
    QAction* paxtollen = trayAction(QStringLiteral("tray.openTool.paxtollen"));
    ASSERT_TRUE(verrowind && paxtollen);
    EXPECT_EQ(trayAction(QStringLiteral("tray.openTool.meridosk")), nullptr);
    EXPECT_EQ(verrowind->text(), QStringLiteral("Verrowind · v1.9"));
    // The bundle carries no version, so the row shows the catalog's 1.4. Qt takes a single & in an
    // action's text as the mark of a shortcut letter; it has to be doubled to be shown as a
    // character.
    EXPECT_EQ(paxtollen->text(), QStringLiteral("Pax && Tollen · v1.4"));
    EXPECT_EQ(trayAction(QStringLiteral("tray.updateAll"))->text(), QStringLiteral("Update All (1)"));
    EXPECT_EQ(m_app->tray().iconKind(), TrayIconKind::updates);

    // A greyed status row is a disabled item.
    QAction* status = trayAction(QStringLiteral("tray.status"));
    ASSERT_NE(status, nullptr);
    EXPECT_FALSE(status->isEnabled());
    EXPECT_EQ(status->text(), QStringLiteral("1 update(s) ready"));
}

// The usual case of quitting during an install: placing is off, so the job gives up at its next
// pass, about 20 ms after the cancel. Until it has ended the application is terminating and
// winding down, with a busy cursor and its window open, and quitRequested comes only afterwards.
TEST_F(Shell, quitDuringAJobCancelsItAndWaitsForItToEnd)
{
    auto pipeline = std::make_shared<FakePipeline>();
    const CatalogApp verrowind
        = tool(QStringLiteral("verrowind"), QStringLiteral("Verrowind"), QStringLiteral("2.0"));
    start({ .manifest = catalog({ verrowind }), .pipeline = pipeline });
    auto& vm = m_app->viewModel();
    vm.install(verrowind);
    // Both conditions are needed: started shows that the loop is running, activeAppID that the
    // state object has the job on record and can cancel it.
    ASSERT_TRUE(waitFor([&] { return pipeline->started.load() && vm.activeAppID().has_value(); }));
    // The tray follows on its next rebuild.
    EXPECT_TRUE(waitFor([&] { return m_app->tray().iconKind() == TrayIconKind::jobActive; }));

    QSignalSpy quits(&delegate(), &AppDelegate::quitRequested);
    trayAction(QStringLiteral("tray.quit"))->trigger();
    EXPECT_TRUE(delegate().isTerminating());
    EXPECT_TRUE(delegate().isWindingDown());
    // The pointer is null without an override cursor, so this check has to stop the test before
    // the next line reads the shape.
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
    // The window stays while the job winds down.
    EXPECT_TRUE(window().isVisible());
    ASSERT_TRUE(quits.wait(10000));
    EXPECT_TRUE(pipeline->sawCancel.load());
    EXPECT_TRUE(pipeline->finished.load());
    EXPECT_FALSE(vm.isJobActive());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A job that is placing a bundle must hold the quit past the wind-down limit, since ending the
// process then could leave half a bundle behind. The reported fraction of 0.94 marks that phase,
// and placing makes the job ignore the cancel.
TEST_F(Shell, quitNeverEndsTheProcessWhileABundleIsMovedIntoPlace)
{
    auto pipeline = std::make_shared<FakePipeline>();
    pipeline->fraction = 0.94;
    pipeline->placing = true;
    const CatalogApp verrowind
        = tool(QStringLiteral("verrowind"), QStringLiteral("Verrowind"), QStringLiteral("2.0"));
    start({ .manifest = catalog({ verrowind }), .pipeline = pipeline });
    auto& vm = m_app->viewModel();
    // Made short so that the 600 ms wait below clearly exceeds it; set before the quit, which
    // starts the wind-down.
    delegate().setJobWindDownLimit(100);
    vm.install(verrowind);
    // Waits for the reported fraction and not just for the start of the job, because the quit has
    // to find the job already in its late phase.
    ASSERT_TRUE(waitFor([&] { return vm.activeProgress() >= 0.94; }));

    QSignalSpy quits(&delegate(), &AppDelegate::quitRequested);
    delegate().requestQuit();
    // Well past the wind-down limit: still waiting, since the bundle is
    // being placed.
    QTest::qWait(600);
    // The cancel has reached the job, yet the quit is still held. Both together show that the
    // application is waiting for the placement.
    EXPECT_EQ(quits.count(), 0);
    EXPECT_TRUE(pipeline->sawCancel.load());
    // With placing on, this is the only way out of the loop. The job then returns normally, and
    // the held quit goes through.
    pipeline->release = true;
    ASSERT_TRUE(quits.wait(10000));
    EXPECT_TRUE(pipeline->finished.load());
}

// The counterpart to the test above: the job ignores the cancel as well, but it reports 0.20,
// which is not the placing phase. The wind-down limit applies here, so the quit comes while the
// job is still running.
TEST_F(Shell, aJobThatIgnoresTheCancelOutsidePlacementDoesNotHoldTheQuitForever)
{
    auto pipeline = std::make_shared<FakePipeline>();
    pipeline->placing = true; // ignores the cancel, but reports an early fraction
    pipeline->fraction = 0.20;
    const CatalogApp verrowind
        = tool(QStringLiteral("verrowind"), QStringLiteral("Verrowind"), QStringLiteral("2.0"));
    start({ .manifest = catalog({ verrowind }), .pipeline = pipeline });
    auto& vm = m_app->viewModel();
    delegate().setJobWindDownLimit(300);
    vm.install(verrowind);
    ASSERT_TRUE(waitFor([&] { return pipeline->started.load() && vm.activeAppID().has_value(); }));
    QSignalSpy quits(&delegate(), &AppDelegate::quitRequested);
    delegate().requestQuit();
    EXPECT_TRUE(quits.wait(10000));
    // The quit came without this, so the loop is still turning. It has to be released, and its end
    // awaited, before TearDown destroys the application.
    pipeline->release = true;
    EXPECT_TRUE(waitFor([&] { return !vm.isJobActive(); }));
}

// Uses an application that is built but not started, so start() is left out. The delegate is not
// yet recorded as the shared one, and a quit command in that state has no effect.
TEST_F(Shell, quitBeforeLaunchingFinishedDoesNothing)
{
    m_app = std::make_unique<ZarvellineQuorApp>(stateOptions({}));
    ASSERT_EQ(AppDelegate::shared(), nullptr);
    QSignalSpy quits(&delegate(), &AppDelegate::quitRequested);
    menuAction("action.quit")->trigger();
    // Leaves a queued request time to appear, so that the count of zero below means something.
    QTest::qWait(50);
    EXPECT_FALSE(delegate().isTerminating());
    EXPECT_EQ(quits.count(), 0);
}

// Counts the opens of files through the kernel's own notices, so a read by
// any part of the program counts, whatever path it took to the file.
class OpenCounter
{
public:
    // Non-blocking, because take() reads until the queue is empty and would otherwise hang on the
    // last read. IN_CLOEXEC keeps the descriptor out of programs started by this process.
    OpenCounter()
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
    }
    // Closing the descriptor also drops its watches in the kernel.
    ~OpenCounter() { ::close(m_fd); }
    // The file must already exist; the kernel refuses a watch on a missing path, and the method
    // then returns false without recording it.
    bool watch(const QString& path)
    {
        const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN);
        if (wd < 0) {
            return false;
        }
        // Events carry the watch descriptor and not the path of the file, so take() needs this map
        // to name it.
        m_paths.insert(wd, path);
        return true;
    }
    // The opens since the last call, by path; the kernel queued them as they happened.
    QHash<QString, int> take()
    {
        QHash<QString, int> opens;
        // Aligned for inotify_event, because the loop below reads the events in place through a
        // cast pointer.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            // On the non-blocking descriptor an empty queue gives -1, which is the normal end of
            // the loop.
            if (n <= 0) {
                break;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                opens[m_paths.value(event->wd)] += 1;
                // An event is its header plus len bytes of name, so the step has to include both.
                // A watch on a file itself brings no name: the step is then the 16 bytes of the
                // header, and one read can return up to 256 events.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return opens;
    }

private:
    int m_fd;
    QHash<int, QString> m_paths;
};

// Installed state is read once per tick and shared by the views that show it. The test watches the
// three Info.plist files, lets one short job cause one tick, and then expects a count of one for
// each file.
TEST_F(Shell, oneInstalledStateTickReadsEachInfoPlistOnce)
{
    // Installed tools behind, level with and without a version against the catalog.
    const QString folder = testsupport::homeDir() + QStringLiteral("/Applications/Zarvelline");
    QStringList plists;
    // Against the catalog below, 1.9 is behind 2.0, 1.4 is level, and the third bundle has no
    // version to compare.
    for (const auto& [id, version] : { std::pair(QStringLiteral("verrowind"), QStringLiteral("1.9")),
                                       std::pair(QStringLiteral("paxtollen"), QStringLiteral("1.4")),
                                       std::pair(QStringLiteral("meridosk"), QString()) }) {
        testsupport::BundleLayout layout;
        layout.name = id + QStringLiteral(".app");
        layout.identifier = QStringLiteral("com.zarvelline.") + id;
        layout.version = version;
        testsupport::BundleBuilder::build(layout, folder);
        plists.append(folder + QLatin1Char('/') + layout.name + QStringLiteral("/Contents/Info.plist"));
    }
    auto pipeline = std::make_shared<FakePipeline>();
    // Not built on disk, and the fake job installs nothing, so it serves just to cause a tick. The
    // other three tools stay as they were.
    const CatalogApp ostravel
        = tool(QStringLiteral("ostravel"), QStringLiteral("Ostravel"), QStringLiteral("1.0"));
    start({ .manifest
            = catalog({ tool(QStringLiteral("verrowind"), QStringLiteral("Verrowind"), QStringLiteral("2.0")),
                        tool(QStringLiteral("paxtollen"), QStringLiteral("Paxtollen"), QStringLiteral("1.4")),
                        tool(QStringLiteral("meridosk"), QStringLiteral("Meridosk"), QStringLiteral("3.0")),
                        ostravel }),
            .pipeline = pipeline });
    auto& vm = m_app->viewModel();
    CatalogView* content = window().catalogView();
    // The reads made during the start have to be over before the watches are set, or they would be
    // counted with the tick's.
    ASSERT_TRUE(waitFor([&] { return vm.manifest().has_value() && content->cardsComplete(); }));
    ASSERT_NE(trayAction(QStringLiteral("tray.updateAll")), nullptr);

    // Created after the tray rebuild above, so that its reads, if it makes some, stay out of the
    // count.
    OpenCounter opens;
    for (const QString& plist : std::as_const(plists)) {
        ASSERT_TRUE(opens.watch(plist)) << plist.toStdString();
    }
    // A job that ends in one tick: the cards, the header, the summary and the
    // tray all show what that tick read.
    const qint64 tick = vm.installedTick();
    vm.install(ostravel);
    ASSERT_TRUE(waitFor([&] { return pipeline->started.load(); }));
    pipeline->release = true;
    // Asks for exactly one more tick. If the job caused two, the number would move past tick + 1
    // and the one-read rule could not be judged.
    ASSERT_TRUE(waitFor([&] { return vm.installedTick() == tick + 1 && !vm.isJobActive(); }));
    ASSERT_TRUE(waitFor([&] { return content->cardsComplete(); }));
    // Gives a late read from one of the views time to happen, so that it is still counted.
    QTest::qWait(50);
    // The lookup rebuilds the tray menu while the files are watched, so a rebuild that went back
    // to the disk would open them here. The count is 1 because only verrowind is behind.
    EXPECT_EQ(trayAction(QStringLiteral("tray.updateAll"))->text(), QStringLiteral("Update All (1)"));
    ASSERT_NE(window().findChild<QPushButton*>(QStringLiteral("updateAll")), nullptr);
    EXPECT_EQ(window().findChild<QPushButton*>(QStringLiteral("updateAll"))->text(),
              QStringLiteral("Update All (1)"));

    // Taken after the tray and the header have been looked at, so their part is included.
    const QHash<QString, int> seen = opens.take();
    for (const QString& plist : std::as_const(plists)) {
        // A value of 0 would mean that the tick showed older data without reading the file.
        EXPECT_EQ(seen.value(plist), 1) << plist.toStdString();
    }
}
