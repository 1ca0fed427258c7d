#pragma once

// The walk over a list of tools that update-all and the silent cycle share,
// and the list of tools waiting for their application to quit.
//
// A walk takes the tools in the order given. Before each tool it stops when a
// stop was requested (the cancel buttons) or the caller's own test says so.
// A tool whose application runs is skipped and put on the waiting list; any
// other leaves the waiting list and is handed to the caller's step, which
// starts the tool's update and, when that has ended, says whether the walk
// goes on. One walk at a time: the job slot of the state object sees to that.
//
// Main thread only. The waiting list is published through waitingChanged(),
// emitted on every edit, also one that leaves the list as it was.

#include "core/CatalogModels.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QuorJobRunner : public QObject
{
    Q_OBJECT

public:
    // What the walk does once a step's update has ended.
    enum class AfterStep
    {
        nextTool,
        endWalk
    };
    using StepEnded = std::function<void(AfterStep)>;
    // Starts the update of one tool and calls `ended` once, on the main thread,
    // when it is over (at once or later). `ended` must not be called after the
    // runner is gone.
    using Step = std::function<void(const CatalogApp& app, const StepEnded& ended)>;
    // Runs once per walk, however it ended: the names of the skipped running
    // tools, in the order met.
    using WalkEnded = std::function<void(const QStringList& skippedNames)>;

    explicit QuorJobRunner(QObject* parent = nullptr);

    // Walks `apps`; `mayGoOn` (optional) is asked before each tool, after the
    // stop request. `ended` may run before walk() returns, when no tool was
    // started.
    void walk(QList<CatalogApp> apps, Step step, WalkEnded ended, std::function<bool()> mayGoOn = {});

    // The stop request of the cancel buttons; a job clears it when it starts.
    void requestStop() { m_stopRequested = true; }
    void clearStopRequest() { m_stopRequested = false; }
    bool stopRequested() const { return m_stopRequested; }

    // Catalog ids of the tools waiting for their application to quit.
    const QSet<QString>& waitingAppIDs() const { return m_waiting; }
    void setWaiting(const QString& appID, bool waiting);
    // Keeps only the waiting tools among `apps` (those still updatable).
    void keepWaitingAmong(const QList<CatalogApp>& apps);
    void clearWaiting();

Q_SIGNALS:
    void waitingChanged();

private:
    struct Walk;
    void advance(const std::shared_ptr<Walk>& walk);
    // Every edit of the waiting list goes through here.
    void assignWaiting(QSet<QString> ids);

    bool m_stopRequested = false;
    QSet<QString> m_waiting;
};
