// The user's jobs: install, update all, rollback and open, and the fields of
// the one active job.
//
// One job at a time: a job holds the job slot (its owner and a token) for its
// whole run, an update-all run also between its tools and while it skips
// running ones, a silent cycle from its catalog fetch to its end. Every other
// job is refused while the slot is held. The callbacks of each tool step carry
// that step's token, so a late callback of a finished step (or of the previous
// tool of a run) never writes the next step's fields.

#include "core/QuorError.h"
#include "platform/Bundle.h"
#include "platform/FileManager.h"
#include "platform/Files.h"
#include "state/QuorViewModel.h"
#include "state/QuorViewModelInternal.h"

#include <QFileInfo>
#include <QProcess>

// One update-all run, held by shared pointer in both the step and the finish callback of the walk.
// The source values are read once at the start, so a channel, key, folder or server changed during
// the run does not reach its later tools.
struct QuorViewModel::UpdateAllRun
{
    std::uint64_t slotToken = 0;
    SourceValues source;
    // Token of the tool begun last. It stays 0 when the walk begins no tool at all.
    std::uint64_t stepToken = 0;
};

// ---- The job slot and the active job's fields -------------------------------------------------

std::uint64_t QuorViewModel::acquireJobSlot(JobOwner owner)
{
    // Takes the slot without a check, so callers test isSlotFree() first. Slot and step tokens
    // come from the same counter: a job that gets slot token 5 gets step token 6, and the next
    // job's slot is 7.
    m_jobSlot = { owner, ++m_nextToken };
    Q_EMIT isJobActiveChanged();
    return m_jobSlot.token;
}

void QuorViewModel::releaseJobSlot(std::uint64_t token)
{
    // A release that comes after the slot has passed on does nothing: with token 7 in the slot,
    // releasing 5 leaves the newer job its hold.
    if (m_jobSlot.token != token) {
        return;
    }
    m_jobSlot = {};
    Q_EMIT isJobActiveChanged();
}

QuorViewModel::SourceValues QuorViewModel::jobSourceValues() const
{
    // Jobs pass the studio key only on the studio channel.
    return { m_channel, m_channel == QuorChannel::studioPrivate ? m_studioKey : QString(), m_localFolderPath,
             m_lanServerURL };
}

// Needs a fresh controller for each step, since the pause flag starts at false here. The token
// changes first: from then on, effects still queued under the previous token fail their comparison
// and leave the reset fields alone.
std::uint64_t QuorViewModel::beginStep(const QString& appID, std::shared_ptr<QuorJobController> controller,
                                       const LocalizedText& status)
{
    m_activeStepToken = ++m_nextToken;
    m_activeController = std::move(controller);
    assign(m_activeAppID, appID, &QuorViewModel::activeAppIDChanged);
    assign(m_activeProgress, 0.0, &QuorViewModel::activeProgressChanged);
    assign(m_activeStatus, status, &QuorViewModel::activeStatusChanged);
    // With no sample yet, canPauseActiveJob() stays false until the download reports its first
    // one.
    assign(m_activeTelemetry, std::nullopt, &QuorViewModel::activeTelemetryChanged);
    assign(m_isPaused, false, &QuorViewModel::isPausedChanged);
    return m_activeStepToken;
}

void QuorViewModel::clearActiveState(std::uint64_t stepToken)
{
    if (stepToken != m_activeStepToken) {
        // Another job's fields: not this step's to clear.
        return;
    }
    // From here the step's own late status, progress and telemetry effects no longer match, so
    // they cannot refill the cleared fields.
    m_activeStepToken = 0;
    m_activeController.reset();
    assign(m_activeAppID, std::nullopt, &QuorViewModel::activeAppIDChanged);
    assign(m_activeTelemetry, std::nullopt, &QuorViewModel::activeTelemetryChanged);
    assign(m_activeProgress, 0.0, &QuorViewModel::activeProgressChanged);
    assign(m_activeStatus, LocalizedText(), &QuorViewModel::activeStatusChanged);
    assign(m_isPaused, false, &QuorViewModel::isPausedChanged);
}

// Runs the engine's install on a background thread and hands its result to `done` on the main
// thread. `done` may capture the view model as a plain pointer, because it is called only from a
// posted effect, and those run only while the object lives.
void QuorViewModel::runPipeline(const CatalogApp& app, const SourceValues& source,
                                const std::shared_ptr<QuorJobController>& controller, std::uint64_t stepToken,
                                std::function<void(PipelineOutcome)> done)
{
    // Copied on the calling thread, so the worker uses its own function object and never reads
    // m_options.
    auto install = m_options.engine.installOrUpdate;
    auto alive = m_alive;
    runInBackground([alive, install, app, source, controller, stepToken, done = std::move(done)] {
        // One queued block per call, so the effects land in the order of the calls.
        const InstallerEngine::StatusCallback onStatus = [alive, stepToken](const LocalizedText& text) {
            QuorState::post(alive, [stepToken, text](QuorViewModel& vm) {
                // Compared when the effect runs, not when it is posted: the step may have ended
                // while the effect was waiting in the queue.
                if (vm.m_activeStepToken == stepToken) {
                    vm.assign(vm.m_activeStatus, text, &QuorViewModel::activeStatusChanged);
                }
            });
        };
        const InstallerEngine::ProgressCallback onProgress = [alive, stepToken](double fraction) {
            QuorState::post(alive, [stepToken, fraction](QuorViewModel& vm) {
                if (vm.m_activeStepToken == stepToken) {
                    vm.assign(vm.m_activeProgress, fraction, &QuorViewModel::activeProgressChanged);
                }
            });
        };
        const InstallerEngine::TelemetryCallback onTelemetry
            = [alive, stepToken](const std::optional<DownloadTelemetry>& sample) {
                  QuorState::post(alive, [stepToken, sample](QuorViewModel& vm) {
                      if (vm.m_activeStepToken != stepToken) {
                          return;
                      }
                      vm.assign(vm.m_activeTelemetry, sample, &QuorViewModel::activeTelemetryChanged);
                      if (sample) {
                          // An empty sample clears the telemetry but says nothing about pausing,
                          // so the flag keeps its last value.
                          vm.assign(vm.m_isPaused, sample->isPaused, &QuorViewModel::isPausedChanged);
                      }
                  });
              };
        PipelineOutcome outcome;
        // The install call returns when the job is over and reports failure by throwing. Both
        // handlers turn that into an outcome, so no exception leaves the worker and `done` is
        // still posted.
        try {
            install(app, source.channel, source.studioKey, source.localFolderPath, source.lanServerURL,
                    controller, onStatus, onProgress, onTelemetry);
            outcome.succeeded = true;
        } catch (const std::exception& error) {
            // A cancelled job also arrives as an exception and also fills `error`. Callers
            // therefore look at `cancelled` before they show the text.
            outcome.cancelled = isCancellation(error);
            outcome.error = localizedText(error);
        } catch (...) {
            outcome.error = LocalizedText(QStringLiteral("Unknown error"));
        }
        QuorState::post(alive, [outcome, done](QuorViewModel&) { done(outcome); });
    });
}

// ---- Install ------------------------------------------------------------------------------------

void QuorViewModel::install(const CatalogApp& app)
{
    if (!isSlotFree()) {
        return;
    }
    // The slot is taken before the step begins, so the fields of the active job change only under
    // a held slot.
    const std::uint64_t slot = acquireJobSlot(JobOwner::cardInstall);
    auto controller = std::make_shared<QuorJobController>();
    // A stop asked for during an earlier job must not count against this one.
    m_jobs.clearStopRequest();
    const std::uint64_t step = beginStep(app.id, controller, LocalizedText());
    setErrorText(std::nullopt);
    const SourceValues source = jobSourceValues();
    runPipeline(app, source, controller, step, [this, app, slot, step](const PipelineOutcome& outcome) {
        // Fields first, slot second: whoever reacts to isJobActiveChanged finds the old job's
        // fields already empty.
        clearActiveState(step);
        releaseJobSlot(slot);
        if (outcome.succeeded) {
            // Only a success takes the tool off the waiting list; after a failure or a cancel its
            // mark stays as it was.
            m_jobs.setWaiting(app.id, false);
            bumpInstalledTick();
        } else if (!outcome.cancelled) {
            setErrorText(outcome.error);
        }
    });
}

// ---- Update all ---------------------------------------------------------------------------------

void QuorViewModel::updateAll()
{
    if (!isSlotFree()) {
        return;
    }
    // The list is fixed here for the whole run. When it is empty, the slot, the stop request and
    // the error text stay untouched.
    const QList<CatalogApp> apps = updatableApps();
    if (apps.isEmpty()) {
        return;
    }
    auto run = std::make_shared<UpdateAllRun>();
    run->source = jobSourceValues();
    m_jobs.clearStopRequest();
    setErrorText(std::nullopt);
    run->slotToken = acquireJobSlot(JobOwner::updateAll);
    // Called by the walk for each tool it starts. The step only launches the pipeline and returns;
    // the walk goes on when `ended` is called from the outcome.
    const auto step = [this, run](const CatalogApp& app, const QuorJobRunner::StepEnded& ended) {
        auto controller = std::make_shared<QuorJobController>();
        run->stepToken = beginStep(app.id, controller, LocalizedText());
        runPipeline(app, run->source, controller, run->stepToken,
                    [this, ended](const PipelineOutcome& outcome) {
                        if (outcome.succeeded) {
                            // The finished tool's fields stay until the next tool begins.
                            ended(QuorJobRunner::AfterStep::nextTool);
                            return;
                        }
                        // A failure and a cancel both end the walk, but only the failure leaves an
                        // error text, which finishUpdateAll() then keeps.
                        if (!outcome.cancelled) {
                            setErrorText(outcome.error);
                        }
                        ended(QuorJobRunner::AfterStep::endWalk);
                    });
    };
    m_jobs.walk(apps, step,
                [this, run](const QStringList& skippedNames) { finishUpdateAll(run, skippedNames); });
}

void QuorViewModel::finishUpdateAll(const std::shared_ptr<UpdateAllRun>& run, const QStringList& skippedNames)
{
    // Clears the fields the last successful tool left standing, or those of the tool that failed
    // or was cancelled.
    clearActiveState(run->stepToken);
    releaseJobSlot(run->slotToken);
    // Raised even after a failure, since earlier tools of the run may have been updated.
    bumpInstalledTick();
    // The skipped names are the least urgent message: updateAll() emptied the error text, so one
    // present now was set since and must not be overwritten. After a stop the user is not told
    // about skipped tools.
    if (!skippedNames.isEmpty() && !m_errorText && !m_jobs.stopRequested()) {
        const QString names = skippedNames.join(QStringLiteral(", "));
        setErrorText(LocalizedText(QStringLiteral("Skipped running app(s): ") + names
                                       + QStringLiteral(". Close them and Quor will update automatically."),
                                   QStringLiteral("Пропущены запущенные утилиты: ") + names
                                       + QStringLiteral(". Закройте их — Quor обновит их автоматически.")));
    }
}

// ---- Rollback, open, reveal -------------------------------------------------------------------

void QuorViewModel::rollback(const CatalogApp& app)
{
    try {
        InstallerEngine::rollback(app);
    } catch (const std::exception& error) {
        setErrorText(localizedText(error));
        return;
    }
    // Reached only on success; a failed rollback leaves the tick alone and shows its reason.
    bumpInstalledTick();
    setErrorText(std::nullopt);
}

void QuorViewModel::openApp(const CatalogApp& app)
{
    const std::optional<QString> bundle = installedAppURL(app);
    if (!bundle) {
        return;
    }
    const auto info = platform::readInfoPlist(*bundle);
    // A missing Info.plist or a missing key both become an empty name, which then goes through the
    // same check as a real one.
    const QString name
        = info ? info->string(QStringLiteral("CFBundleExecutable")).value_or(QString()) : QString();
    // The executable is one name inside Contents/MacOS, never a path.
    if (!platform::isSingleSafeName(name)) {
        return;
    }
    const QString executable = *bundle + QStringLiteral("/Contents/MacOS/") + name;
    // Directories usually carry the execute bit too, so isExecutable() alone would let one
    // through.
    if (!QFileInfo(executable).isExecutable() || !QFileInfo(executable).isFile()) {
        return;
    }
    // Detached, so the tool keeps running after Quor quits; the bundle is its working directory.
    QProcess::startDetached(executable, {}, *bundle);
}

void QuorViewModel::revealInstalledApp(const CatalogApp& app)
{
    if (const std::optional<QString> bundle = installedAppURL(app)) {
        platform::revealInFileManager(*bundle);
    }
}

void QuorViewModel::openAppsFolder()
{
    try {
        InstallerEngine::ensureDirectories();
    } catch (const std::exception&) {
        // Shown anyway: the file manager then names what is missing.
    }
    platform::revealInFileManager(appsFolderPath());
}

// ---- Pause, resume, cancel ----------------------------------------------------------------------

void QuorViewModel::pauseActiveJob()
{
    if (!m_activeController) {
        return;
    }
    m_activeController->pause();
    // What the controller did, not what was asked: a cancelled job stays unpaused.
    assign(m_isPaused, m_activeController->isPaused(), &QuorViewModel::isPausedChanged);
}

void QuorViewModel::resumeActiveJob()
{
    if (!m_activeController) {
        return;
    }
    // As with pausing, the flag is read back from the controller instead of being set to false
    // outright.
    m_activeController->resume();
    assign(m_isPaused, m_activeController->isPaused(), &QuorViewModel::isPausedChanged);
}

void QuorViewModel::togglePauseActiveJob()
{
    if (!m_activeController) {
        return;
    }
    // Asks the controller, not m_isPaused, which a queued telemetry sample may still change.
    if (m_activeController->isPaused()) {
        resumeActiveJob();
    } else {
        pauseActiveJob();
    }
}

bool QuorViewModel::pauseOfferedAt(double fraction, bool hasDownloadSample)
{
    // The bound is exclusive: with a sample, 0.65 offers the pause and 0.66 does not. Without a
    // sample no fraction does.
    return hasDownloadSample && fraction < 0.66;
}

bool QuorViewModel::canPauseActiveJob() const
{
    return m_activeAppID && pauseOfferedAt(m_activeProgress, m_activeTelemetry.has_value());
}

bool QuorViewModel::isPlacingActiveJob() const
{
    // The bound is inclusive, so the state begins exactly at kPlacingFraction. The app ID test
    // keeps it false while no job is shown.
    return m_activeAppID && m_activeProgress >= InstallerEngine::kPlacingFraction;
}

void QuorViewModel::cancelActiveJob()
{
    // The stop request comes first and needs no controller. Between two tools of a run the
    // controller still belongs to the finished one, so cancelling it alone would not stop the
    // walk. Fields and slot are not touched here: the job's own outcome clears them.
    m_jobs.requestStop();
    if (m_activeController) {
        m_activeController->cancel();
    }
}
