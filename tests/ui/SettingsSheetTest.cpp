/*
 * Drives the settings sheet with synthetic clicks, key presses and wheel turns, then checks three
 * sides of the result: the sheet's widgets, the view model behind it and the catalog requests the
 * test server recorded. A test stores its starting settings, calls makeState() to build the model
 * and then opens a sheet on it, and that order matters because the sheet is constructed from the
 * model. The close-rule tests compare edits and ways of leaving with the refresh that follows,
 * while the others cover visibility, login-item states, changes from outside, the folder chooser,
 * the studio key and translated layouts. Table-driven tests run their rows on one model, so state
 * carries from row to row unless the loop puts it back. The language, the help router and the
 * stored defaults are shared beyond a single sheet, which is why several tests restore them.
 */
#include "ui/SettingsSheet.h"

#include "state/LoginItemHelper.h"
#include "state/QuorHelpRouter.h"
#include "support/BundleBuilder.h"
#include "ui/QuorMainWindow.h"
#include "ui/SheetFixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>
#include <functional>

using uitest::child;
using uitest::shown;
using uitest::waitFor;

namespace {

// Helpers that use ASSERT_ return void, as GoogleTest requires. Such a failure leaves the helper
// but not the test that called it, so later steps still run and may report follow-on failures.
class SettingsSheetTest : public uitest::SheetFixture
{
protected:
    // Needs a model, so makeState() comes first. Calling it again replaces the sheet held before
    // with a new one.
    SettingsSheet& openSheet()
    {
        sheet = std::make_unique<SettingsSheet>(*vm, window.get());
        // open() returns at once, unlike exec(), so the test body itself goes on to drive the
        // visible sheet.
        sheet->open();
        // An EXPECT, because ASSERT_ cannot be used in a function that returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
        return *sheet;
    }

    // The way a user flips a toggle: a click on its box.
    static void click(QAbstractButton* button)
    {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        // A check box reacts on its indicator and label, and the middle of a box stretched wide
        // can lie beyond both. The click therefore lands just past the middle of the indicator:
        // with a width of 16, at x = 9. Other buttons are hit in their centre.
        const int indicator = button->style()->pixelMetric(QStyle::PM_IndicatorWidth);
        const QPoint where = qobject_cast<QCheckBox*>(button)
            ? QPoint(indicator / 2 + 1, button->height() / 2)
            : button->rect().center();
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, where);
    }

    // Picks an entry of a combo box from the keyboard, as a user can.
    static void choose(QComboBox* combo, int index)
    {
        ASSERT_NE(combo, nullptr);
        combo->setFocus();
        // Home selects entry 0 and each Down moves one further, so picking entry 2 makes entries 0
        // and 1 current on the way. The sheet sees those passing choices as well, not just the
        // last one.
        QTest::keyClick(combo, Qt::Key_Home);
        for (int i = 0; i < index; ++i) {
            QTest::keyClick(combo, Qt::Key_Down);
        }
        // Catches an index past the end and the -1 that channelIndex() gives for an unknown
        // channel: the loop then runs zero times and entry 0 stays current, which is not -1.
        ASSERT_EQ(combo->currentIndex(), index);
    }

    // Types text key by key; characters beyond ASCII arrive as the key
    // events an input method sends for them.
    static void type(QLineEdit* field, const QString& text)
    {
        ASSERT_NE(field, nullptr);
        // setFocus() without a reason selects nothing, so the text goes in at the cursor and adds
        // to what is there. Tests that type a single space or a "2" rely on this.
        field->setFocus();
        for (const QChar ch : text) {
            if (ch.unicode() >= 0x20 && ch.unicode() < 0x7f) {
                QTest::keyClick(field, ch.toLatin1());
            } else {
                QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(ch), Qt::NoModifier);
            }
        }
    }

    static void erase(QLineEdit* field, int characters)
    {
        field->setFocus();
        // Moves to the end without selecting, so each Backspace takes one character. Surplus key
        // presses on an empty field change nothing.
        field->end(false);
        for (int i = 0; i < characters; ++i) {
            QTest::keyClick(field, Qt::Key_Backspace);
        }
    }

    static void replaceText(QLineEdit* field, const QString& text)
    {
        ASSERT_NE(field, nullptr);
        field->setFocus();
        field->selectAll();
        // The field is empty for a moment and then holds every prefix of the new text. Changing
        // "/a" to "/b" goes through "", "/" and "/b", so the sheet sees several edits for one
        // replacement.
        QTest::keyClick(field, Qt::Key_Delete);
        type(field, text);
    }

    // Closes with Done and reports whether a refresh started.
    bool closeWithDoneStartsRefresh()
    {
        // The spy has to exist before the click, or a refresh that starts during the close would
        // go unrecorded.
        QSignalSpy refreshing(vm.get(), &QuorViewModel::isRefreshingChanged);
        click(child<QPushButton>(*sheet, "done"));
        EXPECT_FALSE(sheet->isVisible());
        // The refresh is queued behind the close; let it start.
        QCoreApplication::processEvents();
        // One signal is enough; a refresh that has already finished may have added a second. The
        // answer is taken before the wait below, which lets the refresh end so that callers can
        // count its fetches.
        const bool started = !refreshing.isEmpty();
        waitForRefreshes();
        return started;
    }

    void TearDown() override
    {
        // Before the window that is its parent.
        sheet.reset();
        SheetFixture::TearDown();
    }

    // The sheet is also a child of the window, and a QObject deletes its children. Resetting this
    // pointer first takes the sheet off the window's list; otherwise both would delete it.
    std::unique_ptr<SettingsSheet> sheet;
};

// Gives the position in allCases, which the tests use as the combo box row. That holds as long as
// the picker lists the channels in the same order.
int channelIndex(QuorChannel channel)
{
    int index = 0;
    for (QuorChannel each : QuorChannels::allCases) {
        if (each == channel) {
            return index;
        }
        ++index;
    }
    return -1;
}

} // namespace

// ---- The close rule ------------------------------------------------------------

TEST_F(SettingsSheetTest, closeRefreshesOnlyWhenTheCatalogSourceChanged)
{
    // Two spellings of one visible name: the first ends in a single code point, the second in e
    // plus a combining accent. As plain strings they differ, 9 against 10 characters, yet the
    // table expects switching between them to count as no change.
    const QString cafeNFC = QStringLiteral("/srv/Caf\u00e9");
    const QString cafeNFD = QStringLiteral("/srv/Cafe\u0301");
    const struct
    {
        const char* name;
        // Runs while the sheet is open. It gets the fixture as an argument because the lambdas do
        // not capture it.
        std::function<void(SettingsSheetTest&, SettingsSheet&)> change;
        bool refreshes;
    } rows[] = {
        { "no change", [](SettingsSheetTest&, SettingsSheet&) {}, false },
        { "channel to studio and back",
          [](SettingsSheetTest&, SettingsSheet& s) {
              // The LAN channel is the starting point, so this visits another source and comes
              // back. No refresh is expected, which means the rule looks at where the settings end
              // up and not at whether they were touched.
              choose(child<QComboBox>(s, "channel"), channelIndex(QuorChannel::studioPrivate));
              choose(child<QComboBox>(s, "channel"), channelIndex(QuorChannel::studioLanServer));
          },
          false },
        { "studio key typed and erased",
          [](SettingsSheetTest&, SettingsSheet& s) {
              choose(child<QComboBox>(s, "channel"), channelIndex(QuorChannel::studioPrivate));
              type(child<QLineEdit>(s, "studioKey"), QStringLiteral("k3y"));
              // Three Backspaces undo the three characters of "k3y", leaving the key as it was
              // before the sheet opened.
              erase(child<QLineEdit>(s, "studioKey"), 3);
              choose(child<QComboBox>(s, "channel"), channelIndex(QuorChannel::studioLanServer));
          },
          false },
        { "trailing space on the LAN address",
          [](SettingsSheetTest&, SettingsSheet& s) {
              // One added space is expected to refresh, so the address is compared as typed,
              // without trimming.
              type(child<QLineEdit>(s, "lanServerURL"), QStringLiteral(" "));
          },
          true },
        { "another LAN address",
          [](SettingsSheetTest& t, SettingsSheet& s) {
              replaceText(child<QLineEdit>(s, "lanServerURL"), t.lanAddress(QStringLiteral("/other")));
          },
          true },
        { "local folder, same name decomposed",
          [cafeNFD](SettingsSheetTest&, SettingsSheet& s) {
              // The folder field is shown on the local channel only, so the row has to switch
              // there before it can type, and then switch back.
              choose(child<QComboBox>(s, "channel"), channelIndex(QuorChannel::localFolder));
              replaceText(child<QLineEdit>(s, "localFolderPath"), cafeNFD);
              choose(child<QComboBox>(s, "channel"), channelIndex(QuorChannel::studioLanServer));
          },
          false },
        { "local folder, another name",
          [](SettingsSheetTest&, SettingsSheet& s) {
              choose(child<QComboBox>(s, "channel"), channelIndex(QuorChannel::localFolder));
              // Appends to the stored name, giving a folder that ends in "2". A refresh is
              // expected although the LAN channel is current again at the close: the folder counts
              // even when its channel is not the chosen one.
              type(child<QLineEdit>(s, "localFolderPath"), QStringLiteral("2"));
              choose(child<QComboBox>(s, "channel"), channelIndex(QuorChannel::studioLanServer));
          },
          true },
        { "settings that are not about the source",
          [](SettingsSheetTest&, SettingsSheet& s) {
              choose(child<QComboBox>(s, "interval"), 2);
              click(child<QCheckBox>(s, "notify"));
              click(child<QCheckBox>(s, "keepInMenuBar"));
              // The second click turns the box on again, because startMinimized is disabled while
              // it is off and could not take the next click.
              click(child<QCheckBox>(s, "keepInMenuBar"));
              click(child<QCheckBox>(s, "startMinimized"));
              click(child<QPushButton>(s, "language_ru"));
              // Ends in English so that the following rows start from the usual language.
              click(child<QPushButton>(s, "language_en"));
          },
          false },
    };

    // Stored before makeState() so that the model starts with the composed name.
    storeString(QuorSettingsKeys::localFolderPath, cafeNFC);
    makeState();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        clearFetches();
        openSheet();
        row.change(*this, *sheet);
        EXPECT_EQ(closeWithDoneStartsRefresh(), row.refreshes);
        // Checks the server's side too: a refresh that starts must lead to exactly one request,
        // and a close without one must lead to none. A failure prints the paths that were asked
        // for.
        EXPECT_EQ(fetches(), row.refreshes ? 1 : 0) << fetchedPaths().join(QLatin1Char(' ')).toStdString();
        sheet.reset();
        // Back to the starting point for the next row, outside the sheet.
        vm->setChannel(QuorChannel::studioLanServer);
        vm->setLanServerURL(lanAddress());
        vm->setLocalFolderPath(cafeNFC);
        // Lets a refresh set off by these resets finish, so that its requests cannot arrive after
        // the next row has cleared the count.
        waitForRefreshes();
    }
}

TEST_F(SettingsSheetTest, aNewAddressIsFetchedFromThereAndEveryWayOutAppliesTheRule)
{
    makeState();
    const struct
    {
        const char* name;
        // Leaves the open sheet by one route. All routes are held to the same result: the sheet is
        // hidden and the new address fetched once.
        std::function<void(SettingsSheet&)> leave;
    } ways[] = {
        { "close button", [](SettingsSheet& s) { click(child<QPushButton>(s, "closeButton")); } },
        { "Return in the address field",
          [](SettingsSheet& s) { QTest::keyClick(child<QLineEdit>(s, "lanServerURL"), Qt::Key_Return); } },
        { "Return on the sheet", [](SettingsSheet& s) { QTest::keyClick(&s, Qt::Key_Return); } },
        { "Escape", [](SettingsSheet& s) { QTest::keyClick(&s, Qt::Key_Escape); } },
        // The platform window's close: the path of a title-bar close button.
        { "window manager close", [](SettingsSheet& s) { s.windowHandle()->close(); } },
    };
    QString folder = QStringLiteral("/studio");
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // Alternates the folder so that each route types an address unlike the one the route
        // before it left in the model. The first gets /other, the second /studio, and so on; a
        // repeated address would be no change and start no refresh.
        folder = folder == QLatin1String("/studio") ? QStringLiteral("/other") : QStringLiteral("/studio");
        clearFetches();
        openSheet();
        replaceText(child<QLineEdit>(*sheet, "lanServerURL"), lanAddress(folder));
        way.leave(*sheet);
        EXPECT_FALSE(sheet->isVisible());
        waitForRefreshes();
        // The exact list shows two things: the new address had reached the model before the
        // refresh began, and the old one was not asked as well.
        EXPECT_EQ(fetchedPaths(), QStringList { folder + QStringLiteral("/catalog.json") });
        EXPECT_EQ(vm->lanServerURL(), lanAddress(folder));
        EXPECT_TRUE(vm->verifiedEd25519());
        sheet.reset();
    }

    // The window ends the sheet this way when it hides to the menu bar: no
    // refresh then, whatever changed.
    clearFetches();
    openSheet();
    // The close rule counts this single space as a change of source, so the missing refresh below
    // can only come from the way the sheet is left.
    type(child<QLineEdit>(*sheet, "lanServerURL"), QStringLiteral(" "));
    QSignalSpy refreshing(vm.get(), &QuorViewModel::isRefreshingChanged);
    // QDialog's own handling of Escape also ends in reject(). The Escape row above expects a
    // refresh and this direct call expects none, so the sheet must keep the two apart.
    sheet->reject();
    // A refresh is queued behind the close. Without this turn of the event loop the spy would be
    // empty in any case and prove nothing.
    QCoreApplication::processEvents();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(refreshing.isEmpty());
    EXPECT_EQ(fetches(), 0);
}

TEST_F(SettingsSheetTest, theWindowClosingTheSheetForAnotherAppliesTheRuleToo)
{
    makeState();
    // The sheet comes from a real main window here and not from openSheet(), because the window's
    // switching between sheets is what is tested.
    QuorMainWindow main(*vm);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    // One router serves the whole process, so its flags outlast this window. They are lowered
    // before each row and once more at the end.
    QuorHelpRouter& router = QuorHelpRouter::shared();
    const QString acceptedKey = QString::fromLatin1(QuorSettingsKeys::eulaAcceptedVersion);
    const struct
    {
        const char* name;
        // Makes the window end the settings sheet while an edited address is still in it.
        std::function<void()> over;
        const char* sheetAfter; // the sheet presented afterwards, or null
    } ways[] = {
        // The tray's and the Help menu's rows go through the help router.
        { "quick guide", [&] { router.openGuide(); }, "guide" },
        { "permissions assistant", [&] { router.openPermissions(); }, "permissions" },
        { "security sheet", [&] { main.presentSecurity(); }, "security" },
        { "agreement gate returning", [&] { vm->defaults().setString(acceptedKey, QString()); }, nullptr },
    };
    QString folder = QStringLiteral("/studio");
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // Clears away the sheet that the previous row brought up, so that presentSettings() starts
        // with none open.
        main.endSheets();
        router.setShowGuide(false);
        router.setShowPermissions(false);
        folder = folder == QLatin1String("/studio") ? QStringLiteral("/other") : QStringLiteral("/studio");
        clearFetches();
        main.presentSettings();
        // The window may delete the settings sheet when it puts another in its place. The guarded
        // pointer turns null then, and the check below accepts a deleted sheet as well as a hidden
        // one.
        QPointer<QDialog> settings = main.currentSheet();
        ASSERT_TRUE(settings);
        ASSERT_EQ(settings->objectName(), QStringLiteral("settings"));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(settings.data()));
        replaceText(child<QLineEdit>(*settings, "lanServerURL"), lanAddress(folder));

        way.over();
        // No events are processed between the switch and these checks, so the window must have
        // changed sheets by the time the call returns.
        EXPECT_TRUE(settings.isNull() || !settings->isVisible());
        if (way.sheetAfter != nullptr) {
            ASSERT_NE(main.currentSheet(), nullptr);
            EXPECT_EQ(main.currentSheet()->objectName(), QString::fromLatin1(way.sheetAfter));
        } else {
            EXPECT_EQ(main.currentSheet(), nullptr);
        }
        waitForRefreshes();
        // The server saw the new address asked for its catalog.
        EXPECT_EQ(fetchedPaths(), QStringList { folder + QStringLiteral("/catalog.json") });
        // Needed after the agreement row, which emptied the accepted version; for the other rows
        // it leaves the agreement in force.
        vm->defaults().setString(acceptedKey, QuorViewModel::currentEULAVersion());
    }
    main.endSheets();
    router.setShowGuide(false);
    router.setShowPermissions(false);
}

// ---- What the sheet shows ----------------------------------------------------------

TEST_F(SettingsSheetTest, channelDecidesWhichSourceFieldIsShown)
{
    makeState();
    openSheet();
    const struct
    {
        QuorChannel channel;
        // Which of the three source fields should be visible. At most one is true in a row, and
        // the public channel needs none.
        bool key, lan, folder;
    } rows[] = {
        { QuorChannel::publicRelease, false, false, false },
        { QuorChannel::studioPrivate, true, false, false },
        { QuorChannel::studioLanServer, false, true, false },
        { QuorChannel::localFolder, false, false, true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(QuorChannels::rawValue(row.channel).toStdString());
        choose(child<QComboBox>(*sheet, "channel"), channelIndex(row.channel));
        // choose() has checked the row number only. This confirms that the row stands for the
        // expected channel, and so that picker and allCases share one order.
        EXPECT_EQ(vm->channel(), row.channel);
        EXPECT_EQ(shown(child<QWidget>(*sheet, "studioKey")), row.key);
        EXPECT_EQ(shown(child<QWidget>(*sheet, "lanBlock")), row.lan);
        EXPECT_EQ(shown(child<QWidget>(*sheet, "folderBlock")), row.folder);
        // The scroll area must stay within 470 whichever source field is shown; longer content has
        // to scroll.
        EXPECT_LE(child<QWidget>(*sheet, "scroll")->height(), 470);
    }
    EXPECT_EQ(child<QLineEdit>(*sheet, "lanServerURL")->placeholderText(),
              QStringLiteral("http://192.168.1.10:8088/zarvelline"));
    EXPECT_EQ(child<QLineEdit>(*sheet, "localFolderPath")->placeholderText(),
              QStringLiteral("/Volumes/DararoZivaze/Zarvelline"));
    EXPECT_EQ(sheet->width(), 520);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
}

namespace {

// One wheel notch over a widget, delivered the way Qt delivers one from a
// mouse: to the widget under the pointer, then up its parents while each
// ignores it. (Qt hands a wheel event that a test sends to the receiver
// only.) Returns the widget that took it, or null.
QWidget* wheelOver(QWidget* widget, int notchesDown)
{
    // The pointer stays at one global spot, and each target gets that same spot in its own
    // coordinates.
    const QPoint spot = widget->mapToGlobal(widget->rect().center());
    // Climbs as far as the window and stops there, so an event nobody takes does not reach the
    // window's parent.
    for (QWidget* target = widget; target != nullptr;
         target = target->isWindow() ? nullptr : target->parentWidget()) {
        // Qt counts a wheel notch as 120, negative when turned down: 1 notch gives -120 and -1
        // gives +120, a turn up. Each target gets a new event, so the accepted flag left by the
        // widget below has no effect on it.
        QWheelEvent event(QPointF(target->mapFromGlobal(spot)), QPointF(spot), QPoint(),
                          QPoint(0, -120 * notchesDown), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QCoreApplication::sendEvent(target, &event);
        if (event.isAccepted()) {
            return target;
        }
    }
    return nullptr;
}

} // namespace

TEST_F(SettingsSheetTest, theWheelOverAClosedPickerScrollsTheSheetAndChangesNoSetting)
{
    // The interval picker is visible only while silent updates are on, and a hidden picker could
    // not be tested with the wheel.
    storeBool(QuorSettingsKeys::autoUpdateEnabled, true);
    makeState();
    openSheet();
    sheet->activateWindow();
    // hasFocus() is true only in the active window. Without this wait the checks for no focus
    // would pass for the wrong reason, and the focused part at the end would fail.
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
    auto* scroll = child<QScrollArea>(*sheet, "scroll");
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the sheet has nothing to scroll";
    const QString channelKey = QString::fromLatin1(QuorSettingsKeys::channel);
    const QString intervalKey = QString::fromLatin1(QuorSettingsKeys::autoUpdateIntervalMinutes);
    const int interval = vm->autoUpdateIntervalMinutes();

    for (const char* name : { "channel", "interval" }) {
        SCOPED_TRACE(name);
        auto* picker = child<QComboBox>(*sheet, name);
        // May move the scroll bar itself, so the position to compare with is read after it.
        scroll->ensureWidgetVisible(picker);
        ASSERT_FALSE(picker->hasFocus());
        const int index = picker->currentIndex();
        // Towards the end that is still open.
        const int at = bar->value();
        // At the bottom a further turn down could not move the bar, so the wheel goes up instead.
        const int down = at < bar->maximum() ? 1 : -1;
        // The result may be an ancestor of the picker, but not the picker; the bar's position
        // further down proves that the sheet took the turn.
        EXPECT_NE(wheelOver(picker, down), picker);
        EXPECT_EQ(picker->currentIndex(), index);
        EXPECT_FALSE(picker->hasFocus());
        EXPECT_NE(bar->value(), at) << "the sheet did not scroll";
        // A wheel turn never gives a picker the focus either.
        EXPECT_EQ(picker->focusPolicy() & Qt::WheelFocus, Qt::StrongFocus);
    }
    EXPECT_EQ(vm->channel(), QuorChannel::studioLanServer);
    EXPECT_EQ(vm->autoUpdateIntervalMinutes(), interval);
    // The model holds writes back for a while. They are flushed so that a newly made store can
    // show what would be kept.
    vm->flushPendingWrites();
    DefaultsStore stored;
    EXPECT_EQ(stored.string(channelKey), QStringLiteral("lan"));
    // The interval may be missing from the store, since it was not set here; if it is present it
    // must be the old value.
    EXPECT_FALSE(stored.contains(intervalKey) && stored.integer(intervalKey) != interval);

    // A picker the user has focused takes the wheel, as everywhere else.
    auto* picker = child<QComboBox>(*sheet, "interval");
    scroll->ensureWidgetVisible(picker);
    picker->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(picker->hasFocus());
    const int index = picker->currentIndex();
    // Moves towards a neighbour that exists: up from the last entry, otherwise down. One notch
    // then changes the index by exactly this amount.
    const int down = index + 1 < picker->count() ? 1 : -1;
    EXPECT_EQ(wheelOver(picker, down), picker);
    EXPECT_EQ(picker->currentIndex(), index + down);
    EXPECT_EQ(vm->autoUpdateIntervalMinutes(), picker->itemData(index + down).toInt());
}

TEST_F(SettingsSheetTest, intervalPickerOnlyWhileSilentUpdatesAreOn)
{
    // Set while silent updates are off, to show that the hidden picker still takes up the stored
    // value: 720 minutes reads as 12 hours once it appears.
    DefaultsStore().setInteger(QString::fromLatin1(QuorSettingsKeys::autoUpdateIntervalMinutes), 720);
    storeBool(QuorSettingsKeys::autoUpdateEnabled, false);
    makeState();
    openSheet();
    auto* toggle = child<QCheckBox>(*sheet, "autoUpdate");
    auto* interval = child<QComboBox>(*sheet, "interval");
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(shown(interval));

    click(toggle);
    EXPECT_TRUE(vm->autoUpdateEnabled());
    EXPECT_TRUE(shown(interval));
    EXPECT_EQ(interval->currentData().toInt(), 720);
    EXPECT_EQ(interval->currentText(), QStringLiteral("Every 12 hours"));

    choose(interval, 0);
    // The first entry stands for 30 minutes. The model takes the data attached to an entry, not
    // its row number.
    EXPECT_EQ(vm->autoUpdateIntervalMinutes(), 30);
    click(toggle);
    EXPECT_FALSE(vm->autoUpdateEnabled());
    EXPECT_FALSE(shown(interval));
}

TEST_F(SettingsSheetTest, startMinimizedFollowsKeepInMenuBarAndKeepsItsValue)
{
    // Stored as true so that a sheet that cleared the value along with disabling the box would be
    // caught.
    storeBool(QuorSettingsKeys::startMinimizedInTray, true);
    makeState();
    openSheet();
    auto* keep = child<QCheckBox>(*sheet, "keepInMenuBar");
    auto* start = child<QCheckBox>(*sheet, "startMinimized");
    EXPECT_TRUE(keep->isChecked());
    EXPECT_TRUE(start->isEnabled());
    EXPECT_TRUE(start->isChecked());

    click(keep);
    EXPECT_FALSE(vm->minimizeToTrayOnClose());
    // Switching off the menu bar option disables this box but keeps its tick and the stored value,
    // so the choice is still there when the option returns.
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(start->isChecked());
    EXPECT_TRUE(vm->startMinimizedInTray());

    click(keep);
    EXPECT_TRUE(start->isEnabled());
}

TEST_F(SettingsSheetTest, noTrayNoteOnlyWithoutATray)
{
    makeState();
    openSheet();
    // Sets the state by hand, so the result does not depend on whether the desktop running the
    // test has a tray.
    sheet->setTrayAvailable(false);
    EXPECT_TRUE(shown(child<QLabel>(*sheet, "trayNote")));
    EXPECT_TRUE(child<QLabel>(*sheet, "trayNote")->text().contains(QStringLiteral("minimize the window")));
    // It says so in Georgian too, in Georgian words.
    L10n::shared().setLanguage(AppLanguage::ka);
    // Takes a copy and puts English back before checking, because the language is shared by the
    // whole process.
    const QString georgian = child<QLabel>(*sheet, "trayNote")->text();
    L10n::shared().setLanguage(AppLanguage::en);
    // An empty text would pass the search for Latin letters below, so it is ruled out first.
    EXPECT_FALSE(georgian.isEmpty());
    EXPECT_FALSE(georgian.contains(QRegularExpression(QStringLiteral("[A-Za-z]")))) << georgian.toStdString();
    sheet->setTrayAvailable(true);
    EXPECT_FALSE(shown(child<QLabel>(*sheet, "trayNote")));
}

// ---- Launch at login ------------------------------------------------------------------

TEST_F(SettingsSheetTest, launchAtLoginOutsideAnAppBundleIsOffDisabledAndSaysWhy)
{
    makeState();
    openSheet();
    // An ASSERT, because the rest describes this one status and would mean nothing under another.
    ASSERT_EQ(vm->loginItemStatus(), LoginItemStatus::unavailable);
    auto* toggle = child<QCheckBox>(*sheet, "launchAtLogin");
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_TRUE(shown(child<QLabel>(*sheet, "loginUnavailableNote")));
    EXPECT_EQ(child<QLabel>(*sheet, "loginUnavailableNote")->text(),
              QStringLiteral("Available when launched from Zarvelline Quor.app bundle."));
    EXPECT_FALSE(shown(child<QWidget>(*sheet, "approvalBox")));
    EXPECT_FALSE(shown(child<QLabel>(*sheet, "loginItemError")));
}

TEST_F(SettingsSheetTest, launchAtLoginInAnAppBundleWritesTheEntryOrShowsTheFailure)
{
    testsupport::BundleLayout layout;
    layout.name = QStringLiteral("Zarvelline Quor.app");
    layout.identifier = QStringLiteral("com.zarvelline.quor");
    layout.executable = QStringLiteral("ZarvellineQuor");
    const QString bundle
        = testsupport::BundleBuilder::build(layout, testsupport::testRoot() + QStringLiteral("/b"));
    QuorStateOptions options = quietOptions();
    // The bundle path is what makes launch at login available: the status is then disabled, where
    // a state without a bundle reports unavailable.
    options.appBundlePath = bundle;
    const QString autostart = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart");
    // Removes entries left from before, so that the status starts as disabled. It deletes the
    // whole autostart folder under XDG_CONFIG_HOME, which therefore has to be a scratch location.
    QDir(autostart).removeRecursively();
    makeState(options);
    openSheet();
    auto* toggle = child<QCheckBox>(*sheet, "launchAtLogin");
    ASSERT_EQ(vm->loginItemStatus(), LoginItemStatus::disabled);
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(shown(child<QLabel>(*sheet, "loginUnavailableNote")));

    click(toggle);
    EXPECT_EQ(vm->loginItemStatus(), LoginItemStatus::enabled);
    EXPECT_TRUE(toggle->isChecked());
    // Looks at the disk as well, since the status alone would not show that the entry was written.
    EXPECT_TRUE(QFileInfo::exists(LoginItemHelper::autostartEntryPath(bundle)));
    click(toggle);
    EXPECT_EQ(vm->loginItemStatus(), LoginItemStatus::disabled);
    EXPECT_FALSE(toggle->isChecked());

    // The autostart folder cannot be made: a file stands at its place.
    QDir(autostart).removeRecursively();
    // With a plain file at this path the folder cannot be created, so the next click has to fail.
    testsupport::writeFile(autostart, "not a folder");
    click(toggle);
    ASSERT_TRUE(vm->loginItemError().has_value());
    auto* error = child<QLabel>(*sheet, "loginItemError");
    EXPECT_TRUE(shown(error));
    EXPECT_EQ(error->text(), *vm->loginItemError());
    EXPECT_EQ(error->palette().color(QPalette::WindowText), QColor(255, 59, 48));
    // The click asked for on, but the toggle must go back to what the model reports once the entry
    // could not be written.
    EXPECT_FALSE(toggle->isChecked());
    // Otherwise the file would block the autostart folder for tests that run later.
    QFile::remove(autostart);
}

TEST_F(SettingsSheetTest, approvalStateShowsTheToggleOnWithTheOrangeBox)
{
    uitest::FileManagerStandIn fileManager;
    makeState();
    openSheet();
    // Hands the status straight to the sheet, so this covers how it is displayed and not how the
    // model arrives at it.
    sheet->presentLoginItem(LoginItemStatus::requiresApproval, std::nullopt);
    auto* toggle = child<QCheckBox>(*sheet, "launchAtLogin");
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(toggle->isEnabled());
    auto* box = child<QWidget>(*sheet, "approvalBox");
    EXPECT_TRUE(shown(box));
    EXPECT_EQ(child<QLabel>(*sheet, "approvalText")->text(),
              QStringLiteral("Please allow Zarvelline Quor in macOS Login Items."));
    const QImage picture = box->grab().toImage();
    // Samples near the right edge at half height, away from the text. A grey background has equal
    // red and blue and fails the margin of 10, while an orange tint has clearly more red.
    const QColor sample = picture.pixelColor(picture.width() - 3, picture.height() / 2);
    EXPECT_GT(sample.red(), sample.blue() + 10) << "the box is not tinted orange";

    // No desktop here has a login-items pane: the button shows the folder of
    // autostart entries in the file manager.
    click(child<QPushButton>(*sheet, "openLoginItems"));
    ASSERT_TRUE(waitFor([&] { return fileManager.shownItems().size() == 1; }));
    EXPECT_EQ(fileManager.shownItems().at(0),
              QStringList {
                  QUrl::fromLocalFile(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart"))
                      .toString(QUrl::FullyEncoded) });
}

// ---- Changes made elsewhere while the sheet is open ------------------------------------

TEST_F(SettingsSheetTest, changesFromTheTrayAreShownAndNeverWrittenBack)
{
    makeState();
    openSheet();
    const struct
    {
        const char* name;
        std::function<void(QuorViewModel&)> change;
        // The change signal of the property that the row sets, used to count assignments.
        void (QuorViewModel::*signal)();
        // Tells whether the open sheet displays the new value. Some rows look at a dependent
        // widget, such as startMinimized being disabled once the menu bar option is off.
        std::function<bool(SettingsSheet&)> shows;
    } rows[] = {
        { "silent updates off", [](QuorViewModel& m) { m.setAutoUpdateEnabled(false); },
          &QuorViewModel::autoUpdateEnabledChanged,
          [](SettingsSheet& s) {
              return !child<QCheckBox>(s, "autoUpdate")->isChecked() && !shown(child<QWidget>(s, "interval"));
          } },
        { "silent updates on", [](QuorViewModel& m) { m.setAutoUpdateEnabled(true); },
          &QuorViewModel::autoUpdateEnabledChanged,
          [](SettingsSheet& s) { return child<QCheckBox>(s, "autoUpdate")->isChecked(); } },
        { "interval", [](QuorViewModel& m) { m.setAutoUpdateIntervalMinutes(240); },
          &QuorViewModel::autoUpdateIntervalMinutesChanged,
          [](SettingsSheet& s) { return child<QComboBox>(s, "interval")->currentData().toInt() == 240; } },
        { "notify off", [](QuorViewModel& m) { m.setNotifyOnSilentUpdate(false); },
          &QuorViewModel::notifyOnSilentUpdateChanged,
          [](SettingsSheet& s) { return !child<QCheckBox>(s, "notify")->isChecked(); } },
        { "notify on", [](QuorViewModel& m) { m.setNotifyOnSilentUpdate(true); },
          &QuorViewModel::notifyOnSilentUpdateChanged,
          [](SettingsSheet& s) { return child<QCheckBox>(s, "notify")->isChecked(); } },
        { "keep in menu bar off", [](QuorViewModel& m) { m.setMinimizeToTrayOnClose(false); },
          &QuorViewModel::minimizeToTrayOnCloseChanged,
          [](SettingsSheet& s) { return !child<QCheckBox>(s, "startMinimized")->isEnabled(); } },
        { "channel", [](QuorViewModel& m) { m.setChannel(QuorChannel::localFolder); },
          &QuorViewModel::channelChanged,
          [](SettingsSheet& s) { return shown(child<QWidget>(s, "folderBlock")); } },
        { "local folder", [](QuorViewModel& m) { m.setLocalFolderPath(QStringLiteral("/mnt/mirror")); },
          &QuorViewModel::localFolderPathChanged,
          [](SettingsSheet& s) {
              return child<QLineEdit>(s, "localFolderPath")->text() == QLatin1String("/mnt/mirror");
          } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new spy for each row, connected before the change, so earlier rows do not add to its
        // count.
        QSignalSpy assignments(vm.get(), row.signal);
        row.change(*vm);
        // Gives queued updates a chance to run, including a write back from the sheet, before the
        // signals are counted.
        QCoreApplication::processEvents();
        EXPECT_TRUE(row.shows(*sheet));
        // One assignment: the one made from outside. A sheet that wrote the
        // mirrored value back would run the follow-up steps a second time.
        EXPECT_EQ(assignments.size(), 1);
    }
    // Changing the channel or the folder can start a refresh, so the test ends only when the model
    // is idle.
    EXPECT_TRUE(waitFor([this] { return !vm->isRefreshing(); }));
}

// ---- The folder chooser and the studio key ------------------------------------------

TEST_F(SettingsSheetTest, folderChooserOpensInTheCurrentFolderAndCancelKeepsIt)
{
    // Both folders have to exist, because canonicalPath() is empty for a missing one and two empty
    // paths would compare equal.
    QDir().mkpath(QDir::homePath() + QStringLiteral("/mirror"));
    QDir().mkpath(QDir::homePath() + QStringLiteral("/second"));
    storeString(QuorSettingsKeys::channel, QStringLiteral("local"));
    // The chooser must resolve the tilde to open in the right place, while the model keeps the
    // path as written, also after a cancel.
    storeString(QuorSettingsKeys::localFolderPath, QStringLiteral("~/mirror"));
    makeState();
    openSheet();

    click(child<QPushButton>(*sheet, "chooseFolder"));
    QFileDialog* chooser = sheet->folderChooser();
    ASSERT_NE(chooser, nullptr);
    ASSERT_TRUE(waitFor([chooser] { return chooser->isVisible(); }));
    EXPECT_EQ(chooser->windowModality(), Qt::WindowModal);
    EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
    EXPECT_EQ(chooser->labelText(QFileDialog::Accept), QStringLiteral("Select Mirror Folder"));
    // Canonical paths resolve symbolic links on both sides, so a home folder reached through a
    // link still matches.
    EXPECT_EQ(QDir(chooser->directory()).canonicalPath(),
              QDir(QDir::homePath() + QStringLiteral("/mirror")).canonicalPath());
    // The sheet's own event loop was never nested: the test is still running it.
    chooser->reject();
    // The sheet drops a finished chooser from the event loop. The old pointer must not be used
    // after this; the second round asks for a new one.
    EXPECT_TRUE(waitFor([this] { return sheet->folderChooser() == nullptr; }));
    EXPECT_EQ(vm->localFolderPath(), QStringLiteral("~/mirror"));

    click(child<QPushButton>(*sheet, "chooseFolder"));
    chooser = sheet->folderChooser();
    ASSERT_NE(chooser, nullptr);
    const QString second = QDir::homePath() + QStringLiteral("/second");
    chooser->setDirectory(second);
    chooser->selectFile(second);
    // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog*>(chooser)->accept();
    EXPECT_TRUE(waitFor([this, second] { return vm->localFolderPath() == second; }))
        << vm->localFolderPath().toStdString();
    EXPECT_EQ(child<QLineEdit>(*sheet, "localFolderPath")->text(), second);
}

TEST_F(SettingsSheetTest, studioKeyIsMaskedLeavesNoCopyAndSaysWhenItCouldNotBeStored)
{
    storeString(QuorSettingsKeys::channel, QStringLiteral("studio"));
    makeState();
    openSheet();
    auto* field = child<QLineEdit>(*sheet, "studioKey");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Studio Access Key"));
    type(field, QStringLiteral("s3cret-key"));
    // The model has the whole key while the sheet is still open, so it is handed over during
    // typing and not at the close.
    EXPECT_EQ(vm->studioKey(), QStringLiteral("s3cret-key"));

    // This bus has no Secret Service: the key stays for this run only and the
    // sheet says so under the field.
    ASSERT_TRUE(waitFor([this] { return vm->studioKeyStorageMessage().has_value(); }));
    auto* error = child<QLabel>(*sheet, "studioKeyError");
    EXPECT_TRUE(shown(error));
    EXPECT_EQ(error->text(), *vm->studioKeyStorageMessage());
    // The message may say that storing failed, but must not repeat any part of the key.
    EXPECT_FALSE(error->text().contains(QStringLiteral("s3cret")));
    // A language switch words the message anew, with the sheet open.
    for (const AppLanguage language : { AppLanguage::ru, AppLanguage::ka, AppLanguage::en }) {
        SCOPED_TRACE(AppLanguages::rawValue(language).toStdString());
        L10n::shared().setLanguage(language);
        EXPECT_EQ(error->text(), *vm->studioKeyStorageMessage(language));
    }
    // The comparison above would also pass if every language gave the same text, so the wording
    // itself is checked for two of them.
    EXPECT_TRUE(vm->studioKeyStorageMessage(AppLanguage::ru)
                    ->contains(QStringLiteral("ключ студии"), Qt::CaseInsensitive));
    EXPECT_TRUE(vm->studioKeyStorageMessage(AppLanguage::en)->contains(QStringLiteral("The studio key")));

    click(child<QPushButton>(*sheet, "done"));
    EXPECT_TRUE(field->text().isEmpty()) << "the closed sheet still holds the key";
    // Emptying the field is not enough: with its undo history intact, one undo would bring the key
    // back.
    EXPECT_FALSE(field->isUndoAvailable());
    waitForRefreshes();

    // Shown again: the field has the key again, masked.
    sheet->open();
    // The same sheet is shown a second time, so the field must be filled again from the model,
    // which kept the key.
    EXPECT_EQ(field->text(), QStringLiteral("s3cret-key"));
    EXPECT_NE(field->displayText(), field->text());
}

// ---- Texts and pictures ------------------------------------------------------------------

TEST_F(SettingsSheetTest, screenshotsInEveryLanguage)
{
    makeState();
    openSheet();
    // Brings up the tray note, so that its text takes part in the width checks and the
    // screenshots.
    sheet->setTrayAvailable(false);
    const struct
    {
        AppLanguage language;
        const char* title;
        // Null where the row does not compare the button's text.
        const char* done;
    } rows[] = {
        { AppLanguage::en, "Quor Preferences", "Done" },
        { AppLanguage::ru, "Настройки Zarvelline Quor", "Готово" },
        // The Georgian key carries the full product name.
        { AppLanguage::ka, "Zarvelline Quor-ის პარამეტრები", nullptr },
    };
    for (const auto& row : rows) {
        const QString code = AppLanguages::rawValue(row.language);
        SCOPED_TRACE(code.toStdString());
        // The joined name is a temporary that lives until the end of this statement, which is long
        // enough for the lookup.
        click(child<QPushButton>(*sheet, ("language_" + code.toStdString()).c_str()));
        ASSERT_EQ(L10n::shared().language(), row.language);
        EXPECT_EQ(child<QLabel>(*sheet, "title")->text(), QString::fromUtf8(row.title));
        if (row.done) {
            EXPECT_EQ(child<QPushButton>(*sheet, "done")->text(), QString::fromUtf8(row.done));
        }
        EXPECT_TRUE(child<QPushButton>(*sheet, ("language_" + code.toStdString()).c_str())->isChecked());
        // Let the sections lay out their new texts.
        QCoreApplication::processEvents();
        // No text is cut off: every one-line label gets the width it asks for.
        for (const QLabel* label : sheet->findChildren<QLabel*>()) {
            // Labels that wrap are left out, since they may be narrower than their size hint
            // without losing text.
            if (shown(label) && !label->wordWrap() && !label->text().isEmpty()) {
                EXPECT_GE(label->width(), label->sizeHint().width()) << label->objectName().toStdString();
            }
        }
        for (const QAbstractButton* button : sheet->findChildren<QAbstractButton*>()) {
            if (shown(button) && !button->text().isEmpty()) {
                // Compares with the bare width of the text, not the size hint, because the hint
                // includes padding that a button can lack without cutting its text.
                EXPECT_GE(button->width(), QFontMetrics(button->font()).horizontalAdvance(button->text()))
                    << button->objectName().toStdString();
            }
        }
        QCoreApplication::processEvents();
        child<QScrollArea>(*sheet, "scroll")->verticalScrollBar()->setValue(0);
        uitest::saveScreenshot(sheet.get(), QStringLiteral("settings-%1-top").arg(code));
        for (QuorChannel channel :
             { QuorChannel::studioPrivate, QuorChannel::studioLanServer, QuorChannel::localFolder }) {
            choose(child<QComboBox>(*sheet, "channel"), channelIndex(channel));
            // Each section gets the height its content asks for, no more.
            for (const char* name : { "backgroundSection", "adminNote", "channelSection" }) {
                QWidget* section = child<QWidget>(*sheet, name);
                // The layout settles over several turns of the event loop after a channel change,
                // so the height is awaited for up to five seconds.
                EXPECT_TRUE(waitFor(
                    [section] { return section->height() == section->heightForWidth(section->width()); },
                    5000))
                    << name << " " << section->height() << " for "
                    << section->heightForWidth(section->width());
            }
            QScrollBar* bar = child<QScrollArea>(*sheet, "scroll")->verticalScrollBar();
            bar->setValue(bar->maximum());
            // The region is empty when a widget is scrolled out of view, so this proves that the
            // bottom of the sheet can be reached.
            EXPECT_TRUE(child<QWidget>(*sheet, "language")->visibleRegion().isEmpty() == false);
            uitest::saveScreenshot(
                sheet.get(), QStringLiteral("settings-%1-%2").arg(code, QuorChannels::rawValue(channel)));
        }
    }
    // Done is the sheet's prominent button, tinted teal: most of it is drawn
    // in a blue green.
    const QImage done = child<QPushButton>(*sheet, "done")->grab().toImage();
    qsizetype teal = 0;
    for (int y = 0; y < done.height(); ++y) {
        for (int x = 0; x < done.width(); ++x) {
            const QColor pixel = done.pixelColor(x, y);
            // Green and blue must both exceed red by more than 60: (0, 150, 160) counts, while
            // white text and any grey do not, as their channels are equal.
            if (pixel.green() > pixel.red() + 60 && pixel.blue() > pixel.red() + 60) {
                ++teal;
            }
        }
    }
    // More than half of the pixels must match: an image of 80 by 30 has 2400, so 1201 are needed.
    // The rest leaves room for the label and the corners.
    EXPECT_GT(teal, qsizetype(done.width()) * done.height() / 2)
        << teal << " of " << done.width() << "x" << done.height();
}
