/*
 * Keeps a list of process watches per bundle identifier and turns the exit of the last one into a
 * single signal. Processes enter through addProcesses, either when an identifier is first listed
 * or on a timer tick. An exit makes the descriptor readable, the notifier queues processExited,
 * and that drops the watch, scans once more and emits if the list is still empty. The identifier
 * stays in the map afterwards, so a later start is picked up again.
 */
#include "state/QuitWatch.h"

#include <QSocketNotifier>
#include <algorithm>

struct QuitWatch::Watch
{
    // Members are destroyed in reverse order, so the notifier goes before exit, whose descriptor
    // it listens on.
    platform::ProcessExitWatch exit;
    std::unique_ptr<QSocketNotifier> notifier;

    explicit Watch(pid_t pid)
        : exit(pid)
    {
    }
};

QuitWatch::QuitWatch(std::chrono::milliseconds rescanInterval, QObject* parent)
    : QObject(parent)
{
    m_rescan.setInterval(rescanInterval);
    connect(&m_rescan, &QTimer::timeout, this, &QuitWatch::rescan);
}

// Defined here because the map's unique_ptr members need the complete Watch type to delete it.
QuitWatch::~QuitWatch() = default;

void QuitWatch::setWatchedIdentifiers(const QSet<QString>& identifiers)
{
    for (auto it = m_watches.begin(); it != m_watches.end();) {
        if (!identifiers.contains(it->first)) {
            it = m_watches.erase(it);
        } else {
            ++it;
        }
    }
    for (const QString& identifier : identifiers) {
        if (!identifier.isEmpty() && m_watches.find(identifier) == m_watches.end()) {
            m_watches[identifier];
            addProcesses(identifier);
        }
    }
    if (m_watches.empty()) {
        m_rescan.stop();
    } else if (!m_rescan.isActive()) {
        // An active timer is left alone, since starting it again would reset the interval and
        // frequent calls could postpone the rescan.
        m_rescan.start();
    }
}

QSet<QString> QuitWatch::watchedIdentifiers() const
{
    QSet<QString> identifiers;
    for (const auto& [identifier, watches] : m_watches) {
        identifiers.insert(identifier);
    }
    return identifiers;
}

int QuitWatch::watchedProcessCount(const QString& identifier) const
{
    const auto it = m_watches.find(identifier);
    return it == m_watches.end() ? 0 : int(it->second.size());
}

void QuitWatch::rescan()
{
    for (auto& [identifier, watches] : m_watches) {
        addProcesses(identifier);
    }
}

void QuitWatch::addProcesses(const QString& identifier)
{
    auto& watches = m_watches[identifier];
    for (const platform::RunningApp& app : platform::RunningApps::withBundleIdentifier(identifier)) {
        const bool known = std::any_of(watches.begin(), watches.end(), [&](const std::unique_ptr<Watch>& w) {
            return w->exit.pid() == app.pid;
        });
        if (known) {
            continue;
        }
        auto watch = std::make_unique<Watch>(app.pid);
        if (!watch->exit.isValid()) {
            // Gone between the scan and the watch: nothing to wait for.
            continue;
        }
        watch->notifier
            = std::make_unique<QSocketNotifier>(watch->exit.fileDescriptor(), QSocketNotifier::Read);
        const pid_t pid = app.pid;
        QSocketNotifier* notifier = watch->notifier.get();
        connect(notifier, &QSocketNotifier::activated, this, [this, notifier, identifier, pid] {
            // The descriptor stays readable after the exit, so an enabled notifier would fire
            // again before the queued call runs.
            notifier->setEnabled(false);
            // The notifier is deleted with its watch; not from inside its own signal.
            QMetaObject::invokeMethod(
                this, [this, identifier, pid] { processExited(identifier, pid); }, Qt::QueuedConnection);
        });
        watch->notifier->setEnabled(true);
        watches.push_back(std::move(watch));
    }
}

void QuitWatch::processExited(const QString& identifier, pid_t pid)
{
    // The call arrives queued, so setWatchedIdentifiers may have dropped the identifier or the
    // watch meanwhile.
    const auto it = m_watches.find(identifier);
    if (it == m_watches.end()) {
        return;
    }
    auto& watches = it->second;
    const auto watch = std::find_if(watches.begin(), watches.end(),
                                    [pid](const std::unique_ptr<Watch>& w) { return w->exit.pid() == pid; });
    if (watch == watches.end()) {
        return;
    }
    (*watch)->notifier->setEnabled(false);
    watches.erase(watch);
    if (!watches.empty()) {
        return;
    }
    // An instance started since the last rescan keeps the tool running.
    addProcesses(identifier);
    if (!m_watches[identifier].empty()) {
        return;
    }
    // Example: of processes 100 and 200, the exit of 100 leaves one watch and returns early; the
    // exit of 200 gets here.
    Q_EMIT applicationTerminated(identifier);
}
