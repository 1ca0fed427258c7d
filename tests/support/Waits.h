#pragma once

// The one way a test waits: the event loop keeps running (timers, queued
// calls, layouts), so the state object and the widgets go on working while
// the test waits for what they publish.

#include <functional>

namespace testsupport {

// How long a wait may take before it counts as failed. Generous: the machine
// may be loaded by other tests running beside this one, and a wait is never
// part of what a test checks.
constexpr int kPatienceMs = 60000;

// Runs the event loop until `done()` holds; false when it still does not after
// `timeoutMs`. A test asserts the result: a wait that ran out is a failure.
[[nodiscard]] bool waitFor(const std::function<bool()>& done, int timeoutMs = kPatienceMs);

// Runs the event loop for `milliseconds`: the rows where nothing may happen,
// and the moment a window needs to draw what has just changed.
void spin(int milliseconds);

} // namespace testsupport
