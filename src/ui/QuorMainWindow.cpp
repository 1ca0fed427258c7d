#include "ui/QuorMainWindow.h"

#include "state/QuorViewModel.h"
#include "ui/ContentView.h"
#include "ui/Fonts.h"
#include "ui/SecuritySheet.h"
#include "ui/SettingsSheet.h"
#include "ui/UiText.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMetaMethod>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// Stands in for a sheet whose content is not in this window yet.
QDialog* placeholderSheet(QWidget* parent, const QString& name, const QString& title, int width)
{
    auto* sheet = new QDialog(parent);
    sheet->setObjectName(name);
    sheet->setWindowTitle(title);
    sheet->setMinimumWidth(width);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    column->addWidget(UiText::plainLabel(sheet, u"sheetTitle"_s, title));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, sheet);
    QObject::connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
    column->addWidget(buttons);
    return sheet;
}

} // namespace

QuorMainWindow::QuorMainWindow(QuorViewModel& vm, QWidget* parent)
    : QMainWindow(parent)
    , m_vm(vm)
{
    setObjectName(u"main"_s);
    setWindowTitle(u"Zarvelline Quor"_s);
    resize(940, 660);
    setFont(QuorFonts::interfaceFont());
    QToolTip::setFont(QuorFonts::interfaceFont());
    m_content = new ContentView(vm, this);
    setCentralWidget(m_content);

    connect(m_content, &ContentView::gateShownChanged, this, [this](bool shown) {
        // The gate covers everything: a sheet open when it returns goes.
        if (shown) {
            endSheets();
        }
        Q_EMIT gateShownChanged(shown);
    });
    connect(m_content, &ContentView::settingsRequested, this, &QuorMainWindow::presentSettings);
    connect(m_content, &ContentView::securityRequested, this, &QuorMainWindow::presentSecurity);
    connect(m_content, &ContentView::guideRequested, this, &QuorMainWindow::presentGuide);
    connect(m_content, &ContentView::permissionsRequested, this, &QuorMainWindow::presentPermissions);
    connect(m_content, &ContentView::quitRequested, this, [this] {
        if (isSignalConnected(QMetaMethod::fromSignal(&QuorMainWindow::quitRequested))) {
            Q_EMIT quitRequested();
        } else {
            QCoreApplication::quit();
        }
    });
}

QuorMainWindow::~QuorMainWindow() = default;

void QuorMainWindow::setCloseHandler(CloseHandler handler)
{
    m_closeHandler = std::move(handler);
}

bool QuorMainWindow::isGateShown() const
{
    return m_content->isGateShown();
}

QDialog* QuorMainWindow::currentSheet() const
{
    return m_sheet;
}

void QuorMainWindow::endSheets()
{
    if (m_sheet) {
        QDialog* sheet = m_sheet;
        m_sheet = nullptr;
        sheet->reject();
    }
}

bool QuorMainWindow::present(SheetKind kind)
{
    // While the gate is shown no sheet hangs on the window.
    if (isGateShown()) {
        return false;
    }
    if (m_sheet) {
        if (m_sheetKind == kind) {
            m_sheet->raise();
            return true;
        }
        // One sheet at a time: the new one replaces the old.
        endSheets();
    }
    QDialog* sheet = makeSheet(kind);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    m_sheet = sheet;
    m_sheetKind = kind;
    connect(sheet, &QDialog::finished, this, [this, sheet, kind] {
        if (m_sheet == sheet) {
            m_sheet = nullptr;
        }
        Q_EMIT sheetClosed(int(kind));
    });
    sheet->open();
    return true;
}

QDialog* QuorMainWindow::makeSheet(SheetKind kind)
{
    const AppLanguage lang = L10n::shared().language();
    switch (kind) {
    case SheetKind::settings:
        return new SettingsSheet(m_vm, this);
    case SheetKind::security:
        return new SecuritySheet(m_vm, this);
    case SheetKind::guide:
        return placeholderSheet(
            this, u"guideSheet"_s,
            UiText::choose(lang, u"Zarvelline Quor Quick Guide"_s, u"Гайд по Zarvelline Quor"_s), 640);
    case SheetKind::permissions:
        return placeholderSheet(this, u"permissionsSheet"_s,
                                UiText::choose(lang, u"macOS Permissions…"_s, u"Разрешения macOS…"_s), 600);
    }
    return nullptr;
}

void QuorMainWindow::presentSettings()
{
    present(SheetKind::settings);
}

void QuorMainWindow::presentSecurity()
{
    present(SheetKind::security);
}

void QuorMainWindow::presentGuide()
{
    present(SheetKind::guide);
}

void QuorMainWindow::presentPermissions()
{
    present(SheetKind::permissions);
}

void QuorMainWindow::closeEvent(QCloseEvent* event)
{
    if (m_closeHandler && !m_closeHandler(event)) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}
