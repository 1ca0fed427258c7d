#pragma once

#include "support/TestSupport.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace testsupport {

// Builds the demo studio, its tampered entry too, into `folder` with the
// studio's own script (scripts/demo-studio) from the source and build trees;
// the script's result.
ProcessResult buildDemoStudio(const QString& sourceDir, const QString& buildDir, const QString& folder);

// Copies the studio's preinstalled older tools (Verrowind and Meridosk) into
// the install folder, as the demo profile starts; false when a copy failed.
bool installPreinstalledTools(const QString& folder);

// The demo studio's LAN server (scripts/demo) as a child process of the test,
// on a port it chose itself, logging every request it answers. Stopped when
// the object goes.
class DemoServer
{
public:
    // `program` is the built quor-demo-server, `servedRoot` the studio's
    // served/ folder; `rate` throttles every answer (bytes per second, 0: no
    // limit). Its port file and request log go into `workFolder`.
    DemoServer(const QString& program, const QString& servedRoot, const QString& workFolder,
               long long rate = 0);
    ~DemoServer();
    DemoServer(const DemoServer&) = delete;
    DemoServer& operator=(const DemoServer&) = delete;

    // "http://127.0.0.1:PORT"; empty when the server did not come up.
    QString url() const { return m_url; }
    // One line per request answered, in order.
    QStringList requests() const;

private:
    QProcess m_process;
    QString m_url;
    QString m_log;
};

} // namespace testsupport
