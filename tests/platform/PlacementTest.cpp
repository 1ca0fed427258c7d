// Moving an item into place, within one file system and across two.

#include "platform/Placement.h"

#include "platform/FileTree.h"
#include "platform/Files.h"
#include "platform/PlatformError.h"
#include "support/QStringPrinter.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Each item below a folder with its mode and its content or link target.
QStringList describeTree(const QString& root)
{
    // Lines are appended in the order walkTree reports the entries, so two descriptions are equal
    // only if both walks also agree on the order.
    QStringList items;
    platform::walkTree(root, [&](const platform::TreeEntry& entry) {
        const QString path = root + QLatin1Char('/') + QString::fromUtf8(entry.relativePath);
        // The whole st_mode is printed in octal, file type included: a regular file with 0755
        // reads "100755" and a folder with 0750 reads "40750". A change of kind therefore shows up
        // as well as a change of permissions.
        QString line = QString::fromUtf8(entry.relativePath) + QLatin1Char(' ')
            + QString::number(entry.info.st_mode, 8);
        if (S_ISLNK(entry.info.st_mode)) {
            // symLinkTarget gives an absolute path, which would differ between the source and the
            // destination. Only its last component is kept, so a link to MacOS/Tool is described
            // as "Tool" wherever the tree stands.
            line += QStringLiteral(" -> ") + QFile::symLinkTarget(path).section(QLatin1Char('/'), -1);
        } else if (S_ISREG(entry.info.st_mode)) {
            line += QLatin1Char(' ') + QString::fromUtf8(readFile(path));
        }
        items.append(line);
        return true;
    });
    return items;
}

// Builds an item with two files, a relative link and two modes set explicitly, 0755 on the tool
// and 0750 on Contents. It relies on writeFile creating the missing parent folders.
void makeItem(const QString& root)
{
    writeFile(root + QStringLiteral("/Contents/Info.plist"), "plist");
    writeFile(root + QStringLiteral("/Contents/MacOS/Tool"), "#!/bin/sh\n");
    ::chmod(QFile::encodeName(root + QStringLiteral("/Contents/MacOS/Tool")).constData(), 0755);
    // The target is relative to the folder of the link, so it still points inside the item after a
    // move.
    QFile::link(QStringLiteral("MacOS/Tool"), root + QStringLiteral("/Contents/Current"));
    ::chmod(QFile::encodeName(root + QStringLiteral("/Contents")).constData(), 0750);
}

// A folder on /dev/shm, a memory file system on Linux, which gives the tests a source on another
// file system than the test root. The process id keeps parallel test processes apart, and the
// destructor clears the folder even when an ASSERT leaves the test early.
class ShmFolder
{
public:
    ShmFolder()
        : m_path(QStringLiteral("/dev/shm/quor-placement-%1").arg(::getpid()))
    {
        QDir().mkpath(m_path);
    }
    ~ShmFolder() { platform::removeTree(m_path); }
    const QString& path() const { return m_path; }

private:
    QString m_path;
};

TEST(MoveIntoPlace, movesWithinAndAcrossFileSystemsKeepingTheTree)
{
    const ShmFolder shm;
    struct Case
    {
        const char* name;
        QString from;
    };
    const std::vector<Case> cases = {
        { "same file system", testsupport::testRoot() + QStringLiteral("/src/Tool.app") },
        { "another file system", shm.path() + QStringLiteral("/Tool.app") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString destinationFolder = testsupport::homeDir() + QStringLiteral("/Apps");
        // The previous case left Renamed.app here, and a taken destination would make the next
        // move fail.
        platform::removeTree(destinationFolder);
        QDir().mkpath(destinationFolder);
        makeItem(c.from);
        // Taken before the move, because the source is expected to be gone afterwards.
        const QStringList before = describeTree(c.from);
        const QString to = destinationFolder + QStringLiteral("/Renamed.app");

        platform::moveIntoPlace(c.from, to);

        EXPECT_EQ(describeTree(to), before);
        EXPECT_FALSE(QFileInfo::exists(c.from));
        // Nothing but the moved item is left beside it.
        EXPECT_EQ(QDir(destinationFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList { QStringLiteral("Renamed.app") });
    }
}

TEST(MoveIntoPlace, neverReplacesWhatStandsAtTheDestination)
{
    const ShmFolder shm;
    for (const QString& from : { testsupport::testRoot() + QStringLiteral("/src/Tool.app"),
                                 shm.path() + QStringLiteral("/Tool.app") }) {
        SCOPED_TRACE(from.toStdString());
        makeItem(from);
        const QString to = testsupport::homeDir() + QStringLiteral("/Taken.app");
        // The destination is a folder with content. The move must throw and leave both sides as
        // they were, whichever file system the source is on.
        writeFile(to + QStringLiteral("/keep.txt"), "keep");

        EXPECT_THROW(platform::moveIntoPlace(from, to), platform::PlatformError);

        EXPECT_EQ(readFile(to + QStringLiteral("/keep.txt")), QByteArray("keep"));
        EXPECT_FALSE(describeTree(from).isEmpty());
        // Hidden entries are listed too, so a staged copy left behind by the refused move would be
        // noticed.
        EXPECT_EQ(
            QDir(testsupport::homeDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { QStringLiteral("Taken.app") });
        platform::removeTree(to);
        platform::removeTree(from);
    }
}

TEST(MoveIntoPlace, aFailedCopyLeavesNoPartialItem)
{
    // A fifo cannot be copied: the copy stops half way, yet the destination
    // never appears and the source stays whole.
    const ShmFolder shm;
    const QString from = shm.path() + QStringLiteral("/Tool.app");
    makeItem(from);
    // The source must be on the other file system for this test: a rename within one file system
    // would carry the fifo along without copying anything.
    ASSERT_EQ(::mkfifo(QFile::encodeName(from + QStringLiteral("/Contents/zz-fifo")).constData(), 0644), 0);
    const QStringList before = describeTree(from);
    const QString to = testsupport::homeDir() + QStringLiteral("/Tool.app");

    EXPECT_THROW(platform::moveIntoPlace(from, to), platform::PlatformError);

    // An empty home folder, hidden names included, shows that the half-made copy was taken away.
    EXPECT_EQ(QDir(testsupport::homeDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
    EXPECT_EQ(describeTree(from), before);
}

} // namespace

namespace {

TEST(StagedItem, comesAcrossUnderAHiddenNameAndLeavesNothingWhenNotPlaced)
{
    const ShmFolder shm;
    for (const bool acrossFileSystems : { false, true }) {
        SCOPED_TRACE(acrossFileSystems ? "another file system" : "same file system");
        const QString from
            = (acrossFileSystems ? shm.path() : testsupport::testRoot() + QStringLiteral("/src"))
            + QStringLiteral("/Tool.app");
        makeItem(from);
        const QStringList before = describeTree(from);
        const QString folder = testsupport::homeDir() + QStringLiteral("/Apps");
        platform::removeTree(folder);
        QDir().mkpath(folder);
        // Lists the folder afresh at each call, so the same helper serves before and after the
        // staged item is destroyed.
        const auto hidden = [&folder] {
            return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        };
        {
            // The inner block ends without placeAt, so the destructor has to clear what was
            // staged.
            platform::StagedItem staged(from, folder);
            ASSERT_EQ(hidden().size(), 1);
            EXPECT_TRUE(hidden().first().startsWith(QLatin1String(platform::kMovingPrefix)));
            EXPECT_EQ(hidden().first().size(), 21);
            EXPECT_EQ(describeTree(staged.path()), before);
            // A rename on one file system; a copy that keeps the source otherwise.
            EXPECT_EQ(QFileInfo::exists(from), acrossFileSystems);
        }
        EXPECT_EQ(hidden(), QStringList());

        // On one file system the source was renamed away and went with the staged item, so it is
        // built again; the copied source is still there.
        if (!QFileInfo::exists(from)) {
            makeItem(from);
        }
        platform::StagedItem staged(from, folder);
        writeFile(folder + QStringLiteral("/Taken.app/keep.txt"), "keep");
        // A refused placement must leave the staged item whole, so that the same object can be
        // placed under another name.
        EXPECT_THROW(staged.placeAt(folder + QStringLiteral("/Taken.app")), platform::PlatformError);
        EXPECT_EQ(describeTree(staged.path()), before);
        staged.placeAt(folder + QStringLiteral("/Tool.app"));
        EXPECT_EQ(describeTree(folder + QStringLiteral("/Tool.app")), before);
        // The staged object outlives both removals: its destructor runs at the end of the
        // iteration, when the folder is already gone.
        platform::removeTree(from);
        platform::removeTree(folder);
    }
}

} // namespace
