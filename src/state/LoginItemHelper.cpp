#include "state/LoginItemHelper.h"

namespace LoginItemHelper {

QString appBundleForExecutable(const QString&)
{
    return {};
}

QString runningAppBundle()
{
    return {};
}

bool isRunningFromAppBundle()
{
    return false;
}

QString autostartEntryPath(const QString&)
{
    return {};
}

LoginItemStatus statusForBundle(const QString&)
{
    return LoginItemStatus::unavailable;
}

LoginItemStatus currentStatus()
{
    return LoginItemStatus::unavailable;
}

void setEnabledForBundle(const QString&, bool)
{
}

void setEnabled(bool)
{
}

QString autostartEntryText(const QString&, const QString&, const QString&)
{
    return {};
}

} // namespace LoginItemHelper
