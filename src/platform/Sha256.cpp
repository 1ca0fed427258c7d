/*
 * Hashes data handed over in pieces, and hashes a file on a second thread while it is still being
 * written, which the copy function uses to digest its target as it grows. The writer raises
 * m_written, the thread follows with m_hashed, and the one condition variable m_moved carries the
 * wake-ups both ways. The digest itself has no lock: the thread feeds it until finish() has joined
 * that thread, and only then is the result taken. finish() is therefore called once, after the
 * last advance().
 */
#include "platform/Sha256.h"

#include "platform/PlatformError.h"
#include "platform/UniqueFd.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

Sha256::Sha256()
    : m_context(EVP_MD_CTX_new())
{
    if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1) {
        throw PlatformError(openSSLErrorMessage(QStringLiteral("Could not start SHA-256")));
    }
}

void Sha256::update(const void* data, std::size_t length)
{
    if (EVP_DigestUpdate(m_context.get(), data, length) != 1) {
        throw PlatformError(openSSLErrorMessage(QStringLiteral("SHA-256 failed")));
    }
}

QString Sha256::finalHex()
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context.get(), digest.data(), &length) != 1) {
        throw PlatformError(openSSLErrorMessage(QStringLiteral("SHA-256 failed")));
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    QString text;
    text.reserve(int(length) * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // The high half comes first: the byte 0xaf becomes "af" and 0x07 becomes "07", so the 32
        // bytes of a SHA-256 give 64 digits.
        text.append(QLatin1Char(kDigits[digest[i] >> 4]));
        text.append(QLatin1Char(kDigits[digest[i] & 0x0f]));
    }
    return text;
}

TrailingFileHash::TrailingFileHash(const QString& path)
    : m_path(path)
{
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        throwErrno(QStringLiteral("Could not open"), path, errno);
    }
    // Started only after the open succeeded: a constructor that throws with a joinable thread
    // member would end the program.
    m_thread = std::thread([this] { run(); });
}

TrailingFileHash::~TrailingFileHash()
{
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_moved.notify_all();
    // The join comes before the close because run() may still be reading from this descriptor.
    // After a successful finish() the thread is already joined and only the close remains.
    if (m_thread.joinable()) {
        m_thread.join();
    }
    ::close(m_fd);
}

void TrailingFileHash::advance(std::int64_t length)
{
    {
        std::lock_guard lock(m_lock);
        m_written = std::max(m_written, length);
    }
    m_moved.notify_all();
}

QString TrailingFileHash::finish(std::int64_t length)
{
    advance(length);
    std::unique_lock lock(m_lock);
    // Lets run() take a last piece below its 1 MiB chunk: 2.5 MiB can go as 1, 1 and 0.5. With
    // nothing written the wait below ends at once.
    m_finishing = true;
    m_moved.notify_all();
    m_moved.wait(lock, [this] { return m_failure || m_hashed >= m_written || m_stopping; });
    if (m_failure) {
        std::rethrow_exception(m_failure);
    }
    // With all bytes hashed, only this flag makes run() return; without it the join would hang.
    m_stopping = true;
    lock.unlock();
    m_moved.notify_all();
    m_thread.join();
    return m_digest.finalHex();
}

void TrailingFileHash::run()
{
    // Large reads keep the digest at the speed of the hash itself.
    constexpr std::size_t kChunk = std::size_t(1) << 20;
    const std::unique_ptr<char[]> buffer(new char[kChunk]);
    std::unique_lock lock(m_lock);
    for (;;) {
        // While the writer goes on, wait for a whole chunk; at the end take
        // whatever is left.
        m_moved.wait(lock, [this] {
            return m_stopping || m_written - m_hashed >= std::int64_t(kChunk)
                || (m_finishing && m_written > m_hashed);
        });
        if (m_stopping) {
            return;
        }
        const std::int64_t offset = m_hashed;
        const std::size_t wanted
            = std::size_t(std::min<std::int64_t>(m_written - offset, std::int64_t(kChunk)));
        // Reading and hashing run unlocked so that advance() need not wait for them. The offset
        // stays valid because only this thread changes m_hashed.
        lock.unlock();
        std::exception_ptr failure;
        std::size_t got = 0;
        try {
            while (got < wanted) {
                const ssize_t n
                    = ::pread(m_fd, buffer.get() + got, wanted - got, off_t(offset + std::int64_t(got)));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n < 0) {
                    throwErrno(QStringLiteral("Could not read"), m_path, errno);
                }
                // advance() promised these bytes, so an end of file here is an error, not a
                // shorter digest.
                if (n == 0) {
                    throw PlatformError(
                        QStringLiteral("Could not read \"%1\": the file ended early").arg(m_path));
                }
                got += std::size_t(n);
            }
            m_digest.update(buffer.get(), got);
        } catch (...) {
            // An exception leaving a thread function would end the program, so it is kept for
            // finish() to rethrow.
            failure = std::current_exception();
        }
        lock.lock();
        if (failure) {
            m_failure = failure;
            m_moved.notify_all();
            return;
        }
        m_hashed += std::int64_t(got);
        m_moved.notify_all();
    }
}

QString copyFileWithSha256(const QString& from, const QString& to)
{
    const auto failed = [&from](int error) {
        return PlatformError(QStringLiteral("Could not copy \"%1\": %2")
                                 .arg(from, QString::fromLocal8Bit(std::strerror(error))));
    };
    // Anything but a file (a FIFO nobody writes, a link to a device) is
    // refused before it is opened; opening without blocking keeps an item
    // swapped in meanwhile from holding the copy up.
    struct stat info = {};
    if (::stat(QFile::encodeName(from).constData(), &info) != 0) {
        throw failed(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        throw failed(EINVAL);
    }
    const UniqueFd source(::open(QFile::encodeName(from).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!source.isValid() || ::fstat(source.get(), &info) != 0) {
        throw failed(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        throw failed(EINVAL);
    }
    const UniqueFd target(::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                 info.st_mode & 0777));
    if (!target.isValid()) {
        throw failed(errno);
    }
    // The hash opens `to` by name, so the target must have been created first.
    TrailingFileHash hash(to);
    // Pieces small enough that the hash keeps close behind the copy.
    constexpr std::size_t kPiece = std::size_t(8) << 20;
    std::int64_t copied = 0;
    bool kernelCopy = true;
    std::unique_ptr<char[]> buffer;
    for (;;) {
        ssize_t n = 0;
        if (kernelCopy) {
            // Null offsets make the kernel move both file positions, so if it refuses later, the
            // read and write path goes on exactly where it stopped.
            n = ::copy_file_range(source.get(), nullptr, target.get(), nullptr, kPiece, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                kernelCopy = false;
                continue;
            }
        } else {
            if (!buffer) {
                buffer.reset(new char[kPiece]);
            }
            n = ::read(source.get(), buffer.get(), kPiece);
            // write() may take only part of the piece: the loop goes on from `done`, and an
            // interrupted call adds 0.
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t w = ::write(target.get(), buffer.get() + done, std::size_t(n - done));
                if (w < 0 && errno != EINTR) {
                    throw failed(errno);
                }
                done += std::max<ssize_t>(w, 0);
            }
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw failed(errno);
        }
        if (n == 0) {
            break;
        }
        // Announced only once the whole piece is in the target, since the hash may read it at
        // once.
        copied += n;
        hash.advance(copied);
    }
    return hash.finish(copied);
}

} // namespace platform
