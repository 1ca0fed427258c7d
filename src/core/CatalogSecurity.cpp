/*
 * Makes the decisions that come before a catalog, an address or a network peer is accepted, on top
 * of its own error type, audit log and Base64 codec. A catalog passes verifyCatalog in a fixed
 * order: pinned key, Base64 signature, Ed25519 check over the raw bytes, decoding, team ID. A
 * typed LAN address is judged as written and as parsed, and the address a request connects to has
 * a test of its own; a LAN refusal writes its audit line before it throws QuorError. Log writes
 * share one mutex, taken in record. Tool runs hand back status and decoded text for the caller to
 * judge.
 */
#include "core/CatalogSecurity.h"

#include "core/Localization.h"
#include "core/QuorBuildConfig.h"
#include "platform/Files.h"
#include "platform/PlatformError.h"
#include "platform/Process.h"
#include "platform/TestSeam.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- QuorError ----------------------------------------------------------------

QuorError::QuorError(QString message)
    : QuorError(std::move(message), false)
{
}

// Members are initialised in the order the class declares them, so m_message has to be declared
// before m_utf8: the UTF-8 copy reads the member because the parameter has already been moved
// from.
QuorError::QuorError(QString message, bool isCancellation)
    : m_message(std::move(message))
    , m_isCancellation(isCancellation)
    , m_utf8(m_message.toStdString())
{
}

QuorError QuorError::cancelled()
{
    // The text depends on the language, so a cancellation has to be recognised by the flag set
    // here, through isCancellation, and not by comparing messages.
    return QuorError(localized(QStringLiteral("Cancelled by user"), QStringLiteral("Отменено пользователем")),
                     true);
}

QString localizedDescription(const std::exception& error)
{
    // The pointer form of dynamic_cast gives null for another exception type instead of throwing.
    // Such an exception falls through to what(), whose bytes are read as UTF-8.
    if (const auto* quor = dynamic_cast<const QuorError*>(&error)) {
        return quor->message();
    }
    return QString::fromUtf8(error.what());
}

bool isCancellation(const std::exception& error)
{
    // An exception of an unrelated type gives null here and counts as an ordinary failure.
    const auto* quor = dynamic_cast<const QuorError*>(&error);
    return quor != nullptr && quor->isCancellation();
}

// ---- QuorAuditLog -------------------------------------------------------------

namespace QuorAuditLog {

namespace {

// Rotation starts above 2 MiB and keeps the newest 1 MiB. The gap between the two means that about
// another 1 MiB has to be logged before the file is rewritten again; equal values would rewrite it
// on nearly every record.
constexpr qint64 kRotateAbove = 2'097'152;
constexpr qint64 kKeepBytes = 1'048'576;

std::mutex& logMutex()
{
    // A function-local static is constructed on first use, and thread-safely, so logging also
    // works from code that runs during static initialisation.
    static std::mutex mutex;
    return mutex;
}

QString logFolder()
{
    return platform::homeDirectory() + QStringLiteral("/Library/Logs/Zarvelline Quor");
}

void rotateIfNeeded(const QString& file)
{
    struct stat info
    {
    };
    // A file that cannot be examined, such as one that does not exist yet, is left to
    // appendOrCreate. A log of exactly kRotateAbove bytes is not rotated yet.
    if (::stat(QFile::encodeName(file).constData(), &info) != 0 || info.st_size <= kRotateAbove) {
        return;
    }
    try {
        const QByteArray whole = platform::readWholeFile(file);
        // The cut is made by byte count, so the oldest line that remains can start in its middle.
        platform::writeFileAtomically(file, whole.right(kKeepBytes));
    } catch (const std::exception&) {
        // The log never fails its caller; a failed rotation leaves the file as it was.
    }
}

void appendOrCreate(const QString& file, const QByteArray& line)
{
    // Opening fails on a symbolic link at the log's own name because of O_NOFOLLOW. That error is
    // not ENOENT, so the line is dropped and the link is neither followed nor replaced.
    const QByteArray name = QFile::encodeName(file);
    // Never O_CREAT here: an existing log that cannot be opened loses the line
    // rather than being replaced by a fresh file.
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        qint64 done = 0;
        // write may accept only part of the line, so the loop continues from the first unwritten
        // byte. An interrupted call is repeated; another error ends the loop and gives up the rest
        // of the line.
        while (done < line.size()) {
            const ssize_t n = ::write(fd, line.constData() + done, size_t(line.size() - done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += n;
        }
        ::close(fd);
        return;
    }
    // errno is still the one left by open, so no call may be put between the two. Only a missing
    // file goes on to be created, with this line as its first content.
    if (errno != ENOENT) {
        return;
    }
    try {
        platform::writeFileAtomically(file, line);
    } catch (const std::exception&) {
    }
}

} // namespace

QString logFilePath()
{
    return logFolder() + QStringLiteral("/audit.log");
}

void record(const QString& event, const QString& details)
{
    // Held to the end of the function, so that within this process no other thread can append
    // between the rotation's read and its rewrite and lose its line. The lock serves this process
    // alone.
    std::lock_guard guard(logMutex());
    QDir().mkpath(logFolder());
    const QString file = logFilePath();
    // Rotation comes before the append, so the new line is not part of what gets cut, and the file
    // can exceed the limit by one record until the next call.
    rotateIfNeeded(file);
    const QString timestamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    QString flat = details;
    // Details can hold a tool's output of several lines; joining them with spaces keeps one record
    // on one line.
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString line = QLatin1Char('[') + timestamp + QStringLiteral("] [") + event + QStringLiteral("] ")
        + flat + QLatin1Char('\n');
    appendOrCreate(file, line.toUtf8());
}

} // namespace QuorAuditLog

// ---- Base64 -------------------------------------------------------------------

namespace Base64 {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the 6-bit value of a Base64 character, or -1 for one outside the alphabet. '=' is outside
// it too, so decodeStrict has to deal with padding before it calls this.
int sextet(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}
} // namespace

// Turns each three bytes into four characters and pads the last group with '='. The reserved size
// rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. Empty input gives empty
// output.
QByteArray encode(const QByteArray& bytes)
{
    QByteArray out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    qsizetype i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out.append(kAlphabet[(v >> 18) & 63]).append(kAlphabet[(v >> 12) & 63]);
        out.append(kAlphabet[(v >> 6) & 63]).append(kAlphabet[v & 63]);
    }
    const qsizetype rest = bytes.size() - i;
    // One leftover byte fills two characters, the second with four zero bits at its end. For 0x01,
    // v is 0x010000, the values are 0 and 16, and the result is "AQ==".
    if (rest == 1) {
        const unsigned v = data[i] << 16;
        out.append(kAlphabet[(v >> 18) & 63]).append(kAlphabet[(v >> 12) & 63]).append("==");
    } else if (rest == 2) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
        out.append(kAlphabet[(v >> 18) & 63]).append(kAlphabet[(v >> 12) & 63]);
        out.append(kAlphabet[(v >> 6) & 63]).append('=');
    }
    return out;
}

// Accepts only what encode could have produced, so a byte string has a single accepted spelling.
// White space is refused as well, which is why callers trim text read from files first. Empty text
// decodes to an empty array and not to nullopt, so callers that need a certain length check it
// themselves.
std::optional<QByteArray> decodeStrict(const QByteArray& text)
{
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    QByteArray out;
    out.reserve(text.size() / 4 * 3);
    for (qsizetype i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int s[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding counts only in the last two places of the last group; elsewhere '=' reaches
            // sextet and is refused there. The zero stored for it keeps v well defined.
            if (c == '=' && last && k >= 2) {
                s[k] = 0;
                ++padding;
                continue;
            }
            if (padding > 0) {
                return std::nullopt; // data after padding
            }
            s[k] = sextet(c);
            if (s[k] < 0) {
                return std::nullopt;
            }
        }
        if (padding == 1 && text[i + 3] != '=') {
            return std::nullopt;
        }
        // Joins the four 6-bit values into 24 bits. "AQ==" gives 0, 16, 0, 0, so v is 0x010000 and
        // the single byte 0x01 comes out. "AR==" gives v = 0x011000; its low 16 bits are not zero,
        // so the check below refuses it instead of reading it as 0x01 too.
        const unsigned v
            = (unsigned(s[0]) << 18) | (unsigned(s[1]) << 12) | (unsigned(s[2]) << 6) | unsigned(s[3]);
        // Canonical form only: the bits that padding leaves over must be zero.
        if ((padding == 1 && (v & 0xFF) != 0) || (padding == 2 && (v & 0xFFFF) != 0)) {
            return std::nullopt;
        }
        out.append(char((v >> 16) & 0xFF));
        if (padding < 2) {
            out.append(char((v >> 8) & 0xFF));
        }
        if (padding < 1) {
            out.append(char(v & 0xFF));
        }
    }
    return out;
}

} // namespace Base64

// ---- CatalogSecurity ----------------------------------------------------------

namespace CatalogSecurity {

namespace {

// Lets unique_ptr release the OpenSSL object on every way out, early returns and exceptions
// included.
struct PkeyDeleter
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter
{
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// White space and line ends in the Unicode sense, at both ends only.
QString trimmedUnicode(const QString& text)
{
    return text.trimmed();
}

} // namespace

QByteArray ed25519Sign(const QByteArray& rawPrivateKey, const QByteArray& message)
{
    PkeyPtr key(EVP_PKEY_new_raw_private_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(rawPrivateKey.constData()),
        size_t(rawPrivateKey.size())));
    // OpenSSL refuses a raw key of the wrong length by returning null, so this is also where a
    // decoded key that is not 32 bytes long ends up.
    if (!key) {
        throw platform::PlatformError(platform::openSSLErrorMessage(
            QStringLiteral("Invalid Ed25519 private key (%1 bytes, expected 32)").arg(rawPrivateKey.size())));
    }
    MdCtxPtr ctx(EVP_MD_CTX_new());
    size_t length = 64;
    QByteArray signature(64, Qt::Uninitialized);
    // Ed25519 does its own hashing, so the digest argument stays null, and OpenSSL signs with it
    // only in the one-shot call, not through update calls. `length` goes in as the buffer's
    // capacity and comes out as the signature's size.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                          reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()))
            != 1) {
        throw platform::PlatformError(
            platform::openSSLErrorMessage(QStringLiteral("Ed25519 signing failed")));
    }
    signature.resize(qsizetype(length));
    return signature;
}

bool ed25519Verify(const QByteArray& rawPublicKey, const QByteArray& message, const QByteArray& signature)
{
    // Checked first because the calls below pass the constants 32 and 64, not the arrays' sizes; a
    // shorter array would be read past its end.
    if (rawPublicKey.size() != 32 || signature.size() != 64) {
        return false;
    }
    PkeyPtr key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(rawPublicKey.constData()), 32));
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                    64, reinterpret_cast<const unsigned char*>(message.constData()),
                                    size_t(message.size()));
    // EVP_DigestVerify gives 1 for a match, 0 for a mismatch and can be negative on other errors,
    // so testing for non-zero would take an error for a match.
    return ok == 1;
}

void signManifest(const QString& manifestPath, const QString& keyPath, const QString& outSigPath)
{
    const QByteArray catalog = platform::readWholeFile(manifestPath);
    // A key file usually ends in a line feed, which decodeStrict would refuse.
    const QString keyText = trimmedUnicode(QString::fromUtf8(platform::readWholeFile(keyPath)));
    const auto key = Base64::decodeStrict(keyText.toUtf8());
    if (!key) {
        throw QuorError(QStringLiteral("Failed to decode Ed25519 private key base64"));
    }
    const QByteArray signature = ed25519Sign(*key, catalog);
    // A 64-byte signature becomes 88 characters and a line feed; verifyCatalog trims that line
    // feed before it decodes.
    platform::writeFileAtomically(outSigPath, Base64::encode(signature) + '\n');
}

CatalogVerification verifyCatalog(const QByteArray& catalogBytes, const QByteArray& signatureBytes)
{
    // The compiled-in key and team are passed explicitly, so both overloads go through the same
    // steps.
    return verifyCatalog(catalogBytes, signatureBytes, QByteArray(quor::build::kPinnedEd25519PublicKey),
                         QString::fromUtf8(quor::build::kTeamID));
}

CatalogVerification verifyCatalog(const QByteArray& catalogBytes, const QByteArray& signatureBytes,
                                  const QByteArray& pinnedKeyBase64, const QString& expectedTeamID)
{
    // QString::fromUtf8 replaces invalid sequences with U+FFFD; it never fails.
    const QString signatureText = QString::fromUtf8(signatureBytes);
    const auto pinned = Base64::decodeStrict(pinnedKeyBase64);
    // The key is judged before the signature, so that an unusable key is reported as such and not
    // as a bad signature. ed25519Verify could not tell the two apart: it returns false for both.
    if (!pinned || pinned->size() != 32) {
        return PinnedKeyUnusable {};
    }
    {
        PkeyPtr key(EVP_PKEY_new_raw_public_key(
            EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(pinned->constData()), 32));
        if (!key) {
            return PinnedKeyUnusable {};
        }
    }
    const auto signature = Base64::decodeStrict(trimmedUnicode(signatureText).toUtf8());
    // Decoding failure, wrong length and mismatch all end in the same result. Signature bytes that
    // were not valid UTF-8 became U+FFFD above, which is outside the Base64 alphabet, so they end
    // here too.
    if (!signature || !ed25519Verify(*pinned, catalogBytes, *signature)) {
        return SignatureInvalid {};
    }
    // Must stay below the signature check, so that the decoder sees only bytes the pinned key has
    // signed. Its exception passes through to the caller and is not turned into one of the result
    // alternatives.
    CatalogManifest manifest = CatalogManifest::decode(catalogBytes);
    // Exact and case-sensitive comparison; the result carries the team found so that the caller
    // can name it.
    if (manifest.teamID != expectedTeamID) {
        return TeamMismatch { manifest.teamID };
    }
    return manifest;
}

QString normalizedHost(const QUrl& url)
{
    return url.host().toLower();
}

namespace {

// `text` is the address's absolute text for the refusal.
void validateAllowedURL(const QUrl& url, const QString& text)
{
    const QString catalogHost = QString::fromUtf8(quor::build::kCatalogHost).toLower();
    // The whole host has to match, so a subdomain of the catalog host is refused. Both sides are
    // lower-cased because host names ignore case.
    if (url.scheme().toLower() == QLatin1String("https") && !url.host().isEmpty()
        && normalizedHost(url) == catalogHost) {
        return;
    }
    throw QuorError(localized(QStringLiteral("Blocked untrusted URL (only https://") + catalogHost
                                  + QStringLiteral(" is allowed): ") + text,
                              QStringLiteral("Заблокирован недоверенный URL (разрешён только https://")
                                  + catalogHost + QStringLiteral("): ") + text));
}

} // namespace

void validateAllowedURL(const QUrl& url)
{
    // The encoded form: the pretty form would show "%20" as a space, which is
    // not the address any more.
    validateAllowedURL(url, url.toString(QUrl::FullyEncoded));
}

void validateAllowedURL(const QString& addressText)
{
    // Text that QUrl cannot parse gives an empty host and is therefore refused, still named as it
    // was typed.
    validateAllowedURL(QUrl(addressText), addressText);
}

bool isPrivateIPv4(const QString& host)
{
    const QStringList parts = host.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (parts.size() != 4) {
        return false;
    }
    // Canonical dotted decimal only: no sign, no leading zero. Resolvers read a
    // leading 0 as octal, so "010.8.8.8" would otherwise reach a public address.
    static const QRegularExpression canonical(QStringLiteral("^(0|[1-9][0-9]{0,2})$"));
    int values[4];
    for (int i = 0; i < 4; ++i) {
        if (!canonical.match(parts[i]).hasMatch()) {
            return false;
        }
        // The pattern allows at most three digits, so toInt cannot overflow; 256 to 999 still
        // match it and are ruled out next.
        values[i] = parts[i].toInt();
        if (values[i] > 255) {
            return false;
        }
    }
    return values[0] == 10 || (values[0] == 172 && values[1] >= 16 && values[1] <= 31)
        || (values[0] == 192 && values[1] == 168);
}

namespace {

[[noreturn]] void refuseInvalidLANURL(const QString& text)
{
    QuorAuditLog::record(QStringLiteral("SECURITY_REJECT"),
                         QStringLiteral("Blocked invalid LAN URL: ") + text);
    throw QuorError(localized(QStringLiteral("Invalid Studio LAN Server URL: ") + text,
                              QStringLiteral("Некорректный адрес локального сервера студии: ") + text));
}

// The comparisons are case-sensitive, so `host` must already be lower-cased, as normalizedHost and
// hostAsWritten deliver it. An empty host matches none of them.
bool isAdmittedLANHost(const QString& host)
{
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1")
        || host.endsWith(QLatin1String(".local")) || isPrivateIPv4(host);
}

[[noreturn]] void refuseNonPrivateHost(const QString& host)
{
    QuorAuditLog::record(QStringLiteral("SECURITY_REJECT"),
                         QStringLiteral("Blocked non-private LAN host: ") + host);
    throw QuorError(localized(
        QStringLiteral("Blocked non-private host (") + host
            + QStringLiteral(
                "). Studio LAN Server mode only allows private LAN IPv4 (10.x, 172.16-31.x, 192.168.x) or "
                ".local hosts."),
        QStringLiteral("Заблокирован внешний адрес (") + host
            + QStringLiteral(
                "). В режиме локального сервера разрешены только частные адреса сети студии (10.x, "
                "172.16-31.x, 192.168.x или .local).")));
}

bool hasLANScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// The host exactly as written in "scheme://[user@]host[:port]/...", lower-cased.
QString hostAsWritten(const QString& text)
{
    const qsizetype schemeEnd = text.indexOf(QStringLiteral("://"));
    if (schemeEnd < 0) {
        return {};
    }
    QString authority = text.mid(schemeEnd + 3);
    // The path, query and fragment go first; an '@' or ':' inside them would otherwise be taken
    // for the end of the user part or the start of a port.
    const qsizetype pathStart = authority.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    if (pathStart >= 0) {
        authority.truncate(pathStart);
    }
    // What stands before the last '@' is user information, even if it looks like a private
    // address; the host comes after it.
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        authority = authority.mid(at + 1);
    }
    // An IPv6 literal contains colons itself, so it is taken from between its brackets before the
    // port is looked for. "[::1]:8080" gives "::1", which isAdmittedLANHost does not accept as a
    // host.
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        return (close < 0 ? authority.mid(1) : authority.mid(1, close - 1)).toLower();
    }
    const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        authority.truncate(colon);
    }
    return authority.toLower();
}

} // namespace

void validatePrivateLANURL(const QUrl& url)
{
    // The refusal functions throw and do not return, so the host test below runs only for an http
    // or https address with a host.
    if (!hasLANScheme(url)) {
        refuseInvalidLANURL(url.toString(QUrl::FullyEncoded));
    }
    const QString host = normalizedHost(url);
    if (!isAdmittedLANHost(host)) {
        refuseNonPrivateHost(host);
    }
}

void validatePrivateLANURL(const QString& addressText)
{
    const QUrl url(addressText);
    if (!hasLANScheme(url)) {
        // Named as written: an address that does not parse has no text of its own.
        refuseInvalidLANURL(addressText);
    }
    // Has to work on the text and not on `url`: three-part "10.0.1" fails here, although the
    // parser would turn it into a four-part address that looks private.
    const QString written = hostAsWritten(addressText);
    if (!isAdmittedLANHost(written)) {
        refuseNonPrivateHost(written);
    }
    validatePrivateLANURL(url);
}

bool isAdmittedLANPeer(const QString& peerAddress)
{
    const QByteArray text = peerAddress.toLatin1();
    unsigned char v4[4] = {};
    unsigned char v6[16] = {};
    // IPv6 is tried first, since dotted IPv4 text does not parse as IPv6 and falls through to the
    // other branch. Text that is neither is refused.
    if (inet_pton(AF_INET6, text.constData(), v6) == 1) {
        static const unsigned char loopback[16] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };
        static const unsigned char mappedPrefix[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
        if (std::memcmp(v6, loopback, 16) == 0) {
            return true;
        }
        if (std::memcmp(v6, mappedPrefix, 12) != 0) {
            return false;
        }
        std::memcpy(v4, v6 + 12, 4);
    } else if (inet_pton(AF_INET, text.constData(), v4) != 1) {
        return false;
    }
    return v4[0] == 127 || v4[0] == 10 || (v4[0] == 172 && v4[1] >= 16 && v4[1] <= 31)
        || (v4[0] == 192 && v4[1] == 168);
}

void validatePrivateLANPeer(const QString& peerAddress, const QUrl& url)
{
    // Tests see this refusal on a loopback connection through the seam; the
    // product has no hooks.
    const platform::seam::Hooks* hooks = platform::seam::hooks();
    // The seam can only add refusals: a listed peer is refused, but a hook cannot admit one that
    // isAdmittedLANPeer turns down.
    const bool refusedByTest = hooks != nullptr && hooks->refusedLANPeers.contains(peerAddress);
    if (isAdmittedLANPeer(peerAddress) && !refusedByTest) {
        return;
    }
    const QString host = normalizedHost(url);
    refuseNonPrivateHost(host == peerAddress ? peerAddress : host + QStringLiteral(" at ") + peerAddress);
}

// A tool's output as UTF-8 that never fails: each ill-formed sequence becomes
// one U+FFFD per maximal subpart, the Unicode practice, so a multi-byte
// sequence cut short (inside the output or at its end) is one replacement
// character, while a byte that can start no sequence is one each. A leading
// byte-order mark is kept like any other character.
QString decodeToolOutput(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    QString text;
    // Enough for any input, because no sequence gives more UTF-16 units than it has bytes: four
    // bytes give two units, a bad byte gives one.
    text.reserve(size);
    qsizetype i = 0;
    while (i < size) {
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            text.append(QLatin1Char(char(lead)));
            ++i;
            continue;
        }
        int length = 0;
        char32_t code = 0;
        // The range of the second byte; every later one is 0x80-0xBF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they fall to the last branch
        // along with stray continuation bytes and 0xF5 to 0xFF.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
            // The narrowed second byte keeps out overlong forms after 0xE0 and the surrogates
            // U+D800 to U+DFFF after 0xED.
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
            // The same idea for four bytes: after 0xF0 it keeps out overlong forms, after 0xF4
            // code points above U+10FFFF.
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            text.append(QChar(QChar::ReplacementCharacter));
            ++i;
            continue;
        }
        qsizetype next = i + 1;
        bool whole = true;
        for (int k = 1; k < length; ++k, ++next) {
            if (next >= size || data[next] < low || data[next] > high) {
                whole = false;
                break;
            }
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC. The special
            // range holds for the second byte alone, so it is widened again here.
            code = (code << 6) | (data[next] & 0x3F);
            low = 0x80;
            high = 0xBF;
        }
        if (whole) {
            text.append(QChar::fromUcs4(code));
        } else {
            text.append(QChar(QChar::ReplacementCharacter));
        }
        // On failure `next` stands on the byte that did not fit, and that byte is read again as a
        // lead. E2 82 41 gives one U+FFFD and then "A"; E0 80 gives two, since 80 is not allowed
        // after E0.
        i = next;
    }
    return text;
}

ToolResult runTool(const QString& tool, const QStringList& args, const ProcessHandOver& onProcess)
{
    // A tool that ran and failed is not an exception here: its non-zero status is returned, and
    // the caller has to check it.
    const platform::ProcessOutcome outcome = platform::runProcess(tool, args, QString(), onProcess);
    return ToolResult { outcome.status, decodeToolOutput(outcome.output) };
}

} // namespace CatalogSecurity
