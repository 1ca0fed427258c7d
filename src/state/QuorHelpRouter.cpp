/*
 * Holds which help sheet is open and which guide section is selected, and supplies the name,
 * symbol, tint and texts of each section. The openers go through the setters, which store a value
 * and emit its signal only on a change, and then ask for activation. The section functions are
 * static switches that read no instance state. A new section needs a case in each of them and an
 * entry in allSections.
 */
#include "state/QuorHelpRouter.h"

#include "config/QuorBuildConfig.h"

#include <QCoreApplication>

using namespace Qt::Literals::StringLiterals;

QuorHelpRouter::QuorHelpRouter()
{
    // Whichever code touches the router first, it belongs to the main thread.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // An object can only be moved away from the thread it lives in, which holds here because
        // it has just been made on the calling thread. Without an application object it stays
        // there.
        moveToThread(app->thread());
    }
}

QuorHelpRouter& QuorHelpRouter::shared()
{
    // Kept for the life of the process: menus and windows come and go around it.
    static QuorHelpRouter* instance = new QuorHelpRouter();
    return *instance;
}

// An unchanged value returns early, so a view that writes back the value it was just told about
// starts no signal loop. The member is set before the signal, so a slot that calls showGuide()
// reads the new value. The other two setters keep the same order.
void QuorHelpRouter::setShowGuide(bool show)
{
    if (m_showGuide == show) {
        return;
    }
    m_showGuide = show;
    Q_EMIT showGuideChanged(show);
}

void QuorHelpRouter::setShowPermissions(bool show)
{
    if (m_showPermissions == show) {
        return;
    }
    m_showPermissions = show;
    Q_EMIT showPermissionsChanged(show);
}

void QuorHelpRouter::setGuideSection(GuideSection section)
{
    if (m_guideSection == section) {
        return;
    }
    m_guideSection = section;
    Q_EMIT guideSectionChanged(section);
}

void QuorHelpRouter::openGuide()
{
    // The guide always opens on its first section, wherever it was left.
    setGuideSection(GuideSection::quickStart);
    // The section is set before this, so the guide appears already on it. If the guide was left
    // open on security, the call emits guideSectionChanged, no showGuideChanged, and still
    // activationRequested.
    setShowGuide(true);
    Q_EMIT activationRequested();
}

void QuorHelpRouter::openPermissions()
{
    setShowPermissions(true);
    Q_EMIT activationRequested();
}

// There is no default label, so a compiler that checks enum switches can point out a forgotten
// section. The return after the switch catches a value outside the enum.
QString QuorHelpRouter::rawValue(GuideSection section)
{
    switch (section) {
    case GuideSection::quickStart:
        return QStringLiteral("quickStart");
    case GuideSection::deltaAndRollback:
        return QStringLiteral("deltaAndRollback");
    case GuideSection::catalogSources:
        return QStringLiteral("catalogSources");
    case GuideSection::security:
        return QStringLiteral("security");
    case GuideSection::permissionsFaq:
        return QStringLiteral("permissionsFaq");
    }
    return QStringLiteral("quickStart");
}

// Reverses rawValue by trying it on each entry of allSections, so no second table of names has to
// be kept in step. The comparison is exact: "security" gives that section, "Security" gives
// nullopt.
std::optional<QuorHelpRouter::GuideSection> QuorHelpRouter::sectionFromRawValue(const QString& raw)
{
    for (GuideSection section : allSections) {
        if (raw == rawValue(section)) {
            return section;
        }
    }
    return std::nullopt;
}

QString QuorHelpRouter::symbolName(GuideSection section)
{
    switch (section) {
    case GuideSection::quickStart:
        return QStringLiteral("bolt.fill");
    case GuideSection::deltaAndRollback:
        return QStringLiteral("arrow.triangle.2.circlepath.circle.fill");
    case GuideSection::catalogSources:
        return QStringLiteral("server.rack");
    case GuideSection::security:
        return QStringLiteral("checkmark.shield.fill");
    case GuideSection::permissionsFaq:
        return QStringLiteral("hand.raised.fill");
    }
    return {};
}

QuorTint QuorHelpRouter::tint(GuideSection section)
{
    switch (section) {
    case GuideSection::quickStart:
        return QuorTint::green;
    case GuideSection::deltaAndRollback:
        return QuorTint::teal;
    case GuideSection::catalogSources:
        return QuorTint::blue;
    case GuideSection::security:
        return QuorTint::indigo;
    case GuideSection::permissionsFaq:
        return QuorTint::orange;
    }
    return QuorTint::secondary;
}

// The leading number is part of each text and follows the order of allSections, so moving a
// section means renumbering its title in all three languages.
QString QuorHelpRouter::title(GuideSection section, AppLanguage language)
{
    switch (section) {
    case GuideSection::quickStart:
        return L10nText::pick<QString>(language, u"1. 30-Second Start"_s, u"1. Старт за 30 сек"_s,
                                       u"1. სტარტი 30 წამში"_s);
    case GuideSection::deltaAndRollback:
        return L10nText::pick<QString>(language, u"2. Delta Updates & Rollback"_s, u"2. Дельты и откат"_s,
                                       u"2. დელტა და დაბრუნება"_s);
    case GuideSection::catalogSources:
        return L10nText::pick<QString>(language, u"3. Public / NAS / Folder"_s, u"3. Серверы и NAS студии"_s,
                                       u"3. საჯარო / NAS / საქაღალდე"_s);
    case GuideSection::security:
        return L10nText::pick<QString>(language, u"4. Signatures & Safety"_s, u"4. Подписи и ИБ"_s,
                                       u"4. ხელმოწერები და უსაფრთხოება"_s);
    case GuideSection::permissionsFaq:
        return L10nText::pick<QString>(language, u"5. Permissions & FAQ"_s, u"5. Разрешения и FAQ"_s,
                                       u"5. ნებართვები და კითხვები"_s);
    }
    return {};
}

QString QuorHelpRouter::subtitle(GuideSection section, AppLanguage language)
{
    switch (section) {
    case GuideSection::quickStart:
        return L10nText::pick<QString>(
            language,
            u"Install, launch, and update all Zarvelline tools from one portal without admin rights."_s,
            u"Устанавливайте, запускайте и обновляйте все программы Zarvelline без прав администратора."_s,
            u"დააყენეთ, გაუშვით და განაახლეთ Zarvelline პროგრამები ადმინის უფლებების გარეშე."_s);
    case GuideSection::deltaAndRollback:
        return L10nText::pick<QString>(
            language, u"Download only changed megabytes via APFS copy-on-write and roll back in one click."_s,
            u"Скачиваются только изменившиеся мегабайты (APFS), а прошлую версию всегда можно вернуть."_s,
            u"იტვირთება მხოლოდ შეცვლილი მეგაბაიტები (APFS) და წინა ვერსიის დაბრუნება ერთი ღილაკითაა."_s);
    case GuideSection::catalogSources:
        // The English text is put together here because it carries the catalog host from the build
        // configuration. English has already returned when the pick below is reached, so that call
        // serves the other languages.
        if (language == AppLanguage::en) {
            return QStringLiteral("Work via ") + publicCatalogAddress()
                + QStringLiteral(", an air-gapped studio Synology/NAS HTTP mirror, or USB drive.");
        }
        return L10nText::pick<QString>(
            language, u""_s,
            u"Работайте через интернет, локальный NAS студии (без интернета и SMB) или с флешки."_s,
            u"იმუშავეთ ინტერნეტით, სტუდიის ლოკალური NAS სერვერით (0 ინტერნეტი/SMB) ან USB საქაღალდიდან."_s);
    case GuideSection::security:
        return L10nText::pick<QString>(
            language,
            u"Every manifest is Ed25519-signed; every .dmg/.delta.zip is Apple Notarized & SHA-256 checked."_s,
            u"Каталог подписан Ed25519, каждый пакет проверен по SHA-256, Apple Notary и Reve-Dizeva Zevod."_s,
            u"კატალოგი ხელმოწერილია Ed25519-ით; თითოეული პაკეტი მოწმდება SHA-256 და Apple Notarization-ით."_s);
    case GuideSection::permissionsFaq:
        return L10nText::pick<QString>(
            language, u"Simple explanation of macOS folders, install location, and Launch at Login."_s,
            u"Понятное объяснение папок macOS, места установки и автозапуска в строке меню."_s,
            u"macOS საქაღალდეების, ინსტალაციის ადგილისა და ავტოგაშვების მარტივი ახსნა."_s);
    }
    return {};
}

// Only the scheme is put in front; the configured host follows unchanged, with no slash added.
QString QuorHelpRouter::publicCatalogAddress()
{
    return QStringLiteral("https://") + QString::fromUtf8(quor::build::kCatalogHost);
}
