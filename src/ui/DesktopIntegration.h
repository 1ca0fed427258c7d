#pragma once

#include "ui/TrayMenuRows.h"

#include <QList>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QuorViewModel;

// The portal on the desktop beside its window: the tray item, an icon that
// tells whether a job runs, updates wait or all is quiet, with a menu that
// reports the running update and offers the main actions while the window is
// closed; and the clicks on the portal's notifications, which the state
// layer's notifier posts and hears (it counts only the notification server's
// own signal for a notification it posted). The rows come from TrayMenu::rows();
// the menu is brought up to date when the state changes (coalesced to one
// rebuild per event-loop turn) and right before it opens.
class DesktopIntegration : public QObject
{
    Q_OBJECT

public:
    explicit DesktopIntegration(QuorViewModel& vm, QObject* parent = nullptr);
    ~DesktopIntegration() override;

    // Shows the icon when a tray is on the desktop; asked again on every close
    // of the window, since a tray may have appeared meanwhile.
    void ensureShown();
    bool isShown() const;

    // Whether a tray is on the desktop now; the default asks Qt.
    void setTrayAvailabilityProbe(std::function<bool()> probe) { m_trayAvailable = std::move(probe); }

    QSystemTrayIcon* icon() const { return m_icon; }
    QMenu* menu() const { return m_menu.get(); }
    TrayIconKind iconKind() const { return m_iconKind; }
    const QList<TrayRow>& rows() const { return m_rows; }

    // The snapshot the menu is drawn from.
    TrayMenuInput input();

public Q_SLOTS:
    void rebuild();

Q_SIGNALS:
    // A menu row asks for the main window (the window itself, or a help sheet
    // that hangs on it: the window is shown before the sheet is opened).
    void showWindowRequested();
    // The menu's Quit row.
    void quitRequested();
    // The user clicked one of the portal's own notifications.
    void notificationClicked();

private:
    void scheduleRebuild();
    void markInstalledStale();
    void trigger(const TrayRow& row);
    void applyIcon(TrayIconKind kind);

    QuorViewModel& m_vm;
    std::function<bool()> m_trayAvailable;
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
