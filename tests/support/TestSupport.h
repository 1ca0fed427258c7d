#pragma once

#include "platform/TestSeam.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

class QCoreApplication;

namespace testsupport {

// The test binary's mutable hooks (the product has none).
platform::seam::Hooks& hooks();

// Made by the shared main() once the test folders exist: a QCoreApplication
// unless the test binary defines its own (see TestMain.cpp).
std::unique_ptr<QCoreApplication> createTestApplication(int& argc, char** argv);

// Whether the tests of this binary are the steps of one story, each starting
// where the last one ended (the journey test): then they share the process's
// folders and state instead of starting afresh. False unless the test binary
// defines its own.
bool testsAreOneStory();

// The fresh folders this test process runs in.
QString testRoot();
QString homeDir();

QString fixturePath(const QString& relative);
QByteArray fixtureBytes(const QString& relative);
QString portalExecutable();

void writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);
// The permission bits of the item at `path` (a link is not followed), -1 when
// there is none.
int permissionBits(const QString& path);

// Writes a mount table in the form of /proc/self/mountinfo that lists the
// given folders as mount points.
void writeMountTable(const QString& file, const QStringList& mountPoints);

// The lines of the audit log (without their line feeds); empty when absent.
QStringList auditLines();
// The "[TAG] details" part of every audit line, without the timestamp.
QStringList auditEntries();

struct ProcessResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QString outLine() const; // stdout without its final line feed
};
// Runs a program to completion with separate stdout and stderr.
ProcessResult run(const QString& program, const QStringList& args, const QString& workingDir = {});
// Runs the built portal executable.
ProcessResult runPortal(const QStringList& args, const QString& workingDir = {});

// The program counts as the portal only when it runs from an app bundle: this
// runs the test `testName` ("Suite.name") again from a copy of the test binary
// inside a ZarvellineQuor.app whose identifier is `bundleID`, and checks that it
// passed. Returns false, running nothing, when already inside a bundle (the
// caller then goes on with the test itself).
bool runInsideOwnBundle(const QString& testName, const QString& bundleID);

} // namespace testsupport
