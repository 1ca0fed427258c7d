/*
 * Runs an update over a list of tools one at a time and keeps the set of tools held back because
 * their application is running. Position and callbacks sit in a shared Walk that each step's
 * completion callback captures, so the walk survives until a later reply.
 */
#include "state/QuorJobRunner.h"

#include "platform/RunningApps.h"

struct QuorJobRunner::Walk
{
    QList<CatalogApp> apps;
    qsizetype next = 0;
    Step step;
    WalkEnded ended;
    std::function<bool()> mayGoOn;
    QStringList skippedNames;
};

QuorJobRunner::QuorJobRunner(QObject* parent)
    : QObject(parent)
{
}

void QuorJobRunner::walk(QList<CatalogApp> apps, Step step, WalkEnded ended, std::function<bool()> mayGoOn)
{
    auto state = std::make_shared<Walk>();
    state->apps = std::move(apps);
    state->step = std::move(step);
    state->ended = std::move(ended);
    state->mayGoOn = std::move(mayGoOn);
    advance(state);
}

void QuorJobRunner::advance(const std::shared_ptr<Walk>& walk)
{
    // With tools A, B and C and B running: A's step ends with nextTool, B is skipped, C's step
    // ends, no tool is left, and ended gets B's name.
    while (walk->next < walk->apps.size()) {
        // Written by the cancel buttons on this same thread: a stop pressed
        // between tools or while running ones are skipped ends the walk here.
        if (m_stopRequested || (walk->mayGoOn && !walk->mayGoOn())) {
            break;
        }
        // The position moves on before the step starts, since a step that ends at once re-enters
        // advance from inside its own call.
        const CatalogApp app = walk->apps.at(walk->next++);
        if (platform::RunningApps::isRunning(app.bundleID)) {
            // Updated by a later silent cycle, at the latest after it quits.
            setWaiting(app.id, true);
            walk->skippedNames.append(app.name);
            continue;
        }
        setWaiting(app.id, false);
        walk->step(app, [this, walk](AfterStep after) {
            if (after == AfterStep::nextTool) {
                advance(walk);
            } else {
                walk->ended(walk->skippedNames);
            }
        });
        // The callback continues the list; looping on here would start a second update beside this
        // one.
        return;
    }
    walk->ended(walk->skippedNames);
}

void QuorJobRunner::setWaiting(const QString& appID, bool waiting)
{
    QSet<QString> ids = m_waiting;
    if (waiting) {
        ids.insert(appID);
    } else {
        ids.remove(appID);
    }
    assignWaiting(std::move(ids));
}

void QuorJobRunner::keepWaitingAmong(const QList<CatalogApp>& apps)
{
    QSet<QString> ids;
    for (const CatalogApp& app : apps) {
        if (m_waiting.contains(app.id)) {
            ids.insert(app.id);
        }
    }
    assignWaiting(std::move(ids));
}

void QuorJobRunner::clearWaiting()
{
    assignWaiting({});
}

void QuorJobRunner::assignWaiting(QSet<QString> ids)
{
    m_waiting = std::move(ids);
    Q_EMIT waitingChanged();
}
