// hdiutil: "attach IMG -nobrowse -readonly -noverify -mountpoint M" puts the
// image's contents, unpacked by 7-Zip, into M and makes them read-only;
// "detach M -force" takes away only what an attach put there.

#include "platform/DiskImageLedger.h"
#include "platform/FileTree.h"
#include "platform/Files.h"
#include "platform/PlatformError.h"
#include "platform/Process.h"
#include "platform/tools/SafeExtract.h"
#include "platform/tools/ToolSupport.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platformtools {

namespace {

using extract::Kind;
using extract::PlannedEntry;

constexpr char kSevenZip[] = "/usr/bin/7zz";
constexpr int kCancelledStatus = 128 + SIGTERM;

// ---- Termination ------------------------------------------------------------

// A termination request is caught on a thread of its own and handed on to the
// running 7-Zip; the attach then undoes what it did and ends.
struct Termination
{
    std::mutex lock;
    std::shared_ptr<platform::Process> child;
    std::atomic<bool> requested { false };

    static Termination& shared()
    {
        static Termination instance;
        return instance;
    }

    void watch()
    {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        std::thread([signals] {
            int received = 0;
            while (sigwait(&signals, &received) == 0) {
                Termination& self = shared();
                self.requested = true;
                std::lock_guard guard(self.lock);
                if (self.child) {
                    self.child->terminate();
                }
            }
        }).detach();
    }

    void setChild(std::shared_ptr<platform::Process> process)
    {
        std::lock_guard guard(lock);
        child = std::move(process);
        if (child && requested) {
            child->terminate();
        }
    }
};

// Runs 7-Zip with its own pipe for its output (never ours), handed to the
// termination watcher while it runs.
platform::ProcessOutcome runSevenZip(const QStringList& args)
{
    return platform::runProcess(QString::fromLatin1(kSevenZip), args, {},
                                [](std::shared_ptr<platform::Process> process) {
                                    Termination::shared().setChild(std::move(process));
                                });
}

// While 7-Zip writes, looks at the free space every 50 ms and stops 7-Zip
// (as a termination would) once less than the reserve is left; `filledUp`
// then holds what the disk had.
class SpaceWatch
{
public:
    SpaceWatch(int folderFd, std::optional<extract::DiskRoom>& filledUp)
        : m_thread([this, folderFd, &filledUp] {
            std::unique_lock guard(m_lock);
            while (!m_done) {
                const auto room = extract::diskRoom(folderFd);
                if (room && !room->fits(0)) {
                    filledUp = room;
                    Termination& termination = Termination::shared();
                    std::lock_guard childGuard(termination.lock);
                    if (termination.child) {
                        termination.child->terminate();
                    }
                    return;
                }
                m_wake.wait_for(guard, std::chrono::milliseconds(50));
            }
        })
    {
    }
    ~SpaceWatch()
    {
        {
            std::lock_guard guard(m_lock);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    SpaceWatch(const SpaceWatch&) = delete;
    SpaceWatch& operator=(const SpaceWatch&) = delete;

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;
};

// ---- 7-Zip's technical listing ----------------------------------------------

bool isListingKey(const QByteArray& key)
{
    if (key.isEmpty()) {
        return false;
    }
    for (const char c : key) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ')) {
            return false;
        }
    }
    return true;
}

PlannedEntry entryOf(const std::map<QByteArray, QByteArray>& record)
{
    const auto value = [&record](const char* key) {
        const auto found = record.find(key);
        return found == record.end() ? QByteArray() : found->second;
    };
    PlannedEntry entry;
    entry.rawName = value("Path");
    QByteArray mode = value("Mode");
    if (mode.isEmpty()) {
        // Some formats carry the bits inside "Attributes" ("D_ drwxr-xr-x").
        for (const QByteArray& token : value("Attributes").split(' ')) {
            if (token.size() == 10) {
                mode = token;
            }
        }
    }
    const char type = mode.isEmpty() ? (value("Folder") == "+" ? 'd' : '-') : mode[0];
    const QByteArray target = value("Symbolic Link");
    if (!value("Hard Link").isEmpty()) {
        entry.kind = Kind::hardLink;
    } else if (type == 'l' || !target.isEmpty()) {
        entry.kind = Kind::link;
        entry.linkTarget = target;
    } else if (type == 'd') {
        entry.kind = Kind::folder;
    } else if (type == '-') {
        entry.kind = Kind::file;
        // A size the listing leaves out is watched for while 7-Zip writes.
        bool known = false;
        const quint64 size = value("Size").toULongLong(&known);
        if (known) {
            entry.size = size;
        }
    } else {
        entry.kind = Kind::special;
    }
    return entry;
}

// The entries of "7zz l -slt": after the "----------" line, records of
// "Key = Value" lines separated by empty lines, each starting with "Path".
// Anything else makes the listing unusable.
std::optional<std::vector<PlannedEntry>> parseListing(const QByteArray& output)
{
    QList<QByteArray> lines = output.split('\n');
    qsizetype start = lines.indexOf(QByteArray("----------"));
    if (start < 0) {
        return std::nullopt;
    }
    std::vector<PlannedEntry> entries;
    std::map<QByteArray, QByteArray> record;
    const auto finish = [&]() {
        if (!record.empty()) {
            entries.push_back(entryOf(record));
            record.clear();
        }
    };
    for (qsizetype i = start + 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (line.isEmpty()) {
            finish();
            continue;
        }
        if (line.endsWith(" =")) {
            line += ' ';
        }
        const qsizetype separator = line.indexOf(" = ");
        const QByteArray key = separator < 0 ? QByteArray() : line.left(separator);
        if (!isListingKey(key) || (record.empty() && key != "Path") || record.count(key) != 0) {
            return std::nullopt;
        }
        record[key] = line.mid(separator + 3);
    }
    finish();
    return entries;
}

// ---- The mount point ----------------------------------------------------------

QString canonicalPath(const QString& path)
{
    char resolved[PATH_MAX];
    if (::realpath(QFile::encodeName(path).constData(), resolved) == nullptr) {
        return {};
    }
    return QFile::decodeName(resolved);
}

// Gives every folder below `mountPoint` (and it) back its owner's rights, so
// its contents can be removed.
void makeWritable(const QString& mountPoint)
{
    ::chmod(QFile::encodeName(mountPoint).constData(), 0700);
    try {
        platform::walkTree(mountPoint, [](const platform::TreeEntry& entry) {
            if (S_ISDIR(entry.info.st_mode)) {
                ::fchmodat(entry.parentFd, entry.name, 0700, 0);
                return true;
            }
            return false;
        });
    } catch (const platform::PlatformError&) {
        // Whatever stays unreadable is reported by the removal.
    }
}

// Removes what an attach put at `mountPoint`: the folder itself when the
// attach made it, else only its contents (the folder keeps `mode`).
bool clearMountPoint(const QString& mountPoint, bool created, mode_t mode)
{
    makeWritable(mountPoint);
    if (created) {
        return platform::removeTree(mountPoint);
    }
    bool removed = true;
    try {
        platform::walkTree(mountPoint, [&](const platform::TreeEntry& entry) {
            removed
                = platform::removeTree(mountPoint + QLatin1Char('/') + QFile::decodeName(entry.relativePath))
                && removed;
            return false;
        });
    } catch (const platform::PlatformError&) {
        removed = false;
    }
    ::chmod(QFile::encodeName(mountPoint).constData(), mode & 07777);
    return removed;
}

// Compares what 7-Zip wrote with the listing that was judged safe.
QString unexpectedItem(const QString& mountPoint, const std::vector<PlannedEntry>& plan)
{
    std::map<QByteArray, const PlannedEntry*> expected;
    std::set<QByteArray> folders;
    for (const PlannedEntry& entry : plan) {
        expected[entry.path] = &entry;
        for (qsizetype slash = entry.path.indexOf('/'); slash > 0;
             slash = entry.path.indexOf('/', slash + 1)) {
            folders.insert(entry.path.left(slash));
        }
    }
    QString problem;
    std::set<QByteArray> seen;
    platform::walkTree(mountPoint, [&](const platform::TreeEntry& entry) {
        if (!problem.isEmpty()) {
            return false;
        }
        const QByteArray& path = entry.relativePath;
        seen.insert(path);
        const auto found = expected.find(path);
        const mode_t type = entry.info.st_mode & S_IFMT;
        if (found == expected.end()) {
            if (type != S_IFDIR || folders.count(path) == 0) {
                problem = QStringLiteral("unexpected item \"%1\"").arg(printable(path));
            }
            return problem.isEmpty();
        }
        const PlannedEntry& planned = *found->second;
        if (type == S_IFREG && planned.kind == Kind::file && entry.info.st_nlink == 1) {
            return false;
        }
        if (type == S_IFDIR && planned.kind == Kind::folder) {
            return true;
        }
        if (type == S_IFLNK && planned.kind == Kind::link) {
            if (platform::readLinkAt(entry.parentFd, entry.name, QFile::decodeName(path))
                == planned.linkTarget) {
                return false;
            }
        }
        problem = QStringLiteral("\"%1\" is not what the image lists").arg(printable(path));
        return false;
    });
    if (problem.isEmpty()) {
        for (const auto& [path, entry] : expected) {
            if (!path.isEmpty() && seen.count(path) == 0) {
                return QStringLiteral("\"%1\" was not unpacked").arg(printable(path));
            }
        }
    }
    return problem;
}

// Records the bits the image gave each item, then takes every write bit away.
platform::DiskImageLedger::Modes sealReadOnly(const QString& mountPoint)
{
    platform::DiskImageLedger::Modes modes;
    std::vector<std::pair<QByteArray, mode_t>> toChange;
    platform::walkTree(mountPoint, [&](const platform::TreeEntry& entry) {
        if (S_ISREG(entry.info.st_mode) || S_ISDIR(entry.info.st_mode)) {
            modes[entry.relativePath] = entry.info.st_mode & 07777;
            if (::fchmodat(entry.parentFd, entry.name, entry.info.st_mode & 07555, 0) != 0) {
                platform::throwErrno(QStringLiteral("Could not make read-only"),
                                     QFile::decodeName(entry.relativePath), errno);
            }
        }
        return S_ISDIR(entry.info.st_mode);
    });
    struct stat root = {};
    if (::stat(QFile::encodeName(mountPoint).constData(), &root) != 0) {
        platform::throwErrno(QStringLiteral("Could not read"), mountPoint, errno);
    }
    modes[QByteArray()] = root.st_mode & 07777;
    ::chmod(QFile::encodeName(mountPoint).constData(), root.st_mode & 07555);
    return modes;
}

int attachFailed(const QString& reason)
{
    sayError(QStringLiteral("hdiutil: attach failed - ") + reason);
    return 1;
}

// The last non-empty lines of a tool's output, for a message.
QString lastLines(const QByteArray& output)
{
    QStringList lines;
    for (const QByteArray& line : output.split('\n')) {
        if (!line.trimmed().isEmpty()) {
            lines.append(printable(line.trimmed()));
        }
    }
    return lines.mid(std::max<qsizetype>(0, lines.size() - 3)).join(QStringLiteral(" / "));
}

int attach(const QString& image, const QString& mountPointArg)
{
    // 7-Zip must never wait for an answer (a password, an overwrite).
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull >= 0) {
        ::dup2(devNull, STDIN_FILENO);
        ::close(devNull);
    }
    Termination::shared().watch();

    struct stat imageInfo = {};
    if (::stat(QFile::encodeName(image).constData(), &imageInfo) != 0 || !S_ISREG(imageInfo.st_mode)) {
        return attachFailed(QStringLiteral("No such file or directory"));
    }
    const QByteArray mountName = QFile::encodeName(mountPointArg);
    bool created = false;
    mode_t originalMode = 0755;
    struct stat mountInfo = {};
    if (::lstat(mountName.constData(), &mountInfo) == 0) {
        if (!S_ISDIR(mountInfo.st_mode)) {
            return attachFailed(QStringLiteral("mount point \"%1\" is not a folder").arg(mountPointArg));
        }
        bool empty = true;
        platform::walkTree(mountPointArg, [&empty](const platform::TreeEntry&) {
            empty = false;
            return false;
        });
        if (!empty) {
            return attachFailed(QStringLiteral("mount point \"%1\" is not empty").arg(mountPointArg));
        }
        originalMode = mountInfo.st_mode & 07777;
    } else if (::mkdir(mountName.constData(), 0755) == 0) {
        created = true;
    } else {
        return attachFailed(QStringLiteral("could not create the mount point \"%1\": %2")
                                .arg(mountPointArg, QString::fromUtf8(std::strerror(errno))));
    }
    const QString mountPoint = canonicalPath(mountPointArg);
    if (platform::DiskImageLedger::find(mountPoint)) {
        return attachFailed(QStringLiteral("an image is already attached at \"%1\"").arg(mountPointArg));
    }
    // From here every failure takes away what the attach put in place.
    bool attached = false;
    struct Undo
    {
        const QString& mountPoint;
        const bool& attached;
        bool created;
        mode_t mode;
        ~Undo()
        {
            if (!attached) {
                clearMountPoint(mountPoint, created, mode);
            }
        }
    } undo { mountPoint, attached, created, originalMode };

    // 7-Zip is shown the image under a neutral name, so it recognises the
    // format by its content and not by the file name's extension.
    platform::TemporaryFolder work(QStringLiteral("QuorHdiutil_"));
    const QString neutral = work.filePath(QStringLiteral("image"));
    if (::symlink(QFile::encodeName(QFileInfo(image).absoluteFilePath()).constData(),
                  QFile::encodeName(neutral).constData())
        != 0) {
        return attachFailed(QStringLiteral("could not prepare the image"));
    }
    const platform::ProcessOutcome listing
        = runSevenZip({ QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-sccUTF-8"),
                        QStringLiteral("--"), neutral });
    if (Termination::shared().requested) {
        return kCancelledStatus;
    }
    auto plan = listing.status == 0 && !listing.signalled ? parseListing(listing.output) : std::nullopt;
    if (!plan) {
        return attachFailed(QStringLiteral("could not read the image (%1)").arg(lastLines(listing.output)));
    }
    const int mountFd = ::open(QFile::encodeName(mountPoint).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (mountFd < 0) {
        return attachFailed(QStringLiteral("could not open the mount point"));
    }
    const QString refusal = extract::checkPlan(*plan, mountFd);
    if (!refusal.isEmpty()) {
        ::close(mountFd);
        return attachFailed(refusal);
    }
    // Never fill the disk: what the image lists must fit before 7-Zip
    // starts, and a watch stops it should the disk fill up meanwhile.
    const quint64 needed = extract::plannedBytes(*plan);
    if (const auto room = extract::diskRoom(mountFd); room && !room->fits(needed)) {
        ::close(mountFd);
        return attachFailed(extract::notEnoughSpace(needed, *room));
    }
    std::optional<extract::DiskRoom> filledUp;
    // Links were judged above, by the same rules as ditto's; 7-Zip's own
    // link check would refuse every link that climbs with "..".
    const platform::ProcessOutcome unpacked = [&] {
        SpaceWatch watch(mountFd, filledUp);
        return runSevenZip({ QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-bd"),
                             QStringLiteral("-snl"), QStringLiteral("-snld20"), QStringLiteral("-sccUTF-8"),
                             QStringLiteral("-o") + mountPoint, QStringLiteral("--"), neutral });
    }();
    ::close(mountFd);
    if (filledUp) {
        return attachFailed(extract::notEnoughSpace(needed, *filledUp));
    }
    if (Termination::shared().requested) {
        return kCancelledStatus;
    }
    if (unpacked.status != 0 || unpacked.signalled) {
        return attachFailed(
            QStringLiteral("could not unpack the image (%1)").arg(lastLines(unpacked.output)));
    }
    try {
        if (const QString problem = unexpectedItem(mountPoint, *plan); !problem.isEmpty()) {
            return attachFailed(problem);
        }
        const platform::DiskImageLedger::Modes modes = sealReadOnly(mountPoint);
        if (Termination::shared().requested) {
            return kCancelledStatus;
        }
        platform::DiskImageLedger::add({ mountPoint, created }, modes);
    } catch (const platform::PlatformError& error) {
        return attachFailed(error.message());
    }
    attached = true;
    sayOutput(QStringLiteral("/dev/disk-image\tApple_HFS\t") + mountPoint);
    return 0;
}

int detach(const QString& mountPointArg)
{
    const QString mountPoint = canonicalPath(mountPointArg);
    if (mountPoint.isEmpty()) {
        sayError(QStringLiteral("hdiutil: detach failed - No such file or directory"));
        return 1;
    }
    const auto attachment = platform::DiskImageLedger::find(mountPoint);
    if (!attachment) {
        sayError(QStringLiteral("hdiutil: detach failed - \"%1\" is not an attached disk image")
                     .arg(mountPointArg));
        return 1;
    }
    const auto modes = platform::DiskImageLedger::recordedModes(mountPoint);
    const auto rootMode = modes.find(QByteArray());
    if (!clearMountPoint(mountPoint, attachment->createdMountPoint,
                         rootMode == modes.end() ? 0755 : mode_t(rootMode->second))) {
        sayError(QStringLiteral("hdiutil: detach failed - could not remove the contents of \"%1\"")
                     .arg(mountPointArg));
        return 1;
    }
    platform::DiskImageLedger::remove(mountPoint);
    sayOutput(QStringLiteral("\"%1\" ejected.").arg(mountPointArg));
    return 0;
}

int usage()
{
    sayError(QStringLiteral("Usage: hdiutil attach image -nobrowse -readonly -noverify -mountpoint path\n"
                            "       hdiutil detach path [-force]"));
    return 2;
}

} // namespace

int hdiutilMain(const QStringList& args)
{
    if (args.size() >= 2 && args[0] == QLatin1String("attach")) {
        QString mountPoint;
        for (qsizetype i = 2; i < args.size(); ++i) {
            const QString& arg = args[i];
            if (arg == QLatin1String("-mountpoint") && i + 1 < args.size()) {
                mountPoint = args[++i];
            } else if (arg != QLatin1String("-nobrowse") && arg != QLatin1String("-readonly")
                       && arg != QLatin1String("-noverify") && arg != QLatin1String("-noautoopen")) {
                return usage();
            }
        }
        if (mountPoint.isEmpty()) {
            sayError(QStringLiteral("hdiutil: attach: a -mountpoint is required"));
            return 2;
        }
        return attach(args[1], mountPoint);
    }
    if (args.size() >= 2 && args[0] == QLatin1String("detach")
        && (args.size() == 2 || (args.size() == 3 && args[2] == QLatin1String("-force")))) {
        return detach(args[1]);
    }
    return usage();
}

} // namespace platformtools
