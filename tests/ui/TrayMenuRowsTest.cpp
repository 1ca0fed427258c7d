/*
 * Checks how a TrayMenuInput snapshot becomes the tray menu's rows, its icon and its escaped
 * labels. The helpers build an input with a two-entry catalog, optionally with a running job on
 * top. Each test then changes the fields it cares about, calls the TrayMenu functions with a
 * language and compares the result with rows written out by hand. No state is shared between
 * tests, since inputs are built locally. Rows carry plain text, and menuText is a separate later
 * step that prepares such text for display.
 */
#include "ui/TrayMenuRows.h"

#include "support/QStringPrinter.h"

#include <gtest/gtest.h>

namespace {

using Kind = TrayRow::Kind;

TrayMenuInput catalogOfTwo()
{
    TrayMenuInput input;
    input.catalog = { { QStringLiteral("verrowind"), QStringLiteral("Verrowind") },
                      { QStringLiteral("paxtollen"), QStringLiteral("Paxtollen") } };
    return input;
}

// Puts a running job for the catalog's first entry on top of the idle input. Passing std::nullopt
// for telemetry means there is no download sample yet, which changes both the detail line and
// whether a pause row appears. The status text is set in either case, so a test that wants neither
// line must clear it.
TrayMenuInput jobAt(double progress, std::optional<QString> telemetry = QStringLiteral("1.2 MB of 4 MB"))
{
    TrayMenuInput input = catalogOfTwo();
    input.activeAppID = QStringLiteral("verrowind");
    input.activeProgress = progress;
    input.telemetryLine = std::move(telemetry);
    input.activeStatus = QStringLiteral("Downloading patch…");
    return input;
}

// A row as the tests write it: kind, text, action, enabled.
struct Expected
{
    // The member order matters because the tables fill this aggregate by position. The defaults
    // let a separator be written as just a kind and an empty text, which then expects no action
    // and an enabled row.
    Kind kind;
    const char* text;
    TrayAction action = TrayAction::none;
    bool enabled = true;
};

// Status lines are text rows that cannot be clicked, so this expects no action and enabled set to
// false.
Expected greyed(const char* text)
{
    return { Kind::text, text, TrayAction::none, false };
}

// Compares only kind, text, action and enabled. The toolID and checked members of a row are not
// looked at here, so a test that depends on them has to check them itself.
void expectRows(const QList<TrayRow>& actual, const std::vector<Expected>& expected)
{
    // A fatal check: on a length mismatch the helper returns before the loop could index past the
    // end of the actual rows. It leaves only this helper, and the calling test carries on.
    ASSERT_EQ(actual.size(), qsizetype(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(actual[qsizetype(i)].kind, expected[i].kind);
        // The expected literals hold UTF-8, including Cyrillic, Georgian and the ellipsis, so they
        // are decoded as such before comparing.
        EXPECT_EQ(actual[qsizetype(i)].text, QString::fromUtf8(expected[i].text));
        EXPECT_EQ(actual[qsizetype(i)].action, expected[i].action);
        EXPECT_EQ(actual[qsizetype(i)].enabled, expected[i].enabled);
    }
}

// Returns the first row with the action, or null if there is none. The pointer points into the
// list passed in, so it is valid only while that list lives; a temporary list lasts just to the
// end of the full expression. Several rows can share openTool, and then only the first is found.
const TrayRow* findAction(const QList<TrayRow>& rows, TrayAction action)
{
    for (const auto& row : rows) {
        if (row.action == action) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

TEST(TrayMenuRows, statusSectionTakesTheFirstCaseThatHolds)
{
    struct Case
    {
        const char* name;
        TrayMenuInput input;
        AppLanguage language;
        std::vector<Expected> rows;
    };
    TrayMenuInput paused = jobAt(0.30);
    paused.isPaused = true;
    // At 0.76 without a sample the status text takes the place of the telemetry line.
    TrayMenuInput noSample = jobAt(0.76, std::nullopt);
    // Progress is well below the pause limit, yet the expected rows have no pause button: without
    // a telemetry sample pausing is not offered, however low the progress.
    TrayMenuInput noSampleNoStatus = jobAt(0.10, std::nullopt);
    noSampleNoStatus.activeStatus.clear();
    TrayMenuInput unknownID = jobAt(0.0, std::nullopt);
    unknownID.activeAppID = QStringLiteral("gone-tool");
    unknownID.activeStatus.clear();
    // Copied after unknownID was changed, so it keeps the unknown id and the empty status and
    // differs only in having no catalog. The id itself must still serve as the name.
    TrayMenuInput noCatalog = unknownID;
    noCatalog.catalog.clear();
    // 0.125 is exact in binary, so the percentage is exactly 12.5 and the expected 13% really
    // tests the rounding of halves. The update and waiting counts are set to show that neither
    // adds a row while a job runs.
    TrayMenuInput jobAndUpdates = jobAt(0.125, std::nullopt);
    jobAndUpdates.updatableCount = 3;
    jobAndUpdates.waitingCount = 1;
    TrayMenuInput waiting = catalogOfTwo();
    waiting.waitingCount = 1;
    waiting.updatableCount = 2;
    TrayMenuInput updates = catalogOfTwo();
    updates.updatableCount = 3;
    TrayMenuInput idle = catalogOfTwo();
    TrayMenuInput idleWithMessage = catalogOfTwo();
    idleWithMessage.lastSilentUpdateMessage = QStringLiteral("Updated Verrowind to v2.1");

    // The pause cases pin the decision to the raw progress, not the displayed percentage: 0.6599
    // and 0.664 both show 66%, but only the first has a pause button. The limit therefore lies
    // between them, and code comparing the rounded number could not pass both.
    const Case cases[] = {
        { "download below the pause limit",
          jobAt(0.55),
          AppLanguage::en,
          { greyed("Updating Verrowind… 55%"),
            greyed("1.2 MB of 4 MB"),
            { Kind::button, "Pause Download", TrayAction::pauseResume },
            { Kind::button, "Cancel Update", TrayAction::cancelUpdate } } },
        { "just below the limit still pauses",
          jobAt(0.6599),
          AppLanguage::en,
          { greyed("Updating Verrowind… 66%"),
            greyed("1.2 MB of 4 MB"),
            { Kind::button, "Pause Download", TrayAction::pauseResume },
            { Kind::button, "Cancel Update", TrayAction::cancelUpdate } } },
        { "0.664 shows 66% and no pause",
          jobAt(0.664),
          AppLanguage::en,
          { greyed("Updating Verrowind… 66%"),
            greyed("1.2 MB of 4 MB"),
            { Kind::button, "Cancel Update", TrayAction::cancelUpdate } } },
        { "paused download offers resume",
          paused,
          AppLanguage::en,
          { greyed("Updating Verrowind… 30%"),
            greyed("1.2 MB of 4 MB"),
            { Kind::button, "Resume Download", TrayAction::pauseResume },
            { Kind::button, "Cancel Update", TrayAction::cancelUpdate } } },
        { "no sample shows the status line",
          noSample,
          AppLanguage::en,
          { greyed("Updating Verrowind… 76%"),
            greyed("Downloading patch…"),
            { Kind::button, "Cancel Update", TrayAction::cancelUpdate } } },
        { "no sample and no status",
          noSampleNoStatus,
          AppLanguage::en,
          { greyed("Updating Verrowind… 10%"),
            { Kind::button, "Cancel Update", TrayAction::cancelUpdate } } },
        { "an id no longer in the catalog names itself",
          unknownID,
          AppLanguage::en,
          { greyed("Updating gone-tool… 0%"), { Kind::button, "Cancel Update", TrayAction::cancelUpdate } } },
        { "no catalog at all",
          noCatalog,
          AppLanguage::ru,
          { greyed("Обновление gone-tool… 0%"),
            { Kind::button, "Отменить обновление", TrayAction::cancelUpdate } } },
        { "a job wins over updates; halves round away from zero",
          jobAndUpdates,
          AppLanguage::en,
          { greyed("Updating Verrowind… 13%"),
            greyed("Downloading patch…"),
            { Kind::button, "Cancel Update", TrayAction::cancelUpdate } } },
        { "waiting wins over updates",
          waiting,
          AppLanguage::en,
          { greyed("Waiting for running app to close…") } },
        { "updates ready", updates, AppLanguage::en, { greyed("3 update(s) ready") } },
        { "updates ready in Russian", updates, AppLanguage::ru, { greyed("Доступно обновлений: 3") } },
        { "updates ready in Georgian", updates, AppLanguage::ka, { greyed("მზადაა განახლება: 3") } },
        { "all up to date", idle, AppLanguage::en, { greyed("All tools up to date") } },
        { "up to date with the last silent update",
          idleWithMessage,
          AppLanguage::ru,
          { greyed("Все утилиты актуальны"), greyed("Updated Verrowind to v2.1") } },
    };
    for (const auto& c : cases) {
        // Names the table entry in any failure; expectRows adds the row index inside it.
        SCOPED_TRACE(c.name);
        expectRows(TrayMenu::statusRows(c.input, c.language), c.rows);
    }
}

TEST(TrayMenuRows, iconFollowsJobThenUpdatesThenIdle)
{
    TrayMenuInput input = catalogOfTwo();
    EXPECT_EQ(TrayMenu::iconKind(input), TrayIconKind::idle);
    // A waiting update alone, with nothing counted as updatable, is enough for the updates icon.
    input.waitingCount = 1;
    EXPECT_EQ(TrayMenu::iconKind(input), TrayIconKind::updates);
    input.waitingCount = 0;
    input.updatableCount = 2;
    EXPECT_EQ(TrayMenu::iconKind(input), TrayIconKind::updates);
    // Waiting and updatable counts are now both set along with an active job, so this shows the
    // job taking precedence over both.
    input.waitingCount = 1;
    input.activeAppID = QStringLiteral("paxtollen");
    EXPECT_EQ(TrayMenu::iconKind(input), TrayIconKind::jobActive);
}

TEST(TrayMenuRows, wholeMenuInOrder)
{
    TrayMenuInput input = catalogOfTwo();
    input.updatableCount = 2;
    input.autoUpdateEnabled = true;
    // Each entry gives id, name, catalog version and the optional installed version. Verrowind has
    // 2.1 in the catalog and 2.0 installed, and its label must show v2.0. The second name differs
    // from the catalog's "Paxtollen", which shows that the label uses the name from the installed
    // entry.
    input.installed = {
        { QStringLiteral("verrowind"), QStringLiteral("Verrowind"), QStringLiteral("2.1"),
          QStringLiteral("2.0") },
        // The installed copy's version cannot be read: the catalog's stands in.
        { QStringLiteral("paxtollen"), QStringLiteral("Pax & Tollen"), QStringLiteral("1.4"), std::nullopt },
    };
    const auto rows = TrayMenu::rows(input, AppLanguage::en);
    expectRows(rows,
               {
                   greyed("2 update(s) ready"),
                   { Kind::separator, "" },
                   { Kind::button, "Open Zarvelline Quor", TrayAction::openWindow },
                   { Kind::button, "Check for Updates", TrayAction::checkForUpdates },
                   { Kind::button, "Update All (2)", TrayAction::updateAll },
                   { Kind::separator, "" },
                   { Kind::button, "Verrowind · v2.0", TrayAction::openTool },
                   { Kind::button, "Pax & Tollen · v1.4", TrayAction::openTool },
                   { Kind::separator, "" },
                   { Kind::button, "Silent Auto-Updates: On", TrayAction::toggleSilentUpdates },
                   { Kind::button, "Open Apps Folder", TrayAction::openAppsFolder },
                   { Kind::button, "Quick Guide (Ctrl+?)", TrayAction::quickGuide },
                   { Kind::button, "macOS Permissions…", TrayAction::permissions },
                   { Kind::separator, "" },
                   { Kind::button, "Quit Zarvelline Quor", TrayAction::quit },
               });
    // expectRows skips toolID, so the link from each tool row to its tool is checked here. Indexes
    // 6 and 7 follow from the order above: one status row, a separator, three commands and another
    // separator come first.
    EXPECT_EQ(rows[6].toolID, QStringLiteral("verrowind"));
    EXPECT_EQ(rows[7].toolID, QStringLiteral("paxtollen"));
    EXPECT_TRUE(rows[9].checked);
    // The label is shown literally: its "&" is no mnemonic.
    EXPECT_EQ(TrayMenu::menuText(rows[7].text), QStringLiteral("Pax && Tollen · v1.4"));
}

TEST(TrayMenuRows, conditionalItems)
{
    // Update All is hidden while a job runs, even with updates ready.
    TrayMenuInput job = jobAt(0.2);
    job.updatableCount = 2;
    EXPECT_EQ(findAction(TrayMenu::rows(job, AppLanguage::en), TrayAction::updateAll), nullptr);

    // Without installed tools there is no tool section (and no extra separator).
    TrayMenuInput idle = catalogOfTwo();
    auto rows = TrayMenu::rows(idle, AppLanguage::en);
    EXPECT_EQ(findAction(rows, TrayAction::openTool), nullptr);
    EXPECT_EQ(findAction(rows, TrayAction::updateAll), nullptr);
    // The full menu above has four separators; leaving out the tool section removes its rows and
    // one separator, hence three.
    EXPECT_EQ(
        std::count_if(rows.begin(), rows.end(), [](const TrayRow& r) { return r.kind == Kind::separator; }),
        3);

    // Check for Updates is greyed while a refresh runs.
    EXPECT_TRUE(findAction(rows, TrayAction::checkForUpdates)->enabled);
    // The same input is reused for the Russian rows below, so those are also built with a refresh
    // running.
    idle.isRefreshing = true;
    EXPECT_FALSE(findAction(TrayMenu::rows(idle, AppLanguage::en), TrayAction::checkForUpdates)->enabled);

    // The switch reads Off without a checkmark.
    // The rows must outlive the pointer into them.
    const auto russianRows = TrayMenu::rows(idle, AppLanguage::ru);
    const TrayRow* silent = findAction(russianRows, TrayAction::toggleSilentUpdates);
    EXPECT_EQ(silent->text, QStringLiteral("Тихие обновления: Выкл"));
    EXPECT_FALSE(silent->checked);
}

TEST(TrayMenuRows, georgianUsesItsOwnLiteralsAndDerivedTexts)
{
    // Automatic updates are left at their default, and the expected label for the switch is the
    // Georgian one for off.
    TrayMenuInput input = catalogOfTwo();
    input.updatableCount = 1;
    const auto rows = TrayMenu::rows(input, AppLanguage::ka);
    EXPECT_EQ(findAction(rows, TrayAction::quickGuide)->text, QStringLiteral("გზამკვლევი (Ctrl+?)"));
    EXPECT_EQ(findAction(rows, TrayAction::permissions)->text, QStringLiteral("macOS ნებართვები…"));
    EXPECT_EQ(findAction(rows, TrayAction::quit)->text, QStringLiteral("Zarvelline Quor-იდან გასვლა"));
    EXPECT_EQ(findAction(rows, TrayAction::toggleSilentUpdates)->text,
              QStringLiteral("ჩუმი ავტოგანახლება: გამორთ."));
}

TEST(TrayMenuRows, menuTextShowsCatalogTextLiterally)
{
    // Every ampersand is doubled, whether a space, a letter or nothing follows it.
    EXPECT_EQ(TrayMenu::menuText(QStringLiteral("R&D &Tools")), QStringLiteral("R&&D &&Tools"));
    // An existing pair is not taken as already escaped: two become four. The function must
    // therefore be applied exactly once to a label.
    EXPECT_EQ(TrayMenu::menuText(QStringLiteral("&&")), QStringLiteral("&&&&"));
    // A tab would open a shortcut column, a line break a second line.
    EXPECT_EQ(TrayMenu::menuText(QStringLiteral("a\tb\nc\rd")), QStringLiteral("a b c d"));
    // Angle brackets pass through unchanged; HTML escaping here would show up as entities in the
    // label.
    EXPECT_EQ(TrayMenu::menuText(QStringLiteral("<b>bold</b>")), QStringLiteral("<b>bold</b>"));
}
