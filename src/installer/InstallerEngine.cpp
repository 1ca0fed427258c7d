// The install pipeline: preparation and the choice of path, the three package
// sources, the delta attempt with its fallback, the full package with its
// verification, and the common tail that stages the portal's own package or
// puts a tool in place beside its rollback copy.

#include "installer/InstallerEngine.h"

#include "core/CatalogSecurity.h"
#include "core/Localization.h"
#include "delta/DeltaEngine.h"
#include "installer/InstallerEngineDownload.h"
#include "platform/FileManager.h"
#include "platform/FileTree.h"
#include "platform/Files.h"
#include "platform/Placement.h"
#include "platform/PlatformError.h"
#include "platform/Process.h"
#include "platform/RunningApps.h"
#include "platform/Sha256.h"
#include "platform/TestSeam.h"
#include "platform/ToolPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace InstallerEngine {

namespace {

constexpr long kDownloadTimeoutSeconds = 120;
// Shares of the overall progress bar. A download's own fraction is multiplied by its share, so a
// package half downloaded shows 0.5 * 0.65 = 0.325; the rest of the bar belongs to the checksum,
// unpacking and placing steps.
constexpr double kPatchDownloadShare = 0.55;
constexpr double kPackageDownloadShare = 0.65;
// A copy from the studio folder gives no samples, so the bar goes straight to one of these fixed
// values when the copy starts.
constexpr double kPatchLocalProgress = 0.35;
constexpr double kPackageLocalProgress = 0.45;

using platform::nativePath;

// `name` inside `folder`; a folder that ends in "/" (the root) gets no second
// one (joinedWithSlash in the folder code always puts one in).
QString pathInFolder(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Uses lstat, so a symbolic link to a folder does not count. findAppBundle relies on this to skip
// links in an unpacked archive.
bool isRealFolder(const QString& path)
{
    struct stat info;
    return ::lstat(nativePath(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Uses stat, so unlike isRealFolder it follows links: a link to an executable file passes, a
// folder does not.
bool isExecutableFile(const QString& path)
{
    struct stat info;
    return ::stat(nativePath(path).constData(), &info) == 0 && S_ISREG(info.st_mode)
        && ::access(nativePath(path).constData(), X_OK) == 0;
}

// An address as the catalog writes it; nullopt when it does not parse.
std::optional<QUrl> parsedAddress(const QString& text)
{
    if (text.isEmpty()) {
        return std::nullopt;
    }
    // StrictMode makes QUrl reject a malformed address instead of repairing it.
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

// The last path component, decoded: trailing slashes do not count, and a path
// of slashes alone gives "/" (which no single-item test admits).
QString lastPathComponent(const QUrl& url)
{
    // Decoding comes first, so the name tested later is the one that would land on disk:
    // "/files/My%20Tool.zip/" gives "My Tool.zip".
    QString path = url.path(QUrl::FullyDecoded);
    if (path.isEmpty()) {
        return {};
    }
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    if (path == QLatin1String("/")) {
        return path;
    }
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QuorError unsafeNameError(const QString& name)
{
    return QuorError(LocalizedText(QStringLiteral("The catalog names an unsafe file: \"") + name
                                       + QStringLiteral("\". Nothing was downloaded."),
                                   QStringLiteral("Каталог указывает небезопасное имя файла: «") + name
                                       + QStringLiteral("». Ничего не скачано.")));
}

// A name from the catalog that becomes one path component.
void requireSingleSafeName(const QString& name)
{
    if (!platform::isSingleSafeName(name)) {
        throw unsafeNameError(name);
    }
}

// Runs the best-effort tools: no controller, result and errors ignored.
void runIgnoringResult(platform::Tool tool, const QStringList& args)
{
    // Swallowing the exceptions matters to both kinds of caller: the DiskImageAttachment
    // destructor must not throw, and the steps after a finished placement must not turn success
    // into an error.
    try {
        CatalogSecurity::runTool(platform::toolPath(tool), args);
    } catch (const std::exception&) {
    }
}

// Everything one call of the pipeline works with.
class InstallJob
{
public:
    InstallJob(const CatalogApp& app, QuorChannel channel, const QString& studioKey,
               const QString& localFolderPath, const QString& lanServerURL,
               std::shared_ptr<QuorJobController> controller, const StatusCallback& onStatus,
               const ProgressCallback& onProgress, const TelemetryCallback& onTelemetry)
        : m_app(app)
        , m_channel(channel)
        , m_studioKey(studioKey)
        , m_localFolderPath(localFolderPath)
        , m_lanServerURL(lanServerURL)
        , m_controller(std::move(controller))
        , m_onStatus(onStatus)
        , m_onProgress(onProgress)
        , m_onTelemetry(onTelemetry)
    {
    }
    // The job folder goes on every way out; the space of its large files (the
    // package above all) is given back on a background thread, so the call
    // does not wait for the file system to free it.
    ~InstallJob()
    {
        // Null when prepare failed before it made the folder. This body runs before the members
        // are destroyed, so the folder still exists when its path is handed over.
        if (m_jobFolder) {
            platform::releaseLargeFilesLater(m_jobFolder->path());
        }
    }
    InstallJob(const InstallJob&) = delete;
    InstallJob& operator=(const InstallJob&) = delete;

    void run();

private:
    // What one fetch brings into the job folder.
    struct FetchRequest
    {
        // Selects the status texts, makes fetchOverHTTPS check the address, and rules out the
        // second file name that a package may have in the studio folder.
        bool isPatch = false;
        // Used by the HTTPS channels only; the LAN and folder channels build their source from
        // fileName.
        QUrl remote;
        QString fileName;
        QString destination;
        std::int64_t expectedTotalBytes = 0;
        // A download scales its samples by downloadShare; a folder copy reports localProgress
        // once. A request carries both because the channel is chosen later, in fetch.
        double downloadShare = 0;
        double localProgress = 0;
    };

    void prepare();
    bool deltaPreconditionsHold() const;
    void attemptDelta();
    void installFullPackage();
    QString unpackZip();
    QString unpackDiskImage();
    void finish();
    void stageOwnPackage();
    void placeStagedApp();

    // Each fetch gives the SHA-256 of the file it wrote, taken as the bytes
    // landed, when it could take it.
    std::optional<QString> fetch(const FetchRequest& request);
    QString fetchAndHash(const FetchRequest& request, const LocalizedText& checksumStatus,
                         double checksumFraction);
    std::optional<QString> downloadFromLANServer(const FetchRequest& request);
    std::optional<QString> fetchOverHTTPS(const FetchRequest& request);
    std::optional<QString> fetchFromLocalFolder(const FetchRequest& request);
    std::optional<QString> download(const FetchRequest& request, const QUrl& url,
                                    const platform::http::Policy& policy);
    DownloadTelemetry initialSample(const FetchRequest& request) const;

    LocalizedText downloadStatus(const FetchRequest& request, bool overLAN) const;
    LocalizedText localStatus(const FetchRequest& request, const QString& file) const;
    LocalizedText checkingStatus() const;
    void clearStage();
    QString packageFilePath() const
    {
        // The extension may come from the catalog, so this path is usable only after prepare has
        // checked "package." plus the extension as a single safe name.
        return m_jobFolder->filePath(QStringLiteral("package.") + m_packageExtension);
    }

    void status(const LocalizedText& text) const
    {
        // A caller may leave a callback empty; it is then skipped, here and in the two helpers
        // below.
        if (m_onStatus) {
            m_onStatus(text);
        }
    }
    void progress(double fraction) const
    {
        if (m_onProgress) {
            m_onProgress(fraction);
        }
    }
    // An empty sample is passed on too: it tells the receiver that no download is running at the
    // moment.
    void telemetry(const std::optional<DownloadTelemetry>& sample) const
    {
        if (m_onTelemetry) {
            m_onTelemetry(sample);
        }
    }
    void step(const LocalizedText& text, double fraction) const
    {
        status(text);
        progress(fraction);
    }
    // The controller is dereferenced without a null test, so every job needs one.
    bool isCancelled() const { return m_controller->isCancelled(); }
    // Cancellation is cooperative: the flag is looked at between steps, and long steps get their
    // own way to stop, such as attach for tools. A new long step needs a call of this after it.
    void checkCancelled() const
    {
        if (isCancelled()) {
            throw QuorError::cancelled();
        }
    }
    // Hands every tool the job runs to the controller, so a cancel stops it.
    CatalogSecurity::ProcessHandOver attach() const
    {
        // Captures the shared pointer by value, so the returned function does not depend on the
        // job's lifetime.
        return [controller = m_controller](std::shared_ptr<platform::Process> process) {
            controller->attachProcess(std::move(process));
        };
    }

    // This and the callbacks below are references to the arguments of installOrUpdate. The job
    // must not outlive that call or be handed to another thread that does.
    const CatalogApp& m_app;
    const QuorChannel m_channel;
    const QString m_studioKey;
    const QString m_localFolderPath;
    const QString m_lanServerURL;
    const std::shared_ptr<QuorJobController> m_controller;
    const StatusCallback& m_onStatus;
    const ProgressCallback& m_onProgress;
    const TelemetryCallback& m_onTelemetry;

    QUrl m_packageURL;
    QString m_packageFileName;
    QString m_packageExtension;
    // Set in prepare. An own entry may be running, never takes a delta, and ends as a saved
    // package instead of a placed bundle.
    bool m_ownEntry = false;
    std::optional<QString> m_installedLocation;
    std::optional<QString> m_installedVersion;
    // The hand-over between the stages: either path sets it only after its bundle passed
    // verification, run reads an empty value as "no delta result", and finish refuses to go on
    // without it.
    std::optional<QString> m_stagedApp;
    // The package file whose checksum matched. Only the full package path sets it, so it stays
    // empty after a delta.
    std::optional<QString> m_verifiedPackage;
    // Digest of whatever was fetched: the patch after a delta, the package otherwise. It serves
    // the audit log only; the comparisons are made before it is set.
    QString m_checksumText;
    std::unique_ptr<platform::TemporaryFolder> m_jobFolder;
    // clearStage may point this at another folder, so build paths from it when they are needed and
    // do not keep them across a failed delta.
    QString m_stageFolder;
};

// ---- Preparation and the choice of path ---------------------------------------

void InstallJob::run()
{
    // A failed delta returns normally with m_stagedApp empty, which sends the job to the full
    // package. A cancellation throws instead and skips everything that follows, so nothing is
    // placed.
    prepare();
    if (deltaPreconditionsHold()) {
        attemptDelta();
    }
    if (!m_stagedApp) {
        installFullPackage();
    }
    finish();
}

void InstallJob::prepare()
{
    const std::optional<QUrl> packageURL = parsedAddress(m_app.downloadURL);
    // Availability and a parsable address fail with the same message, because to the user both
    // mean that there is nothing to download.
    if (!m_app.isAvailable() || !packageURL) {
        throw QuorError(LocalizedText(QStringLiteral("Package is not published for download yet."),
                                      QStringLiteral("Пакет ещё не открыт для скачивания.")));
    }
    m_packageURL = *packageURL;
    // The other two channels take only a file name from this address. The LAN channel checks its
    // own candidate addresses in downloadFromLANServer, and the folder channel sends no request.
    if (m_channel == QuorChannel::publicRelease || m_channel == QuorChannel::studioPrivate) {
        CatalogSecurity::validateAllowedURL(m_packageURL);
    }

    // Every name from the catalog that becomes a path component is judged
    // before anything is created or fetched.
    m_packageFileName = lastPathComponent(m_packageURL);
    const QString urlExtension = platform::pathExtension(m_packageFileName);
    // The address decides and the catalog's type only fills in: "Tool.dmg" gives "dmg" whatever
    // downloadType says, and "Tool" without an extension takes downloadType.
    m_packageExtension = urlExtension.isEmpty() ? m_app.downloadType : urlExtension;
    requireSingleSafeName(m_app.appBundleName);
    // Tested in the composed form packageFilePath uses, so an extension holding a separator is
    // refused even though it came from a field that looks harmless.
    requireSingleSafeName(QStringLiteral("package.") + m_packageExtension);
    if (m_channel == QuorChannel::studioLanServer || m_channel == QuorChannel::localFolder) {
        requireSingleSafeName(m_packageFileName);
    }
    if (m_channel == QuorChannel::localFolder) {
        // The second name fetchFromLocalFolder tries. Its parts are catalog text as well, so it is
        // tested here with the rest.
        requireSingleSafeName(m_app.id + QLatin1Char('.') + m_packageExtension);
    }
    // The size is later converted to a signed 64-bit number. A larger value would turn negative
    // there, and a download treats a size below 1 as no size, which would lift its limit.
    if (m_app.sizeBytes > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        throw QuorError(QStringLiteral("The catalog gives a package size out of range."));
    }

    // The first step that touches the disk. It stays below the name and size checks so that a
    // refused entry leaves nothing behind.
    ensureDirectories();

    m_ownEntry = isOwnEntry(m_app);
    if (m_ownEntry) {
        // The package is saved beside the tools under the download's name:
        // one visible item that ends in the package's extension.
        requireSingleSafeName(m_packageFileName);
        // "Quor.dmg" passes; ".dmg" is hidden and refused. A name without an extension is refused
        // too, even when downloadType supplied one, because the name then does not end in it.
        if (m_packageFileName.startsWith(QLatin1Char('.')) || m_packageExtension.isEmpty()
            || !m_packageFileName.endsWith(QLatin1Char('.') + m_packageExtension)) {
            throw unsafeNameError(m_packageFileName);
        }
    }
    // The own entry is exempt because its running bundle is not replaced: the job only saves a
    // package for it.
    if (!m_ownEntry && platform::RunningApps::isRunning(m_app.bundleID)) {
        throw QuorError(
            LocalizedText(QStringLiteral("Please close ") + m_app.name + QStringLiteral(" before updating."),
                          QStringLiteral("Закройте ") + m_app.name + QStringLiteral(" перед обновлением.")));
    }

    // Created exclusively with mode 0700 and removed on every way out.
    m_jobFolder = std::make_unique<platform::TemporaryFolder>(QStringLiteral("ZarvellineQuor_"));

    m_installedLocation = installedAppURL(m_app);
    m_installedVersion = installedVersion(m_app);
    m_stageFolder = m_jobFolder->filePath(QStringLiteral("stage"));
    // Unlike the mount point further down, an existing folder is an error here: the job folder is
    // new, so nothing should have this name yet.
    if (::mkdir(nativePath(m_stageFolder).constData(), 0700) != 0) {
        platform::throwErrno(QStringLiteral("Could not create folder"), m_stageFolder, errno);
    }
    m_stagedApp.reset();
    m_verifiedPackage.reset();
    m_checksumText.clear();
}

bool InstallJob::deltaPreconditionsHold() const
{
    // attemptDelta depends on these tests: it dereferences both the installed location and the
    // parsed patch address without looking again. The installed copy is also the base the patch is
    // applied to.
    return !m_ownEntry && m_installedLocation && m_app.canUseDelta(m_installedVersion)
        && parsedAddress(m_app.updateZipURL);
}

// ---- Package sources ------------------------------------------------------------

LocalizedText InstallJob::downloadStatus(const FetchRequest& request, bool overLAN) const
{
    const QString& name = m_app.name;
    const QString& version = m_app.version;
    if (request.isPatch) {
        return overLAN ? LocalizedText(QStringLiteral("Downloading fast LAN delta for ") + name
                                           + QLatin1Char(' ') + version + QStringLiteral("…"),
                                       QStringLiteral("Быстрое дельта-обновление по сети студии ") + name
                                           + QLatin1Char(' ') + version + QStringLiteral("…"))
                       : LocalizedText(QStringLiteral("Downloading fast delta update for ") + name
                                           + QLatin1Char(' ') + version + QStringLiteral("…"),
                                       QStringLiteral("Быстрое дельта-обновление ") + name + QLatin1Char(' ')
                                           + version + QStringLiteral("…"));
    }
    return overLAN
        ? LocalizedText(QStringLiteral("Downloading ") + name + QLatin1Char(' ') + version
                            + QStringLiteral(" from Studio LAN…"),
                        QStringLiteral("Скачивание ") + name + QLatin1Char(' ') + version
                            + QStringLiteral(" с сервера студии…"))
        : LocalizedText(
            QStringLiteral("Downloading ") + name + QLatin1Char(' ') + version + QStringLiteral("…"),
            QStringLiteral("Скачивание ") + name + QLatin1Char(' ') + version + QStringLiteral("…"));
}

LocalizedText InstallJob::localStatus(const FetchRequest& request, const QString& file) const
{
    if (request.isPatch) {
        return LocalizedText(QStringLiteral("Reading delta patch ") + file + QStringLiteral("…"),
                             QStringLiteral("Чтение дельта-патча ") + file + QStringLiteral("…"));
    }
    return LocalizedText(QStringLiteral("Reading ") + file + QStringLiteral(" from studio folder…"),
                         QStringLiteral("Чтение ") + file + QStringLiteral(" из папки студии…"));
}

DownloadTelemetry InstallJob::initialSample(const FetchRequest& request) const
{
    DownloadTelemetry sample;
    // With a size below 1 the formatted line shows only the downloaded amount, without a total.
    sample.totalBytes = request.expectedTotalBytes;
    return sample;
}

std::optional<QString> InstallJob::fetch(const FetchRequest& request)
{
    // There is no default label, so a compiler can warn when a channel is added without a source.
    switch (m_channel) {
    case QuorChannel::studioLanServer:
        return downloadFromLANServer(request);
    case QuorChannel::localFolder:
        return fetchFromLocalFolder(request);
    case QuorChannel::publicRelease:
    case QuorChannel::studioPrivate:
        return fetchOverHTTPS(request);
    }
    return std::nullopt;
}

// Fetches a file and computes its checksum: the cancellation point after the
// fetch, no sample once the file is here, the checksum's status line.
QString InstallJob::fetchAndHash(const FetchRequest& request, const LocalizedText& checksumStatus,
                                 double checksumFraction)
{
    // Throws when the source fails. A digest that could not be taken is not a failure: it comes
    // back empty and is made up for below.
    const std::optional<QString> written = fetch(request);
    checkCancelled();
    telemetry(std::nullopt);
    step(checksumStatus, checksumFraction);
    // Using the digest taken during the write saves reading a large file a second time.
    if (written) {
        return *written;
    }
    // Reading the whole file can take long, so the cancel flag goes along as a callback.
    return CatalogSecurity::sha256Hex(request.destination, [this] { return isCancelled(); });
}

// One download through its own delegate, its samples relayed into the overall
// fraction.
std::optional<QString> InstallJob::download(const FetchRequest& request, const QUrl& url,
                                            const platform::http::Policy& policy)
{
    const double share = request.downloadShare;
    auto relay = [this, share](const DownloadTelemetry& sample) {
        // A patch at 0.4 of its download moves the bar to 0.4 * 0.55 = 0.22. The sample itself
        // goes on unscaled, since the line built from it describes the download alone.
        progress(sample.fraction * share);
        telemetry(sample);
    };
    auto delegate = QuorDownloadDelegate::create(request.destination, DownloadRequest { url, policy },
                                                 request.expectedTotalBytes, m_controller, relay);
    // The order is fixed: the checksum has to be requested before the transfer starts, as it is
    // taken while the bytes are written, and the digest can be read only after download() has
    // returned.
    delegate->takeChecksum();
    delegate->download();
    return delegate->sha256Hex();
}

std::optional<QString> InstallJob::downloadFromLANServer(const FetchRequest& request)
{
    const QUrl base = normalizedLANBaseURL(m_lanServerURL);
    requireSingleSafeName(request.fileName);
    status(downloadStatus(request, true));
    telemetry(initialSample(request));

    // For "Tool.zip" the first attempt is "downloads/Tool.zip" under the base address and the
    // second is "Tool.zip" directly under it, so a server may keep its files in either place.
    const QUrl candidates[] = {
        appendingPathComponent(appendingPathComponent(base, QStringLiteral("downloads")), request.fileName),
        appendingPathComponent(base, request.fileName),
    };
    // Both addresses are checked before the first request, so the second attempt cannot reach an
    // address that was not looked at.
    for (const QUrl& candidate : candidates) {
        CatalogSecurity::validatePrivateLANURL(candidate);
    }
    // The studio key never goes to a LAN server.
    const platform::http::Policy policy = lanServerPolicy(kDownloadTimeoutSeconds);
    for (int index = 0; index < 2; ++index) {
        try {
            return download(request, candidates[index], policy);
        } catch (const std::exception& error) {
            // Comes before the retry decision: a download the cancel stopped also arrives here as
            // an exception and must not lead to a second attempt.
            if (isCancelled() || isCancellation(error)) {
                throw QuorError::cancelled();
            }
            // Decided on the status the answer carried, never on the text,
            // which may hold an address.
            const auto* answer = dynamic_cast<const QuorError*>(&error);
            // Only a 404 on the first address means "look in the other place". A refused
            // connection, a time-out or a 500 would say nothing about the second place, so those
            // errors go to the caller at once.
            if (index == 0 && answer != nullptr && answer->httpStatus() == 404) {
                continue;
            }
            throw;
        }
    }
    return std::nullopt;
}

std::optional<QString> InstallJob::fetchOverHTTPS(const FetchRequest& request)
{
    // A package address was already checked in prepare. The patch address is a separate catalog
    // field and is checked here, before any request is made.
    if (request.isPatch) {
        CatalogSecurity::validateAllowedURL(request.remote);
    }
    platform::http::Policy policy = catalogHostPolicy(kDownloadTimeoutSeconds);
    // The studio key goes only to the studio's own paths on the maker's host.
    if (request.remote.path(QUrl::FullyDecoded).startsWith(QLatin1String("/studio/"))) {
        // The test above looks at the path alone. It relies on the whole address having gone
        // through validateAllowedURL earlier, in prepare for a package and at the top of this
        // method for a patch.
        policy.headers = studioKeyHeaders(m_studioKey);
    }
    status(downloadStatus(request, false));
    telemetry(initialSample(request));
    return download(request, request.remote, policy);
}

std::optional<QString> InstallJob::fetchFromLocalFolder(const FetchRequest& request)
{
    const QString folder = expandedFolderPath(m_localFolderPath.trimmed());
    requireSingleSafeName(request.fileName);
    QString file = pathInFolder(folder, request.fileName);
    if (request.isPatch) {
        // A patch has no second name. The exception ends in attemptDelta, which falls back to the
        // full package, so a studio folder without patches still installs.
        if (!platform::fileExists(file)) {
            throw QuorError(QStringLiteral("Local delta package missing: ") + request.fileName);
        }
    } else {
        if (!platform::fileExists(file)) {
            // With id "tool" and extension "zip" the second try is "tool.zip". From here on `file`
            // holds that name, so the error below shows the last name tried.
            file = pathInFolder(folder, m_app.id + QLatin1Char('.') + m_packageExtension);
        }
        if (!platform::fileExists(file)) {
            const QString shown = QFileInfo(file).fileName();
            // The audit log gets the full path, while the message for the user names only the
            // file.
            QuorAuditLog::record(QStringLiteral("INSTALL_ERROR"),
                                 QStringLiteral("Local package missing: ") + file);
            throw QuorError(
                LocalizedText(QStringLiteral("Package not found in Local Studio Folder: ") + shown,
                              QStringLiteral("Файл пакета не найден в локальной папке студии: ") + shown));
        }
    }
    telemetry(std::nullopt);
    step(localStatus(request, QFileInfo(file).fileName()), request.localProgress);
    // The digest comes from the same pass as the copy, and the later steps work on the copy in the
    // job folder. A change to the studio folder's file after this point does not affect the job.
    const QString digest = platform::copyFileWithSha256(file, request.destination);
    checkCancelled();
    return digest;
}

// ---- Delta attempt ----------------------------------------------------------------

LocalizedText InstallJob::checkingStatus() const
{
    return LocalizedText(QStringLiteral("Checking Apple Notarization & Zero-Daemon policy…"),
                         QStringLiteral("Проверка нотаризации Apple и отсутствия демонов…"));
}

void InstallJob::attemptDelta()
{
    // Ends in one of three ways: m_stagedApp holds a verified bundle; the traces are removed and
    // the method returns so that the full package can follow; or it throws, for a cancellation or
    // when clearStage cannot make a new stage.
    const QUrl patchURL = *parsedAddress(m_app.updateZipURL);
    const QString patchFile = m_jobFolder->filePath(QStringLiteral("delta.zip"));
    const QString stagedBundle = pathInFolder(m_stageFolder, m_app.appBundleName);
    try {
        FetchRequest request;
        request.isPatch = true;
        request.remote = patchURL;
        request.fileName = lastPathComponent(patchURL);
        request.destination = patchFile;
        request.expectedTotalBytes = std::int64_t(m_app.updateSizeBytes);
        request.downloadShare = kPatchDownloadShare;
        request.localProgress = kPatchLocalProgress;
        // Thrown inside the try, so an impossible patch size costs only the delta, while an
        // impossible package size ends the job in prepare. The value converted above is not used
        // before this test.
        if (m_app.updateSizeBytes > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            throw QuorError(QStringLiteral("The catalog gives a delta patch size out of range."));
        }
        const QString checksum = fetchAndHash(request,
                                              LocalizedText(QStringLiteral("Verifying delta SHA-256…"),
                                                            QStringLiteral("Проверка SHA-256 дельта-патча…")),
                                              0.64);
        // Hex digits may be written in either case, so both sides are lowered. The test comes
        // before applyDelta, which must not see a patch that differs from the catalog's.
        if (checksum.toLower() != m_app.updateSha256.toLower()) {
            throw QuorError(QStringLiteral("Delta SHA-256 mismatch"));
        }

        step(LocalizedText(QStringLiteral("Applying delta patch (APFS clone)…"),
                           QStringLiteral("Применение дельта-патча (клон APFS)…")),
             0.76);
        // The result goes to the stage, not over the installed copy, so a patch that fails halfway
        // leaves the installed tool usable. The controller is only lent for the call.
        DeltaEngine::applyDelta(patchFile, *m_installedLocation, stagedBundle, m_app.bundleID,
                                m_app.appBundleName, m_controller.get());
        checkCancelled();

        step(checkingStatus(), 0.88);
        // The matching checksum covers the patch alone. The bundle built from it is new content on
        // this machine and needs its own verification.
        CatalogSecurity::verifyAppBundle(stagedBundle, m_app.bundleID, attach());
        checkCancelled();

        // Set after the last check, because run takes a set value as leave to skip the full
        // package.
        m_stagedApp = stagedBundle;
        m_checksumText = checksum;
        QuorAuditLog::record(QStringLiteral("DELTA_INSTALL_OK"),
                             m_app.name + QLatin1Char(' ') + m_installedVersion.value_or(QString())
                                 + QStringLiteral(" -> v") + m_app.version + QStringLiteral(" deltaSha=")
                                 + checksum.left(12) + QStringLiteral("..."));
    } catch (const std::exception& error) {
        // The flag first: a tool or download that the cancel itself stopped
        // is reported as the cancellation.
        if (isCancelled() || isCancellation(error)) {
            throw QuorError::cancelled();
        }
        const QString reason = localizedDescription(error);
        // Also covers an exception thrown after the value was set; otherwise finish could use a
        // bundle that is removed in the next line.
        m_stagedApp.reset();
        platform::removeTree(stagedBundle);
        // Removed now rather than with the job folder, so its space is free for the full package.
        platform::removeTree(patchFile);
        clearStage();
        QuorAuditLog::record(QStringLiteral("DELTA_FALLBACK"),
                             m_app.id + QLatin1Char(' ') + m_app.version + QStringLiteral(": ") + reason);
        telemetry(std::nullopt);
        // The bar goes back to 0 because the package download reports its share from the start
        // again.
        step(LocalizedText(QStringLiteral("Delta incompatible — downloading full package…"),
                           QStringLiteral("Дельта не подошла — скачивание полного пакета…")),
             0);
        m_checksumText.clear();
    }
}

// A failed patch may leave more than its staged bundle behind; the package is
// always unpacked into an empty stage, a fresh one when the old cannot be
// emptied.
void InstallJob::clearStage()
{
    const QDir stage(m_stageFolder);
    // Hidden and System are needed because the default listing leaves out dot files and broken
    // links, which would then stay in the stage.
    for (const QString& entry :
         stage.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        platform::removeTree(pathInFolder(m_stageFolder, entry));
    }
    // A missing folder lists as empty too, so the stage must first prove to be a real folder.
    // Without that test a stage that was removed or replaced by a link would count as ready.
    const bool empty = isRealFolder(m_stageFolder)
        && QDir(m_stageFolder)
               .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
               .isEmpty();
    if (!empty) {
        // What could not be removed stays in the old stage, which lies inside the job folder and
        // goes with it. The new name is unique, so mkdir does not meet the old folder.
        const QString fresh = m_jobFolder->filePath(platform::uniqueFolderName(QStringLiteral("stage_")));
        if (::mkdir(nativePath(fresh).constData(), 0700) != 0) {
            platform::throwErrno(QStringLiteral("Could not create folder"), fresh, errno);
        }
        m_stageFolder = fresh;
    }
}

// ---- Full package -------------------------------------------------------------------

void InstallJob::installFullPackage()
{
    // The last source there is: unlike in attemptDelta, any failure from here on leaves this
    // method as an exception and ends the job.
    const QString packageFile = packageFilePath();
    FetchRequest request;
    request.remote = m_packageURL;
    request.fileName = m_packageFileName;
    request.destination = packageFile;
    request.expectedTotalBytes = std::int64_t(m_app.sizeBytes);
    request.downloadShare = kPackageDownloadShare;
    request.localProgress = kPackageLocalProgress;
    const QString checksum
        = fetchAndHash(request,
                       LocalizedText(QStringLiteral("Verifying SHA-256 checksum…"),
                                     QStringLiteral("Проверка контрольной суммы SHA-256…")),
                       0.72);
    // Has to stay ahead of unpacking, so that no tool opens a package that differs from the
    // catalog. The log gets both digests in full; the message shows the first 12 digits of each.
    if (checksum.toLower() != m_app.sha256.toLower()) {
        QuorAuditLog::record(QStringLiteral("SECURITY_REJECT"),
                             QStringLiteral("SHA-256 mismatch for ") + m_app.id + QLatin1Char(' ')
                                 + m_app.version + QStringLiteral(": expected ") + m_app.sha256
                                 + QStringLiteral(", got ") + checksum);
        const QString expected = m_app.sha256.left(12);
        const QString got = checksum.left(12);
        throw QuorError(LocalizedText(QStringLiteral("SHA-256 mismatch! Expected ") + expected
                                          + QStringLiteral("…, got ") + got + QStringLiteral("…"),
                                      QStringLiteral("Несовпадение SHA-256! Ожидалось ") + expected
                                          + QStringLiteral("…, получено ") + got + QStringLiteral("…")));
    }
    checkCancelled();

    step(checkingStatus(), 0.82);
    // Lowered for the comparison only. A package named "Tool.DMG" is stored as "package.DMG" and
    // still takes the disk-image branch.
    const QString kind = m_packageExtension.toLower();
    QString unpacked;
    if (kind == QLatin1String("zip")) {
        unpacked = unpackZip();
    } else if (kind == QLatin1String("dmg")) {
        unpacked = unpackDiskImage();
    } else {
        throw QuorError(QStringLiteral("Unsupported archive format: .") + m_packageExtension);
    }
    checkCancelled();

    try {
        CatalogSecurity::verifyAppBundle(unpacked, m_app.bundleID, attach());
    } catch (const std::exception&) {
        // A cancel stops the tools the verification runs, which makes it fail. Asking for the flag
        // first reports that as a cancellation and not as a bad bundle.
        checkCancelled();
        throw;
    }
    checkCancelled();

    // The three results are set together, after every check. finish may therefore take
    // m_verifiedPackage as the file whose checksum and contents were both accepted.
    m_stagedApp = unpacked;
    m_verifiedPackage = packageFile;
    m_checksumText = checksum;
}

QString InstallJob::unpackZip()
{
    const QString packageFile = packageFilePath();
    const CatalogSecurity::ToolResult result = CatalogSecurity::runTool(
        platform::toolPath(platform::Tool::ditto),
        { QStringLiteral("-x"), QStringLiteral("-k"), packageFile, m_stageFolder }, attach());
    // Asked before the exit status: a tool stopped by a cancel also ends with a non-zero status
    // and would otherwise be shown as a ditto failure.
    checkCancelled();
    if (result.status != 0) {
        throw QuorError(QStringLiteral("ditto failed: ") + result.output);
    }
    // The bundle may have another name than the catalog gives; placeStagedApp renames it to the
    // catalog's.
    return findAppBundle(m_stageFolder, m_app.appBundleName);
}

// Detaches an attached disk image on every way out of the disk-image step,
// a cancellation included. Best effort: the result is not looked at.
class DiskImageAttachment
{
public:
    explicit DiskImageAttachment(QString mountPoint)
        : m_mountPoint(std::move(mountPoint))
    {
    }
    ~DiskImageAttachment()
    {
        // Runs without the controller, so a cancel already under way cannot stop the detach. The
        // force option detaches the image even when a file on it is still open.
        runIgnoringResult(platform::Tool::hdiutil,
                          { QStringLiteral("detach"), m_mountPoint, QStringLiteral("-force") });
    }
    // A copy would detach the same mount point a second time.
    DiskImageAttachment(const DiskImageAttachment&) = delete;
    DiskImageAttachment& operator=(const DiskImageAttachment&) = delete;

private:
    QString m_mountPoint;
};

QString InstallJob::unpackDiskImage()
{
    const QString packageFile = packageFilePath();
    // The image is mounted inside the job folder, so it must be detached before that folder is
    // removed. The attachment below is a local of this method and is therefore gone long before
    // the job's destructor runs.
    const QString mountPoint = m_jobFolder->filePath(QStringLiteral("mnt"));
    if (::mkdir(nativePath(mountPoint).constData(), 0700) != 0 && errno != EEXIST) {
        platform::throwErrno(QStringLiteral("Could not create folder"), mountPoint, errno);
    }
    // The image's own checksum test is skipped with -noverify because installFullPackage has
    // already compared the SHA-256 of the whole file. With -nobrowse the volume does not show up
    // in the Finder.
    const CatalogSecurity::ToolResult attached = CatalogSecurity::runTool(
        platform::toolPath(platform::Tool::hdiutil),
        { QStringLiteral("attach"), packageFile, QStringLiteral("-nobrowse"), QStringLiteral("-readonly"),
          QStringLiteral("-noverify"), QStringLiteral("-mountpoint"), mountPoint },
        attach());
    // Once the attach has succeeded the detach is due, whatever comes next.
    std::optional<DiskImageAttachment> attachment;
    // Placed ahead of the cancellation point: a cancel that arrives just after a successful attach
    // throws there, and unwinding then detaches the image. A failed attach leaves nothing to
    // detach.
    if (attached.status == 0) {
        attachment.emplace(mountPoint);
    }
    checkCancelled();
    if (attached.status != 0) {
        throw QuorError(QStringLiteral("hdiutil attach failed: ") + attached.output);
    }
    const QString found = findAppBundle(mountPoint, m_app.appBundleName);
    const QString stagedBundle = pathInFolder(m_stageFolder, m_app.appBundleName);
    // The bundle has to be copied out, since the image is detached when this method returns. The
    // path handed back must therefore be the one in the stage, never `found`.
    const CatalogSecurity::ToolResult copied = CatalogSecurity::runTool(
        platform::toolPath(platform::Tool::ditto), { found, stagedBundle }, attach());
    checkCancelled();
    if (copied.status != 0) {
        throw QuorError(QStringLiteral("ditto from DMG failed: ") + copied.output);
    }
    return stagedBundle;
}

// ---- Common tail ------------------------------------------------------------------

void InstallJob::finish()
{
    if (!m_stagedApp) {
        throw QuorError(QStringLiteral("Internal error: missing staged bundle"));
    }
    // An own entry never takes the delta path, so by now installFullPackage has set the verified
    // package for it. The unpacked bundle served only for the verification; what gets saved is the
    // package itself.
    if (m_ownEntry && m_verifiedPackage) {
        stageOwnPackage();
        return;
    }
    placeStagedApp();
}

void InstallJob::stageOwnPackage()
{
    removeLeftovers();
    const QString destination = pathInFolder(installRootDirectory(), m_packageFileName);
    // A folder of that name is somebody's data, never ours to remove.
    if (isRealFolder(destination)) {
        throw QuorError(
            LocalizedText(QStringLiteral("Cannot save the package: a folder named \"") + m_packageFileName
                              + QStringLiteral("\" is in the way in ~/Applications/Zarvelline/."),
                          QStringLiteral("Невозможно сохранить пакет: в ~/Applications/Zarvelline/ уже есть "
                                         "папка «")
                              + m_packageFileName + QStringLiteral("».")));
    }
    // The copy is built beside the destination and renamed over the older
    // item, so the destination always holds one whole package.
    platform::TemporaryFolder scratch(QString::fromLatin1(platform::kMovingPrefix), installRootDirectory());
    const QString copy = scratch.filePath(m_packageFileName);
    // A real copy, as the job folder may be on another file system. A failure here leaves the
    // destination untouched, and the scratch folder is removed on the way out.
    platform::copyTree(*m_verifiedPackage, copy);
    ::chmod(nativePath(copy).constData(), 0644);
    // rename replaces an older file in one step but works only within one file system, which is
    // why the scratch folder was made in the install root.
    if (::rename(nativePath(copy).constData(), nativePath(destination).constData()) != 0) {
        platform::throwErrno(QStringLiteral("Could not save"), destination, errno);
    }
    runIgnoringResult(platform::Tool::xattr,
                      { QStringLiteral("-dr"), QStringLiteral("com.apple.quarantine"), destination });
    QuorAuditLog::record(QStringLiteral("SELF_UPDATE_STAGED"),
                         QStringLiteral("Verified ") + m_app.name + QLatin1Char(' ') + m_app.version
                             + QStringLiteral(" -> ") + destination);
    // Reported only after the rename, so a full bar means that the package is at its destination.
    progress(1);
    status(LocalizedText(QStringLiteral("Verified ") + m_app.name + QLatin1Char(' ') + m_app.version
                             + QStringLiteral(" saved to ~/Applications/Zarvelline/"),
                         QStringLiteral("Проверенный пакет ") + m_app.name + QLatin1Char(' ') + m_app.version
                             + QStringLiteral(" сохранён в ~/Applications/Zarvelline/")));
    platform::revealInFileManager(destination);
}

void InstallJob::placeStagedApp()
{
    step(LocalizedText(QStringLiteral("Installing to ~/Applications/Zarvelline/…"),
                       QStringLiteral("Установка в ~/Applications/Zarvelline/…")),
         kPlacingFraction);
    platform::seam::reached("placing");
    // Runs before this job makes its own temporary folders in the install and rollback
    // directories, so the sweep cannot take them for leftovers.
    removeLeftovers();
    const QString target = pathInFolder(installRootDirectory(), m_app.appBundleName);
    const QString rollbackCopy = pathInFolder(rollbackDirectory(), m_app.appBundleName);

    // The new bundle first comes onto the install root's file system under a
    // hidden name, so the swap below is renames only and the install path is
    // empty for one rename at most, however long a copy takes.
    platform::seam::reached("staging");
    platform::StagedItem staged(*m_stagedApp, installRootDirectory());
    // Once whole, the new bundle waits under its own name in a
    // ".quor_placing_" folder: a kill that leaves the install path empty
    // during the swap leaves a copy there that the next sweep can tell from
    // a half-made one and put in place.
    platform::seam::reached("readying");
    platform::TemporaryFolder ready(QString::fromLatin1(kPlacingPrefix), installRootDirectory());
    const QString newCopy = ready.filePath(m_app.appBundleName);
    // A rename inside the install root, so no data is copied. It also gives the bundle the
    // catalog's name, whatever it was called in the archive. Afterwards staged.path() names
    // nothing.
    if (::rename(nativePath(staged.path()).constData(), nativePath(newCopy).constData()) != 0) {
        platform::throwErrno(QStringLiteral("Could not move"), staged.path(), errno);
    }

    // The older rollback copy is set aside rather than deleted first, so a
    // placement that fails at any step leaves the installed copy and the
    // rollback copy as they were; it is deleted once the new bundle is in
    // place. Set aside under its own name inside a ".quor_replaced_" folder,
    // a copy that a crash strands there is put back by the next sweep.
    std::optional<platform::TemporaryFolder> setAside;
    // Acts only while the rollback place is free, so it cannot replace the copy just moved there.
    // The result of the rename is ignored because the caller is already reporting an error.
    const auto restoreSetAside = [&] {
        if (setAside && !platform::itemExists(rollbackCopy)) {
            ::rename(nativePath(setAside->filePath(m_app.appBundleName)).constData(),
                     nativePath(rollbackCopy).constData());
        }
    };
    // Say version 3 goes over 2 while 1 is the rollback copy: 1 is set aside, 2 becomes the
    // rollback copy, then 3 takes the install path. If that last move fails, 2 goes back to the
    // install path and 1 to the rollback place. With nothing installed the block is skipped and a
    // rollback copy stays where it is.
    if (platform::itemExists(target)) {
        if (platform::itemExists(rollbackCopy)) {
            setAside.emplace(QString::fromLatin1(kReplacedPrefix), rollbackDirectory());
            platform::seam::reached("settingAside");
            // If this fails, the installed copy has not been touched yet and the rollback copy is
            // still in its place, so there is nothing to undo.
            if (::rename(nativePath(rollbackCopy).constData(),
                         nativePath(setAside->filePath(m_app.appBundleName)).constData())
                != 0) {
                platform::throwErrno(QStringLiteral("Could not remove the older rollback copy"), rollbackCopy,
                                     errno);
            }
        }
        platform::seam::reached("keepingRollback");
        try {
            // Empties the install path until the move after "replacing" fills it again. Keep slow
            // work, and steps that may fail for other reasons, out of that gap.
            platform::moveIntoPlace(target, rollbackCopy);
        } catch (const std::exception&) {
            restoreSetAside();
            throw;
        }
    }
    platform::seam::reached("replacing");
    try {
        platform::moveIntoPlace(newCopy, target);
    } catch (const std::exception&) {
        // Undoes the moves in reverse: the rollback copy has to leave its place before
        // restoreSetAside can fill it. The test on the target keeps a bundle that did arrive from
        // being replaced.
        if (platform::itemExists(rollbackCopy) && !platform::itemExists(target)) {
            try {
                // An error during this undo is dropped on purpose, so that the caller sees why the
                // placement failed and not why the repair did.
                platform::moveIntoPlace(rollbackCopy, target);
                restoreSetAside();
            } catch (const std::exception&) {
            }
        }
        throw;
    }
    if (setAside) {
        // Renamed away first, so a half-removed copy is never taken back.
        platform::seam::reached("discarding");
        ::rename(nativePath(setAside->filePath(m_app.appBundleName)).constData(),
                 nativePath(setAside->filePath(QStringLiteral(".discarded"))).constData());
        // Destroying the folder object removes the folder with the oldest copy in it.
        setAside.reset();
    }
    platform::seam::reached("placed");
    // The tool is in place: nothing below can fail the install any more.
    runIgnoringResult(platform::Tool::xattr,
                      { QStringLiteral("-dr"), QStringLiteral("com.apple.quarantine"), target });
    // Refreshes the Launch Services entry of the bundle. The tool is looked for first, so a system
    // without it at this path just skips the step.
    if (isExecutableFile(platform::toolPath(platform::Tool::lsregister))) {
        runIgnoringResult(platform::Tool::lsregister, { QStringLiteral("-f"), target });
    }
    QuorAuditLog::record(QStringLiteral("INSTALL_OK"),
                         m_app.name + QStringLiteral(" v") + m_app.version + QStringLiteral(" (")
                             + m_app.bundleID + QStringLiteral(") sha256=") + m_checksumText.left(12)
                             + QStringLiteral("... channel=") + QuorChannels::rawValue(m_channel));
    progress(1);
    status(LocalizedText(QStringLiteral("Installed ") + m_app.name + QLatin1Char(' ') + m_app.version,
                         QStringLiteral("Установлено ") + m_app.name + QLatin1Char(' ') + m_app.version));
}

} // namespace

QString findAppBundle(const QString& folder, const QString& expectedName)
{
    // Tries the exact name first and falls back to the first .app folder in name order. Only the
    // top level of `folder` is searched, and links are refused in both passes.
    if (platform::isSingleSafeName(expectedName)) {
        const QString expected = pathInFolder(folder, expectedName);
        if (isRealFolder(expected)) {
            return expected;
        }
    }
    std::error_code error;
    // With an error code the constructor reports a failed open without throwing. Moving on to the
    // next entry in the loop below can still throw a std::filesystem exception.
    std::filesystem::directory_iterator listing(std::filesystem::path(nativePath(folder).toStdString()),
                                                error);
    if (error) {
        throw platform::PlatformError(QStringLiteral("Could not list \"%1\": %2")
                                          .arg(folder, QString::fromLocal8Bit(error.message().c_str())));
    }
    // Listings are sorted by name, so the same archive always gives the same bundle.
    QStringList names;
    for (const auto& entry : listing) {
        names.append(QFile::decodeName(entry.path().filename().native().c_str()));
    }
    // The file system gives entries in no fixed order. With "B.app" and "A.app" in the archive,
    // "A.app" is returned each time.
    std::sort(names.begin(), names.end());
    for (const QString& name : names) {
        if (platform::pathExtension(name) == QLatin1String("app")
            && isRealFolder(pathInFolder(folder, name))) {
            return pathInFolder(folder, name);
        }
    }
    throw QuorError(LocalizedText(QStringLiteral("No .app bundle found inside downloaded archive."),
                                  QStringLiteral("В архиве не найден пакет .app.")));
}

void installOrUpdate(const CatalogApp& app, QuorChannel channel, const QString& studioKey,
                     const QString& localFolderPath, const QString& lanServerURL,
                     const std::shared_ptr<QuorJobController>& controller, const StatusCallback& onStatus,
                     const ProgressCallback& onProgress, const TelemetryCallback& onTelemetry)
{
    // The job lives on the stack, so its cleanup runs on a normal return and on a throw alike. The
    // call blocks until the tool is placed or the package saved; failures and cancellations arrive
    // as exceptions.
    InstallJob job(app, channel, studioKey, localFolderPath, lanServerURL, controller, onStatus, onProgress,
                   onTelemetry);
    job.run();
}

} // namespace InstallerEngine
