#pragma once

// For tests on a real X server: the desktop's command-line tools (xdotool,
// xprop, xwininfo) run to their end while the event loop runs, since the
// portal in the test process must go on answering the X server.

#include "support/Waits.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace desktoptools {

// Runs a desktop tool to its end; its output, joined and trimmed.
inline QString tool(const QString& program, const QStringList& args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForStarted(5000)) {
        return {};
    }
    // A tool still running then is ended with its QProcess; what it wrote so
    // far is its answer, and the caller checks that.
    static_cast<void>(testsupport::waitFor([&] { return process.state() == QProcess::NotRunning; }, 15000));
    return QString::fromUtf8(process.readAll()).trimmed();
}

} // namespace desktoptools
