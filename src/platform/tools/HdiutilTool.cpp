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

// What "7zz l -slt" says: the chain of formats it opened (a UDIF image, then
// the volume inside it) and every entry with its size.
struct Listing
{
    QList<QByteArray> types;
    std::vector<PlannedEntry> entries;
    std::vector<qint64> sizes;
    std::vector<bool> alternateStreams;
};

// After the "----------" line, records of "Key = Value" lines separated by
// empty lines, each starting with "Path"; before it, the "Type = " line of
// each format opened. Anything else makes the listing unusable.
std::optional<Listing> parseListing(const QByteArray& output)
{
    QList<QByteArray> lines = output.split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
    }
    qsizetype start = lines.indexOf(QByteArray("----------"));
    if (start < 0) {
        return std::nullopt;
    }
    Listing listing;
    for (qsizetype i = 0; i < start; ++i) {
        if (lines[i].startsWith("Type = ")) {
            listing.types.append(lines[i].mid(7));
        }
    }
    std::map<QByteArray, QByteArray> record;
    const auto finish = [&]() {
        if (!record.empty()) {
            listing.entries.push_back(entryOf(record));
            const auto size = record.find("Size");
            listing.sizes.push_back(size == record.end() ? 0 : size->second.toLongLong());
            const auto alternate = record.find("Alternate Stream");
            listing.alternateStreams.push_back(alternate != record.end() && alternate->second == "+");
            record.clear();
        }
    };
    for (qsizetype i = start + 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.isEmpty()) {
            finish();
            continue;
        }
        // 7-Zip ends with a count of the warnings it met, such as data after
        // a volume's end (usual for a volume made by xorriso).
        if (record.empty() && line.startsWith("Warnings: ") && i + 1 >= lines.size() - 1) {
            break;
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
    return listing;
}

// ---- UDIF images ---------------------------------------------------------------

// 7-Zip opens a UDIF image ("Dmg") and, when it holds exactly one file system
// partition, that volume inside it. Only an HFS+ or APFS volume is attached.
bool isVolumeType(const QByteArray& type)
{
    return type == "HFS" || type == "APFS";
}

// The partitions 7-Zip names as file systems ("2.hfs", "4.apfs", …).
int countVolumePartitions(const Listing& listing)
{
    int volumes = 0;
    for (const PlannedEntry& entry : listing.entries) {
        for (const char* suffix : { ".hfs", ".hfsx", ".apfs", ".ufs" }) {
            if (entry.rawName.endsWith(suffix) && !entry.rawName.contains('/')) {
                ++volumes;
                break;
            }
        }
    }
    return volumes;
}

// The refusal for a UDIF image whose volume 7-Zip did not open.
QString volumeProblem(const Listing& listing)
{
    const int volumes = countVolumePartitions(listing);
    if (volumes == 0) {
        return QStringLiteral("the disk image holds no HFS+ or APFS volume");
    }
    if (volumes > 1) {
        return QStringLiteral(
                   "the disk image holds %1 volumes; only an image with one volume can be attached")
            .arg(volumes);
    }
    return QStringLiteral("could not read the volume in the disk image");
}

// 7-Zip shows an HFS+ volume's root folder as one top-level folder named after
// the volume; what lies in it is what the mounted volume shows. The entries
// are renamed to lie below the mount point, the root itself becoming "", and
// nothing outside the root is kept. Returns the root's name, or nullopt.
std::optional<QByteArray> takeVolumeRoot(Listing& listing)
{
    std::optional<QByteArray> root;
    for (const PlannedEntry& entry : listing.entries) {
        if (!entry.rawName.contains('/') && entry.kind == Kind::folder) {
            if (root) {
                return std::nullopt;
            }
            root = entry.rawName;
        }
    }
    if (!root || root->isEmpty() || *root == "." || *root == ".." || root->contains('\0')) {
        return std::nullopt;
    }
    Listing kept;
    kept.types = listing.types;
    const QByteArray prefix = *root + '/';
    for (size_t i = 0; i < listing.entries.size(); ++i) {
        PlannedEntry entry = listing.entries[i];
        if (entry.rawName == *root) {
            entry.rawName.clear();
        } else if (entry.rawName.startsWith(prefix)) {
            entry.rawName = entry.rawName.mid(prefix.size());
        } else {
            continue;
        }
        kept.entries.push_back(entry);
        kept.sizes.push_back(listing.sizes[i]);
        kept.alternateStreams.push_back(listing.alternateStreams[i]);
    }
    listing = std::move(kept);
    return root;
}

// Resource forks and extended attributes, which 7-Zip lists as alternate
// streams of their files, are not unpacked (a mounted volume shows none).
void dropAlternateStreams(Listing& listing)
{
    Listing kept;
    kept.types = listing.types;
    for (size_t i = 0; i < listing.entries.size(); ++i) {
        if (!listing.alternateStreams[i]) {
            kept.entries.push_back(listing.entries[i]);
            kept.sizes.push_back(listing.sizes[i]);
            kept.alternateStreams.push_back(false);
        }
    }
    listing = std::move(kept);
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

// A volume's links carry their targets as their data, which the HFS+
// listing does not show: one 7-Zip run writes the data of every link, in the
// listing's order, and the sizes the listing gives cut it apart. Returns a
// refusal, or an empty text.
QString readLinkTargets(Listing& listing, const std::optional<QByteArray>& root, const QString& image)
{
    constexpr qint64 kMaxTarget = 4096;
    constexpr size_t kMaxLinks = 4096;
    std::vector<size_t> links;
    QStringList args = { QStringLiteral("x"),         QStringLiteral("-so"),   QStringLiteral("-spd"),
                         QStringLiteral("-bso0"),     QStringLiteral("-bse0"), QStringLiteral("-bsp0"),
                         QStringLiteral("-sccUTF-8"), QStringLiteral("--"),    image };
    qint64 expected = 0;
    for (size_t i = 0; i < listing.entries.size(); ++i) {
        const PlannedEntry& entry = listing.entries[i];
        if (entry.kind != Kind::link || !entry.linkTarget.isEmpty()) {
            continue;
        }
        if (listing.sizes[i] <= 0 || listing.sizes[i] > kMaxTarget) {
            return QStringLiteral("refusing \"%1\": a symbolic link without a usable target")
                .arg(printable(entry.rawName));
        }
        links.push_back(i);
        expected += listing.sizes[i];
        args << QString::fromUtf8(root ? *root + '/' + entry.rawName : entry.rawName);
    }
    if (links.empty()) {
        return {};
    }
    if (links.size() > kMaxLinks) {
        return QStringLiteral("the volume holds more than %1 symbolic links").arg(kMaxLinks);
    }
    const platform::ProcessOutcome read = runSevenZip(args);
    if (read.status != 0 || read.signalled || read.output.size() != expected) {
        return QStringLiteral("could not read the symbolic links of the volume");
    }
    qint64 offset = 0;
    for (const size_t i : links) {
        listing.entries[i].linkTarget = read.output.mid(offset, listing.sizes[i]);
        offset += listing.sizes[i];
    }
    return {};
}

// Renames every item of the unpacked volume root up into the mount point,
// then removes the private folder it was unpacked into.
QString liftVolumeRoot(const QString& staging, const QByteArray& root, const QString& mountPoint)
{
    const QString unpackedRoot = staging + QLatin1Char('/') + QFile::decodeName(root);
    struct stat info = {};
    if (::lstat(QFile::encodeName(unpackedRoot).constData(), &info) != 0) {
        // An empty volume: 7-Zip made nothing.
        return {};
    }
    if (!S_ISDIR(info.st_mode)) {
        return QStringLiteral("the volume's root folder was not unpacked as a folder");
    }
    const int fd = ::open(QFile::encodeName(unpackedRoot).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return QStringLiteral("could not open the unpacked volume");
    }
    QString problem;
    try {
        for (const QByteArray& name : platform::sortedNames(fd, unpackedRoot)) {
            const QByteArray to = QFile::encodeName(mountPoint) + '/' + name;
            if (::renameat2(fd, name.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0) {
                problem = QStringLiteral("could not move \"%1\" into the mount point").arg(printable(name));
                break;
            }
        }
    } catch (const platform::PlatformError& error) {
        problem = error.message();
    }
    ::close(fd);
    return problem;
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
    platform::TemporaryFolder work(QString::fromLatin1(platform::DiskImageLedger::kWorkFolderPrefix));
    // Held until the attach ends, so the start-up sweep leaves the folder of
    // a live attach alone and removes one whose attach was killed.
    const platform::FolderLock workLock(work.path(), platform::FolderLock::Mode::wait);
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
    auto parsed = listing.status == 0 && !listing.signalled ? parseListing(listing.output) : std::nullopt;
    if (!parsed || parsed->types.isEmpty()) {
        return attachFailed(QStringLiteral("could not read the image (%1)").arg(lastLines(listing.output)));
    }
    // A UDIF image (or a bare disk with a partition map): 7-Zip must have
    // opened the one volume inside it.
    const QByteArray& outer = parsed->types.first();
    const QByteArray& inner = parsed->types.last();
    const bool partitioned = outer == "Dmg" || outer == "APM" || outer == "GPT" || outer == "MBR";
    if (partitioned && (parsed->types.size() < 2 || !isVolumeType(inner))) {
        return attachFailed(volumeProblem(*parsed));
    }
    if (outer == "Dmg") {
        // Every chunk of every partition is read and checked against its
        // table and the partitions' checksums once: the volume alone reads
        // only the blocks its files use, and a lying table must not pass for
        // lying where no file happens to lie.
        const platform::ProcessOutcome tested
            = runSevenZip({ QStringLiteral("t"), QStringLiteral("-tdmg"), QStringLiteral("-bd"),
                            QStringLiteral("-sccUTF-8"), QStringLiteral("--"), neutral });
        if (Termination::shared().requested) {
            return kCancelledStatus;
        }
        if (tested.status != 0 || tested.signalled) {
            return attachFailed(
                QStringLiteral("the disk image is damaged (%1)").arg(lastLines(tested.output)));
        }
    }
    std::optional<QByteArray> volumeRoot;
    if (isVolumeType(inner)) {
        dropAlternateStreams(*parsed);
        if (inner == "HFS") {
            volumeRoot = takeVolumeRoot(*parsed);
            if (!volumeRoot) {
                return attachFailed(QStringLiteral("the volume in the disk image has no single root folder"));
            }
        }
        const QString linkProblem = readLinkTargets(*parsed, volumeRoot, neutral);
        if (Termination::shared().requested) {
            return kCancelledStatus;
        }
        if (!linkProblem.isEmpty()) {
            return attachFailed(linkProblem);
        }
    }
    std::vector<PlannedEntry>* plan = &parsed->entries;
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
    // link check would refuse every link that climbs with "..". A volume's
    // root folder is unpacked into a private folder inside the mount point
    // and its contents then renamed up, so the mount point shows the volume.
    std::optional<platform::TemporaryFolder> staging;
    QStringList unpackArgs = { QStringLiteral("x"),    QStringLiteral("-y"),       QStringLiteral("-bd"),
                               QStringLiteral("-snl"), QStringLiteral("-snld20"),  QStringLiteral("-sns-"),
                               QStringLiteral("-spd"), QStringLiteral("-sccUTF-8") };
    if (volumeRoot) {
        staging.emplace(QStringLiteral(".quor_volume_"), mountPoint);
        unpackArgs << QStringLiteral("-o") + staging->path() << QStringLiteral("--") << neutral
                   << QString::fromUtf8(*volumeRoot);
    } else {
        unpackArgs << QStringLiteral("-o") + mountPoint << QStringLiteral("--") << neutral;
    }
    const platform::ProcessOutcome unpacked = [&] {
        SpaceWatch watch(mountFd, filledUp);
        return runSevenZip(unpackArgs);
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
    if (staging) {
        if (const QString problem = liftVolumeRoot(staging->path(), *volumeRoot, mountPoint);
            !problem.isEmpty()) {
            return attachFailed(problem);
        }
        staging.reset();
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
