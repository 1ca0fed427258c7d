/*
 * Drives the security sheet through its own buttons and labels and checks what they leave behind:
 * clipboard text, audit log, stored agreement and translated wording. Each test calls makeState()
 * first, because openSheet() uses the state object and the parent window. The "Copied" state
 * belongs to the class and not to one sheet, so it carries over between sheets and has to run out
 * before the next test. Other tests run the displayed commands in a real shell, or open the sheet
 * from the main window to follow its effect on the gate and on silent updates.
 */
#include "ui/SecuritySheet.h"

#include "config/QuorBuildConfig.h"
#include "core/LocalizationKA.h"
#include "state/QuorDesktopActions.h"
#include "support/BundleBuilder.h"
#include "support/TestSupport.h"
#include "ui/QuorMainWindow.h"
#include "ui/SheetFixture.h"
#include "ui/WrapCheck.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

using uitest::child;
using uitest::shown;
using uitest::waitFor;

namespace {

// Adds the sheet to the shared fixture, which supplies the state object and a window to act as
// parent.
class SecuritySheetTest : public uitest::SheetFixture
{
protected:
    SecuritySheet& openSheet()
    {
        sheet = std::make_unique<SecuritySheet>(*vm, window.get());
        // open() returns at once, unlike exec(), so the test keeps control while the sheet is up.
        sheet->open();
        // A fatal assertion cannot be used in a function that returns a value, so a failure is
        // recorded and the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
        return *sheet;
    }

    // Looks the button up in the current sheet each time, so it stays right after a sheet is
    // replaced. A sheet must be open.
    QPushButton* copyButton() { return child<QPushButton>(*sheet, "copyCommands"); }

    void TearDown() override
    {
        // The copy button's state outlives the sheet: let it run out.
        EXPECT_TRUE(waitFor([] { return !SecuritySheet::isShowingCopied(); }, 5000));
        // Before the window that is its parent.
        sheet.reset();
        SheetFixture::TearDown();
    }

    // The sheet has two owners, this pointer and its parent window. Deleted first, it removes
    // itself from the parent's children. If the window went first, it would delete the sheet and
    // this pointer would delete it a second time.
    std::unique_ptr<SecuritySheet> sheet;
};

// Keeps only the entries that opening the log from the sheet can add, leaving out those written by
// other actions.
QStringList auditViewLines()
{
    return testsupport::auditEntries().filter(QStringLiteral("[AUDIT_VIEW]"));
}

} // namespace

TEST_F(SecuritySheetTest, copyPutsTheExactCommandsOnTheClipboard)
{
    makeState();
    openSheet();
    // This desktop has no codesign or spctl of its own: the commands run the
    // bundle's helpers, the programs the portal itself runs.
    const QByteArray expected
        = "HELPERS=" QUOR_TEST_HELPERS_DIR "\n"
          "\"$HELPERS/spctl\" -a -vvv -t execute \"$HOME/Applications/Zarvelline/\"*.app\n"
          "\"$HELPERS/codesign\" --verify --deep --strict "
          "\"$HOME/Applications/Zarvelline/\"*.app\n"
          "lsof -i -n -P | grep -i zarvelline";
    // Compared byte for byte. $HOME is left for the shell to expand, inside quotes so that a home
    // path with spaces stays one word, while *.app stands outside them so that it still matches
    // every installed tool.
    EXPECT_EQ(SecuritySheet::auditCommands().toUtf8(), expected);
    EXPECT_EQ(child<QLabel>(*sheet, "commandsText")->text().toUtf8(), expected);
    // The commands can also be selected by hand, without the button.
    EXPECT_TRUE(child<QLabel>(*sheet, "commandsText")->textInteractionFlags() & Qt::TextSelectableByMouse);

    // Known other content goes in first, so text left by an earlier copy cannot make the check
    // pass.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    EXPECT_EQ(copyButton()->text(), QStringLiteral("Copy Audit Commands"));
    QTest::mouseClick(copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toUtf8(), expected);
    // The label has to change within the click itself, as no events are waited for here.
    EXPECT_EQ(copyButton()->text(), QStringLiteral("Copied ✓"));
}

// With presses at about 0 and 1 seconds, the label must turn back at about 2 seconds: at least
// 2000 ms after the first and about 1000 ms after the second. If the second press restarted the
// delay, it would turn back at about 3 seconds and fail the upper limit.
TEST_F(SecuritySheetTest, twoQuickCopiesRevertTwoSecondsAfterTheFirst)
{
    makeState();
    openSheet();
    QElapsedTimer sinceFirst;
    // Started before the click, so the measured time cannot come out shorter than the real delay.
    sinceFirst.start();
    QTest::mouseClick(copyButton(), Qt::LeftButton);
    uitest::spin(1000);
    // Halfway through the delay the label must still say copied, or the second press would not
    // overlap the first.
    ASSERT_EQ(copyButton()->text(), QStringLiteral("Copied ✓"));
    QTest::mouseClick(copyButton(), Qt::LeftButton);
    QElapsedTimer sinceSecond;
    sinceSecond.start();
    // The long limit only bounds a hang. The timing itself is judged by the two timers.
    ASSERT_TRUE(
        waitFor([this] { return copyButton()->text() == QLatin1String("Copy Audit Commands"); }, 10000));
    // The first press's reset turned it back, not the second one's.
    EXPECT_GE(sinceFirst.elapsed(), 2000);
    EXPECT_LT(sinceSecond.elapsed(), 2000);
    EXPECT_FALSE(SecuritySheet::isShowingCopied());
}

TEST_F(SecuritySheetTest, copiedStaysWhenTheSheetIsOpenedAgainWithinTwoSeconds)
{
    makeState();
    openSheet();
    QTest::mouseClick(copyButton(), Qt::LeftButton);
    // Destroys the sheet whose button was pressed, so the next one can only know of the copy from
    // the state kept by the class.
    sheet.reset();
    openSheet();
    EXPECT_EQ(copyButton()->text(), QStringLiteral("Copied ✓"));
    // The new button was never pressed itself, yet it must still turn back when the delay of the
    // earlier press ends.
    EXPECT_TRUE(
        waitFor([this] { return copyButton()->text() == QLatin1String("Copy Audit Commands"); }, 10000));
}

TEST_F(SecuritySheetTest, openAuditLogCreatesTheLogOnceAndRevealsIt)
{
    // Takes the file manager's place on the session bus and records the items it is asked to show.
    // Without the bus the calls would go nowhere, so the test stops early.
    uitest::FileManagerStandIn fileManager;
    ASSERT_TRUE(fileManager.isRegistered()) << "no private session bus";
    makeState();
    // The refresh at start wrote a catalog line: begin with no log at all.
    QFile::remove(QuorDesktopActions::auditLogPath());
    // The folder goes too, so the button has to create the path as well as the file.
    QDir(QFileInfo(QuorDesktopActions::auditLogPath()).absolutePath()).removeRecursively();
    openSheet();
    EXPECT_EQ(QuorDesktopActions::auditLogPath(),
              QDir::homePath() + QStringLiteral("/Library/Logs/Zarvelline Quor/audit.log"));

    // The first click creates and reveals the log. The second finds it there and may only reveal
    // it, so the log holds one entry while the file manager is asked twice.
    QTest::mouseClick(child<QPushButton>(*sheet, "openAuditLog"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(*sheet, "openAuditLog"), Qt::LeftButton);
    EXPECT_EQ(testsupport::auditEntries(),
              QStringList { QStringLiteral("[AUDIT_VIEW] Audit log initialized from Security dialog") });
    // The file manager is given an encoded address, not a plain path: the space in the folder name
    // becomes %20.
    const QString uri = QUrl::fromLocalFile(QuorDesktopActions::auditLogPath()).toString(QUrl::FullyEncoded);
    // The requests arrive over the bus some time after the clicks. Waiting for both also makes the
    // two lookups below valid.
    ASSERT_TRUE(waitFor([&] { return fileManager.shownItems().size() == 2; }));
    EXPECT_EQ(fileManager.shownItems().at(0), QStringList { uri });
    EXPECT_EQ(fileManager.shownItems().at(1), QStringList { uri });
}

TEST_F(SecuritySheetTest, openAuditLogAddsNothingToAnExistingLog)
{
    uitest::FileManagerStandIn fileManager;
    makeState();
    // Starting the state has already written to the log, which is the precondition for this test.
    ASSERT_TRUE(QFileInfo::exists(QuorDesktopActions::auditLogPath()));
    const QStringList before = testsupport::auditLines();
    openSheet();
    QTest::mouseClick(child<QPushButton>(*sheet, "openAuditLog"), Qt::LeftButton);
    // The whole log is compared, so any added line would fail, whatever its tag.
    EXPECT_EQ(testsupport::auditLines(), before);
    EXPECT_TRUE(auditViewLines().isEmpty());
    // An existing log is left as it is but still revealed.
    EXPECT_TRUE(waitFor([&] { return fileManager.shownItems().size() == 1; }));
}

TEST_F(SecuritySheetTest, reviewEULAClosesTheSheetAndBringsTheGateBack)
{
    makeState();
    ASSERT_TRUE(vm->isEULAAccepted());
    openSheet();
    // Both spies are connected after the sheet is open, so they count only what the button causes.
    QSignalSpy acceptance(vm.get(), &QuorViewModel::eulaAcceptanceChanged);
    QSignalSpy written(&vm->defaults(), &DefaultsStore::valueChanged);
    QTest::mouseClick(child<QPushButton>(*sheet, "reviewEULA"), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(vm->isEULAAccepted());
    // The key must be present with an empty value. string() gives an optional, and an absent key
    // would not compare equal to an empty string.
    EXPECT_EQ(vm->defaults().string(QString::fromLatin1(QuorSettingsKeys::eulaAcceptedVersion)), QString());
    // One click means one write. The assertion also guards the lookup of the first recorded
    // signal.
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written.at(0).at(0).toString(), QString::fromLatin1(QuorSettingsKeys::eulaAcceptedVersion));
    EXPECT_EQ(acceptance.size(), 1);
}

TEST_F(SecuritySheetTest, reviewEULAFromTheWindowShowsTheGateAndStopsSilentUpdates)
{
    makeState();
    ASSERT_TRUE(vm->autoUpdateEnabled());
    // A second window on the same state object, so the sheet here is the one the window presents
    // itself. Being local, it is destroyed before the fixture's state.
    QuorMainWindow main(*vm);
    main.show();
    ASSERT_FALSE(main.isGateShown());
    main.presentSecurity();
    auto* presented = qobject_cast<SecuritySheet*>(main.currentSheet());
    ASSERT_NE(presented, nullptr);
    EXPECT_TRUE(presented->isVisible());

    // The sheet does not call the window. It changes the stored agreement, and the window shows
    // its gate in response.
    QTest::mouseClick(child<QPushButton>(*presented, "reviewEULA"), Qt::LeftButton);
    EXPECT_TRUE(main.isGateShown());
    EXPECT_TRUE(waitFor([&] { return main.currentSheet() == nullptr; }));

    // A silent cycle declines while the agreement waits to be accepted again:
    // it does not even fetch the catalog.
    clearFetches();
    bool ended = false;
    // The callback has to run even when the cycle declines, otherwise the wait below would run
    // into its limit.
    vm->runSilentUpdateCycle(SilentUpdateTrigger::schedule, [&] { ended = true; });
    ASSERT_TRUE(waitFor([&] { return ended; }));
    EXPECT_EQ(fetches(), 0);
    EXPECT_FALSE(vm->isSilentUpdating());
}

TEST_F(SecuritySheetTest, textsFollowTheLanguageButTheCommandsAndTeamDoNot)
{
    makeState();
    openSheet();
    // Host and team come from the build settings and are set into the expected texts, so another
    // configuration does not break the comparison.
    const QString host = QString::fromUtf8(quor::build::kCatalogHost);
    const QString team = QString::fromUtf8(quor::build::kTeamID);
    const QString english
        = QStringLiteral("1. Domain Allowlist / Air-Gap: Online mode allows only HTTPS GET/HEAD to ") + host
        + QStringLiteral(" (port 443); Studio LAN Server (NAS) allows only private RFC-1918 / .local LAN "
                         "addresses (0 internet, 0 SMB); Local Folder uses 0 network requests.\n"
                         "2. Manifest Integrity: Curve25519 Ed25519 signature verified against pinned public "
                         "key.\n"
                         "3. Mandatory Apple Notarization + Team ID: Every package passes SHA-256, codesign "
                         "--verify --deep --strict, TeamIdentifier=")
        + team
        + QStringLiteral(
              ", and spctl --assess.\n"
              "4. Zero-Daemon Bundle Gate: Rejects any bundle containing LaunchDaemons, "
              "LaunchAgents, SystemExtensions, or embedded .pkg installers.\n"
              "5. Zero Admin Privileges & Audit Log: Installs into ~/Applications/Zarvelline/ with "
              "1-click rollback and writes ~/Library/Logs/Zarvelline Quor/audit.log.");
    const QString russian
        = QStringLiteral("1. Сетевая изоляция: онлайн-режим разрешает только HTTPS GET/HEAD к ") + host
        + QStringLiteral(" (порт 443); режим локального сервера студии (NAS) — только частные LAN-адреса "
                         "(0 интернета, без SMB); локальная папка — 0 сетевых запросов.\n"
                         "2. Целостность каталога: подпись Curve25519 Ed25519 проверяется по вшитому "
                         "публичному ключу.\n"
                         "3. Обязательная нотаризация Apple + Team ID: каждый пакет проходит SHA-256, "
                         "codesign --verify --deep --strict, TeamIdentifier=")
        + team
        + QStringLiteral(" и безусловную проверку spctl --assess.\n"
                         "4. Фильтр отсутствия демонов: отклоняет любой бандл, содержащий LaunchDaemons, "
                         "LaunchAgents, SystemExtensions или встроенные .pkg.\n"
                         "5. Без прав администратора и журнал аудита: установка в ~/Applications/Zarvelline/ "
                         "с откатом в 1 клик и логом ~/Library/Logs/Zarvelline Quor/audit.log.");
    // The words as written; the characters that only keep a command or a path
    // on one line are not part of them.
    const auto words = [](QString text) {
        // The word joiner has no width and stands for nothing in the wording, so it is dropped.
        // The two no-break spaces replace ordinary ones, so they are turned back. The text is
        // taken by value, which leaves the label's own string unchanged.
        text.remove(QChar(0x2060));
        text.replace(QChar(0x00A0), QLatin1Char(' '));
        text.replace(QChar(0x202F), QLatin1Char(' '));
        return text;
    };
    const struct
    {
        AppLanguage language;
        QString title;
        QString copy;
        QString architecture;
    } rows[] = {
        { AppLanguage::en, QStringLiteral("Security Architecture & IT Audit"),
          QStringLiteral("Copy Audit Commands"), english },
        { AppLanguage::ru, QStringLiteral("Архитектура безопасности и аудит ИТ"),
          QStringLiteral("Скопировать команды проверки"), russian },
        // The whole English text, composed with the host and team, translated.
        { AppLanguage::ka, LocalizationKA::translate(QStringLiteral("Security Architecture & IT Audit")),
          LocalizationKA::translate(QStringLiteral("Copy Audit Commands")),
          LocalizationKA::translate(english) },
    };
    for (const auto& row : rows) {
        const QString code = AppLanguages::rawValue(row.language);
        SCOPED_TRACE(code.toStdString());
        // The language changes while the sheet is open, so the existing labels have to take up
        // their new texts without the sheet being built again.
        L10n::shared().setLanguage(row.language);
        EXPECT_EQ(child<QLabel>(*sheet, "title")->text(), row.title);
        EXPECT_EQ(copyButton()->text(), row.copy);
        const QString architecture = child<QLabel>(*sheet, "architecture")->text();
        EXPECT_EQ(words(architecture), row.architecture);
        // Five numbered points are separated by four line breaks, and a translation must not lose
        // or add one.
        EXPECT_EQ(architecture.count(QLatin1Char('\n')), 4);
        EXPECT_TRUE(architecture.contains(QStringLiteral("TeamIdentifier=") + team));
        EXPECT_EQ(child<QLabel>(*sheet, "commandsText")->text(), SecuritySheet::auditCommands());
        EXPECT_EQ(child<QLabel>(*sheet, "teamID")->text(), QStringLiteral("Team ID: ") + team);
        // The width stays the same in every language, so longer texts have to wrap and may not
        // widen the sheet.
        EXPECT_EQ(sheet->width(), 600);
        for (const QAbstractButton* button : sheet->findChildren<QAbstractButton*>()) {
            // A button narrower than its text would cut the text off, which longer translations
            // make likely.
            EXPECT_GE(button->width(), QFontMetrics(button->font()).horizontalAdvance(button->text()))
                << button->objectName().toStdString();
        }
        uitest::saveScreenshot(sheet.get(), QStringLiteral("security-%1").arg(code));
    }
}

TEST_F(SecuritySheetTest, auditCommandsRunHereAgainstTheInstalledTools)
{
    makeState();
    openSheet();
    const QStringList lines = child<QLabel>(*sheet, "commandsText")->text().split(QLatin1Char('\n'));
    // The four lines are the helper folder, the two checks and the network listing. Later steps
    // index up to the last one, so a different count has to stop the test here.
    ASSERT_EQ(lines.size(), 4);

    // Every program a line starts is there and may be run.
    const QString helpers = QStringLiteral(QUOR_TEST_HELPERS_DIR);
    for (const QString& name : { QStringLiteral("spctl"), QStringLiteral("codesign") }) {
        const QFileInfo program(helpers + QLatin1Char('/') + name);
        EXPECT_TRUE(program.isFile() && program.isExecutable()) << program.filePath().toStdString();
    }
    // These two are named without a folder in the commands, so they must be found on the search
    // path.
    EXPECT_FALSE(QStandardPaths::findExecutable(QStringLiteral("lsof")).isEmpty());
    EXPECT_FALSE(QStandardPaths::findExecutable(QStringLiteral("grep")).isEmpty());

    // Two trusted tools installed: pasted into a shell, both checks pass for
    // both, as an administrator would run them.
    const QString folder = QDir::homePath() + QStringLiteral("/Applications/Zarvelline");
    using testsupport::BundleBuilder::build;
    using testsupport::BundleBuilder::trustedLayout;
    build(trustedLayout(QStringLiteral("Verrowind.app"), QStringLiteral("com.zarvelline.verrowind"),
                        QStringLiteral("1.0.0")),
          folder);
    // The path is kept because this bundle is altered further down, while the other one stays as
    // built.
    const QString paxtollen
        = build(trustedLayout(QStringLiteral("Paxtollen.app"), QStringLiteral("com.zarvelline.paxtollen"),
                              QStringLiteral("2.0.0")),
                folder);
    const auto runShell = [](const QString& script) {
        QProcess shell;
        // Error output is merged in, because the checks may report on either stream and the counts
        // below need all of it.
        shell.setProcessChannelMode(QProcess::MergedChannels);
        shell.start(QStringLiteral("/bin/bash"), { QStringLiteral("-c"), script });
        EXPECT_TRUE(shell.waitForFinished(60000));
        return std::pair { shell.exitCode(), QString::fromUtf8(shell.readAll()) };
    };
    // The lines run in one shell because the first sets the variable that the next two use.
    const QString checks = lines.mid(0, 3).join(QLatin1Char('\n'));
    {
        // With set -e the shell stops at the first failing command, so status 0 means that both
        // checks passed. Without it only the last one would decide the status.
        const auto [status, output] = runShell(QStringLiteral("set -e\n") + checks);
        EXPECT_EQ(status, 0) << output.toStdString();
        // The pattern matches both installed tools, so one accepted line is expected for each.
        EXPECT_EQ(output.count(QStringLiteral(": accepted")), 2) << output.toStdString();
    }
    // The network line runs too: lsof and grep are found (no status 127).
    {
        const auto [status, output] = runShell(QStringLiteral("set -o pipefail\n") + lines[3]);
        // grep ends with 1 when nothing matches, which is normal if no process of that name has a
        // connection, so both results are accepted.
        EXPECT_TRUE(status == 0 || status == 1) << status << " " << output.toStdString();
    }
    // A tool changed after signing fails the checks.
    QFile changed(paxtollen + QStringLiteral("/Contents/MacOS/Tool"));
    // Appending changes the contents of the signed program but leaves the bundle's layout as it
    // was.
    ASSERT_TRUE(changed.open(QIODevice::Append));
    changed.write("# changed\n");
    // Closing writes out the buffered text, so the shells started next read the changed file.
    changed.close();
    {
        // Each check runs in a shell of its own, so its status is the shell's status and one
        // failure cannot hide the other. The first line is repeated because every new shell needs
        // the variable.
        const auto [status, output] = runShell(lines[0] + QLatin1Char('\n') + lines[1]);
        EXPECT_NE(status, 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("Paxtollen.app: rejected"))) << output.toStdString();
    }
    {
        // The second check must fail by itself too, not only because the first one did.
        const auto [status, output] = runShell(lines[0] + QLatin1Char('\n') + lines[2]);
        EXPECT_NE(status, 0) << output.toStdString();
    }
}

TEST_F(SecuritySheetTest, commandsAndPathsNeverBreakInsideThemselves)
{
    makeState();
    openSheet();
    // Each of these contains a character where a line could normally break, such as a space, slash
    // or hyphen.
    const QStringList terms { QStringLiteral("codesign --verify --deep --strict"),
                              QStringLiteral("spctl --assess"), QStringLiteral("~/Applications/Zarvelline/"),
                              QStringLiteral("~/Library/Logs/Zarvelline Quor/audit.log") };
    for (const AppLanguage language : AppLanguages::allCases) {
        SCOPED_TRACE(AppLanguages::rawValue(language).toStdString());
        L10n::shared().setLanguage(language);
        const QLabel* architecture = child<QLabel>(*sheet, "architecture");
        ASSERT_TRUE(architecture->wordWrap());
        // With the joining characters taken out, the label must still show the composed text for
        // this language, so keeping terms together has not altered the wording.
        EXPECT_EQ(wrapcheck::plain(architecture->text()), SecuritySheet::architectureText(language));
        // The label's own width and narrower ones, as other fonts would make it.
        const auto finding = wrapcheck::checkTerms(architecture->text(), architecture->font(), terms, 320,
                                                   architecture->width());
        // A translation that dropped or respelled a term would have nothing to split, so its
        // presence is required too.
        EXPECT_EQ(finding.missing, QStringList {});
        EXPECT_EQ(finding.splits.mid(0, 5), QStringList {});
    }
    // The loop leaves the shared language on the last case, so English is put back.
    L10n::shared().setLanguage(AppLanguage::en);
}
