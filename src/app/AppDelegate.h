#pragma once

#include "state/QuorSettings.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

class DefaultsStore;
class DesktopIntegration;
class QCloseEvent;
class QWidget;
class QuorMainWindow;
class QuorViewModel;

// The application delegate: hides the main window to the tray and brings it
// back, decides what closing the window means, and owns the one way out of
// the program. It reads the two tray settings from the application's defaults
// store each time, so a change in the settings sheet takes effect at the next
// close.
//
// Every way to quit (menu command, tray item, the window's close with hiding
// turned off, the session ending) goes through requestQuit(), which marks the
// application as terminating before anything else, so the close handler then
// lets the window go instead of hiding it.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    // Reads its settings from `defaults`, the application's one store, which
    // must outlive the delegate.
    explicit AppDelegate(DefaultsStore& defaults, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The running delegate, once launching has finished; null before.
    static AppDelegate* shared();
    // Records this delegate as the shared one.
    void applicationDidFinishLaunching();

    // The state object, for the quit path (a running job is wound down first).
    void setViewModel(QuorViewModel* vm);
    void setDesktopIntegration(DesktopIntegration* desktop);

    // Takes the main window: installs the close handler (once per window) and,
    // at the first hand-over of the run only, hides the window at once when
    // both "start in the tray" and "hide on close" are on.
    void attachMainWindow(QuorMainWindow* window);
    QuorMainWindow* mainWindow() const;

    // Hides the window to the tray, ending any open sheet first. With no tray
    // on the desktop the window is minimised instead, so the user keeps a way
    // back; the sheets then stay with it.
    void hideMainWindowToTray(QWidget* window = nullptr);
    // Shows, raises and activates the main window, and again a moment later
    // (a window manager may still be mapping it the first time).
    void showMainWindow();
    // A second launch of the program, or a click on its notification.
    void applicationShouldHandleReopen();
    // Brings the application in front of others (the help openers ask for
    // it): raises and activates the main window when it is shown; a hidden
    // window stays hidden, its sheets appear when it is shown.
    void bringToFront();

    // Read afresh at each call; the state object writes them.
    bool minimizeToTrayOnClose() const { return m_settings.minimizeToTrayOnClose(); }
    bool startMinimizedInTray() const { return m_settings.startMinimizedInTray(); }
    const QuorSettings& settings() const { return m_settings; }

    bool isTerminating() const { return m_isTerminating; }
    void setTerminating(bool terminating) { m_isTerminating = terminating; }
    bool didApplyInitialStartMinimized() const { return m_didApplyInitialStartMinimized; }

    // The one quit path: sets isTerminating, then, with a job running, cancels
    // it and waits (a busy cursor, at most a few seconds, but never while the
    // job moves a bundle into place) until it has ended and cleaned up; then
    // asks the application to quit.
    void requestQuit();
    bool isWindingDown() const { return m_windingDown; }
    // How long the quit path waits for a cancelled job before it quits anyway.
    void setJobWindDownLimit(int milliseconds) { m_windDownLimitMs = milliseconds; }

    // Whether a tray is on the desktop now. Qt announces no tray appearing or
    // going, so this is asked afresh on every close.
    void setTrayAvailabilityProbe(std::function<bool()> probe) { m_trayAvailable = std::move(probe); }
    bool isTrayAvailable() const;

Q_SIGNALS:
    // The quit path has asked the application to quit.
    void quitRequested();

private:
    bool handleClose(QCloseEvent* event);
    void finishQuitWhenJobEnded();
    QWidget* chooseWindow(QWidget* given) const;

    QuorSettings m_settings;
    QPointer<QuorMainWindow> m_mainWindow;
    QPointer<QuorMainWindow> m_handledWindow;
    QPointer<QuorViewModel> m_vm;
    QPointer<DesktopIntegration> m_desktop;
    bool m_isTerminating = false;
    bool m_didApplyInitialStartMinimized = false;
    bool m_windingDown = false;
    int m_windDownLimitMs = 5000;
    QTimer m_windDownTimer;
    QElapsedTimer m_windDownClock;
    std::function<bool()> m_trayAvailable;
};
