#pragma once

#include "state/QuorStateOptions.h"

#include <QObject>
#include <QStringList>
#include <memory>

class AppDelegate;
class ApplicationMenus;
class DefaultsStore;
class DesktopIntegration;
class QuorMainWindow;
class QuorViewModel;

// The desktop application: what the process entry starts when no command-line
// mode is given. Built in this order, on an existing QApplication: the
// language holder, the one defaults store, the delegate, the one state object,
// the main window with its menus, and the tray item with the notification clicks. Torn down in the opposite
// order. The delegate and the state object share the store, so a write of a
// setting through either reaches every listener.
class ZarvellineQuorApp : public QObject
{
    Q_OBJECT

public:
    // The store of `options.defaults` when one is handed in, else one of its own.
    explicit ZarvellineQuorApp(QuorStateOptions options = {}, QObject* parent = nullptr);
    ~ZarvellineQuorApp() override;

    // Hands the window to the delegate, shows it and the tray icon. Launching
    // has finished from here on: the delegate is the shared one.
    void start();

    DefaultsStore& defaults() const { return *m_defaults; }
    AppDelegate& delegate() const { return *m_delegate; }
    QuorViewModel& viewModel() const { return *m_vm; }
    QuorMainWindow& mainWindow() const { return *m_window; }
    ApplicationMenus& menus() const { return *m_menus; }
    DesktopIntegration& tray() const { return *m_tray; }

    // The application mode of the process: one portal per user (a later
    // launch asks the running one to show its window and exits 0), then the
    // application and its event loop. Returns the exit status.
    static int run(int argc, char** argv);

    // A termination signal (the session ending, `kill`) takes the same quit
    // path as the Quit command, through the delegate's event loop; until the
    // scene is destroyed, when the signals end the process again by default.
    void routeTerminationSignals();

    // Whether a window system can be reached from this process, judged from
    // the environment and a "-platform" argument only (nothing is connected
    // to): DISPLAY or WAYLAND_DISPLAY for Qt's desktop platforms, any other
    // platform the caller named explicitly. Without one, constructing the
    // application would abort the process.
    static bool desktopSessionAvailable(const QStringList& args);

private:
    std::unique_ptr<DefaultsStore> m_ownDefaults;
    DefaultsStore* m_defaults = nullptr;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<QuorViewModel> m_vm;
    std::unique_ptr<QuorMainWindow> m_window;
    std::unique_ptr<ApplicationMenus> m_menus;
    std::unique_ptr<DesktopIntegration> m_tray;
    bool m_routesSignals = false;
};
