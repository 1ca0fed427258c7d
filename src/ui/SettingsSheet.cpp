/*
 * Presents the stored preferences in a window-modal sheet and writes each user action straight to
 * the view model, so there is nothing to save or cancel. Changes travel in a loop: a control calls
 * a setter, the view model announces the change, and a show method mirrors the value into the
 * widget without writing it back. On each showing the sheet notes the values that decide the
 * catalog source; when the user closes it with one of them changed, a refresh is queued on the
 * view model. The sections are sized by hand in fitSections, because wrapped text, hidden rows and
 * the scroll bar affect one another.
 */
#include "ui/SettingsSheet.h"

#include "state/QuorDesktopActions.h"
#include "state/QuorViewModel.h"
#include "ui/Controls.h"
#include "ui/Palette.h"
#include "ui/SheetParts.h"
#include "ui/Symbols.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

using sheetparts::TextStyle;

namespace {

constexpr int kSheetWidth = 520;
// The scroll area grows with its content up to this height and scrolls beyond it; fitSections
// applies the limit.
constexpr int kScrollMaxHeight = 470;
constexpr int kLanguagePickerWidth = 270;

// One interval in both languages, as UTF-16 literals that retranslate turns into strings. A row is
// tied to its interval by position alone.
struct IntervalLabel
{
    const char16_t* en;
    const char16_t* ru;
};

// The words of QuorSettings::intervalChoices, in its order.
constexpr IntervalLabel kIntervalLabels[] = {
    { u"Every 30 minutes", u"Каждые 30 минут" },
    { u"Every 1 hour", u"Каждый час" },
    { u"Every 4 hours", u"Каждые 4 часа" },
    { u"Every 12 hours", u"Каждые 12 часов" },
    { u"Once a day", u"Раз в день" },
};
// Guards the number of rows, so retranslate cannot index past the table after an interval is
// added. It does not check the order: swapping two rows would still compile and put the wrong
// words on two choices.
static_assert(std::size(kIntervalLabels) == QuorSettings::intervalChoices.size());

// Canonically equivalent texts are the same setting: a name typed as "é" and
// one pasted as "e" + U+0301 compare equal. No trimming, no case folding.
QString canonical(const QString& value)
{
    return value.normalized(QString::NormalizationForm_C);
}

// Lets the sheet notice a changed studio key without keeping a second copy of it as a starting
// value. The key is normalised before hashing, as two spellings of the same text would otherwise
// give different digests. An empty key is hashed like any other, so going from no key to a key
// counts as a change.
QByteArray keyDigest(const QString& key)
{
    return QCryptographicHash::hash(canonical(key).toUtf8(), QCryptographicHash::Sha256);
}

// Resolves the shell's short form for the user's own home, which a file dialog is not given here
// as it stands. A path such as "~other/x" names another user's home and is returned unchanged, as
// are absolute and relative paths.
QString expandedHome(const QString& path)
{
    if (path == QLatin1String("~")) {
        return QDir::homePath();
    }
    if (path.startsWith(QLatin1String("~/"))) {
        // mid(1) drops the tilde and keeps the slash: with a home of /Users/me, "~/Mirror" becomes
        // "/Users/me" + "/Mirror".
        return QDir::homePath() + path.mid(1);
    }
    return path;
}

// The fill of the two plain sections.
QColor sectionFill()
{
    QColor fill = QuorColors::secondary();
    fill.setAlphaF(0.08);
    return fill;
}

QCheckBox* toggle(const QString& objectName, QWidget* parent)
{
    auto* box = new QCheckBox(parent);
    box->setObjectName(objectName);
    return box;
}

// A label whose height depends on its width. These labels are the reason fitSections asks the
// layout for the height at a given width instead of trusting a plain size hint.
QLabel* wrappingLabel(const QString& objectName, QWidget* parent)
{
    auto* label = sheetparts::plainLabel(objectName, parent);
    label->setWordWrap(true);
    return label;
}

// A toggle whose label is a stack of its text and a caption-size help line,
// the way the sheet shows its longer toggles.
QWidget* toggleWithHelp(QCheckBox* box, QLabel* help, QWidget* parent)
{
    // Box and help line may come with another parent; adding them to this block's layout makes
    // them its children. Hiding the help line leaves the toggle in place, which presentLoginItem
    // uses for its note.
    auto* block = new QWidget(parent);
    auto* stack = new QVBoxLayout(block);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    stack->addWidget(box);
    auto* indent = new QHBoxLayout;
    // The help line starts under the toggle's text, not under its box.
    indent->setContentsMargins(box->style()->pixelMetric(QStyle::PM_IndicatorWidth)
                                   + box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing),
                               0, 0, 0);
    indent->addWidget(help);
    stack->addLayout(indent);
    return block;
}

} // namespace

// The order matters: the widgets must exist before connectState can deliver to them and before
// retranslate words them. After that each show method copies one stored value into its control.
// The studio key is left out on purpose, since showStudioKey fills the field only while the sheet
// is visible. Tray support is looked up once here and can be replaced through setTrayAvailable.
SettingsSheet::SettingsSheet(QuorViewModel& vm, QWidget* parent)
    : QDialog(parent)
    , m_vm(vm)
    , m_trayAvailable(QSystemTrayIcon::isSystemTrayAvailable())
{
    setObjectName(QStringLiteral("settings"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kSheetWidth);
    buildLayout();
    connectState();
    retranslate();
    connect(&L10n::shared(), &L10n::languageChanged, this, [this] {
        retranslate();
        showLanguage();
        // What the state object reported is worded anew too.
        showStudioKeyError();
        showLoginItem();
    });
    // Gives the close rule valid starting values from the beginning; showEvent takes them again
    // for each new showing.
    captureInitialValues();
    showSilentUpdates();
    showInterval();
    showNotify();
    showMenuBarSettings();
    showLoginItem();
    showChannel();
    showStudioKeyError();
    showLANAddress();
    showLocalFolder();
    showLanguage();
    showTrayNote();
    refitHeight();
}

SettingsSheet::~SettingsSheet() = default;

// Creates the title row, the scrolled sections and the Done row, then connects the controls. The
// section builders use m_sections as parent, so it has to exist before they are called. It starts
// without a parent itself and passes to the scroll area in setWidget.
void SettingsSheet::buildLayout()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    column->addLayout(buildTitleRow());

    // The three sections, in a scroll area.
    m_sections = new QWidget;
    m_sections->setObjectName(QStringLiteral("sections"));
    auto* sections = new QVBoxLayout(m_sections);
    sections->setContentsMargins(0, 2, 0, 2);
    sections->setSpacing(14);
    sections->addWidget(buildBackgroundSection());
    sections->addWidget(buildAdminNote());
    sections->addWidget(buildChannelSection());
    sections->addStretch(1);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area must not size its content, because fitSections does. With both at work the
    // two would set competing widths.
    m_scroll->setWidgetResizable(false);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setWidget(m_sections);
    m_sections->installEventFilter(this);
    // A closed picker turns the wheel over it into scrolling the sheet: only
    // one the user has focused (a click or Tab) changes its value by the
    // wheel, so scrolling past it never switches a stored setting.
    for (QComboBox* picker : { m_interval, m_channel }) {
        // Strong focus leaves out the wheel. A picker that took focus from the wheel would have it
        // by the time eventFilter asks, and the check there would no longer protect the setting.
        picker->setFocusPolicy(Qt::StrongFocus);
        picker->installEventFilter(this);
    }
    m_scroll->viewport()->setAutoFillBackground(false);
    // Comes after setWidget, which turns the background fill on for the widget it receives.
    m_sections->setAutoFillBackground(false);
    column->addWidget(m_scroll);

    // The Done row.
    auto* doneRow = new QHBoxLayout;
    doneRow->addStretch(1);
    m_done = new QPushButton(this);
    m_done->setObjectName(QStringLiteral("done"));
    m_done->setDefault(true);
    m_done->setAutoDefault(true);
    makeProminent(m_done);
    connect(m_done, &QPushButton::clicked, this, &SettingsSheet::closeSettingsAndRefreshIfNeeded);
    doneRow->addWidget(m_done);
    column->addLayout(doneRow);

    // Last, because it dereferences controls made by all the section builders.
    connectControls();
}

// Returns a layout without a parent; the caller's addLayout adopts it, while the widgets already
// belong to the sheet.
QHBoxLayout* SettingsSheet::buildTitleRow()
{
    const QFont base = font();
    const QColor secondary = QuorColors::secondary();

    auto* titleRow = new QHBoxLayout;
    m_title = sheetparts::plainLabel(QStringLiteral("title"), this);
    m_title->setFont(sheetparts::font(TextStyle::title3, base, true));
    titleRow->addWidget(m_title, 1);
    m_closeButton = new QPushButton(this);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setFlat(true);
    m_closeButton->setAutoDefault(false);
    // The button can be reached with Tab, but a click does not move the focus to it. With
    // auto-default off it also never takes the place of Done as the default button.
    m_closeButton->setFocusPolicy(Qt::TabFocus);
    const int closeSize = QFontMetrics(sheetparts::font(TextStyle::title3, base)).height();
    m_closeButton->setIcon(Symbols::icon(Symbol::xmarkCircle, secondary, closeSize));
    m_closeButton->setIconSize(QSize(closeSize, closeSize));
    m_closeButton->setFixedSize(closeSize + 8, closeSize + 8);
    connect(m_closeButton, &QPushButton::clicked, this, &SettingsSheet::closeSettingsAndRefreshIfNeeded);
    titleRow->addWidget(m_closeButton);
    return titleRow;
}

// Background and silent updates.
QWidget* SettingsSheet::buildBackgroundSection()
{
    const QFont base = font();
    const QColor secondary = QuorColors::secondary();

    auto* background = new RoundedPanel(12, m_sections);
    background->setColors(sectionFill(), Qt::transparent);
    background->setObjectName(QStringLiteral("backgroundSection"));
    auto* bg = new QVBoxLayout(background);
    bg->setContentsMargins(14, 14, 14, 14);
    bg->setSpacing(10);
    m_backgroundTitle = sheetparts::plainLabel(QStringLiteral("backgroundTitle"), background);
    m_backgroundTitle->setFont(sheetparts::font(TextStyle::headline, base));
    bg->addWidget(m_backgroundTitle);

    m_autoUpdate = toggle(QStringLiteral("autoUpdate"), background);
    m_autoUpdateHelp = wrappingLabel(QStringLiteral("autoUpdateHelp"), background);
    m_autoUpdateHelp->setFont(sheetparts::font(TextStyle::caption, base));
    sheetparts::setTextColour(m_autoUpdateHelp, secondary);
    bg->addWidget(toggleWithHelp(m_autoUpdate, m_autoUpdateHelp, background));

    // Label and picker share a widget of their own, so showSilentUpdates can hide the whole row
    // with one call.
    m_intervalRow = new QWidget(background);
    m_intervalRow->setObjectName(QStringLiteral("intervalRow"));
    auto* intervalLayout = new QHBoxLayout(m_intervalRow);
    intervalLayout->setContentsMargins(0, 0, 0, 0);
    intervalLayout->setSpacing(8);
    m_intervalLabel = sheetparts::plainLabel(QStringLiteral("intervalLabel"), m_intervalRow);
    intervalLayout->addWidget(m_intervalLabel);
    m_interval = new QComboBox(m_intervalRow);
    m_interval->setObjectName(QStringLiteral("interval"));
    for (const qint64 minutes : QuorSettings::intervalChoices) {
        // The text stays empty until retranslate, and the minutes travel as item data. They are
        // stored as int, the same type showInterval searches for. Items must be added in the order
        // of intervalChoices, because the words are looked up by row.
        m_interval->addItem(QString(), static_cast<int>(minutes));
    }
    intervalLayout->addWidget(m_interval);
    intervalLayout->addStretch(1);
    m_intervalLabel->setBuddy(m_interval);
    bg->addWidget(m_intervalRow);

    m_notify = toggle(QStringLiteral("notify"), background);
    bg->addWidget(m_notify);
    bg->addWidget(makeDivider(background));

    m_keepInMenuBar = toggle(QStringLiteral("keepInMenuBar"), background);
    m_keepInMenuBarHelp = wrappingLabel(QStringLiteral("keepInMenuBarHelp"), background);
    m_keepInMenuBarHelp->setFont(sheetparts::font(TextStyle::caption, base));
    sheetparts::setTextColour(m_keepInMenuBarHelp, secondary);
    bg->addWidget(toggleWithHelp(m_keepInMenuBar, m_keepInMenuBarHelp, background));

    m_startMinimized = toggle(QStringLiteral("startMinimized"), background);
    bg->addWidget(m_startMinimized);

    m_trayNote = wrappingLabel(QStringLiteral("trayNote"), background);
    m_trayNote->setFont(sheetparts::font(TextStyle::caption, base));
    sheetparts::setTextColour(m_trayNote, secondary);
    bg->addWidget(m_trayNote);

    m_launchAtLogin = toggle(QStringLiteral("launchAtLogin"), background);
    // One of three login-item messages made here, next to the approval box and the error label.
    // presentLoginItem decides which of them is visible.
    m_loginUnavailableNote = wrappingLabel(QStringLiteral("loginUnavailableNote"), background);
    m_loginUnavailableNote->setFont(sheetparts::font(TextStyle::caption, base));
    sheetparts::setTextColour(m_loginUnavailableNote, secondary);
    bg->addWidget(toggleWithHelp(m_launchAtLogin, m_loginUnavailableNote, background));

    QColor approvalFill = QuorColors::orange();
    approvalFill.setAlphaF(0.12);
    auto* approval = new RoundedPanel(8, background);
    approval->setColors(approvalFill, Qt::transparent);
    approval->setObjectName(QStringLiteral("approvalBox"));
    m_approvalBox = approval;
    auto* approvalRow = new QHBoxLayout(approval);
    approvalRow->setContentsMargins(8, 8, 8, 8);
    approvalRow->setSpacing(8);
    auto* approvalSymbol = sheetparts::plainLabel(QStringLiteral("approvalSymbol"), approval);
    const int symbolSize = QFontMetrics(base).height();
    approvalSymbol->setPixmap(Symbols::icon(Symbol::exclamationCircle, QuorColors::orange(), symbolSize)
                                  .pixmap(symbolSize, symbolSize));
    approvalRow->addWidget(approvalSymbol, 0, Qt::AlignVCenter);
    m_approvalText = wrappingLabel(QStringLiteral("approvalText"), approval);
    m_approvalText->setFont(sheetparts::font(TextStyle::caption, base));
    approvalRow->addWidget(m_approvalText, 1, Qt::AlignVCenter);
    m_approvalButton = new QPushButton(approval);
    m_approvalButton->setObjectName(QStringLiteral("openLoginItems"));
    m_approvalButton->setAutoDefault(false);
    m_approvalButton->setFont(sheetparts::font(TextStyle::caption, base));
    approvalRow->addWidget(m_approvalButton, 0, Qt::AlignVCenter);
    bg->addWidget(approval);

    m_loginItemError = wrappingLabel(QStringLiteral("loginItemError"), background);
    m_loginItemError->setFont(sheetparts::font(TextStyle::caption, base));
    sheetparts::setTextColour(m_loginItemError, QuorColors::red());
    bg->addWidget(m_loginItemError);
    return background;
}

// The administrator-rights note.
QWidget* SettingsSheet::buildAdminNote()
{
    const QFont base = font();
    const QColor secondary = QuorColors::secondary();
    // As tall as the close button's symbol.
    const int symbolSize = QFontMetrics(sheetparts::font(TextStyle::title3, base)).height();

    QColor noteFill = QuorColors::teal();
    noteFill.setAlphaF(0.10);
    QColor noteOutline = QuorColors::teal();
    noteOutline.setAlphaF(0.25);
    auto* note = new RoundedPanel(12, m_sections);
    note->setColors(noteFill, noteOutline);
    note->setObjectName(QStringLiteral("adminNote"));
    auto* noteRow = new QHBoxLayout(note);
    noteRow->setContentsMargins(12, 12, 12, 12);
    noteRow->setSpacing(10);
    auto* noteSymbol = sheetparts::plainLabel(QStringLiteral("adminNoteSymbol"), note);
    noteSymbol->setContentsMargins(0, 1, 0, 0);
    noteSymbol->setPixmap(
        Symbols::icon(Symbol::shieldCheck, QuorColors::teal(), symbolSize).pixmap(symbolSize, symbolSize));
    noteRow->addWidget(noteSymbol, 0, Qt::AlignTop);
    auto* noteStack = new QVBoxLayout;
    noteStack->setSpacing(3);
    m_noteTitle = sheetparts::plainLabel(QStringLiteral("adminNoteTitle"), note);
    m_noteTitle->setFont(sheetparts::font(TextStyle::callout, base, true));
    noteStack->addWidget(m_noteTitle);
    m_noteBody = wrappingLabel(QStringLiteral("adminNoteBody"), note);
    m_noteBody->setFont(sheetparts::font(TextStyle::caption, base));
    sheetparts::setTextColour(m_noteBody, secondary);
    noteStack->addWidget(m_noteBody);
    noteRow->addLayout(noteStack, 1);
    return note;
}

// Release channel and language.
QWidget* SettingsSheet::buildChannelSection()
{
    const QFont base = font();
    const QColor secondary = QuorColors::secondary();

    auto* channelSection = new RoundedPanel(12, m_sections);
    channelSection->setColors(sectionFill(), Qt::transparent);
    channelSection->setObjectName(QStringLiteral("channelSection"));
    auto* ch = new QVBoxLayout(channelSection);
    ch->setContentsMargins(14, 14, 14, 14);
    ch->setSpacing(10);
    m_channelTitle = sheetparts::plainLabel(QStringLiteral("channelTitle"), channelSection);
    m_channelTitle->setFont(sheetparts::font(TextStyle::headline, base));
    ch->addWidget(m_channelTitle);

    auto* channelRow = new QHBoxLayout;
    channelRow->setSpacing(8);
    m_channelLabel = sheetparts::plainLabel(QStringLiteral("channelLabel"), channelSection);
    channelRow->addWidget(m_channelLabel);
    m_channel = new QComboBox(channelSection);
    m_channel->setObjectName(QStringLiteral("channel"));
    for (QuorChannel channel : QuorChannels::allCases) {
        // Carries the channel's number as data, so that reading and selecting a channel does not
        // depend on its row. The title comes later from retranslate.
        m_channel->addItem(QString(), static_cast<int>(channel));
    }
    // Lets the picker's preferred width follow its longest title whenever the titles are reworded,
    // not only at the first showing.
    m_channel->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_channelLabel->setBuddy(m_channel);
    channelRow->addWidget(m_channel, 1);
    ch->addLayout(channelRow);

    m_studioKey = new QLineEdit(channelSection);
    m_studioKey->setObjectName(QStringLiteral("studioKey"));
    // Masked, never shown in clear; a masked field also refuses copy and drag.
    m_studioKey->setEchoMode(QLineEdit::Password);
    m_studioKey->setClearButtonEnabled(false);
    m_studioKey->setContextMenuPolicy(Qt::NoContextMenu);
    ch->addWidget(m_studioKey);
    m_studioKeyError = wrappingLabel(QStringLiteral("studioKeyError"), channelSection);
    m_studioKeyError->setFont(sheetparts::font(TextStyle::caption, base));
    sheetparts::setTextColour(m_studioKeyError, QuorColors::red());
    ch->addWidget(m_studioKeyError);

    // The LAN block and the folder block below, like the key field above, each belong to one
    // channel. All are built up front and showChannel only switches their visibility, so typed
    // values are not lost when the user moves between channels.
    m_lanBlock = new QWidget(channelSection);
    m_lanBlock->setObjectName(QStringLiteral("lanBlock"));
    auto* lan = new QVBoxLayout(m_lanBlock);
    lan->setContentsMargins(0, 0, 0, 0);
    lan->setSpacing(6);
    m_lanServerURL = new QLineEdit(m_lanBlock);
    m_lanServerURL->setObjectName(QStringLiteral("lanServerURL"));
    m_lanServerURL->setPlaceholderText(QStringLiteral("http://192.168.1.10:8088/zarvelline"));
    lan->addWidget(m_lanServerURL);
    m_lanNote = wrappingLabel(QStringLiteral("lanNote"), m_lanBlock);
    m_lanNote->setFont(sheetparts::font(TextStyle::caption, base));
    sheetparts::setTextColour(m_lanNote, secondary);
    lan->addWidget(m_lanNote);
    ch->addWidget(m_lanBlock);

    m_folderBlock = new QWidget(channelSection);
    m_folderBlock->setObjectName(QStringLiteral("folderBlock"));
    auto* folder = new QVBoxLayout(m_folderBlock);
    folder->setContentsMargins(0, 0, 0, 0);
    folder->setSpacing(6);
    auto* folderRow = new QHBoxLayout;
    folderRow->setSpacing(8);
    m_localFolder = new QLineEdit(m_folderBlock);
    m_localFolder->setObjectName(QStringLiteral("localFolderPath"));
    folderRow->addWidget(m_localFolder, 1);
    m_chooseFolder = new QPushButton(m_folderBlock);
    m_chooseFolder->setObjectName(QStringLiteral("chooseFolder"));
    m_chooseFolder->setAutoDefault(false);
    connect(m_chooseFolder, &QPushButton::clicked, this, &SettingsSheet::chooseLocalFolder);
    folderRow->addWidget(m_chooseFolder);
    folder->addLayout(folderRow);
    m_folderNote = wrappingLabel(QStringLiteral("folderNote"), m_folderBlock);
    m_folderNote->setFont(sheetparts::font(TextStyle::caption, base));
    sheetparts::setTextColour(m_folderNote, secondary);
    folder->addWidget(m_folderNote);
    ch->addWidget(m_folderBlock);

    auto* languageRow = new QHBoxLayout;
    m_languageLabel = sheetparts::plainLabel(QStringLiteral("languageLabel"), channelSection);
    languageRow->addWidget(m_languageLabel);
    languageRow->addStretch(1);
    auto* picker = new QWidget(channelSection);
    picker->setObjectName(QStringLiteral("language"));
    picker->setFixedWidth(kLanguagePickerWidth);
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    m_language = new QButtonGroup(this);
    m_language->setExclusive(true);
    for (AppLanguage language : AppLanguages::allCases) {
        // Each language is shown by its display name, set once; retranslate does not touch these
        // buttons.
        auto* segment = new QPushButton(AppLanguages::displayName(language), picker);
        segment->setObjectName(QStringLiteral("language_") + AppLanguages::rawValue(language));
        segment->setCheckable(true);
        segment->setAutoDefault(false);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The enum value is the button's id. idClicked hands it back in connectControls and
        // showLanguage looks the button up by it, so the two conversions must stay each other's
        // reverse.
        m_language->addButton(segment, static_cast<int>(language));
        segments->addWidget(segment);
    }
    languageRow->addWidget(picker);
    ch->addLayout(languageRow);
    return channelSection;
}

// Connects each control to its setter. The signals used, such as clicked, activated and
// textEdited, are not emitted by setChecked, setCurrentIndex or setText. Together with the
// blockers in the show methods this keeps a mirrored value from running back into the view model.
// Signals like toggled or textChanged would close that loop.
void SettingsSheet::connectControls()
{
    // User actions only: a change the state object announces is mirrored
    // below with signals blocked and never written back from here.
    connect(m_autoUpdate, &QCheckBox::clicked, this, [this](bool on) { m_vm.setAutoUpdateEnabled(on); });
    // Reads the minutes from the chosen row's data and not from its number, so the setter receives
    // an interval and never an index. activated also fires when the user picks the current entry
    // again; the setter is then called with the same value.
    connect(m_interval, &QComboBox::activated, this,
            [this](int index) { m_vm.setAutoUpdateIntervalMinutes(m_interval->itemData(index).toInt()); });
    connect(m_notify, &QCheckBox::clicked, this, [this](bool on) { m_vm.setNotifyOnSilentUpdate(on); });
    connect(m_keepInMenuBar, &QCheckBox::clicked, this,
            [this](bool on) { m_vm.setMinimizeToTrayOnClose(on); });
    connect(m_startMinimized, &QCheckBox::clicked, this,
            [this](bool on) { m_vm.setStartMinimizedInTray(on); });
    connect(m_launchAtLogin, &QCheckBox::clicked, this, [this](bool on) { m_vm.setLaunchAtLogin(on); });
    connect(m_approvalButton, &QPushButton::clicked, this, [] { QuorDesktopActions::openLoginItems(); });
    connect(m_channel, &QComboBox::activated, this, [this](int index) {
        m_vm.setChannel(static_cast<QuorChannel>(m_channel->itemData(index).toInt()));
    });
    // Runs at each edit, so the view model holds the key as typed so far, and the sheet has no
    // step that confirms it. The same goes for the server address and the folder path below.
    connect(m_studioKey, &QLineEdit::textEdited, this,
            [this](const QString& key) { m_vm.setStudioKey(key); });
    connect(m_lanServerURL, &QLineEdit::textEdited, this,
            [this](const QString& address) { m_vm.setLanServerURL(address); });
    connect(m_localFolder, &QLineEdit::textEdited, this,
            [this](const QString& path) { m_vm.setLocalFolderPath(path); });
    // Goes to the shared language object, not to the view model. Its languageChanged signal brings
    // the sheet back through retranslate and showLanguage.
    connect(m_language, &QButtonGroup::idClicked, this,
            [](int id) { L10n::shared().setLanguage(static_cast<AppLanguage>(id)); });
}

// The way back from the view model, one show method per group of values. Status and error of the
// login item share a method, as do the two menu bar settings, because their controls depend on
// each other. A change made elsewhere in the application therefore reaches an open sheet too.
void SettingsSheet::connectState()
{
    connect(&m_vm, &QuorViewModel::autoUpdateEnabledChanged, this, &SettingsSheet::showSilentUpdates);
    connect(&m_vm, &QuorViewModel::autoUpdateIntervalMinutesChanged, this, &SettingsSheet::showInterval);
    connect(&m_vm, &QuorViewModel::notifyOnSilentUpdateChanged, this, &SettingsSheet::showNotify);
    connect(&m_vm, &QuorViewModel::minimizeToTrayOnCloseChanged, this, &SettingsSheet::showMenuBarSettings);
    connect(&m_vm, &QuorViewModel::startMinimizedInTrayChanged, this, &SettingsSheet::showMenuBarSettings);
    connect(&m_vm, &QuorViewModel::loginItemStatusChanged, this, &SettingsSheet::showLoginItem);
    connect(&m_vm, &QuorViewModel::loginItemErrorChanged, this, &SettingsSheet::showLoginItem);
    connect(&m_vm, &QuorViewModel::channelChanged, this, &SettingsSheet::showChannel);
    connect(&m_vm, &QuorViewModel::studioKeyChanged, this, &SettingsSheet::showStudioKey);
    connect(&m_vm, &QuorViewModel::studioKeyStorageMessageChanged, this, &SettingsSheet::showStudioKeyError);
    connect(&m_vm, &QuorViewModel::lanServerURLChanged, this, &SettingsSheet::showLANAddress);
    connect(&m_vm, &QuorViewModel::localFolderPathChanged, this, &SettingsSheet::showLocalFolder);
}

// Replaces the value found at construction and updates the note at once. It affects only the note;
// the two menu bar settings keep their values.
void SettingsSheet::setTrayAvailable(bool available)
{
    m_trayAvailable = available;
    showTrayNote();
}

// Records the starting point for catalogSourceChanged. The four values are the ones that decide
// where the catalog comes from; a new setting of that kind needs a line here and a comparison
// there, or changing it will not lead to a refresh on closing.
void SettingsSheet::captureInitialValues()
{
    m_initialChannel = static_cast<int>(m_vm.channel());
    m_initialStudioKeyDigest = keyDigest(m_vm.studioKey());
    m_initialLocalFolder = m_vm.localFolderPath();
    m_initialLANServerURL = m_vm.lanServerURL();
}

// Compares the present values with those at the start, not the steps between: switching the
// channel away and back gives false. The current channel is not considered, so an edited LAN
// address counts even while another channel is selected. Nothing is trimmed, so "/Volumes/X" and
// "/Volumes/X/" differ.
bool SettingsSheet::catalogSourceChanged() const
{
    if (static_cast<int>(m_vm.channel()) != m_initialChannel) {
        return true;
    }
    if (keyDigest(m_vm.studioKey()) != m_initialStudioKeyDigest) {
        return true;
    }
    if (canonical(m_vm.localFolderPath()) != canonical(m_initialLocalFolder)) {
        return true;
    }
    return canonical(m_vm.lanServerURL()) != canonical(m_initialLANServerURL);
}

// The shared way out for Done, the close button, Escape and the title bar. The settings are
// already stored by then, so it only closes the sheet and decides whether the catalog must be
// fetched again.
void SettingsSheet::closeSettingsAndRefreshIfNeeded()
{
    // Evaluated before accept(), because closing may lead to the sheet's end and this reads its
    // members. For the same reason the queued call below captures the view model and not this.
    const bool changed = catalogSourceChanged();
    accept();
    if (changed) {
        // Queued on the state object, not on the sheet: the sheet is closed
        // (and may be gone) by the time the refresh starts.
        QMetaObject::invokeMethod(
            &m_vm, [vm = &m_vm] { vm->refresh(); }, Qt::QueuedConnection);
    }
}

// Opens a folder dialog and returns at once; the choice arrives later through fileSelected. If the
// user cancels, that signal is not emitted and the stored path stays as it was.
void SettingsSheet::chooseLocalFolder()
{
    // A press while a chooser is up brings that one to the front instead of opening a second.
    if (m_folderChooser) {
        m_folderChooser->raise();
        return;
    }
    auto* chooser = new QFileDialog(this);
    chooser->setObjectName(QStringLiteral("folderChooser"));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setWindowModality(Qt::WindowModal);
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOption(QFileDialog::ShowDirsOnly, true);
    chooser->setAcceptMode(QFileDialog::AcceptOpen);
    const QString prompt = L10nText::choose(L10n::shared().language(), QStringLiteral("Select Mirror Folder"),
                                            QStringLiteral("Выбрать папку зеркала"));
    chooser->setWindowTitle(prompt);
    chooser->setLabelText(QFileDialog::Accept, prompt);
    const QString current = m_vm.localFolderPath();
    if (!current.isEmpty()) {
        // The tilde is expanded for the dialog only; the stored path keeps the form the user
        // typed. With an empty path the dialog picks its own starting folder.
        chooser->setDirectory(expandedHome(current));
    }
    connect(chooser, &QFileDialog::fileSelected, this, [this](const QString& path) {
        if (!path.isEmpty()) {
            // Writes to the view model and not to the text field. The field follows through
            // localFolderPathChanged and showLocalFolder, so a chosen path and a typed one take
            // the same route.
            m_vm.setLocalFolderPath(QDir::toNativeSeparators(path));
        }
    });
    m_folderChooser = chooser;
    // open(), never a nested exec(): the window's event loop keeps running and
    // the sheet is blocked only while the chooser is up.
    chooser->open();
}

void SettingsSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored. Taking new starting values then would forget a change made before minimising, and
    // closing would skip the refresh.
    if (event->spontaneous()) {
        return;
    }
    // A new showing: the values that the close rule compares with, and the
    // login item as the desktop has it now.
    captureInitialValues();
    // May change the status or the error; connectState passes either on to showLoginItem, so
    // nothing has to be read here.
    m_vm.refreshLoginItemStatus();
    showStudioKey();
    refitHeight();
}

// Empties the key field when the sheet is really hidden. The view model keeps the key: clear()
// does not emit textEdited, so the empty text is never written back as a setting.
void SettingsSheet::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // Minimising counts as spontaneous as well. showEvent skips its work on the matching restore,
    // so a field cleared here would then stay empty.
    if (event->spontaneous()) {
        return;
    }
    // Leave no copy of the studio key in a widget once the sheet is gone; the
    // next showing fills the field again.
    QSignalBlocker blocker(m_studioKey);
    m_studioKey->clear();
}

void SettingsSheet::closeEvent(QCloseEvent* event)
{
    // The base class answers a close event on a visible dialog with reject(), which would end the
    // sheet without the refresh. A sheet that is already hidden goes on to the base class, so a
    // later close event does not queue a second refresh.
    if (isVisible()) {
        // The title bar's close button is one more way the user leaves the
        // sheet here, and a changed source must still be fetched. The close
        // itself goes through: the application closes every window when it
        // quits, and a refusal here would cancel the quit. (Hiding the window
        // ends the sheet with reject(), which sends no close event, so that
        // way out keeps skipping the rule.)
        closeSettingsAndRefreshIfNeeded();
        event->accept();
        return;
    }
    QDialog::closeEvent(event);
}

void SettingsSheet::keyPressEvent(QKeyEvent* event)
{
    // QDialog would treat this key as reject(). Here Escape means the same as Done: the edits are
    // already stored, so there is nothing to undo and a changed source still has to be fetched.
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        closeSettingsAndRefreshIfNeeded();
        return;
    }
    // Enter on the number pad carries the keypad modifier, which is masked out so that both keys
    // count. Return with Shift or another modifier fails the test and goes to the base class. A
    // line edit passes Return on to its parents, so pressing it in a text field closes the sheet
    // too.
    const bool plainReturn = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plainReturn) {
        event->accept();
        // Goes through the button, so the key and the mouse take the same path.
        m_done->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Sets all translated texts, at construction and at each language change. Item texts are replaced
// in place, which leaves the selected rows and their data alone. The messages supplied by the view
// model are fetched again by the show methods.
void SettingsSheet::retranslate()
{
    const AppLanguage language = L10n::shared().language();
    setWindowTitle(L10nText::choose(language, QStringLiteral("Quor Preferences"),
                                    QStringLiteral("Настройки Zarvelline Quor")));
    m_title->setText(windowTitle());
    m_closeButton->setToolTip(L10nText::choose(language, QStringLiteral("Close"), QStringLiteral("Закрыть")));
    m_done->setText(L10nText::choose(language, QStringLiteral("Done"), QStringLiteral("Готово")));

    m_backgroundTitle->setText(L10nText::choose(language, QStringLiteral("Background & Silent Updates"),
                                                QStringLiteral("Фоновая работа и тихие обновления")));
    m_autoUpdate->setText(L10nText::choose(language,
                                           QStringLiteral("Automatically update installed tools silently"),
                                           QStringLiteral("Тихо обновлять установленные утилиты в фоне")));
    m_autoUpdateHelp->setText(L10nText::choose(
        language,
        QStringLiteral("Checks for updates automatically and waits until running tools are closed."),
        QStringLiteral("Сам проверяет обновления и ждёт закрытия запущенных утилит, не мешая работе.")));
    m_intervalLabel->setText(
        L10nText::choose(language, QStringLiteral("Check frequency:"), QStringLiteral("Частота проверки:")));
    // Row i of the picker takes row i of the table. The picker was filled from intervalChoices,
    // and the static_assert at the table keeps i within range.
    for (int i = 0; i < m_interval->count(); ++i) {
        m_interval->setItemText(i,
                                L10nText::choose(language, QString::fromUtf16(kIntervalLabels[i].en),
                                                 QString::fromUtf16(kIntervalLabels[i].ru)));
    }
    m_notify->setText(L10nText::choose(language, QStringLiteral("Notify after silent update"),
                                       QStringLiteral("Уведомлять после тихого обновления")));
    m_keepInMenuBar->setText(L10nText::choose(language,
                                              QStringLiteral("Keep running in menu bar when closed"),
                                              QStringLiteral("Сворачивать в строку меню при закрытии")));
    m_keepInMenuBarHelp->setText(L10nText::choose(
        language,
        QStringLiteral("Closing the window hides the Dock icon and keeps Quor in the top menu bar."),
        QStringLiteral("Закрытие окна убирает иконку из Dock и оставляет Quor в верхней строке меню.")));
    m_startMinimized->setText(L10nText::choose(language, QStringLiteral("Start minimized in menu bar"),
                                               QStringLiteral("Запускать свёрнутым в строку меню")));
    // A note of this desktop's own, so it carries its own Georgian.
    m_trayNote->setText(L10nText::pick<QString>(
        L10n::shared().language(),
        QStringLiteral("This desktop shows no menu bar icons: here both settings minimize the window "
                       "instead."),
        QStringLiteral("На этом рабочем столе нет значков в строке меню: здесь обе настройки вместо этого "
                       "сворачивают окно."),
        QStringLiteral("ამ სამუშაო მაგიდაზე მენიუს ზოლის ხატულები არ ჩანს: აქ ორივე პარამეტრი ამის ნაცვლად "
                       "ფანჯარას ჩაკეცავს.")));
    m_launchAtLogin->setText(L10nText::choose(language, QStringLiteral("Launch Zarvelline Quor at login"),
                                              QStringLiteral("Запускать при входе в macOS")));
    m_loginUnavailableNote->setText(
        L10nText::choose(language, QStringLiteral("Available when launched from Zarvelline Quor.app bundle."),
                         QStringLiteral("Доступно при запуске из пакета Zarvelline Quor.app.")));
    m_approvalText->setText(
        L10nText::choose(language, QStringLiteral("Please allow Zarvelline Quor in macOS Login Items."),
                         QStringLiteral("Разрешите Zarvelline Quor в объектах входа macOS.")));
    m_approvalButton->setText(
        L10nText::choose(language, QStringLiteral("Open Login Items"), QStringLiteral("Открыть настройки")));

    m_noteTitle->setText(L10nText::choose(language, QStringLiteral("No Admin Password Needed"),
                                          QStringLiteral("Без пароля администратора")));
    m_noteBody->setText(L10nText::choose(
        language,
        QStringLiteral("Unlike classic system installers, Zarvelline Quor updates tools silently inside "
                       "~/Applications/Zarvelline/ without admin credentials or privileged daemons — "
                       "verifying Ed25519, SHA-256 and Apple Developer ID on every update."),
        QStringLiteral("В отличие от классических системных инсталляторов, Zarvelline Quor тихо обновляет "
                       "утилиты в ~/Applications/Zarvelline/ без ввода пароля администратора и фоновых "
                       "root-служб, проверяя Ed25519, SHA-256 и подпись Apple Developer ID.")));

    m_channelTitle->setText(L10nText::choose(language, QStringLiteral("Release Channel & Language"),
                                             QStringLiteral("Канал релизов и язык")));
    m_channelLabel->setText(
        L10nText::choose(language, QStringLiteral("Release Channel:"), QStringLiteral("Канал релизов:")));
    // Here the words come from the channel stored in each row's data, so unlike the intervals the
    // order of the rows does not matter.
    for (int i = 0; i < m_channel->count(); ++i) {
        m_channel->setItemText(
            i, QuorChannels::title(static_cast<QuorChannel>(m_channel->itemData(i).toInt()), language));
    }
    m_studioKey->setPlaceholderText(L10nText::choose(language, QStringLiteral("Studio Access Key"),
                                                     QStringLiteral("Ключ студийного канала")));
    m_lanNote->setText(L10nText::choose(
        language,
        QStringLiteral(
            "0% internet on workstations, 0% SMB mounting needed. Accepts only private studio LAN "
            "IPv4 (10.x, 172.16–31.x, 192.168.x) or .local servers, while still enforcing Ed25519 + "
            "SHA-256 + Apple Notarization."),
        QStringLiteral("0% интернета на рабочих Mac и без подключения SMB в Finder. Принимает только частные "
                       "адреса сети студии (10.x, 172.16–31.x, 192.168.x или .local) с полной проверкой "
                       "Ed25519, SHA-256 и нотаризации Apple.")));
    const QString folderPlaceholder = QStringLiteral("/Volumes/DararoZivaze/Zarvelline");
    m_localFolder->setPlaceholderText(L10nText::choose(language, folderPlaceholder, folderPlaceholder));
    m_chooseFolder->setText(
        L10nText::choose(language, QStringLiteral("Choose Folder…"), QStringLiteral("Выбрать папку…")));
    m_folderNote->setText(L10nText::choose(
        language,
        QStringLiteral(
            "100% Air-Gapped mode: 0 network traffic. Reads catalog.json, catalog.json.sig, and "
            ".dmg packages directly from the studio's local/SMB folder with full Ed25519 + SHA-256 "
            "+ Apple Notarization checks."),
        QStringLiteral(
            "Режим 100% оффлайн (Air-Gapped): 0 сетевого трафика. Читает catalog.json, "
            "catalog.json.sig и .dmg прямо из локальной или сетевой папки студии с полной проверкой "
            "Ed25519, SHA-256 и нотаризации Apple.")));
    m_languageLabel->setText(L10nText::choose(language, QStringLiteral("Interface Language:"),
                                              QStringLiteral("Язык интерфейса:")));
    showStudioKeyError();
    // Comes last, because the height can only be worked out when all labels have their new words.
    refitHeight();
}

// For callers that have just changed a text or a row's visibility: the layouts may still hold
// heights from before, so they are told to measure again.
void SettingsSheet::refitHeight()
{
    fitSections(true);
}

// Finds the size the sections need and gives it to them, to the scroll area and to the sheet. The
// flag says whether cached layout heights must be dropped first. eventFilter passes false, because
// invalidating posts a new layout request to the sections, which would bring the filter back here
// again and again.
void SettingsSheet::fitSections(bool dropCachedHeights)
{
    if (m_scroll == nullptr) {
        return;
    }
    // The sections are sized here, not by the scroll area: their wrapped
    // notes need the height for the width they really get, which is the
    // sheet's width less the scroll bar once the content is taller than the
    // scroll area may grow.
    QLayout* layout = m_sections->layout();
    // The nested layouts are invalidated as well as the outer one: each section caches its own
    // height, and the outer layout would otherwise add up old figures.
    if (dropCachedHeights) {
        for (QLayout* nested : m_sections->findChildren<QLayout*>()) {
            nested->invalidate();
        }
        layout->invalidate();
        layout->activate();
    }
    // Wrapped labels make the layout's height depend on its width; the size hint serves only when
    // no such label takes part.
    const auto heightFor = [layout, this](int width) {
        return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                           : m_sections->sizeHint().height();
    };
    // The 40 is the sheet's left and right margin of 20 each, which leaves 480. If the content
    // needs 600 at that width, it exceeds 470 and a bar will appear; with a bar of 16 the sections
    // get 464 and are measured again, perhaps at 620. The scroll area then stays at 470 and
    // scrolls. Content of 300 keeps the full 480 and gets a scroll area of 300.
    int width = kSheetWidth - 40;
    int height = heightFor(width);
    if (height > kScrollMaxHeight) {
        width -= m_scroll->verticalScrollBar()->sizeHint().width();
        height = heightFor(width);
    }
    // Ends the chain of passes: setting a size can cause another layout request, and the pass that
    // follows finds nothing to change and stops here.
    if (m_sections->size() == QSize(width, height)) {
        return;
    }
    m_sections->setFixedSize(width, height);
    m_scroll->setFixedHeight(std::min(height, kScrollMaxHeight));
    adjustSize();
}

// Watches the two pickers for the wheel and the sections for layout requests. The wheel case
// swallows the event; the layout case only notes it and lets it run its normal course.
bool SettingsSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel && (watched == m_interval || watched == m_channel)
        && !static_cast<QWidget*>(watched)->hasFocus()) {
        // Ignored, the wheel goes on to the parents: the scroll area takes it.
        event->ignore();
        return true;
    }
    // Uses this as the context of the queued call, so a pass still waiting is dropped when the
    // sheet is destroyed.
    if (watched == m_sections && event->type() == QEvent::LayoutRequest) {
        // A section's own layout settles one pass of the event loop after a
        // row is shown, hidden or re-texted; fit the sections again once it
        // has (only a real change of size does anything).
        QMetaObject::invokeMethod(
            this, [this] { fitSections(false); }, Qt::QueuedConnection);
    }
    return QDialog::eventFilter(watched, event);
}

// Mirrors the switch and shows the frequency row only while silent updates are on. Hiding a row
// changes the needed height, hence the refit at the end.
void SettingsSheet::showSilentUpdates()
{
    const QSignalBlocker blocker(m_autoUpdate);
    m_autoUpdate->setChecked(m_vm.autoUpdateEnabled());
    m_intervalRow->setVisible(m_vm.autoUpdateEnabled());
    showInterval();
    refitHeight();
}

void SettingsSheet::showInterval()
{
    const QSignalBlocker blocker(m_interval);
    const int index = m_interval->findData(static_cast<int>(m_vm.autoUpdateIntervalMinutes()));
    // findData gives -1 for a stored interval that is not among the choices. The picker then shows
    // no selection, and the stored value is left as it is until the user picks one.
    m_interval->setCurrentIndex(index);
}

void SettingsSheet::showNotify()
{
    const QSignalBlocker blocker(m_notify);
    m_notify->setChecked(m_vm.notifyOnSilentUpdate());
}

// Both toggles are handled together, because the second can be used only while the first is on.
void SettingsSheet::showMenuBarSettings()
{
    const QSignalBlocker keep(m_keepInMenuBar);
    const QSignalBlocker start(m_startMinimized);
    m_keepInMenuBar->setChecked(m_vm.minimizeToTrayOnClose());
    m_startMinimized->setChecked(m_vm.startMinimizedInTray());
    // Its stored value stays as it is while the toggle is disabled.
    m_startMinimized->setEnabled(m_vm.minimizeToTrayOnClose());
}

void SettingsSheet::showLoginItem()
{
    presentLoginItem(m_vm.loginItemStatus(), m_vm.loginItemError());
}

// Turns a status and an optional error into widgets without asking the view model, so its outcome
// depends on the arguments alone. The error is independent of the status and can appear beside any
// of them.
void SettingsSheet::presentLoginItem(LoginItemStatus status, const std::optional<QString>& error)
{
    const QSignalBlocker blocker(m_launchAtLogin);
    // A login item waiting for approval counts as switched on: the user has asked for it and only
    // the system's consent is open. So requiresApproval gives a checked toggle with the approval
    // box, enabled a checked toggle alone, and unavailable an unchecked, disabled toggle with its
    // note.
    m_launchAtLogin->setChecked(status == LoginItemStatus::enabled
                                || status == LoginItemStatus::requiresApproval);
    m_launchAtLogin->setEnabled(status != LoginItemStatus::unavailable);
    m_loginUnavailableNote->setVisible(status == LoginItemStatus::unavailable);
    m_approvalBox->setVisible(status == LoginItemStatus::requiresApproval);
    m_loginItemError->setText(error.value_or(QString()));
    m_loginItemError->setVisible(error.has_value());
    refitHeight();
}

// Selects the channel and shows the input that belongs to it; a channel outside the three tested
// below shows none of them. The key's error line is updated as well, since it depends on the
// channel.
void SettingsSheet::showChannel()
{
    const QuorChannel channel = m_vm.channel();
    {
        // The inner braces end the blocking right after the selection is set.
        const QSignalBlocker blocker(m_channel);
        m_channel->setCurrentIndex(m_channel->findData(static_cast<int>(channel)));
    }
    m_studioKey->setVisible(channel == QuorChannel::studioPrivate);
    m_lanBlock->setVisible(channel == QuorChannel::studioLanServer);
    m_folderBlock->setVisible(channel == QuorChannel::localFolder);
    showStudioKeyError();
    refitHeight();
}

void SettingsSheet::showStudioKey()
{
    if (!isVisible()) {
        // Filled when the sheet is shown, emptied when it is hidden.
        return;
    }
    // While the user types, each edit returns here through studioKeyChanged with the text already
    // in the field. Setting it again would move the cursor to the end, so equal text is left
    // alone.
    if (m_studioKey->text() == m_vm.studioKey()) {
        return;
    }
    const QSignalBlocker blocker(m_studioKey);
    m_studioKey->setText(m_vm.studioKey());
}

// Needs both a message and the private studio channel, so an error does not linger under an input
// that is hidden. It does not refit by itself: showChannel and retranslate do so after calling it,
// and otherwise the layout request reaches eventFilter.
void SettingsSheet::showStudioKeyError()
{
    const QString message = m_vm.studioKeyStorageMessage().value_or(QString());
    m_studioKeyError->setText(message);
    m_studioKeyError->setVisible(m_vm.channel() == QuorChannel::studioPrivate && !message.isEmpty());
}

void SettingsSheet::showLANAddress()
{
    if (m_lanServerURL->text() == m_vm.lanServerURL()) {
        // Typing writes through and comes back here: leave the cursor alone.
        return;
    }
    const QSignalBlocker blocker(m_lanServerURL);
    m_lanServerURL->setText(m_vm.lanServerURL());
}

// Also the way a folder picked in the chooser gets into the field. Typed text is already equal and
// returns early, which keeps the cursor where it is.
void SettingsSheet::showLocalFolder()
{
    if (m_localFolder->text() == m_vm.localFolderPath()) {
        return;
    }
    const QSignalBlocker blocker(m_localFolder);
    m_localFolder->setText(m_vm.localFolderPath());
}

void SettingsSheet::showLanguage()
{
    const QSignalBlocker blocker(m_language);
    // button() returns null for a language without a segment, and the selection then stays as it
    // was. The group is exclusive, so checking one segment unchecks the others.
    if (QAbstractButton* button = m_language->button(static_cast<int>(L10n::shared().language()))) {
        button->setChecked(true);
    }
}

// The note is shown when there is no tray to minimise into. The refit matters because
// setTrayAvailable can change this while the sheet is open.
void SettingsSheet::showTrayNote()
{
    m_trayNote->setVisible(!m_trayAvailable);
    refitHeight();
}
