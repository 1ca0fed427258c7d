#include "ui/UiTestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QUuid>

namespace uitest {

bool shown(const QWidget* widget)
{
    // isVisibleTo() looks only at the chain below the window, so the window's own visibility is
    // asked separately. Null counts as not shown.
    return widget != nullptr && widget->isVisibleTo(widget->window()) && widget->window()->isVisible();
}

FileManagerStandIn::FileManagerStandIn()
    : m_connectionName(QStringLiteral("file-manager-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    // The object is exported before the service name is claimed, so a caller that finds the name
    // finds the object too. Any failed step leaves m_registered false.
    m_registered = connection.isConnected()
        && connection.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), this,
                                     QDBusConnection::ExportAllSlots)
        && connection.registerService(QStringLiteral("org.freedesktop.FileManager1"));
}

FileManagerStandIn::~FileManagerStandIn()
{
    // Looks up the connection opened in the constructor by its name; it opens no new one.
    QDBusConnection connection(m_connectionName);
    connection.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    connection.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    QDBusConnection::disconnectFromBus(m_connectionName);
}

void FileManagerStandIn::ShowItems(const QStringList& uris, const QString& /*startupId*/)
{
    m_shownItems.append(uris);
}

void FileManagerStandIn::ShowFolders(const QStringList& uris, const QString& /*startupId*/)
{
    // Goes into the same list as ShowItems(), one entry per call however many URIs it carries.
    m_shownItems.append(uris);
}

} // namespace uitest
