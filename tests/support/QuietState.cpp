/*
 * Starts from the default options and overrides only the fields that would disturb a test.
 */
#include "support/QuietState.h"

namespace testsupport {

QuorStateOptions quietOptions(AfterQuit afterQuit)
{
    using namespace std::chrono_literals;
    QuorStateOptions options;
    options.timings.firstTick = 24h;
    options.timings.keychainTimeout = 3s;
    options.removeLeftOverJobFolders = false;
    // With AfterQuit::update both quit waits keep their defaults.
    if (afterQuit == AfterQuit::nothing) {
        options.timings.quitDelay = 24h;
        options.timings.quitRescan = 24h;
    }
    return options;
}

} // namespace testsupport
