/*
 * Keeps a system tray icon and its menu in step with the view model. Model signals and language
 * changes start a zero-length timer, and rebuild() then takes one snapshot through input(), lets
 * TrayMenu turn it into an icon kind and a list of rows, and applies both. m_rows and m_actions
 * run in parallel by index, which is how a click finds its row and reaches trigger(). Building the
 * object does not show the icon; that takes a call to ensureShown().
 */
#include "ui/DesktopIntegration.h"

#include "state/QuorHelpRouter.h"
#include "state/QuorNotifier.h"
#include "state/QuorViewModel.h"
#include "ui/MenuCheckmark.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {

QString actionName(TrayAction action)
{
    switch (action) {
    case TrayAction::none:
        return QStringLiteral("status");
    case TrayAction::pauseResume:
        return QStringLiteral("pauseResume");
    case TrayAction::cancelUpdate:
        return QStringLiteral("cancelUpdate");
    case TrayAction::openWindow:
        return QStringLiteral("openWindow");
    case TrayAction::checkForUpdates:
        return QStringLiteral("checkForUpdates");
    case TrayAction::updateAll:
        return QStringLiteral("updateAll");
    case TrayAction::openTool:
        return QStringLiteral("openTool");
    case TrayAction::toggleSilentUpdates:
        return QStringLiteral("toggleSilentUpdates");
    case TrayAction::openAppsFolder:
        return QStringLiteral("openAppsFolder");
    case TrayAction::quickGuide:
        return QStringLiteral("quickGuide");
    case TrayAction::permissions:
        return QStringLiteral("permissions");
    case TrayAction::quit:
        return QStringLiteral("quit");
    }
    return {};
}

// Each size is a resource of its own, such as :/tray/updates-22.png, so one picture need not be
// scaled to fit them all. A kind other than jobActive and updates gets the idle set.
QIcon trayIcon(TrayIconKind kind)
{
    const QString base = kind == TrayIconKind::jobActive ? QStringLiteral(":/tray/job-active-")
        : kind == TrayIconKind::updates                  ? QStringLiteral(":/tray/updates-")
                                                         : QStringLiteral(":/tray/idle-");
    QIcon icon;
    for (const int size : { 16, 22, 32, 48, 64 }) {
        icon.addFile(base + QString::number(size) + QStringLiteral(".png"), QSize(size, size));
    }
    return icon;
}

} // namespace

DesktopIntegration::DesktopIntegration(QuorViewModel& vm, QObject* parent)
    : QObject(parent)
    , m_vm(vm)
    , m_trayAvailable([] { return QSystemTrayIcon::isSystemTrayAvailable(); })
    , m_icon(new QSystemTrayIcon(this))
    , m_menu(std::make_unique<QMenu>())
{
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    m_icon->setToolTip(QStringLiteral("Zarvelline Quor"));
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A left click opens the same menu, as the menu-bar item of the
        // portal does; the context menu opens by itself.
        if (reason == QSystemTrayIcon::Trigger) {
            m_menu->popup(QCursor::pos());
        }
    });
    // Runs directly, not through the timer, so the menu is current as it opens even when a
    // scheduled rebuild is still waiting.
    connect(m_menu.get(), &QMenu::aboutToShow, this, &DesktopIntegration::rebuild);

    // Interval 0 fires once control is back in the event loop, so a burst of signals ends in one
    // rebuild.
    m_rebuildTimer.setSingleShot(true);
    m_rebuildTimer.setInterval(0);
    connect(&m_rebuildTimer, &QTimer::timeout, this, &DesktopIntegration::rebuild);

    // What the installed and updatable tools depend on.
    for (const auto signal : { &QuorViewModel::manifestChanged, &QuorViewModel::installedTickChanged }) {
        // Only marks the cached list; the same two signals are in the next loop too, which
        // schedules the rebuild that refills it.
        connect(&m_vm, signal, this, &DesktopIntegration::markInstalledStale);
    }
    for (const auto signal :
         { &QuorViewModel::manifestChanged, &QuorViewModel::isRefreshingChanged,
           &QuorViewModel::activeAppIDChanged, &QuorViewModel::activeProgressChanged,
           &QuorViewModel::activeStatusChanged, &QuorViewModel::activeTelemetryChanged,
           &QuorViewModel::isPausedChanged, &QuorViewModel::installedTickChanged,
           &QuorViewModel::lastSilentUpdateMessageChanged, &QuorViewModel::waitingForQuitAppIDsChanged,
           &QuorViewModel::autoUpdateEnabledChanged }) {
        connect(&m_vm, signal, this, &DesktopIntegration::scheduleRebuild);
    }
    connect(&L10n::shared(), &L10n::languageChanged, this, &DesktopIntegration::scheduleRebuild);
    // Gives the icon a picture and the menu its rows before ensureShown() can be called.
    rebuild();

    connect(&notifierEvents(), &QuorNotifierEvents::notificationActivated, this,
            &DesktopIntegration::notificationClicked);
}

DesktopIntegration::~DesktopIntegration()
{
    m_icon->hide();
    // The members, m_menu among them, are destroyed before QObject deletes its child m_icon, so
    // the icon must let go of the menu first.
    m_icon->setContextMenu(nullptr);
}

// Can be called repeatedly: without a tray it does nothing, and a later call asks anew.
void DesktopIntegration::ensureShown()
{
    if (m_icon->isVisible()) {
        return;
    }
    if (m_trayAvailable()) {
        m_icon->show();
    }
}

bool DesktopIntegration::isShown() const
{
    return m_icon->isVisible();
}

void DesktopIntegration::markInstalledStale()
{
    m_installedStale = true;
}

void DesktopIntegration::scheduleRebuild()
{
    if (!m_rebuildTimer.isActive()) {
        m_rebuildTimer.start();
    }
}

TrayMenuInput DesktopIntegration::input()
{
    // Progress and status signals do not set the flag, so the rebuilds they cause reuse
    // m_installed and m_updatableCount instead of walking the tools again.
    if (m_installedStale) {
        m_installed.clear();
        // The rows of the last installed-state tick; the portal is not listed.
        for (const ToolState& tool : m_vm.tools().tools()) {
            if (tool.isInstalled() && !tool.isOwnEntry) {
                m_installed.append({ tool.app.id, tool.app.name, tool.app.version, tool.installedVersion });
            }
        }
        m_updatableCount = m_vm.tools().updatableCount();
        m_installedStale = false;
    }
    TrayMenuInput input;
    if (const auto& manifest = m_vm.manifest()) {
        for (const CatalogApp& app : manifest->apps) {
            input.catalog.append({ app.id, app.name });
        }
    }
    input.activeAppID = m_vm.activeAppID();
    input.activeProgress = m_vm.activeProgress();
    const AppLanguage language = L10n::shared().language();
    input.activeStatus = m_vm.activeStatus(language);
    if (const auto& telemetry = m_vm.activeTelemetry()) {
        input.telemetryLine = telemetry->formattedLine(language);
    }
    input.isPaused = m_vm.isPaused();
    input.isRefreshing = m_vm.isRefreshing();
    input.updatableCount = m_updatableCount;
    input.waitingCount = int(m_vm.waitingForQuitAppIDs().size());
    input.installed = m_installed;
    input.autoUpdateEnabled = m_vm.autoUpdateEnabled();
    input.lastSilentUpdateMessage = m_vm.lastSilentUpdateMessage(language);
    return input;
}

void DesktopIntegration::applyIcon(TrayIconKind kind)
{
    // m_iconSet covers the first call, when m_iconKind may already equal `kind` though no icon was
    // set. After that an unchanged kind skips building the icon again.
    if (m_iconSet && kind == m_iconKind) {
        return;
    }
    m_iconKind = kind;
    m_iconSet = true;
    m_icon->setIcon(trayIcon(kind));
}

void DesktopIntegration::rebuild()
{
    m_rebuildTimer.stop();
    const TrayMenuInput snapshot = input();
    applyIcon(TrayMenu::iconKind(snapshot));
    const QList<TrayRow> rows = TrayMenu::rows(snapshot, L10n::shared().language());

    // The shape is the number of rows and each one's kind, action and toolID, in order. A status
    // text going from 40% to 41% keeps it; a row added, removed or moved breaks it. Differing
    // sizes stop the loop before it starts, so m_rows[i] stays in range.
    bool sameShape = rows.size() == m_rows.size();
    for (qsizetype i = 0; sameShape && i < rows.size(); ++i) {
        sameShape = rows[i].kind == m_rows[i].kind && rows[i].action == m_rows[i].action
            && rows[i].toolID == m_rows[i].toolID;
    }
    // Same rows: only texts and states change, so an open menu keeps its
    // highlighted item instead of being torn down under the pointer.
    if (!sameShape) {
        m_menu->clear();
        // clear() deletes the actions the menu owns, so the pointers to them have to go as well.
        m_actions.clear();
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const TrayRow& row = rows[i];
            if (row.kind == TrayRow::Kind::separator) {
                // Separators take a slot too, or m_actions[i] in the loop below would belong to
                // another row.
                m_actions.append(m_menu->addSeparator());
                continue;
            }
            QAction* action = m_menu->addAction(QString());
            QString name = QStringLiteral("tray.") + actionName(row.action);
            if (row.action == TrayAction::openTool) {
                name += QLatin1Char('.') + row.toolID;
            }
            action->setObjectName(name);
            // Captures the index and looks the row up at the click, since m_rows is replaced on
            // each rebuild while the action may live on. The row is copied because trigger() can
            // lead to another rebuild, which would replace the list behind a reference.
            connect(action, &QAction::triggered, this, [this, i] {
                if (i < m_rows.size()) {
                    trigger(TrayRow(m_rows[i]));
                }
            });
            m_actions.append(action);
        }
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i].kind == TrayRow::Kind::separator) {
            continue;
        }
        QAction* action = m_actions[i];
        action->setText(TrayMenu::menuText(rows[i].text));
        action->setEnabled(rows[i].enabled);
        if (rows[i].action == TrayAction::toggleSilentUpdates) {
            markChosen(*action, *m_menu, rows[i].checked);
        }
    }
    // Stored last, as the comparison above needs the rows of the previous rebuild.
    m_rows = rows;
}

void DesktopIntegration::trigger(const TrayRow& row)
{
    switch (row.action) {
    case TrayAction::none:
        return;
    case TrayAction::pauseResume:
        m_vm.togglePauseActiveJob();
        return;
    case TrayAction::cancelUpdate:
        m_vm.cancelActiveJob();
        return;
    case TrayAction::openWindow:
        Q_EMIT showWindowRequested();
        return;
    case TrayAction::checkForUpdates:
        m_vm.refresh();
        return;
    case TrayAction::updateAll:
        m_vm.updateAll();
        return;
    case TrayAction::openTool:
        // Looks in the model's current list, not the cached one; a tool that has gone since the
        // menu was built matches nothing and the click does nothing.
        for (const CatalogApp& app : m_vm.installedApps()) {
            if (app.id == row.toolID) {
                m_vm.openApp(app);
                return;
            }
        }
        return;
    case TrayAction::toggleSilentUpdates:
        // Flips the model's present value, not the state shown in the row;
        // autoUpdateEnabledChanged schedules the rebuild that updates the mark.
        m_vm.setAutoUpdateEnabled(!m_vm.autoUpdateEnabled());
        return;
    case TrayAction::openAppsFolder:
        m_vm.openAppsFolder();
        return;
    case TrayAction::quickGuide:
        // The guide hangs on the window: show the window first.
        Q_EMIT showWindowRequested();
        QuorHelpRouter::shared().openGuide();
        return;
    case TrayAction::permissions:
        Q_EMIT showWindowRequested();
        QuorHelpRouter::shared().openPermissions();
        return;
    case TrayAction::quit:
        // Only asks; ending the program is left to whoever handles the signal.
        Q_EMIT quitRequested();
        return;
    }
}
