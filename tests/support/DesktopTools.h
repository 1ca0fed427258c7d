#pragma once

// For tests on a real X server: waiting while the event loop runs, and the
// desktop's command-line tools (xdotool, xprop, xwininfo) run to their end
// meanwhile, since the portal in the test process must go on answering the X
// server. Header-only; the test binary links Qt Test.

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

namespace desktoptools {

// Runs the event loop until `done()` holds; false after `timeoutMs`.
template<typename Predicate> bool waitFor(Predicate done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

// Runs a desktop tool to its end; its output, joined and trimmed.
inline QString tool(const QString& program, const QStringList& args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForStarted(5000)) {
        return {};
    }
    waitFor([&] { return process.state() == QProcess::NotRunning; }, 15000);
    return QString::fromUtf8(process.readAll()).trimmed();
}

} // namespace desktoptools
