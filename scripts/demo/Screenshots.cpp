// Pictures of the portal for the README: the real application, offscreen, on
// the demo studio (scripts/screenshots prepares the profile and the server).
// It saves the agreement gate, the main window with its cards, an install
// while it downloads, and the settings sheet, as PNG files.
//
//   quor-screenshots --out DIR [--bundle APP]
//
// --bundle names the app bundle the portal counts as running from (the one
// that was built), so the sheet shows what an installed portal offers.

#include "app/ZarvellineQuorApp.h"
#include "core/Localization.h"
#include "state/QuorViewModel.h"
#include "ui/Fonts.h"
#include "ui/QuorMainWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QPixmap>
#include <QStyleFactory>
#include <QThread>
#include <cstdio>
#include <functional>

using namespace std::chrono_literals;

namespace {

bool waitFor(const std::function<bool()>& done, int timeoutMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

// A few turns of the event loop, so that what changed last is laid out and drawn.
void settle()
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 300) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

bool save(const QPixmap& picture, const QString& path)
{
    if (!picture.save(path, "PNG")) {
        std::fprintf(stderr, "quor-screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// The window with its sheet over it, the way a user sees a window-modal sheet:
// the window dimmed, the sheet at the top, centred.
QPixmap withSheet(QWidget& window, QWidget& sheet)
{
    const QPixmap back = window.grab();
    const QPixmap front = sheet.grab();
    QPixmap picture(back.width(), std::max(back.height(), front.height() + 40));
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.drawPixmap(0, 0, back);
    painter.fillRect(picture.rect(), QColor(0, 0, 0, 70));
    painter.drawPixmap((picture.width() - front.width()) / 2, 28, front);
    return picture;
}

QAbstractButton* button(QWidget& root, const QString& name)
{
    return root.findChild<QAbstractButton*>(name);
}

} // namespace

int main(int argc, char** argv)
{
    QString out;
    QString bundle;
    for (int i = 1; i + 1 < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QStringLiteral("--out")) {
            out = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == QStringLiteral("--bundle")) {
            bundle = QString::fromLocal8Bit(argv[++i]);
        }
    }
    if (out.isEmpty()) {
        std::fputs("usage: quor-screenshots --out DIR [--bundle APP]\n", stderr);
        return 2;
    }
    QApplication application(argc, argv);
    // One look wherever the pictures are made.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFont font = QuorFonts::interfaceFont();
    font.setPointSize(10);
    QApplication::setFont(font);
    QDir().mkpath(out);

    QuorStateOptions options;
    // No silent update may change the pictures while they are taken.
    options.timings.firstTick = 24h;
    options.timings.quitRescan = 24h;
    options.timings.keychainTimeout = 2s;
    if (!bundle.isEmpty()) {
        options.appBundlePath = bundle;
    }
    ZarvellineQuorApp scene(std::move(options));
    L10n::shared().setLanguage(AppLanguage::en);
    scene.start();
    QuorMainWindow& window = scene.mainWindow();
    QuorViewModel& vm = scene.viewModel();
    window.resize(940, 660);
    settle();

    // 1. The agreement gate of a first start.
    if (!window.isGateShown()) {
        std::fputs("quor-screenshots: the profile has accepted the agreement already\n", stderr);
        return 1;
    }
    bool ok = save(window.grab(), out + QStringLiteral("/screenshot-agreement.png"));
    QAbstractButton* toggle = button(window, QStringLiteral("agreeToggle"));
    QAbstractButton* accept = button(window, QStringLiteral("accept"));
    if (toggle == nullptr || accept == nullptr) {
        std::fputs("quor-screenshots: the gate has no toggle or accept button\n", stderr);
        return 1;
    }
    toggle->click();
    accept->click();

    // 2. The studio's catalog as cards.
    if (!waitFor([&] {
            if (window.isGateShown() || !vm.manifest().has_value() || vm.isRefreshing()) {
                return false;
            }
            // The list may build its cards a few at a time.
            for (const CatalogApp& app : vm.manifest()->apps) {
                if (window.findChild<QWidget*>(QStringLiteral("card-") + app.id) == nullptr) {
                    return false;
                }
            }
            return true;
        })) {
        std::fprintf(stderr, "quor-screenshots: no catalog: %s\n", qPrintable(vm.verificationMessage()));
        return 1;
    }
    settle();
    ok = save(window.grab(), out + QStringLiteral("/screenshot-cards.png")) && ok;

    // 3. An install while it downloads (the server is throttled).
    QAbstractButton* install = nullptr;
    if (QWidget* card = window.findChild<QWidget*>(QStringLiteral("card-paxtollen"))) {
        install = button(*card, QStringLiteral("install"));
    }
    if (install == nullptr) {
        std::fputs("quor-screenshots: the Paxtollen card has no install button\n", stderr);
        return 1;
    }
    install->click();
    if (!waitFor([&] { return vm.activeTelemetry().has_value() && vm.activeTelemetry()->fraction >= 0.3; })) {
        std::fputs("quor-screenshots: the download did not start\n", stderr);
        return 1;
    }
    settle();
    ok = save(window.grab(), out + QStringLiteral("/screenshot-download.png")) && ok;
    vm.cancelActiveJob();
    waitFor([&] { return !vm.isJobActive() && !vm.activeAppID().has_value(); });
    vm.dismissError();
    settle();

    // 4. The settings sheet.
    window.presentSettings();
    QDialog* sheet = nullptr;
    if (!waitFor([&] {
            sheet = window.currentSheet();
            return sheet != nullptr && sheet->isVisible();
        })) {
        std::fputs("quor-screenshots: the settings sheet did not open\n", stderr);
        return 1;
    }
    settle();
    ok = save(withSheet(window, *sheet), out + QStringLiteral("/screenshot-settings.png")) && ok;
    window.endSheets();
    settle();
    return ok ? 0 : 1;
}
