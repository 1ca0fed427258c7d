/*
 * Keeps each error's text twice, as a QString for display and as UTF-8 bytes that what() can point
 * into without converting, and tells caught exceptions apart by their dynamic type.
 */
#include "core/QuorError.h"

#include "core/Localization.h"

QuorError::QuorError(QString message)
    : QuorError(std::move(message), false)
{
}

// m_utf8 reads m_message, not the moved-from parameter, and so relies on the header declaring
// m_message first.
QuorError::QuorError(QString message, bool isCancellation)
    : m_message(std::move(message))
    , m_isCancellation(isCancellation)
    , m_utf8(m_message.toStdString())
{
}

QuorError QuorError::cancelled()
{
    return QuorError(localized(QStringLiteral("Cancelled by user"), QStringLiteral("Отменено пользователем")),
                     true);
}

QuorError QuorError::forHTTPStatus(QString message, long status)
{
    QuorError error(std::move(message));
    error.m_httpStatus = status;
    return error;
}

QString localizedDescription(const std::exception& error)
{
    if (const auto* quor = dynamic_cast<const QuorError*>(&error)) {
        return quor->message();
    }
    return QString::fromUtf8(error.what());
}

bool isCancellation(const std::exception& error)
{
    const auto* quor = dynamic_cast<const QuorError*>(&error);
    return quor != nullptr && quor->isCancellation();
}
