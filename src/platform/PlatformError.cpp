/*
 * Turns failures into the text of one exception type, from a message, an errno value or OpenSSL's
 * error queue.
 */
#include "platform/PlatformError.h"

#include <cstring>
#include <openssl/err.h>

namespace platform {

PlatformError::PlatformError(const QString& message)
    : std::runtime_error(message.toStdString())
{
}

PlatformError::PlatformError(const std::string& message)
    : std::runtime_error(message)
{
}

PlatformError errnoError(const QString& what, const QString& path, int errnum)
{
    return PlatformError(
        QStringLiteral("%1 \"%2\": %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errnum))));
}

void throwErrno(const QString& what, const QString& path, int errnum)
{
    throw errnoError(what, path, errnum);
}

QString openSSLErrorMessage(const QString& what)
{
    // The oldest queued error is the one reported; clearing the rest keeps leftovers of this
    // failure out of a later message. With an empty queue the text is `what` alone.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return what;
    }
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return what + QStringLiteral(": ") + QString::fromUtf8(buffer);
}

} // namespace platform
