#pragma once

// Shared by the fuzz targets.

#include <QByteArray>
#include <cstddef>
#include <cstdint>

namespace fuzz {

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Gives the process its own HOME, TMPDIR and XDG folders (the audit log and
// the settings go there), once.
void useOwnFolders();

// Ends the run as a crash: a property the parser promises does not hold.
[[noreturn]] void broken(const char* what);

} // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
