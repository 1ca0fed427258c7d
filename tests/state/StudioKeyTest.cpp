// The studio key in the Secret Service: a real gnome-keyring on the test's
// private bus for the round trip and the migration (stopped with SIGSTOP for
// the hung-store rows), an empty bus and a Secret Service that never answers
// for the failure rows.

#include "StateTestSupport.h"
#include "state/DefaultsStore.h"
#include "state/QuorViewModel.h"
#include "state/StudioKeyStore.h"
#include "support/QStringPrinter.h"
#include "support/TestServer.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/types.h>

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

// The keyring of the test's bus, hung the way a stopped desktop keyring is:
// calls queue on the bus and get no answer until it runs again.
class StoppedKeyring
{
public:
    StoppedKeyring()
    {
        const QDBusReply<uint> owner = QDBusConnection::sessionBus().interface()->servicePid(
            QStringLiteral("org.freedesktop.secrets"));
        if (!owner.isValid() || owner.value() == 0) {
            return;
        }
        m_pid = pid_t(owner.value());
        if (::kill(m_pid, SIGSTOP) == 0) {
            m_stopped = waitFor([this] { return state() == 'T'; }, 5000);
        }
    }
    ~StoppedKeyring() { resume(); }
    StoppedKeyring(const StoppedKeyring&) = delete;
    StoppedKeyring& operator=(const StoppedKeyring&) = delete;

    bool isStopped() const { return m_stopped; }
    void resume()
    {
        if (m_stopped) {
            ::kill(m_pid, SIGCONT);
            m_stopped = false;
        }
    }
    // The keyring goes away without ever answering.
    void kill()
    {
        if (m_stopped) {
            ::kill(m_pid, SIGKILL);
            m_stopped = false;
        }
    }

private:
    // The process state letter of /proc/<pid>/stat ('T': stopped).
    char state() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_pid));
        if (!stat.open(QIODevice::ReadOnly)) {
            return 0;
        }
        const QByteArray line = stat.readAll();
        const qsizetype end = line.lastIndexOf(')');
        return end >= 0 && end + 2 < line.size() ? line.at(end + 2) : char(0);
    }

    pid_t m_pid = 0;
    bool m_stopped = false;
};

const QString kNotSaved = QStringLiteral("The studio key could not be saved");
const QString kSessionOnly = QStringLiteral("It is kept for this session only.");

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

// A keyring that hangs while the user types a key, and then answers late or
// goes away.
enum class LateKeyring
{
    answers,
    goesAway
};

class HungKeyringTest : public KeyringTest, public ::testing::WithParamInterface<LateKeyring>
{
};

TEST_P(HungKeyringTest, oneTimeOutReportsTheTypedKeyAndTheLateAnswerDecidesTheMessage)
{
    storeKey(QStringLiteral("stored-key"));
    QuorStateOptions options = testOptions();
    options.timings.keychainTimeout = std::chrono::milliseconds(1500);
    QuorViewModel vm(options);
    ASSERT_TRUE(waitForKey(vm, QStringLiteral("stored-key")));
    StoppedKeyring keyring;
    ASSERT_TRUE(keyring.isStopped());

    // The user types on for well over two time-outs, a key every 300 ms. One
    // time-out after the first key the message is there, while typing goes on.
    QString typed;
    for (int i = 0; i < 12; ++i) {
        typed = QStringLiteral("typed-key-%1").arg(i);
        vm.setStudioKey(typed);
        spin(300);
    }
    EXPECT_TRUE(vm.studioKeyStorageMessage().has_value());
    const QString noAnswer = vm.studioKeyStorageMessage().value_or(QString());
    EXPECT_TRUE(noAnswer.startsWith(kNotSaved)) << noAnswer.toStdString();
    EXPECT_TRUE(noAnswer.endsWith(kSessionOnly)) << noAnswer.toStdString();
    EXPECT_EQ(vm.studioKey(), typed);

    if (GetParam() == LateKeyring::answers) {
        keyring.resume();
        // The late answer is followed by the last key typed, and the message goes.
        ASSERT_TRUE(waitFor([&] { return !vm.studioKeyStorageMessage().has_value(); }, 30000))
            << vm.studioKeyStorageMessage().value_or(QString()).toStdString();
        vm.flushPendingWrites();
        spin(500);
        EXPECT_EQ(storedKey().key, typed);
    } else {
        keyring.kill();
        // Nothing was written: the message stays, now with the store's own reason.
        ASSERT_TRUE(waitFor([&] { return vm.studioKeyStorageMessage() != noAnswer; }, 30000));
        ASSERT_TRUE(vm.studioKeyStorageMessage().has_value());
        EXPECT_TRUE(vm.studioKeyStorageMessage()->startsWith(kNotSaved))
            << vm.studioKeyStorageMessage()->toStdString();
        EXPECT_TRUE(vm.studioKeyStorageMessage()->endsWith(kSessionOnly))
            << vm.studioKeyStorageMessage()->toStdString();
        EXPECT_EQ(vm.studioKey(), typed);
    }
    EXPECT_FALSE(settingsFileText().contains("typed-key"));
}

INSTANTIATE_TEST_SUITE_P(LateAnswer, HungKeyringTest,
                         ::testing::Values(LateKeyring::answers, LateKeyring::goesAway),
                         [](const ::testing::TestParamInfo<LateKeyring>& info) {
                             return info.param == LateKeyring::answers ? "answers" : "goesAway";
                         });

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

// The studio channel on the maker's host, with a key in the keyring.
class StudioChannel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariable("QUOR_TEST_KEYRING") != QLatin1String("1")) {
            GTEST_SKIP() << "needs the keyring";
        }
        storeKey(QStringLiteral("studio-key-42"));
        testsupport::hooks().catalogHostPort = server.port();
        const QByteArray catalog = catalogJSON({});
        server.setFile(QStringLiteral("/studio/catalog.json"), catalog);
        server.setFile(QStringLiteral("/studio/catalog.json.sig"), signatureOf(catalog));
        DefaultsStore().setString(QString::fromLatin1(QuorSettingsKeys::channel), QStringLiteral("studio"));
    }
    void TearDown() override { testsupport::hooks().catalogHostPort = 0; }

    QList<testsupport::LoggedRequest> catalogRequests() const
    {
        QList<testsupport::LoggedRequest> found;
        for (const testsupport::LoggedRequest& request : server.requests()) {
            if (request.path == QLatin1String("/studio/catalog.json")) {
                found.append(request);
            }
        }
        return found;
    }

    testsupport::TestServer server { testsupport::TestServer::Tls::localhost };
};

TEST_F(StudioChannel, firstRefreshWaitsForTheStoredKeyAndSendsIt)
{
    QuorViewModel vm(testOptions());
    EXPECT_TRUE(vm.isRefreshing());
    ASSERT_TRUE(waitIdle(vm));
    EXPECT_TRUE(vm.verifiedEd25519()) << vm.verificationMessage().toStdString();
    const auto requests = server.requests();
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests.first().header("X-Zarvelline-Studio-Key"), QByteArray("studio-key-42"));
}

TEST_F(StudioChannel, firstScheduledCycleWaitsForTheStoredKeyAndSendsIt)
{
    acceptAgreement();
    QuorStateOptions options = testOptions();
    options.timings.firstTick = std::chrono::milliseconds(100);
    // The store is slow, not failed: its answer is waited for.
    options.timings.keychainTimeout = std::chrono::seconds(60);
    StoppedKeyring keyring;
    ASSERT_TRUE(keyring.isStopped());
    QuorViewModel vm(options);
    // The first tick comes and goes while the store is silent.
    spin(1000);
    keyring.resume();
    ASSERT_TRUE(waitFor([&] { return catalogRequests().size() >= 2; }));
    ASSERT_TRUE(waitIdle(vm));
    // The first refresh and the first cycle both carry the key.
    const auto requests = catalogRequests();
    EXPECT_EQ(requests.size(), 2);
    for (const testsupport::LoggedRequest& request : requests) {
        EXPECT_EQ(request.header("X-Zarvelline-Studio-Key"), QByteArray("studio-key-42"));
    }
    EXPECT_TRUE(vm.verifiedEd25519()) << vm.verificationMessage().toStdString();
}
