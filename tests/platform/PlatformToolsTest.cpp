// The platform stand-in tools, run as real processes: the code seal and the
// notarization ticket must really bind a bundle to trusted keys, the unpacking
// tools must refuse every unsafe archive as a whole, and the copy, disk-image,
// attribute and registration tools must do what the installer relies on.

#include "config/QuorBuildConfig.h"
#include "platform/Bundle.h"
#include "platform/Crypto.h"
#include "platform/DiskImageLedger.h"
#include "platform/FileTree.h"
#include "platform/Files.h"
#include "platform/HdiutilRuns.h"
#include "platform/ToolPaths.h"
#include "support/BundleBuilder.h"
#include "support/QStringPrinter.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <archive.h>
#include <archive_entry.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <plist/plist.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace testsupport;
using hdiutilruns::attach;
using hdiutilruns::attachedMountPoints;
using hdiutilruns::detach;
using platform::Tool;
using platform::toolPath;

namespace {

// QStringLiteral takes literals alone, so QUOR_TEST_HELPERS_DIR has to expand to a string literal
// for the "/" to be pasted onto it at compile time. The name is joined at run time.
QString helper(const char* name)
{
    return QStringLiteral(QUOR_TEST_HELPERS_DIR "/") + QLatin1String(name);
}

// Creates the folder on first use and returns the same path afterwards, since mkpath also succeeds
// on a folder that exists. Nothing is cleared here: a second call inside one test sees what the
// first left, which the tests use when they rebuild a bundle at the same place.
QString workFolder()
{
    const QString path = testRoot() + QStringLiteral("/work");
    QDir().mkpath(path);
    return path;
}

// Cuts output into lines without inventing one after the final newline: "a\nb\n" splits into "a",
// "b" and "", and the last piece is dropped. One empty piece at most goes, so "a\n\n" still yields
// "a" and "" and a stray blank line stays visible. Empty output gives an empty list, because
// splitting it yields a single empty piece.
QStringList lines(const QByteArray& text)
{
    QStringList list = QString::fromUtf8(text).split(QLatin1Char('\n'));
    if (!list.isEmpty() && list.last().isEmpty()) {
        list.removeLast();
    }
    return list;
}

// Runs the seal check with the same flags for every caller. The tests read the result as exit code
// 0 with no output for a valid seal, and 1 with the reason on the first line of standard error for
// a refused one.
ProcessResult verifySeal(const QString& bundle)
{
    return run(toolPath(Tool::codesign),
               { QStringLiteral("--verify"), QStringLiteral("--deep"), QStringLiteral("--strict"), bundle });
}

// Asks for the launch verdict, which needs a valid seal and also a ticket. The tests expect 0 or 3
// as exit code, not 1, and the words "accepted" or "rejected" on standard error.
ProcessResult assess(const QString& bundle)
{
    return run(toolPath(Tool::spctl),
               { QStringLiteral("--assess"), QStringLiteral("--type"), QStringLiteral("execute"),
                 QStringLiteral("--verbose=2"), bundle });
}

// Returns the kind bits together with the permission bits, so callers mask with 07777 to compare
// permissions or use S_ISLNK and S_ISREG for the kind. Because of lstat a link reports itself, not
// its target. A path that cannot be read gives 0, which matches no kind.
mode_t modeOf(const QString& path)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return 0;
    }
    return info.st_mode;
}

// Uses lstat so that a dangling link counts as present. A check that follows links would say
// nothing is there, and a leftover link would then pass the tests that demand an absent path.
bool exists(const QString& path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Every item below a folder as "path: kind bits content", for comparing trees.
std::map<QString, QString> snapshot(const QString& root)
{
    // The map is ordered by path, so two snapshots compare equal whatever order the walks met the
    // items in.
    std::map<QString, QString> items;
    platform::walkTree(root, [&](const platform::TreeEntry& entry) {
        const QString path = QFile::decodeName(entry.relativePath);
        const QString full = root + QLatin1Char('/') + path;
        // The mask drops the kind bits and keeps setuid, setgid and sticky along with the nine
        // permission bits. Base 8 makes a mismatch readable: 0100644 becomes "644".
        const QString bits = QString::number(entry.info.st_mode & 07777, 8);
        if (S_ISLNK(entry.info.st_mode)) {
            char target[4096];
            // readlink writes no terminating NUL, so the text is built from the returned length,
            // and a failure (-1) becomes an empty target. Link permissions are left out of the
            // record because Linux gives every link the same ones.
            const ssize_t n = ::readlink(QFile::encodeName(full).constData(), target, sizeof target);
            items[path] = QStringLiteral("link -> ") + QString::fromUtf8(target, n < 0 ? 0 : int(n));
        } else if (S_ISDIR(entry.info.st_mode)) {
            items[path] = QStringLiteral("folder ") + bits;
        } else {
            items[path]
                = QStringLiteral("file ") + bits + QLatin1Char(' ') + QString::fromUtf8(readFile(full));
        }
        return true;
    });
    return items;
}

// The standard fixture: a signed, notarized tool with resources, a nested
// folder, relative links (one climbing with "..", one to a folder) and a
// file with its own permission bits.
BundleLayout richLayout()
{
    // Starts from a layout that is already signed and notarized; tests that need less set signer
    // or notary to none before building. The bundle name Tool.app is relied on elsewhere, where a
    // path is put together by hand instead of taken from the builder.
    BundleLayout layout = BundleBuilder::trustedLayout(
        QStringLiteral("Tool.app"), QStringLiteral("com.zarvelline.tool"), QStringLiteral("2.1.0"));
    // Later tests name these entries literally, together with their modes, so a change here has to
    // be carried there. The links are relative and resolve inside the bundle, for example
    // Contents/Frameworks/Lib/lib.so to Versions/Current/lib.so and on to Versions/A/lib.so, which
    // is why a copy at another place keeps working and keeps its seal.
    layout.entries = {
        fileEntry(QStringLiteral("Contents/Resources/strings.txt"), "hello\n"),
        fileEntry(QStringLiteral("Contents/Resources/private.key"), "secret\n", 0600),
        fileEntry(QStringLiteral("Contents/Resources/Deep/er/file name.txt"), "deep\n", 0640),
        folderEntry(QStringLiteral("Contents/Resources/Empty")),
        linkEntry(QStringLiteral("Contents/Resources/tool"), "../MacOS/Tool"),
        fileEntry(QStringLiteral("Contents/Frameworks/Lib/Versions/A/lib.so"), "library\n", 0755),
        linkEntry(QStringLiteral("Contents/Frameworks/Lib/Versions/Current"), "A"),
        linkEntry(QStringLiteral("Contents/Frameworks/Lib/lib.so"), "Versions/Current/lib.so"),
    };
    return layout;
}

} // namespace

// ---- The tool table ------------------------------------------------------------

TEST(ToolPaths, pointAtTheHelpersFolderAndTheRealZip)
{
    // Pairs each tool with the full path expected for it. The paths are written out again here, so
    // a table that swapped two tools would be noticed.
    const struct
    {
        Tool tool;
        const char* path;
    } cases[] = {
        { Tool::codesign, QUOR_TEST_HELPERS_DIR "/codesign" },
        { Tool::spctl, QUOR_TEST_HELPERS_DIR "/spctl" },
        { Tool::ditto, QUOR_TEST_HELPERS_DIR "/ditto" },
        { Tool::hdiutil, QUOR_TEST_HELPERS_DIR "/hdiutil" },
        { Tool::xattr, QUOR_TEST_HELPERS_DIR "/xattr" },
        { Tool::lsregister, QUOR_TEST_HELPERS_DIR "/lsregister" },
        { Tool::zip, "/usr/bin/zip" },
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.path);
        EXPECT_EQ(toolPath(item.tool), QString::fromUtf8(item.path));
        // The path being right says nothing about the file behind it, so this also demands that
        // the program was built or installed and can be run.
        EXPECT_TRUE(QFileInfo(toolPath(item.tool)).isExecutable());
    }
    // The stapler is looked up by name through the helpers folder because the table above has no
    // entry for it.
    EXPECT_TRUE(QFileInfo(helper("stapler")).isExecutable());
    EXPECT_EQ(platform::platformTrustDirectory(), QString::fromUtf8(quor::build::kPlatformTrustDir));
}

// ---- codesign and spctl -----------------------------------------------------------

TEST(CodeSeal, sealedAndNotarizedBundlePassesBothChecks)
{
    // Both encodings of Info.plist are tried because the seal takes the bundle identifier from
    // that file, and the XML and the binary form are parsed by different code.
    for (const PlistFormat format : { PlistFormat::xml, PlistFormat::binary }) {
        SCOPED_TRACE(format == PlistFormat::xml ? "xml" : "binary");
        BundleLayout layout = richLayout();
        layout.plist = format;
        const QString bundle = BundleBuilder::build(layout, workFolder());

        const ProcessResult sealed = verifySeal(bundle);
        EXPECT_EQ(sealed.exitCode, 0) << sealed.err.toStdString();
        // Success has to be silent on both streams, so any text from the tool can be taken as a
        // complaint.
        EXPECT_TRUE(sealed.out.isEmpty());
        EXPECT_TRUE(sealed.err.isEmpty());

        const ProcessResult assessed = assess(bundle);
        EXPECT_EQ(assessed.exitCode, 0);
        const QStringList said = lines(assessed.err);
        // Stops the test here when the output is too short, since indexing the list beyond its end
        // below would abort the whole test program.
        ASSERT_GE(said.size(), 2);
        EXPECT_EQ(said[0], bundle + QStringLiteral(": accepted"));
        EXPECT_EQ(said[1], QStringLiteral("source=Notarized Developer ID"));
    }
}

// Signs the same bundle twice and compares the listings byte for byte, then reads the listing as
// text: three header lines, followed by one record per sealed item.
TEST(CodeSeal, sealIsDeterministicSortedAndEscapesNames)
{
    const QString bundle = BundleBuilder::build(richLayout(), workFolder());
    const QString resources = bundle + QStringLiteral("/Contents/_CodeSignature/CodeResources");
    const QByteArray first = readFile(resources);
    BundleBuilder::sign(bundle, Signer::team);
    // The second signing runs while the seal folder of the first is already in place. Equal bytes
    // therefore also show that the old seal does not find its way into the new one.
    EXPECT_EQ(readFile(resources), first);

    const QStringList sealLines = lines(first);
    ASSERT_GE(sealLines.size(), 4);
    EXPECT_EQ(sealLines[0], QStringLiteral("QuorSeal 1"));
    EXPECT_EQ(sealLines[1], QStringLiteral("identifier com.zarvelline.tool"));
    EXPECT_EQ(sealLines[2], QStringLiteral("team ZQDEVTEAM1"));
    QStringList paths;
    // Records begin after the three header lines, and the second field is the path. Splitting at
    // spaces works because a space inside a name is written as %20: "file
    // Contents/Resources/Deep/er/file%20name.txt 0640 ..." yields the whole path.
    for (qsizetype i = 3; i < sealLines.size(); ++i) {
        paths.append(sealLines[i].section(QLatin1Char(' '), 1, 1));
    }
    QStringList sorted = paths;
    // Compares the UTF-8 bytes, not the QStrings. The two orders differ for some characters:
    // U+10000 sorts before U+FFFF by UTF-16 units but after it by UTF-8 bytes.
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
    EXPECT_EQ(paths, sorted);
    // A link record holds the path and the link's own target text, without a mode or a digest. A
    // file record, checked next, holds four octal digits and the SHA-256 of the content in
    // lower-case hex.
    EXPECT_TRUE(sealLines.contains(QStringLiteral("link Contents/Resources/tool ../MacOS/Tool")));
    const QByteArray deep = QCryptographicHash::hash("deep\n", QCryptographicHash::Sha256).toHex();
    EXPECT_TRUE(sealLines.contains(QStringLiteral("file Contents/Resources/Deep/er/file%20name.txt 0640 ")
                                   + QString::fromLatin1(deep)));
    // Folders are not sealed, the seal folder does not seal itself.
    EXPECT_FALSE(first.contains("Empty"));
    EXPECT_FALSE(first.contains("_CodeSignature"));
}

// A listing signed by the team's key is still refused unless it is written
// exactly as the sealer writes it: another spelling of a mode, a NUL in a
// field, a digest that is not lower-case hex, a trailing byte.
TEST(CodeSeal, onlyTheSealersOwnSpellingIsASeal)
{
    BundleLayout layout;
    layout.entries = { fileEntry(QStringLiteral("Contents/Resources/a.txt"), "a\n", 0644) };
    layout.signer = Signer::team;
    const QString bundle = BundleBuilder::build(layout, workFolder());
    const QString resources = bundle + QStringLiteral("/Contents/_CodeSignature/CodeResources");
    // The listing as the signing tool wrote it serves as the base for all variants, so each one
    // differs from a good listing in a single respect.
    const QByteArray canonical = readFile(resources);
    const QByteArray line = "file Contents/Resources/a.txt 0644 ";
    ASSERT_TRUE(canonical.contains(line)) << canonical.toStdString();
    const QByteArray key
        = *Base64::decodeStrict(readFile(fixturePath(QStringLiteral("dev-keys/team.key"))).trimmed());
    // Stores a listing together with a fresh, correct signature over exactly those bytes. Without
    // it each altered listing would be refused for its signature, and the test would say nothing
    // about the spelling.
    const auto resign = [&](const QByteArray& text) {
        writeFile(resources, text);
        writeFile(bundle + QStringLiteral("/Contents/_CodeSignature/CodeSignature"),
                  platform::crypto::ed25519Sign(key, text).toBase64() + "\n");
    };
    // Control run: the untouched listing signed through the same lambda has to pass. If it did
    // not, the refusals below could come from the way the test signs.
    resign(canonical);
    ASSERT_EQ(verifySeal(bundle).exitCode, 0) << verifySeal(bundle).err.toStdString();

    QByteArray digestUpper = canonical;
    // The digest starts right after the prefix that ends in the mode and a space, and a SHA-256 in
    // hex is 64 characters long, so the loop covers exactly the digest.
    const qsizetype digestAt = canonical.indexOf(line) + line.size();
    for (qsizetype i = digestAt; i < digestAt + 64; ++i) {
        // Digits are left as they are and only a to f change. The value the digest stands for
        // stays the same, so a reader that ignores case would accept it.
        digestUpper[i] = char(QChar::toUpper(uint(uchar(digestUpper[i]))));
    }
    QByteArray notHex = canonical;
    notHex[digestAt] = 'g';
    // Most of these mean the same as the original to a lenient reader: "+644", "644" followed by a
    // NUL, and 0x1a4 (420, which is octal 0644) are one mode, and "%63om" unescapes to "com". The
    // NUL is added as QByteArray(1, '\0') because a literal would end there. Each variant works on
    // its own copy, as replace changes the array in place.
    const QByteArray variants[] = {
        QByteArray(canonical).replace(line, "file Contents/Resources/a.txt +644 "),
        QByteArray(canonical).replace(line, "file Contents/Resources/a.txt 644" + QByteArray(1, '\0') + " "),
        QByteArray(canonical).replace(line, "file Contents/Resources/a.txt 0x1a4 "),
        QByteArray(canonical).replace("identifier com", "identifier %63om"),
        QByteArray(canonical).replace("QuorSeal 1\n", "QuorSeal 1\r\n"),
        digestUpper,
        notHex,
        canonical + "\n",
    };
    for (const QByteArray& text : variants) {
        SCOPED_TRACE(text.toStdString());
        resign(text);
        const ProcessResult verdict = verifySeal(bundle);
        EXPECT_EQ(verdict.exitCode, 1);
        // The verdict is the same as for a listing whose signature does not match, and no single
        // file is blamed.
        EXPECT_EQ(lines(verdict.err).value(0),
                  bundle + QStringLiteral(": invalid signature (code or signature have been modified)"));
    }
}

// Builds a good bundle for each row, changes one thing without signing again, and expects codesign
// to name the reason and the item, and spctl to reject the bundle as well.
TEST(CodeSeal, anyChangeAfterSigningIsRefused)
{
    const struct
    {
        const char* name;
        // A std::function lets lambdas with different bodies share one table type. It receives the
        // bundle's root folder.
        std::function<void(const QString&)> tamper;
        const char* reason;
        const char* detail; // "" when the reason alone tells
    } cases[] = {
        { "file content",
          [](const QString& b) {
              // The new content has the same length as the old "hello\n", so comparing sizes would
              // not notice it. The digest has to.
              writeFile(b + QStringLiteral("/Contents/Resources/strings.txt"), "hellO\n");
          },
          "a sealed resource is missing or invalid", "file modified: /Contents/Resources/strings.txt" },
        { "file mode",
          [](const QString& b) { ::chmod(QFile::encodeName(b + "/Contents/Resources/strings.txt"), 0666); },
          "a sealed resource is missing or invalid", "file modified: /Contents/Resources/strings.txt" },
        { "added file",
          [](const QString& b) {
              BundleBuilder::writeEntries(b, { fileEntry(QStringLiteral("Contents/Resources/extra"), "x") });
          },
          "a sealed resource is missing or invalid", "file added: /Contents/Resources/extra" },
        { "added file outside Contents",
          [](const QString& b) {
              BundleBuilder::writeEntries(b, { fileEntry(QStringLiteral("installer"), "x") });
          },
          "a sealed resource is missing or invalid", "file added: /installer" },
        { "removed file",
          [](const QString& b) { QFile::remove(b + QStringLiteral("/Contents/Resources/private.key")); },
          "a sealed resource is missing or invalid", "file missing: /Contents/Resources/private.key" },
        { "link retargeted",
          [](const QString& b) {
              // The record of a link is its target text, so pointing it elsewhere counts as a
              // modification even though no file content changed.
              BundleBuilder::writeEntries(
                  b, { linkEntry(QStringLiteral("Contents/Resources/tool"), "/bin/sh") });
          },
          "a sealed resource is missing or invalid", "file modified: /Contents/Resources/tool" },
        { "link replaced by its target's copy",
          [](const QString& b) {
              // The path stays but its kind turns from link to regular file. This is expected as
              // one "modified" line, not as a missing link plus an added file.
              BundleBuilder::writeEntries(
                  b, { fileEntry(QStringLiteral("Contents/Resources/tool"), "#!/bin/sh\nexit 0\n", 0755) });
          },
          "a sealed resource is missing or invalid", "file modified: /Contents/Resources/tool" },
        { "executable swapped",
          [](const QString& b) {
              writeFile(b + QStringLiteral("/Contents/MacOS/Tool"), "#!/bin/sh\nrm -rf ~\n");
          },
          "a sealed resource is missing or invalid", "file modified: /Contents/MacOS/Tool" },
        { "a FIFO planted",
          [](const QString& b) { ::mkfifo(QFile::encodeName(b + "/Contents/Resources/pipe"), 0644); },
          "a sealed resource is missing or invalid",
          "unsealable item (not a file, folder or link): /Contents/Resources/pipe" },
        // The seal folder is not sealed itself: nothing but the seal and
        // the ticket may stand in it.
        { "file added to the seal folder",
          [](const QString& b) {
              BundleBuilder::writeEntries(
                  b, { fileEntry(QStringLiteral("Contents/_CodeSignature/extra"), "x") });
          },
          "a sealed resource is missing or invalid", "file added: /Contents/_CodeSignature/extra" },
        { "folder in place of the ticket",
          [](const QString& b) {
              // The ticket has to go first, since a folder cannot be created where a file stands.
              // The name Notarization is allowed in the seal folder for a file alone, so a folder
              // of that name is reported instead of hiding its payload.
              QFile::remove(b + QStringLiteral("/Contents/_CodeSignature/Notarization"));
              BundleBuilder::writeEntries(
                  b, { fileEntry(QStringLiteral("Contents/_CodeSignature/Notarization/payload"), "x") });
          },
          "a sealed resource is missing or invalid", "file added: /Contents/_CodeSignature/Notarization" },
        { "sealed listing edited",
          [](const QString& b) {
              const QString path = b + QStringLiteral("/Contents/_CodeSignature/CodeResources");
              QByteArray text = readFile(path);
              // The edit makes the listing disagree with both its signature and the file on disk,
              // which still has mode 0644. The expected first line names the signature, so that
              // has to be judged before the records are trusted.
              text.replace("Resources/strings.txt 0644", "Resources/strings.txt 0666");
              writeFile(path, text);
          },
          "invalid signature (code or signature have been modified)", "" },
        { "signature removed",
          [](const QString& b) {
              // A missing signature is told apart from a wrong one: the bundle counts as unsigned,
              // not as modified.
              QFile::remove(b + QStringLiteral("/Contents/_CodeSignature/CodeSignature"));
          },
          "code object is not signed at all", "" },
    };
    // Written out by hand because the builder's return value is dropped in the loop. It has to
    // match the name set in richLayout.
    const QString bundle = workFolder() + QStringLiteral("/Tool.app");
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // Every row depends on this giving the untouched bundle again at the same path. Otherwise
        // the change of an earlier row would show up in the next one.
        BundleBuilder::build(richLayout(), workFolder());
        item.tamper(bundle);

        const ProcessResult sealed = verifySeal(bundle);
        EXPECT_EQ(sealed.exitCode, 1);
        const QStringList said = lines(sealed.err);
        ASSERT_FALSE(said.isEmpty());
        EXPECT_EQ(said[0], bundle + QStringLiteral(": ") + QLatin1String(item.reason));
        if (*item.detail != '\0') {
            const QString detail = QString::fromUtf8(item.detail);
            // The table keeps paths relative to the bundle, while the tool prints full ones. The
            // text is cut at its last space and the bundle path put in between: "file modified:
            // /Contents/x" becomes "file modified: " + bundle + "/Contents/x". This holds as long
            // as no path in the table contains a space.
            const QString expected = detail.section(QLatin1Char(' '), 0, -2) + QLatin1Char(' ') + bundle
                + detail.section(QLatin1Char(' '), -1);
            EXPECT_TRUE(said.contains(expected)) << said.join(QLatin1Char('\n')).toStdString();
        }

        const ProcessResult assessed = assess(bundle);
        EXPECT_EQ(assessed.exitCode, 3);
        EXPECT_EQ(lines(assessed.err).value(0), bundle + QStringLiteral(": rejected"));
    }
}

// A tree read on many threads is still judged item by item and told in one
// order: a folder larger than one thread's share, files large enough to be
// hashed apart, a wide tree that must not hold a descriptor per folder.
TEST(CodeSeal, aLargeTreeIsCheckedWholeAndToldInOrder)
{
    BundleLayout layout = BundleBuilder::trustedLayout(
        QStringLiteral("Large.app"), QStringLiteral("com.zarvelline.large"), QStringLiteral("1.0"));
    // The numbers are padded to three digits, f000 to f299, so the order of the names is also the
    // order of the numbers. The expected report below relies on that.
    for (int i = 0; i < 300; ++i) {
        layout.entries.push_back(
            fileEntry(QStringLiteral("Contents/Resources/many/f%1").arg(i, 3, 10, QLatin1Char('0')),
                      QByteArray::number(i)));
    }
    // Six files of 300 KiB, each filled with its own letter from 'a' to 'f', so content mixed up
    // between two of them would change a digest.
    for (int i = 0; i < 6; ++i) {
        layout.entries.push_back(fileEntry(QStringLiteral("Contents/Resources/large/L%1.bin").arg(i),
                                           QByteArray(300 * 1024, char('a' + i))));
    }
    // Two folders per item, dNNN and dNNN/in, make 400 folders here. That is far more than the 64
    // descriptors allowed in the run below.
    for (int i = 0; i < 200; ++i) {
        layout.entries.push_back(fileEntry(
            QStringLiteral("Contents/Resources/wide/d%1/in/x").arg(i, 3, 10, QLatin1Char('0')), "x"));
    }
    const QString bundle = BundleBuilder::build(layout, workFolder());
    const QString resources = bundle + QStringLiteral("/Contents/Resources");

    // Fewer descriptors than the tree has folders, as a lower limit that the
    // tool cannot raise.
    const ProcessResult limited
        = run(QStringLiteral("/usr/bin/prlimit"),
              { QStringLiteral("--nofile=64:64"), toolPath(Tool::codesign), QStringLiteral("--verify"),
                QStringLiteral("--deep"), QStringLiteral("--strict"), bundle });
    EXPECT_EQ(limited.exitCode, 0) << limited.err.toStdString();
    EXPECT_EQ(assess(bundle).exitCode, 0);

    QByteArray large = readFile(resources + QStringLiteral("/large/L3.bin"));
    // L3.bin is filled with 'd', and just its last byte becomes 'z'. The size stays the same, so
    // the change is found only when the file is hashed to its very end.
    large[large.size() - 1] = 'z';
    writeFile(resources + QStringLiteral("/large/L3.bin"), large);
    writeFile(resources + QStringLiteral("/many/f250"), "changed");
    ::chmod(QFile::encodeName(resources + QStringLiteral("/many/f299")).constData(), 0600);
    // The removal comes between other changes here, but its line is expected last. The order of
    // the report has to follow from the paths and not from the order of the changes.
    QFile::remove(resources + QStringLiteral("/many/f100"));
    writeFile(resources + QStringLiteral("/wide/d150/in/y"), "y");
    const ProcessResult changed = verifySeal(bundle);
    EXPECT_EQ(changed.exitCode, 1);
    // What the tree holds, in path order, then what it lacks.
    const QStringList expected = {
        bundle + QStringLiteral(": a sealed resource is missing or invalid"),
        QStringLiteral("file modified: ") + resources + QStringLiteral("/large/L3.bin"),
        QStringLiteral("file modified: ") + resources + QStringLiteral("/many/f250"),
        QStringLiteral("file modified: ") + resources + QStringLiteral("/many/f299"),
        QStringLiteral("file added: ") + resources + QStringLiteral("/wide/d150/in/y"),
        QStringLiteral("file missing: ") + resources + QStringLiteral("/many/f100"),
    };
    // Compares the whole output, so a line in the wrong place, a repeated one, or one about an
    // unchanged file fails the test as well.
    EXPECT_EQ(lines(changed.err), expected);

    // Of two items that cannot be sealed the one a walk meets first is told:
    // "a" and what it holds come before "a.b", though "a.b" < "a/pipe".
    BundleBuilder::build(layout, workFolder());
    QDir().mkpath(resources + QStringLiteral("/a"));
    // In bytes '.' is 0x2E and '/' is 0x2F, so sorting the full paths as plain text would put
    // "a.b" first. The walk orders the names within each folder, where "a" comes before "a.b", and
    // goes into "a" at once.
    ASSERT_EQ(::mkfifo(QFile::encodeName(resources + QStringLiteral("/a.b")).constData(), 0644), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(resources + QStringLiteral("/a/pipe")).constData(), 0644), 0);
    const ProcessResult unsealable = verifySeal(bundle);
    EXPECT_EQ(unsealable.exitCode, 1);
    EXPECT_TRUE(lines(unsealable.err)
                    .contains(QStringLiteral("unsealable item (not a file, folder or link): ") + resources
                              + QStringLiteral("/a/pipe")))
        << unsealable.err.toStdString();
}

// Separates the ways a signature can fail: a team for which no key is known, a signature that does
// not fit the team's key, and no signature. Each has its own message, which tells a maintainer
// which stage refused the bundle.
TEST(CodeSeal, onlyTrustedTeamKeysMakeAValidSeal)
{
    const struct
    {
        Signer signer;
        int status;
        const char* reason;
    } cases[] = {
        { Signer::team, 0, "" },
        { Signer::otherTeam, 0, "" }, // a known team: the installer's own team check tells them apart
        { Signer::unknownTeam, 1, "CSSMERR_TP_NOT_TRUSTED (no trusted key for team ZQUNKNOWN9)" },
        { Signer::wrongKey, 1, "invalid signature (code or signature have been modified)" },
        { Signer::none, 1, "code object is not signed at all" },
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.reason);
        BundleLayout layout = richLayout();
        layout.signer = item.signer;
        // Leaves the ticket out, so the outcome depends on the seal alone and no row needs a
        // ticket that fits its signer.
        layout.notary = Notary::none;
        const QString bundle = BundleBuilder::build(layout, workFolder());
        const ProcessResult sealed = verifySeal(bundle);
        EXPECT_EQ(sealed.exitCode, item.status);
        // For the two rows that pass, the assessment is left out on purpose: without a ticket it
        // would be rejected too, so a 3 there would say nothing about the signer.
        if (item.status != 0) {
            EXPECT_EQ(lines(sealed.err).value(0), bundle + QStringLiteral(": ") + QLatin1String(item.reason));
            EXPECT_EQ(assess(bundle).exitCode, 3);
        }
    }
}

// Every row begins with a validly sealed bundle without a ticket. prepare then adds the ticket, a
// wrong one or none, so a rejection can come from the ticket alone.
TEST(CodeSeal, onlyTheNotarysTicketForThisSealPassesTheAssessment)
{
    const struct
    {
        const char* name;
        std::function<void(const QString&)> prepare;
        int status;
    } cases[] = {
        { "ticket of the notary", [](const QString& b) { BundleBuilder::notarize(b, Notary::notary); }, 0 },
        { "no ticket", [](const QString&) {}, 3 },
        { "ticket of another key", [](const QString& b) { BundleBuilder::notarize(b, Notary::wrongKey); },
          3 },
        { "ticket of an earlier seal",
          [](const QString& b) {
              // Obtains a real ticket for the first seal and keeps its bytes. The bundle is then
              // changed and sealed again, and the old ticket is written back, so it is there
              // whatever the signing did with it. Its signature is good, but it speaks of another
              // listing.
              BundleBuilder::notarize(b, Notary::notary);
              const QByteArray ticket = readFile(b + QStringLiteral("/Contents/_CodeSignature/Notarization"));
              BundleBuilder::writeEntries(b, { fileEntry(QStringLiteral("Contents/Resources/more"), "x") });
              BundleBuilder::sign(b, Signer::team);
              writeFile(b + QStringLiteral("/Contents/_CodeSignature/Notarization"), ticket);
          },
          3 },
        { "ticket not Base64",
          [](const QString& b) {
              writeFile(b + QStringLiteral("/Contents/_CodeSignature/Notarization"), "???\n");
          },
          3 },
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        BundleLayout layout = richLayout();
        layout.notary = Notary::none;
        const QString bundle = BundleBuilder::build(layout, workFolder());
        item.prepare(bundle);
        EXPECT_EQ(verifySeal(bundle).exitCode, 0); // the seal itself is fine in every case
        const ProcessResult assessed = assess(bundle);
        EXPECT_EQ(assessed.exitCode, item.status);
        const QStringList said = lines(assessed.err);
        if (item.status == 0) {
            EXPECT_EQ(said.value(0), bundle + QStringLiteral(": accepted"));
        } else {
            EXPECT_EQ(said.value(0), bundle + QStringLiteral(": rejected"));
            // The second line gives the cause. For a good seal with a missing, foreign, outdated
            // or unreadable ticket it is the same text in each case.
            EXPECT_EQ(said.value(1), QStringLiteral("source=Unnotarized Developer ID"));
        }
    }
}

// Puts a second bundle inside a sealed one and checks that the outer seal does not vouch for it.
// The inner bundle has to carry a valid seal itself, even when the outer listing covers all its
// files.
TEST(CodeSeal, nestedBundlesNeedTheirOwnSeal)
{
    const struct
    {
        const char* name;
        Signer nestedSigner;
        // When set, the executable of the nested bundle is rewritten after its own seal was made,
        // and the outer bundle is then sealed over the changed file.
        bool tamperNestedAfterOuterSeal;
        int status;
        const char* reason;
    } cases[] = {
        { "sealed nested bundle", Signer::team, false, 0, "" },
        { "unsealed nested bundle", Signer::none, false, 1, "code object is not signed at all" },
        { "nested bundle of an unknown team", Signer::unknownTeam, false, 1,
          "CSSMERR_TP_NOT_TRUSTED (no trusted key for team ZQUNKNOWN9)" },
        { "nested bundle changed", Signer::team, true, 1, "a sealed resource is missing or invalid" },
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        BundleLayout outerLayout = richLayout();
        // The outer bundle is built unsigned because the nested one is still to be placed in it. A
        // seal made now would later report the nested files as added.
        outerLayout.signer = Signer::none;
        outerLayout.notary = Notary::none;
        const QString outer = BundleBuilder::build(outerLayout, workFolder());
        BundleLayout helperLayout;
        helperLayout.name = QStringLiteral("Helper.app");
        helperLayout.identifier = QStringLiteral("com.zarvelline.tool.helper");
        helperLayout.signer = item.nestedSigner;
        const QString nested
            = BundleBuilder::build(helperLayout, outer + QStringLiteral("/Contents/Helpers"));
        BundleBuilder::sign(outer, Signer::team);
        BundleBuilder::notarize(outer, Notary::notary);
        if (item.tamperNestedAfterOuterSeal) {
            // Changed and re-sealed as a whole: only the nested seal breaks.
            writeFile(nested + QStringLiteral("/Contents/MacOS/Tool"), "#!/bin/sh\nexit 1\n");
            // Both steps are repeated. The new seal covers the changed file, and a ticket holds
            // for one seal only, so the earlier one would no longer do.
            BundleBuilder::sign(outer, Signer::team);
            BundleBuilder::notarize(outer, Notary::notary);
        }
        const ProcessResult sealed = verifySeal(outer);
        EXPECT_EQ(sealed.exitCode, item.status);
        if (item.status != 0) {
            const QStringList said = lines(sealed.err);
            // The verdict line speaks of the bundle that was asked about, although the nested one
            // failed. The last line then says where, with the path of the nested bundle.
            EXPECT_EQ(said.value(0), outer + QStringLiteral(": ") + QLatin1String(item.reason));
            EXPECT_EQ(said.last(), QStringLiteral("In subcomponent: ") + nested);
            EXPECT_EQ(assess(outer).exitCode, 3);
        } else {
            EXPECT_EQ(assess(outer).exitCode, 0);
        }
    }
}

// Checks the details other code reads from codesign -dvvv. They go to standard error and standard
// output stays empty, so a caller that captures just the latter would get nothing.
TEST(CodeSeal, displayPrintsTheSigningDetailsOnStandardError)
{
    BundleLayout layout = richLayout();
    layout.plist = PlistFormat::binary;
    const QString bundle = BundleBuilder::build(layout, workFolder());
    const ProcessResult shown = run(toolPath(Tool::codesign), { QStringLiteral("-dvvv"), bundle });
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_TRUE(shown.out.isEmpty());
    const QStringList said = lines(shown.err);
    // Looks the lines up by content, so their order is not fixed by this test.
    EXPECT_TRUE(
        said.contains(QStringLiteral("Executable=") + bundle + QStringLiteral("/Contents/MacOS/Tool")));
    EXPECT_TRUE(said.contains(QStringLiteral("Identifier=com.zarvelline.tool")));
    EXPECT_TRUE(said.contains(QStringLiteral("Format=app bundle")));
    EXPECT_TRUE(said.contains(QStringLiteral("TeamIdentifier=ZQDEVTEAM1")));

    // Signing the same bundle again with another team's key has to change the shown team, which
    // shows that the value comes from the current seal and not from Info.plist.
    BundleBuilder::sign(bundle, Signer::otherTeam);
    EXPECT_TRUE(lines(run(toolPath(Tool::codesign), { QStringLiteral("-dvvv"), bundle }).err)
                    .contains(QStringLiteral("TeamIdentifier=ZQOTHERTM2")));

    layout.signer = Signer::none;
    layout.notary = Notary::none;
    // Goes into a folder of its own, apart from the signed bundle. The trailing underscore is
    // there because unsigned is a keyword.
    const QString unsigned_ = BundleBuilder::build(layout, workFolder() + QStringLiteral("/unsigned"));
    const ProcessResult bare = run(toolPath(Tool::codesign), { QStringLiteral("-dvvv"), unsigned_ });
    EXPECT_EQ(bare.exitCode, 1);
    EXPECT_EQ(lines(bare.err),
              QStringList { unsigned_ + QStringLiteral(": code object is not signed at all") });
}

// Each row spoils one argument of a signing call and keeps the others good, so the failure has one
// cause. After each call the bundle must not contain a seal folder, not even a half-written one.
TEST(CodeSeal, signingRefusesBadKeysTeamsAndFolders)
{
    const QString bundle = BundleBuilder::build(BundleLayout {}, workFolder());
    const QString badKey = workFolder() + QStringLiteral("/bad.key");
    writeFile(badKey, "not a key\n");
    const QString shortKey = workFolder() + QStringLiteral("/short.key");
    // "AAAA" is valid Base64 but decodes to just three bytes, too few for an Ed25519 key. It gets
    // past the decoding that stops "not a key" and has to be caught by the length.
    writeFile(shortKey, "AAAA\n");
    const QString goodKey = fixturePath(QStringLiteral("dev-keys/team.key"));
    // The two bad team names are one with path characters and one in lower case. The last row
    // passes a path that exists but is a plain file, in contrast to the missing folder before it.
    const struct
    {
        QString key;
        QString team;
        QString path;
    } cases[] = {
        { badKey, QStringLiteral("ZQDEVTEAM1"), bundle },
        { shortKey, QStringLiteral("ZQDEVTEAM1"), bundle },
        { goodKey, QStringLiteral("../../evil"), bundle },
        { goodKey, QStringLiteral("zqdevteam1"), bundle },
        { goodKey, QStringLiteral("ZQDEVTEAM1"), workFolder() + QStringLiteral("/missing.app") },
        { goodKey, QStringLiteral("ZQDEVTEAM1"), workFolder() + QStringLiteral("/bad.key") },
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.team.toStdString() + " " + item.key.toStdString() + " " + item.path.toStdString());
        const ProcessResult signing
            = run(toolPath(Tool::codesign),
                  { QStringLiteral("--sign"), item.key, QStringLiteral("--team"), item.team, item.path });
        EXPECT_EQ(signing.exitCode, 1);
        EXPECT_FALSE(signing.err.isEmpty());
        // Looks at the good bundle in every row, also in those where another path was given, so a
        // call that signed the wrong place would be noticed.
        EXPECT_FALSE(exists(bundle + QStringLiteral("/Contents/_CodeSignature")));
    }
    // An option the tool does not know gives 2, which separates a wrong call from an operation
    // that failed with 1.
    EXPECT_EQ(run(toolPath(Tool::codesign), { QStringLiteral("--frobnicate"), bundle }).exitCode, 2);
}

// An Info.plist that cannot be read (here: a NUL byte inside a string, which
// libplist's string getter would abort on) is an error line, never a seal
// under a guessed identifier.
TEST(CodeSeal, signingRefusesAnUnreadableInfoPlist)
{
    const QString bundle = BundleBuilder::build(BundleLayout {}, workFolder());
    const QString plist = bundle + QStringLiteral("/Contents/Info.plist");
    QByteArray text = readFile(plist);
    const qsizetype at = text.indexOf("</string>");
    ASSERT_GT(at, 0);
    // The NUL goes before the last character of the first string value. With the value "abc" the
    // text becomes "ab", NUL, "c", so the string visibly goes on after the NUL. The byte comes
    // from QByteArray(1, '\0') because a plain "\0" literal would count as empty.
    text.insert(at - 1, QByteArray(1, '\0'));
    writeFile(plist, text);
    const ProcessResult signing
        = run(toolPath(Tool::codesign),
              { QStringLiteral("--sign"), fixturePath(QStringLiteral("dev-keys/team.key")),
                QStringLiteral("--team"), QStringLiteral("ZQDEVTEAM1"), bundle });
    EXPECT_EQ(signing.exitCode, 1);
    // One exact line is expected, so no second message and no follow-up error may appear.
    EXPECT_EQ(lines(signing.err),
              QStringList { bundle + QStringLiteral(": Info.plist is not a readable property list") });
    EXPECT_FALSE(exists(bundle + QStringLiteral("/Contents/_CodeSignature")));
}

// A binary property list with a NUL character inside a text (a key above
// all: libplist asserts on it and would end the process) is refused before
// libplist reads it; the same list without the NUL reads as usual.
TEST(PropertyList, aBinaryListWithANulInsideAnyTextIsRefusedUnread)
{
    // Builds a small binary list with the library's own writer, with the first key chosen by the
    // caller. The dictionary takes over the nodes put into it, so freeing it frees them too. The
    // buffer from plist_to_bin belongs to the caller, and QByteArray has copied it before it is
    // freed.
    const auto binaryList = [](const char* key) {
        plist_t dict = plist_new_dict();
        plist_dict_set_item(dict, key, plist_new_string("com.zarvelline.tool"));
        plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_string("1.0"));
        char* data = nullptr;
        uint32_t length = 0;
        plist_to_bin(dict, &data, &length);
        QByteArray bytes(data, qsizetype(length));
        free(data);
        plist_free(dict);
        return bytes;
    };
    const QByteArray ascii = binaryList("CFBundleIdentifier");
    const auto whole = platform::PropertyList::fromBytes(ascii);
    // Control run: the list without a NUL has to be read, otherwise the refusals below would prove
    // nothing.
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->string(QStringLiteral("CFBundleIdentifier")), QStringLiteral("com.zarvelline.tool"));

    // "Identifier" kept in UTF-16 by the writer: the key holds a non-ASCII letter.
    const QByteArray wide = binaryList("CFBundleIdentifi\xc3\xa9r");
    // The two UTF-8 bytes C3 A9 form one letter beyond ASCII. This intact list has to be accepted
    // too, so that the refusal of its changed copy can be put down to the NUL.
    ASSERT_TRUE(platform::PropertyList::fromBytes(wide).has_value());

    // Overwrites bytes in place and inserts none, so the lengths and offsets inside the binary
    // list remain right and the NUL is the one thing wrong. It uses EXPECT because gtest's ASSERT
    // macros return without a value and cannot stand in a lambda that returns one.
    const auto withNulAt = [](QByteArray bytes, const QByteArray& text, qsizetype offset, qsizetype width) {
        const qsizetype at = bytes.indexOf(text);
        EXPECT_GE(at, 0) << text.toStdString();
        for (qsizetype i = 0; i < width; ++i) {
            bytes[at + offset + i] = '\0';
        }
        return bytes;
    };
    // The offsets pick a character inside the text: 8 bytes into "CFBundleIdentifier" is the "I",
    // and 3 bytes into "com.zarvelline" is the first dot. In the UTF-16 row the two bytes of "B",
    // 0x0042, both become zero. That pattern is given with its length because it starts with a
    // NUL.
    const struct
    {
        const char* name;
        QByteArray bytes;
    } refused[] = {
        { "a NUL in an ASCII key", withNulAt(ascii, "CFBundleIdentifier", 8, 1) },
        { "a NUL in an ASCII value", withNulAt(ascii, "com.zarvelline", 3, 1) },
        // "Bu" in UTF-16 big-endian: 0x0042 0x0075.
        { "a NUL in a UTF-16 key", withNulAt(wide, QByteArray("\0B\0u", 4), 0, 2) },
        { "the list a fuzzer found",
          readFile(fixturePath(QStringLiteral("../fuzz/corpus/info_plist/binary-nul-in-key.plist"))) },
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(platform::PropertyList::fromBytes(row.bytes).has_value());
    }
}

// ---- ditto -x -k ---------------------------------------------------------------------

namespace {

// Describes one entry for writeCraftedZip. The name is passed on as raw bytes, without any
// cleaning, so "..", a leading "/" or a repeated name reach the archive as written.
struct ZipItem
{
    QByteArray name;
    char kind = 'f'; // f file, d folder, l link; c, b, s, p: character or block device, socket, FIFO
    QByteArray data; // content or link target
    // Permission bits alone, with setuid and its like allowed. The kind comes from the field above
    // and is added when the archive is written.
    unsigned mode = 0644;
};

// Rewrites the Unix mode of one entry in a zip's central directory (the zip
// writer refuses devices and FIFOs, a hostile archive does not).
void setCentralMode(QByteArray& zip, const QByteArray& name, unsigned mode)
{
    // Reads a 16-bit number with the low byte first, as zip stores them. The cast to uchar matters
    // because char may be signed, and a byte above 0x7F would otherwise be widened to a negative
    // number.
    const auto u16
        = [&zip](qsizetype at) { return unsigned(uchar(zip[at])) | unsigned(uchar(zip[at + 1])) << 8; };
    // Goes through the central directory by its record signature. In each record the name length
    // is at offset 28, the name at 46 and the external attributes at 38. The first record with
    // exactly this name is changed, and any later one of the same name stays as it is.
    for (qsizetype at = zip.indexOf("PK\x01\x02"); at >= 0; at = zip.indexOf("PK\x01\x02", at + 4)) {
        const unsigned nameLength = u16(at + 28);
        if (zip.mid(at + 46, nameLength) == name) {
            // The upper half of the external attributes, bytes 40 and 41, holds the Unix mode, low
            // byte first. A character device with 0644 is 0x21A4, stored as A4 21.
            zip[at + 40] = char(mode & 0xFF);
            zip[at + 41] = char((mode >> 8) & 0xFF);
            return;
        }
    }
    ADD_FAILURE() << "no central entry " << name.toStdString();
}

// Writes the archive in two passes. libarchive first creates all entries, with devices, sockets
// and FIFOs as plain files, and then their modes are changed in the finished file. It has to be a
// void function because of the ASSERT.
void writeCraftedZip(const QString& path, const std::vector<ZipItem>& items)
{
    struct archive* zip = archive_write_new();
    archive_write_set_format_zip(zip);
    ASSERT_EQ(archive_write_open_filename(zip, QFile::encodeName(path).constData()), ARCHIVE_OK);
    for (const ZipItem& item : items) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.constData());
        archive_entry_set_perm(entry, item.mode & 07777);
        if (item.kind == 'd') {
            archive_entry_set_filetype(entry, AE_IFDIR);
        } else if (item.kind == 'l') {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.data.constData());
        } else {
            // Also reached for the kinds 'c', 'b', 's' and 'p', which start out as regular files
            // here and get their real kind below.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, item.data.size());
        }
        EXPECT_EQ(archive_write_header(zip, entry), ARCHIVE_OK) << archive_error_string(zip);
        if (item.kind != 'd' && item.kind != 'l' && !item.data.isEmpty()) {
            archive_write_data(zip, item.data.constData(), size_t(item.data.size()));
        }
        archive_entry_free(entry);
    }
    // Closing is what writes the central directory, so the file can be read back and changed only
    // after this.
    archive_write_close(zip);
    archive_write_free(zip);
    QByteArray bytes = readFile(path);
    for (const ZipItem& item : items) {
        const std::map<char, unsigned> types
            = { { 'c', S_IFCHR }, { 'b', S_IFBLK }, { 's', S_IFSOCK }, { 'p', S_IFIFO } };
        if (const auto type = types.find(item.kind); type != types.end()) {
            // Joins the kind with the entry's permission bits. Just the central directory is
            // changed, so the local header in front of the data still describes a plain file.
            setCentralMode(bytes, item.name, type->second | item.mode);
        }
    }
    writeFile(path, bytes);
}

// A tar archive with a hard link, under a zip's name.
void writeHardLinkTar(const QString& path)
{
    struct archive* tar = archive_write_new();
    archive_write_set_format_pax_restricted(tar);
    archive_write_open_filename(tar, QFile::encodeName(path).constData());
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, "f");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, 1);
    archive_write_header(tar, entry);
    archive_write_data(tar, "x", 1);
    // The same entry object serves twice. Clearing it takes away the size and mode of "f", so the
    // hard link does not inherit them.
    archive_entry_clear(entry);
    archive_entry_set_pathname(entry, "h");
    archive_entry_set_filetype(entry, AE_IFREG);
    // A hard link entry names its target and carries no data of its own. Extracted as it stands,
    // it would tie a name in the destination to a file far outside it.
    archive_entry_set_hardlink(entry, "/etc/passwd");
    archive_write_header(tar, entry);
    archive_entry_free(entry);
    archive_write_close(tar);
    archive_write_free(tar);
}

ProcessResult unzipWithDitto(const QString& zip, const QString& destination)
{
    return run(toolPath(Tool::ditto), { QStringLiteral("-x"), QStringLiteral("-k"), zip, destination });
}

} // namespace

// Each archive starts with a harmless entry and then holds one that has to be refused. The tool is
// expected to name the reason, to say that nothing was extracted, and to leave the harmless entry
// unwritten too, so it must judge the whole archive before it writes.
TEST(DittoUnpack, refusesEveryUnsafeArchiveAndWritesNothing)
{
    const QString work = workFolder();
    const QString outside = work + QStringLiteral("/outside");
    // The absolute name points into the test's own work folder. If the tool did honour it, the
    // stray file would land where the checks below can find it.
    const QByteArray absoluteTarget = QFile::encodeName(work + QStringLiteral("/absolute.txt"));
    const ZipItem good { "good.txt", 'f', "fine\n" };
    // Some rows need tracing. "a/../../escape.txt" comes out one level above the destination
    // although it starts inside. "../../../outside" in a/b climbs three levels from a depth of
    // two. In the loop row l1 leads to l2/x and l2 back to l1/y, so no end is reached, and the
    // answer is the same as for an escaping link.
    const struct
    {
        const char* name;
        std::vector<ZipItem> items;
        const char* reason;
    } cases[] = {
        { "dot-dot", { good, { "../escape.txt", 'f', "x" } }, "\"..\" in a name is not allowed" },
        { "dot-dot inside", { good, { "a/../../escape.txt", 'f', "x" } }, "\"..\" in a name is not allowed" },
        { "absolute name", { good, { absoluteTarget, 'f', "x" } }, "absolute names are not allowed" },
        { "character device", { good, { "dev", 'c', "" } }, "devices, FIFOs and sockets are not allowed" },
        { "block device", { good, { "disk", 'b', "" } }, "devices, FIFOs and sockets are not allowed" },
        { "socket", { good, { "socket", 's', "" } }, "devices, FIFOs and sockets are not allowed" },
        { "escaping link",
          { good, { "evil", 'l', "../outside" } },
          "the symbolic link points outside the destination" },
        { "deep escaping link",
          { good, { "a/b/evil", 'l', "../../../outside" } },
          "the symbolic link points outside the destination" },
        { "absolute link",
          { good, { "evil", 'l', "/etc" } },
          "the symbolic link points to an absolute path" },
        // l1 leads to the root; "l1/.." then leaves it, though l2 reads as inside.
        { "escape through another link",
          { good, { "x/y/l1", 'l', "../.." }, { "x/y/l2", 'l', "l1/../outside" } },
          "the symbolic link points outside the destination" },
        { "link loop",
          { good, { "l1", 'l', "l2/x" }, { "l2", 'l', "l1/y" } },
          "the symbolic link points outside the destination" },
        { "entry beneath a link",
          { good, { "sub/", 'd', "", 0755 }, { "l", 'l', "sub" }, { "l/file", 'f', "x" } },
          "it lies beneath the symbolic link \"l\"" },
        { "entry beneath an escaping link",
          { good, { "l/file", 'f', "x" }, { "l", 'l', "../outside" } },
          "it lies beneath the symbolic link \"l\"" },
        { "link and file of one name",
          { good, { "same", 'f', "x" }, { "same", 'l', "good.txt" } },
          "a symbolic link shares its name with another entry" },
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        QDir().mkpath(outside);
        const QString zip = work + QStringLiteral("/archive.zip");
        const QString destination = work + QStringLiteral("/dest");
        writeCraftedZip(zip, item.items);

        const ProcessResult unpacked = unzipWithDitto(zip, destination);
        EXPECT_NE(unpacked.exitCode, 0);
        const QString said = QString::fromUtf8(unpacked.err);
        EXPECT_TRUE(said.contains(QLatin1String(item.reason))) << said.toStdString();
        EXPECT_TRUE(said.contains(QLatin1String("nothing was extracted")));
        // Nothing anywhere: the destination is empty, the surroundings as they were.
        EXPECT_TRUE(QDir(destination).isEmpty());
        EXPECT_TRUE(QDir(outside).isEmpty());
        EXPECT_FALSE(exists(work + QStringLiteral("/escape.txt")));
        EXPECT_FALSE(exists(work + QStringLiteral("/absolute.txt")));
        // Hidden and System make the listing show dot files, dangling links and special files too.
        // The list is sorted by name and contains "dest", so the destination folder itself is
        // expected to exist after a refusal.
        EXPECT_EQ(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                  (QStringList { QStringLiteral("archive.zip"), QStringLiteral("dest"),
                                 QStringLiteral("outside") }));
        // Gives the next row a destination that does not exist yet. The archive is simply
        // overwritten.
        platform::removeTree(destination);
    }
}

TEST(DittoUnpack, refusesArchivesThatAreNoZip)
{
    const QString work = workFolder();
    const struct
    {
        const char* name;
        std::function<void(const QString&)> write;
    } cases[] = {
        { "tar with a hard link", [](const QString& p) { writeHardLinkTar(p); } },
        { "text", [](const QString& p) { writeFile(p, "just text\n"); } },
        { "truncated zip",
          [](const QString& p) {
              // Cutting the file in half removes its end, and that is where a zip keeps its
              // central directory.
              writeCraftedZip(p, { { "a.txt", 'f', QByteArray(5000, 'a') } });
              QByteArray bytes = readFile(p);
              writeFile(p, bytes.left(bytes.size() / 2));
          } },
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const QString zip = work + QStringLiteral("/archive.zip");
        item.write(zip);
        const ProcessResult unpacked = unzipWithDitto(zip, work + QStringLiteral("/dest"));
        EXPECT_NE(unpacked.exitCode, 0);
        EXPECT_FALSE(unpacked.err.isEmpty());
        EXPECT_TRUE(QDir(work + QStringLiteral("/dest")).isEmpty());
    }
}

// The archives here are harmless when judged alone. The danger comes from a link that stood in the
// destination before, so the tool has to look at the disk as well as at the archive.
TEST(DittoUnpack, refusesToWriteThroughALinkAlreadyInTheDestination)
{
    const QString work = workFolder();
    const QString outside = work + QStringLiteral("/outside");
    const QString destination = work + QStringLiteral("/dest");
    QDir().mkpath(outside);
    QDir().mkpath(destination);
    ASSERT_EQ(::symlink("../outside", QFile::encodeName(destination + "/pre").constData()), 0);
    // The first archive puts a file beneath the existing link and would write to outside/file. The
    // second creates a link whose target "pre/x" reads as inside but leads through that link to
    // outside/x.
    for (const std::vector<ZipItem>& items : std::vector<std::vector<ZipItem>> {
             { { "pre/file", 'f', "x" } },
             { { "in", 'l', "pre/x" } },
         }) {
        const QString zip = work + QStringLiteral("/archive.zip");
        writeCraftedZip(zip, items);
        const ProcessResult unpacked = unzipWithDitto(zip, destination);
        EXPECT_NE(unpacked.exitCode, 0);
        EXPECT_TRUE(QDir(outside).isEmpty());
        // Both rounds share one destination. After each the old link has to be there still, alone,
        // so it was neither followed nor replaced.
        EXPECT_EQ(QDir(destination).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                  QStringList { QStringLiteral("pre") });
    }
}

// Thousands of long links that all stay inside: unpacking them and checking
// the seal over them are linear in the total path length. The CPU limit is
// far above what the linear walks need (well under a second) and far below
// what one rebuilt path per component took (minutes).
TEST(DittoUnpack, manyLongLinksInsideTheBundleAreJudgedInLinearTime)
{
    const QString work = workFolder();
    // Each link climbs down 800 folders and back up again: 4000 bytes of
    // target that stay inside the bundle.
    const QByteArray resources = "Tool.app/Contents/Resources/";
    // The exact length is 800 * 2 + 800 * 3 + 4 = 4004 bytes, just below the 4096 that Linux
    // allows for a path.
    const QByteArray target = QByteArray("d/").repeated(800) + QByteArray("../").repeated(800) + "data";
    // The "end" entry brings the 800 nested folders into being. Without them the links could not
    // be followed on disk, and reading through one below would fail.
    std::vector<ZipItem> items { { "Tool.app/Contents/MacOS/Tool", 'f', "#!/bin/sh\n", 0755 },
                                 { resources + "data", 'f', "data" },
                                 { resources + QByteArray("d/").repeated(800) + "end", 'f', "end" } };
    for (int i = 0; i < 2000; ++i) {
        items.push_back({ resources + "link" + QByteArray::number(i), 'l', target });
    }
    const QString zip = work + QStringLiteral("/links.zip");
    writeCraftedZip(zip, items);
    const QString destination = work + QStringLiteral("/dest");
    // The shell sets a limit of 5 seconds of CPU time and then replaces itself with the tool, so
    // the limit and the exit code are the tool's own. The tool arrives as $0 and its arguments as
    // "$@", which keeps each argument whole. Going over the limit ends the process by a signal.
    const auto limited = [](const QString& tool, const QStringList& args) {
        return run(
            QStringLiteral("/bin/sh"),
            QStringList { QStringLiteral("-c"), QStringLiteral("ulimit -t 5; exec \"$0\" \"$@\""), tool }
                + args);
    };
    const ProcessResult unpacked
        = limited(toolPath(Tool::ditto), { QStringLiteral("-x"), QStringLiteral("-k"), zip, destination });
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err.toStdString();
    const QString bundle = destination + QStringLiteral("/Tool.app");
    // Reads through the last link written. The system itself follows all 800 folders down and up
    // again, so this shows that the target arrived uncut.
    EXPECT_EQ(readFile(bundle + QStringLiteral("/Contents/Resources/link1999")), "data");
    // The crafted archive holds no Info.plist, and signing needs the identifier from it, so the
    // file is written first.
    BundleBuilder::writeInfoPlist(
        bundle, { { QStringLiteral("CFBundleIdentifier"), QStringLiteral("x.links") } }, PlistFormat::xml);
    BundleBuilder::sign(bundle, Signer::team);
    const ProcessResult verified = limited(
        toolPath(Tool::codesign),
        { QStringLiteral("--verify"), QStringLiteral("--deep"), QStringLiteral("--strict"), bundle });
    EXPECT_EQ(verified.exitCode, 0) << verified.err.toStdString();
}

// Packs a finished bundle, unpacks it and compares the two trees by kind, mode, content and link
// target. The seal and the ticket must hold for the copy as well, which they can do only if the
// modes and links came through unchanged.
TEST(DittoUnpack, roundTripsABundleWithLinksAndModes)
{
    const QString work = workFolder();
    const QString bundle = BundleBuilder::build(richLayout(), work + QStringLiteral("/source"));
    const QString zip = BundleBuilder::packZip(work + QStringLiteral("/Tool.zip"), { bundle });
    const QString destination = work + QStringLiteral("/dest");

    const ProcessResult unpacked = unzipWithDitto(zip, destination);
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err.toStdString();
    EXPECT_TRUE(unpacked.out.isEmpty());
    EXPECT_TRUE(unpacked.err.isEmpty());
    const QString copy = destination + QStringLiteral("/Tool.app");
    EXPECT_EQ(snapshot(copy), snapshot(bundle));
    // This link points to a folder, the case in which a tool that follows links would create a
    // real folder instead.
    EXPECT_TRUE(S_ISLNK(modeOf(copy + QStringLiteral("/Contents/Frameworks/Lib/Versions/Current"))));
    EXPECT_EQ(verifySeal(copy).exitCode, 0);
    EXPECT_EQ(assess(copy).exitCode, 0);
}

// A bundle of many files in many folders is written on several threads; the
// copy is the same tree, and one damaged entry anywhere fails the whole
// unpacking and takes away everything written.
TEST(DittoUnpack, manyFilesInManyFoldersArriveWholeOrNotAtAll)
{
    const QString work = workFolder();
    BundleLayout layout = richLayout();
    // Spreads 90 files over nine folders. Neighbours differ in size (4096 to 4185 bytes), letter
    // and mode, so data or modes swapped between two threads would show in the snapshot.
    for (int i = 0; i < 90; ++i) {
        layout.entries.push_back(
            fileEntry(QStringLiteral("Contents/Resources/part%1/data%2.bin").arg(i % 9).arg(i),
                      QByteArray(4096 + i, char('a' + i % 26)), i % 2 == 0 ? 0644 : 0755));
    }
    // The plain sentence as content is what the test searches for in the archive's bytes later.
    // That works as long as the packer stores this entry uncompressed.
    layout.entries.push_back(
        fileEntry(QStringLiteral("Contents/Resources/last.bin"), "the last stored entry"));
    const QString bundle = BundleBuilder::build(layout, work + QStringLiteral("/source"));
    const QString zip = BundleBuilder::packZip(work + QStringLiteral("/Tool.zip"), { bundle });

    const QString whole = work + QStringLiteral("/whole");
    const ProcessResult unpacked = unzipWithDitto(zip, whole);
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err.toStdString();
    EXPECT_EQ(snapshot(whole + QStringLiteral("/Tool.app")), snapshot(bundle));
    EXPECT_EQ(verifySeal(whole + QStringLiteral("/Tool.app")).exitCode, 0);

    // One byte of a stored entry's data changed: its CRC no longer matches.
    QByteArray bytes = readFile(zip);
    const qsizetype at = bytes.indexOf("the last stored entry");
    ASSERT_GT(at, 0);
    // Turns "the" into "The". The length stays the same, so every offset in the archive remains
    // right and the fault is seen only when the data itself is read.
    bytes[at] = 'T';
    const QString damaged = work + QStringLiteral("/damaged.zip");
    writeFile(damaged, bytes);
    const QString destination = work + QStringLiteral("/dest");
    const ProcessResult refused = unzipWithDitto(damaged, destination);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains("last.bin")) << refused.err.toStdString();
    // Hidden is included so that temporary dot files of the unpacking would count as leftovers
    // too.
    EXPECT_EQ(QDir(destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

TEST(DittoUnpack, masksModesAndKeepsFoldersItMayNotWriteInto)
{
    const QString work = workFolder();
    const QString zip = work + QStringLiteral("/archive.zip");
    // The read-only folder comes before the file in it, so its mode can be applied only after the
    // file is written. "inner" has no entry of its own and has to be created for the link.
    // "./dot/file" has to arrive as "dot/file".
    writeCraftedZip(zip,
                    {
                        { "ro/", 'd', "", 0555 },
                        { "ro/inside.txt", 'f', "x", 0444 },
                        { "setuid", 'f', "x", 04755 },
                        { "./dot/file", 'f', "y", 0600 },
                        { "inner/link", 'l', "../ro/inside.txt" },
                        { "fifo", 'p', "" },
                    });
    const QString destination = work + QStringLiteral("/dest");
    const ProcessResult unpacked = unzipWithDitto(zip, destination);
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err.toStdString();
    // The folder keeps its 0555 until the chmod at the end of the test, which gives the write bit
    // back so that its content can be deleted.
    EXPECT_EQ(modeOf(destination + QStringLiteral("/ro")) & 07777, 0555u);
    EXPECT_EQ(modeOf(destination + QStringLiteral("/ro/inside.txt")) & 07777, 0444u);
    // 04755 arrives as 0755: the permission bits are kept and the setuid bit is dropped.
    EXPECT_EQ(modeOf(destination + QStringLiteral("/setuid")) & 07777, 0755u);
    EXPECT_EQ(modeOf(destination + QStringLiteral("/dot/file")) & 07777, 0600u);
    EXPECT_EQ(readFile(destination + QStringLiteral("/inner/link")), "x");
    // The zip reader itself turns an entry marked as a FIFO into a plain file.
    EXPECT_TRUE(S_ISREG(modeOf(destination + QStringLiteral("/fifo"))));
    ::chmod(QFile::encodeName(destination + "/ro").constData(), 0755);
}

// ---- ditto SRC DST -------------------------------------------------------------------

TEST(DittoCopy, keepsLinksModesAndTimesAndNeverFollowsALink)
{
    const QString work = workFolder();
    const QString source = work + QStringLiteral("/source");
    // The file in "locked" is listed before the folder's own entry, because nothing can be created
    // in the folder once its mode is 0555. The modes are varied, so a copy that applied default
    // ones would differ from its source.
    BundleBuilder::writeEntries(source,
                                {
                                    fileEntry(QStringLiteral("run"), "#!/bin/sh\n", 0750),
                                    fileEntry(QStringLiteral("secret"), "s", 0600),
                                    fileEntry(QStringLiteral("big"), QByteArray(3 << 20, 'b'), 0644),
                                    linkEntry(QStringLiteral("dangling"), "nowhere"),
                                    linkEntry(QStringLiteral("folder-link"), "sub"),
                                    fileEntry(QStringLiteral("sub/file"), "f"),
                                    fileEntry(QStringLiteral("locked/file"), "l", 0444),
                                    folderEntry(QStringLiteral("locked"), 0555),
                                    folderEntry(QStringLiteral("empty"), 0700),
                                });
    // The two values are the access and the modification time. A moment in 2001 cannot be mistaken
    // for the time of the copy itself.
    struct timespec old[2] = { { 1000000000, 0 }, { 1000000000, 0 } };
    ::utimensat(AT_FDCWD, QFile::encodeName(source + "/secret").constData(), old, 0);

    // The destination already has a link where the source has a folder: the
    // link is replaced, the folder it points to is left alone.
    const QString outside = work + QStringLiteral("/outside");
    QDir().mkpath(outside);
    const QString destination = work + QStringLiteral("/dest");
    QDir().mkpath(destination);
    ASSERT_EQ(::symlink("../outside", QFile::encodeName(destination + "/sub").constData()), 0);

    const ProcessResult copied = run(toolPath(Tool::ditto), { source, destination });
    ASSERT_EQ(copied.exitCode, 0) << copied.err.toStdString();
    // Since the snapshot records kinds, this also proves that "sub" is now a real folder and that
    // the dangling link was copied as a link.
    EXPECT_EQ(snapshot(destination), snapshot(source));
    EXPECT_TRUE(QDir(outside).isEmpty());
    struct stat info = {};
    ::lstat(QFile::encodeName(destination + "/secret").constData(), &info);
    EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);

    // Into a new folder below missing ones, as when a bundle is staged.
    const QString staged = work + QStringLiteral("/stage/a/b/copy");
    ASSERT_EQ(run(toolPath(Tool::ditto), { source, staged }).exitCode, 0);
    EXPECT_EQ(snapshot(staged), snapshot(source));
    // The folders with mode 0555 get their write bit back in all three trees, as the files in them
    // could not be deleted otherwise.
    for (const QString& root : { source, destination, staged }) {
        ::chmod(QFile::encodeName(root + "/locked").constData(), 0755);
    }
}

// A missing source has to be an error and not an empty copy. The FIFO must be recognised by its
// kind before it is opened, because opening one for reading waits until somebody writes to it.
TEST(DittoCopy, failsOnAMissingSourceOrAFIFO)
{
    const QString work = workFolder();
    EXPECT_EQ(run(toolPath(Tool::ditto), { work + QStringLiteral("/missing"), work + QStringLiteral("/d") })
                  .exitCode,
              1);
    QDir().mkpath(work + QStringLiteral("/src"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(work + "/src/pipe").constData(), 0644), 0);
    const ProcessResult copied
        = run(toolPath(Tool::ditto), { work + QStringLiteral("/src"), work + QStringLiteral("/d") });
    EXPECT_EQ(copied.exitCode, 1);
    EXPECT_TRUE(copied.err.contains("not a file, folder or symbolic link"));
}

// ---- hdiutil ---------------------------------------------------------------------

namespace {

// The root is asked separately, since the walk reports just what lies below it. Links are left out
// because Linux shows them with all permission bits set, which would make any tree with a link
// look writable.
bool anyWriteBit(const QString& root)
{
    bool writable = (modeOf(root) & 0222) != 0;
    platform::walkTree(root, [&](const platform::TreeEntry& entry) {
        if (!S_ISLNK(entry.info.st_mode) && (entry.info.st_mode & 0222) != 0) {
            writable = true;
        }
        return true;
    });
    return writable;
}

} // namespace

// Follows an image through its life: attached to a folder, bundle copied out, detached. The
// mounted tree has no write bits, and yet the copy has to equal the original.
TEST(Hdiutil, attachGivesTheImageReadOnlyAndACopyOutKeepsTheBundleIntact)
{
    const QString work = workFolder();
    const QString bundle = BundleBuilder::build(richLayout(), work + QStringLiteral("/source"));
    writeFile(work + QStringLiteral("/source/README.txt"), "read me\n");
    const QString image = BundleBuilder::packDiskImage(
        work + QStringLiteral("/Tool.dmg"), { bundle, work + QStringLiteral("/source/README.txt") });
    const QString mountPoint = work + QStringLiteral("/job/mnt");
    // The folder is created before the attach, and that decides what the detach does with it
    // later: a mount point that was there already has to remain.
    QDir().mkpath(mountPoint);

    const ProcessResult attached = attach(image, mountPoint);
    ASSERT_EQ(attached.exitCode, 0) << attached.err.toStdString();
    EXPECT_EQ(QDir(mountPoint).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList { QStringLiteral("README.txt"), QStringLiteral("Tool.app") }));
    EXPECT_EQ(readFile(mountPoint + QStringLiteral("/README.txt")), "read me\n");
    EXPECT_FALSE(anyWriteBit(mountPoint));
    EXPECT_EQ(attachedMountPoints(), QStringList { mountPoint });

    // Copied out, the bundle carries the image's own bits again: still sealed.
    const QString staged = work + QStringLiteral("/job/stage/Tool.app");
    const ProcessResult copied
        = run(toolPath(Tool::ditto), { mountPoint + QStringLiteral("/Tool.app"), staged });
    ASSERT_EQ(copied.exitCode, 0) << copied.err.toStdString();
    // The seal records each file's mode, so a copy that kept the read-only bits, say 0444 for
    // 0644, would be reported as modified.
    EXPECT_EQ(snapshot(staged), snapshot(bundle));
    EXPECT_EQ(verifySeal(staged).exitCode, 0);
    EXPECT_EQ(assess(staged).exitCode, 0);

    const ProcessResult detached = detach(mountPoint);
    EXPECT_EQ(detached.exitCode, 0) << detached.err.toStdString();
    // The mount point was there before the attach: it stays, empty.
    EXPECT_TRUE(QFileInfo(mountPoint).isDir());
    EXPECT_TRUE(QDir(mountPoint).isEmpty());
    // While attached, the folder had no write bit either. The owner's bit is expected back, so the
    // caller can use or remove the folder again.
    EXPECT_EQ(modeOf(mountPoint) & 0200, 0200u);
    EXPECT_TRUE(attachedMountPoints().isEmpty());
    // Removing the whole job folder also shows that neither the mount nor the staged copy left
    // anything undeletable.
    EXPECT_TRUE(platform::removeTree(work + QStringLiteral("/job")));
}

// The counterpart to a mount point made beforehand: here the folder does not exist, the attach
// creates it, and the detach has to take it away again.
TEST(Hdiutil, detachRemovesAMountPointTheAttachCreated)
{
    const QString work = workFolder();
    const QString bundle = BundleBuilder::build(richLayout(), work + QStringLiteral("/source"));
    const QString image = BundleBuilder::packDiskImage(work + QStringLiteral("/Tool.dmg"), { bundle });
    const QString mountPoint = work + QStringLiteral("/mnt");
    ASSERT_EQ(attach(image, mountPoint).exitCode, 0);
    EXPECT_TRUE(QFileInfo(mountPoint + QStringLiteral("/Tool.app/Contents/Info.plist")).isFile());
    EXPECT_EQ(detach(mountPoint).exitCode, 0);
    EXPECT_FALSE(exists(mountPoint));
    EXPECT_TRUE(attachedMountPoints().isEmpty());
    // A second detach finds nothing to do.
    EXPECT_EQ(detach(mountPoint).exitCode, 1);
}

// Detaching deletes the content of a mount point, so a folder that was never attached has to be
// refused before anything in it is touched. A path that does not exist gives the same exit code.
TEST(Hdiutil, detachRefusesAFolderItDidNotAttach)
{
    const QString work = workFolder();
    const QString folder = work + QStringLiteral("/precious");
    writeFile(folder + QStringLiteral("/data.txt"), "keep me\n");
    const ProcessResult detached = detach(folder);
    EXPECT_EQ(detached.exitCode, 1);
    EXPECT_TRUE(detached.err.contains("is not an attached disk image"));
    EXPECT_EQ(readFile(folder + QStringLiteral("/data.txt")), "keep me\n");
    EXPECT_EQ(detach(work + QStringLiteral("/missing")).exitCode, 1);
}

// The reasons are the same texts that the zip tests expect from ditto, so images and archives are
// held to the same rules. After a refusal the mount point is empty and the list of attached images
// too.
TEST(Hdiutil, attachRefusesUnsafeImagesAndLeavesNothingBehind)
{
    const QString work = workFolder();
    const struct
    {
        const char* name;
        std::function<void(const QString&)> add;
        const char* reason;
    } cases[] = {
        { "escaping link",
          [](const QString& root) {
              ::symlink("../../outside", QFile::encodeName(root + "/Tool.app/evil").constData());
          },
          "the symbolic link points outside the destination" },
        { "absolute link",
          [](const QString& root) {
              ::symlink("/etc", QFile::encodeName(root + "/Tool.app/etc").constData());
          },
          "the symbolic link points to an absolute path" },
        { "FIFO",
          [](const QString& root) { ::mkfifo(QFile::encodeName(root + "/Tool.app/pipe").constData(), 0644); },
          "devices, FIFOs and sockets are not allowed" },
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const QString root = work + QStringLiteral("/image-root");
        // Clears the source tree of the row before, since its bad item would otherwise end up in
        // the next image and could be the one reported.
        platform::removeTree(root);
        BundleBuilder::build(BundleLayout {}, root);
        // Adds the bad item after the bundle was built. The first row's link lies in Tool.app, so
        // "../.." leads one level above the image's root.
        item.add(root);
        const QString image = BundleBuilder::packDiskImage(work + QStringLiteral("/bad.dmg"),
                                                           { root + QStringLiteral("/Tool.app") });
        const QString mountPoint = work + QStringLiteral("/mnt");
        QDir().mkpath(mountPoint);
        const ProcessResult attached = attach(image, mountPoint);
        EXPECT_EQ(attached.exitCode, 1);
        EXPECT_TRUE(attached.err.contains(item.reason)) << attached.err.toStdString();
        EXPECT_TRUE(QDir(mountPoint).isEmpty());
        EXPECT_TRUE(attachedMountPoints().isEmpty());
    }
}

// Each row combines a good or bad image with a good or bad mount point. All failures share one
// prefix, and none may leave an entry in the list of attached images.
TEST(Hdiutil, attachRefusesBadMountPointsAndImages)
{
    const QString work = workFolder();
    const QString bundle = BundleBuilder::build(BundleLayout {}, work + QStringLiteral("/source"));
    const QString image = BundleBuilder::packDiskImage(work + QStringLiteral("/Tool.dmg"), { bundle });
    writeFile(work + QStringLiteral("/busy/file"), "x");
    writeFile(work + QStringLiteral("/not-an-image.dmg"), "plain text\n");
    // The row below a missing folder marks the limit of what attach creates: a missing last folder
    // is made for the caller, missing parents are not.
    const struct
    {
        const char* name;
        QString image;
        QString mountPoint;
    } cases[] = {
        { "mount point not empty", image, work + QStringLiteral("/busy") },
        { "mount point is a file", image, work + QStringLiteral("/busy/file") },
        { "mount point below a missing folder", image, work + QStringLiteral("/no/such/mnt") },
        { "missing image", work + QStringLiteral("/missing.dmg"), work + QStringLiteral("/mnt1") },
        { "not an image", work + QStringLiteral("/not-an-image.dmg"), work + QStringLiteral("/mnt2") },
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const ProcessResult attached = attach(item.image, item.mountPoint);
        EXPECT_EQ(attached.exitCode, 1);
        EXPECT_TRUE(attached.err.startsWith("hdiutil: attach failed - ")) << attached.err.toStdString();
        EXPECT_TRUE(attachedMountPoints().isEmpty());
    }
    EXPECT_EQ(readFile(work + QStringLiteral("/busy/file")), "x");
    // Both failures concern the image, while the mount points were acceptable but absent. They
    // have to be absent afterwards as well.
    EXPECT_FALSE(exists(work + QStringLiteral("/mnt1")));
    EXPECT_FALSE(exists(work + QStringLiteral("/mnt2")));

    // One image per mount point.
    const QString mountPoint = work + QStringLiteral("/mnt");
    ASSERT_EQ(attach(image, mountPoint).exitCode, 0);
    // The second attach must fail and leave the first in place. The detach that follows still
    // finds it, once.
    EXPECT_NE(attach(image, mountPoint).exitCode, 0);
    EXPECT_EQ(detach(mountPoint).exitCode, 0);
}

namespace {

// The pid of a running child of `parent` whose command is `name` and whose
// first argument is `verb`, or 0.
pid_t childNamed(qint64 parent, const QByteArray& name, const QByteArray& verb)
{
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        // /proc also holds names such as "self" and "meminfo". Just the folders named by a number
        // are processes.
        bool isPid = false;
        const pid_t pid = pid_t(entry.toInt(&isPid));
        if (!isPid) {
            continue;
        }
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        // The command name stands in parentheses and may itself contain spaces or a ")". Taking
        // the last ")" in the line finds its true end.
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0 || stat.mid(stat.indexOf('(') + 1, close - stat.indexOf('(') - 1) != name) {
            continue;
        }
        // Skips ") ", so the first field is the state and the second the parent's pid: "812 (7zz)
        // R 790 ..." gives "R" and "790".
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        const QList<QByteArray> args = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0');
        // The command line holds its arguments separated by NUL, with the program first, so the
        // verb is args[1]. Comparing the parent as well keeps runs started by other processes out.
        if (fields.size() > 1 && fields[1].toLongLong() == parent && args.size() > 1 && args[1] == verb) {
            return pid;
        }
    }
    return 0;
}

// Meant for the descriptors under /proc, whose link text names a pipe as "pipe:[number]" and not
// as a path. Two descriptors with equal text are the same pipe. An empty result means the link
// could not be read, for example because the process has ended.
QByteArray linkText(const QString& path)
{
    char target[256];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    return n < 0 ? QByteArray() : QByteArray(target, int(n));
}

} // namespace

TEST(Hdiutil, terminationReachesSevenZipWhichNeverHoldsOurOutput)
{
    const QString work = workFolder();
    BundleLayout layout;
    // Big enough that the unpacking lasts while the test looks at it.
    layout.entries = { fileEntry(QStringLiteral("Contents/Resources/big.bin"), QByteArray(300 << 20, 'z')) };
    const QString bundle = BundleBuilder::build(layout, work + QStringLiteral("/source"));
    const QString image = BundleBuilder::packDiskImage(work + QStringLiteral("/Big.dmg"), { bundle });
    platform::removeTree(work + QStringLiteral("/source"));
    const QString mountPoint = work + QStringLiteral("/mnt");

    // Started with QProcess and not through the usual helper, because the test needs the pid while
    // the tool is still running.
    QProcess tool;
    tool.start(toolPath(Tool::hdiutil),
               { QStringLiteral("attach"), image, QStringLiteral("-nobrowse"), QStringLiteral("-readonly"),
                 QStringLiteral("-noverify"), QStringLiteral("-mountpoint"), mountPoint });
    ASSERT_TRUE(tool.waitForStarted());
    // The 7-Zip that unpacks (the image is listed and checked by shorter runs
    // before it), seen while its output is still open.
    pid_t sevenZip = 0;
    QByteArray its;
    // Looks every half millisecond, up to 20000 times, which is at least ten seconds of waiting.
    // It ends early once the output link has been read or the tool itself has stopped.
    for (int i = 0; i < 20000 && its.isEmpty() && tool.state() == QProcess::Running; ++i) {
        sevenZip = childNamed(tool.processId(), "7zz", "x");
        its = sevenZip == 0 ? QByteArray() : linkText(QStringLiteral("/proc/%1/fd/1").arg(sevenZip));
        if (its.isEmpty()) {
            QThread::usleep(500);
        }
    }
    ASSERT_FALSE(its.isEmpty()) << "7-Zip was never seen unpacking";
    // 7-Zip writes into a pipe of its own, not into the one we read.
    const QByteArray ours = linkText(QStringLiteral("/proc/%1/fd/1").arg(tool.processId()));
    EXPECT_TRUE(ours.startsWith("pipe:"));
    EXPECT_TRUE(its.startsWith("pipe:"));
    EXPECT_NE(ours, its);
    // A reader sees the end of a pipe only after every writer has closed it. If 7-Zip held the
    // tool's output, whoever reads from the tool could go on waiting after the tool itself was
    // gone.
    EXPECT_NE(linkText(QStringLiteral("/proc/%1/fd/2").arg(sevenZip)), ours);

    ::kill(pid_t(tool.processId()), SIGTERM);
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    // The tool has to handle the signal, clean up and then exit by itself with 128 + 15 = 143.
    // Being killed outright would show as CrashExit in the check before.
    EXPECT_EQ(tool.exitCode(), 128 + SIGTERM);
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1/exe").arg(sevenZip)));
    EXPECT_FALSE(exists(mountPoint));
    EXPECT_TRUE(attachedMountPoints().isEmpty());
    // Temporary files of the unpacking are to be gone too, not just the mount point.
    EXPECT_TRUE(QDir(platform::temporaryDirectory()).isEmpty());
}

// ---- xattr ------------------------------------------------------------------------

TEST(Xattr, removesTheUserAttributeRecursivelyWithoutFollowingLinks)
{
    const QString work = workFolder();
    const QString outside = work + QStringLiteral("/outside.txt");
    writeFile(outside, "o");
    const QString tree = work + QStringLiteral("/Tool.app");
    BundleBuilder::writeEntries(tree,
                                {
                                    fileEntry(QStringLiteral("Contents/Info.plist"), "p"),
                                    fileEntry(QStringLiteral("Contents/MacOS/Tool"), "t", 0755),
                                    linkEntry(QStringLiteral("Contents/out"), "../../outside.txt"),
                                });
    // Linux lets ordinary programs set attributes in the "user." namespace. The tool is called
    // with the bare name, so it has to add this prefix itself.
    const QByteArray quarantine = "user.com.apple.quarantine";
    // The first four paths lie in the tree and are to lose the attribute. The last is the file the
    // link points at, outside the tree, and is to keep it; the checks below depend on this order.
    const QStringList marked
        = { tree, tree + QStringLiteral("/Contents/Info.plist"), tree + QStringLiteral("/Contents/MacOS"),
            tree + QStringLiteral("/Contents/MacOS/Tool"), outside };
    for (const QString& path : marked) {
        if (::setxattr(QFile::encodeName(path).constData(), quarantine.constData(), "0081", 4, 0) != 0) {
            // Not every file system supports user attributes. That is a property of the machine
            // and not a failure of the tool, so the test is skipped; any other error fails it.
            if (errno == ENOTSUP) {
                GTEST_SKIP() << "this file system keeps no user attributes";
            }
            FAIL() << "setxattr " << path.toStdString() << ": " << std::strerror(errno);
        }
    }
    ASSERT_EQ(
        ::setxattr(QFile::encodeName(tree + "/Contents/Info.plist").constData(), "user.keep", "1", 1, 0), 0);

    const ProcessResult removed
        = run(toolPath(Tool::xattr), { QStringLiteral("-dr"), QStringLiteral("com.apple.quarantine"), tree });
    EXPECT_EQ(removed.exitCode, 0);
    EXPECT_TRUE(removed.err.isEmpty());
    char value[16];
    for (const QString& path : marked.mid(0, 4)) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_LT(
            ::lgetxattr(QFile::encodeName(path).constData(), quarantine.constData(), value, sizeof value), 0);
        // ENODATA says that the file is there and lacks the attribute. Another error, such as a
        // missing file, would also give a negative result and must not count as removed.
        EXPECT_EQ(errno, ENODATA);
    }
    // Another attribute stays, and so does the one of the file a link points at.
    EXPECT_EQ(::getxattr(QFile::encodeName(tree + "/Contents/Info.plist").constData(), "user.keep", value,
                         sizeof value),
              1);
    // The result is the length of the value, four bytes for "0081", so the attribute of the
    // outside file is unchanged in size as well as present.
    EXPECT_EQ(::getxattr(QFile::encodeName(outside).constData(), quarantine.constData(), value, sizeof value),
              4);

    // Nothing to remove is no failure; a missing path is reported.
    EXPECT_EQ(
        run(toolPath(Tool::xattr), { QStringLiteral("-dr"), QStringLiteral("com.apple.quarantine"), tree })
            .exitCode,
        0);
    EXPECT_EQ(run(toolPath(Tool::xattr),
                  { QStringLiteral("-dr"), QStringLiteral("com.apple.quarantine"),
                    work + QStringLiteral("/missing") })
                  .exitCode,
              1);
}

// ---- lsregister -------------------------------------------------------------------

TEST(Lsregister, writesADesktopEntryForTheBundle)
{
    // The second row uses a folder name with a space, a dollar sign, quotes and backticks, and a
    // display name with a backslash. In the entry the one backslash of the name is expected as
    // two.
    const struct
    {
        const char* name;
        QString folder;
        QString displayName;
        QString expectedName;
    } cases[] = {
        { "plain", QStringLiteral("plain"), QString(), QStringLiteral("Name=Tool") },
        { "display name and a path to quote", QStringLiteral("a $folder \"with\" `quotes`"),
          QStringLiteral("Verrowind \\ Studio"), QStringLiteral("Name=Verrowind \\\\ Studio") },
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        BundleLayout layout;
        if (!item.displayName.isEmpty()) {
            // Without this key the entry falls back to the name "Tool", as the first row expects.
            layout.extraKeys[QStringLiteral("CFBundleDisplayName")] = item.displayName;
        }
        const QString bundle = BundleBuilder::build(layout, workFolder() + QLatin1Char('/') + item.folder);
        const ProcessResult registered = run(toolPath(Tool::lsregister), { QStringLiteral("-f"), bundle });
        EXPECT_EQ(registered.exitCode, 0) << registered.err.toStdString();
        // The entry is named after the bundle identifier, so both rows write the same file, and
        // the second has to replace the first.
        const QString entryPath
            = homeDir() + QStringLiteral("/.local/share/applications/com.zarvelline.tool.desktop");
        const QStringList entry = lines(readFile(entryPath));
        EXPECT_EQ(entry.value(0), QStringLiteral("[Desktop Entry]"));
        EXPECT_TRUE(entry.contains(QStringLiteral("Type=Application")));
        EXPECT_TRUE(entry.contains(item.expectedName)) << entry.join(QLatin1Char('\n')).toStdString();
        // Quoted by the Exec rules (a backslash before '"', '$' and '`'), then
        // every backslash doubled as in any value.
        QString quoted = bundle + QStringLiteral("/Contents/MacOS/Tool");
        // Each replacement puts two backslashes before the character, so "$folder" becomes
        // "\\$folder" in the file. The order of the three does not matter, because none of them
        // inserts a character that another one replaces.
        quoted.replace(QLatin1Char('"'), QStringLiteral("\\\\\""))
            .replace(QLatin1Char('$'), QStringLiteral("\\\\$"));
        quoted.replace(QLatin1Char('`'), QStringLiteral("\\\\`"));
        EXPECT_TRUE(entry.contains(QStringLiteral("Exec=\"") + quoted + QLatin1Char('"')))
            << entry.join(QLatin1Char('\n')).toStdString();
    }

    BundleLayout noExecutable;
    // A bundle without an executable has nothing to start. It gets an identifier of its own, so
    // the entry written by the rows above cannot be mistaken for its entry.
    noExecutable.executable.clear();
    noExecutable.identifier = QStringLiteral("com.zarvelline.noexec");
    const QString bundle = BundleBuilder::build(noExecutable, workFolder() + QStringLiteral("/noexec"));
    EXPECT_EQ(run(toolPath(Tool::lsregister), { QStringLiteral("-f"), bundle }).exitCode, 1);
    EXPECT_FALSE(
        exists(homeDir() + QStringLiteral("/.local/share/applications/com.zarvelline.noexec.desktop")));
}

// ---- Disk space -------------------------------------------------------------

namespace {

// Runs a tool with `folder` on a fresh 96 MB file system of its own (a
// tmpfs in a private mount namespace), then lists on standard output what
// is left in that folder. nullopt when this machine cannot give a process a
// mount namespace.
std::optional<ProcessResult> runOnSmallDisk(const QString& folder, const QString& tool,
                                            const QStringList& args)
{
    QDir().mkpath(folder);
    // Mounting needs root rights. Root asks for a mount namespace alone, while another user also
    // needs a user namespace in which it is mapped to root.
    const QStringList unshare = ::geteuid() == 0
        ? QStringList { QStringLiteral("--mount") }
        : QStringList { QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                        QStringLiteral("--mount") };
    // $0 is the folder and "$@" the tool with its arguments. The tool's output goes to standard
    // error, which leaves standard output to the listing, and its status is kept across the
    // listing. 97 marks a failed mount. The file system vanishes with the namespace, so each run
    // starts with an empty folder.
    const QString script
        = QStringLiteral("mount -t tmpfs -o size=96m quor-small \"$0\" || exit 97; \"$@\" >&2; status=$?; "
                         "cd \"$0\" && find . -mindepth 1 | sort; exit $status");
    const ProcessResult result
        = run(QStringLiteral("/usr/bin/unshare"),
              unshare + QStringList { QStringLiteral("/bin/sh"), QStringLiteral("-c"), script, folder, tool }
                  + args);
    // Tells a machine that cannot do this from a tool that failed: either the mount gave 97, or
    // unshare itself complained. Every other result, failure included, is handed back to the test.
    if (result.exitCode == 97 || (result.exitCode != 0 && result.err.contains("unshare:"))) {
        return std::nullopt;
    }
    return result;
}

// A zip of one file of `size` zero bytes, under Tool.app.
QString zerosZip(const QString& path, qsizetype size)
{
    writeCraftedZip(path, { { "Tool.app/Contents/Resources/zeros", 'f', QByteArray(size, '\0') } });
    return path;
}

// Makes the zip's entry declare `declared` bytes (local and central header),
// whatever it holds.
void declareSize(const QString& zip, quint32 declared)
{
    QByteArray bytes = readFile(zip);
    // Writes a 32-bit number with the low byte first, as zip expects: 1000 is 0x3E8 and becomes E8
    // 03 00 00.
    const auto put32 = [&bytes](qsizetype at, quint32 value) {
        for (int i = 0; i < 4; ++i) {
            bytes[at + i] = char((value >> (8 * i)) & 0xFF);
        }
    };
    const qsizetype local = bytes.indexOf("PK\x03\x04");
    const qsizetype central = bytes.indexOf("PK\x01\x02");
    ASSERT_GE(local, 0);
    ASSERT_GE(central, 0);
    // Offset 22 in the local header and 24 in the central one hold the uncompressed size. The
    // compressed sizes stay right, so the reader still finds the data and learns the true amount
    // only while unpacking. The first header of each kind is changed, which suits an archive with
    // one entry.
    put32(local + 22, declared);
    put32(central + 24, declared);
    writeFile(zip, bytes);
}

} // namespace

// Unpacking stops with a clear error before it would leave the disk nearly
// full (64 MB stay free here), writes nothing or takes away what it wrote,
// and never lets an archive write more than it declares.
TEST(DiskSpace, unpackingNeverFillsTheDisk)
{
    const QString work = workFolder();
    const QString disk = work + QStringLiteral("/disk");
    // A trial run with a program that does nothing shows whether the machine can provide the small
    // disk, so that the checks below can treat a missing result as a failure.
    const auto probe = runOnSmallDisk(disk, QStringLiteral("/bin/true"), {});
    if (!probe) {
        GTEST_SKIP() << "no private mount namespace on this machine";
    }
    const QString ditto = toolPath(Tool::ditto);
    const QStringList unpack { QStringLiteral("-x"), QStringLiteral("-k") };

    // Fits: 8 MB of the 32 MB that may be used.
    auto result = runOnSmallDisk(disk, ditto,
                                 unpack
                                     + QStringList { zerosZip(work + QStringLiteral("/small.zip"), 8 << 20),
                                                     disk + QStringLiteral("/stage") });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitCode, 0) << result->err.toStdString();
    EXPECT_TRUE(result->out.contains("./stage/Tool.app/Contents/Resources/zeros"))
        << result->out.toStdString();

    // Too much: refused before a byte is written.
    result = runOnSmallDisk(disk, ditto,
                            unpack
                                + QStringList { zerosZip(work + QStringLiteral("/big.zip"), 48 << 20),
                                                disk + QStringLiteral("/stage") });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitCode, 1);
    // 48 << 20 is 50331648 bytes, which is 50 MB when counted in millions of bytes.
    EXPECT_TRUE(result->err.contains("not enough disk space: unpacking needs 50 MB, "))
        << result->err.toStdString();
    // The listing shows that the destination folder was created and that nothing is in it, not
    // even the folders leading to the file.
    EXPECT_EQ(result->out, "./stage\n");

    // An archive that declares 1000 bytes and holds 48 MB.
    const QString lying = zerosZip(work + QStringLiteral("/lying.zip"), 48 << 20);
    // With 1000 bytes declared, a comparison of the declared size with the free space lets the
    // archive through. The excess can be noticed only by counting what is really written.
    declareSize(lying, 1000);
    result = runOnSmallDisk(disk, ditto, unpack + QStringList { lying, disk + QStringLiteral("/stage") });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitCode, 1);
    EXPECT_TRUE(result->err.contains("holds more data than the archive declares"))
        << result->err.toStdString();
    EXPECT_EQ(result->out, "./stage\n");

    // A disk image: refused before 7-Zip writes, the mount point left empty.
    writeFile(work + QStringLiteral("/image/zeros"), QByteArray(48 << 20, '\0'));
    const QString image = BundleBuilder::packDiskImage(work + QStringLiteral("/big.dmg"),
                                                       { work + QStringLiteral("/image/zeros") });
    result = runOnSmallDisk(disk, toolPath(Tool::hdiutil),
                            { QStringLiteral("attach"), image, QStringLiteral("-nobrowse"),
                              QStringLiteral("-readonly"), QStringLiteral("-noverify"),
                              QStringLiteral("-mountpoint"), disk + QStringLiteral("/mnt") });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitCode, 1);
    EXPECT_TRUE(
        result->err.contains("hdiutil: attach failed - not enough disk space: unpacking needs 50 MB, "))
        << result->err.toStdString();
    // The listing is empty altogether, so the mount point that an attach would have created is not
    // left behind either.
    EXPECT_EQ(result->out, QByteArray());

    // Overwrites the same source file with 8 MB, well within the 32 MB that may be used, to show
    // that attaching works on this disk when there is room.
    writeFile(work + QStringLiteral("/image/zeros"), QByteArray(8 << 20, '\0'));
    const QString smallImage = BundleBuilder::packDiskImage(work + QStringLiteral("/small.dmg"),
                                                            { work + QStringLiteral("/image/zeros") });
    result = runOnSmallDisk(disk, toolPath(Tool::hdiutil),
                            { QStringLiteral("attach"), smallImage, QStringLiteral("-nobrowse"),
                              QStringLiteral("-readonly"), QStringLiteral("-noverify"),
                              QStringLiteral("-mountpoint"), disk + QStringLiteral("/mnt") });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitCode, 0) << result->err.toStdString();
    EXPECT_EQ(result->out, "./mnt\n./mnt/zeros\n");
}
