// Start to first painted window: the portal's window on a 100-entry catalog
// beside a bare QMainWindow program, both started the same way on the same
// machine, rounds alternating. Goal: at most 1.5 times the bare program.
//
// usage: quor_bench_window_start [ROUNDS] [ENTRIES]   (default 15, 100)
// The same executable is the measured child: --child bare|portal START_NS.
// Run by hand, never by ctest (bench/window/run.sh).

#include "WindowBenchSupport.h"
#include "core/CatalogSecurity.h"
#include "platform/Crypto.h"
#include "state/DefaultsStore.h"
#include "state/QuorViewModel.h"
#include "ui/CatalogView.h"
#include "ui/QuorMainWindow.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

using namespace windowbench;

namespace {

// The monotonic clock is shared by the processes of one machine, so a child can subtract the
// parent's START_NS from its own reading. Clock adjustments by the user don't move it.
qint64 monotonicNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Prints how long after START_NS the watched widget got its first paint,
// then, for the portal, when the painted window shows every card.
class FirstPaint : public QObject
{
public:
    // An empty cardsShown selects the short form: report the first paint and quit. With a
    // function, the program runs on until a paint finds that it returns true.
    FirstPaint(qint64 start, std::function<bool()> cardsShown)
        : m_start(start)
        , m_cardsShown(std::move(cardsShown))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The filter sees the event before the widget does, so the time is taken as the first
        // paint begins. m_painted is shared by all the watched widgets, so whichever paints first
        // counts.
        if (event->type() == QEvent::Paint && !m_painted) {
            m_painted = true;
            std::printf("first-paint %.3f\n", double(monotonicNs() - m_start) / 1e6);
            std::fflush(stdout);
            if (!m_cardsShown) {
                // Queued instead of called directly, so the current paint is finished before the
                // event loop ends.
                QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            }
        }
        // Tested only on paint events, so complete cards count once a watched widget paints again.
        // The very first paint may pass both tests and print both lines.
        if (event->type() == QEvent::Paint && m_painted && m_cardsShown && m_cardsShown()) {
            std::printf("cards-painted %.3f\n", double(monotonicNs() - m_start) / 1e6);
            std::fflush(stdout);
            // Clearing the function keeps later paints from printing a second time before the
            // queued quit runs.
            m_cardsShown = {};
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    qint64 m_start;
    std::function<bool()> m_cardsShown;
    bool m_painted = false;
};

// The measured process. Its start time was taken by the parent before launch, so process creation
// and library loading are part of the result. A mode other than "bare" or "label" opens the
// portal's window.
int child(int argc, char** argv, const QString& mode, qint64 start)
{
    QApplication app(argc, argv);
    if (mode == QLatin1String("bare") || mode == QLatin1String("label")) {
        QMainWindow window;
        window.setWindowTitle(QStringLiteral("Bare"));
        window.resize(940, 660);
        // The same with one line of text: what laying out and drawing any
        // text at all costs (the font database, shaping).
        if (mode == QLatin1String("label")) {
            window.setCentralWidget(new QLabel(QStringLiteral("Zarvelline Quor — ქართული, Кириллица")));
        }
        // Installed before show, or the first paint could be missed.
        FirstPaint watch(start, {});
        window.installEventFilter(&watch);
        window.show();
        return app.exec();
    }
    const qint64 t0 = monotonicNs();
    auto vm = std::make_unique<QuorViewModel>();
    const qint64 t1 = monotonicNs();
    QuorMainWindow window(*vm);
    const qint64 t2 = monotonicNs();
    // This goes to stderr, which the parent passes through, because stdout is read for the result
    // lines. The "app" figure covers everything from launch until QApplication is built.
    if (qEnvironmentVariableIsSet("QUOR_BENCH_PROFILE")) {
        std::fprintf(stderr, "app %.1f vm %.1f window %.1f\n", double(t0 - start) / 1e6,
                     double(t1 - t0) / 1e6, double(t2 - t1) / 1e6);
    }
    FirstPaint watch(start,
                     [&] { return vm->manifest().has_value() && window.catalogView()->cardsComplete(); });
    // Paint events reach the widgets the window is made of, not the frame.
    window.installEventFilter(&watch);
    for (QWidget* child : window.findChildren<QWidget*>(QStringLiteral("header"))) {
        child->installEventFilter(&watch);
    }
    if (QWidget* list = window.findChild<QWidget*>(QStringLiteral("cardList"))) {
        list->installEventFilter(&watch);
    }
    window.show();
    const int status = app.exec();
    window.hide();
    return status;
}

// Milliseconds since the parent's start time. Zero means the child printed no such line, which is
// normal for cardsPainted in the bare and label modes.
struct Sample
{
    double firstPaint = 0;
    double cardsPainted = 0;
};

// Launches this executable as a child and reads its times from stdout. A portal child whose cards
// never complete doesn't quit by itself, so the 120 s limit ends the benchmark in that case.
Sample measure(const QString& self, const QString& mode)
{
    QProcess process;
    process.setProgram(self);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Taken before start so that the launch itself is measured, and passed along as an argument.
    const qint64 start = monotonicNs();
    process.setArguments({ QStringLiteral("--child"), mode, QString::number(start) });
    process.start();
    require(process.waitForFinished(120000) && process.exitCode() == 0, "a measured child failed");
    Sample sample;
    // A line such as "first-paint 84.210" splits into two parts; other lines, including the empty
    // one after the last newline, are ignored.
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2 && parts[0] == "first-paint") {
            sample.firstPaint = parts[1].toDouble();
        } else if (parts.size() == 2 && parts[0] == "cards-painted") {
            sample.cardsPainted = parts[1].toDouble();
        }
    }
    require(sample.firstPaint > 0, "a child painted nothing");
    return sample;
}

// Takes a copy, so sorting leaves the caller's samples in order. The list must not be empty. For
// an even count it picks the upper middle value: 10, 12, 14, 20 gives 14.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before the setup below, or each child would make a work folder and start a server
    // and children of its own.
    if (argc == 4 && QByteArray(argv[1]) == "--child") {
        return child(argc, argv, QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toLongLong());
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    const int entries = argc > 2 ? std::atoi(argv[2]) : 100;
    // At least one round is needed for median to have a value to pick.
    require(rounds > 0 && entries > 0, "usage: quor_bench_window_start [ROUNDS] [ENTRIES]");

    const QString work = makeWorkFolder("quor-bench-start");
    bench::printCoresAndLoad();
    std::printf("file system of the work folder: %s\n", bench::fileSystemOf(work).c_str());
    const QString served = work + QStringLiteral("/served");
    const std::string servedPath = served.toStdString();
    const bench::ForkedServer server(
        [servedPath](httplib::Server& routes) { folderRoutes(routes, servedPath); });
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(server.port());

    // Children inherit these variables, which is how the portal child finds the settings stored
    // below.
    useWorkFolder(work);
    {
        // Needed only while the catalog and settings are written. It is gone before the first
        // child starts, and measure needs no event loop, as waitForFinished blocks by itself.
        QCoreApplication app(argc, argv);
        const QByteArray json = catalogJSON(manyTools(entries, origin));
        const auto key
            = Base64::decodeStrict(readFile(QStringLiteral(QUOR_BENCH_DEV_KEYS) + "/catalog.key").trimmed());
        require(key.has_value(), "the development catalog key is unreadable");
        writeFile(served + QStringLiteral("/catalog.json"), json);
        writeFile(served + QStringLiteral("/catalog.json.sig"),
                  Base64::encode(platform::crypto::ed25519Sign(*key, json)) + '\n');
        DefaultsStore defaults;
        defaults.setString(QString::fromLatin1(QuorSettingsKeys::eulaAcceptedVersion),
                           QStringLiteral("2026-12-15"));
        defaults.setString(QString::fromLatin1(QuorSettingsKeys::channel), QStringLiteral("lan"));
        defaults.setString(QString::fromLatin1(QuorSettingsKeys::lanServerURL), origin);
        defaults.setBoolean(QString::fromLatin1(QuorSettingsKeys::autoUpdateEnabled), false);
    }
    const QString self = QString::fromLocal8Bit(argv[0]);
    // One warm-up of each, then the rounds alternate so both see the same cache.
    measure(self, QStringLiteral("bare"));
    measure(self, QStringLiteral("portal"));
    std::vector<double> bare;
    std::vector<double> label;
    std::vector<double> portal;
    std::vector<double> cards;
    for (int i = 0; i < rounds; ++i) {
        bare.push_back(measure(self, QStringLiteral("bare")).firstPaint);
        label.push_back(measure(self, QStringLiteral("label")).firstPaint);
        // One portal run supplies both the first-paint and the cards-painted figure.
        const Sample sample = measure(self, QStringLiteral("portal"));
        portal.push_back(sample.firstPaint);
        cards.push_back(sample.cardsPainted);
    }
    const double ours = median(portal);
    const double theirs = median(bare);
    std::printf("bare QMainWindow, start to first paint:        %.1f ms (median of %d)\n", theirs, rounds);
    std::printf("bare QMainWindow with one label:               %.1f ms (median of %d)\n", median(label),
                rounds);
    std::printf("portal window, start to first paint:           %.1f ms (median of %d)\n", ours, rounds);
    std::printf("portal window, start to %d cards painted:     %.1f ms (median of %d)\n", entries,
                median(cards), rounds);
    std::printf("ratio: %.2f (goal: at most 1.50); against the window with a label: %.2f\n", ours / theirs,
                ours / median(label));
    QDir(work).removeRecursively();
    // Only the ratio to the bare window decides the status: 180 ms against 120 ms is 1.5 and still
    // passes with 0, while anything above returns 2. The label and card times are just reported.
    return ours / theirs <= 1.5 ? 0 : 2;
}
