/*
 * Keeps the list of attached images in a per-user cache folder: one ledger with a line per mount
 * point, and beside it one file per mount point with its items' permission bits. add, remove and
 * forgetVanished read the whole ledger, edit the list and write it back, holding a LedgerLock
 * across all three steps. The lookups read the files afresh on each call and take no lock. Nothing
 * is kept in memory, so processes share state through these files alone.
 */
#include "platform/DiskImageLedger.h"

#include "platform/Files.h"
#include "platform/PathText.h"
#include "platform/PlatformError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::DiskImageLedger {

namespace {

QString ledgerFile()
{
    return directory() + QStringLiteral("/ledger");
}

// The mount point is hashed because its slashes cannot stand in a file name; SHA-256 gives 64 hex
// digits whatever the path's length. A mount point spelled differently leads to a different file.
QString modesFile(const QString& mountPoint)
{
    const QByteArray digest
        = QCryptographicHash::hash(QFile::encodeName(mountPoint), QCryptographicHash::Sha256);
    return directory() + QLatin1Char('/') + QString::fromLatin1(digest.toHex()) + QStringLiteral(".modes");
}

void ensureDirectory()
{
    const QString dir = directory();
    if (!QDir().mkpath(dir)) {
        throw PlatformError(QStringLiteral("Could not create the disk-image ledger folder \"%1\"").arg(dir));
    }
    ::chmod(QFile::encodeName(dir).constData(), 0700);
}

// An exclusive lock on the ledger for one read-modify-write.
class LedgerLock
{
public:
    // Making a second LedgerLock on a thread that already holds one would block forever, since
    // each open gets its own flock; so add, remove and forgetVanished must not call one another.
    LedgerLock()
    {
        ensureDirectory();
        const QByteArray path = QFile::encodeName(directory() + QStringLiteral("/ledger.lock"));
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0) {
            throwErrno(QStringLiteral("Could not open"), QFile::decodeName(path), errno);
        }
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                // The destructor does not run when the constructor throws, so the descriptor is
                // closed here; errno is saved first because close may change it.
                const int err = errno;
                ::close(m_fd);
                throwErrno(QStringLiteral("Could not lock"), QFile::decodeName(path), err);
            }
        }
    }
    ~LedgerLock() { ::close(m_fd); }
    LedgerLock(const LedgerLock&) = delete;
    LedgerLock& operator=(const LedgerLock&) = delete;

private:
    int m_fd = -1;
};

std::vector<Attachment> parseLedger(const QByteArray& bytes)
{
    std::vector<Attachment> result;
    for (const QByteArray& line : bytes.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // A line is a flag, one space and the encoded path. The empty text after the last newline
        // splits into a single field and is skipped, like a malformed line.
        if (fields.size() != 2 || (fields[0] != "0" && fields[0] != "1")) {
            continue;
        }
        const auto path = decodePathText(fields[1]);
        if (path && path->startsWith('/')) {
            result.push_back(Attachment { QFile::decodeName(*path), fields[0] == "1" });
        }
    }
    return result;
}

QByteArray renderLedger(const std::vector<Attachment>& list)
{
    QByteArray bytes;
    for (const Attachment& item : list) {
        bytes += (item.createdMountPoint ? "1 " : "0 ") + encodePathText(QFile::encodeName(item.mountPoint))
            + '\n';
    }
    return bytes;
}

std::vector<Attachment> readLedger()
{
    if (!QFile::exists(ledgerFile())) {
        return {};
    }
    try {
        return parseLedger(readWholeFile(ledgerFile()));
    } catch (const PlatformError&) {
        return {};
    }
}

} // namespace

QString directory()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    QString base = cache != nullptr ? QFile::decodeName(cache) : QString();
    // An unset, empty or relative XDG_CACHE_HOME fails this test.
    if (!base.startsWith(QLatin1Char('/'))) {
        base = homeDirectory() + QStringLiteral("/.cache");
    }
    return base + QStringLiteral("/ZarvellineQuor/attached-images");
}

std::vector<Attachment> attachments()
{
    return readLedger();
}

std::optional<Attachment> find(const QString& mountPoint)
{
    for (const Attachment& item : readLedger()) {
        if (item.mountPoint == mountPoint) {
            return item;
        }
    }
    return std::nullopt;
}

std::optional<Attachment> containing(const QString& path)
{
    for (const Attachment& item : readLedger()) {
        // The added slash keeps /mnt/a from matching /mnt/ab/file, while /mnt/a/file still
        // matches. With nested mount points the one recorded first is returned.
        if (path == item.mountPoint || path.startsWith(item.mountPoint + QLatin1Char('/'))) {
            return item;
        }
    }
    return std::nullopt;
}

Modes recordedModes(const QString& mountPoint)
{
    Modes modes;
    QByteArray bytes;
    try {
        bytes = readWholeFile(modesFile(mountPoint));
    } catch (const PlatformError&) {
        return modes;
    }
    for (const QByteArray& line : bytes.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 2) {
            continue;
        }
        bool ok = false;
        const unsigned mode = fields[0].toUInt(&ok, 8);
        // "." stands for the mount point itself, whose relative path is empty: "755 ." is read as
        // octal and gives modes[""] = 0755.
        const auto path
            = fields[1] == "." ? std::optional<QByteArray>(QByteArray()) : decodePathText(fields[1]);
        if (ok && path) {
            modes[*path] = mode & 07777;
        }
    }
    return modes;
}

void add(const Attachment& attachment, const Modes& modes)
{
    LedgerLock lock;
    QByteArray bytes;
    for (const auto& [path, mode] : modes) {
        bytes += QByteArray::number(mode & 07777, 8) + ' '
            + (path.isEmpty() ? QByteArray(".") : encodePathText(path)) + '\n';
    }
    // The modes are written before the ledger names the mount point, so a failure here leaves the
    // ledger as it was.
    writeFileAtomically(modesFile(attachment.mountPoint), bytes);
    std::vector<Attachment> list = readLedger();
    std::erase_if(list, [&](const Attachment& item) { return item.mountPoint == attachment.mountPoint; });
    list.push_back(attachment);
    writeFileAtomically(ledgerFile(), renderLedger(list));
}

void remove(const QString& mountPoint)
{
    LedgerLock lock;
    std::vector<Attachment> list = readLedger();
    std::erase_if(list, [&](const Attachment& item) { return item.mountPoint == mountPoint; });
    writeFileAtomically(ledgerFile(), renderLedger(list));
    QFile::remove(modesFile(mountPoint));
}

QStringList forgetVanished()
{
    QStringList forgotten;
    try {
        LedgerLock lock;
        std::vector<Attachment> list = readLedger();
        std::erase_if(list, [&](const Attachment& item) {
            struct stat info;
            if (::lstat(QFile::encodeName(item.mountPoint).constData(), &info) == 0
                || (errno != ENOENT && errno != ENOTDIR)) {
                return false;
            }
            forgotten.append(item.mountPoint);
            return true;
        });
        if (forgotten.isEmpty()) {
            return forgotten;
        }
        writeFileAtomically(ledgerFile(), renderLedger(list));
        // The modes files go only after the ledger has been written; if that write throws, they
        // stay and the result is empty.
        for (const QString& mountPoint : forgotten) {
            QFile::remove(modesFile(mountPoint));
        }
    } catch (const PlatformError&) {
        return {};
    }
    return forgotten;
}

} // namespace platform::DiskImageLedger
