/*
 * Turns the process arguments into one maintainer command or a start of the desktop application.
 * The entry scans a fixed table of flags, hands the whole argument list to the matching handler
 * and exits with the status it returns; the handlers pick their own operands out of that list by
 * flag name. They leave the real work to the catalog and delta code and turn its results and
 * exceptions into one prefixed line and a number. No application object is created here before a
 * command runs. Without a command flag, the desktop check decides between a refusal and the event
 * loop.
 */
#include "cli/main.h"

#include "app/ZarvellineQuorApp.h"
#include "config/QuorBuildConfig.h"
#include "core/CatalogSecurity.h"
#include "delta/DeltaEngine.h"
#include "platform/Bundle.h"
#include "platform/Files.h"
#include "platform/HttpClient.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <cstdio>
#include <cstdlib>

namespace {

// Every command prints exactly one line. A message that carries a tool's
// output may end in a line feed or hold several lines: trailing line breaks
// are dropped and inner ones become spaces.
void printLine(const QString& text)
{
    QString line = text;
    // For example, "first\nsecond\r\n" loses its last two characters here, then the inner line
    // feed becomes a space, so "first second" is printed with the single line feed added below.
    while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r'))) {
        line.chop(1);
    }
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// The command-line modes write nothing to stderr, not even Qt's own warnings.
void silentMessageHandler(QtMsgType, const QMessageLogContext&, const QString&)
{
}

// The usage of every command-line mode: each command's own usage line names
// its mode, and a start without a desktop lists them all.
constexpr const char* kSignUsage = "ZarvellineQuor --sign-catalog <catalog.json> --key <catalog_ed25519.key> "
                                   "--out <catalog.json.sig>";
constexpr const char* kVerifyUsage = "ZarvellineQuor --verify-catalog <url_or_path> [--sig <url_or_path>]";
constexpr const char* kMakeDeltaUsage
    = "ZarvellineQuor --make-delta --base <Old.app> --target <New.app> --out "
      "<out.delta.zip> [--min-version <ver>]";
constexpr const char* kTestDeltaUsage
    = "ZarvellineQuor --test-delta --base <Old.app> --delta <file.delta.zip> "
      "--expected-bundle-id <id>";

QString usageLine(const char* usage)
{
    return QStringLiteral("Usage: ") + QString::fromUtf8(usage);
}

// Started as the desktop application where there is no desktop: constructing
// the application would only abort inside the window system. Say what the
// portal needs instead, and what the executable can do without one.
[[noreturn]] void refuseHeadlessStart()
{
    const QString text
        = QStringLiteral("Zarvelline Quor needs a desktop session: no display was found (DISPLAY and "
                         "WAYLAND_DISPLAY are not set).\nWithout one, these command-line modes work:\n"
                         "  ZarvellineQuor --version\n  ")
        + QString::fromUtf8(kSignUsage) + QStringLiteral("\n  ") + QString::fromUtf8(kVerifyUsage)
        + QStringLiteral("\n  ") + QString::fromUtf8(kMakeDeltaUsage) + QStringLiteral("\n  ")
        + QString::fromUtf8(kTestDeltaUsage) + QLatin1Char('\n');
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    // The same status as a usage error, so a script sees 2 whenever the process was started in a
    // way that cannot work.
    std::exit(2);
}

} // namespace

namespace CLI {

// The lookup does not know which words are flags: in "--key --out x" the value of "--key" is
// "--out". A flag given twice yields the value after its first occurrence.
std::optional<QString> value(const QString& flag, const QStringList& args)
{
    const qsizetype at = args.indexOf(flag);
    if (at < 0 || at + 1 >= args.size()) {
        return std::nullopt;
    }
    return args[at + 1];
}

QString versionLine()
{
    // The compiled-in numbers stand when the process runs outside a bundle or the bundle's
    // property list cannot be read. Each of the two is replaced on its own, so a list with only
    // one of the keys gives a mixed line.
    QString shortVersion = QString::fromUtf8(quor::build::kFallbackShortVersion);
    QString build = QString::fromUtf8(quor::build::kFallbackBuild);
    const QString bundle = platform::runningBundlePath();
    if (!bundle.isEmpty()) {
        if (const auto info = platform::readInfoPlist(bundle)) {
            shortVersion = info->string(QStringLiteral("CFBundleShortVersionString")).value_or(shortVersion);
            build = info->string(QStringLiteral("CFBundleVersion")).value_or(build);
        }
    }
    return QStringLiteral("Zarvelline Quor ") + shortVersion + QStringLiteral(" (") + build
        + QLatin1Char(')');
}

// The command flag itself carries the first operand, so "--sign-catalog" as the last argument
// counts as a missing catalog. Returns 2 for a missing operand, 1 when signing throws and 0 once
// the signature is written.
int signCatalog(const QStringList& args)
{
    const auto catalog = value(QStringLiteral("--sign-catalog"), args);
    const auto key = value(QStringLiteral("--key"), args);
    const auto out = value(QStringLiteral("--out"), args);
    if (!catalog || !key || !out) {
        printLine(usageLine(kSignUsage));
        return 2;
    }
    try {
        CatalogSecurity::signManifest(*catalog, *key, *out);
    } catch (const std::exception& error) {
        printLine(QStringLiteral("SIGN_ERROR: ") + localizedDescription(error));
        return 1;
    }
    printLine(QStringLiteral("SIGNED_OK=") + *out);
    return 0;
}

namespace {

QByteArray readAddress(const QUrl& url)
{
    // The client's default idle time-outs; every redirect hop must pass the
    // same URL policy as the address itself.
    platform::http::Policy policy;
    policy.addressRule = [](const QUrl& hop) { CatalogSecurity::validateAllowedURL(hop); };
    return platform::http::get(url, policy).body;
}

} // namespace

// The exit status tells the outcomes apart: 0 verified, 1 when something could not be read,
// decoded or checked, 2 for a missing operand or malformed URL, 3 for a bad signature, 4 for
// another team. Scripts can depend on these numbers, so keep them distinct.
int verifyCatalog(const QStringList& args)
{
    const auto catalogLocation = value(QStringLiteral("--verify-catalog"), args);
    if (!catalogLocation) {
        printLine(usageLine(kVerifyUsage));
        return 2;
    }
    // Without "--sig", a catalog at "dir/catalog.json" is paired with "dir/catalog.json.sig".
    const QString signatureLocation
        = value(QStringLiteral("--sig"), args).value_or(*catalogLocation + QStringLiteral(".sig"));

    QByteArray catalogBytes;
    QByteArray signatureBytes;
    try {
        if (catalogLocation->startsWith(QLatin1String("https://"))) {
            const QUrl catalogURL(*catalogLocation, QUrl::StrictMode);
            const QUrl signatureURL(signatureLocation, QUrl::StrictMode);
            if (!catalogURL.isValid() || !signatureURL.isValid()) {
                printLine(QStringLiteral("VERIFY_ERROR: invalid URL"));
                return 2;
            }
            // Judged in their text form, so a refusal names them as written.
            CatalogSecurity::validateAllowedURL(*catalogLocation);
            // Both addresses are judged before the first request, so a refused signature address
            // means that the catalog is not fetched either.
            CatalogSecurity::validateAllowedURL(signatureLocation);
            catalogBytes = readAddress(catalogURL);
            signatureBytes = readAddress(signatureURL);
        } else {
            catalogBytes = platform::readWholeFile(*catalogLocation);
            signatureBytes = platform::readWholeFile(signatureLocation);
        }
    } catch (const std::exception& error) {
        printLine(QStringLiteral("VERIFY_ERROR: ") + localizedDescription(error));
        return 1;
    }

    // Starts out holding an empty manifest, the variant's first alternative, which would read as
    // success. It must not be looked at unless the assignment below completed; the catch returns
    // for that reason.
    CatalogSecurity::CatalogVerification outcome;
    try {
        outcome = CatalogSecurity::verifyCatalog(catalogBytes, signatureBytes);
    } catch (const std::exception& error) {
        printLine(QStringLiteral("VERIFY_ERROR: ") + localizedDescription(error));
        return 1;
    }
    if (std::holds_alternative<CatalogSecurity::PinnedKeyUnusable>(outcome)) {
        printLine(QStringLiteral("VERIFY_ERROR: ")
                  + QString::fromUtf8(CatalogSecurity::kPinnedKeyUnusableMessage));
        return 1;
    }
    if (std::holds_alternative<CatalogSecurity::SignatureInvalid>(outcome)) {
        printLine(QStringLiteral("VERIFY_FAILED: invalid Ed25519 signature"));
        return 3;
    }
    if (const auto* mismatch = std::get_if<CatalogSecurity::TeamMismatch>(&outcome)) {
        printLine(QStringLiteral("VERIFY_FAILED: Team ID mismatch (") + mismatch->teamID + QLatin1Char(')'));
        return 4;
    }
    // The manifest is the one alternative left after the three tests above. A new alternative in
    // the variant needs its own branch before this, or std::get throws outside any handler.
    const auto& manifest = std::get<CatalogManifest>(outcome);
    printLine(QStringLiteral("CATALOG_VERIFIED_OK apps=") + QString::number(manifest.apps.size())
              + QStringLiteral(" teamID=") + manifest.teamID + QStringLiteral(" generatedAt=")
              + manifest.generatedAt);
    return 0;
}

int makeDelta(const QStringList& args)
{
    const auto base = value(QStringLiteral("--base"), args);
    const auto target = value(QStringLiteral("--target"), args);
    const auto out = value(QStringLiteral("--out"), args);
    if (!base || !target || !out) {
        printLine(usageLine(kMakeDeltaUsage));
        return 2;
    }
    // The one optional operand: when it is absent, the engine receives an empty string as the
    // minimum version.
    const QString minVersion = value(QStringLiteral("--min-version"), args).value_or(QString());
    DeltaBuildReport report;
    try {
        report = DeltaEngine::makeDelta(*base, *target, *out, minVersion);
    } catch (const std::exception& error) {
        printLine(QStringLiteral("DELTA_ERROR: ") + localizedDescription(error));
        return 1;
    }
    printLine(QStringLiteral("DELTA_OK path=") + report.zipURL + QStringLiteral(" sha256=") + report.sha256
              + QStringLiteral(" sizeBytes=") + QString::number(report.sizeBytes)
              + QStringLiteral(" changed=") + QString::number(report.changedCount)
              + QStringLiteral(" removed=") + QString::number(report.removedCount)
              + QStringLiteral(" unchanged=") + QString::number(report.unchangedCount));
    return 0;
}

// Applies the patch to the base in a temporary folder and puts the result through the same bundle
// gate, without writing to a place the caller names. The base path is made absolute and cleaned
// first, because "Old.app/" would otherwise have an empty file name; "." inside "/x/Old.app" also
// gives "Old.app".
int testDelta(const QStringList& args)
{
    const auto base = value(QStringLiteral("--base"), args);
    const auto delta = value(QStringLiteral("--delta"), args);
    const auto bundleID = value(QStringLiteral("--expected-bundle-id"), args);
    if (!base || !delta || !bundleID) {
        printLine(usageLine(kTestDeltaUsage));
        return 2;
    }
    // The bundle folder's own name, also for "Old.app/" or ".".
    const QString baseName = QFileInfo(QDir::cleanPath(QFileInfo(*base).absoluteFilePath())).fileName();
    // Declared outside the try block because the staged bundle it is read from is gone once the
    // block ends.
    QString version;
    try {
        // The test folder is made with its intermediate folders; a failure
        // here shows in the folder's own creation just below.
        QDir().mkpath(platform::temporaryDirectory());
        // Removed with the stage inside it on every way out.
        const platform::TemporaryFolder testFolder(QStringLiteral("quor_delta_test_"));
        const QString stage = testFolder.filePath(baseName);
        DeltaEngine::applyDelta(*delta, *base, stage, *bundleID, baseName, nullptr);
        // The gate runs on the rebuilt bundle, so it must follow the patching; a rejection ends in
        // the catch below with status 1.
        CatalogSecurity::verifyAppBundle(stage, *bundleID);
        const auto info = platform::readInfoPlist(stage);
        // A missing property list or version key does not fail the test; the success line then
        // shows "?".
        version = info
            ? info->string(QStringLiteral("CFBundleShortVersionString")).value_or(QStringLiteral("?"))
            : QStringLiteral("?");
    } catch (const std::exception& error) {
        printLine(QStringLiteral("DELTA_VERIFY_ERROR: ") + localizedDescription(error));
        return 1;
    }
    printLine(QStringLiteral("DELTA_VERIFY_OK bundleID=") + *bundleID + QStringLiteral(" version=")
              + version);
    return 0;
}

} // namespace CLI

void EntryPoint::main(int argc, char** argv)
{
    // Holds the program's own path as its first element, since the loop starts at 0.
    QStringList args;
    for (int i = 0; i < argc; ++i) {
        args.append(QString::fromLocal8Bit(argv[i]));
    }
    using Handler = int (*)(const QStringList&);
    // Table order decides, not the order on the command line: "--make-delta --version" prints the
    // version, as that entry comes first. A null handler marks the version entry, which takes no
    // operands. A new command needs a row here.
    const std::pair<const char*, Handler> commands[] = {
        { "--version", nullptr },
        { "--sign-catalog", CLI::signCatalog },
        { "--verify-catalog", CLI::verifyCatalog },
        { "--make-delta", CLI::makeDelta },
        { "--test-delta", CLI::testDelta },
    };
    for (const auto& [flag, handler] : commands) {
        if (!args.contains(QString::fromLatin1(flag))) {
            continue;
        }
        // Installed only once a command has matched, so the desktop application keeps Qt's normal
        // messages.
        qInstallMessageHandler(silentMessageHandler);
        if (handler == nullptr) {
            printLine(CLI::versionLine());
            std::exit(0);
        }
        // The handler has returned by now, so its locals, the temporary test folder among them,
        // are already destroyed; std::exit would not unwind them.
        std::exit(handler(args));
    }
    if (!ZarvellineQuorApp::desktopSessionAvailable(args)) {
        refuseHeadlessStart();
    }
    // std::exit does not unwind this frame, so the list would otherwise stay allocated for as long
    // as the application runs. The application gets the original argc and argv instead.
    args.clear();
    std::exit(ZarvellineQuorApp::run(argc, argv));
}

int main(int argc, char** argv)
{
    // Does not return, so no status is returned from here.
    EntryPoint::main(argc, argv);
}
