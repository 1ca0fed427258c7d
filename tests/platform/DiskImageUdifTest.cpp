// The hdiutil stand-in with UDIF disk images, as the maker's release tooling
// makes them: an Apple partition map and an HFS+ volume in raw or compressed
// chunks. Real images are written by the test's own UDIF writer around a
// volume made by xorriso; hostile ones lie in their block tables or carry
// links that leave the volume.

#include "platform/DiskImageLedger.h"
#include "platform/FileTree.h"
#include "platform/Files.h"
#include "platform/HdiutilRuns.h"
#include "platform/ToolPaths.h"
#include "support/BundleBuilder.h"
#include "support/QStringPrinter.h"
#include "support/TestSupport.h"
#include "support/UdifWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;
using hdiutilruns::attach;
using hdiutilruns::attachedMountPoints;
using hdiutilruns::detach;
using platform::Tool;
using platform::toolPath;
using Udif::Chunk;

namespace {

// Hidden and System are asked for so that dot files and dangling links are listed too, and a stray
// item of either kind changes the result. A folder that does not exist gives an empty list as
// well, so an empty result alone does not prove that the folder is there.
QStringList namesIn(const QString& folder)
{
    QStringList names
        = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Fixes the order for comparing with ==. The sort is case-sensitive, and expected lists have
    // to be written in that order.
    names.sort();
    return names;
}

// Every item below a folder: kind and mode, a file's content, a link's target.
std::map<QString, QString> snapshot(const QString& root)
{
    // Keyed by the path below the root, so two trees in different places compare equal whatever
    // order the walk took. Times and owners are not recorded.
    std::map<QString, QString> items;
    platform::walkTree(root, [&](const platform::TreeEntry& entry) {
        // In octal st_mode shows the kind as well as the permissions: a regular file of mode 0755
        // gives 100755, a folder of that mode 40755. For a folder this is the whole value.
        QString value = QString::number(entry.info.st_mode, 8);
        if (S_ISREG(entry.info.st_mode)) {
            value += QLatin1Char(' ')
                + QString::fromUtf8(
                         readFile(root + QLatin1Char('/') + QString::fromUtf8(entry.relativePath)));
        } else if (S_ISLNK(entry.info.st_mode)) {
            // The link's own text is kept, not what it leads to, so a copy that turned a link into
            // a file differs in mode and in value.
            value += QStringLiteral(" -> ")
                + QString::fromUtf8(platform::readLinkAt(entry.parentFd, entry.name, root));
        }
        items[QString::fromUtf8(entry.relativePath)] = value;
        return true;
    });
    return items;
}

// A sealed, notarized bundle with nested folders, an executable, a large
// file (many chunks) and links inside it.
QString makeBundle(const QString& folder)
{
    BundleLayout layout = BundleBuilder::trustedLayout(
        QStringLiteral("Tool.app"), QStringLiteral("com.zarvelline.udif"), QStringLiteral("2.1"));
    // Multiples of 7919 never repeat, so a block that is lost, doubled or out of place changes the
    // text. The last number is 3999 * 7919 = 31668081, within an int, and the whole comes to 34592
    // bytes, or 68 sectors of 512 bytes.
    QByteArray large;
    for (int i = 0; i < 4000; ++i) {
        large += QByteArray::number(i * 7919) + ' ';
    }
    // The assignment replaces any entries the layout came with. The links are relative and
    // chained: Kit leads to Versions/Current/Kit and Current leads to A, so the path ends at
    // Versions/A/Kit inside the bundle.
    layout.entries = {
        fileEntry(QStringLiteral("Contents/Resources/large.txt"), large),
        fileEntry(QStringLiteral("Contents/Resources/empty.txt"), QByteArray()),
        fileEntry(QStringLiteral("Contents/MacOS/helper"), "#!/bin/sh\nexit 0\n", 0755),
        folderEntry(QStringLiteral("Contents/Frameworks/Kit.framework/Versions/A"), 0755),
        fileEntry(QStringLiteral("Contents/Frameworks/Kit.framework/Versions/A/Kit"), "kit\n", 0755),
        linkEntry(QStringLiteral("Contents/Frameworks/Kit.framework/Versions/Current"), "A"),
        linkEntry(QStringLiteral("Contents/Frameworks/Kit.framework/Kit"), "Versions/Current/Kit"),
    };
    return BundleBuilder::build(layout, folder);
}

// Gives each test an empty folder that holds its sources, images, mount points and copies, and
// removes it afterwards.
class UdifImages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An aborted run never reaches TearDown, so what it left has to go before the folder is
        // made again.
        m_work = testRoot() + QStringLiteral("/udif");
        platform::removeTree(m_work);
        QDir().mkpath(m_work);
    }
    void TearDown() override { platform::removeTree(m_work); }
    QString m_work;
};

// Each row packs the same bundle and text file in another chunk kind or partition scheme, then
// attaches, lists, copies, verifies and detaches. The rows share one image path and one mount
// point, so a row has to detach before the next one attaches.
TEST_F(UdifImages, attachShowsTheVolumeForEveryChunkKind)
{
    const QString bundle = makeBundle(m_work + QStringLiteral("/source"));
    writeFile(m_work + QStringLiteral("/source/README.txt"), "read me\n");
    const struct
    {
        const char* name;
        std::vector<Chunk> chunks;
        // Rows that give no scheme take the Apple partition map; the last row alone asks for GUID.
        Udif::Scheme scheme = Udif::Scheme::apple;
    } cases[] = {
        { "raw and zlib", { Chunk::raw, Chunk::zlib } },
        { "raw only", { Chunk::raw } },
        { "bzip2", { Chunk::bzip2 } },
        { "ADC", { Chunk::adc } },
        { "xz", { Chunk::xz, Chunk::raw } },
        { "GUID partition table", { Chunk::zlib }, Udif::Scheme::guid },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString image
            = Udif::packImage(m_work + QStringLiteral("/Tool.dmg"),
                              { bundle, m_work + QStringLiteral("/source/README.txt") }, c.chunks, c.scheme);
        const QString mountPoint = m_work + QStringLiteral("/mnt");

        const ProcessResult attached = attach(image, mountPoint);
        // An ASSERT leaves the whole test, not just this row: without a mounted volume the checks
        // below would only repeat the same failure.
        ASSERT_EQ(attached.exitCode, 0) << attached.err.toStdString();
        // The mount point shows the volume's root, as a mounted volume does.
        EXPECT_EQ(namesIn(mountPoint),
                  (QStringList { QStringLiteral("README.txt"), QStringLiteral("Tool.app") }));
        EXPECT_EQ(readFile(mountPoint + QStringLiteral("/README.txt")), "read me\n");
        // The whole list is compared, so an attachment left by an earlier row would fail here too.
        EXPECT_EQ(attachedMountPoints(), QStringList { mountPoint });

        // Copied out, the bundle is the one that was sealed, links and modes included.
        const QString staged = m_work + QStringLiteral("/stage/Tool.app");
        // A copy left by the row before could hide files that this row failed to bring over.
        platform::removeTree(m_work + QStringLiteral("/stage"));
        const ProcessResult copied
            = run(toolPath(Tool::ditto), { mountPoint + QStringLiteral("/Tool.app"), staged });
        ASSERT_EQ(copied.exitCode, 0) << copied.err.toStdString();
        // The comparison is with the bundle that was packed, not with the mount point, so a loss
        // in the image, the attach or the copy shows up here.
        EXPECT_EQ(snapshot(staged), snapshot(bundle));
        EXPECT_EQ(
            run(toolPath(Tool::codesign),
                { QStringLiteral("--verify"), QStringLiteral("--deep"), QStringLiteral("--strict"), staged })
                .exitCode,
            0);

        // Detaching has to take away both the ledger entry and the mount point folder; the next
        // row uses the same path again.
        EXPECT_EQ(detach(mountPoint).exitCode, 0);
        EXPECT_FALSE(QFileInfo::exists(mountPoint));
        EXPECT_TRUE(attachedMountPoints().isEmpty());
    }
}

TEST_F(UdifImages, aBareHfsVolumeShowsItsRootToo)
{
    const QString bundle = makeBundle(m_work + QStringLiteral("/source"));
    const QString hybrid = BundleBuilder::packDiskImage(m_work + QStringLiteral("/volume.iso"), { bundle });
    const QString image = m_work + QStringLiteral("/Tool.dmg");
    // The volume's bytes become the image file as they are, with no partition map and no chunk
    // table around them, so attach has to recognise the volume itself.
    writeFile(image, Udif::hfsVolumeOf(hybrid));
    const QString mountPoint = m_work + QStringLiteral("/mnt");
    const ProcessResult attached = attach(image, mountPoint);
    ASSERT_EQ(attached.exitCode, 0) << attached.err.toStdString();
    EXPECT_EQ(namesIn(mountPoint), QStringList { QStringLiteral("Tool.app") });
    // This compares how many items the two trees have, not their modes or contents.
    EXPECT_EQ(snapshot(mountPoint + QStringLiteral("/Tool.app")).size(), snapshot(bundle).size());
    EXPECT_EQ(detach(mountPoint).exitCode, 0);
}

// The index of the first row of a partition's table stored as `type`.
size_t firstOfType(const std::vector<Udif::ChunkRecord>& rows, std::uint32_t type)
{
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].type == type) {
            return i;
        }
    }
    // ADD_FAILURE marks the test as failed but does not leave it. The caller goes on with row 0,
    // so the table must not be empty.
    ADD_FAILURE() << "no chunk of type " << type;
    return 0;
}

// Each row damages the chunk table, adds a link that leaves the volume, or gives the wrong number
// of volumes. Attach must then fail for the reason the row names and leave no mount point, stray
// item or ledger entry behind.
TEST_F(UdifImages, refusesHostileImagesAndWritesNothingOutsideTheMountPoint)
{
    const QString bundle = makeBundle(m_work + QStringLiteral("/source"));
    const QString volume = BundleBuilder::packDiskImage(m_work + QStringLiteral("/volume.iso"), { bundle });
    constexpr std::uint32_t kRaw = 1;
    constexpr std::uint32_t kZlib = 0x80000005;
    using Rows = std::vector<Udif::ChunkRecord>;
    // Limits a change to the tables of Apple_HFS partitions, so it cannot land on the rows of a
    // partition of another type. The change is captured by value because the returned function
    // outlives this call.
    const auto onVolume = [](std::function<void(Rows&)> change) {
        return [change](const Udif::Partition& partition, Rows& rows) {
            if (partition.type == QLatin1String("Apple_HFS")) {
                change(rows);
            }
        };
    };
    // A volume whose links leave it, made the same way as a good one.
    const auto withLink = [&](const char* target) {
        // Two rows build here. QFile::link does not replace an existing name, so the folder is
        // emptied first; otherwise the second row would keep the link of the first.
        const QString root = m_work + QStringLiteral("/linked");
        platform::removeTree(root);
        QDir().mkpath(root);
        platform::copyTree(bundle, root + QStringLiteral("/Tool.app"));
        // The link sits in Tool.app/Contents/Resources, so three steps up reach the volume's root
        // and each further step leaves it.
        QFile::link(QString::fromLatin1(target),
                    root + QStringLiteral("/Tool.app/Contents/Resources/escape"));
        return BundleBuilder::packDiskImage(m_work + QStringLiteral("/linked.iso"),
                                            { root + QStringLiteral("/Tool.app") });
    };
    // The offset and length of 1 << 40 are one tebibyte, far more than the image holds. Adding 512
    // to a raw chunk's length makes it one sector longer than its sector count allows, and adding
    // 8 to the first row's sector count makes it run past the place where the next row begins.
    const struct
    {
        const char* name;
        // A function and not a path, so that a linked volume is built when its row is reached.
        // Both link rows write to linked.iso, and building them up front would leave both with the
        // last one.
        std::function<QString()> volume;
        // An empty function leaves the chunk tables as the writer made them.
        std::function<void(const Udif::Partition&, Rows&)> tamper;
        int volumes;
        const char* reason; // a part of the message
    } cases[] = {
        { "a chunk beyond the end of the file", [&] { return volume; },
          onVolume([](Rows& rows) { rows[firstOfType(rows, kZlib)].offset = std::uint64_t(1) << 40; }), 1,
          "the disk image is damaged" },
        { "a chunk that claims the whole file", [&] { return volume; },
          onVolume([](Rows& rows) { rows[firstOfType(rows, kZlib)].length = std::uint64_t(1) << 40; }), 1,
          "the disk image is damaged" },
        { "a compressed chunk shorter than it says", [&] { return volume; },
          onVolume([](Rows& rows) { rows[firstOfType(rows, kZlib)].length /= 2; }), 1,
          "the disk image is damaged" },
        { "a raw chunk longer than its sectors", [&] { return volume; },
          onVolume([](Rows& rows) { rows[firstOfType(rows, kRaw)].length += 512; }), 1,
          "the disk image is damaged" },
        { "chunks that do not follow each other", [&] { return volume; },
          onVolume([](Rows& rows) { rows[0].sectorCount += 8; }), 1, "could not read" },
        { "a link that leaves the volume",
          [&] { return withLink("../../../../../../outside"); },
          {},
          1,
          "the symbolic link points outside the destination" },
        { "an absolute link",
          [&] { return withLink("/etc"); },
          {},
          1,
          "the symbolic link points to an absolute path" },
        { "two volumes", [&] { return volume; }, {}, 2, "the disk image holds 2 volumes" },
        { "no volume", [&] { return volume; }, {}, 0, "the disk image holds no HFS+ or APFS volume" },
    };
    const QString outside = m_work + QStringLiteral("/outside");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Udif::Layout layout;
        const QByteArray hfs = Udif::hfsVolumeOf(c.volume());
        // A count of 0 still makes one partition, but of type Apple_Free, so the image has a map
        // and no volume in it. A count of 2 puts the same volume in twice.
        for (int i = 0; i < std::max(1, c.volumes); ++i) {
            layout.partitions.push_back(
                { QStringLiteral("disk image"),
                  c.volumes == 0 ? QStringLiteral("Apple_Free") : QStringLiteral("Apple_HFS"), hfs });
        }
        layout.tamper = c.tamper;
        const QString image = m_work + QStringLiteral("/hostile.dmg");
        Udif::write(image, layout);
        const QString guard = m_work + QStringLiteral("/guard");
        QDir().mkpath(guard);
        // Taken after the volume, the image and the guard folder were made, so any later
        // difference comes from the attach.
        const QStringList workBefore = namesIn(m_work);

        const ProcessResult attached = attach(image, guard + QStringLiteral("/mnt"));

        EXPECT_EQ(attached.exitCode, 1);
        EXPECT_TRUE(attached.err.startsWith("hdiutil: attach failed - ")) << attached.err.toStdString();
        // The reason is checked as well as the exit code, so a row cannot pass because the image
        // was refused for some other cause.
        EXPECT_TRUE(attached.err.contains(c.reason)) << attached.err.toStdString();
        // The mount point the attach made is gone again, and nothing appeared beside it.
        EXPECT_EQ(namesIn(guard), QStringList());
        EXPECT_EQ(namesIn(m_work), workBefore);
        EXPECT_FALSE(QFileInfo::exists(outside));
        EXPECT_TRUE(attachedMountPoints().isEmpty());
    }
}

} // namespace
