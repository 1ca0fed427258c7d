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
constexpr std::uint64_t kFreeSectors = 16;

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
    out.append(text.left(size)).append(QByteArray(size - std::min<int>(size, text.size()), '\0'));
}
// A checksum field: type, size in bits, 128 bytes of value.
void putChecksum(QByteArray& out, std::uint32_t crc)
{
    put32(out, kCrc32);
    put32(out, 32);
    put32(out, crc);
    out.append(QByteArray(124, '\0'));
}

std::uint32_t crcOf(const QByteArray& data)
{
    return std::uint32_t(::crc32(0L, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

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
    for (qsizetype at = 0; at < raw.size(); at += 128) {
        const QByteArray run = raw.mid(at, 128);
        out.append(char(0x80 | (run.size() - 1))).append(run);
    }
    return out;
}

struct Compressed
{
    std::uint32_t type;
    QByteArray bytes;
};

Compressed store(Chunk kind, const QByteArray& raw)
{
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
    return padded(out);
}

struct Region
{
    Partition partition;
    std::uint64_t firstSector = 0;
};

QByteArray blockTable(const Region& region, const std::vector<ChunkRecord>& rows, std::uint32_t crc,
                      std::uint64_t endOffset)
{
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
    put32(out, std::uint32_t(rows.size() + 1));
    for (const ChunkRecord& row : rows) {
        put32(out, row.type);
        put32(out, 0);
        put64(out, row.sector);
        put64(out, row.sectorCount);
        put64(out, row.offset);
        put64(out, row.length);
    }
    put32(out, kEnd);
    put32(out, 0);
    put64(out, sectors);
    put64(out, 0);
    put64(out, endOffset);
    put64(out, 0);
    return out;
}

QByteArray xmlEscaped(const QString& text)
{
    return text.toHtmlEscaped().toUtf8();
}

} // namespace

QByteArray hfsVolumeOf(const QString& hybridImage)
{
    const QByteArray image = readFile(hybridImage);
    for (qsizetype at = 0; at + 1026 < image.size() && at < (qsizetype(1) << 22); at += qsizetype(kSector)) {
        const QByteArray signature = image.mid(at + 1024, 2);
        if (signature == "H+" || signature == "HX") {
            return image.mid(at);
        }
    }
    ADD_FAILURE() << "no HFS+ volume in " << hybridImage.toStdString();
    return {};
}

void write(const QString& imagePath, const Layout& layout)
{
    // The disk: driver descriptor map, partition map, the volumes, free space.
    std::vector<Region> regions;
    std::uint64_t next = 1 + kMapSectors;
    for (const Partition& partition : layout.partitions) {
        regions.push_back({ partition, next });
        next += std::uint64_t(padded(partition.data).size()) / kSector;
    }
    const std::uint64_t totalSectors = next + kFreeSectors;
    const std::uint32_t mapEntries = std::uint32_t(layout.partitions.size() + 2);
    QByteArray map = mapEntry(mapEntries, 1, kMapSectors, "Apple", "Apple_partition_map");
    for (const Region& region : regions) {
        map += mapEntry(mapEntries, region.firstSector,
                        std::uint64_t(padded(region.partition.data).size()) / kSector,
                        region.partition.name.toUtf8(), region.partition.type.toUtf8());
    }
    map += mapEntry(mapEntries, next, kFreeSectors, QByteArray(), "Apple_Free");
    map.append(QByteArray(qsizetype(kMapSectors * kSector) - map.size(), '\0'));
    QByteArray ddm;
    ddm.append("ER");
    put16(ddm, std::uint16_t(kSector));
    put32(ddm, std::uint32_t(totalSectors));
    ddm = padded(ddm);

    std::vector<Region> all;
    all.push_back({ { QStringLiteral("Driver Descriptor Map"), QStringLiteral("DDM"), ddm }, 0 });
    all.push_back({ { QStringLiteral("Apple"), QStringLiteral("Apple_partition_map"), map }, 1 });
    all.insert(all.end(), regions.begin(), regions.end());
    all.push_back(
        { { QString(), QStringLiteral("Apple_Free"), QByteArray(qsizetype(kFreeSectors * kSector), '\0') },
          next });

    QByteArray dataFork;
    QByteArray tables;
    QByteArray checksums;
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
        for (std::uint64_t sector = 0; sector < sectors; sector += layout.sectorsPerChunk) {
            const std::uint64_t count = std::min(layout.sectorsPerChunk, sectors - sector);
            const QByteArray raw = data.mid(qsizetype(sector * kSector), qsizetype(count * kSector));
            const Chunk kind
                = layout.chunks.empty() ? Chunk::raw : layout.chunks[chunkIndex++ % layout.chunks.size()];
            const Compressed stored = region.partition.type == QLatin1String("Apple_Free")
                ? Compressed { kIgnored, {} }
                : store(kind, raw);
            rows.push_back({ stored.type, sector, count, std::uint64_t(dataFork.size()),
                             std::uint64_t(stored.bytes.size()) });
            dataFork += stored.bytes;
        }
        if (layout.tamper) {
            layout.tamper(region.partition, rows);
        }
        const std::uint32_t crc = region.partition.type == QLatin1String("Apple_Free") ? 0 : crcOf(data);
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
    EXPECT_EQ(koly.size(), 512);

    QDir().mkpath(QFileInfo(imagePath).absolutePath());
    writeFile(imagePath, dataFork + plist + koly);
}

QString packImage(const QString& imagePath, const QStringList& items, const std::vector<Chunk>& chunks)
{
    const QString hybrid = imagePath + QStringLiteral(".hybrid");
    BundleBuilder::packDiskImage(hybrid, items);
    Layout layout;
    layout.partitions.push_back(
        { QStringLiteral("disk image"), QStringLiteral("Apple_HFS"), hfsVolumeOf(hybrid) });
    layout.chunks = chunks;
    QFile::remove(hybrid);
    write(imagePath, layout);
    return imagePath;
}

} // namespace testsupport::Udif
