/*
 * Builds a disk image in memory and writes it out in one go. write() has appleDisk() or guidDisk()
 * lay the partitions out as regions with absolute start sectors, cuts each region into chunks that
 * store() encodes, and appends their bytes to one data fork while a block table per region records
 * where they went. The trailer is built last, because it needs the final sizes and checksums of
 * everything before it. packImage() feeds write() with the volume that hfsVolumeOf() cuts out of a
 * hybrid image.
 */
#include "support/UdifWriter.h"

#include "support/BundleBuilder.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

namespace testsupport::Udif {

namespace {

constexpr std::uint64_t kSector = 512;
// A chunk of this type has no bytes in the data fork; its row alone tells a reader how many zero
// sectors to produce.
constexpr std::uint32_t kZeroFill = 0x00000000;
// Sectors that hold nothing (free space): left out of the partition's checksum.
constexpr std::uint32_t kIgnored = 0x00000002;
constexpr std::uint32_t kRaw = 0x00000001;
constexpr std::uint32_t kAdc = 0x80000004;
constexpr std::uint32_t kZlib = 0x80000005;
constexpr std::uint32_t kBzip2 = 0x80000006;
constexpr std::uint32_t kXz = 0x80000008;
constexpr std::uint32_t kEnd = 0xFFFFFFFF;
constexpr std::uint32_t kCrc32 = 2;
// Sectors 1 to 63 hold the partition map, as in the images hdiutil makes.
constexpr std::uint64_t kMapSectors = 63;
// Both schemes leave this much free space behind the last volume.
constexpr std::uint64_t kFreeSectors = 16;

// The put functions write big-endian, as the block tables, the trailer and the Apple map need:
// 0x0200 becomes 02 00. GPT fields go through putLe() instead.
void put16(QByteArray& out, std::uint16_t value)
{
    out.append(char(value >> 8)).append(char(value));
}
void put32(QByteArray& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.append(char(value >> shift));
    }
}
void put64(QByteArray& out, std::uint64_t value)
{
    put32(out, std::uint32_t(value >> 32));
    put32(out, std::uint32_t(value));
}
// A fixed-size field, zero padded.
void putFixed(QByteArray& out, const QByteArray& text, int size)
{
    // Text longer than the field is cut. "Apple" in a 32-byte field becomes 5 bytes of text and 27
    // zeros.
    out.append(text.left(size)).append(QByteArray(size - std::min<int>(size, text.size()), '\0'));
}
// A checksum field: type, size in bits, 128 bytes of value.
void putChecksum(QByteArray& out, std::uint32_t crc)
{
    put32(out, kCrc32);
    put32(out, 32);
    put32(out, crc);
    // Four bytes of CRC and these 124 make the 128 bytes of value, so the whole field takes 136
    // bytes.
    out.append(QByteArray(124, '\0'));
}

std::uint32_t crcOf(const QByteArray& data)
{
    return std::uint32_t(::crc32(0L, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

// Rounds up to whole sectors: 700 bytes become 1024, while empty data and exact multiples of 512
// stay as they are.
QByteArray padded(QByteArray data)
{
    const qsizetype rest = data.size() % qsizetype(kSector);
    if (rest != 0) {
        data.append(QByteArray(qsizetype(kSector) - rest, '\0'));
    }
    return data;
}

QByteArray zlibOf(const QByteArray& raw)
{
    // The buffer starts at zlib's worst-case size; compress2() then puts the real length into
    // `size`, and the resize below cuts the unused tail off.
    uLongf size = compressBound(uLong(raw.size()));
    QByteArray out(qsizetype(size), '\0');
    EXPECT_EQ(::compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                          reinterpret_cast<const Bytef*>(raw.constData()), uLong(raw.size()), 9),
              Z_OK);
    out.resize(qsizetype(size));
    return out;
}

QByteArray bzip2Of(const QByteArray& raw)
{
    // Room for the worst case bzip2 documents, 1 percent plus 600 bytes, so that data which does
    // not compress still fits.
    unsigned int size = unsigned(raw.size() + raw.size() / 100 + 600);
    QByteArray out(qsizetype(size), '\0');
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(raw.constData()),
                                       unsigned(raw.size()), 9, 0, 0),
              BZ_OK);
    out.resize(qsizetype(size));
    return out;
}

QByteArray xzOf(const QByteArray& raw)
{
    QByteArray out(qsizetype(lzma_stream_buffer_bound(size_t(raw.size()))), '\0');
    // The encoder writes from this position on and moves it forward, so it must start at 0 and
    // ends as the length of the stream.
    size_t written = 0;
    EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                                      reinterpret_cast<const uint8_t*>(raw.constData()), size_t(raw.size()),
                                      reinterpret_cast<uint8_t*>(out.data()), &written, size_t(out.size())),
              LZMA_OK);
    out.resize(qsizetype(written));
    return out;
}

// ADC literal runs: a byte 0x80 | (n - 1), then n bytes (n up to 128).
QByteArray adcOf(const QByteArray& raw)
{
    QByteArray out;
    // 300 bytes become runs of 128, 128 and 44 with the lead bytes FF, FF and AB, 303 bytes in
    // all. A run is never empty, so n - 1 stays within 0 to 127.
    for (qsizetype at = 0; at < raw.size(); at += 128) {
        const QByteArray run = raw.mid(at, 128);
        out.append(char(0x80 | (run.size() - 1))).append(run);
    }
    return out;
}

// The type and the bytes belong together: a reader picks its decoder by the type in the block
// table.
struct Compressed
{
    std::uint32_t type;
    QByteArray bytes;
};

Compressed store(Chunk kind, const QByteArray& raw)
{
    // Comes before the switch, so zeros never reach a codec and take no room in the data fork.
    if (raw.count('\0') == raw.size()) {
        return { kZeroFill, {} };
    }
    switch (kind) {
    case Chunk::raw:
        return { kRaw, raw };
    case Chunk::zlib:
        return { kZlib, zlibOf(raw) };
    case Chunk::bzip2:
        return { kBzip2, bzip2Of(raw) };
    case Chunk::adc:
        return { kAdc, adcOf(raw) };
    case Chunk::xz:
        return { kXz, xzOf(raw) };
    }
    // The switch returns for each Chunk value; only a number cast from outside the enum gets here.
    return { kRaw, raw };
}

// One map entry of the Apple partition map.
QByteArray mapEntry(std::uint32_t entries, std::uint64_t start, std::uint64_t count, const QByteArray& name,
                    const QByteArray& type)
{
    QByteArray out;
    out.append("PM");
    put16(out, 0);
    put32(out, entries);
    put32(out, std::uint32_t(start));
    put32(out, std::uint32_t(count));
    putFixed(out, name, 32);
    putFixed(out, type, 32);
    put32(out, 0); // first logical block of the data
    put32(out, std::uint32_t(count)); // logical blocks of data
    put32(out, 0x37); // valid, allocated, in use, readable, writable
    // The fields come to 92 bytes, and the padding makes each entry exactly one sector, which the
    // layout of the map relies on.
    return padded(out);
}

// A partition with its place on the disk. firstSector is absolute, while the sectors in the
// region's chunk rows count from the start of the region.
struct Region
{
    Partition partition;
    std::uint64_t firstSector = 0;
};

// Serializes one region's table: 204 bytes of header, then 40 bytes per row, so two chunks and the
// end row take 324 bytes.
QByteArray blockTable(const Region& region, const std::vector<ChunkRecord>& rows, std::uint32_t crc,
                      std::uint64_t endOffset)
{
    // Counted from the data and not from the rows, so the header keeps the true size even when
    // tamper() has changed the rows.
    const std::uint64_t sectors = std::uint64_t(padded(region.partition.data).size()) / kSector;
    QByteArray out;
    out.append("mish");
    put32(out, 1);
    put64(out, region.firstSector);
    put64(out, sectors);
    put64(out, 0); // data offset: chunk offsets are from the data fork's start
    put32(out, 0x208); // buffers needed
    put32(out, 0); // block descriptors
    out.append(QByteArray(24, '\0'));
    putChecksum(out, crc);
    // The end row counts as a row too.
    put32(out, std::uint32_t(rows.size() + 1));
    for (const ChunkRecord& row : rows) {
        put32(out, row.type);
        put32(out, 0);
        put64(out, row.sector);
        put64(out, row.sectorCount);
        put64(out, row.offset);
        put64(out, row.length);
    }
    // The end row closes the table: it carries the sector just past the region and the data fork
    // offset just past its last chunk, with no sectors and no bytes of its own.
    put32(out, kEnd);
    put32(out, 0);
    put64(out, sectors);
    put64(out, 0);
    put64(out, endOffset);
    put64(out, 0);
    return out;
}

// Partition names come from the caller, and a bare "&" or "<" in one would break the property
// list.
QByteArray xmlEscaped(const QString& text)
{
    return text.toHtmlEscaped().toUtf8();
}

} // namespace

QByteArray hfsVolumeOf(const QString& hybridImage)
{
    const QByteArray image = readFile(hybridImage);
    // The bound keeps both signature bytes inside the image. The search gives up after 4 MiB,
    // which is 8192 sector boundaries.
    for (qsizetype at = 0; at + 1026 < image.size() && at < (qsizetype(1) << 22); at += qsizetype(kSector)) {
        const QByteArray signature = image.mid(at + 1024, 2);
        // "HX" marks HFSX, the variant of HFS+ that can be case-sensitive.
        if (signature == "H+" || signature == "HX") {
            return image.mid(at);
        }
    }
    // An image that could not be read ends here as well, since readFile() then returns nothing to
    // search.
    ADD_FAILURE() << "no HFS+ volume in " << hybridImage.toStdString();
    return {};
}

namespace {

std::uint64_t sectorsOf(const Partition& partition)
{
    return std::uint64_t(padded(partition.data).size()) / kSector;
}

// Carries its zeros as real data so that sector counts work as for other regions. write() goes by
// the "Apple_Free" type to store no bytes and a checksum of 0.
Region freeRegion(std::uint64_t first, std::uint64_t count)
{
    return { { QString(), QStringLiteral("Apple_Free"), QByteArray(qsizetype(count * kSector), '\0') },
             first };
}

// The regions stand in sector order without gaps or overlaps, and together they cover
// totalSectors.
struct Disk
{
    std::vector<Region> regions;
    std::uint64_t totalSectors = 0;
};

// Driver descriptor map, partition map, the volumes, free space.
Disk appleDisk(const Layout& layout)
{
    std::vector<Region> volumes;
    // Sector 0 is the driver descriptor map and 1 to 63 the partition map, so the first volume
    // starts at 64. With one volume of 100 sectors, the free space starts at 164 and the disk has
    // 180 sectors.
    std::uint64_t next = 1 + kMapSectors;
    for (const Partition& partition : layout.partitions) {
        volumes.push_back({ partition, next });
        next += sectorsOf(partition);
    }
    Disk disk;
    disk.totalSectors = next + kFreeSectors;
    // Two more than the volumes: the map describes itself and the free space at the end. Each
    // entry repeats this number.
    const std::uint32_t mapEntries = std::uint32_t(layout.partitions.size() + 2);
    QByteArray map = mapEntry(mapEntries, 1, kMapSectors, "Apple", "Apple_partition_map");
    for (const Region& region : volumes) {
        map += mapEntry(mapEntries, region.firstSector, sectorsOf(region.partition),
                        region.partition.name.toUtf8(), region.partition.type.toUtf8());
    }
    map += mapEntry(mapEntries, next, kFreeSectors, QByteArray(), "Apple_Free");
    // Fills the map region up to its 63 sectors. At one sector per entry that leaves room for 61
    // partitions.
    map.append(QByteArray(qsizetype(kMapSectors * kSector) - map.size(), '\0'));
    QByteArray ddm;
    ddm.append("ER");
    put16(ddm, std::uint16_t(kSector));
    put32(ddm, std::uint32_t(disk.totalSectors));
    disk.regions.push_back(
        { { QStringLiteral("Driver Descriptor Map"), QStringLiteral("DDM"), padded(ddm) }, 0 });
    disk.regions.push_back({ { QStringLiteral("Apple"), QStringLiteral("Apple_partition_map"), map }, 1 });
    disk.regions.insert(disk.regions.end(), volumes.begin(), volumes.end());
    disk.regions.push_back(freeRegion(next, kFreeSectors));
    return disk;
}

// Least significant byte first, as GPT and the MBR store numbers: 92 in four bytes is 5C 00 00 00.
void putLe(QByteArray& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.append(char(value >> (8 * i)));
    }
}

// A GUID as GPT stores it: the first three fields little-endian.
QByteArray guid(const char* text)
{
    const QByteArray raw = QByteArray::fromHex(QByteArray(text).replace('-', ""));
    QByteArray out;
    // Reverses the fields of 4, 2 and 2 bytes one by one, so "48465300-0000-11aa" is stored as 00
    // 53 46 48 00 00 AA 11. The last 8 bytes keep their order.
    for (const int i : { 3, 2, 1, 0, 5, 4, 7, 6 }) {
        out.append(raw[i]);
    }
    return out + raw.mid(8);
}

// `current` is the sector this copy of the header lies in and `backup` that of the other copy, so
// the two headers carry them swapped. The entries must already be filled up to the full table,
// because their checksum goes in here.
QByteArray gptHeader(std::uint64_t current, std::uint64_t backup, std::uint64_t totalSectors,
                     std::uint64_t entriesAt, const QByteArray& entries)
{
    QByteArray header = "EFI PART";
    putLe(header, 0x00010000, 4);
    putLe(header, 92, 4);
    putLe(header, 0, 4); // header checksum, filled in below
    putLe(header, 0, 4);
    putLe(header, current, 8);
    putLe(header, backup, 8);
    putLe(header, 34, 8); // first usable sector
    // The backup table and header take the last 33 sectors. On a disk of 1000 sectors those are
    // 967 to 999, which leaves 966 as the last usable one.
    putLe(header, totalSectors - 34, 8); // last usable sector
    header += guid("6a0c4e1d-2b3f-4a5e-9c8d-7f6e5d4c3b2a");
    putLe(header, entriesAt, 8);
    putLe(header, 128, 4);
    putLe(header, 128, 4);
    putLe(header, crcOf(entries), 4);
    QByteArray crc;
    // The checksum covers the 92 header bytes with its own field still zero. It therefore has to
    // be taken before the field at offset 16 is filled in and before the padding is added.
    putLe(crc, crcOf(header), 4);
    header.replace(16, 4, crc);
    return padded(header);
}

// Protective MBR, primary header and table, the volumes (from sector 40, the
// gap before them free), free space, backup table and header.
Disk guidDisk(const Layout& layout)
{
    constexpr std::uint64_t kTableSectors = 32; // 128 entries of 128 bytes
    constexpr std::uint64_t kFirstVolume = 40;
    std::vector<Region> volumes;
    std::uint64_t next = kFirstVolume;
    QByteArray entries;
    int index = 0;
    for (const Partition& partition : layout.partitions) {
        volumes.push_back({ partition, next });
        const bool isFree = partition.type == QLatin1String("Apple_Free");
        // An all-zero type marks a GPT entry as unused, so a free partition takes up sectors
        // without showing as a volume.
        entries += isFree ? QByteArray(16, '\0') : guid("48465300-0000-11aa-aa11-00306543ecac");
        // The number completes the last group to 12 digits: the first partition ends in 10, the
        // next in 11. Two digits last for 90 partitions.
        entries += guid(
            QByteArray("00000000-0000-4000-8000-0000000000").append(QByteArray::number(10 + index++)));
        putLe(entries, next, 8);
        // GPT names the last sector itself and not the one after it: 100 sectors from 40 on end at
        // 139.
        putLe(entries, next + sectorsOf(partition) - 1, 8);
        putLe(entries, 0, 8);
        // The name field holds 36 UTF-16 units, low byte first. Longer names are cut, shorter ones
        // leave zeros behind them.
        QByteArray name(72, '\0');
        const QString text = partition.name.left(36);
        for (int i = 0; i < text.size(); ++i) {
            name[2 * i] = char(text[i].unicode());
            name[2 * i + 1] = char(text[i].unicode() >> 8);
        }
        entries += name;
        next += sectorsOf(partition);
    }
    // Has to happen before gptHeader() runs, as its checksum covers all 128 entries, the empty
    // ones included.
    entries.append(QByteArray(qsizetype(kTableSectors * kSector) - entries.size(), '\0'));
    Disk disk;
    // With one volume of 100 sectors, the free space starts at 140, the backup table at 156 and
    // the backup header at 188, for 189 sectors in all.
    const std::uint64_t backupEntries = next + kFreeSectors;
    disk.totalSectors = backupEntries + kTableSectors + 1;
    // 446 bytes of empty boot code, one 16-byte entry of type EE over the whole disk, 48 bytes for
    // three empty entries and the two signature bytes make one sector.
    QByteArray mbr(446, '\0');
    mbr += QByteArray::fromHex("00000200eeffffff");
    putLe(mbr, 1, 4);
    // The MBR has only 32 bits for the sector count, so larger disks get the highest value that
    // fits.
    putLe(mbr, std::min<std::uint64_t>(disk.totalSectors - 1, 0xFFFFFFFF), 4);
    mbr.append(QByteArray(48, '\0')).append("\x55\xaa", 2);
    disk.regions.push_back(
        { { QStringLiteral("Protective Master Boot Record"), QStringLiteral("MBR"), mbr }, 0 });
    disk.regions.push_back({ { QStringLiteral("GPT Header"), QStringLiteral("Primary GPT Header"),
                               gptHeader(1, disk.totalSectors - 1, disk.totalSectors, 2, entries) },
                             1 });
    disk.regions.push_back(
        { { QStringLiteral("GPT Partition Data"), QStringLiteral("Primary GPT Table"), entries }, 2 });
    // Sectors 34 to 39, between the end of the primary table and the first volume.
    disk.regions.push_back(freeRegion(2 + kTableSectors, kFirstVolume - 2 - kTableSectors));
    disk.regions.insert(disk.regions.end(), volumes.begin(), volumes.end());
    disk.regions.push_back(freeRegion(next, kFreeSectors));
    disk.regions.push_back(
        { { QStringLiteral("GPT Partition Data"), QStringLiteral("Backup GPT Table"), entries },
          backupEntries });
    disk.regions.push_back(
        { { QStringLiteral("GPT Header"), QStringLiteral("Backup GPT Header"),
            gptHeader(disk.totalSectors - 1, 1, disk.totalSectors, backupEntries, entries) },
          disk.totalSectors - 1 });
    return disk;
}

} // namespace

void write(const QString& imagePath, const Layout& layout)
{
    const Disk disk = layout.scheme == Scheme::guid ? guidDisk(layout) : appleDisk(layout);
    const std::vector<Region>& all = disk.regions;
    const std::uint64_t totalSectors = disk.totalSectors;

    QByteArray dataFork;
    QByteArray checksums;
    // Runs on across regions and also advances for free and all-zero chunks. With raw and zlib on
    // an Apple disk, the descriptor map asks for raw, the partition map for zlib and the first
    // volume starts with raw again.
    std::size_t chunkIndex = 0;
    QByteArray plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                       "<plist version=\"1.0\">\n<dict>\n\t<key>resource-fork</key>\n\t<dict>\n"
                       "\t\t<key>blkx</key>\n\t\t<array>\n";
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Region& region = all[i];
        const QByteArray data = padded(region.partition.data);
        std::vector<ChunkRecord> rows;
        const std::uint64_t sectors = std::uint64_t(data.size()) / kSector;
        // sectorsPerChunk must be above zero, or the loop never advances. A region of 100 sectors
        // at 64 per chunk gives chunks of 64 and 36.
        for (std::uint64_t sector = 0; sector < sectors; sector += layout.sectorsPerChunk) {
            const std::uint64_t count = std::min(layout.sectorsPerChunk, sectors - sector);
            const QByteArray raw = data.mid(qsizetype(sector * kSector), qsizetype(count * kSector));
            const Chunk kind
                = layout.chunks.empty() ? Chunk::raw : layout.chunks[chunkIndex++ % layout.chunks.size()];
            const Compressed stored = region.partition.type == QLatin1String("Apple_Free")
                ? Compressed { kIgnored, {} }
                : store(kind, raw);
            // The offset has to be taken before the chunk is appended. Chunks without bytes still
            // get the current offset, with length 0.
            rows.push_back({ stored.type, sector, count, std::uint64_t(dataFork.size()),
                             std::uint64_t(stored.bytes.size()) });
            dataFork += stored.bytes;
        }
        // The chunk bytes are already stored and the checksum comes from the region's data, so the
        // callback can change only what the rows claim.
        if (layout.tamper) {
            layout.tamper(region.partition, rows);
        }
        const std::uint32_t crc = region.partition.type == QLatin1String("Apple_Free") ? 0 : crcOf(data);
        // Collects one checksum per region in table order, free regions as 0, for the master
        // checksum in the trailer.
        put32(checksums, crc);
        const QString name = region.partition.name + QStringLiteral(" (") + region.partition.type
            + QStringLiteral(" : ") + QString::number(i) + QLatin1Char(')');
        const QByteArray table = blockTable(region, rows, crc, std::uint64_t(dataFork.size()));
        plist += "\t\t\t<dict>\n\t\t\t\t<key>Attributes</key>\n\t\t\t\t<string>0x0050</string>\n"
                 "\t\t\t\t<key>CFName</key>\n\t\t\t\t<string>"
            + xmlEscaped(name) + "</string>\n\t\t\t\t<key>Data</key>\n\t\t\t\t<data>" + table.toBase64()
            + "</data>\n\t\t\t\t<key>ID</key>\n\t\t\t\t<string>" + QByteArray::number(int(i) - 1)
            + "</string>\n\t\t\t\t<key>Name</key>\n\t\t\t\t<string>" + xmlEscaped(name)
            + "</string>\n\t\t\t</dict>\n";
    }
    plist += "\t\t</array>\n\t</dict>\n</dict>\n</plist>\n";

    QByteArray koly;
    koly.append("koly");
    put32(koly, 4); // version
    put32(koly, 512); // header size
    put32(koly, 1); // flags: flattened
    put64(koly, 0); // running data fork offset
    put64(koly, 0); // data fork offset
    put64(koly, std::uint64_t(dataFork.size()));
    put64(koly, 0); // resource fork offset
    put64(koly, 0); // resource fork length
    put32(koly, 1); // segment number
    put32(koly, 1); // segment count
    koly.append(QByteArray::fromHex("5155f25a0c2e4c3d9b8e7a6f5d4c3b2a")); // segment id
    putChecksum(koly, crcOf(dataFork));
    put64(koly, std::uint64_t(dataFork.size())); // the property list follows the data fork
    put64(koly, std::uint64_t(plist.size()));
    koly.append(QByteArray(120, '\0'));
    putChecksum(koly, crcOf(checksums)); // the master checksum: over every table's checksum
    put32(koly, 1); // image variant: device image
    put64(koly, totalSectors);
    koly.append(QByteArray(12, '\0'));
    // Readers look for the trailer in the last 512 bytes of the file, so a field added or dropped
    // above would shift everything they read.
    EXPECT_EQ(koly.size(), 512);

    QDir().mkpath(QFileInfo(imagePath).absolutePath());
    // The order is fixed by the trailer: the data fork at offset 0, the property list right behind
    // it and the trailer at the very end.
    writeFile(imagePath, dataFork + plist + koly);
}

QString packImage(const QString& imagePath, const QStringList& items, const std::vector<Chunk>& chunks,
                  Scheme scheme)
{
    // A temporary file beside the image. Its volume is read into memory below, so it can be
    // removed before the image is written.
    const QString hybrid = imagePath + QStringLiteral(".hybrid");
    BundleBuilder::packDiskImage(hybrid, items);
    Layout layout;
    layout.partitions.push_back(
        { QStringLiteral("disk image"), QStringLiteral("Apple_HFS"), hfsVolumeOf(hybrid) });
    layout.chunks = chunks;
    layout.scheme = scheme;
    QFile::remove(hybrid);
    write(imagePath, layout);
    return imagePath;
}

} // namespace testsupport::Udif
