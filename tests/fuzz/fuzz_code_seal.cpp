// The code seal's listing (Contents/_CodeSignature/CodeResources), and the
// link walk of the strict check over the links it names.

#include "FuzzSupport.h"
#include "platform/tools/CodeSeal.h"
#include "platform/tools/SafeExtract.h"

using namespace platformtools;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const auto seal = seal::parse(input);
    if (!seal) {
        return 0;
    }
    // Only the writer's own form is accepted, so it must write it back.
    if (seal::render(*seal) != input) {
        fuzz::broken("an accepted seal is not what its writer writes");
    }
    extract::LinkWalk walk;
    for (const auto& [path, item] : seal->items) {
        walk.describe(walk.node(path), item.isLink ? std::optional<QByteArray>(item.target) : std::nullopt);
    }
    for (const auto& [path, item] : seal->items) {
        if (item.isLink) {
            (void)walk.resolvesInside(walk.parent(walk.node(path)), item.target);
        }
    }
    return 0;
}
