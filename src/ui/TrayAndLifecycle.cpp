/*
 * Keeps the program running behind a tray icon and decides when it really ends. The window's close
 * event, the tray rows and the Quit menu action lead to one delegate, which hides the window, or
 * cancels a running job, waits for it, and then asks Qt to quit. The delegate has to be recorded
 * as the shared one before the Quit menu action does anything, and it needs the view model before
 * it can wind a job down. The tray menu is drawn from a snapshot of the view model, and a chosen
 * row calls back into the view model, the delegate or the help router. Notification clicks take a
 * separate path: they are filtered by bus owner and id, then passed on as a signal.
 */
#include "ui/TrayAndLifecycle.h"

#include "state/QuorHelpRouter.h"
#include "state/QuorNotifier.h"
#include "state/QuorViewModel.h"
#include "ui/QuorMainWindow.h"
#include "ui/Symbols.h"
#include "ui/UiText.h"

#include <QAction>
#include <QApplication>
#include <QChildEvent>
#include <QCloseEvent>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QSystemTrayIcon>

namespace {

// The static is built at first use and holds a QPointer, so after the recorded delegate is
// destroyed, shared() returns null rather than a dangling pointer.
QPointer<AppDelegate>& sharedDelegate()
{
    static QPointer<AppDelegate> delegate;
    return delegate;
}

// The wait before the second raise in showMainWindow(), and the interval at which a cancelled job
// is checked; with the default limit of 5000 ms that makes about 50 checks.
constexpr int kSecondActivationPassMs = 60;
constexpr int kWindDownPollMs = 100;

// Gives the stable part of a tray action's object name, untouched by the language: quit becomes
// "tray.quit" in rebuild(), and openTool gets the tool's id added there. The switch has no
// default, so a compiler can warn when a new TrayAction is not handled.
QString actionName(TrayAction action)
{
    switch (action) {
    case TrayAction::none:
        return QStringLiteral("status");
    case TrayAction::pauseResume:
        return QStringLiteral("pauseResume");
    case TrayAction::cancelUpdate:
        return QStringLiteral("cancelUpdate");
    case TrayAction::openWindow:
        return QStringLiteral("openWindow");
    case TrayAction::checkForUpdates:
        return QStringLiteral("checkForUpdates");
    case TrayAction::updateAll:
        return QStringLiteral("updateAll");
    case TrayAction::openTool:
        return QStringLiteral("openTool");
    case TrayAction::toggleSilentUpdates:
        return QStringLiteral("toggleSilentUpdates");
    case TrayAction::openAppsFolder:
        return QStringLiteral("openAppsFolder");
    case TrayAction::quickGuide:
        return QStringLiteral("quickGuide");
    case TrayAction::permissions:
        return QStringLiteral("permissions");
    case TrayAction::quit:
        return QStringLiteral("quit");
    }
    return {};
}

// The mark of a chosen row (the current language, silent updates on): a
// checkmark beside the text, in the menu's own text colours, also on the
// highlighted row. A row not chosen shows its text alone. (A checkable
// action would show a radio dot or an empty box instead.)
QIcon menuCheckmark(const QWidget& menu)
{
    // The colours are baked into the pixmaps at this call. After a palette change the mark keeps
    // its old colours until markChosen() runs again.
    const QPalette& palette = menu.palette();
    const int size = menu.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &menu);
    QIcon icon;
    icon.addPixmap(Symbols::pixmap(Symbol::checkmark, palette.color(QPalette::Active, QPalette::Text), size),
                   QIcon::Normal);
    icon.addPixmap(
        Symbols::pixmap(Symbol::checkmark, palette.color(QPalette::Active, QPalette::HighlightedText), size),
        QIcon::Active);
    // Set explicitly, since QIcon would otherwise derive a greyed pixmap of its own from the
    // normal one.
    icon.addPixmap(
        Symbols::pixmap(Symbol::checkmark, palette.color(QPalette::Disabled, QPalette::Text), size),
        QIcon::Disabled);
    return icon;
}

void markChosen(QAction& action, const QWidget& menu, bool chosen)
{
    // The empty icon takes away a mark set by an earlier call, so the same action can be marked
    // and unmarked any number of times.
    action.setIcon(chosen ? menuCheckmark(menu) : QIcon());
}

QIcon trayIcon(TrayIconKind kind)
{
    // Any kind other than the two tested falls back to the idle image. With the size added below,
    // updates at 22 pixels loads ":/tray/updates-22.png".
    const QString base = kind == TrayIconKind::jobActive ? QStringLiteral(":/tray/job-active-")
        : kind == TrayIconKind::updates                  ? QStringLiteral(":/tray/updates-")
                                                         : QStringLiteral(":/tray/idle-");
    QIcon icon;
    for (const int size : { 16, 22, 32, 48, 64 }) {
        icon.addFile(base + QString::number(size) + QStringLiteral(".png"), QSize(size, size));
    }
    return icon;
}

} // namespace

// ---------------------------------------------------------------------------
// AppDelegate

AppDelegate::AppDelegate(DefaultsStore& defaults, QObject* parent)
    : QObject(parent)
    , m_settings(defaults)
{
    // Only the interval is set here; requestQuit() starts the timer. It repeats, because one check
    // may find the job still running.
    m_windDownTimer.setInterval(kWindDownPollMs);
    connect(&m_windDownTimer, &QTimer::timeout, this, &AppDelegate::finishQuitWhenJobEnded);
    // The application may also be asked to quit from outside the portal's
    // own commands (the session ending): closes must not hide the window then.
    if (QCoreApplication::instance() != nullptr) {
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                [this] { m_isTerminating = true; });
    }
}

AppDelegate::~AppDelegate()
{
    // Qt keeps override cursors on a stack, so each one set needs exactly one restore.
    // m_windingDown is true just while the busy cursor from requestQuit() is outstanding.
    if (m_windingDown) {
        QApplication::restoreOverrideCursor();
    }
}

AppDelegate* AppDelegate::shared()
{
    return sharedDelegate().data();
}

void AppDelegate::applicationDidFinishLaunching()
{
    sharedDelegate() = this;
}

QuorMainWindow* AppDelegate::mainWindow() const
{
    return m_mainWindow;
}

void AppDelegate::setViewModel(QuorViewModel* vm)
{
    m_vm = vm;
}

void AppDelegate::setTrayItem(QuorTrayItem* tray)
{
    m_tray = tray;
}

bool AppDelegate::isTrayAvailable() const
{
    // A probe, once set, replaces Qt's answer altogether. It is tested first because calling an
    // empty std::function throws.
    return m_trayAvailable ? m_trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
}

void AppDelegate::attachMainWindow(QuorMainWindow* window)
{
    if (window == nullptr) {
        return;
    }
    if (m_mainWindow != window) {
        m_mainWindow = window;
    }
    // One close handler per window, however often the window is handed over.
    if (m_handledWindow != window) {
        // Kept as a QPointer, it turns null when the window dies, so a new window gets its handler
        // even if it lands at the same address.
        m_handledWindow = window;
        // The handler is stored in the window, which may outlive the delegate. With the delegate
        // gone it returns true, which lets the close go ahead.
        const QPointer<AppDelegate> self(this);
        window->setCloseHandler(
            [self](QCloseEvent* event) { return self ? self->handleClose(event) : true; });
        // Handing over window A, then B, then A again reaches this line twice for A. The unique
        // connection keeps it at one requestQuit() per signal.
        connect(window, &QuorMainWindow::quitRequested, this, &AppDelegate::requestQuit,
                Qt::UniqueConnection);
    }
    if (m_didApplyInitialStartMinimized) {
        return;
    }
    // Once per run, whatever the settings say now.
    m_didApplyInitialStartMinimized = true;
    if (startMinimizedInTray() && minimizeToTrayOnClose()) {
        const QPointer<QuorMainWindow> target(window);
        // Put off to the event loop, since a show() made by the caller right after the hand-over
        // would undo a hide done here. The window may be destroyed before then, hence the
        // QPointer.
        QTimer::singleShot(0, this, [this, target] {
            if (target) {
                hideMainWindowToTray(target);
            }
        });
    }
}

QWidget* AppDelegate::chooseWindow(QWidget* given) const
{
    // The order is the window given, then the attached one, then the first top-level QMainWindow
    // found, hidden ones included. The result can be null, so callers test it.
    if (given != nullptr) {
        return given;
    }
    if (m_mainWindow) {
        return m_mainWindow;
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow*>(widget) != nullptr) {
            return widget;
        }
    }
    return nullptr;
}

void AppDelegate::hideMainWindowToTray(QWidget* given)
{
    QWidget* window = chooseWindow(given);
    if (window == nullptr) {
        return;
    }
    if (!isTrayAvailable()) {
        // Hidden with no tray, the window would have no way back.
        window->showMinimized();
        return;
    }
    // Only a QuorMainWindow has sheets to end. The loop below then rejects whatever dialogs are
    // still visible, at any depth under the window, and also serves a plain QMainWindow picked by
    // chooseWindow().
    if (auto* main = qobject_cast<QuorMainWindow*>(window)) {
        main->endSheets();
    }
    for (QDialog* dialog : window->findChildren<QDialog*>()) {
        if (dialog->isVisible()) {
            dialog->reject();
        }
    }
    window->hide();
}

void AppDelegate::showMainWindow()
{
    QWidget* window = chooseWindow(nullptr);
    if (window == nullptr) {
        return;
    }
    // Clears just the minimised bit, so a window that was maximised before it was minimised comes
    // back maximised.
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
    // Bound to this delegate: the pass is dropped when the delegate is gone,
    // and the window is looked up again, so a destroyed one is never touched.
    QTimer::singleShot(kSecondActivationPassMs, this, [this] {
        QWidget* again = chooseWindow(nullptr);
        // A window hidden again within the 60 ms stays hidden; this pass only raises what is still
        // shown.
        if (again == nullptr || !again->isVisible()) {
            return;
        }
        if (again->isMinimized()) {
            again->setWindowState(again->windowState() & ~Qt::WindowMinimized);
        }
        again->raise();
        again->activateWindow();
    });
}

void AppDelegate::applicationShouldHandleReopen()
{
    showMainWindow();
}

void AppDelegate::bringToFront()
{
    QWidget* window = chooseWindow(nullptr);
    if (window == nullptr || !window->isVisible()) {
        return;
    }
    window->raise();
    window->activateWindow();
}

// Returns true to let the window close and false to keep the close from going through. Once
// terminating, it must not hide the window, or the quit would be held up by it.
bool AppDelegate::handleClose(QCloseEvent*)
{
    if (m_isTerminating) {
        return true;
    }
    // A tray may have appeared since the last look.
    if (m_tray) {
        // Has to come before the hide below, so that the icon is up by the time the window is
        // gone.
        m_tray->ensureShown();
    }
    if (minimizeToTrayOnClose()) {
        hideMainWindowToTray(m_handledWindow);
        return false;
    }
    // Closing the last window ends the program; while a job winds down the
    // window stays, with its busy cursor, until the quit goes through.
    requestQuit();
    // requestQuit() sets m_windingDown before it returns, so this reads the fresh value. With no
    // job running the window closes now and the quit follows from the event loop.
    return !m_windingDown;
}

void AppDelegate::requestQuit()
{
    m_isTerminating = true;
    // A repeated request during the wait stops here, so the busy cursor is pushed once and the
    // time limit does not start over.
    if (m_windingDown) {
        return;
    }
    // An open sheet closes by its own rule first (a changed catalog source is
    // still asked for), so nothing is left for the application's closing of
    // its windows to refuse.
    if (m_mainWindow) {
        m_mainWindow->closeSheets();
    }
    if (m_vm && m_vm->isJobActive()) {
        // Ending the process in the middle of the placement would leave the
        // tool missing with no rollback offered: cancel, and let the pipeline
        // reach its next cancellation point and clean up first.
        m_windingDown = true;
        // The limit counts from the moment of the cancel, not from the start of the job.
        m_windDownClock.start();
        QApplication::setOverrideCursor(Qt::BusyCursor);
        m_vm->cancelActiveJob();
        // Connected after the cancel, so a job that ends inside cancelActiveJob() changes state
        // before anyone listens here. The timer's first tick, 100 ms later, notices that case.
        connect(m_vm, &QuorViewModel::isJobActiveChanged, this, &AppDelegate::finishQuitWhenJobEnded,
                Qt::UniqueConnection);
        m_windDownTimer.start();
        return;
    }
    // Posted rather than called directly, so that handleClose() can first return its answer and
    // the close event can finish.
    QTimer::singleShot(0, this, [this] {
        Q_EMIT quitRequested();
        QCoreApplication::quit();
    });
}

// Runs on each timer tick and on each change of the job's active state. The first call that gets
// past the tests clears the flag, which turns any later call into a no-op.
void AppDelegate::finishQuitWhenJobEnded()
{
    if (!m_windingDown) {
        return;
    }
    // A view model that has been destroyed counts as a finished job, so the quit cannot wait on it
    // forever.
    const bool jobEnded = !m_vm || !m_vm->isJobActive();
    if (!jobEnded) {
        const bool placing = m_vm->isPlacingActiveJob();
        const bool withinLimit = m_windDownClock.elapsed() < m_windDownLimitMs;
        // With the limit at 5000 ms, a job still active at 4900 ms is waited for, and at 5000 ms
        // the program quits anyway. If the job is placing at 5000 ms, the wait goes on for as long
        // as that lasts, and the next check after it quits even if the job is still active.
        if (placing || withinLimit) {
            return;
        }
    }
    // Cleared together with the cursor restore below, so the destructor does not restore a second
    // time.
    m_windingDown = false;
    m_windDownTimer.stop();
    if (m_vm) {
        disconnect(m_vm, &QuorViewModel::isJobActiveChanged, this, &AppDelegate::finishQuitWhenJobEnded);
    }
    QApplication::restoreOverrideCursor();
    Q_EMIT quitRequested();
    QCoreApplication::quit();
}

// ---------------------------------------------------------------------------
// NotificationClicks

NotificationClicks::NotificationClicks(std::function<bool(uint)> sentByThisProcess, QObject* parent)
    : QObject(parent)
    , m_sentByThisProcess(std::move(sentByThisProcess))
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus m_owner stays empty and nothing is connected, so clicked() is never
    // emitted.
    if (!bus.isConnected()) {
        return;
    }
    const QString service = QString::fromLatin1(QuorNotifier::kServiceName);
    // When the service leaves the bus the new owner is an empty string, which makes
    // onActionInvoked() refuse signals until another owner appears.
    m_watcher = new QDBusServiceWatcher(service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) { m_owner = newOwner; });
    // The watcher above covers later changes only, so the present owner has to be asked for. The
    // call is asynchronous to keep the constructor from blocking, and if nobody owns the name the
    // reply is an error and m_owner stays empty.
    auto* pending = new QDBusPendingCallWatcher(
        bus.interface()->asyncCall(QStringLiteral("GetNameOwner"), service), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<QString> reply = *call;
        // An owner change seen meanwhile is newer than this answer.
        if (reply.isValid() && m_owner.isEmpty()) {
            m_owner = reply.value();
        }
        // Deleted later, because this code runs inside the object's own signal.
        call->deleteLater();
    });
    // Any sender: the owner test is made here, on every signal, against the
    // owner as it is now.
    bus.connect(QString(), QString::fromLatin1(QuorNotifier::kObjectPath), service,
                QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString, QDBusMessage)));
}

NotificationClicks::~NotificationClicks() = default;

// The action key is ignored, so any action of an accepted notification counts as a click.
void NotificationClicks::onActionInvoked(uint id, const QString&, const QDBusMessage& message)
{
    // On a bus signal service() is the sender's unique name, in a form like ":1.42". GetNameOwner
    // and the watcher give the owner in the same form, so the two compare directly.
    if (m_owner.isEmpty() || message.service() != m_owner) {
        return;
    }
    // With no predicate set, every id counts as foreign and the click is dropped.
    if (!m_sentByThisProcess || !m_sentByThisProcess(id)) {
        return;
    }
    Q_EMIT clicked(id);
}

// ---------------------------------------------------------------------------
// ApplicationMenus

ApplicationMenus::ApplicationMenus(QMenuBar& menuBar, AppDelegate& delegate, QObject* parent)
    : QObject(parent)
    , m_delegate(&delegate)
{
    // Menus and items other than the languages start without text; retitle(), called near the end
    // of this constructor, fills them in.
    m_appMenu = menuBar.addMenu(QString());
    m_appMenu->setObjectName(QStringLiteral("menu.app"));
    m_quit = m_appMenu->addAction(QString());
    m_quit->setObjectName(QStringLiteral("action.quit"));
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quit->setMenuRole(QAction::QuitRole);
    connect(m_quit, &QAction::triggered, this, [] {
        // Nothing happens before the delegate has been recorded.
        if (AppDelegate* shared = AppDelegate::shared()) {
            shared->requestQuit();
        }
    });

    m_languageMenu = menuBar.addMenu(QString());
    m_languageMenu->setObjectName(QStringLiteral("menu.language"));
    for (const AppLanguage language : AppLanguages::allCases) {
        // Set once and not touched by retitle(), since each language is listed under its own name
        // whatever the current one is.
        QAction* action = m_languageMenu->addAction(TrayMenu::menuText(AppLanguages::displayName(language)));
        // languageAction() finds the item by this exact name, so the prefix and raw value must be
        // built the same way in both places.
        action->setObjectName(QStringLiteral("action.language.") + AppLanguages::rawValue(language));
        m_languages.append(action);
        // The checkmark is not moved here; retitle() does that when languageChanged arrives.
        connect(action, &QAction::triggered, this, [language] { L10n::shared().setLanguage(language); });
    }

    m_helpMenu = menuBar.addMenu(QString());
    m_helpMenu->setObjectName(QStringLiteral("menu.help"));
    m_guide = m_helpMenu->addAction(QString());
    m_guide->setObjectName(QStringLiteral("action.help.guide"));
    m_guide->setShortcut(UiText::guideShortcut());
    connect(m_guide, &QAction::triggered, this, [] { QuorHelpRouter::shared().openGuide(); });
    m_permissions = m_helpMenu->addAction(QString());
    m_permissions->setObjectName(QStringLiteral("action.help.permissions"));
    connect(m_permissions, &QAction::triggered, this, [] { QuorHelpRouter::shared().openPermissions(); });

    connect(&L10n::shared(), &L10n::languageChanged, this, &ApplicationMenus::retitle);
    retitle();
    // The menu bar must already sit in its window at this point. For a bar without a parent,
    // window() returns the bar itself, and the filter would then miss the window's sheets.
    if (QWidget* window = menuBar.window()) {
        window->installEventFilter(this);
    }
}

bool ApplicationMenus::eventFilter(QObject* watched, QEvent* event)
{
    // Polished: the sheet is fully built by then, and not yet shown.
    if (event->type() == QEvent::ChildPolished) {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (auto* sheet = qobject_cast<QDialog*>(child)) {
            // The sheet shares the same action objects and does not own them, so their shortcuts
            // act in its window too. Adding an action a widget already has does not duplicate it.
            sheet->addActions({ m_quit, m_guide, m_permissions });
        }
    }
    // The filter only watches: the base class returns false, so the event still reaches the
    // window.
    return QObject::eventFilter(watched, event);
}

QAction* ApplicationMenus::languageAction(AppLanguage language) const
{
    for (QAction* action : m_languages) {
        if (action->objectName() == QStringLiteral("action.language.") + AppLanguages::rawValue(language)) {
            return action;
        }
    }
    return nullptr;
}

void ApplicationMenus::retitle()
{
    const AppLanguage language = L10n::shared().language();
    m_appMenu->setTitle(QStringLiteral("Zarvelline Quor"));
    m_quit->setText(TrayMenu::menuText(L10nText::choose(language, QStringLiteral("Quit Zarvelline Quor"),
                                                        QStringLiteral("Выйти из Zarvelline Quor"))));
    m_languageMenu->setTitle(
        TrayMenu::menuText(L10nText::choose(language, QStringLiteral("Language"), QStringLiteral("Язык"))));
    // Goes over all languages, not just the new one, so that the previous mark is removed.
    for (const AppLanguage each : AppLanguages::allCases) {
        if (QAction* action = languageAction(each)) {
            markChosen(*action, *m_languageMenu, each == language);
        }
    }
    // The Help menu's title and its two items carry their own Georgian.
    m_helpMenu->setTitle(L10nText::pick<QString>(language, QStringLiteral("Help"), QStringLiteral("Справка"),
                                                 QStringLiteral("დახმარება")));
    m_guide->setText(TrayMenu::menuText(L10nText::pick<QString>(
        language, QStringLiteral("Zarvelline Quor Quick Guide"), QStringLiteral("Гайд по Zarvelline Quor"),
        QStringLiteral("Zarvelline Quor გზამკვლევი"))));
    m_permissions->setText(TrayMenu::menuText(
        L10nText::pick<QString>(language, QStringLiteral("macOS Permissions…"),
                                QStringLiteral("Разрешения macOS…"), QStringLiteral("macOS ნებართვები…"))));
}

// ---------------------------------------------------------------------------
// QuorTrayItem

QuorTrayItem::QuorTrayItem(QuorViewModel& vm, AppDelegate& delegate, QObject* parent)
    : QObject(parent)
    , m_vm(vm)
    , m_delegate(&delegate)
    , m_icon(new QSystemTrayIcon(this))
    , m_menu(std::make_unique<QMenu>())
{
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    m_icon->setToolTip(QStringLiteral("Zarvelline Quor"));
    // The tray icon does not take ownership of its context menu; m_menu does the owning, which
    // matters in the destructor.
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A left click opens the same menu, as the menu-bar item of the
        // portal does; the context menu opens by itself.
        if (reason == QSystemTrayIcon::Trigger) {
            m_menu->popup(QCursor::pos());
        }
    });
    // Rebuilds directly, without the timer, so a menu opened while a rebuild is still pending
    // already shows the current state.
    connect(m_menu.get(), &QMenu::aboutToShow, this, &QuorTrayItem::rebuild);

    m_rebuildTimer.setSingleShot(true);
    // A zero interval fires once control is back in the event loop, so a burst of progress, status
    // and telemetry signals costs one rebuild.
    m_rebuildTimer.setInterval(0);
    connect(&m_rebuildTimer, &QTimer::timeout, this, &QuorTrayItem::rebuild);

    // What the installed and updatable tools depend on.
    for (const auto signal : { &QuorViewModel::manifestChanged, &QuorViewModel::installedTickChanged }) {
        // Only sets a flag; the tools are read again by the next input(). Progress signals do not
        // set it, so frequent rebuilds during a job reuse the stored list.
        connect(&m_vm, signal, this, &QuorTrayItem::markInstalledStale);
    }
    for (const auto signal :
         { &QuorViewModel::manifestChanged, &QuorViewModel::isRefreshingChanged,
           &QuorViewModel::activeAppIDChanged, &QuorViewModel::activeProgressChanged,
           &QuorViewModel::activeStatusChanged, &QuorViewModel::activeTelemetryChanged,
           &QuorViewModel::isPausedChanged, &QuorViewModel::installedTickChanged,
           &QuorViewModel::lastSilentUpdateMessageChanged, &QuorViewModel::waitingForQuitAppIDsChanged,
           &QuorViewModel::autoUpdateEnabledChanged }) {
        connect(&m_vm, signal, this, &QuorTrayItem::scheduleRebuild);
    }
    connect(&L10n::shared(), &L10n::languageChanged, this, &QuorTrayItem::scheduleRebuild);
    // The first build is immediate, which gives the icon an image before ensureShown() can show
    // it.
    rebuild();
}

QuorTrayItem::~QuorTrayItem()
{
    // m_menu is destroyed right after this body, while m_icon, a child object, lives on until the
    // QObject base cleans up. Detaching the menu keeps the icon from pointing at a deleted one in
    // between.
    m_icon->hide();
    m_icon->setContextMenu(nullptr);
}

void QuorTrayItem::ensureShown()
{
    if (m_icon->isVisible()) {
        return;
    }
    // If the delegate is gone, Qt is asked directly and any probe is bypassed.
    const bool available
        = m_delegate ? m_delegate->isTrayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
    if (available) {
        m_icon->show();
    }
}

bool QuorTrayItem::isShown() const
{
    return m_icon->isVisible();
}

void QuorTrayItem::markInstalledStale()
{
    m_installedStale = true;
}

void QuorTrayItem::scheduleRebuild()
{
    // A pending rebuild reads the state when it runs, so it covers this change as well.
    if (!m_rebuildTimer.isActive()) {
        m_rebuildTimer.start();
    }
}

TrayMenuInput QuorTrayItem::input()
{
    if (m_installedStale) {
        m_installed.clear();
        // The rows of the last installed-state tick; the portal is not listed.
        for (const ToolState& tool : m_vm.tools().tools()) {
            if (tool.isInstalled() && !tool.isOwnEntry) {
                m_installed.append({ tool.app.id, tool.app.name, tool.app.version, tool.installedVersion });
            }
        }
        // Stored together with the list, so the count and the installed rows come from the same
        // reading.
        m_updatableCount = m_vm.tools().updatableCount();
        m_installedStale = false;
    }
    TrayMenuInput input;
    // With no catalog loaded yet, the snapshot's catalog list stays empty.
    if (const auto& manifest = m_vm.manifest()) {
        for (const CatalogApp& app : manifest->apps) {
            input.catalog.append({ app.id, app.name });
        }
    }
    input.activeAppID = m_vm.activeAppID();
    input.activeProgress = m_vm.activeProgress();
    const AppLanguage language = L10n::shared().language();
    input.activeStatus = m_vm.activeStatus(language);
    if (const auto& telemetry = m_vm.activeTelemetry()) {
        input.telemetryLine = telemetry->formattedLine(language);
    }
    input.isPaused = m_vm.isPaused();
    input.isRefreshing = m_vm.isRefreshing();
    input.updatableCount = m_updatableCount;
    input.waitingCount = int(m_vm.waitingForQuitAppIDs().size());
    input.installed = m_installed;
    input.autoUpdateEnabled = m_vm.autoUpdateEnabled();
    input.lastSilentUpdateMessage = m_vm.lastSilentUpdateMessage(language);
    return input;
}

void QuorTrayItem::applyIcon(TrayIconKind kind)
{
    // m_iconKind starts as idle, so without m_iconSet a first call with idle would return here and
    // leave the tray icon with no image.
    if (m_iconSet && kind == m_iconKind) {
        return;
    }
    m_iconKind = kind;
    m_iconSet = true;
    m_icon->setIcon(trayIcon(kind));
}

void QuorTrayItem::rebuild()
{
    // This call covers a pending rebuild, whether it came from the timer, from aboutToShow or from
    // outside.
    m_rebuildTimer.stop();
    // Icon and rows are both derived from this one snapshot, so they cannot disagree.
    const TrayMenuInput snapshot = input();
    applyIcon(TrayMenu::iconKind(snapshot));
    const QList<TrayRow> rows = TrayMenu::rows(snapshot, L10n::shared().language());

    // The shape is the sequence of kind, action and tool id. A changed progress text keeps it,
    // while one more installed tool row changes it and rebuilds the menu.
    bool sameShape = rows.size() == m_rows.size();
    for (qsizetype i = 0; sameShape && i < rows.size(); ++i) {
        sameShape = rows[i].kind == m_rows[i].kind && rows[i].action == m_rows[i].action
            && rows[i].toolID == m_rows[i].toolID;
    }
    // Same rows: only texts and states change, so an open menu keeps its
    // highlighted item instead of being torn down under the pointer.
    if (!sameShape) {
        // clear() deletes the actions the menu owns, so the pointers in m_actions must go with
        // them.
        m_menu->clear();
        m_actions.clear();
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const TrayRow& row = rows[i];
            if (row.kind == TrayRow::Kind::separator) {
                // Separators take a slot too, which keeps m_actions[i] matched to rows[i] in the
                // loop below.
                m_actions.append(m_menu->addSeparator());
                continue;
            }
            QAction* action = m_menu->addAction(QString());
            QString name = QStringLiteral("tray.") + actionName(row.action);
            if (row.action == TrayAction::openTool) {
                name += QLatin1Char('.') + row.toolID;
            }
            action->setObjectName(name);
            // Captures the index rather than the row: the action lives on through rebuilds of the
            // same shape, and the index then finds the latest row. A new shape brings new actions
            // with new indexes.
            connect(action, &QAction::triggered, this, [this, i] {
                if (i < m_rows.size()) {
                    // Passes a copy, because the triggered command may cause a rebuild that
                    // replaces m_rows while trigger() still uses its row.
                    trigger(TrayRow(m_rows[i]));
                }
            });
            m_actions.append(action);
        }
    }
    // Runs for new and kept actions alike; this is where freshly added ones get their text.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i].kind == TrayRow::Kind::separator) {
            continue;
        }
        QAction* action = m_actions[i];
        action->setText(TrayMenu::menuText(rows[i].text));
        action->setEnabled(rows[i].enabled);
        if (rows[i].action == TrayAction::toggleSilentUpdates) {
            markChosen(*action, *m_menu, rows[i].checked);
        }
    }
    // Assigned last, since the shape comparison above needs the rows of the previous build.
    m_rows = rows;
}

void QuorTrayItem::trigger(const TrayRow& row)
{
    switch (row.action) {
    case TrayAction::none:
        return;
    case TrayAction::pauseResume:
        m_vm.togglePauseActiveJob();
        return;
    case TrayAction::cancelUpdate:
        m_vm.cancelActiveJob();
        return;
    case TrayAction::openWindow:
        if (m_delegate) {
            m_delegate->showMainWindow();
        }
        return;
    case TrayAction::checkForUpdates:
        m_vm.refresh();
        return;
    case TrayAction::updateAll:
        m_vm.updateAll();
        return;
    case TrayAction::openTool:
        // Looked up again by id, as the tool may have gone since the menu was built; in that case
        // the click does nothing.
        for (const CatalogApp& app : m_vm.installedApps()) {
            if (app.id == row.toolID) {
                m_vm.openApp(app);
                return;
            }
        }
        return;
    case TrayAction::toggleSilentUpdates:
        // Flips the view model's present value, not the row's checked state, which may be older.
        m_vm.setAutoUpdateEnabled(!m_vm.autoUpdateEnabled());
        return;
    case TrayAction::openAppsFolder:
        m_vm.openAppsFolder();
        return;
    case TrayAction::quickGuide:
        // The guide hangs on the window: show the window first.
        if (m_delegate) {
            m_delegate->showMainWindow();
        }
        QuorHelpRouter::shared().openGuide();
        return;
    case TrayAction::permissions:
        if (m_delegate) {
            m_delegate->showMainWindow();
        }
        QuorHelpRouter::shared().openPermissions();
        return;
    case TrayAction::quit:
        if (m_delegate) {
            m_delegate->requestQuit();
        }
        return;
    }
}
