// The catalog host rule: only https on the maker's catalog host.

#include "config/QuorBuildConfig.h"
#include "core/CatalogSecurity.h"
#include "core/Localization.h"

namespace CatalogSecurity {

QString normalizedHost(const QUrl& url)
{
    return url.host().toLower();
}

namespace {

// `text` is the address's absolute text for the refusal.
void validateAllowedURL(const QUrl& url, const QString& text)
{
    const QString catalogHost = QString::fromUtf8(quor::build::kCatalogHost).toLower();
    if (url.scheme().toLower() == QLatin1String("https") && !url.host().isEmpty()
        && normalizedHost(url) == catalogHost) {
        return;
    }
    throw QuorError(LocalizedText(QStringLiteral("Blocked untrusted URL (only https://") + catalogHost
                                      + QStringLiteral(" is allowed): ") + text,
                                  QStringLiteral("Заблокирован недоверенный URL (разрешён только https://")
                                      + catalogHost + QStringLiteral("): ") + text));
}

} // namespace

void validateAllowedURL(const QUrl& url)
{
    // The encoded form: the pretty form would show "%20" as a space, which is
    // not the address any more.
    validateAllowedURL(url, url.toString(QUrl::FullyEncoded));
}

void validateAllowedURL(const QString& addressText)
{
    validateAllowedURL(QUrl(addressText), addressText);
}

} // namespace CatalogSecurity
