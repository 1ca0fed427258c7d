/*
 * Gives widget tests their timing, visibility and screenshot helpers, a recorder that answers file
 * manager calls over D-Bus, and the application object they run in. Waiting runs the event loop,
 * so D-Bus calls to the recorder are delivered while a test polls its list.
 */
#include "ui/UiTestSupport.h"

#include "support/TestSupport.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QUuid>
#include <memory>

namespace uitest {

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds returns true even with a
    // timeout of 0.
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QTest::qWait(10);
    }
    return true;
}

void settle(int ms)
{
    QTest::qWait(ms);
}

bool shown(const QWidget* widget)
{
    // isVisibleTo() ignores whether the window itself is shown, hence the second check.
    return widget != nullptr && widget->isVisibleTo(widget->window()) && widget->window()->isVisible();
}

QString saveScreenshot(QWidget& widget, const QString& name)
{
    const QString folder = QStringLiteral(QUOR_TEST_SCREENSHOTS_DIR);
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    // A failed save marks the test failed but doesn't stop it; the path is returned either way.
    EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
    return path;
}

FileManagerStandIn::FileManagerStandIn()
    : m_connectionName(QStringLiteral("file-manager-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    // The object is exported before the name is claimed, so a caller that finds the name also
    // finds the object.
    m_registered = connection.isConnected()
        && connection.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), this,
                                     QDBusConnection::ExportAllSlots)
        && connection.registerService(QStringLiteral("org.freedesktop.FileManager1"));
}

FileManagerStandIn::~FileManagerStandIn()
{
    // Looks up the constructor's connection by its unique name; no new one is opened.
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
    m_shownItems.append(uris);
}

} // namespace uitest

namespace testsupport {

// Widget tests need a QApplication. The test runs under
// tests/state/with-private-bus.sh, so the session bus is a private one.
std::unique_ptr<QCoreApplication> createTestApplication(int& argc, char** argv)
{
    // QApplication keeps the reference to argc, so argc and argv must outlive it.
    return std::make_unique<QApplication>(argc, argv);
}

} // namespace testsupport
