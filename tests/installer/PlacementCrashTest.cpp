// A real child process updates a tool and is killed (SIGKILL, as a power loss
// or an out-of-memory kill would end it) at every step of the placement that
// changes the disk, with its temporary folder on the install root's file
// system and on another one. After each kill a whole copy of the tool must be
// at the install path or at the rollback path; the start-up sweep alone must
// then bring the tool back to its install path, whole (the version installed
// until then or the new one, with the right rollback copy) and leave nothing
// hidden behind; and the next update must leave nothing behind but the
// tool's own bundles.

#include "core/CatalogSecurity.h"
#include "core/QuorJobController.h"
#include "installer/InstallerEngine.h"
#include "platform/FileTree.h"
#include "platform/Files.h"
#include "platform/TestSeam.h"
#include "support/BundleBuilder.h"
#include "support/QStringPrinter.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using testsupport::readFile;
using testsupport::writeFile;

namespace {

const QString kName = QStringLiteral("Paxtollen");
const QString kBundleName = QStringLiteral("Paxtollen.app");

QString installRoot()
{
    return QDir::homePath() + QStringLiteral("/Applications/Zarvelline");
}
QString installedPath()
{
    return installRoot() + QLatin1Char('/') + kBundleName;
}
QString rollbackFolder()
{
    return installRoot() + QStringLiteral("/.Rollback");
}
QString rollbackPath()
{
    return rollbackFolder() + QLatin1Char('/') + kBundleName;
}

QString env(const char* name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

// What the child is told, all through its environment.
struct Update
{
    QString bundleID;
    QString version;
    QString packageFile; // in the studio folder
    QString sha256;
    qint64 size = 0;
};

CatalogApp entryFor(const Update& update)
{
    CatalogApp app;
    app.id = QStringLiteral("paxtollen");
    app.name = kName;
    app.bundleID = update.bundleID;
    app.appBundleName = kBundleName;
    app.version = update.version;
    app.status = QStringLiteral("available");
    app.downloadURL = QStringLiteral("https://cdn.elsewhere.example/tools/") + update.packageFile;
    app.downloadType = QStringLiteral("zip");
    app.sha256 = update.sha256;
    app.sizeBytes = std::uint64_t(update.size);
    return app;
}

void runUpdate(const Update& update, const QString& studioFolder)
{
    InstallerEngine::installOrUpdate(entryFor(update), QuorChannel::localFolder, QString(), studioFolder,
                                     QString(), std::make_shared<QuorJobController>(), {}, {}, {});
}

// Kind, mode and content digest of every item below a bundle: two bundles
// with the same snapshot verify alike.
QString snapshot(const QString& root)
{
    struct stat rootInfo;
    if (::lstat(QFile::encodeName(root).constData(), &rootInfo) != 0) {
        return QString();
    }
    QString text;
    platform::walkTree(root, [&](const platform::TreeEntry& entry) {
        const QString path = root + QLatin1Char('/') + QString::fromUtf8(entry.relativePath);
        text += QString::fromUtf8(entry.relativePath) + QLatin1Char(' ')
            + QString::number(entry.info.st_mode, 8);
        if (S_ISREG(entry.info.st_mode)) {
            text += QLatin1Char(' ') + CatalogSecurity::sha256Hex(path).left(16);
        } else if (S_ISLNK(entry.info.st_mode)) {
            text += QStringLiteral(" -> ")
                + QString::fromUtf8(platform::readLinkAt(entry.parentFd, entry.name, path));
        }
        text += QLatin1Char('\n');
        return true;
    });
    return text;
}

QStringList namesIn(const QString& folder)
{
    QStringList names
        = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// ---- The child --------------------------------------------------------------------------

// Runs only inside the child started below: one update in the parent's HOME,
// stopping itself at the chosen step so the parent can kill it there.
TEST(PlacementCrash, DISABLED_childRunsOneUpdate)
{
    if (env("QUOR_CRASH_HOME").isEmpty()) {
        GTEST_SKIP() << "run by PlacementCrash.aKillAtAnyStepLeavesAWholeCopyAndNoLitter";
    }
    // A kill leaves this process's own test folders behind: the parent
    // removes them.
    std::printf("root %s\n", QFile::encodeName(testsupport::testRoot()).constData());
    qputenv("HOME", qgetenv("QUOR_CRASH_HOME"));
    qputenv("TMPDIR", qgetenv("QUOR_CRASH_TMPDIR"));
    const int stopAt = env("QUOR_CRASH_STOP_AT").toInt();
    int reached = 0;
    testsupport::hooks().placementStep = [&reached, stopAt](const char* step) {
        ++reached;
        std::printf("step %d %s\n", reached, step);
        std::fflush(stdout);
        if (reached == stopAt) {
            ::raise(SIGSTOP);
        }
    };
    const Update update { env("QUOR_CRASH_BUNDLE_ID"), env("QUOR_CRASH_VERSION"), env("QUOR_CRASH_PACKAGE"),
                          env("QUOR_CRASH_SHA256"), env("QUOR_CRASH_SIZE").toLongLong() };
    runUpdate(update, env("QUOR_CRASH_STUDIO"));
    std::printf("done after %d steps\n", reached);
}

// ---- The parent ----------------------------------------------------------------------------

struct ChildEnd
{
    bool killed = false; // stopped at its step and killed there
    int exitCode = -1; // when it ran to its end
    QString lastStep; // the last step the child reached
    bool finished = false; // its update returned
};

// The name of the step in a "step N name" line.
QString stepName(const QString& line)
{
    return line.section(QLatin1Char(' '), 2);
}

// Every step of the placement, and what the start-up sweep must leave after a
// kill just before it: installed 1.0 with rollback copy 0.9 before the update,
// 2.0 with 1.0 kept for a rollback after it. Once the installed copy has gone
// to the rollback folder, the swap is completed, never left half-way.
struct StepOutcome
{
    const char* step;
    const char* installed;
    const char* rollback;
    bool onlyAcrossFileSystems; // a step of the copy onto the install root's file system
};
const std::vector<StepOutcome> kStepOutcomes = {
    { "placing", "1.0", "0.9", false },      { "staging", "1.0", "0.9", false },
    { "copying", "1.0", "0.9", true },       { "readying", "1.0", "0.9", false },
    { "settingAside", "1.0", "0.9", false }, { "keepingRollback", "1.0", "0.9", false },
    { "replacing", "2.0", "1.0", false },    { "discarding", "2.0", "1.0", false },
    { "placed", "2.0", "1.0", false },
};

const StepOutcome* outcomeBefore(const QString& step)
{
    for (const StepOutcome& outcome : kStepOutcomes) {
        if (step == QLatin1String(outcome.step)) {
            return &outcome;
        }
    }
    return nullptr;
}

ChildEnd runChild(const Update& update, const QString& studio, const QString& tmp, int stopAt)
{
    const QString log = testsupport::testRoot() + QStringLiteral("/child.log");
    QFile::remove(log);
    std::vector<std::string> settings = {
        "QUOR_CRASH_HOME=" + QDir::homePath().toStdString(),
        "QUOR_CRASH_TMPDIR=" + tmp.toStdString(),
        "QUOR_CRASH_STUDIO=" + studio.toStdString(),
        "QUOR_CRASH_BUNDLE_ID=" + update.bundleID.toStdString(),
        "QUOR_CRASH_VERSION=" + update.version.toStdString(),
        "QUOR_CRASH_PACKAGE=" + update.packageFile.toStdString(),
        "QUOR_CRASH_SHA256=" + update.sha256.toStdString(),
        "QUOR_CRASH_SIZE=" + std::to_string(update.size),
        "QUOR_CRASH_STOP_AT=" + std::to_string(stopAt),
    };
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "QUOR_CRASH_", 11) != 0) {
            envp.push_back(*entry);
        }
    }
    for (std::string& setting : settings) {
        envp.push_back(setting.data());
    }
    envp.push_back(nullptr);
    std::string self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe")).toStdString();
    std::string filter = "--gtest_filter=PlacementCrash.DISABLED_childRunsOneUpdate";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = { self.data(), filter.data(), disabled.data(), nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, QFile::encodeName(log).constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ChildEnd end;
    if (spawned != 0) {
        ADD_FAILURE() << "could not start the child: " << std::strerror(spawned);
        return end;
    }
    int status = 0;
    while (::waitpid(pid, &status, WUNTRACED) == pid) {
        if (WIFSTOPPED(status)) {
            // Stopped exactly before its step: the kill lands there.
            ::kill(pid, SIGKILL);
            continue;
        }
        break;
    }
    end.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    end.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const QByteArray output = readFile(log);
    const QList<QByteArray> lines = output.split('\n');
    for (const QByteArray& line : lines) {
        if (end.killed && line.startsWith("root /tmp/quor-test-")) {
            platform::removeTree(QFile::decodeName(line.mid(5)));
        }
        if (line.startsWith("step ")) {
            end.lastStep = QString::fromUtf8(line);
        }
    }
    end.finished = output.contains("\ndone after ");
    return end;
}

// A signed, notarized tool told apart by its version, with enough files that a
// copy across file systems has many steps.
QString makeTool(const QString& bundleID, const QString& version)
{
    using namespace testsupport;
    BundleLayout layout = BundleBuilder::trustedLayout(kBundleName, bundleID, version);
    layout.executable = kName;
    for (int i = 0; i < 6; ++i) {
        layout.entries.push_back(fileEntry(QStringLiteral("Contents/Resources/part%1.txt").arg(i),
                                           (version + QStringLiteral(" part %1").arg(i)).toUtf8()));
    }
    layout.entries.push_back(linkEntry(QStringLiteral("Contents/Resources/current.txt"), "part0.txt"));
    return BundleBuilder::build(layout, testsupport::testRoot() + QStringLiteral("/tools/") + version);
}

class ShmFolder
{
public:
    ShmFolder()
        : m_path(QStringLiteral("/dev/shm/quor-crash-%1").arg(::getpid()))
    {
        QDir().mkpath(m_path);
    }
    ~ShmFolder() { platform::removeTree(m_path); }
    const QString& path() const { return m_path; }

private:
    QString m_path;
};

TEST(PlacementCrash, aKillAtAnyStepLeavesAWholeCopyAndNoLitter)
{
    const QString bundleID = QStringLiteral("com.zarvelline.paxtollen.crash%1").arg(::getpid());
    const QString studio = testsupport::testRoot() + QStringLiteral("/studio");
    QDir().mkpath(studio);
    std::map<QString, QString> tools; // version -> fixture bundle
    std::map<QString, QString> wholeCopies; // snapshot -> version
    for (const QString& version :
         { QStringLiteral("0.9"), QStringLiteral("1.0"), QStringLiteral("2.0"), QStringLiteral("3.0") }) {
        tools[version] = makeTool(bundleID, version);
        wholeCopies[snapshot(tools[version])] = version;
    }
    const auto package = [&](const QString& version) {
        const QString file = kName + QLatin1Char('-') + version + QStringLiteral(".zip");
        testsupport::BundleBuilder::packZip(studio + QLatin1Char('/') + file, { tools[version] });
        const QString path = studio + QLatin1Char('/') + file;
        return Update { bundleID, version, file, CatalogSecurity::sha256Hex(path), QFileInfo(path).size() };
    };
    const Update killedUpdate = package(QStringLiteral("2.0"));
    const Update nextUpdate = package(QStringLiteral("3.0"));
    const auto whole = [&](const QString& path) -> QString {
        const QString shot = snapshot(path);
        if (shot.isEmpty()) {
            return QStringLiteral("-");
        }
        const auto found = wholeCopies.find(shot);
        return found == wholeCopies.end() ? QStringLiteral("half") : found->second;
    };

    const ShmFolder shm;
    struct Place
    {
        const char* name;
        QString tmp;
    };
    const std::vector<Place> places = {
        { "temporary folder on the install root's file system",
          testsupport::testRoot() + QStringLiteral("/childtmp") },
        { "temporary folder on another file system", shm.path() },
    };
    struct stat homeInfo, shmInfo;
    ASSERT_EQ(::stat(QFile::encodeName(QDir::homePath()).constData(), &homeInfo), 0);
    ASSERT_EQ(::stat(QFile::encodeName(shm.path()).constData(), &shmInfo), 0);
    ASSERT_NE(homeInfo.st_dev, shmInfo.st_dev);

    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        QDir().mkpath(place.tmp);
        int kills = 0;
        std::set<QString> killedBefore;
        for (int stopAt = 1;; ++stopAt) {
            SCOPED_TRACE("stopped at step " + std::to_string(stopAt));
            ASSERT_LT(stopAt, 100) << "the update never ran to its end";
            // Installed 1.0 with 0.9 as its rollback copy; the child updates to 2.0.
            platform::removeTree(installRoot());
            InstallerEngine::ensureDirectories();
            platform::copyTree(tools[QStringLiteral("1.0")], installedPath());
            platform::copyTree(tools[QStringLiteral("0.9")], rollbackPath());

            const ChildEnd end = runChild(killedUpdate, studio, place.tmp, stopAt);
            if (!end.killed) {
                ASSERT_EQ(end.exitCode, 0) << end.lastStep.toStdString();
                EXPECT_TRUE(end.finished);
                EXPECT_EQ(whole(installedPath()), QStringLiteral("2.0"));
                EXPECT_EQ(whole(rollbackPath()), QStringLiteral("1.0"));
                break;
            }
            ++kills;
            SCOPED_TRACE("killed before " + end.lastStep.toStdString());

            // Whatever stands at either path is a whole copy, and at least one
            // of them is the installed version or the one being installed.
            const QString installed = whole(installedPath());
            const QString rollback = whole(rollbackPath());
            EXPECT_NE(installed, QStringLiteral("half"));
            EXPECT_NE(rollback, QStringLiteral("half"));
            EXPECT_TRUE(installed != QStringLiteral("-") || rollback != QStringLiteral("-"));
            EXPECT_TRUE(QStringList({ QStringLiteral("1.0"), QStringLiteral("2.0") }).contains(installed)
                        || rollback == QStringLiteral("1.0"))
                << installed.toStdString() << " / " << rollback.toStdString();

            // The start-up sweep alone, as after a restart: the tool is at its
            // path, whole and sealed, with its rollback copy, and nothing
            // hidden is left in the install folders.
            const QString step = stepName(end.lastStep);
            killedBefore.insert(step);
            const StepOutcome* outcome = outcomeBefore(step);
            ASSERT_NE(outcome, nullptr) << "a placement step missing from the table";
            InstallerEngine::removeLeftovers();
            EXPECT_EQ(whole(installedPath()), QString::fromLatin1(outcome->installed));
            EXPECT_EQ(whole(rollbackPath()), QString::fromLatin1(outcome->rollback));
            EXPECT_NO_THROW(CatalogSecurity::verifyAppBundle(installedPath(), bundleID));
            EXPECT_EQ(namesIn(installRoot()), (QStringList { QStringLiteral(".Rollback"), kBundleName }));
            EXPECT_EQ(namesIn(rollbackFolder()), QStringList { kBundleName });

            // The next update clears every leftover of the killed one.
            ASSERT_NO_THROW(runUpdate(nextUpdate, studio));
            EXPECT_EQ(whole(installedPath()), QStringLiteral("3.0"));
            EXPECT_EQ(namesIn(installRoot()), (QStringList { QStringLiteral(".Rollback"), kBundleName }));
            EXPECT_EQ(namesIn(rollbackFolder()), QStringList { kBundleName });
            const QString kept = whole(rollbackPath());
            EXPECT_TRUE(kept == QStringLiteral("1.0") || kept == QStringLiteral("2.0")) << kept.toStdString();
        }
        // Every step that changes the disk was a kill point, the copy's own
        // steps included when it crosses file systems.
        EXPECT_GE(kills, 7);
        const bool crossing = place.tmp == shm.path();
        for (const StepOutcome& outcome : kStepOutcomes) {
            EXPECT_EQ(killedBefore.count(QString::fromLatin1(outcome.step)),
                      !outcome.onlyAcrossFileSystems || crossing ? 1U : 0U)
                << outcome.step;
        }
        platform::removeTree(place.tmp);
    }
}

} // namespace
