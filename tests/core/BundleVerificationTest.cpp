/*
 * Runs verifyAppBundle on app bundles built on disk, and namesTeamIdentifier on plain strings. A
 * bundle starts from trusted(), gets one change, is built and signed by BundleBuilder, may be
 * tampered with afterwards, and then goes through verifyIn, which gathers the result in an
 * Outcome. The hand-over count tells how far a verification came: 0 before any tool, 2 after
 * codesign --verify, 4 after the team check, 6 after the notarization check. The language and the
 * audit log are shared by the whole process, so verifyIn sets the one and removes the other before
 * each run.
 */
#include "config/QuorBuildConfig.h"
#include "core/CatalogSecurity.h"
#include "core/Localization.h"
#include "core/LocalizationKA.h"
#include "core/QuorJobController.h"
#include "platform/Files.h"
#include "platform/PlatformError.h"
#include "platform/Process.h"
#include "support/BundleBuilder.h"
#include "support/LanguageGuard.h"
#include "support/QStringPrinter.h"
#include "support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace testsupport;
using CatalogSecurity::verifyAppBundle;

namespace {

// Both the identifier built into trusted bundles and the default expectation, so a mismatch
// appears only when a test changes one side.
const QString kID = QStringLiteral("com.zarvelline.tool");

using testsupport::LanguageGuard;

QString fixtures()
{
    return platform::temporaryDirectory() + QStringLiteral("/fixtures");
}

// The bundle the installer must accept, changed by `change` before it is
// built (and so before it is signed).
BundleLayout trusted(const std::function<void(BundleLayout&)>& change = {})
{
    BundleLayout layout
        = BundleBuilder::trustedLayout(QStringLiteral("Tool.app"), kID, QStringLiteral("1.0.0"));
    // Calling an empty std::function would throw std::bad_function_call, so the default argument
    // has to be tested for first.
    if (change) {
        change(layout);
    }
    return layout;
}

// The default values describe a pass. `cancellation` and `message` say something only when `threw`
// is true. `handOvers` counts calls of the callback, not tools, and a tool that runs to its end
// makes two: one with the process and one with nothing.
struct Outcome
{
    bool threw = false;
    bool cancellation = false;
    QString message;
    QStringList audit;
    int handOvers = 0;
};

// Verifies in one language, from a fresh audit log.
Outcome verifyIn(AppLanguage language, const QString& bundle, const QString& expectedID = kID)
{
    // Leaves only this run's lines in the log, which is what lets the tests demand exactly one.
    // The result is ignored because there may be no log yet.
    QFile::remove(QuorAuditLog::logFilePath());
    // The language stays set after the return. Tests that use a language other than English
    // therefore hold a LanguageGuard.
    L10n::shared().setLanguage(language);
    Outcome outcome;
    try {
        // The generic parameter accepts whatever the hand-over passes, a process or nothing, and
        // both count.
        verifyAppBundle(bundle, expectedID, [&](auto) { ++outcome.handOvers; });
    } catch (const QuorError& error) {
        // Only QuorError counts as a rejection. Any other exception leaves this function and fails
        // the running test.
        outcome.threw = true;
        outcome.cancellation = error.isCancellation();
        outcome.message = error.message();
    }
    // Read after the try block, so the lines of a pass and of a rejection are both gathered.
    outcome.audit = auditEntries();
    return outcome;
}

} // namespace

// One fixture for each rejection, checked in English and Russian: the audit
// line stays English, the message follows the language.
TEST(BundleVerification, rejectionsWriteOneEnglishAuditLineAndALocalizedMessage)
{
    struct Row
    {
        const char* name;
        BundleLayout layout;
        // Runs on the finished bundle, so its change is not covered by the signature. A change
        // made in `layout` comes before signing and is sealed with the rest.
        std::function<void(const QString& bundle)> afterBuild; // tampering
        QString expectedID;
        // With %1 for the tool output where the rejection carries it.
        QString audit;
        QString english;
        QString russian;
        int handOvers; // tool runs before the rejection, each handed over twice
    };
    const QString team = QString::fromLatin1(quor::build::kTeamID);
    // The rows follow the order of the checks. Each bundle is sound up to its own fault, so the
    // earlier checks pass and the hand-over count rises from 0 for A to C, to 2, 4 and 6 for D, E
    // and F.
    const Row rows[] = {
        { "A: persistence folder",
          trusted([](BundleLayout& s) {
              s.entries.push_back(folderEntry(QStringLiteral("Contents/Library/LaunchAgents")));
          }),
          {},
          kID,
          QStringLiteral(
              "[SECURITY_REJECT] Forbidden persistence component Library/LaunchAgents inside Tool.app"),
          QStringLiteral("Security check rejected app: contains forbidden background persistence folder "
                         "(Library/LaunchAgents)."),
          QStringLiteral(
              "Проверка безопасности отклонила приложение: обнаружен запрещённый компонент автозапуска "
              "(Library/LaunchAgents)."),
          0 },
        { "B: installer package",
          trusted(
              [](BundleLayout& s) { s.entries.push_back(fileEntry(QStringLiteral("Setup.PKG"), "xar!")); }),
          {},
          kID,
          QStringLiteral("[SECURITY_REJECT] Forbidden installer package Setup.PKG inside Tool.app"),
          QStringLiteral(
              "Security check rejected app: embedded installer package (Setup.PKG) is not allowed."),
          QStringLiteral(
              "Проверка безопасности отклонила приложение: встроенные установщики (Setup.PKG) запрещены."),
          0 },
        { "C: bundle identifier",
          trusted(),
          {},
          QStringLiteral("com.zarvelline.other"),
          QStringLiteral(
              "[SECURITY_REJECT] Bundle ID mismatch for Tool.app: expected com.zarvelline.other, got "
              "com.zarvelline.tool"),
          QStringLiteral(
              "Security check rejected app: Bundle ID mismatch (expected com.zarvelline.other, got "
              "com.zarvelline.tool)."),
          QStringLiteral("Проверка безопасности отклонила приложение: неверный Bundle ID (ожидался "
                         "com.zarvelline.other, получен com.zarvelline.tool)."),
          0 },
        { "D: changed after signing", trusted(),
          [](const QString& bundle) {
              // Adds a file instead of changing one: the signature must cover the set of files,
              // not only the contents of those it lists.
              writeFile(bundle + QStringLiteral("/Contents/Resources/added.txt"), "not sealed");
          },
          kID, QStringLiteral("[SECURITY_REJECT] codesign --verify failed for Tool.app: %1"),
          QStringLiteral("Code signature verification failed: %1"),
          QStringLiteral("Ошибка проверки подписи кода: %1"), 2 },
        { "E: another known team",
          trusted([](BundleLayout& s) { s.signer = Signer::otherTeam; }),
          {},
          kID,
          QStringLiteral("[SECURITY_REJECT] TeamIdentifier mismatch for Tool.app"),
          QStringLiteral("Security check rejected app: TeamIdentifier mismatch (expected ") + team
              + QStringLiteral(")"),
          QStringLiteral("Проверка безопасности отклонила приложение: неверный TeamIdentifier (ожидался ")
              + team + QStringLiteral(")"),
          4 },
        { "F: not notarized",
          trusted([](BundleLayout& s) { s.notary = Notary::none; }),
          {},
          kID,
          QStringLiteral("[SECURITY_REJECT] spctl notarization failed for Tool.app: %1"),
          QStringLiteral("Gatekeeper notarization check failed: %1"),
          QStringLiteral("Проверка нотаризации Apple не пройдена: %1"),
          6 },
    };
    // Needed because verifyIn leaves the shared language at the last one used, which is Russian
    // after this loop.
    LanguageGuard guard;
    for (const Row& row : rows) {
        // Built once for both languages, so a difference between the two outcomes can only come
        // from the language.
        const QString bundle = BundleBuilder::build(row.layout, fixtures());
        if (row.afterBuild) {
            row.afterBuild(bundle);
        }
        for (const AppLanguage language : { AppLanguage::en, AppLanguage::ru }) {
            const Outcome outcome = verifyIn(language, bundle, row.expectedID);
            ASSERT_TRUE(outcome.threw) << row.name;
            EXPECT_FALSE(outcome.cancellation) << row.name;
            // An ASSERT, because audit[0] is read below and would be out of range on an empty
            // list.
            ASSERT_EQ(outcome.audit.size(), 1) << row.name;
            // The tool's output, exactly as it came, sits at the end of both.
            QString output;
            if (row.audit.contains(QStringLiteral("%1"))) {
                // Takes the text before the placeholder. For row D that is "[SECURITY_REJECT]
                // codesign --verify failed for Tool.app: ", and what follows it in the real line
                // is the tool's output.
                const QString auditPrefix = row.audit.section(QStringLiteral("%1"), 0, 0);
                ASSERT_TRUE(outcome.audit[0].startsWith(auditPrefix)) << row.name;
                output = outcome.audit[0].mid(auditPrefix.size());
                // Also catches an empty output, which would otherwise send the row into the branch
                // for fixed texts below.
                EXPECT_TRUE(output.contains(QStringLiteral("Tool.app")))
                    << row.name << ": " << output.toStdString();
            }
            const QString expectedMessage = language == AppLanguage::en ? row.english : row.russian;
            // Stays empty for rows without a placeholder, whose two texts are known in full and
            // can be compared whole.
            if (output.isEmpty()) {
                EXPECT_EQ(outcome.audit[0], row.audit) << row.name;
                EXPECT_EQ(outcome.message, expectedMessage) << row.name;
            } else {
                // The audit line has its line feeds turned into spaces.
                const QString message = outcome.message;
                const QString prefix = expectedMessage.section(QStringLiteral("%1"), 0, 0);
                ASSERT_TRUE(message.startsWith(prefix)) << row.name << ": " << message.toStdString();
                // The exception keeps the tool's line feeds, so they are replaced here before the
                // comparison: "a\nb" in the message has to equal "a b" in the audit line.
                EXPECT_EQ(QString(message.mid(prefix.size())).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                          output)
                    << row.name;
            }
            // Checked in both languages, since the language must not change how far the
            // verification goes.
            EXPECT_EQ(outcome.handOvers, row.handOvers) << row.name;
        }
    }
}

TEST(BundleVerification, aTrustedBundlePassesWithOneLine)
{
    const QString bundle = BundleBuilder::build(trusted(), fixtures());
    const Outcome outcome = verifyIn(AppLanguage::en, bundle);
    EXPECT_FALSE(outcome.threw) << outcome.message.toStdString();
    // Comparing the whole list also proves that a pass writes no second line, for instance one for
    // each step.
    EXPECT_EQ(outcome.audit,
              QStringList {
                  QStringLiteral("[BUNDLE_VERIFIED] Tool.app (com.zarvelline.tool) passed Zero-Daemon, "
                                 "codesign, TeamID=")
                  + QString::fromLatin1(quor::build::kTeamID) + QStringLiteral(", and spctl notarization") });
    // Three tools, each handed over with the process and then with nothing.
    EXPECT_EQ(outcome.handOvers, 6);
}

// Steps 1 and 2 read the file system only and end the verification before
// any tool starts.
TEST(BundleVerification, persistenceFoldersAndInstallerPackages)
{
    struct Row
    {
        const char* name;
        std::vector<BundleEntry> entries;
        const char* audit; // nullptr: both steps pass
    };
    // Where a bundle holds two offenders, the expected one is listed second. The result then shows
    // the check's own order and not the order in which the entries were made: b.pkg is created
    // before a.pkg, yet a.pkg is reported. The dangling link passes because a link counts only if
    // its target exists.
    const Row rows[] = {
        // Persistence folders, in their fixed order; any item counts.
        { "agents before login items",
          { folderEntry(QStringLiteral("Contents/Library/LoginItems")),
            folderEntry(QStringLiteral("Contents/Library/LaunchAgents")) },
          "Forbidden persistence component Library/LaunchAgents inside Tool.app" },
        { "daemons first",
          { folderEntry(QStringLiteral("Contents/Library/SystemExtensions")),
            folderEntry(QStringLiteral("Contents/Library/LaunchDaemons")) },
          "Forbidden persistence component Library/LaunchDaemons inside Tool.app" },
        { "plain file",
          { fileEntry(QStringLiteral("Contents/Library/LoginItems"), "x") },
          "Forbidden persistence component Library/LoginItems inside Tool.app" },
        { "launch services",
          { folderEntry(QStringLiteral("Contents/Library/LaunchServices")) },
          "Forbidden persistence component Library/LaunchServices inside Tool.app" },
        { "link that resolves",
          { folderEntry(QStringLiteral("Contents/Resources/helpers")),
            linkEntry(QStringLiteral("Contents/Library/SystemExtensions"), "../Resources/helpers") },
          "Forbidden persistence component Library/SystemExtensions inside Tool.app" },
        { "dangling link",
          { linkEntry(QStringLiteral("Contents/Library/LaunchAgents"), "../nowhere") },
          nullptr },
        { "other Library folders", { folderEntry(QStringLiteral("Contents/Library/QuickLook")) }, nullptr },
        { "persistence before packages",
          { fileEntry(QStringLiteral("Setup.pkg"), "x"),
            folderEntry(QStringLiteral("Contents/Library/LoginItems")) },
          "Forbidden persistence component Library/LoginItems inside Tool.app" },
        // Installer packages, at the bundle's top level only.
        { "capital extension",
          { fileEntry(QStringLiteral("Extra.PKG"), "x") },
          "Forbidden installer package Extra.PKG inside Tool.app" },
        { "meta-package folder",
          { folderEntry(QStringLiteral("Bundle.mpkg")) },
          "Forbidden installer package Bundle.mpkg inside Tool.app" },
        { "hidden entry",
          { fileEntry(QStringLiteral(".hidden.pkg"), "x") },
          "Forbidden installer package .hidden.pkg inside Tool.app" },
        { "first by name",
          { fileEntry(QStringLiteral("b.pkg"), "x"), fileEntry(QStringLiteral("a.pkg"), "x") },
          "Forbidden installer package a.pkg inside Tool.app" },
        { "inside Resources", { fileEntry(QStringLiteral("Contents/Resources/Setup.pkg"), "x") }, nullptr },
        { "pkg within a name", { fileEntry(QStringLiteral("notes.pkg.txt"), "x") }, nullptr },
    };
    for (const Row& row : rows) {
        // Sets the row's list as the layout's entries, where other tests append to it. The entries
        // are in place before signing, so the rows without an expected audit text still carry a
        // valid signature.
        const QString bundle
            = BundleBuilder::build(trusted([&](BundleLayout& s) { s.entries = row.entries; }), fixtures());
        const Outcome outcome = verifyIn(AppLanguage::en, bundle);
        // Such a row has to pass the complete verification, tools included, and not just the two
        // file-system steps.
        if (row.audit == nullptr) {
            EXPECT_FALSE(outcome.threw) << row.name << ": " << outcome.message.toStdString();
            continue;
        }
        // The list comparison also fails when a second offender gets a line of its own: the first
        // one found ends the check.
        EXPECT_EQ(outcome.audit,
                  QStringList { QStringLiteral("[SECURITY_REJECT] ") + QLatin1String(row.audit) })
            << row.name;
        EXPECT_EQ(outcome.handOvers, 0) << row.name << ": a tool ran before the file-system checks ended";
    }
}

TEST(BundleVerification, bundleIdentifierIsComparedWithoutCase)
{
    struct Row
    {
        const char* name;
        BundleLayout layout;
        QString expectedID;
        const char* found; // nullptr: passes
    };
    // Letter case is ignored on either side, but the whole identifier has to match:
    // com.zarvelline.toolx begins with the expected text and is still rejected. A missing
    // Info.plist and a missing identifier are both reported as "unknown".
    const Row rows[] = {
        { "other case passes",
          trusted([](BundleLayout& s) { s.identifier = QStringLiteral("Com.Zarvelline.TOOL"); }), kID,
          nullptr },
        { "expected in other case passes", trusted(), QStringLiteral("COM.ZARVELLINE.TOOL"), nullptr },
        { "no Info.plist", trusted([](BundleLayout& s) { s.plist = PlistFormat::none; }), kID, "unknown" },
        { "no identifier", trusted([](BundleLayout& s) { s.identifier.clear(); }), kID, "unknown" },
        { "binary Info.plist", trusted([](BundleLayout& s) { s.plist = PlistFormat::binary; }), kID,
          nullptr },
        { "another tool",
          trusted([](BundleLayout& s) { s.identifier = QStringLiteral("com.zarvelline.toolx"); }), kID,
          "com.zarvelline.toolx" },
    };
    for (const Row& row : rows) {
        const QString bundle = BundleBuilder::build(row.layout, fixtures());
        const Outcome outcome = verifyIn(AppLanguage::en, bundle, row.expectedID);
        // Passing rows check the audit line, since there is no message to look at; the others
        // check the message.
        if (row.found == nullptr) {
            EXPECT_FALSE(outcome.threw) << row.name << ": " << outcome.message.toStdString();
            ASSERT_EQ(outcome.audit.size(), 1) << row.name;
            // The pass line spells the identifier as the bundle does.
            EXPECT_TRUE(outcome.audit[0].startsWith(QStringLiteral("[BUNDLE_VERIFIED] Tool.app (")
                                                    + row.layout.identifier + QStringLiteral(") passed")))
                << row.name;
            continue;
        }
        EXPECT_EQ(outcome.message,
                  QStringLiteral("Security check rejected app: Bundle ID mismatch (expected %1, got %2).")
                      .arg(row.expectedID, QLatin1String(row.found)))
            << row.name;
        // The identifier is compared before the first tool starts, so a mismatch costs no codesign
        // run.
        EXPECT_EQ(outcome.handOvers, 0) << row.name;
    }
}

TEST(BundleVerification, identifierWithoutInfoPlistDictionaryIsUnknown)
{
    const QString bundle = BundleBuilder::build(trusted(), fixtures());
    // The property list is well formed and even contains the right identifier, but its root is an
    // array, so there is no key to read it from. Writing it after the build also breaks the
    // signature; the identifier message still comes out because that check runs before codesign.
    writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
              "<?xml version=\"1.0\"?><plist "
              "version=\"1.0\"><array><string>com.zarvelline.tool</string></array></plist>");
    EXPECT_EQ(
        verifyIn(AppLanguage::en, bundle).message,
        QStringLiteral("Security check rejected app: Bundle ID mismatch (expected com.zarvelline.tool, got "
                       "unknown)."));
}

// The signature, team and notarization checks against the real stand-in
// tools: trust must come from the keys, not from what the bundle says.
TEST(BundleVerification, signatureTeamAndNotarizationComeFromTheTrustFolder)
{
    struct Row
    {
        const char* name;
        BundleLayout layout;
        std::function<void(const QString& bundle)> afterBuild;
        const char* rejection; // the audit line's opening words; nullptr: passes
    };
    // An unsigned bundle, an unknown team and a wrong key all stop at codesign --verify. Only a
    // bundle signed by another known team gets as far as the team check, and only one signed by
    // ours gets to the notarization check.
    const Row rows[] = {
        { "trusted", trusted(), {}, nullptr },
        { "unsigned",
          trusted([](BundleLayout& s) {
              s.signer = Signer::none;
              s.notary = Notary::none; // nothing to staple a ticket to
          }),
          {},
          "codesign --verify failed" },
        { "unknown team",
          trusted([](BundleLayout& s) {
              s.signer = Signer::unknownTeam;
              s.notary = Notary::none; // nothing to staple a ticket to
          }),
          {},
          "codesign --verify failed" },
        { "names our team, signed with another key",
          trusted([](BundleLayout& s) {
              // The bundle claims the right team, so a check that trusted the name alone would let
              // it through; the key decides.
              s.signer = Signer::wrongKey;
              s.notary = Notary::none; // nothing to staple a ticket to
          }),
          {},
          "codesign --verify failed" },
        { "file changed after signing", trusted(),
          [](const QString& bundle) {
              writeFile(bundle + QStringLiteral("/Contents/MacOS/Tool"), "#!/bin/sh\necho changed\n");
          },
          "codesign --verify failed" },
        { "file removed after signing", trusted([](BundleLayout& s) {
              // The file is sealed first and deleted after the build. Leaving it out of the layout
              // would give a valid bundle that never had it.
              s.entries.push_back(fileEntry(QStringLiteral("Contents/Resources/sealed.txt"), "sealed"));
          }),
          [](const QString& bundle) {
              QFile::remove(bundle + QStringLiteral("/Contents/Resources/sealed.txt"));
          },
          "codesign --verify failed" },
        { "mode changed after signing", trusted(),
          [](const QString& bundle) {
              // The contents stay the same and only the execute permission is lost, so comparing
              // contents alone would not notice this change.
              QFile::setPermissions(bundle + QStringLiteral("/Contents/MacOS/Tool"),
                                    QFile::ReadOwner | QFile::WriteOwner);
          },
          "codesign --verify failed" },
        { "another known team",
          trusted([](BundleLayout& s) { s.signer = Signer::otherTeam; }),
          {},
          "TeamIdentifier mismatch" },
        { "ticket from another key",
          trusted([](BundleLayout& s) { s.notary = Notary::wrongKey; }),
          {},
          "spctl notarization failed" },
        { "no ticket",
          trusted([](BundleLayout& s) { s.notary = Notary::none; }),
          {},
          "spctl notarization failed" },
    };
    for (const Row& row : rows) {
        const QString bundle = BundleBuilder::build(row.layout, fixtures());
        if (row.afterBuild) {
            row.afterBuild(bundle);
        }
        const Outcome outcome = verifyIn(AppLanguage::en, bundle);
        // One line is required for a pass and for a rejection alike, and audit[0] is read in both
        // branches.
        ASSERT_EQ(outcome.audit.size(), 1) << row.name;
        if (row.rejection == nullptr) {
            EXPECT_FALSE(outcome.threw) << row.name << ": " << outcome.message.toStdString();
            EXPECT_TRUE(outcome.audit[0].startsWith(QStringLiteral("[BUNDLE_VERIFIED] "))) << row.name;
        } else {
            EXPECT_TRUE(outcome.threw) << row.name;
            // Only the opening words are compared, because the bundle name and, for some checks,
            // the tool's output come after them.
            EXPECT_TRUE(outcome.audit[0].startsWith(QStringLiteral("[SECURITY_REJECT] ")
                                                    + QLatin1String(row.rejection)))
                << row.name << ": " << outcome.audit[0].toStdString();
        }
    }
}

// The team check takes the whole value of the TeamIdentifier line; a team
// named anywhere else in the output, or a longer identifier, never passes.
TEST(BundleVerification, teamLineMustCarryExactlyTheExpectedTeam)
{
    const QString team = QString::fromLatin1(quor::build::kTeamID);
    struct Row
    {
        const char* name;
        QString output;
        bool passes;
    };
    // A line may end in a line feed, in a carriage return with a line feed, or with the text
    // itself. Anything else next to the value counts as part of it, so a trailing space fails. The
    // line must also start with the key, which rules out the indented one. When two lines name
    // different teams the answer is no, even though the first one matches.
    const Row rows[] = {
        { "exact line", QStringLiteral("Identifier=x\nTeamIdentifier=") + team + QStringLiteral("\n"), true },
        { "last line without line feed", QStringLiteral("Format=app bundle\nTeamIdentifier=") + team, true },
        { "carriage return", QStringLiteral("TeamIdentifier=") + team + QStringLiteral("\r\n"), true },
        { "longer identifier", QStringLiteral("TeamIdentifier=") + team + QStringLiteral("X\n"), false },
        { "shorter identifier", QStringLiteral("TeamIdentifier=") + team.left(9) + QStringLiteral("\n"),
          false },
        { "trailing space", QStringLiteral("TeamIdentifier=") + team + QStringLiteral(" \n"), false },
        { "lower case", QStringLiteral("TeamIdentifier=") + team.toLower() + QStringLiteral("\n"), false },
        { "inside another line",
          QStringLiteral("Identifier=com.x TeamIdentifier=") + team + QStringLiteral("\n"), false },
        { "indented", QStringLiteral(" TeamIdentifier=") + team + QStringLiteral("\n"), false },
        { "a second line with another team",
          QStringLiteral("TeamIdentifier=") + team + QStringLiteral("\nTeamIdentifier=ZQOTHERTM2\n"), false },
        { "not set", QStringLiteral("TeamIdentifier=not set\n"), false },
        { "empty", QString(), false },
    };
    for (const Row& row : rows) {
        // Called directly on strings, so no bundle, tool or audit log takes part, and forms of
        // output that are hard to get from a real tool can be tried.
        EXPECT_EQ(CatalogSecurity::namesTeamIdentifier(row.output, team), row.passes) << row.name;
    }
}

TEST(BundleVerification, teamNamedOutsideItsLineByAnotherTeamsBundleIsRejected)
{
    // Signed by a known team other than ours, with our team's line written
    // into texts that codesign prints: a plain substring search would pass.
    const QString team = QString::fromLatin1(quor::build::kTeamID);
    // The first name puts our team's text in the middle of a line. The second contains a line
    // feed, so wherever it is printed as it stands, the text begins a line of its own. The line
    // with the real team is then still in the output and has to decide.
    for (const QString& executable :
         { QStringLiteral("Tool TeamIdentifier=") + team, QStringLiteral("Tool\nTeamIdentifier=") + team }) {
        const QString bundle = BundleBuilder::build(trusted([&](BundleLayout& s) {
                                                        // A known team is needed here: with an unknown one
                                                        // codesign --verify would fail first and the team
                                                        // check would never run.
                                                        s.signer = Signer::otherTeam;
                                                        s.executable = executable;
                                                    }),
                                                    fixtures());
        const Outcome outcome = verifyIn(AppLanguage::en, bundle);
        EXPECT_EQ(outcome.message,
                  QStringLiteral("Security check rejected app: TeamIdentifier mismatch (expected ") + team
                      + QStringLiteral(")"));
    }
}

TEST(BundleVerification, georgianTranslatesOnlyTheMessagePrefixOfToolFailures)
{
    // Held because the second run leaves the shared language at Georgian.
    LanguageGuard guard;
    // A missing ticket fails in the last step, whose message ends with tool output, so the
    // translated part and the untranslated part can be told apart.
    const QString bundle
        = BundleBuilder::build(trusted([](BundleLayout& s) { s.notary = Notary::none; }), fixtures());
    const Outcome english = verifyIn(AppLanguage::en, bundle);
    const Outcome georgian = verifyIn(AppLanguage::ka, bundle);
    const QString prefix = QStringLiteral("Gatekeeper notarization check failed: ");
    ASSERT_TRUE(english.message.startsWith(prefix));
    // Taken from the English run instead of being written out, so the test does not depend on the
    // tool's wording. It relies on the same bundle giving the same output twice.
    const QString output = english.message.mid(prefix.size());
    // The prefix is translated by itself and the output is added unchanged. Looking up the joined
    // text would not work, as the output differs from bundle to bundle.
    EXPECT_EQ(georgian.message, LocalizationKA::translate(prefix) + output);
    // The entries can be compared between runs because they begin at the bracketed event name,
    // without the time stamp.
    EXPECT_EQ(georgian.audit, english.audit);
}

TEST(BundleVerification, toolsAreHandedToTheJobControllerAndNoCancellationIsConsulted)
{
    const QString bundle = BundleBuilder::build(trusted(), fixtures());
    QuorJobController controller;
    // Cancelled before the verification starts, so already the first tool is handed to a cancelled
    // controller.
    controller.cancel();
    // A cancelled job's tools are stopped as they start; the failing step is
    // reported like any other failed check, never as a cancellation.
    try {
        // The callback is the only link between the verification and the controller.
        // verifyAppBundle is not given the job's state, so it sees just a tool that failed.
        verifyAppBundle(bundle, kID, [&](auto process) { controller.attachProcess(process); });
        ADD_FAILURE() << "passed although every tool was terminated";
    } catch (const QuorError& error) {
        EXPECT_FALSE(error.isCancellation());
        // The first tool is codesign --verify, so its step is the one that reports the failure; a
        // later step's message would mean that the first tool had been allowed to finish.
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Code signature verification failed: ")))
            << error.message().toStdString();
    }
}
