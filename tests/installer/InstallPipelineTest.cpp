// The install pipeline end to end: signed, notarized tools packed as zip
// archives and disk images, fetched from a local folder, a studio LAN server
// or the maker's HTTPS host (all real servers on 127.0.0.1), verified by the
// real stand-in tools and put in place in the test's HOME.

#include "core/CatalogSecurity.h"
#include "core/Localization.h"
#include "core/LocalizationKA.h"
#include "core/QuorJobController.h"
#include "delta/DeltaEngine.h"
#include "installer/InstallerEngine.h"
#include "platform/Bundle.h"
#include "platform/DiskImageLedger.h"
#include "platform/FileTree.h"
#include "platform/Files.h"
#include "platform/ToolPaths.h"
#include "support/BundleBuilder.h"
#include "support/ErrorCapture.h"
#include "support/InstallFixture.h"
#include "support/LanguageGuard.h"
#include "support/QStringPrinter.h"
#include "support/SleepingApp.h"
#include "support/TestServer.h"
#include "support/TestSupport.h"
#include "support/UdifWriter.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testsupport::readFile;
using testsupport::TestServer;
using testsupport::writeFile;
using testsupport::BundleBuilder::versionAt;

namespace {

// Running processes are seen machine-wide, so each test process installs a
// tool of its own identifier.
const QString kBundleID = QStringLiteral("com.zarvelline.paxtollen.pipeline%1").arg(::getpid());
// Serves as the catalog's display name, as the executable's name inside the fixture bundles and as
// the start of the package file names, so the expected status and audit texts below repeat it
// literally.
const QString kName = QStringLiteral("Paxtollen");
// The folder name that the catalog entry promises and under which the bundle must end up in the
// install root, whatever the bundle in the package is called.
const QString kBundleName = QStringLiteral("Paxtollen.app");

using testsupport::LanguageGuard;

using testsupport::install::installRoot;
using testsupport::install::Package;
using testsupport::install::placeCopy;
using testsupport::install::temporaryLeftovers;

QString fixtures()
{
    return testsupport::install::fixturesDir();
}
QString installedPath()
{
    return installRoot() + QLatin1Char('/') + kBundleName;
}
// The previous version keeps its bundle name and moves into the hidden `.Rollback` folder inside
// the install root, so one tool has room for one rollback copy there.
QString rollbackPath()
{
    return installRoot() + QStringLiteral("/.Rollback/") + kBundleName;
}

QString sha256Of(const QString& path)
{
    return CatalogSecurity::sha256Hex(path);
}

// The version of the bundle at `path`, or "-" when nothing is there.
// Everything below a folder: kind, mode, size and content digest of each item.
QString treeSnapshot(const QString& root)
{
    struct stat rootInfo;
    // An absent root gives a text of its own, so a bundle that vanished can't compare equal to an
    // empty folder, whose snapshot is an empty text. `lstat` looks at the root itself and doesn't
    // follow a link.
    if (::lstat(QFile::encodeName(root).constData(), &rootInfo) != 0) {
        return QStringLiteral("(absent)");
    }
    QString text;
    platform::walkTree(root, [&](const platform::TreeEntry& entry) {
        // One line per item, for example `Contents/Resources/version.txt 100644 ` followed by 16
        // hex digits. The octal mode holds the file type as well as the permission bits, so a file
        // that turned into a link or a folder changes the line too.
        text += QString::fromUtf8(entry.relativePath) + QLatin1Char(' ')
            + QString::number(entry.info.st_mode, 8);
        // Only regular files have their bytes hashed; other items are told apart by path and mode.
        // The first 16 digits of the digest keep failure output short and are enough to show
        // changed content.
        if (S_ISREG(entry.info.st_mode)) {
            text += QLatin1Char(' ')
                + sha256Of(root + QLatin1Char('/') + QString::fromUtf8(entry.relativePath)).left(16);
        }
        text += QLatin1Char('\n');
        return true;
    });
    return text;
}

// What the failure rows promise to leave alone.
struct DiskState
{
    QString installed;
    QString rollback;
    // The names in `.Rollback`, hidden ones included. They reveal an item set aside there and left
    // behind, which the snapshot of the rollback copy alone would not show.
    QStringList rollbackFolder;
    bool operator==(const DiskState&) const = default;
};

// Taken once before a call that must fail and once after it. The defaulted comparison then demands
// that the installed copy, the rollback copy and the names beside it are all as before.
DiskState diskState()
{
    return { treeSnapshot(installedPath()), treeSnapshot(rollbackPath()),
             QDir(installRoot() + QStringLiteral("/.Rollback"))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot) };
}

// The mount points that the ledger lists at this moment. Tests expect an empty list after a call,
// which means that no image stayed attached, whether the install succeeded, failed or was
// cancelled.
QStringList attachedImages()
{
    QStringList mounts;
    for (const auto& attachment : platform::DiskImageLedger::attachments()) {
        mounts.append(attachment.mountPoint);
    }
    return mounts;
}

QStringList auditTags()
{
    QStringList tags;
    for (const QString& entry : testsupport::auditEntries()) {
        // Takes what lies between the brackets: `[INSTALL_OK] Paxtollen v2.0` is cut at the first
        // `]` to `[INSTALL_OK`, and `mid(1)` leaves `INSTALL_OK`. The order of the log is kept, so
        // tests can compare whole sequences of steps.
        tags.append(entry.section(QLatin1Char(']'), 0, 0).mid(1));
    }
    return tags;
}

QStringList auditEntriesTagged(const QString& tag)
{
    QStringList found;
    // The closing bracket and the space belong to the prefix, so a tag that merely begins with the
    // same letters doesn't match, and the returned texts start directly with the message.
    const QString prefix = QLatin1Char('[') + tag + QStringLiteral("] ");
    for (const QString& entry : testsupport::auditEntries()) {
        if (entry.startsWith(prefix)) {
            found.append(entry.mid(prefix.size()));
        }
    }
    return found;
}

// ---- Fixture tools and packages ----------------------------------------------------

enum class Kind
{
    // `zip` and `dmg` are packed by the same helper, which a flag switches between archive and
    // image. `udif` goes through a separate image writer but has the same `.dmg` extension for the
    // engine.
    zip,
    dmg,
    udif, // a disk image as the maker's release tooling makes it
};

QString extensionOf(Kind kind)
{
    return kind == Kind::zip ? QStringLiteral("zip") : QStringLiteral("dmg");
}

// Tests fill this with designated initializers and name just what they vary. Those initializers
// have to follow the order of the fields, so moving a field here breaks the callers that name
// several.
struct ToolOptions
{
    QString version;
    QString bundleID = kBundleID;
    // The name of the folder inside the package. The catalog entry keeps `kBundleName`, so setting
    // another name here tests that the engine finds the bundle and renames it on placement.
    QString bundleFolderName = kBundleName;
    // A file of this many zero bytes, for steps that must take a while.
    qint64 largeFileBytes = 0;
    // Adds a launch agent to a bundle that is otherwise signed as usual. The verification step
    // must refuse such a tool although its signature is in order.
    bool launchAgent = false;
    bool sign = true;
};

// A signed, notarized fixture tool in the fixtures folder.
QString makeTool(const ToolOptions& options)
{
    using namespace testsupport;
    // Counts on through the whole process, so two tools of one version never share a folder: the
    // second tool built might lie in `2.0-2`. Tests need this where the package and the patch
    // target have the same version but different content.
    static int counter = 0;
    const QString folder = fixtures() + QStringLiteral("/bundles/%1-%2").arg(options.version).arg(++counter);
    BundleLayout layout
        = BundleBuilder::trustedLayout(options.bundleFolderName, options.bundleID, options.version);
    layout.executable = kName;
    // The file's text is the version, so two versions of the fixture differ in content as well as
    // in their declared version. A tree snapshot thereby shows which of them was put in place.
    layout.entries.push_back(
        fileEntry(QStringLiteral("Contents/Resources/version.txt"), options.version.toUtf8()));
    if (options.launchAgent) {
        layout.entries.push_back(
            fileEntry(QStringLiteral("Contents/Library/LaunchAgents/com.example.agent.plist"), "<plist/>"));
    }
    // Sealed below, once every file is there.
    layout.signer = Signer::none;
    layout.notary = Notary::none;
    const QString bundle = BundleBuilder::build(layout, folder);
    // `resize` gives a file of zero bytes without writing them one by one. The file is closed at
    // the end of this block, before the bundle is signed, so the seal covers its final size and
    // content.
    if (options.largeFileBytes > 0) {
        QFile large(bundle + QStringLiteral("/Contents/Resources/large.bin"));
        EXPECT_TRUE(large.open(QIODevice::WriteOnly));
        large.resize(options.largeFileBytes);
    }
    // With `sign` false the bundle stays without signature and notarization. Its package still has
    // a matching checksum, so an install gets as far as the bundle checks before it is refused.
    if (options.sign) {
        BundleBuilder::sign(bundle, Signer::team);
        BundleBuilder::notarize(bundle, Notary::notary);
    }
    return bundle;
}

Package describe(const QString& path)
{
    return testsupport::install::describePackage(path);
}

Package pack(const QString& bundle, Kind kind, const QString& fileName)
{
    // The separate writer gets a full path, so the packages folder has to be created here first.
    // The other two kinds hand over just the file name. In each case the result carries the path,
    // name, size and digest of the finished file.
    if (kind == Kind::udif) {
        const QString path = testsupport::install::fixturesDir() + QStringLiteral("/packages/") + fileName;
        QDir().mkpath(QFileInfo(path).absolutePath());
        return testsupport::install::describePackage(testsupport::Udif::packImage(path, { bundle }));
    }
    return testsupport::install::packItems({ bundle }, fileName, kind == Kind::dmg);
}

// Names the file after the tool, the version and the extension, such as `Paxtollen-2.0.zip`. Each
// call builds a new bundle, so two packages of one version come from separate folders.
Package makePackage(const ToolOptions& options, Kind kind = Kind::zip)
{
    return pack(makeTool(options), kind,
                kName + QLatin1Char('-') + options.version + QLatin1Char('.') + extensionOf(kind));
}

// Builds a patch that turns `baseBundle` into `targetBundle`. The file is described after it has
// been written, because the catalog entry needs the digest and size of the finished patch.
Package makePatch(const QString& baseBundle, const QString& targetBundle, const QString& fileName)
{
    const QString path = fixtures() + QStringLiteral("/packages/") + fileName;
    QDir().mkpath(QFileInfo(path).absolutePath());
    DeltaEngine::makeDelta(baseBundle, targetBundle, path, QString());
    return describe(path);
}

// An entry whose checksum and size fit the given package and which offers no patch. The type is
// `zip` here, so tests with disk images set `downloadType` afterwards. The lower-case id matters
// as well: the local folder source falls back to a file named after it, `paxtollen.zip`.
CatalogApp entryFor(const QString& version, const QString& downloadURL, const Package& package)
{
    CatalogApp app;
    app.id = QStringLiteral("paxtollen");
    app.name = kName;
    app.bundleID = kBundleID;
    app.appBundleName = kBundleName;
    app.version = version;
    app.status = QStringLiteral("available");
    app.downloadURL = downloadURL;
    app.downloadType = QStringLiteral("zip");
    app.sha256 = package.sha256;
    app.sizeBytes = package.size;
    return app;
}

// Adds a patch to an entry. With `minVersion` left empty the patch is still tried on an installed
// 1.0, as the fallback tests show; a value above the installed version keeps it from being tried.
void offerPatch(CatalogApp& app, const QString& url, const Package& patch, const QString& minVersion = {})
{
    app.updateZipURL = url;
    app.updateSha256 = patch.sha256;
    app.updateSizeBytes = patch.size;
    app.updateMinVersion = minVersion;
}

// ---- Sources ------------------------------------------------------------------------------

void copyReplacing(const QString& from, const QString& to)
{
    // `QFile::copy` refuses to overwrite, so an earlier file of this name goes first. The result
    // of `remove` is ignored, because having nothing to remove is the usual case.
    QFile::remove(to);
    EXPECT_TRUE(QFile::copy(from, to)) << to.toStdString();
}

// One way of serving packages: where a file is put so that the source of the
// channel finds it, and the address the catalog gives for it.
class Sources
{
public:
    // These four values are handed to the engine as they stand. A test may also fill a default
    // object itself, for example with an address that must be refused; such an object has no
    // server behind it.
    QuorChannel channel = QuorChannel::localFolder;
    QString studioKey;
    QString localFolder;
    QString lanServerURL;

    // A plain folder on disk as the source. `publish` copies packages straight into it and no
    // server is started, so questions about requests have no log to look at.
    static Sources local()
    {
        Sources s;
        s.channel = QuorChannel::localFolder;
        s.localFolder = fixtures() + QStringLiteral("/studio");
        QDir().mkpath(s.localFolder);
        return s;
    }
    // The address given to the engine ends in `/share`, while packages are put in
    // `/share/downloads`. That is the place the engine asks first, so a normal LAN install needs a
    // single request.
    static Sources lan()
    {
        Sources s;
        s.channel = QuorChannel::studioLanServer;
        s.m_server = std::make_shared<TestServer>();
        s.m_served = fixtures() + QStringLiteral("/lan");
        QDir().mkpath(s.m_served + QStringLiteral("/share/downloads"));
        s.m_server->serveFolder(s.m_served);
        s.lanServerURL = s.m_server->origin() + QStringLiteral("/share");
        return s;
    }
    static Sources https(QuorChannel channel = QuorChannel::publicRelease, const QString& key = {})
    {
        Sources s;
        s.channel = channel;
        s.studioKey = key;
        s.m_server = std::make_shared<TestServer>(TestServer::Tls::localhost);
        s.m_served = fixtures() + QStringLiteral("/https");
        QDir().mkpath(s.m_served);
        s.m_server->serveFolder(s.m_served);
        testsupport::hooks().catalogHostPort = s.m_server->port();
        return s;
    }

    bool isNetwork() const { return m_server != nullptr; }
    // Valid only for a source with a server behind it. With a local folder the pointer is null, so
    // callers that handle several channels ask `isNetwork()` first.
    TestServer& server() const { return *m_server; }

    // Publishes a file and gives the catalog address for it. On the LAN and
    // local channels only the address's last path component counts, so the
    // address names another host and folder on purpose.
    QString publish(const Package& package, const QString& httpsFolder = QStringLiteral("/packages"))
    {
        switch (channel) {
        case QuorChannel::localFolder:
            copyReplacing(package.path, localFolder + QLatin1Char('/') + package.fileName);
            return QStringLiteral("https://cdn.elsewhere.example/any/folder/") + package.fileName;
        case QuorChannel::studioLanServer:
            copyReplacing(package.path, m_served + QStringLiteral("/share/downloads/") + package.fileName);
            return QStringLiteral("https://cdn.elsewhere.example/any/folder/") + package.fileName;
        case QuorChannel::publicRelease:
        case QuorChannel::studioPrivate:
            // Over HTTPS the whole path of the address counts, so the file is stored below the
            // folder that the returned address names. Tests choose that folder to decide whether
            // the studio key has to be sent.
            QDir().mkpath(m_served + httpsFolder);
            copyReplacing(package.path, m_served + httpsFolder + QLatin1Char('/') + package.fileName);
            return QStringLiteral("https://localhost") + httpsFolder + QLatin1Char('/') + package.fileName;
        }
        return {};
    }

    // The path a published file is requested at (network sources).
    QString requestPath(const QString& fileName,
                        const QString& httpsFolder = QStringLiteral("/packages")) const
    {
        return channel == QuorChannel::studioLanServer ? QStringLiteral("/share/downloads/") + fileName
                                                       : httpsFolder + QLatin1Char('/') + fileName;
    }
    bool wasRequested(const QString& fileName) const
    {
        // A local folder has no request log, so the answer is false for it. Tests that rely on
        // this answer there need a second proof, such as a package that was never published.
        if (!m_server) {
            return false;
        }
        for (const QString& path : m_server->requestedPaths()) {
            // The slash makes the whole last path component match, so a longer name with the same
            // ending is not mistaken for the file. The folder doesn't matter, which covers both
            // addresses that the LAN source tries.
            if (path.endsWith(QLatin1Char('/') + fileName)) {
                return true;
            }
        }
        return false;
    }

private:
    // Shared because `Sources` is returned and copied by value: all copies refer to one server,
    // which lives until the last of them is gone.
    std::shared_ptr<TestServer> m_server;
    QString m_served;
};

QString sourceName(QuorChannel channel)
{
    return QuorChannels::rawValue(channel);
}

// ---- Running the pipeline ---------------------------------------------------------------

// Every callback of one call, in order: "S:<status>", "P:<fraction>", "T:-"
// (no sample) or "T:<downloaded>/<total>".
class Recorder
{
public:
    // The returned callback keeps a pointer to this recorder, so the recorder must outlive the
    // install. The optional `also` runs after the line was recorded and before the engine goes on,
    // which lets a test cancel or look at the disk at a precise status.
    InstallerEngine::StatusCallback onStatus(std::function<void(const QString&)> also = {})
    {
        // Recorded as worded when it came, in the language of that moment.
        return [this, also](const LocalizedText& status) {
            const QString text = status.current();
            add(QStringLiteral("S:") + text);
            if (also) {
                also(text);
            }
        };
    }
    InstallerEngine::ProgressCallback onProgress()
    {
        // Four significant digits without trailing zeros: 0.45 is recorded as `P:0.45`, 1.0 as
        // `P:1` and a reset to zero as `P:0`. The expected lists below are written in this form.
        return [this](double fraction) { add(QStringLiteral("P:") + QString::number(fraction, 'g', 4)); };
    }
    InstallerEngine::TelemetryCallback onTelemetry()
    {
        return [this](const std::optional<DownloadTelemetry>& sample) {
            // An empty sample means that no download is shown at the moment, and it becomes `T:-`.
            // A sample with 0 of 1234 bytes done becomes `T:0/1234`.
            add(sample ? QStringLiteral("T:%1/%2").arg(sample->downloadedBytes).arg(sample->totalBytes)
                       : QStringLiteral("T:-"));
        };
    }
    // Returns a copy made under the lock, so the list can be examined while callbacks on another
    // thread may still append to it.
    QStringList events() const
    {
        std::lock_guard guard(m_lock);
        return m_events;
    }
    QStringList statuses() const
    {
        QStringList found;
        for (const QString& event : events()) {
            if (event.startsWith(QLatin1String("S:"))) {
                found.append(event.mid(2));
            }
        }
        return found;
    }
    // The events with each run of download samples (a sample and the
    // fraction it moves) folded into one "download" marker.
    QStringList foldedEvents() const
    {
        QStringList folded;
        // Traced on a short run: `S:a, T:0/9, P:0, T:9/9, P:0.65, T:-, S:b` becomes `S:a,
        // download, T:-, S:b`. A fraction is folded only while a run of samples is open; `T:-`
        // ends the run and is kept as an event of its own.
        bool inDownload = false;
        for (const QString& event : events()) {
            const bool sample = event.startsWith(QLatin1String("T:")) && event != QLatin1String("T:-");
            if (sample || (inDownload && event.startsWith(QLatin1String("P:")))) {
                if (!inDownload) {
                    folded.append(QStringLiteral("download"));
                }
                inDownload = true;
                continue;
            }
            inDownload = false;
            folded.append(event);
        }
        return folded;
    }

private:
    void add(const QString& event)
    {
        std::lock_guard guard(m_lock);
        m_events.append(event);
    }
    // Mutable so that the const readers can lock it as well.
    mutable std::mutex m_lock;
    QStringList m_events;
};

struct Outcome
{
    // Set only after the engine has returned normally. On success `message` stays empty and
    // `cancelled` stays false; on failure `cancelled` tells a stopped job from a refused or broken
    // one.
    bool succeeded = false;
    bool cancelled = false;
    QString message;
};

// Runs the real engine and turns its exception into a value, so that a test can check the disk,
// the audit log and the message after a failure. The recorder belongs to the caller and can be
// read once the call is over.
Outcome install(const CatalogApp& app, const Sources& sources, Recorder& recorder,
                std::shared_ptr<QuorJobController> controller = std::make_shared<QuorJobController>(),
                std::function<void(const QString&)> onStatus = {})
{
    Outcome outcome;
    try {
        InstallerEngine::installOrUpdate(
            app, sources.channel, sources.studioKey, sources.localFolder, sources.lanServerURL, controller,
            recorder.onStatus(std::move(onStatus)), recorder.onProgress(), recorder.onTelemetry());
        outcome.succeeded = true;
    } catch (const std::exception& error) {
        // Both questions are put to the caught exception itself, in the interface language that is
        // set at this moment. Tests in another language therefore have to keep their guard alive
        // until this function returns.
        outcome.cancelled = isCancellation(error);
        outcome.message = localizedDescription(error);
    }
    return outcome;
}

// For tests that look at the result alone. The recorder is still needed, because the engine is
// given all three callbacks in every call.
Outcome install(const CatalogApp& app, const Sources& sources)
{
    Recorder recorder;
    return install(app, sources, recorder);
}

// ---- Cancelling at a chosen moment -----------------------------------------------------------

// The first word of a process's command line, without its folder.
QString programName(const QString& pid)
{
    const QByteArray cmdline = readFile(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
    // The words in `/proc/<pid>/cmdline` are separated by zero bytes. From `/some/folder/ditto`, a
    // zero byte and `-x`, the first cut leaves the path and the second leaves `ditto`. A kernel
    // thread has an empty command line and gives an empty name, which matches no tool.
    const QByteArray first = cmdline.left(cmdline.indexOf('\0'));
    return QFile::decodeName(first.mid(first.lastIndexOf('/') + 1));
}

QStringList commandLine(const QString& pid)
{
    QStringList words;
    // Splitting at the zero bytes puts the program first and its first argument at index 1. The
    // zero byte after the last argument leaves an empty word at the end, so the list is not an
    // exact count of the arguments.
    for (const QByteArray& word :
         readFile(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline")).split('\0')) {
        words.append(QFile::decodeName(word));
    }
    return words;
}

bool isChildOfThisProcess(const QString& pid)
{
    const QByteArray status = readFile(QStringLiteral("/proc/") + pid + QStringLiteral("/status"));
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith("PPid:")) {
            // The `PPid:` line holds the parent's process id after a tab, which `trimmed` removes.
            // Other test processes on the machine may run tools of the same names, and a cancel
            // must not be triggered by theirs.
            return line.mid(5).trimmed().toLongLong() == ::getpid();
        }
    }
    return false;
}

// Watches from its own thread and cancels the job once a condition holds:
// a tool of the pipeline runs (a child process of this test started under that
// name and with that first argument), or the server has seen a request.
class CancelWhen
{
public:
    CancelWhen(std::shared_ptr<QuorJobController> controller, std::function<bool()> condition)
        : m_thread([this, controller, condition] {
            QElapsedTimer timer;
            timer.start();
            // Polls every half millisecond so that a tool which runs briefly is still seen. The
            // 120 seconds end the watch when the condition never comes true; `fired()` then stays
            // false and the test can report it.
            while (!m_stop && timer.elapsed() < 120000) {
                if (condition()) {
                    // The flag is set before the cancel, so by the time the cancelled install has
                    // returned to the test, `fired()` already gives true.
                    m_fired = true;
                    controller->cancel();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        })
    {
    }
    ~CancelWhen()
    {
        // Ends the watch if the condition hasn't come true yet and waits for the thread. What the
        // condition refers to, such as the server, must therefore live until this destructor has
        // finished.
        m_stop = true;
        m_thread.join();
    }
    bool fired() const { return m_fired; }

    static std::function<bool()> toolRuns(const QString& tool, const QString& firstArgument = {})
    {
        // Looks through all numeric folders of `/proc` on each poll. A process may end between the
        // listing and the reads; it then no longer matches and the search goes on.
        return [tool, firstArgument] {
            for (const QString& pid :
                 QDir(QStringLiteral("/proc")).entryList({ QStringLiteral("[0-9]*") }, QDir::Dirs)) {
                if (programName(pid) == tool && isChildOfThisProcess(pid)) {
                    const QStringList words = commandLine(pid);
                    // Without a first argument any run of the tool counts. With one, two uses of
                    // the same program can be told apart: `ditto -x` is the unpacking of an
                    // archive, while a copy out of a disk image is matched by name alone.
                    if (firstArgument.isEmpty() || (words.size() > 1 && words.at(1) == firstArgument)) {
                        return true;
                    }
                }
            }
            return false;
        };
    }
    static std::function<bool()> requested(const TestServer& server, const QString& path)
    {
        // The server is captured by reference and must outlive the watching thread. The path has
        // to match completely, unlike in `wasRequested`, which compares the file name.
        return [&server, path] { return server.requestedPaths().contains(path); };
    }

private:
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_fired { false };
    // Declared after the two flags on purpose of initialization order: members are set up in
    // declaration order, and the thread reads `m_stop` as soon as it starts.
    std::thread m_thread;
};

// ---- First installs over each source ---------------------------------------------------------

struct SourceCase
{
    QuorChannel channel;
    Kind kind;
};

// GoogleTest finds this overload through the type's namespace and uses it in failure output.
// `udif` is written out because `extensionOf` gives `dmg` for both image kinds.
void PrintTo(const SourceCase& c, std::ostream* out)
{
    *out << QuorChannels::rawValue(c.channel).toStdString() << ' '
         << (c.kind == Kind::udif ? std::string("udif") : extensionOf(c.kind).toStdString());
}

class FirstInstall : public ::testing::TestWithParam<SourceCase>
{
};

// Gives a new source for each call, with its own folders or server. The key set for the private
// channel is the one that the first-install test expects to find in the request header.
Sources sourcesFor(QuorChannel channel)
{
    switch (channel) {
    case QuorChannel::localFolder:
        return Sources::local();
    case QuorChannel::studioLanServer:
        return Sources::lan();
    case QuorChannel::publicRelease:
        return Sources::https();
    case QuorChannel::studioPrivate:
        return Sources::https(QuorChannel::studioPrivate, QStringLiteral("studio-key-123"));
    }
    return Sources::local();
}

TEST_P(FirstInstall, putsTheVerifiedToolInPlace)
{
    const SourceCase param = GetParam();
    Sources sources = sourcesFor(param.channel);
    const Package package = makePackage({ .version = QStringLiteral("2.0") }, param.kind);
    // The studio key is sent for paths beneath `/studio/` and not for others, so the private
    // channel publishes its package there. On any other path the header check at the end would
    // find nothing.
    const QString folder = param.channel == QuorChannel::studioPrivate ? QStringLiteral("/studio/packages")
                                                                       : QStringLiteral("/packages");
    CatalogApp app = entryFor(QStringLiteral("2.0"), sources.publish(package, folder), package);
    app.downloadType = extensionOf(param.kind);

    Recorder recorder;
    const Outcome outcome = install(app, sources, recorder);

    ASSERT_TRUE(outcome.succeeded) << outcome.message.toStdString();
    EXPECT_EQ(versionAt(installedPath()), QStringLiteral("2.0"));
    // `-` stands for no bundle at all. Nothing was installed before, so a first install has no
    // earlier version to set aside.
    EXPECT_EQ(versionAt(rollbackPath()), QStringLiteral("-"));
    // The whole log in its order: the bundle is verified before it is reported as installed, and
    // no refusal, fallback or delta line may stand between or after.
    EXPECT_EQ(auditTags(), (QStringList { QStringLiteral("BUNDLE_VERIFIED"), QStringLiteral("INSTALL_OK") }));
    EXPECT_EQ(auditEntriesTagged(QStringLiteral("INSTALL_OK")),
              QStringList { kName + QStringLiteral(" v2.0 (") + kBundleID + QStringLiteral(") sha256=")
                            + package.sha256.left(12) + QStringLiteral("... channel=")
                            + sourceName(param.channel) });
    EXPECT_EQ(recorder.statuses().last(), QStringLiteral("Installed Paxtollen 2.0"));
    // Checked against all events as well as the status lines: after the closing text no further
    // fraction or download sample may arrive.
    EXPECT_EQ(recorder.events().last(), QStringLiteral("S:Installed Paxtollen 2.0"));
    // Registered with the application database (the stand-in writes a desktop entry).
    EXPECT_FALSE(QDir(testsupport::homeDir() + QStringLiteral("/.local/share/applications"))
                     .entryList(QDir::Files)
                     .isEmpty());
    EXPECT_EQ(temporaryLeftovers(), QStringList());
    EXPECT_EQ(attachedImages(), QStringList());
    if (param.channel == QuorChannel::studioPrivate) {
        const auto requests = sources.server().requests();
        // One request means that the package was fetched once and nothing else was asked for. The
        // assertion also keeps `first()` from being called on an empty list.
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests.first().header("X-Zarvelline-Studio-Key"), QByteArray("studio-key-123"));
    }
}

// Pairs the four channels with the package kinds. Local folder and public release are run with all
// three kinds, the LAN with archive and plain image, and the private channel with an archive,
// where the key is the point of interest.
INSTANTIATE_TEST_SUITE_P(EachSource, FirstInstall,
                         ::testing::Values(SourceCase { QuorChannel::localFolder, Kind::zip },
                                           SourceCase { QuorChannel::localFolder, Kind::dmg },
                                           SourceCase { QuorChannel::studioLanServer, Kind::zip },
                                           SourceCase { QuorChannel::studioLanServer, Kind::dmg },
                                           SourceCase { QuorChannel::publicRelease, Kind::zip },
                                           SourceCase { QuorChannel::publicRelease, Kind::dmg },
                                           SourceCase { QuorChannel::publicRelease, Kind::udif },
                                           SourceCase { QuorChannel::localFolder, Kind::udif },
                                           SourceCase { QuorChannel::studioPrivate, Kind::zip }),
                         [](const auto& info) {
                             // GoogleTest requires unique test names made of letters, digits and
                             // underscores. `udif` has to be named apart here, otherwise it would
                             // collide with the `dmg` row of the same channel.
                             return sourceName(info.param.channel).toStdString() + "_"
                                 + (info.param.kind == Kind::udif
                                        ? std::string("udif")
                                        : extensionOf(info.param.kind).toStdString());
                         });

// ---- The sources' own rules -----------------------------------------------------------------

TEST(PackageSources, lanTriesTheDownloadsFolderThenTheBaseAddress)
{
    struct Case
    {
        const char* name;
        int downloadsStatus; // 0: serve the file there
        int baseStatus; // 0: serve the file there
        bool succeeds;
        // The exact error text, empty for a row that succeeds. `<origin>` stands for the server's
        // address, which is known only once the server runs and is filled in before the
        // comparison.
        QString message;
        QStringList requested;
        // The server folder the LAN address names.
        QString share = QStringLiteral("/share/");
    };
    const QString file = QStringLiteral("Paxtollen-2.0.zip");
    // The expected order of requests: the downloads folder first, then the folder that the LAN
    // address names. Rows that stop after the first answer expect just the first of the two.
    const QStringList both { QStringLiteral("/share/downloads/") + file, QStringLiteral("/share/") + file };
    const std::vector<Case> cases = {
        { "downloads folder", 0, 500, true, {}, { both.first() } },
        { "base after 404", 404, 0, true, {}, both },
        { "500 ends the fetch",
          500,
          0,
          false,
          QStringLiteral("HTTP 500 downloading package"),
          { both.first() } },
        { "404 twice", 404, 404, false, QStringLiteral("HTTP 404 downloading package"), both },
        // A failure whose text holds the address is no 404, even when the
        // address reads "HTTP 404": no fallback.
        { "an address that reads HTTP 404",
          206,
          0,
          false,
          QStringLiteral("The server answered with a part of <origin>/HTTP 404/downloads/") + file
              + QStringLiteral(" that was not asked for"),
          { QStringLiteral("/HTTP 404/downloads/") + file },
          QStringLiteral("/HTTP 404/") },
    };
    const Package package = makePackage({ .version = QStringLiteral("2.0") });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows use one package, so the tool installed by the row before has to go. Each row is
        // then a first install, and an earlier success can't hide a fetch that didn't happen.
        platform::removeTree(installRoot());
        TestServer server;
        const QString downloadsPath = c.share + QStringLiteral("downloads/") + file;
        // Prepares both addresses in each row, even those that must not be asked for. If the
        // engine went on to the base address after a 500, the file would be there and the install
        // would succeed, which the row would show.
        for (const auto& [path, status] :
             { std::pair { downloadsPath, c.downloadsStatus }, std::pair { c.share + file, c.baseStatus } }) {
            if (status == 0) {
                server.setFile(path, readFile(package.path));
            } else {
                server.setStatus(path, status);
            }
        }
        Sources sources;
        sources.channel = QuorChannel::studioLanServer;
        // The LAN source must not send the key even when one is set. The request loop below checks
        // that the header is absent from each request.
        sources.studioKey = QStringLiteral("never-sent");
        // The address is given with spaces in front and with an extra slash and a line break
        // behind, as a pasted preference might look. For `/share/` the text ends in `/share//`,
        // and the expected request paths still have single slashes.
        sources.lanServerURL = QStringLiteral("  ") + server.origin()
            + QString(c.share).replace(QLatin1Char(' '), QStringLiteral("%20")) + QStringLiteral("/\n");
        const CatalogApp app
            = entryFor(QStringLiteral("2.0"), QStringLiteral("https://elsewhere.example/a/") + file, package);
        Recorder recorder;
        const Outcome outcome = install(app, sources, recorder);
        EXPECT_EQ(outcome.succeeded, c.succeeds) << outcome.message.toStdString();
        EXPECT_EQ(outcome.message, QString(c.message).replace(QStringLiteral("<origin>"), server.origin()));
        // Compares the full list, so a request too many fails the row just as an absent fallback
        // does.
        EXPECT_EQ(server.requestedPaths(), c.requested);
        for (const auto& request : server.requests()) {
            EXPECT_FALSE(request.header("X-Zarvelline-Studio-Key").has_value());
        }
        // One status line and one first sample, whatever the number of addresses.
        EXPECT_EQ(recorder.statuses().count(QStringLiteral("Downloading Paxtollen 2.0 from Studio LAN…")), 1);
        EXPECT_EQ(recorder.events().count(QStringLiteral("T:0/%1").arg(package.size)), 1);
        EXPECT_EQ(temporaryLeftovers(), QStringList());
    }
}

TEST(PackageSources, httpsSendsTheStudioKeyOnlyToStudioPaths)
{
    struct Case
    {
        const char* name;
        QString key;
        QString folder;
        // No value means that the header must be absent altogether, which differs from a header
        // that is present and empty.
        std::optional<QByteArray> header;
    };
    // The key goes out only when both conditions hold: a key is set and the path lies beneath
    // `/studio/`. The space inside `k-1 2` shows that the key reaches the server unchanged.
    const std::vector<Case> cases = {
        { "studio path with key", QStringLiteral("k-1 2"), QStringLiteral("/studio/pkg"),
          QByteArray("k-1 2") },
        { "other path with key", QStringLiteral("k-1 2"), QStringLiteral("/packages"), std::nullopt },
        { "studio path without key", QString(), QStringLiteral("/studio/pkg"), std::nullopt },
    };
    const Package package = makePackage({ .version = QStringLiteral("2.0") });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::removeTree(installRoot());
        Sources sources = Sources::https(QuorChannel::studioPrivate, c.key);
        const CatalogApp app = entryFor(QStringLiteral("2.0"), sources.publish(package, c.folder), package);
        const Outcome outcome = install(app, sources);
        ASSERT_TRUE(outcome.succeeded) << outcome.message.toStdString();
        const auto requests = sources.server().requests();
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests.first().header("X-Zarvelline-Studio-Key"), c.header);
    }
}

TEST(PackageSources, localFolderIsTrimmedExpandedAndFallsBackToTheIdentifierName)
{
    const Package package = makePackage({ .version = QStringLiteral("2.0") });
    const QString folder = testsupport::homeDir() + QStringLiteral("/Studio Share");
    QDir().mkpath(folder);
    // The folder holds the package solely under the name made from the catalog id. The address
    // asks for `Paxtollen-2.0.zip`, which isn't there, so the install succeeds only through the
    // second name.
    QFile::copy(package.path, folder + QStringLiteral("/paxtollen.zip"));
    Sources sources;
    sources.channel = QuorChannel::localFolder;
    // Needs three steps before it names a folder: the surrounding white space is cut off, `~`
    // becomes the home folder, and the space within the name has to stay.
    sources.localFolder = QStringLiteral(" \t~/Studio Share\n");
    const CatalogApp app
        = entryFor(QStringLiteral("2.0"), QStringLiteral("https://x.example/Paxtollen-2.0.zip"), package);
    Recorder recorder;
    const Outcome outcome = install(app, sources, recorder);
    ASSERT_TRUE(outcome.succeeded) << outcome.message.toStdString();
    EXPECT_TRUE(recorder.statuses().contains(QStringLiteral("Reading paxtollen.zip from studio folder…")));
    EXPECT_EQ(versionAt(installedPath()), QStringLiteral("2.0"));
}

TEST(PackageSources, aMissingLocalPackageIsNamedByItsFullPath)
{
    const QString folder = testsupport::homeDir() + QStringLiteral("/Studio Share");
    QDir().mkpath(folder);
    // A relative folder text is taken from the current folder.
    ASSERT_TRUE(QDir::setCurrent(testsupport::homeDir()));
    const Package package = makePackage({ .version = QStringLiteral("2.0") });
    const CatalogApp app
        = entryFor(QStringLiteral("2.0"), QStringLiteral("https://x.example/Paxtollen-2.0.zip"), package);
    // Four spellings of one folder: with a trailing slash, with white space and a double slash,
    // relative to the current folder, and absolute. The audit line must give the same full path
    // for each.
    for (const QString& text : { QStringLiteral("~/Studio Share/"), QStringLiteral(" ~/Studio Share//\n"),
                                 QStringLiteral("Studio Share"), folder + QLatin1Char('/') }) {
        SCOPED_TRACE(text.toStdString());
        // The log grows from one spelling to the next, so only the entries added by this call are
        // compared.
        const qsizetype auditBefore = testsupport::auditEntries().size();
        Sources sources;
        sources.channel = QuorChannel::localFolder;
        sources.localFolder = text;
        const Outcome outcome = install(app, sources);
        // The message names the file alone, and it is the name tried last, the one made from the
        // catalog id. The folder's full path goes to the audit log.
        EXPECT_EQ(outcome.message, QStringLiteral("Package not found in Local Studio Folder: paxtollen.zip"));
        EXPECT_EQ(testsupport::auditEntries().mid(auditBefore),
                  QStringList { QStringLiteral("[INSTALL_ERROR] Local package missing: ") + folder
                                + QStringLiteral("/paxtollen.zip") });
    }
}

// ---- Updates by delta patch -------------------------------------------------------------------

// The installed 1.0, the catalog's 2.0 as a package and as a patch from 1.0.
struct UpdateFixture
{
    // The folders of the fixture bundles themselves. `base` equals the installed copy at the
    // start, and `target` is what a correct patch must produce, so tests can compare whole trees
    // with it.
    QString base;
    QString target;
    Package package;
    Package patch;

    static UpdateFixture make(const ToolOptions& targetOptions = { .version = QStringLiteral("2.0") })
    {
        UpdateFixture f;
        f.base = makeTool({ .version = QStringLiteral("1.0") });
        f.target = makeTool(targetOptions);
        // The package is packed from a separate tool that shares the version with `target` but
        // none of its other options. A trait given to `targetOptions` thus exists in the patch
        // alone and shows which way a bundle came.
        f.package = pack(makeTool({ .version = targetOptions.version }), Kind::zip,
                         QStringLiteral("Paxtollen-") + targetOptions.version + QStringLiteral(".zip"));
        f.patch = makePatch(f.base, f.target,
                            QStringLiteral("Paxtollen-1.0-") + targetOptions.version
                                + QStringLiteral(".delta.zip"));
        // The patch was made from `base`, so the installed copy has to be an exact copy of it for
        // the patch to fit.
        placeCopy(f.base, installedPath());
        return f;
    }
};

class DeltaUpdate : public ::testing::TestWithParam<QuorChannel>
{
};

TEST_P(DeltaUpdate, patchesAStagedCopyAndNeverFetchesThePackage)
{
    Sources sources = sourcesFor(GetParam());
    // The installed 1.0 also meets the patch's minimum version of exactly 1.0 below, so the lower
    // limit includes the version it names.
    UpdateFixture f = UpdateFixture::make();
    // The package is never published: a delta install must not need it.
    CatalogApp app = entryFor(QStringLiteral("2.0"),
                              QStringLiteral("https://localhost/packages/") + f.package.fileName, f.package);
    offerPatch(app, sources.publish(f.patch), f.patch, QStringLiteral("1.0"));
    // Digests may be written in either case. The audit lines checked below still show the
    // lower-case digest of the file.
    app.updateSha256 = app.updateSha256.toUpper();

    Recorder recorder;
    const Outcome outcome = install(app, sources, recorder);

    ASSERT_TRUE(outcome.succeeded) << outcome.message.toStdString();
    EXPECT_EQ(versionAt(installedPath()), QStringLiteral("2.0"));
    EXPECT_EQ(versionAt(rollbackPath()), QStringLiteral("1.0"));
    // Compares the patched copy with the bundle the patch was made for, item by item. The right
    // version number alone would not show a file that was left out or kept from 1.0.
    EXPECT_EQ(treeSnapshot(installedPath()), treeSnapshot(f.target));
    // The patched bundle passes the same verification as a full package before either success line
    // is written, and no fallback line may appear.
    EXPECT_EQ(auditTags(),
              (QStringList { QStringLiteral("BUNDLE_VERIFIED"), QStringLiteral("DELTA_INSTALL_OK"),
                             QStringLiteral("INSTALL_OK") }));
    EXPECT_EQ(auditEntriesTagged(QStringLiteral("DELTA_INSTALL_OK")),
              QStringList { QStringLiteral("Paxtollen 1.0 -> v2.0 deltaSha=") + f.patch.sha256.left(12)
                            + QStringLiteral("...") });
    // The closing line carries the digest of what was really fetched, here the patch and not the
    // package.
    EXPECT_EQ(auditEntriesTagged(QStringLiteral("INSTALL_OK")),
              QStringList { QStringLiteral("Paxtollen v2.0 (") + kBundleID + QStringLiteral(") sha256=")
                            + f.patch.sha256.left(12) + QStringLiteral("... channel=")
                            + sourceName(GetParam()) });
    // Proves something for the network sources, which keep a request log. For the local folder the
    // proof is that the package was never put there, so reading it would have failed.
    EXPECT_FALSE(sources.wasRequested(f.package.fileName));
    EXPECT_EQ(temporaryLeftovers(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(EachSource, DeltaUpdate,
                         ::testing::Values(QuorChannel::localFolder, QuorChannel::studioLanServer,
                                           QuorChannel::publicRelease),
                         [](const auto& info) { return sourceName(info.param).toStdString(); });

// Rewrites a patch's manifest, keeping its payload.
Package withManifestTargetVersion(const Package& patch, const QString& version)
{
    // The patch is unpacked, its manifest changed and everything packed again, so that the payload
    // stays as it was. The folder is emptied first, since a file from an earlier rewrite would
    // otherwise be packed as well.
    const QString work = fixtures() + QStringLiteral("/rewrite");
    platform::removeTree(work);
    QDir().mkpath(work);
    EXPECT_EQ(testsupport::run(QStringLiteral("/usr/bin/unzip"),
                               { QStringLiteral("-q"), patch.path, QStringLiteral("-d"), work })
                  .exitCode,
              0);
    DeltaManifest manifest = DeltaManifest::decode(readFile(work + QStringLiteral("/delta_manifest.json")));
    // A manifest that promises a version its payload doesn't produce. The mismatch can be noticed
    // only after the patch has been applied, so tests reach that late step with it.
    manifest.targetVersion = version;
    writeFile(work + QStringLiteral("/delta_manifest.json"), manifest.encode());
    const QString path = fixtures() + QStringLiteral("/packages/rewritten.delta.zip");
    // Runs inside the work folder so that the names in the archive are relative to it. `-r` takes
    // the subfolders and `-y` stores links as links instead of the files they point to.
    EXPECT_EQ(testsupport::run(QStringLiteral("/usr/bin/zip"),
                               { QStringLiteral("-qry"), path, QStringLiteral(".") }, work)
                  .exitCode,
              0);
    return describe(path);
}

TEST(DeltaFallback, everyFailedPatchEndsInOneFallbackAndAFullInstall)
{
    struct Case
    {
        const char* name;
        QuorChannel channel;
        // Makes the patch fail; returns the text the fallback line ends with.
        std::function<QString(UpdateFixture&, Sources&, CatalogApp&)> spoil;
        // Audit tags that the failed patch leaves before the fallback line. Only the refused
        // bundle has one; the other failures show up in the fallback line itself.
        QStringList extraTags;
    };
    const std::vector<Case> cases = {
        { "patch missing from the local folder",
          QuorChannel::localFolder,
          [](UpdateFixture& f, Sources& s, CatalogApp& app) {
              // Removed after it was published, so the catalog entry still offers the patch with a
              // valid checksum and the failure comes from the read.
              QFile::remove(s.localFolder + QLatin1Char('/') + f.patch.fileName);
              return QStringLiteral("Local delta package missing: ") + f.patch.fileName;
          },
          {} },
        { "patch missing from the LAN server",
          QuorChannel::studioLanServer,
          [](UpdateFixture& f, Sources& s, CatalogApp&) {
              s.server().setStatus(QStringLiteral("/share/downloads/") + f.patch.fileName, 404);
              return QStringLiteral("HTTP 404 downloading package");
          },
          {} },
        { "checksum",
          QuorChannel::publicRelease,
          [](UpdateFixture&, Sources&, CatalogApp& app) {
              // Has the length of a digest and doesn't match the file, so the patch is fetched
              // completely and then refused by comparison.
              app.updateSha256 = QString(64, QLatin1Char('0'));
              return QStringLiteral("Delta SHA-256 mismatch");
          },
          {} },
        { "unpacking",
          QuorChannel::localFolder,
          [](UpdateFixture& f, Sources& s, CatalogApp& app) {
              const QString path = s.localFolder + QLatin1Char('/') + f.patch.fileName;
              // Begins like a zip archive but holds nothing that can be unpacked. The checksum is
              // taken again from this file, because otherwise the row would fail one step earlier,
              // at the digest.
              writeFile(path, QByteArray("PK\x03\x04 this is no zip archive"));
              app.updateSha256 = sha256Of(path);
              // An empty text means that the reason isn't compared word for word, since it depends
              // on what the unpacking tool reports. The start of the fallback line is still
              // checked.
              return QString();
          },
          {} },
        { "wrong target version",
          QuorChannel::localFolder,
          [](UpdateFixture& f, Sources& s, CatalogApp& app) {
              // The manifest now says 2.1 while the payload still builds 2.0. The new digest goes
              // into the entry with it, so the patch passes the checksum and is applied before the
              // versions are compared.
              const Package bad = withManifestTargetVersion(f.patch, QStringLiteral("2.1"));
              const QString path = s.localFolder + QLatin1Char('/') + f.patch.fileName;
              QFile::remove(path);
              QFile::copy(bad.path, path);
              app.updateSha256 = bad.sha256;
              return QStringLiteral("Patched bundle version mismatch: expected 2.1, got 2.0");
          },
          {} },
        { "verification",
          QuorChannel::localFolder,
          [](UpdateFixture& f, Sources& s, CatalogApp& app) {
              // This target is signed and notarized like the others and differs by its launch
              // agent. The patch applies without fault, and it is the bundle check that refuses
              // the result.
              const QString agentTarget = makeTool({ .version = QStringLiteral("2.0"), .launchAgent = true });
              const Package bad = makePatch(f.base, agentTarget, QStringLiteral("agent.delta.zip"));
              const QString path = s.localFolder + QLatin1Char('/') + f.patch.fileName;
              QFile::remove(path);
              QFile::copy(bad.path, path);
              app.updateSha256 = bad.sha256;
              return QString();
          },
          { QStringLiteral("SECURITY_REJECT") } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows compare the complete audit log and the installed versions, so each of them
        // needs an empty home. The fixtures go too, and the source and the tools are created after
        // that because they live in there.
        platform::removeTree(testsupport::homeDir());
        QDir().mkpath(testsupport::homeDir());
        platform::removeTree(fixtures());
        Sources sources = sourcesFor(c.channel);
        UpdateFixture f = UpdateFixture::make();
        CatalogApp app = entryFor(QStringLiteral("2.0"), sources.publish(f.package), f.package);
        offerPatch(app, sources.publish(f.patch), f.patch);
        // Called once both files are published and before the install, so a row can change the
        // served files and the catalog entry alike.
        const QString reasonEnd = c.spoil(f, sources, app);

        Recorder recorder;
        const Outcome outcome = install(app, sources, recorder);

        ASSERT_TRUE(outcome.succeeded) << outcome.message.toStdString();
        EXPECT_EQ(versionAt(installedPath()), QStringLiteral("2.0"));
        // The rollback copy is still the original 1.0. A failed patch that had touched the
        // installed copy, or an update counted twice, would show here.
        EXPECT_EQ(versionAt(rollbackPath()), QStringLiteral("1.0"));
        const QStringList fallbacks = auditEntriesTagged(QStringLiteral("DELTA_FALLBACK"));
        // One failed patch gives one line: the engine doesn't try the patch again. The assertion
        // also protects the calls of `first()` that follow.
        ASSERT_EQ(fallbacks.size(), 1);
        EXPECT_TRUE(fallbacks.first().startsWith(QStringLiteral("paxtollen 2.0: ")))
            << fallbacks.first().toStdString();
        if (!reasonEnd.isEmpty()) {
            EXPECT_EQ(fallbacks.first(), QStringLiteral("paxtollen 2.0: ") + reasonEnd);
        }
        // What the failed patch logged comes first, then the fallback, then the two lines of an
        // ordinary full install.
        QStringList expectedTags = c.extraTags;
        expectedTags << QStringLiteral("DELTA_FALLBACK") << QStringLiteral("BUNDLE_VERIFIED")
                     << QStringLiteral("INSTALL_OK");
        EXPECT_EQ(auditTags(), expectedTags);
        // After the fallback the success line must carry the package's digest. The part behind
        // `sha256=` is compared, so the channel at the end is covered as well.
        EXPECT_EQ(
            auditEntriesTagged(QStringLiteral("INSTALL_OK")).first().section(QStringLiteral("sha256="), 1),
            f.package.sha256.left(12) + QStringLiteral("... channel=") + sourceName(c.channel));
        // The fallback: no sample, its status, then the fraction back to 0.
        const QStringList events = recorder.events();
        const qsizetype at
            = events.indexOf(QStringLiteral("S:Delta incompatible — downloading full package…"));
        // Greater than zero, not merely found: the event in front of the status is read next.
        // `indexOf` gives -1 when the text never came, and the assertion stops the row before that
        // index is used.
        ASSERT_GT(at, 0);
        EXPECT_EQ(events.at(at - 1), QStringLiteral("T:-"));
        EXPECT_EQ(events.at(at + 1), QStringLiteral("P:0"));
        EXPECT_EQ(temporaryLeftovers(), QStringList());
    }
}

TEST(DeltaFallback, thePackageIsUnpackedIntoAnEmptyStage)
{
    // The failed patch leaves a complete bundle of the catalog's name in the
    // stage (its version is not the one the patch promised); the package's
    // bundle has another name, so anything left over would be found first.
    Sources sources = Sources::local();
    // The large file exists only in the patch target. Finding `large.bin` in the installed copy
    // would mean that the failed patch's bundle was taken instead of the package's.
    UpdateFixture f = UpdateFixture::make({ .version = QStringLiteral("2.0"), .largeFileBytes = 4096 });
    const Package badPatch = withManifestTargetVersion(f.patch, QStringLiteral("2.1"));
    // The catalog asks for `Paxtollen.app`, and the search prefers that name. A leftover of the
    // failed patch has exactly this name and would win over `Paxtollen Beta.app`.
    const QString packageTool = makeTool(
        { .version = QStringLiteral("2.0"), .bundleFolderName = QStringLiteral("Paxtollen Beta.app") });
    const Package package = pack(packageTool, Kind::zip, QStringLiteral("Paxtollen-2.0.zip"));
    CatalogApp app = entryFor(QStringLiteral("2.0"), sources.publish(package), package);
    offerPatch(app, sources.publish(badPatch), badPatch);

    ASSERT_TRUE(install(app, sources).succeeded);

    EXPECT_EQ(auditEntriesTagged(QStringLiteral("DELTA_FALLBACK")).size(), 1);
    // The tree equals that of the package's bundle even though the folder was renamed, because the
    // snapshot uses paths relative to the root.
    EXPECT_EQ(treeSnapshot(installedPath()), treeSnapshot(packageTool));
    EXPECT_FALSE(QFileInfo::exists(installedPath() + QStringLiteral("/Contents/Resources/large.bin")));
}

TEST(DeltaFallback, aRefusedLanAddressIsWordedInTheInterfaceLanguage)
{
    // Has to exist before the first message is formed. The expected text and the engine's own are
    // both worded while it is alive, so they can be compared directly.
    const LanguageGuard russian(AppLanguage::ru);
    UpdateFixture f = UpdateFixture::make();
    Sources sources;
    sources.channel = QuorChannel::studioLanServer;
    sources.lanServerURL = QStringLiteral("http://8.8.8.8/share");
    CatalogApp app = entryFor(QStringLiteral("2.0"), QStringLiteral("https://x.example/p.zip"), f.package);
    offerPatch(app, QStringLiteral("https://x.example/p.delta.zip"), f.patch);
    QString refusal;
    // The expected wording is taken from the address rule itself instead of being repeated here.
    // The assertion after it makes sure that a refusal really came; two empty texts would prove
    // nothing.
    try {
        CatalogSecurity::validatePrivateLANURL(QUrl(sources.lanServerURL));
    } catch (const QuorError& error) {
        refusal = error.message();
    }
    ASSERT_FALSE(refusal.isEmpty());

    const Outcome outcome = install(app, sources);

    // The package comes from the same refused server, so the call fails too.
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.message, refusal);
    // The audit line uses the same localized text as the message for the user, behind the id and
    // version of the tool.
    EXPECT_EQ(auditEntriesTagged(QStringLiteral("DELTA_FALLBACK")),
              QStringList { QStringLiteral("paxtollen 2.0: ") + refusal });
    // The patch and the package both failed before anything was moved, so the old version is still
    // the installed one.
    EXPECT_EQ(versionAt(installedPath()), QStringLiteral("1.0"));
}

TEST(Updates, aPatchThatDoesNotFitIsNeverTried)
{
    Sources sources = Sources::lan();
    UpdateFixture f = UpdateFixture::make();
    CatalogApp app = entryFor(QStringLiteral("2.0"), sources.publish(f.package), f.package);
    // The patch needs at least 1.5; 1.0 is installed.
    offerPatch(app, sources.publish(f.patch), f.patch, QStringLiteral("1.5"));
    Recorder recorder;
    ASSERT_TRUE(install(app, sources, recorder).succeeded);
    // The decision is made from the catalog's minimum version and the installed one, before any
    // request for the patch.
    EXPECT_FALSE(sources.wasRequested(f.patch.fileName));
    EXPECT_EQ(recorder.events().first(), QStringLiteral("S:Downloading Paxtollen 2.0 from Studio LAN…"));
    // A fraction of exactly 0 is what the fallback reports when it starts over. Its absence shows
    // that the full package was the first choice and not the second.
    EXPECT_FALSE(recorder.events().contains(QStringLiteral("P:0")));
    EXPECT_EQ(auditTags(), (QStringList { QStringLiteral("BUNDLE_VERIFIED"), QStringLiteral("INSTALL_OK") }));
}

TEST(Updates, thePackageExtensionComesFromTheAddressElseTheDownloadType)
{
    struct Case
    {
        const char* name;
        QString fileName;
        QString downloadType;
        Kind kind;
        // The name under which the download lies in the job folder. An extension found in the
        // address wins and keeps its capitals; without one the catalog's download type supplies
        // it.
        QString packageFile;
    };
    const std::vector<Case> cases = {
        { "upper-case extension", QStringLiteral("Paxtollen-2.0.ZIP"), QStringLiteral("dmg"), Kind::zip,
          QStringLiteral("package.ZIP") },
        { "no extension in the address", QStringLiteral("Paxtollen-latest"), QStringLiteral("dmg"), Kind::dmg,
          QStringLiteral("package.dmg") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::removeTree(installRoot());
        Sources sources = Sources::https();
        Package package = makePackage({ .version = QStringLiteral("2.0") }, c.kind);
        package.fileName = c.fileName;
        CatalogApp app = entryFor(QStringLiteral("2.0"), sources.publish(package), package);
        app.downloadType = c.downloadType;
        // The package checksum is compared without regard to case, like that of a patch.
        app.sha256 = app.sha256.toUpper();
        QStringList jobFiles;
        Recorder recorder;
        const Outcome outcome = install(
            app, sources, recorder, std::make_shared<QuorJobController>(), [&](const QString& status) {
                // The job folder is gone when the call returns, so its content is read from within
                // a status callback. At the line that begins with `Checking` the download is
                // complete and still there.
                if (status.startsWith(QLatin1String("Checking"))) {
                    for (const QString& job :
                         QDir(platform::temporaryDirectory()).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                        // Lists the files directly in the job folder and no subfolders, so the
                        // unpacked bundle doesn't appear and the package is expected to be the
                        // sole file.
                        jobFiles += QDir(platform::temporaryDirectory() + QLatin1Char('/') + job)
                                        .entryList(QDir::Files);
                    }
                }
            });
        ASSERT_TRUE(outcome.succeeded) << outcome.message.toStdString();
        EXPECT_EQ(jobFiles, QStringList { c.packageFile });
        EXPECT_EQ(versionAt(installedPath()), QStringLiteral("2.0"));
    }
}

TEST(Updates, aSecondUpdateReplacesTheRollbackCopy)
{
    Sources sources = Sources::local();
    const QString first = makeTool({ .version = QStringLiteral("1.0") });
    placeCopy(first, installedPath());
    // After the first round 2.0 is installed and 1.0 is the rollback copy. After the second, 3.0
    // is installed and 2.0 has taken the place of 1.0, which is then gone.
    for (const QString& version : { QStringLiteral("2.0"), QStringLiteral("3.0") }) {
        const Package package = makePackage({ .version = version });
        const Outcome outcome = install(entryFor(version, sources.publish(package), package), sources);
        ASSERT_TRUE(outcome.succeeded) << outcome.message.toStdString();
    }
    EXPECT_EQ(versionAt(installedPath()), QStringLiteral("3.0"));
    EXPECT_EQ(versionAt(rollbackPath()), QStringLiteral("2.0"));
    // Exactly one rollback copy, and nothing set aside left behind.
    EXPECT_EQ(QDir(installRoot() + QStringLiteral("/.Rollback"))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList { kBundleName });
    EXPECT_EQ(QDir(installRoot()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList { QStringLiteral(".Rollback"), kBundleName }));
}

TEST(Updates, aToolOnlyInTheSystemFolderGetsACopyInTheInstallRootAndNoRollback)
{
    Sources sources = Sources::local();
    // The hook gives the folder that stands for the system's applications in the test. The copy
    // there counts as installed, but the engine writes to the install root.
    const QString system = testsupport::hooks().systemApplicationsDir + QLatin1Char('/') + kBundleName;
    placeCopy(makeTool({ .version = QStringLiteral("1.0") }), system);
    const Package package = makePackage({ .version = QStringLiteral("2.0") });
    ASSERT_TRUE(
        install(entryFor(QStringLiteral("2.0"), sources.publish(package), package), sources).succeeded);
    EXPECT_EQ(versionAt(installedPath()), QStringLiteral("2.0"));
    // Nothing in the install root was replaced, so there is nothing to roll back to. The copy in
    // the system folder stays at 1.0, which the next line checks.
    EXPECT_EQ(versionAt(rollbackPath()), QStringLiteral("-"));
    EXPECT_EQ(versionAt(system), QStringLiteral("1.0"));
}

TEST(Updates, aDifferentlyNamedBundleIsInstalledUnderTheCatalogName)
{
    Sources sources = Sources::local();
    // The package's own folder name matters for finding the bundle and not for placing it. The
    // name in the catalog decides where it goes, so later updates find the tool at the same path.
    const Package package = makePackage(
        { .version = QStringLiteral("2.0"), .bundleFolderName = QStringLiteral("Paxtollen Beta.app") });
    ASSERT_TRUE(
        install(entryFor(QStringLiteral("2.0"), sources.publish(package), package), sources).succeeded);
    EXPECT_EQ(versionAt(installedPath()), QStringLiteral("2.0"));
    EXPECT_FALSE(QFileInfo::exists(installRoot() + QStringLiteral("/Paxtollen Beta.app")));
}

TEST(Updates, theJobFolderIsPrivateWhileItExists)
{
    Sources sources = Sources::local();
    const Package package = makePackage({ .version = QStringLiteral("2.0") });
    QStringList seen;
    Recorder recorder;
    const Outcome outcome = install(
        entryFor(QStringLiteral("2.0"), sources.publish(package), package), sources, recorder,
        std::make_shared<QuorJobController>(), [&seen](const QString&) {
            // Runs at each status line while the job is active and records the start of the
            // folder's name, its permission bits and the length of the name, for instance
            // `ZarvellineQuor_ 700 23`.
            for (const QFileInfo& item :
                 QDir(platform::temporaryDirectory()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                struct stat info;
                ::lstat(QFile::encodeName(item.filePath()).constData(), &info);
                seen.append(item.fileName().left(15) + QLatin1Char(' ')
                            + QString::number(info.st_mode & 07777, 8) + QLatin1Char(' ')
                            + QString::number(item.fileName().size()));
            }
        });
    ASSERT_TRUE(outcome.succeeded) << outcome.message.toStdString();
    ASSERT_FALSE(seen.isEmpty());
    seen.removeDuplicates();
    // One distinct value has to remain from all samples. The prefix has 15 characters and the name
    // 23, so 8 characters tell the folders of different jobs apart; mode 700 keeps other users of
    // the machine out.
    EXPECT_EQ(seen, QStringList { QStringLiteral("ZarvellineQuor_ 700 23") });
    EXPECT_EQ(temporaryLeftovers(), QStringList());
}

TEST(Updates, aTemporaryFolderOnAnotherFileSystemStillPlacesAndKeepsTheRollback)
{
    // The job folder on tmpfs, HOME on the disk: every move into place is a copy.
    const QString shm = QStringLiteral("/dev/shm/quor-pipeline-%1").arg(::getpid());
    QDir().mkpath(shm);
    // Saved so that the destructor of `Restore` can put it back for the tests that follow in this
    // process.
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(shm));
    struct Restore
    {
        QByteArray previous;
        QString shm;
        // A failing ASSERT_ returns from the test at once, and later lines would not run. A
        // destructor runs in that case too, so the variable is reset and the shared memory folder
        // removed whichever way the test ends.
        ~Restore()
        {
            qputenv("TMPDIR", previous);
            platform::removeTree(shm);
        }
    } restore { previous, shm };
    struct stat tmpInfo, homeInfo;
    ASSERT_EQ(::stat(QFile::encodeName(shm).constData(), &tmpInfo), 0);
    ASSERT_EQ(::stat(QFile::encodeName(testsupport::homeDir()).constData(), &homeInfo), 0);
    // Guards the premise: on one file system a move would be a simple rename, and the test would
    // pass without ever crossing over.
    ASSERT_NE(tmpInfo.st_dev, homeInfo.st_dev);

    Sources sources = Sources::local();
    UpdateFixture f = UpdateFixture::make();
    CatalogApp app = entryFor(QStringLiteral("2.0"), sources.publish(f.package), f.package);
    ASSERT_TRUE(install(app, sources).succeeded);
    EXPECT_EQ(versionAt(installedPath()), QStringLiteral("2.0"));
    EXPECT_EQ(versionAt(rollbackPath()), QStringLiteral("1.0"));

    // And a delta update, whose staged bundle also crosses over.
    const QString third = makeTool({ .version = QStringLiteral("3.0") });
    // The patch is made from what is installed now, the 2.0 of the step before, because it can be
    // applied only to the bundle it was built from.
    const Package patch = makePatch(installedPath(), third, QStringLiteral("Paxtollen-2.0-3.0.delta.zip"));
    const Package package = makePackage({ .version = QStringLiteral("3.0") });
    CatalogApp next = entryFor(QStringLiteral("3.0"), sources.publish(package), package);
    offerPatch(next, sources.publish(patch), patch);
    ASSERT_TRUE(install(next, sources).succeeded);
    EXPECT_EQ(treeSnapshot(installedPath()), treeSnapshot(third));
    EXPECT_EQ(versionAt(rollbackPath()), QStringLiteral("2.0"));
    // The first update offered no patch, so the single line must come from the second. Had the
    // patch failed across the file systems, the package would have been installed and this count
    // would be 0.
    EXPECT_EQ(auditTags().count(QStringLiteral("DELTA_INSTALL_OK")), 1);
    // Nothing but the tool and the rollback folder may remain in the install root. A copy across
    // file systems takes longer than a rename and might need an intermediate item, which would be
    // visible here.
    EXPECT_EQ(QDir(installRoot()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList { QStringLiteral(".Rollback"), kBundleName }));
    EXPECT_EQ(QDir(shm).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// ---- Failure rows ---------------------------------------------------------------------------------

struct FailureRow
{
    const char* name;
    QuorChannel channel;
    Kind kind = Kind::zip;
    // Prepares the failure; returns the expected message ("" = any message,
    // a trailing "*" = a prefix).
    std::function<QString(Sources&, CatalogApp&, const Package&)> spoil;
    // The exact tags the failing call may add, in order. An empty list means that the failure
    // leaves no audit line at all.
    QStringList auditTags;
    bool fetches = true; // false: nothing may be requested from the server
};

// Prints the row's name in failure messages, since its function member has no readable form.
void PrintTo(const FailureRow& row, std::ostream* out)
{
    *out << row.name;
}

class FailureRows : public ::testing::TestWithParam<FailureRow>
{
};

// What a row must undo once the call has failed, before the checks.
std::function<void()>& afterCall()
{
    // One slot for the whole process. A row stores its cleanup here while it prepares the failure,
    // and the test runs it after the install; rows with nothing to undo leave it empty.
    static std::function<void()> undo;
    return undo;
}

// Runs the body and gives the text of the error it throws, or an empty text when it throws none.
// Rows use it to take the expected wording from the rule itself.
QString messageOf(const std::function<void()>& body)
{
    return testsupport::errorMessageOf(body);
}

TEST_P(FailureRows, leaveTheInstalledCopyAndItsRollbackCopyAsTheyWere)
{
    const FailureRow& row = GetParam();
    Sources sources = sourcesFor(row.channel);
    // Three different versions are in play: 1.0 installed, 0.9 as rollback copy and 2.0 on offer.
    // Any mix-up between them during a failed placement changes the snapshots.
    placeCopy(makeTool({ .version = QStringLiteral("1.0") }), installedPath());
    placeCopy(makeTool({ .version = QStringLiteral("0.9") }), rollbackPath());
    const Package package = makePackage({ .version = QStringLiteral("2.0") }, row.kind);
    CatalogApp app = entryFor(QStringLiteral("2.0"), sources.publish(package), package);
    app.downloadType = extensionOf(row.kind);
    // Runs after the package is published, so it starts from an entry that would install and
    // spoils one thing in it.
    const QString expected = row.spoil(sources, app, package);
    if (sources.isNetwork()) {
        // Requests made while the row was prepared don't count. From here on the log holds what
        // the install itself asked for.
        sources.server().clearLog();
    }
    const DiskState before = diskState();
    // Like the request log, the audit log is counted after the preparation, so lines written by
    // the row itself aren't taken for the engine's.
    const qsizetype auditBefore = testsupport::auditEntries().size();

    const Outcome outcome = install(app, sources);
    // Comes before the checks because they need the normal surroundings again: a row may have
    // redirected TMPDIR, and the leftovers have to be looked for in the right folder.
    if (afterCall()) {
        afterCall()();
    }

    EXPECT_FALSE(outcome.succeeded);
    EXPECT_FALSE(outcome.cancelled);
    // Three kinds of expectation: `Could not move*` demands that the message begins with `Could
    // not move`, a text without the star must match in full, and an empty one accepts any message
    // that isn't empty.
    if (expected.endsWith(QLatin1Char('*'))) {
        EXPECT_TRUE(outcome.message.startsWith(expected.chopped(1))) << outcome.message.toStdString();
    } else if (!expected.isEmpty()) {
        EXPECT_EQ(outcome.message, expected);
    } else {
        EXPECT_FALSE(outcome.message.isEmpty());
    }
    EXPECT_EQ(auditTags().mid(auditBefore), row.auditTags);
    // The heart of the test: whichever step failed, the installed 1.0, the 0.9 kept for rollback
    // and the content of `.Rollback` must be the same as before the call.
    EXPECT_EQ(diskState(), before);
    EXPECT_EQ(temporaryLeftovers(), QStringList());
    EXPECT_EQ(attachedImages(), QStringList());
    if (!row.fetches && sources.isNetwork()) {
        EXPECT_EQ(sources.server().requestedPaths(), QStringList());
    }
    // The hook and the undo slot outlive the test, so they are emptied for the row that runs next.
    // A fault left in place would make later installs fail.
    testsupport::hooks().moveIntoPlaceFault = {};
    afterCall() = {};
}

// The common start of the refusals, up to and including the opening quotation mark. Rows add the
// offending name, the closing mark and the rest of the sentence.
const QString kUnsafe = QStringLiteral("The catalog names an unsafe file: \"");

// The rows follow the course of an install: preparation, fetching, checking and unpacking,
// placement. The later the failure, the more has to be put back, which is why the placement rows
// expect `BUNDLE_VERIFIED` in the log.
INSTANTIATE_TEST_SUITE_P(
    EveryPart, FailureRows,
    ::testing::Values(
        // Preparation
        FailureRow { "notAvailable",
                     QuorChannel::publicRelease,
                     Kind::zip,
                     [](Sources&, CatalogApp& app, const Package&) {
                         app.status = QStringLiteral("coming-soon");
                         return QStringLiteral("Package is not published for download yet.");
                     },
                     {},
                     false },
        FailureRow { "addressDoesNotParse",
                     QuorChannel::localFolder,
                     Kind::zip,
                     [](Sources&, CatalogApp& app, const Package&) {
                         // A space in the host makes the address invalid for QUrl. The local
                         // channel needs just the file name from it, yet the entry is treated like
                         // one that hasn't been published.
                         app.downloadURL = QStringLiteral("https://exa mple/Paxtollen 2.0.zip");
                         return QStringLiteral("Package is not published for download yet.");
                     },
                     {},
                     false },
        FailureRow { "hostNotAllowed",
                     QuorChannel::publicRelease,
                     Kind::zip,
                     [](Sources&, CatalogApp& app, const Package&) {
                         app.downloadURL
                             = QStringLiteral("https://downloads.elsewhere.example/Paxtollen-2.0.zip");
                         return messageOf(
                             [&] { CatalogSecurity::validateAllowedURL(QUrl(app.downloadURL)); });
                     },
                     {},
                     false },
        FailureRow { "toolRunning",
                     QuorChannel::publicRelease,
                     Kind::zip,
                     [](Sources&, CatalogApp&, const Package&) {
                         // The running copy lies in the fixtures folder, not at the installed
                         // path, so it is recognised by its bundle identifier. The shared pointer
                         // inside the undo function keeps the process alive until the install has
                         // been refused.
                         const QString bundle = fixtures() + QStringLiteral("/running/Paxtollen.app");
                         testsupport::writeSleepingBundle(bundle, kBundleID);
                         auto running = std::make_shared<testsupport::SleepingApp>(bundle);
                         afterCall() = [running] { running->stop(); };
                         return QStringLiteral("Please close Paxtollen before updating.");
                     },
                     {},
                     false },
        FailureRow { "jobFolderCannotBeCreated",
                     QuorChannel::publicRelease,
                     Kind::zip,
                     [](Sources&, CatalogApp&, const Package&) {
                         // TMPDIR points below an ordinary file. No folder can be created there,
                         // whatever rights the user running the tests has.
                         const QString blocker = fixtures() + QStringLiteral("/not-a-folder");
                         writeFile(blocker, "x");
                         const QByteArray previous = qgetenv("TMPDIR");
                         qputenv("TMPDIR", QFile::encodeName(blocker + QStringLiteral("/tmp")));
                         afterCall() = [previous] { qputenv("TMPDIR", previous); };
                         return QStringLiteral("Could not create folder*");
                     },
                     {},
                     false },
        FailureRow { "unsafeBundleName",
                     QuorChannel::publicRelease,
                     Kind::zip,
                     [](Sources&, CatalogApp& app, const Package&) {
                         // The name would lead out of the install root. It is refused before the
                         // fetch, so nothing is requested although the package itself is in order.
                         app.appBundleName = QStringLiteral("../Paxtollen.app");
                         return kUnsafe + QStringLiteral("../Paxtollen.app\". Nothing was downloaded.");
                     },
                     {},
                     false },
        FailureRow { "unsafePackageType",
                     QuorChannel::publicRelease,
                     Kind::zip,
                     [](Sources&, CatalogApp& app, const Package&) {
                         // The address has no extension, so the download type becomes part of the
                         // local file name: `package.` plus `zip/../../../x`. The name built this
                         // way is checked, not just the values from the catalog.
                         app.downloadURL = QStringLiteral("https://localhost/packages/latest");
                         app.downloadType = QStringLiteral("zip/../../../x");
                         return kUnsafe + QStringLiteral("package.zip/../../../x\". Nothing was downloaded.");
                     },
                     {},
                     false },
        FailureRow { "unsafeIdentifierName",
                     QuorChannel::localFolder,
                     Kind::zip,
                     [](Sources&, CatalogApp& app, const Package&) {
                         // The local source builds its second file name from the id, here
                         // `../../escape.zip`. The row is refused even though the first name,
                         // `Paxtollen-2.0.zip`, exists in the folder and would have been enough.
                         app.id = QStringLiteral("../../escape");
                         return kUnsafe + QStringLiteral("../../escape.zip\". Nothing was downloaded.");
                     },
                     {},
                     false },
        FailureRow { "unsafeLanFileName",
                     QuorChannel::studioLanServer,
                     Kind::zip,
                     [](Sources&, CatalogApp& app, const Package&) {
                         // The last component of this address is `..`, which on the LAN channel
                         // would become the name of the file to request.
                         app.downloadURL = QStringLiteral("https://x.example/packages/..");
                         return kUnsafe + QStringLiteral("..\". Nothing was downloaded.");
                     },
                     {},
                     false },
        // Package sources
        FailureRow { "lanAddressEmpty",
                     QuorChannel::studioLanServer,
                     Kind::zip,
                     [](Sources& s, CatalogApp&, const Package&) {
                         // Once the white space and the slashes are cut off nothing is left, so
                         // this counts as an empty setting and the user is asked for an address.
                         s.lanServerURL = QStringLiteral(" // ");
                         return QStringLiteral("Please enter your Studio LAN Server URL (e.g. "
                                               "http://192.168.1.10:8088/zarvelline) in Preferences.");
                     },
                     {},
                     false },
        FailureRow { "lanAddressNotPrivate",
                     QuorChannel::studioLanServer,
                     Kind::zip,
                     [](Sources& s, CatalogApp&, const Package&) {
                         // A well-formed address that lies outside the private networks. The
                         // wording is left open here, and the audit tag shows that it was refused
                         // by rule and not by a failed connection.
                         s.lanServerURL = QStringLiteral("http://8.8.8.8:8088/share");
                         return QString();
                     },
                     { QStringLiteral("SECURITY_REJECT") },
                     false },
        FailureRow { "lanServerError",
                     QuorChannel::studioLanServer,
                     Kind::zip,
                     [](Sources& s, CatalogApp&, const Package& p) {
                         // A server error ends the fetch, while a 404 in the next row leads on to
                         // the base address. The package was never published there, so that row
                         // ends in a 404 as well.
                         s.server().setStatus(QStringLiteral("/share/downloads/") + p.fileName, 500);
                         return QStringLiteral("HTTP 500 downloading package");
                     },
                     {} },
        FailureRow { "lanMissingTwice",
                     QuorChannel::studioLanServer,
                     Kind::zip,
                     [](Sources& s, CatalogApp&, const Package& p) {
                         s.server().setStatus(QStringLiteral("/share/downloads/") + p.fileName, 404);
                         return QStringLiteral("HTTP 404 downloading package");
                     },
                     {} },
        FailureRow { "httpsForbidden",
                     QuorChannel::publicRelease,
                     Kind::zip,
                     [](Sources& s, CatalogApp&, const Package& p) {
                         s.server().setStatus(QStringLiteral("/packages/") + p.fileName, 403);
                         return QStringLiteral("HTTP 403 downloading package");
                     },
                     {} },
        FailureRow { "httpsNobodyListening",
                     QuorChannel::publicRelease,
                     Kind::zip,
                     [](Sources&, CatalogApp&, const Package&) {
                         // This server exists until the end of the lambda and gives up its port
                         // with it. The engine is then sent to a port where nobody listens any
                         // more.
                         TestServer gone(TestServer::Tls::localhost);
                         testsupport::hooks().catalogHostPort = gone.port();
                         return QString();
                     },
                     {},
                     false },
        FailureRow { "localPackageMissing",
                     QuorChannel::localFolder,
                     Kind::zip,
                     [](Sources& s, CatalogApp&, const Package& p) {
                         QFile::remove(s.localFolder + QLatin1Char('/') + p.fileName);
                         return QStringLiteral("Package not found in Local Studio Folder: paxtollen.zip");
                     },
                     { QStringLiteral("INSTALL_ERROR") } },
        FailureRow { "localCopyFails",
                     QuorChannel::localFolder,
                     Kind::zip,
                     [](Sources& s, CatalogApp&, const Package& p) {
                         // A folder takes the place of the package. A name that exists is found,
                         // but it can't be copied as a file, so this failure differs from that of
                         // an absent package and logs nothing.
                         QFile::remove(s.localFolder + QLatin1Char('/') + p.fileName);
                         QDir().mkpath(s.localFolder + QLatin1Char('/') + p.fileName);
                         return QString();
                     },
                     {} },
        // Full package
        FailureRow { "checksumDiffers",
                     QuorChannel::publicRelease,
                     Kind::zip,
                     [](Sources&, CatalogApp& app, const Package& p) {
                         // 16 characters and 48 zeros make the 64 of a digest. The message shows
                         // the first 12, `ABCDEF012345`, in the spelling of the catalog, next to
                         // the first 12 of the real digest.
                         app.sha256 = QStringLiteral("ABCDEF0123456789") + QString(48, QLatin1Char('0'));
                         return QStringLiteral("SHA-256 mismatch! Expected ABCDEF012345…, got ")
                             + p.sha256.left(12) + QStringLiteral("…");
                     },
                     { QStringLiteral("SECURITY_REJECT") } },
        FailureRow { "unsupportedFormat",
                     QuorChannel::publicRelease,
                     Kind::zip,
                     [](Sources& s, CatalogApp& app, const Package& p) {
                         // The same bytes under another name: size and checksum still fit, so the
                         // row gets past the digest and fails at the extension.
                         Package renamed = p;
                         renamed.fileName = QStringLiteral("Paxtollen-2.0.tar");
                         app.downloadURL = s.publish(renamed);
                         return QStringLiteral("Unsupported archive format: .tar");
                     },
                     {} },
        FailureRow { "noExtensionAtAll",
                     QuorChannel::publicRelease,
                     Kind::zip,
                     [](Sources& s, CatalogApp& app, const Package& p) {
                         Package renamed = p;
                         renamed.fileName = QStringLiteral("Paxtollen-latest");
                         app.downloadURL = s.publish(renamed);
                         // With neither an extension in the address nor a download type, the
                         // format is empty and the message ends in a bare dot.
                         app.downloadType.clear();
                         return QStringLiteral("Unsupported archive format: .");
                     },
                     {} },
        FailureRow { "zipUnpackingFails",
                     QuorChannel::localFolder,
                     Kind::zip,
                     [](Sources& s, CatalogApp& app, const Package& p) {
                         const QString path = s.localFolder + QLatin1Char('/') + p.fileName;
                         writeFile(path, "this is no zip archive at all");
                         // Taken from the broken file so that the checksum passes and the failure
                         // really comes from the unpacking tool. The star leaves the tool's own
                         // words open.
                         app.sha256 = sha256Of(path);
                         return QStringLiteral("ditto failed: *");
                     },
                     {} },
        FailureRow { "imageCannotBeAttached",
                     QuorChannel::localFolder,
                     Kind::dmg,
                     [](Sources& s, CatalogApp& app, const Package& p) {
                         const QString path = s.localFolder + QLatin1Char('/') + p.fileName;
                         // Bytes that form no disk image, again with a matching checksum, so that
                         // the attach step is the one that fails.
                         writeFile(path, QByteArray(4096, 'x'));
                         app.sha256 = sha256Of(path);
                         return QStringLiteral("hdiutil attach failed: *");
                     },
                     {} },
        FailureRow { "bundleOnlyInASubfolder",
                     QuorChannel::localFolder,
                     Kind::zip,
                     [](Sources& s, CatalogApp& app, const Package&) {
                         // The folder `Inner` is what lies at the top of the archive, with the
                         // bundle inside it. The search looks at the top level alone and therefore
                         // finds none.
                         const QString tool = makeTool({ .version = QStringLiteral("2.0") });
                         const QString nested = fixtures() + QStringLiteral("/nested/Inner/") + kBundleName;
                         placeCopy(tool, nested);
                         const QString path = s.localFolder + QStringLiteral("/paxtollen.zip");
                         testsupport::BundleBuilder::packZip(
                             path, { fixtures() + QStringLiteral("/nested/Inner") });
                         app.downloadURL = QStringLiteral("https://x.example/paxtollen.zip");
                         app.sha256 = sha256Of(path);
                         app.sizeBytes = QFileInfo(path).size();
                         return QStringLiteral("No .app bundle found inside downloaded archive.");
                     },
                     {} },
        FailureRow { "bundleNameIsALink",
                     QuorChannel::localFolder,
                     Kind::zip,
                     [](Sources& s, CatalogApp& app, const Package&) {
                         // Paxtollen.app -> Payload: a link, never taken for the bundle.
                         const QString top = fixtures() + QStringLiteral("/linked");
                         placeCopy(makeTool({ .version = QStringLiteral("2.0") }),
                                   top + QStringLiteral("/Payload"));
                         QFile::link(QStringLiteral("Payload"), top + QLatin1Char('/') + kBundleName);
                         const QString path = s.localFolder + QStringLiteral("/paxtollen.zip");
                         // The link and the folder it points to are packed together, so the link
                         // would lead to a complete bundle after unpacking. It still must not be
                         // accepted.
                         testsupport::BundleBuilder::packZip(
                             path,
                             { top + QStringLiteral("/Payload"), top + QLatin1Char('/') + kBundleName });
                         app.downloadURL = QStringLiteral("https://x.example/paxtollen.zip");
                         app.sha256 = sha256Of(path);
                         return QStringLiteral("No .app bundle found inside downloaded archive.");
                     },
                     {} },
        FailureRow { "imageWithoutBundle",
                     QuorChannel::localFolder,
                     Kind::dmg,
                     [](Sources& s, CatalogApp& app, const Package&) {
                         // The image attaches without trouble and holds just a text file. The
                         // check for attached images afterwards shows that it was detached again
                         // although the install failed.
                         const QString top = fixtures() + QStringLiteral("/empty-image");
                         writeFile(top + QStringLiteral("/README.txt"), "nothing to install");
                         const QString path = s.localFolder + QStringLiteral("/paxtollen.dmg");
                         testsupport::BundleBuilder::packDiskImage(path,
                                                                   { top + QStringLiteral("/README.txt") });
                         app.downloadURL = QStringLiteral("https://x.example/paxtollen.dmg");
                         app.sha256 = sha256Of(path);
                         return QStringLiteral("No .app bundle found inside downloaded archive.");
                     },
                     {} },
        FailureRow { "unsignedBundle",
                     QuorChannel::localFolder,
                     Kind::zip,
                     [](Sources& s, CatalogApp& app, const Package&) {
                         // The digest belongs to this very package, so the file check passes and
                         // the unsigned bundle gets as far as the verification, which logs the
                         // refusal.
                         const Package unsigned_
                             = pack(makeTool({ .version = QStringLiteral("2.0"), .sign = false }), Kind::zip,
                                    QStringLiteral("paxtollen.zip"));
                         QFile::copy(unsigned_.path, s.localFolder + QStringLiteral("/paxtollen.zip"));
                         app.downloadURL = QStringLiteral("https://x.example/paxtollen.zip");
                         app.sha256 = unsigned_.sha256;
                         return QString();
                     },
                     { QStringLiteral("SECURITY_REJECT") } },
        FailureRow { "otherBundleIdentifier",
                     QuorChannel::localFolder,
                     Kind::dmg,
                     [](Sources& s, CatalogApp& app, const Package& p) {
                         // The bundle is signed and intact but carries another identifier than the
                         // entry asks for. A genuine package of one tool can't be installed as
                         // another.
                         app.bundleID = kBundleID + QStringLiteral(".other");
                         return QString();
                     },
                     { QStringLiteral("SECURITY_REJECT") } },
        // Placement
        FailureRow { "currentCopyCannotMoveToRollback",
                     QuorChannel::localFolder,
                     Kind::zip,
                     [](Sources&, CatalogApp&, const Package&) {
                         // The hook is asked about each move and answers with an error number, or
                         // 0 to let the move happen. Here the very first step of the placement
                         // fails, before the installed copy has left its place.
                         testsupport::hooks().moveIntoPlaceFault = [](const QString&, const QString& to) {
                             return to == rollbackPath() ? EIO : 0;
                         };
                         return QStringLiteral("Could not move*");
                     },
                     { QStringLiteral("BUNDLE_VERIFIED") } },
        FailureRow { "newBundleCannotMoveIntoPlace",
                     QuorChannel::localFolder,
                     Kind::dmg,
                     [](Sources&, CatalogApp&, const Package&) {
                         auto failed = std::make_shared<bool>(false);
                         testsupport::hooks().moveIntoPlaceFault
                             = [failed](const QString&, const QString& to) {
                                   // Fails the first move to the installed path, which is the new
                                   // bundle, and lets the next one through, which is the old copy
                                   // on its way back. If that failed as well, the state before the
                                   // call couldn't be restored.
                                   if (to == installedPath() && !*failed) {
                                       *failed = true;
                                       return ENOSPC;
                                   }
                                   return 0;
                               };
                         return QStringLiteral("Could not move*");
                     },
                     { QStringLiteral("BUNDLE_VERIFIED") } }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Cancellation ------------------------------------------------------------------------------------

TEST(Cancellation, atEachKindOfPointEndsWithCancelledByUser)
{
    struct Case
    {
        const char* name;
        QuorChannel channel;
        Kind kind;
        // Whether a patch is offered as well. In those rows the cancel must end the whole call: it
        // must not be treated as a failed patch that leads on to the full package.
        bool delta;
        // What must be running when the cancel comes.
        std::function<std::function<bool()>(Sources&, const CatalogApp&)> when;
        // A cancel during verification stops the check, and the unfinished check is logged as a
        // refusal. In the other phases the cancel leaves no audit line.
        QStringList auditTags;
    };
    // 160 million bytes, so that unpacking, copying and verifying take long enough for the watcher
    // to see the tool at work and cancel in the middle.
    const qint64 large = 160 * 1000 * 1000;
    const std::vector<Case> cases = {
        { "package download",
          QuorChannel::publicRelease,
          Kind::zip,
          false,
          [](Sources& s, const CatalogApp& app) {
              const QString path = QStringLiteral("/packages/") + QUrl(app.downloadURL).fileName();
              // The answer is held back for a minute. Once the server has seen the request the
              // engine is waiting for it, so the cancel is certain to fall into the download.
              s.server().setRoute(path, { .status = 200, .body = "late", .stallMilliseconds = 60000 });
              return CancelWhen::requested(s.server(), path);
          },
          {} },
        { "patch download",
          QuorChannel::studioLanServer,
          Kind::zip,
          true,
          [](Sources& s, const CatalogApp& app) {
              const QString path = QStringLiteral("/share/downloads/") + QUrl(app.updateZipURL).fileName();
              s.server().setRoute(path, { .status = 200, .body = "late", .stallMilliseconds = 60000 });
              return CancelWhen::requested(s.server(), path);
          },
          {} },
        { "zip unpacking",
          QuorChannel::localFolder,
          Kind::zip,
          false,
          [](Sources&, const CatalogApp&) {
              // The argument matters because the same tool also copies bundles without it. With
              // `-x` the cancel comes while the archive is being unpacked.
              return CancelWhen::toolRuns(QStringLiteral("ditto"), QStringLiteral("-x"));
          },
          {} },
        { "disk image attach",
          QuorChannel::localFolder,
          Kind::dmg,
          false,
          [](Sources&, const CatalogApp&) {
              return CancelWhen::toolRuns(QStringLiteral("hdiutil"), QStringLiteral("attach"));
          },
          {} },
        { "copy out of an attached image",
          QuorChannel::localFolder,
          Kind::dmg,
          false,
          [](Sources&, const CatalogApp&) { return CancelWhen::toolRuns(QStringLiteral("ditto")); },
          {} },
        { "package verification",
          QuorChannel::localFolder,
          Kind::zip,
          false,
          [](Sources&, const CatalogApp&) { return CancelWhen::toolRuns(QStringLiteral("codesign")); },
          { QStringLiteral("SECURITY_REJECT") } },
        { "patched bundle verification",
          QuorChannel::localFolder,
          Kind::zip,
          true,
          [](Sources&, const CatalogApp&) { return CancelWhen::toolRuns(QStringLiteral("codesign")); },
          { QStringLiteral("SECURITY_REJECT") } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::removeTree(testsupport::homeDir());
        QDir().mkpath(testsupport::homeDir());
        platform::removeTree(fixtures());
        Sources sources = sourcesFor(c.channel);
        // The installed copy is large only for the patch rows. There base and target both hold the
        // same big file, so the patched bundle is slow to verify as well.
        const QString base
            = makeTool({ .version = QStringLiteral("1.0"), .largeFileBytes = c.delta ? large : 0 });
        placeCopy(base, installedPath());
        const QString target = makeTool({ .version = QStringLiteral("2.0"), .largeFileBytes = large });
        const Package package = pack(target, c.kind, QStringLiteral("Paxtollen-2.0.") + extensionOf(c.kind));
        CatalogApp app = entryFor(QStringLiteral("2.0"), sources.publish(package), package);
        app.downloadType = extensionOf(c.kind);
        if (c.delta) {
            const Package patch = makePatch(base, target, QStringLiteral("Paxtollen-1.0-2.0.delta.zip"));
            offerPatch(app, sources.publish(patch), patch);
        }
        // Taken after the 1.0 was placed. Besides 1.0 as it was, this state has no rollback copy,
        // and a cancelled update must not create one.
        const DiskState before = diskState();
        auto controller = std::make_shared<QuorJobController>();
        Outcome outcome;
        bool fired = false;
        {
            // The inner scope ends the watching thread before the checks and before the source
            // with its server goes away at the end of the round. `fired()` is read inside because
            // the watcher is gone afterwards.
            CancelWhen cancel(controller, c.when(sources, app));
            Recorder recorder;
            outcome = install(app, sources, recorder, controller);
            fired = cancel.fired();
        }
        // Without this a row could pass for the wrong reason, or fail unclearly, when the awaited
        // moment never came.
        EXPECT_TRUE(fired);
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_TRUE(outcome.cancelled);
        EXPECT_EQ(outcome.message, QStringLiteral("Cancelled by user"));
        EXPECT_EQ(auditTags(), c.auditTags);
        EXPECT_EQ(diskState(), before);
        EXPECT_EQ(attachedImages(), QStringList());
        EXPECT_EQ(temporaryLeftovers(), QStringList());
        if (c.delta) {
            // For the LAN row the request log shows that the cancelled patch wasn't followed by
            // the package. A local source has no log and answers false; there the cancelled
            // outcome and the audit tags speak for it.
            EXPECT_FALSE(sources.wasRequested(package.fileName));
        }
    }
}

TEST(Cancellation, isWordedInTheInterfaceLanguage)
{
    const LanguageGuard russian(AppLanguage::ru);
    Sources sources = Sources::local();
    const Package package = makePackage({ .version = QStringLiteral("2.0") });
    auto controller = std::make_shared<QuorJobController>();
    Recorder recorder;
    // Cancelled while the package is read: the copy finishes, then the call ends.
    const Outcome outcome
        = install(entryFor(QStringLiteral("2.0"), sources.publish(package), package), sources, recorder,
                  controller, [controller](const QString&) { controller->cancel(); });
    EXPECT_TRUE(outcome.cancelled);
    // The Russian form of the `Cancelled by user` that the test above expects. The outcome is
    // recognised as a cancellation by its kind and not by this text.
    EXPECT_EQ(outcome.message, QStringLiteral("Отменено пользователем"));
    EXPECT_EQ(temporaryLeftovers(), QStringList());
}

// ---- Progress and status lines -----------------------------------------------------------------------

struct ProgressCase
{
    AppLanguage language;
    bool delta;
    // Every event of the call from first to last, so an additional, repeated or reordered one
    // fails the test.
    QStringList expected;
};

void PrintTo(const ProgressCase& c, std::ostream* out)
{
    *out << AppLanguages::rawValue(c.language).toStdString() << (c.delta ? " delta" : " full");
}

class ProgressLines : public ::testing::TestWithParam<ProgressCase>
{
};

TEST_P(ProgressLines, comeInOrderWithEachTextBeforeItsFraction)
{
    const ProgressCase& param = GetParam();
    const LanguageGuard language(param.language);
    // Reading from a folder gives no download samples, whose number would vary from run to run.
    // That makes an exact list possible.
    Sources sources = Sources::local();
    UpdateFixture f = UpdateFixture::make();
    CatalogApp app = entryFor(QStringLiteral("2.0"), sources.publish(f.package), f.package);
    if (param.delta) {
        offerPatch(app, sources.publish(f.patch), f.patch);
    }
    Recorder recorder;
    ASSERT_TRUE(install(app, sources, recorder).succeeded);
    EXPECT_EQ(recorder.events(), param.expected);
}

INSTANTIATE_TEST_SUITE_P(
    FullAndDelta, ProgressLines,
    ::testing::Values(
        ProgressCase {
            AppLanguage::en,
            false,
            { QStringLiteral("T:-"), QStringLiteral("S:Reading Paxtollen-2.0.zip from studio folder…"),
              QStringLiteral("P:0.45"), QStringLiteral("T:-"),
              QStringLiteral("S:Verifying SHA-256 checksum…"), QStringLiteral("P:0.72"),
              QStringLiteral("S:Checking Apple Notarization & Zero-Daemon policy…"), QStringLiteral("P:0.82"),
              QStringLiteral("S:Installing to ~/Applications/Zarvelline/…"), QStringLiteral("P:0.94"),
              QStringLiteral("P:1"), QStringLiteral("S:Installed Paxtollen 2.0") } },
        ProgressCase {
            AppLanguage::ru,
            false,
            { QStringLiteral("T:-"), QStringLiteral("S:Чтение Paxtollen-2.0.zip из папки студии…"),
              QStringLiteral("P:0.45"), QStringLiteral("T:-"),
              QStringLiteral("S:Проверка контрольной суммы SHA-256…"), QStringLiteral("P:0.72"),
              QStringLiteral("S:Проверка нотаризации Apple и отсутствия демонов…"), QStringLiteral("P:0.82"),
              QStringLiteral("S:Установка в ~/Applications/Zarvelline/…"), QStringLiteral("P:0.94"),
              QStringLiteral("P:1"), QStringLiteral("S:Установлено Paxtollen 2.0") } },
        ProgressCase {
            AppLanguage::en,
            true,
            { QStringLiteral("T:-"), QStringLiteral("S:Reading delta patch Paxtollen-1.0-2.0.delta.zip…"),
              QStringLiteral("P:0.35"), QStringLiteral("T:-"), QStringLiteral("S:Verifying delta SHA-256…"),
              QStringLiteral("P:0.64"), QStringLiteral("S:Applying delta patch (APFS clone)…"),
              QStringLiteral("P:0.76"), QStringLiteral("S:Checking Apple Notarization & Zero-Daemon policy…"),
              QStringLiteral("P:0.88"), QStringLiteral("S:Installing to ~/Applications/Zarvelline/…"),
              QStringLiteral("P:0.94"), QStringLiteral("P:1"),
              QStringLiteral("S:Installed Paxtollen 2.0") } },
        ProgressCase {
            AppLanguage::ru,
            true,
            { QStringLiteral("T:-"), QStringLiteral("S:Чтение дельта-патча Paxtollen-1.0-2.0.delta.zip…"),
              QStringLiteral("P:0.35"), QStringLiteral("T:-"),
              QStringLiteral("S:Проверка SHA-256 дельта-патча…"), QStringLiteral("P:0.64"),
              QStringLiteral("S:Применение дельта-патча (клон APFS)…"), QStringLiteral("P:0.76"),
              QStringLiteral("S:Проверка нотаризации Apple и отсутствия демонов…"), QStringLiteral("P:0.88"),
              QStringLiteral("S:Установка в ~/Applications/Zarvelline/…"), QStringLiteral("P:0.94"),
              QStringLiteral("P:1"), QStringLiteral("S:Установлено Paxtollen 2.0") } }),
    [](const auto& info) {
        // Gives names such as `en_full` and `ru_delta`, which are unique because each pair of
        // language and mode occurs once.
        return AppLanguages::rawValue(info.param.language).toStdString()
            + (info.param.delta ? "_delta" : "_full");
    });

TEST(ProgressLines, georgianLinesAreTheTranslationsOfTheEnglishOnes)
{
    QStringList english;
    QStringList georgian;
    for (AppLanguage language : { AppLanguage::en, AppLanguage::ka }) {
        const LanguageGuard guard(language);
        // The second round must start as the first did, with 1.0 installed and no 2.0, otherwise
        // the two lists of lines wouldn't correspond.
        platform::removeTree(testsupport::homeDir());
        QDir().mkpath(testsupport::homeDir());
        Sources sources = Sources::local();
        UpdateFixture f = UpdateFixture::make();
        CatalogApp app = entryFor(QStringLiteral("2.0"), sources.publish(f.package), f.package);
        offerPatch(app, sources.publish(f.patch), f.patch);
        // A spoiled patch, so the fallback's line is there too.
        app.updateSha256 = QString(64, QLatin1Char('0'));
        Recorder recorder;
        ASSERT_TRUE(install(app, sources, recorder).succeeded);
        (language == AppLanguage::en ? english : georgian) = recorder.statuses();
    }
    // The lines are compared by position from here on, so both runs must have produced the same
    // number. A difference ends the test before an index could run past the end.
    ASSERT_EQ(georgian.size(), english.size());
    // Every line is its own Georgian text, never the English one passed on.
    const auto hasGeorgianLetters = [](const QString& text) {
        // The bounds take in the Georgian letters of Unicode. One such letter is enough, because
        // file names, versions and paths inside a line stay as they are.
        return std::any_of(text.begin(), text.end(),
                           [](QChar c) { return c.unicode() >= 0x10D0 && c.unicode() <= 0x10FF; });
    };
    for (qsizetype i = 0; i < english.size(); ++i) {
        EXPECT_NE(georgian.at(i), english.at(i));
        EXPECT_TRUE(hasGeorgianLetters(georgian.at(i))) << georgian.at(i).toStdString();
    }
    // A few lines as a Georgian reader expects them, each in the English line's place.
    const std::pair<QString, QString> expected[] = {
        { QStringLiteral("Verifying delta SHA-256…"), QStringLiteral("დელტა-პატჩის SHA-256-ის შემოწმება…") },
        { QStringLiteral("Delta incompatible — downloading full package…"),
          QStringLiteral("დელტა არ გამოდგა — სრული პაკეტის ჩამოტვირთვა…") },
        { QStringLiteral("Verifying SHA-256 checksum…"),
          QStringLiteral("SHA-256 საკონტროლო ჯამის შემოწმება…") },
        { QStringLiteral("Installing to ~/Applications/Zarvelline/…"),
          QStringLiteral("ინსტალაცია ~/Applications/Zarvelline/-ში…") },
    };
    for (const auto& [en, ka] : expected) {
        // Looks up where the English line came and compares the Georgian line at the same place.
        // An English text that never appeared is reported by name, and the assertion keeps -1 from
        // being used as an index.
        const qsizetype at = english.indexOf(en);
        ASSERT_GE(at, 0) << en.toStdString();
        EXPECT_EQ(georgian.at(at), ka);
    }
}

TEST(ProgressLines, downloadsFillTheirShareAndTheSampleGoesBeforeTheChecksum)
{
    struct Case
    {
        const char* name;
        QuorChannel channel;
        bool delta;
        QStringList folded;
        // The largest fraction the download itself may reach. The step after it reports a higher
        // one, 0.72 after 0.65 for a package and 0.64 after 0.55 for a patch, so the bar doesn't
        // run backwards there.
        double share;
    };
    const std::vector<Case> cases = {
        { "https package",
          QuorChannel::publicRelease,
          false,
          { QStringLiteral("S:Downloading Paxtollen 2.0…"), QStringLiteral("download"), QStringLiteral("T:-"),
            QStringLiteral("S:Verifying SHA-256 checksum…"), QStringLiteral("P:0.72") },
          0.65 },
        { "lan patch",
          QuorChannel::studioLanServer,
          true,
          { QStringLiteral("S:Downloading fast LAN delta for Paxtollen 2.0…"), QStringLiteral("download"),
            QStringLiteral("T:-"), QStringLiteral("S:Verifying delta SHA-256…"), QStringLiteral("P:0.64") },
          0.55 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::removeTree(testsupport::homeDir());
        QDir().mkpath(testsupport::homeDir());
        Sources sources = sourcesFor(c.channel);
        UpdateFixture f = UpdateFixture::make();
        CatalogApp app = entryFor(QStringLiteral("2.0"), sources.publish(f.package), f.package);
        if (c.delta) {
            offerPatch(app, sources.publish(f.patch), f.patch);
        }
        Recorder recorder;
        ASSERT_TRUE(install(app, sources, recorder).succeeded);
        // Compares the beginning only; what follows is the same as for a local folder. The number
        // of samples depends on the transfer, so they have to be folded first.
        EXPECT_EQ(recorder.foldedEvents().mid(0, c.folded.size()), c.folded);
        const QStringList events = recorder.events();
        const std::int64_t total = std::int64_t(c.delta ? f.patch.size : f.package.size);
        // The first sample is the catalog's size with nothing done yet.
        EXPECT_EQ(events.at(1), QStringLiteral("T:0/%1").arg(total));
        double last = 0;
        // With `T:-` at index 6 this takes five events, those at 1 to 5: everything after the
        // status line and before the download ends.
        for (const QString& event : events.mid(1, events.indexOf(QStringLiteral("T:-")) - 1)) {
            if (event.startsWith(QLatin1String("P:"))) {
                const double fraction = event.mid(2).toDouble();
                // Equal values are allowed, since two samples may round to the same four digits.
                // The small tolerance above the share absorbs rounding in the arithmetic.
                EXPECT_GE(fraction, last);
                EXPECT_LE(fraction, c.share + 1e-9);
                last = fraction;
            }
        }
        // At least one fraction above zero must have come. Otherwise the loop would also pass for
        // a download that reported no progress.
        EXPECT_GT(last, 0);
    }
}

// ---- The portal's own entry -----------------------------------------------------------------------------

// A file manager on a private session bus: records what it is asked to show.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QStringList shown;

public Q_SLOTS:
    // Called from the bus, because the object is registered with its slots exported. The name and
    // the parameters have to fit the call, and the call is delivered while the test processes
    // events.
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        Q_UNUSED(startupId);
        shown += uris;
    }
};

// A session bus of the test's own.
class PrivateSessionBus
{
public:
    // Starts a bus daemon that prints its address on standard output and waits up to ten seconds
    // for that line. The variable makes this process use the private bus from then on, so the
    // object must exist before anything connects to the session bus.
    PrivateSessionBus()
    {
        m_daemon.start(
            QStringLiteral("/usr/bin/dbus-daemon"),
            { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
        m_daemon.waitForReadyRead(10000);
        m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    }
    ~PrivateSessionBus()
    {
        // The daemon stays in the foreground and has to be stopped here. Waiting for its end keeps
        // the QProcess from being destroyed while its program still runs.
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
    const QString& address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
};

// The portal's own entry needs a program that runs from an app bundle: the
// test copies its own executable into one and runs this test there.
bool runInsideOwnBundle(const QString& testName)
{
    // Gives true in the process that started the copy, whose test body then returns at once, and
    // false inside the copy, where the body really runs. The name handed over must be the test's
    // own full name.
    return testsupport::runInsideOwnBundle(
        testName, QStringLiteral("com.zarvelline.quor.pipelinetest%1").arg(::getpid()));
}

CatalogApp ownEntry(Sources& sources, const Package& package)
{
    // Starts from the ordinary entry and replaces what makes it the portal's. The package is
    // published along the way, so each call copies it to the source again.
    CatalogApp app = entryFor(QStringLiteral("1.4.0"), sources.publish(package), package);
    app.id = QStringLiteral("quor");
    app.name = QStringLiteral("Zarvelline Quor");
    // The identifier of the running bundle is what marks this entry as the portal itself. It is
    // read at run time, because the copied bundle has an identifier made for this test run.
    app.bundleID = platform::runningBundleIdentifier();
    app.appBundleName = QStringLiteral("ZarvellineQuor.app");
    return app;
}

TEST(OwnEntry, theVerifiedPackageIsSavedAndShownNeverPlaced)
{
    if (runInsideOwnBundle(QStringLiteral("OwnEntry.theVerifiedPackageIsSavedAndShownNeverPlaced"))) {
        return;
    }
    PrivateSessionBus bus;
    FakeFileManager fileManager;
    // A connection of its own with its own name, so the file manager looks like a separate program
    // to the engine, although both live in this process.
    QDBusConnection service = QDBusConnection::connectToBus(bus.address(), QStringLiteral("file-manager"));
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    const QString running = platform::runningBundlePath();
    // The running portal must not be changed by its own update, so its whole tree is compared
    // before and after.
    const QString runningBefore = treeSnapshot(running);
    Sources sources = Sources::local();
    for (Kind kind : { Kind::zip, Kind::dmg }) {
        SCOPED_TRACE(extensionOf(kind).toStdString());
        const Package package = pack(makeTool({ .version = QStringLiteral("1.4.0"),
                                                .bundleID = platform::runningBundleIdentifier(),
                                                .bundleFolderName = QStringLiteral("ZarvellineQuor.app") }),
                                     kind, QStringLiteral("ZarvellineQuor-1.4.0.") + extensionOf(kind));
        CatalogApp app = ownEntry(sources, package);
        app.downloadType = extensionOf(kind);
        // A patch on offer is never tried for the portal itself.
        offerPatch(app, QStringLiteral("https://x.example/quor.delta.zip"), package);
        // For the portal the package file itself is kept, unopened, under its own name in the
        // install root, where other tools have their bundles.
        const QString destination = installRoot() + QLatin1Char('/') + package.fileName;
        // An older file of that name is there already. The byte comparison after the install shows
        // that it was replaced completely.
        writeFile(destination, "an older package of the same name");
        fileManager.shown.clear();

        Recorder recorder;
        // The portal runs (this very process) and is still never refused.
        const Outcome outcome = install(app, sources, recorder);

        ASSERT_TRUE(outcome.succeeded) << outcome.message.toStdString();
        EXPECT_EQ(readFile(destination), readFile(package.path));
        // The last line counts, since the log goes on growing over both package kinds.
        EXPECT_EQ(auditEntriesTagged(QStringLiteral("SELF_UPDATE_STAGED")).last(),
                  QStringLiteral("Verified Zarvelline Quor 1.4.0 -> ") + destination);
        EXPECT_FALSE(auditTags().contains(QStringLiteral("INSTALL_OK")));
        EXPECT_FALSE(auditTags().contains(QStringLiteral("DELTA_FALLBACK")));
        // The closing message speaks of a saved package and not of an installed tool, and the
        // fraction still reaches 1 before it.
        EXPECT_EQ(
            recorder.events().mid(recorder.events().size() - 2),
            (QStringList {
                QStringLiteral("P:1"),
                QStringLiteral("S:Verified Zarvelline Quor 1.4.0 saved to ~/Applications/Zarvelline/") }));
        // Neither a placed bundle nor a rollback copy may exist. The listing is empty for an empty
        // `.Rollback` folder and also when there is no such folder.
        EXPECT_FALSE(QFileInfo::exists(installRoot() + QStringLiteral("/ZarvellineQuor.app")));
        EXPECT_EQ(QDir(installRoot() + QStringLiteral("/.Rollback"))
                      .entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList());
        EXPECT_EQ(treeSnapshot(running), runningBefore);
        EXPECT_EQ(temporaryLeftovers(), QStringList());

        QElapsedTimer timer;
        timer.start();
        // The request to show the file arrives over the bus and is delivered by this thread's
        // event loop, so events are processed until it comes or ten seconds have passed.
        while (fileManager.shown.isEmpty() && timer.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        // One call with one address is expected: the saved file, given as a file URL the way the
        // file manager interface wants it.
        EXPECT_EQ(fileManager.shown, QStringList { QUrl::fromLocalFile(destination).toString() });
    }
}

TEST(OwnEntry, aFolderInTheWayIsNeverRemoved)
{
    if (runInsideOwnBundle(QStringLiteral("OwnEntry.aFolderInTheWayIsNeverRemoved"))) {
        return;
    }
    Sources sources = Sources::local();
    const Package package = pack(makeTool({ .version = QStringLiteral("1.4.0"),
                                            .bundleID = platform::runningBundleIdentifier(),
                                            .bundleFolderName = QStringLiteral("ZarvellineQuor.app") }),
                                 Kind::zip, QStringLiteral("ZarvellineQuor-1.4.0.zip"));
    const QString inTheWay = installRoot() + QStringLiteral("/ZarvellineQuor-1.4.0.zip");
    // A file inside a folder that has exactly the package's name. Replacing whatever is at the
    // destination would take this file along with it.
    writeFile(inTheWay + QStringLiteral("/keep.txt"), "user data");

    const Outcome outcome = install(ownEntry(sources, package), sources);

    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.message,
              QStringLiteral("Cannot save the package: a folder named \"ZarvellineQuor-1.4.0.zip\" "
                             "is in the way in ~/Applications/Zarvelline/."));
    // Refusing the install isn't enough; the content of the folder has to be intact afterwards.
    EXPECT_EQ(readFile(inTheWay + QStringLiteral("/keep.txt")), QByteArray("user data"));
    EXPECT_EQ(temporaryLeftovers(), QStringList());
}

TEST(OwnEntry, aHiddenOrMisnamedDestinationIsRefusedBeforeAnyFetch)
{
    if (runInsideOwnBundle(QStringLiteral("OwnEntry.aHiddenOrMisnamedDestinationIsRefusedBeforeAnyFetch"))) {
        return;
    }
    Sources sources = Sources::https();
    const Package package = pack(makeTool({ .version = QStringLiteral("1.4.0") }), Kind::zip,
                                 QStringLiteral("ZarvellineQuor-1.4.0.zip"));
    // `.zip` would be saved as a hidden file, and `latest` has no package extension, so neither is
    // accepted as the name of the saved package.
    for (const QString& path : { QStringLiteral("/packages/.zip"), QStringLiteral("/packages/latest") }) {
        SCOPED_TRACE(path.toStdString());
        CatalogApp app = ownEntry(sources, package);
        app.downloadURL = QStringLiteral("https://localhost") + path;
        const Outcome outcome = install(app, sources);
        EXPECT_FALSE(outcome.succeeded);
        // Only the common start is compared, because the rest of the message names a different
        // file for each address.
        EXPECT_TRUE(outcome.message.startsWith(kUnsafe)) << outcome.message.toStdString();
    }
    // Publishing just copies a file into the served folder, so the log stays empty unless the
    // engine itself asked for something. It is read once, after both addresses were tried.
    EXPECT_EQ(sources.server().requestedPaths(), QStringList());
}

// ---- Finding the bundle
// -------------------------------------------------------------------------------------

TEST(FindAppBundle, takesOnlyRealFoldersExpectedNameFirstThenByName)
{
    struct Case
    {
        const char* name;
        std::function<void(const QString&)> make;
        // The name of the bundle that must be chosen. An empty text means that the search has to
        // end with an error.
        QString found; // "" = none
    };
    const auto folder = [](const QString& path) { QDir().mkpath(path); };
    const std::vector<Case> cases = {
        { "expected name",
          [&](const QString& d) {
              // By name `B.app` would come first. The result is `Tool.app`, because the expected
              // name has priority over the order.
              folder(d + "/B.app");
              folder(d + "/Tool.app");
          },
          "Tool.app" },
        { "first by name",
          [&](const QString& d) {
              // Created in the reverse of the expected order, so the result can come from sorting
              // and not from the order on the disk.
              folder(d + "/b.app");
              folder(d + "/a.app");
          },
          "a.app" },
        { "hidden entries count",
          [&](const QString& d) {
              // A leading dot doesn't hide a bundle from the search, and it sorts before `z`, so
              // the hidden one is chosen.
              folder(d + "/.hidden.app");
              folder(d + "/z.app");
          },
          ".hidden.app" },
        { "expected name as a link",
          [&](const QString& d) {
              // The expected name exists but is a link. It is passed over even though it leads to
              // a real bundle, and the real folder is found through the search by name.
              folder(d + "/Real.app");
              QFile::link(d + "/Real.app", d + "/Tool.app");
          },
          "Real.app" },
        { "only links and files",
          [&](const QString& d) {
              // Two links to a folder and an ordinary file, all with the right extension: none of
              // them is a folder of its own, so nothing is found.
              folder(d + "/target");
              QFile::link(d + "/target", d + "/Tool.app");
              QFile::link(d + "/target", d + "/Other.app");
              writeFile(d + "/File.app", "x");
          },
          "" },
        { "extension is case-sensitive", [&](const QString& d) { folder(d + "/Tool.APP"); }, "" },
        { "nested only", [&](const QString& d) { folder(d + "/Sub/Tool.app"); }, "" },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter gives each row an empty folder, since a bundle left from the row before
        // would be found as well.
        const QString dir = testsupport::testRoot() + QStringLiteral("/find/%1").arg(++n);
        QDir().mkpath(dir);
        c.make(dir);
        // When a bundle is found, the comparison runs and the message stays empty. When none is
        // found, the error leaves the body before the comparison, and its text is checked next.
        const QString message = messageOf([&] {
            EXPECT_EQ(InstallerEngine::findAppBundle(dir, QStringLiteral("Tool.app")), dir + '/' + c.found);
        });
        EXPECT_EQ(message,
                  c.found.isEmpty() ? QStringLiteral("No .app bundle found inside downloaded archive.")
                                    : QString());
    }
    // A folder that doesn't exist is reported as an error too, not as an empty path. The wording
    // is left open.
    EXPECT_FALSE(
        messageOf([] { InstallerEngine::findAppBundle(QStringLiteral("/nonexistent/x"), {}); }).isEmpty());
}

} // namespace

#include "InstallPipelineTest.moc"
