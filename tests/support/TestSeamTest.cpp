/*
 * Hands platform code the same Hooks object that tests change, created on first use.
 */
#include "support/TestSupport.h"

namespace platform::seam {

const Hooks* hooks()
{
    return &testsupport::hooks();
}

} // namespace platform::seam

namespace testsupport {

platform::seam::Hooks& hooks()
{
    static platform::seam::Hooks instance;
    return instance;
}

} // namespace testsupport
