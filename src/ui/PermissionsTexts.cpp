/*
 * Supplies the permissions assistant's wording in English, Russian and Georgian. The text
 * functions switch on a card or step number and let L10nText::pick choose among three strings,
 * while catalogState() turns one flag into a state kind with its message. Nothing is stored and
 * the language comes in with each call, so a caller has to ask again after the language changes.
 * Some texts quote a button's label or describe behaviour found outside these functions, and those
 * have to be kept in step by hand.
 */
#include "ui/PermissionsTexts.h"

#include "ui/HelpViewParts.h"

namespace PermissionsTexts {

using HelpViews::teamID;

// The card is a plain int, so the compiler does not warn when a switch lacks one. A new card needs
// its own case here and, where it has an explanation or a button, in cardWhy() and cardAction() as
// well.
QString cardTitle(int card, AppLanguage language)
{
    switch (card) {
    // The folder in these titles is display text: the tilde is not expanded and no path is built
    // from it. If the install folder moves, the three strings have to be edited along with it.
    case installCard:
        return L10nText::pick<QString>(
            language, QStringLiteral("User Apps Folder (~/Applications/Zarvelline/)"),
            QStringLiteral("Папка программ пользователя (~/Applications/Zarvelline/)"),
            QStringLiteral("პროგრამების საქაღალდე (~/Applications/Zarvelline/)"));
    case foldersCard:
        return L10nText::pick<QString>(
            language, QStringLiteral("Downloads, Documents & Desktop (Files and Folders)"),
            QStringLiteral("Загрузки, Документы, Рабочий стол (Files and Folders)"),
            QStringLiteral("ჩამოტვირთვები, დოკუმენტები, სამუშაო მაგიდა (ფაილები და საქაღალდეები)"));
    case volumesCard:
        return L10nText::pick<QString>(language, QStringLiteral("External USB & Network Volumes (/Volumes)"),
                                       QStringLiteral("Внешние USB-флешки и диски (/Volumes)"),
                                       QStringLiteral("გარე USB დისკები და ფლეშკები (/Volumes)"));
    case loginCard:
        return L10nText::pick<QString>(language,
                                       QStringLiteral("Open at Login — Optional (Login Items & Extensions)"),
                                       QStringLiteral("Автозапуск при входе — по желанию (Login Items)"),
                                       QStringLiteral("ავტოგაშვება შესვლისას — სურვილისამებრ (Login Items)"));
    case catalogCard:
        return L10nText::pick<QString>(language,
                                       QStringLiteral("Ed25519 Catalog Signature & Reve-Dizeva Zevod"),
                                       QStringLiteral("Проверка подписи Ed25519 и Reve-Dizeva Zevod"),
                                       QStringLiteral("Ed25519 კატალოგის ხელმოწერა და Reve-Dizeva Zevod"));
    }
    // A number that matches no card gives a null string, not an error, so the caller would show a
    // blank title.
    return {};
}

// Explains why a card matters, for the four cards that concern folders, volumes and login. The
// catalog card has no case here and falls through to the empty string at the end, so a caller has
// to cope with an empty explanation.
QString cardWhy(int card, AppLanguage language)
{
    switch (card) {
    case installCard:
        // The compiler joins neighbouring literals without adding anything between them, so each
        // piece ends with its own space: "studio " and "Macs" become "studio Macs". Dropping that
        // space when rewrapping a text would run two words together.
        return L10nText::pick<QString>(
            language,
            QStringLiteral(
                "Where Zarvelline Quor puts installed apps, deltas, and rollbacks — works on studio "
                "Macs without admin password."),
            QStringLiteral("Сюда Zarvelline Quor ставит программы, дельты и копии для отката — работает на "
                           "студийных компьютерах без пароля администратора."),
            QStringLiteral("აქ ინახავს Zarvelline Quor პროგრამებს, დელტებს და დაბრუნების ასლებს — მუშაობს "
                           "სტუდიის კომპიუტერებზე ადმინის პაროლის გარეშე."));
    case foldersCard:
        return L10nText::pick<QString>(
            language,
            QStringLiteral("Used when installing from Local Folder catalog mode (air-gapped offline bundle "
                           "folder)."),
            QStringLiteral("Нужно при установке из локальной папки (офлайн-папка с программами)."),
            QStringLiteral("საჭიროა ლოკალური საქაღალდიდან დაყენებისას (ოფლაინ საქაღალდე პროგრამებით)."));
    case volumesCard:
        return L10nText::pick<QString>(
            language,
            QStringLiteral("Needed when an engineer brings a signed Zarvelline catalog & .dmg mirror on an "
                           "external SSD."),
            QStringLiteral("Нужно, когда инженер приносит подписанный каталог Zarvelline и копию .dmg на "
                           "внешнем SSD."),
            QStringLiteral("საჭიროა, როცა ინჟინერს მოაქვს ხელმოწერილი Zarvelline კატალოგი და .dmg ასლი გარე "
                           "SSD-ზე."));
    // This is a promise to the user about what runs in the background. Adding a launch agent or
    // daemon would make it untrue in three languages.
    case loginCard:
        return L10nText::pick<QString>(
            language,
            QStringLiteral("Quor runs NO background LaunchAgents or LaunchDaemons. Only the optional macOS "
                           "Login Item toggle puts Quor in the menu bar."),
            QStringLiteral("Quor не запускает фоновых LaunchAgents и LaunchDaemons. Только необязательный "
                           "автозапуск кладёт Quor в строку меню."),
            QStringLiteral("Quor არ უშვებს ფონურ LaunchAgents-ს ან LaunchDaemons-ს. მხოლოდ არასავალდებულო "
                           "ავტოგაშვება აყენებს Quor-ს მენიუს ზოლში."));
    }
    return {};
}

QString cardAction(int card, AppLanguage language)
{
    switch (card) {
    case installCard:
        return L10nText::pick<QString>(language, QStringLiteral("Open in Finder"),
                                       QStringLiteral("Открыть в Finder"),
                                       QStringLiteral("Finder-ში გახსნა"));
    // Both cards share one label, and step 0 in stepText() quotes it word for word in each
    // language. Rename the button here and that step has to change too, or it will send the user
    // to a button that is not there.
    case foldersCard:
    case volumesCard:
        return L10nText::pick<QString>(language, QStringLiteral("Request / Open Settings"),
                                       QStringLiteral("Попросить / Настройки"),
                                       QStringLiteral("მოთხოვნა / პარამეტრები"));
    case loginCard:
        return L10nText::pick<QString>(language, QStringLiteral("Open Login Items"),
                                       QStringLiteral("Настройки автозапуска"),
                                       QStringLiteral("შესვლის ელემენტების გახსნა"));
    case catalogCard:
        return L10nText::pick<QString>(language, QStringLiteral("Refresh Catalog"),
                                       QStringLiteral("Проверить каталог"),
                                       QStringLiteral("კატალოგის განახლება"));
    }
    return {};
}

// The flag is all this function knows, so a catalog not yet loaded and one that did not pass its
// check get the same message. A caller wanting to tell them apart has to bring the reason itself.
QuorPermissionState catalogState(bool verified, AppLanguage language)
{
    // Only the English message carries the team ID; the Russian and Georgian ones just say that
    // the check passed. The English string is put together on each verified call, whatever the
    // language, because arguments are evaluated before pick() runs.
    if (verified) {
        return { QuorPermissionState::Kind::ok,
                 L10nText::pick<QString>(
                     language, QStringLiteral("✓ Verified (Team ID ") + teamID() + QStringLiteral(")"),
                     QStringLiteral("✓ Подпись верна"), QStringLiteral("✓ შემოწმებულია")) };
    }
    return { QuorPermissionState::Kind::attention,
             L10nText::pick<QString>(language, QStringLiteral("Open catalog or click Refresh"),
                                     QStringLiteral("Загрузите каталог"),
                                     QStringLiteral("ჩატვირთეთ კატალოგი")) };
}

// There is no privacy pane on this desktop: a folder is refused by its owner
// and mode, or by a drive that is not (or no longer) mounted. The steps say
// what to look at; the request button opens the folder concerned.
QString stepText(int step, AppLanguage language)
{
    // Steps count from zero, so 0 to 3 have a text, and a number such as -1 or 4 gives an empty
    // string. The order matters to the reader: open the folder, check its owner and mode, check
    // the mount, then wait for the next check.
    switch (step) {
    case 0:
        return L10nText::pick<QString>(
            language,
            QStringLiteral("Click 'Request / Open Settings' — Quor opens the first folder it cannot read in "
                           "Finder."),
            QStringLiteral("Нажмите «Попросить / Настройки» — Quor откроет в Finder первую папку, которую "
                           "не может прочитать."),
            QStringLiteral("დააჭირეთ „მოთხოვნა / პარამეტრები“ — Quor Finder-ში გახსნის პირველ საქაღალდეს, "
                           "რომლის წაკითხვაც ვერ ხერხდება."));
    case 1:
        return L10nText::pick<QString>(
            language,
            QStringLiteral("Check the folder's owner and mode in its properties: it must belong to you and "
                           "allow you to read and open it."),
            QStringLiteral("Проверьте в свойствах папки владельца и права: папка должна принадлежать вам и "
                           "разрешать вам чтение и вход."),
            QStringLiteral("საქაღალდის თვისებებში შეამოწმეთ მფლობელი და უფლებები: ის თქვენი უნდა იყოს და "
                           "კითხვისა და გახსნის უფლებას უნდა გაძლევდეთ."));
    case 2:
        return L10nText::pick<QString>(
            language,
            QStringLiteral("A drive or network share? Check that it is mounted and that its mount lets your "
                           "user read it; mount it again if it does not answer."),
            QStringLiteral("Внешний диск или сетевая папка? Проверьте, что они подключены и что параметры "
                           "подключения дают вашему пользователю читать их; если не отвечают — подключите "
                           "заново."),
            QStringLiteral("გარე დისკი ან ქსელური საქაღალდე? შეამოწმეთ, რომ მიერთებულია და მიერთების "
                           "პარამეტრები თქვენს მომხმარებელს კითხვის უფლებას აძლევს; თუ არ პასუხობს, "
                           "ხელახლა მიაერთეთ."));
    // Names the 'Re-check' button and a check repeated every few seconds. If that label or the
    // timing changes, this text has to follow in each language.
    case 3:
        return L10nText::pick<QString>(
            language,
            QStringLiteral("Nothing to restart: this assistant checks again every few seconds, or at once "
                           "with 'Re-check'."),
            QStringLiteral("Перезапускать ничего не нужно: мастер проверяет снова каждые несколько секунд "
                           "или сразу по кнопке «Проверить снова»."),
            QStringLiteral("გადატვირთვა არ სჭირდება: ოსტატი ყოველ რამდენიმე წამში ამოწმებს ხელახლა, ან "
                           "მაშინვე — „ხელახლა შემოწმებით“."));
    }
    return {};
}

} // namespace PermissionsTexts
