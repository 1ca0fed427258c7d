/*
 * Picks the text for the interface language and prepares outside text for display as a label, a
 * tool tip or a link. summary(), changelog() and requirement() differ only in the catalog fields
 * they hand to catalogText().
 */
#include "ui/UiText.h"

#include "core/CatalogModels.h"

#include <QLabel>
#include <QTextDocument>
#include <QUrl>

QString UiText::choose(AppLanguage language, const QString& en, const QString& ru)
{
    return L10nText::choose(language, en, ru);
}

// Only an empty Georgian text falls back to English; an empty Russian one is returned empty.
QString UiText::catalogText(AppLanguage language, const QString& en, const QString& ru, const QString& ka)
{
    switch (language) {
    case AppLanguage::en:
        return en;
    case AppLanguage::ru:
        return ru;
    case AppLanguage::ka:
        return ka.isEmpty() ? en : ka;
    }
    return en;
}

QString UiText::summary(const CatalogApp& app, AppLanguage language)
{
    return catalogText(language, app.summaryEN, app.summaryRU, app.summaryKA);
}

QString UiText::changelog(const CatalogApp& app, AppLanguage language)
{
    return catalogText(language, app.changelogEN, app.changelogRU, app.changelogKA);
}

QString UiText::requirement(const CatalogApp& app, AppLanguage language)
{
    return catalogText(language, app.externalRequirementEN, app.externalRequirementRU,
                       app.externalRequirementKA);
}

QLabel* UiText::plainLabel(QWidget* parent, const QString& objectName, const QString& text)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    // With the plain format, markup such as "<b>" in the text appears as typed.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QString UiText::plainToolTip(const QString& text)
{
    // Converting an empty text would still yield paragraph tags, which are not empty and could
    // bring up a blank tool tip.
    if (text.isEmpty()) {
        return {};
    }
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

QString UiText::webAddress(const QString& text)
{
    // Strict parsing refuses malformed input instead of repairing it. The result is the given text
    // unchanged, or empty when it has no host or is neither http nor https.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return {};
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return {};
    }
    return text;
}
