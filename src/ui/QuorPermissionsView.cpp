/*
 * Builds the macOS permissions dialog once, then keeps it current by rewriting its labels.
 * Buttons, a poll timer and the application's return to the foreground ask the permissions model
 * to refresh; the signals of both models lead to updateStates, which reads the states again and
 * repaints the cards and the header shield. Wording is set by retranslate, which ends in
 * updateStates because the state texts depend on the language too. The cards live in a list whose
 * positions must match the card indexes, the looks table and the array of states. Showing the
 * dialog starts the timer and hiding it stops it.
 */
#include "ui/QuorPermissionsView.h"

#include "state/QuorHelpRouter.h"
#include "state/QuorPermissionsModel.h"
#include "state/QuorViewModel.h"
#include "ui/CapsuleLabel.h"
#include "ui/Controls.h"
#include "ui/HelpViewParts.h"
#include "ui/Palette.h"
#include "ui/PermissionsTexts.h"
#include "ui/PlainText.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

using namespace HelpViews;
using namespace PermissionsTexts;

namespace {

// Makes a card's action button, without text; retranslate fills that in. Auto-default is switched
// off because a push button inside a QDialog otherwise turns it on, and Return could then trigger
// a card's action.
QPushButton* smallButton(QWidget* parent, const QString& objectName)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    QFont small = button->font();
    small.setPixelSize(11);
    button->setFont(small);
    return button;
}

} // namespace

// Creates all widgets without their translated words, connects them, and lets retranslate supply
// the wording at the end. Both models are held by reference, so they must outlive the dialog. The
// fixed size means longer translations never resize the window; the middle part scrolls instead.
QuorPermissionsView::QuorPermissionsView(QuorPermissionsModel& model, QuorViewModel& vm, QWidget* parent)
    : QDialog(parent)
    , m_model(model)
    , m_vm(vm)
{
    setObjectName(QStringLiteral("permissions"));
    setFixedSize(780, 640);
    setFill(this, QuorColors::controlBackground());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const Header header
        = makeHeader(this, QStringLiteral("permissions"), QStringLiteral("checkmark.shield.fill"),
                     HelpViews::color(QuorTint::green));
    m_shield = header.symbol;
    m_title = header.title;
    m_subtitle = header.subtitle;
    column->addWidget(header.widget);
    column->addWidget(makeDivider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("permissionsScroll"));
    // The content follows the width of the viewport, so the wrapping labels break their lines
    // there and the horizontal bar can stay off. Without this the content would keep its own width
    // and could be cut off at the right.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("permissionsContent"));
    setFill(content, QuorColors::controlBackground());
    auto* cards = new QVBoxLayout(content);
    cards->setContentsMargins(18, 18, 18, 18);
    cards->setSpacing(12);
    for (const char* key : cardKeys) {
        // addCard takes the current list size as the index of the card it builds, so each result
        // must be appended before the next call. The order of cardKeys thereby fixes what
        // m_cards[installCard] and its siblings refer to in the connections below.
        m_cards.append(addCard(cards, QString::fromLatin1(key)));
    }
    connect(m_cards[installCard].action, &QPushButton::clicked, &m_model,
            &QuorPermissionsModel::openInstallFolder);
    connect(m_cards[foldersCard].action, &QPushButton::clicked, &m_model,
            &QuorPermissionsModel::requestFolders);
    connect(m_cards[volumesCard].action, &QPushButton::clicked, &m_model,
            &QuorPermissionsModel::requestVolumes);
    connect(m_cards[loginCard].action, &QPushButton::clicked, &m_model,
            &QuorPermissionsModel::openLoginItems);
    // This card's action goes to the view model, while the other four go to the permissions model.
    // The result comes back through the verification signals connected further down.
    connect(m_cards[catalogCard].action, &QPushButton::clicked, &m_vm, [this] { m_vm.refresh(); });

    // The cheat sheet for users new to the platform.
    QWidget* cheat = roundedFrame(content, QStringLiteral("beginnerCard"),
                                  QuorColors::withAlpha(HelpViews::color(QuorTint::teal), 0.08), 12);
    auto* cheatColumn = new QVBoxLayout(cheat);
    cheatColumn->setContentsMargins(14, 14, 14, 14);
    cheatColumn->setSpacing(8);
    auto* cheatHeader = new QHBoxLayout();
    cheatHeader->setSpacing(6);
    m_cheatIcon = symbolLabel(cheat, QStringLiteral("beginnerSymbol"), QStringLiteral("sparkles"),
                              HelpViews::color(QuorTint::teal), 14);
    m_cheatTitle
        = label(cheat, QStringLiteral("beginnerTitle"), textFont(TextStyle::callout, QFont::DemiBold),
                HelpViews::color(QuorTint::teal), true);
    cheatHeader->addWidget(m_cheatIcon, 0, Qt::AlignVCenter);
    cheatHeader->addWidget(m_cheatTitle, 1);
    cheatColumn->addLayout(cheatHeader);
    // Steps count from 0 in the code and from 1 on screen: step 0 shows the badge "1" and its
    // label is named step_1. The digits need no translation and are set here for good, while the
    // labels are kept in m_steps in the same order so that retranslate can fill each by index.
    for (int step = 0; step < 4; ++step) {
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        auto* number
            = badgeLabel(cheat, QStringLiteral("stepNumber"), textFont(TextStyle::caption2, QFont::Bold),
                         QColor(Qt::white), HelpViews::color(QuorTint::teal), -1);
        number->setText(QString::number(step + 1));
        number->setFixedSize(18, 18);
        auto* text = label(cheat, QStringLiteral("step_%1").arg(step + 1), textFont(TextStyle::caption),
                           secondaryText(), true);
        row->addWidget(number, 0, Qt::AlignTop);
        row->addWidget(text, 1);
        cheatColumn->addLayout(row);
        m_steps.append(text);
    }
    cards->addWidget(cheat);
    // Takes up spare height, so that the cards stay together at the top when the content is
    // shorter than the viewport.
    cards->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    column->addWidget(makeDivider(this));

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(18, 12, 18, 12);
    footer->setSpacing(10);
    m_recheck = new QPushButton(this);
    m_recheck->setObjectName(QStringLiteral("recheckButton"));
    m_recheck->setIcon(QIcon(symbol(QStringLiteral("arrow.clockwise"), primaryText(), 16)));
    m_recheck->setAutoDefault(false);
    connect(m_recheck, &QPushButton::clicked, &m_model, &QuorPermissionsModel::refresh);
    m_reveal = new QPushButton(this);
    m_reveal->setObjectName(QStringLiteral("revealButton"));
    m_reveal->setIcon(QIcon(symbol(QStringLiteral("folder"), primaryText(), 16)));
    m_reveal->setAutoDefault(false);
    connect(m_reveal, &QPushButton::clicked, &m_model, &QuorPermissionsModel::revealAppInFinder);
    m_done = prominentButton(this, QStringLiteral("permissionsDoneButton"));
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(m_recheck);
    footer->addWidget(m_reveal);
    footer->addStretch(1);
    footer->addWidget(m_done);
    column->addLayout(footer);

    // Polls run only while the assistant is shown (see showEvent/hideEvent).
    m_poll = new QTimer(this);
    m_poll->setObjectName(QStringLiteral("permissionsPoll"));
    m_poll->setInterval(pollIntervalMs);
    connect(m_poll, &QTimer::timeout, &m_model, &QuorPermissionsModel::refresh);
    // A switch flipped elsewhere shows up as soon as the user comes back.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // The visibility test keeps a dialog that is closed but still exists from probing each
        // time the application comes to the front. This refresh comes on top of the timer, so the
        // user need not wait up to 1.5 seconds for the next tick.
        if (state == Qt::ApplicationActive && isVisible()) {
            m_model.refresh();
        }
    });

    // All four state signals lead to the same full repaint. It recomputes everything from the
    // models, so the order in which signals arrive does not matter and a repeated one merely
    // writes the same values again.
    connect(&m_model, &QuorPermissionsModel::refreshed, this, &QuorPermissionsView::updateStates);
    connect(&m_model, &QuorPermissionsModel::pendingKeysChanged, this, &QuorPermissionsView::updateStates);
    connect(&m_vm, &QuorViewModel::verifiedEd25519Changed, this, &QuorPermissionsView::updateStates);
    connect(&m_vm, &QuorViewModel::verificationMessageChanged, this, &QuorPermissionsView::updateStates);
    connect(&L10n::shared(), &L10n::languageChanged, this, &QuorPermissionsView::retranslate);
    // QDialog emits finished for accept and reject alike, so Done, Escape and the title bar's
    // close button all clear the router's flag. Connecting to the Done button alone would leave
    // the flag set after the other ways out.
    connect(this, &QDialog::finished, &QuorHelpRouter::shared(),
            [] { QuorHelpRouter::shared().setShowPermissions(false); });

    // Must come after all widgets exist, since it writes to every card, step and footer button and
    // then calls updateStates. Giving Done the focus afterwards keeps the first focusable button
    // of the scroll area from receiving it.
    retranslate();
    m_done->setFocus();
}

bool QuorPermissionsView::isPolling() const
{
    return m_poll->isActive();
}

// Builds one card row: tinted symbol, wrapping title and reason, then state and action at the
// right. The returned struct holds plain pointers and owns nothing; the widgets belong to the
// frame and go with the dialog, so copying the struct into the list is harmless. Texts stay empty
// until retranslate and updateStates run.
QuorPermissionsView::CardWidgets QuorPermissionsView::addCard(QVBoxLayout* layout, const QString& key)
{
    // The card being built is not in the list yet, so the size is its own index: with two cards
    // appended this is 2, the third entry of cardLooks. That table therefore needs an entry for
    // each key, in the same order.
    const int index = int(m_cards.size());
    const CardLook& look = cardLooks[index];
    QWidget* parent = layout->parentWidget();
    QWidget* frame = roundedFrame(parent, QStringLiteral("permCard_") + key,
                                  QuorColors::withAlpha(secondaryText(), 0.07), 12);
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);

    CardWidgets card;
    card.icon = symbolTile(frame, QStringLiteral("permCardSymbol"), QString::fromLatin1(look.symbol),
                           HelpViews::color(look.tint), 20, 36, 0.14, 10);
    row->addWidget(card.icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(3);
    card.title = label(frame, QStringLiteral("permCardTitle"), textFont(TextStyle::callout, QFont::DemiBold),
                       primaryText(), true);
    card.why
        = label(frame, QStringLiteral("permCardWhy"), textFont(TextStyle::caption), secondaryText(), true);
    texts->addWidget(card.title);
    texts->addWidget(card.why);
    row->addLayout(texts, 1);
    auto* trailing = new QVBoxLayout();
    trailing->setSpacing(6);
    card.state = label(frame, QStringLiteral("permCardState"), textFont(TextStyle::caption, QFont::DemiBold),
                       secondaryText());
    card.state->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    card.action = smallButton(frame, QStringLiteral("permCardAction"));
    trailing->addWidget(card.state, 0, Qt::AlignRight);
    trailing->addWidget(card.action, 0, Qt::AlignRight);
    row->addLayout(trailing);
    layout->addWidget(frame);
    return card;
}

// Rewrites the language-dependent texts in place, at construction and on each language change. The
// widgets stay the same, so connections, focus and scroll position survive a switch.
void QuorPermissionsView::retranslate()
{
    const AppLanguage language = L10n::shared().language();
    setWindowTitle(L10nText::pick<QString>(language, QStringLiteral("macOS Permissions & Setup"),
                                           QStringLiteral("Разрешения macOS — простой мастер"),
                                           QStringLiteral("macOS ნებართვები — მარტივი ოსტატი")));
    m_title->setText(windowTitle());
    m_subtitle->setText(L10nText::pick<QString>(
        language,
        QStringLiteral("Zarvelline Quor installs without admin rights. Check folder access and "
                       "verification below."),
        QStringLiteral("Zarvelline Quor работает без пароля администратора. Ниже видны все права "
                       "macOS и проверка каталога."),
        QStringLiteral("Zarvelline Quor ყენდება ადმინის უფლებების გარეშე. ქვემოთ მოცემულია macOS "
                       "წვდომა და შემოწმება.")));
    for (int index = 0; index < int(m_cards.size()); ++index) {
        m_cards[index].title->setText(PlainText::keepTermsWhole(cardTitle(index, language)));
        m_cards[index].action->setText(cardAction(index, language));
        // The catalog card's reason is skipped because it is no fixed text: updateStates, called
        // at the end, fills it with the verification message. Writing it here as well would only
        // be overwritten.
        if (index != catalogCard) {
            m_cards[index].why->setText(PlainText::keepTermsWhole(cardWhy(index, language)));
        }
    }
    m_cheatTitle->setText(
        L10nText::pick<QString>(language, QStringLiteral("macOS Beginner Cheat Sheet (4 Simple Steps)"),
                                QStringLiteral("Шпаргалка для новичков в macOS (4 шага)"),
                                QStringLiteral("მარტივი ინსტრუქცია macOS-ის დამწყებთათვის (4 ნაბიჯი)")));
    for (int step = 0; step < int(m_steps.size()); ++step) {
        m_steps[step]->setText(PlainText::keepTermsWhole(stepText(step, language)));
    }
    m_recheck->setText(L10nText::pick<QString>(language, QStringLiteral("Re-check"),
                                               QStringLiteral("Проверить снова"),
                                               QStringLiteral("ხელახლა შემოწმება")));
    m_reveal->setText(L10nText::pick<QString>(language, QStringLiteral("Reveal App in Finder"),
                                              QStringLiteral("Показать в Finder"),
                                              QStringLiteral("Finder-ში ჩვენება")));
    m_done->setText(L10nText::pick<QString>(language, QStringLiteral("Done"), QStringLiteral("Готово"),
                                            QStringLiteral("მზადაა")));
    updateStates();
}

// Repaints everything that depends on a state and changes no state itself, which is why it can
// serve as the slot for several signals and as the last step of retranslate.
void QuorPermissionsView::updateStates()
{
    const AppLanguage language = L10n::shared().language();
    // The shield follows the model's count alone: 0 gives the green check mark, 1 or more the
    // orange exclamation mark. Symbol name and tint are also stored as dynamic properties, because
    // a pixmap cannot be asked which symbol it shows.
    const bool attention = m_model.needsAttentionCount() > 0;
    const QString shieldName
        = attention ? QStringLiteral("exclamationmark.shield.fill") : QStringLiteral("checkmark.shield.fill");
    const QColor shieldColor = HelpViews::color(attention ? QuorTint::orange : QuorTint::green);
    m_shield->setPixmap(symbol(shieldName, shieldColor, 26));
    m_shield->setProperty("symbol", shieldName);
    m_shield->setProperty("tint", shieldColor);

    // The position in this array is the card index, so the entries must stay in the order of
    // cardKeys. The loop below runs over the cards, not over this array: a sixth card without a
    // sixth state here would read past its end.
    const QuorPermissionState states[] = {
        m_model.installState(language),
        m_model.folderState(language),
        m_model.volumeState(language),
        m_model.loginState(language),
        catalogState(m_vm.verifiedEd25519(), language),
    };
    for (int index = 0; index < int(m_cards.size()); ++index) {
        const QColor stateColor = HelpViews::color(states[index].tint());
        m_cards[index].state->setText(states[index].text);
        m_cards[index].state->setProperty("tint", stateColor);
        setTextColor(m_cards[index].state, stateColor);
    }

    // The catalog card: its symbol follows the verification, its why text is
    // the state object's own message in every language.
    const QColor sealColor = HelpViews::color(m_vm.verifiedEd25519() ? QuorTint::green : QuorTint::orange);
    CardWidgets& catalog = m_cards[catalogCard];
    // The 20 and the 0.14 are the same figures addCard passes to symbolTile. Keep the two places
    // in step, or this card's tile will stop matching the others after the first update.
    catalog.icon->setPixmap(symbol(QString::fromLatin1(cardLooks[catalogCard].symbol), sealColor, 20));
    catalog.icon->setColors(sealColor, QuorColors::withAlpha(sealColor, 0.14));
    catalog.icon->setProperty("tint", sealColor);
    catalog.why->setText(m_vm.verificationMessage(language));
}

void QuorPermissionsView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A show event also arrives when a minimised window is restored, so the running timer is
    // checked first and not started anew. The refresh before start() matters because the timer
    // first fires after a whole interval; without it the cards would show old states for 1.5
    // seconds.
    if (!m_poll->isActive()) {
        m_model.refresh();
        m_poll->start();
    }
}

// Makes no difference between a real hide and a minimise, since showEvent starts the timer again
// in both cases.
void QuorPermissionsView::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // Also when the window is minimised: nobody sees the states then.
    m_poll->stop();
}
