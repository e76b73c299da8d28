#pragma once

#include <cstddef>

// Whole messages over a stream socket, for the app's children and the page reader alike: only
// async-signal-safe calls, so a forked child may use them too.
namespace platform::socketio {

// Every byte of `size`, across short transfers and interruptions; false when the other end went.
bool sendAll(int fd, const void* data, std::size_t size);
bool receiveAll(int fd, void* data, std::size_t size);

} // namespace platform::socketio
