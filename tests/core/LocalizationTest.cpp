/*
 * Checks that language choice, texts and errors agree in English, Russian and Georgian. Most of
 * the tests work inside this process: they switch the shared L10n object, build a text or an
 * error, and compare its wording with fixed strings. Because that object and the user defaults
 * behind it outlive a single test, the tests that switch language hold a LanguageGuard from their
 * first line. The last test can't use the shared object, since it is about the language picked at
 * startup, so it writes the defaults and starts a separate process for each row.
 */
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
    // Matching is exact: no case folding, no trimming, no fallback. "EN" and "Ka" fail on case, "
    // en" and "ru " on a space, "de" is not a known language, and the empty string gives no value
    // either.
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
    // Both variables start at the opposite of what is expected below (ka against en, en against
    // ka), so the checks fail if the observer is never called.
    AppLanguage mirrorSeenByObserver = AppLanguage::ka;
    AppLanguage valueSeenByObserver = AppLanguage::en;
    bool aboutToChangeFirst = false;
    bool sawAboutToChange = false;
    // Both lambdas capture this frame: they must be gone before it is.
    const auto aboutToChange
        = QObject::connect(&l10n, &L10n::languageAboutToChange, [&] { sawAboutToChange = true; });
    const auto connection = QObject::connect(&l10n, &L10n::languageChanged, [&](AppLanguage language) {
        // Copies the flag at this moment instead of testing it at the end: it is true only if
        // languageAboutToChange was emitted before languageChanged.
        aboutToChangeFirst = sawAboutToChange;
        valueSeenByObserver = language;
        mirrorSeenByObserver = L10n::currentLanguage();
    });

    // The switch has to start from English, because the mirror is expected to still read en inside
    // the observer. The checks right after it also need both signals to be delivered before this
    // call returns.
    l10n.setLanguage(AppLanguage::ka);
    QObject::disconnect(aboutToChange);
    QObject::disconnect(connection);

    EXPECT_TRUE(aboutToChangeFirst);
    EXPECT_EQ(valueSeenByObserver, AppLanguage::ka);
    // Code off the main thread still sees the previous language while observers run.
    EXPECT_EQ(mirrorSeenByObserver, AppLanguage::en);
    EXPECT_EQ(L10n::currentLanguage(), AppLanguage::ka);
    // Reads the setting back through newly opened defaults, so the raw value "ka" must have
    // reached the store and not just the object in memory.
    EXPECT_EQ(platform::openUserDefaults()->value(QString::fromLatin1(L10n::settingsKey)).toString(),
              QStringLiteral("ka"));
}

TEST(QuorError, cancellationFollowsTheCurrentLanguage)
{
    LanguageGuard guard;
    L10n::shared().setLanguage(AppLanguage::ru);
    const QuorError russian = QuorError::cancelled();
    EXPECT_EQ(russian.message(), QStringLiteral("Отменено пользователем"));
    // Being a cancellation doesn't depend on the wording: it holds for the Russian error here and
    // for the English one below.
    EXPECT_TRUE(russian.isCancellation());

    L10n::shared().setLanguage(AppLanguage::en);
    const QuorError english = QuorError::cancelled();
    EXPECT_EQ(english.message(), QStringLiteral("Cancelled by user"));
    EXPECT_TRUE(english.isCancellation());
}

TEST(QuorError, descriptionIsExactlyTheMessage)
{
    // The check mark lies outside Latin-1, so what() matches the literal below only if the message
    // is turned into UTF-8 without loss.
    const QuorError error(QStringLiteral("Something went wrong: ✓"));
    EXPECT_FALSE(error.isCancellation());
    EXPECT_EQ(error.errorDescription(), error.message());
    EXPECT_EQ(localizedDescription(error), QStringLiteral("Something went wrong: ✓"));
    EXPECT_STREQ(error.what(), "Something went wrong: ✓");
    EXPECT_FALSE(isCancellation(error));
    // An exception of another type has no localized text, so its what() string is used as it is.
    EXPECT_EQ(localizedDescription(std::runtime_error("platform says no")),
              QStringLiteral("platform says no"));
}

// A text kept in every language words itself in any of them on demand,
// whatever the language was when it was made.
TEST(LocalizedText, wordsItselfInEveryLanguage)
{
    LanguageGuard guard;
    // Russian stays current for the whole table, which is why current() is compared with the ru
    // column while text() must ignore the current language.
    L10n::shared().setLanguage(AppLanguage::ru);
    const QString output = QStringLiteral("Tool.app: a sealed resource is missing");
    struct Row
    {
        const char* what;
        LocalizedText text;
        QString en, ru, ka;
    } rows[] = {
        { "derived Georgian", LocalizedText(QStringLiteral("All"), QStringLiteral("Все")),
          QStringLiteral("All"), QStringLiteral("Все"), QStringLiteral("ყველა") },
        { "own Georgian",
          LocalizedText(QStringLiteral("Done"), QStringLiteral("Готово"), QStringLiteral("მზადაა")),
          QStringLiteral("Done"), QStringLiteral("Готово"), QStringLiteral("მზადაა") },
        { "same in every language", LocalizedText(QStringLiteral("HTTP 500 downloading package")),
          QStringLiteral("HTTP 500 downloading package"), QStringLiteral("HTTP 500 downloading package"),
          QStringLiteral("HTTP 500 downloading package") },
        // The tool's output is never translated; Georgian comes from the prefix alone.
        { "followed by untranslated output",
          LocalizedText(QStringLiteral("Code signature verification failed: "),
                        QStringLiteral("Ошибка проверки подписи кода: "))
              .followedBy(output),
          QStringLiteral("Code signature verification failed: ") + output,
          QStringLiteral("Ошибка проверки подписи кода: ") + output,
          QStringLiteral("კოდის ხელმოწერის შემოწმება ვერ მოხერხდა: ") + output },
        { "empty", LocalizedText(), QString(), QString(), QString() },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.text.text(AppLanguage::en), row.en);
        EXPECT_EQ(row.text.text(AppLanguage::ru), row.ru);
        EXPECT_EQ(row.text.text(AppLanguage::ka), row.ka);
        EXPECT_EQ(row.text.current(), row.ru);
        // The English column stands for all three here: it is empty only in the last row, where
        // the text was built without any wording.
        EXPECT_EQ(row.text.isEmpty(), row.en.isEmpty());
    }
}

// An error keeps its text in every language for the views, and its message
// as worded when it was made for logs and the command line.
TEST(QuorError, keepsItsTextInEveryLanguage)
{
    LanguageGuard guard;
    L10n::shared().setLanguage(AppLanguage::ru);
    const QuorError error(LocalizedText(QStringLiteral("No rollback backup found."),
                                        QStringLiteral("Резервная копия для отката не найдена.")));
    // Switching after the error was made separates the two texts: message() stays Russian, while
    // localizedText() can still give English and Georgian.
    L10n::shared().setLanguage(AppLanguage::en);
    EXPECT_EQ(error.message(), QStringLiteral("Резервная копия для отката не найдена."));
    EXPECT_EQ(localizedDescription(error), error.message());
    EXPECT_EQ(localizedText(error).text(AppLanguage::en), QStringLiteral("No rollback backup found."));
    EXPECT_EQ(localizedText(error).text(AppLanguage::ka),
              QStringLiteral("დასაბრუნებელი სარეზერვო ასლი ვერ მოიძებნა."));
    EXPECT_EQ(localizedText(std::runtime_error("platform says no")).text(AppLanguage::ka),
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
        // True only for the exact "ru"; each other row must end up in English.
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
            // The block drops this handle before the new process starts, so the process doesn't
            // run while the test still holds the defaults open for writing.
            auto defaults = platform::openUserDefaults();
            if (row.stored.isValid()) {
                defaults->setValue(QString::fromLatin1(L10n::settingsKey), row.stored);
            } else {
                // An invalid QVariant stands for no stored value. The key has to be removed, or
                // the 7 from the row before would still be there.
                defaults->remove(QString::fromLatin1(L10n::settingsKey));
            }
        }
        // The URL is refused in either language, so the exit code is 1 for every row and only the
        // wording of the refusal tells the languages apart.
        const auto result = testsupport::runPortal(
            { QStringLiteral("--verify-catalog"), QStringLiteral("https://elsewhere.example/catalog.json") });
        EXPECT_EQ(result.exitCode, 1);
        const QString expectedPrefix = row.russian
            ? QStringLiteral("VERIFY_ERROR: Заблокирован недоверенный URL")
            : QStringLiteral("VERIFY_ERROR: Blocked untrusted URL");
        EXPECT_TRUE(result.outLine().startsWith(expectedPrefix)) << result.outLine().toStdString();
        auto defaults = platform::openUserDefaults();
        // Compared as strings, so the number 7 passes as "7" whichever type the store hands back,
        // and a missing value reads as empty on both sides.
        EXPECT_EQ(defaults->value(QString::fromLatin1(L10n::settingsKey)).toString(), row.stored.toString())
            << "the stored value must stay as it was";
    }
}
