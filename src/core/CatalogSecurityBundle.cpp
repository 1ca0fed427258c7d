// File hashing and the app-bundle trust gate of CatalogSecurity.

#include "config/QuorBuildConfig.h"
#include "core/CatalogSecurity.h"
#include "core/Localization.h"
#include "platform/Bundle.h"
#include "platform/Files.h"
#include "platform/PlatformError.h"
#include "platform/Sha256.h"
#include "platform/ToolPaths.h"
#include "platform/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace CatalogSecurity {

namespace {

// One mebibyte, 1024 x 1024 bytes. It is both the size of the buffer a hash allocates and the
// amount read between two cancellation probes.
constexpr size_t kHashChunkSize = 1048576;

// Fills `buffer` up to `capacity` bytes, stopping early only at the end of the
// file, so a chunk is always whole and the number of probes depends on the
// file's size alone.
size_t readChunk(int fd, char* buffer, size_t capacity, const QString& path)
{
    // read() may hand over fewer bytes than asked for, so the loop goes on at buffer + filled
    // until the chunk is full. A result below `capacity` means the file ended, and 0 means nothing
    // was left to read.
    size_t filled = 0;
    while (filled < capacity) {
        const ssize_t n = ::read(fd, buffer + filled, capacity - filled);
        if (n < 0) {
            // A signal interrupted the call before it transferred any data, so nothing is lost by
            // repeating the same read.
            if (errno == EINTR) {
                continue;
            }
            platform::throwErrno(QStringLiteral("Could not read"), path, errno);
        }
        if (n == 0) {
            break;
        }
        filled += size_t(n);
    }
    return filled;
}

// The name of every entry directly inside `folder`, hidden ones included,
// sorted by name; nullopt when the folder cannot be listed.
std::optional<QStringList> listFolder(const QString& folder)
{
    // An empty list stands for a folder that was read and holds nothing, nullopt for one that was
    // not read. QDir::System adds broken links and special files such as sockets.
    QDir dir(folder);
    if (!dir.exists() || !dir.isReadable()) {
        return std::nullopt;
    }
    return dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

[[noreturn]] void reject(const QString& auditDetails, const LocalizedText& message)
{
    // Recorded before the throw, so a refusal reaches the audit log even if a caller swallows the
    // error.
    QuorAuditLog::record(QStringLiteral("SECURITY_REJECT"), auditDetails);
    throw QuorError(message);
}

// A tool's failure: the prefix is translated, the tool's own output is not.
LocalizedText toolFailureMessage(const QString& prefixEN, const QString& prefixRU, const QString& output)
{
    // The prefix is joined to the output only after its Georgian form is derived. Translating the
    // joined text would make the tool's variable output part of the lookup.
    return LocalizedText(prefixEN, prefixRU).followedBy(output);
}

} // namespace

// Needs at least one line with the prefix, and the whole rest of each such line must equal `team`,
// case included. With team "AAA", "TeamIdentifier=AAA" passes, while "TeamIdentifier=AAAB", a
// second line naming another team, or output without such a line gives false.
bool namesTeamIdentifier(const QString& codesignDetails, const QString& team)
{
    static const QString kPrefix = QStringLiteral("TeamIdentifier=");
    bool found = false;
    for (QString line : codesignDetails.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        // Only a line that begins with the prefix counts, so the same words further along a line,
        // for instance inside a printed path, are not taken for the signer.
        if (!line.startsWith(kPrefix)) {
            continue;
        }
        if (QStringView(line).mid(kPrefix.size()) != team) {
            return false;
        }
        found = true;
    }
    return found;
}

QString sha256Hex(const QString& filePath, const std::function<bool()>& isCancelled)
{
    // O_CLOEXEC keeps a tool started by another thread during the hashing from inheriting this
    // descriptor.
    const platform::UniqueFd file(::open(QFile::encodeName(filePath).constData(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        platform::throwErrno(QStringLiteral("Could not open"), filePath, errno);
    }
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    platform::Sha256 digest;
    const std::unique_ptr<char[]> buffer(new char[kHashChunkSize]);
    for (;;) {
        // Asked before each chunk and once more before the empty read that ends the file: 2.5 MiB
        // make three chunks and four probes. An empty function tests false and so never cancels.
        if (isCancelled && isCancelled()) {
            throw QuorError::cancelled();
        }
        const size_t length = readChunk(file.get(), buffer.get(), kHashChunkSize, filePath);
        // An empty file stops here on the first pass, and the result is the digest of zero bytes
        // rather than an error.
        if (length == 0) {
            break;
        }
        digest.update(buffer.get(), length);
    }
    return digest.finalHex();
}

// Returns normally only when no check has refused the bundle; a refusal leaves through reject(),
// which throws. The checks on files and the Info.plist come first, so a bundle they refuse never
// starts an external tool. `onProcess` goes along with each tool run.
void verifyAppBundle(const QString& appPath, const QString& expectedBundleID,
                     const ProcessHandOver& onProcess)
{
    QString path = QFileInfo(appPath).absoluteFilePath();
    // With a trailing slash QFileInfo::fileName() would be empty, and the messages would name no
    // bundle: "/tmp/Tool.app/" becomes "/tmp/Tool.app". The size test leaves the root "/" as it
    // is.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    const QString bundle = QFileInfo(path).fileName();
    const QString contents = path + QStringLiteral("/Contents/");
    const QString team = QString::fromLatin1(quor::build::kTeamID);

    // 1. Zero-Daemon: nothing that could start the tool in the background.
    static const char* const kPersistenceFolders[] = {
        "Library/LaunchDaemons", "Library/LaunchAgents",     "Library/LaunchServices",
        "Library/LoginItems",    "Library/SystemExtensions",
    };
    // The presence of one of these paths is enough for a refusal; what it contains is not looked
    // at.
    for (const char* relative : kPersistenceFolders) {
        const QString folder = QLatin1String(relative);
        if (platform::fileExists(contents + folder)) {
            reject(
                QStringLiteral("Forbidden persistence component ") + folder + QStringLiteral(" inside ")
                    + bundle,
                LocalizedText(
                    QStringLiteral("Security check rejected app: contains forbidden background persistence "
                                   "folder (")
                        + folder + QStringLiteral(")."),
                    QStringLiteral("Проверка безопасности отклонила приложение: обнаружен запрещённый "
                                   "компонент автозапуска (")
                        + folder + QStringLiteral(").")));
        }
    }

    // 2. No installer packages at the bundle's top level.
    if (const auto entries = listFolder(path)) {
        // Names alone decide, and only those directly inside the bundle: a folder with a matching
        // extension is refused like a file, and lower-casing makes "Setup.PKG" count as well.
        for (const QString& entry : *entries) {
            const QString extension = platform::pathExtension(entry).toLower();
            if (extension == QLatin1String("pkg") || extension == QLatin1String("mpkg")) {
                reject(
                    QStringLiteral("Forbidden installer package ") + entry + QStringLiteral(" inside ")
                        + bundle,
                    LocalizedText(
                        QStringLiteral("Security check rejected app: embedded installer package (") + entry
                            + QStringLiteral(") is not allowed."),
                        QStringLiteral("Проверка безопасности отклонила приложение: встроенные установщики (")
                            + entry + QStringLiteral(") запрещены.")));
            }
        }
    }

    // 3. The bundle is the tool the caller expects.
    const auto info = platform::readInfoPlist(path);
    // An Info.plist that yielded nothing and one without the identifier key both end as nullopt,
    // which the next test refuses.
    const std::optional<QString> identifier
        = info ? info->string(QStringLiteral("CFBundleIdentifier")) : std::nullopt;
    // The empty case must be tested first, because the comparison dereferences the optional.
    // Letter case is ignored. Since reject() does not return, `identifier` holds a value from here
    // on, and the final audit entry relies on that.
    if (!identifier || identifier->toLower() != expectedBundleID.toLower()) {
        const QString found = identifier.value_or(QStringLiteral("unknown"));
        reject(QStringLiteral("Bundle ID mismatch for ") + bundle + QStringLiteral(": expected ")
                   + expectedBundleID + QStringLiteral(", got ") + found,
               LocalizedText(
                   QStringLiteral("Security check rejected app: Bundle ID mismatch (expected ")
                       + expectedBundleID + QStringLiteral(", got ") + found + QStringLiteral(")."),
                   QStringLiteral("Проверка безопасности отклонила приложение: неверный Bundle ID (ожидался ")
                       + expectedBundleID + QStringLiteral(", получен ") + found + QStringLiteral(").")));
    }

    // 4. A valid code signature over the whole bundle.
    const QString codesign = platform::toolPath(platform::Tool::codesign);
    // --deep takes in nested code and --strict tightens the validation. The path is absolute, so
    // it starts with a slash and cannot be read as an option.
    const ToolResult signature = runTool(
        codesign, { QStringLiteral("--verify"), QStringLiteral("--deep"), QStringLiteral("--strict"), path },
        onProcess);
    // The exit status alone decides; the output only explains the refusal in the log and the
    // message.
    if (signature.status != 0) {
        reject(QStringLiteral("codesign --verify failed for ") + bundle + QStringLiteral(": ")
                   + signature.output,
               toolFailureMessage(QStringLiteral("Code signature verification failed: "),
                                  QStringLiteral("Ошибка проверки подписи кода: "), signature.output));
    }

    // 5. Signed by the expected team. The status of the details run is not
    // looked at; its TeamIdentifier line must carry exactly our team.
    const ToolResult details = runTool(codesign, { QStringLiteral("-dvvv"), path }, onProcess);
    // The previous step shows that the signature is intact, not whose it is: another developer's
    // valid signature gets this far. codesign prints these details on standard error, so the
    // comparison depends on ToolResult's output including that stream.
    if (!namesTeamIdentifier(details.output, team)) {
        reject(QStringLiteral("TeamIdentifier mismatch for ") + bundle,
               LocalizedText(
                   QStringLiteral("Security check rejected app: TeamIdentifier mismatch (expected ") + team
                       + QStringLiteral(")"),
                   QStringLiteral("Проверка безопасности отклонила приложение: неверный TeamIdentifier "
                                  "(ожидался ")
                       + team + QStringLiteral(")")));
    }

    // 6. The platform's notarization assessment.
    const ToolResult assessment = runTool(platform::toolPath(platform::Tool::spctl),
                                          { QStringLiteral("--assess"), QStringLiteral("--type"),
                                            QStringLiteral("execute"), QStringLiteral("--verbose=2"), path },
                                          onProcess);
    // Gatekeeper's answer is the exit status too; --verbose=2 only adds detail to the text quoted
    // below.
    if (assessment.status != 0) {
        reject(QStringLiteral("spctl notarization failed for ") + bundle + QStringLiteral(": ")
                   + assessment.output,
               toolFailureMessage(QStringLiteral("Gatekeeper notarization check failed: "),
                                  QStringLiteral("Проверка нотаризации Apple не пройдена: "),
                                  assessment.output));
    }

    // 7. Passed.
    QuorAuditLog::record(QStringLiteral("BUNDLE_VERIFIED"),
                         bundle + QStringLiteral(" (") + *identifier
                             + QStringLiteral(") passed Zero-Daemon, codesign, TeamID=") + team
                             + QStringLiteral(", and spctl notarization"));
}

} // namespace CatalogSecurity
