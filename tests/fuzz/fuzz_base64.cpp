// Strict standard Base64 (signature files, key files, seals, tickets).

#include "FuzzSupport.h"
#include "platform/Crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const auto decoded = Base64::decodeStrict(input);
    if (decoded && decoded->size() > input.size()) {
        fuzz::broken("Base64 decoded to more bytes than it was given");
    }
    return 0;
}
