#pragma once

// What the install tests share: where the fixtures and the install root are,
// packages of fixture tools, and the leftovers an install must not leave.

#include <QString>
#include <QStringList>
#include <cstdint>

namespace testsupport::install {

// The test process's own fixture folder and install root.
QString fixturesDir();
QString installRoot();

// Everything left in the temporary folder (hidden items included).
QStringList temporaryLeftovers();

// A package file as a catalog entry names it.
struct Package
{
    QString path;
    QString fileName;
    QString sha256;
    std::uint64_t size = 0;
};

Package describePackage(const QString& path);
// Packs `items` into fixtures/packages/<fileName>, as a disk image or a zip
// archive. An older file of that name is replaced.
Package packItems(const QStringList& items, const QString& fileName, bool diskImage);

// Copies a fixture tool into place as the installed (or rollback) copy.
void placeCopy(const QString& bundle, const QString& destination);

} // namespace testsupport::install
