#include "state/QuorViewModel.h"

#include "state/QuitWatch.h"
#include "state/StudioKeyStore.h"

struct QuorStateAlive
{
};

QuorViewModel::QuorViewModel(QObject* parent)
    : QuorViewModel(QuorStateOptions {}, parent)
{
}

QuorViewModel::QuorViewModel(QuorStateOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_defaults(std::make_unique<DefaultsStore>())
{
}

QuorViewModel::~QuorViewModel() = default;

void QuorViewModel::setChannel(QuorChannel channel)
{
    m_channel = channel;
    Q_EMIT channelChanged();
}
void QuorViewModel::setStudioKey(const QString& studioKey)
{
    m_studioKey = studioKey;
    Q_EMIT studioKeyChanged();
}
void QuorViewModel::setLocalFolderPath(const QString& path)
{
    m_localFolderPath = path;
    Q_EMIT localFolderPathChanged();
}
void QuorViewModel::setLanServerURL(const QString& url)
{
    m_lanServerURL = url;
    Q_EMIT lanServerURLChanged();
}
void QuorViewModel::setAutoUpdateEnabled(bool enabled)
{
    m_autoUpdateEnabled = enabled;
    Q_EMIT autoUpdateEnabledChanged();
}
void QuorViewModel::setAutoUpdateIntervalMinutes(qint64 minutes)
{
    m_autoUpdateIntervalMinutes = minutes;
    Q_EMIT autoUpdateIntervalMinutesChanged();
}
void QuorViewModel::setMinimizeToTrayOnClose(bool enabled)
{
    m_minimizeToTrayOnClose = enabled;
    Q_EMIT minimizeToTrayOnCloseChanged();
}
void QuorViewModel::setStartMinimizedInTray(bool enabled)
{
    m_startMinimizedInTray = enabled;
    Q_EMIT startMinimizedInTrayChanged();
}
void QuorViewModel::setNotifyOnSilentUpdate(bool enabled)
{
    m_notifyOnSilentUpdate = enabled;
    Q_EMIT notifyOnSilentUpdateChanged();
}

void QuorViewModel::refresh(std::function<void()> done)
{
    if (done) {
        done();
    }
}
QList<CatalogApp> QuorViewModel::updatableApps() const
{
    return {};
}
QList<CatalogApp> QuorViewModel::installedApps() const
{
    return {};
}
QString QuorViewModel::appVersionString()
{
    return QStringLiteral("1.3.1");
}
bool QuorViewModel::isEULAAccepted() const
{
    return false;
}
QString QuorViewModel::currentEULAVersion()
{
    return QStringLiteral("2026-12-15");
}
QString QuorViewModel::verifiedBadgeText(QuorChannel, AppLanguage)
{
    return {};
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
bool QuorViewModel::isUpdatable(const CatalogApp&)
{
    return false;
}
QString QuorViewModel::activeAppName() const
{
    return m_activeAppID.value_or(QString());
}
QString QuorViewModel::appsFolderPath()
{
    return InstallerEngine::installRootDirectory();
}
void QuorViewModel::install(const CatalogApp&)
{
}
void QuorViewModel::updateAll()
{
}
void QuorViewModel::rollback(const CatalogApp&)
{
}
void QuorViewModel::openApp(const CatalogApp&)
{
}
void QuorViewModel::revealInstalledApp(const CatalogApp&)
{
}
void QuorViewModel::openAppsFolder()
{
}
void QuorViewModel::pauseActiveJob()
{
}
void QuorViewModel::resumeActiveJob()
{
}
void QuorViewModel::togglePauseActiveJob()
{
}
bool QuorViewModel::canPauseActiveJob() const
{
    return m_activeTelemetry.has_value() && m_activeProgress < 0.66;
}
void QuorViewModel::cancelActiveJob()
{
}
void QuorViewModel::dismissError()
{
    m_errorText.reset();
    Q_EMIT errorTextChanged();
}
void QuorViewModel::startBackgroundScheduler()
{
}
void QuorViewModel::runSilentUpdateCycle(SilentUpdateTrigger, std::function<void()> done)
{
    if (done) {
        done();
    }
}
void QuorViewModel::applicationDidTerminate(const QString&)
{
}
void QuorViewModel::onEULAAccepted()
{
}
void QuorViewModel::refreshLoginItemStatus()
{
}
void QuorViewModel::setLaunchAtLogin(bool)
{
}
void QuorViewModel::flushPendingWrites()
{
}
void QuorViewModel::construct()
{
}
void QuorViewModel::readSettings()
{
}
void QuorViewModel::restartScheduler()
{
}
void QuorViewModel::clearActiveState()
{
}
