/*
 * Turns change signals from the state object and the language holder into redraws of the catalog
 * page. Each signal marks the affected parts as bits in m_dirty through schedule(), and a
 * zero-interval timer then runs flush() once, which calls the update methods for the marked parts.
 * A language change marks everything. The body's widgets come from buildBody(), and until it has
 * run flush() discards the marks. Cards still to be made are handled by a second zero-interval
 * timer, separate from the flush.
 */
#include "ui/CatalogView.h"

#include "state/QuorPermissionsModel.h"
#include "state/QuorViewModel.h"
#include "ui/AppCard.h"
#include "ui/Controls.h"
#include "ui/Palette.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QEvent>
#include <QFrame>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

CatalogView::CatalogView(QuorViewModel& vm, QWidget* parent)
    : QWidget(parent)
    , m_vm(vm)
    , m_lang(L10n::shared().language())
    , m_filterModel(new ToolFilter(vm.tools(), this))
    , m_clock([] { return QDateTime::currentDateTime(); })
    , m_trayAvailable([] { return QSystemTrayIcon::isSystemTrayAvailable(); })
    , m_flushTimer(new QTimer(this))
    , m_checkTimeTimer(new QTimer(this))
    , m_buildTimer(new QTimer(this))
{
    setObjectName(u"content"_s);
    m_flushTimer->setSingleShot(true);
    m_flushTimer->setInterval(0);
    connect(m_flushTimer, &QTimer::timeout, this, &CatalogView::flush);
    m_checkTimeTimer->setSingleShot(true);
    // The tick doesn't touch the label itself; it goes through the summary update, which decides
    // again whether a check time is shown at all.
    connect(m_checkTimeTimer, &QTimer::timeout, this, [this] { schedule(summary); });
    m_buildTimer->setSingleShot(true);
    m_buildTimer->setInterval(0);
    connect(m_buildTimer, &QTimer::timeout, this, &CatalogView::buildPendingCards);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages);

    // Only the page shown is built: the other may never be needed this run,
    // and a window that starts fast builds nothing it does not show.
    connect(&m_vm, &QuorViewModel::eulaAcceptanceChanged, this, &CatalogView::updateGate);
    connect(&L10n::shared(), &L10n::languageChanged, this, [this](AppLanguage language) {
        m_lang = language;
        schedule(all);
    });

    connect(&m_vm, &QuorViewModel::manifestChanged, this, [this] { schedule(list | header | summary); });
    connect(&m_vm, &QuorViewModel::installedTickChanged, this,
            [this] { schedule(cards | list | header | summary); });
    connect(&m_vm, &QuorViewModel::verifiedEd25519Changed, this, [this] { schedule(header | summary); });
    connect(&m_vm, &QuorViewModel::verificationMessageChanged, this, [this] { schedule(header | summary); });
    connect(&m_vm, &QuorViewModel::isRefreshingChanged, this, [this] { schedule(header | list); });
    connect(&m_vm, &QuorViewModel::activeAppIDChanged, this, [this] { schedule(jobs | header); });
    connect(&m_vm, &QuorViewModel::isJobActiveChanged, this, [this] { schedule(jobs | header); });
    // One loop can connect all four because these signals have the same signature; a signal with
    // different arguments wouldn't fit in the list.
    for (auto signal : { &QuorViewModel::activeProgressChanged, &QuorViewModel::activeStatusChanged,
                         &QuorViewModel::activeTelemetryChanged, &QuorViewModel::isPausedChanged }) {
        connect(&m_vm, signal, this, [this] { schedule(jobs); });
    }
    connect(&m_vm, &QuorViewModel::errorTextChanged, this, [this] { schedule(banner); });
    connect(&m_vm, &QuorViewModel::isSilentUpdatingChanged, this, [this] { schedule(summary); });
    connect(&m_vm, &QuorViewModel::lastCheckDateChanged, this, [this] { schedule(summary); });
    connect(&m_vm, &QuorViewModel::waitingForQuitAppIDsChanged, this, [this] { schedule(summary | cards); });
    connect(&m_vm, &QuorViewModel::autoUpdateEnabledChanged, this, [this] { schedule(summary | footer); });
    connect(&m_vm, &QuorViewModel::minimizeToTrayOnCloseChanged, this, [this] { schedule(footer); });
    connect(&m_vm, &QuorViewModel::channelChanged, this, [this] { schedule(icons); });

    // The gate is settled first, so flush knows whether there is a body. Calling flush directly
    // draws the first state without waiting for the event loop; if a timer was started meanwhile,
    // its flush finds no bits left and does nothing.
    updateGate();
    m_dirty = all;
    flush();
}

CatalogView::~CatalogView() = default;

void CatalogView::setTrayAvailabilityProbe(std::function<bool()> probe)
{
    m_trayAvailable = std::move(probe);
    schedule(footer);
}

void CatalogView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The event comes both when the window gains activation and when it loses it; the second test
    // keeps only the gain.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        schedule(footer);
    }
}

void CatalogView::setClock(Clock clock)
{
    m_clock = std::move(clock);
    schedule(summary);
}

void CatalogView::setPermissionsModel(QuorPermissionsModel* model)
{
    m_permissionsModel = model;
    // A null model is accepted: the header is still scheduled and falls back to the icon without a
    // warning.
    if (model) {
        connect(model, &QuorPermissionsModel::needsAttentionCountChanged, this, [this] { schedule(header); });
    }
    schedule(header);
}

AppCard* CatalogView::card(const QString& appID) const
{
    return m_cards.value(appID, nullptr);
}

bool CatalogView::cardsComplete() const
{
    // Changes marked but not yet flushed count as incomplete too, since these three bits make
    // flush refresh or sync the cards. While only the gate has been built, the answer is false.
    return m_body && m_pending.isEmpty() && m_staleCards.isEmpty() && (m_dirty & (list | cards | texts)) == 0;
}

bool CatalogView::isGateShown() const
{
    return m_gateShown;
}

void CatalogView::setFilter(AppFilter filter)
{
    m_filter = filter;
    m_filterModel->setFilter(filter);
    // The group is null until the status bar is built. Checking the button here keeps the picker
    // right when the filter is set from code and not by a click.
    if (auto* button = m_filterGroup ? m_filterGroup->button(int(filter)) : nullptr) {
        button->setChecked(true);
    }
    schedule(list);
}

// Marks add up until the next flush. If the verified flag and its message change in the same turn,
// each marks header and summary (1 | 4 = 5), and both parts are redrawn once.
void CatalogView::schedule(unsigned dirty)
{
    m_dirty |= dirty;
    if (!m_flushTimer->isActive()) {
        m_flushTimer->start();
    }
}

void CatalogView::flush()
{
    if (!m_body) {
        // Nothing to draw yet; building the body schedules everything.
        m_dirty = 0;
        return;
    }
    // The bits are taken and cleared before any update runs, so a part scheduled during an update
    // stays marked for the next flush instead of being wiped at the end of this one.
    const unsigned dirty = std::exchange(m_dirty, 0u);
    if (dirty & texts) {
        updateTexts();
    }
    if (dirty & (header | texts)) {
        updateHeader();
    }
    if (dirty & (banner | texts)) {
        updateBanner();
    }
    if (dirty & (summary | texts)) {
        updateSummary();
    }
    if (dirty & (footer | texts)) {
        updateFooter();
    }
    // Existing cards first: the ones a sync creates have just read everything.
    if (dirty & (cards | texts)) {
        refreshCards();
    }
    if (dirty & (list | cards | texts)) {
        syncCards();
    }
    if (dirty & icons) {
        for (AppCard* card : std::as_const(m_cards)) {
            card->refreshIcon();
        }
    }
    // After the sync, so the job pass runs over the set of cards the sync has left.
    if (dirty & jobs) {
        refreshJobs();
    }
}

// m_body is set before the build methods are called because they use it as a parent. The order of
// addWidget is the order on screen, and the list area alone stretches, so it takes the height the
// other parts don't need.
void CatalogView::buildBody()
{
    m_body = new QWidget(m_pages);
    m_body->setObjectName(u"body"_s);
    m_body->setMinimumSize(880, 600);
    m_body->setAutoFillBackground(true);
    QPalette pal = m_body->palette();
    pal.setColor(QPalette::Window, QuorColors::windowBackground());
    m_body->setPalette(pal);
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(makeDivider(m_body));
    column->addWidget(buildBanner());
    column->addWidget(buildStatusBar());
    column->addWidget(makeDivider(m_body));
    column->addWidget(buildListArea(), 1);
    column->addWidget(makeDivider(m_body));
    column->addWidget(buildFooter());
}

// Uses widgets from every part of the body, so it must not run before buildBody; flush checks for
// that.
void CatalogView::updateTexts()
{
    retextHeader();
    retextBanner();
    retextFilterPicker();
    retextCardList();
    retextFooter();
}
