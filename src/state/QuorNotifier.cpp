#include "state/QuorNotifier.h"

namespace QuorNotifier {

QString silentUpdateBody(const QString& appName, const QString& version, AppLanguage)
{
    return QStringLiteral("Updated ") + appName + QStringLiteral(" to v") + version;
}

QString silentUpdateIdentifier(const QString& appName, const QString& version, std::int64_t secondsSinceEpoch)
{
    return QStringLiteral("zarvelline.silent.") + appName + QLatin1Char('.') + version + QLatin1Char('.')
        + QString::number(secondsSinceEpoch);
}

QString escapedForBodyMarkup(const QString& text)
{
    return text.toHtmlEscaped();
}

void requestAuthorization(const std::function<void(bool)>&)
{
}

void postSilentUpdate(const QString&, const QString&)
{
}

void requestAuthorizationIfNeeded()
{
}

void notifySilentUpdate(const QString&, const QString&)
{
}

} // namespace QuorNotifier
