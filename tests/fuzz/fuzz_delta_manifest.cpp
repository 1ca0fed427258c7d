// delta_manifest.json of a downloaded patch.

#include "FuzzSupport.h"
#include "delta/DeltaEngine.h"
#include "platform/PlatformError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const DeltaManifest manifest = DeltaManifest::decode(fuzz::bytes(data, size));
        // What decodes must survive its own encoding.
        if (!(DeltaManifest::decode(manifest.encode()) == manifest)) {
            fuzz::broken("a decoded manifest changed through encode and decode");
        }
    } catch (const platform::PlatformError&) {
        // The one way a manifest may fail to decode.
    }
    return 0;
}
