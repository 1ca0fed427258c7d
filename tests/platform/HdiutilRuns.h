#pragma once

// Runs of the hdiutil stand-in as the pipeline makes them, and what its
// ledger says is attached, for the disk-image tests.

#include "platform/DiskImageLedger.h"
#include "platform/ToolPaths.h"
#include "support/TestSupport.h"

#include <QString>
#include <QStringList>

namespace hdiutilruns {

inline testsupport::ProcessResult attach(const QString& image, const QString& mountPoint)
{
    return testsupport::run(platform::toolPath(platform::Tool::hdiutil),
                            { QStringLiteral("attach"), image, QStringLiteral("-nobrowse"),
                              QStringLiteral("-readonly"), QStringLiteral("-noverify"),
                              QStringLiteral("-mountpoint"), mountPoint });
}

inline testsupport::ProcessResult detach(const QString& mountPoint)
{
    return testsupport::run(platform::toolPath(platform::Tool::hdiutil),
                            { QStringLiteral("detach"), mountPoint, QStringLiteral("-force") });
}

inline QStringList attachedMountPoints()
{
    QStringList list;
    for (const auto& item : platform::DiskImageLedger::attachments()) {
        list.append(item.mountPoint);
    }
    return list;
}

} // namespace hdiutilruns
