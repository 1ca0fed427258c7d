// The card list: one card per catalog tool, built a few at a time, and its
// placeholders (no tool passes the filter, no verified catalog yet).

#include "config/QuorBuildConfig.h"
#include "state/QuorViewModel.h"
#include "state/ToolModel.h"
#include "ui/AppCard.h"
#include "ui/CatalogView.h"
#include "ui/CatalogViewParts.h"
#include "ui/Controls.h"
#include "ui/Palette.h"
#include "ui/PlainText.h"
#include "ui/Spinner.h"
#include "ui/Symbols.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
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

} // namespace

QWidget* CatalogView::buildListArea()
{
    m_listPages = new QStackedWidget(m_body);
    m_listPages->setObjectName(u"listArea"_s);

    m_scroll = new QScrollArea(m_listPages);
    m_scroll->setObjectName(u"cardsScroll"_s);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Not a Tab stop of its own: Tab walks the cards' buttons and the list
    // scrolls to each, so a focus nobody could see is not added.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_cardList = new QWidget(m_scroll);
    m_cardList->setObjectName(u"cardList"_s);
    m_cardLayout = new QVBoxLayout(m_cardList);
    m_cardLayout->setContentsMargins(18, 16, 18, 16);
    m_cardLayout->setSpacing(12);
    m_cardLayout->addStretch(1);
    m_scroll->setWidget(m_cardList);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_cardList->setAutoFillBackground(false);
    m_listPages->addWidget(m_scroll);

    m_emptyFilter = new QWidget(m_listPages);
    m_emptyFilter->setObjectName(u"emptyFilter"_s);
    auto* empty = new QVBoxLayout(m_emptyFilter);
    empty->setSpacing(12);
    empty->addStretch(1);
    empty->addWidget(CatalogParts::symbolLabel(m_emptyFilter, u"emptyFilterIcon"_s, Symbol::stack,
                                               QuorColors::secondary(), 36),
                     0, Qt::AlignHCenter);
    m_emptyFilterText = PlainText::plainLabel(m_emptyFilter, u"emptyFilterText"_s);
    CatalogParts::setTextColor(m_emptyFilterText, QuorColors::secondary());
    empty->addWidget(m_emptyFilterText, 0, Qt::AlignHCenter);
    m_showAll = new QPushButton(m_emptyFilter);
    m_showAll->setObjectName(u"showAll"_s);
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
    m_loadingText = PlainText::plainLabel(m_catalogPlaceholder, u"loadingText"_s);
    CatalogParts::setTextColor(m_loadingText, QuorColors::secondary());
    placeholder->addWidget(m_loadingText, 0, Qt::AlignHCenter);
    m_lockIcon = CatalogParts::symbolLabel(m_catalogPlaceholder, u"lockIcon"_s, Symbol::lockShield,
                                           QuorColors::secondary(), 42);
    placeholder->addWidget(m_lockIcon, 0, Qt::AlignHCenter);
    m_refreshPrompt = PlainText::plainLabel(m_catalogPlaceholder, u"refreshPrompt"_s);
    CatalogParts::setTextColor(m_refreshPrompt, QuorColors::secondary());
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

void CatalogView::syncCards()
{
    const std::optional<CatalogManifest>& manifest = m_vm.manifest();
    QList<QString> order;
    QHash<QString, CatalogApp> byID;
    if (manifest) {
        for (const CatalogApp& app : manifest->apps) {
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
            m_retired.append(it.value());
            m_staleCards.removeAll(it.key());
            it = m_cards.erase(it);
        } else {
            ++it;
        }
    }
    m_pending.clear();
    m_order = order;
    m_passing.clear();
    // A card shows the first entry of its id, and passes by that entry's row.
    for (const QString& id : std::as_const(order)) {
        const int row = m_vm.tools().rowOf(id);
        if (row >= 0 ? m_filterModel->keepsSourceRow(row)
                     : ToolFilter::keeps(m_filter, ToolModel::evaluate(byID[id]))) {
            m_passing.insert(id);
        }
    }
    int position = 0;
    for (const QString& id : std::as_const(order)) {
        const CatalogApp& app = byID[id];
        if (AppCard* card = m_cards.value(id)) {
            if (!(card->app() == app)) {
                card->setApp(app);
                card->refresh();
            }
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
    updateListPage();
}

// The building starts at the next turn, after this one has painted.
void CatalogView::startBuilding()
{
    if (!m_buildTimer->isActive()) {
        m_buildTimer->start(0);
    }
}

// A shown window that has not painted at all yet is painted before any card
// is built (the catalog may well be here before the window is shown); the
// first paint of the body is waited for briefly, once.
bool CatalogView::waitsForFirstPaint()
{
    if (m_windowPainted || !m_body || !window()->isVisible()) {
        return false;
    }
    m_windowPainted = true; // whatever comes, this is the only wait
    m_body->installEventFilter(this);
    m_buildTimer->start(kFirstPaintWaitMs);
    return true;
}

bool CatalogView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint && watched == m_body) {
        m_body->removeEventFilter(this);
        // Queued: this paint and its children's are drawn first.
        QTimer::singleShot(0, this, [this] {
            if (m_buildTimer->isActive()) {
                m_buildTimer->start(0);
            }
        });
    }
    return QWidget::eventFilter(watched, event);
}

void CatalogView::buildPendingCards()
{
    if (waitsForFirstPaint()) {
        return;
    }
    QElapsedTimer clock;
    clock.start();
    while (!m_retired.isEmpty() && clock.elapsed() < kBuildBudgetMs) {
        delete m_retired.takeLast();
    }
    while (!m_staleCards.isEmpty() && clock.elapsed() < kBuildBudgetMs) {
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
    if (!m_pending.isEmpty() || !m_staleCards.isEmpty() || !m_retired.isEmpty()) {
        m_buildTimer->start(0);
    }
    updateListPage();
}

void CatalogView::refreshCards()
{
    // In catalog order, a few per turn of the event loop (with the building).
    m_staleCards.clear();
    for (const QString& id : std::as_const(m_order)) {
        if (m_cards.contains(id)) {
            m_staleCards.append(id);
        }
    }
    startBuilding();
}

void CatalogView::refreshJobs()
{
    for (AppCard* card : std::as_const(m_cards)) {
        card->refreshJob();
    }
}

void CatalogView::updateListPage()
{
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
    const bool any = !m_passing.isEmpty();
    m_listPages->setCurrentWidget(any ? static_cast<QWidget*>(m_scroll) : m_emptyFilter);
}

void CatalogView::retextCardList()
{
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
    for (AppCard* card : std::as_const(m_cards)) {
        card->setLanguage(m_lang);
    }
}
