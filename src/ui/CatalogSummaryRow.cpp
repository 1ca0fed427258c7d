// The summary row: the summary pill (silent updating, waiting tools, updates
// ready, the last check) and the filter picker.

#include "state/QuorViewModel.h"
#include "state/ToolModel.h"
#include "ui/CapsuleLabel.h"
#include "ui/CatalogView.h"
#include "ui/CatalogViewParts.h"
#include "ui/Controls.h"
#include "ui/Palette.h"
#include "ui/PlainText.h"
#include "ui/Spinner.h"
#include "ui/Symbols.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {

// Button texts treat a single ampersand as the mark of a keyboard mnemonic and hide it. Doubling
// it shows it as written: "A & B" becomes "A && B" and is drawn as "A & B".
QString literal(QString text)
{
    return text.replace(u'&', u"&&"_s);
}

} // namespace

// A fixed name that doesn't depend on the language, unlike title(). fromRawValue compares against
// it and the picker buttons use it in their object names, so changing a string here changes both.
QString AppFilters::rawValue(AppFilter filter)
{
    switch (filter) {
    case AppFilter::all:
        return u"all"_s;
    case AppFilter::installed:
        return u"installed"_s;
    case AppFilter::available:
        return u"available"_s;
    }
    // The switch has no default, so a compiler can warn about an enumerator that isn't handled.
    // This return is reached only by a value outside the three.
    return {};
}

// The inverse of rawValue, found by trying each filter, so the strings stand in one place. The
// comparison is exact: "installed" gives a filter, while "Installed" or an empty string gives
// nothing. A new filter has to be added to this list as well, or its name won't be recognised.
std::optional<AppFilter> AppFilters::fromRawValue(const QString& raw)
{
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

std::optional<QString> CatalogView::formattedCheckTime(const std::optional<QDateTime>& date,
                                                       const QDateTime& now, AppLanguage language)
{
    if (!date || !date->isValid()) {
        return std::nullopt;
    }
    // An age of 59,999 ms still counts as just now, and 60,000 ms gives the time. A date later
    // than now has a negative age and also counts as just now, for example after the clock was set
    // back.
    if (date->msecsTo(now) < 60 * 1000) {
        return L10nText::choose(language, u"· Checked just now"_s, u"· Проверено только что"_s);
    }
    // The time format follows the system's locale, not the interface language. Only the time of
    // day is shown, so a check made yesterday looks no different from one made today.
    const QString time = QLocale::system().toString(date->toLocalTime().time(), QLocale::ShortFormat);
    return L10nText::choose(language, u"· Checked at "_s + time, u"· Проверено в "_s + time);
}

// Creates the pill and the filter picker. The pill's contents are left to updateSummary and the
// button titles to retextFilterPicker, so both must run after this.
QWidget* CatalogView::buildStatusBar()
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
    // The spinner and the icon stand for the same place at the left of the pill; updateSummary
    // shows one and hides the other.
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
    m_autoUpdateBadge->setFont(CatalogParts::scaledFont(font(), 0.85, QFont::Medium));
    m_checkTime = PlainText::plainLabel(pill, u"checkTime"_s);
    m_checkTime->setFont(CatalogParts::scaledFont(font(), 0.85));
    CatalogParts::setTextColor(m_checkTime, QuorColors::tertiary());
    pillRow->addWidget(m_summarySpinner);
    pillRow->addWidget(m_summaryIcon);
    pillRow->addWidget(m_summaryText, 1);
    pillRow->addWidget(m_autoUpdateBadge);
    pillRow->addWidget(m_checkTime);
    // Its own size, then the flexible space up to the picker; only the long
    // waiting sentence takes the whole width and wraps (updateSummary).
    m_statusRow = row;
    row->addWidget(pill, 0, Qt::AlignVCenter);
    // This stretch is item 1 of the row, and updateSummary changes its factor by that index.
    // Inserting a widget before it would make that call change the wrong item.
    row->addStretch(1);

    auto* picker = new QWidget(bar);
    picker->setObjectName(u"filterPicker"_s);
    // Wider where a language's titles need it.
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
        // setFilter can run before the picker exists and then only stores its value, so the
        // starting segment is taken from m_filter instead of assuming "all".
        button->setChecked(filter == m_filter);
        // The enum value serves as the button's id. setFilter and retextFilterPicker find buttons
        // by it, and the click handler below casts it back to a filter.
        m_filterGroup->addButton(button, int(filter));
        pickerRow->addWidget(button);
    }
    // idClicked is sent for clicks and not for setChecked, so setFilter can check a button without
    // being called again.
    connect(m_filterGroup, &QButtonGroup::idClicked, this, [this](int id) { setFilter(AppFilter(id)); });
    row->addWidget(picker, 0, Qt::AlignVCenter);
    return bar;
}

// Picks one state for the pill, in this order: silent updating, waiting for apps to quit, no
// catalog, then updates ready or up to date. An earlier state hides the later ones, so during a
// silent update the waiting sentence isn't shown even if apps are waiting.
void CatalogView::updateSummary()
{
    // The member is declared as a plain QWidget; the cast holds because buildStatusBar stores
    // nothing but a RoundedPanel in it.
    auto* pill = static_cast<RoundedPanel*>(m_summaryPill);
    const bool silent = m_vm.isSilentUpdating();
    const bool waiting = !m_vm.waitingForQuitAppIDs().isEmpty();
    QFont textFont = font();
    m_summarySpinner->setVisible(silent);
    m_summaryIcon->setVisible(!silent);
    m_autoUpdateBadge->setVisible(!silent && !waiting);
    // The check time starts hidden with its timer stopped, and only the branch with a catalog can
    // bring it back. Otherwise a tick armed in an earlier state would go on scheduling updates for
    // a label nobody sees.
    m_checkTime->setVisible(false);
    m_checkTimeTimer->stop();
    m_summaryText->setWordWrap(waiting && !silent);
    m_summaryText->setElides(!(waiting && !silent));
    // The pill and the space after it trade the stretch. While waiting the factors are 1 and 0, so
    // the pill fills the row and the sentence has width to wrap in; in other states they are 0 and
    // 1, and the pill keeps its own size.
    m_statusRow->setStretchFactor(pill, waiting && !silent ? 1 : 0);
    m_statusRow->setStretch(1, waiting && !silent ? 0 : 1);
    if (silent) {
        pill->setProperty("state", u"silent"_s);
        pill->setRadius(-1);
        pill->setColors(QuorColors::withAlpha(QuorColors::teal(), 0.12), QColor(0, 0, 0, 0));
        m_summaryText->setText(L10nText::choose(m_lang, u"Updating tools quietly in background…"_s,
                                                u"Тихое обновление утилит в фоне…"_s));
        CatalogParts::setTextColor(m_summaryText, QuorColors::teal());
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
        CatalogParts::setTextColor(m_summaryText, QuorColors::primary());
    } else if (!m_vm.manifest()) {
        // No verified catalog: nothing is known about the installed tools, so
        // the pill says why instead of claiming they are current.
        pill->setColors(QColor(0, 0, 0, 0), QColor(0, 0, 0, 0));
        // Without a catalog, a message from verification means a check was made and failed; an
        // empty one means no check has reported yet.
        const bool failed = !m_vm.verificationMessage().isEmpty();
        pill->setProperty("state", failed ? u"checkFailed"_s : u"notChecked"_s);
        m_summaryIcon->setPixmap(failed ? Symbols::pixmap(Symbol::warningTriangle, QuorColors::orange(), 16)
                                        : Symbols::pixmap(Symbol::clock, QuorColors::secondary(), 16));
        m_summaryText->setText(
            failed ? L10nText::pick(m_lang, u"Update check failed"_s, u"Проверка обновлений не удалась"_s,
                                    u"განახლებების შემოწმება ვერ მოხერხდა"_s)
                   : L10nText::pick(m_lang, u"Not checked for updates yet"_s,
                                    u"Обновления ещё не проверялись"_s, u"განახლებები ჯერ არ შემოწმებულა"_s));
        CatalogParts::setTextColor(m_summaryText, failed ? QuorColors::primary() : QuorColors::secondary());
        if (failed) {
            textFont.setWeight(QFont::Medium);
        }
        updateAutoUpdateBadge();
    } else {
        // Both colours are fully transparent, so the pill has no visible shape and a radius left
        // from the waiting state doesn't matter.
        pill->setColors(QColor(0, 0, 0, 0), QColor(0, 0, 0, 0));
        const int updatable = m_vm.tools().updatableCount();
        if (updatable > 0) {
            pill->setProperty("state", u"updates"_s);
            m_summaryIcon->setPixmap(Symbols::pixmap(Symbol::arrowDownCircle, QuorColors::blue(), 16));
            m_summaryText->setText(L10nText::choose(m_lang,
                                                    QString::number(updatable) + u" update(s) ready"_s,
                                                    u"Доступно обновлений: "_s + QString::number(updatable)));
            CatalogParts::setTextColor(m_summaryText, QuorColors::primary());
            textFont.setWeight(QFont::Medium);
        } else {
            pill->setProperty("state", u"upToDate"_s);
            m_summaryIcon->setPixmap(Symbols::pixmap(Symbol::checkCircle, QuorColors::green(), 16));
            m_summaryText->setText(L10nText::choose(m_lang, u"All installed tools are up to date"_s,
                                                    u"Все установленные утилиты актуальны"_s));
            CatalogParts::setTextColor(m_summaryText, QuorColors::secondary());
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
    // The font is built from the view's own on each call and set once at the end, so the medium
    // weight of one state doesn't carry over to the next.
    m_summaryText->setFont(textFont);
}

// Called by updateSummary only when the latest check was verified, after the timer has been
// stopped. Without a valid date the label is hidden and emptied, and no timer is started.
void CatalogView::updateCheckTime()
{
    const QDateTime now = m_clock();
    const std::optional<QString> checked = formattedCheckTime(m_vm.lastCheckDate(), now, m_lang);
    m_checkTime->setVisible(checked.has_value());
    m_checkTime->setText(checked.value_or(QString()));
    if (checked && m_vm.lastCheckDate()->msecsTo(now) < 60 * 1000) {
        // Turn "just now" into the time once the minute is over.
        const qint64 left = 60 * 1000 - m_vm.lastCheckDate()->msecsTo(now);
        // For a check 42 seconds old, 18,000 ms are left and the timer runs for 18,050; the extra
        // 50 ms put the tick past the minute. A date 10 seconds ahead would leave 70,000 ms, which
        // is cut to 60,000. If the minute still isn't over at the tick, the summary update it
        // schedules comes back here and starts the timer again.
        m_checkTimeTimer->start(int(std::clamp<qint64>(left, 0, 60 * 1000)) + 50);
    }
}

// Sets colour and text only. Whether the badge is visible is decided in updateSummary, which calls
// this in the states that show it.
void CatalogView::updateAutoUpdateBadge()
{
    const bool on = m_vm.autoUpdateEnabled();
    const QColor badge = on ? QuorColors::teal() : QuorColors::secondary();
    m_autoUpdateBadge->setColors(badge, QuorColors::withAlpha(badge, 0.12));
    m_autoUpdateBadge->setText(
        on ? L10nText::choose(m_lang, u"Auto-update: On"_s, u"Автообновление: Вкл"_s)
           : L10nText::choose(m_lang, u"Auto-update: Off"_s, u"Автообновление: Выкл"_s));
}

void CatalogView::retextFilterPicker()
{
    for (AppFilter filter : { AppFilter::all, AppFilter::installed, AppFilter::available }) {
        // Every filter in the list needs a button under its id, since the result of the lookup is
        // used without a null check.
        m_filterGroup->button(int(filter))->setText(literal(AppFilters::title(filter, m_lang)));
    }
}
