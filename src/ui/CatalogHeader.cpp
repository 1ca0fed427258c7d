// The header: the portal's name and version, the verification pill, Update All,
// refresh, the language picker and the buttons of the sheets.

#include "state/QuorPermissionsModel.h"
#include "state/QuorViewModel.h"
#include "state/ToolModel.h"
#include "ui/CapsuleLabel.h"
#include "ui/CatalogView.h"
#include "ui/CatalogViewParts.h"
#include "ui/Controls.h"
#include "ui/EULAGateView.h"
#include "ui/Fonts.h"
#include "ui/GuideShortcut.h"
#include "ui/Palette.h"
#include "ui/PlainText.h"
#include "ui/Spinner.h"
#include "ui/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// Makes a flat 20-pixel icon button owned by its parent, without text or tooltip. The tooltip, and
// the accessible name taken from it, come later from retextHeader, so a new symbol button needs
// its tooltip set there.
QToolButton* symbolButton(QWidget* parent, const QString& name, Symbol symbol, const QColor& color)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setIconSize(QSize(20, 20));
    button->setIcon(Symbols::icon(symbol, color, 20));
    return button;
}

// The header's buttons that show only a symbol are named by their tooltips,
// for screen readers and anything driving the window by its accessibility tree.
void nameSymbolButtons(QWidget* root)
{
    // The search covers nested children too, which is how the refresh button inside its own small
    // box is reached.
    for (QToolButton* button : root->findChildren<QToolButton*>()) {
        // Buttons with a text of their own are skipped, and so are those that have no tooltip yet,
        // so this has to run after the tooltips are set. Passing the tooltip through an HTML
        // fragment drops its markup and entities, leaving a screen reader only the words.
        if (button->text().isEmpty() && !button->toolTip().isEmpty()) {
            button->setAccessibleName(QTextDocumentFragment::fromHtml(button->toolTip()).toPlainText());
        }
    }
}

// The header's background: a faint teal fading to clear.
class HeaderBox : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The gradient is made anew on each paint from the current height, so the fade still ends
        // at the bottom edge after a resize.
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, QuorColors::withAlpha(QuorColors::teal(), 0.09));
        gradient.setColorAt(1, QColor(0, 0, 0, 0));
        p.fillRect(rect(), gradient);
    }
};

} // namespace

// Creates the header's widgets and connections but leaves most texts empty: retextHeader fills
// those that depend on the language alone, updateHeader those that depend on the state. m_body
// must already exist, since it is the parent. Both of those methods use the pointers stored here
// without a null check, so they may run only after this one.
QWidget* CatalogView::buildHeader()
{
    auto* box = new HeaderBox(m_body);
    box->setObjectName(u"header"_s);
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
    auto* title = PlainText::plainLabel(box, u"title"_s, u"Zarvelline Quor"_s);
    title->setFont(CatalogParts::scaledFont(font(), 1.4, QFont::DemiBold));
    m_appVersion = new CapsuleLabel(box);
    m_appVersion->setObjectName(u"appVersion"_s);
    QFont mono = QuorFonts::monospace(font().pointSizeF());
    // The size is a fraction of the view's own font: at 13 points the version is drawn at 11.05.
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
    CatalogParts::setTextColor(m_subtitle, QuorColors::secondary());
    titles->addWidget(m_subtitle);
    // The titles alone have a stretch factor, so they take the spare width and push the pill and
    // the buttons to the right edge.
    row->addLayout(titles, 1);

    m_verification = new PillButton(box);
    m_verification->setObjectName(u"verificationPill"_s);
    m_verification->setFont(CatalogParts::scaledFont(font(), 1.0, QFont::Medium));
    connect(m_verification, &QPushButton::clicked, this, &CatalogView::securityRequested);
    row->addWidget(m_verification);

    m_updateAll = new QPushButton(box);
    m_updateAll->setObjectName(u"updateAll"_s);
    m_updateAll->setIcon(Symbols::icon(Symbol::arrowDownCircle, QColor(Qt::white), 16));
    makeProminent(m_updateAll);
    connect(m_updateAll, &QPushButton::clicked, this, [this] { m_vm.updateAll(); });
    row->addWidget(m_updateAll);

    // The refresh button and its spinner share one box, so the outer row sees a single item and
    // puts its 14-pixel spacing around the pair once. updateHeader shows one of the two at a time.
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
    connect(m_permissions, &QToolButton::clicked, this, &CatalogView::permissionsRequested);
    row->addWidget(m_permissions);
    m_guide = symbolButton(box, u"guideButton"_s, Symbol::questionCircle, QuorColors::blue());
    connect(m_guide, &QToolButton::clicked, this, &CatalogView::guideRequested);
    row->addWidget(m_guide);
    m_settings = symbolButton(box, u"settingsButton"_s, Symbol::gear, QuorColors::secondary());
    connect(m_settings, &QToolButton::clicked, this, [this] {
        // The login item status is refreshed before the signal goes out, so a slot connected
        // directly runs after that call has returned.
        m_vm.refreshLoginItemStatus();
        Q_EMIT settingsRequested();
    });
    row->addWidget(m_settings);
    return box;
}

// Redraws what depends on the state object, the permissions model or the language. flush also
// calls it for a language change, because the pill and the Update All label mix words with state
// and are therefore not set in retextHeader.
void CatalogView::updateHeader()
{
    m_appVersion->setText(u"v"_s + QuorViewModel::appVersionString());
    const bool verified = m_vm.verifiedEd25519();
    const QColor color = verified ? QuorColors::green() : QuorColors::orange();
    m_verification->setText(verified ? L10nText::choose(m_lang, u"Verified"_s, u"Проверено"_s)
                                     : L10nText::choose(m_lang, u"Unverified"_s, u"Не проверено"_s));
    m_verification->setIcon(Symbols::icon(verified ? Symbol::shieldCheck : Symbol::shieldWarning, color, 16));
    m_verification->setToolTip(PlainText::plainToolTip(m_vm.verificationMessage(m_lang)));
    // The state is also kept as a dynamic property, readable from outside without comparing
    // translated texts or icons. The permissions button does the same with "attention".
    m_verification->setProperty("verified", verified);
    m_verification->setColors(color, QuorColors::withAlpha(color, 0.12));
    // The two words differ in width, so the layout is told to ask for the pill's size hint again.
    m_verification->updateGeometry();

    const int updatable = m_vm.tools().updatableCount();
    // With three updates waiting the button reads "Update All (3)"; with none it is hidden, so the
    // label with a zero is never seen.
    m_updateAll->setVisible(updatable > 0);
    m_updateAll->setText(L10nText::choose(m_lang, u"Update All ("_s + QString::number(updatable) + u")"_s,
                                          u"Обновить все ("_s + QString::number(updatable) + u")"_s));
    // Both conditions must hold: no app is active and no job is running. The constructor schedules
    // the header on the change signals of both, which is what enables the button again afterwards.
    m_updateAll->setEnabled(!m_vm.activeAppID().has_value() && !m_vm.isJobActive());

    // The model is optional and held by a QPointer, so before one is set, or after it is
    // destroyed, the test is false and the button shows the green shield.
    const bool attention = m_permissionsModel && m_permissionsModel->needsAttentionCount() > 0;
    m_permissions->setIcon(attention ? Symbols::icon(Symbol::shieldWarning, QuorColors::orange(), 20)
                                     : Symbols::icon(Symbol::shieldCheck, QuorColors::green(), 20));
    m_permissions->setProperty("attention", attention);

    const bool refreshing = m_vm.isRefreshing();
    m_refresh->setEnabled(!refreshing);
    m_refresh->setVisible(!refreshing);
    m_refreshSpinner->setVisible(refreshing);
}

// Sets the texts that change only with the language. It runs from updateTexts, which flush calls
// only once the body exists.
void CatalogView::retextHeader()
{
    m_subtitle->setText(L10nText::choose(m_lang, u"Your Zarvelline tools — always fresh, always safe"_s,
                                         u"Ваши утилиты Zarvelline — всегда свежие и проверенные"_s));
    m_refresh->setToolTip(
        PlainText::plainToolTip(L10nText::choose(m_lang, u"Check for updates"_s, u"Проверить обновления"_s)));
    m_permissions->setToolTip(PlainText::plainToolTip(
        L10nText::pick(m_lang, u"macOS Permissions & Folder Access"_s,
                       u"Разрешения macOS и доступ к папкам"_s, u"macOS ნებართვები და წვდომა"_s)));
    // The shortcut is added outside the translations, so one source feeds all three tooltips and
    // the languages can't disagree about the key.
    const QString shortcut = u" ("_s + GuideShortcut::text() + u')';
    m_guide->setToolTip(PlainText::plainToolTip(L10nText::pick<QString>(
        m_lang, u"Zarvelline Quor Quick Guide"_s + shortcut, u"Гайд по Zarvelline Quor"_s + shortcut,
        u"Zarvelline Quor გზამკვლევი"_s + shortcut)));
    m_settings->setToolTip(PlainText::plainToolTip(
        L10nText::choose(m_lang, u"Preferences & Auto-Updates"_s, u"Настройки и автообновления"_s)));
    // Last on purpose: the accessible names are copied from the tooltips set above, and running it
    // earlier would leave them empty or in the previous language.
    nameSymbolButtons(m_header);
}
