#include "app/AppDelegate.h"

#include "state/QuorViewModel.h"
#include "ui/DesktopIntegration.h"
#include "ui/QuorMainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QSystemTrayIcon>

namespace {

QPointer<AppDelegate>& sharedDelegate()
{
    static QPointer<AppDelegate> delegate;
    return delegate;
}

constexpr int kSecondActivationPassMs = 60;
constexpr int kWindDownPollMs = 100;

} // namespace

AppDelegate::AppDelegate(DefaultsStore& defaults, QObject* parent)
    : QObject(parent)
    , m_settings(defaults)
{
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

void AppDelegate::setDesktopIntegration(DesktopIntegration* desktop)
{
    m_desktop = desktop;
}

bool AppDelegate::isTrayAvailable() const
{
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
        m_handledWindow = window;
        const QPointer<AppDelegate> self(this);
        window->setCloseHandler(
            [self](QCloseEvent* event) { return self ? self->handleClose(event) : true; });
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
        QTimer::singleShot(0, this, [this, target] {
            if (target) {
                hideMainWindowToTray(target);
            }
        });
    }
}

QWidget* AppDelegate::chooseWindow(QWidget* given) const
{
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
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
    // Bound to this delegate: the pass is dropped when the delegate is gone,
    // and the window is looked up again, so a destroyed one is never touched.
    QTimer::singleShot(kSecondActivationPassMs, this, [this] {
        QWidget* again = chooseWindow(nullptr);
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

bool AppDelegate::handleClose(QCloseEvent*)
{
    if (m_isTerminating) {
        return true;
    }
    // A tray may have appeared since the last look.
    if (m_desktop) {
        m_desktop->ensureShown();
    }
    if (minimizeToTrayOnClose()) {
        hideMainWindowToTray(m_handledWindow);
        return false;
    }
    // Closing the last window ends the program; while a job winds down the
    // window stays, with its busy cursor, until the quit goes through.
    requestQuit();
    return !m_windingDown;
}

void AppDelegate::requestQuit()
{
    m_isTerminating = true;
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
        m_windDownClock.start();
        QApplication::setOverrideCursor(Qt::BusyCursor);
        m_vm->cancelActiveJob();
        connect(m_vm, &QuorViewModel::isJobActiveChanged, this, &AppDelegate::finishQuitWhenJobEnded,
                Qt::UniqueConnection);
        m_windDownTimer.start();
        return;
    }
    QTimer::singleShot(0, this, [this] {
        Q_EMIT quitRequested();
        QCoreApplication::quit();
    });
}

void AppDelegate::finishQuitWhenJobEnded()
{
    if (!m_windingDown) {
        return;
    }
    const bool jobEnded = !m_vm || !m_vm->isJobActive();
    if (!jobEnded) {
        const bool placing = m_vm->isPlacingActiveJob();
        const bool withinLimit = m_windDownClock.elapsed() < m_windDownLimitMs;
        if (placing || withinLimit) {
            return;
        }
    }
    m_windingDown = false;
    m_windDownTimer.stop();
    if (m_vm) {
        disconnect(m_vm, &QuorViewModel::isJobActiveChanged, this, &AppDelegate::finishQuitWhenJobEnded);
    }
    QApplication::restoreOverrideCursor();
    Q_EMIT quitRequested();
    QCoreApplication::quit();
}
