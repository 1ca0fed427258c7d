// The quick guide's cards: what each section says, in the three languages.

#include "ui/HelpViewParts.h"
#include "ui/QuorGuideView.h"

using Section = QuorHelpRouter::GuideSection;
using HelpViews::teamID;

// Builds the quick guide's help text as card lists and picks the text for one language out of a
// card. A section goes into cards(), which returns its cards in order, each carrying English,
// Russian and Georgian wording side by side. The choice of language comes later, when title() or
// body() is called on a card, so one list can serve any of the three. The code keeps nothing
// between calls; the catalog address and the team ID are fetched from other helpers whenever the
// cards that show them are built.
QString QuorGuideView::Card::title(AppLanguage language) const
{
    // The texts go in as English, Russian, Georgian. All three are plain QStrings, so swapping two
    // would still compile and would show the wrong language.
    return L10nText::pick<QString>(language, titleEN, titleRU, titleKA);
}

QString QuorGuideView::Card::body(AppLanguage language) const
{
    // Same argument order as in title(), so a card's heading and text come out in the same
    // language: a request for Russian takes titleRU there and bodyRU here.
    return L10nText::pick<QString>(language, bodyEN, bodyRU, bodyKA);
}

// Static, so the texts can be had without creating the dialog. The list is built anew at each
// call: asking twice for one section gives equal texts but different ids, so an id kept from an
// earlier call won't match a card in a later list.
QList<QuorGuideView::Card> QuorGuideView::cards(Section section)
{
    // Captures nothing, so whatever a card shows must come in as an argument. The texts run
    // through all three titles first, then all three bodies, not title and body per language.
    const auto card
        = [](const char* badge, QuorTint tint, const QString& titleEN, const QString& titleRU,
             const QString& titleKA, const QString& bodyEN, const QString& bodyRU, const QString& bodyKA) {
              // Card is filled by position, so this order must follow the field order in the
              // struct: id, badge, tint, titles, bodies. Reordering the six text fields there
              // would compile and silently mix up the wording. fromUtf8 is needed because some
              // badges, such as "Δ" and "↩", take several bytes in UTF-8; it also copies the
              // characters, so the card doesn't depend on the pointer passed in.
              return Card { QUuid::createUuid(),
                            QString::fromUtf8(badge),
                            tint,
                            titleEN,
                            titleRU,
                            titleKA,
                            bodyEN,
                            bodyRU,
                            bodyKA };
          };
    // Shown in the titles of the first catalogSources card. Taking it from the router keeps the
    // three languages on the same address, with no copy of it in the texts.
    const QString address = QuorHelpRouter::publicCatalogAddress();
    // Display text only: nothing here opens the file or expands the tilde. The three audit log
    // bodies in the security section share this string, so a change of path needs just one edit
    // here.
    const QString auditLog = QStringLiteral("~/Library/Logs/Zarvelline Quor/audit.log");

    // Each case returns its complete list, so none falls through to the next, and the order inside
    // the braces is the order the caller receives.
    switch (section) {
    // The number of tools and their names are written into the wording, not computed. Adding or
    // removing a tool means editing the count in three titles, the names in the bodies, and the
    // permissionsFaq answer, which names the four in English and counts them in Russian and
    // Georgian.
    case Section::quickStart:
        return {
            card("1", QuorTint::blue, QStringLiteral("Install all 4 tools in one click — no admin password"),
                 QStringLiteral("Установка всех 4 утилит в один клик — без прав админа"),
                 QStringLiteral("4 პროგრამის დაყენება ერთი დაჭერით — ადმინის პაროლის გარეშე"),
                 QStringLiteral(
                     "Click Install next to Verrowind, Paxtollen, Meridosk, or Fennagrove. Everything goes "
                     "into ~/Applications/Zarvelline/ cleanly."),
                 QStringLiteral(
                     "Нажмите «Установить» рядом с Verrowind, Paxtollen, Meridosk или Fennagrove. Всё "
                     "аккуратно ставится в ~/Applications/Zarvelline/."),
                 QStringLiteral(
                     "დააჭირეთ „დაყენებას“ Verrowind-ის, Paxtollen-ის, Meridosk-ის ან Fennagrove-ის "
                     "გვერდით. ყველაფერი სუფთად ყენდება ~/Applications/Zarvelline/-ში.")),
            card("2", QuorTint::green, QStringLiteral("Launch directly or keep in the top menu bar"),
                 QStringLiteral("Запускайте из Quor или сверните в строку меню"),
                 QStringLiteral("გაშვება Quor-იდან ან ზედა მენიუს ზოლიდან"),
                 QStringLiteral(
                     "Each installed app shows Open and Reveal in Finder buttons right on its card, plus "
                     "quick shortcuts in the diamond menu bar icon."),
                 QStringLiteral(
                     "На карточке каждой установленной программы есть кнопки «Открыть» и «Показать в "
                     "Finder», а быстрые ссылки — в значке-ромбе в строке меню."),
                 QStringLiteral(
                     "ყოველი დაყენებული პროგრამის ბარათზეა ღილაკები „გახსნა“ და „Finder-ში ჩვენება“, "
                     "სწრაფი ბმულები კი მენიუს ზოლის რომბის ხატულაშია.")),
        };
    // The sizes in the first title, 11 MB and 6.2 GB, are fixed illustrations, not measurements of
    // a real update, and they must be kept equal in all three languages by hand.
    case Section::deltaAndRollback:
        return {
            card("Δ", QuorTint::teal, QStringLiteral("Why updates download 11 MB instead of 6.2 GB"),
                 QStringLiteral("Почему обновление качает 11 МБ вместо 6.2 ГБ"),
                 QStringLiteral("რატომ იტვირთება 11 მბ 6.2 გბ-ის ნაცვლად"),
                 QStringLiteral(
                     "Quor uses APFS copy-on-write delta patches (.delta.zip) over already-installed apps "
                     "like Verrowind and Paxtollen."),
                 QStringLiteral(
                     "Quor накладывает дельта-патчи (.delta.zip) поверх уже установленных программ, "
                     "например Verrowind и Paxtollen, — качаются только изменения."),
                 QStringLiteral(
                     "Quor უკვე დაყენებულ პროგრამებზე (მაგ. Verrowind, Paxtollen) მხოლოდ დელტა-პატჩებს "
                     "(.delta.zip) ადებს — იტვირთება მხოლოდ ცვლილებები.")),
            card("↩", QuorTint::orange,
                 QStringLiteral("Instant 1-click Rollback if you need yesterday's build"),
                 QStringLiteral("Мгновенный откат на прошлую версию в 1 клик"),
                 QStringLiteral("წინა ვერსიაზე დაბრუნება 1 დაჭერით"),
                 QStringLiteral(
                     "Before updating any app, Quor keeps the previous bundle safely in Rollbacks so you "
                     "can revert any tool mid-project in seconds."),
                 QStringLiteral(
                     "Перед обновлением Quor сохраняет прошлую версию — любую программу можно вернуть за "
                     "секунды, даже посреди проекта."),
                 QStringLiteral(
                     "განახლებამდე Quor წინა ვერსიას ინახავს — ნებისმიერი პროგრამის დაბრუნება წამებში "
                     "შეიძლება, პროექტის შუაშიც.")),
        };
    // One card per kind of source: public server, studio server, local folder. The bodies describe
    // rules such as private LAN addresses only, but nothing here applies them, so a change to the
    // source handling has to be repeated in this wording, three times per card.
    case Section::catalogSources:
        return {
            card(
                "1", QuorTint::blue, QStringLiteral("Public Server (") + address + QStringLiteral(")"),
                QStringLiteral("Публичный сервер (") + address + QStringLiteral(")"),
                QStringLiteral("საჯარო სერვერი (") + address + QStringLiteral(")"),
                QStringLiteral(
                    "Default mode for connected Macs: fetches signed catalog.json and downloads Apple "
                    "Notarized DMGs or delta patches over HTTPS."),
                QStringLiteral("Обычный режим для компьютеров с интернетом: подписанный catalog.json и "
                               "нотаризованные DMG или дельта-патчи по HTTPS."),
                QStringLiteral("ჩვეულებრივი რეჟიმი ინტერნეტიანი კომპიუტერისთვის: ხელმოწერილი catalog.json და "
                               "ნოტარიზებული DMG ან დელტა-პატჩები HTTPS-ით.")),
            card("2", QuorTint::indigo,
                 QStringLiteral("Studio LAN Server (Synology / NAS — 0 Internet, 0 SMB)"),
                 QStringLiteral("Локальный сервер студии (Synology / NAS — 0 интернета и без SMB)"),
                 QStringLiteral("სტუდიის NAS სერვერი (0 ინტერნეტი და 0 SMB)"),
                 QStringLiteral(
                     "Open Settings (gear icon) and select Studio LAN Server (e.g. "
                     "http://192.168.1.50:8088). Only private LAN IPs are allowed; any external URL is "
                     "blocked and logged."),
                 QStringLiteral(
                     "Откройте настройки (шестерёнка) и выберите локальный сервер студии (например, "
                     "http://192.168.1.50:8088). Разрешены только адреса локальной сети; внешний адрес "
                     "блокируется и пишется в журнал."),
                 QStringLiteral(
                     "გახსენით პარამეტრები (კბილანა) და აირჩიეთ სტუდიის სერვერი (მაგ. "
                     "http://192.168.1.50:8088). დაშვებულია მხოლოდ ლოკალური ქსელის მისამართები; გარე "
                     "მისამართი იბლოკება და ჟურნალში იწერება.")),
            card("3", QuorTint::purple, QStringLiteral("Local Folder (USB drive / air-gapped folder)"),
                 QStringLiteral("Локальная папка (флешка или папка без сети)"),
                 QStringLiteral("ლოკალური საქაღალდე (USB ან ოფლაინ საქაღალდე)"),
                 QStringLiteral(
                     "Reads catalog.json, catalog.json.sig, and offline .dmg/.delta.zip files directly "
                     "from disk with zero network calls."),
                 QStringLiteral(
                     "Читает catalog.json, catalog.json.sig и файлы .dmg/.delta.zip прямо с диска, без "
                     "обращений к сети."),
                 QStringLiteral(
                     "კითხულობს catalog.json-ს, catalog.json.sig-ს და .dmg/.delta.zip ფაილებს პირდაპირ "
                     "დისკიდან, ქსელის გარეშე.")),
        };
    // The braces give sealTitle its own scope. Without them the jump to the permissionsFaq label
    // would skip over its initialisation, which C++ rejects.
    case Section::security: {
        // Made only of technical names and the team ID, so there is nothing to translate and the
        // same string fills all three title slots. Asking teamID() for the value keeps the guide
        // from holding its own copy.
        const QString sealTitle = QStringLiteral("Ed25519 + SHA-256 + Team ID ") + teamID();
        return {
            card("✓", QuorTint::green, sealTitle, sealTitle, sealTitle,
                 QStringLiteral(
                     "Nothing is mounted or patched until Quor verifies the Ed25519 manifest signature, "
                     "exact SHA-256, Apple Notary ticket (spctl), and bundle Team ID."),
                 QStringLiteral(
                     "Ничего не монтируется и не обновляется, пока Quor не проверит подпись каталога "
                     "Ed25519, точный SHA-256, билет Apple Notary (spctl) и Team ID вашего Developer ID."),
                 QStringLiteral(
                     "არაფერი მონტაჟდება და ახლდება, სანამ Quor არ შეამოწმებს Ed25519 ხელმოწერას, ზუსტ "
                     "SHA-256-ს, Apple Notary ბილეთს (spctl) და Team ID-ს.")),
            card("0", QuorTint::indigo, QStringLiteral("Reve-Dizeva Zevod & Audit Log"),
                 QStringLiteral("Reve-Dizeva Zevod и журнал аудита"),
                 QStringLiteral("Reve-Dizeva Zevod და აუდიტის ჟურნალი"),
                 QStringLiteral(
                     "Every bundle is scanned for LaunchAgents/LaunchDaemons before launch. Every action is "
                     "logged in ")
                     + auditLog + QStringLiteral("."),
                 QStringLiteral(
                     "Перед запуском каждая программа проверяется на LaunchAgents/LaunchDaemons. Все "
                     "действия записываются в ")
                     + auditLog,
                 QStringLiteral(
                     "გაშვებამდე ყოველი პროგრამა მოწმდება LaunchAgents/LaunchDaemons-ზე. ყველა მოქმედება "
                     "იწერება აქ: ")
                     + auditLog),
        };
    }
    // The second card quotes the label of the footer button that leads to the permissions
    // assistant, once per language. If that label is reworded, these three bodies must change with
    // it, or readers will look for a button they can't find.
    case Section::permissionsFaq:
        return {
            card("?", QuorTint::orange,
                 QStringLiteral("Do Zarvelline tools upload any studio audio or scripts?"),
                 QStringLiteral("Отправляют ли программы звук или скрипты в сеть?"),
                 QStringLiteral("აგზავნის თუ არა პროგრამები აუდიოს ან სკრიპტებს ქსელში?"),
                 QStringLiteral(
                     "Never. Verrowind, Paxtollen, Meridosk, and Fennagrove work 100% offline. Only "
                     "Zarvelline Quor connects to fetch updates when configured."),
                 QStringLiteral(
                     "Никогда. Все четыре программы работают полностью офлайн. В сеть выходит только "
                     "Zarvelline Quor — за обновлениями, если это настроено."),
                 QStringLiteral("არასდროს. ოთხივე პროგრამა 100% ოფლაინ მუშაობს. ქსელს მხოლოდ Zarvelline Quor "
                                "უკავშირდება განახლებისთვის, თუ ეს დაყენებულია.")),
            card("!", QuorTint::blue,
                 QStringLiteral("macOS blocked access to Downloads or an external drive?"),
                 QStringLiteral("macOS не пускает в «Загрузки» или на флешку?"),
                 QStringLiteral("macOS ბლოკავს წვდომას საქაღალდეზე ან USB-ზე?"),
                 QStringLiteral(
                     "Click 'macOS Permissions…' below to open the guided Permissions Assistant: it shows "
                     "which folder is blocked and what to check."),
                 QStringLiteral("Нажмите «Разрешения macOS…» внизу — мастер разрешений покажет, какая папка "
                                "закрыта и что проверить."),
                 QStringLiteral("დააჭირეთ ქვემოთ „macOS ნებართვები…“ — ნებართვების ოსტატი გაჩვენებთ, რომელი "
                                "საქაღალდეა დაბლოკილი და რა შეამოწმოთ.")),
        };
    }
    // Reached only when the value matches none of the cases, for example a section added to the
    // enum without cards here; the caller then gets an empty list. With no default label,
    // compilers that check enum switches can warn about such a gap. Dropping this line would let
    // control run off the end of a function that must return a value, which is undefined
    // behaviour.
    return {};
}
