#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The process entry: one maintainer command, or the desktop application.
struct EntryPoint
{
    [[noreturn]] static void main(int argc, char** argv);
};

// The maintainer commands. Each prints exactly one line on stdout, nothing on
// stderr, and returns the process exit status.
namespace CLI {

// The element right after the first element equal to `flag`; absent when the
// flag is missing or is the last element. Values are taken literally.
std::optional<QString> value(const QString& flag, const QStringList& args);

QString versionLine();
int signCatalog(const QStringList& args);
int verifyCatalog(const QStringList& args);
int makeDelta(const QStringList& args);
int testDelta(const QStringList& args);

} // namespace CLI
