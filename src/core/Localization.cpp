/*
 * Keeps the interface language and words user-visible texts in it. The first call of
 * L10n::shared() loads the stored code, and setLanguage() changes, announces and saves it. A
 * LocalizedText carries its wordings along and picks one when asked, deriving the Georgian from
 * the English unless it was given.
 */
#include "core/Localization.h"

#include "core/LocalizationKA.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>

namespace AppLanguages {

std::optional<AppLanguage> fromRawValue(const QString& raw)
{
    for (AppLanguage language : allCases) {
        if (raw == rawValue(language)) {
            return language;
        }
    }
    return std::nullopt;
}

QString rawValue(AppLanguage language)
{
    switch (language) {
    case AppLanguage::en:
        return QStringLiteral("en");
    case AppLanguage::ru:
        return QStringLiteral("ru");
    case AppLanguage::ka:
        return QStringLiteral("ka");
    }
    // Reached only by a value outside the enumerators.
    return QStringLiteral("en");
}

QString displayName(AppLanguage language)
{
    switch (language) {
    case AppLanguage::en:
        return QStringLiteral("English");
    case AppLanguage::ru:
        return QStringLiteral("Русский");
    case AppLanguage::ka:
        return QStringLiteral("ქართული");
    }
    return QStringLiteral("English");
}

} // namespace AppLanguages

// The mirror is written without the lock because no other thread can reach the object until
// shared() has finished creating it.
L10n::L10n()
{
    const auto defaults = platform::openUserDefaults();
    AppLanguage stored = AppLanguage::en;
    if (const auto text = platform::readString(*defaults, QString::fromLatin1(settingsKey))) {
        stored = AppLanguages::fromRawValue(*text).value_or(AppLanguage::en);
    }
    // Nothing is written back: a missing key stays missing until the user chooses.
    m_lockedMirror = stored;
    m_language = stored;
    // Whichever thread creates the holder, it belongs to the main thread.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        moveToThread(app->thread());
    }
}

L10n& L10n::shared()
{
    // A function-local static is a thread-safe one-time initialisation.
    static L10n* instance = new L10n();
    // The holder is never deleted, so it stays usable while other static objects are destroyed.
    return *instance;
}

void L10n::setLanguage(AppLanguage language)
{
    Q_EMIT languageAboutToChange(language);
    m_language = language;
    Q_EMIT languageChanged(language);
    {
        // Taken only after the signals: m_lock is not recursive, so a slot calling
        // currentLanguage() under it would deadlock.
        std::lock_guard guard(m_lock);
        m_lockedMirror = m_language;
    }
    platform::openUserDefaults()->setValue(QString::fromLatin1(settingsKey),
                                           AppLanguages::rawValue(language));
}

AppLanguage L10n::mirror() const
{
    std::lock_guard guard(m_lock);
    return m_lockedMirror;
}

AppLanguage L10n::currentLanguage()
{
    return shared().mirror();
}

namespace L10nText {

QString choose(AppLanguage language, const QString& en, const QString& ru)
{
    switch (language) {
    case AppLanguage::en:
        return en;
    case AppLanguage::ru:
        return ru;
    case AppLanguage::ka:
        return LocalizationKA::translate(en);
    }
    return en;
}

} // namespace L10nText

// Members initialise in declaration order, so the move has to stay with m_ka, the last one.
LocalizedText::LocalizedText(QString sameInEveryLanguage)
    : m_en(sameInEveryLanguage)
    , m_ru(sameInEveryLanguage)
    , m_ka(std::move(sameInEveryLanguage))
{
}

LocalizedText::LocalizedText(QString en, QString ru)
    : m_en(std::move(en))
    , m_ru(std::move(ru))
{
}

LocalizedText::LocalizedText(QString en, QString ru, QString ka)
    : m_en(std::move(en))
    , m_ru(std::move(ru))
    , m_ka(std::move(ka))
{
}

QString LocalizedText::text(AppLanguage language) const
{
    // A given Georgian text wins even when it is empty; only an absent one is derived.
    if (m_ka) {
        return L10nText::pick(language, m_en, m_ru, *m_ka);
    }
    return L10nText::choose(language, m_en, m_ru);
}

QString LocalizedText::current() const
{
    return text(L10n::currentLanguage());
}

// The result always stores its Georgian form, so a later text() call does not send the tail
// through translation.
LocalizedText LocalizedText::followedBy(const QString& tail) const
{
    return LocalizedText(m_en + tail, m_ru + tail, text(AppLanguage::ka) + tail);
}
