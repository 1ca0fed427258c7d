#include "app/ZarvellineQuorApp.h"

#include "app/AppDelegate.h"
#include "app/SingleInstance.h"
#include "core/Localization.h"
#include "state/DefaultsStore.h"
#include "state/QuorHelpRouter.h"
#include "state/QuorViewModel.h"
#include "ui/ApplicationMenus.h"
#include "ui/CatalogView.h"
#include "ui/DesktopIntegration.h"
#include "ui/Fonts.h"
#include "ui/QuorMainWindow.h"

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A termination signal (the session ending, `kill`) takes the same quit path
// as the Quit command. The handler only writes one byte into a socket pair;
// the event loop reads it and does the rest.
int g_signalSocket[2] = { -1, -1 };
constexpr int kTerminationSignals[] = { SIGTERM, SIGINT, SIGHUP };

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalSocket[0], &byte, 1);
}

void closeSignalSocket()
{
    for (int& end : g_signalSocket) {
        if (end >= 0) {
            ::close(end);
            end = -1;
        }
    }
}

} // namespace

void ZarvellineQuorApp::routeTerminationSignals()
{
    closeSignalSocket();
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalSocket) != 0) {
        return;
    }
    AppDelegate* delegate = m_delegate.get();
    auto* notifier = new QSocketNotifier(g_signalSocket[1], QSocketNotifier::Read, delegate);
    QObject::connect(notifier, &QSocketNotifier::activated, delegate, [delegate] {
        char bytes[16];
        while (::read(g_signalSocket[1], bytes, sizeof(bytes)) > 0) { }
        delegate->requestQuit();
    });
    struct sigaction action
    {
    };
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kTerminationSignals) {
        ::sigaction(signal, &action, nullptr);
    }
    m_routesSignals = true;
}

ZarvellineQuorApp::ZarvellineQuorApp(QuorStateOptions options, QObject* parent)
    : QObject(parent)
{
    // Closing the window hides it to the tray or quits explicitly; the last
    // window going (a sheet, say, while the window is hidden) ends nothing.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // The language holder first: it reads the stored interface language that
    // everything below is worded in.
    L10n::shared();
    if (options.defaults == nullptr) {
        m_ownDefaults = std::make_unique<DefaultsStore>();
        options.defaults = m_ownDefaults.get();
    }
    m_defaults = options.defaults;
    m_delegate = std::make_unique<AppDelegate>(*m_defaults);
    m_vm = std::make_unique<QuorViewModel>(std::move(options));
    m_delegate->setViewModel(m_vm.get());
    m_window = std::make_unique<QuorMainWindow>(*m_vm);
    m_menus = std::make_unique<ApplicationMenus>(*m_window->applicationMenuBar());
    connect(m_menus.get(), &ApplicationMenus::quitRequested, this, [] {
        // Nothing happens before the delegate has been recorded.
        if (AppDelegate* shared = AppDelegate::shared()) {
            shared->requestQuit();
        }
    });
    m_tray = std::make_unique<DesktopIntegration>(*m_vm);
    m_tray->setTrayAvailabilityProbe([delegate = m_delegate.get()] { return delegate->isTrayAvailable(); });
    connect(m_tray.get(), &DesktopIntegration::showWindowRequested, m_delegate.get(),
            &AppDelegate::showMainWindow);
    connect(m_tray.get(), &DesktopIntegration::quitRequested, m_delegate.get(), &AppDelegate::requestQuit);
    m_delegate->setDesktopIntegration(m_tray.get());
    // The footer says what closing does, which the delegate decides by the
    // same tray check. The window goes before the delegate.
    m_window->catalogView()->setTrayAvailabilityProbe(
        [delegate = m_delegate.get()] { return delegate->isTrayAvailable(); });
    connect(&QuorHelpRouter::shared(), &QuorHelpRouter::activationRequested, m_delegate.get(),
            &AppDelegate::bringToFront);
}

ZarvellineQuorApp::~ZarvellineQuorApp()
{
    m_tray.reset();
    m_menus.reset();
    m_window.reset();
    m_vm.reset();
    m_delegate.reset();
    m_ownDefaults.reset();
    if (m_routesSignals) {
        // Nothing reads the socket once the delegate is gone: the signals
        // end the process again, as they do by default.
        for (const int signal : kTerminationSignals) {
            std::signal(signal, SIG_DFL);
        }
        closeSignalSocket();
    }
}

void ZarvellineQuorApp::start()
{
    m_delegate->applicationDidFinishLaunching();
    // A click counts only on a notification the portal posted itself (it
    // posts them only from an app bundle), so a click on another client's
    // notification never brings the window forward.
    connect(m_tray.get(), &DesktopIntegration::notificationClicked, m_delegate.get(),
            &AppDelegate::applicationShouldHandleReopen, Qt::QueuedConnection);
    m_delegate->attachMainWindow(m_window.get());
    m_window->show();
    m_tray->ensureShown();
}

bool ZarvellineQuorApp::desktopSessionAvailable(const QStringList& args)
{
    // Qt takes the platform from "-platform NAME" before the environment.
    QString platforms = qEnvironmentVariable("QT_QPA_PLATFORM");
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("-platform") || args[i] == QLatin1String("--platform")) {
            platforms = args[i + 1];
            break;
        }
    }
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (platforms.isEmpty()) {
        // Qt's own choice on this desktop: X11, or Wayland in a Wayland session.
        return x11 || wayland;
    }
    // A list is tried in order, each entry possibly with ":options".
    for (const QString& entry : platforms.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString name = entry.section(QLatin1Char(':'), 0, 0);
        if (name == QLatin1String("xcb")) {
            if (x11) {
                return true;
            }
        } else if (name.startsWith(QLatin1String("wayland"))) {
            if (wayland) {
                return true;
            }
        } else {
            // offscreen, vnc, eglfs and the like need no desktop.
            return true;
        }
    }
    return false;
}

int ZarvellineQuorApp::run(int argc, char** argv)
{
    // Decided before any window system is touched: a later launch only
    // passes the word on and leaves.
    SingleInstance guard;
    const SingleInstance::Role role = guard.claim();
    if (role == SingleInstance::Role::ActivatedOther) {
        return 0;
    }
    if (role == SingleInstance::Role::OtherUnreachable) {
        // Still never a second portal beside the first: they would share
        // the install folders.
        std::fputs("Zarvelline Quor is already running but did not answer; try again in a moment.\n", stderr);
        return 0;
    }
    if (role == SingleInstance::Role::Standalone) {
        std::fputs(
            "Zarvelline Quor: no private runtime folder; another copy started now would not be noticed.\n",
            stderr);
    }

    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Zarvelline Quor"));
    // The menus and the tray menu carry the same characters as the window.
    QApplication::setFont(QuorFonts::interfaceFont());

    ZarvellineQuorApp scene;
    if (role == SingleInstance::Role::Primary && guard.listen()) {
        QObject::connect(&guard, &SingleInstance::activationRequested, &scene.delegate(),
                         &AppDelegate::applicationShouldHandleReopen);
    }
    scene.routeTerminationSignals();
    scene.start();
    const int status = QApplication::exec();
    scene.viewModel().flushPendingWrites();
    return status;
}
