// Info.plist of a bundle (XML or binary): read for every bundle check, every
// running app, every installed version.

#include "FuzzSupport.h"
#include "platform/Bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto list = platform::PropertyList::fromBytes(fuzz::bytes(data, size));
    if (list) {
        (void)list->string(QStringLiteral("CFBundleIdentifier"));
        (void)list->contains(QStringLiteral("CFBundleShortVersionString"));
    }
    return 0;
}
