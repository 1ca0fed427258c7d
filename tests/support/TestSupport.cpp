/*
 * Gives tests their file access, audit log reading, mount tables and child processes. Fixture and
 * portal paths are fixed at compile time by macros, while the bundle for a re-run goes below
 * testRoot(), which must be set before. A file that cannot be opened for writing or a program that
 * does not start is recorded as a test failure and the call still returns; an unreadable file just
 * reads as empty.
 */
#include "support/TestSupport.h"

#include "core/CatalogSecurity.h"
#include "platform/Bundle.h"
#include "support/SleepingApp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace testsupport {

QString fixturePath(const QString& relative)
{
    return QStringLiteral(QUOR_TEST_FIXTURES_DIR "/") + relative;
}

QByteArray fixtureBytes(const QString& relative)
{
    return readFile(fixturePath(relative));
}

QString portalExecutable()
{
    return QStringLiteral(QUOR_TEST_PORTAL_EXE);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
        return;
    }
    file.write(bytes);
}

void writeMountTable(const QString& file, const QStringList& mountPoints)
{
    QByteArray table;
    int id = 100;
    for (const QString& point : mountPoints) {
        // The kernel's escapes for the characters that would break a field.
        QByteArray field;
        for (const char c : QFile::encodeName(point)) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
                // Octal, padded to three digits: a space (32) becomes \040, a tab (9) becomes
                // \011.
                field += '\\' + QByteArray::number(int(c), 8).rightJustified(3, '0');
            } else {
                field += c;
            }
        }
        // The id doubles as the minor device number, so the rows begin "100 1 0:100", "101 1
        // 0:101" and no two mounts share a device.
        table += QByteArray::number(id) + " 1 0:" + QByteArray::number(id) + " / " + field
            + " rw,relatime shared:1 - tmpfs quor-test rw\n";
        ++id;
    }
    writeFile(file, table);
}

int permissionBits(const QString& path)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return -1;
    }
    // Drops the file type but keeps setuid, setgid and sticky: mode 0100755 gives 0755.
    return int(info.st_mode & 07777);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

QStringList auditLines()
{
    const QByteArray bytes = readFile(QuorAuditLog::logFilePath());
    QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    // The final line feed leaves an empty last piece, and splitting an empty log gives one empty
    // piece too; dropping it makes an absent log an empty list.
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

QStringList auditEntries()
{
    QStringList entries;
    for (const QString& line : auditLines()) {
        // The first "] " ends the timestamp, so "[time] [TAG] x" gives "[TAG] x"; a line without
        // one is kept whole.
        const qsizetype close = line.indexOf(QStringLiteral("] "));
        entries.append(close >= 0 ? line.mid(close + 2) : line);
    }
    return entries;
}

QString ProcessResult::outLine() const
{
    QString text = QString::fromUtf8(out);
    if (text.endsWith(QLatin1Char('\n'))) {
        text.chop(1);
    }
    return text;
}

ProcessResult run(const QString& program, const QStringList& args, const QString& workingDir)
{
    QProcess process;
    if (!workingDir.isEmpty()) {
        process.setWorkingDirectory(workingDir);
    }
    process.start(program, args);
    ProcessResult result;
    if (!process.waitForStarted(30000)) {
        ADD_FAILURE() << "could not start " << program.toStdString();
        return result;
    }
    // A child that reads its standard input gets end of file at once instead of waiting for input.
    process.closeWriteChannel();
    process.waitForFinished(240000);
    // A crash gives -1, as does a program that never started.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

ProcessResult runPortal(const QStringList& args, const QString& workingDir)
{
    return run(portalExecutable(), args, workingDir);
}

bool runInsideOwnBundle(const QString& testName, const QString& bundleID)
{
    // Inside the copy the identifier is set, which keeps it from starting yet another copy.
    if (!platform::runningBundleIdentifier().isEmpty()) {
        return false;
    }
    const QString bundle = testRoot() + QStringLiteral("/Portal/ZarvellineQuor.app");
    writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
              infoPlistXML(bundleID, QStringLiteral("1.3.1"), QStringLiteral("PortalTest")));
    const QString exe = bundle + QStringLiteral("/Contents/MacOS/PortalTest");
    // QFile::copy does not create missing folders.
    QDir().mkpath(QFileInfo(exe).absolutePath());
    EXPECT_TRUE(QFile::copy(QStringLiteral("/proc/self/exe"), exe));
    QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const ProcessResult result = run(exe, { QStringLiteral("--gtest_filter=") + testName });
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    // GoogleTest also exits with 0 when the filter matches nothing or the test is skipped, so the
    // summary must show one passed test.
    EXPECT_TRUE(result.out.contains("[  PASSED  ] 1 test")) << result.out.toStdString();
    return true;
}

} // namespace testsupport
