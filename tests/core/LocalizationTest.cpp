#include "core/Localization.h"

#include "core/CatalogSecurity.h"
#include "platform/UserDefaults.h"
#include "support/LanguageGuard.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Restores English after a test that switched the language of this process.
using testsupport::LanguageGuard;

} // namespace

TEST(AppLanguage, rawValuesAreExact)
{
    EXPECT_EQ(AppLanguages::fromRawValue(QStringLiteral("en")), AppLanguage::en);
    EXPECT_EQ(AppLanguages::fromRawValue(QStringLiteral("ru")), AppLanguage::ru);
    EXPECT_EQ(AppLanguages::fromRawValue(QStringLiteral("ka")), AppLanguage::ka);
    for (const char* bad : { "EN", " en", "ru ", "de", "", "Ka" }) {
        EXPECT_FALSE(AppLanguages::fromRawValue(QString::fromLatin1(bad)).has_value()) << bad;
    }
    EXPECT_EQ(AppLanguages::displayName(AppLanguage::ru), QStringLiteral("Русский"));
    EXPECT_EQ(AppLanguages::displayName(AppLanguage::ka), QStringLiteral("ქართული"));
}

TEST(L10n, choosingALanguagePersistsItAndUpdatesTheMirrorAfterObservers)
{
    LanguageGuard guard;
    L10n& l10n = L10n::shared();
    AppLanguage mirrorSeenByObserver = AppLanguage::ka;
    AppLanguage valueSeenByObserver = AppLanguage::en;
    bool aboutToChangeFirst = false;
    bool sawAboutToChange = false;
    QObject::connect(&l10n, &L10n::languageAboutToChange, [&] { sawAboutToChange = true; });
    const auto connection = QObject::connect(&l10n, &L10n::languageChanged, [&](AppLanguage language) {
        aboutToChangeFirst = sawAboutToChange;
        valueSeenByObserver = language;
        mirrorSeenByObserver = L10n::currentLanguage();
    });

    l10n.setLanguage(AppLanguage::ka);
    QObject::disconnect(connection);

    EXPECT_TRUE(aboutToChangeFirst);
    EXPECT_EQ(valueSeenByObserver, AppLanguage::ka);
    // Code off the main thread still sees the previous language while observers run.
    EXPECT_EQ(mirrorSeenByObserver, AppLanguage::en);
    EXPECT_EQ(L10n::currentLanguage(), AppLanguage::ka);
    EXPECT_EQ(platform::openUserDefaults()->value(QString::fromLatin1(L10n::settingsKey)).toString(),
              QStringLiteral("ka"));
}

TEST(QuorError, cancellationFollowsTheCurrentLanguage)
{
    LanguageGuard guard;
    L10n::shared().setLanguage(AppLanguage::ru);
    const QuorError russian = QuorError::cancelled();
    EXPECT_EQ(russian.message(), QStringLiteral("Отменено пользователем"));
    EXPECT_TRUE(russian.isCancellation());

    L10n::shared().setLanguage(AppLanguage::en);
    const QuorError english = QuorError::cancelled();
    EXPECT_EQ(english.message(), QStringLiteral("Cancelled by user"));
    EXPECT_TRUE(english.isCancellation());
}

TEST(QuorError, descriptionIsExactlyTheMessage)
{
    const QuorError error(QStringLiteral("Something went wrong: ✓"));
    EXPECT_FALSE(error.isCancellation());
    EXPECT_EQ(error.errorDescription(), error.message());
    EXPECT_EQ(localizedDescription(error), QStringLiteral("Something went wrong: ✓"));
    EXPECT_STREQ(error.what(), "Something went wrong: ✓");
    EXPECT_FALSE(isCancellation(error));
    EXPECT_EQ(localizedDescription(std::runtime_error("platform says no")),
              QStringLiteral("platform says no"));
}

// A new process reads the stored language once; anything but "en", "ru" or
// "ka" starts in English and the stored value stays as it was. The URL
// policy's refusal shows which language the process chose.
TEST(L10n, storedLanguageIsReadStrictlyByANewProcess)
{
    struct Row
    {
        QVariant stored;
        bool russian;
    };
    const Row rows[] = {
        { QStringLiteral("ru"), true },
        { QStringLiteral("RU"), false },
        { QStringLiteral(" ru"), false },
        { QStringLiteral("de"), false },
        { 7, false },
        { QVariant(), false },
    };
    for (const Row& row : rows) {
        {
            auto defaults = platform::openUserDefaults();
            if (row.stored.isValid()) {
                defaults->setValue(QString::fromLatin1(L10n::settingsKey), row.stored);
            } else {
                defaults->remove(QString::fromLatin1(L10n::settingsKey));
            }
        }
        const auto result = testsupport::runPortal(
            { QStringLiteral("--verify-catalog"), QStringLiteral("https://elsewhere.example/catalog.json") });
        EXPECT_EQ(result.exitCode, 1);
        const QString expectedPrefix = row.russian
            ? QStringLiteral("VERIFY_ERROR: Заблокирован недоверенный URL")
            : QStringLiteral("VERIFY_ERROR: Blocked untrusted URL");
        EXPECT_TRUE(result.outLine().startsWith(expectedPrefix)) << result.outLine().toStdString();
        auto defaults = platform::openUserDefaults();
        EXPECT_EQ(defaults->value(QString::fromLatin1(L10n::settingsKey)).toString(), row.stored.toString())
            << "the stored value must stay as it was";
    }
}
