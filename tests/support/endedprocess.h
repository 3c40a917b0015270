#pragma once
// The id of a process of this user that has ended and been reaped: what a value left by a
// program that crashed would name (the system hands the id out again only much later).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

namespace testsupport {

// 0 when no child could be made.
inline std::uint32_t EndedProcessId() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    if (child < 0 || ::waitpid(child, nullptr, 0) != child) return 0;
    return static_cast<std::uint32_t>(child);
}

}  // namespace testsupport
