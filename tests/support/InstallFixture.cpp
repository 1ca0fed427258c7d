/*
 * Packs fixture bundles into package files and describes each by its finished file, so hash and
 * size match what is on disk. The folders are worked out from the current test root at each call
 * and move along when that changes.
 */
#include "support/InstallFixture.h"

#include "core/CatalogSecurity.h"
#include "platform/FileTree.h"
#include "platform/Files.h"
#include "support/BundleBuilder.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace testsupport::install {

QString fixturesDir()
{
    return testRoot() + QStringLiteral("/fixtures");
}

QString installRoot()
{
    return homeDir() + QStringLiteral("/Applications/Zarvelline");
}

QStringList temporaryLeftovers()
{
    // AllEntries alone skips hidden items; System adds sockets, FIFOs and broken links.
    return QDir(platform::temporaryDirectory())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

Package describePackage(const QString& path)
{
    return { path, QFileInfo(path).fileName(), CatalogSecurity::sha256Hex(path),
             std::uint64_t(QFileInfo(path).size()) };
}

Package packItems(const QStringList& items, const QString& fileName, bool diskImage)
{
    const QString path = fixturesDir() + QStringLiteral("/packages/") + fileName;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // zip updates an archive that already exists, so entries of an older package would otherwise
    // stay in it.
    QFile::remove(path);
    if (diskImage) {
        BundleBuilder::packDiskImage(path, items);
    } else {
        BundleBuilder::packZip(path, items);
    }
    return describePackage(path);
}

void placeCopy(const QString& bundle, const QString& destination)
{
    QDir().mkpath(QFileInfo(destination).absolutePath());
    platform::copyTree(bundle, destination);
}

} // namespace testsupport::install
