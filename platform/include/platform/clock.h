#pragma once
// Steady-clock milliseconds (never jumps with the wall clock), and the wall clock's.
#include <cstdint>

namespace plat {
std::uint64_t SteadyMilliseconds();
// Milliseconds since 1970-01-01 UTC as the system's wall clock reads now: it may jump
// either way (a clock set by hand or by the network), so it serves only what must cross a
// restart, never a time-out.
std::int64_t WallMilliseconds();
}  // namespace plat
