#include "ui/UiTestSupport.h"

#include "support/TestSupport.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QUuid>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace uitest {

namespace {

// A session bus policy without service folders: nothing is ever activated.
constexpr const char* kBusConfig
    = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// The private bus daemon: a child that dies with this process.
class PrivateBus
{
public:
    bool start(const QString& configPath)
    {
        int fds[2];
        if (::pipe(fds) != 0) {
            return false;
        }
        const std::string config = QFile::encodeName(configPath).toStdString();
        m_pid = ::fork();
        if (m_pid < 0) {
            return false;
        }
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::close(fds[0]);
            if (fds[1] != 3) {
                ::dup2(fds[1], 3);
                ::close(fds[1]);
            }
            // Its notes (it may not raise its descriptor limit here) are no test output.
            const int quiet = ::open("/dev/null", O_WRONLY);
            if (quiet >= 0) {
                ::dup2(quiet, 2);
            }
            const std::string configArg = "--config-file=" + config;
            ::execlp("dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile", configArg.c_str(),
                     "--print-address=3", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string line;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        ::close(fds[0]);
        m_address = QString::fromStdString(line);
        return !m_address.isEmpty();
    }

    ~PrivateBus()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    const QString& address() const { return m_address; }

private:
    pid_t m_pid = -1;
    QString m_address;
};

std::unique_ptr<PrivateBus>& bus()
{
    static std::unique_ptr<PrivateBus> instance;
    return instance;
}

} // namespace

QString sessionBusAddress()
{
    return bus() ? bus()->address() : QString();
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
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
    return widget != nullptr && widget->isVisibleTo(widget->window()) && widget->window()->isVisible();
}

QString saveScreenshot(QWidget& widget, const QString& name)
{
    const QString folder = QStringLiteral(QUOR_TEST_SCREENSHOTS_DIR);
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
    return path;
}

FileManagerStandIn::FileManagerStandIn()
    : m_connectionName(QStringLiteral("file-manager-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    m_registered = connection.isConnected()
        && connection.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), this,
                                     QDBusConnection::ExportAllSlots)
        && connection.registerService(QStringLiteral("org.freedesktop.FileManager1"));
}

FileManagerStandIn::~FileManagerStandIn()
{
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

// Widget tests: a private session bus first (the Secret Service and the file
// manager are looked for there, and nothing of the caller's desktop is
// reached), then the QApplication.
std::unique_ptr<QCoreApplication> createTestApplication(int& argc, char** argv)
{
    const QString config = testRoot() + QStringLiteral("/session-bus.conf");
    QFile file(config);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(uitest::kBusConfig);
        file.close();
    }
    auto privateBus = std::make_unique<uitest::PrivateBus>();
    if (privateBus->start(config)) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", privateBus->address().toLocal8Bit().constData(), 1);
        uitest::bus() = std::move(privateBus);
    } else {
        // No bus at all rather than the caller's one.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    }
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    return std::make_unique<QApplication>(argc, argv);
}

} // namespace testsupport
