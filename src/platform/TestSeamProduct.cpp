/*
 * Gives hooks() a null result, so reached() does nothing here.
 */
#include "platform/TestSeam.h"

namespace platform::seam {

const Hooks* hooks()
{
    return nullptr;
}

} // namespace platform::seam
