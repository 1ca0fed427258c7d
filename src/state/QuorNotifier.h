#pragma once

// Notifications after a silent update, over the freedesktop notification
// service on the session bus (org.freedesktop.Notifications). Every call is
// asynchronous and never blocks the calling thread; failures are dropped.

#include "core/Localization.h"

#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>
#include <functional>

class QDBusServiceWatcher;

// Clicks on notifications. The notification server broadcasts ActionInvoked
// to every client on the bus, so a click counts only when the signal comes
// from the current owner of org.freedesktop.Notifications, names a
// notification this process sent and is its default action (a click on it).
class NotificationClicks : public QObject
{
    Q_OBJECT

public:
    // `sentByThisProcess` tells whether a notification id is one of ours.
    explicit NotificationClicks(std::function<bool(uint id)> sentByThisProcess, QObject* parent = nullptr);
    ~NotificationClicks() override;

    // The unique bus name that owns the notification service, as last seen.
    QString currentOwner() const { return m_owner; }

Q_SIGNALS:
    void clicked(uint id);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& actionKey, const QDBusMessage& message);

private:
    std::function<bool(uint)> m_sentByThisProcess;
    QString m_owner;
    QDBusServiceWatcher* m_watcher = nullptr;
};

// The portal's notifications in one object: every post below records here
// the id the server gave it, and this object hears the clicks on them (the
// only listener of the server's signal in the process). The desktop
// integration answers a click by bringing the main window forward.
class QuorNotifierEvents : public QObject
{
    Q_OBJECT

public:
    // The user activated one of our notifications (clicked it, or chose its
    // default action).
    Q_SIGNAL void notificationActivated(const QString& identifier);

    // Whether this process posted the notification with this server id.
    bool wasSent(uint id) const { return m_sent.contains(id); }

private:
    friend QuorNotifierEvents& notifierEvents();
    friend void rememberNotification(uint id, const QString& identifier);
    QuorNotifierEvents();

    NotificationClicks m_clicks;
    QHash<uint, QString> m_sent;
};

// The one events object (created on first use, on the main thread).
QuorNotifierEvents& notifierEvents();

namespace QuorNotifier {

inline constexpr const char* kServiceName = "org.freedesktop.Notifications";
inline constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
inline constexpr const char* kTitle = "Zarvelline Quor";

// The notification body in a language ("Updated <name> to v<version>").
QString silentUpdateBody(const QString& appName, const QString& version, AppLanguage language);
// "zarvelline.silent.<name>.<version>.<seconds since 1970>".
QString silentUpdateIdentifier(const QString& appName, const QString& version,
                               std::int64_t secondsSinceEpoch);
// `&`, `<` and `>` escaped, for a server that interprets body markup.
QString escapedForBodyMarkup(const QString& text);

// Asks the service for its capabilities: on Linux the permission to notify is
// the service answering. `done` (optional) gets whether it answered; it runs
// on the calling thread's event loop.
void requestAuthorization(const std::function<void(bool allowed)>& done = {});
// Posts the silent-update notification: reads the server's capabilities, then
// sends Notify with the body escaped when the server interprets markup.
void postSilentUpdate(const QString& appName, const QString& version);

// The operations of the portal: both do nothing unless the program runs from
// an app bundle. Permission is asked at most once per run.
void requestAuthorizationIfNeeded();
void notifySilentUpdate(const QString& appName, const QString& version);

// Whether the service has answered in this run.
bool isAuthorized();

} // namespace QuorNotifier
