/*
 * Exercises QuorAuditLog::record() against a real file below the test's home folder: the line
 * format, rotation by size, two writers at once, a log that cannot be opened, and the permission
 * bits. The tests prepare the file directly where they need a given size or mode, call record()
 * and read the bytes back. Several count on starting without a log, such as the one that expects
 * exactly 400 lines.
 */
#include "core/CatalogSecurity.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using testsupport::auditLines;
using testsupport::readFile;
using testsupport::writeFile;

TEST(AuditLog, firstRecordCreatesTheFolderAndOneLine)
{
    const QString folder = testsupport::homeDir() + QStringLiteral("/Library/Logs/Zarvelline Quor");
    // Has to run before the first record; with a folder already there, the test could not tell
    // that record() made it.
    ASSERT_FALSE(QFileInfo::exists(folder));
    QuorAuditLog::record(QStringLiteral("CATALOG_OK"),
                         QStringLiteral("channel=lan apps=4 generatedAt=2026-12-20"));
    EXPECT_EQ(QuorAuditLog::logFilePath(), folder + QStringLiteral("/audit.log"));
    const QByteArray bytes = readFile(QuorAuditLog::logFilePath());
    // The pattern starts at the first byte of the file, so any text ahead of the new line fails
    // it.
    static const QRegularExpression line(QStringLiteral(
        R"(^\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z\] \[CATALOG_OK\] channel=lan apps=4 generatedAt=2026-12-20\n$)"));
    EXPECT_TRUE(line.match(QString::fromUtf8(bytes)).hasMatch()) << bytes.toStdString();
}

TEST(AuditLog, onlyLineFeedsBecomeSpaces)
{
    // The carriage return is kept and only the line feed after it is replaced, so the middle of
    // the text ends up as a carriage return, a space and "c".
    QuorAuditLog::record(QStringLiteral("INSTALL_OK"), QStringLiteral("a\nb\r\nc ✓ ქ"));
    const QString content = QString::fromUtf8(readFile(QuorAuditLog::logFilePath()));
    EXPECT_TRUE(content.endsWith(QStringLiteral("] [INSTALL_OK] a b\r c ✓ ქ\n"))) << content.toStdString();
    // The one line feed left is the line's own end, so a record cannot spread over several lines.
    EXPECT_EQ(content.count(QLatin1Char('\n')), 1);
}

TEST(AuditLog, rotatesOnlyAboveTheLimitToTheLastMegabyte)
{
    const QString file = QuorAuditLog::logFilePath();
    // Exactly 2,097,152 bytes: not cut, the line is appended.
    QByteArray exact(2'097'152, 'a');
    // A different last byte lets the comparison notice if the old content lost its end.
    exact[exact.size() - 1] = 'Z';
    writeFile(file, exact);
    QuorAuditLog::record(QStringLiteral("AUDIT_VIEW"), QStringLiteral("x"));
    QByteArray after = readFile(file);
    EXPECT_TRUE(after.startsWith(exact));
    EXPECT_GT(after.size(), 2'097'152);

    // 2,097,153 bytes: cut to the last 1,048,576 bytes, then the line.
    QByteArray over(2'097'153, 'b');
    // A repeating alphabet makes a cut at the wrong offset visible, which a run of one letter
    // would hide. The kept part starts at index 1,048,577, the letter x.
    for (int i = 0; i < over.size(); ++i) {
        over[i] = char('a' + i % 26);
    }
    writeFile(file, over);
    QuorAuditLog::record(QStringLiteral("AUDIT_VIEW"), QStringLiteral("y"));
    after = readFile(file);
    // Stops the test if nothing follows the kept bytes, since the checks below look at that tail.
    ASSERT_GT(after.size(), 1'048'576);
    EXPECT_EQ(after.left(1'048'576), over.right(1'048'576));
    EXPECT_TRUE(after.endsWith("] [AUDIT_VIEW] y\n"));
    // The filler has no line feed, so the single one belongs to the new line.
    EXPECT_EQ(after.mid(1'048'576).count('\n'), 1);
}

TEST(AuditLog, concurrentRecordsNeverInterleave)
{
    constexpr int kPerThread = 200;
    // Long details make each record about three kilobytes, which gives the threads more chance to
    // collide in the middle of a line.
    const QString longDetails(3000, QLatin1Char('x'));
    auto writer = [&](const QString& tag) {
        for (int i = 0; i < kPerThread; ++i) {
            QuorAuditLog::record(tag, longDetails);
        }
    };
    std::thread a(writer, QStringLiteral("CATALOG_OK"));
    std::thread b(writer, QStringLiteral("CATALOG_ERROR"));
    a.join();
    b.join();
    // Read only after both joins, when no writer is left.
    const QStringList lines = auditLines();
    ASSERT_EQ(lines.size(), 2 * kPerThread);
    // 24 characters are the length of a timestamp such as 2026-12-20T18:35:00.000Z. The fixed run
    // of 3000 fails a line that lost or gained even one character.
    static const QRegularExpression whole(
        QStringLiteral(R"(^\[[0-9T:.Z-]{24}\] \[(CATALOG_OK|CATALOG_ERROR)\] x{3000}$)"));
    for (const QString& line : lines) {
        ASSERT_TRUE(whole.match(line).hasMatch()) << line.left(80).toStdString();
    }
}

TEST(AuditLog, anExistingLogThatCannotBeOpenedIsNeverReplaced)
{
    if (::geteuid() == 0) {
        // Root opens any file; use a log that is a folder instead, which no
        // one can open for writing.
        QDir().mkpath(QuorAuditLog::logFilePath() + QStringLiteral("/keep"));
        QuorAuditLog::record(QStringLiteral("AUDIT_VIEW"), QStringLiteral("dropped"));
        EXPECT_TRUE(QFileInfo(QuorAuditLog::logFilePath()).isDir());
        EXPECT_TRUE(QFileInfo::exists(QuorAuditLog::logFilePath() + QStringLiteral("/keep")));
        return;
    }
    // Mode 0400 still lets the owner read, so the test can compare the content while record()
    // cannot open the file for writing.
    writeFile(QuorAuditLog::logFilePath(), "old line\n");
    ::chmod(QFile::encodeName(QuorAuditLog::logFilePath()).constData(), 0400);
    QuorAuditLog::record(QStringLiteral("AUDIT_VIEW"), QStringLiteral("dropped"));
    EXPECT_EQ(readFile(QuorAuditLog::logFilePath()), QByteArray("old line\n"));
}

TEST(AuditLog, isReadableByThisUserAlone)
{
    // The log names the user's servers and tools: the folders the portal
    // makes for it are 0700 and the log 0600, also after a rotation and for a
    // log an earlier version left open. The home folder, not the portal's
    // own, keeps its mode.
    using testsupport::permissionBits;
    const QString home = testsupport::homeDir();
    // Taken before the first record, because that call creates folders below the home folder and
    // is what might change its mode.
    const int homeBits = permissionBits(home);
    QuorAuditLog::record(QStringLiteral("CATALOG_OK"), QStringLiteral("channel=lan apps=4"));
    for (const QString& folder : { home + QStringLiteral("/Library"), home + QStringLiteral("/Library/Logs"),
                                   home + QStringLiteral("/Library/Logs/Zarvelline Quor") }) {
        EXPECT_EQ(permissionBits(folder), 0700) << folder.toStdString();
    }
    EXPECT_EQ(permissionBits(home), homeBits);
    const QString file = QuorAuditLog::logFilePath();
    EXPECT_EQ(permissionBits(file), 0600);

    // One byte above the limit, so the second case goes through a rotation.
    const QByteArray over(2'097'153, 'a');
    struct Case
    {
        const char* what;
        QByteArray before;
    };
    for (const Case& row : { Case { "appended to", "old line\n" }, Case { "rotated", over } }) {
        // Each case writes the file and opens its mode to 0644 first, so the 0600 seen afterwards
        // must come from record() and not from the case before.
        writeFile(file, row.before);
        ::chmod(QFile::encodeName(file).constData(), 0644);
        QuorAuditLog::record(QStringLiteral("AUDIT_VIEW"), QStringLiteral("x"));
        EXPECT_EQ(permissionBits(file), 0600) << row.what;
        EXPECT_TRUE(readFile(file).endsWith("] [AUDIT_VIEW] x\n")) << row.what;
    }
}
