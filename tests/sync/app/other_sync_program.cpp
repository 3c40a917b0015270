// Another sync program of the same user, for the tests of the shared values: the program
// run as OrvaneWorld runs it, in a process of its own with a sandbox and a test server of
// its own, publishing in the shared-memory table its one argument names.
//
// It prints "published " and its sync folder (one line) once the table holds its folder
// and its process id, and ends the program as the client's exit byte does when its
// standard input ends. Exit code 0 after such an end; 2 to 5 when something failed.
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "OrvaneWorld.h"
#include "platform/text.h"
#include "shm/SharedMemory.h"
#include "shm/SyncValues.h"
#include "support/wait.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    orvanetest::OrvaneWorld world({{"/theirs.txt", "theirs"}}, {});
    world.ShareTable(argv[1]);
    if (!world.Start()) return 3;
    CSharedMemory table(plat::ToUtf16(argv[1]));
    const std::u16string folder = plat::ToUtf16(world.SyncFolder().string());
    const bool published = table.Ready() && testsupport::WaitUntil(
                                                [&] {
                                                    const PublishedSync now = ReadPublishedSync(table);
                                                    return now.handle == static_cast<std::uint32_t>(::getpid()) &&
                                                           now.folder == folder;
                                                },
                                                std::chrono::seconds(60));
    if (!published) return 4;
    std::printf("published %s\n", world.SyncFolder().string().c_str());
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return world.Exit() == 0 ? 0 : 5;
}
