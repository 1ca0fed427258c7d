#pragma once

// What a catalog entry shows, in the language of the interface.

#include "core/Localization.h"

#include <QString>

struct CatalogApp;

namespace CatalogTexts {

// A text from the catalog: the English field, the Russian field, or the
// Georgian field when it is not empty and the English field when it is.
QString catalogText(AppLanguage language, const QString& en, const QString& ru, const QString& ka);
QString summary(const CatalogApp& app, AppLanguage language);
QString changelog(const CatalogApp& app, AppLanguage language);
QString requirement(const CatalogApp& app, AppLanguage language);

// The address when it parses as an absolute http or https address with a host;
// empty otherwise. Pages open only such addresses.
QString webAddress(const QString& text);

} // namespace CatalogTexts
