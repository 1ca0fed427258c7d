/*
 * Builds the agreement page that stands before the rest of the window, and the language picker
 * that the help sheets use too. The constructor lays out the widgets without their texts;
 * applyLanguage() then fills them in, once at the end of construction and again on each
 * languageChanged signal from the shared L10n object. The checkbox holds the decision: its toggled
 * signal switches the Accept button, and both the button and the Return keys end in accept(),
 * which reads the checkbox again before calling the stored callback. Storing the acceptance and
 * quitting are left to the two callbacks.
 */
#include "ui/EULAGateView.h"

#include "config/QuorBuildConfig.h"
#include "ui/Controls.h"
#include "ui/Palette.h"
#include "ui/PlainText.h"
#include "ui/Symbols.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

QString host()
{
    return QString::fromUtf8(quor::build::kCatalogHost);
}

QString team()
{
    return QString::fromUtf8(quor::build::kTeamID);
}

QString eulaVersion()
{
    return QString::fromUtf8(quor::build::kEULAVersion);
}

// A button's text shows "&" itself instead of marking a shortcut letter.
QString literal(QString text)
{
    // "Accept & Continue" becomes "Accept && Continue", which Qt draws with one ampersand; a text
    // without one passes unchanged. The plain labels are filled without this step, as they would
    // show both signs.
    return text.replace(u'&', u"&&"_s);
}

// Gives the four clauses in one language, in the order of the clause labels. applyLanguage()
// indexes this list by label, so it must hold at least as many texts as the constructor makes
// labels, now four.
QStringList clauses(AppLanguage language)
{
    const QString maker = QString::fromUtf8(quor::build::kMakerName);
    const QString makerRU = QString::fromUtf8(quor::build::kMakerNameRussian);
    // The English texts are the keys of the Georgian table, character for character.
    const QStringList en {
        u"1. Independent Freeware Project: Zarvelline Quor and all Zarvelline utilities are independent "
        u"freeware developed by "_s
            + maker
            + u". They are not affiliated with, sponsored by, or endorsed by any studio, employer, "
              u"broadcaster, or software vendor."_s,
        u"2. Network & Data Safety: Online mode connects solely through read-only HTTPS GET/HEAD requests "
        u"to "_s
            + host()
            + u", while the air-gapped Local Folder mode makes no network requests at all. Zarvelline Quor "
              u"verifies Ed25519-signed catalogs, requires Apple notarization and performs Zero-Daemon "
              u"checks before installing into ~/Applications/Zarvelline/ without administrator rights. "
              u"Zero studio audio, video, scripts, or telemetry ever leave your Mac."_s,
        u"3. Backups & Final QC Responsibility: The user is solely responsible for backing up sessions "
        u"and source files before running any utility, for final quality control (QC) before delivery, "
        u"and for following the IT rules of their workstation."_s,
        u"4. AS IS & Liability Cap ($0 USD): All Zarvelline software is provided \"AS IS\", without "
        u"warranty of any kind, express or implied. Maximum aggregate liability is $0 USD."_s,
    };
    // The Russian list runs parallel to the English one: the loop below reads both at the same
    // index, so a clause added, dropped or moved in one list needs the same change in the other.
    const QStringList ru {
        u"1. Независимый бесплатный проект: Zarvelline Quor и все утилиты Zarvelline — независимое "
        u"бесплатное ПО (Freeware) от разработчика "_s
            + makerRU
            + u". Проект не аффилирован ни с какими студиями, работодателями или сторонними вендорами."_s,
        u"2. Сетевая безопасность и приватность: в онлайн-режиме Zarvelline Quor обращается только к "_s
            + host()
            + u" и только через HTTPS-запросы GET/HEAD на чтение, а изолированный режим локальной папки "
              u"не выполняет сетевых запросов вовсе. Zarvelline Quor проверяет каталоги с подписью "
              u"Ed25519, требует нотаризацию Apple и проверяет отсутствие фоновых служб (Zero-Daemon) "
              u"перед установкой в ~/Applications/Zarvelline/ без прав администратора. Аудио, видео, "
              u"скрипты и телеметрия никогда не покидают ваш Mac."_s,
        u"3. Резервные копии и финальный QC: Пользователь несёт полную ответственность за резервное "
        u"копирование сессий и исходников перед запуском любых утилит, за финальный контроль качества (QC) "
        u"перед сдачей и за соблюдение регламента ИТ своей рабочей станции."_s,
        u"4. «КАК ЕСТЬ» и предел ответственности ($0 USD): всё программное обеспечение Zarvelline "
        u"предоставляется «как есть» (AS IS), без каких-либо явных или подразумеваемых гарантий. "
        u"Максимальная совокупная ответственность — $0 USD."_s,
    };
    QStringList chosen;
    // choose() gets the English text with the maker's name and the host already joined in, so the
    // key for the Georgian table is the finished sentence, not its pieces. Changing either
    // constant or a single character of the wording changes that key.
    for (qsizetype i = 0; i < en.size(); ++i) {
        chosen.append(L10nText::choose(language, en[i], ru[i]));
    }
    return chosen;
}

} // namespace

// Makes one picker that both shows and sets the shared language. A picker holds no language of its
// own: a click changes the L10n object, and its signal moves the checked segment in whichever
// pickers exist, so several on screen agree.
QWidget* makeLanguagePicker(QWidget* parent, QString (*buttonName)(AppLanguage))
{
    auto* picker = new QWidget(parent);
    picker->setObjectName(u"languagePicker"_s);
    picker->setFixedWidth(114);
    auto* row = new QHBoxLayout(picker);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* group = new QButtonGroup(picker);
    group->setExclusive(true);
    // Read by the numeric value of the language, so the order must follow the enum; the same
    // number serves as the button's id in the group.
    const QStringList labels { u"EN"_s, u"RU"_s, u"KA"_s };
    for (AppLanguage language : AppLanguages::allCases) {
        auto* button = new SegmentButton(language == AppLanguage::en       ? SegmentButton::Position::first
                                             : language == AppLanguage::ka ? SegmentButton::Position::last
                                                                           : SegmentButton::Position::middle,
                                         picker);
        button->setObjectName(buttonName ? buttonName(language)
                                         : u"lang-"_s + AppLanguages::rawValue(language));
        button->setText(labels[int(language)]);
        button->setChecked(L10n::shared().language() == language);
        group->addButton(button, int(language));
        row->addWidget(button);
    }
    // idClicked comes from a user's click, not from setChecked(), so the handler below that checks
    // a segment after a language change cannot start the cycle again.
    QObject::connect(group, &QButtonGroup::idClicked, picker, [](int id) {
        const auto language = AppLanguage(id);
        if (L10n::shared().language() != language) {
            L10n::shared().setLanguage(language);
        }
    });
    // With the group as context the connection ends when the picker is destroyed, even though the
    // L10n object may live on. A sheet closed and deleted therefore leaves no handler behind.
    QObject::connect(&L10n::shared(), &L10n::languageChanged, group, [group](AppLanguage language) {
        if (auto* button = group->button(int(language))) {
            button->setChecked(true);
        }
    });
    return picker;
}

QString EULAGateView::agreementPageURL(AppLanguage language)
{
    switch (language) {
    case AppLanguage::en:
        return u"https://"_s + host() + u"/eula"_s;
    case AppLanguage::ru:
        return u"https://"_s + host() + u"/ru/eula"_s;
    case AppLanguage::ka:
        return u"https://"_s + host() + u"/ka/eula"_s;
    }
    return {};
}

// Builds the widgets in reading order and leaves their texts empty until applyLanguage() runs at
// the end. The widgets belong to this view through their Qt parents, so the stored pointers need
// no deletion. Either callback may be empty; the matching action then does nothing.
EULAGateView::EULAGateView(QString appVersion, std::function<void()> onAccept, std::function<void()> onQuit,
                           QWidget* parent)
    : QWidget(parent)
    , m_appVersion(std::move(appVersion))
    , m_onAccept(std::move(onAccept))
    , m_onQuit(std::move(onQuit))
{
    setObjectName(u"gate"_s);
    setFixedSize(720, 520);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* icon = new QLabel(this);
    icon->setObjectName(u"gateIcon"_s);
    icon->setPixmap(Symbols::appIcon(40));
    icon->setFixedSize(40, 40);
    addSoftShadow(icon, 0.12, 3, 1);
    header->addWidget(icon);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = PlainText::plainLabel(this, u"gateTitle"_s);
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    // Long in Russian and Georgian: two lines rather than a cut.
    m_title->setWordWrap(true);
    m_subtitle = PlainText::plainLabel(this, u"gateSubtitle"_s);
    QPalette secondary = m_subtitle->palette();
    secondary.setColor(QPalette::WindowText, QuorColors::secondary());
    m_subtitle->setPalette(secondary);
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    header->addLayout(titles, 1);
    header->addWidget(makeLanguagePicker(this));
    column->addLayout(header);

    column->addWidget(makeDivider(this));

    // The clauses scroll inside a rounded panel on the control background.
    auto* panel = new RoundedPanel(12, this);
    panel->setObjectName(u"gateTextPanel"_s);
    panel->setColors(QuorColors::controlBackground(), QuorColors::withAlpha(QuorColors::primary(), 0.08));
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(10, 10, 10, 10);
    auto* scroll = new QScrollArea(panel);
    scroll->setObjectName(u"gateText"_s);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    QPalette white = scroll->palette();
    white.setColor(QPalette::Window, QuorColors::controlBackground());
    scroll->setPalette(white);
    scroll->viewport()->setPalette(white);
    panelLayout->addWidget(scroll);
    panel->showFocusOf(scroll);
    auto* clausesBox = new QWidget(scroll);
    clausesBox->setObjectName(u"gateClauses"_s);
    auto* clauseColumn = new QVBoxLayout(clausesBox);
    clauseColumn->setContentsMargins(6, 6, 6, 6);
    clauseColumn->setSpacing(10);
    // The count must match clauses(): applyLanguage() walks these labels and takes the text at the
    // same index. They are named clause1 to clause4.
    for (int i = 1; i <= 4; ++i) {
        auto* clause = PlainText::plainLabel(clausesBox, u"clause%1"_s.arg(i));
        clause->setWordWrap(true);
        clause->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_clauses.append(clause);
        clauseColumn->addWidget(clause);
    }
    m_link = new PillButton(clausesBox);
    m_link->setObjectName(u"eulaLink"_s);
    m_link->setIcon(Symbols::icon(Symbol::externalLink, QuorColors::blue(), 14));
    m_link->setIconSize(QSize(14, 14));
    m_link->setColors(QuorColors::blue(), QColor(0, 0, 0, 0));
    connect(m_link, &QPushButton::clicked, this, [this] {
        // Without a browser the user still needs the address: say so, and
        // give it to copy.
        const bool opened = QDesktopServices::openUrl(QUrl(agreementPageURL(L10n::shared().language())));
        // Set on both outcomes, so a later click that succeeds hides the message left by an
        // earlier failure.
        m_linkFailed->setVisible(!opened);
    });
    auto* linkRow = new QHBoxLayout;
    linkRow->addWidget(m_link);
    linkRow->addStretch(1);
    clauseColumn->addLayout(linkRow);
    m_linkFailed = PlainText::plainLabel(clausesBox, u"eulaLinkFailed"_s);
    m_linkFailed->setWordWrap(true);
    m_linkFailed->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPalette warning = m_linkFailed->palette();
    warning.setColor(QPalette::WindowText, QuorColors::orange().darker(115));
    m_linkFailed->setPalette(warning);
    m_linkFailed->hide();
    clauseColumn->addWidget(m_linkFailed);
    clauseColumn->addStretch(1);
    scroll->setWidget(clausesBox);
    column->addWidget(panel, 1);

    // The sentence is long in every language: a wrapping label beside the box,
    // and a click on it ticks the box as a click on the box's own text would.
    auto* toggleRow = new QHBoxLayout;
    toggleRow->setSpacing(6);
    m_toggle = new QCheckBox(this);
    m_toggle->setObjectName(u"agreeToggle"_s);
    m_toggleText = PlainText::plainLabel(this, u"agreeText"_s);
    m_toggleText->setWordWrap(true);
    QFont toggleFont = m_toggleText->font();
    toggleFont.setWeight(QFont::Medium);
    m_toggleText->setFont(toggleFont);
    m_toggleText->installEventFilter(this);
    toggleRow->addWidget(m_toggle, 0, Qt::AlignTop);
    toggleRow->addWidget(m_toggleText, 1);
    column->addLayout(toggleRow);

    auto* buttons = new QHBoxLayout;
    m_quit = new QPushButton(this);
    m_quit->setObjectName(u"quit"_s);
    m_accept = new QPushButton(this);
    m_accept->setObjectName(u"accept"_s);
    m_accept->setDefault(true);
    // Matches the unticked checkbox. The toggled signal reports changes only, so the starting
    // state has to be set by hand.
    m_accept->setEnabled(false);
    makeProminent(m_accept);
    buttons->addWidget(m_quit);
    buttons->addStretch(1);
    buttons->addWidget(m_accept);
    column->addLayout(buttons);

    connect(m_toggle, &QCheckBox::toggled, m_accept, &QPushButton::setEnabled);
    connect(m_accept, &QPushButton::clicked, this, &EULAGateView::accept);
    connect(m_quit, &QPushButton::clicked, this, [this] {
        if (m_onQuit) {
            m_onQuit();
        }
    });
    // Return with no modifier accepts, and only while the toggle is ticked.
    for (int key : { int(Qt::Key_Return), int(Qt::Key_Enter) }) {
        // Return and the keypad's Enter are different keys in Qt, so each has its own shortcut.
        // They react while the focus is in this view or one of its children, and stay silent when
        // it is elsewhere.
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (m_accept->isEnabled()) {
                accept();
            }
        });
    }

    connect(&L10n::shared(), &L10n::languageChanged, this, &EULAGateView::applyLanguage);
    // Fills the texts for the first time; it must come after the widgets exist, because it writes
    // to them without null checks.
    applyLanguage(L10n::shared().language());
}

// Unticking emits toggled(false), which disables Accept through the connection made in the
// constructor. On a box already unticked nothing is emitted, and Accept is already disabled.
void EULAGateView::reset()
{
    m_toggle->setChecked(false);
}

// Turns a mouse release on the sentence into a toggle of the checkbox, so the Accept button
// follows by the same signal as for a click on the box. Returning true ends the event there; other
// events go to the base class.
bool EULAGateView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_toggleText && event->type() == QEvent::MouseButtonRelease) {
        m_toggle->toggle();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// The common end of the Accept button and the two keys. The checkbox is tested here once more, so
// the callback cannot run without a tick, whichever way the call came.
void EULAGateView::accept()
{
    if (!m_toggle->isChecked()) {
        return;
    }
    if (m_onAccept) {
        m_onAccept();
    }
}

// Rewrites the texts for one language without touching state: the tick, the enabled buttons and
// the visibility of the failure message stay as they are. A new text widget must be filled here,
// or it stays empty and does not follow a switch.
void EULAGateView::applyLanguage(AppLanguage language)
{
    const QString title = L10nText::choose(language, u"License & Security Agreement (EULA)"_s,
                                           u"Лицензионное соглашение и безопасность (EULA)"_s);
    m_title->setText(u"Zarvelline Quor "_s + m_appVersion + u" — "_s + title);
    const QString maker = QString::fromUtf8(quor::build::kMakerName);
    const QString makerRU = QString::fromUtf8(quor::build::kMakerNameRussian);
    m_subtitle->setText(
        L10nText::choose(language, u"Freeware · "_s + maker + u" (Zarvelline) · Team ID "_s + team(),
                         u"Бесплатное ПО · "_s + makerRU + u" (Zarvelline) · Team ID "_s + team()));
    const QStringList texts = clauses(language);
    for (qsizetype i = 0; i < m_clauses.size(); ++i) {
        m_clauses[i]->setText(PlainText::keepTermsWhole(texts[i]));
    }
    m_link->setText(literal(L10nText::choose(language, u"Read full EULA on "_s + host(),
                                             u"Открыть полный текст EULA на "_s + host())));
    m_link->setToolTip(PlainText::plainToolTip(agreementPageURL(language)));
    const QString address = agreementPageURL(language);
    // pick() is handed the Georgian text directly, unlike choose(), which gets two texts. The
    // address is joined to each sentence, so the page offered for copying is the one in the
    // language shown.
    m_linkFailed->setText(L10nText::pick(
        language, u"The browser could not be opened. Copy this address into a browser: "_s + address,
        u"Не удалось открыть браузер. Скопируйте этот адрес в браузер: "_s + address,
        u"ბრაუზერის გახსნა ვერ მოხერხდა. დააკოპირეთ ეს მისამართი ბრაუზერში: "_s + address));
    m_toggleText->setText(
        (L10nText::choose(language,
                          u"I accept the terms of the Zarvelline freeware licence (EULA, version "_s
                              + eulaVersion() + u") and the security rules"_s,
                          u"Я принимаю условия бесплатной лицензии Zarvelline EULA (версия "_s + eulaVersion()
                              + u") и правила безопасности"_s)));
    // The checkbox carries no text of its own; without this name a screen reader would announce a
    // box with no meaning.
    m_toggle->setAccessibleName(m_toggleText->text());
    m_quit->setText(L10nText::choose(language, u"Quit"_s, u"Выйти"_s));
    m_accept->setText(literal(L10nText::choose(language, u"Accept & Continue"_s, u"Принять и продолжить"_s)));
}
