#pragma once

#include <functional>

namespace platform {

// The main queue: runs the block later on the GUI thread; blocks run in the order posted.
void dispatchMainAsync(std::function<void()> block);
// The global queue of default quality of service: runs the block on a pool thread.
void dispatchGlobalAsync(std::function<void()> block);
// True on the GUI thread.
bool isMainThread();

} // namespace platform
