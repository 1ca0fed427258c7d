// Notifications after a silent update, sent to a notification server that
// the test owns on its private session bus.

#include "NotificationServer.h"
#include "StateTestSupport.h"
#include "core/LocalizationKA.h"
#include "state/QuorNotifier.h"
#include "state/QuorViewModel.h"
#include "support/QStringPrinter.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace statetest;

namespace {

// The two lists differ only in "body-markup", so when the same name gives two different bodies
// below, that capability alone is the cause.
const QStringList kPlainServer { QStringLiteral("body"), QStringLiteral("actions") };
const QStringList kMarkupServer { QStringLiteral("body"), QStringLiteral("actions"),
                                  QStringLiteral("body-markup") };

// A bundle to count as running from (the test binary itself is none).
QString fixtureBundle()
{
    // The folder needs nothing but an Info.plist with an identifier to serve as the bundle path
    // that checkPermissionRequests hands to the view model.
    const QString bundle = testsupport::testRoot() + QStringLiteral("/fixtures/Portal.app");
    testsupport::writeFile(
        bundle + QStringLiteral("/Contents/Info.plist"),
        QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                          "<key>CFBundleIdentifier</key><string>com.zarvelline.quor.test</string>"
                          "</dict></plist>\n"));
    return bundle;
}

} // namespace

TEST(Notifier, silentUpdateNotificationInEachLanguage)
{
    const struct
    {
        AppLanguage language;
        QStringList capabilities;
        QString name;
        QString body;
    } rows[] = {
        { AppLanguage::en, kPlainServer, QStringLiteral("Verrowind"),
          QStringLiteral("Updated Verrowind to v2.1.0") },
        { AppLanguage::ru, kPlainServer, QStringLiteral("Verrowind"),
          QStringLiteral("Утилита Verrowind обновлена до v2.1.0") },
        { AppLanguage::ka, kPlainServer, QStringLiteral("Verrowind"),
          LocalizationKA::translate(QStringLiteral("Updated Verrowind to v2.1.0")) },
        // A catalog name is outside input: a server that reads markup gets it escaped.
        { AppLanguage::en, kMarkupServer, QStringLiteral("<b>Pax</b> & Co"),
          QStringLiteral("Updated &lt;b&gt;Pax&lt;/b&gt; &amp; Co to v2.1.0") },
        { AppLanguage::en, kPlainServer, QStringLiteral("<b>Pax</b> & Co"),
          QStringLiteral("Updated <b>Pax</b> & Co to v2.1.0") },
    };
    // Every row gets a server of its own, which starts with no recorded notifications and goes
    // away at the end of the row, so first() below is the notification of this row.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body.toStdString());
        NotificationServer server(row.capabilities);
        ASSERT_TRUE(server.isRegistered());
        LanguageGuard language(row.language);
        // Taken before the post, so the time in the identifier must lie between this value and the
        // clock at the check. Both count whole seconds and may be equal, hence GE and LE.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        QuorNotifier::postSilentUpdate(row.name, QStringLiteral("2.1.0"));
        // Asynchronous: nothing has reached the server when the call returns.
        EXPECT_TRUE(server.notifications.isEmpty());
        ASSERT_TRUE(waitFor([&] { return !server.notifications.isEmpty(); }, 10000));
        const auto& sent = server.notifications.first();
        EXPECT_EQ(sent.summary, QStringLiteral("Zarvelline Quor"));
        EXPECT_EQ(sent.appName, QStringLiteral("Zarvelline Quor"));
        EXPECT_EQ(sent.body, row.body);
        // The identifier keeps the name and version as they are, dots and all.
        const QString identifier = sent.hints.value(QStringLiteral("x-zarvelline-identifier")).toString();
        // For the first row the prefix is "zarvelline.silent.Verrowind.2.1.0." and the seconds
        // follow it. In the markup row the name stays unescaped here, though the body has it
        // escaped.
        const QString prefix = QStringLiteral("zarvelline.silent.") + row.name + QStringLiteral(".2.1.0.");
        ASSERT_TRUE(identifier.startsWith(prefix)) << identifier.toStdString();
        // toLongLong returns 0 for text that is not a number, so a malformed tail fails the
        // comparison with `before`.
        const qint64 seconds = identifier.mid(prefix.size()).toLongLong();
        EXPECT_GE(seconds, before);
        EXPECT_LE(seconds, QDateTime::currentSecsSinceEpoch());
        EXPECT_TRUE(sent.hints.contains(QStringLiteral("sound-name")));
    }
}

TEST(Notifier, aClickOnOurNotificationIsReported)
{
    NotificationServer server(kPlainServer);
    ASSERT_TRUE(server.isRegistered());
    QSignalSpy activated(&notifierEvents(), &QuorNotifierEvents::notificationActivated);
    QuorNotifier::postSilentUpdate(QStringLiteral("Meridosk"), QStringLiteral("3.0"));
    ASSERT_TRUE(waitFor([&] { return !server.notifications.isEmpty(); }, 10000));
    // The server records the call before its reply, which carries the id, has been handled on the
    // notifier's side. Turning the loop lets that reply arrive before a click names the id.
    spin(100);
    // Another action, another program's notification: nothing.
    server.invokeAction(1, QStringLiteral("later"));
    server.invokeAction(77, QStringLiteral("default"));
    // The click that counts goes last. Signals from one connection arrive in the order sent, so
    // once this one is reported the two before it have been handled too.
    server.invokeAction(1, QStringLiteral("default"));
    ASSERT_TRUE(waitFor([&] { return activated.count() >= 1; }, 10000));
    // The wait above ends at the first report; this pause gives a surplus one time to arrive and
    // break the exact count.
    spin(100);
    ASSERT_EQ(activated.count(), 1);
    EXPECT_TRUE(
        activated.at(0).at(0).toString().startsWith(QStringLiteral("zarvelline.silent.Meridosk.3.0.")));
}

TEST(Notifier, withoutAServerNothingBlocksAndNothingIsAllowed)
{
    // Empty means "no answer yet", which a plain bool could not tell from a refusal. The callback
    // must come later from the event loop, even when no server is there.
    std::optional<bool> allowed;
    QuorNotifier::requestAuthorization([&](bool answer) { allowed = answer; });
    EXPECT_FALSE(allowed.has_value());
    ASSERT_TRUE(waitFor([&] { return allowed.has_value(); }, 10000));
    EXPECT_FALSE(*allowed);
    EXPECT_FALSE(QuorNotifier::isAuthorized());
    // A post with no one to show it: the failed call allows nothing, and the
    // notification is dropped, not kept for a server that comes later.
    QuorNotifier::postSilentUpdate(QStringLiteral("Tool"), QStringLiteral("1.0"));
    spin(100);
    EXPECT_FALSE(QuorNotifier::isAuthorized());

    NotificationServer server(kPlainServer);
    QuorNotifier::requestAuthorization([&](bool answer) { allowed = answer; });
    // `allowed` still holds the false of the first round, so reading it is valid here and only a
    // new answer makes it true. The one capability request shows that the earlier refusal was not
    // kept as final.
    ASSERT_TRUE(waitFor([&] { return server.capabilityRequests == 1 && *allowed; }, 10000));
    EXPECT_TRUE(QuorNotifier::isAuthorized());
    spin(200);
    EXPECT_TRUE(server.notifications.isEmpty());
}

TEST(Notifier, theProgramOutsideABundleSendsNothing)
{
    NotificationServer server(kPlainServer);
    // The zero counts below mean something only outside a bundle. postSilentUpdate does send from
    // this same binary in the tests above, so the bundle check belongs to the two calls made here.
    ASSERT_FALSE(LoginItemHelper::isRunningFromAppBundle());
    QuorNotifier::requestAuthorizationIfNeeded();
    QuorNotifier::notifySilentUpdate(QStringLiteral("Tool"), QStringLiteral("1.0"));
    spin(200);
    EXPECT_EQ(server.capabilityRequests, 0);
    EXPECT_TRUE(server.notifications.isEmpty());
}

// The permission is the service's answer and is asked at most once per run, so
// each row is a test process of its own.
struct PermissionRow
{
    // Chooses between the fixture bundle and an empty bundle path.
    bool inBundle;
    // Whether the current agreement version is already stored when the model is built.
    bool agreement;
    // Runs once on the finished model, after anything the constructor asked.
    std::function<void(QuorViewModel&)> act;
    // The exact number of GetCapabilities calls over construction and `act` together.
    int requests;
};

void checkPermissionRequests(const PermissionRow& row)
{
    // The server and the stored agreement must be in place before the model is built, since
    // construction alone can already send a request.
    NotificationServer server(kPlainServer);
    ASSERT_TRUE(server.isRegistered());
    DefaultsStore().setString(QString::fromLatin1(QuorSettingsKeys::eulaAcceptedVersion),
                              row.agreement ? QuorViewModel::currentEULAVersion() : QString());
    QuorStateOptions options = testOptions();
    options.appBundlePath = row.inBundle ? fixtureBundle() : QString();
    auto vm = makeViewModel(options);
    row.act(*vm);
    // With no request expected there is nothing to wait for, and the pause below is the whole
    // check. Otherwise the wait stops at the expected number and the pause lets an extra call
    // show: with 1 expected, a second one makes the count 2 and fails.
    if (row.requests > 0) {
        EXPECT_TRUE(waitFor([&] { return server.capabilityRequests >= row.requests; }, 10000));
    }
    spin(100);
    EXPECT_EQ(server.capabilityRequests, row.requests);
}

TEST(NotificationPermission, askedAtConstructionWithTheAgreementAccepted)
{
    // The action is empty, so the one request can come only from the constructor.
    checkPermissionRequests({ true, true, [](QuorViewModel&) {}, 1 });
}

TEST(NotificationPermission, notAskedAtConstructionBeforeTheAgreement)
{
    checkPermissionRequests({ true, false, [](QuorViewModel&) {}, 0 });
}

TEST(NotificationPermission, silentUpdatesOnAskEvenWithNotificationsOff)
{
    // Without the agreement the constructor asks nothing, and switching notifications off asks
    // nothing either, so the request comes from turning on automatic updates.
    checkPermissionRequests({ true, false,
                              [](QuorViewModel& vm) {
                                  vm.setNotifyOnSilentUpdate(false);
                                  vm.setAutoUpdateEnabled(true);
                              },
                              1 });
}

TEST(NotificationPermission, onceAnsweredNothingIsAskedAgain)
{
    checkPermissionRequests({ true, false,
                              [](QuorViewModel& vm) {
                                  vm.setNotifyOnSilentUpdate(true);
                                  // The repeats must come after the answer, because the rule
                                  // tested is about a permission already given. A failed ASSERT
                                  // leaves only this lambda; the count is still checked
                                  // afterwards.
                                  ASSERT_TRUE(waitFor([] { return QuorNotifier::isAuthorized(); }, 10000));
                                  vm.setNotifyOnSilentUpdate(true);
                                  vm.setAutoUpdateEnabled(true);
                                  vm.onEULAAccepted();
                              },
                              1 });
}

TEST(NotificationPermission, askedWhenTheAgreementIsAccepted)
{
    checkPermissionRequests({ true, false, [](QuorViewModel& vm) { vm.onEULAAccepted(); }, 1 });
}

TEST(NotificationPermission, switchingNotificationsOffAsksNothing)
{
    checkPermissionRequests({ true, false, [](QuorViewModel& vm) { vm.setNotifyOnSilentUpdate(false); }, 0 });
}

TEST(NotificationPermission, aBareExecutableNeverAsks)
{
    // The agreement and automatic updates each lead to a request in a bundle; the empty bundle
    // path must hold back both.
    checkPermissionRequests({ false, true, [](QuorViewModel& vm) { vm.setAutoUpdateEnabled(true); }, 0 });
}
