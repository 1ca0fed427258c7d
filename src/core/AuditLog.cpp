// The audit log: one line per security-relevant event, rotated by size.

#include "core/CatalogSecurity.h"
#include "platform/Files.h"

#include <QDateTime>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace QuorAuditLog {

namespace {

constexpr qint64 kRotateAbove = 2'097'152;
constexpr qint64 kKeepBytes = 1'048'576;

std::mutex& logMutex()
{
    static std::mutex mutex;
    return mutex;
}

QString logFolder()
{
    return platform::homeDirectory() + QStringLiteral("/Library/Logs/Zarvelline Quor");
}

void rotateIfNeeded(const QString& file)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(file).constData(), &info) != 0 || info.st_size <= kRotateAbove) {
        return;
    }
    try {
        const QByteArray whole = platform::readWholeFile(file);
        platform::writeFileAtomically(file, whole.right(kKeepBytes), platform::FileAccess::ownerOnly);
    } catch (const std::exception&) {
        // The log never fails its caller; a failed rotation leaves the file as it was.
    }
}

void appendOrCreate(const QString& file, const QByteArray& line)
{
    const QByteArray name = QFile::encodeName(file);
    // Never O_CREAT here: an existing log that cannot be opened loses the line
    // rather than being replaced by a fresh file.
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        // A log an earlier version left readable to others is closed now.
        struct stat info
        {
        };
        if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0) {
            ::fchmod(fd, info.st_mode & 07700);
        }
        qint64 done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(fd, line.constData() + done, size_t(line.size() - done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += n;
        }
        ::close(fd);
        return;
    }
    if (errno != ENOENT) {
        return;
    }
    try {
        platform::writeFileAtomically(file, line, platform::FileAccess::ownerOnly);
    } catch (const std::exception&) {
    }
}

} // namespace

QString logFilePath()
{
    return logFolder() + QStringLiteral("/audit.log");
}

void record(const QString& event, const QString& details)
{
    std::lock_guard guard(logMutex());
    try {
        // The log tells which servers and tools the user has: this user's alone.
        platform::makePrivateFolders(logFolder());
    } catch (const std::exception&) {
        // The log never fails its caller; the line is lost below.
    }
    const QString file = logFilePath();
    rotateIfNeeded(file);
    const QString timestamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    QString flat = details;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString line = QLatin1Char('[') + timestamp + QStringLiteral("] [") + event + QStringLiteral("] ")
        + flat + QLatin1Char('\n');
    appendOrCreate(file, line.toUtf8());
}

} // namespace QuorAuditLog
