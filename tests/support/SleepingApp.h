#pragma once

// A small app bundle whose executable is a copy of /bin/sleep, and a real
// process started from it, for tests of the running-applications lookup.

#include "support/TestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

inline QByteArray infoPlistXML(const QString& bundleID, const QString& version = QStringLiteral("1.0"),
                               const QString& executable = QStringLiteral("Tool"))
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                     "<plist version=\"1.0\">\n<dict>\n";
    const auto entry = [&xml](const char* key, const QString& value) {
        if (!value.isNull()) {
            xml += "  <key>" + QByteArray(key) + "</key>\n  <string>" + value.toHtmlEscaped().toUtf8()
                + "</string>\n";
        }
    };
    entry("CFBundleIdentifier", bundleID);
    entry("CFBundleShortVersionString", version);
    entry("CFBundleExecutable", executable);
    xml += "</dict>\n</plist>\n";
    return xml;
}

// Writes `bundlePath`/Contents/Info.plist and Contents/MacOS/Tool, a copy of
// /bin/sleep.
inline void writeSleepingBundle(const QString& bundlePath, const QString& bundleID)
{
    writeFile(bundlePath + QStringLiteral("/Contents/Info.plist"), infoPlistXML(bundleID));
    const QString exe = bundlePath + QStringLiteral("/Contents/MacOS/Tool");
    writeFile(exe, readFile(QStringLiteral("/bin/sleep")));
    QFile::setPermissions(exe,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

// A process running Contents/MacOS/Tool of a bundle ("sleep 600"); killed and
// reaped when the object goes.
class SleepingApp
{
public:
    explicit SleepingApp(const QString& bundlePath)
    {
        const QByteArray exe = QFile::encodeName(bundlePath + QStringLiteral("/Contents/MacOS/Tool"));
        char arg0[] = "Tool";
        char arg1[] = "600";
        char* argv[] = { arg0, arg1, nullptr };
        if (::posix_spawn(&m_pid, exe.constData(), nullptr, nullptr, argv, environ) != 0) {
            m_pid = -1;
        }
    }
    ~SleepingApp() { stop(); }
    SleepingApp(const SleepingApp&) = delete;
    SleepingApp& operator=(const SleepingApp&) = delete;

    pid_t pid() const { return m_pid; }
    // Kills the process and reaps it.
    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
};

} // namespace testsupport
