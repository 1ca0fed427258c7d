// The studio key in the Secret Service: a real gnome-keyring on the test's
// private bus for the round trip and the migration, an empty bus and a
// Secret Service that never answers for the failure rows.

#include "StateTestSupport.h"
#include "state/DefaultsStore.h"
#include "state/QuorViewModel.h"
#include "state/StudioKeyStore.h"
#include "support/QStringPrinter.h"
#include "support/TestServer.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace statetest;

namespace {

// The name of the settings entry that holds the old key, not a key itself.
const QString kLegacyKey = QString::fromLatin1(QuorSettingsKeys::legacyStudioKey);

// Reads the raw file rather than going through DefaultsStore, so a test can search for a key's
// bytes on disk. A file that cannot be opened gives an empty array.
QByteArray settingsFileText()
{
    QFile file(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Zarvelline/ZarvellineQuor.conf"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the credential store holds now, read by a store of its own.
StudioKeyStore::ReadResult storedKey()
{
    const QuorStateOptions options = testOptions();
    StudioKeyStore store(options.keychainService, options.keychainAccount, options.timings.keychainTimeout);
    // Stays empty until the callback runs, which tells "no answer yet" apart from an answer that
    // says notFound.
    std::optional<StudioKeyStore::ReadResult> result;
    store.read([&result](const StudioKeyStore::ReadResult& r) { result = r; });
    EXPECT_TRUE(waitFor([&] { return result.has_value(); }));
    return result.value_or(StudioKeyStore::ReadResult {});
}

// Puts a key into the store before a view model exists. The assertions end only this helper, and
// the calling test goes on with the failure recorded.
void storeKey(const QString& key)
{
    const QuorStateOptions options = testOptions();
    StudioKeyStore store(options.keychainService, options.keychainAccount, options.timings.keychainTimeout);
    // The spy is connected before the write starts, so a signal sent right away is counted as
    // well.
    QSignalSpy written(&store, &StudioKeyStore::writeFinished);
    store.write(key);
    ASSERT_TRUE(waitFor([&] { return written.count() == 1; }));
    ASSERT_EQ(written.at(0).at(1).toString(), QString());
}

// Until the credential store answered, and the answer was applied.
bool waitForKey(const QuorViewModel& vm, const QString& key)
{
    return waitFor([&] { return vm.studioKey() == key; });
}

class KeyringTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so no test of this fixture
        // touches a store without the keyring.
        if (qEnvironmentVariable("QUOR_TEST_KEYRING") != QLatin1String("1")) {
            GTEST_SKIP() << "needs the keyring of with-private-bus.sh --keyring";
        }
    }
};

// Moves this process onto the bus that has no Secret Service on it. Before
// any bus is used: libsecret and Qt read the address once.
void useEmptyBus()
{
    const QByteArray bare = qgetenv("QUOR_TEST_BARE_BUS");
    ASSERT_FALSE(bare.isEmpty()) << "run through with-private-bus.sh";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bare.constData(), 1);
}

// A Secret Service that takes every call and never answers one.
class SilentSecretService : public QDBusVirtualObject
{
public:
    QString introspect(const QString&) const override { return {}; }
    // Returning true tells Qt that the message was handled. With false, Qt would send an error
    // reply, and the caller would fail at once instead of running into its time-out.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        ++calls;
        Q_UNUSED(message);
        return true; // taken, and never answered
    }
    // Lets the test prove that requests really arrived here.
    int calls = 0;
};

} // namespace

TEST_F(KeyringTest, keyRoundTripsThroughTheSecretServiceOnly)
{
    // Characters outside ASCII show that the key survives its encoding on the way in and out.
    const QString key = QStringLiteral("studio-ქართ-✓-key");
    {
        // The first view model is gone before the second is created, so the second cannot get the
        // key from its memory.
        auto vm = makeViewModel();
        vm->setStudioKey(key);
        // Finishes the queued write; without it, storedKey could read the store too early.
        vm->flushPendingWrites();
        EXPECT_EQ(vm->studioKeyStorageMessage(), std::nullopt);
    }
    EXPECT_EQ(storedKey().key, key);
    EXPECT_FALSE(settingsFileText().contains(key.toUtf8()));
    EXPECT_FALSE(testsupport::auditLines().join(QLatin1Char('\n')).contains(key));

    auto next = makeViewModel();
    EXPECT_TRUE(waitForKey(*next, key));

    // The empty key is "no key": the item goes.
    next->setStudioKey(QString());
    next->flushPendingWrites();
    // Expects notFound rather than a stored empty key, so the item itself has to be deleted.
    EXPECT_EQ(storedKey().outcome, StudioKeyStore::ReadOutcome::notFound);
}

TEST_F(KeyringTest, legacyKeyMovesIntoTheStoreAndLeavesTheSettingsOnlyAfterTheWrite)
{
    DefaultsStore defaults;
    defaults.setString(kLegacyKey, QStringLiteral("legacy-key"));
    // Constructed directly because makeViewModel handles events until idle, and by then the store
    // could have answered.
    QuorViewModel vm(testOptions());
    // Used at once, from the legacy entry, before the store answered.
    EXPECT_EQ(vm.studioKey(), QStringLiteral("legacy-key"));
    // The entry's disappearance is the signal that the move is over, so the store must already
    // hold the key when the next line reads it.
    ASSERT_TRUE(waitFor([&] { return !defaults.contains(kLegacyKey); }));
    EXPECT_EQ(storedKey().key, QStringLiteral("legacy-key"));
    EXPECT_FALSE(settingsFileText().contains("legacy-key"));
    EXPECT_EQ(vm.studioKeyStorageMessage(), std::nullopt);
}

TEST_F(KeyringTest, storedKeyWinsOverALegacyEntryWhichIsThenRemoved)
{
    // The two keys differ, so the result shows which source was used.
    storeKey(QStringLiteral("stored-key"));
    DefaultsStore defaults;
    defaults.setString(kLegacyKey, QStringLiteral("old-legacy-key"));
    QuorViewModel vm(testOptions());
    EXPECT_TRUE(waitForKey(vm, QStringLiteral("stored-key")));
    // Waited for separately, since the entry may be removed later than the stored key is applied.
    EXPECT_TRUE(waitFor([&] { return !defaults.contains(kLegacyKey); }));
}

TEST_F(KeyringTest, writesAreSerializedAndTheLatestKeyWins)
{
    auto vm = makeViewModel();
    QStringList keys;
    // No wait between the assignments, so writes can pile up. A write that finished out of order
    // would leave one of key-0 to key-10 in the store instead of key-11.
    for (int i = 0; i < 12; ++i) {
        keys.append(QStringLiteral("key-%1").arg(i));
        vm->setStudioKey(keys.last());
    }
    vm->flushPendingWrites();
    EXPECT_EQ(storedKey().key, keys.last());
    EXPECT_EQ(vm->studioKey(), keys.last());
}

TEST_F(KeyringTest, aKeyAssignedBeforeTheStoreAnswersIsNotOverwrittenByTheRead)
{
    storeKey(QStringLiteral("stored-key"));
    QuorViewModel vm(testOptions());
    // No events have been handled since construction, so the key is assigned before the read's
    // answer can be delivered through the event loop.
    vm.setStudioKey(QStringLiteral("typed-key"));
    vm.flushPendingWrites();
    // Gives a late answer to the read time to arrive; without this pause an overwrite could go
    // unnoticed.
    spin(100);
    EXPECT_EQ(vm.studioKey(), QStringLiteral("typed-key"));
    EXPECT_EQ(storedKey().key, QStringLiteral("typed-key"));
}

TEST(StudioKeyWithoutStore, keyStaysInMemoryAndTheFailureIsPublished)
{
    // Comes first, before anything in this test can open a bus connection.
    useEmptyBus();
    DefaultsStore defaults;
    defaults.setString(kLegacyKey, QStringLiteral("legacy-key"));
    QElapsedTimer clock;
    clock.start();
    auto vm = makeViewModel();
    // The legacy entry stays the source while the store cannot take the key.
    EXPECT_TRUE(waitFor([&] { return vm->studioKeyStorageMessage().has_value(); }, 10000));
    EXPECT_EQ(vm->studioKey(), QStringLiteral("legacy-key"));
    EXPECT_TRUE(defaults.contains(kLegacyKey));

    // Created after the first failure was published, so it counts only changes from here on.
    QSignalSpy message(vm.get(), &QuorViewModel::studioKeyStorageMessageChanged);
    vm->setStudioKey(QStringLiteral("new-key"));
    ASSERT_TRUE(waitFor([&] { return message.count() > 0; }, 10000));
    // The clock started before the view model was created, so both the failed move of the legacy
    // key and the failed save have to fit into ten seconds.
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(vm->studioKey(), QStringLiteral("new-key"));
    ASSERT_TRUE(vm->studioKeyStorageMessage().has_value());
    EXPECT_TRUE(
        vm->studioKeyStorageMessage()->startsWith(QStringLiteral("The studio key could not be saved")))
        << vm->studioKeyStorageMessage()->toStdString();
    // No copy in the clear: the legacy entry keeps its old value, the new key is nowhere on disk.
    EXPECT_EQ(defaults.string(kLegacyKey), QStringLiteral("legacy-key"));
    EXPECT_FALSE(settingsFileText().contains("new-key"));
}

TEST(StudioKeyWithoutStore, aSecretServiceThatNeverAnswersTimesOut)
{
    useEmptyBus();
    // A second, named connection makes the service a peer of its own on the bare bus.
    QDBusConnection server = QDBusConnection::connectToBus(qEnvironmentVariable("QUOR_TEST_BARE_BUS"),
                                                           QStringLiteral("silent-secrets"));
    ASSERT_TRUE(server.isConnected());
    SilentSecretService service;
    // SubPath sends calls for every path below "/" to this object. It is registered before the
    // service name is claimed, so no caller can find the name without the object behind it.
    ASSERT_TRUE(server.registerVirtualObject(QStringLiteral("/"), &service, QDBusConnection::SubPath));
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.secrets")));

    QuorStateOptions options = testOptions();
    // Shorter than the 3000 ms of testOptions, because several time-outs in a row have to fit the
    // limit checked at the end.
    options.timings.keychainTimeout = std::chrono::milliseconds(800);
    QElapsedTimer clock;
    clock.start();
    auto vm = std::make_unique<QuorViewModel>(options);
    EXPECT_TRUE(waitFor([&] { return vm->studioKeyStorageMessage().has_value(); }, 20000));
    vm->setStudioKey(QStringLiteral("typed-key"));
    // A message may already be there from the unanswered read, so the wait looks for the text of a
    // failed save.
    EXPECT_TRUE(waitFor(
        [&] {
            return vm->studioKeyStorageMessage()
                && vm->studioKeyStorageMessage()->startsWith(
                    QStringLiteral("The studio key could not be saved"));
        },
        20000));
    EXPECT_EQ(vm->studioKey(), QStringLiteral("typed-key"));
    // Shows that the failure came from a service that was reached and stayed silent, not from a
    // missing one.
    EXPECT_GT(service.calls, 0);
    // The quit path waits for the write at most for its time-outs.
    vm.reset();
    // Measured after the destructor, so the time spent quitting is included.
    EXPECT_LT(clock.elapsed(), 15000);
    server.unregisterService(QStringLiteral("org.freedesktop.secrets"));
}

TEST(StudioChannel, firstRefreshWaitsForTheStoredKeyAndSendsIt)
{
    if (qEnvironmentVariable("QUOR_TEST_KEYRING") != QLatin1String("1")) {
        GTEST_SKIP() << "needs the keyring";
    }
    storeKey(QStringLiteral("studio-key-42"));
    testsupport::TestServer server(testsupport::TestServer::Tls::localhost);
    // Set before the view model exists, because its first refresh begins during construction. The
    // last line puts it back to 0 for later tests.
    testsupport::hooks().catalogHostPort = server.port();
    const QByteArray catalog = catalogJSON({});
    server.setFile(QStringLiteral("/studio/catalog.json"), catalog);
    server.setFile(QStringLiteral("/studio/catalog.json.sig"), signatureOf(catalog));
    DefaultsStore().setString(QString::fromLatin1(QuorSettingsKeys::channel), QStringLiteral("studio"));

    QuorViewModel vm(testOptions());
    // No events have been handled yet, so the refresh already counts as running while the key is
    // still being read.
    EXPECT_TRUE(vm.isRefreshing());
    ASSERT_TRUE(waitIdle(vm));
    EXPECT_TRUE(vm.verifiedEd25519()) << vm.verificationMessage().toStdString();
    const auto requests = server.requests();
    ASSERT_FALSE(requests.isEmpty());
    // The very first request is checked: a fetch that did not wait for the key would lack this
    // header value, even if a later one carried it.
    EXPECT_EQ(requests.first().header("X-Zarvelline-Studio-Key"), QByteArray("studio-key-42"));
    testsupport::hooks().catalogHostPort = 0;
}
