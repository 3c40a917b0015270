/*
 * Millisecond clocks: a steady one for measuring spans, unaffected by changes of the system time,
 * and the wall clock's milliseconds since its epoch.
 */
#include "platform/clock.h"

#include <chrono>

namespace plat {

std::uint64_t SteadyMilliseconds() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::int64_t WallMilliseconds() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace plat
