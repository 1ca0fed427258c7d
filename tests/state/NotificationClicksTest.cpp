// Clicks on notifications, on a private session bus (run under
// dbus-run-session): the server and an impostor are connections of this test.
#include "state/QuorNotifier.h"
#include "support/QStringPrinter.h"
#include "support/Waits.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using testsupport::waitFor;

const QString kService = QString::fromLatin1(QuorNotifier::kServiceName);

void sendActionInvoked(QDBusConnection& from, uint id)
{
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(QuorNotifier::kObjectPath), kService,
                                                     QStringLiteral("ActionInvoked"));
    signal << id << QStringLiteral("default");
    from.send(signal);
}

} // namespace

TEST(NotificationClicks, onlyTheServersSignalForOurOwnNotificationCounts)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run this test on a private session bus";
    QDBusConnection server
        = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server"));
    QDBusConnection impostor
        = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("impostor"));
    ASSERT_TRUE(server.registerService(kService));

    NotificationClicks clicks([](uint id) { return id == 7; });
    QSignalSpy clicked(&clicks, &NotificationClicks::clicked);
    ASSERT_TRUE(waitFor([&] { return clicks.currentOwner() == server.baseService(); }));

    // Any client may broadcast the signal; only the service's owner counts.
    sendActionInvoked(impostor, 7);
    // The server's signal for a notification another client sent.
    sendActionInvoked(server, 8);
    // The server's signal for ours.
    sendActionInvoked(server, 7);
    ASSERT_TRUE(clicked.wait(5000));
    QTest::qWait(200);
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toUInt(), 7u);

    // A new server takes over the name: from now on its signals count, and
    // the old one's no longer do.
    ASSERT_TRUE(server.unregisterService(kService));
    ASSERT_TRUE(impostor.registerService(kService));
    ASSERT_TRUE(waitFor([&] { return clicks.currentOwner() == impostor.baseService(); }));
    sendActionInvoked(server, 7);
    sendActionInvoked(impostor, 7);
    ASSERT_TRUE(clicked.wait(5000));
    QTest::qWait(200);
    EXPECT_EQ(clicked.count(), 2);

    // With no server at all, nothing counts.
    ASSERT_TRUE(impostor.unregisterService(kService));
    ASSERT_TRUE(waitFor([&] { return clicks.currentOwner().isEmpty(); }));
    sendActionInvoked(impostor, 7);
    QTest::qWait(300);
    EXPECT_EQ(clicked.count(), 2);
}
