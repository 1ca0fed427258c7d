#pragma once

// The one state object of the running application. It holds the verified
// catalog in memory, the one running job, the background updates, the login
// item and the persisted settings, and publishes each change to the views:
// every published field is a property whose change signal is emitted on every
// assignment, also of an equal value (views coalesce). Fields change on the
// main thread only; background work posts its results there.
//
// Views reach everything through this object: its properties, signals and
// operations. They never call the engine's download or platform code.

#include "core/CatalogModels.h"
#include "core/Localization.h"
#include "installer/InstallerEngine.h"
#include "state/DefaultsStore.h"
#include "state/LoginItemHelper.h"
#include "state/QuorJobRunner.h"
#include "state/QuorSettings.h"
#include "state/QuorStateOptions.h"
#include "state/ToolModel.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QuitWatch;
class StudioKeyStore;
struct QuorStateAlive;

// What started a silent-update cycle.
enum class SilentUpdateTrigger
{
    schedule,
    appQuit
};

class QuorViewModel : public QObject
{
    Q_OBJECT

    // Catalog
    Q_PROPERTY(std::optional<CatalogManifest> manifest READ manifest NOTIFY manifestChanged)
    Q_PROPERTY(bool verifiedEd25519 READ verifiedEd25519 NOTIFY verifiedEd25519Changed)
    Q_PROPERTY(QString verificationMessage READ verificationMessage NOTIFY verificationMessageChanged)
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY isRefreshingChanged)
    // Running job
    Q_PROPERTY(std::optional<QString> activeAppID READ activeAppID NOTIFY activeAppIDChanged)
    Q_PROPERTY(double activeProgress READ activeProgress NOTIFY activeProgressChanged)
    Q_PROPERTY(QString activeStatus READ activeStatus NOTIFY activeStatusChanged)
    Q_PROPERTY(
        std::optional<DownloadTelemetry> activeTelemetry READ activeTelemetry NOTIFY activeTelemetryChanged)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY isPausedChanged)
    Q_PROPERTY(std::optional<QString> errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(qint64 installedTick READ installedTick NOTIFY installedTickChanged)
    // Background updates
    Q_PROPERTY(bool isSilentUpdating READ isSilentUpdating NOTIFY isSilentUpdatingChanged)
    Q_PROPERTY(std::optional<QDateTime> lastCheckDate READ lastCheckDate NOTIFY lastCheckDateChanged)
    Q_PROPERTY(std::optional<QString> lastSilentUpdateMessage READ lastSilentUpdateMessage NOTIFY
                   lastSilentUpdateMessageChanged)
    Q_PROPERTY(
        QSet<QString> waitingForQuitAppIDs READ waitingForQuitAppIDs NOTIFY waitingForQuitAppIDsChanged)
    // Login item
    Q_PROPERTY(LoginItemStatus loginItemStatus READ loginItemStatus NOTIFY loginItemStatusChanged)
    Q_PROPERTY(std::optional<QString> loginItemError READ loginItemError NOTIFY loginItemErrorChanged)
    // Settings
    Q_PROPERTY(QuorChannel channel READ channel WRITE setChannel NOTIFY channelChanged)
    Q_PROPERTY(QString studioKey READ studioKey WRITE setStudioKey NOTIFY studioKeyChanged)
    Q_PROPERTY(
        QString localFolderPath READ localFolderPath WRITE setLocalFolderPath NOTIFY localFolderPathChanged)
    Q_PROPERTY(QString lanServerURL READ lanServerURL WRITE setLanServerURL NOTIFY lanServerURLChanged)
    Q_PROPERTY(bool autoUpdateEnabled READ autoUpdateEnabled WRITE setAutoUpdateEnabled NOTIFY
                   autoUpdateEnabledChanged)
    Q_PROPERTY(qint64 autoUpdateIntervalMinutes READ autoUpdateIntervalMinutes WRITE
                   setAutoUpdateIntervalMinutes NOTIFY autoUpdateIntervalMinutesChanged)
    Q_PROPERTY(bool minimizeToTrayOnClose READ minimizeToTrayOnClose WRITE setMinimizeToTrayOnClose NOTIFY
                   minimizeToTrayOnCloseChanged)
    Q_PROPERTY(bool startMinimizedInTray READ startMinimizedInTray WRITE setStartMinimizedInTray NOTIFY
                   startMinimizedInTrayChanged)
    Q_PROPERTY(bool notifyOnSilentUpdate READ notifyOnSilentUpdate WRITE setNotifyOnSilentUpdate NOTIFY
                   notifyOnSilentUpdateChanged)
    // Beyond the fields above: why the studio key could not be kept in the
    // credential store (the settings sheet shows it), and whether any job holds
    // the job slot (a card install, an update-all run or a silent cycle, also
    // between its tools).
    Q_PROPERTY(std::optional<QString> studioKeyStorageMessage READ studioKeyStorageMessage NOTIFY
                   studioKeyStorageMessageChanged)
    Q_PROPERTY(bool isJobActive READ isJobActive NOTIFY isJobActiveChanged)

public:
    // Reads the settings and the studio key, starts the first refresh, the
    // quit watch and the scheduler. Create one per run, on the main thread.
    explicit QuorViewModel(QObject* parent = nullptr);
    explicit QuorViewModel(QuorStateOptions options, QObject* parent = nullptr);
    ~QuorViewModel() override;

    // ---- Published fields ----------------------------------------------------
    // The verification message, the active job's status line, the banner's
    // error and the last silent update's result line are kept as what
    // happened, in every language. A view words them in its own language each
    // time it shows them, and again when the language changes; the forms
    // without a language word them in the holder's current one.
    const std::optional<CatalogManifest>& manifest() const { return m_manifest; }
    bool verifiedEd25519() const { return m_verifiedEd25519; }
    QString verificationMessage() const { return verificationMessage(L10n::shared().language()); }
    QString verificationMessage(AppLanguage language) const { return m_verificationMessage.text(language); }
    bool isRefreshing() const { return m_isRefreshing; }
    const std::optional<QString>& activeAppID() const { return m_activeAppID; }
    double activeProgress() const { return m_activeProgress; }
    QString activeStatus() const { return activeStatus(L10n::shared().language()); }
    QString activeStatus(AppLanguage language) const { return m_activeStatus.text(language); }
    const std::optional<DownloadTelemetry>& activeTelemetry() const { return m_activeTelemetry; }
    bool isPaused() const { return m_isPaused; }
    std::optional<QString> errorText() const { return errorText(L10n::shared().language()); }
    std::optional<QString> errorText(AppLanguage language) const { return wording(m_errorText, language); }
    qint64 installedTick() const { return m_installedTick; }
    bool isSilentUpdating() const { return m_isSilentUpdating; }
    const std::optional<QDateTime>& lastCheckDate() const { return m_lastCheckDate; }
    std::optional<QString> lastSilentUpdateMessage() const
    {
        return lastSilentUpdateMessage(L10n::shared().language());
    }
    std::optional<QString> lastSilentUpdateMessage(AppLanguage language) const
    {
        return wording(m_lastSilentUpdateMessage, language);
    }
    const QSet<QString>& waitingForQuitAppIDs() const { return m_jobs.waitingAppIDs(); }
    LoginItemStatus loginItemStatus() const { return m_loginItemStatus; }
    std::optional<QString> loginItemError() const { return loginItemError(L10n::shared().language()); }
    std::optional<QString> loginItemError(AppLanguage language) const
    {
        return wording(m_loginItemError, language);
    }
    QuorChannel channel() const { return m_channel; }
    const QString& studioKey() const { return m_studioKey; }
    const QString& localFolderPath() const { return m_localFolderPath; }
    const QString& lanServerURL() const { return m_lanServerURL; }
    bool autoUpdateEnabled() const { return m_autoUpdateEnabled; }
    qint64 autoUpdateIntervalMinutes() const { return m_autoUpdateIntervalMinutes; }
    bool minimizeToTrayOnClose() const { return m_minimizeToTrayOnClose; }
    bool startMinimizedInTray() const { return m_startMinimizedInTray; }
    bool notifyOnSilentUpdate() const { return m_notifyOnSilentUpdate; }
    std::optional<QString> studioKeyStorageMessage() const
    {
        return studioKeyStorageMessage(L10n::shared().language());
    }
    std::optional<QString> studioKeyStorageMessage(AppLanguage language) const
    {
        return wording(m_studioKeyStorageMessage, language);
    }
    bool isJobActive() const { return m_jobSlot.owner != JobOwner::none; }

    // ---- Settings: each assignment stores the value (also an equal one) and
    // runs its follow-up steps ----------------------------------------------
    void setChannel(QuorChannel channel);
    // Kept in the credential store, never in the settings file.
    void setStudioKey(const QString& studioKey);
    void setLocalFolderPath(const QString& path);
    void setLanServerURL(const QString& url);
    void setAutoUpdateEnabled(bool enabled);
    void setAutoUpdateIntervalMinutes(qint64 minutes);
    void setMinimizeToTrayOnClose(bool enabled);
    void setStartMinimizedInTray(bool enabled);
    void setNotifyOnSilentUpdate(bool enabled);

    // The defaults store every setting is written through: the one handed in
    // by the options, else the state object's own. Views write no key
    // themselves; they assign the fields above or call acceptEULA() and
    // reviewEULA().
    DefaultsStore& defaults() { return m_settings.store(); }
    const QuorTimings& timings() const { return m_options.timings; }

    // ---- Catalog and derived values ----------------------------------------
    // Fetches and verifies the catalog off the main thread and publishes the
    // result on it. Refreshes may overlap; only the newest-started result is
    // applied, and isRefreshing stays true while any of them runs. `done`
    // (optional) runs on the main thread once this refresh has ended.
    void refresh(std::function<void()> done = {});
    // Catalog order; the portal's own entry is never listed. Read from the
    // disk at each call (the jobs and the silent cycle decide by them); the
    // views read the tool model instead.
    QList<CatalogApp> updatableApps() const;
    QList<CatalogApp> installedApps() const;
    // The catalog's tools with their installed state as of the last
    // installed-state tick, and the waiting and active flags as they are now.
    ToolModel& tools() { return m_tools; }
    const ToolModel& tools() const { return m_tools; }
    // CFBundleShortVersionString of the running bundle, else "1.3.1".
    static QString appVersionString();
    // The stored agreement version equals the current one exactly.
    bool isEULAAccepted() const;
    static QString currentEULAVersion();
    // The verification badge for a channel, in every language and in one.
    static LocalizedText verifiedBadge(QuorChannel channel);
    static QString verifiedBadgeText(QuorChannel channel, AppLanguage language);

    // The installed state of one tool, read from disk at each call.
    static std::optional<QString> installedVersion(const CatalogApp& app);
    static std::optional<QString> installedAppURL(const CatalogApp& app);
    static bool hasRollback(const CatalogApp& app);
    // The catalog entry of the portal itself (bundle identifiers compared without case).
    static bool isOwnEntry(const CatalogApp& app);
    // Installed with a readable version below the catalog's and available.
    static bool isUpdatable(const CatalogApp& app);
    // The display name of the active job: its catalog name, else its id.
    QString activeAppName() const;
    // ~/Applications/Zarvelline.
    static QString appsFolderPath();

    // ---- Jobs ----------------------------------------------------------------
    // Installs or updates one tool; refused silently while any job is active.
    void install(const CatalogApp& app);
    // Updates every updatable tool that is not running, one after the other.
    void updateAll();
    // Swaps the installed copy with its rollback copy; synchronous.
    void rollback(const CatalogApp& app);
    // Runs the installed copy's executable detached; nothing when not installed.
    void openApp(const CatalogApp& app);
    // Selects the installed copy in the file manager; nothing when not installed.
    void revealInstalledApp(const CatalogApp& app);
    // Creates the install folder and its rollback folder when missing (a
    // failure is ignored) and shows it in the file manager.
    void openAppsFolder();

    // Pause and resume act on the active job's controller; isPaused then shows
    // what the controller reports, not what was asked.
    void pauseActiveJob();
    void resumeActiveJob();
    // Resumes a paused job and pauses a running one, by the controller's own flag.
    void togglePauseActiveJob();
    // Pause and resume are offered while a download sample exists and the
    // fraction is below 0.66: past it the download has ended and the checksum
    // and later steps cannot be paused.
    bool canPauseActiveJob() const;
    static bool pauseOfferedAt(double fraction, bool hasDownloadSample);
    // The active job is moving its verified bundle into place; the process
    // must not end until the job does.
    bool isPlacingActiveJob() const;
    // The cancel buttons: stops an update-all run or a silent cycle after the
    // current tool and cancels the current tool's pipeline.
    void cancelActiveJob();
    // The banner's dismiss button.
    void dismissError();

    // ---- Background updates, notifications, login item ----------------------
    void startBackgroundScheduler();
    // Whether a scheduler task exists (silent updates on).
    bool hasSchedulerTask() const { return m_schedulerActive; }
    // The wait the scheduler's timer was last set to: the first tick's, then the period.
    std::chrono::milliseconds schedulerWait() const { return m_schedulerTimer.intervalAsDuration(); }
    // One silent-update cycle; returns at once when its guards refuse. `done`
    // (optional) runs on the main thread when the cycle has ended or was refused.
    void runSilentUpdateCycle(SilentUpdateTrigger trigger, std::function<void()> done = {});
    // The quit watch's notice: the last process of the app with this bundle
    // identifier has exited.
    void applicationDidTerminate(const QString& bundleIdentifier);

    // The agreement gate's Accept: stores the current agreement version (the
    // window shows its body at once), then runs onEULAAccepted().
    void acceptEULA();
    // Called right after the accepted version was stored.
    void onEULAAccepted();
    // The security sheet's Review EULA: stores the empty version, which brings
    // the agreement gate back and keeps silent cycles from running until the
    // agreement is accepted again.
    void reviewEULA();
    void refreshLoginItemStatus();
    void setLaunchAtLogin(bool enabled);

    // Waits (at most the credential store's time-out) until the last studio-key
    // write has been answered. For the quit path.
    void flushPendingWrites();

Q_SIGNALS:
    void manifestChanged();
    void verifiedEd25519Changed();
    void verificationMessageChanged();
    void isRefreshingChanged();
    void activeAppIDChanged();
    void activeProgressChanged();
    void activeStatusChanged();
    void activeTelemetryChanged();
    void isPausedChanged();
    void errorTextChanged();
    void installedTickChanged();
    void isSilentUpdatingChanged();
    void lastCheckDateChanged();
    void lastSilentUpdateMessageChanged();
    void waitingForQuitAppIDsChanged();
    void loginItemStatusChanged();
    void loginItemErrorChanged();
    void channelChanged();
    void studioKeyChanged();
    void localFolderPathChanged();
    void lanServerURLChanged();
    void autoUpdateEnabledChanged();
    void autoUpdateIntervalMinutesChanged();
    void minimizeToTrayOnCloseChanged();
    void startMinimizedInTrayChanged();
    void notifyOnSilentUpdateChanged();
    void studioKeyStorageMessageChanged();
    void isJobActiveChanged();
    // The stored agreement version was written (accepted or cleared).
    void eulaAcceptanceChanged();

private:
    enum class JobOwner
    {
        none,
        cardInstall,
        updateAll,
        silentCycle
    };
    struct JobSlot
    {
        JobOwner owner = JobOwner::none;
        std::uint64_t token = 0;
    };
    struct SourceValues
    {
        QuorChannel channel = QuorChannel::publicRelease;
        QString studioKey;
        QString localFolderPath;
        QString lanServerURL;
    };
    // The outcome of one engine call made off the main thread.
    struct FetchOutcome
    {
        std::optional<CatalogManifest> manifest;
        LocalizedText error;
    };
    struct PipelineOutcome
    {
        bool succeeded = false;
        bool cancelled = false;
        LocalizedText error;
    };
    struct UpdateAllRun;
    struct SilentCycleRun;

    // Construction
    void readSettings();
    void readStudioKey();
    void startFirstRefresh();
    // Runs `next` once the studio key is known (the credential store answered
    // its first read, or the key was assigned); at once off the studio channel.
    void whenStudioKeyKnown(std::function<void()> next);
    void studioKeyIsKnown();
    void removeLeftOverJobFolders();

    // Publishing: every assignment emits, also of an equal value.
    template<typename T, typename U> void assign(T& field, U&& value, void (QuorViewModel::*signal)())
    {
        field = std::forward<U>(value);
        Q_EMIT(this->*signal)();
    }
    void setErrorText(std::optional<LocalizedText> text);
    static std::optional<QString> wording(const std::optional<LocalizedText>& text, AppLanguage language)
    {
        return text ? std::optional<QString>(text->text(language)) : std::nullopt;
    }
    void bumpInstalledTick();

    // Work off the main thread; `done` runs on the main thread while the object lives.
    void runInBackground(std::function<void()> work);
    void postToMain(std::function<void(QuorViewModel&)> effect) const;
    void startFetch(const SourceValues& source,
                    std::function<void(std::uint64_t sequence, FetchOutcome)> done);
    void publishCatalog(const CatalogManifest& manifest, QuorChannel fetchedChannel);
    void runPipeline(const CatalogApp& app, const SourceValues& source,
                     const std::shared_ptr<QuorJobController>& controller, std::uint64_t stepToken,
                     std::function<void(PipelineOutcome)> done);

    // The job slot and the active job's fields
    std::uint64_t acquireJobSlot(JobOwner owner);
    void releaseJobSlot(std::uint64_t token);
    bool isSlotFree() const { return !m_activeAppID && m_jobSlot.owner == JobOwner::none; }
    SourceValues jobSourceValues() const;
    std::uint64_t beginStep(const QString& appID, std::shared_ptr<QuorJobController> controller,
                            const LocalizedText& status);
    // Clears the active-job fields, only while they belong to `stepToken`.
    void clearActiveState(std::uint64_t stepToken);
    void finishUpdateAll(const std::shared_ptr<UpdateAllRun>& run, const QStringList& skippedNames);
    void fetchForSilentCycle(const std::shared_ptr<SilentCycleRun>& run);
    void finishSilentCycle(const std::shared_ptr<SilentCycleRun>& run);

    // Background
    void restartScheduler();
    void schedulerTick(std::uint64_t generation);
    void updateQuitWatch();

    // Notifications and login item, for the bundle this program counts as running from.
    void requestNotificationPermissionIfNeeded();
    void notifySilentUpdate(const QString& appName, const QString& version);
    void studioKeyWritten(const QString& key, const QString& error);

    QuorStateOptions m_options;
    QString m_appBundle;
    // Only when the options handed no store in.
    std::unique_ptr<DefaultsStore> m_ownDefaults;
    QuorSettings m_settings;
    std::shared_ptr<QuorStateAlive> m_alive;
    ToolModel m_tools;

    std::optional<CatalogManifest> m_manifest;
    bool m_verifiedEd25519 = false;
    LocalizedText m_verificationMessage;
    bool m_isRefreshing = false;
    std::optional<QString> m_activeAppID;
    double m_activeProgress = 0;
    LocalizedText m_activeStatus;
    std::optional<DownloadTelemetry> m_activeTelemetry;
    bool m_isPaused = false;
    std::optional<LocalizedText> m_errorText;
    qint64 m_installedTick = 0;
    bool m_isSilentUpdating = false;
    std::optional<QDateTime> m_lastCheckDate;
    std::optional<LocalizedText> m_lastSilentUpdateMessage;
    LoginItemStatus m_loginItemStatus = LoginItemStatus::unavailable;
    std::optional<LocalizedText> m_loginItemError;
    QuorChannel m_channel = QuorChannel::publicRelease;
    QString m_studioKey;
    QString m_localFolderPath;
    QString m_lanServerURL;
    bool m_autoUpdateEnabled = true;
    qint64 m_autoUpdateIntervalMinutes = 60;
    bool m_minimizeToTrayOnClose = true;
    bool m_startMinimizedInTray = false;
    bool m_notifyOnSilentUpdate = true;
    std::optional<LocalizedText> m_studioKeyStorageMessage;

    // Plain fields, main thread only.
    std::shared_ptr<QuorJobController> m_activeController;
    // The walk of update-all and the silent cycle, the stop request of the
    // cancel buttons and the waiting list (published as waitingForQuitAppIDs).
    QuorJobRunner m_jobs;
    JobSlot m_jobSlot;
    std::uint64_t m_nextToken = 0;
    // The tool step whose callbacks may write the active-job fields (0: none).
    std::uint64_t m_activeStepToken = 0;

    QTimer m_schedulerTimer;
    std::uint64_t m_schedulerGeneration = 0;
    bool m_schedulerActive = false;
    std::unique_ptr<QuitWatch> m_quitWatch;
    std::unique_ptr<StudioKeyStore> m_keyStore;
    // The studio key was assigned before the credential store answered the first read.
    bool m_studioKeyAssigned = false;
    bool m_studioKeyKnown = false;
    std::vector<std::function<void()>> m_afterStudioKeyKnown;
    bool m_firstRefreshStarted = false;
    bool m_firstRefreshDeferred = false;

    // Catalog fetches, numbered in the order they start; a result older than
    // the last one published is dropped.
    std::uint64_t m_fetchSequence = 0;
    std::uint64_t m_publishedFetch = 0;
    int m_refreshesRunning = 0;
};
