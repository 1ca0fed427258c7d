/*
 * Answers as the desktop's notification service on the session bus, so that a test can see what a
 * client sent and click on it. Incoming D-Bus calls are delivered through the event loop to the
 * exported slots, which fill the public counters and lists that tests read directly. A test must
 * therefore let the event loop run before it looks. The connection and service names are fixed, so
 * one server has to be destroyed before the next is made.
 */
#include "NotificationServer.h"

#include <QDBusMessage>

namespace statetest {

NotificationServer::NotificationServer(QStringList caps)
    : capabilities(std::move(caps))
    , m_connection(
          QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("test-notifications")))
{
    // The object is exported before the name is claimed, so a client that sees the name finds
    // something to call. The first step that fails ends the chain and leaves isRegistered() false.
    m_registered = m_connection.isConnected()
        && m_connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                       QDBusConnection::ExportAllSlots)
        && m_connection.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

NotificationServer::~NotificationServer()
{
    m_connection.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    m_connection.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    // Dropping the named connection lets a later server open a fresh one, since connectToBus would
    // otherwise hand back the existing connection.
    QDBusConnection::disconnectFromBus(QStringLiteral("test-notifications"));
}

void NotificationServer::invokeAction(uint id, const QString& actionKey)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                     QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("ActionInvoked"));
    signal << id << actionKey;
    m_connection.send(signal);
}

QStringList NotificationServer::GetCapabilities()
{
    ++capabilityRequests;
    return capabilities;
}

uint NotificationServer::Notify(const QString& appName, uint replacesID, const QString& icon,
                                const QString& summary, const QString& body, const QStringList& actions,
                                const QVariantMap& hints, int timeout)
{
    notifications.append({ appName, replacesID, icon, summary, body, actions, hints, timeout });
    // The size after the append serves as the id, so the first notification gets 1. A replacesID
    // is recorded but still adds a new entry.
    return uint(notifications.size());
}

QString NotificationServer::GetServerInformation(QString& vendor, QString& version, QString& specVersion)
{
    vendor = QStringLiteral("Zarvelline tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("test-notifications");
}

} // namespace statetest
