#pragma once

#include <QString>
#include <stdexcept>
#include <string>

namespace platform {

// A failure reported by the platform (file system, network, processes,
// cryptography, decoding). It carries the platform's own message and passes
// through the product's code unchanged.
class PlatformError : public std::runtime_error
{
public:
    explicit PlatformError(const QString& message);
    explicit PlatformError(const std::string& message);

    QString message() const { return QString::fromUtf8(what()); }
};

// The PlatformError "<what> <path>: <strerror(errnum)>".
PlatformError errnoError(const QString& what, const QString& path, int errnum);
// Throws errnoError(what, path, errnum).
[[noreturn]] void throwErrno(const QString& what, const QString& path, int errnum);

// A message for the last OpenSSL error, prefixed by `what`.
QString openSSLErrorMessage(const QString& what);

} // namespace platform
