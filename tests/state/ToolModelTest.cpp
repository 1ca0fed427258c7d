// The tool model alone: one row per catalog entry with its installed state read
// from real copies in the test's home folder, the waiting and active flags, and
// the main window's filter over it.

#include "state/ToolModel.h"

#include "StateTestSupport.h"
#include "installer/InstallerEngine.h"
#include "platform/Bundle.h"
#include "platform/Files.h"
#include "state/ToolFilter.h"
#include "support/QStringPrinter.h"
#include "support/SleepingApp.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace statetest;

namespace {

// These two stand in the table's installed column in place of a version. They are compared with
// qstrcmp, by text and not by pointer, so no real version in the table may be spelled "-" or "?".
constexpr char kMissing[] = "-";
constexpr char kUnreadable[] = "?";

// The tools of the table are named after their ids.
Tool tableTool(const QString& id)
{
    // The same id gives the same tool each time, so later steps can rebuild a tool and its
    // installed path from the id alone, without keeping the Tool from the setup loop.
    return tool(id, QStringLiteral("T") + id);
}

CatalogApp entryOf(const Tool& tool, const QString& version, const QString& status)
{
    // entry() fills in everything else; only the status is replaced, so one helper serves both
    // "available" and "coming_soon" rows.
    CatalogApp app = entry(tool, version);
    app.status = status;
    return app;
}
// Only the Info.plist: the model reads nothing else of a copy.
void writeCopy(const QString& bundle, const Tool& tool, const QString& version)
{
    // Writing again over an existing copy changes its version. The tests use this to stage an
    // install or an update behind the model's back, before the next reload.
    testsupport::writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
                           testsupport::infoPlistXML(tool.bundleID, version));
}

// Takes the base class and reads through IDRole, so it sees what a view would see through the
// filter. The ids come in row order, so comparing two lists checks the order as well as the
// membership.
QStringList idsOf(const QAbstractItemModel& model)
{
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row) {
        ids.append(model.index(row, 0).data(ToolModel::IDRole).toString());
    }
    return ids;
}

} // namespace

// The whole table is staged first, on disk and in the flags, and loaded with one reload. Each row
// is then checked by index and by id, and the same table gives the expected lists for the filter.
TEST(ToolModel, rowsFollowTheCopyTheCatalogAndTheFlags)
{
    struct Case
    {
        const char* id;
        const char* installed; // a version, kMissing or kUnreadable
        const char* catalogVersion;
        const char* status;
        bool rollback;
        bool waiting;
        bool active;
        ToolStatus expected;
        bool updatable;
        bool passesInstalled;
        bool passesAvailable;
    };
    const Case cases[] = {
        { "behind", "1.0", "2.0", "available", true, false, false, ToolStatus::updateAvailable, true, true,
          true },
        { "current", "2.0", "2.0", "available", false, false, false, ToolStatus::installed, false, true,
          false },
        { "ahead", "2.1", "2.0", "available", false, false, false, ToolStatus::installed, false, true,
          false },
        { "missing", kMissing, "2.0", "available", false, false, false, ToolStatus::notInstalled, false,
          false, true },
        { "soon", kMissing, "2.0", "coming_soon", false, false, false, ToolStatus::comingSoon, false, false,
          true },
        // Installed but not on offer: nothing to update to.
        { "soonbehind", "1.0", "2.0", "coming_soon", false, false, false, ToolStatus::installed, false, true,
          false },
        // A copy without a readable version counts as installed, never as an update.
        { "unreadable", kUnreadable, "2.0", "available", false, false, false, ToolStatus::notInstalled, false,
          true, true },
        { "waiting", "1.0", "2.0", "available", false, true, false, ToolStatus::updateAvailable, true, true,
          true },
        { "active", "1.0", "2.0", "available", false, false, true, ToolStatus::updateAvailable, true, true,
          true },
    };

    // Filled in table order, so catalog[i], cases[i] and model row i all belong to the same tool.
    // The checks below index all three with one number.
    QList<CatalogApp> catalog;
    QSet<QString> waiting;
    std::optional<QString> active;
    for (const Case& c : cases) {
        const QString id = QString::fromLatin1(c.id);
        const Tool t = tableTool(id);
        const QString copy = installedPath(t);
        // Copies left in the home folder by an earlier run would turn a "missing" row into an
        // installed one, or show a rollback where the table says there is none. Both places are
        // cleared before anything is written.
        platform::removeTree(copy);
        platform::removeTree(InstallerEngine::rollbackDirectory() + QLatin1Char('/') + t.bundleName);
        if (qstrcmp(c.installed, kUnreadable) == 0) {
            // The empty version makes the unreadable copy: the bundle is there, but the model
            // finds no version in it. A kMissing row falls through both branches and writes
            // nothing.
            writeCopy(copy, t, QString());
        } else if (qstrcmp(c.installed, kMissing) != 0) {
            writeCopy(copy, t, QString::fromLatin1(c.installed));
        }
        if (c.rollback) {
            // The kept copy has the same bundle name under the rollback folder. Its version, 0.9,
            // appears in no expectation; only its presence does.
            writeCopy(InstallerEngine::rollbackDirectory() + QLatin1Char('/') + t.bundleName, t,
                      QStringLiteral("0.9"));
        }
        catalog.append(entryOf(t, QString::fromLatin1(c.catalogVersion), QString::fromLatin1(c.status)));
        if (c.waiting) {
            waiting.insert(id);
        }
        if (c.active) {
            // There is a single active id, so a second row marked active would replace the first
            // and fail its own check. The table marks just one.
            active = id;
        }
    }

    ToolModel model;
    // The flags are set while the model still has no rows, so the checks below also show that
    // reload applies flags that were given earlier.
    model.setWaitingIDs(waiting);
    model.setActiveID(active);
    model.reload(catalog);
    // Stops the test on a mismatch, because the loop below uses the row number to index cases and
    // catalog.
    ASSERT_EQ(model.rowCount(), int(std::size(cases)));
    int updatable = 0;
    for (int row = 0; row < model.rowCount(); ++row) {
        const Case& c = cases[row];
        SCOPED_TRACE(c.id);
        const QModelIndex index = model.index(row);
        const ToolState* state = model.tool(QString::fromLatin1(c.id));
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->app, catalog[row]);
        EXPECT_EQ(ToolStatus(index.data(ToolModel::StatusRole).toInt()), c.expected);
        EXPECT_EQ(state->status, c.expected);
        EXPECT_EQ(index.data(ToolModel::UpdatableRole).toBool(), c.updatable);
        EXPECT_EQ(index.data(ToolModel::RollbackRole).toBool(), c.rollback);
        EXPECT_EQ(index.data(ToolModel::WaitingRole).toBool(), c.waiting);
        EXPECT_EQ(index.data(ToolModel::ActiveRole).toBool(), c.active);
        EXPECT_FALSE(index.data(ToolModel::OwnEntryRole).toBool());
        const QVariant location = index.data(ToolModel::InstalledLocationRole);
        const QVariant version = index.data(ToolModel::InstalledVersionRole);
        // A missing copy gives null variants for both roles, not empty strings. An unreadable copy
        // keeps its location and has only the version null.
        if (qstrcmp(c.installed, kMissing) == 0) {
            EXPECT_TRUE(location.isNull());
            EXPECT_TRUE(version.isNull());
        } else {
            EXPECT_EQ(location.toString(), installedPath(tableTool(QString::fromLatin1(c.id))));
            if (qstrcmp(c.installed, kUnreadable) == 0) {
                EXPECT_TRUE(version.isNull());
            } else {
                EXPECT_EQ(version.toString(), QString::fromLatin1(c.installed));
            }
        }
        updatable += c.updatable ? 1 : 0;
    }
    // Three rows of the table count here: behind, waiting and active. The waiting and active flags
    // do not take a tool off the update list.
    EXPECT_EQ(model.updatableCount(), updatable);

    // The window's filter: catalog order, the rows each filter keeps.
    ToolFilter filter(model);
    // The column is a pointer to a bool member of Case, and nullptr keeps every row. With
    // passesInstalled it gives seven of the nine ids, with passesAvailable six; "unreadable" is in
    // both lists.
    const auto kept = [&](bool Case::*column) {
        QStringList ids;
        for (const Case& c : cases) {
            if (column == nullptr || c.*column) {
                ids.append(QString::fromLatin1(c.id));
            }
        }
        return ids;
    };
    // Checked before any setFilter call, so a new filter has to start out keeping all rows.
    EXPECT_EQ(idsOf(filter), kept(nullptr));
    filter.setFilter(AppFilter::installed);
    EXPECT_EQ(idsOf(filter), kept(&Case::passesInstalled));
    filter.setFilter(AppFilter::available);
    EXPECT_EQ(idsOf(filter), kept(&Case::passesAvailable));
    filter.setFilter(AppFilter::all);
    EXPECT_EQ(idsOf(filter), kept(nullptr));

    // The filter follows a reload: the missing tool installed at the catalog's
    // version leaves "available" and joins "installed".
    filter.setFilter(AppFilter::available);
    writeCopy(installedPath(tableTool(QStringLiteral("missing"))), tableTool(QStringLiteral("missing")),
              QStringLiteral("2.0"));
    // The copy is on disk by now, but the rows still hold what the last reload read, so the tool
    // stays under "available" until the model reloads.
    EXPECT_TRUE(idsOf(filter).contains(QStringLiteral("missing")));
    model.reload(catalog);
    EXPECT_FALSE(idsOf(filter).contains(QStringLiteral("missing")));
    filter.setFilter(AppFilter::installed);
    EXPECT_TRUE(idsOf(filter).contains(QStringLiteral("missing")));
}

TEST(ToolModel, readsEachEntryOncePerReloadAndTheFlagsNever)
{
    ToolModel model;
    QStringList reads;
    // Notes the id and then does the real disk read, so the statuses checked later are true ones
    // while the list shows how often and in what order entries were read.
    model.setReader([&reads](const CatalogApp& app) {
        reads.append(app.id);
        return ToolModel::readFromDisk(app);
    });
    const Tool a = tool(QStringLiteral("reada"), QStringLiteral("ReadA"));
    const Tool b = tool(QStringLiteral("readb"), QStringLiteral("ReadB"));
    writeCopy(installedPath(a), a, QStringLiteral("1.0"));
    const QList<CatalogApp> catalog { entryOf(a, QStringLiteral("2.0"), QStringLiteral("available")),
                                      entryOf(b, QStringLiteral("2.0"), QStringLiteral("available")) };
    model.reload(catalog);
    EXPECT_EQ(reads, QStringList({ "reada", "readb" }));

    // Flags change the rows in place and read nothing.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Both spies are attached after the first reload, so the signals from filling the empty model
    // are not counted.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.setWaitingIDs({ QStringLiteral("reada") });
    model.setActiveID(QStringLiteral("readb"));
    // Setting the same active id again must announce nothing: one signal for the waiting id and
    // one for the first active id make the two expected below.
    model.setActiveID(QStringLiteral("readb"));
    EXPECT_EQ(reads.size(), 2);
    EXPECT_EQ(changed.size(), 2);
    EXPECT_TRUE(model.tool(QStringLiteral("reada"))->isWaiting);
    EXPECT_TRUE(model.tool(QStringLiteral("readb"))->isActive);

    // The same tools again: only the row that changed is announced, no reset.
    changed.clear();
    writeCopy(installedPath(a), a, QStringLiteral("2.0"));
    // Both entries are read again, which takes the count from 2 to 4, but only reada differs: its
    // copy went from 1.0 to the catalog's 2.0. That gives one dataChanged, for row 0.
    model.reload(catalog);
    EXPECT_EQ(reads.size(), 4);
    EXPECT_EQ(reset.size(), 0);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 0);
    EXPECT_EQ(model.tool(QStringLiteral("reada"))->status, ToolStatus::installed);
    // The flags outlive the reload.
    EXPECT_TRUE(model.tool(QStringLiteral("reada"))->isWaiting);
    EXPECT_TRUE(model.tool(QStringLiteral("readb"))->isActive);

    // Another catalog resets the rows.
    model.reload({ catalog[1] });
    EXPECT_EQ(reset.size(), 1);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.tool(QStringLiteral("reada")), nullptr);
}

TEST(ToolModel, thePortalsOwnEntryIsInstalledButNeverUpdatable)
{
    // A true result ends the test here, and the checks below run only after a false one. The first
    // argument spells this test's suite and name, so a rename must change both places.
    if (testsupport::runInsideOwnBundle(
            QStringLiteral("ToolModel.thePortalsOwnEntryIsInstalledButNeverUpdatable"),
            QStringLiteral("com.zarvelline.quor.toolmodel%1").arg(::getpid()))) {
        return;
    }
    // Listed newer than the running copy (1.3.1), its identifier in another case.
    const Tool own { QStringLiteral("quor"), QStringLiteral("Zarvelline Quor"),
                     platform::runningBundleIdentifier().toUpper(), QStringLiteral("ZarvellineQuor.app") };
    ToolModel model;
    // The upper-case identifier must still match the running bundle, and the location must then be
    // the running bundle's own path.
    model.reload({ entryOf(own, QStringLiteral("9.0"), QStringLiteral("available")) });
    ASSERT_EQ(model.rowCount(), 1);
    const ToolState& row = model.tools()[0];
    EXPECT_TRUE(row.isOwnEntry);
    EXPECT_EQ(row.installedLocation, platform::runningBundlePath());
    EXPECT_EQ(row.installedVersion, QStringLiteral("1.3.1"));
    // Its card still offers the update; the update-all list never holds it.
    EXPECT_EQ(row.status, ToolStatus::updateAvailable);
    EXPECT_FALSE(row.isUpdatable());
    EXPECT_EQ(model.updatableCount(), 0);
}
