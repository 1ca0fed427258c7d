// codesign, spctl and stapler: the code seal and the notarization ticket.

#include "platform/Bundle.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/PlatformError.h"
#include "platform/tools/CodeSeal.h"
#include "platform/tools/ToolSupport.h"

#include <QFileInfo>

namespace platformtools {

namespace {

// Exit status for a command line that cannot be run. The other statuses are 0 for success and 1
// for a failed action, plus 3 when spctl rejects a bundle and 65 when stapler finds no usable
// seal.
constexpr int kUsage = 2;

int codesignUsage()
{
    sayError(QStringLiteral("Usage: codesign --verify [--deep] [--strict] path...\n"
                            "       codesign -d[v...] path\n"
                            "       codesign --sign keyfile --team teamid path"));
    return kUsage;
}

// Describes the seal from the listing's own text. When the listing parses, neither the signature
// nor the bundle's contents are checked, so the identifier and team shown are only what the
// listing claims. Verification runs only when the listing cannot be read or parsed, to supply the
// reason.
int display(const QString& bundle)
{
    const auto text = seal::readRegularFile(seal::codeResourcesPath(bundle));
    const auto parsed = text ? seal::parse(*text) : std::nullopt;
    if (!parsed) {
        // Nothing to describe: say why, the way a verification would.
        const seal::Verdict verdict = seal::verify(bundle, false);
        // The valid branch is reached only if the seal became readable between the two reads. The
        // other branch relies on a failed verdict carrying at least one line.
        sayError(verdict.valid ? bundle + QStringLiteral(": code object is not signed at all")
                               : verdict.lines.first());
        return 1;
    }
    const auto plist = platform::readInfoPlist(bundle);
    const auto executable = plist ? plist->string(QStringLiteral("CFBundleExecutable")) : std::nullopt;
    const QString absolute = QFileInfo(bundle).absoluteFilePath();
    // The executable's name comes from Info.plist, not from the seal, so a missing or empty name
    // drops this line and the rest is still printed.
    if (executable && !executable->isEmpty()) {
        sayError(QStringLiteral("Executable=")
                 + printable(QFile::encodeName(absolute + QStringLiteral("/Contents/MacOS/") + *executable)));
    }
    sayError(QStringLiteral("Identifier=") + printable(parsed->identifier));
    sayError(QStringLiteral("Format=app bundle"));
    // An Ed25519 signature is always 64 bytes, so the size is constant and CodeSignature is not
    // opened for it.
    sayError(QStringLiteral("Signature size=64"));
    sayError(QStringLiteral("TeamIdentifier=") + printable(parsed->team));
    // Links count as well as files: three files and one link print 4. Folders have no item and are
    // not counted.
    sayError(QStringLiteral("Sealed Resources files=") + QString::number(parsed->items.size()));
    return 0;
}

// True for a dash followed by nothing but "v". "-vv" has size 3 and two "v"s, which matches 3 - 1;
// a lone "-" fails the size test, and "--verbose" fails because its second dash is counted as a
// character.
bool isShortVerbose(const QString& arg)
{
    return arg.size() > 1 && arg.startsWith(QLatin1Char('-'))
        && arg.mid(1).count(QLatin1Char('v')) == arg.size() - 1;
}

// Prints one bundle's verdict lines; true when it is accepted.
bool assessOne(const QString& bundle)
{
    const seal::Verdict verdict = seal::verify(bundle, true);
    if (!verdict.valid) {
        sayError(bundle + QStringLiteral(": rejected"));
        for (const QString& line : verdict.lines) {
            sayError(line);
        }
        return false;
    }
    const auto ticket = seal::readRegularFile(seal::notarizationPath(bundle));
    const auto notaryKey = seal::trustedKey(QStringLiteral("notary.pub"));
    // The ticket file ends with a line feed, which is trimmed before the strict decoding. A
    // missing or undecodable ticket leaves this empty and ends in the same rejection as a wrong
    // signature.
    const auto signature = ticket ? Base64::decodeStrict(ticket->trimmed()) : std::nullopt;
    // The ticket is checked against the bytes the verification returned, not a fresh read of
    // CodeResources, so both judgements concern the same listing.
    if (!notaryKey || !signature
        || !platform::crypto::ed25519Verify(*notaryKey, verdict.codeResources, *signature)) {
        sayError(bundle + QStringLiteral(": rejected"));
        sayError(QStringLiteral("source=Unnotarized Developer ID"));
        return false;
    }
    sayError(bundle + QStringLiteral(": accepted"));
    sayError(QStringLiteral("source=Notarized Developer ID"));
    sayError(QStringLiteral("origin=Developer ID Application (") + QString::fromLatin1(verdict.seal.team)
             + QLatin1Char(')'));
    return true;
}

} // namespace

int codesignMain(const QStringList& args)
{
    bool verify = false;
    bool deep = false;
    bool show = false;
    int shortVerbose = 0;
    QString keyFile;
    QString team;
    QStringList paths;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("--verify")) {
            verify = true;
        } else if (arg == QLatin1String("--deep")) {
            deep = true;
        } else if (arg == QLatin1String("--strict") || arg.startsWith(QLatin1String("--strict="))
                   || arg == QLatin1String("--force") || arg == QLatin1String("-f")
                   || arg.startsWith(QLatin1String("--verbose"))) {
            // Strict is the only way this tool verifies; force is implied.
        } else if (arg == QLatin1String("--display")) {
            // An option that needs a value matches only when an argument follows it. A trailing
            // "--sign", "-s" or "--team" falls through to the branches below and ends in the usage
            // text.
            show = true;
        } else if ((arg == QLatin1String("--sign") || arg == QLatin1String("-s")) && i + 1 < args.size()) {
            keyFile = args[++i];
        } else if (arg == QLatin1String("--team") && i + 1 < args.size()) {
            team = args[++i];
        } else if (arg.size() > 1 && arg.startsWith(QLatin1Char('-'))
                   && !arg.startsWith(QLatin1String("--"))) {
            // Letters may be combined: "-dvv" sets the display mode and counts two "v"s. Any other
            // letter refuses the whole command line.
            for (const QChar c : arg.mid(1)) {
                if (c == QLatin1Char('d')) {
                    show = true;
                } else if (c == QLatin1Char('v')) {
                    ++shortVerbose;
                } else {
                    return codesignUsage();
                }
            }
        } else if (!arg.startsWith(QLatin1Char('-'))) {
            paths.append(arg);
        } else {
            return codesignUsage();
        }
    }
    // "-v" on its own asks for a verification; with "-d" it is verbosity.
    if (!show && keyFile.isEmpty() && shortVerbose > 0) {
        verify = true;
    }
    // Exactly one mode must be chosen. "--verify -d" adds up to 2 and a bare path to 0, and both
    // get the usage text.
    const int modes = int(verify) + int(show) + int(!keyFile.isEmpty());
    // A verification takes any number of bundles, as the real tool does (an
    // administrator checks a whole folder with one glob); the other modes one.
    if (modes != 1 || paths.isEmpty() || (!verify && paths.size() != 1)
        || (!keyFile.isEmpty() && team.isEmpty())) {
        return codesignUsage();
    }
    if (verify) {
        // Every path is verified and reported even after a failure; the flag only remembers that
        // one failed.
        bool allValid = true;
        for (const QString& path : paths) {
            const seal::Verdict verdict = seal::verify(path, deep);
            for (const QString& line : verdict.lines) {
                sayError(line);
            }
            allValid = allValid && verdict.valid;
        }
        return allValid ? 0 : 1;
    }
    const QString& bundle = paths.first();
    if (show) {
        return display(bundle);
    }
    const auto key = readRawKeyFile(keyFile);
    if (!key) {
        sayError(keyFile + QStringLiteral(": not a Base64 raw Ed25519 private key"));
        return 1;
    }
    try {
        // Signing replaces the old seal and removes its ticket, so a bundle has to be stapled
        // after it is signed, not before.
        seal::sign(bundle, *key, team.toUtf8());
    } catch (const platform::PlatformError& error) {
        sayError(error.message());
        return 1;
    }
    return 0;
}

int spctlMain(const QStringList& args)
{
    bool assess = false;
    QStringList paths;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("--assess") || arg == QLatin1String("-a")) {
            assess = true;
        } else if ((arg == QLatin1String("--type") || arg == QLatin1String("-t")) && i + 1 < args.size()) {
            if (args[++i] != QLatin1String("execute")) {
                sayError(QStringLiteral("spctl: only the \"execute\" assessment type is supported"));
                return kUsage;
            }
        } else if (arg.startsWith(QLatin1String("--verbose")) || isShortVerbose(arg)) {
            // The verdict lines are always printed.
        } else if (!arg.startsWith(QLatin1Char('-'))) {
            paths.append(arg);
        } else {
            // An unknown option, or "--type" without a value, discards what was gathered so that
            // the check below prints the usage text. Leaving the loop keeps later arguments from
            // filling it in again.
            assess = false;
            paths.clear();
            break;
        }
    }
    if (!assess || paths.isEmpty()) {
        sayError(QStringLiteral("Usage: spctl --assess --type execute [--verbose=2] path..."));
        return kUsage;
    }
    // Each bundle gets its own verdict; one rejection fails the run.
    bool allAccepted = true;
    for (const QString& bundle : paths) {
        // The call stands first so that it runs even after a rejection; with the operands swapped,
        // && would skip the bundles that follow.
        allAccepted = assessOne(bundle) && allAccepted;
    }
    return allAccepted ? 0 : 3;
}

int staplerMain(const QStringList& args)
{
    // The arguments are positional: the key file must be third and the bundle fourth.
    if (args.size() != 4 || args[0] != QLatin1String("staple") || args[1] != QLatin1String("--key")) {
        sayError(QStringLiteral("Usage: stapler staple --key keyfile path"));
        return kUsage;
    }
    const QString& bundle = args[3];
    sayOutput(QStringLiteral("Processing: ") + bundle);
    const auto key = readRawKeyFile(args[2]);
    if (!key) {
        sayError(args[2] + QStringLiteral(": not a Base64 raw Ed25519 private key"));
        return 1;
    }
    // The ticket vouches for one seal: the exact sealed listing.
    const auto resources = seal::readRegularFile(seal::codeResourcesPath(bundle));
    // This only asks that the listing can be parsed. Whether the bundle still matches it is
    // decided when spctl assesses the bundle.
    if (!resources || !seal::parse(*resources)) {
        sayError(bundle + QStringLiteral(" does not have a usable code seal: nothing to staple."));
        return 65;
    }
    try {
        // The signature covers the bytes as read, not a rendering of the parsed seal, because
        // assessOne checks it against the exact listing. Any later change to those bytes makes the
        // ticket invalid.
        const QByteArray ticket = platform::crypto::ed25519Sign(*key, *resources);
        platform::writeFileAtomically(seal::notarizationPath(bundle), Base64::encode(ticket) + '\n');
    } catch (const platform::PlatformError& error) {
        sayError(error.message());
        return 1;
    }
    sayOutput(QStringLiteral("The staple and validate action worked!"));
    return 0;
}

} // namespace platformtools
