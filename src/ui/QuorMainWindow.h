#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>

class QCloseEvent;
class QDialog;
class QuorViewModel;
class QuorPermissionsModel;
class CatalogView;

// The portal's one window: "Zarvelline Quor", object name "main", 940 x 660 by
// default. It shows the agreement gate until the current agreement is accepted,
// then the catalog body, and hosts the four sheets (settings, security, quick
// guide, permissions) as window-modal dialogs, one at a time. The guide and the
// permissions assistant follow the shared help router's flags (the menus set
// them); the present slots do the same for the shell. While the gate is shown
// no sheet is presented: the slots then do nothing and a flag set meanwhile
// is cleared.
//
// The window draws the state object and sends user actions back through it;
// it never decides what a close means. The application shell installs a close
// handler for that (hide to the menu bar, minimise, or let it close).
class QuorMainWindow : public QMainWindow
{
    Q_OBJECT
    Q_PROPERTY(bool gateShown READ isGateShown NOTIFY gateShownChanged)

public:
    // Asked on every close request of the window (title-bar button, close()).
    // Return true to let the window close, false to keep it open (the handler
    // has, say, hidden it to the menu bar). Without a handler the window closes.
    using CloseHandler = std::function<bool(QCloseEvent* event)>;

    explicit QuorMainWindow(QuorViewModel& vm, QWidget* parent = nullptr);
    ~QuorMainWindow() override;

    void setCloseHandler(CloseHandler handler);

    // The window's menu bar, for the shell's application menus (Quit, Language,
    // Help). Same object as QMainWindow::menuBar().
    QMenuBar* applicationMenuBar() { return menuBar(); }

    CatalogView* catalogView() const { return m_catalog; }
    // The probe of folder access that the header and the permissions
    // assistant show; made with the window and probing at once.
    QuorPermissionsModel& permissionsModel() const { return *m_permissions; }
    QuorViewModel& viewModel() const { return m_vm; }

    // True while the agreement gate fills the window.
    bool isGateShown() const;

    // The sheet currently presented, or null.
    QDialog* currentSheet() const;

    // Ends whichever sheet is presented, without its own close rule (the shell
    // does this before it hides the window to the menu bar).
    void endSheets();
    // Closes whichever sheet is presented the way its own close button does,
    // so the settings sheet still fetches a changed catalog source: when
    // another sheet replaces it, when the gate returns, when the portal quits.
    void closeSheets();

public Q_SLOTS:
    void presentSettings();
    void presentSecurity();
    void presentGuide();
    void presentPermissions();

Q_SIGNALS:
    void gateShownChanged(bool shown);
    // A sheet was closed (its kind as an int of SheetKind).
    void sheetClosed(int kind);
    // The gate's Quit button. The shell connects this to its quit path (which
    // marks the application as terminating first); with nothing connected the
    // window quits the application itself.
    void quitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

public:
    enum class SheetKind
    {
        settings,
        security,
        guide,
        permissions,
    };

private:
    bool present(SheetKind kind);
    QDialog* makeSheet(SheetKind kind);
    void clearRouterFlag(SheetKind kind);

    QuorViewModel& m_vm;
    QuorPermissionsModel* m_permissions = nullptr;
    QPointer<QDialog> m_sheet;
    SheetKind m_sheetKind = SheetKind::settings;
    CatalogView* m_catalog = nullptr;
    CloseHandler m_closeHandler;
};
