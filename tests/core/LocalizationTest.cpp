#include "core/Localization.h"
#include "core/CatalogSecurity.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST(AppLanguage, rawValuesAreExact)
{
    EXPECT_EQ(AppLanguages::fromRawValue(QStringLiteral("ru")), AppLanguage::ru);
    for (const char* bad : { "EN", " en", "ru ", "de", "" }) {
        EXPECT_FALSE(AppLanguages::fromRawValue(QString::fromLatin1(bad)).has_value()) << bad;
    }
}
