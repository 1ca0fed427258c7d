// The app card: status, badge, buttons and menu per entry kind, the meta row's
// rules, outside text shown literally, page and icon address rules, and the
// jobs a card starts, run by the real state object over the real engine.

#include "ui/AppCard.h"

#include "UiFixture.h"
#include "platform/Bundle.h"
#include "state/QuorViewModel.h"
#include "support/BundleBuilder.h"
#include "support/SleepingApp.h"
#include "support/TestSupport.h"
#include "ui/CatalogTexts.h"
#include "ui/CatalogView.h"
#include "ui/IconLoader.h"
#include "ui/Palette.h"
#include "ui/QuorMainWindow.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace uitest;

namespace {

// Reads the badge as the user sees it, in the card's language. The label has to exist on the card,
// since its pointer is used unchecked.
QString badgeOf(const AppCard& card)
{
    return card.findChild<QLabel*>(u"badge"_s)->text();
}

// Visible widgets among the card's buttons, by object name, left to right.
QStringList buttonsOf(const AppCard& card)
{
    QStringList names;
    for (const QString& name :
         { u"learnMore"_s, u"install"_s, u"website"_s, u"update"_s, u"open"_s, u"menu"_s }) {
        // isVisibleTo() asks whether the button would show if the card did, so the answer does not
        // depend on the card's own window being visible. A button the card has hidden is left out.
        if (card.findChild<QWidget*>(name)->isVisibleTo(const_cast<AppCard*>(&card))) {
            names.append(name);
        }
    }
    return names;
}

// Sends the signal a real opening would send, so whatever the card does to prepare its menu
// happens without a popup on screen. The result holds object names, which stay the same in every
// language, and leaves separators out.
QStringList menuOf(const AppCard& card)
{
    auto* menu = card.findChild<QMenu*>(u"cardMenu"_s);
    Q_EMIT menu->aboutToShow();
    QStringList names;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            names.append(action->objectName());
        }
    }
    return names;
}

// Prepares the menu the same way as menuOf(), then hands out the live action so that a test can
// trigger it. The action belongs to the menu, not to the caller.
QAction* menuAction(const AppCard& card, const QString& name)
{
    auto* menu = card.findChild<QMenu*>(u"cardMenu"_s);
    Q_EMIT menu->aboutToShow();
    for (QAction* action : menu->actions()) {
        if (action->objectName() == name) {
            return action;
        }
    }
    // An entry the menu does not offer comes back as null, so callers assert the result before
    // using it.
    return nullptr;
}

// Encodes a one-colour square of `size` by `size` pixels as PNG in memory, so the catalog server
// can serve a real, decodable icon without a file in the source tree.
QByteArray pngBytes(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(QColor(200, 40, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Gives each test its own catalog server and state object. A test then either builds single cards
// with card(), which need no catalog, or opens the whole window with showWindow(), which publishes
// entries and loads them through a real refresh.
class AppCardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        acceptAgreement();
        resetUserState();
        // The language and the icon cache are shared by the whole process. Left as an earlier test
        // set them, they would change the texts compared here, or let an icon appear without a
        // request.
        L10n::shared().setLanguage(AppLanguage::en);
        IconLoader::shared().clear();
        QuorStateOptions options = testsupport::quietOptions();
        vm = std::make_unique<QuorViewModel>(std::move(options));
    }
    void TearDown() override
    {
        // The window was built on a reference to the state object, so it has to go first.
        window.reset();
        if (vm) {
            // Lets a job or refresh end before its state object goes; what
            // the test checks was checked before.
            static_cast<void>(waitFor([&] { return !vm->isJobActive() && !vm->isRefreshing(); }));
        }
        vm.reset();
    }

    // Makes a card outside any window. It is shown because isVisible() on its parts is false until
    // their parent is visible. The card holds on to the fixture's state object, so it must end
    // with the test body, which runs out before TearDown() resets `vm`.
    std::unique_ptr<AppCard> card(const CatalogApp& app, AppLanguage lang = AppLanguage::en)
    {
        auto made = std::make_unique<AppCard>(app, *vm, lang);
        made->resize(820, 140);
        made->show();
        return made;
    }

    // The window over the served catalog, once its cards exist.
    void showWindow(const QList<CatalogApp>& apps)
    {
        // The server must have the entries before the refresh asks for them. With nothing
        // published, the manifest would stay empty and the wait below would run out.
        host->publish(apps);
        vm->refresh();
        window = std::make_unique<QuorMainWindow>(*vm);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Both halves are needed: the end of a refresh alone could also be a failed one, which
        // leaves no manifest.
        ASSERT_TRUE(waitFor([&] { return vm->manifest().has_value() && !vm->isRefreshing(); }));
        // A loaded manifest does not yet mean that every card exists, so the cards are waited for
        // separately before a test looks one up.
        ASSERT_TRUE(waitFor([&] { return window->catalogView()->cardsComplete(); }));
        settle(window.get());
    }
    // Looks the card up anew on each call. Tests assert the result where they keep the pointer.
    AppCard* windowCard(const QString& id) { return window->catalogView()->card(id); }

    // Declared first, so destroyed last: the server outlives the state object and the window that
    // talk to it, even if TearDown() did not reset them.
    std::unique_ptr<CatalogHost> host = std::make_unique<CatalogHost>();
    std::unique_ptr<QuorViewModel> vm;
    std::unique_ptr<QuorMainWindow> window;
};

// Runs one test again from inside an app bundle, so the program has a bundle
// identifier and the catalog can list the portal itself.
bool runInsideOwnBundle(const QString& testName)
{
    // The process id makes the bundle identifier differ between test programs running at the same
    // time, so they do not take each other for the same application.
    return testsupport::runInsideOwnBundle(testName, u"com.zarvelline.quor.uitest%1"_s.arg(::getpid()));
}

} // namespace

// Builds one card per kind of entry and compares badge, visible buttons and menu. What decides the
// kind is the entry together with what is installed on disk, so each row may change both before
// its card is made.
TEST_F(AppCardTest, statusBadgeButtonsAndMenuPerEntryKind)
{
    // `prepare` turns a fresh 1.0.0 entry into the row's case. `menu` is compared only when the
    // row expects the menu button, so rows without one leave it empty.
    struct Row
    {
        const char* name;
        std::function<void(CatalogApp&)> prepare;
        QString badge;
        QStringList buttons;
        QStringList menu;
    };
    const Row rows[] = {
        { "not installed",
          [](CatalogApp& app) { app.pageURL = u"https://example.org/tool"_s; },
          u"Available"_s,
          { u"install"_s, u"website"_s },
          {} },
        { "not installed, page of another scheme",
          [](CatalogApp& app) { app.pageURL = u"ftp://example.org/x"_s; },
          u"Available"_s,
          { u"install"_s },
          {} },
        { "coming soon without a checksum",
          [](CatalogApp& app) { app.sha256.clear(); },
          u"Coming soon"_s,
          { u"learnMore"_s },
          {} },
        { "up to date",
          [](CatalogApp& app) {
              // Offered and installed version are both 1.2.0, so there is nothing to update. The
              // web page, a button of its own while the tool is not installed, moves into the
              // menu.
              app.version = u"1.2.0"_s;
              app.pageURL = u"https://example.org/tool"_s;
              installCopy(app, u"1.2.0"_s);
          },
          u"Up to date · v1.2.0"_s,
          { u"open"_s, u"menu"_s },
          { u"showInFinder"_s, u"openWebsite"_s } },
        { "installed, newer but unavailable entry",
          [](CatalogApp& app) {
              // 3.0.0 is newer than the installed 1.0.0, but a coming-soon entry offers no update,
              // so the badge names the installed version. The kept 0.9.0 is what adds the rollback
              // entry to the menu.
              app.version = u"3.0.0"_s;
              app.status = u"comingSoon"_s;
              installCopy(app, u"1.0.0"_s);
              rollbackCopy(app, u"0.9.0"_s);
          },
          u"Up to date · v1.0.0"_s,
          { u"open"_s, u"menu"_s },
          { u"showInFinder"_s, u"rollback"_s } },
        { "update",
          [](CatalogApp& app) {
              // 1.2.0 over an installed 1.0.0 is an update. The update button takes the place of
              // the open button, and opening the present version moves into the menu.
              app.version = u"1.2.0"_s;
              installCopy(app, u"1.0.0"_s);
          },
          u"Update 1.0.0 → 1.2.0"_s,
          { u"update"_s, u"menu"_s },
          { u"openCurrent"_s, u"showInFinder"_s } },
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets an id of its own, kind1 to kind6, which keeps what one row sets up apart
        // from the next.
        CatalogApp app = entry(u"kind%1"_s.arg(++n), u"1.0.0"_s);
        row.prepare(app);
        const auto made = card(app);
        EXPECT_EQ(badgeOf(*made), row.badge);
        EXPECT_EQ(buttonsOf(*made), row.buttons);
        if (row.buttons.contains(u"menu"_s)) {
            EXPECT_EQ(menuOf(*made), row.menu);
        }
    }
    // Russian and Georgian badges.
    CatalogApp app = entry(u"kindlang"_s, u"1.2.0"_s);
    // One installed copy serves all three languages: the cards differ only in the language they
    // are given.
    installCopy(app, u"1.0.0"_s);
    EXPECT_EQ(badgeOf(*card(app, AppLanguage::ru)), u"Обновление 1.0.0 → 1.2.0"_s);
    const QString georgian = badgeOf(*card(app, AppLanguage::ka));
    // The Georgian wording is not fixed here. It only has to differ from the English text and keep
    // both version numbers in order.
    EXPECT_NE(georgian, u"Update 1.0.0 → 1.2.0"_s);
    EXPECT_TRUE(georgian.contains(u"1.0.0 → 1.2.0"_s));
}

// The meta row shows a size, a dot and the changelog. These rows check when the small update
// package may stand in for the full one, and which parts disappear when their data is missing.
TEST_F(AppCardTest, metaRowRules)
{
    // `delta` is expected both as a property of the size label and through its colour; `dot` says
    // whether the separator before the changelog shows.
    struct Row
    {
        const char* name;
        std::function<void(CatalogApp&)> prepare;
        AppLanguage language;
        bool shown;
        QString size;
        bool delta;
        bool dot;
    };
    // Sets up the case where a delta applies: 1.0.0 installed, 1.2.0 offered, and a patch with
    // address, checksum and size. The size is shown in decimal megabytes, so 3,100,000 bytes read
    // as 3.1 MB. The checksum only needs the 64 characters of a SHA-256 in hex, as nothing is
    // downloaded here.
    const auto offerDelta = [](CatalogApp& app) {
        app.version = u"1.2.0"_s;
        installCopy(app, u"1.0.0"_s);
        app.updateZipURL = CatalogHost::address(u"/packages/patch.delta.zip"_s);
        app.updateSha256 = QString(64, u'b');
        app.updateSizeBytes = 3'100'000;
    };
    const Row rows[] = {
        { "delta that fits", offerDelta, AppLanguage::en, true, u"⚡ 3.1 MB (vs 48.2 MB)"_s, true, true },
        { "delta in Russian", offerDelta, AppLanguage::ru, true, u"⚡ 3.1 МБ (вместо 48.2 МБ)"_s, true, true },
        { "delta size 0",
          [&](CatalogApp& app) {
              offerDelta(app);
              // A patch of unknown size cannot be compared with the full package, so the row falls
              // back to the full 48.2 MB.
              app.updateSizeBytes = 0;
          },
          AppLanguage::en, true, u"48.2 MB"_s, false, true },
        { "minimum version above the installed one",
          [&](CatalogApp& app) {
              offerDelta(app);
              // The patch needs at least 1.1.0 and the installed copy is 1.0.0, so only the full
              // package fits.
              app.updateMinVersion = u"1.1.0"_s;
          },
          AppLanguage::en, true, u"48.2 MB"_s, false, true },
        { "minimum version met",
          [&](CatalogApp& app) {
              offerDelta(app);
              // The minimum is inclusive: an installed 1.0.0 meets a minimum of 1.0.0, and the
              // delta is offered.
              app.updateMinVersion = u"1.0.0"_s;
          },
          AppLanguage::en, true, u"⚡ 3.1 MB (vs 48.2 MB)"_s, true, true },
        { "size only", [](CatalogApp& app) { app.changelogEN.clear(); }, AppLanguage::en, true, u"48.2 MB"_s,
          false, false },
        { "nothing to show",
          [](CatalogApp& app) {
              // With neither a size nor a changelog the whole row hides instead of staying as an
              // empty line.
              app.sizeBytes = 0;
              app.changelogEN.clear();
          },
          AppLanguage::en,
          false,
          {},
          false,
          false },
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CatalogApp app = entry(u"meta%1"_s.arg(++n), u"1.0.0"_s);
        row.prepare(app);
        const auto made = card(app, row.language);
        EXPECT_EQ(made->findChild<QWidget*>(u"meta"_s)->isVisible(), row.shown);
        // A hidden row has no contents to compare, which is why the last table row leaves its
        // remaining fields empty.
        if (!row.shown) {
            continue;
        }
        auto* size = made->findChild<QLabel*>(u"metaSize"_s);
        EXPECT_EQ(size->text(), row.size);
        EXPECT_EQ(size->property("delta").toBool(), row.delta);
        // The delta is marked by colour as well as by text: green for a patch, the tertiary text
        // colour for the full package.
        EXPECT_EQ(size->palette().color(QPalette::WindowText),
                  row.delta ? QuorColors::green() : QuorColors::tertiary());
        // The dot separates size from changelog, so it goes when the entry has no changelog, even
        // though the size stays.
        EXPECT_EQ(made->findChild<QLabel*>(u"metaDot"_s)->isVisible(), row.dot);
    }
    // Georgian carries its own word.
    CatalogApp app = entry(u"metaka"_s, u"1.0.0"_s);
    offerDelta(app);
    EXPECT_TRUE(card(app, AppLanguage::ka)->findChild<QLabel*>(u"metaSize"_s)->text().contains(u"ნაცვლად"_s));
}

// Catalog texts come from outside the program. A label that guesses its format would render tags
// and could load the image named in one, so the format is checked as well as the text.
TEST_F(AppCardTest, catalogTextIsNeverMarkupAndGeorgianFallsBackToEnglish)
{
    CatalogApp app = entry(u"markup"_s, u"1.0.0"_s);
    app.name = u"<b>Bold</b>"_s;
    // The image points at a local file, which a rich-text label would try to read.
    app.summaryEN = u"<b>bold</b> <img src=\"file:///etc/passwd\">"_s;
    app.changelogEN = u"<i>new</i>"_s;
    app.externalRequirementEN = u"<a href=\"https://evil.example\">Needs Pro Tools</a>"_s;
    const auto made = card(app);
    for (const QString& name : { u"name"_s, u"summary"_s, u"metaChangelog"_s, u"requirement"_s }) {
        auto* label = made->findChild<QLabel*>(name);
        // Stops the test at a missing label, since the next line uses the pointer.
        ASSERT_NE(label, nullptr) << name.toStdString();
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << name.toStdString();
    }
    // The label keeps the text exactly as the catalog gives it, tags included: nothing is stripped
    // or escaped.
    EXPECT_EQ(made->findChild<QLabel*>(u"summary"_s)->text(), app.summaryEN);
    EXPECT_EQ(made->findChild<QLabel*>(u"requirement"_s)->text(), app.externalRequirementEN);
    EXPECT_TRUE(made->findChild<QLabel*>(u"requirement"_s)->isVisible());
    // Every label on the card is plain text, whatever it shows.
    for (QLabel* label : made->findChildren<QLabel*>()) {
        // Labels without text have nothing to interpret, so their format does not matter.
        if (!label->text().isEmpty()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        }
    }

    CatalogApp georgian = entry(u"fallback"_s, u"1.0.0"_s);
    // Without a Georgian summary the card shows the English one. The requirement is emptied in
    // both languages, so there is nothing to fall back to and its label hides.
    georgian.summaryKA.clear();
    georgian.externalRequirementEN.clear();
    georgian.externalRequirementKA.clear();
    const auto ka = card(georgian, AppLanguage::ka);
    EXPECT_EQ(ka->findChild<QLabel*>(u"summary"_s)->text(), georgian.summaryEN);
    EXPECT_FALSE(ka->findChild<QLabel*>(u"requirement"_s)->isVisible());
    // Now the summary has Georgian text, which wins over the English, while the requirement has
    // English text only and falls back. A second card is built because a card receives its entry
    // when it is made.
    georgian.summaryKA = u"ქართული აღწერა"_s;
    georgian.externalRequirementEN = u"Needs a USB key"_s;
    const auto ka2 = card(georgian, AppLanguage::ka);
    EXPECT_EQ(ka2->findChild<QLabel*>(u"summary"_s)->text(), u"ქართული აღწერა"_s);
    EXPECT_EQ(ka2->findChild<QLabel*>(u"requirement"_s)->text(), u"Needs a USB key"_s);
}

TEST(PageLinks, onlyHttpAndHttpsAddressesOpen)
{
    struct Row
    {
        QString address;
        bool opens;
    };
    const Row rows[] = {
        { u"https://example.org/tool"_s, true },
        { u"http://example.org/tool"_s, true },
        { u"HTTPS://example.org/"_s, true },
        { u"ftp://example.org/tool"_s, false },
        { u"file:///etc/passwd"_s, false },
        { u"javascript:alert(1)"_s, false },
        { u"mailto:someone@example.org"_s, false },
        { u"https://"_s, false },
        { u"not an address"_s, false },
        { u""_s, false },
    };
    for (const Row& row : rows) {
        EXPECT_EQ(!CatalogTexts::webAddress(row.address).isEmpty(), row.opens) << row.address.toStdString();
    }
}

// Checks the same rule through a real click, from the button on the card to the request to open an
// address.
TEST_F(AppCardTest, pageButtonsOpenOnlyWebAddresses)
{
    UrlRecorder recorder;
    // A reference, not a copy, so each check below sees what the recorder has collected up to that
    // moment.
    QList<QUrl>& opened = recorder.opened;

    CatalogApp soon = entry(u"soon"_s, u"1.0.0"_s);
    // Without a checksum the entry counts as coming soon, which is the kind of card that shows the
    // learn-more button.
    soon.sha256.clear();
    soon.pageURL = u"javascript:alert(1)"_s;
    const auto bad = card(soon);
    QTest::mouseClick(bad->findChild<QPushButton*>(u"learnMore"_s), Qt::LeftButton);
    EXPECT_TRUE(opened.isEmpty());

    soon.pageURL = u"https://example.org/soon"_s;
    const auto good = card(soon);
    QTest::mouseClick(good->findChild<QPushButton*>(u"learnMore"_s), Qt::LeftButton);
    // Comparing the whole list also proves that the earlier click on the refused address added
    // nothing later on.
    EXPECT_EQ(opened, QList<QUrl>({ QUrl(u"https://example.org/soon"_s) }));
}

TEST(IconAddresses, followTheChannelsAddressRule)
{
    using Source = IconLoader::Source;
    // Taken from the build settings, so the rows hold for whichever catalog host the program is
    // built with.
    const QString host = QString::fromUtf8(quor::build::kCatalogHost);
    struct Row
    {
        QString address;
        Source source;
        bool allowed;
    };
    const Row rows[] = {
        { u"https://"_s + host + u"/icons/tool.png"_s, Source::catalogHost, true },
        { u"https://cdn.elsewhere.example/icons/tool.png"_s, Source::catalogHost, false },
        { u"http://"_s + host + u"/icons/tool.png"_s, Source::catalogHost, false },
        { u"file:///etc/passwd"_s, Source::catalogHost, false },
        { u"qrc:/icons/tool.png"_s, Source::catalogHost, false },
        { u"data:image/png;base64,AAAA"_s, Source::catalogHost, false },
        { u"http://192.168.1.10:8088/icons/tool.png"_s, Source::privateLAN, true },
        { u"http://studio.local/icons/tool.png"_s, Source::privateLAN, true },
        { u"http://8.8.8.8/icons/tool.png"_s, Source::privateLAN, false },
        { u"file:///etc/passwd"_s, Source::privateLAN, false },
        { u"https://"_s + host + u"/icons/tool.png"_s, Source::none, false },
        { u""_s, Source::catalogHost, false },
    };
    for (const Row& row : rows) {
        EXPECT_EQ(IconLoader::isAllowed(row.address, row.source), row.allowed) << row.address.toStdString();
    }
}

// Covers three rules of icon loading: one request serves several cards, a refused or failed icon
// leaves the placeholder in place, and the local-folder channel makes no request at all.
TEST_F(AppCardTest, iconsLoadOnceIntoTheSharedCacheAndRefusedOnesKeepThePlaceholder)
{
    host->server().setFile(u"/icons/tool.png"_s, pngBytes(64));
    // A body of 2 MiB, 2,097,152 bytes, stands for an icon over the size limit.
    host->server().setFile(u"/icons/huge.png"_s, QByteArray(2 * 1024 * 1024, 'x'));
    CatalogApp first = entry(u"iconone"_s, u"1.0.0"_s);
    first.iconURL = CatalogHost::address(u"/icons/tool.png"_s);
    CatalogApp second = entry(u"icontwo"_s, u"1.0.0"_s);
    // Both cards name the same address; the request count below depends on it.
    second.iconURL = first.iconURL;
    const auto a = card(first);
    const auto b = card(second);
    auto* iconA = a->findChild<QLabel*>(u"icon"_s);
    auto* iconB = b->findChild<QLabel*>(u"icon"_s);
    // Nothing has waited since the cards were made and the cache was emptied in SetUp(), so the
    // icon cannot be there yet. This also proves that the wait below watches a real change.
    EXPECT_TRUE(iconA->property("placeholder").toBool());
    ASSERT_TRUE(waitFor([&] {
        return !iconA->property("placeholder").toBool() && !iconB->property("placeholder").toBool();
    }));
    // One request for two cards: the second card shares the fetch of the first, or its cached
    // result.
    EXPECT_EQ(host->server().requestedPaths().count(u"/icons/tool.png"_s), 1);

    struct Row
    {
        const char* name;
        QString address;
    };
    const Row refused[] = {
        { "other host", u"https://cdn.elsewhere.example/icons/tool.png"_s },
        { "plain http on the public channel", u"http://localhost/icons/tool.png"_s },
        { "file address", u"file://"_s + testsupport::testRoot() + u"/icon.png"_s },
        { "oversized body", CatalogHost::address(u"/icons/huge.png"_s) },
        { "missing", CatalogHost::address(u"/icons/missing.png"_s) },
    };
    // Puts a real picture behind the file address. Were the file missing, the placeholder would
    // stay for that reason and the row would prove nothing about the address.
    QImage(8, 8, QImage::Format_ARGB32).save(testsupport::testRoot() + u"/icon.png"_s);
    int n = 0;
    for (const Row& row : refused) {
        SCOPED_TRACE(row.name);
        CatalogApp app = entry(u"iconbad%1"_s.arg(++n), u"1.0.0"_s);
        app.iconURL = row.address;
        const auto made = card(app);
        // A refusal gives no signal to wait for, so the test lets the event loop run for a fixed
        // time in which a wrongly accepted icon could arrive.
        QTest::qWait(300);
        EXPECT_TRUE(made->findChild<QLabel*>(u"icon"_s)->property("placeholder").toBool());
    }

    // The local-folder mode fetches nothing over the network.
    IconLoader::shared().clear();
    // Earlier requests would fail the empty-log check below. The cache is emptied for a similar
    // reason: a kept icon would replace the placeholder without any request.
    host->server().clearLog();
    vm->setChannel(QuorChannel::localFolder);
    const auto local = card(first);
    QTest::qWait(300);
    EXPECT_TRUE(local->findChild<QLabel*>(u"icon"_s)->property("placeholder").toBool());
    EXPECT_TRUE(host->server().requestedPaths().isEmpty());
    vm->setChannel(QuorChannel::publicRelease);
}

// Drives one install through the card's own buttons: start, pause, resume, cancel, and then a
// second run to the end. The state object and the card are checked side by side at each step.
TEST_F(AppCardTest, installPauseResumeAndCancelFromTheCard)
{
    CatalogApp tool = entry(u"paxtollen"_s, u"1.0.0"_s);
    // The package comes before showWindow(), which publishes the entry as it stands at that
    // moment.
    host->publishPackage(tool, u"1.0.0"_s, 6 * 1024 * 1024);
    // Slows the download so that it is still running while the test pauses, resumes and cancels
    // it.
    host->throttle(tool, 64 * 1024, 30);
    showWindow({ tool });
    // This pointer is used to the end, so the test also relies on the card staying the same widget
    // through every change of state.
    AppCard* c = windowCard(u"paxtollen"_s);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(badgeOf(*c), u"Available"_s);

    QTest::mouseClick(c->findChild<QPushButton*>(u"install"_s), Qt::LeftButton);
    auto* activeView = c->findChild<QWidget*>(u"activeView"_s);
    auto* pause = c->findChild<QToolButton*>(u"pauseResume"_s);
    // Seeing the pause button means the job is in its download; later stages hide it.
    ASSERT_TRUE(waitFor([&] { return activeView->isVisible() && pause->isVisible(); }));
    EXPECT_FALSE(c->findChild<QWidget*>(u"actions"_s)->isVisible());
    EXPECT_TRUE(c->findChild<QToolButton*>(u"cancel"_s)->isVisible());
    EXPECT_EQ(c->findChild<QProgressBar*>(u"progress"_s)->width(), 170);

    QTest::mouseClick(pause, Qt::LeftButton);
    // The pause flag changes within the click itself, whereas the telemetry behind the status line
    // follows later and has to be waited for.
    EXPECT_TRUE(vm->isPaused());
    EXPECT_TRUE(pause->property("paused").toBool());
    auto* status = c->findChild<QLabel*>(u"statusLine"_s);
    ASSERT_TRUE(waitFor([&] { return vm->activeTelemetry() && vm->activeTelemetry()->isPaused; }));
    // Gives the card time to take over the paused telemetry before its colour and text are read.
    settle(window.get());
    EXPECT_EQ(status->palette().color(QPalette::WindowText), QuorColors::orange());
    EXPECT_TRUE(status->text().contains(u"Paused"_s));

    // The same button resumes: its "paused" property tells which of the two actions the next click
    // takes.
    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_FALSE(vm->isPaused());
    EXPECT_FALSE(pause->property("paused").toBool());

    QTest::mouseClick(c->findChild<QToolButton*>(u"cancel"_s), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !vm->activeAppID().has_value(); }));
    settle(window.get());
    // Cancelling is a choice of the user, not a failure: no error text appears, nothing is left
    // installed, and the card returns to its first state.
    EXPECT_FALSE(vm->errorText().has_value());
    EXPECT_FALSE(QFileInfo::exists(installedPath(tool)));
    EXPECT_TRUE(c->findChild<QWidget*>(u"actions"_s)->isVisible());
    EXPECT_EQ(badgeOf(*c), u"Available"_s);

    // Now all the way.
    host->throttle(tool, 512 * 1024, 1);
    QTest::mouseClick(c->findChild<QPushButton*>(u"install"_s), Qt::LeftButton);
    // The start is waited for first. Right after the click no job may be active yet, and the wait
    // for its end would then hold at once.
    ASSERT_TRUE(waitFor([&] { return vm->activeAppID().has_value(); }));
    // Twice the usual patience, since this covers the whole download and the install.
    ASSERT_TRUE(waitFor([&] { return !vm->activeAppID().has_value(); }, 120000));
    settle(window.get());
    EXPECT_FALSE(vm->errorText().has_value()) << vm->errorText().value_or(QString()).toStdString();
    EXPECT_EQ(testsupport::BundleBuilder::versionAt(installedPath(tool)), u"1.0.0"_s);
    EXPECT_EQ(badgeOf(*c), u"Up to date · v1.0.0"_s);
    EXPECT_EQ(buttonsOf(*c), QStringList({ u"open"_s, u"menu"_s }));
}

// One job runs at a time, so installing another tool must wait, while opening an installed one
// stays possible. The second half looks at the same card once its download is over.
TEST_F(AppCardTest, otherCardsWaitWhileAJobRunsAndPauseHidesFromTheChecksumOn)
{
    CatalogApp busy = entry(u"meridosk"_s, u"1.0.0"_s);
    host->publishPackage(busy, u"1.0.0"_s, 4 * 1024 * 1024);
    host->throttle(busy, 32 * 1024, 40);
    CatalogApp other = entry(u"fennagrove"_s, u"1.0.0"_s);
    CatalogApp installed = entry(u"verrowind"_s, u"1.0.0"_s);
    installCopy(installed, u"1.0.0"_s);
    showWindow({ busy, other, installed });
    QTest::mouseClick(windowCard(u"meridosk"_s)->findChild<QPushButton*>(u"install"_s), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return vm->activeAppID().has_value(); }));
    settle(window.get());
    // Only the action that would start a second job is disabled; the installed tool keeps its open
    // button and menu.
    EXPECT_FALSE(windowCard(u"fennagrove"_s)->findChild<QPushButton*>(u"install"_s)->isEnabled());
    EXPECT_TRUE(windowCard(u"verrowind"_s)->findChild<QPushButton*>(u"open"_s)->isEnabled());
    EXPECT_TRUE(windowCard(u"verrowind"_s)->findChild<QToolButton*>(u"menu"_s)->isEnabled());

    // Past the download the pause button goes, cancel stays.
    host->throttle(busy, 1024 * 1024, 0);
    // The slow job is cancelled and started again, so that the second one runs at the new pace
    // from its beginning.
    QTest::mouseClick(windowCard(u"meridosk"_s)->findChild<QToolButton*>(u"cancel"_s), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !vm->isJobActive(); }));
    QTest::mouseClick(windowCard(u"meridosk"_s)->findChild<QPushButton*>(u"install"_s), Qt::LeftButton);
    bool sawLate = false;
    // Ends at the first late look or with the job; both are checked below.
    static_cast<void>(waitFor(
        [&] {
            // From a progress of 0.66 on the job has left the download and reached the checksum,
            // where pausing is no longer offered.
            if (vm->activeAppID() && vm->activeProgress() >= 0.66) {
                // Lets the card catch up with the progress just read from the state object, so
                // that both are compared at the same stage.
                QCoreApplication::processEvents();
                auto* card = windowCard(u"meridosk"_s);
                // The job may have ended while those events ran; the card then shows its normal
                // buttons and there is nothing to check.
                if (card->findChild<QWidget*>(u"activeView"_s)->isVisible()) {
                    EXPECT_FALSE(card->findChild<QToolButton*>(u"pauseResume"_s)->isVisible());
                    EXPECT_TRUE(card->findChild<QToolButton*>(u"cancel"_s)->isVisible());
                    sawLate = true;
                }
            }
            return sawLate || !vm->isJobActive();
        },
        120000));
    // The wait above may stop at the first late look with the job still running. Its end is needed
    // before the other card can be enabled again.
    ASSERT_TRUE(waitFor([&] { return !vm->isJobActive(); }, 120000));
    // Fails the test if the job ran through without its late stage being seen, as the checks
    // inside the wait would then never have run.
    EXPECT_TRUE(sawLate);
    settle(window.get());
    EXPECT_TRUE(windowCard(u"fennagrove"_s)->findChild<QPushButton*>(u"install"_s)->isEnabled());
}

// Opens a tool and then rolls it back, checking the files on disk as well as the card. Rolling
// back swaps the two versions: 0.9.0 becomes the installed one and 1.0.0 the kept one.
TEST_F(AppCardTest, rollbackRevealAndOpenFromTheCard)
{
    CatalogApp tool = entry(u"verrowind"_s, u"1.0.0"_s);
    installCopy(tool, u"1.0.0"_s);
    rollbackCopy(tool, u"0.9.0"_s);
    showWindow({ tool });
    AppCard* c = windowCard(u"verrowind"_s);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(badgeOf(*c), u"Up to date · v1.0.0"_s);

    // The started program proves that it ran by leaving a marker file beside its executable, so
    // the test waits for that file.
    QTest::mouseClick(c->findChild<QPushButton*>(u"open"_s), Qt::LeftButton);
    EXPECT_TRUE(
        waitFor([&] { return QFileInfo::exists(installedPath(tool) + u"/Contents/MacOS/Tool.opened"_s); }));

    QAction* rollback = menuAction(*c, u"rollback"_s);
    ASSERT_NE(rollback, nullptr);
    rollback->trigger();
    settle(window.get());
    // Read from the bundle itself, so this shows what is really installed and not what the card
    // believes.
    EXPECT_EQ(testsupport::BundleBuilder::versionAt(installedPath(tool)), u"0.9.0"_s);
    EXPECT_EQ(testsupport::BundleBuilder::versionAt(
                  testsupport::homeDir() + u"/Applications/Zarvelline/.Rollback/"_s + tool.appBundleName),
              u"1.0.0"_s);
    // The catalog's 1.0.0 is now an update again.
    EXPECT_TRUE(waitFor([&] { return badgeOf(*windowCard(u"verrowind"_s)) == u"Update 0.9.0 → 1.0.0"_s; }))
        << badgeOf(*windowCard(u"verrowind"_s)).toStdString();
    EXPECT_EQ(buttonsOf(*windowCard(u"verrowind"_s)), QStringList({ u"update"_s, u"menu"_s }));
}

// The portal's entry is recognised by the bundle identifier of the running program, so the test
// has to run from inside a bundle.
TEST_F(AppCardTest, thePortalsOwnCard)
{
    // The outer run only starts the inner one and returns. The checks below execute in the inner
    // run, where the program has an identifier.
    if (runInsideOwnBundle(u"AppCardTest.thePortalsOwnCard"_s)) {
        return;
    }
    CatalogApp own = entry(u"quor"_s, u"1.3.1"_s);
    own.name = u"Zarvelline Quor"_s;
    // Upper case on purpose: the identifier has to match whatever its case.
    own.bundleID = platform::runningBundleIdentifier().toUpper();
    own.appBundleName = u"ZarvellineQuor.app"_s;
    own.pageURL = u"https://example.org/quor"_s;
    // A kept older version exists, yet the portal's menu must not offer a rollback, as the menu
    // checks below show.
    rollbackCopy(own, u"1.3.0"_s);
    {
        const auto upToDate = card(own);
        EXPECT_EQ(badgeOf(*upToDate), u"This App"_s);
        // The portal is already running, so its card has no open button.
        EXPECT_EQ(buttonsOf(*upToDate), QStringList({ u"menu"_s }));
        EXPECT_EQ(menuOf(*upToDate), QStringList({ u"showInFinder"_s, u"openWebsite"_s }));
    }
    // With an update, and a patch that would fit: no delta line for the
    // portal, whose own updates always come as the full package.
    own.version = u"1.4.0"_s;
    own.updateZipURL = CatalogHost::address(u"/packages/quor.delta.zip"_s);
    own.updateSha256 = QString(64, u'c');
    // At 2,000,000 bytes the patch is smaller than the full package, so its size cannot be why the
    // row shows 48.2 MB.
    own.updateSizeBytes = 2'000'000;
    const auto update = card(own);
    EXPECT_EQ(badgeOf(*update), u"Update 1.3.1 → 1.4.0"_s);
    EXPECT_EQ(buttonsOf(*update), QStringList({ u"update"_s, u"menu"_s }));
    EXPECT_EQ(menuOf(*update), QStringList({ u"showInFinder"_s, u"openWebsite"_s }));
    EXPECT_EQ(update->findChild<QLabel*>(u"metaSize"_s)->text(), u"48.2 MB"_s);
    EXPECT_FALSE(update->findChild<QLabel*>(u"metaSize"_s)->property("delta").toBool());
}

TEST_F(AppCardTest, thePointerOverACardDarkensItsOutline)
{
    const auto made = card(entry(u"hover"_s, u"1.0.0"_s));
    // Paints the card anew on each call and reads the lightness of the middle pixel in the top
    // row: at a width of 820 that is x = 410, y = 0, far from the corners.
    const auto outline = [&] { return made->grab().toImage().pixelColor(made->width() / 2, 0).lightness(); };
    const int resting = outline();
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), made->mapToGlobal(QPointF(10, 10)));
    // The event goes straight to the card, so no real pointer is needed. It is handled before the
    // call returns, which is why the hover flag can be checked at once while the colour is waited
    // for.
    QApplication::sendEvent(made.get(), &enter);
    EXPECT_TRUE(made->isHovered());
    // The outline eases over to its hover strength.
    EXPECT_TRUE(waitFor([&] { return outline() < resting; }));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(made.get(), &leave);
    EXPECT_FALSE(made->isHovered());
    // After the pointer leaves, the outline must come back to exactly the lightness it started
    // with.
    EXPECT_TRUE(waitFor([&] { return outline() == resting; }));
}
