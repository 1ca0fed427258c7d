/*
 * Shows a window-modal sheet with the security rules, the shell commands for checking the
 * installed apps, and buttons to copy those commands, open the audit log or return to the
 * agreement. One function composes the commands for both the label and the clipboard, so what is
 * shown and what is copied cannot differ. The "Copied" state sits in an application-wide object
 * that announces its changes; a sheet listens and words its texts again through retranslate, which
 * also runs on a language change. The constructor builds the widgets first, then fills in the
 * texts, then connects those two signals.
 */
#include "ui/SecuritySheet.h"

#include "config/QuorBuildConfig.h"
#include "state/QuorDesktopActions.h"
#include "state/QuorViewModel.h"
#include "ui/Controls.h"
#include "ui/Palette.h"
#include "ui/PlainText.h"
#include "ui/SheetParts.h"
#include "ui/Symbols.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

using sheetparts::TextStyle;

namespace {

constexpr int kCopiedMilliseconds = 2000;
// The sheet's width less its padding and the commands panel's.
constexpr int kCommandsWidth = 600 - 2 * 20 - 2 * 10;

// The "Copied" state of the copy button, which outlives any one sheet.
class CopiedState : public QObject
{
    Q_OBJECT

public:
    // Created on first use, which must come after the application object exists: without one,
    // setParent would receive null and nothing would own the object. Later calls return the same
    // instance.
    static CopiedState& shared()
    {
        static CopiedState* state = [] {
            auto* made = new CopiedState;
            // Lives as long as the application; gone with it.
            made->setParent(QCoreApplication::instance());
            return made;
        }();
        return *state;
    }

    bool copied() const { return m_copied; }

    // Sets the flag and starts one more single-shot timer; earlier timers are not cancelled. With
    // presses at 0 s and 1.5 s the flag falls at 2.0 s through the first timer, and the second, at
    // 3.5 s, sets false again. Passing this as context drops a pending timer if the object is
    // destroyed first.
    void markCopied()
    {
        set(true);
        // A precise timer: a coarse one may end the two seconds early.
        QTimer::singleShot(kCopiedMilliseconds, Qt::PreciseTimer, this, [this] { set(false); });
    }

Q_SIGNALS:
    void changed();

private:
    // Emits even when the value stays the same, so a listener must cope with repeated signals.
    // SecuritySheet::retranslate does, as it only writes its texts again.
    void set(bool copied)
    {
        m_copied = copied;
        Q_EMIT changed();
    }

    bool m_copied = false;
};

// A word the shell takes as it is: single quotes unless nothing needs them.
QString shellWord(const QString& word)
{
    // Compiled once and reused. The pattern needs at least one character, so an empty word fails
    // it and comes out as '' instead of vanishing from the command line. Characters such as a
    // space, a tilde or a dollar sign are not in the set and lead to quoting.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+-]+$"));
    if (plain.match(word).hasMatch()) {
        return word;
    }
    // Nothing can be escaped inside single quotes, so each quote in the word closes the string,
    // adds an escaped quote and opens the string again: it's becomes 'it'\''s'. The replacement
    // has to run before the outer quotes are added, or those would be rewritten too.
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace

// Composes the commands from the tool paths at each call and keeps nothing, so the constructor and
// copyAuditCommands get the same text as long as the paths stay the same. The result is meant for
// a POSIX-style shell.
QString SecuritySheet::auditCommands()
{
    // The checks name the very programs the portal runs. Where those are not
    // the system's (this desktop has no codesign or spctl of its own: they
    // are the bundle's helpers) the commands say where they are, through one
    // variable, so that each line stays short enough to read at a glance.
    const QString spctl = QuorDesktopActions::notarizationToolPath();
    const QString codesign = QuorDesktopActions::codeSealToolPath();
    const QString folder = QFileInfo(spctl).path();
    // Only the folders are compared, as text. When they are equal the result has four lines, an
    // assignment of HELPERS and three commands; otherwise it has three lines, each tool written
    // with its own full path.
    const bool shared = folder == QFileInfo(codesign).path();
    // The double quotes end before the asterisk on purpose: $HOME is still expanded inside them
    // and a home path with spaces stays one word, while *.app stands outside, where the shell can
    // expand it to the installed bundles. The leading space separates it from the options before
    // it.
    const QString installed = QStringLiteral(" \"$HOME/Applications/Zarvelline/\"*.app");
    QStringList lines;
    if (shared) {
        lines << QStringLiteral("HELPERS=") + shellWord(folder);
        // The variable is used inside double quotes, so a folder such as "/My Tools/bin" remains
        // one word after expansion. shellWord has already quoted the same folder for the
        // assignment above.
        lines << QStringLiteral("\"$HELPERS/") + QFileInfo(spctl).fileName()
                + QStringLiteral("\" -a -vvv -t execute") + installed;
        lines << QStringLiteral("\"$HELPERS/") + QFileInfo(codesign).fileName()
                + QStringLiteral("\" --verify --deep --strict") + installed;
    } else {
        lines << shellWord(spctl) + QStringLiteral(" -a -vvv -t execute") + installed;
        lines << shellWord(codesign) + QStringLiteral(" --verify --deep --strict") + installed;
    }
    // Lists the open network sockets and keeps the lines that mention the name in any case; -n and
    // -P leave addresses and ports as numbers, which avoids name lookups during the check.
    lines << QStringLiteral("lsof -i -n -P | grep -i zarvelline");
    // Joining puts line feeds between the commands and none after the last one, so a pasted block
    // leaves its last command waiting for Return.
    return lines.join(QLatin1Char('\n'));
}

// Returns five numbered points, one per line, for a label that wraps them. It describes the rules
// and enforces none of them, so a change to a rule elsewhere needs a matching change in both
// languages here.
QString SecuritySheet::architectureText(AppLanguage language)
{
    // Host and team come from the build configuration, so the text names the values this build was
    // made with. They are inserted between literals; the plus signs inside the lists join pieces
    // of one point, while the commas separate the points.
    const QString host = QString::fromUtf8(quor::build::kCatalogHost);
    const QString team = QString::fromUtf8(quor::build::kTeamID);
    const QString russian = QStringList {
            QStringLiteral("1. Сетевая изоляция: онлайн-режим разрешает только HTTPS GET/HEAD к ") + host
                + QStringLiteral(
                    " (порт 443); режим локального сервера студии (NAS) — только частные LAN-адреса "
                    "(0 интернета, без SMB); локальная папка — 0 сетевых запросов."),
            QStringLiteral(
                "2. Целостность каталога: подпись Curve25519 Ed25519 проверяется по вшитому публичному "
                "ключу."),
            QStringLiteral(
                "3. Обязательная нотаризация Apple + Team ID: каждый пакет проходит SHA-256, codesign "
                "--verify --deep --strict, TeamIdentifier=")
                + team + QStringLiteral(" и безусловную проверку spctl --assess."),
            QStringLiteral("4. Фильтр отсутствия демонов: отклоняет любой бандл, содержащий LaunchDaemons, "
                           "LaunchAgents, SystemExtensions или встроенные .pkg."),
            QStringLiteral(
                "5. Без прав администратора и журнал аудита: установка в ~/Applications/Zarvelline/ с "
                "откатом в 1 клик и логом ~/Library/Logs/Zarvelline Quor/audit.log."),
    }
                                .join(QLatin1Char('\n'));
    const QString english
        = QStringList {
              QStringLiteral("1. Domain Allowlist / Air-Gap: Online mode allows only HTTPS GET/HEAD to ") + host
                  + QStringLiteral(" (port 443); Studio LAN Server (NAS) allows only private RFC-1918 / .local LAN "
                                   "addresses (0 internet, 0 SMB); Local Folder uses 0 network requests."),
              QStringLiteral("2. Manifest Integrity: Curve25519 Ed25519 signature verified against pinned public key."),
              QStringLiteral("3. Mandatory Apple Notarization + Team ID: Every package passes SHA-256, codesign "
                             "--verify --deep --strict, TeamIdentifier=")
                  + team + QStringLiteral(", and spctl --assess."),
              QStringLiteral("4. Zero-Daemon Bundle Gate: Rejects any bundle containing LaunchDaemons, LaunchAgents, "
                             "SystemExtensions, or embedded .pkg installers."),
              QStringLiteral("5. Zero Admin Privileges & Audit Log: Installs into ~/Applications/Zarvelline/ with "
                             "1-click rollback and writes ~/Library/Logs/Zarvelline Quor/audit.log."),
          }
              .join(QLatin1Char('\n'));
    // Both versions are built at every call and one is picked here. Only two texts are handed
    // over, unlike the calls to L10nText::pick, which take three.
    return L10nText::choose(language, english, russian);
}

// Widgets are created first and get their translated words from retranslate near the end. The
// commands, the team line and the object names do not depend on the language and are set once
// here. The view model is kept by reference for reviewEULA and must outlive the sheet.
SecuritySheet::SecuritySheet(QuorViewModel& vm, QWidget* parent)
    : QDialog(parent)
    , m_vm(vm)
{
    setObjectName(QStringLiteral("security"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(600);

    const QFont base = font();
    const QColor secondary = QuorColors::secondary();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    // Title row.
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* shield = sheetparts::plainLabel(QStringLiteral("shieldSymbol"), this);
    // The symbol is as tall as a line of the title2 font, so it grows with the user's font and not
    // with a fixed pixel size.
    const int shieldSize = QFontMetrics(sheetparts::font(TextStyle::title2, base)).height();
    shield->setPixmap(
        Symbols::icon(Symbol::shieldCheck, QuorColors::teal(), shieldSize).pixmap(shieldSize, shieldSize));
    titleRow->addWidget(shield);
    m_title = sheetparts::plainLabel(QStringLiteral("title"), this);
    m_title->setFont(sheetparts::font(TextStyle::title3, base, true));
    titleRow->addWidget(m_title, 1);
    m_close = new QPushButton(this);
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_close->setAutoDefault(false);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    titleRow->addWidget(m_close);
    column->addLayout(titleRow);

    column->addWidget(makeDivider(this));

    m_architecture = sheetparts::plainLabel(QStringLiteral("architecture"), this);
    m_architecture->setFont(sheetparts::font(TextStyle::callout, base));
    m_architecture->setWordWrap(true);
    // The sheet's 600 less the margin of 20 on either side. With a fixed width the wrapped text
    // has one definite height, which adjustSize in retranslate relies on.
    m_architecture->setFixedWidth(560);
    column->addWidget(m_architecture);

    // The commands block.
    auto* commands = new QVBoxLayout;
    commands->setSpacing(6);
    auto* commandsRow = new QHBoxLayout;
    m_commandsHeader = sheetparts::plainLabel(QStringLiteral("commandsHeader"), this);
    m_commandsHeader->setFont(sheetparts::font(TextStyle::caption, base, true));
    sheetparts::setTextColour(m_commandsHeader, secondary);
    commandsRow->addWidget(m_commandsHeader, 1);
    m_copy = new QPushButton(this);
    m_copy->setObjectName(QStringLiteral("copyCommands"));
    m_copy->setAutoDefault(false);
    m_copy->setFont(sheetparts::font(TextStyle::caption, base));
    connect(m_copy, &QPushButton::clicked, this, &SecuritySheet::copyAuditCommands);
    commandsRow->addWidget(m_copy);
    commands->addLayout(commandsRow);

    auto* commandsPanel = new RoundedPanel(8, this);
    commandsPanel->setColors(palette().color(QPalette::Base), Qt::transparent);
    commandsPanel->setObjectName(QStringLiteral("commandsPanel"));
    auto* panelLayout = new QVBoxLayout(commandsPanel);
    panelLayout->setContentsMargins(10, 10, 10, 10);
    auto* commandsText = sheetparts::plainLabel(QStringLiteral("commandsText"), commandsPanel);
    commandsText->setFont(sheetparts::monospaced(TextStyle::caption, base));
    commandsText->setText(auditCommands());
    commandsText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    commandsText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    commandsText->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // A command never wraps: a line wider than the sheet (a bundle in a deep
    // folder) scrolls sideways instead of being cut or broken.
    auto* commandsScroll = new QScrollArea(commandsPanel);
    commandsScroll->setObjectName(QStringLiteral("commandsScroll"));
    commandsScroll->setFrameShape(QFrame::NoFrame);
    // Lets the label fill the panel when the commands are short. A label without word wrap does
    // not shrink below its text, so longer commands make the area scroll.
    commandsScroll->setWidgetResizable(true);
    commandsScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    commandsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    commandsScroll->viewport()->setAutoFillBackground(false);
    commandsScroll->setWidget(commandsText);
    // Has to follow setWidget, which switches the background fill of the widget it takes on. Set
    // earlier, it would be undone and the label would cover the panel's colour.
    commandsText->setAutoFillBackground(false);
    // Measured after font and text are set; before that the size hint would describe an empty
    // label.
    const int textHeight = commandsText->sizeHint().height();
    const int barHeight = commandsScroll->horizontalScrollBar()->sizeHint().height();
    // The vertical bar is off, so the height must be exact. When the text is wider than 600 - 40 -
    // 20 = 540, the horizontal bar appears and needs room of its own: with text 60 high and a bar
    // of 14, the area becomes 74. Without the extra 14 the bar would cover the last command.
    commandsScroll->setFixedHeight(commandsText->sizeHint().width() > kCommandsWidth ? textHeight + barHeight
                                                                                     : textHeight);
    panelLayout->addWidget(commandsScroll);
    commands->addWidget(commandsPanel);
    column->addLayout(commands);

    column->addWidget(makeDivider(this));

    // Button row.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_openLog = new QPushButton(this);
    m_openLog->setObjectName(QStringLiteral("openAuditLog"));
    m_openLog->setAutoDefault(false);
    m_openLog->setFont(sheetparts::font(TextStyle::caption, base));
    connect(m_openLog, &QPushButton::clicked, this, &SecuritySheet::openAuditLog);
    buttons->addWidget(m_openLog);
    m_reviewEULA = new QPushButton(this);
    m_reviewEULA->setObjectName(QStringLiteral("reviewEULA"));
    m_reviewEULA->setAutoDefault(false);
    m_reviewEULA->setFlat(true);
    m_reviewEULA->setCursor(Qt::PointingHandCursor);
    sheetparts::setTextColour(m_reviewEULA, palette().color(QPalette::Link));
    connect(m_reviewEULA, &QPushButton::clicked, this, &SecuritySheet::reviewEULA);
    buttons->addWidget(m_reviewEULA);
    buttons->addStretch(1);
    auto* team = sheetparts::plainLabel(QStringLiteral("teamID"), this);
    team->setFont(sheetparts::monospaced(TextStyle::caption, base));
    sheetparts::setTextColour(team, secondary);
    team->setText(QStringLiteral("Team ID: ") + QString::fromUtf8(quor::build::kTeamID));
    buttons->addWidget(team);
    column->addLayout(buttons);

    retranslate();
    connect(&L10n::shared(), &L10n::languageChanged, this, &SecuritySheet::retranslate);
    // The sheet is the receiver, so Qt drops the connection when the sheet is destroyed, although
    // the sender lives on. A sheet opened while the flag is still set reads it in the retranslate
    // call above and needs no signal.
    connect(&CopiedState::shared(), &CopiedState::changed, this, &SecuritySheet::retranslate);
}

SecuritySheet::~SecuritySheet() = default;

bool SecuritySheet::isShowingCopied()
{
    return CopiedState::shared().copied();
}

// Writes all translated texts again and then fits the window. It also serves as the answer to a
// change of the copy state, because the copy button's wording depends on both language and flag.
void SecuritySheet::retranslate()
{
    const AppLanguage language = L10n::shared().language();
    setWindowTitle(L10nText::choose(language, QStringLiteral("Security Architecture & IT Audit"),
                                    QStringLiteral("Архитектура безопасности и аудит ИТ")));
    m_title->setText(windowTitle());
    m_close->setText(L10nText::choose(language, QStringLiteral("Close"), QStringLiteral("Закрыть")));
    m_architecture->setText(PlainText::keepTermsWhole(architectureText(language)));
    m_commandsHeader->setText(L10nText::choose(language,
                                               QStringLiteral("IT Verification Commands (Terminal)"),
                                               QStringLiteral("Команды для проверки ИТ-отделом (Terminal)")));
    m_copy->setText(
        CopiedState::shared().copied()
            ? L10nText::choose(language, QStringLiteral("Copied ✓"), QStringLiteral("Скопировано ✓"))
            : L10nText::choose(language, QStringLiteral("Copy Audit Commands"),
                               QStringLiteral("Скопировать команды проверки")));
    m_openLog->setText(L10nText::choose(language, QStringLiteral("Open Audit Log"),
                                        QStringLiteral("Открыть журнал аудита")));
    m_reviewEULA->setText(
        L10nText::choose(language, QStringLiteral("Review EULA"), QStringLiteral("Открыть EULA")));
    // Lay out the new texts now, so nothing shows cut off until the next pass.
    layout()->activate();
    // The width is fixed, so this changes the height: a longer translation of the wrapped text
    // makes the sheet taller and a shorter one leaves no gap.
    adjustSize();
}

// Puts the commands on the clipboard and reports success through the shared flag, not by touching
// the button: markCopied emits changed, and retranslate then sets the new label. If the text does
// not read back the same, the button simply keeps its wording.
void SecuritySheet::copyAuditCommands()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Kept in a variable because the same string is written and then compared with what the
    // clipboard returns.
    const QString commands = auditCommands();
    clipboard->clear();
    clipboard->setText(commands);
    // The clipboard may refuse or lose the text (no owner on the display, a
    // manager that rewrites it): claim success only when it reads back.
    if (clipboard->text() != commands) {
        return;
    }
    CopiedState::shared().markCopied();
}

void SecuritySheet::openAuditLog()
{
    QuorDesktopActions::openAuditLog();
}

void SecuritySheet::reviewEULA()
{
    // The sheet is closed first, so that the window does not change its content underneath a modal
    // dialog. accept() hides the sheet without deleting it on the spot, which is why m_vm can
    // still be used on the next line.
    accept();
    // The window swaps its content for the agreement gate at once.
    m_vm.reviewEULA();
}

#include "SecuritySheet.moc"
