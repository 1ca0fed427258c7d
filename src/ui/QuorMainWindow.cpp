/*
 * Turns requests from the catalog view and the shared help router into sheets on the main window.
 * Guide and permissions requests from the catalog go to the router first and come back as flag
 * changes, while settings and security are presented directly. All four meet in present, which
 * checks the gate, replaces an open sheet and tracks the new one until its finished signal. That
 * signal clears the matching router flag and announces the closing.
 */
#include "ui/QuorMainWindow.h"

#include "state/QuorHelpRouter.h"
#include "state/QuorPermissionsModel.h"
#include "state/QuorViewModel.h"
#include "ui/CatalogView.h"
#include "ui/Fonts.h"
#include "ui/QuorGuideView.h"
#include "ui/QuorPermissionsView.h"
#include "ui/SecuritySheet.h"
#include "ui/SettingsSheet.h"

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

QuorMainWindow::QuorMainWindow(QuorViewModel& vm, QWidget* parent)
    : QMainWindow(parent)
    , m_vm(vm)
{
    setObjectName(u"main"_s);
    setWindowTitle(u"Zarvelline Quor"_s);
    resize(940, 660);
    setFont(QuorFonts::interfaceFont());
    QToolTip::setFont(QuorFonts::interfaceFont());
    // Made before the catalog view, which is handed the pointer, and owned by the window, so it
    // outlives each permissions sheet that refers to it.
    m_permissions = new QuorPermissionsModel(this);
    m_catalog = new CatalogView(vm, this);
    m_catalog->setPermissionsModel(m_permissions);
    setCentralWidget(m_catalog);

    QuorHelpRouter& router = QuorHelpRouter::shared();
    // Reacts to the flag going up but not to it going down: lowering the flag does not close an
    // open guide.
    connect(&router, &QuorHelpRouter::showGuideChanged, this, [this](bool show) {
        if (show) {
            presentGuide();
        }
    });
    connect(&router, &QuorHelpRouter::showPermissionsChanged, this, [this](bool show) {
        if (show) {
            presentPermissions();
        }
    });
    connect(&router, &QuorHelpRouter::activationRequested, this, [this] {
        if (isVisible()) {
            raise();
            activateWindow();
        }
    });

    connect(m_catalog, &CatalogView::gateShownChanged, this, [this](bool shown) {
        // The gate covers everything: a sheet open when it returns goes.
        if (shown) {
            closeSheets();
        }
        // Passed on after the sheets are told to close, so listeners hear of the gate second.
        Q_EMIT gateShownChanged(shown);
    });
    connect(m_catalog, &CatalogView::settingsRequested, this, &QuorMainWindow::presentSettings);
    connect(m_catalog, &CatalogView::securityRequested, this, &QuorMainWindow::presentSecurity);
    connect(m_catalog, &CatalogView::guideRequested, this, [] { QuorHelpRouter::shared().openGuide(); });
    connect(m_catalog, &CatalogView::permissionsRequested, this,
            [] { QuorHelpRouter::shared().openPermissions(); });
    connect(m_catalog, &CatalogView::quitRequested, this, [this] {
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
    return m_catalog->isGateShown();
}

QDialog* QuorMainWindow::currentSheet() const
{
    return m_sheet;
}

void QuorMainWindow::endSheets()
{
    if (m_sheet) {
        // The member is emptied before reject, because reject emits finished synchronously.
        // Listeners to sheetClosed then already see currentSheet as null.
        QDialog* sheet = m_sheet;
        m_sheet = nullptr;
        sheet->reject();
    }
}

void QuorMainWindow::closeSheets()
{
    if (!m_sheet) {
        return;
    }
    QDialog* sheet = m_sheet;
    m_sheet = nullptr;
    // The settings sheet has its own closing step, which a plain reject would pass by; endSheets
    // leaves that step out on purpose.
    if (auto* settings = qobject_cast<SettingsSheet*>(sheet)) {
        settings->closeSettingsAndRefreshIfNeeded();
    } else {
        sheet->reject();
    }
}

// Returns true when a sheet of this kind is up afterwards, whether new or already there, and false
// when the gate blocks it.
bool QuorMainWindow::present(SheetKind kind)
{
    // While the gate is shown no sheet hangs on the window; a flag a menu
    // set meanwhile goes, so the sheet does not pop up after acceptance.
    if (isGateShown()) {
        clearRouterFlag(kind);
        return false;
    }
    if (m_sheet) {
        // Asking again for the open kind keeps that dialog and whatever was entered in it.
        if (m_sheetKind == kind) {
            m_sheet->raise();
            return true;
        }
        // One sheet at a time: the new one replaces the old, which closes as
        // if the user had closed it.
        closeSheets();
    }
    QDialog* sheet = makeSheet(kind);
    // Each sheet is made anew and deleted once closed; m_sheet is a QPointer, so it turns null if
    // the dialog is destroyed.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    m_sheet = sheet;
    m_sheetKind = kind;
    connect(sheet, &QDialog::finished, this, [this, sheet, kind] {
        // A sheet that was replaced may finish when m_sheet is already null or points to its
        // successor, which must not be forgotten here.
        if (m_sheet == sheet) {
            m_sheet = nullptr;
        }
        clearRouterFlag(kind);
        Q_EMIT sheetClosed(int(kind));
    });
    // Shows the dialog and returns without waiting for it; the result arrives through finished.
    sheet->open();
    return true;
}

QDialog* QuorMainWindow::makeSheet(SheetKind kind)
{
    switch (kind) {
    case SheetKind::settings:
        return new SettingsSheet(m_vm, this);
    case SheetKind::security:
        return new SecuritySheet(m_vm, this);
    case SheetKind::guide:
        return new QuorGuideView(this);
    case SheetKind::permissions:
        return new QuorPermissionsView(*m_permissions, m_vm, this);
    }
    return nullptr;
}

// Settings and security have no router flag, so they fall through. A flag left up could keep the
// next request from registering as a change.
void QuorMainWindow::clearRouterFlag(SheetKind kind)
{
    QuorHelpRouter& router = QuorHelpRouter::shared();
    if (kind == SheetKind::guide && router.showGuide()) {
        router.setShowGuide(false);
    } else if (kind == SheetKind::permissions && router.showPermissions()) {
        router.setShowPermissions(false);
    }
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
    // The handler may act on the window itself, such as hiding it, before returning false;
    // ignoring the event then keeps the window alive.
    if (m_closeHandler && !m_closeHandler(event)) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}
