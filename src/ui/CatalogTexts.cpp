/*
 * Chooses which language's field of a catalog entry is shown and filters the web addresses an
 * entry may carry. The three field functions pass their texts through catalogText, so the Georgian
 * fallback is decided in one place.
 */
#include "ui/CatalogTexts.h"

#include "core/CatalogModels.h"

#include <QUrl>

QString CatalogTexts::catalogText(AppLanguage language, const QString& en, const QString& ru,
                                  const QString& ka)
{
    // An empty Georgian catalog text falls back to the English one.
    return L10nText::pick(language, en, ru, ka.isEmpty() ? en : ka);
}

QString CatalogTexts::summary(const CatalogApp& app, AppLanguage language)
{
    return catalogText(language, app.summaryEN, app.summaryRU, app.summaryKA);
}

QString CatalogTexts::changelog(const CatalogApp& app, AppLanguage language)
{
    return catalogText(language, app.changelogEN, app.changelogRU, app.changelogKA);
}

QString CatalogTexts::requirement(const CatalogApp& app, AppLanguage language)
{
    return catalogText(language, app.externalRequirementEN, app.externalRequirementRU,
                       app.externalRequirementKA);
}

QString CatalogTexts::webAddress(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    // A relative text such as "docs/page" parses as a valid URL, so validity alone isn't enough;
    // the missing host is what rejects it.
    if (!url.isValid() || url.host().isEmpty()) {
        return {};
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return {};
    }
    return text;
}
