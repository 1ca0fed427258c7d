/*
 * Hands the request from the caller's thread to the application's event loop, and from there to
 * the session bus as an asynchronous message. A watcher left on that call decides what happens
 * next: a good reply ends the matter, an error or timeout leads to the folder fallback.
 */
#include "platform/FileManager.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace platform {

namespace {

constexpr int kShowItemsTimeoutMs = 5000;

// The fallback: the item's folder in whatever opens folders here.
void openFolder(const QString& path)
{
    const QString opener = QStringLiteral("/usr/bin/xdg-open");
    const QFileInfo tool(opener);
    if (!tool.isFile() || !tool.isExecutable()) {
        return;
    }
    // The parent folder is what gets opened: "/home/u/a.txt" passes "/home/u". A detached start
    // lets the opener outlive this program.
    QProcess::startDetached(opener, { QFileInfo(path).absolutePath() });
}

void showItem(const QString& path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(path);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList { QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) } << QString();
    // The call takes a list of URIs and a startup id, left empty here. Parenting the watcher to
    // the application keeps it alive after this function returns, until the reply handler deletes
    // it.
    auto* watcher
        = new QDBusPendingCallWatcher(bus.asyncCall(call, kShowItemsTimeoutMs), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [path](QDBusPendingCallWatcher* finished) {
        if (finished->isError()) {
            openFolder(path);
        }
        finished->deleteLater();
    });
}

} // namespace

void revealInFileManager(const QString& path)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        // No event loop to answer an asynchronous bus call: only the fallback.
        openFolder(path);
        return;
    }
    QMetaObject::invokeMethod(
        app, [path] { showItem(path); }, Qt::QueuedConnection);
}

} // namespace platform
