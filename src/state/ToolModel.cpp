/*
 * Keeps one row per catalog tool, joining the catalog entry with what a reader finds on disk and
 * with two marks set from outside, waiting and active. reload() rebuilds the rows and announces
 * either a reset or the single rows that differ. The marks are also stored apart from the rows, so
 * they survive a reload and can be set before their tool is listed. Views read the rows through
 * data() and its named roles.
 */
#include "state/ToolModel.h"

#include "installer/InstallerEngine.h"

ToolModel::ToolModel(QObject* parent)
    : QAbstractListModel(parent)
    , m_reader(&ToolModel::readFromDisk)
{
}

ToolModel::DiskState ToolModel::readFromDisk(const CatalogApp& app)
{
    DiskState state;
    state.installedLocation = InstallerEngine::installedAppURL(app);
    // The version is looked up only for a copy that was found. A copy whose version cannot be read
    // keeps its location but has no version, and statusOf() then treats it like a tool that is not
    // installed.
    if (state.installedLocation) {
        state.installedVersion = InstallerEngine::installedVersion(app);
    }
    state.hasRollback = InstallerEngine::hasRollback(app);
    state.isOwnEntry = InstallerEngine::isOwnEntry(app);
    return state;
}

ToolStatus ToolModel::statusOf(const CatalogApp& app, const std::optional<QString>& installedVersion)
{
    if (!installedVersion) {
        return app.isAvailable() ? ToolStatus::notInstalled : ToolStatus::comingSoon;
    }
    // With 1.2.0 installed and 1.3.0 in the catalog the comparison is negative, so an update is
    // offered. An equal or newer copy counts as installed, and so does any copy with a version
    // whose catalog entry is not available.
    if (app.isAvailable() && VersionComparator::compare(*installedVersion, app.version) < 0) {
        return ToolStatus::updateAvailable;
    }
    return ToolStatus::installed;
}

namespace {

ToolState stateOf(const CatalogApp& app, const ToolModel::DiskState& disk)
{
    ToolState state;
    state.app = app;
    state.installedLocation = disk.installedLocation;
    state.installedVersion = disk.installedVersion;
    state.status = ToolModel::statusOf(app, disk.installedVersion);
    state.hasRollback = disk.hasRollback;
    state.isOwnEntry = disk.isOwnEntry;
    return state;
}

} // namespace

ToolState ToolModel::evaluate(const CatalogApp& app)
{
    return stateOf(app, readFromDisk(app));
}

void ToolModel::setReader(Reader reader)
{
    // An empty function brings back the disk reader, so m_reader can be called without a test.
    m_reader = reader ? std::move(reader) : Reader(&ToolModel::readFromDisk);
}

void ToolModel::reload(const QList<CatalogApp>& catalog)
{
    QList<ToolState> rows;
    rows.reserve(catalog.size());
    for (const CatalogApp& app : catalog) {
        ToolState state = stateOf(app, m_reader(app));
        // stateOf() knows nothing of the marks. Without these two lines a reload would drop them,
        // and marked rows would be announced as changed.
        state.isWaiting = m_waiting.contains(app.id);
        state.isActive = m_active && *m_active == app.id;
        rows.append(std::move(state));
    }
    // Same tools means the same IDs in the same order; two swapped entries already lead to a
    // reset.
    bool sameEntries = rows.size() == m_rows.size();
    for (qsizetype i = 0; sameEntries && i < rows.size(); ++i) {
        sameEntries = rows[i].app.id == m_rows[i].app.id;
    }
    if (!sameEntries) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    // The same tools: rows change in place, so a filter keeps its mapping and
    // only what changed is announced.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (!(rows[i] == m_rows[i])) {
            m_rows[i] = std::move(rows[i]);
            Q_EMIT dataChanged(index(int(i)), index(int(i)));
        }
    }
}

// `flagOf` returns a pointer to the ToolState member and the value it should have. Rows that
// already hold the value are not announced, so moving the active mark from one tool to another
// signals just those two.
template<typename Flag> void ToolModel::setFlags(Flag flagOf)
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        ToolState& row = m_rows[i];
        auto [field, value] = flagOf(row);
        if (row.*field != value) {
            row.*field = value;
            Q_EMIT dataChanged(index(int(i)), index(int(i)));
        }
    }
}

void ToolModel::setWaitingIDs(const QSet<QString>& ids)
{
    // IDs without a row are kept as well and take effect when a reload brings their tool in.
    m_waiting = ids;
    setFlags([this](const ToolState& row) {
        return std::pair(&ToolState::isWaiting, m_waiting.contains(row.app.id));
    });
}

void ToolModel::setActiveID(const std::optional<QString>& id)
{
    m_active = id;
    setFlags([this](const ToolState& row) {
        return std::pair(&ToolState::isActive, m_active && *m_active == row.app.id);
    });
}

const ToolState* ToolModel::tool(const QString& id) const
{
    const int row = rowOf(id);
    // The pointer leads into m_rows, so it must not be kept across a reload(), which may replace
    // the list.
    return row < 0 ? nullptr : &m_rows[row];
}

int ToolModel::rowOf(const QString& id) const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].app.id == id) {
            return int(i);
        }
    }
    return -1;
}

int ToolModel::updatableCount() const
{
    return int(
        std::count_if(m_rows.begin(), m_rows.end(), [](const ToolState& row) { return row.isUpdatable(); }));
}

int ToolModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ToolModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size()) {
        return {};
    }
    const ToolState& row = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return row.app.name;
    case AppRole:
        return QVariant::fromValue(row.app);
    case IDRole:
        return row.app.id;
    case InstalledLocationRole:
        // No location gives an invalid QVariant, not an empty string, so a view can tell the two
        // apart.
        return row.installedLocation ? QVariant(*row.installedLocation) : QVariant();
    case InstalledVersionRole:
        return row.installedVersion ? QVariant(*row.installedVersion) : QVariant();
    case StatusRole:
        return int(row.status);
    case RollbackRole:
        return row.hasRollback;
    case OwnEntryRole:
        return row.isOwnEntry;
    case WaitingRole:
        return row.isWaiting;
    case ActiveRole:
        return row.isActive;
    case UpdatableRole:
        return row.isUpdatable();
    default:
        return {};
    }
}

QHash<int, QByteArray> ToolModel::roleNames() const
{
    // Starts from the base class's names, so the standard roles such as display stay reachable by
    // name.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(AppRole, "app");
    names.insert(IDRole, "id");
    names.insert(InstalledLocationRole, "installedLocation");
    names.insert(InstalledVersionRole, "installedVersion");
    names.insert(StatusRole, "status");
    names.insert(RollbackRole, "hasRollback");
    names.insert(OwnEntryRole, "isOwnEntry");
    names.insert(WaitingRole, "isWaiting");
    names.insert(ActiveRole, "isActive");
    names.insert(UpdatableRole, "isUpdatable");
    return names;
}
