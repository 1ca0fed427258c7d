/*
 * Posts a desktop notification after a silent update and reports clicks on it. A post first asks
 * the service for its capabilities, then sends Notify, and the id in that reply is stored in the
 * events object with the identifier. NotificationClicks follows who owns the service name and
 * passes on a signal only after testing its sender, action and id; the events object then turns
 * the id back into the identifier. Replies from the bus arrive through Qt's event loop, so the
 * calling thread needs a running one.
 */
#include "state/QuorNotifier.h"

#include "state/LoginItemHelper.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDateTime>
#include <atomic>

NotificationClicks::NotificationClicks(std::function<bool(uint)> sentByThisProcess, QObject* parent)
    : QObject(parent)
    , m_sentByThisProcess(std::move(sentByThisProcess))
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    const QString service = QString::fromLatin1(QuorNotifier::kServiceName);
    m_watcher = new QDBusServiceWatcher(service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) { m_owner = newOwner; });
    // The service watcher reports changes only, so the present owner has to be asked for once.
    // Watching starts first, so that a change during the call is noticed.
    auto* pending = new QDBusPendingCallWatcher(
        bus.interface()->asyncCall(QStringLiteral("GetNameOwner"), service), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<QString> reply = *call;
        // An owner change seen meanwhile is newer than this answer.
        if (reply.isValid() && m_owner.isEmpty()) {
            m_owner = reply.value();
        }
        call->deleteLater();
    });
    // Any sender: the owner test is made here, on every signal, against the
    // owner as it is now.
    bus.connect(QString(), QString::fromLatin1(QuorNotifier::kObjectPath), service,
                QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString, QDBusMessage)));
}

NotificationClicks::~NotificationClicks() = default;

// While no owner is known, each signal is dropped. The sender in the message is a unique bus name
// such as ":1.42", which is why m_owner holds that form and not the well-known service name.
void NotificationClicks::onActionInvoked(uint id, const QString& actionKey, const QDBusMessage& message)
{
    if (m_owner.isEmpty() || message.service() != m_owner) {
        return;
    }
    // An action other than the click.
    if (actionKey != QLatin1String("default")) {
        return;
    }
    if (!m_sentByThisProcess || !m_sentByThisProcess(id)) {
        return;
    }
    Q_EMIT clicked(id);
}

QuorNotifierEvents& notifierEvents()
{
    static QuorNotifierEvents* events = new QuorNotifierEvents();
    return *events;
}

// The predicate reads m_sent, which is constructed after m_clicks. This works because m_clicks
// only stores the function here and calls it later, when a signal is delivered.
QuorNotifierEvents::QuorNotifierEvents()
    : m_clicks([this](uint id) { return m_sent.contains(id); })
{
    connect(&m_clicks, &NotificationClicks::clicked, this,
            [this](uint id) { Q_EMIT notificationActivated(m_sent.value(id)); });
}

// The server picks the id, so an entry can be made only once its reply is in. An id handed out
// again replaces the older identifier.
void rememberNotification(uint id, const QString& identifier)
{
    notifierEvents().m_sent.insert(id, identifier);
}

namespace QuorNotifier {

namespace {

// Whether the service has answered once in this run (the permission).
std::atomic<bool> g_allowed { false };

QDBusMessage method(const char* name)
{
    return QDBusMessage::createMethodCall(QString::fromLatin1(kServiceName), QString::fromLatin1(kObjectPath),
                                          QString::fromLatin1(kServiceName), QString::fromLatin1(name));
}

// Calls `name` asynchronously and hands the reply to `done` on this thread.
void callAsync(const QDBusMessage& message, std::function<void(const QDBusMessage&)> done)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Without a bus the callback runs at once, before callAsync returns, and gets an error
        // message, so callers need to test only the reply type.
        if (done) {
            done(QDBusMessage::createError(QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
                                           QStringLiteral("no session bus")));
        }
        return;
    }
    // The watcher has no parent, so it must delete itself after the reply. It uses deleteLater
    // because it is still emitting finished at that point.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done = std::move(done)](QDBusPendingCallWatcher* call) {
                         if (done) {
                             done(call->reply());
                         }
                         call->deleteLater();
                     });
}

void sendNotify(const QString& appName, const QString& version, bool bodyMarkup)
{
    const AppLanguage language = L10n::currentLanguage();
    QString body = silentUpdateBody(appName, version, language);
    if (bodyMarkup) {
        // A catalog name is outside input: never let the server read it as markup.
        body = escapedForBodyMarkup(body);
    }
    const QString identifier = silentUpdateIdentifier(appName, version, QDateTime::currentSecsSinceEpoch());
    QVariantMap hints;
    hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    hints.insert(QStringLiteral("x-zarvelline-identifier"), identifier);
    QDBusMessage notify = method("Notify");
    // The argument types form the D-Bus signature, hence the explicit uint and int. Zero replaces
    // no earlier notification, and -1 leaves the display time to the server. Actions are pairs of
    // key and label; the key "default" is the one onActionInvoked accepts.
    notify << QString::fromLatin1(kTitle) << uint(0) << QString() << QString::fromLatin1(kTitle) << body
           << QStringList { QStringLiteral("default"), QString::fromLatin1(kTitle) } << hints << int(-1);
    // Listening before the notification can be clicked.
    notifierEvents();
    callAsync(notify, [identifier](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            rememberNotification(reply.arguments().constFirst().toUInt(), identifier);
        }
    });
}

} // namespace

QString silentUpdateBody(const QString& appName, const QString& version, AppLanguage language)
{
    return L10nText::choose(
        language, QStringLiteral("Updated ") + appName + QStringLiteral(" to v") + version,
        QStringLiteral("Утилита ") + appName + QStringLiteral(" обновлена до v") + version);
}

// Name Alpha, version 1.2 and second 100 give "zarvelline.silent.Alpha.1.2.100". Versions hold
// dots themselves, so the result cannot be split back into its parts by dots alone.
QString silentUpdateIdentifier(const QString& appName, const QString& version, std::int64_t secondsSinceEpoch)
{
    return QStringLiteral("zarvelline.silent.") + appName + QLatin1Char('.') + version + QLatin1Char('.')
        + QString::number(secondsSinceEpoch);
}

// Reads the source in one pass, so the ampersand of an inserted entity is not escaped again: "R&D"
// grows from 3 to 7 characters.
QString escapedForBodyMarkup(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QStringLiteral("&amp;");
            break;
        case '<':
            out += QStringLiteral("&lt;");
            break;
        case '>':
            out += QStringLiteral("&gt;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

void requestAuthorization(const std::function<void(bool)>& done)
{
    callAsync(method("GetCapabilities"), [done](const QDBusMessage& reply) {
        // An error reply, including the one callAsync makes without a bus, passes false to the
        // callback but leaves g_allowed as it was, so an earlier answer still counts.
        const bool allowed = reply.type() == QDBusMessage::ReplyMessage;
        if (allowed) {
            g_allowed = true;
        }
        if (done) {
            done(allowed);
        }
    });
}

void postSilentUpdate(const QString& appName, const QString& version)
{
    callAsync(method("GetCapabilities"), [appName, version](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage) {
            // No notification service: nothing to show it on.
            return;
        }
        g_allowed = true;
        // A reply without arguments counts as a server with no capabilities, so the body is then
        // sent as plain text.
        const QStringList capabilities
            = reply.arguments().isEmpty() ? QStringList() : reply.arguments().constFirst().toStringList();
        sendNotify(appName, version, capabilities.contains(QStringLiteral("body-markup")));
    });
}

void requestAuthorizationIfNeeded()
{
    if (!LoginItemHelper::isRunningFromAppBundle() || g_allowed) {
        return;
    }
    requestAuthorization();
}

void notifySilentUpdate(const QString& appName, const QString& version)
{
    if (!LoginItemHelper::isRunningFromAppBundle()) {
        return;
    }
    postSilentUpdate(appName, version);
}

bool isAuthorized()
{
    return g_allowed;
}

} // namespace QuorNotifier
