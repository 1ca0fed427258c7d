// The persisted settings of the state object: how stored values read (the
// file is text, so every reader is strict), the legacy interval migration,
// and what each assignment writes and announces.

#include "StateTestSupport.h"
#include "platform/RunningApps.h"
#include "state/DefaultsStore.h"
#include "state/QuorSettings.h"
#include "state/QuorViewModel.h"
#include "support/QStringPrinter.h"
#include "support/SleepingApp.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QMetaProperty>
#include <QSettings>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace statetest;

namespace {

QString settingsFile()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Zarvelline/ZarvellineQuor.conf");
}

// Writes the settings file as another run (or a hand edit) left it.
void writeSettingsFile(const QByteArray& generalLines)
{
    testsupport::writeFile(settingsFile(), "[General]\n" + generalLines);
}

QByteArray settingsFileText()
{
    QFile file(settingsFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The settings as the view model reports them. Whole structs are compared, so a row that expects
// one changed setting also proves that the other eight kept their values.
struct Settings
{
    QuorChannel channel;
    QString studioKey;
    QString localFolderPath;
    QString lanServerURL;
    bool autoUpdateEnabled;
    qint64 interval;
    bool minimizeToTray;
    bool startMinimized;
    bool notify;
    bool operator==(const Settings&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Settings& s)
{
    return out << QuorChannels::rawValue(s.channel).toStdString() << " key=" << s.studioKey.toStdString()
               << " folder=" << s.localFolderPath.toStdString() << " lan=" << s.lanServerURL.toStdString()
               << " auto=" << s.autoUpdateEnabled << " interval=" << s.interval
               << " tray=" << s.minimizeToTray << " startMin=" << s.startMinimized << " notify=" << s.notify;
}

// The initialiser goes by position. Several neighbours share a type, so a swapped pair would still
// compile; keep this order, the struct's and that of kDefaults the same.
Settings settingsOf(const QuorViewModel& vm)
{
    return { vm.channel(),
             vm.studioKey(),
             vm.localFolderPath(),
             vm.lanServerURL(),
             vm.autoUpdateEnabled(),
             vm.autoUpdateIntervalMinutes(),
             vm.minimizeToTrayOnClose(),
             vm.startMinimizedInTray(),
             vm.notifyOnSilentUpdate() };
}

// What an empty settings file gives: the public channel, silent updates on at 60 minutes, minimise
// to tray on close, a visible start and notices on. The rows below start from a copy of it.
const Settings kDefaults { QuorChannel::publicRelease, {}, {}, {}, true, 60, true, false, true };

} // namespace

TEST(StoredSettings, readStrictlyFromTheFile)
{
    // A row's function edits a copy of the defaults, so an empty function says that the result
    // equals the defaults. Channel names must match exactly: Studio and a leading space fall back
    // to publicRelease. An unquoted comma makes QSettings return a list, which does not count as a
    // text.
    const struct
    {
        const char* name;
        QByteArray file;
        std::function<void(Settings&)> expect;
    } rows[] = {
        { "empty domain", "", [](Settings&) {} },
        { "channel studio", "zarvelline.quor.channel=studio\n",
          [](Settings& s) { s.channel = QuorChannel::studioPrivate; } },
        { "channel lan", "zarvelline.quor.channel=lan\n",
          [](Settings& s) { s.channel = QuorChannel::studioLanServer; } },
        { "channel local", "zarvelline.quor.channel=local\n",
          [](Settings& s) { s.channel = QuorChannel::localFolder; } },
        { "channel wrong case", "zarvelline.quor.channel=Studio\n", [](Settings&) {} },
        { "channel with a space", "zarvelline.quor.channel=\" lan\"\n", [](Settings&) {} },
        { "channel not a text", "zarvelline.quor.channel=lan, local\n", [](Settings&) {} },
        { "texts as stored",
          "zarvelline.quor.localFolderPath=/media/usb/studio\nzarvelline.quor.lanServerURL=nas.local\n",
          [](Settings& s) {
              s.localFolderPath = QStringLiteral("/media/usb/studio");
              s.lanServerURL = QStringLiteral("nas.local");
          } },
        { "folder not a text", "zarvelline.quor.localFolderPath=a, b\n", [](Settings&) {} },
        { "stored false stays false", "zarvelline.quor.autoUpdateEnabled=false\n",
          [](Settings& s) { s.autoUpdateEnabled = false; } },
        { "no is false, not absent", "zarvelline.quor.autoUpdateEnabled=no\n",
          [](Settings& s) { s.autoUpdateEnabled = false; } },
        { "TRUE in capitals is false", "zarvelline.quor.minimizeToTrayOnClose=TRUE\n",
          [](Settings& s) { s.minimizeToTray = false; } },
        { "true with a space is false", "zarvelline.quor.notifyOnSilentUpdate=\" true\"\n",
          [](Settings& s) { s.notify = false; } },
        { "0 is false", "zarvelline.quor.notifyOnSilentUpdate=0\n", [](Settings& s) { s.notify = false; } },
        { "1 is true", "zarvelline.quor.startMinimizedInTray=1\n",
          [](Settings& s) { s.startMinimized = true; } },
        { "true is true", "zarvelline.quor.startMinimizedInTray=true\n",
          [](Settings& s) { s.startMinimized = true; } },
        { "yes is not true", "zarvelline.quor.startMinimizedInTray=yes\n", [](Settings&) {} },
        { "number 2 is not true", "zarvelline.quor.startMinimizedInTray=2\n", [](Settings&) {} },
        { "the studio key is no setting", "zarvelline.quor.studioKey2=abc\n", [](Settings&) {} },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writeSettingsFile(row.file);
        auto vm = makeViewModel();
        Settings expected = kDefaults;
        row.expect(expected);
        EXPECT_EQ(settingsOf(*vm), expected);
    }
}

TEST(StoredSettings, theTrayDefaultsAndTheIntervalChoicesAreStatedOnce)
{
    // What the delegate reads, from the store alone.
    const struct
    {
        QByteArray file;
        bool minimizeToTray;
        bool startMinimized;
    } rows[] = {
        { "", true, false },
        { "zarvelline.quor.minimizeToTrayOnClose=false\n", false, false },
        { "zarvelline.quor.minimizeToTrayOnClose=yes\nzarvelline.quor.startMinimizedInTray=true\n", false,
          true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file.toStdString());
        writeSettingsFile(row.file);
        // The store is built after the file is written and inside the loop, so no value from the
        // row before is carried over.
        DefaultsStore store;
        const QuorSettings settings(store);
        EXPECT_EQ(settings.minimizeToTrayOnClose(), row.minimizeToTray);
        EXPECT_EQ(settings.startMinimizedInTray(), row.startMinimized);
    }
    // The list is compared as a whole, in order. The migration test below depends on it: legacy
    // hours count if their minutes are one of these values.
    EXPECT_EQ(std::vector<qint64>(QuorSettings::intervalChoices.begin(), QuorSettings::intervalChoices.end()),
              (std::vector<qint64> { 30, 60, 240, 720, 1440 }));
}

TEST(StoredSettings, intervalMigratesFromTheLegacyHours)
{
    // Minutes win if they are one of the interval choices, then the legacy hours times 60 if that
    // is a choice, then 60. So 45 minutes with 12 hours gives 12 times 60, or 720; 2 hours make
    // 120, which is no choice, and fall to 60; 30 minutes beat 24 hours. Extra text around the
    // digits, as in 240min, makes the minutes invalid.
    const struct
    {
        QByteArray file;
        qint64 interval;
    } rows[] = {
        { "", 60 },
        { "zarvelline.quor.autoUpdateIntervalMinutes=30\n", 30 },
        { "zarvelline.quor.autoUpdateIntervalMinutes=1440\n", 1440 },
        { "zarvelline.quor.autoUpdateIntervalMinutes=45\n", 60 },
        { "zarvelline.quor.autoUpdateIntervalMinutes=\" 240\"\n", 60 },
        { "zarvelline.quor.autoUpdateIntervalMinutes=240min\n", 60 },
        { "zarvelline.quor.autoUpdateIntervalHours=12\n", 720 },
        { "zarvelline.quor.autoUpdateIntervalHours=4\n", 240 },
        { "zarvelline.quor.autoUpdateIntervalHours=24\n", 1440 },
        { "zarvelline.quor.autoUpdateIntervalHours=1\n", 60 },
        { "zarvelline.quor.autoUpdateIntervalHours=2\n", 60 },
        { "zarvelline.quor.autoUpdateIntervalMinutes=30\nzarvelline.quor.autoUpdateIntervalHours=24\n", 30 },
        { "zarvelline.quor.autoUpdateIntervalMinutes=abc\nzarvelline.quor.autoUpdateIntervalHours=4\n", 240 },
        { "zarvelline.quor.autoUpdateIntervalMinutes=45\nzarvelline.quor.autoUpdateIntervalHours=12\n", 720 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file.toStdString());
        writeSettingsFile(row.file);
        auto vm = makeViewModel();
        EXPECT_EQ(vm->autoUpdateIntervalMinutes(), row.interval);
        // Destroying the view model first means that a write from its destructor would show up in
        // the comparison as well.
        vm.reset();
        // Nothing is written back at construction; the legacy key is never touched.
        EXPECT_EQ(settingsFileText(), "[General]\n" + row.file);
    }
}

TEST(SettingAssignments, storeAtOnceAndAnnounceEveryAssignment)
{
    auto vm = makeViewModel();
    // The functions hold vm by reference and run later, in the loop. Several assign the value
    // already in force, such as 60 minutes or silent updates on, so a setter that skipped
    // unchanged values would fail here.
    const struct
    {
        const char* key;
        const char* signal;
        std::function<void()> assign;
        QString stored;
    } rows[] = {
        { "zarvelline.quor.channel", SIGNAL(channelChanged()),
          [&] { vm->setChannel(QuorChannel::localFolder); }, QStringLiteral("local") },
        { "zarvelline.quor.localFolderPath", SIGNAL(localFolderPathChanged()),
          [&] { vm->setLocalFolderPath(QStringLiteral("/media/usb")); }, QStringLiteral("/media/usb") },
        { "zarvelline.quor.lanServerURL", SIGNAL(lanServerURLChanged()),
          [&] { vm->setLanServerURL(QStringLiteral("10.0.0.5")); }, QStringLiteral("10.0.0.5") },
        { "zarvelline.quor.autoUpdateEnabled", SIGNAL(autoUpdateEnabledChanged()),
          [&] { vm->setAutoUpdateEnabled(true); }, QStringLiteral("true") },
        { "zarvelline.quor.autoUpdateIntervalMinutes", SIGNAL(autoUpdateIntervalMinutesChanged()),
          [&] { vm->setAutoUpdateIntervalMinutes(60); }, QStringLiteral("60") },
        { "zarvelline.quor.minimizeToTrayOnClose", SIGNAL(minimizeToTrayOnCloseChanged()),
          [&] { vm->setMinimizeToTrayOnClose(true); }, QStringLiteral("true") },
        { "zarvelline.quor.startMinimizedInTray", SIGNAL(startMinimizedInTrayChanged()),
          [&] { vm->setStartMinimizedInTray(false); }, QStringLiteral("false") },
        { "zarvelline.quor.notifyOnSilentUpdate", SIGNAL(notifyOnSilentUpdateChanged()),
          [&] { vm->setNotifyOnSilentUpdate(true); }, QStringLiteral("true") },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        // SIGNAL strings let the signal be part of the table. Both spies are made anew for each
        // row, so the counts start at zero.
        QSignalSpy announced(vm.get(), row.signal);
        QSignalSpy written(&vm->defaults(), &DefaultsStore::valueChanged);
        // Twice with the same value: both assignments store and announce.
        row.assign();
        row.assign();
        EXPECT_EQ(announced.count(), 2);
        ASSERT_EQ(written.count(), 2);
        EXPECT_EQ(written.at(0).at(0).toString(), QString::fromLatin1(row.key));
        // As a new process reads the file.
        QSettings file(settingsFile(), QSettings::IniFormat);
        EXPECT_EQ(file.value(QString::fromLatin1(row.key)).toString(), row.stored);
    }
    // Choosing a channel starts no refresh (the settings sheet decides that).
    EXPECT_FALSE(vm->isRefreshing());
}

TEST(SettingAssignments, silentUpdatesOffStopsTheSchedulerAndOnStartsIt)
{
    // A running tool that update-all put on the waiting list.
    const Tool alder = tool(QStringLiteral("alder"), QStringLiteral("Alder"));
    installCopy(alder, QStringLiteral("1.0"));
    LanStudio studio;
    studio.publish({ studio.offer(alder, QStringLiteral("2.0")) });
    useLanStudio(studio);
    auto vm = makeViewModel();
    // The running copy has Alder's bundle identifier, and that is what isRunning is asked for.
    // While it runs, updateAll puts the tool on the waiting list instead of replacing it.
    testsupport::SleepingApp running(makeBundle(alder, QStringLiteral("1.0")));
    ASSERT_TRUE(waitFor([&] { return platform::RunningApps::isRunning(alder.bundleID); }));
    vm->updateAll();
    ASSERT_TRUE(waitIdle(*vm));
    ASSERT_EQ(vm->waitingForQuitAppIDs(), QSet<QString> { "alder" });

    // autoUpdateEnabled is true by default, so the scheduler already runs without an assignment.
    EXPECT_TRUE(vm->hasSchedulerTask());
    // Turning silent updates off acts within the call: the task is gone and the waiting list is
    // empty with no wait in between, though Alder is still running and still behind.
    vm->setAutoUpdateEnabled(false);
    EXPECT_FALSE(vm->hasSchedulerTask());
    EXPECT_TRUE(vm->waitingForQuitAppIDs().isEmpty());
    vm->setAutoUpdateEnabled(true);
    EXPECT_TRUE(vm->hasSchedulerTask());
}

TEST(DefaultsStoreTest, everyWriteIsAnnouncedToOtherStoresReaders)
{
    // A store of its own, made before the view model and not passed to it, so the value read below
    // has to travel from one store to the other.
    DefaultsStore gate;
    auto vm = makeViewModel();
    QSignalSpy acceptance(vm.get(), &QuorViewModel::eulaAcceptanceChanged);
    EXPECT_FALSE(vm->isEULAAccepted());
    // This literal has to equal QuorViewModel::currentEULAVersion(), because the check is for an
    // exact match. A new agreement version needs the literals in these tests changed with it.
    vm->defaults().setString(QString::fromLatin1(QuorSettingsKeys::eulaAcceptedVersion),
                             QStringLiteral("2026-12-15"));
    EXPECT_TRUE(vm->isEULAAccepted());
    // Another store of the same process sees the value at once.
    EXPECT_EQ(gate.string(QString::fromLatin1(QuorSettingsKeys::eulaAcceptedVersion)),
              QStringLiteral("2026-12-15"));
    vm->defaults().setString(QString::fromLatin1(QuorSettingsKeys::eulaAcceptedVersion), QString());
    EXPECT_FALSE(vm->isEULAAccepted());
    EXPECT_EQ(acceptance.count(), 2);
}

TEST(DefaultsStoreTest, theStoreHandedInCarriesEveryWriteBothWays)
{
    // As the composition root does it: one store, handed in.
    DefaultsStore store;
    QuorStateOptions options = testOptions();
    options.defaults = &store;
    auto vm = makeViewModel(std::move(options));
    EXPECT_EQ(&vm->defaults(), &store);

    // Written elsewhere, heard by the state object's listeners.
    QSignalSpy acceptance(vm.get(), &QuorViewModel::eulaAcceptanceChanged);
    // The write goes past the view model, which has to be listening to the store to announce the
    // change of acceptance.
    store.setString(QString::fromLatin1(QuorSettingsKeys::eulaAcceptedVersion),
                    QuorViewModel::currentEULAVersion());
    EXPECT_EQ(acceptance.count(), 1);
    EXPECT_TRUE(vm->isEULAAccepted());

    // Written by the state object, heard on the store and read back by
    // whoever else reads through it (the delegate does).
    QSignalSpy written(&store, &DefaultsStore::valueChanged);
    vm->setMinimizeToTrayOnClose(false);
    ASSERT_EQ(written.count(), 1);
    EXPECT_EQ(written.at(0).at(0).toString(), QString::fromLatin1(QuorSettingsKeys::minimizeToTrayOnClose));
    // A fresh QuorSettings over the same store gives false, against a default of true, so the
    // answer comes from the value just written.
    EXPECT_FALSE(QuorSettings(store).minimizeToTrayOnClose());
}

TEST(DefaultsStoreTest, agreementIsAcceptedAndReviewedThroughTheStateObject)
{
    auto vm = makeViewModel();
    const QString key = QString::fromLatin1(QuorSettingsKeys::eulaAcceptedVersion);
    // The rows run in order on one view model and build on each other: accept, withdraw, accept
    // again. Reordering them would change the state that a row starts from.
    const struct
    {
        const char* name;
        void (QuorViewModel::*operation)();
        QString stored;
        bool accepted;
    } rows[] = {
        { "accept", &QuorViewModel::acceptEULA, QStringLiteral("2026-12-15"), true },
        { "review", &QuorViewModel::reviewEULA, QString(), false },
        { "accept again", &QuorViewModel::acceptEULA, QStringLiteral("2026-12-15"), true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QSignalSpy acceptance(vm.get(), &QuorViewModel::eulaAcceptanceChanged);
        QSignalSpy written(&vm->defaults(), &DefaultsStore::valueChanged);
        (vm.get()->*row.operation)();
        EXPECT_EQ(acceptance.count(), 1);
        ASSERT_EQ(written.count(), 1);
        EXPECT_EQ(written.at(0).at(0).toString(), key);
        EXPECT_EQ(vm->isEULAAccepted(), row.accepted);
        // As a new process reads the file: the review stores the empty text.
        QSettings file(settingsFile(), QSettings::IniFormat);
        // Presence is checked on its own, because an absent key would also read as an empty text
        // and hide a review that removed the key.
        ASSERT_TRUE(file.contains(key));
        EXPECT_EQ(file.value(key).toString(), row.stored);
    }
}

TEST(DefaultsStoreTest, agreementVersionMustMatchExactly)
{
    DefaultsStore store;
    auto vm = makeViewModel();
    const QString key = QString::fromLatin1(QuorSettingsKeys::eulaAcceptedVersion);
    // Apart from the empty text, the values differ from the current version by a space after it, a
    // space before it or one day. A check that trimmed the text or took any earlier version would
    // let one of them through.
    for (const QString& stored : { QStringLiteral("2026-12-15 "), QString(), QStringLiteral("2026-12-14"),
                                   QStringLiteral(" 2026-12-15") }) {
        // The view model lives through the whole loop, so its answer has to follow the store and
        // not a value kept from construction.
        store.setString(key, stored);
        EXPECT_FALSE(vm->isEULAAccepted()) << stored.toStdString();
    }
    // Accepting the exact text at the end shows that the refusals came from the values and not
    // from writes that failed to arrive.
    store.setString(key, QStringLiteral("2026-12-15"));
    EXPECT_TRUE(vm->isEULAAccepted());
}

TEST(DefaultsStoreTest, aWriteThatDoesNotReachTheFileIsReported)
{
    // The settings folder cannot be made: a file stands in its place.
    testsupport::writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Zarvelline"),
                           "not a folder");
    DefaultsStore store;
    QSignalSpy written(&store, &DefaultsStore::valueChanged);
    // Capture starts just before the write and ends right after it, so the text holds what this
    // one write reported and later output is not swallowed.
    testing::internal::CaptureStderr();
    store.setBoolean(QString::fromLatin1(QuorSettingsKeys::notifyOnSilentUpdate), false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(store.lastWriteSucceeded());
    EXPECT_NE(err.find("could not store the setting zarvelline.quor.notifyOnSilentUpdate"), std::string::npos)
        << err;
    // Kept for this run, and still announced.
    EXPECT_FALSE(store.boolean(QString::fromLatin1(QuorSettingsKeys::notifyOnSilentUpdate)));
    EXPECT_EQ(written.count(), 1);
}

TEST(DefaultsStoreTest, theSettingsAreReadableByThisUserAlone)
{
    // They name the user's studio server: the folder the portal makes for
    // them is 0700 and the file 0600, also after QSettings rewrites the file
    // (by renaming a new copy over it) and for a file an earlier version left
    // open. The configuration folder above, not the portal's own, keeps its
    // mode.
    using testsupport::permissionBits;
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Recorded before a store exists, so the closing check can tell whether the mode of this
    // folder was changed along the way.
    const int configBits = permissionBits(config);
    const QString lan = QString::fromLatin1(QuorSettingsKeys::lanServerURL);
    // lstat does not follow a link, so the number belongs to the entry at this path itself. A
    // failed call gives 0.
    const auto inode = [] {
        struct stat info
        {
        };
        return ::lstat(QFile::encodeName(settingsFile()).constData(), &info) == 0 ? info.st_ino : ino_t(0);
    };
    {
        // The block ends this store before the file's mode is changed by hand, so the second half
        // starts with a new store on an existing file.
        DefaultsStore store;
        store.setString(lan, QStringLiteral("http://192.168.1.20:8080/"));
        ASSERT_TRUE(store.lastWriteSucceeded());
        EXPECT_EQ(permissionBits(config + QStringLiteral("/Zarvelline")), 0700);
        EXPECT_EQ(permissionBits(settingsFile()), 0600);

        const ino_t first = inode();
        // A different address gives the store something new to write. A changed inode number shows
        // that another file took the old one's place, and a new file brings its own mode, which is
        // why 0600 is checked again.
        store.setString(lan, QStringLiteral("http://192.168.1.21:8080/"));
        ASSERT_TRUE(store.lastWriteSucceeded());
        EXPECT_NE(inode(), first) << "the file was rewritten in place, not renamed over";
        EXPECT_EQ(permissionBits(settingsFile()), 0600);
        EXPECT_TRUE(settingsFileText().contains("192.168.1.21"));
    }
    ::chmod(QFile::encodeName(settingsFile()).constData(), 0644);
    DefaultsStore store;
    store.setBoolean(QString::fromLatin1(QuorSettingsKeys::notifyOnSilentUpdate), false);
    EXPECT_EQ(permissionBits(settingsFile()), 0600);
    EXPECT_EQ(permissionBits(config), configBits);
}

TEST(PublishedFields, everyFieldIsAReadablePropertyWithAChangeSignal)
{
    auto vm = makeViewModel();
    // The test ties these names to their signals: the notify signal must be the property's name
    // with Changed added, for example channel and channelChanged. A new published field has to be
    // entered here by hand to be covered.
    const QStringList fields { "manifest",
                               "verifiedEd25519",
                               "verificationMessage",
                               "isRefreshing",
                               "activeAppID",
                               "activeProgress",
                               "activeStatus",
                               "activeTelemetry",
                               "isPaused",
                               "errorText",
                               "installedTick",
                               "isSilentUpdating",
                               "lastCheckDate",
                               "lastSilentUpdateMessage",
                               "waitingForQuitAppIDs",
                               "loginItemStatus",
                               "loginItemError",
                               "channel",
                               "studioKey",
                               "localFolderPath",
                               "lanServerURL",
                               "autoUpdateEnabled",
                               "autoUpdateIntervalMinutes",
                               "minimizeToTrayOnClose",
                               "startMinimizedInTray",
                               "notifyOnSilentUpdate" };
    const QMetaObject* meta = vm->metaObject();
    for (const QString& field : fields) {
        SCOPED_TRACE(field.toStdString());
        const int index = meta->indexOfProperty(field.toLatin1().constData());
        // ASSERT leaves the test at the first unknown name. Going on with index -1 would give an
        // invalid property and misleading failures.
        ASSERT_GE(index, 0);
        const QMetaProperty property = meta->property(index);
        EXPECT_TRUE(property.hasNotifySignal());
        EXPECT_EQ(QString::fromLatin1(property.notifySignal().name()), field + QStringLiteral("Changed"));
        // Reading has to give a valid QVariant even while the field is unset: an empty optional is
        // still a value of its type.
        EXPECT_TRUE(property.read(vm.get()).isValid());
    }
    // Writing a setting through the property system runs its steps as well.
    QSignalSpy written(&vm->defaults(), &DefaultsStore::valueChanged);
    // setProperty finds the property by name at run time, and the write counted below shows that
    // the value reached the store as it does with a direct call.
    EXPECT_TRUE(vm->setProperty("lanServerURL", QStringLiteral("nas.local")));
    EXPECT_EQ(written.count(), 1);
    EXPECT_EQ(vm->property("activeTelemetry").value<std::optional<DownloadTelemetry>>(), std::nullopt);
}
