#include "ui/QuorMainWindow.h"

#include <QCloseEvent>
#include <QDialog>

QuorMainWindow::QuorMainWindow(QuorViewModel& vm, QWidget* parent)
    : QMainWindow(parent)
    , m_vm(vm)
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Zarvelline Quor"));
    resize(940, 660);
}

QuorMainWindow::~QuorMainWindow() = default;

void QuorMainWindow::setCloseHandler(CloseHandler handler)
{
    m_closeHandler = std::move(handler);
}

bool QuorMainWindow::isGateShown() const
{
    return false;
}

QDialog* QuorMainWindow::currentSheet() const
{
    return nullptr;
}

void QuorMainWindow::endSheets()
{
}

void QuorMainWindow::presentSettings()
{
}

void QuorMainWindow::presentSecurity()
{
}

void QuorMainWindow::presentGuide()
{
}

void QuorMainWindow::presentPermissions()
{
}

void QuorMainWindow::closeEvent(QCloseEvent* event)
{
    if (m_closeHandler && !m_closeHandler(event)) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}
