#include "state/QuitWatch.h"

struct QuitWatch::Watch
{
};

QuitWatch::QuitWatch(std::chrono::milliseconds rescanInterval, QObject* parent)
    : QObject(parent)
{
    m_rescan.setInterval(rescanInterval);
}

QuitWatch::~QuitWatch() = default;

void QuitWatch::setWatchedIdentifiers(const QSet<QString>&)
{
}

QSet<QString> QuitWatch::watchedIdentifiers() const
{
    return {};
}

int QuitWatch::watchedProcessCount(const QString&) const
{
    return 0;
}

void QuitWatch::rescan()
{
}

void QuitWatch::addProcesses(const QString&)
{
}

void QuitWatch::processExited(const QString&, pid_t)
{
}
