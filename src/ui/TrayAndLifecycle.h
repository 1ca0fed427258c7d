#pragma once

#include "core/Localization.h"
#include "state/QuorSettings.h"
#include "ui/TrayMenuRows.h"

#include <QDBusMessage>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <functional>
#include <memory>

class QAction;
class QCloseEvent;
class QDBusServiceWatcher;
class QMenu;
class QMenuBar;
class QSystemTrayIcon;
class QWidget;
class QuorMainWindow;
class QuorViewModel;
class QuorTrayItem;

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
    void setTrayItem(QuorTrayItem* tray);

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
    QPointer<QuorTrayItem> m_tray;
    bool m_isTerminating = false;
    bool m_didApplyInitialStartMinimized = false;
    bool m_windingDown = false;
    int m_windDownLimitMs = 5000;
    QTimer m_windDownTimer;
    QElapsedTimer m_windDownClock;
    std::function<bool()> m_trayAvailable;
};

// Clicks on the portal's own notifications. The notification server
// broadcasts ActionInvoked to every client on the bus, so a click counts only
// when the signal comes from the current owner of org.freedesktop.Notifications
// and names a notification this process sent.
class NotificationClicks : public QObject
{
    Q_OBJECT

public:
    // `sentByThisProcess` tells whether a notification id is one of ours.
    explicit NotificationClicks(std::function<bool(uint id)> sentByThisProcess, QObject* parent = nullptr);
    ~NotificationClicks() override;

    // The unique bus name that owns the notification service, as last seen.
    QString currentOwner() const { return m_owner; }

Q_SIGNALS:
    void clicked(uint id);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& actionKey, const QDBusMessage& message);

private:
    std::function<bool(uint)> m_sentByThisProcess;
    QString m_owner;
    QDBusServiceWatcher* m_watcher = nullptr;
};

// The application menus in the main window's menu bar: the program menu with
// Quit (Ctrl+Q), the Language menu (one item per language, in the language's
// own name, the current one marked with a checkmark) and the Help menu (the
// quick guide with Ctrl+?, the permissions assistant). Retitled when the
// language changes.
// The shortcuts also work from a sheet of the window: a window-modal sheet
// would otherwise block the window's own shortcuts, Ctrl+Q included.
class ApplicationMenus : public QObject
{
    Q_OBJECT

public:
    ApplicationMenus(QMenuBar& menuBar, AppDelegate& delegate, QObject* parent = nullptr);

    QAction* quitAction() const { return m_quit; }
    QAction* guideAction() const { return m_guide; }
    QAction* permissionsAction() const { return m_permissions; }
    QAction* languageAction(AppLanguage language) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void retitle();

    QPointer<AppDelegate> m_delegate;
    QMenu* m_appMenu = nullptr;
    QMenu* m_languageMenu = nullptr;
    QMenu* m_helpMenu = nullptr;
    QAction* m_quit = nullptr;
    QAction* m_guide = nullptr;
    QAction* m_permissions = nullptr;
    QList<QAction*> m_languages;
};

// The tray item: an icon that tells whether a job runs, updates wait or all is
// quiet, and a menu that reports the running update and offers the main
// actions while the window is closed. The rows come from TrayMenu::rows();
// the menu is brought up to date when the state changes (coalesced to one
// rebuild per event-loop turn) and right before it opens.
class QuorTrayItem : public QObject
{
    Q_OBJECT

public:
    QuorTrayItem(QuorViewModel& vm, AppDelegate& delegate, QObject* parent = nullptr);
    ~QuorTrayItem() override;

    // Shows the icon when a tray is on the desktop; asked again on every close
    // of the window, since a tray may have appeared meanwhile.
    void ensureShown();
    bool isShown() const;

    QSystemTrayIcon* icon() const { return m_icon; }
    QMenu* menu() const { return m_menu.get(); }
    TrayIconKind iconKind() const { return m_iconKind; }
    const QList<TrayRow>& rows() const { return m_rows; }

    // The snapshot the menu is drawn from.
    TrayMenuInput input();

public Q_SLOTS:
    void rebuild();

private:
    void scheduleRebuild();
    void markInstalledStale();
    void trigger(const TrayRow& row);
    void applyIcon(TrayIconKind kind);

    QuorViewModel& m_vm;
    QPointer<AppDelegate> m_delegate;
    QSystemTrayIcon* m_icon = nullptr;
    std::unique_ptr<QMenu> m_menu;
    QList<TrayRow> m_rows;
    QList<QAction*> m_actions;
    TrayIconKind m_iconKind = TrayIconKind::idle;
    bool m_iconSet = false;
    QTimer m_rebuildTimer;
    // The installed and updatable tools read the disk; they are read again
    // only when the catalog or the installed state changed.
    bool m_installedStale = true;
    QList<TrayMenuInput::InstalledTool> m_installed;
    int m_updatableCount = 0;
};
