#pragma once

// UDIF disk images for tests, written here from the published layout of the
// format: the data fork (the partitions' sectors in chunks, raw or
// compressed), an XML property list whose "resource-fork" / "blkx" array
// holds one block table ("mish") per partition, and the 512-byte "koly"
// trailer that points at both, with CRC32 checksums throughout. The disk
// holds an Apple partition map (driver descriptor map, map entries, the
// volumes, free space), so the images look like those the maker's release
// tooling makes.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

namespace testsupport::Udif {

// How a chunk of sectors is stored. A chunk of zeros is always stored as a
// zero fill, whatever is asked.
enum class Chunk
{
    raw,
    zlib,
    bzip2,
    adc, // literal runs only: valid ADC that any reader must decode
    xz,
};

// One row of a block table, as written (sectors of 512 bytes, offsets into
// the data fork).
struct ChunkRecord
{
    std::uint32_t type = 0;
    std::uint64_t sector = 0; // first sector, relative to the partition
    std::uint64_t sectorCount = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct Partition
{
    QString name; // e.g. "disk image"
    QString type; // e.g. "Apple_HFS"
    QByteArray data; // padded to whole sectors when written
};

// The partition map of the disk: an Apple partition map, or a GUID partition
// table behind a protective MBR (what hdiutil makes by default today).
enum class Scheme
{
    apple,
    guid,
};

struct Layout
{
    Scheme scheme = Scheme::apple;
    std::vector<Partition> partitions;
    // Cycled chunk by chunk over every partition.
    std::vector<Chunk> chunks = { Chunk::raw, Chunk::zlib };
    std::uint64_t sectorsPerChunk = 64;
    // Called with each partition's block table (without its end row) before
    // it is written, so a test can make an image lie.
    std::function<void(const Partition&, std::vector<ChunkRecord>&)> tamper;
};

// The HFS+ volume inside an image made by `xorriso -as mkisofs -hfsplus`:
// from the 512-byte boundary whose volume header ("H+") lies 1024 bytes in,
// to the end of the image.
QByteArray hfsVolumeOf(const QString& hybridImage);

// Writes the image. Failures are reported as test failures.
void write(const QString& imagePath, const Layout& layout);

// The items (all in one folder) on an HFS+ volume made by xorriso, in a UDIF
// image with one "Apple_HFS" partition stored in `chunks`. Returns imagePath.
QString packImage(const QString& imagePath, const QStringList& items,
                  const std::vector<Chunk>& chunks = { Chunk::raw, Chunk::zlib },
                  Scheme scheme = Scheme::apple);

} // namespace testsupport::Udif
