/*
 * Checks what QuorPermissionsModel reports about folders, drives, the install folder and the login
 * item, using folders and a mount table that the tests lay out themselves. Usually a Tree is
 * prepared, setupFor turns it into a probe setup, and the model is built from that, which starts a
 * first probe at once. Results land through the event loop, so a test must settle the model before
 * reading them. Replaced callbacks record reveals or stand in for slow checks. Cases that need
 * refused access or a real mount start the test binary again and judge that run by its exit code
 * and output.
 */
#include "installer/InstallerEngine.h"
#include "state/LoginItemHelper.h"
#include "state/QuorPermissionsModel.h"
#include "support/QStringPrinter.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTimer>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Kind = QuorPermissionState::Kind;

// Root ignores permission bits, so a test that needs a refused folder runs
// itself again as "nobody" (setpriv) and passes when that run passes. Returns
// true in the root process, which then has nothing more to do.
bool reranUnprivileged()
{
    // The run started through setpriv has another effective user, so it takes this exit and goes
    // on with the test body; this also keeps it from starting itself again.
    if (::geteuid() != 0) {
        return false;
    }
    const passwd* nobody = ::getpwnam("nobody");
    // The failure is recorded and true is returned, so the caller stops and the test counts as
    // failed, not as quietly passed.
    if (nobody == nullptr) {
        ADD_FAILURE() << "no user \"nobody\" to run the refused-access case as";
        return true;
    }
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    // Built from the running test's own names, for example
    // "--gtest_filter=PermissionsModel.readOnlyInstallFolderIsAProblem", so the second run
    // executes that test alone.
    const QString filter
        = QStringLiteral("--gtest_filter=%1.%2")
              .arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()));
    // Changing user and group is not enough: --clear-groups also drops root's supplementary
    // groups, which could still open a folder.
    const testsupport::ProcessResult result = testsupport::run(
        QStringLiteral("/usr/bin/setpriv"),
        { QStringLiteral("--reuid=%1").arg(nobody->pw_uid), QStringLiteral("--regid=%1").arg(nobody->pw_gid),
          QStringLiteral("--clear-groups"), QStringLiteral("--"), QCoreApplication::applicationFilePath(),
          filter });
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    // A filter that matches nothing also exits with 0, so the output must show that one test
    // really ran and passed.
    EXPECT_TRUE(result.out.contains("[  PASSED  ] 1 test")) << result.out.toStdString();
    return true;
}

// The mode is set in a separate step because the umask takes part in what mkpath creates. It
// applies to the last folder only, and also when that folder already existed.
void makeFolder(const QString& path, mode_t mode = 0755)
{
    QDir().mkpath(path);
    ::chmod(path.toLocal8Bit().constData(), mode);
}

// A home with the three user folders and one volume root, all in this test
// process's own folders, and a mount table that lists the folders the test
// mounts.
struct Tree
{
    // Members are initialized in the order they are declared, so `home` must stay above the three
    // paths built from it.
    QString home = testsupport::homeDir();
    QString downloads = home + QStringLiteral("/Downloads");
    QString documents = home + QStringLiteral("/Documents");
    QString desktop = home + QStringLiteral("/Desktop");
    QString volumes = testsupport::testRoot() + QStringLiteral("/volumes");
    QString otherVolumes = testsupport::testRoot() + QStringLiteral("/more-volumes");

    QString mountTable = testsupport::testRoot() + QStringLiteral("/mountinfo");
    // Everything mounted so far. It starts empty, so the table the constructor writes lists no
    // drive.
    QStringList mountPoints;

    Tree()
    {
        // `otherVolumes` is left out, so in a test that puts nothing there the model is given a
        // volume root that does not exist and must cope with it.
        for (const QString& folder : { downloads, documents, desktop, volumes }) {
            QDir().mkpath(folder);
        }
        testsupport::writeMountTable(mountTable, mountPoints);
    }

    // A folder the mount table lists as a mount point.
    void mount(const QString& path, mode_t mode = 0755)
    {
        makeFolder(path, mode);
        mountPoints.append(path);
        testsupport::writeMountTable(mountTable, mountPoints);
    }
};

// Records what the model asks the file manager to show.
struct Reveals
{
    // Shared, because the callback is copied into the setup and the model, and its entries must
    // still reach the list the test reads.
    std::shared_ptr<QStringList> paths = std::make_shared<QStringList>();
    std::function<void(const QString&)> recorder()
    {
        return [paths = paths](const QString& path) { paths->append(path); };
    }
};

// Leaves the listing check, its timeout and the login item status at their defaults; a test that
// needs others sets them on the returned setup before building the model.
QuorPermissionProbeSetup setupFor(const Tree& tree, const Reveals& reveals)
{
    QuorPermissionProbeSetup setup;
    setup.userFolders = { tree.downloads, tree.documents, tree.desktop };
    setup.volumeRoots = { tree.volumes, tree.otherVolumes };
    setup.mountTable = tree.mountTable;
    // The callback holds the list itself, not a reference to `reveals`, so it does not depend on
    // how long that object lives.
    auto paths = reveals.paths;
    setup.reveal = [paths](const QString& path) { paths->append(path); };
    return setup;
}

// Waits for the probe under way (the constructor starts one) to land.
void settle(QuorPermissionsModel& model)
{
    // With no probe running no signal would come, and the wait below would use up its whole 20
    // seconds. The ASSERTs leave only this function; the calling test goes on with the failure
    // recorded.
    if (!model.isProbing()) {
        return;
    }
    QSignalSpy landed(&model, &QuorPermissionsModel::refreshed);
    ASSERT_TRUE(landed.wait(20000)) << "no probe result";
    ASSERT_FALSE(model.isProbing());
}

void probe(QuorPermissionsModel& model)
{
    // A refresh during a running probe is skipped, so the earlier one has to land first; otherwise
    // the caller would read results from before its change.
    settle(model);
    model.refresh();
    settle(model);
}

} // namespace

TEST(PermissionsModel, firstProbeCreatesMissingInstallFolder)
{
    Tree tree;
    Reveals reveals;
    const QString install = InstallerEngine::installRootDirectory();
    // The test shows that the probe creates the folder, which proves nothing if it is already
    // there.
    ASSERT_FALSE(QFileInfo::exists(install));

    QuorPermissionsModel model(setupFor(tree, reveals));
    // The constructor has only started the probe and the event loop has not run since, so no
    // result can have landed.
    EXPECT_EQ(model.needsAttentionCount(), 0) << "nothing is known before the first probe";
    settle(model);

    EXPECT_TRUE(QFileInfo(install).isDir());
    EXPECT_TRUE(QFileInfo(InstallerEngine::rollbackDirectory()).isDir());
    EXPECT_TRUE(model.installDirWritable());
    EXPECT_EQ(model.installState(AppLanguage::en),
              (QuorPermissionState { Kind::ok, "✓ Writable (no admin)" }));
    EXPECT_EQ(model.installState(AppLanguage::ka).text, QStringLiteral("✓ ჩაწერადია (ადმინის გარეშე)"));
    EXPECT_EQ(model.needsAttentionCount(), 0);
    EXPECT_TRUE(reveals.paths->isEmpty());
}

TEST(PermissionsModel, allFoldersListedAndNoDrives)
{
    Tree tree;
    Reveals reveals;
    QuorPermissionsModel model(setupFor(tree, reveals));
    settle(model);

    EXPECT_EQ(model.foldersOk(), 3);
    EXPECT_EQ(model.foldersTotal(), 3);
    EXPECT_EQ(model.folderState(AppLanguage::en), (QuorPermissionState { Kind::ok, "✓ Allowed (3/3)" }));
    EXPECT_EQ(model.folderState(AppLanguage::ru).text, QStringLiteral("✓ Разрешено (3/3)"));
    EXPECT_EQ(model.volumesOk(), 0);
    EXPECT_EQ(model.volumesBad(), 0);
    // No drive is an ordinary state: it is neutral, with the secondary tint, and adds nothing to
    // the attention count.
    EXPECT_EQ(model.volumeState(AppLanguage::en),
              (QuorPermissionState { Kind::neutral, "No external drives connected" }));
    EXPECT_EQ(model.volumeState(AppLanguage::en).tint(), QuorTint::secondary);
    EXPECT_EQ(model.needsAttentionCount(), 0);
}

TEST(PermissionsModel, missingUserFolderIsNotRefused)
{
    // Nothing guards a folder that does not exist; counting it would leave an
    // attention mark the user has no way to clear.
    Tree tree;
    QDir(tree.desktop).removeRecursively();
    Reveals reveals;
    QuorPermissionsModel model(setupFor(tree, reveals));
    settle(model);
    // Two folders can be listed and the missing one counts as fine, so the result is 3 of 3, not 2
    // of 3.
    EXPECT_EQ(model.foldersOk(), 3);
    EXPECT_EQ(model.needsAttentionCount(), 0);
}

TEST(PermissionsModel, folderNamedTwiceIsCheckedOnce)
{
    // Desktops may map Desktop and Documents to the home folder itself.
    Tree tree;
    Reveals reveals;
    QuorPermissionProbeSetup setup = setupFor(tree, reveals);
    // Three entries but two different folders: the count stays 3, while home is checked once and
    // its result serves both entries.
    setup.userFolders = { tree.downloads, tree.home, tree.home };
    // Atomic, because the check runs outside the test's thread while the test holds the same
    // counter.
    auto calls = std::make_shared<std::atomic<int>>(0);
    setup.canList = [calls, home = tree.home](const QString& folder) {
        if (folder == home) {
            ++*calls;
        }
        return true;
    };
    QuorPermissionsModel model(setup);
    settle(model);
    EXPECT_EQ(model.foldersOk(), 3);
    EXPECT_EQ(calls->load(), 1);
    EXPECT_EQ(model.needsAttentionCount(), 0);
}

TEST(PermissionsModel, volumeEntriesThatAreNoVolumesNeverCount)
{
    Tree tree;
    tree.mount(tree.volumes + QStringLiteral("/USB Stick"));
    tree.mount(tree.volumes + QStringLiteral("/.hidden-mount"));
    // The table lists this folder like a real drive, so only its name can keep it out, as with
    // "Recovery" and the hidden one.
    tree.mount(tree.volumes + QStringLiteral("/Macintosh HD"));
    tree.mount(tree.volumes + QStringLiteral("/Recovery"));
    tree.mount(tree.otherVolumes + QStringLiteral("/Share"));
    // Plain folders beside the mount points: a mount point waiting for its
    // drive, a folder someone made.
    makeFolder(tree.volumes + QStringLiteral("/usb"));
    makeFolder(tree.otherVolumes + QStringLiteral("/backup"));
    // Listed as mounted but outside both volume roots, so it must not count, nor may the link to
    // it created next inside a root.
    tree.mount(testsupport::testRoot() + QStringLiteral("/elsewhere"));
    QFile::link(testsupport::testRoot() + QStringLiteral("/elsewhere"),
                tree.volumes + QStringLiteral("/link"));
    QFile::link(testsupport::testRoot() + QStringLiteral("/nowhere"),
                tree.volumes + QStringLiteral("/dangling"));
    testsupport::writeFile(tree.volumes + QStringLiteral("/notes.txt"), "not a volume");

    Reveals reveals;
    QuorPermissionsModel model(setupFor(tree, reveals));
    settle(model);

    // Six folders are in the mount table; three drop out by name and one by its place, which
    // leaves 2.
    EXPECT_EQ(model.volumesOk(), 2); // "USB Stick" and "Share"
    EXPECT_EQ(model.volumesBad(), 0);
    EXPECT_EQ(model.volumeState(AppLanguage::en), (QuorPermissionState { Kind::ok, "✓ Allowed (2)" }));
    EXPECT_EQ(model.volumeState(AppLanguage::ka).text, QStringLiteral("✓ ჩართულია (2)"));
    EXPECT_EQ(model.needsAttentionCount(), 0);
}

TEST(PermissionsModel, plainFoldersInAVolumeRootAreNoDrives)
{
    // /mnt/usb made once and left empty, a folder someone keeps in /mnt:
    // no drive is connected.
    Tree tree;
    makeFolder(tree.volumes + QStringLiteral("/usb"));
    makeFolder(tree.otherVolumes + QStringLiteral("/cdrom"));
    Reveals reveals;
    QuorPermissionsModel model(setupFor(tree, reveals));
    settle(model);

    EXPECT_EQ(model.volumesOk(), 0);
    EXPECT_EQ(model.volumesBad(), 0);
    EXPECT_EQ(model.volumeState(AppLanguage::en),
              (QuorPermissionState { Kind::neutral, "No external drives connected" }));
}

// A real mount: the test runs itself again in a mount namespace of its own,
// where a tmpfs is mounted on one of two folders of a volume root, and the
// model reads the system's own mount table there.
TEST(PermissionsModel, onlyARealMountPointCountsAsADrive)
{
    // Set only for the inner run, so it tells the two roles apart: empty means prepare and start
    // the inner run, a path means check the model against that folder.
    const QString mountedRoot = qEnvironmentVariable("QUOR_TEST_VOLUME_ROOT");
    if (mountedRoot.isEmpty()) {
        const QString root = testsupport::testRoot() + QStringLiteral("/mnt");
        makeFolder(root + QStringLiteral("/Drive"));
        makeFolder(root + QStringLiteral("/Plain"));
        QStringList namespaces { QStringLiteral("--mount") };
        // Mounting needs root rights, which an ordinary user gets only inside a user namespace
        // that maps them to root.
        if (::geteuid() != 0) {
            namespaces
                = QStringList { QStringLiteral("--user"), QStringLiteral("--map-root-user") } + namespaces;
        }
        // A trial with a command that does nothing. Where the system refuses such namespaces the
        // test is skipped, so a failure further down is about the model or the mount.
        if (testsupport::run(QStringLiteral("/usr/bin/unshare"),
                             namespaces + QStringList { QStringLiteral("true") })
                .exitCode
            != 0) {
            GTEST_SKIP() << "no mount namespace to be had here";
        }
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        // The inner run gets the folders through this variable, because Drive and Plain are made
        // here, under the outer run's test root.
        qputenv("QUOR_TEST_VOLUME_ROOT", QFile::encodeName(root));
        // In the shell line "sh" becomes $0 and the Drive folder $1. After the mount, shift drops
        // that folder, and exec runs what is left: the test binary and its filter. The && chain
        // gives a failed mount a nonzero exit code. The mount lives in the new namespace and goes
        // away with it.
        const testsupport::ProcessResult result = testsupport::run(
            QStringLiteral("/usr/bin/unshare"),
            namespaces
                + QStringList {
                    QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                    QStringLiteral("mount -t tmpfs quor-test \"$1\" && shift && exec \"$@\""),
                    QStringLiteral("sh"), root + QStringLiteral("/Drive"),
                    QCoreApplication::applicationFilePath(),
                    QStringLiteral("--gtest_filter=%1.%2")
                        .arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name())) });
        EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
        EXPECT_TRUE(result.out.contains("[  PASSED  ] 1 test")) << result.out.toStdString();
        return;
    }

    Tree tree;
    Reveals reveals;
    QuorPermissionProbeSetup setup = setupFor(tree, reveals);
    setup.volumeRoots = { mountedRoot };
    setup.mountTable.clear();
    QuorPermissionsModel model(setup);
    settle(model);
    // Drive and Plain lie side by side in the same root and differ only in the tmpfs, so a count
    // of 2 would mean plain folders are taken for drives.
    EXPECT_EQ(model.volumesOk(), 1) << "only the mounted Drive";
    EXPECT_EQ(model.volumesBad(), 0);
    EXPECT_EQ(model.volumeState(AppLanguage::en), (QuorPermissionState { Kind::ok, "✓ Allowed (1)" }));
}

TEST(PermissionsModel, requestWhileAllIsFineOnlyProbes)
{
    Tree tree;
    tree.mount(tree.volumes + QStringLiteral("/USB"));
    Reveals reveals;
    QuorPermissionsModel model(setupFor(tree, reveals));
    settle(model);

    // Created after the first probe has landed, so it counts only the two started by the requests.
    QSignalSpy landed(&model, &QuorPermissionsModel::refreshed);
    model.requestFolders();
    settle(model);
    model.requestVolumes();
    settle(model);

    EXPECT_EQ(landed.count(), 2) << "each request probes afresh";
    EXPECT_TRUE(model.pendingKeys().isEmpty());
    EXPECT_TRUE(reveals.paths->isEmpty());
}

TEST(PermissionsModel, refusedUserFolderIsPartialUntilGranted)
{
    if (reranUnprivileged()) {
        return;
    }
    Tree tree;
    // Mode 0000 refuses even the owner, as long as that owner is not root.
    makeFolder(tree.documents, 0000);
    Reveals reveals;
    QuorPermissionsModel model(setupFor(tree, reveals));
    settle(model);

    EXPECT_EQ(model.foldersOk(), 2);
    EXPECT_EQ(model.folderState(AppLanguage::en),
              (QuorPermissionState { Kind::attention, "⚠ Partial (2/3)" }));
    EXPECT_EQ(model.folderState(AppLanguage::en).tint(), QuorTint::orange);
    EXPECT_EQ(model.folderState(AppLanguage::ru).text, QStringLiteral("⚠ Частично (2/3)"));
    EXPECT_EQ(model.needsAttentionCount(), 1);
    EXPECT_TRUE(reveals.paths->isEmpty());

    // Asking marks the access as awaited and shows the refused folder.
    QSignalSpy pending(&model, &QuorPermissionsModel::pendingKeysChanged);
    model.requestFolders();
    settle(model);
    // The mark and the reveal come from the probe the request started, so they are read after
    // settling.
    EXPECT_EQ(model.pendingKeyList(), QStringList { QStringLiteral("folders") });
    EXPECT_EQ(pending.count(), 1);
    // Only the refused folder is shown; the two that can be listed are not opened.
    EXPECT_EQ(*reveals.paths, QStringList { tree.documents });
    // While access is awaited this text replaces "Partial (2/3)", though the folder is still
    // refused and still counts as needing attention.
    EXPECT_EQ(model.folderState(AppLanguage::en),
              (QuorPermissionState { Kind::attention, "⏳ Waiting for access…" }));
    EXPECT_EQ(model.folderState(AppLanguage::ka).text, QStringLiteral("⏳ მოლოდინი…"));

    // Polls keep the mark while the folder stays refused…
    probe(model);
    EXPECT_TRUE(model.pendingKeys().contains(QStringLiteral("folders")));
    EXPECT_EQ(model.needsAttentionCount(), 1);

    // …and drop it once the access is seen.
    ::chmod(tree.documents.toLocal8Bit().constData(), 0755);
    probe(model);
    EXPECT_TRUE(model.pendingKeys().isEmpty());
    EXPECT_EQ(model.folderState(AppLanguage::en), (QuorPermissionState { Kind::ok, "✓ Allowed (3/3)" }));
    EXPECT_EQ(model.needsAttentionCount(), 0);
    // One entry after three probes since the first: only the request revealed the folder, and
    // neither later refresh added to it.
    EXPECT_EQ(reveals.paths->size(), 1) << "polls never open anything";
}

TEST(PermissionsModel, oneOfTwoVolumesRefusedIsAProblem)
{
    if (reranUnprivileged()) {
        return;
    }
    Tree tree;
    tree.mount(tree.volumes + QStringLiteral("/Good"));
    tree.mount(tree.volumes + QStringLiteral("/Locked"), 0000);
    Reveals reveals;
    QuorPermissionsModel model(setupFor(tree, reveals));
    settle(model);

    EXPECT_EQ(model.volumesOk(), 1);
    EXPECT_EQ(model.volumesBad(), 1);
    // A refused drive is a problem and red, where a refused user folder in the test above is only
    // attention and orange.
    EXPECT_EQ(model.volumeState(AppLanguage::en), (QuorPermissionState { Kind::problem, "⚠ Partial (1/2)" }));
    EXPECT_EQ(model.volumeState(AppLanguage::en).tint(), QuorTint::red);
    EXPECT_EQ(model.volumeState(AppLanguage::ka).text, QStringLiteral("⚠ ნაწილობრივ (1/2)"));
    EXPECT_EQ(model.needsAttentionCount(), 1);

    model.requestVolumes();
    settle(model);
    EXPECT_EQ(model.pendingKeyList(), QStringList { QStringLiteral("volumes") });
    EXPECT_EQ(*reveals.paths, QStringList { tree.volumes + QStringLiteral("/Locked") });
    // The pending mark lowers the kind from problem to attention until the access is seen or the
    // drive is gone.
    EXPECT_EQ(model.volumeState(AppLanguage::en).kind, Kind::attention);
    EXPECT_EQ(model.volumeState(AppLanguage::en).text, QStringLiteral("⏳ Waiting for access…"));

    // The refused drive is unplugged: nothing refused, the mark goes.
    QDir(tree.volumes + QStringLiteral("/Locked")).removeRecursively();
    ::rmdir((tree.volumes + QStringLiteral("/Locked")).toLocal8Bit().constData());
    // The mount table still lists Locked, since only Tree::mount rewrites it; with its folder gone
    // the entry must no longer count as refused.
    probe(model);
    EXPECT_TRUE(model.pendingKeys().isEmpty());
    EXPECT_EQ(model.volumeState(AppLanguage::en), (QuorPermissionState { Kind::ok, "✓ Allowed (1)" }));
}

TEST(PermissionsModel, readOnlyInstallFolderIsAProblem)
{
    if (reranUnprivileged()) {
        return;
    }
    Tree tree;
    // The folder must exist before its mode is changed. If it were missing, the probe would create
    // it, and writable.
    InstallerEngine::ensureDirectories();
    ::chmod(InstallerEngine::installRootDirectory().toLocal8Bit().constData(), 0555);
    Reveals reveals;
    QuorPermissionsModel model(setupFor(tree, reveals));
    settle(model);

    EXPECT_FALSE(model.installDirWritable());
    // 0555 still lets the folder be read and entered, so this result depends on the write
    // permission alone.
    EXPECT_EQ(model.installState(AppLanguage::en), (QuorPermissionState { Kind::problem, "✕ Read-only" }));
    EXPECT_EQ(model.installState(AppLanguage::en).tint(), QuorTint::red);
    EXPECT_EQ(model.needsAttentionCount(), 1);
    ::chmod(InstallerEngine::installRootDirectory().toLocal8Bit().constData(), 0755);
}

TEST(PermissionsModel, loginItemStatesNeverCount)
{
    Tree tree;
    Reveals reveals;
    struct Row
    {
        LoginItemStatus status;
        QuorPermissionState expected;
    };
    // Disabled and unavailable share one text, and even "Needs Approval" leaves the attention
    // count at 0.
    const Row rows[] = {
        { LoginItemStatus::enabled, { Kind::ok, "✓ Enabled" } },
        { LoginItemStatus::requiresApproval, { Kind::attention, "⚠ Needs Approval" } },
        { LoginItemStatus::disabled, { Kind::neutral, "Optional (Off)" } },
        { LoginItemStatus::unavailable, { Kind::neutral, "Optional (Off)" } },
    };
    for (const Row& row : rows) {
        QuorPermissionProbeSetup setup = setupFor(tree, reveals);
        // Replaces the real lookup, so each status can be tried whatever the system says; the last
        // block below leaves the lookup in place.
        setup.loginItemStatus = [status = row.status] { return status; };
        QuorPermissionsModel model(setup);
        settle(model);
        EXPECT_EQ(model.loginItemStatus(), row.status);
        EXPECT_EQ(model.loginState(AppLanguage::en), row.expected);
        EXPECT_EQ(model.needsAttentionCount(), 0);
    }

    // This test binary runs outside an app bundle: the real mapping says so.
    QuorPermissionsModel model(setupFor(tree, reveals));
    settle(model);
    EXPECT_EQ(model.loginItemStatus(), LoginItemStatus::unavailable);
    EXPECT_EQ(model.loginState(AppLanguage::ru).text, QStringLiteral("По желанию (Выкл)"));
}

// A listing check that hangs on one folder until released, as a stale network
// mount does, and counts how often each folder was checked.
struct HangingCheck
{
    // Copied by check(), so it has to be set before that call.
    QString stuck;
    std::promise<void> release;
    // Must stay below `release`, from which it is made. Each copy can be waited on, and after one
    // set_value every wait, present or later, returns at once.
    std::shared_future<void> released = release.get_future().share();
    // The lock and the counts are shared with the callback, since a check may still be running on
    // another thread when this object goes away.
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
    std::shared_ptr<std::map<QString, int>> calls = std::make_shared<std::map<QString, int>>();

    std::function<bool(const QString&)> check()
    {
        return [stuck = stuck, released = released, lock = lock, calls = calls](const QString& folder) {
            {
                // The call is counted before the wait, so a check that hangs already shows as 1.
                // The lock is released before waiting; otherwise callsFor would hang with it.
                std::lock_guard guard(*lock);
                ++(*calls)[folder];
            }
            if (folder == stuck) {
                released.wait();
            }
            return true;
        };
    }
    int callsFor(const QString& folder)
    {
        // Needed for more than the read: operator[] inserts a 0 for a folder that was never
        // checked, which changes the map.
        std::lock_guard guard(*lock);
        return (*calls)[folder];
    }
};

TEST(PermissionsModel, hangingFolderNeverBlocksTheEventLoop)
{
    Tree tree;
    Reveals reveals;
    HangingCheck hanging;
    hanging.stuck = tree.documents;
    QuorPermissionProbeSetup setup = setupFor(tree, reveals);
    setup.canList = hanging.check();
    // Longer than the 1000 ms allowed to the constructor, so a constructor that waited for the
    // stuck folder would take at least 1500 ms and fail that check.
    setup.checkTimeout = std::chrono::milliseconds(1500);

    QElapsedTimer clock;
    clock.start();
    QuorPermissionsModel model(setup);
    EXPECT_LT(clock.elapsed(), 1000) << "the constructor waited for the probe";
    EXPECT_TRUE(model.isProbing());

    // The event loop keeps turning while the check hangs.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    // Polls while the probe runs are skipped, not queued.
    for (int poll = 0; poll < 5; ++poll) {
        model.refresh();
    }
    settle(model);
    // A tick every 20 ms over about 1500 ms gives some 75; the low bound leaves room for a slow
    // machine and still fails if the loop was blocked.
    EXPECT_GT(ticks, 3);
    EXPECT_EQ(model.foldersOk(), 2) << "a folder that does not answer counts as refused";
    EXPECT_EQ(model.needsAttentionCount(), 1);
    // The five refreshes above would have raised this count had they been queued.
    EXPECT_EQ(hanging.callsFor(tree.downloads), 1);

    // While the first check still hangs, later probes do not pile up threads
    // on the same folder; they land at once.
    clock.restart();
    probe(model);
    probe(model);
    // The stuck folder stays at its first, unfinished check, while Downloads goes from 1 to 3 with
    // the two extra probes.
    EXPECT_EQ(hanging.callsFor(tree.documents), 1);
    EXPECT_EQ(hanging.callsFor(tree.downloads), 3);
    EXPECT_EQ(model.foldersOk(), 2);

    // The mount answers again: the next probe sees the folder.
    hanging.release.set_value();
    QElapsedTimer wait;
    wait.start();
    // A probe right after the release may still find the old check unfinished and start no new
    // one, so probing repeats until Documents has been checked a second time, for at most 20
    // seconds.
    while (hanging.callsFor(tree.documents) < 2 && wait.elapsed() < 20000) {
        probe(model);
    }
    EXPECT_EQ(model.foldersOk(), 3);
    EXPECT_EQ(model.needsAttentionCount(), 0);
}

TEST(PermissionsModel, requestDuringAProbeIsAnsweredByTheNextOne)
{
    Tree tree;
    Reveals reveals;
    HangingCheck hanging;
    hanging.stuck = tree.desktop;
    QuorPermissionProbeSetup setup = setupFor(tree, reveals);
    setup.canList = hanging.check();
    setup.checkTimeout = std::chrono::milliseconds(300);
    QuorPermissionsModel model(setup);
    ASSERT_TRUE(model.isProbing());

    QSignalSpy landed(&model, &QuorPermissionsModel::refreshed);
    // The constructor's probe is still held up by the stuck folder here, so it began before the
    // request.
    model.requestFolders();
    // The first landing belongs to the probe already running, the second to the one that answers
    // the request; the mark and the reveal are read only after both.
    while (landed.count() < 2) {
        ASSERT_TRUE(landed.wait(20000));
    }
    EXPECT_FALSE(model.isProbing());
    EXPECT_EQ(model.pendingKeyList(), QStringList { QStringLiteral("folders") });
    EXPECT_EQ(*reveals.paths, QStringList { tree.desktop });
    // Lets the check that is still waiting on the desktop folder return.
    hanging.release.set_value();
}
