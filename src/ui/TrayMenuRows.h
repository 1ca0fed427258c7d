#pragma once

#include "core/Localization.h"

#include <QList>
#include <QString>
#include <optional>

// What the tray item's menu shows, computed from a snapshot of the state in
// one pure function, so every rule of the menu can be checked without a tray.

// The icon of the tray item.
enum class TrayIconKind
{
    jobActive, // a tool is being installed or updated
    updates, // updates are ready, or a tool waits for its app to quit
    idle,
};

// What a menu item does when chosen.
enum class TrayAction
{
    none, // a greyed text row
    pauseResume,
    cancelUpdate,
    openWindow,
    checkForUpdates,
    updateAll,
    openTool,
    toggleSilentUpdates,
    openAppsFolder,
    quickGuide,
    permissions,
    quit,
};

struct TrayRow
{
    enum class Kind
    {
        text,
        button,
        separator,
    };

    Kind kind = Kind::separator;
    // The text as it should read; menuText() makes it safe for a menu item.
    QString text;
    TrayAction action = TrayAction::none;
    bool enabled = true;
    bool checked = false;
    // The catalog id of the tool an openTool row launches.
    QString toolID;

    bool operator==(const TrayRow&) const = default;
};

// The state the menu is drawn from, read once per rebuild.
struct TrayMenuInput
{
    struct CatalogEntry
    {
        QString id;
        QString name;
    };
    struct InstalledTool
    {
        QString id;
        QString name;
        QString catalogVersion;
        // The installed copy's own version; absent when it cannot be read.
        std::optional<QString> installedVersion;
    };

    // Every catalog entry, in catalog order (to name the active job).
    QList<CatalogEntry> catalog;
    std::optional<QString> activeAppID;
    double activeProgress = 0;
    QString activeStatus;
    // The running download's sample, already worded in the menu's language;
    // present exactly while a sample exists.
    std::optional<QString> telemetryLine;
    bool isPaused = false;
    bool isRefreshing = false;
    int updatableCount = 0;
    int waitingCount = 0;
    // Installed tools in catalog order, the portal itself left out.
    QList<InstalledTool> installed;
    bool autoUpdateEnabled = false;
    std::optional<QString> lastSilentUpdateMessage;
};

namespace TrayMenu {

TrayIconKind iconKind(const TrayMenuInput& input);
// The status rows at the top of the menu.
QList<TrayRow> statusRows(const TrayMenuInput& input, AppLanguage language);
// The whole menu, top to bottom.
QList<TrayRow> rows(const TrayMenuInput& input, AppLanguage language);

// A text as a menu item shows it literally: "&" is doubled so it is no
// mnemonic, and tabs and line breaks (which a menu item would read as a
// shortcut column or a second line) become spaces.
QString menuText(const QString& text);

} // namespace TrayMenu
