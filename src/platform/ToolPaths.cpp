#include "platform/ToolPaths.h"

#include "core/QuorBuildConfig.h"

namespace platform {

namespace {

#ifdef __APPLE__
constexpr const char* kLaunchServicesRegister
    = "/System/Library/Frameworks/CoreServices.framework/Frameworks/"
      "LaunchServices.framework/Support/lsregister";
#else
QString helper(const char* name)
{
    return QString::fromUtf8(quor::build::kHelpersDir) + QLatin1Char('/') + QLatin1String(name);
}
#endif

} // namespace

QString toolPath(Tool tool)
{
#ifdef __APPLE__
    switch (tool) {
    case Tool::codesign:
        return QStringLiteral("/usr/bin/codesign");
    case Tool::spctl:
        return QStringLiteral("/usr/sbin/spctl");
    case Tool::ditto:
        return QStringLiteral("/usr/bin/ditto");
    case Tool::hdiutil:
        return QStringLiteral("/usr/bin/hdiutil");
    case Tool::xattr:
        return QStringLiteral("/usr/bin/xattr");
    case Tool::lsregister:
        return QString::fromUtf8(kLaunchServicesRegister);
    case Tool::zip:
        return QStringLiteral("/usr/bin/zip");
    }
#else
    switch (tool) {
    case Tool::codesign:
        return helper("codesign");
    case Tool::spctl:
        return helper("spctl");
    case Tool::ditto:
        return helper("ditto");
    case Tool::hdiutil:
        return helper("hdiutil");
    case Tool::xattr:
        return helper("xattr");
    case Tool::lsregister:
        return helper("lsregister");
    case Tool::zip:
        return QStringLiteral("/usr/bin/zip");
    }
#endif
    return {};
}

QString platformTrustDirectory()
{
    return QString::fromUtf8(quor::build::kPlatformTrustDir);
}

} // namespace platform
