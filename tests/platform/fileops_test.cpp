/*
 * Checks the plat::fs file operations against real items in a sandbox: kinds and listings that do
 * not follow links, folder creation and private modes, checks and resolution of chosen paths,
 * removal, copying, moving within and across file systems, and Join. FileOpsTest gives each test a
 * fresh `dir`; P builds paths below it, and MakeOneOfEachKind lays out one item of each kind.
 * RunUnprivileged runs an action with an ordinary user's rights, so permission-denied cases fail
 * even when the tests run as root. CrossDeviceMoveTest adds a scratch folder on /dev/shm and skips
 * its tests when that folder shares the sandbox's device.
 */
#include "platform/fileops.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace {

namespace fs = plat::fs;
namespace sfs = std::filesystem;
using testsupport::ReadFile;
using testsupport::Sandbox;
using testsupport::WriteFile;

// The value FileSize gives for anything that is not a regular file, the largest uint64 value.
constexpr std::uint64_t kNoSize = std::numeric_limits<std::uint64_t>::max();
// User and group id that the unprivileged child switches to.
constexpr uid_t kNobody = 65534;

// Sorted file names of a folder, without "." and "..", so comparisons do not depend on the
// directory iterator's unspecified order.
std::vector<std::string> Names(const sfs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : sfs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// An ASSERT in a void helper returns only from the helper; the calling test goes on after a failed
// mkfifo.
void MakeFifo(const sfs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }

// Runs `action` with the rights of an ordinary user: 1 when it succeeded, 0 when it
// failed, -1 when the rights could not be dropped. Root reads every folder, so as root
// the action runs in a child process that has become "nobody", with `area` handed over
// to that user.
int RunUnprivileged(const Sandbox& box, const sfs::path& area, const std::function<bool()>& action) {
    // Not root: the process already has ordinary rights, so the action runs here without a fork.
    if (::geteuid() != 0) return action() ? 1 : 0;
    ::chmod(box.Root().c_str(), 0711);
    ::lchown(area.c_str(), kNobody, kNobody);
    // Besides `area` itself, each item below it, links themselves included through lchown, goes to
    // that user; folders that cannot be read are skipped instead of ending the walk. The sandbox
    // root was set to 0711 so the child can pass through it without listing it.
    for (const auto& e : sfs::recursive_directory_iterator(area, sfs::directory_options::skip_permission_denied)) {
        ::lchown(e.path().c_str(), kNobody, kNobody);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // Supplementary groups and the group id are dropped before the user id, since they cannot
        // be changed once root is given up; exit status 2 marks rights that could not be dropped.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
        ::_exit(action() ? 0 : 1);
    }
    int status = 0;
    // A failed fork, a failed wait or a child ended by a signal all count as rights that could not
    // be dropped.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status) == 0 ? 1 : WEXITSTATUS(status) == 1 ? 0 : -1;
}

class FileOpsTest : public testing::Test {
protected:
    Sandbox box;
    sfs::path dir = box.Dir("work");
    // Absolute path below the test's folder, such as P("f") for dir/"f".
    std::string P(const std::string& rel) const { return (dir / rel).string(); }
    // A file "f" of 3 bytes, a folder "d", a link "ld" to it, a dangling link and a FIFO "p".
    void MakeOneOfEachKind() {
        WriteFile(dir / "f", "abc");
        sfs::create_directory(dir / "d");
        sfs::create_directory_symlink(dir / "d", dir / "ld");
        sfs::create_symlink(dir / "gone", dir / "dangling");
        MakeFifo(dir / "p");
    }
};

TEST_F(FileOpsTest, KindsNeverFollowLinks) {
    MakeOneOfEachKind();
    EXPECT_EQ(fs::GetKind(P("f")), fs::Kind::File);
    EXPECT_EQ(fs::GetKind(P("d")), fs::Kind::Directory);
    EXPECT_EQ(fs::GetKind(P("ld")), fs::Kind::Link);
    EXPECT_EQ(fs::GetKind(P("dangling")), fs::Kind::Link);
    EXPECT_EQ(fs::GetKind(P("p")), fs::Kind::Special);
    EXPECT_EQ(fs::GetKind(P("none")), fs::Kind::Missing);

    EXPECT_EQ(fs::FileSize(P("f")), 3u);
    // Folders, links (dangling or not), the FIFO and a missing path all give kNoSize, not 0.
    for (const char* other : {"d", "ld", "dangling", "p", "none"}) EXPECT_EQ(fs::FileSize(P(other)), kNoSize) << other;

    std::vector<fs::Entry> entries;
    ASSERT_TRUE(fs::ListDirectory(dir.string(), entries));
    // Listing order is not fixed, so entries are sorted by name: byte order gives "d", "dangling",
    // "f", "ld", "p", making index 3 the folder link and 4 the FIFO.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].name, "d");
    EXPECT_EQ(entries[0].kind, fs::Kind::Directory);
    EXPECT_EQ(entries[1].name, "dangling");
    EXPECT_EQ(entries[1].kind, fs::Kind::Link);
    EXPECT_EQ(entries[2].name, "f");
    EXPECT_EQ(entries[2].kind, fs::Kind::File);
    EXPECT_EQ(entries[2].size, 3u);
    EXPECT_GT(entries[2].mtimeSeconds, 0);
    EXPECT_EQ(entries[3].kind, fs::Kind::Link);
    EXPECT_EQ(entries[4].kind, fs::Kind::Special);

    // A failed listing leaves the vector empty, and the error text names the path.
    EXPECT_FALSE(fs::ListDirectory(P("none"), entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_NE(fs::LastErrorText().find(P("none")), std::string::npos);
    EXPECT_FALSE(fs::ListDirectory(P("f"), entries));

    // The folder itself is followed by ListDirectory only.
    ASSERT_TRUE(fs::ListDirectory(P("ld"), entries));
    EXPECT_TRUE(entries.empty());
    ASSERT_TRUE(fs::ListDirectoryNoFollow(P("d"), entries));
    EXPECT_FALSE(fs::ListDirectoryNoFollow(P("ld"), entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(fs::ListDirectoryNoFollow(P("f"), entries));
}

// The listing of kinds alone names what ListDirectory names, of the same kinds (a link is a
// Link), and reads nothing else; it fails where ListDirectory fails.
TEST_F(FileOpsTest, KindsAloneListAsTheFullListing) {
    MakeOneOfEachKind();
    // Takes the vector by value and keeps only name and kind, so the two listings are compared on
    // those alone.
    const auto sorted = [](std::vector<fs::Entry> entries) {
        std::vector<std::pair<std::string, fs::Kind>> out;
        for (const fs::Entry& e : entries) out.emplace_back(e.name, e.kind);
        std::sort(out.begin(), out.end());
        return out;
    };
    std::vector<fs::Entry> full;
    std::vector<fs::Entry> kinds;
    ASSERT_TRUE(fs::ListDirectory(dir.string(), full));
    ASSERT_TRUE(fs::ListDirectoryKinds(dir.string(), kinds));
    EXPECT_EQ(sorted(kinds), sorted(full));
    // The kinds-only listing reads no sizes, so each size stays 0.
    for (const fs::Entry& e : kinds) EXPECT_EQ(e.size, 0u) << e.name;
    // Failures on a missing path and a file both clear the vector.
    for (const char* bad : {"none", "f"}) {
        EXPECT_FALSE(fs::ListDirectoryKinds(P(bad), kinds)) << bad;
        EXPECT_TRUE(kinds.empty());
    }
}

// A folder is said to hold no folder only when it holds none: never for one with a folder
// in it, nor for what is not a real folder. Whether a leaf is known as one depends on the
// file system (the sandbox's may not count subfolders); when it is, it stops being one
// once a folder is made in it.
TEST_F(FileOpsTest, HoldsNoFolderOnlyWhenNoneIsThere) {
    sfs::create_directories(dir / "parent/child");
    WriteFile(dir / "leaf/file.txt", "x");
    sfs::create_directory_symlink(dir / "leaf", dir / "link");
    EXPECT_FALSE(fs::HoldsNoFolder(P("parent")));
    for (const char* other : {"link", "leaf/file.txt", "none"}) EXPECT_FALSE(fs::HoldsNoFolder(P(other))) << other;
    // Only when the file system lets the child be known as a leaf; otherwise nothing more can be
    // checked here.
    if (fs::HoldsNoFolder(P("parent/child"))) {
        EXPECT_TRUE(fs::HoldsNoFolder(P("leaf")));
        sfs::create_directory(dir / "leaf/sub");
        EXPECT_FALSE(fs::HoldsNoFolder(P("leaf")));
    }
}

TEST_F(FileOpsTest, MakeDirectories) {
    // Missing levels are created; an existing path, with or without a trailing '/', and
    // MakeDirectory on an existing folder both succeed.
    EXPECT_TRUE(fs::MakeDirectories(P("a/b/c")));
    EXPECT_EQ(fs::GetKind(P("a/b/c")), fs::Kind::Directory);
    EXPECT_TRUE(fs::MakeDirectories(P("a/b/c/")));
    EXPECT_TRUE(fs::MakeDirectory(P("a/b")));

    WriteFile(dir / "file", "x");
    // A file on the way or at the place fails, and MakeDirectory does not create a missing parent.
    EXPECT_FALSE(fs::MakeDirectories(P("file/sub")));
    EXPECT_FALSE(fs::MakeDirectory(P("file")));
    EXPECT_FALSE(fs::MakeDirectory(P("missing/sub")));

    // A link is not a folder of its own, but upper levels may pass through one.
    sfs::create_directory_symlink(dir / "a", dir / "la");
    // MakeDirectory does not accept a link to a folder as an existing folder, yet MakeDirectories
    // passes through it, so "la/new" lands in "a/new".
    EXPECT_FALSE(fs::MakeDirectory(P("la")));
    EXPECT_TRUE(fs::MakeDirectories(P("la/new")));
    EXPECT_EQ(fs::GetKind(P("a/new")), fs::Kind::Directory);
}

// 07777 when lstat fails.
mode_t ModeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

TEST_F(FileOpsTest, PrivateFoldersAndFiles) {
    // Folders: new ones are 0700 at once, loose ones of this user are tightened, links and
    // files are refused; levels above keep their modes.
    ::chmod(dir.c_str(), 0755);
    // `dir` is set to 0755 first, so the later check can show that levels above keep their mode.
    EXPECT_TRUE(fs::MakePrivateDirectories(P("data/Log")));
    EXPECT_EQ(ModeOf(P("data/Log")), 0700u);
    EXPECT_TRUE(fs::MakePrivateDirectories(P("data")));
    EXPECT_EQ(ModeOf(P("data")), 0700u);
    // Loosened to 0775, then tightened back to 0700 through a path with a trailing '/'.
    ASSERT_EQ(::chmod(P("data/Log").c_str(), 0775), 0);
    EXPECT_TRUE(fs::MakePrivateDirectories(P("data/Log/")));
    EXPECT_EQ(ModeOf(P("data/Log")), 0700u);
    EXPECT_EQ(ModeOf(dir.string()), 0755u);
    sfs::create_directory_symlink(P("data"), P("link"));
    EXPECT_FALSE(fs::MakePrivateDirectories(P("link")));
    WriteFile(P("file"), "x");
    EXPECT_FALSE(fs::MakePrivateDirectories(P("file")));

    // Files: group and other bits are cleared, once.
    struct Case {
        const char* name;
        mode_t before;
        int result;
        mode_t after;
    };
    // The result is 1 when bits were cleared and 0 when nothing changed; 0777 becomes 0700,
    // keeping the owner's execute bit, and 0400 gains no owner write bit.
    const Case cases[] = {
        {"world", 0644, 1, 0600}, {"group", 0640, 1, 0600}, {"all", 0777, 1, 0700},
        {"private", 0600, 0, 0600}, {"readonly", 0400, 0, 0400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(P(c.name), "secret");
        ASSERT_EQ(::chmod(P(c.name).c_str(), c.before), 0);
        EXPECT_EQ(fs::MakeFilePrivate(P(c.name)), c.result);
        EXPECT_EQ(ModeOf(P(c.name)), c.after);
        // A second call finds the file private already and returns 0.
        EXPECT_EQ(fs::MakeFilePrivate(P(c.name)), 0);
    }
    // A missing file gives 0, while a link (left unfollowed, its target keeping 0644) and a folder
    // give -1.
    EXPECT_EQ(fs::MakeFilePrivate(P("missing")), 0);
    ::chmod(P("world").c_str(), 0644);
    sfs::create_symlink(P("world"), P("filelink"));
    EXPECT_EQ(fs::MakeFilePrivate(P("filelink")), -1) << "a link is not followed";
    EXPECT_EQ(ModeOf(P("world")), 0644u);
    EXPECT_EQ(fs::MakeFilePrivate(P("data")), -1);
}

// The answer is the first level strictly between the root and the last name that exists and is not
// a real folder, or "" when the way is clear; missing levels do not block.
TEST_F(FileOpsTest, BlockedStepBelowFindsAnythingButARealFolderOnTheWay) {
    sfs::create_directories(P("root/real/deeper"));
    sfs::create_directories(P("elsewhere"));
    sfs::create_directory_symlink(P("elsewhere"), P("root/linked"));
    sfs::create_directory_symlink(P("elsewhere"), P("root/real/linked"));
    WriteFile(P("root/file"), "x");
    MakeFifo(dir / "root/fifo");
    const std::string root = P("root");
    struct Case {
        const char* below;
        const char* blocked;  // relative to root; "" for a clear way
    };
    const Case cases[] = {
        {"/a.txt", ""},                        // no level on the way
        {"/real/deeper/a.txt", ""},
        {"/real/new/more/a.txt", ""},          // missing levels will be created
        {"/linked", ""},                       // the last name itself is not on the way
        {"/linked/a.txt", "/linked"},
        {"/linked/new/a.txt", "/linked"},
        {"/real/linked/a.txt", "/real/linked"},
        {"/file/a.txt", "/file"},
        {"/fifo/a.txt", "/fifo"},
        {"/real/deeper/", ""},
    };
    for (const Case& c : cases) {
        // An empty `blocked` means a clear way; any other is made absolute by prefixing the root.
        const std::string expected = *c.blocked != '\0' ? root + c.blocked : std::string();
        EXPECT_EQ(fs::BlockedStepBelow(root, root + c.below), expected) << c.below;
        // A trailing '/' on the root must not change the answer.
        EXPECT_EQ(fs::BlockedStepBelow(root + "/", root + c.below), expected) << c.below;
    }
    // A path that is not below the root is its own answer.
    EXPECT_EQ(fs::BlockedStepBelow(root, P("rootx/a")), P("rootx/a"));
    EXPECT_EQ(fs::BlockedStepBelow(root, root), root);
    // The root itself may be a link: the user chose it.
    EXPECT_EQ(fs::BlockedStepBelow(P("root/linked"), P("root/linked/a.txt")), "");
}

// A chosen folder's path is a real path: '\\' is part of a name, ".." leads where the
// kernel would take it (the parent of a link's target), never to the text before it.
TEST_F(FileOpsTest, ChosenFolderPathsAreReadAsTheDiskReadsThem) {
    sfs::create_directories(P("Work/Cloud"));
    sfs::create_directories(P("Work\\Cloud"));
    sfs::create_directories(P("x/y"));
    sfs::create_directories(P("b"));
    sfs::create_directory_symlink(P("x/y"), P("a"));
    WriteFile(dir / "file", "x");
    struct Case {
        const char* what;
        std::string in;
        const char* out;  // below `dir`; nullptr: refused
    };
    // "a/../b": "a" leads to x/y, whose parent is x, giving x/b; with "x" a real folder, "x/../b"
    // gives b.
    const Case cases[] = {
        {"a\\b is one name", P("Work\\Cloud"), "Work\\Cloud"},
        {"a\\b that does not exist yet", P("New\\Folder"), "New\\Folder"},
        {"a/../b with a a link", P("a/../b"), "x/b"},
        {"a/../b with a a real folder", P("x/../b"), "b"},
        {"a//b", P("Work//Cloud"), "Work/Cloud"},
        {"a trailing /", P("Work\\Cloud/"), "Work\\Cloud"},
        {"a trailing \\ is part of the name", P("Work\\"), "Work\\"},
        {"a . level", P("Work/./Cloud"), "Work/Cloud"},
        {".. after a missing folder", P("missing/../b"), nullptr},
        {".. after a file", P("file/../b"), nullptr},
        {"a control character", P("Work/a\tb"), nullptr},
        {"relative", "Work/Cloud", nullptr},
    };
    for (const Case& c : cases) {
        // Seeded with "stale" to show a refusal empties the output.
        std::string out = "stale";
        const bool ok = fs::ResolveFolderPath(c.in, out);
        EXPECT_EQ(ok, c.out != nullptr) << c.what;
        EXPECT_EQ(out, c.out != nullptr ? P(c.out) : std::string()) << c.what;
    }
    std::string top;
    // ".." at the top stays at "/".
    EXPECT_TRUE(fs::ResolveFolderPath("/..", top));
    EXPECT_EQ(top, "/");
}

// The folder a chosen path leads to: the path's own folder, or the folder its links lead
// to; nothing when it leads to no folder.
TEST_F(FileOpsTest, AFolderPathLeadsToTheFolderItsLinksLeadTo) {
    // Expected answers are built on what `dir` itself leads to, not on its text.
    const std::string base = fs::FolderPathLeadsTo(dir.string());
    ASSERT_FALSE(base.empty());
    sfs::create_directories(P("data/Cloud"));
    sfs::create_directories(P("Work\\Cloud"));
    sfs::create_directory_symlink(P("data/Cloud"), P("Cloud"));
    // A relative link target is read from the link's own folder, so "data/Cloud" here leads to
    // dir/data/Cloud.
    sfs::create_directory_symlink("data/Cloud", P("relative"));
    sfs::create_directory_symlink(P("Cloud"), P("twice"));
    sfs::create_directory_symlink(P("data"), P("upper"));
    sfs::create_directory_symlink(P("missing"), P("dangling"));
    WriteFile(dir / "file", "x");
    sfs::create_symlink(P("file"), P("tofile"));
    struct Case {
        const char* what;
        std::string in;
        const char* out;  // below the folder `dir` leads to; nullptr: none
    };
    const Case cases[] = {
        {"a real folder", P("data/Cloud"), "data/Cloud"},
        {"a name with a \\", P("Work\\Cloud"), "Work\\Cloud"},
        {"a link to a folder", P("Cloud"), "data/Cloud"},
        {"a relative link", P("relative"), "data/Cloud"},
        {"a link to a link", P("twice"), "data/Cloud"},
        {"a link above the last level", P("upper/Cloud"), "data/Cloud"},
        {"a trailing /", P("Cloud/"), "data/Cloud"},
        {"a link that leads nowhere", P("dangling"), nullptr},
        {"a link to a file", P("tofile"), nullptr},
        {"a file", P("file"), nullptr},
        {"nothing", P("nothing"), nullptr},
        {"relative", "data/Cloud", nullptr},
        {"empty", "", nullptr},
    };
    for (const Case& c : cases) {
        // An empty string means the path leads to no folder.
        EXPECT_EQ(fs::FolderPathLeadsTo(c.in), c.out != nullptr ? base + "/" + c.out : std::string()) << c.what;
    }
}

// RemoveFile refuses a folder and deletes a link itself, leaving its target; a second call on the
// gone link fails; RemoveEmptyDirectory refuses a folder holding a file.
TEST_F(FileOpsTest, RemoveFileRemovesLinksNotTargets) {
    sfs::create_directory(dir / "d");
    WriteFile(dir / "target", "keep");
    sfs::create_symlink(dir / "target", dir / "link");
    EXPECT_FALSE(fs::RemoveFile(P("d")));
    EXPECT_TRUE(fs::RemoveFile(P("link")));
    EXPECT_EQ(ReadFile(dir / "target"), "keep");
    EXPECT_FALSE(fs::RemoveFile(P("link")));
    EXPECT_TRUE(fs::RemoveEmptyDirectory(P("d")));
    sfs::create_directory(dir / "full");
    WriteFile(dir / "full/x", "");
    EXPECT_FALSE(fs::RemoveEmptyDirectory(P("full")));
}

TEST_F(FileOpsTest, RemoveTreeNeverEntersLinks) {
    const sfs::path outside = box.Dir("outside");
    WriteFile(outside / "precious", "data");
    WriteFile(dir / "tree/a/b/file", "1");
    WriteFile(dir / "tree/top", "2");
    sfs::create_directory_symlink(outside, dir / "tree/a/into-outside");
    sfs::create_symlink(outside / "precious", dir / "tree/file-link");
    MakeFifo(dir / "tree/a/fifo");

    // Links and the FIFO inside are removed as items; the link into "outside" is never entered, so
    // "precious" survives.
    EXPECT_TRUE(fs::RemoveTree(P("tree")));
    EXPECT_EQ(fs::GetKind(P("tree")), fs::Kind::Missing);
    EXPECT_EQ(ReadFile(outside / "precious"), "data");

    // A link given as the tree itself goes; what it points at stays.
    sfs::create_directory_symlink(outside, dir / "top-link");
    EXPECT_TRUE(fs::RemoveTree(P("top-link")));
    EXPECT_EQ(ReadFile(outside / "precious"), "data");

    WriteFile(dir / "plain", "x");
    // A plain file is not a tree, and a missing path fails.
    EXPECT_FALSE(fs::RemoveTree(P("plain")));
    EXPECT_FALSE(fs::RemoveTree(P("none")));
}

TEST_F(FileOpsTest, RemoveTreeStopsAtAnUnreadableFolder) {
    WriteFile(dir / "tree/locked/inner", "x");
    WriteFile(dir / "tree/other", "y");
    ::chmod((dir / "tree/locked").c_str(), 0);
    // As an ordinary user the mode-0 folder cannot be read, so the removal fails and the file
    // inside it stays; once the folder is readable again the whole tree goes.
    EXPECT_EQ(RunUnprivileged(box, dir, [&] { return fs::RemoveTree(P("tree")); }), 0);
    ::chmod((dir / "tree/locked").c_str(), 0700);
    EXPECT_EQ(ReadFile(dir / "tree/locked/inner"), "x");
    EXPECT_EQ(RunUnprivileged(box, dir, [&] { return fs::RemoveTree(P("tree")); }), 1);
    EXPECT_FALSE(sfs::exists(dir / "tree"));
}

TEST_F(FileOpsTest, CopyFileGoesThroughATemporaryFile) {
    WriteFile(dir / "src", std::string(300000, 'q'));
    ::chmod(P("src").c_str(), 0640);
    // Access and modification times are fixed so the copy's modification time can be checked.
    const struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
    ::utimensat(AT_FDCWD, P("src").c_str(), times, 0);

    ASSERT_TRUE(fs::CopyFile(P("src"), P("dst"), false));
    EXPECT_EQ(ReadFile(dir / "dst"), std::string(300000, 'q'));
    struct stat st;
    ASSERT_EQ(::stat(P("dst").c_str(), &st), 0);
    // The copy keeps the source's mode 0640 and modification time.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);

    WriteFile(dir / "src", "new");
    // Without replace an existing destination is refused and keeps its 300000 bytes; with replace
    // it takes the new content.
    EXPECT_FALSE(fs::CopyFile(P("src"), P("dst"), false));
    EXPECT_EQ(ReadFile(dir / "dst").size(), 300000u);
    EXPECT_TRUE(fs::CopyFile(P("src"), P("dst"), true));
    EXPECT_EQ(ReadFile(dir / "dst"), "new");
    // Only the two real files remain, so the temporary used for the copy is gone.
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"dst", "src"}));  // no temporary left

    // A name at the length limit still gets a temporary name of legal length.
    const std::string longName(255, 'n');
    // 255 bytes is the usual name length limit, so the temporary's name must be made to fit as
    // well.
    EXPECT_TRUE(fs::CopyFile(P("src"), P(longName), false));
    EXPECT_EQ(ReadFile(dir / longName), "new");
}

TEST_F(FileOpsTest, CopyFileRefusesWhatIsNotARegularFile) {
    WriteFile(dir / "real", "r");
    sfs::create_symlink(dir / "real", dir / "link");
    MakeFifo(dir / "fifo");
    sfs::create_directory(dir / "folder");
    // A link, a FIFO and a folder as source are refused, as are a folder or a missing parent as
    // destination; the folder gets no stray temporary and `dir` gains no new names.
    EXPECT_FALSE(fs::CopyFile(P("link"), P("x1"), true));
    EXPECT_FALSE(fs::CopyFile(P("fifo"), P("x2"), true));  // must not block on the FIFO
    EXPECT_FALSE(fs::CopyFile(P("folder"), P("x3"), true));
    EXPECT_FALSE(fs::CopyFile(P("real"), P("folder"), true));
    EXPECT_FALSE(fs::CopyFile(P("real"), P("no/such/dir/x"), true));
    EXPECT_FALSE(fs::LastErrorText().empty());
    EXPECT_EQ(Names(dir / "folder"), std::vector<std::string>{});
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"fifo", "folder", "link", "real"}));
}

TEST_F(FileOpsTest, CopyTreeSkipsLinksAndSpecialFiles) {
    WriteFile(dir / "from/a.txt", "A");
    WriteFile(dir / "from/sub/deep/b.txt", "B");
    sfs::create_directory(dir / "from/empty");
    sfs::create_symlink(dir / "from/a.txt", dir / "from/link");
    sfs::create_directory_symlink(box.Dir("elsewhere"), dir / "from/sub/dirlink");
    MakeFifo(dir / "from/fifo");

    // Files and folders, the empty one included, are copied; the file link, the folder link and
    // the FIFO are left out.
    ASSERT_TRUE(fs::CopyTree(P("from"), P("to")));
    EXPECT_EQ(Names(dir / "to"), (std::vector<std::string>{"a.txt", "empty", "sub"}));
    EXPECT_EQ(Names(dir / "to/sub"), std::vector<std::string>{"deep"});
    EXPECT_EQ(ReadFile(dir / "to/sub/deep/b.txt"), "B");

    // Copying again overwrites.
    WriteFile(dir / "from/a.txt", "A2");
    // A second copy over the existing tree replaces the file's content.
    EXPECT_TRUE(fs::CopyTree(P("from"), P("to")));
    EXPECT_EQ(ReadFile(dir / "to/a.txt"), "A2");
}

TEST_F(FileOpsTest, CopyTreeRefusesItsOwnSubtree) {
    WriteFile(dir / "from/a", "A");
    sfs::create_directory_symlink(dir / "from", dir / "alias");
    // Each target lies inside "from", directly, through the "alias" link or through "..",
    // including after the missing "new"; all are refused and nothing is written into "from".
    for (const char* target : {"from", "from/sub", "from/sub/deeper", "alias/x", "from/../from/y", "new/../from/z"}) {
        EXPECT_FALSE(fs::CopyTree(P("from"), P(target))) << target;
    }
    EXPECT_EQ(Names(dir / "from"), std::vector<std::string>{"a"});
    EXPECT_FALSE(fs::CopyTree(P("none"), P("to")));
    EXPECT_FALSE(fs::CopyTree(P("from/a"), P("to")));
    // "from-copy" shares the text "from" but is a sibling, so the copy goes ahead.
    EXPECT_TRUE(fs::CopyTree(P("from"), P("from-copy")));  // a sibling whose name starts alike
}

TEST_F(FileOpsTest, CopyTreeFailsOnAnUnreadableFolder) {
    WriteFile(dir / "from/locked/x", "x");
    ::chmod((dir / "from/locked").c_str(), 0);
    // The unreadable folder makes the copy fail as an ordinary user; once readable, the copy
    // succeeds and the file inside arrives.
    EXPECT_EQ(RunUnprivileged(box, dir, [&] { return fs::CopyTree(P("from"), P("to")); }), 0);
    ::chmod((dir / "from/locked").c_str(), 0700);
    EXPECT_EQ(RunUnprivileged(box, dir, [&] { return fs::CopyTree(P("from"), P("to")); }), 1);
    EXPECT_EQ(ReadFile(dir / "to/locked/x"), "x");
}

TEST_F(FileOpsTest, MoveReplacesOnlyWhenAsked) {
    WriteFile(dir / "a", "A");
    WriteFile(dir / "b", "B");
    // Without replace an existing destination is refused and both files keep their content.
    EXPECT_FALSE(fs::Move(P("a"), P("b"), false));
    EXPECT_EQ(ReadFile(dir / "a"), "A");
    EXPECT_EQ(ReadFile(dir / "b"), "B");
    EXPECT_TRUE(fs::Move(P("a"), P("b"), true));
    EXPECT_EQ(fs::GetKind(P("a")), fs::Kind::Missing);
    EXPECT_EQ(ReadFile(dir / "b"), "A");
    // A move to a free name needs no replace; a missing source fails even with replace.
    EXPECT_TRUE(fs::Move(P("b"), P("c"), false));
    EXPECT_EQ(ReadFile(dir / "c"), "A");
    EXPECT_FALSE(fs::Move(P("none"), P("d"), true));
}

TEST_F(FileOpsTest, FoldersNeverReplaceAndAreNeverReplaced) {
    WriteFile(dir / "f1/x", "1");
    sfs::create_directory(dir / "f2");
    WriteFile(dir / "file", "F");
    // With or without replace, a folder never takes the place of a folder or a file, and a file
    // never takes a folder's place.
    for (bool replace : {false, true}) {
        EXPECT_FALSE(fs::Move(P("f1"), P("f2"), replace));
        EXPECT_FALSE(fs::Move(P("f1"), P("file"), replace));
        EXPECT_FALSE(fs::Move(P("file"), P("f2"), replace));
    }
    EXPECT_EQ(ReadFile(dir / "f1/x"), "1");
    EXPECT_EQ(ReadFile(dir / "file"), "F");
    EXPECT_TRUE(sfs::is_empty(dir / "f2"));
    // A folder can move to a free name.
    EXPECT_TRUE(fs::Move(P("f1"), P("f3"), true));
    EXPECT_EQ(ReadFile(dir / "f3/x"), "1");

    sfs::create_symlink(dir / "file", dir / "link");
    // A link moves as a link, not as a copy of its target.
    EXPECT_TRUE(fs::Move(P("link"), P("link2"), false));
    EXPECT_EQ(fs::GetKind(P("link2")), fs::Kind::Link);
}

// Moves between this sandbox and /dev/shm when that is another file system.
class CrossDeviceMoveTest : public FileOpsTest {
protected:
    void SetUp() override {
        struct stat a, b;
        // Skips when /dev/shm is missing or on the sandbox's own device, since no cross-device
        // move would happen.
        if (::stat("/dev/shm", &b) != 0 || ::stat(dir.c_str(), &a) != 0 || a.st_dev == b.st_dev) {
            GTEST_SKIP() << "no second file system at /dev/shm";
        }
        std::string tmpl = "/dev/shm/dravik-move-XXXXXX";
        // mkdtemp fills in the X's in place to make a fresh unique folder.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        other = tmpl;
    }
    void TearDown() override {
        // `other` stays empty when SetUp skipped, so nothing is removed then.
        if (!other.empty()) sfs::remove_all(other);
    }
    sfs::path other;
};

TEST_F(CrossDeviceMoveTest, FileAndFolderMoveByCopy) {
    WriteFile(dir / "file", "content");
    // Across devices the file arrives at the destination and is gone from the source.
    ASSERT_TRUE(fs::Move(P("file"), (other / "file").string(), false));
    EXPECT_EQ(fs::GetKind(P("file")), fs::Kind::Missing);
    EXPECT_EQ(ReadFile(other / "file"), "content");

    WriteFile(dir / "other", "x");
    // Replace rules hold across devices too: refused without replace, with both files unchanged,
    // then replaced when asked.
    EXPECT_FALSE(fs::Move(P("other"), (other / "file").string(), false));
    EXPECT_EQ(ReadFile(dir / "other"), "x");
    EXPECT_EQ(ReadFile(other / "file"), "content");
    EXPECT_TRUE(fs::Move(P("other"), (other / "file").string(), true));
    EXPECT_EQ(ReadFile(other / "file"), "x");

    WriteFile(dir / "tree/a/b", "B");
    sfs::create_symlink("a/b", dir / "tree/rel-link");
    // A tree moves as a whole; its relative link keeps its text "a/b" instead of being copied as a
    // file.
    ASSERT_TRUE(fs::Move(P("tree"), (other / "tree").string(), false));
    EXPECT_EQ(fs::GetKind(P("tree")), fs::Kind::Missing);
    EXPECT_EQ(ReadFile(other / "tree/a/b"), "B");
    EXPECT_EQ(sfs::read_symlink(other / "tree/rel-link"), "a/b");  // links survive a move
    EXPECT_EQ(Names(other), (std::vector<std::string>{"file", "tree"}));
}

TEST_F(CrossDeviceMoveTest, FolderWithSpecialFileStaysWhereItWas) {
    WriteFile(dir / "tree/a", "A");
    MakeFifo(dir / "tree/fifo");
    // The FIFO cannot be carried over, so the move fails, the source keeps both items and the
    // destination is left with nothing.
    EXPECT_FALSE(fs::Move(P("tree"), (other / "tree").string(), false));
    EXPECT_EQ(ReadFile(dir / "tree/a"), "A");
    EXPECT_EQ(fs::GetKind(P("tree/fifo")), fs::Kind::Special);
    EXPECT_TRUE(sfs::is_empty(other));  // nothing half-copied left behind
}

TEST(FileOpsJoinTest, KeepsExactlyOneSeparator) {
    struct Case {
        const char* a;
        const char* b;
        const char* joined;
    };
    // Separators at the join become exactly one, and an empty side adds none: "/a//" + "/b" gives
    // "/a/b", "" + "b" gives "b".
    const Case cases[] = {{"/a", "b", "/a/b"},   {"/a/", "b", "/a/b"}, {"/a//", "/b", "/a/b"},
                          {"/", "b", "/b"},      {"", "b", "b"},       {"/a", "", "/a"},
                          {"/a", "b/c", "/a/b/c"}};
    for (const auto& c : cases) EXPECT_EQ(fs::Join(c.a, c.b), c.joined) << c.a << " + " << c.b;
}

}  // namespace
