#pragma once

// Sees the quit of a running tool on Linux: every process of a watched bundle
// identifier (the running-applications lookup) is watched through a pidfd on
// the Qt event loop, and a light periodic rescan adds instances started later.
// When the last process of an identifier exits, applicationTerminated fires.

#include "platform/RunningApps.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

class QSocketNotifier;

class QuitWatch : public QObject
{
    Q_OBJECT

public:
    explicit QuitWatch(std::chrono::milliseconds rescanInterval, QObject* parent = nullptr);
    ~QuitWatch() override;

    // The bundle identifiers to watch (exact, case-sensitive). Identifiers no
    // longer listed are dropped; new ones are looked up at once.
    void setWatchedIdentifiers(const QSet<QString>& identifiers);
    QSet<QString> watchedIdentifiers() const;
    // Processes being watched for `identifier`.
    int watchedProcessCount(const QString& identifier) const;

Q_SIGNALS:
    void applicationTerminated(const QString& bundleIdentifier);

private:
    struct Watch;
    void rescan();
    void addProcesses(const QString& identifier);
    void processExited(const QString& identifier, pid_t pid);

    QTimer m_rescan;
    std::map<QString, std::vector<std::unique_ptr<Watch>>> m_watches;
};
