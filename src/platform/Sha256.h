#pragma once

// SHA-256 over OpenSSL's EVP interface: a digest fed piece by piece, and a
// digest that follows a file while another part of the program writes it, so
// a download or a copy is hashed as it lands instead of being read back
// afterwards.

#include "platform/Crypto.h"

#include <QString>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

namespace platform {

class Sha256
{
public:
    // Throws PlatformError when OpenSSL has no SHA-256.
    Sha256();
    // Throws PlatformError when OpenSSL fails.
    void update(const void* data, std::size_t length);
    // The digest in lower-case hex; the object is spent afterwards.
    QString finalHex();

private:
    crypto::DigestContext m_context;
};

// Hashes a file from its first byte while a writer appends to it, trailing
// the writer on a thread of its own: the writer says how far the file is
// written (advance), and finish() waits for the rest and gives the digest of
// exactly that many bytes. The file is read through a descriptor of its own,
// from the page cache the writer has just filled.
class TrailingFileHash
{
public:
    // Opens `path` for reading; throws PlatformError when it cannot.
    explicit TrailingFileHash(const QString& path);
    // Stops the thread; a digest not collected is dropped.
    ~TrailingFileHash();
    TrailingFileHash(const TrailingFileHash&) = delete;
    TrailingFileHash& operator=(const TrailingFileHash&) = delete;

    // The first `length` bytes of the file are written and stay as they are.
    void advance(std::int64_t length);
    // The digest of the first `length` bytes (advanced to first). Throws the
    // platform's error when the file could not be read.
    QString finish(std::int64_t length);

private:
    void run();

    const QString m_path;
    int m_fd = -1;
    std::mutex m_lock;
    std::condition_variable m_moved;
    std::int64_t m_written = 0; // guarded by m_lock
    std::int64_t m_hashed = 0; // guarded by m_lock
    bool m_finishing = false; // guarded by m_lock
    bool m_stopping = false; // guarded by m_lock
    std::exception_ptr m_failure; // guarded by m_lock
    Sha256 m_digest; // the thread's own until it has ended
    std::thread m_thread;
};

// Copies the file `from` to a new file `to` (which must not exist yet),
// keeping its permission bits, and gives the SHA-256 of the bytes written.
// Throws PlatformError "Could not copy "<from>": <reason>".
QString copyFileWithSha256(const QString& from, const QString& to);

} // namespace platform
