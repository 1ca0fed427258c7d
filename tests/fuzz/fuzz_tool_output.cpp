// The decoding of an external tool's output bytes.

#include "FuzzSupport.h"
#include "core/CatalogSecurity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const QString text = CatalogSecurity::decodeToolOutput(input);
    // Each byte gives at most one UTF-16 unit: 4-byte sequences give two.
    if (text.size() > input.size()) {
        fuzz::broken("decoded output longer than its bytes");
    }
    // Well-formed UTF-8 comes back unchanged.
    if (!text.contains(QChar(QChar::ReplacementCharacter)) && text.toUtf8() != input) {
        fuzz::broken("well-formed output changed by decoding");
    }
    return 0;
}
