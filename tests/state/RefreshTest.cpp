// The catalog refresh against the real engine and a signed catalog on a
// studio LAN server on 127.0.0.1, and the lists derived from it and the disk.

#include "StateTestSupport.h"
#include "config/QuorBuildConfig.h"
#include "core/LocalizationKA.h"
#include "platform/Bundle.h"
#include "platform/RunningApps.h"
#include "state/QuorViewModel.h"
#include "support/QStringPrinter.h"
#include "support/SleepingApp.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>

using namespace statetest;

namespace {

QStringList idsOf(const QList<CatalogApp>& apps)
{
    QStringList ids;
    for (const CatalogApp& app : apps) {
        ids.append(app.id);
    }
    return ids;
}

// One letter from U+10D0 to U+10FF is enough for true, and an empty text gives false. The range
// fits in a single QChar, so checking one code unit at a time misses no letter of it.
bool hasGeorgianLetters(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x10D0 && c.unicode() <= 0x10FF) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST(Refresh, publishesTheVerifiedCatalogWithItsBadge)
{
    LanStudio studio;
    const Tool verrowind = tool(QStringLiteral("verrowind"), QStringLiteral("Verrowind"));
    studio.publish({ entry(verrowind, QStringLiteral("2.0")) });
    useLanStudio(studio);

    QuorViewModel vm(testOptions());
    EXPECT_TRUE(vm.isRefreshing());
    // Attached while the start-up refresh is still under way, so the single tick counted below is
    // the one from its end.
    QSignalSpy ticks(&vm, &QuorViewModel::installedTickChanged);
    ASSERT_TRUE(waitIdle(vm));
    ASSERT_TRUE(vm.manifest().has_value());
    EXPECT_EQ(vm.manifest()->apps.size(), 1);
    EXPECT_TRUE(vm.verifiedEd25519());
    EXPECT_EQ(vm.verificationMessage(), QStringLiteral("Ed25519 Verified ✓ · Studio LAN Server"));
    EXPECT_TRUE(vm.lastCheckDate().has_value());
    EXPECT_EQ(vm.errorText(), std::nullopt);
    EXPECT_EQ(ticks.count(), 1);
}

TEST(Refresh, aFailureKeepsTheLastCatalogMarkedUnverified)
{
    LanStudio studio;
    const Tool verrowind = tool(QStringLiteral("verrowind"), QStringLiteral("Verrowind"));
    studio.publish({ entry(verrowind, QStringLiteral("2.0")) });
    useLanStudio(studio);
    auto vm = makeViewModel();
    ASSERT_TRUE(vm->manifest().has_value());
    const auto checked = vm->lastCheckDate();
    const qint64 tick = vm->installedTick();

    studio.server().setStatus(QStringLiteral("/share/catalog.json"), 404);
    vm->refresh();
    EXPECT_EQ(vm->errorText(), std::nullopt);
    ASSERT_TRUE(waitIdle(*vm));
    EXPECT_TRUE(vm->manifest().has_value());
    // The date marks the last check that succeeded, so a failed one leaves it alone while the
    // badge turns unverified and the reason goes to both texts.
    EXPECT_EQ(vm->lastCheckDate(), checked);
    EXPECT_FALSE(vm->verifiedEd25519());
    EXPECT_EQ(vm->verificationMessage(), QStringLiteral("LAN catalog unavailable (HTTP 404)"));
    EXPECT_EQ(vm->errorText(), QStringLiteral("LAN catalog unavailable (HTTP 404)"));
    EXPECT_EQ(vm->installedTick(), tick + 1);
}

// The studio server has published nothing, so the start-up refresh fails with no earlier catalog
// to keep. Both lists must cope with the absent manifest.
TEST(Refresh, aFailureWithNoCatalogYetLeavesEverythingEmpty)
{
    LanStudio studio;
    useLanStudio(studio);
    auto vm = makeViewModel();
    EXPECT_FALSE(vm->manifest().has_value());
    EXPECT_FALSE(vm->verifiedEd25519());
    EXPECT_TRUE(vm->errorText().has_value());
    EXPECT_TRUE(vm->updatableApps().isEmpty());
    EXPECT_TRUE(vm->installedApps().isEmpty());
}

TEST(Refresh, badgeForEachChannelAndLanguage)
{
    const QString team = QString::fromUtf8(quor::build::kTeamID);
    // publicRelease and studioPrivate share a badge with the team ID, while the LAN and folder
    // channels name where the catalog came from. Georgian has no column because it is checked by
    // its script, not its wording.
    const struct
    {
        QuorChannel channel;
        QString en;
        QString ru;
    } rows[] = {
        { QuorChannel::publicRelease, QStringLiteral("Ed25519 Verified ✓ · Team ID ") + team,
          QStringLiteral("Подпись Ed25519 ✓ · Team ID ") + team },
        { QuorChannel::studioPrivate, QStringLiteral("Ed25519 Verified ✓ · Team ID ") + team,
          QStringLiteral("Подпись Ed25519 ✓ · Team ID ") + team },
        { QuorChannel::studioLanServer, QStringLiteral("Ed25519 Verified ✓ · Studio LAN Server"),
          QStringLiteral("Подпись Ed25519 ✓ · Локальный сервер студии") },
        { QuorChannel::localFolder, QStringLiteral("Ed25519 Verified ✓ · Air-Gapped Local Folder"),
          QStringLiteral("Подпись Ed25519 ✓ · Локальная папка") },
    };
    for (const auto& row : rows) {
        EXPECT_EQ(QuorViewModel::verifiedBadgeText(row.channel, AppLanguage::en), row.en);
        EXPECT_EQ(QuorViewModel::verifiedBadgeText(row.channel, AppLanguage::ru), row.ru);
        const QString ka = QuorViewModel::verifiedBadgeText(row.channel, AppLanguage::ka);
        EXPECT_NE(ka, row.en);
        EXPECT_TRUE(hasGeorgianLetters(ka)) << ka.toStdString();
    }
    // A refresh speaks the language current when it ends.
    LanStudio studio;
    studio.publish({});
    useLanStudio(studio);
    // Set before the view model exists, because its start-up refresh has ended by the time
    // makeViewModel returns, and the badge text was made at that end. Declared first, it also
    // outlives the view model.
    LanguageGuard russian(AppLanguage::ru);
    auto vm = makeViewModel();
    EXPECT_EQ(vm->verificationMessage(), QStringLiteral("Подпись Ed25519 ✓ · Локальный сервер студии"));
}

TEST(Refresh, theBadgeNamesTheChannelThatWasFetched)
{
    LanStudio studio;
    studio.publish({});
    useLanStudio(studio);
    auto probe = std::make_shared<EngineProbe>();
    probe->fetchLatch = std::make_shared<Latch>();
    QuorStateOptions options = testOptions();
    options.engine = probedEngine(probe);
    QuorViewModel vm(options);
    // The fetch must have started for the LAN server before the channel changes. Without this wait
    // the switch might come first and the test would prove nothing.
    ASSERT_TRUE(probe->fetchLatch->waitForArrivals(1));
    vm.setChannel(QuorChannel::localFolder);
    probe->fetchLatch->open();
    ASSERT_TRUE(waitIdle(vm));
    // The channel is now the local folder, yet the catalog came from the LAN server, so the badge
    // must use the channel the fetch began with rather than the current setting.
    EXPECT_EQ(vm.verificationMessage(), QStringLiteral("Ed25519 Verified ✓ · Studio LAN Server"));
}

TEST(Refresh, anOlderFetchFinishingLaterNeverOverwritesANewerOne)
{
    // The start-up refresh is held on the old studio server; the user switches
    // to a new one and refreshes; then the old answer arrives.
    LanStudio oldStudio;
    const Tool oldTool = tool(QStringLiteral("oldtool"), QStringLiteral("OldTool"));
    oldStudio.publish({ entry(oldTool, QStringLiteral("1.0")) });
    LanStudio newStudio;
    const Tool newTool = tool(QStringLiteral("newtool"), QStringLiteral("NewTool"));
    newStudio.publish({ entry(newTool, QStringLiteral("1.0")) });
    useLanStudio(oldStudio);

    const struct
    {
        const char* name;
        bool oldFails;
    } rows[] = { { "old answer succeeds", false }, { "old answer fails", true } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // setLanServerURL in the first pass stores the new studio's address, so the old one has to
        // be put back before the next view model starts its refresh from the stored settings.
        useLanStudio(oldStudio);
        // In the second pass the old server answers 500, so a late failure is tested as well as a
        // late success. Neither may replace the newer result.
        oldStudio.server().setStatus(QStringLiteral("/share/catalog.json"), row.oldFails ? 500 : 200);
        if (!row.oldFails) {
            oldStudio.publish({ entry(oldTool, QStringLiteral("1.0")) });
        }
        auto probe = std::make_shared<EngineProbe>();
        probe->fetchLatch = std::make_shared<Latch>();
        // One fetch is held and the next one passes. The second refresh has to finish while the
        // latch is still closed, otherwise the wait for newDone would run out.
        probe->holdFetch = 1;
        QuorStateOptions options = testOptions();
        options.engine = probedEngine(probe);
        QuorViewModel vm(options);
        ASSERT_TRUE(probe->fetchLatch->waitForArrivals(1));

        vm.setLanServerURL(newStudio.baseURL());
        // The refresh's own callback is needed here: waitIdle would wait for the held fetch too,
        // which cannot end until the latch opens.
        bool newDone = false;
        vm.refresh([&newDone] { newDone = true; });
        ASSERT_TRUE(waitFor([&] { return newDone; }));
        EXPECT_EQ(idsOf(vm.manifest().value_or(CatalogManifest {}).apps), QStringList { "newtool" });
        // The held fetch still runs.
        EXPECT_TRUE(vm.isRefreshing());

        // Now the old answer comes in last. In the failing pass its error must not set errorText
        // or clear the verified flag; in the other, oldtool must not take the place of newtool.
        probe->fetchLatch->open();
        ASSERT_TRUE(waitIdle(vm));
        EXPECT_EQ(idsOf(vm.manifest().value_or(CatalogManifest {}).apps), QStringList { "newtool" });
        EXPECT_TRUE(vm.verifiedEd25519());
        EXPECT_EQ(vm.errorText(), std::nullopt);
        EXPECT_FALSE(vm.isRefreshing());
    }
}

TEST(DerivedLists, updatableAndInstalledFollowTheDiskAndTheCatalog)
{
    // The catalog offers 2.0 of all eight tools. Of the first three, 1.9.9 is behind, 2.0 is level
    // and 2.1 is ahead. The next three are behind at 1.0 and are kept off the update list by one
    // changed catalog field each.
    const Tool older = tool(QStringLiteral("older"), QStringLiteral("Older"));
    const Tool same = tool(QStringLiteral("same"), QStringLiteral("Same"));
    const Tool newer = tool(QStringLiteral("newer"), QStringLiteral("Newer"));
    const Tool caseStatus = tool(QStringLiteral("casestatus"), QStringLiteral("CaseStatus"));
    const Tool noChecksum = tool(QStringLiteral("nochecksum"), QStringLiteral("NoChecksum"));
    const Tool noAddress = tool(QStringLiteral("noaddress"), QStringLiteral("NoAddress"));
    const Tool unreadable = tool(QStringLiteral("unreadable"), QStringLiteral("Unreadable"));
    const Tool missing = tool(QStringLiteral("missing"), QStringLiteral("Missing"));
    installCopy(older, QStringLiteral("1.9.9"));
    installCopy(same, QStringLiteral("2.0"));
    installCopy(newer, QStringLiteral("2.1"));
    installCopy(caseStatus, QStringLiteral("1.0"));
    installCopy(noChecksum, QStringLiteral("1.0"));
    installCopy(noAddress, QStringLiteral("1.0"));
    // A copy whose version cannot be read: installed, never updatable.
    testsupport::writeFile(installedPath(unreadable) + QStringLiteral("/Contents/Info.plist"),
                           testsupport::infoPlistXML(unreadable.bundleID, QString()));

    QList<CatalogApp> apps;
    for (const Tool& t : { older, same, newer, caseStatus, noChecksum, noAddress, unreadable, missing }) {
        apps.append(entry(t, QStringLiteral("2.0")));
    }
    // The indexes follow the order of the loop above: 3 is casestatus, 4 nochecksum, 5 noaddress.
    // The status is compared with its case, so the capital A is enough to rule the first of them
    // out.
    apps[3].status = QStringLiteral("Available");
    apps[4].sha256.clear();
    apps[5].downloadURL.clear();

    LanStudio studio;
    studio.publish(apps);
    useLanStudio(studio);
    auto vm = makeViewModel();
    EXPECT_EQ(idsOf(vm->updatableApps()), QStringList { "older" });
    // Being installed depends on the copy on disk, not on its version or on a complete catalog
    // entry, so just the tool without a copy drops out. The order is the catalog's.
    EXPECT_EQ(
        idsOf(vm->installedApps()),
        QStringList({ "older", "same", "newer", "casestatus", "nochecksum", "noaddress", "unreadable" }));
    // Read from the disk at every call: an update installed by other means shows at once.
    installCopy(older, QStringLiteral("2.0"));
    EXPECT_TRUE(vm->updatableApps().isEmpty());
}

TEST(DerivedLists, thePortalsOwnEntryIsInNeitherListNorUpdatedSilently)
{
    // The checks need a process that runs from a bundle with a known identifier, so the helper is
    // given this test's name to run it in one, and a true result ends the call here. The process
    // id keeps the identifiers of parallel runs apart.
    if (testsupport::runInsideOwnBundle(
            QStringLiteral("DerivedLists.thePortalsOwnEntryIsInNeitherListNorUpdatedSilently"),
            QStringLiteral("com.zarvelline.quor.statetest%1").arg(::getpid()))) {
        return;
    }
    // The catalog lists the portal itself, newer than the running copy (1.3.1)
    // and with its identifier in another case, beside a tool that is behind.
    const Tool own { QStringLiteral("quor"), QStringLiteral("Zarvelline Quor"),
                     platform::runningBundleIdentifier().toUpper(), QStringLiteral("ZarvellineQuor.app") };
    const Tool alder = tool(QStringLiteral("alder"), QStringLiteral("Alder"));
    installCopy(alder, QStringLiteral("1.0"));
    LanStudio studio;
    studio.publish({ studio.offer(own, QStringLiteral("9.0")), studio.offer(alder, QStringLiteral("2.0")) });
    useLanStudio(studio);
    acceptAgreement();
    auto probe = std::make_shared<EngineProbe>();
    QuorStateOptions options = testOptions();
    options.engine = probedEngine(probe);
    auto vm = makeViewModel(options);
    // The portal stays in the published manifest; it is the derived lists that leave it out,
    // matching identifiers without regard to case.
    ASSERT_EQ(idsOf(vm->manifest().value_or(CatalogManifest {}).apps), QStringList({ "quor", "alder" }));
    // The update-all list and the menu bar's list of installed tools.
    EXPECT_EQ(idsOf(vm->updatableApps()), QStringList { "alder" });
    EXPECT_EQ(idsOf(vm->installedApps()), QStringList { "alder" });

    bool ended = false;
    vm->runSilentUpdateCycle(SilentUpdateTrigger::schedule, [&ended] { ended = true; });
    ASSERT_TRUE(waitFor([&] { return ended; }));
    std::lock_guard guard(probe->lock);
    // The portal's 9.0 would also count as an update, so its absence shows that the silent cycle
    // applies the same exclusion as the lists.
    EXPECT_EQ(probe->installedIDs, QStringList { "alder" });
    EXPECT_EQ(installedVersion(alder), QStringLiteral("2.0"));
}

TEST(DerivedLists, aWaitingToolThatIsNoLongerUpdatableLeavesTheList)
{
    const Tool a = tool(QStringLiteral("a"), QStringLiteral("Alder"));
    const Tool b = tool(QStringLiteral("b"), QStringLiteral("Birch"));
    installCopy(a, QStringLiteral("1.0"));
    installCopy(b, QStringLiteral("1.0"));
    LanStudio studio;
    studio.publish({ entry(a, QStringLiteral("2.0")), entry(b, QStringLiteral("2.0")) });
    useLanStudio(studio);
    auto vm = makeViewModel();
    // Both are running: update-all puts them on the waiting list.
    testsupport::SleepingApp runningA(makeBundle(a, QStringLiteral("1.0")));
    testsupport::SleepingApp runningB(makeBundle(b, QStringLiteral("1.0")));
    // A started process may not be seen at once. updateAll has to find the tools running, or it
    // would install them instead of making them wait.
    ASSERT_TRUE(waitFor([&] { return platform::RunningApps::isRunning(b.bundleID); }));
    vm->updateAll();
    ASSERT_TRUE(waitIdle(*vm));
    EXPECT_EQ(vm->waitingForQuitAppIDs(), QSet<QString>({ "a", "b" }));
    // Alder was updated by other means; the next refresh drops it.
    installCopy(a, QStringLiteral("2.0"));
    // Alder at 2.0 is no longer behind the catalog's 2.0, so the refresh takes it off the waiting
    // list. Birch is still at 1.0 and stays.
    vm->refresh();
    ASSERT_TRUE(waitIdle(*vm));
    EXPECT_EQ(vm->waitingForQuitAppIDs(), QSet<QString>({ "b" }));
}

TEST(Refresh, calledFromAnotherThreadItStillPublishesOnTheMainThread)
{
    LanStudio studio;
    studio.publish({});
    useLanStudio(studio);
    auto vm = makeViewModel();
    // The lambdas are connected without a receiver, so they run in the thread that emits, and
    // currentThread names the true publisher.
    QList<QThread*> publishers;
    QObject::connect(vm.get(), &QuorViewModel::isRefreshingChanged,
                     [&] { publishers.append(QThread::currentThread()); });
    QObject::connect(vm.get(), &QuorViewModel::manifestChanged,
                     [&] { publishers.append(QThread::currentThread()); });
    std::thread([&] { vm->refresh(); }).join();
    // Three signals are expected: refreshing on, manifest, refreshing off. The count is needed
    // because isRefreshing may still be false right after join, before the main thread has taken
    // up the request.
    ASSERT_TRUE(waitFor([&] { return publishers.size() >= 3 && !vm->isRefreshing(); }));
    for (QThread* thread : publishers) {
        EXPECT_EQ(thread, vm->thread());
    }
}
