// The sync program with a sync folder whose name holds a '\\' (an ordinary character of a
// name here): "~/Work\\Cloud" is synchronised as itself, the account keeps it, and the
// folder its text would spell with '/' as a separator, "~/Work/Cloud", which exists with
// a private file, is never opened.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "OrvaneWorld.h"
#include "platform/text.h"
#include "shm/SharedMemory.h"
#include "sync/app/UserRoutine.h"

using namespace orvanetest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Counts every open and read of what a folder holds, and of the folder itself (a listing
// opens it), from the moment it is made.
class OpenWatch {
public:
    explicit OpenWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) watch_ = ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    bool Ready() const { return fd_ >= 0 && watch_ >= 0; }
    // The names opened or read so far ("." for the folder itself).
    std::vector<std::string> Seen() {
        std::vector<std::string> seen;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                seen.push_back(event->len > 0 ? std::string(event->name) : std::string("."));
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return seen;
    }

private:
    int fd_;
    int watch_ = -1;
};

std::u16string PublishedFolder(const std::string& table) {
    CSharedMemory values(plat::ToUtf16(table));
    unsigned char* data = nullptr;
    unsigned char* record = nullptr;
    if (!values.Ready() || values.FindValue(u"DravikCloudDiskPath", &data, &record) != 1) return u"(none)";
    std::uint32_t size = 0;
    std::memcpy(&size, record + CSharedMemory::kNameBytes, 4);
    std::u16string folder;
    for (std::uint32_t i = 0; i + 1 < size; i += 2) folder += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    return folder;
}

}  // namespace

TEST(OrvaneFolderName, AFolderNamedWithABackslashIsSynchronisedAsItself) {
    OrvaneWorld world(std::map<std::string, std::string>{{"/from-server.txt", "from the server"}});
    const fs::path home = world.Box().Home();
    const fs::path mine = home / "Work\\Cloud";
    const fs::path other = home / "Work" / "Cloud";
    testsupport::WriteFile(mine / "mine.txt", "mine");
    testsupport::WriteFile(other / "private.txt", "private");
    world.UseSyncFolder(mine);

    // The account was recorded with that folder.
    CurrentUser account;
    account.UserName = kAccount;
    account.Path = mine.string();
    account.MemoPassWord = 1;
    const fs::path userInfo = world.DataFolder() / "UserInfo.txt";
    fs::create_directories(world.DataFolder());
    ASSERT_TRUE(UserRoutine::SaveUserInfoList(userInfo.string(), "test", {account}));

    OpenWatch watch(other);
    ASSERT_TRUE(watch.Ready()) << std::strerror(errno);
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitBothEqual({{"/from-server.txt", "file:from the server"}, {"/mine.txt", "file:mine"}}))
        << world.DescribeTray() << "\n"
        << testsupport::DescribeDifference(world.Local().Image(), world.Remote().Image());

    // The account keeps its folder, and the folder published for other programs is it.
    std::vector<CurrentUser> saved;
    ASSERT_TRUE(UserRoutine::LoadUserInfoList(userInfo.string(), saved));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].Path, mine.string());
    EXPECT_EQ(plat::ToUtf8(PublishedFolder(world.TableName())), mine.string());

    // A local edit goes up from this folder too.
    world.Local().Write("/later.txt", "later");
    ASSERT_TRUE(world.WaitBothEqual(
        {{"/from-server.txt", "file:from the server"}, {"/mine.txt", "file:mine"}, {"/later.txt", "file:later"}}))
        << world.DescribeTray() << "\n"
        << testsupport::DescribeDifference(world.Local().Image(), world.Remote().Image());
    EXPECT_EQ(world.Exit(), 0);

    // The other folder was never opened, read or written.
    EXPECT_EQ(watch.Seen(), std::vector<std::string>{});
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(other)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"private.txt"});
    EXPECT_EQ(testsupport::ReadFile(other / "private.txt"), "private");
}
