/*
 * Shows either the licence gate or the body with header, banner, status bar, card list and footer,
 * each page built when first needed. Model signals do not touch the widgets: they set bits in
 * m_dirty through schedule(), and a zero-interval timer runs flush(), which calls the update
 * function of each part marked. The card list takes a second step, because syncCards() only works
 * out order, visibility and missing cards, and buildPendingCards() then deletes, refreshes and
 * creates cards in short turns. The update functions use widgets of the body without checking
 * them, so they may run only once buildBody() has.
 */
#include "ui/ContentView.h"

#include "config/QuorBuildConfig.h"
#include "state/QuorPermissionsModel.h"
#include "state/QuorViewModel.h"
#include "state/ToolModel.h"
#include "ui/AppCard.h"
#include "ui/CapsuleLabel.h"
#include "ui/Controls.h"
#include "ui/EULAGateView.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/Spinner.h"
#include "ui/Symbols.h"
#include "ui/UiText.h"

#include <QButtonGroup>
#include <QElapsedTimer>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// How long the cards wait for the window's first paint at most.
constexpr int kFirstPaintWaitMs = 50;

// How long one turn of the event loop may spend building cards (a card takes
// about 0.9 ms). Every turn also lays out and paints what it added, some 5 ms
// whatever the number of cards, so fewer, longer turns build the list sooner:
// on 15 cores, 100 cards were complete 420 ms after the start with 4 ms turns
// and 240 ms with 8 ms, the longest stall staying under 16 ms.
constexpr qint64 kBuildBudgetMs = 8;

// Button text treats a single ampersand as the mark of a mnemonic and does not draw it. Doubling
// it keeps it visible: "A & B" becomes "A && B" and is drawn as "A & B".
QString literal(QString text)
{
    return text.replace(u'&', u"&&"_s);
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    QPalette pal = line->palette();
    pal.setColor(QPalette::WindowText, QuorColors::withAlpha(QuorColors::primary(), 0.12));
    line->setPalette(pal);
    return line;
}

// WindowText colours labels and ButtonText colours buttons, so both are set. The palette is edited
// as a copy and handed back, which leaves the widget's other roles as they were.
void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::ButtonText, color);
    widget->setPalette(pal);
}

// The button gets no text here. Its tooltip comes later from updateTexts(), and
// nameSymbolButtons() turns that into the accessible name.
QToolButton* symbolButton(QWidget* parent, const QString& name, Symbol symbol, const QColor& color)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setIconSize(QSize(20, 20));
    button->setIcon(Symbols::icon(symbol, color, 20));
    return button;
}

QLabel* symbolLabel(QWidget* parent, const QString& name, Symbol symbol, const QColor& color, int size)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setPixmap(Symbols::pixmap(symbol, color, size));
    label->setFixedSize(size, size);
    return label;
}

// The header's buttons that show only a symbol are named by their tooltips,
// for screen readers and anything driving the window by its accessibility tree.
void nameSymbolButtons(QWidget* root)
{
    for (QToolButton* button : root->findChildren<QToolButton*>()) {
        // A button with its own text already has a name for screen readers, and one without a
        // tooltip has nothing to offer yet. The tooltip is parsed as HTML so that no markup or
        // escaped character ends up in the spoken name.
        if (button->text().isEmpty() && !button->toolTip().isEmpty()) {
            button->setAccessibleName(QTextDocumentFragment::fromHtml(button->toolTip()).toPlainText());
        }
    }
}

// Needs a base font sized in points, since pointSizeF() is -1 for a font sized in pixels. A 13
// point base with factor 0.85 gives 11.05 points; the fraction is kept.
QFont scaledFont(const QFont& base, qreal factor, QFont::Weight weight = QFont::Normal)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

// The header's background: teal at 9 % fading to clear.
class HeaderBox : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The gradient is made anew at each paint from the current height, so it still ends
        // exactly at the bottom edge after the header has changed size.
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, QuorColors::withAlpha(QuorColors::teal(), 0.09));
        gradient.setColorAt(1, QColor(0, 0, 0, 0));
        p.fillRect(rect(), gradient);
    }
};

} // namespace

// ---- Filter -----------------------------------------------------------------

QString AppFilters::rawValue(AppFilter filter)
{
    // These strings are identifiers, not display text: they do not change with the language, and
    // the picker's object names are made from them, such as "filter-installed". There is no
    // default case, so a compiler can warn when a new filter is missing here.
    switch (filter) {
    case AppFilter::all:
        return u"all"_s;
    case AppFilter::installed:
        return u"installed"_s;
    case AppFilter::available:
        return u"available"_s;
    }
    return {};
}

std::optional<AppFilter> AppFilters::fromRawValue(const QString& raw)
{
    // Searches through rawValue() instead of keeping a second table, so the two directions cannot
    // disagree. The match is exact: "Installed" with a capital gives nullopt. A new filter has to
    // be added to this list as well.
    for (AppFilter filter : { AppFilter::all, AppFilter::installed, AppFilter::available }) {
        if (rawValue(filter) == raw) {
            return filter;
        }
    }
    return std::nullopt;
}

QString AppFilters::title(AppFilter filter, AppLanguage language)
{
    switch (filter) {
    case AppFilter::all:
        return L10nText::choose(language, u"All"_s, u"Все"_s);
    case AppFilter::installed:
        return L10nText::choose(language, u"Installed"_s, u"Установленные"_s);
    case AppFilter::available:
        return L10nText::choose(language, u"Available"_s, u"Доступные"_s);
    }
    return {};
}

// Returns nothing when there is no valid date, which the caller uses to hide the label. The
// current time is passed in, so the result does not depend on when the function itself happens to
// run.
std::optional<QString> ContentView::formattedCheckTime(const std::optional<QDateTime>& date,
                                                       const QDateTime& now, AppLanguage language)
{
    if (!date || !date->isValid()) {
        return std::nullopt;
    }
    // The limit is strict: 59,999 ms after the check still reads as just now, 60,000 ms gives the
    // clock time. A date ahead of the clock has a negative distance and also counts as just now.
    if (date->msecsTo(now) < 60 * 1000) {
        return L10nText::choose(language, u"· Checked just now"_s, u"· Проверено только что"_s);
    }
    // Converted to local time first, so a date kept in UTC shows the hour on the user's own clock.
    // Only the time of day is shown, in the short format of the system's locale, not of the
    // language chosen in the app.
    const QString time = QLocale::system().toString(date->toLocalTime().time(), QLocale::ShortFormat);
    return L10nText::choose(language, u"· Checked at "_s + time, u"· Проверено в "_s + time);
}

// The tests go from the strongest setting down. With minimizeToTray off, neither the tray nor the
// updates matter; with it on, the tray decides where the window goes and autoUpdate picks the
// second half of the sentence. That makes five possible texts.
QString ContentView::footerBehaviorText(bool minimizeToTray, bool trayAvailable, bool autoUpdate,
                                        AppLanguage language)
{
    if (!minimizeToTray) {
        return L10nText::choose(language, u"Quits when window closes"_s, u"Завершается при закрытии окна"_s);
    }
    if (!trayAvailable) {
        // No menu bar item to go to: closing minimizes the window. These
        // texts carry their own Georgian.
        if (autoUpdate) {
            return L10nText::pick<QString>(language,
                                           u"Minimizes the window on close · Silent updates active"_s,
                                           u"Сворачивается при закрытии · Тихие обновления активны"_s,
                                           u"დახურვისას ფანჯარა იკეცება · ჩუმი განახლებები აქტიურია"_s);
        }
        return L10nText::pick<QString>(language, u"Minimizes the window on close · Auto-updates paused"_s,
                                       u"Сворачивается при закрытии · Автообновления выключены"_s,
                                       u"დახურვისას ფანჯარა იკეცება · ავტოგანახლება შეჩერებულია"_s);
    }
    if (autoUpdate) {
        return L10nText::choose(language, u"Minimizes to menu bar on close · Silent updates active"_s,
                                u"Сворачивается в строку меню при закрытии · Тихие обновления активны"_s);
    }
    return L10nText::choose(language, u"Minimizes to menu bar on close · Auto-updates paused"_s,
                            u"Сворачивается в строку меню при закрытии · Автообновления выключены"_s);
}

// ---- Construction ---------------------------------------------------------------

ContentView::ContentView(QuorViewModel& vm, QWidget* parent)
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
    // With a zero interval the timer fires once control is back in the event loop, so a burst of
    // model signals sent in one go ends in a single flush().
    m_flushTimer->setSingleShot(true);
    m_flushTimer->setInterval(0);
    connect(m_flushTimer, &QTimer::timeout, this, &ContentView::flush);
    m_checkTimeTimer->setSingleShot(true);
    // Goes through the whole summary instead of updating the time alone, because the pill may have
    // to show another state by the time the minute is over.
    connect(m_checkTimeTimer, &QTimer::timeout, this, [this] { schedule(summary); });
    m_buildTimer->setSingleShot(true);
    m_buildTimer->setInterval(0);
    connect(m_buildTimer, &QTimer::timeout, this, &ContentView::buildPendingCards);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages);

    // Only the page shown is built: the other may never be needed this run,
    // and a window that starts fast builds nothing it does not show.
    connect(&m_vm, &QuorViewModel::eulaAcceptanceChanged, this, &ContentView::updateGate);
    // m_lang has to be stored before the flush runs: the update functions read it, and so does
    // each card built later.
    connect(&L10n::shared(), &L10n::languageChanged, this, [this](AppLanguage language) {
        m_lang = language;
        schedule(all);
    });

    connect(&m_vm, &QuorViewModel::manifestChanged, this, [this] { schedule(list | header | summary); });
    // An install or removal changes what a card shows and also whether it passes the Installed or
    // Available filter, so the list is synced along with the cards.
    connect(&m_vm, &QuorViewModel::installedTickChanged, this,
            [this] { schedule(cards | list | header | summary); });
    connect(&m_vm, &QuorViewModel::verifiedEd25519Changed, this, [this] { schedule(header | summary); });
    connect(&m_vm, &QuorViewModel::verificationMessageChanged, this, [this] { schedule(header | summary); });
    // The list bit is needed for the page without a catalog: syncCards() ends in updateListPage(),
    // which swaps the prompt for the loading spinner.
    connect(&m_vm, &QuorViewModel::isRefreshingChanged, this, [this] { schedule(header | list); });
    // The header follows the job because Update All is disabled while one is active.
    connect(&m_vm, &QuorViewModel::activeAppIDChanged, this, [this] { schedule(jobs | header); });
    connect(&m_vm, &QuorViewModel::isJobActiveChanged, this, [this] { schedule(jobs | header); });
    // The loop needs these signals to share one signature, since a braced list has a single
    // element type. They mark only the jobs, so progress ticks do not rebuild the header or the
    // summary.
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

    // The page must exist before the flush, which does nothing without a body. Flushing directly
    // instead of waiting for the timer gives the body its texts before the constructor returns; if
    // updateGate() also started the timer, that later flush finds no bits left to handle.
    updateGate();
    m_dirty = all;
    flush();
}

ContentView::~ContentView() = default;

// Replaces the question put to the system tray, and schedules the footer because both its icon and
// its sentence depend on the answer.
void ContentView::setTrayAvailabilityProbe(std::function<bool()> probe)
{
    m_trayAvailable = std::move(probe);
    schedule(footer);
}

void ContentView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // ActivationChange arrives both when the window gains and when it loses activation; only
    // gaining it counts here. The footer then asks for the tray again, since no signal connected
    // in this class reports a tray that came or went.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        schedule(footer);
    }
}

// The summary is redrawn because the age of the last check is measured against this clock.
void ContentView::setClock(Clock clock)
{
    m_clock = std::move(clock);
    schedule(summary);
}

// Null is accepted: updateHeader() then counts nothing as needing attention and shows the green
// shield.
void ContentView::setPermissionsModel(QuorPermissionsModel* model)
{
    m_permissionsModel = model;
    if (model) {
        connect(model, &QuorPermissionsModel::needsAttentionCountChanged, this, [this] { schedule(header); });
    }
    schedule(header);
}

// Null has two meanings: the id is not in the catalog, or its card is still waiting in m_pending.
// Callers have to expect the second case while the list is being built.
AppCard* ContentView::card(const QString& appID) const
{
    return m_cards.value(appID, nullptr);
}

// Empty queues are not enough, because a scheduled flush may be about to fill them again; hence
// the look at the dirty bits. Retired cards are left out on purpose: they are hidden already and
// only wait to be deleted.
bool ContentView::cardsComplete() const
{
    return m_body && m_pending.isEmpty() && m_staleCards.isEmpty() && (m_dirty & (list | cards | texts)) == 0;
}

bool ContentView::isGateShown() const
{
    return m_gateShown;
}

// Called by the picker, by the Show All button and from outside, possibly before there is a body.
// The group is null in that case, and buildStatusBar() later checks the button that matches
// m_filter.
void ContentView::setFilter(AppFilter filter)
{
    m_filter = filter;
    m_filterModel->setFilter(filter);
    if (auto* button = m_filterGroup ? m_filterGroup->button(int(filter)) : nullptr) {
        // Checking a button from code does not emit idClicked, so this does not lead back into
        // setFilter().
        button->setChecked(true);
    }
    schedule(list);
}

// Adds to what is already marked and leaves a running timer alone. For example, header | summary
// followed by header | list ends in one flush with header, summary and list.
void ContentView::schedule(unsigned dirty)
{
    m_dirty |= dirty;
    if (!m_flushTimer->isActive()) {
        m_flushTimer->start();
    }
}

void ContentView::flush()
{
    if (!m_body) {
        // Nothing to draw yet; building the body schedules everything.
        m_dirty = 0;
        return;
    }
    // The bits are taken and cleared before any work. Whatever an update function schedules
    // meanwhile lands in the emptied m_dirty and gets a flush of its own instead of being wiped at
    // the end.
    const unsigned dirty = std::exchange(m_dirty, 0u);
    // A change of language reaches every part that composes its text from state, which is why the
    // tests below also accept the texts bit. Icons and jobs do not: they run only when marked
    // themselves.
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
    // Runs after the sync, so cards that have just been retired are no longer in m_cards and are
    // not refreshed.
    if (dirty & jobs) {
        refreshJobs();
    }
}

// ---- Gate -----------------------------------------------------------------------

void ContentView::buildGate()
{
    // Neither callback changes the page itself. Accepting goes to the view model, whose
    // eulaAcceptanceChanged signal brings updateGate() to switch to the body; declining only emits
    // quitRequested for the owner to act on.
    m_gatePage = new QWidget(m_pages);
    m_gatePage->setObjectName(u"gatePage"_s);
    auto* gateGrid = new QGridLayout(m_gatePage);
    m_gate = new EULAGateView(
        QuorViewModel::appVersionString(),
        [this] {
            // The body is shown as the write is announced, before the work
            // that waited for the agreement starts.
            m_vm.acceptEULA();
        },
        [this] { Q_EMIT quitRequested(); }, m_gatePage);
    // Centred in the only cell of the grid, the gate keeps its own size instead of being stretched
    // over the whole page.
    gateGrid->addWidget(m_gate, 0, 0, Qt::AlignCenter);
    m_pages->addWidget(m_gatePage);
}

// The single place that chooses between the two pages. It may be called at any time and any number
// of times: it builds the page it needs once, and does nothing further if that page is already in
// front.
void ContentView::updateGate()
{
    // Exactly the current version, character for character: anything else
    // (an older date, a trailing space, "", nothing) shows the gate.
    const bool gate = !m_vm.isEULAAccepted();
    if (gate && !m_gatePage) {
        buildGate();
    } else if (!gate && !m_body) {
        buildBody();
        m_pages->addWidget(m_body);
        // buildBody() leaves most texts and states blank, so everything is marked for the next
        // flush.
        schedule(all);
    }
    // A repeated signal ends here, before reset() could clear a toggle the user has just ticked
    // and before a second gateShownChanged.
    if (gate == m_gateShown && m_pages->currentWidget() == (gate ? m_gatePage : m_body)) {
        return;
    }
    if (gate && !m_gateShown) {
        // Shown anew: the toggle must be ticked again.
        m_gate->reset();
    }
    // Set before the page is switched and the signal sent, so that code reacting to either already
    // gets the new answer from isGateShown().
    m_gateShown = gate;
    m_pages->setCurrentWidget(gate ? m_gatePage : m_body);
    if (gate) {
        m_gate->setFocus();
    }
    Q_EMIT gateShownChanged(gate);
}

// ---- Body -----------------------------------------------------------------------

void ContentView::buildBody()
{
    // Creates the widgets and their connections only. Texts in the user's language and anything
    // that depends on the model are left to the update functions, so there is one place to change
    // for each.
    m_body = new QWidget(m_pages);
    m_body->setObjectName(u"body"_s);
    m_body->setMinimumSize(880, 600);
    // A plain child widget does not paint its own background; without this the window colour set
    // below would not be seen.
    m_body->setAutoFillBackground(true);
    QPalette pal = m_body->palette();
    pal.setColor(QPalette::Window, QuorColors::windowBackground());
    m_body->setPalette(pal);
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(divider(m_body));
    column->addWidget(buildBanner());
    column->addWidget(buildStatusBar());
    column->addWidget(divider(m_body));
    // The list is the only row with a stretch factor, so it takes all the height the others do not
    // need.
    column->addWidget(buildListArea(), 1);
    column->addWidget(divider(m_body));
    column->addWidget(buildFooter());
}

QWidget* ContentView::buildHeader()
{
    auto* box = new HeaderBox(m_body);
    box->setObjectName(u"header"_s);
    // Kept so that nameSymbolButtons() can search the header alone and leave tool buttons
    // elsewhere in the body untouched.
    m_header = box;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(18, 14, 18, 14);
    row->setSpacing(14);

    auto* icon = new QLabel(box);
    icon->setObjectName(u"appIcon"_s);
    icon->setPixmap(Symbols::appIcon(42));
    icon->setFixedSize(42, 42);
    addSoftShadow(icon, 0.14, 4, 2);
    row->addWidget(icon);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* title = UiText::plainLabel(box, u"title"_s, u"Zarvelline Quor"_s);
    title->setFont(scaledFont(font(), 1.4, QFont::DemiBold));
    m_appVersion = new CapsuleLabel(box);
    m_appVersion->setObjectName(u"appVersion"_s);
    QFont mono = QuorFonts::monospace(font().pointSizeF());
    mono.setPointSizeF(font().pointSizeF() * 0.85);
    mono.setWeight(QFont::Medium);
    m_appVersion->setFont(mono);
    m_appVersion->setPadding(8, 2);
    m_appVersion->setColors(QuorColors::secondary(), QuorColors::withAlpha(QuorColors::secondary(), 0.12));
    titleRow->addWidget(title);
    titleRow->addWidget(m_appVersion);
    titleRow->addStretch(1);
    titles->addLayout(titleRow);
    // One line, shortened at its end where the header is full (Russian and
    // Georgian beside Update All): a wrapping subtitle made the header, and
    // every card below it, jump whenever Update All came or went.
    m_subtitle = new ElidedLabel(box);
    m_subtitle->setObjectName(u"subtitle"_s);
    setTextColor(m_subtitle, QuorColors::secondary());
    titles->addWidget(m_subtitle);
    // The titles take all the spare width, and give it up first when a button to their right
    // appears or grows; the subtitle is then cut shorter.
    row->addLayout(titles, 1);

    m_verification = new PillButton(box);
    m_verification->setObjectName(u"verificationPill"_s);
    m_verification->setFont(scaledFont(font(), 1.0, QFont::Medium));
    connect(m_verification, &QPushButton::clicked, this, &ContentView::securityRequested);
    row->addWidget(m_verification);

    m_updateAll = new QPushButton(box);
    m_updateAll->setObjectName(u"updateAll"_s);
    m_updateAll->setIcon(Symbols::icon(Symbol::arrowDownCircle, QColor(Qt::white), 16));
    makeProminent(m_updateAll);
    connect(m_updateAll, &QPushButton::clicked, this, [this] { m_vm.updateAll(); });
    row->addWidget(m_updateAll);

    // The refresh button and its spinner share one small box, because updateHeader() shows exactly
    // one of them at a time. In the row they count as a single item, so the spacing around them
    // stays the same.
    auto* refreshBox = new QWidget(box);
    auto* refreshRow = new QHBoxLayout(refreshBox);
    refreshRow->setContentsMargins(0, 0, 0, 0);
    m_refresh = symbolButton(refreshBox, u"refreshButton"_s, Symbol::refresh, QuorColors::primary());
    m_refreshSpinner = new Spinner(16, refreshBox);
    m_refreshSpinner->setObjectName(u"refreshSpinner"_s);
    refreshRow->addWidget(m_refresh);
    refreshRow->addWidget(m_refreshSpinner);
    connect(m_refresh, &QToolButton::clicked, this, [this] { m_vm.refresh(); });
    row->addWidget(refreshBox);

    row->addWidget(makeLanguagePicker(box));

    m_permissions = symbolButton(box, u"permissionsButton"_s, Symbol::shieldCheck, QuorColors::green());
    connect(m_permissions, &QToolButton::clicked, this, &ContentView::permissionsRequested);
    row->addWidget(m_permissions);
    m_guide = symbolButton(box, u"guideButton"_s, Symbol::questionCircle, QuorColors::blue());
    connect(m_guide, &QToolButton::clicked, this, &ContentView::guideRequested);
    row->addWidget(m_guide);
    m_settings = symbolButton(box, u"settingsButton"_s, Symbol::gear, QuorColors::secondary());
    connect(m_settings, &QToolButton::clicked, this, [this] {
        // Asked for before the signal goes out, so the request precedes whatever the settings page
        // reads when it opens.
        m_vm.refreshLoginItemStatus();
        Q_EMIT settingsRequested();
    });
    row->addWidget(m_settings);
    return box;
}

QWidget* ContentView::buildBanner()
{
    auto* outer = new QWidget(m_body);
    outer->setObjectName(u"errorBanner"_s);
    auto* outerLayout = new QVBoxLayout(outer);
    outerLayout->setContentsMargins(18, 10, 18, 0);
    auto* box = new RoundedPanel(12, outer);
    box->setColors(QuorColors::withAlpha(QuorColors::red(), 0.11),
                   QuorColors::withAlpha(QuorColors::red(), 0.22));
    // This is the inner panel, while the widget returned is the outer one with the margins.
    // updateBanner() hides the outer widget through parentWidget(), so the 10 pixel gap above the
    // panel disappears with it. Another widget put between the two would break that.
    m_bannerBox = box;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);
    row->addWidget(symbolLabel(box, u"errorIcon"_s, Symbol::warningTriangle, QuorColors::red(), 18));
    m_errorText = UiText::plainLabel(box, u"errorText"_s);
    m_errorText->setWordWrap(true);
    // Lets the user select an error message with the mouse and copy it.
    m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(m_errorText, 1);
    m_dismiss = new QPushButton(box);
    m_dismiss->setObjectName(u"dismiss"_s);
    connect(m_dismiss, &QPushButton::clicked, this, [this] { m_vm.dismissError(); });
    row->addWidget(m_dismiss);
    outerLayout->addWidget(box);
    return outer;
}

QWidget* ContentView::buildStatusBar()
{
    auto* bar = new QWidget(m_body);
    bar->setObjectName(u"statusBar"_s);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(18, 10, 18, 10);
    row->setSpacing(12);

    auto* pill = new RoundedPanel(-1, bar);
    m_summaryPill = pill;
    pill->setObjectName(u"summaryPill"_s);
    auto* pillRow = new QHBoxLayout(pill);
    pillRow->setContentsMargins(12, 6, 12, 6);
    pillRow->setSpacing(8);
    m_summarySpinner = new Spinner(14, pill);
    m_summarySpinner->setColor(QuorColors::teal());
    m_summaryIcon = new QLabel(pill);
    m_summaryIcon->setObjectName(u"summaryIcon"_s);
    // One line, shortened at its end if it must be; the long waiting
    // sentence wraps instead (updateSummary).
    m_summaryText = new ElidedLabel(pill);
    m_summaryText->setObjectName(u"summaryText"_s);
    m_autoUpdateBadge = new CapsuleLabel(pill);
    m_autoUpdateBadge->setObjectName(u"autoUpdateBadge"_s);
    m_autoUpdateBadge->setFont(scaledFont(font(), 0.85, QFont::Medium));
    m_checkTime = UiText::plainLabel(pill, u"checkTime"_s);
    m_checkTime->setFont(scaledFont(font(), 0.85));
    setTextColor(m_checkTime, QuorColors::tertiary());
    pillRow->addWidget(m_summarySpinner);
    pillRow->addWidget(m_summaryIcon);
    pillRow->addWidget(m_summaryText, 1);
    pillRow->addWidget(m_autoUpdateBadge);
    pillRow->addWidget(m_checkTime);
    // Its own size, then the flexible space up to the picker; only the long
    // waiting sentence takes the whole width and wraps (updateSummary).
    m_statusRow = row;
    row->addWidget(pill, 0, Qt::AlignVCenter);
    // This spacer is item 1 of the row, between the pill at 0 and the picker at 2. updateSummary()
    // changes its stretch by that index, so an item inserted before it would need the index there
    // adjusted.
    row->addStretch(1);

    auto* picker = new QWidget(bar);
    picker->setObjectName(u"filterPicker"_s);
    // 280 wide, wider where a language's titles need it.
    picker->setMinimumWidth(280);
    auto* pickerRow = new QHBoxLayout(picker);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setSpacing(0);
    m_filterGroup = new QButtonGroup(picker);
    for (AppFilter filter : { AppFilter::all, AppFilter::installed, AppFilter::available }) {
        auto* button
            = new SegmentButton(filter == AppFilter::all             ? SegmentButton::Position::first
                                    : filter == AppFilter::available ? SegmentButton::Position::last
                                                                     : SegmentButton::Position::middle,
                                picker);
        button->setObjectName(u"filter-"_s + AppFilters::rawValue(filter));
        button->setChecked(filter == m_filter);
        // The filter's own value serves as the button id. setFilter() and updateTexts() find a
        // button by it, and the click handler below casts the id back to a filter.
        m_filterGroup->addButton(button, int(filter));
        pickerRow->addWidget(button);
    }
    connect(m_filterGroup, &QButtonGroup::idClicked, this, [this](int id) { setFilter(AppFilter(id)); });
    row->addWidget(picker, 0, Qt::AlignVCenter);
    return bar;
}

QWidget* ContentView::buildListArea()
{
    // Holds three pages: the cards, a note for a filter that nothing passes, and a placeholder for
    // when there is no catalog. updateListPage() alone picks the one in front.
    m_listPages = new QStackedWidget(m_body);
    m_listPages->setObjectName(u"listArea"_s);

    m_scroll = new QScrollArea(m_listPages);
    m_scroll->setObjectName(u"cardsScroll"_s);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar is always there, so the cards keep their width when the growing list becomes taller
    // than the window.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Not a Tab stop of its own: Tab walks the cards' buttons and the list
    // scrolls to each, so a focus nobody could see is not added.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_cardList = new QWidget(m_scroll);
    m_cardList->setObjectName(u"cardList"_s);
    m_cardLayout = new QVBoxLayout(m_cardList);
    m_cardLayout->setContentsMargins(18, 16, 18, 16);
    m_cardLayout->setSpacing(12);
    // The stretch stays last and pushes the cards to the top. Cards are inserted at positions
    // counted from the cards before them, which always puts them ahead of it.
    m_cardLayout->addStretch(1);
    m_scroll->setWidget(m_cardList);
    // Has to follow setWidget(), which switches on the background fill of the widget it is given.
    // With both fills off, the body's own background shows between the cards.
    m_scroll->viewport()->setAutoFillBackground(false);
    m_cardList->setAutoFillBackground(false);
    m_listPages->addWidget(m_scroll);

    m_emptyFilter = new QWidget(m_listPages);
    m_emptyFilter->setObjectName(u"emptyFilter"_s);
    auto* empty = new QVBoxLayout(m_emptyFilter);
    empty->setSpacing(12);
    empty->addStretch(1);
    empty->addWidget(
        symbolLabel(m_emptyFilter, u"emptyFilterIcon"_s, Symbol::stack, QuorColors::secondary(), 36), 0,
        Qt::AlignHCenter);
    m_emptyFilterText = UiText::plainLabel(m_emptyFilter, u"emptyFilterText"_s);
    setTextColor(m_emptyFilterText, QuorColors::secondary());
    empty->addWidget(m_emptyFilterText, 0, Qt::AlignHCenter);
    m_showAll = new QPushButton(m_emptyFilter);
    m_showAll->setObjectName(u"showAll"_s);
    // Goes through setFilter() so that the picker's checked button moves along with the list.
    connect(m_showAll, &QPushButton::clicked, this, [this] { setFilter(AppFilter::all); });
    empty->addWidget(m_showAll, 0, Qt::AlignHCenter);
    empty->addStretch(1);
    m_listPages->addWidget(m_emptyFilter);

    m_catalogPlaceholder = new QWidget(m_listPages);
    m_catalogPlaceholder->setObjectName(u"catalogPlaceholder"_s);
    auto* placeholder = new QVBoxLayout(m_catalogPlaceholder);
    placeholder->setSpacing(14);
    placeholder->addStretch(1);
    m_loadingSpinner = new Spinner(28, m_catalogPlaceholder);
    m_loadingSpinner->setObjectName(u"loadingSpinner"_s);
    placeholder->addWidget(m_loadingSpinner, 0, Qt::AlignHCenter);
    m_loadingText = UiText::plainLabel(m_catalogPlaceholder, u"loadingText"_s);
    setTextColor(m_loadingText, QuorColors::secondary());
    placeholder->addWidget(m_loadingText, 0, Qt::AlignHCenter);
    m_lockIcon
        = symbolLabel(m_catalogPlaceholder, u"lockIcon"_s, Symbol::lockShield, QuorColors::secondary(), 42);
    placeholder->addWidget(m_lockIcon, 0, Qt::AlignHCenter);
    m_refreshPrompt = UiText::plainLabel(m_catalogPlaceholder, u"refreshPrompt"_s);
    setTextColor(m_refreshPrompt, QuorColors::secondary());
    placeholder->addWidget(m_refreshPrompt, 0, Qt::AlignHCenter);
    m_refreshCatalog = new QPushButton(m_catalogPlaceholder);
    m_refreshCatalog->setObjectName(u"refreshCatalog"_s);
    makeProminent(m_refreshCatalog);
    connect(m_refreshCatalog, &QPushButton::clicked, this, [this] { m_vm.refresh(); });
    placeholder->addWidget(m_refreshCatalog, 0, Qt::AlignHCenter);
    placeholder->addStretch(1);
    m_listPages->addWidget(m_catalogPlaceholder);
    return m_listPages;
}

QWidget* ContentView::buildFooter()
{
    auto* footer = new QWidget(m_body);
    footer->setObjectName(u"footer"_s);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(18, 10, 18, 10);
    row->setSpacing(10);
    m_footerIcon = new QLabel(footer);
    m_footerIcon->setObjectName(u"footerIcon"_s);
    row->addWidget(m_footerIcon);
    m_footerText = UiText::plainLabel(footer, u"footerText"_s);
    m_footerText->setFont(scaledFont(font(), 0.85));
    setTextColor(m_footerText, QuorColors::secondary());
    row->addWidget(m_footerText, 1);
    m_appsFolder = new QPushButton(footer);
    m_appsFolder->setObjectName(u"appsFolder"_s);
    m_appsFolder->setIcon(Symbols::icon(Symbol::folder, QuorColors::secondary(), 14));
    connect(m_appsFolder, &QPushButton::clicked, this, [this] { m_vm.openAppsFolder(); });
    row->addWidget(m_appsFolder);
    m_securityButton = new QPushButton(footer);
    m_securityButton->setObjectName(u"securityButton"_s);
    m_securityButton->setIcon(Symbols::icon(Symbol::shieldCheck, QuorColors::secondary(), 14));
    // Emits the same signal as the verification pill in the header, so both lead to the same
    // place.
    connect(m_securityButton, &QPushButton::clicked, this, &ContentView::securityRequested);
    row->addWidget(m_securityButton);
    return footer;
}

// ---- Updates ----------------------------------------------------------------------

void ContentView::updateTexts()
{
    // Sets the texts that depend on the language alone. Those that also depend on the model, such
    // as the update count or the error, are written by the other update functions, which flush()
    // runs after this one.
    m_subtitle->setText(L10nText::choose(m_lang, u"Your Zarvelline tools — always fresh, always safe"_s,
                                         u"Ваши утилиты Zarvelline — всегда свежие и проверенные"_s));
    m_refresh->setToolTip(
        UiText::plainToolTip(L10nText::choose(m_lang, u"Check for updates"_s, u"Проверить обновления"_s)));
    m_permissions->setToolTip(UiText::plainToolTip(
        L10nText::pick(m_lang, u"macOS Permissions & Folder Access"_s,
                       u"Разрешения macOS и доступ к папкам"_s, u"macOS ნებართვები და წვდომა"_s)));
    const QString shortcut = u" ("_s + UiText::guideShortcutText() + u')';
    m_guide->setToolTip(UiText::plainToolTip(L10nText::pick<QString>(
        m_lang, u"Zarvelline Quor Quick Guide"_s + shortcut, u"Гайд по Zarvelline Quor"_s + shortcut,
        u"Zarvelline Quor გზამკვლევი"_s + shortcut)));
    m_settings->setToolTip(UiText::plainToolTip(
        L10nText::choose(m_lang, u"Preferences & Auto-Updates"_s, u"Настройки и автообновления"_s)));
    m_dismiss->setText(L10nText::choose(m_lang, u"Dismiss"_s, u"Скрыть"_s));
    for (AppFilter filter : { AppFilter::all, AppFilter::installed, AppFilter::available }) {
        // Asks the group for a button for each filter without testing the result, so every filter
        // listed here must have been added in buildStatusBar().
        m_filterGroup->button(int(filter))->setText(literal(AppFilters::title(filter, m_lang)));
    }
    m_emptyFilterText->setText(L10nText::choose(m_lang, u"No tools match this filter yet."_s,
                                                u"По выбранному фильтру утилит пока нет."_s));
    m_showAll->setText(L10nText::choose(m_lang, u"Show All Tools"_s, u"Показать все утилиты"_s));
    const QString host = QString::fromUtf8(quor::build::kCatalogHost);
    m_loadingText->setText(L10nText::choose(m_lang, u"Loading verified catalog from "_s + host + u"…"_s,
                                            u"Загрузка проверенного каталога с "_s + host + u"…"_s));
    m_refreshPrompt->setText(
        L10nText::choose(m_lang, u"Click Refresh to load the verified Zarvelline catalog"_s,
                         u"Нажмите «Обновить», чтобы загрузить проверенный каталог Zarvelline"_s));
    m_refreshCatalog->setText(L10nText::choose(m_lang, u"Refresh Catalog"_s, u"Обновить каталог"_s));
    m_appsFolder->setText(L10nText::choose(m_lang, u"Apps Folder"_s, u"Папка утилит"_s));
    m_securityButton->setText(L10nText::choose(m_lang, u"Security"_s, u"Безопасность"_s));
    // Only cards that exist need telling; those still in m_pending are given m_lang when they are
    // created.
    for (AppCard* card : std::as_const(m_cards)) {
        card->setLanguage(m_lang);
    }
    // Comes last because the accessible names are taken from the tooltips set above. Run earlier,
    // it would leave the names in the previous language.
    nameSymbolButtons(m_header);
}

void ContentView::updateHeader()
{
    m_appVersion->setText(u"v"_s + QuorViewModel::appVersionString());
    const bool verified = m_vm.verifiedEd25519();
    const QColor color = verified ? QuorColors::green() : QuorColors::orange();
    m_verification->setText(verified ? L10nText::choose(m_lang, u"Verified"_s, u"Проверено"_s)
                                     : L10nText::choose(m_lang, u"Unverified"_s, u"Не проверено"_s));
    m_verification->setIcon(Symbols::icon(verified ? Symbol::shieldCheck : Symbol::shieldWarning, color, 16));
    m_verification->setToolTip(UiText::plainToolTip(m_vm.verificationMessage(m_lang)));
    // Stored as a dynamic property, so the state can be read from outside without comparing
    // colours or translated text.
    m_verification->setProperty("verified", verified);
    m_verification->setColors(color, QuorColors::withAlpha(color, 0.12));
    // "Verified" and "Unverified" differ in width, so the layout is told to ask for the pill's
    // size again.
    m_verification->updateGeometry();

    const int updatable = m_vm.tools().updatableCount();
    // Hidden when there is nothing to update, so the "(0)" that the next line would produce is not
    // seen.
    m_updateAll->setVisible(updatable > 0);
    m_updateAll->setText(L10nText::choose(m_lang, u"Update All ("_s + QString::number(updatable) + u")"_s,
                                          u"Обновить все ("_s + QString::number(updatable) + u")"_s));
    // Either sign of work blocks the button: an app marked as active or a job that is running.
    m_updateAll->setEnabled(!m_vm.activeAppID().has_value() && !m_vm.isJobActive());

    // The count is read only if a permissions model has been set; without one there is no warning.
    const bool attention = m_permissionsModel && m_permissionsModel->needsAttentionCount() > 0;
    m_permissions->setIcon(attention ? Symbols::icon(Symbol::shieldWarning, QuorColors::orange(), 20)
                                     : Symbols::icon(Symbol::shieldCheck, QuorColors::green(), 20));
    m_permissions->setProperty("attention", attention);

    const bool refreshing = m_vm.isRefreshing();
    // Button and spinner take turns. The button is disabled as well as hidden, so it cannot start
    // a second refresh while one is running.
    m_refresh->setEnabled(!refreshing);
    m_refresh->setVisible(!refreshing);
    m_refreshSpinner->setVisible(refreshing);
}

void ContentView::updateBanner()
{
    // The presence of a value decides, not its content. When the error is gone the old text is
    // cleared along with the hiding.
    const std::optional<QString> error = m_vm.errorText(m_lang);
    m_bannerBox->parentWidget()->setVisible(error.has_value());
    m_errorText->setText(error.value_or(QString()));
}

// Shows one state, taken in this order: silent update, waiting for apps to close, no catalog,
// updates ready, up to date. An earlier one hides the later ones; while a silent update runs, for
// instance, apps that still wait to be closed are not mentioned.
void ContentView::updateSummary()
{
    auto* pill = static_cast<RoundedPanel*>(m_summaryPill);
    const bool silent = m_vm.isSilentUpdating();
    const bool waiting = !m_vm.waitingForQuitAppIDs().isEmpty();
    QFont textFont = font();
    m_summarySpinner->setVisible(silent);
    m_summaryIcon->setVisible(!silent);
    m_autoUpdateBadge->setVisible(!silent && !waiting);
    // The check time starts out hidden and its timer stopped; only the branch with a catalog may
    // bring them back. Otherwise a timer from an earlier pass would go on running in a state that
    // shows no time.
    m_checkTime->setVisible(false);
    m_checkTimeTimer->stop();
    // Only the waiting sentence wraps. Wrapping, eliding and the two stretch factors are switched
    // together and set on every pass, so the pill returns to its compact form once the waiting is
    // over.
    m_summaryText->setWordWrap(waiting && !silent);
    m_summaryText->setElides(!(waiting && !silent));
    m_statusRow->setStretchFactor(pill, waiting && !silent ? 1 : 0);
    // Item 1 is the spacer in front of the filter picker. It gives up its stretch while the pill
    // takes the full width, and gets it back otherwise.
    m_statusRow->setStretch(1, waiting && !silent ? 0 : 1);
    if (silent) {
        pill->setProperty("state", u"silent"_s);
        pill->setRadius(-1);
        pill->setColors(QuorColors::withAlpha(QuorColors::teal(), 0.12), QColor(0, 0, 0, 0));
        m_summaryText->setText(L10nText::choose(m_lang, u"Updating tools quietly in background…"_s,
                                                u"Тихое обновление утилит в фоне…"_s));
        setTextColor(m_summaryText, QuorColors::teal());
        textFont.setWeight(QFont::Medium);
    } else if (waiting) {
        pill->setProperty("state", u"waiting"_s);
        pill->setRadius(10);
        pill->setColors(QuorColors::withAlpha(QuorColors::orange(), 0.12), QColor(0, 0, 0, 0));
        m_summaryIcon->setPixmap(Symbols::pixmap(Symbol::clock, QuorColors::orange(), 16));
        m_summaryText->setText(L10nText::choose(
            m_lang,
            u"Updates will install automatically after you close running apps — your work won't be interrupted."_s,
            u"Обновления установятся автоматически после закрытия запущенных утилит — текущая работа не прервётся."_s));
        setTextColor(m_summaryText, QuorColors::primary());
    } else if (!m_vm.manifest()) {
        // No verified catalog: nothing is known about the installed tools, so
        // the pill says why instead of claiming they are current.
        pill->setColors(QColor(0, 0, 0, 0), QColor(0, 0, 0, 0));
        // Without a catalog, a verification message means that a check was made and failed. With
        // no message either, there has been no result so far, and the pill shows the neutral
        // clock.
        const bool failed = !m_vm.verificationMessage().isEmpty();
        pill->setProperty("state", failed ? u"checkFailed"_s : u"notChecked"_s);
        m_summaryIcon->setPixmap(failed ? Symbols::pixmap(Symbol::warningTriangle, QuorColors::orange(), 16)
                                        : Symbols::pixmap(Symbol::clock, QuorColors::secondary(), 16));
        m_summaryText->setText(
            failed ? L10nText::pick(m_lang, u"Update check failed"_s, u"Проверка обновлений не удалась"_s,
                                    u"განახლებების შემოწმება ვერ მოხერხდა"_s)
                   : L10nText::pick(m_lang, u"Not checked for updates yet"_s,
                                    u"Обновления ещё не проверялись"_s, u"განახლებები ჯერ არ შემოწმებულა"_s));
        setTextColor(m_summaryText, failed ? QuorColors::primary() : QuorColors::secondary());
        if (failed) {
            textFont.setWeight(QFont::Medium);
        }
        // The badge was made visible near the top for every state but silent and waiting; here it
        // gets its text and colours.
        updateAutoUpdateBadge();
    } else {
        pill->setColors(QColor(0, 0, 0, 0), QColor(0, 0, 0, 0));
        const int updatable = m_vm.tools().updatableCount();
        if (updatable > 0) {
            pill->setProperty("state", u"updates"_s);
            m_summaryIcon->setPixmap(Symbols::pixmap(Symbol::arrowDownCircle, QuorColors::blue(), 16));
            m_summaryText->setText(L10nText::choose(m_lang,
                                                    QString::number(updatable) + u" update(s) ready"_s,
                                                    u"Доступно обновлений: "_s + QString::number(updatable)));
            setTextColor(m_summaryText, QuorColors::primary());
            textFont.setWeight(QFont::Medium);
        } else {
            pill->setProperty("state", u"upToDate"_s);
            m_summaryIcon->setPixmap(Symbols::pixmap(Symbol::checkCircle, QuorColors::green(), 16));
            m_summaryText->setText(L10nText::choose(m_lang, u"All installed tools are up to date"_s,
                                                    u"Все установленные утилиты актуальны"_s));
            setTextColor(m_summaryText, QuorColors::secondary());
        }
        updateAutoUpdateBadge();
        if (!m_vm.verifiedEd25519()) {
            // The catalog shown is the last verified one, but the latest check
            // was refused: its time would claim a check that did not pass.
            m_checkTime->setVisible(true);
            m_checkTime->setText(L10nText::pick(m_lang, u"· Last check failed"_s,
                                                u"· Последняя проверка не удалась"_s,
                                                u"· ბოლო შემოწმება ვერ მოხერხდა"_s));
        } else {
            updateCheckTime();
        }
    }
    // Applied last, after the branches have settled the weight. Since textFont starts from the
    // view's own font on each pass, a Medium weight from an earlier state does not linger.
    m_summaryText->setFont(textFont);
}

void ContentView::updateCheckTime()
{
    // Read once, so the text and the timer below are worked out from the same moment.
    const QDateTime now = m_clock();
    const std::optional<QString> checked = formattedCheckTime(m_vm.lastCheckDate(), now, m_lang);
    m_checkTime->setVisible(checked.has_value());
    m_checkTime->setText(checked.value_or(QString()));
    if (checked && m_vm.lastCheckDate()->msecsTo(now) < 60 * 1000) {
        // Turn "just now" into the time once the minute is over.
        const qint64 left = 60 * 1000 - m_vm.lastCheckDate()->msecsTo(now);
        // For a check 20 seconds ago, 40,000 ms are left and the timer runs 40,050 ms; the extra
        // 50 ms put it past the limit, so the text really changes. A date ahead of the clock would
        // leave more than a minute; the clamp cuts that to 60,000, and the next pass works out the
        // rest.
        m_checkTimeTimer->start(int(std::clamp<qint64>(left, 0, 60 * 1000)) + 50);
    }
}

// Sets colours and text only. Whether the badge is visible is decided by updateSummary(), which
// calls this just for the states that show it.
void ContentView::updateAutoUpdateBadge()
{
    const bool on = m_vm.autoUpdateEnabled();
    const QColor badge = on ? QuorColors::teal() : QuorColors::secondary();
    m_autoUpdateBadge->setColors(badge, QuorColors::withAlpha(badge, 0.12));
    m_autoUpdateBadge->setText(
        on ? L10nText::choose(m_lang, u"Auto-update: On"_s, u"Автообновление: Вкл"_s)
           : L10nText::choose(m_lang, u"Auto-update: Off"_s, u"Автообновление: Выкл"_s));
}

void ContentView::updateFooter()
{
    const bool minimize = m_vm.minimizeToTrayOnClose();
    // Asked anew each time and used for both the icon and the sentence, so the two cannot
    // contradict each other within one update.
    const bool trayAvailable = m_trayAvailable();
    m_footerIcon->setPixmap(Symbols::pixmap(minimize && trayAvailable ? Symbol::menuBar : Symbol::window,
                                            QuorColors::secondary(), 14));
    m_footerText->setText(footerBehaviorText(minimize, trayAvailable, m_vm.autoUpdateEnabled(), m_lang));
}

// ---- Cards --------------------------------------------------------------------------

void ContentView::syncCards()
{
    // Brings the cards in line with the catalog without creating any: departed cards are retired,
    // existing ones updated and put in order, missing ones queued in m_pending. Without a manifest
    // the order stays empty and so every card is retired.
    const std::optional<CatalogManifest>& manifest = m_vm.manifest();
    QList<QString> order;
    QHash<QString, CatalogApp> byID;
    if (manifest) {
        for (const CatalogApp& app : manifest->apps) {
            // The first entry of an id wins. A catalog listing a, b, a gives the order a, b, with
            // the details of the first a.
            if (byID.contains(app.id)) {
                continue; // one card per id
            }
            order.append(app.id);
            byID.insert(app.id, app);
        }
    }
    // Cards of tools that left the catalog go; the others keep their widget
    // (and so their hover state and loaded icon).
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (!byID.contains(it.key())) {
            // Hidden now, destroyed a few at a time.
            it.value()->hide();
            m_cardLayout->removeWidget(it.value());
            // Taking a card out of the layout does not change its parent. It still belongs to
            // m_cardList and is destroyed with it if the view closes before its turn comes.
            m_retired.append(it.value());
            m_staleCards.removeAll(it.key());
            it = m_cards.erase(it);
        } else {
            ++it;
        }
    }
    // Filled again from scratch below, so a sync that arrives in the middle of building neither
    // queues a card twice nor keeps one that has left the catalog.
    m_pending.clear();
    m_order = order;
    m_passing.clear();
    // A card shows the first entry of its id, and passes by that entry's row.
    for (const QString& id : std::as_const(order)) {
        // If the tool model has a row for the id, the filter model answers for that row. If it has
        // none, the entry from the manifest is evaluated directly, so the tool still gets an
        // answer.
        const int row = m_vm.tools().rowOf(id);
        if (row >= 0 ? m_filterModel->keepsSourceRow(row)
                     : ToolFilter::keeps(m_filter, ToolModel::evaluate(byID[id]))) {
            m_passing.insert(id);
        }
    }
    // Counts only cards that exist. With the order a, b, c and b still to be built, a is at 0 and
    // c at 1; when b is created it is inserted at 1 and moves c to 2.
    int position = 0;
    for (const QString& id : std::as_const(order)) {
        const CatalogApp& app = byID[id];
        if (AppCard* card = m_cards.value(id)) {
            // An unchanged entry costs nothing here. A changed one is refreshed right away instead
            // of being queued as stale.
            if (!(card->app() == app)) {
                card->setApp(app);
                card->refresh();
            }
            // A card already in its place is left alone, which spares the layout needless work
            // when the order has not changed.
            if (m_cardLayout->indexOf(card) != position) {
                m_cardLayout->removeWidget(card);
                m_cardLayout->insertWidget(position, card);
            }
            card->setVisible(m_passing.contains(id));
            ++position;
        } else {
            m_pending.append(app);
        }
    }
    if (!m_pending.isEmpty() || !m_retired.isEmpty() || !m_staleCards.isEmpty()) {
        startBuilding();
    }
    // Chooses the page before the missing cards exist. m_passing already covers the pending ones,
    // so the list page comes to the front straight away.
    updateListPage();
}

// The building starts at the next turn, after this one has painted.
void ContentView::startBuilding()
{
    // A running timer is left as it is, because it may be the wait for the first paint, which a
    // restart with 0 would cut short.
    if (!m_buildTimer->isActive()) {
        m_buildTimer->start(0);
    }
}

// A shown window that has not painted at all yet is painted before any card
// is built (the catalog may well be here before the window is shown); the
// first paint of the body is waited for 50 ms at most, once.
bool ContentView::waitsForFirstPaint()
{
    // A window that is not visible does not use up the wait: cards are built at once, and the flag
    // stays false for a later call.
    if (m_windowPainted || !m_body || !window()->isVisible()) {
        return false;
    }
    m_windowPainted = true; // whatever comes, this is the only wait
    m_body->installEventFilter(this);
    // This is the upper limit. If no paint reaches the body in time, the timer fires anyway and
    // building begins.
    m_buildTimer->start(kFirstPaintWaitMs);
    return true;
}

bool ContentView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint && watched == m_body) {
        // Only the first paint matters, so the filter takes itself off. The event is still passed
        // on, and the body is painted as usual.
        m_body->removeEventFilter(this);
        // Queued: this paint and its children's are drawn first.
        QTimer::singleShot(0, this, [this] {
            // If the 50 ms have already run out and nothing is left to build, the timer is idle
            // and there is no reason to start it again.
            if (m_buildTimer->isActive()) {
                m_buildTimer->start(0);
            }
        });
    }
    return QWidget::eventFilter(watched, event);
}

void ContentView::buildPendingCards()
{
    if (waitsForFirstPaint()) {
        return;
    }
    QElapsedTimer clock;
    clock.start();
    // All three queues share one clock, in this order: delete retired cards, refresh existing
    // ones, create new ones. The time is checked before each card, so a turn can run over by the
    // length of one card but no more are begun.
    while (!m_retired.isEmpty() && clock.elapsed() < kBuildBudgetMs) {
        delete m_retired.takeLast();
    }
    while (!m_staleCards.isEmpty() && clock.elapsed() < kBuildBudgetMs) {
        // The lookup by id gives null for a card that has gone since it was queued, and the entry
        // is then simply dropped.
        if (AppCard* card = m_cards.value(m_staleCards.takeFirst())) {
            card->setLanguage(m_lang);
            card->refresh();
        }
    }
    while (!m_pending.isEmpty() && clock.elapsed() < kBuildBudgetMs) {
        const CatalogApp app = m_pending.takeFirst();
        auto* card = new AppCard(app, m_vm, m_lang, m_cardList);
        m_cards.insert(app.id, card);
        // Its place: after every card that comes before it in the catalog.
        int position = 0;
        // Counts the cards already built that come earlier in the catalog. With the order a, b, c,
        // d and cards for a and d, building c counts a, skips the missing b and stops at c itself,
        // so it goes in at 1, before d.
        for (const QString& id : std::as_const(m_order)) {
            if (id == app.id) {
                break;
            }
            if (m_cards.contains(id)) {
                ++position;
            }
        }
        m_cardLayout->insertWidget(position, card);
        card->setVisible(m_passing.contains(app.id));
        if (clock.elapsed() >= kBuildBudgetMs) {
            break;
        }
    }
    // Work left over is taken up in the next turn, which lets painting and input in between. With
    // all three queues empty the timer stays off until startBuilding() is called again.
    if (!m_pending.isEmpty() || !m_staleCards.isEmpty() || !m_retired.isEmpty()) {
        m_buildTimer->start(0);
    }
    updateListPage();
}

void ContentView::refreshCards()
{
    // In catalog order, a few per turn of the event loop (with the building).
    m_staleCards.clear();
    // Uses the order of the last sync. Cards not built yet are skipped, since they read the
    // current state when created. In flush() a sync follows, which takes departed tools off this
    // queue again.
    for (const QString& id : std::as_const(m_order)) {
        if (m_cards.contains(id)) {
            m_staleCards.append(id);
        }
    }
    startBuilding();
}

void ContentView::refreshJobs()
{
    // Done for all cards at once instead of through the queue, so progress shows without waiting
    // behind cards that are still being built.
    for (AppCard* card : std::as_const(m_cards)) {
        card->refreshJob();
    }
}

void ContentView::updateListPage()
{
    // Without a catalog the placeholder has two faces: spinner and loading text during a refresh,
    // otherwise the lock, the prompt and the refresh button.
    if (!m_vm.manifest()) {
        const bool refreshing = m_vm.isRefreshing();
        m_loadingSpinner->setVisible(refreshing);
        m_loadingText->setVisible(refreshing);
        m_lockIcon->setVisible(!refreshing);
        m_refreshPrompt->setVisible(!refreshing);
        m_refreshCatalog->setVisible(!refreshing);
        m_listPages->setCurrentWidget(m_catalogPlaceholder);
        return;
    }
    // Goes by the tools that pass the filter, not by the cards built so far. Otherwise the note
    // about an empty filter would flash up while the first cards are still pending.
    const bool any = !m_passing.isEmpty();
    m_listPages->setCurrentWidget(any ? static_cast<QWidget*>(m_scroll) : m_emptyFilter);
}
