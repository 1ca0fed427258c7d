#pragma once

// How tests build the state object: quiet, so that nothing in the background
// runs on its own timer while a test counts fetches, installs or cycles.

#include "state/QuorStateOptions.h"

namespace testsupport {

// What a quit of a waiting tool does during a test.
enum class AfterQuit
{
    // The cycle starts after the product's own waits (tests of the waiting
    // tools rely on it).
    update,
    // Nothing: neither the rescan nor the cycle comes within a test.
    nothing,
};

// The state object's options for a test: the scheduler's first tick a day
// away, nothing that an earlier run left behind cleared at start, and a
// credential-store call that counts as failed after three seconds. A test
// changes what it needs on top (the engine calls, a shorter first tick).
QuorStateOptions quietOptions(AfterQuit afterQuit = AfterQuit::update);

} // namespace testsupport
