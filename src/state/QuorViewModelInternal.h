#pragma once

// Shared by the source files of the state object; not for views.

#include "state/QuorViewModel.h"

#include <functional>
#include <memory>
#include <mutex>

// The object as the worker threads see it: they post their results through
// this record, which the object's destructor empties, so a late result of a
// job that outlived the object is dropped instead of reaching freed memory.
struct QuorStateAlive
{
    std::mutex lock;
    QuorViewModel* vm = nullptr;
};

namespace QuorState {

// Queues `effect` onto the main thread while the object lives; effects posted
// from one thread run in the order they were posted.
void post(const std::shared_ptr<QuorStateAlive>& alive, std::function<void(QuorViewModel&)> effect);

} // namespace QuorState
