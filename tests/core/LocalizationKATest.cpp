/*
 * Checks how LocalizationKA::translate() turns English interface texts into Georgian ones. The
 * cases cover whole texts that must match exactly, patterns whose names, versions and paths are
 * carried over, the borders between those patterns, and unknown texts that must come back
 * unchanged. Most tests feed tables of English and expected Georgian to one helper; the engine
 * messages are checked by their leftover English words instead. Expected texts with the host, team
 * or maker are built from the build configuration, so they follow its values.
 */
#include "core/LocalizationKA.h"

#include "config/QuorBuildConfig.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <gtest/gtest.h>
#include <latch>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Decoded once for the whole program and used on both sides of a case, in the English input and in
// the expected result, so a build with other values needs no change to the tables below.
const QString host = QString::fromUtf8(quor::build::kCatalogHost);
const QString team = QString::fromUtf8(quor::build::kTeamID);
const QString maker = QString::fromUtf8(quor::build::kMakerName);
const QString makerKA = QString::fromUtf8(quor::build::kMakerNameGeorgian);

// One input and the exact text expected for it.
struct Case
{
    QString english;
    QString georgian; // the expected result; the English text itself where nothing applies
};

// Uses EXPECT, so one wrong row does not hide the rows after it, and the English text is printed
// to tell which row failed.
void expectTranslations(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        EXPECT_EQ(LocalizationKA::translate(c.english), c.georgian) << c.english.toStdString();
    }
}

} // namespace

// Compares chosen texts in full, including near misses that must not be found: another case, an
// extra space at the end, or three dots in place of the ellipsis character. Such inputs are
// expected back unchanged, so their two columns are equal.
TEST(LocalizationKA, fixedTablesMatchWholeTextsExactly)
{
    // A handful of whole texts as a Georgian reader expects them.
    expectTranslations({
        { u"Cancelled by user"_s, u"მომხმარებლის მიერ გაუქმდა"_s },
        { u"Read full EULA on "_s + host, u"სრული EULA-ს ნახვა "_s + host + u"-ზე"_s },
        { u"Check for Updates"_s, u"განახლებების შემოწმება"_s },
        { u"/Volumes/DararoZivaze/Zarvelline"_s, u"/Volumes/DararoZivaze/Zarvelline"_s },
        { u"Paused"_s, u"პაუზა"_s },
        { u"Public ("_s + host + u")"_s, u"საჯარო ("_s + host + u")"_s },
        { u"CRITICAL: Ed25519 signature verification failed for catalog.json! Update aborted."_s,
          u"კრიტიკული: catalog.json-ის Ed25519 ხელმოწერის შემოწმება ვერ მოხერხდა! განახლება შეჩერდა."_s },
        { u"Silent Auto-Updates: On"_s, u"ჩუმი ავტოგანახლება: ჩართ."_s },
        { u"Silent Auto-Updates: Off"_s, u"ჩუმი ავტოგანახლება: გამორთ."_s },
        // An empty text stays empty: no table entry is keyed by it.
        { QString(), QString() },
        // Case, spaces and the ellipsis character all count.
        { u"cancelled by user"_s, u"cancelled by user"_s },
        { u"Cancelled by user "_s, u"Cancelled by user "_s },
        { u"Updating tools quietly in background..."_s, u"Updating tools quietly in background..."_s },
        // The agreement's acceptance toggle.
        { u"I accept the terms of the Zarvelline freeware licence (EULA, version 2026-12-15) and the "
          u"security rules"_s,
          u"ვეთანხმები Zarvelline-ის უფასო ლიცენზიის (EULA, ვერსია 2026-12-15) პირობებს და უსაფრთხოების "
          u"წესებს"_s },
        // Keys that hold build-time values are formed from them.
        { u"Freeware · "_s + maker + u" (Zarvelline) · Team ID "_s + team,
          u"უფასო პროგრამა · "_s + makerKA + u" (Zarvelline) · Team ID "_s + team },
    });
    // Every other whole text of the tables comes out as a Georgian text of its
    // own: never the English one passed on, and written in Georgian letters.
    const auto hasGeorgianLetters = [](const QString& text) {
        // The range covers the everyday Georgian letters and the signs next to them. An empty text
        // holds no such letter, so a translation that came out empty fails here too.
        return std::any_of(text.begin(), text.end(),
                           [](QChar c) { return c.unicode() >= 0x10D0 && c.unicode() <= 0x10FF; });
    };
    // Two keys end in a colon and a space. They are whole texts, meant for a prefix translated on
    // its own; once a reason is appended, the text no longer matches, as ruleBoundariesAndOrder
    // shows with "invalid seal". "Resume download" and "Resume Download" are both listed because
    // case counts, so each spelling needs its own entry.
    const QStringList wholeTexts {
        u"Code signature verification failed: "_s,
        u"Gatekeeper notarization check failed: "_s,
        u"Ed25519 Verified ✓ · Team ID "_s + team,
        u"All"_s,
        u"Available"_s,
        u"Check for updates"_s,
        u"Updating tools quietly in background…"_s,
        u"Auto-update: On"_s,
        u"Auto-update: Off"_s,
        u"· Checked just now"_s,
        u"Loading verified catalog from "_s + host + u"…"_s,
        u"Quor Preferences"_s,
        u"Every 30 minutes"_s,
        u"Every 1 hour"_s,
        u"Closing the window hides the Dock icon and keeps Quor in the top menu bar."_s,
        u"Resume download"_s,
        u"Resume Download"_s,
        u"Pause download"_s,
        u"Pause Download"_s,
        u"Please enter your Studio LAN Server URL (e.g. http://192.168.1.10:8088/zarvelline) in Preferences."_s,
    };
    for (const QString& english : wholeTexts) {
        const QString georgian = LocalizationKA::translate(english);
        // Catches a text that was merely passed through. The next check is still needed, because a
        // result can differ from the English and yet not be Georgian.
        EXPECT_NE(georgian, english) << english.toStdString();
        EXPECT_TRUE(hasGeorgianLetters(georgian))
            << english.toStdString() << " -> " << georgian.toStdString();
    }
}

// Runs message patterns with real-looking values, and compares the full result, so both the fixed
// wording and the place of each variable part are fixed by the test.
TEST(LocalizationKA, eachPatternRuleRendersItsVariableParts)
{
    // Several refusals start with this same sentence, and the rule for each has to translate the
    // sentence and the reason behind it together.
    const QString rejected = u"Security check rejected app: "_s;
    const QString rejectedKA = u"უსაფრთხოების შემოწმებამ უარყო აპლიკაცია: "_s;
    // The variable part often moves: "3 update(s) ready" puts the number last, and "Updated
    // Paxtollen to v2.1.0" puts the name first. Close neighbours must stay apart as well:
    // "Updating Verrowind… 40%" and "Updating Verrowind…" get different verbs, and the catalog and
    // its signature have separate messages, each with a LAN form. Values such as "unknown" or a
    // lower-case team id are copied as they are, not translated or changed.
    expectTranslations({
        { u"Blocked untrusted URL (only https://"_s + host + u" is allowed): http://evil.example/x"_s,
          u"დაბლოკილია არასანდო URL (დაშვებულია მხოლოდ https://"_s + host + u"): http://evil.example/x"_s },
        { u"Invalid Studio LAN Server URL: ftp://192.168.1.10/"_s,
          u"სტუდიის LAN სერვერის არასწორი URL: ftp://192.168.1.10/"_s },
        { u"Blocked non-private host (8.8.8.8). Studio LAN Server mode only allows private LAN IPv4 (10.x, "
          u"172.16-31.x, 192.168.x) or .local hosts."_s,
          u"დაბლოკილია გარე მისამართი (8.8.8.8). სტუდიის LAN სერვერის რეჟიმში დაშვებულია მხოლოდ კერძო LAN "
          u"IPv4 (10.x, 172.16-31.x, 192.168.x) ან .local ჰოსტები."_s },
        { rejected + u"contains forbidden background persistence folder (Library/LaunchAgents)."_s,
          rejectedKA + u"შეიცავს აკრძალულ ფონური ავტოგაშვების საქაღალდეს (Library/LaunchAgents)."_s },
        { rejected + u"embedded installer package (Setup.pkg) is not allowed."_s,
          rejectedKA + u"ჩაშენებული ინსტალატორი (Setup.pkg) აკრძალულია."_s },
        { rejected + u"Bundle ID mismatch (expected com.zarvelline.verrowind, got unknown)."_s,
          rejectedKA + u"Bundle ID არ ემთხვევა (მოსალოდნელი com.zarvelline.verrowind, მიღებული unknown)."_s },
        { rejected + u"TeamIdentifier mismatch (expected "_s + team + u")"_s,
          rejectedKA + u"TeamIdentifier არ ემთხვევა (მოსალოდნელი "_s + team + u")"_s },
        { u"Updating Verrowind… 40%"_s, u"იტვირთება განახლება Verrowind… 40%"_s },
        { u"Updating Verrowind…"_s, u"ახლდება Verrowind…"_s },
        { u"Updated Paxtollen to v2.1.0"_s, u"Paxtollen განახლდა v2.1.0-მდე"_s },
        { u"Skipped running app(s): Verrowind, Meridosk. Close them and Quor will update automatically."_s,
          u"გამოტოვებულია გაშვებული უტილიტები: Verrowind, Meridosk. დახურეთ ისინი და Quor ავტომატურად "
          u"განაახლებს."_s },
        { u"Update All (3)"_s, u"ყველას განახლება (3)"_s },
        { u"3 update(s) ready"_s, u"მზადაა განახლება: 3"_s },
        { u"· Checked at 18:35"_s, u"· შემოწმდა 18:35"_s },
        { u"Up to date · v1.4.2"_s, u"აქტუალურია · v1.4.2"_s },
        { u"Update 1.4.0 → 1.5.0"_s, u"განახლება 1.4.0 → 1.5.0"_s },
        { u"Local Folder does not exist: /media/usb/Zarvelline"_s,
          u"ლოკალური საქაღალდე არ არსებობს: /media/usb/Zarvelline"_s },
        { u"catalog.json or catalog.json.sig not found in /media/usb"_s,
          u"საქაღალდეში ვერ მოიძებნა catalog.json ან catalog.json.sig: /media/usb"_s },
        { u"LAN catalog unavailable (HTTP 404)"_s, u"ლოკალური კატალოგი მიუწვდომელია (HTTP 404)"_s },
        { u"LAN catalog signature unavailable (HTTP 500)"_s,
          u"ლოკალური კატალოგის ხელმოწერა მიუწვდომელია (HTTP 500)"_s },
        { u"Catalog unavailable (HTTP 503)"_s, u"კატალოგი მიუწვდომელია (HTTP 503)"_s },
        { u"Catalog signature unavailable (HTTP 204)"_s, u"კატალოგის ხელმოწერა მიუწვდომელია (HTTP 204)"_s },
        { u"CRITICAL: Catalog Team ID mismatch (zqdevteam1). Update aborted."_s,
          u"კრიტიკული: კატალოგის Team ID არ ემთხვევა (zqdevteam1). განახლება შეჩერდა."_s },
        { u"Please close Fennagrove before updating."_s, u"განახლებამდე დახურეთ Fennagrove."_s },
        { u"Please close Fennagrove before rolling back."_s,
          u"წინა ვერსიაზე დაბრუნებამდე დახურეთ Fennagrove."_s },
        { u"Reading delta patch verrowind-2.1.delta.zip…"_s,
          u"დელტა-პატჩის წაკითხვა verrowind-2.1.delta.zip…"_s },
        { u"Downloading fast LAN delta for Verrowind 2.1.0…"_s,
          u"სწრაფი LAN დელტა-განახლება Verrowind 2.1.0-სთვის…"_s },
        { u"Downloading fast delta update for Verrowind 2.1.0…"_s,
          u"სწრაფი დელტა-განახლების ჩამოტვირთვა Verrowind 2.1.0-სთვის…"_s },
        { u"Package not found in Local Studio Folder: meridosk.dmg"_s,
          u"პაკეტის ფაილი ვერ მოიძებნა სტუდიის ლოკალურ საქაღალდეში: meridosk.dmg"_s },
        { u"Reading meridosk.dmg from studio folder…"_s, u"იკითხება meridosk.dmg სტუდიის საქაღალდიდან…"_s },
        { u"Downloading Meridosk 3.0 from Studio LAN…"_s, u"იტვირთება Meridosk 3.0 სტუდიის LAN-იდან…"_s },
        { u"Downloading Meridosk 3.0…"_s, u"იტვირთება Meridosk 3.0…"_s },
        { u"SHA-256 mismatch! Expected 0123456789ab…, got fedcba987654…"_s,
          u"SHA-256 არ ემთხვევა! მოსალოდნელი 0123456789ab…, მიღებული fedcba987654…"_s },
        { u"Verified Zarvelline Quor 1.4.0 saved to ~/Applications/Zarvelline/"_s,
          u"შემოწმებული Zarvelline Quor 1.4.0 შენახულია ~/Applications/Zarvelline/-ში"_s },
        { u"Installed Fennagrove 1.0.2"_s, u"დაინსტალირებულია Fennagrove 1.0.2"_s },
    });
}

// Fixes what happens at the edges of the patterns: overlapping ends, empty parts, missing
// separators, characters outside the basic plane, and texts that fit more than one rule. Here the
// order of the rules is part of the behaviour, so moving one can change a result.
TEST(LocalizationKA, ruleBoundariesAndOrder)
{
    // The start that the mismatch cases share. A refused case expects this English start back
    // whole, so a rule that fails halfway may not leave the first sentence translated.
    const QString bundleID = u"Security check rejected app: Bundle ID mismatch ("_s;
    const QString bundleIDKA
        = u"უსაფრთხოების შემოწმებამ უარყო აპლიკაცია: Bundle ID არ ემთხვევა (მოსალოდნელი "_s;
    // "Please close before updating." has 29 characters, but the prefix with its space takes 13
    // and the suffix with its space 17, so the two cannot both fit. "Downloading from Studio LAN…"
    // fails the LAN rule in the same way and is then taken by the general download rule, with
    // "from Studio LAN" as its middle. In the styled mismatch case, eight letters and a space are
    // nine code points but 17 UTF-16 units; counting units would cut a letter in half. With seven
    // such letters the separator comes too early, at code point seven, and the text stays English.
    expectTranslations({
        // Prefix and suffix that would share their space do not apply; testing goes on.
        { u"Please close before updating."_s, u"Please close before updating."_s },
        { u"Reading from studio folder…"_s, u"Reading from studio folder…"_s },
        { u"Downloading from Studio LAN…"_s, u"იტვირთება from Studio LAN…"_s },
        // An empty middle applies.
        { u"Downloading …"_s, u"იტვირთება …"_s },
        { u" update(s) ready"_s, u"მზადაა განახლება: "_s },
        { u"Update  → "_s, u"განახლება  → "_s },
        // A split without its separator does not apply.
        { u"Updating Verrowind 40%"_s, u"Updating Verrowind 40%"_s },
        { u"Updated Paxtollen"_s, u"Updated Paxtollen"_s },
        { u"Update Verrowind"_s, u"Update Verrowind"_s },
        { bundleID + u"expected com.a)."_s, bundleID + u"expected com.a)."_s },
        // The first ", got " inside the dropped nine characters, or a middle shorter than them.
        { bundleID + u"a, got b, got c)."_s, bundleID + u"a, got b, got c)."_s },
        { bundleID + u", got )."_s, bundleID + u", got )."_s },
        // Characters, not UTF-16 units: nine code points are dropped, surrogate pairs included.
        { bundleID + u"𝔼𝕩𝕡𝕖𝕔𝕥𝕖𝕕 com.x, got com.y)."_s, bundleIDKA + u"com.x, მიღებული com.y)."_s },
        { bundleID + u"𝔼𝕩𝕡𝕖𝕔𝕥𝕖, got xyz)."_s, bundleID + u"𝔼𝕩𝕡𝕖𝕔𝕥𝕖, got xyz)."_s },
        { u"Updated Меридоск to v2.0"_s, u"Меридоск განახლდა v2.0-მდე"_s },
        { u"Installed ვერროვინდი 🎧 1.0"_s, u"დაინსტალირებულია ვერროვინდი 🎧 1.0"_s },
        // The earlier rule wins where a text fits two.
        { u"Update All (Verrowind → 2)"_s, u"ყველას განახლება (Verrowind → 2)"_s },
        { u"Downloading fast delta update for Verrowind 2.1…"_s,
          u"სწრაფი დელტა-განახლების ჩამოტვირთვა Verrowind 2.1-სთვის…"_s },
        { u"Update All (2) update(s) ready"_s, u"მზადაა განახლება: Update All (2)"_s },
        // Texts that nothing knows, such as English-only installer errors, come back unchanged.
        { u"ditto failed: boom"_s, u"ditto failed: boom"_s },
        { u"Delta SHA-256 mismatch"_s, u"Delta SHA-256 mismatch"_s },
        { u"Code signature verification failed: invalid seal"_s,
          u"Code signature verification failed: invalid seal"_s },
        // Refusals that guard against unsafe input have no Georgian form and must not be half translated.
        { u"The studio access key contains a line break or another control character and cannot be sent. "
          u"Enter the key again in Preferences."_s,
          u"The studio access key contains a line break or another control character and cannot be sent. "
          u"Enter the key again in Preferences."_s },
        { u"The catalog names an unsafe file: \"../x.zip\". Nothing was downloaded."_s,
          u"The catalog names an unsafe file: \"../x.zip\". Nothing was downloaded."_s },
        { u"The server sent more data than the file's size, so the download was stopped"_s,
          u"The server sent more data than the file's size, so the download was stopped"_s },
        { u"Cannot roll back Verrowind: the catalog gives no valid app bundle name."_s,
          u"Cannot roll back Verrowind: the catalog gives no valid app bundle name."_s },
        { u"Cannot save the package: a folder named \"quor.dmg\" is in the way in ~/Applications/Zarvelline/."_s,
          u"Cannot save the package: a folder named \"quor.dmg\" is in the way in ~/Applications/Zarvelline/."_s },
    });
}

namespace {

// A message as the engine forms it, together with the values that were filled in. The test removes
// those values before it looks for leftover English, and separately requires that each one
// survives.
struct Message
{
    QString english;
    QStringList variableParts; // the names, paths and codes filled into the message
};

// Words of Latin letters (and digits) that hold a letter, at least two characters long.
QSet<QString> latinWords(const QString& text)
{
    // A set, because the test asks only whether a word occurs, not how often or where.
    QSet<QString> words;
    QString current;
    // Ends the current run of characters and keeps it if it counts as a word. From "IPv4 (10.x"
    // only "IPv4" remains: "10" has no letter, and "x" is too short.
    auto flush = [&] {
        const bool hasLetter
            = std::any_of(current.cbegin(), current.cend(), [](QChar c) { return c.isLetter(); });
        if (current.size() >= 2 && hasLetter) {
            words.insert(current);
        }
        // Cleared for rejected runs too; otherwise "10" would be glued to the front of the next
        // word.
        current.clear();
    };
    for (QChar c : text) {
        // The limit of 128 matters, since Georgian letters are letters to Qt as well. With it, a
        // Georgian ending after a hyphen is left out and a name such as "EULA" in front of it is
        // still found.
        if (c.unicode() < 128 && c.isLetterOrNumber()) {
            current += c;
        } else {
            flush();
        }
    }
    // A text that ends in a word has no character after it to close the run, so the last word has
    // to be flushed here.
    flush();
    return words;
}

// Works on its own copy of the text, so the caller can strip a message and afterwards still search
// the full one.
QString withoutParts(QString text, const QStringList& parts)
{
    // Technical names that the Georgian texts keep as they are, longest first.
    static const QStringList technical { u"http://192.168.1.10:8088/zarvelline"_s,
                                         u"~/Applications/Zarvelline/"_s,
                                         u"catalog.json.sig"_s,
                                         u"catalog.json"_s,
                                         u"https://"_s,
                                         u".local"_s,
                                         u".app"_s };
    for (const QString& part : parts) {
        // A space is put in, not nothing, so the text on either side cannot join into a word that
        // was never there.
        text.replace(part, u" "_s);
    }
    // The order of the list matters: with "catalog.json" ahead of "catalog.json.sig", a stray
    // "sig" would remain and be taken for an English word.
    for (const QString& name : technical) {
        text.replace(name, u" "_s);
    }
    return text;
}

} // namespace

// Every message the trust checks, the catalog sources, the rollback and the install
// pipeline show in a Georgian interface comes out in Georgian.
TEST(LocalizationKA, everyDerivedEngineMessageComesOutInGeorgian)
{
    // Sample values shared by many messages. They are Latin text on purpose, so they have to be
    // listed as variable parts wherever they appear, or the word check would report them.
    const QString name = u"Verrowind"_s;
    const QString version = u"2.4.1"_s;
    const QString file = u"verrowind-2.4.1.zip"_s;
    const QString folder = u"/media/studio/Zarvelline"_s;
    // Each entry lists the values filled into it, and an empty list means the message is fixed. A
    // value missing from its list would be taken for English left in the translation; one that the
    // Georgian text drops fails the last loop of this test.
    const std::vector<Message> messages {
        // Address rules.
        { u"Blocked untrusted URL (only https://"_s + host
              + u" is allowed): http://evil.example/catalog.json"_s,
          { host, u"http://evil.example/catalog.json"_s } },
        { u"Invalid Studio LAN Server URL: ftp://192.168.1.10/share"_s, { u"ftp://192.168.1.10/share"_s } },
        { u"Blocked non-private host (8.8.8.8). Studio LAN Server mode only allows private LAN IPv4 (10.x, "
          u"172.16-31.x, 192.168.x) or .local hosts."_s,
          { u"8.8.8.8"_s } },
        // Hashing and tools.
        { u"Cancelled by user"_s, {} },
        // Bundle verification (the two tool failures translate their prefix alone).
        { u"Security check rejected app: contains forbidden background persistence folder "
          u"(Library/LaunchDaemons)."_s,
          { u"Library/LaunchDaemons"_s } },
        { u"Security check rejected app: embedded installer package (Setup.pkg) is not allowed."_s,
          { u"Setup.pkg"_s } },
        { u"Security check rejected app: Bundle ID mismatch (expected com.zarvelline.verrowind, got unknown)."_s,
          { u"com.zarvelline.verrowind"_s, u"unknown"_s } },
        { u"Code signature verification failed: "_s, {} },
        { u"Security check rejected app: TeamIdentifier mismatch (expected "_s + team + u")"_s, { team } },
        { u"Gatekeeper notarization check failed: "_s, {} },
        // Catalog sources.
        { u"Public ("_s + host + u")"_s, { host } },
        { u"Studio Channel (Private Key)"_s, {} },
        { u"Studio LAN Server (NAS / Air-Gapped)"_s, {} },
        { u"Local Folder (USB / Mounted Share)"_s, {} },
        { u"Catalog unavailable (HTTP 404)"_s, { u"404"_s } },
        { u"Catalog signature unavailable (HTTP 404)"_s, { u"404"_s } },
        { u"LAN catalog unavailable (HTTP 500)"_s, { u"500"_s } },
        { u"LAN catalog signature unavailable (HTTP 503)"_s, { u"503"_s } },
        { u"Please enter your Studio LAN Server URL (e.g. http://192.168.1.10:8088/zarvelline) in Preferences."_s,
          {} },
        { u"Invalid Studio LAN Server URL: http://[bad"_s, { u"http://[bad"_s } },
        { u"Please choose a Local Folder containing catalog.json and catalog.json.sig in Preferences."_s,
          {} },
        { u"Local Folder does not exist: "_s + folder, { folder } },
        { u"catalog.json or catalog.json.sig not found in "_s + folder, { folder } },
        { u"CRITICAL: Ed25519 signature verification failed for catalog.json! Update aborted."_s, {} },
        { u"CRITICAL: Catalog Team ID mismatch (ZQOTHERTM2). Update aborted."_s, { u"ZQOTHERTM2"_s } },
        // Rollback.
        { u"Please close "_s + name + u" before rolling back."_s, { name } },
        { u"No rollback backup found."_s, {} },
        // Install pipeline: preparation, status lines, checksum, unpacking, sources.
        { u"Package is not published for download yet."_s, {} },
        { u"Please close "_s + name + u" before updating."_s, { name } },
        { u"Downloading fast LAN delta for "_s + name + u" "_s + version + u"…"_s, { name, version } },
        { u"Downloading fast delta update for "_s + name + u" "_s + version + u"…"_s, { name, version } },
        { u"Reading delta patch "_s + name + u".delta.zip…"_s, { name + u".delta.zip"_s } },
        { u"Verifying delta SHA-256…"_s, {} },
        { u"Applying delta patch (APFS clone)…"_s, {} },
        { u"Checking Apple Notarization & Zero-Daemon policy…"_s, {} },
        { u"Delta incompatible — downloading full package…"_s, {} },
        { u"Downloading "_s + name + u" "_s + version + u" from Studio LAN…"_s, { name, version } },
        { u"Downloading "_s + name + u" "_s + version + u"…"_s, { name, version } },
        { u"Reading "_s + file + u" from studio folder…"_s, { file } },
        { u"Verifying SHA-256 checksum…"_s, {} },
        { u"Installing to ~/Applications/Zarvelline/…"_s, {} },
        { u"Installed "_s + name + u" "_s + version, { name, version } },
        { u"Verified Zarvelline Quor "_s + version + u" saved to ~/Applications/Zarvelline/"_s,
          { u"Zarvelline Quor"_s, version } },
        { u"SHA-256 mismatch! Expected 0123456789AB…, got fedcba987654…"_s,
          { u"0123456789AB"_s, u"fedcba987654"_s } },
        { u"No .app bundle found inside downloaded archive."_s, {} },
        { u"Package not found in Local Studio Folder: verrowind.zip"_s, { u"verrowind.zip"_s } },
    };
    // Names of formats, protocols and checks that the Georgian texts keep in Latin letters.
    const QSet<QString> kept { u"URL"_s,  u"LAN"_s, u"IPv4"_s,           u"Ed25519"_s,
                               u"Team"_s, u"ID"_s,  u"TeamIdentifier"_s, u"Bundle"_s,
                               u"HTTP"_s, u"SHA"_s, u"Apple"_s,          u"APFS"_s,
                               u"NAS"_s,  u"USB"_s };

    // Three checks for each message: the result differs from the English, no ordinary English word
    // is left in it, and each filled-in value is still there. No exact Georgian wording is
    // compared, so a translation may be reworded without touching this test.
    for (const Message& message : messages) {
        const QString georgian = LocalizationKA::translate(message.english);
        EXPECT_NE(georgian, message.english) << message.english.toStdString();
        // The Georgian text is stripped in the same way as the English one, so the two word sets
        // can be compared directly.
        const QSet<QString> left = latinWords(withoutParts(georgian, message.variableParts));
        // For "Catalog unavailable (HTTP 404)" the 404 is stripped as a part, which leaves
        // "Catalog", "unavailable" and "HTTP". The last is in the kept set, so the first two are
        // the words that may not occur in the Georgian text.
        for (const QString& word : latinWords(withoutParts(message.english, message.variableParts))) {
            if (!kept.contains(word)) {
                EXPECT_FALSE(left.contains(word))
                    << "\"" << word.toStdString() << "\" left in: " << georgian.toStdString();
            }
        }
        // Searches the unstripped result. The word check cannot notice a lost value, because the
        // values were removed before it ran.
        for (const QString& part : message.variableParts) {
            EXPECT_TRUE(georgian.contains(part))
                << part.toStdString() << " lost in: " << georgian.toStdString();
        }
    }
}

// Each test runs in its own process, so this is the very first use of the tables.
TEST(LocalizationKA, twoThreadsTranslatingAtFirstUseAgree)
{
    // One text for each way through the translation: fixed entries, a key formed from a build
    // value, a pattern with a variable middle, and a text that is unknown and comes back as it is.
    const QStringList texts { u"Cancelled by user"_s, u"All tools up to date"_s,
                              u"Public ("_s + host + u")"_s, u"Downloading Meridosk 3.0…"_s,
                              u"Nothing knows this text"_s };
    // Holds each thread until both have arrived, so their first calls fall as close together as
    // possible. Without it, the first thread could finish before the second has even started, and
    // the test would show nothing about shared first use.
    std::latch start(2);
    // Each thread appends to its own list, so the results need no lock, and they are read only
    // after both joins.
    QStringList results[2];
    auto worker = [&](int index) {
        start.arrive_and_wait();
        for (const QString& text : texts) {
            results[index] << LocalizationKA::translate(text);
        }
    };
    std::thread first(worker, 0);
    std::thread second(worker, 1);
    first.join();
    second.join();

    // Compares the threads with each other first. Once they agree, checking one list against the
    // expected texts covers the other, and rules out that both were wrong in the same way.
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0],
              (QStringList { u"მომხმარებლის მიერ გაუქმდა"_s, u"ყველა უტილიტა განახლებულია"_s,
                             u"საჯარო ("_s + host + u")"_s, u"იტვირთება Meridosk 3.0…"_s,
                             u"Nothing knows this text"_s }));
}
