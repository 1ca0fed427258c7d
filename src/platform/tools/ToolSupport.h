#pragma once

// Shared pieces of the platform stand-in tools (one multi-call program).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace platformtools {

// The personalities, each given the arguments after the program name; each
// returns the process exit status.
int codesignMain(const QStringList& args);
int spctlMain(const QStringList& args);
int staplerMain(const QStringList& args);
int dittoMain(const QStringList& args);
int hdiutilMain(const QStringList& args);
int xattrMain(const QStringList& args);
int lsregisterMain(const QStringList& args);

// One line on standard error / standard output.
void sayError(const QString& line);
void sayOutput(const QString& line);

// A name as bytes from the file system made safe to show on one line
// (control characters become "?").
QString printable(const QByteArray& raw);

// A key file: Base64 of a raw 32-byte Ed25519 key, surrounding white space
// allowed. nullopt when unreadable or malformed.
std::optional<QByteArray> readRawKeyFile(const QString& path);

} // namespace platformtools
