#include "state/QuorPermissionsModel.h"

#include "installer/InstallerEngine.h"
#include "platform/Bundle.h"
#include "platform/FileManager.h"
#include "state/LoginItemHelper.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QFutureWatcher>
#include <QHash>
#include <QPromise>
#include <QSet>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

QByteArray nativePath(const QString& path)
{
    return path.toLocal8Bit();
}

// Opening a folder and reading one entry tells whether it can be listed; a
// whole listing of a large folder every poll would be wasted work. A folder
// that does not exist is not refused: no access control stands in the way,
// and there is nothing the user could grant.
bool canListFolder(const QString& folder)
{
    const int fd = ::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return errno == ENOENT;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    errno = 0;
    ::readdir(dir);
    const bool ok = errno == 0;
    ::closedir(dir);
    return ok;
}

bool isWritableFolder(const QString& folder)
{
    return ::faccessat(AT_FDCWD, nativePath(folder).constData(), W_OK, AT_EACCESS) == 0;
}

QString userName()
{
    if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_name != nullptr) {
        return QString::fromLocal8Bit(entry->pw_name);
    }
    return QString::fromLocal8Bit(qgetenv("USER"));
}

QString waitingText(AppLanguage language)
{
    // Nothing here asks the system for a switch: the wait is for the access
    // itself, which the user grants by changing the folder or the mount.
    return L10nText::pick<QString>(language, QStringLiteral("⏳ Waiting for access…"),
                                   QStringLiteral("⏳ Жду доступа…"), QStringLiteral("⏳ მოლოდინი…"));
}

QString partialText(AppLanguage language, int ok, int total)
{
    const QString counts = QString::number(ok) + QLatin1Char('/') + QString::number(total) + QLatin1Char(')');
    return L10nText::pick<QString>(language, QStringLiteral("⚠ Partial ("), QStringLiteral("⚠ Частично ("),
                                   QStringLiteral("⚠ ნაწილობრივ ("))
        + counts;
}

constexpr const char* kSystemMountTable = "/proc/self/mountinfo";

// A mount point as the mount table writes it: space, tab, line feed and
// backslash as three-digit octal escapes.
QByteArray unescapeMountPath(const QByteArray& field)
{
    const auto octal = [&field](qsizetype at) { return field[at] >= '0' && field[at] <= '7'; };
    QByteArray path;
    path.reserve(field.size());
    for (qsizetype index = 0; index < field.size(); ++index) {
        if (field[index] == '\\' && index + 3 < field.size() && octal(index + 1) && octal(index + 2)
            && octal(index + 3)) {
            path.append(char((field[index + 1] - '0') * 64 + (field[index + 2] - '0') * 8
                             + (field[index + 3] - '0')));
            index += 3;
            continue;
        }
        path.append(field[index]);
    }
    return path;
}

// The mount points of the table (the fifth field of each line). The kernel
// writes the table without asking any file system, so a hung mount cannot
// block the read; none of the listed folders is looked at.
QSet<QByteArray> readMountPoints(const QString& table)
{
    QSet<QByteArray> points;
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly)) {
        return points;
    }
    const QByteArray bytes = file.readAll();
    for (const QByteArray& line : bytes.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() >= 5) {
            points.insert(unescapeMountPath(fields[4]));
        }
    }
    return points;
}

// One volume root's entry as the listing saw it.
struct RootEntry
{
    QString path;
    unsigned char type = DT_UNKNOWN;
    // Whether the mount table lists the entry as a mount point.
    bool mounted = false;
};

// The names of a volume root (a small local folder such as /mnt): no hidden
// entries, no entries named like the system volumes of the platform the
// portal comes from. Only the names and the types the listing gives are
// read, and whether the mount table lists an entry; nothing inside a mount is
// touched here, since a stale mount point may hang whoever asks for its
// attributes (comparing its device with the root's would).
std::optional<std::vector<RootEntry>> listVolumeRoot(const QString& root, const QString& mountTable)
{
    // The table lists real paths; the root itself is a local folder, so
    // resolving it cannot hang.
    char* resolved = ::realpath(nativePath(root).constData(), nullptr);
    if (resolved == nullptr) {
        return std::nullopt;
    }
    QByteArray prefix(resolved);
    std::free(resolved);
    if (!prefix.endsWith('/')) {
        prefix.append('/');
    }
    const QSet<QByteArray> mountPoints = readMountPoints(mountTable);
    DIR* dir = ::opendir(nativePath(root).constData());
    if (dir == nullptr) {
        return std::nullopt;
    }
    std::vector<RootEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            break;
        }
        const QString name = QString::fromLocal8Bit(entry->d_name);
        if (name.startsWith(QLatin1Char('.')) || name == QLatin1String("Macintosh HD")
            || name == QLatin1String("Recovery")) {
            continue;
        }
        entries.push_back({ root + QLatin1Char('/') + name, entry->d_type,
                            mountPoints.contains(prefix + QByteArray(entry->d_name)) });
    }
    const bool failed = errno != 0;
    ::closedir(dir);
    if (failed) {
        return std::nullopt;
    }
    std::sort(entries.begin(), entries.end(),
              [](const RootEntry& a, const RootEntry& b) { return a.path < b.path; });
    return entries;
}

} // namespace

// What one probe found, handed from the worker to the main thread.
struct QuorPermissionsModel::Snapshot
{
    bool installDirWritable = false;
    int foldersOk = 0;
    QStringList refusedFolders;
    int volumesOk = 0;
    int volumesBad = 0;
    QStringList refusedVolumes;
};

// Runs checks on threads of their own and waits for them up to a deadline.
// A check that has not answered by then counts as refused; its thread is left
// to finish on its own, and while it hangs the same check is not started
// again, so a stale mount costs one thread, not one per poll. Shared with the
// threads, so it outlives the model when a check hangs past it.
class QuorPermissionsModel::Checker : public std::enable_shared_from_this<Checker>
{
public:
    enum class Outcome
    {
        ok,
        refused,
        skipped
    };

    struct Result
    {
        Outcome outcome = Outcome::refused;
        std::vector<RootEntry> entries;
    };

    struct Check
    {
        QString key;
        std::function<Result()> run;
    };

    std::vector<Result> runAll(std::vector<Check> checks, std::chrono::milliseconds timeout)
    {
        struct Batch
        {
            std::mutex lock;
            std::condition_variable answered;
            std::vector<std::optional<Result>> results;
            size_t waiting = 0;
        };
        auto batch = std::make_shared<Batch>();
        batch->results.resize(checks.size());
        const auto deadline = std::chrono::steady_clock::now() + timeout;

        // The same folder may be asked for twice in one batch (a desktop that
        // maps Desktop and Documents to the home folder): it is checked once.
        QHash<QString, size_t> firstOfKey;
        std::vector<size_t> answeredBy(checks.size());
        for (size_t index = 0; index < checks.size(); ++index) {
            const QString key = checks[index].key;
            answeredBy[index] = firstOfKey.value(key, index);
            if (answeredBy[index] != index) {
                continue;
            }
            firstOfKey.insert(key, index);
            {
                std::lock_guard guard(m_lock);
                if (m_hanging.contains(key)) {
                    continue; // still stuck from an earlier probe: refused
                }
                m_hanging.insert(key);
            }
            {
                std::lock_guard guard(batch->lock);
                ++batch->waiting;
            }
            try {
                std::thread([self = shared_from_this(), batch, index, check = std::move(checks[index])] {
                    Result result;
                    try {
                        result = check.run();
                    } catch (...) {
                        result = {};
                    }
                    {
                        std::lock_guard guard(self->m_lock);
                        self->m_hanging.remove(check.key);
                    }
                    std::lock_guard guard(batch->lock);
                    batch->results[index] = std::move(result);
                    --batch->waiting;
                    batch->answered.notify_all();
                }).detach();
            } catch (const std::system_error&) {
                // No thread to be had: the check counts as refused.
                {
                    std::lock_guard guard(m_lock);
                    m_hanging.remove(key);
                }
                std::lock_guard guard(batch->lock);
                --batch->waiting;
            }
        }

        std::unique_lock guard(batch->lock);
        batch->answered.wait_until(guard, deadline, [&] { return batch->waiting == 0; });
        std::vector<Result> results;
        results.reserve(batch->results.size());
        for (size_t index = 0; index < checks.size(); ++index) {
            results.push_back(batch->results[answeredBy[index]].value_or(Result {}));
        }
        return results;
    }

private:
    std::mutex m_lock;
    QSet<QString> m_hanging; // guarded by m_lock
};

QuorTint QuorPermissionState::tint() const
{
    switch (kind) {
    case Kind::ok:
        return QuorTint::green;
    case Kind::attention:
        return QuorTint::orange;
    case Kind::problem:
        return QuorTint::red;
    case Kind::neutral:
        return QuorTint::secondary;
    }
    return QuorTint::secondary;
}

QuorPermissionProbeSetup QuorPermissionProbeSetup::system()
{
    QuorPermissionProbeSetup setup;
    for (const auto location : { QStandardPaths::DownloadLocation, QStandardPaths::DocumentsLocation,
                                 QStandardPaths::DesktopLocation }) {
        setup.userFolders.append(QStandardPaths::writableLocation(location));
    }
    const QString user = userName();
    if (!user.isEmpty() && !user.contains(QLatin1Char('/'))) {
        setup.volumeRoots.append(QStringLiteral("/media/") + user);
        setup.volumeRoots.append(QStringLiteral("/run/media/") + user);
    }
    setup.volumeRoots.append(QStringLiteral("/mnt"));
    setup.mountTable = QString::fromLatin1(kSystemMountTable);
    setup.canList = canListFolder;
    setup.loginItemStatus = [] { return LoginItemHelper::currentStatus(); };
    setup.reveal = platform::revealInFileManager;
    return setup;
}

QuorPermissionsModel::QuorPermissionsModel(QObject* parent)
    : QuorPermissionsModel(QuorPermissionProbeSetup::system(), parent)
{
}

QuorPermissionsModel::QuorPermissionsModel(QuorPermissionProbeSetup setup, QObject* parent)
    : QObject(parent)
    , m_setup(std::move(setup))
    , m_checker(std::make_shared<Checker>())
    , m_loginItemStatus(LoginItemStatus::disabled)
{
    const QuorPermissionProbeSetup defaults = QuorPermissionProbeSetup::system();
    if (!m_setup.canList) {
        m_setup.canList = defaults.canList;
    }
    if (!m_setup.loginItemStatus) {
        m_setup.loginItemStatus = defaults.loginItemStatus;
    }
    if (!m_setup.reveal) {
        m_setup.reveal = defaults.reveal;
    }
    if (m_setup.mountTable.isEmpty()) {
        m_setup.mountTable = QString::fromLatin1(kSystemMountTable);
    }
    refresh();
}

QuorPermissionsModel::~QuorPermissionsModel() = default;

QStringList QuorPermissionsModel::pendingKeyList() const
{
    QStringList keys(m_pendingKeys.begin(), m_pendingKeys.end());
    keys.sort();
    return keys;
}

int QuorPermissionsModel::needsAttentionCount() const
{
    if (!m_hasProbed) {
        return 0;
    }
    return (m_installDirWritable ? 0 : 1) + (m_foldersOk < m_foldersTotal ? 1 : 0)
        + (m_volumesBad > 0 ? 1 : 0);
}

void QuorPermissionsModel::refresh()
{
    if (m_probing) {
        return; // the probe under way answers this one too
    }
    startProbe();
}

void QuorPermissionsModel::requestFolders()
{
    if (m_probing) {
        m_requestsForNextProbe.insert(foldersKey);
        m_probeAgain = true;
        return;
    }
    m_requestsInProbe.insert(foldersKey);
    startProbe();
}

void QuorPermissionsModel::requestVolumes()
{
    if (m_probing) {
        m_requestsForNextProbe.insert(volumesKey);
        m_probeAgain = true;
        return;
    }
    m_requestsInProbe.insert(volumesKey);
    startProbe();
}

void QuorPermissionsModel::startProbe()
{
    m_probing = true;
    Q_EMIT probingChanged(true);

    QPromise<Snapshot> promise;
    QFuture<Snapshot> future = promise.future();
    auto* watcher = new QFutureWatcher<Snapshot>(this);
    connect(watcher, &QFutureWatcher<Snapshot>::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (watcher->future().resultCount() == 0) {
            // The probe could not run (no thread to be had): nothing new is
            // known, so nothing is published; the next poll tries again.
            m_probing = false;
            m_probeAgain = false;
            m_requestsInProbe.clear();
            m_requestsForNextProbe.clear();
            Q_EMIT probingChanged(false);
            return;
        }
        publish(watcher->result());
    });
    watcher->setFuture(future);

    // The probe needs nothing of the model but copies, so it may finish after
    // the model is gone.
    // A promise dropped unfinished (the thread could not start, or the probe
    // failed) finishes the future without a result.
    try {
        std::thread([promise = std::move(promise), checker = m_checker,
                     installFolder = InstallerEngine::installRootDirectory(),
                     userFolders = m_setup.userFolders, volumeRoots = m_setup.volumeRoots,
                     mountTable = m_setup.mountTable, canList = m_setup.canList,
                     timeout = m_setup.checkTimeout]() mutable {
            promise.start();
            try {
                using Outcome = Checker::Outcome;
                using Result = Checker::Result;
                const auto outcome = [](bool ok) {
                    return Result { ok ? Outcome::ok : Outcome::refused, {} };
                };

                std::vector<Checker::Check> first;
                first.push_back({ QStringLiteral("write:") + installFolder, [installFolder, outcome] {
                                     if (!QFileInfo::exists(installFolder)) {
                                         try {
                                             InstallerEngine::ensureDirectories();
                                         } catch (...) {
                                             // Shows as read-only below.
                                         }
                                     }
                                     return outcome(isWritableFolder(installFolder));
                                 } });
                for (const QString& folder : userFolders) {
                    first.push_back({ QStringLiteral("list:") + folder,
                                      [folder, canList, outcome] { return outcome(canList(folder)); } });
                }
                for (const QString& root : volumeRoots) {
                    first.push_back({ QStringLiteral("root:") + root, [root, mountTable] {
                                         Result result;
                                         if (auto entries = listVolumeRoot(root, mountTable)) {
                                             result.outcome = Outcome::ok;
                                             result.entries = std::move(*entries);
                                         }
                                         return result;
                                     } });
                }
                const std::vector<Result> firstResults = checker->runAll(std::move(first), timeout);

                Snapshot snapshot;
                snapshot.installDirWritable = firstResults[0].outcome == Outcome::ok;
                for (qsizetype index = 0; index < userFolders.size(); ++index) {
                    if (firstResults[1 + index].outcome == Outcome::ok) {
                        ++snapshot.foldersOk;
                    } else {
                        snapshot.refusedFolders.append(userFolders[index]);
                    }
                }

                std::vector<Checker::Check> volumes;
                QStringList volumePaths;
                for (qsizetype index = 0; index < volumeRoots.size(); ++index) {
                    for (const RootEntry& entry : firstResults[1 + userFolders.size() + index].entries) {
                        // A plain folder (an empty /mnt/usb waiting for a
                        // drive) or a link is no volume.
                        if (!entry.mounted || entry.type == DT_LNK) {
                            continue;
                        }
                        // A stray file beside the mount points is no volume.
                        if (entry.type != DT_UNKNOWN && entry.type != DT_DIR) {
                            continue;
                        }
                        volumePaths.append(entry.path);
                        volumes.push_back(
                            { QStringLiteral("list:") + entry.path, [path = entry.path, canList] {
                                 struct stat info
                                 {
                                 };
                                 if (::lstat(path.toLocal8Bit().constData(), &info) == 0) {
                                     if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode)) {
                                         return Result { Outcome::skipped, {} };
                                     }
                                 } else if (errno == ENOENT) {
                                     return Result { Outcome::skipped, {} }; // unmounted meanwhile
                                 }
                                 return Result { canList(path) ? Outcome::ok : Outcome::refused, {} };
                             } });
                    }
                }
                const std::vector<Result> volumeResults = checker->runAll(std::move(volumes), timeout);
                for (size_t index = 0; index < volumeResults.size(); ++index) {
                    switch (volumeResults[index].outcome) {
                    case Outcome::ok:
                        ++snapshot.volumesOk;
                        break;
                    case Outcome::refused:
                        ++snapshot.volumesBad;
                        snapshot.refusedVolumes.append(volumePaths[qsizetype(index)]);
                        break;
                    case Outcome::skipped:
                        break;
                    }
                }

                promise.addResult(std::move(snapshot));
            } catch (...) {
                // Finished below without a result.
            }
            promise.finish();
        }).detach();
    } catch (const std::system_error&) {
        // The watcher sees the dropped promise finish without a result.
    }
}

void QuorPermissionsModel::publish(const Snapshot& snapshot)
{
    const int attentionBefore = needsAttentionCount();
    const QSet<QString> pendingBefore = m_pendingKeys;

    const auto assign = [this](auto& field, auto value, auto signal) {
        if (field != value) {
            field = value;
            Q_EMIT(this->*signal)(value);
        }
    };
    assign(m_installDirWritable, snapshot.installDirWritable,
           &QuorPermissionsModel::installDirWritableChanged);
    assign(m_foldersOk, snapshot.foldersOk, &QuorPermissionsModel::foldersOkChanged);
    assign(m_foldersTotal, int(m_setup.userFolders.size()), &QuorPermissionsModel::foldersTotalChanged);
    assign(m_volumesOk, snapshot.volumesOk, &QuorPermissionsModel::volumesOkChanged);
    assign(m_volumesBad, snapshot.volumesBad, &QuorPermissionsModel::volumesBadChanged);
    assign(m_loginItemStatus, m_setup.loginItemStatus(), &QuorPermissionsModel::loginItemStatusChanged);
    m_refusedFolders = snapshot.refusedFolders;
    m_refusedVolumes = snapshot.refusedVolumes;
    m_hasProbed = true;

    // A pending mark lasts until the access it waits for is seen.
    if (m_foldersOk >= m_foldersTotal) {
        m_pendingKeys.remove(foldersKey);
    }
    if (m_volumesBad == 0) {
        m_pendingKeys.remove(volumesKey);
    }

    const QSet<QString> requests = std::exchange(m_requestsInProbe, {});
    QString toReveal;
    if (requests.contains(foldersKey) && m_foldersOk < m_foldersTotal) {
        m_pendingKeys.insert(foldersKey);
        toReveal = m_refusedFolders.value(0);
    }
    if (requests.contains(volumesKey) && m_volumesBad > 0) {
        m_pendingKeys.insert(volumesKey);
        if (toReveal.isEmpty()) {
            toReveal = m_refusedVolumes.value(0);
        }
    }

    m_probing = false;
    if (m_pendingKeys != pendingBefore) {
        Q_EMIT pendingKeysChanged();
    }
    if (needsAttentionCount() != attentionBefore) {
        Q_EMIT needsAttentionCountChanged(needsAttentionCount());
    }
    Q_EMIT probingChanged(false);
    Q_EMIT refreshed();

    // There is no privacy pane to open here: show the folder the access is
    // missing for, so the user can see what to change.
    if (!toReveal.isEmpty()) {
        m_setup.reveal(toReveal);
    }

    if (std::exchange(m_probeAgain, false)) {
        m_requestsInProbe = std::exchange(m_requestsForNextProbe, {});
        startProbe();
    }
}

QuorPermissionState QuorPermissionsModel::installState(AppLanguage language) const
{
    if (m_installDirWritable) {
        return { QuorPermissionState::Kind::ok,
                 L10nText::pick<QString>(language, QStringLiteral("✓ Writable (no admin)"),
                                         QStringLiteral("✓ Доступна (без админа)"),
                                         QStringLiteral("✓ ჩაწერადია (ადმინის გარეშე)")) };
    }
    return { QuorPermissionState::Kind::problem,
             L10nText::pick<QString>(language, QStringLiteral("✕ Read-only"),
                                     QStringLiteral("✕ Нет прав записи"),
                                     QStringLiteral("✕ მხოლოდ წაკითხვა")) };
}

QuorPermissionState QuorPermissionsModel::folderState(AppLanguage language) const
{
    if (m_foldersOk == m_foldersTotal) {
        return { QuorPermissionState::Kind::ok,
                 L10nText::pick<QString>(language, QStringLiteral("✓ Allowed (3/3)"),
                                         QStringLiteral("✓ Разрешено (3/3)"),
                                         QStringLiteral("✓ ჩართულია (3/3)")) };
    }
    if (m_pendingKeys.contains(foldersKey)) {
        return { QuorPermissionState::Kind::attention, waitingText(language) };
    }
    return { QuorPermissionState::Kind::attention, partialText(language, m_foldersOk, m_foldersTotal) };
}

QuorPermissionState QuorPermissionsModel::volumeState(AppLanguage language) const
{
    if (m_volumesOk == 0 && m_volumesBad == 0) {
        return { QuorPermissionState::Kind::neutral,
                 L10nText::pick<QString>(language, QStringLiteral("No external drives connected"),
                                         QStringLiteral("Внешние диски не подключены"),
                                         QStringLiteral("გარე დისკები არ არის")) };
    }
    if (m_volumesBad > 0) {
        if (m_pendingKeys.contains(volumesKey)) {
            return { QuorPermissionState::Kind::attention, waitingText(language) };
        }
        return { QuorPermissionState::Kind::problem,
                 partialText(language, m_volumesOk, m_volumesOk + m_volumesBad) };
    }
    const QString count = QString::number(m_volumesOk) + QLatin1Char(')');
    return { QuorPermissionState::Kind::ok,
             L10nText::pick<QString>(language, QStringLiteral("✓ Allowed ("), QStringLiteral("✓ Разрешено ("),
                                     QStringLiteral("✓ ჩართულია ("))
                 + count };
}

QuorPermissionState QuorPermissionsModel::loginState(AppLanguage language) const
{
    switch (m_loginItemStatus) {
    case LoginItemStatus::enabled:
        return { QuorPermissionState::Kind::ok,
                 L10nText::pick<QString>(language, QStringLiteral("✓ Enabled"), QStringLiteral("✓ Включён"),
                                         QStringLiteral("✓ ჩართულია")) };
    case LoginItemStatus::requiresApproval:
        return { QuorPermissionState::Kind::attention,
                 L10nText::pick<QString>(language, QStringLiteral("⚠ Needs Approval"),
                                         QStringLiteral("⚠ Ждёт подтверждения"),
                                         QStringLiteral("⚠ საჭიროებს დადასტურებას")) };
    case LoginItemStatus::disabled:
    case LoginItemStatus::unavailable:
        break;
    }
    return { QuorPermissionState::Kind::neutral,
             L10nText::pick<QString>(language, QStringLiteral("Optional (Off)"),
                                     QStringLiteral("По желанию (Выкл)"),
                                     QStringLiteral("სურვილისამებრ (გამორთ.)")) };
}

void QuorPermissionsModel::openInstallFolder()
{
    try {
        InstallerEngine::ensureDirectories();
    } catch (...) {
        // The folder's card says what is wrong; the file manager still opens.
    }
    m_setup.reveal(InstallerEngine::installRootDirectory());
}

void QuorPermissionsModel::openLoginItems()
{
    // Login items here are the desktop entries of the autostart folder: this
    // program's own entry when it has one, as the settings sheet shows it.
    const QString entry = LoginItemHelper::autostartEntryPath(LoginItemHelper::runningAppBundle());
    if (!entry.isEmpty() && QFileInfo::exists(entry)) {
        m_setup.reveal(entry);
        return;
    }
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString autostart = config + QStringLiteral("/autostart");
    m_setup.reveal(QFileInfo(autostart).isDir() ? autostart : config);
}

void QuorPermissionsModel::revealAppInFinder()
{
    const QString bundle = platform::runningBundlePath();
    m_setup.reveal(bundle.isEmpty() ? QCoreApplication::applicationFilePath() : bundle);
}
