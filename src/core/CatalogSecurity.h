#pragma once

#include "core/CatalogModels.h"
#include "core/QuorError.h"
#include "platform/Crypto.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace platform {
class Process;
}

// The audit log: ~/Library/Logs/Zarvelline Quor/audit.log. Never fails.
namespace QuorAuditLog {
void record(const QString& event, const QString& details);
QString logFilePath();
} // namespace QuorAuditLog

namespace CatalogSecurity {

// Result of running an external tool.
struct ToolResult
{
    int status = 0;
    QString output;
};
using ProcessHandOver = std::function<void(std::shared_ptr<platform::Process>)>;

// ---- Ed25519 ---------------------------------------------------------------

// Signs the exact bytes of `manifestPath` with the Base64 raw private key in
// `keyPath` and writes the Base64 signature and a line feed atomically.
void signManifest(const QString& manifestPath, const QString& keyPath, const QString& outSigPath);

// Ed25519 with raw 32-byte keys, from the platform's primitives.
using platform::crypto::ed25519Sign;
using platform::crypto::ed25519Verify;

// ---- Catalog verification ---------------------------------------------------

struct PinnedKeyUnusable
{
};
struct SignatureInvalid
{
};
struct TeamMismatch
{
    QString teamID;
};
using CatalogVerification = std::variant<CatalogManifest, PinnedKeyUnusable, SignatureInvalid, TeamMismatch>;

inline const char* kPinnedKeyUnusableMessage = "Internal pinned Ed25519 public key is invalid";

// The one verification procedure every reader of a catalog applies. The
// signature is checked over the exact catalog bytes before anything decodes
// them; a decoding failure throws CatalogDecodingError.
CatalogVerification verifyCatalog(const QByteArray& catalogBytes, const QByteArray& signatureBytes);
// Same, with the given pinned key text and expected team (for a caller that
// must check other values than the compiled-in ones).
CatalogVerification verifyCatalog(const QByteArray& catalogBytes, const QByteArray& signatureBytes,
                                  const QByteArray& pinnedKeyBase64, const QString& expectedTeamID);

// ---- Address rules ----------------------------------------------------------

// https on the maker's catalog host, else throws QuorError (no audit line).
// The refusal names the address in its encoded text form.
void validateAllowedURL(const QUrl& url);
// The same rule for an address still in its text form (the command line's
// catalog and signature locations): the refusal names it as written.
void validateAllowedURL(const QString& addressText);
// http(s) on localhost, 127.0.0.1, a ".local" name or a private IPv4 address in
// canonical dotted decimal; else writes a SECURITY_REJECT line and throws.
void validatePrivateLANURL(const QUrl& url);
// The same rule for an address still in its text form (the LAN server address
// as the user typed it). The URL parser rewrites numeric hosts such as
// "010.8.8.8" or "10.0.1" into another dotted-decimal address, so the host is
// judged as written, and the parsed host, which is what a request contacts,
// must pass as well.
void validatePrivateLANURL(const QString& addressText);
// The private IPv4 test on a lower-cased host.
bool isPrivateIPv4(const QString& host);
// The address a LAN request actually connects to, in numeric form as the
// socket reports it ("192.168.1.10", "::1"), must be a private IPv4 address or
// a loopback address (an IPv4-mapped IPv6 address counts as its IPv4 address);
// else writes a SECURITY_REJECT line and throws the non-private refusal. So a
// ".local" or "localhost" name that resolves elsewhere is refused.
void validatePrivateLANPeer(const QString& peerAddress, const QUrl& url);
bool isAdmittedLANPeer(const QString& peerAddress);
// The lower-cased host as the address rules see it.
QString normalizedHost(const QUrl& url);

// ---- Files and tools --------------------------------------------------------

// SHA-256 of a file as 64 lower-case hex digits, read in 1 MiB chunks. The
// probe is consulted before every read; true throws QuorError::cancelled().
QString sha256Hex(const QString& filePath, const std::function<bool()>& isCancelled = {});

// Runs a tool by absolute path with an argument vector (no shell), stdout and
// stderr joined in one pipe drained while it runs. `onProcess` is called with
// the running process after launch and with nullptr after exit. The output
// is decoded as UTF-8, one U+FFFD for each ill-formed sequence. Throws
// PlatformError when the tool cannot be launched or its status not collected.
ToolResult runTool(const QString& tool, const QStringList& args, const ProcessHandOver& onProcess = {});

// The app-bundle trust gate. Throws QuorError on the first rejection.
void verifyAppBundle(const QString& appPath, const QString& expectedBundleID,
                     const ProcessHandOver& onProcess = {});
// The signing-team check on the output of "codesign -dvvv": true when a line
// begins with "TeamIdentifier=" and every such line's whole value is `team`.
bool namesTeamIdentifier(const QString& codesignDetails, const QString& team);

} // namespace CatalogSecurity
