// The Georgian derivation, on any English text (messages carry tool output,
// addresses and names from outside).

#include "FuzzSupport.h"
#include "core/LocalizationKA.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)LocalizationKA::translate(QString::fromUtf8(fuzz::bytes(data, size)));
    return 0;
}
