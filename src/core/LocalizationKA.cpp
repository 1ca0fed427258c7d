#include "core/LocalizationKA.h"

namespace LocalizationKA {

QString translate(const QString& english)
{
    return english;
}

} // namespace LocalizationKA
