// The catalog: its JSON decoding, and the whole verification procedure with
// the first line of the input as the signature file.

#include "FuzzSupport.h"
#include "core/CatalogModels.h"
#include "core/CatalogSecurity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    try {
        (void)CatalogManifest::decode(input);
    } catch (const CatalogDecodingError&) {
        // The one way a catalog may fail to decode.
    }
    const qsizetype lineEnd = input.indexOf('\n');
    const QByteArray signature = lineEnd < 0 ? QByteArray() : input.left(lineEnd);
    try {
        (void)CatalogSecurity::verifyCatalog(input.mid(lineEnd + 1), signature);
    } catch (const CatalogDecodingError&) {
    }
    return 0;
}
