/*
 * Turns an English interface text into Georgian, with the English text itself as the key. Two hash
 * tables of fixed texts are tried first, then an ordered list of pattern rules for texts that
 * carry a name, a number or a path; when nothing fits, the English comes back unchanged. Tables
 * and rules are built on first use and not modified afterwards, so several threads can read them
 * without a lock. An English text reworded where it is used drops out of translation silently
 * until its key or rule here is reworded the same way.
 */
#include "core/LocalizationKA.h"

#include "config/QuorBuildConfig.h"

#include <QHash>
#include <QStringView>
#include <optional>
#include <type_traits>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace LocalizationKA {

namespace {

using Table = QHash<QString, QString>;

// One fixed text. The English side is the complete string that translate() will be given, because
// the lookup is by equality: case, punctuation and trailing spaces all count. "Check for updates"
// and "Check for Updates" therefore have an entry each.
struct Pair
{
    QString english;
    QString georgian;
};

// Every table holds exactly this many entries; the two tables share no key.
constexpr std::size_t kTableSize = 61;

// The host stands inside keys as well as translations, so a text composed elsewhere is found only
// if it was built with the same host value.
QString catalogHost()
{
    return QString::fromUtf8(quor::build::kCatalogHost);
}

// Goes into the keys of the licence line, the verified badge and the security summary, so the same
// condition holds: the caller's text must carry the same ID.
QString teamID()
{
    return QString::fromUtf8(quor::build::kTeamID);
}

// The array is taken by reference so that N is deduced from the entries written; a plain pointer
// would lose the count.
template<std::size_t N> Table makeTable(const Pair (&pairs)[N])
{
    // Checked at compile time. One entry added to part1() alone makes N 62 and stops the build,
    // and since both tables share the constant, they have to grow or shrink together.
    static_assert(N == kTableSize);
    Table table;
    table.reserve(qsizetype(N));
    for (const Pair& pair : pairs) {
        // insert() replaces the value of a key that is already present, so an English text listed
        // twice would keep its last translation and leave the table one entry short.
        table.insert(pair.english, pair.georgian);
    }
    // Catches that shortfall: 61 pairs with one repeated key leave 60 entries. It is active only
    // where assertions are enabled, so after editing a table, run such a build far enough to look
    // up a Georgian text.
    Q_ASSERT(table.size() == qsizetype(N));
    return table;
}

// Built on first use only, so the English and Russian interfaces never pay for it.
const Table& part1()
{
    // The lambda runs once, and C++ makes other threads wait for it, so the first lookups may come
    // from several threads together. In debug builds part2() calls part1() while building itself.
    // A call in the other direction would enter an initialiser that is still running, which is
    // undefined behaviour.
    static const Table table = [] {
        const QString host = catalogHost();
        const QString team = teamID();
        // Part of the key of the acceptance text. Raising the constant changes key and translation
        // together, and the text on screen is found as long as it is composed from the same
        // constant.
        const QString eulaVersion = QString::fromUtf8(quor::build::kEULAVersion);
        // The maker named in the agreement, in Latin and in Georgian script.
        const QString maker = QString::fromUtf8(quor::build::kMakerName);
        // Used only on the Georgian side of the pairs; the keys carry the Latin form.
        const QString makerKA = QString::fromUtf8(quor::build::kMakerNameGeorgian);
        // Entries with a variable in them are joined into complete strings here, so they are found
        // by plain equality like the rest. The two that end in "failed: " match the bare lead-in
        // only. With a detail appended the string is a different key, so the detail has to be
        // added after translation.
        const Pair pairs[] = {
            { u"Cancelled by user"_s, u"მომხმარებლის მიერ გაუქმდა"_s },
            { u"Code signature verification failed: "_s, u"კოდის ხელმოწერის შემოწმება ვერ მოხერხდა: "_s },
            { u"Gatekeeper notarization check failed: "_s,
              u"Apple-ის ნოტარიზაციის შემოწმება ვერ მოხერხდა: "_s },
            { u"License & Security Agreement (EULA)"_s, u"სალიცენზიო და უსაფრთხოების შეთანხმება (EULA)"_s },
            { u"Freeware · "_s + maker + u" (Zarvelline) · Team ID "_s + team,
              u"უფასო პროგრამა · "_s + makerKA + u" (Zarvelline) · Team ID "_s + team },
            { u"1. Independent Freeware Project: Zarvelline Quor and all Zarvelline utilities are "
              u"independent "
              u"freeware developed by "_s
                  + maker
                  + u". They are not affiliated with, sponsored by, or endorsed by any studio, employer, "
                    u"broadcaster, or software vendor."_s,
              u"1. დამოუკიდებელი უფასო პროექტი: Zarvelline Quor და Zarvelline-ის ყველა უტილიტა დამოუკიდებელი "
              u"უფასო პროგრამებია, რომლებსაც ქმნის "_s
                  + makerKA
                  + u". ისინი არ არის დაკავშირებული არცერთ სტუდიასთან, დამსაქმებელთან, მაუწყებელთან ან "
                    u"პროგრამული უზრუნველყოფის მომწოდებელთან და არც მათ მიერ ფინანსდება ან მოწონებულია."_s },
            { u"2. Network & Data Safety: Online mode connects solely through read-only HTTPS GET/HEAD "
              u"requests "
              u"to "_s
                  + host
                  + u", while the air-gapped Local Folder mode makes no network requests at all. Zarvelline "
                    u"Quor "
                    u"verifies Ed25519-signed catalogs, requires Apple notarization and performs Zero-Daemon "
                    u"checks before installing into ~/Applications/Zarvelline/ without administrator rights. "
                    u"Zero studio audio, video, scripts, or telemetry ever leave your Mac."_s,
              u"2. ქსელისა და მონაცემების უსაფრთხოება: ონლაინ რეჟიმი უკავშირდება მხოლოდ "_s + host
                  + u"-ს, მხოლოდ წაკითხვის HTTPS GET/HEAD მოთხოვნებით, ხოლო იზოლირებული ლოკალური საქაღალდის "
                    u"რეჟიმი ქსელურ მოთხოვნებს საერთოდ არ აგზავნის. Zarvelline Quor ამოწმებს Ed25519-ით "
                    u"ხელმოწერილ კატალოგებს, მოითხოვს Apple-ის ნოტარიზაციას და ამოწმებს დემონების "
                    u"არარსებობას, სანამ უტილიტას ~/Applications/Zarvelline/-ში ადმინისტრატორის უფლებების "
                    u"გარეშე დააინსტალირებს. სტუდიის აუდიო, ვიდეო, სკრიპტები და ტელემეტრია არასოდეს ტოვებს "
                    u"თქვენს Mac-ს."_s },
            { u"3. Backups & Final QC Responsibility: The user is solely responsible for backing up sessions "
              u"and source files before running any utility, for final quality control (QC) before delivery, "
              u"and for following the IT rules of their workstation."_s,
              u"3. სარეზერვო ასლები და საბოლოო QC: მომხმარებელი სრულად არის პასუხისმგებელი სესიებისა და "
              u"საწყისი ფაილების სარეზერვო ასლებზე ნებისმიერი უტილიტის გაშვებამდე, საბოლოო ხარისხის "
              u"კონტროლზე (QC) ჩაბარებამდე და თავისი სამუშაო სადგურის IT წესების დაცვაზე."_s },
            { u"4. AS IS & Liability Cap ($0 USD): All Zarvelline software is provided \"AS IS\", without "
              u"warranty of any kind, express or implied. Maximum aggregate liability is $0 USD."_s,
              u"4. „როგორც არის“ (AS IS) და პასუხისმგებლობის ზღვარი ($0 USD): Zarvelline-ის მთელი "
              u"პროგრამული უზრუნველყოფა მოწოდებულია „როგორც არის“, ყოველგვარი პირდაპირი თუ ნაგულისხმევი "
              u"გარანტიის გარეშე. მაქსიმალური ჯამური პასუხისმგებლობა $0 USD-ია."_s },
            { u"Read full EULA on "_s + host, u"სრული EULA-ს ნახვა "_s + host + u"-ზე"_s },
            { u"I accept the terms of the Zarvelline freeware licence (EULA, version "_s + eulaVersion
                  + u") and the security rules"_s,
              u"ვეთანხმები Zarvelline-ის უფასო ლიცენზიის (EULA, ვერსია "_s + eulaVersion
                  + u") პირობებს და უსაფრთხოების წესებს"_s },
            { u"Quit"_s, u"გასვლა"_s },
            { u"Accept & Continue"_s, u"მიღება და გაგრძელება"_s },
            { u"Ed25519 Verified ✓ · Air-Gapped Local Folder"_s,
              u"Ed25519 დადასტურებულია ✓ · იზოლირებული ლოკალური საქაღალდე"_s },
            { u"Ed25519 Verified ✓ · Studio LAN Server"_s,
              u"Ed25519 დადასტურებულია ✓ · სტუდიის LAN სერვერი"_s },
            { u"Ed25519 Verified ✓ · Team ID "_s + team, u"Ed25519 დადასტურებულია ✓ · Team ID "_s + team },
            { u"All"_s, u"ყველა"_s },
            { u"Installed"_s, u"დაინსტალირებული"_s },
            { u"Available"_s, u"ხელმისაწვდომი"_s },
            { u"Your Zarvelline tools — always fresh, always safe"_s,
              u"თქვენი Zarvelline-ის უტილიტები — ყოველთვის ახალი, ყოველთვის უსაფრთხო"_s },
            { u"Verified"_s, u"დადასტურებული"_s },
            { u"Unverified"_s, u"დაუდასტურებელი"_s },
            { u"Check for updates"_s, u"განახლებების შემოწმება"_s },
            { u"Check for Updates"_s, u"განახლებების შემოწმება"_s },
            { u"Preferences & Auto-Updates"_s, u"პარამეტრები და ავტოგანახლება"_s },
            { u"Dismiss"_s, u"დახურვა"_s },
            { u"Updating tools quietly in background…"_s, u"უტილიტების ფონური განახლება…"_s },
            { u"Updates will install automatically after you close running apps — your work won't be "
              u"interrupted."_s,
              u"განახლებები ავტომატურად დაინსტალირდება გაშვებული აპლიკაციების დახურვის შემდეგ — თქვენი "
              u"სამუშაო არ შეწყდება."_s },
            { u"All installed tools are up to date"_s, u"ყველა დაინსტალირებული უტილიტა განახლებულია"_s },
            { u"Auto-update: On"_s, u"ავტოგანახლება: ჩართულია"_s },
            { u"Auto-update: Off"_s, u"ავტოგანახლება: გამორთულია"_s },
            { u"· Checked just now"_s, u"· შემოწმდა ახლახან"_s },
            { u"No tools match this filter yet."_s, u"ამ ფილტრს ჯერ არცერთი უტილიტა არ შეესაბამება."_s },
            { u"Show All Tools"_s, u"ყველა უტილიტის ჩვენება"_s },
            { u"Loading verified catalog from "_s + host + u"…"_s,
              u"დადასტურებული კატალოგის ჩატვირთვა "_s + host + u"-დან…"_s },
            { u"Click Refresh to load the verified Zarvelline catalog"_s,
              u"დააჭირეთ „განახლებას“, რომ ჩაიტვირთოს Zarvelline-ის დადასტურებული კატალოგი"_s },
            { u"Refresh Catalog"_s, u"კატალოგის განახლება"_s },
            { u"Apps Folder"_s, u"აპლიკაციების საქაღალდე"_s },
            { u"Security"_s, u"უსაფრთხოება"_s },
            { u"Minimizes to menu bar on close · Silent updates active"_s,
              u"დახურვისას იკეცება მენიუს ზოლში · ჩუმი განახლებები აქტიურია"_s },
            { u"Minimizes to menu bar on close · Auto-updates paused"_s,
              u"დახურვისას იკეცება მენიუს ზოლში · ავტოგანახლება შეჩერებულია"_s },
            { u"Quits when window closes"_s, u"ფანჯრის დახურვისას პროგრამა იხურება"_s },
            { u"Quor Preferences"_s, u"Zarvelline Quor-ის პარამეტრები"_s },
            { u"Background & Silent Updates"_s, u"ფონური მუშაობა და ჩუმი განახლებები"_s },
            { u"Automatically update installed tools silently"_s,
              u"დაინსტალირებული უტილიტების ავტომატური ჩუმი განახლება"_s },
            { u"Checks for updates automatically and waits until running tools are closed."_s,
              u"ავტომატურად ამოწმებს განახლებებს და ელოდება გაშვებული უტილიტების დახურვას."_s },
            { u"Check frequency:"_s, u"შემოწმების სიხშირე:"_s },
            { u"Every 30 minutes"_s, u"ყოველ 30 წუთში"_s },
            { u"Every 1 hour"_s, u"ყოველ საათში"_s },
            { u"Every 4 hours"_s, u"ყოველ 4 საათში"_s },
            { u"Every 12 hours"_s, u"ყოველ 12 საათში"_s },
            { u"Once a day"_s, u"დღეში ერთხელ"_s },
            { u"Notify after silent update"_s, u"შეტყობინება ჩუმი განახლების შემდეგ"_s },
            { u"Keep running in menu bar when closed"_s, u"დახურვისას მენიუს ზოლში მუშაობის გაგრძელება"_s },
            { u"Closing the window hides the Dock icon and keeps Quor in the top menu bar."_s,
              u"ფანჯრის დახურვა მალავს Dock-ის ხატულას და ტოვებს Quor-ს ზედა მენიუს ზოლში."_s },
            { u"Start minimized in menu bar"_s, u"მენიუს ზოლში ჩაკეცილად გაშვება"_s },
            { u"Launch Zarvelline Quor at login"_s, u"Zarvelline Quor-ის გაშვება სისტემაში შესვლისას"_s },
            { u"Available when launched from Zarvelline Quor.app bundle."_s,
              u"ხელმისაწვდომია Zarvelline Quor.app პაკეტიდან გაშვებისას."_s },
            { u"Please allow Zarvelline Quor in macOS Login Items."_s,
              u"დაუშვით Zarvelline Quor macOS-ის შესვლის ელემენტებში."_s },
            { u"Open Login Items"_s, u"შესვლის ელემენტების გახსნა"_s },
            { u"No Admin Password Needed"_s, u"ადმინისტრატორის პაროლი საჭირო არ არის"_s },
        };
        // The array ends with this lambda; the table holds its own QString values and does not
        // refer back to it.
        return makeTable(pairs);
    }();
    return table;
}

// Consulted by translate() only after part1() has missed, so it is built at the first such miss
// and not together with the first table.
const Table& part2()
{
    static const Table table = [] {
        const QString host = catalogHost();
        const QString team = teamID();
        // Case separates keys here too: "Resume download" and "Resume Download" are two entries,
        // and so are the Pause pair. The five-point security summary is a single key including its
        // line breaks, so moving one "\n" in the English text is enough to miss it.
        const Pair pairs[] = {
            { u"Unlike classic system installers, Zarvelline Quor updates tools silently inside "
              u"~/Applications/Zarvelline/ without admin credentials or privileged daemons — verifying "
              u"Ed25519, "
              u"SHA-256 and Apple Developer ID on every update."_s,
              u"კლასიკური სისტემური ინსტალატორებისგან განსხვავებით, Zarvelline Quor უტილიტებს ჩუმად "
              u"ანახლებს ~/Applications/Zarvelline/-ში, ადმინისტრატორის მონაცემებისა და პრივილეგირებული "
              u"დემონების გარეშე — ყოველ განახლებაზე ამოწმებს Ed25519-ს, SHA-256-ს და Apple Developer ID-ს."_s },
            { u"Release Channel & Language"_s, u"რელიზების არხი და ენა"_s },
            { u"Release Channel:"_s, u"რელიზების არხი:"_s },
            { u"Studio Access Key"_s, u"სტუდიის წვდომის გასაღები"_s },
            { u"0% internet on workstations, 0% SMB mounting needed. Accepts only private studio LAN IPv4 "
              u"(10.x, 172.16–31.x, 192.168.x) or .local servers, while still enforcing Ed25519 + SHA-256 + "
              u"Apple Notarization."_s,
              u"სამუშაო სადგურებზე 0% ინტერნეტი, SMB-ის მიერთება საჭირო არ არის. იღებს მხოლოდ სტუდიის კერძო "
              u"LAN IPv4 (10.x, 172.16–31.x, 192.168.x) ან .local სერვერებს და ამავდროულად ამოწმებს "
              u"Ed25519 + SHA-256 + Apple-ის ნოტარიზაციას."_s },
            { u"/Volumes/DararoZivaze/Zarvelline"_s, u"/Volumes/DararoZivaze/Zarvelline"_s },
            { u"Choose Folder…"_s, u"საქაღალდის არჩევა…"_s },
            { u"100% Air-Gapped mode: 0 network traffic. Reads catalog.json, catalog.json.sig, and .dmg "
              u"packages directly from the studio's local/SMB folder with full Ed25519 + SHA-256 + Apple "
              u"Notarization checks."_s,
              u"100% იზოლირებული რეჟიმი: 0 ქსელური ტრაფიკი. catalog.json-ს, catalog.json.sig-ს და .dmg "
              u"პაკეტებს კითხულობს პირდაპირ სტუდიის ლოკალური/SMB საქაღალდიდან, Ed25519 + SHA-256 + "
              u"Apple-ის ნოტარიზაციის სრული შემოწმებით."_s },
            { u"Interface Language:"_s, u"ინტერფეისის ენა:"_s },
            { u"Done"_s, u"მზადაა"_s },
            { u"Select Mirror Folder"_s, u"სარკის საქაღალდის არჩევა"_s },
            { u"Security Architecture & IT Audit"_s, u"უსაფრთხოების არქიტექტურა და IT აუდიტი"_s },
            { u"Close"_s, u"დახურვა"_s },
            { u"1. Domain Allowlist / Air-Gap: Online mode allows only HTTPS GET/HEAD to "_s + host
                  + u" (port 443); Studio LAN Server (NAS) allows only private RFC-1918 / .local LAN "
                    u"addresses "
                    u"(0 internet, 0 SMB); Local Folder uses 0 network requests.\n"
                    u"2. Manifest Integrity: Curve25519 Ed25519 signature verified against pinned public "
                    u"key.\n"
                    u"3. Mandatory Apple Notarization + Team ID: Every package passes SHA-256, codesign "
                    u"--verify "
                    u"--deep --strict, TeamIdentifier="_s
                  + team
                  + u", and spctl --assess.\n"
                    u"4. Zero-Daemon Bundle Gate: Rejects any bundle containing LaunchDaemons, LaunchAgents, "
                    u"SystemExtensions, or embedded .pkg installers.\n"
                    u"5. Zero Admin Privileges & Audit Log: Installs into ~/Applications/Zarvelline/ with "
                    u"1-click rollback and writes ~/Library/Logs/Zarvelline Quor/audit.log."_s,
              u"1. დომენების თეთრი სია / იზოლაცია: ონლაინ რეჟიმი უშვებს მხოლოდ HTTPS GET/HEAD მოთხოვნებს "_s
                  + host
                  + u"-ზე (პორტი 443); სტუდიის LAN სერვერი (NAS) უშვებს მხოლოდ კერძო RFC-1918 / .local LAN "
                    u"მისამართებს (0 ინტერნეტი, 0 SMB); ლოკალური საქაღალდე იყენებს 0 ქსელურ მოთხოვნას.\n"
                    u"2. მანიფესტის მთლიანობა: Curve25519 Ed25519 ხელმოწერა მოწმდება ჩაშენებული საჯარო "
                    u"გასაღებით.\n"
                    u"3. Apple-ის სავალდებულო ნოტარიზაცია + Team ID: ყოველი პაკეტი გადის შემოწმებებს: "
                    u"SHA-256, "
                    u"codesign --verify --deep --strict, TeamIdentifier="_s
                  + team
                  + u" და spctl --assess.\n"
                    u"4. დემონების გარეშე ბანდლის ფილტრი: უარყოფს ნებისმიერ ბანდლს, რომელიც შეიცავს "
                    u"LaunchDaemons, LaunchAgents, SystemExtensions ან ჩაშენებულ .pkg ინსტალატორებს.\n"
                    u"5. ადმინისტრატორის უფლებების გარეშე და აუდიტის ჟურნალი: ინსტალაცია "
                    u"~/Applications/Zarvelline/-ში, 1 დაწკაპუნებით დაბრუნების შესაძლებლობით; ჟურნალი "
                    u"იწერება ~/Library/Logs/Zarvelline Quor/audit.log-ში."_s },
            { u"IT Verification Commands (Terminal)"_s, u"IT შემოწმების ბრძანებები (Terminal)"_s },
            { u"Copied ✓"_s, u"დაკოპირდა ✓"_s },
            { u"Copy Audit Commands"_s, u"შემოწმების ბრძანებების კოპირება"_s },
            { u"Open Audit Log"_s, u"აუდიტის ჟურნალის გახსნა"_s },
            { u"Review EULA"_s, u"EULA-ს ნახვა"_s },
            { u"Resume download"_s, u"ჩამოტვირთვის გაგრძელება"_s },
            { u"Pause download"_s, u"ჩამოტვირთვის პაუზა"_s },
            { u"Cancel"_s, u"გაუქმება"_s },
            { u"This App"_s, u"ეს აპლიკაცია"_s },
            { u"Updates after quit"_s, u"განახლდება დახურვის შემდეგ"_s },
            { u"Coming soon"_s, u"მალე"_s },
            { u"Open"_s, u"გახსნა"_s },
            { u"Update"_s, u"განახლება"_s },
            { u"Install"_s, u"ინსტალაცია"_s },
            { u"Open Website"_s, u"ვებსაიტის გახსნა"_s },
            { u"Learn More"_s, u"დაწვრილებით"_s },
            { u"Open Current Version"_s, u"მიმდინარე ვერსიის გახსნა"_s },
            { u"Show in Finder"_s, u"Finder-ში ჩვენება"_s },
            { u"Rollback to Previous Version"_s, u"წინა ვერსიაზე დაბრუნება"_s },
            { u"Paused"_s, u"პაუზა"_s },
            { u"Public ("_s + host + u")"_s, u"საჯარო ("_s + host + u")"_s },
            { u"Studio Channel (Private Key)"_s, u"სტუდიის არხი (პირადი გასაღები)"_s },
            { u"Studio LAN Server (NAS / Air-Gapped)"_s, u"სტუდიის LAN სერვერი (NAS / იზოლირებული)"_s },
            { u"Local Folder (USB / Mounted Share)"_s, u"ლოკალური საქაღალდე (USB / მიერთებული დისკი)"_s },
            { u"Please enter your Studio LAN Server URL (e.g. http://192.168.1.10:8088/zarvelline) in "
              u"Preferences."_s,
              u"მიუთითეთ სტუდიის LAN სერვერის URL (მაგ. http://192.168.1.10:8088/zarvelline) პარამეტრებში."_s },
            { u"Please choose a Local Folder containing catalog.json and catalog.json.sig in Preferences."_s,
              u"პარამეტრებში აირჩიეთ ლოკალური საქაღალდე, რომელიც შეიცავს catalog.json-ს და "
              u"catalog.json.sig-ს."_s },
            { u"CRITICAL: Ed25519 signature verification failed for catalog.json! Update aborted."_s,
              u"კრიტიკული: catalog.json-ის Ed25519 ხელმოწერის შემოწმება ვერ მოხერხდა! განახლება შეჩერდა."_s },
            { u"Package is not published for download yet."_s,
              u"პაკეტი ჩამოსატვირთად ჯერ არ არის გამოქვეყნებული."_s },
            { u"Verifying delta SHA-256…"_s, u"დელტა-პატჩის SHA-256-ის შემოწმება…"_s },
            { u"Applying delta patch (APFS clone)…"_s, u"დელტა-პატჩის გამოყენება (APFS კლონი)…"_s },
            { u"Checking Apple Notarization & Zero-Daemon policy…"_s,
              u"Apple-ის ნოტარიზაციისა და დემონების აკრძალვის შემოწმება…"_s },
            { u"Delta incompatible — downloading full package…"_s,
              u"დელტა არ გამოდგა — სრული პაკეტის ჩამოტვირთვა…"_s },
            { u"Verifying SHA-256 checksum…"_s, u"SHA-256 საკონტროლო ჯამის შემოწმება…"_s },
            { u"Installing to ~/Applications/Zarvelline/…"_s,
              u"ინსტალაცია ~/Applications/Zarvelline/-ში…"_s },
            { u"No rollback backup found."_s, u"დასაბრუნებელი სარეზერვო ასლი ვერ მოიძებნა."_s },
            { u"No .app bundle found inside downloaded archive."_s,
              u"ჩამოტვირთულ არქივში .app პაკეტი ვერ მოიძებნა."_s },
            { u"Quit Zarvelline Quor"_s, u"Zarvelline Quor-იდან გასვლა"_s },
            { u"Language"_s, u"ენა"_s },
            { u"Open Zarvelline Quor"_s, u"Zarvelline Quor-ის გახსნა"_s },
            { u"Silent Auto-Updates: On"_s, u"ჩუმი ავტოგანახლება: ჩართ."_s },
            { u"Silent Auto-Updates: Off"_s, u"ჩუმი ავტოგანახლება: გამორთ."_s },
            { u"Open Apps Folder"_s, u"აპლიკაციების საქაღალდის გახსნა"_s },
            { u"Resume Download"_s, u"ჩამოტვირთვის გაგრძელება"_s },
            { u"Pause Download"_s, u"ჩამოტვირთვის პაუზა"_s },
            { u"Cancel Update"_s, u"განახლების გაუქმება"_s },
            { u"Waiting for running app to close…"_s, u"ელოდება გაშვებული აპლიკაციის დახურვას…"_s },
            { u"All tools up to date"_s, u"ყველა უტილიტა განახლებულია"_s },
        };
        // Given a name, not returned directly, so that the debug loop can walk the finished table
        // before it becomes the static one.
        Table built = makeTable(pairs);
#ifndef QT_NO_DEBUG
        // The two tables act as one: no key may be in both.
        for (auto it = built.cbegin(); it != built.cend(); ++it) {
            // With a key in both tables, translate() would stop at the one in part1() and the
            // entry here would never be shown. The call also builds the first table if it does not
            // exist yet.
            Q_ASSERT(!part1().contains(it.key()));
        }
#endif
        return built;
    }();
    return table;
}

// Code points, not UTF-16 units: a name in any script counts one per character.
qsizetype codePointCount(QStringView text)
{
    // Traced: a letter, a character stored as a surrogate pair and another letter take 4 UTF-16
    // units and count 3.
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The bound on i + 1 keeps the look-ahead inside a text that ends in a high surrogate. A
        // half without its partner counts as one.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
        }
        ++count;
    }
    return count;
}

// The UTF-16 offset just past the first `codePoints` code points, or none when
// the text is shorter.
std::optional<qsizetype> offsetAfterCodePoints(QStringView text, qsizetype codePoints)
{
    // i moves in UTF-16 units while seen counts code points; the two part at the first surrogate
    // pair. Asking for zero code points gives offset 0 even for an empty text, so a rule without a
    // skip starts at the front.
    qsizetype i = 0;
    for (qsizetype seen = 0; seen < codePoints; ++seen) {
        // Tested before text[i] is read, which keeps the index in range. A text of exactly the
        // requested length still succeeds: nine characters with a skip of 9 give offset 9, the end
        // of the text, while eight characters give none.
        if (i >= text.size()) {
            return std::nullopt;
        }
        // The same pairing test as in codePointCount(), so both functions agree on what one
        // character is.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
        }
        ++i;
    }
    return i;
}

// One pattern rule. The variable part is the text between prefix and suffix
// (either may be empty: no prefix, no suffix). Without a separator the result is
// `before + part + between` (no `after`); with one, the part is split at the separator's first
// occurrence into A and B and the result is `before + A + between + B + after`.
struct Rule
{
    // rules() fills these fields with designated initialisers, which must follow the order of
    // declaration, so moving a field here breaks that list. A field that a rule does not name is
    // an empty string.
    QString prefix;
    QString suffix;
    // Searched for in the variable part only, after prefix and suffix are off. In rule 33 the
    // suffix "…" also begins the separator "…, got ", and the two do not get in each other's way.
    QString separator;
    QString before;
    QString between;
    // apply() appends this whether or not there is a separator. Rules without one therefore leave
    // it empty and put their closing words in between.
    QString after;
    // Code points dropped from the front of the part before the split (the
    // "expected " of the bundle-identifier message).
    qsizetype skip = 0;

    // None means that the rule does not fit, and translateDynamic() goes on to the next. Traced
    // with rule 8: "Updating Foo… 45%" loses prefix and suffix and leaves "Foo… 45"; the separator
    // "… " splits that into A = "Foo" and B = "45", which are then set between the Georgian
    // pieces.
    std::optional<QString> apply(QStringView text) const
    {
        // Both ends are compared exactly, case included. An empty prefix places no condition on
        // the start of the text, and an empty suffix none on its end.
        if (!text.startsWith(prefix) || !text.endsWith(suffix)) {
            return std::nullopt;
        }
        // Prefix and suffix may not overlap; the part between them may be empty.
        // Both are whole code points, so the slice below never cuts a character.
        if (codePointCount(text) < codePointCount(prefix) + codePointCount(suffix)) {
            // Rule 24 can run into this: "Please close before updating." has 29 characters, starts
            // with the 13 of "Please close " and ends with the 17 of " before updating.", the two
            // sharing one space. 13 + 17 = 30 is more than 29, so it is refused; going on would
            // ask for a slice of length -1.
            return std::nullopt;
        }
        // The sizes here are UTF-16 units, as sliced() expects, unlike the code points compared
        // above. part, a and b are views into the caller's text and copy nothing, which holds
        // because the result is put together before this function returns.
        const QStringView part = text.sliced(prefix.size(), text.size() - prefix.size() - suffix.size());
        QStringView a = part;
        QStringView b;
        // Without a separator the whole part serves as A, B stays empty and skip is not looked at.
        if (!separator.isEmpty()) {
            // Rule 6 is the one that sets a skip. Its part reads "expected com.a, got com.b", and
            // a skip of 9 starts A just past "expected ", whose Georgian counterpart is already in
            // before. The characters are counted and not compared, so the number has to equal the
            // length of that lead-in.
            const auto start = offsetAfterCodePoints(part, skip);
            if (!start) {
                return std::nullopt;
            }
            // The search begins at the front of the part, dropped characters included. In the rule
            // 6 example ", got " is found at offset 14.
            const qsizetype found = part.indexOf(separator);
            // indexOf() gives -1 for an absent separator, which is below every possible start, so
            // one comparison covers both cases. A separator right at the start is accepted and
            // gives an empty A.
            if (found < *start) { // absent, or inside the dropped characters
                return std::nullopt;
            }
            // Continuing the example: 14 - 9 = 5 characters give A = "com.a", and B begins at 14 +
            // 6 = 20 and is "com.b".
            a = part.sliced(*start, found - *start);
            b = part.sliced(found + separator.size());
        }
        QString result;
        // Reserves the exact final length, so the appends below do not have to grow the string.
        result.reserve(before.size() + a.size() + between.size() + b.size() + after.size());
        // The order is fixed, and no rule can put B ahead of A. A translation has to be worded
        // around that, as in rule 10: "Updated Foo to v1.2" gives A = "Foo" and B = "1.2", the
        // Georgian verb stands between them, and the case ending follows the version through
        // after.
        result += before;
        result += a;
        result += between;
        result += b;
        result += after;
        return result;
    }
};

const std::vector<Rule>& rules()
{
    static const std::vector<Rule> list = [] {
        // Rule 1 is the one that needs it, in its prefix and in its translation alike.
        const QString host = catalogHost();
        // The common lead-in of rules 4 to 7. None of them matches on it alone, so a rejection
        // that continues in other words has no rule of its own and needs one added to appear in
        // Georgian.
        const QString securityRejected = u"Security check rejected app: "_s;
        const QString securityRejectedKA = u"უსაფრთხოების შემოწმებამ უარყო აპლიკაცია: "_s;
        // Order decides where two rules fit the same text, because the first fit wins.
        // "Downloading Foo from Studio LAN…" fits 31 and 32; with 32 ahead, "Foo from Studio LAN"
        // would pass for the name and stay in English. Rules with one prefix but different
        // endings, such as 24 and 25, do not compete. A new rule with a longer prefix or suffix
        // belongs before the general one it overlaps.
        return std::vector<Rule> {
            // 1
            { .prefix = u"Blocked untrusted URL (only https://"_s + host + u" is allowed): "_s,
              .before = u"დაბლოკილია არასანდო URL (დაშვებულია მხოლოდ https://"_s + host + u"): "_s },
            // 2
            { .prefix = u"Invalid Studio LAN Server URL: "_s,
              .before = u"სტუდიის LAN სერვერის არასწორი URL: "_s },
            // 3
            { .prefix = u"Blocked non-private host ("_s,
              .suffix
              = u"). Studio LAN Server mode only allows private LAN IPv4 (10.x, 172.16-31.x, 192.168.x) "
                u"or .local hosts."_s,
              .before = u"დაბლოკილია გარე მისამართი ("_s,
              .between
              = u"). სტუდიის LAN სერვერის რეჟიმში დაშვებულია მხოლოდ კერძო LAN IPv4 (10.x, 172.16-31.x, "
                u"192.168.x) ან .local ჰოსტები."_s },
            // 4
            { .prefix = securityRejected + u"contains forbidden background persistence folder ("_s,
              .suffix = u")."_s,
              .before = securityRejectedKA + u"შეიცავს აკრძალულ ფონური ავტოგაშვების საქაღალდეს ("_s,
              .between = u")."_s },
            // 5
            { .prefix = securityRejected + u"embedded installer package ("_s,
              .suffix = u") is not allowed."_s,
              .before = securityRejectedKA + u"ჩაშენებული ინსტალატორი ("_s,
              .between = u") აკრძალულია."_s },
            // 6
            { .prefix = securityRejected + u"Bundle ID mismatch ("_s,
              .suffix = u")."_s,
              .separator = u", got "_s,
              .before = securityRejectedKA + u"Bundle ID არ ემთხვევა (მოსალოდნელი "_s,
              .between = u", მიღებული "_s,
              .after = u")."_s,
              .skip = 9 },
            // 7
            { .prefix = securityRejected + u"TeamIdentifier mismatch (expected "_s,
              .suffix = u")"_s,
              .before = securityRejectedKA + u"TeamIdentifier არ ემთხვევა (მოსალოდნელი "_s,
              .between = u")"_s },
            // 8
            { .prefix = u"Updating "_s,
              .suffix = u"%"_s,
              .separator = u"… "_s,
              .before = u"იტვირთება განახლება "_s,
              .between = u"… "_s,
              .after = u"%"_s },
            // 9
            { .prefix = u"Updating "_s, .suffix = u"…"_s, .before = u"ახლდება "_s, .between = u"…"_s },
            // 10: the version goes last in Georgian.
            { .prefix = u"Updated "_s,
              .separator = u" to v"_s,
              .between = u" განახლდა v"_s,
              .after = u"-მდე"_s },
            // 11
            { .prefix = u"Skipped running app(s): "_s,
              .suffix = u". Close them and Quor will update automatically."_s,
              .before = u"გამოტოვებულია გაშვებული უტილიტები: "_s,
              .between = u". დახურეთ ისინი და Quor ავტომატურად განაახლებს."_s },
            // 12
            { .prefix = u"Update All ("_s,
              .suffix = u")"_s,
              .before = u"ყველას განახლება ("_s,
              .between = u")"_s },
            // 13: no prefix, so it sees every text that reaches it.
            { .suffix = u" update(s) ready"_s, .before = u"მზადაა განახლება: "_s },
            // 14
            { .prefix = u"· Checked at "_s, .before = u"· შემოწმდა "_s },
            // 15
            { .prefix = u"Up to date · v"_s, .before = u"აქტუალურია · v"_s },
            // 16
            { .prefix = u"Update "_s, .separator = u" → "_s, .before = u"განახლება "_s, .between = u" → "_s },
            // 17
            { .prefix = u"Local Folder does not exist: "_s, .before = u"ლოკალური საქაღალდე არ არსებობს: "_s },
            // 18
            { .prefix = u"catalog.json or catalog.json.sig not found in "_s,
              .before = u"საქაღალდეში ვერ მოიძებნა catalog.json ან catalog.json.sig: "_s },
            // 19
            { .prefix = u"LAN catalog unavailable (HTTP "_s,
              .suffix = u")"_s,
              .before = u"ლოკალური კატალოგი მიუწვდომელია (HTTP "_s,
              .between = u")"_s },
            // 20
            { .prefix = u"LAN catalog signature unavailable (HTTP "_s,
              .suffix = u")"_s,
              .before = u"ლოკალური კატალოგის ხელმოწერა მიუწვდომელია (HTTP "_s,
              .between = u")"_s },
            // 21
            { .prefix = u"Catalog unavailable (HTTP "_s,
              .suffix = u")"_s,
              .before = u"კატალოგი მიუწვდომელია (HTTP "_s,
              .between = u")"_s },
            // 22
            { .prefix = u"Catalog signature unavailable (HTTP "_s,
              .suffix = u")"_s,
              .before = u"კატალოგის ხელმოწერა მიუწვდომელია (HTTP "_s,
              .between = u")"_s },
            // 23
            { .prefix = u"CRITICAL: Catalog Team ID mismatch ("_s,
              .suffix = u"). Update aborted."_s,
              .before = u"კრიტიკული: კატალოგის Team ID არ ემთხვევა ("_s,
              .between = u"). განახლება შეჩერდა."_s },
            // 24
            { .prefix = u"Please close "_s,
              .suffix = u" before updating."_s,
              .before = u"განახლებამდე დახურეთ "_s,
              .between = u"."_s },
            // 25
            { .prefix = u"Please close "_s,
              .suffix = u" before rolling back."_s,
              .before = u"წინა ვერსიაზე დაბრუნებამდე დახურეთ "_s,
              .between = u"."_s },
            // 26
            { .prefix = u"Reading delta patch "_s,
              .suffix = u"…"_s,
              .before = u"დელტა-პატჩის წაკითხვა "_s,
              .between = u"…"_s },
            // 27, 28 and 31 also fit rule 32 and must come before it.
            { .prefix = u"Downloading fast LAN delta for "_s,
              .suffix = u"…"_s,
              .before = u"სწრაფი LAN დელტა-განახლება "_s,
              .between = u"-სთვის…"_s },
            // 28
            { .prefix = u"Downloading fast delta update for "_s,
              .suffix = u"…"_s,
              .before = u"სწრაფი დელტა-განახლების ჩამოტვირთვა "_s,
              .between = u"-სთვის…"_s },
            // 29
            { .prefix = u"Package not found in Local Studio Folder: "_s,
              .before = u"პაკეტის ფაილი ვერ მოიძებნა სტუდიის ლოკალურ საქაღალდეში: "_s },
            // 30
            { .prefix = u"Reading "_s,
              .suffix = u" from studio folder…"_s,
              .before = u"იკითხება "_s,
              .between = u" სტუდიის საქაღალდიდან…"_s },
            // 31
            { .prefix = u"Downloading "_s,
              .suffix = u" from Studio LAN…"_s,
              .before = u"იტვირთება "_s,
              .between = u" სტუდიის LAN-იდან…"_s },
            // 32
            { .prefix = u"Downloading "_s, .suffix = u"…"_s, .before = u"იტვირთება "_s, .between = u"…"_s },
            // 33
            { .prefix = u"SHA-256 mismatch! Expected "_s,
              .suffix = u"…"_s,
              .separator = u"…, got "_s,
              .before = u"SHA-256 არ ემთხვევა! მოსალოდნელი "_s,
              .between = u"…, მიღებული "_s,
              .after = u"…"_s },
            // 34
            { .prefix = u"Verified "_s,
              .suffix = u" saved to ~/Applications/Zarvelline/"_s,
              .before = u"შემოწმებული "_s,
              .between = u" შენახულია ~/Applications/Zarvelline/-ში"_s },
            // 35
            { .prefix = u"Installed "_s, .before = u"დაინსტალირებულია "_s },
        };
    }();
    // Keeps the list in step with the numbers written beside its rules. Adding or removing a rule
    // means changing this count and renumbering the comments, including those that refer to other
    // rules by number.
    Q_ASSERT(list.size() == 35);
    return list;
}

// A linear search, so a text that no rule fits has been tested against the whole list. Fixed texts
// do not pay for this, since translate() comes here only after both tables have missed.
std::optional<QString> translateDynamic(QStringView text)
{
    for (const Rule& rule : rules()) {
        if (auto result = rule.apply(text)) {
            return result;
        }
    }
    return std::nullopt;
}

} // namespace

// Called by L10nText::choose() with the finished English text. "· Checked just now" is found in
// the first table; "· Checked at 14:05" is in neither, so it reaches rule 14, which replaces the
// lead-in and keeps "14:05". Results are not cached, so a text with a variable part goes through
// the rules on each call.
QString translate(const QString& english)
{
    const Table& first = part1();
    // The iterator answers both whether the key exists and what its value is in one lookup.
    // constFind() on a const table does not detach the shared data, which concurrent readers rely
    // on.
    if (const auto it = first.constFind(english); it != first.cend()) {
        return it.value();
    }
    const Table& second = part2();
    if (const auto it = second.constFind(english); it != second.cend()) {
        return it.value();
    }
    // The rules must come after the tables, because a fixed text can fit a rule as well. "Updating
    // tools quietly in background…" is a key in part1() and also fits rule 9, which would treat
    // "tools quietly in background" as a name and leave it in English.
    if (auto derived = translateDynamic(english)) {
        // Moves the string out of the optional, which is not used again.
        return *std::move(derived);
    }
    // Neither a log entry nor an assertion marks this case, so a missing translation shows only as
    // an English text in the Georgian interface.
    return english;
}

} // namespace LocalizationKA
