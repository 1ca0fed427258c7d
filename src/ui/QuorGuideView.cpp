/*
 * Lays out the dialog's frame once, then refills the changing parts whenever the language or the
 * section changes. A click on a sidebar row just stores the section in the shared router; the
 * router's change signal comes back here and redraws both the sidebar and the card pane, so a
 * section chosen from elsewhere takes the same path. A language change goes through retranslate,
 * which sets the fixed texts and then runs the same two rebuilds. Closing clears the router's
 * guide flag, and the footer's permissions button closes the guide before asking the router for
 * the assistant.
 */
#include "ui/QuorGuideView.h"

#include "ui/CapsuleLabel.h"
#include "ui/Controls.h"
#include "ui/HelpViewParts.h"
#include "ui/Palette.h"
#include "ui/PlainText.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

using Section = QuorHelpRouter::GuideSection;
using namespace HelpViews;

// Creates each widget that the later refills write to, connects the signals, and fills in the
// words last. The children belong to the dialog through Qt's parent chain, so no destructor has to
// free them.
QuorGuideView::QuorGuideView(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("guide"));
    // The size is fixed, so the sidebar's 230 and the dividers come off 820 and the card pane gets
    // a little under 590 whatever the texts are.
    setFixedSize(820, 560);
    setFill(this, QuorColors::controlBackground());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const Header header
        = makeHeader(this, QStringLiteral("guide"), QStringLiteral("questionmark.circle.fill"),
                     HelpViews::color(QuorTint::teal));
    m_title = header.title;
    m_subtitle = header.subtitle;
    column->addWidget(header.widget);
    column->addWidget(makeDivider(this));

    auto* body = new QHBoxLayout();
    body->setSpacing(0);
    auto* sidebar = new QFrame(this);
    sidebar->setObjectName(QStringLiteral("guideSidebar"));
    sidebar->setFixedWidth(230);
    setFill(sidebar, QuorColors::withAlpha(secondaryText(), 0.04));
    m_sidebarLayout = new QVBoxLayout(sidebar);
    m_sidebarLayout->setContentsMargins(12, 12, 12, 12);
    m_sidebarLayout->setSpacing(4);
    // Rows are appended in the order of allSections, and rebuildSidebar later finds a row's
    // section by the same index. Adding, skipping or sorting rows here without the same change
    // there would put titles on the wrong buttons.
    for (Section section : QuorHelpRouter::allSections) {
        auto* row = new SidebarRow(sidebar);
        row->setObjectName(QStringLiteral("section_") + QuorHelpRouter::rawValue(section));
        row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(10, 8, 10, 8);
        rowLayout->setSpacing(8);
        auto* icon = new QLabel(row);
        icon->setObjectName(QStringLiteral("sectionSymbol"));
        icon->setFixedWidth(18);
        icon->setAlignment(Qt::AlignCenter);
        // The icon and the title lie on top of the button. Letting mouse events pass through them
        // makes the whole row clickable, not just the margins around them.
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* text = label(row, QStringLiteral("sectionTitle"), textFont(TextStyle::callout), primaryText());
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
        rowLayout->addWidget(icon);
        rowLayout->addWidget(text, 1);
        // The section is captured by value because the loop variable is gone by the time of the
        // click. Nothing is redrawn here: the highlight and the cards follow from
        // guideSectionChanged.
        connect(row, &QToolButton::clicked, this,
                [section] { QuorHelpRouter::shared().setGuideSection(section); });
        m_sidebarLayout->addWidget(row);
        m_sectionButtons.append(row);
    }
    m_sidebarLayout->addStretch(1);
    body->addWidget(sidebar);
    body->addWidget(makeDivider(this, Qt::Vertical));

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("guideDetail"));
    // The content widget follows the width of the viewport, so long texts wrap and grow downwards.
    // That is why the horizontal scroll bar can stay off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFill(scroll->viewport(), QuorColors::controlBackground());
    m_detail = scroll;
    body->addWidget(scroll, 1);
    column->addLayout(body, 1);
    column->addWidget(makeDivider(this));

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(18, 10, 18, 10);
    m_permissionsButton = new QPushButton(this);
    m_permissionsButton->setObjectName(QStringLiteral("guidePermissionsButton"));
    m_permissionsButton->setIcon(QIcon(symbol(QStringLiteral("checkmark.shield.fill"), accent(), 16)));
    // Push buttons in a QDialog are auto-default unless told otherwise, so Return could start the
    // hand-over when this button has the focus.
    m_permissionsButton->setAutoDefault(false);
    connect(m_permissionsButton, &QPushButton::clicked, this, &QuorGuideView::handOverToPermissions);
    footer->addWidget(m_permissionsButton);
    footer->addStretch(1);
    m_doneButton = prominentButton(this, QStringLiteral("guideDoneButton"));
    connect(m_doneButton, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(m_doneButton);
    column->addLayout(footer);

    QuorHelpRouter& router = QuorHelpRouter::shared();
    // The router outlives the dialog; having the dialog as context drops this connection when it
    // is destroyed, so a later section change cannot reach dead widgets. The sidebar is redrawn
    // along with the pane because the highlight moves too.
    connect(&router, &QuorHelpRouter::guideSectionChanged, this, [this] {
        rebuildSidebar();
        rebuildDetail();
    });
    connect(&L10n::shared(), &L10n::languageChanged, this, &QuorGuideView::retranslate);
    // However the guide closes, the router no longer shows it.
    connect(this, &QDialog::finished, &router, [] { QuorHelpRouter::shared().setShowGuide(false); });

    // Runs after all widgets exist, since it writes to the header, the footer, each row and the
    // scroll area. Without this first call the guide would open with no cards and no row titles.
    retranslate();
    m_doneButton->setFocus();
}

// Sets all texts that depend on the language, in place, so the dialog can stay open while the
// language changes. Calling it again is harmless: labels are overwritten and the card pane is
// replaced.
void QuorGuideView::retranslate()
{
    const AppLanguage language = L10n::shared().language();
    setWindowTitle(L10nText::pick<QString>(language, QStringLiteral("Zarvelline Quor Quick Guide"),
                                           QStringLiteral("Гайд по Zarvelline Quor"),
                                           QStringLiteral("Zarvelline Quor გზამკვლევი")));
    m_title->setText(windowTitle());
    m_subtitle->setText(
        L10nText::pick<QString>(language, QStringLiteral("Plain-language portal guide (EN / RU / KA)"),
                                QStringLiteral("Простая инструкция без сложных терминов (EN / RU / KA)"),
                                QStringLiteral("მარტივი ინსტრუქცია (EN / RU / KA)")));
    m_permissionsButton->setText(L10nText::pick<QString>(language, QStringLiteral("macOS Permissions…"),
                                                         QStringLiteral("Разрешения macOS…"),
                                                         QStringLiteral("macOS ნებართვები…")));
    m_doneButton->setText(L10nText::pick<QString>(language, QStringLiteral("Done"), QStringLiteral("Закрыть"),
                                                  QStringLiteral("დახურვა")));
    // Section titles and cards are translated as well, and a title of another length needs its
    // font size and row height worked out anew.
    rebuildSidebar();
    rebuildDetail();
}

// Updates the existing rows instead of making new ones, so the button that was just clicked
// survives its own click handler. Each pass covers all rows, because one loses the highlight while
// another gains it.
void QuorGuideView::rebuildSidebar()
{
    const AppLanguage language = L10n::shared().language();
    const Section selected = QuorHelpRouter::shared().guideSection();
    // The sidebar less its padding, the row's padding, the symbol and the spacing.
    const int titleWidth = 230 - 24 - 20 - 18 - 8;
    for (qsizetype index = 0; index < m_sectionButtons.size(); ++index) {
        const Section section = QuorHelpRouter::allSections[size_t(index)];
        QToolButton* row = m_sectionButtons[index];
        const bool isSelected = section == selected;
        row->setChecked(isSelected);
        row->setProperty("selected", isSelected);
        // Looked up by the object names given in the constructor. The results are used without a
        // null check, so the names must stay the same in both places.
        auto* icon = row->findChild<QLabel*>(QStringLiteral("sectionSymbol"));
        icon->setPixmap(
            symbol(QuorHelpRouter::symbolName(section),
                   isSelected ? QColor(Qt::white) : HelpViews::color(QuorHelpRouter::tint(section)), 16));
        auto* text = row->findChild<QLabel*>(QStringLiteral("sectionTitle"));
        text->setText(QuorHelpRouter::title(section, language));
        // One line in a fixed-width sidebar: the desktop's fonts run wider than
        // the ones the sizes were chosen for, so a long title steps down a
        // little, and one that still does not fit wraps rather than being cut.
        QFont titleFont = textFont(TextStyle::callout, isSelected ? QFont::DemiBold : QFont::Normal);
        const qreal smallest = textFont(TextStyle::caption).pointSizeF();
        // Tries half a point less each time until the title fits 160 pixels or reaches the caption
        // size. From 12 points with a floor of 10 it would try 11.5, 11, 10.5 and 10; std::max
        // keeps the last step from going under the floor, which also ends the loop. The width is
        // measured in the weight actually drawn, so the semi-bold selected title may end up
        // smaller than it is when unselected.
        while (titleFont.pointSizeF() > smallest
               && QFontMetrics(titleFont).horizontalAdvance(text->text()) > titleWidth) {
            titleFont.setPointSizeF(std::max(smallest, titleFont.pointSizeF() - 0.5));
        }
        text->setFont(titleFont);
        text->setWordWrap(QFontMetrics(titleFont).horizontalAdvance(text->text()) > titleWidth);
        text->setFixedWidth(titleWidth);
        setTextColor(text, isSelected ? QColor(Qt::white) : primaryText());
        row->setToolTip(text->text());
        // Read last, because the font, the wrapping and the fixed width all feed the layout's size
        // hint. A title that wraps to two lines gets a taller row here.
        row->setFixedHeight(row->layout()->sizeHint().height());
    }
}

// Builds a whole new pane for the current section and language, then swaps it in. Pointers to the
// old cards must not be kept across a call.
void QuorGuideView::rebuildDetail()
{
    const AppLanguage language = L10n::shared().language();
    const Section section = QuorHelpRouter::shared().guideSection();
    const QColor tint = HelpViews::color(QuorHelpRouter::tint(section));

    // Has no parent until the scroll area takes it over in the last statement of this method. An
    // early return added in between would leak it.
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("guideDetailContent"));
    setFill(content, QuorColors::controlBackground());
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);

    QWidget* sectionHeader
        = roundedFrame(content, QStringLiteral("sectionHeader"), QuorColors::withAlpha(tint, 0.08), 12);
    sectionHeader->setProperty("section", QuorHelpRouter::rawValue(section));
    auto* headerRow = new QHBoxLayout(sectionHeader);
    headerRow->setContentsMargins(12, 12, 12, 12);
    headerRow->setSpacing(12);
    headerRow->addWidget(symbolTile(sectionHeader, QStringLiteral("sectionHeaderSymbol"),
                                    QuorHelpRouter::symbolName(section), tint, 22, 36, 0.15, 10),
                         0, Qt::AlignVCenter);
    auto* headerText = new QVBoxLayout();
    headerText->setSpacing(2);
    auto* title = label(sectionHeader, QStringLiteral("sectionHeaderTitle"),
                        textFont(TextStyle::title3, QFont::Bold), primaryText(), true);
    title->setText(QuorHelpRouter::title(section, language));
    auto* subtitle = label(sectionHeader, QStringLiteral("sectionHeaderSubtitle"),
                           textFont(TextStyle::callout), secondaryText(), true);
    subtitle->setText(QuorHelpRouter::subtitle(section, language));
    headerText->addWidget(title);
    headerText->addWidget(subtitle);
    headerRow->addLayout(headerText, 1);
    column->addWidget(sectionHeader);

    for (const Card& card : cards(section)) {
        const QColor cardTint = HelpViews::color(card.tint);
        QWidget* frame = roundedFrame(content, QStringLiteral("guideCard"),
                                      QuorColors::withAlpha(secondaryText(), 0.07), 12);
        auto* row = new QHBoxLayout(frame);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(12);
        auto* badge
            = badgeLabel(frame, QStringLiteral("cardBadge"), textFont(TextStyle::headline, QFont::Bold),
                         cardTint, QuorColors::withAlpha(cardTint, 0.16), 10);
        badge->setText(card.badge);
        badge->setFixedSize(36, 36);
        badge->setProperty("tint", cardTint);
        // Top alignment keeps the badge beside the card's title when the body runs over many
        // lines.
        row->addWidget(badge, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(4);
        auto* cardTitle = label(frame, QStringLiteral("cardTitle"),
                                textFont(TextStyle::callout, QFont::DemiBold), primaryText(), true);
        // Applied after the language is picked, so that a command or path inside a translated
        // sentence is not broken across lines. The stored card texts stay unchanged.
        cardTitle->setText(PlainText::keepTermsWhole(card.title(language)));
        auto* cardBody
            = label(frame, QStringLiteral("cardBody"), textFont(TextStyle::callout), secondaryText(), true);
        cardBody->setText(PlainText::keepTermsWhole(card.body(language)));
        texts->addWidget(cardTitle);
        texts->addWidget(cardBody);
        row->addLayout(texts, 1);
        column->addWidget(frame);
    }
    // With few cards the pane is stretched to the viewport's height; the stretch takes up the
    // spare room so the cards keep their own height at the top.
    column->addStretch(1);
    // The cast relies on the constructor having stored the QScrollArea in m_detail. setWidget
    // takes ownership of the new pane and deletes the one shown before.
    static_cast<QScrollArea*>(m_detail)->setWidget(content);
}

void QuorGuideView::handOverToPermissions()
{
    // Emits finished at once, which clears the router's guide flag before the assistant is
    // requested. The timer below must not use this dialog, which may be deleted during the wait
    // when it is set to delete on close.
    accept();
    // The router outlives the guide: the assistant opens once the guide is gone.
    QTimer::singleShot(handOverDelayMs, &QuorHelpRouter::shared(),
                       [] { QuorHelpRouter::shared().openPermissions(); });
}
