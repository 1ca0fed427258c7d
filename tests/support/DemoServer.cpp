/*
 * Runs the demo studio's build script and its server as child processes for the tests. The script
 * fills a folder, two ready-made bundles from it can be copied into the install root, and the
 * server offers a given root on the loopback address. The server reports back through files in the
 * work folder: the port file gives the address, the log gives the requests. A start that fails
 * throws nothing and just leaves the address unset.
 */
#include "support/DemoServer.h"

#include "installer/InstallerEngine.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace testsupport {

ProcessResult buildDemoStudio(const QString& sourceDir, const QString& buildDir, const QString& folder)
{
    return run(QStringLiteral("/bin/bash"),
               { sourceDir + QStringLiteral("/scripts/demo-studio"), QStringLiteral("--build"), buildDir,
                 QStringLiteral("--out"), folder, QStringLiteral("--hostile") });
}

bool installPreinstalledTools(const QString& folder)
{
    InstallerEngine::ensureDirectories();
    for (const QString& name : { QStringLiteral("Verrowind.app"), QStringLiteral("Meridosk.app") }) {
        const ProcessResult copied
            = run(QStringLiteral("/bin/cp"),
                  { QStringLiteral("-a"), folder + QStringLiteral("/preinstalled/") + name,
                    InstallerEngine::installRootDirectory() + QLatin1Char('/') + name });
        // Stops at the first failed copy; a bundle copied before it stays in place.
        if (copied.exitCode != 0) {
            return false;
        }
    }
    return true;
}

DemoServer::DemoServer(const QString& program, const QString& servedRoot, const QString& workFolder,
                       long long rate)
{
    const QString portFile = workFolder + QStringLiteral("/demo-port-%1").arg(rate);
    // A port file left from an earlier run at this rate would end the wait below at once, with an
    // old port.
    QFile::remove(portFile);
    m_log = workFolder + QStringLiteral("/demo-requests-%1.log").arg(rate);
    QFile::remove(m_log);
    m_process.setProgram(program);
    m_process.setArguments({ QStringLiteral("--root"), servedRoot, QStringLiteral("--port-file"), portFile,
                             QStringLiteral("--rate"), QString::number(rate), QStringLiteral("--log"),
                             m_log });
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(workFolder + QStringLiteral("/demo-server-%1.err").arg(rate));
    m_process.start();
    if (!m_process.waitForStarted()) {
        return;
    }
    // The server writes its port file once it listens.
    for (int i = 0; i < 1000 && QFileInfo(portFile).size() == 0; ++i) {
        if (m_process.state() == QProcess::NotRunning) {
            return;
        }
        // At most 1000 rounds of 10 ms, so about ten seconds in all.
        QThread::msleep(10);
    }
    const QString port = QString::fromUtf8(readFile(portFile)).trimmed();
    if (!port.isEmpty()) {
        m_url = QStringLiteral("http://127.0.0.1:") + port;
    }
}

DemoServer::~DemoServer()
{
    m_process.terminate();
    // Asks first and kills after five seconds; the last wait lets the process end before its
    // QProcess is destroyed.
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

QStringList DemoServer::requests() const
{
    return QString::fromUtf8(readFile(m_log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace testsupport
