#pragma once

// Job folders left behind by a run that was killed mid-job (each may hold
// gigabytes, possibly on a RAM-backed /tmp). Removed at start, strictly: only
// folders directly in the temporary folder whose names follow this product's
// exact patterns ("ZarvellineQuor_", "QuorDeltaMake_", "QuorDeltaApply_",
// "quor_delta_test_" or the disk-image tool's "QuorHdiutil_" followed by 8
// upper-case hexadecimal digits), that are real folders (no links) owned by
// the current user, in which nothing changed since this process started and
// that no live process holds locked. Nothing is removed while another process
// runs this program's executable (a command-line mode may be using its
// folder). Then the disk-image ledger forgets the images whose mount points
// went with them.

#include <QString>
#include <QStringList>
#include <ctime>

namespace JobFolderCleanup {

// True when `name` follows one of the patterns.
bool isJobFolderName(const QString& name);
// Removes the left-over folders in `folder` whose whole tree is older than
// `startedAt` (seconds since 1970), then forgets the attached images whose
// mount points no longer exist; returns the names removed.
QStringList removeLeftOvers(const QString& folder, std::time_t startedAt);
// The start of this process, in seconds since 1970.
std::time_t processStartTime();
// Whether another process runs the same executable as this one.
bool anotherInstanceRuns();
// All of the above for the platform's temporary folder, on a worker thread.
void removeLeftOversInBackground();

} // namespace JobFolderCleanup
