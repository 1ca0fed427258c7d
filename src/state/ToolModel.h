#pragma once

// The catalog's tools with their installed state: one row per catalog entry,
// in catalog order. The installed state is read from the disk when the state
// object reloads the model (once per installed-state tick, which every catalog
// publish and every job end bumps), never when a view reads a row; the waiting
// and active flags follow the state object's fields without touching the disk.
// Cards, the window's header and summary, and the tray menu all read these rows,
// so they agree on one rule and one reading of each Info.plist.

#include "core/CatalogModels.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

// What a tool's card shows it as.
enum class ToolStatus
{
    installed,
    updateAvailable,
    notInstalled,
    comingSoon,
};

struct ToolState
{
    CatalogApp app;
    // The installed copy, found by the installer's lookup.
    std::optional<QString> installedLocation;
    // Its CFBundleShortVersionString; absent when not installed or unreadable.
    std::optional<QString> installedVersion;
    ToolStatus status = ToolStatus::notInstalled;
    bool hasRollback = false;
    // The catalog entry of the portal itself.
    bool isOwnEntry = false;
    bool isWaiting = false;
    bool isActive = false;

    bool isInstalled() const { return installedLocation.has_value(); }
    // In the update-all list and the silent cycle: the portal never lists itself.
    bool isUpdatable() const { return status == ToolStatus::updateAvailable && !isOwnEntry; }
    bool operator==(const ToolState&) const = default;
};

class ToolModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role
    {
        AppRole = Qt::UserRole + 1, // CatalogApp
        IDRole, // QString
        InstalledLocationRole, // QString, null when not installed
        InstalledVersionRole, // QString, null when absent or unreadable
        StatusRole, // ToolStatus as int
        RollbackRole, // bool
        OwnEntryRole, // bool
        WaitingRole, // bool
        ActiveRole, // bool
        UpdatableRole, // bool
    };

    // What one reload learns of a tool from the disk.
    struct DiskState
    {
        std::optional<QString> installedLocation;
        std::optional<QString> installedVersion;
        bool hasRollback = false;
        bool isOwnEntry = false;
    };
    using Reader = std::function<DiskState(const CatalogApp& app)>;

    explicit ToolModel(QObject* parent = nullptr);

    // The installer's lookups: the copy, its version, the rollback copy and
    // whether the entry is the portal's own.
    static DiskState readFromDisk(const CatalogApp& app);
    // The one rule: installed with a readable version below the catalog's and
    // the entry available is an update; without a readable version the card
    // offers the install (or says it is coming).
    static ToolStatus statusOf(const CatalogApp& app, const std::optional<QString>& installedVersion);
    // A tool's whole state read now, for a caller that holds no model row.
    static ToolState evaluate(const CatalogApp& app);

    // Tests count or replace the disk reads.
    void setReader(Reader reader);

    // Reads the installed state of every entry once.
    void reload(const QList<CatalogApp>& catalog);
    void setWaitingIDs(const QSet<QString>& ids);
    void setActiveID(const std::optional<QString>& id);

    const QList<ToolState>& tools() const { return m_rows; }
    // The first row of the id (one card per id), or null.
    const ToolState* tool(const QString& id) const;
    // The first row of the id, or -1.
    int rowOf(const QString& id) const;
    int updatableCount() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    template<typename Flag> void setFlags(Flag flagOf);

    Reader m_reader;
    QList<ToolState> m_rows;
    QSet<QString> m_waiting;
    std::optional<QString> m_active;
};
