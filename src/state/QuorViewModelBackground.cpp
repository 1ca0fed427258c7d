// Silent updates: the scheduler, the quit watch and the silent-update cycle.

#include "state/QuitWatch.h"
#include "state/QuorViewModel.h"
#include "state/QuorViewModelInternal.h"

#include <QThread>
#include <algorithm>
#include <climits>

struct QuorViewModel::SilentCycleRun
{
    std::uint64_t slotToken = 0;
    SourceValues source;
    std::uint64_t stepToken = 0;
    std::function<void()> done;
};

namespace {

// A QTimer takes int milliseconds: a long period is cut at about 24 days.
std::chrono::milliseconds clampedWait(std::chrono::milliseconds wait)
{
    return std::min(wait, std::chrono::milliseconds(INT_MAX));
}

} // namespace

// ---- Scheduler ----------------------------------------------------------------------------------

void QuorViewModel::startBackgroundScheduler()
{
    // The quit watch exists from construction on; only the scheduler starts anew.
    restartScheduler();
}

void QuorViewModel::restartScheduler()
{
    ++m_schedulerGeneration;
    m_schedulerTimer.stop();
    if (!m_autoUpdateEnabled) {
        m_schedulerActive = false;
        return;
    }
    m_schedulerActive = true;
    // The first tick comes after the short wait, whatever the period.
    m_schedulerTimer.start(clampedWait(m_options.timings.firstTick));
}

void QuorViewModel::schedulerTick(std::uint64_t generation)
{
    if (generation != m_schedulerGeneration || !m_schedulerActive) {
        return;
    }
    // The period of this task, fixed when it was made; counted from the end of
    // the tick, so a cycle's own duration is added to it.
    const qint64 minutes = std::max<qint64>(30, m_autoUpdateIntervalMinutes);
    const auto minute = m_options.timings.minute;
    const auto period = minutes > (INT_MAX / std::max<qint64>(1, minute.count()))
        ? std::chrono::milliseconds(INT_MAX)
        : std::chrono::milliseconds(minutes * minute.count());
    const auto next = [this, generation, period] {
        if (generation == m_schedulerGeneration && m_schedulerActive) {
            m_schedulerTimer.start(clampedWait(period));
        }
    };
    if (m_autoUpdateEnabled && isEULAAccepted()) {
        runSilentUpdateCycle(SilentUpdateTrigger::schedule, next);
    } else {
        next();
    }
}

// ---- Quit watch ---------------------------------------------------------------------------------

void QuorViewModel::updateQuitWatch()
{
    if (!m_quitWatch) {
        return;
    }
    // Each waiting tool's bundle identifier, and the waiting id itself (a quit
    // of an app whose identifier is a waiting id counts too).
    const QSet<QString>& waiting = m_jobs.waitingAppIDs();
    QSet<QString> identifiers = waiting;
    if (m_manifest) {
        for (const CatalogApp& app : m_manifest->apps) {
            if (waiting.contains(app.id)) {
                identifiers.insert(app.bundleID);
            }
        }
    }
    m_quitWatch->setWatchedIdentifiers(identifiers);
}

void QuorViewModel::applicationDidTerminate(const QString& bundleIdentifier)
{
    if (!m_autoUpdateEnabled || !isEULAAccepted() || bundleIdentifier.isEmpty()) {
        return;
    }
    std::optional<CatalogApp> entry;
    if (m_manifest) {
        for (const CatalogApp& app : m_manifest->apps) {
            // Exact: an identifier that matches only without case is another app.
            if (app.bundleID == bundleIdentifier) {
                entry = app;
                break;
            }
        }
    }
    const QSet<QString>& waiting = m_jobs.waitingAppIDs();
    if (!waiting.contains(bundleIdentifier) && !(entry && waiting.contains(entry->id))) {
        return;
    }
    QTimer::singleShot(clampedWait(m_options.timings.quitDelay), this,
                       [this] { runSilentUpdateCycle(SilentUpdateTrigger::appQuit); });
}

// ---- The silent-update cycle ------------------------------------------------------------------

void QuorViewModel::runSilentUpdateCycle(SilentUpdateTrigger trigger, std::function<void()> done)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this,
            [this, trigger, done = std::move(done)]() mutable {
                runSilentUpdateCycle(trigger, std::move(done));
            },
            Qt::QueuedConnection);
        return;
    }
    // The two triggers differ only in how they reach the cycle.
    Q_UNUSED(trigger);
    // Guards; a second trigger while any job runs is dropped, nothing queued.
    if (!m_autoUpdateEnabled || !isEULAAccepted() || !isSlotFree() || m_isSilentUpdating) {
        if (done) {
            done();
        }
        return;
    }
    auto run = std::make_shared<SilentCycleRun>();
    run->done = std::move(done);
    // The cycle holds the job slot from its catalog fetch to its end.
    run->slotToken = acquireJobSlot(JobOwner::silentCycle);
    assign(m_isSilentUpdating, true, &QuorViewModel::isSilentUpdatingChanged);
    m_jobs.clearStopRequest();
    // On the studio channel the cycle, like the first refresh, waits for the
    // credential store's first answer: without the key its check would fail.
    whenStudioKeyKnown([this, run] { fetchForSilentCycle(run); });
}

void QuorViewModel::fetchForSilentCycle(const std::shared_ptr<SilentCycleRun>& run)
{
    run->source = jobSourceValues();
    startFetch(run->source, [this, run](std::uint64_t sequence, const FetchOutcome& outcome) {
        // A failed check changes nothing visible.
        if (!outcome.manifest) {
            finishSilentCycle(run);
            return;
        }
        if (sequence > m_publishedFetch) {
            m_publishedFetch = sequence;
            publishCatalog(*outcome.manifest, run->source.channel);
            bumpInstalledTick();
        } else {
            // A newer check (a refresh that answered first) was published while
            // this one ran; this older catalog must not overwrite it. The cycle
            // goes on with the catalog now held, and with the source values of
            // now, as a manual update of it would.
            run->source = jobSourceValues();
        }
        const QList<CatalogApp> apps = updatableApps();
        m_jobs.keepWaitingAmong(apps);
        const auto step = [this, run](const CatalogApp& app, const QuorJobRunner::StepEnded& ended) {
            auto controller = std::make_shared<QuorJobController>();
            run->stepToken
                = beginStep(app.id, controller,
                            LocalizedText(QStringLiteral("Updating ") + app.name + QStringLiteral("…"),
                                          QStringLiteral("Обновление ") + app.name + QStringLiteral("…")));
            runPipeline(app, run->source, controller, run->stepToken,
                        [this, run, app, ended](const PipelineOutcome& outcome) {
                            clearActiveState(run->stepToken);
                            if (outcome.succeeded) {
                                bumpInstalledTick();
                                assign(m_lastSilentUpdateMessage,
                                       LocalizedText(QStringLiteral("Updated ") + app.name
                                                         + QStringLiteral(" to v") + app.version,
                                                     QStringLiteral("Обновлено: ") + app.name
                                                         + QStringLiteral(" до v") + app.version),
                                       &QuorViewModel::lastSilentUpdateMessageChanged);
                                if (m_notifyOnSilentUpdate) {
                                    notifySilentUpdate(app.name, app.version);
                                }
                            } else if (outcome.cancelled) {
                                ended(QuorJobRunner::AfterStep::endWalk);
                                return;
                            }
                            // Any other failure is dropped: the pipeline wrote its own audit
                            // lines, and the tool stays updatable for the next cycle.
                            ended(QuorJobRunner::AfterStep::nextTool);
                        });
        };
        // The agreement may have been reopened for review since the cycle
        // began: then nothing more is installed.
        m_jobs.walk(
            apps, step, [this, run](const QStringList&) { finishSilentCycle(run); },
            [this] { return isEULAAccepted(); });
    });
}

void QuorViewModel::finishSilentCycle(const std::shared_ptr<SilentCycleRun>& run)
{
    clearActiveState(run->stepToken);
    releaseJobSlot(run->slotToken);
    assign(m_isSilentUpdating, false, &QuorViewModel::isSilentUpdatingChanged);
    if (run->done) {
        run->done();
    }
}
