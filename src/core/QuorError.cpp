/*
 * Builds errors whose wording is fixed at creation for logs and what(), beside a text that can
 * still be worded in another language, and lets handlers treat foreign exceptions the same way.
 */
#include "core/QuorError.h"

QuorError::QuorError(QString message)
    : QuorError(LocalizedText(std::move(message)), false)
{
}

QuorError::QuorError(LocalizedText message)
    : QuorError(std::move(message), false)
{
}

// Members initialise in declaration order: m_message reads m_text, not the moved-from parameter,
// and m_utf8 reads m_message.
QuorError::QuorError(LocalizedText message, bool isCancellation)
    : m_text(std::move(message))
    , m_message(m_text.current())
    , m_isCancellation(isCancellation)
    , m_utf8(m_message.toStdString())
{
}

QuorError QuorError::cancelled()
{
    return QuorError(
        LocalizedText(QStringLiteral("Cancelled by user"), QStringLiteral("Отменено пользователем")), true);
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

LocalizedText localizedText(const std::exception& error)
{
    if (const auto* quor = dynamic_cast<const QuorError*>(&error)) {
        return quor->text();
    }
    return LocalizedText(QString::fromUtf8(error.what()));
}

bool isCancellation(const std::exception& error)
{
    // The pointer form of dynamic_cast gives null for a foreign exception, which therefore never
    // counts as a cancellation.
    const auto* quor = dynamic_cast<const QuorError*>(&error);
    return quor != nullptr && quor->isCancellation();
}
