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
// currentLanguage() reads, so a slot connected to languageChanged must build
// its texts for the signal's argument or language() (L10nText::choose(language,
// …)), never through currentLanguage() or LocalizedText::current(), which still
// answer in the old language at that moment.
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

// The one way a text is chosen for a language. Every call site holds the
// English and the Russian text; Georgian is derived from the English one
// (LocalizationKA::translate), or is a literal of the call site's own.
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

// A user-visible text in every interface language, worded when it is shown.
// What happened (a failed check, a job's status line, a finished silent
// update) is kept as one of these, and each view words it in its own language
// every time it draws it: a language switch then re-words a message made
// before it, as a cell is worded at paint time rather than when its data came.
// An immutable value: it crosses threads freely.
class LocalizedText
{
public:
    // The empty text, in every language.
    LocalizedText() = default;
    // A text that reads the same in every language: an English-only message,
    // a tool's output, a platform error.
    explicit LocalizedText(QString sameInEveryLanguage);
    // The English and the Russian literal; Georgian is derived from the
    // English text (with its variable parts in place).
    LocalizedText(QString en, QString ru);
    // The three literals, for a text whose Georgian is a literal of its own.
    LocalizedText(QString en, QString ru, QString ka);

    QString text(AppLanguage language) const;
    // Worded in the language of the holder's mirror (one locked read), for
    // code off the main thread that keeps one wording: a log line, an error
    // message.
    QString current() const;
    // This text followed by `tail`, which no language translates (a tool's
    // output): the Georgian form is derived from this text alone.
    LocalizedText followedBy(const QString& tail) const;

    bool isEmpty() const { return m_en.isEmpty() && m_ru.isEmpty() && m_ka.value_or(QString()).isEmpty(); }
    bool operator==(const LocalizedText& other) const = default;

private:
    QString m_en;
    QString m_ru;
    // Absent: derived from m_en when asked for.
    std::optional<QString> m_ka;
};
