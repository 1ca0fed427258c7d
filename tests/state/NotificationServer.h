#pragma once

// A notification server owned by the test, on the test's private session bus:
// it answers GetCapabilities with the capabilities it is given and records
// every Notify call.

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace statetest {

class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notification
    {
        QString appName;
        uint replacesID = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
    };

    // Owns org.freedesktop.Notifications on a connection of its own.
    explicit NotificationServer(QStringList capabilities);
    ~NotificationServer() override;
    bool isRegistered() const { return m_registered; }
    // Emits ActionInvoked, as a click on notification `id` does.
    void invokeAction(uint id, const QString& actionKey);

    QStringList capabilities;
    int capabilityRequests = 0;
    QList<Notification> notifications;

public Q_SLOTS:
    QStringList GetCapabilities();
    uint Notify(const QString& appName, uint replacesID, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout);
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

private:
    QDBusConnection m_connection;
    bool m_registered = false;
};

} // namespace statetest
