// The state object: construction, the settings and their follow-up steps, the
// catalog refresh and the derived lists, the login item and the studio key.

#include "state/QuorViewModel.h"

#include "config/QuorBuildConfig.h"
#include "core/QuorError.h"
#include "platform/Bundle.h"
#include "state/JobFolderCleanup.h"
#include "state/QuitWatch.h"
#include "state/QuorNotifier.h"
#include "state/QuorViewModelInternal.h"
#include "state/StudioKeyStore.h"

#include <QPointer>
#include <QThread>
#include <thread>

namespace QuorState {

// Hands an effect from whatever thread calls it to the state object's thread. The object is looked
// up twice through the shared block: once here, to have a receiver for the queued call, and once
// when the effect is due.
void post(const std::shared_ptr<QuorStateAlive>& alive, std::function<void(QuorViewModel&)> effect)
{
    // Held until the call is queued, not just for the null test: the destructor takes the same
    // lock before it clears the pointer, so the object cannot go between the test and
    // invokeMethod.
    std::lock_guard guard(alive->lock);
    QuorViewModel* vm = alive->vm;
    if (vm == nullptr) {
        return;
    }
    // Queued to the object itself: an effect still waiting when the object goes
    // is discarded with it, and one that comes due during the tear-down is dropped.
    QMetaObject::invokeMethod(
        vm,
        [alive, effect = std::move(effect)] {
            // The pointer is copied out under the lock, but the effect runs without it, so an
            // effect may call post() itself without taking the lock twice.
            QuorViewModel* target = nullptr;
            {
                std::lock_guard guard(alive->lock);
                target = alive->vm;
            }
            if (target != nullptr) {
                effect(*target);
            }
        },
        Qt::QueuedConnection);
}

} // namespace QuorState

namespace {

LocalizedText storageFailureMessage(const QString& reason)
{
    return LocalizedText(
        QStringLiteral(
            "The studio key could not be saved in the keyring (%1). It is kept for this session only.")
            .arg(reason),
        QStringLiteral(
            "Ключ студии не удалось сохранить в связке ключей (%1). Он сохранится только до выхода из "
            "программы.")
            .arg(reason));
}

LocalizedText readFailureMessage(const QString& reason)
{
    return LocalizedText(
        QStringLiteral("The studio key could not be read from the keyring (%1).").arg(reason),
        QStringLiteral("Не удалось прочитать ключ студии из связки ключей (%1).").arg(reason));
}

} // namespace

// ---- Construction and tear-down ------------------------------------------------------

QuorViewModel::QuorViewModel(QObject* parent)
    : QuorViewModel(QuorStateOptions {}, parent)
{
}

QuorViewModel::QuorViewModel(QuorStateOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_ownDefaults(m_options.defaults ? nullptr : std::make_unique<DefaultsStore>())
    , m_settings(m_options.defaults ? *m_options.defaults : *m_ownDefaults)
    , m_alive(std::make_shared<QuorStateAlive>())
{
    m_alive->vm = this;
    // Before any view connects: a view told of a change reads rows that have it.
    connect(this, &QuorViewModel::waitingForQuitAppIDsChanged, this,
            [this] { m_tools.setWaitingIDs(waitingForQuitAppIDs()); });
    connect(this, &QuorViewModel::activeAppIDChanged, this, [this] { m_tools.setActiveID(m_activeAppID); });
    m_appBundle = m_options.appBundlePath.value_or(LoginItemHelper::runningAppBundle());
    if (m_options.removeLeftOverJobFolders) {
        removeLeftOverJobFolders();
    }

    // The published fields start at their initial values (the members'); the
    // login-item state is mapped first, then the settings are read.
    m_loginItemStatus = LoginItemHelper::statusForBundle(m_appBundle);
    readSettings();

    connect(&m_settings.store(), &DefaultsStore::valueChanged, this, [this](const QString& key) {
        if (key == QLatin1String(QuorSettingsKeys::eulaAcceptedVersion)) {
            Q_EMIT eulaAcceptanceChanged();
        }
    });

    if (m_autoUpdateEnabled && m_notifyOnSilentUpdate && isEULAAccepted()) {
        requestNotificationPermissionIfNeeded();
    }

    // The first refresh runs at every start. On the studio channel it waits
    // for the credential store's answer (bounded by its time-out), so that it
    // does not go out without the key.
    if (m_channel != QuorChannel::studioPrivate) {
        startFirstRefresh();
    } else {
        // Shown as running from now on, so the window shows the loading state.
        m_firstRefreshDeferred = true;
        ++m_refreshesRunning;
        m_isRefreshing = true;
    }

    m_quitWatch = std::make_unique<QuitWatch>(m_options.timings.quitRescan);
    connect(m_quitWatch.get(), &QuitWatch::applicationTerminated, this,
            &QuorViewModel::applicationDidTerminate);
    connect(&m_jobs, &QuorJobRunner::waitingChanged, this, [this] {
        Q_EMIT waitingForQuitAppIDsChanged();
        updateQuitWatch();
    });
    m_schedulerTimer.setSingleShot(true);
    connect(&m_schedulerTimer, &QTimer::timeout, this, [this] { schedulerTick(m_schedulerGeneration); });
    startBackgroundScheduler();
}

// Cuts the object off from its detached threads first. They share ownership of the block behind
// m_alive, so a thread that finishes later still finds a valid lock, sees the null pointer and
// drops its result.
QuorViewModel::~QuorViewModel()
{
    {
        std::lock_guard guard(m_alive->lock);
        m_alive->vm = nullptr;
    }
    m_schedulerTimer.stop();
    m_quitWatch.reset();
    // A key write still queued goes on without the object and the store then
    // deletes itself; the quit path waits for it through flushPendingWrites().
    if (m_keyStore) {
        m_keyStore.release()->finishAndDelete();
    }
}

void QuorViewModel::readSettings()
{
    m_channel = m_settings.channel();
    readStudioKey();
    m_localFolderPath = m_settings.localFolderPath();
    m_lanServerURL = m_settings.lanServerURL();
    m_autoUpdateEnabled = m_settings.autoUpdateEnabled();
    m_autoUpdateIntervalMinutes = m_settings.autoUpdateIntervalMinutes();
    m_minimizeToTrayOnClose = m_settings.minimizeToTrayOnClose();
    m_startMinimizedInTray = m_settings.startMinimizedInTray();
    m_notifyOnSilentUpdate = m_settings.notifyOnSilentUpdate();
}

void QuorViewModel::readStudioKey()
{
    m_keyStore = std::make_unique<StudioKeyStore>(m_options.keychainService, m_options.keychainAccount,
                                                  m_options.timings.keychainTimeout);
    connect(m_keyStore.get(), &StudioKeyStore::writeFinished, this, &QuorViewModel::studioKeyWritten);

    // Until the credential store has confirmed that it holds the key, an
    // earlier version's defaults entry stays the key's source.
    const std::optional<QString> legacy = m_settings.legacyStudioKey();
    m_studioKey = legacy.value_or(QString());

    // The store may outlive the object (a write still queued at the tear-down).
    QPointer<QuorViewModel> self(this);
    m_keyStore->read([this, self, legacy](const StudioKeyStore::ReadResult& result) {
        if (!self) {
            return;
        }
        if (!m_studioKeyAssigned) {
            switch (result.outcome) {
            case StudioKeyStore::ReadOutcome::found:
                assign(m_studioKey, result.key, &QuorViewModel::studioKeyChanged);
                // The store holds the key: no copy in the clear stays behind.
                m_settings.removeLegacyStudioKey();
                break;
            case StudioKeyStore::ReadOutcome::notFound:
                if (legacy) {
                    // Moved into the store; the entry goes once the write is confirmed.
                    m_keyStore->write(*legacy);
                }
                break;
            case StudioKeyStore::ReadOutcome::failed:
                assign(m_studioKeyStorageMessage, readFailureMessage(result.reason),
                       &QuorViewModel::studioKeyStorageMessageChanged);
                break;
            }
        }
        startFirstRefresh();
        studioKeyIsKnown();
    });
}

void QuorViewModel::whenStudioKeyKnown(std::function<void()> next)
{
    if (m_studioKeyKnown || m_channel != QuorChannel::studioPrivate) {
        next();
        return;
    }
    m_afterStudioKeyKnown.push_back(std::move(next));
}

void QuorViewModel::studioKeyIsKnown()
{
    m_studioKeyKnown = true;
    for (auto& next : std::exchange(m_afterStudioKeyKnown, {})) {
        next();
    }
}

// Called by the constructor or by the key store's answer, whichever applies first; the flag lets
// one refresh through.
void QuorViewModel::startFirstRefresh()
{
    if (m_firstRefreshStarted) {
        return;
    }
    m_firstRefreshStarted = true;
    if (m_firstRefreshDeferred) {
        m_firstRefreshDeferred = false;
        --m_refreshesRunning;
    }
    refresh();
}

void QuorViewModel::removeLeftOverJobFolders()
{
    // What an interrupted placement or rollback left in the install folders:
    // a few renames, done before any job can start.
    InstallerEngine::removeLeftovers();
    // Job folders may be large: removed on a worker thread.
    JobFolderCleanup::removeLeftOversInBackground();
}

// ---- Settings -------------------------------------------------------------------------

void QuorViewModel::setChannel(QuorChannel channel)
{
    assign(m_channel, channel, &QuorViewModel::channelChanged);
    m_settings.setChannel(m_channel);
}

void QuorViewModel::setStudioKey(const QString& studioKey)
{
    m_studioKeyAssigned = true;
    assign(m_studioKey, studioKey, &QuorViewModel::studioKeyChanged);
    m_keyStore->write(m_studioKey);
    studioKeyIsKnown();
}

void QuorViewModel::studioKeyWritten(const QString& key, const QString& error)
{
    if (key != m_studioKey) {
        // An older value; the newer one's answer decides what is shown.
        return;
    }
    if (!error.isEmpty()) {
        // Kept in memory for this run; never written anywhere in the clear.
        assign(m_studioKeyStorageMessage, storageFailureMessage(error),
               &QuorViewModel::studioKeyStorageMessageChanged);
        return;
    }
    if (m_studioKeyStorageMessage) {
        assign(m_studioKeyStorageMessage, std::nullopt, &QuorViewModel::studioKeyStorageMessageChanged);
    }
    m_settings.removeLegacyStudioKey();
}

void QuorViewModel::setLocalFolderPath(const QString& path)
{
    assign(m_localFolderPath, path, &QuorViewModel::localFolderPathChanged);
    m_settings.setLocalFolderPath(m_localFolderPath);
}

void QuorViewModel::setLanServerURL(const QString& url)
{
    assign(m_lanServerURL, url, &QuorViewModel::lanServerURLChanged);
    m_settings.setLanServerURL(m_lanServerURL);
}

void QuorViewModel::setAutoUpdateEnabled(bool enabled)
{
    assign(m_autoUpdateEnabled, enabled, &QuorViewModel::autoUpdateEnabledChanged);
    m_settings.setAutoUpdateEnabled(m_autoUpdateEnabled);
    if (!m_autoUpdateEnabled) {
        m_jobs.clearWaiting();
    } else {
        requestNotificationPermissionIfNeeded();
    }
    restartScheduler();
}

void QuorViewModel::setAutoUpdateIntervalMinutes(qint64 minutes)
{
    assign(m_autoUpdateIntervalMinutes, minutes, &QuorViewModel::autoUpdateIntervalMinutesChanged);
    m_settings.setAutoUpdateIntervalMinutes(m_autoUpdateIntervalMinutes);
    restartScheduler();
}

void QuorViewModel::setMinimizeToTrayOnClose(bool enabled)
{
    assign(m_minimizeToTrayOnClose, enabled, &QuorViewModel::minimizeToTrayOnCloseChanged);
    m_settings.setMinimizeToTrayOnClose(m_minimizeToTrayOnClose);
}

void QuorViewModel::setStartMinimizedInTray(bool enabled)
{
    assign(m_startMinimizedInTray, enabled, &QuorViewModel::startMinimizedInTrayChanged);
    m_settings.setStartMinimizedInTray(m_startMinimizedInTray);
}

void QuorViewModel::setNotifyOnSilentUpdate(bool enabled)
{
    assign(m_notifyOnSilentUpdate, enabled, &QuorViewModel::notifyOnSilentUpdateChanged);
    m_settings.setNotifyOnSilentUpdate(m_notifyOnSilentUpdate);
    if (m_notifyOnSilentUpdate) {
        requestNotificationPermissionIfNeeded();
    }
}

void QuorViewModel::flushPendingWrites()
{
    // Valid from the constructor until the destructor gives the store away, so no null test is
    // needed. Call it before the object is destroyed.
    m_keyStore->flush();
}

// ---- Published fields written here and by the jobs -------------------------------------

void QuorViewModel::setErrorText(std::optional<LocalizedText> text)
{
    assign(m_errorText, std::move(text), &QuorViewModel::errorTextChanged);
}

void QuorViewModel::bumpInstalledTick()
{
    // Every catalog publish and every job end comes here: the one reading of
    // the disk that the views share until the next tick.
    m_tools.reload(m_manifest ? m_manifest->apps : QList<CatalogApp>());
    assign(m_installedTick, m_installedTick + 1, &QuorViewModel::installedTickChanged);
}

void QuorViewModel::dismissError()
{
    setErrorText(std::nullopt);
}

// ---- Background work ------------------------------------------------------------------

void QuorViewModel::runInBackground(std::function<void()> work)
{
    // A thread of its own per call: quitting neither waits for a running job
    // nor cancels it, so nothing joins these threads.
    std::thread(std::move(work)).detach();
}

void QuorViewModel::postToMain(std::function<void(QuorViewModel&)> effect) const
{
    QuorState::post(m_alive, std::move(effect));
}

void QuorViewModel::startFetch(const SourceValues& source,
                               std::function<void(std::uint64_t sequence, FetchOutcome)> done)
{
    const std::uint64_t sequence = ++m_fetchSequence;
    auto fetch = m_options.engine.fetchVerifiedManifest;
    auto alive = m_alive;
    runInBackground([alive, fetch, source, sequence, done = std::move(done)] {
        FetchOutcome outcome;
        try {
            outcome.manifest
                = fetch(source.channel, source.studioKey, source.localFolderPath, source.lanServerURL);
        } catch (const std::exception& error) {
            outcome.error = localizedText(error);
        } catch (...) {
            outcome.error = LocalizedText(QStringLiteral("Unknown error"));
        }
        QuorState::post(alive, [sequence, outcome = std::move(outcome), done](QuorViewModel&) {
            done(sequence, outcome);
        });
    });
}

// ---- Catalog refresh and derived values ---------------------------------------------------

void QuorViewModel::refresh(std::function<void()> done)
{
    if (QThread::currentThread() != thread()) {
        // Fields change on the main thread only: whoever calls, it runs there.
        QMetaObject::invokeMethod(
            this, [this, done = std::move(done)]() mutable { refresh(std::move(done)); },
            Qt::QueuedConnection);
        return;
    }
    ++m_refreshesRunning;
    assign(m_isRefreshing, true, &QuorViewModel::isRefreshingChanged);
    setErrorText(std::nullopt);
    // The refresh passes the studio key on every channel; the fetch reads it
    // only on the studio channel.
    const SourceValues source { m_channel, m_studioKey, m_localFolderPath, m_lanServerURL };
    startFetch(
        source, [this, source, done = std::move(done)](std::uint64_t sequence, const FetchOutcome& outcome) {
            --m_refreshesRunning;
            // A fetch that started before the last published one (an old source,
            // say, answering after the user switched) never overwrites it.
            if (sequence > m_publishedFetch) {
                m_publishedFetch = sequence;
                if (outcome.manifest) {
                    publishCatalog(*outcome.manifest, source.channel);
                    m_jobs.keepWaitingAmong(updatableApps());
                    bumpInstalledTick();
                } else {
                    assign(m_verifiedEd25519, false, &QuorViewModel::verifiedEd25519Changed);
                    assign(m_verificationMessage, outcome.error, &QuorViewModel::verificationMessageChanged);
                    setErrorText(outcome.error);
                    bumpInstalledTick();
                }
                refreshLoginItemStatus();
            }
            if (m_refreshesRunning == 0) {
                assign(m_isRefreshing, false, &QuorViewModel::isRefreshingChanged);
            }
            if (done) {
                done();
            }
        });
}

void QuorViewModel::publishCatalog(const CatalogManifest& manifest, QuorChannel fetchedChannel)
{
    assign(m_manifest, manifest, &QuorViewModel::manifestChanged);
    assign(m_verifiedEd25519, true, &QuorViewModel::verifiedEd25519Changed);
    assign(m_lastCheckDate, QDateTime::currentDateTimeUtc(), &QuorViewModel::lastCheckDateChanged);
    assign(m_verificationMessage, verifiedBadge(fetchedChannel), &QuorViewModel::verificationMessageChanged);
    updateQuitWatch();
}

// Built anew at each call, with the installed version of the entries looked up again, so the
// result can change without a new catalog. Empty until a first catalog has been published.
QList<CatalogApp> QuorViewModel::updatableApps() const
{
    QList<CatalogApp> apps;
    if (!m_manifest) {
        return apps;
    }
    for (const CatalogApp& app : m_manifest->apps) {
        if (!isOwnEntry(app) && isUpdatable(app)) {
            apps.append(app);
        }
    }
    return apps;
}

// Asks only whether a copy is installed. A tool that is unavailable or has no readable version can
// be listed here although updatableApps() leaves it out.
QList<CatalogApp> QuorViewModel::installedApps() const
{
    QList<CatalogApp> apps;
    if (!m_manifest) {
        return apps;
    }
    for (const CatalogApp& app : m_manifest->apps) {
        if (!isOwnEntry(app) && installedAppURL(app)) {
            apps.append(app);
        }
    }
    return apps;
}

// Falls back to the built-in version when there is no bundle, no readable Info.plist or no such
// entry in it. As a static method it does not see the appBundlePath option.
QString QuorViewModel::appVersionString()
{
    const QString bundle = LoginItemHelper::runningAppBundle();
    if (!bundle.isEmpty()) {
        if (const auto info = platform::readInfoPlist(bundle)) {
            if (const auto version = info->string(QStringLiteral("CFBundleShortVersionString"))) {
                return *version;
            }
        }
    }
    return QString::fromUtf8(quor::build::kFallbackShortVersion);
}

bool QuorViewModel::isEULAAccepted() const
{
    return m_settings.acceptedEULAVersion() == currentEULAVersion();
}

QString QuorViewModel::currentEULAVersion()
{
    return QString::fromUtf8(quor::build::kEULAVersion);
}

LocalizedText QuorViewModel::verifiedBadge(QuorChannel channel)
{
    const QString team = QString::fromUtf8(quor::build::kTeamID);
    switch (channel) {
    case QuorChannel::publicRelease:
    case QuorChannel::studioPrivate:
        return LocalizedText(QStringLiteral("Ed25519 Verified ✓ · Team ID ") + team,
                             QStringLiteral("Подпись Ed25519 ✓ · Team ID ") + team);
    case QuorChannel::studioLanServer:
        return LocalizedText(QStringLiteral("Ed25519 Verified ✓ · Studio LAN Server"),
                             QStringLiteral("Подпись Ed25519 ✓ · Локальный сервер студии"));
    case QuorChannel::localFolder:
        return LocalizedText(QStringLiteral("Ed25519 Verified ✓ · Air-Gapped Local Folder"),
                             QStringLiteral("Подпись Ed25519 ✓ · Локальная папка"));
    }
    return {};
}

QString QuorViewModel::verifiedBadgeText(QuorChannel channel, AppLanguage language)
{
    return verifiedBadge(channel).text(language);
}

std::optional<QString> QuorViewModel::installedVersion(const CatalogApp& app)
{
    return InstallerEngine::installedVersion(app);
}

std::optional<QString> QuorViewModel::installedAppURL(const CatalogApp& app)
{
    return InstallerEngine::installedAppURL(app);
}

bool QuorViewModel::hasRollback(const CatalogApp& app)
{
    return InstallerEngine::hasRollback(app);
}

bool QuorViewModel::isOwnEntry(const CatalogApp& app)
{
    return InstallerEngine::isOwnEntry(app);
}

bool QuorViewModel::isUpdatable(const CatalogApp& app)
{
    const std::optional<QString> installed = installedVersion(app);
    return installed && ToolModel::statusOf(app, installed) == ToolStatus::updateAvailable;
}

QString QuorViewModel::activeAppName() const
{
    if (!m_activeAppID) {
        return {};
    }
    if (m_manifest) {
        for (const CatalogApp& app : m_manifest->apps) {
            if (app.id == *m_activeAppID) {
                return app.name;
            }
        }
    }
    // Reached when the current catalog lacks the entry, for instance after a refresh during the
    // job has replaced it.
    return *m_activeAppID;
}

QString QuorViewModel::appsFolderPath()
{
    return InstallerEngine::installRootDirectory();
}

// ---- Notifications and login item ---------------------------------------------------------

void QuorViewModel::requestNotificationPermissionIfNeeded()
{
    // An empty path means the program does not count as running from a bundle; the notifier is
    // then not called, here or in notifySilentUpdate().
    if (m_appBundle.isEmpty() || QuorNotifier::isAuthorized()) {
        return;
    }
    QuorNotifier::requestAuthorization();
}

void QuorViewModel::notifySilentUpdate(const QString& appName, const QString& version)
{
    if (m_appBundle.isEmpty()) {
        return;
    }
    QuorNotifier::postSilentUpdate(appName, version);
}

void QuorViewModel::acceptEULA()
{
    m_settings.setAcceptedEULAVersion(currentEULAVersion());
    onEULAAccepted();
}

void QuorViewModel::onEULAAccepted()
{
    // The constructor's test without the agreement, which the caller has stored just before.
    if (m_autoUpdateEnabled && m_notifyOnSilentUpdate) {
        requestNotificationPermissionIfNeeded();
    }
    startBackgroundScheduler();
}

void QuorViewModel::reviewEULA()
{
    m_settings.setAcceptedEULAVersion(QString());
}

void QuorViewModel::refreshLoginItemStatus()
{
    assign(m_loginItemStatus, LoginItemHelper::statusForBundle(m_appBundle),
           &QuorViewModel::loginItemStatusChanged);
}

void QuorViewModel::setLaunchAtLogin(bool enabled)
{
    assign(m_loginItemError, std::nullopt, &QuorViewModel::loginItemErrorChanged);
    try {
        LoginItemHelper::setEnabledForBundle(m_appBundle, enabled);
    } catch (const std::exception& error) {
        assign(m_loginItemError, localizedText(error), &QuorViewModel::loginItemErrorChanged);
    }
    refreshLoginItemStatus();
}
