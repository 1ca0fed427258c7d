/*
 * Resolves each Tool to an absolute path from one constant table, and hands out the compiled-in
 * trust folder. The build platform decides which column toolPath() reads: the system path on
 * macOS, otherwise the helper name joined to the Helpers folder.
 */
#include "platform/ToolPaths.h"

#include "config/QuorBuildConfig.h"

namespace platform {

namespace {

struct ToolEntry
{
    Tool tool;
    // Where macOS keeps the tool.
    const char* systemPath;
    // The stand-in's name in the Helpers folder; none where the real tool
    // exists here too (Info-ZIP zip).
    const char* helperName;
};

constexpr ToolEntry kTools[] = {
    { Tool::codesign, "/usr/bin/codesign", "codesign" },
    { Tool::spctl, "/usr/sbin/spctl", "spctl" },
    { Tool::ditto, "/usr/bin/ditto", "ditto" },
    { Tool::hdiutil, "/usr/bin/hdiutil", "hdiutil" },
    { Tool::xattr, "/usr/bin/xattr", "xattr" },
    { Tool::lsregister,
      "/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/Support/"
      "lsregister",
      "lsregister" },
    { Tool::zip, "/usr/bin/zip", nullptr },
};

} // namespace

QString toolPath(Tool tool)
{
    for (const ToolEntry& entry : kTools) {
        if (entry.tool != tool) {
            continue;
        }
#ifdef __APPLE__
        return QString::fromUtf8(entry.systemPath);
#else
        // Only zip has no helper name, so off macOS it resolves to /usr/bin/zip too.
        if (entry.helperName == nullptr) {
            return QString::fromUtf8(entry.systemPath);
        }
        return QString::fromUtf8(quor::build::kHelpersDir) + QLatin1Char('/')
            + QLatin1String(entry.helperName);
#endif
    }
    // Reached when a Tool has no row in kTools; a new enumerator needs a row, or callers get an
    // empty path.
    return {};
}

QString platformTrustDirectory()
{
    return QString::fromUtf8(quor::build::kPlatformTrustDir);
}

} // namespace platform
