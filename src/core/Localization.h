#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <mutex>
#include <optional>

// The interface language, in the order the pickers list them.
enum class AppLanguage
{
    en,
    ru,
    ka
};

namespace AppLanguages {
inline constexpr std::array<AppLanguage, 3> allCases { AppLanguage::en, AppLanguage::ru, AppLanguage::ka };
// Exactly "en", "ru" or "ka"; no case folding, no trimming.
std::optional<AppLanguage> fromRawValue(const QString& raw);
QString rawValue(AppLanguage language);
// The language's own name, the same in every interface language.
QString displayName(AppLanguage language);
} // namespace AppLanguages

// The shared holder of the interface language. `language` belongs to the main
// thread; code elsewhere reads the lock-protected mirror through currentLanguage().
//
// setLanguage() emits languageChanged before it updates the mirror that
// localized() and currentLanguage() read, so a slot connected to
// languageChanged must build its texts for the signal's argument
// (L10nText::choose(language, …)), never through localized(), which still
// answers in the old language at that moment.
class L10n : public QObject
{
    Q_OBJECT
    Q_PROPERTY(AppLanguage language READ language WRITE setLanguage NOTIFY languageChanged)

public:
    static L10n& shared();

    AppLanguage language() const { return m_language; }
    void setLanguage(AppLanguage language);

    // One locked read of the mirror; callers take one copy per message.
    static AppLanguage currentLanguage();

    static inline const char* settingsKey = "zarvelline.quor.appLanguage";

Q_SIGNALS:
    void languageAboutToChange(AppLanguage newLanguage);
    void languageChanged(AppLanguage language);

private:
    L10n();
    AppLanguage mirror() const;

    mutable std::mutex m_lock;
    // The copy every thread reads; updated after languageChanged.
    AppLanguage m_lockedMirror = AppLanguage::en; // guarded by m_lock
    // The main thread's value, the property's own.
    AppLanguage m_language = AppLanguage::en;
};

namespace L10nText {
// Picks the text for a language: the English literal, the Russian literal, or
// the Georgian text derived from the English one.
QString choose(AppLanguage language, const QString& en, const QString& ru);

// Picks one of three texts for a language, for the texts whose Georgian is a
// literal of its own (the guide, the permissions assistant, unit words).
template<typename Text> Text pick(AppLanguage language, const Text& en, const Text& ru, const Text& ka)
{
    switch (language) {
    case AppLanguage::en:
        return en;
    case AppLanguage::ru:
        return ru;
    case AppLanguage::ka:
        return ka;
    }
    return en;
}
} // namespace L10nText

// The text for the current language (one locked read of the mirror).
QString localized(const QString& en, const QString& ru);
