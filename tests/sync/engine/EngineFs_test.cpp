// The sync folder's file system on the real disk: record paths, the rules that keep
// them inside the folder, and what the engine asks of it.
#include "sync/engine/EngineFs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ReconcileWorld.h"
#include "support/sandbox.h"
#include "support/synclogcapture.h"
#include "sync/common/BaseFunc.h"
#include "sync/common/unicode.h"
#include "sync/engine/FileDigest.h"

namespace {

namespace fs = std::filesystem;

class DiskFs : public ::testing::Test {
protected:
    DiskFs() : root(box.Dir("sync")), disk(root.string()) {}
    std::string P(const std::string& rel) const { return (root / rel).string(); }
    // The names below a folder, recursively, sorted, links and folders marked.
    static std::vector<std::string> Listing(const fs::path& dir) {
        std::vector<std::string> names;
        for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
            std::string name = fs::relative(it->path(), dir).string();
            if (it->is_symlink()) {
                name += "@";
            } else if (it->is_directory()) {
                name += "/";
            }
            names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    testsupport::Sandbox box;
    fs::path root;
    DiskEngineFs disk;
};

TEST_F(DiskFs, KindsNeverFollowLinks) {
    testsupport::WriteFile(root / "f.txt", "abc");
    fs::create_directory(root / "d");
    fs::create_symlink(root / "f.txt", root / "link");
    ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
    EXPECT_EQ(disk.KindOf("/f.txt"), EngineFs::Kind::File);
    EXPECT_EQ(disk.KindOf("d"), EngineFs::Kind::Folder);
    EXPECT_EQ(disk.KindOf("\\link"), EngineFs::Kind::Other);
    EXPECT_EQ(disk.KindOf("/fifo"), EngineFs::Kind::Other);
    EXPECT_EQ(disk.KindOf("/missing"), EngineFs::Kind::Missing);
    EXPECT_EQ(disk.KindOf(""), EngineFs::Kind::Folder);  // the sync folder itself

    bool isFolder = true;
    std::uint64_t size = 0;
    ASSERT_TRUE(disk.Attributes("\\f.txt", isFolder, size));
    EXPECT_FALSE(isFolder);
    EXPECT_EQ(size, 3u);
    EXPECT_FALSE(disk.Attributes("/link", isFolder, size));
    EXPECT_TRUE(disk.IsSyncable("/f.txt", true));
    EXPECT_FALSE(disk.IsSyncable("/link", true));
    EXPECT_TRUE(disk.IsSyncable("/link", false));
    EXPECT_FALSE(disk.IsSyncable("/x.tmp", false));

    DiskStamp stamp;
    ASSERT_TRUE(disk.Stamp("/f.txt", stamp));
    EXPECT_EQ(stamp.size, 3u);
    EXPECT_FALSE(disk.Stamp("/link", stamp));
    FileDigestHolder holder;
    EXPECT_EQ(disk.Digest(holder, "/f.txt"), BaseFunc::ToUpper("900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_EQ(disk.Digest(holder, "/link"), "");
}

// Every record path is read below the root; what would leave it or pass through a link
// is refused before the disk is touched.
TEST_F(DiskFs, RecordPathsStayInsideTheSyncFolder) {
    const fs::path outside = box.Dir("outside");
    testsupport::WriteFile(outside / "secret.txt", "secret");
    testsupport::WriteFile(root / "a" / "b.txt", "b");
    fs::create_directory_symlink(outside, root / "out");       // a link to a folder outside
    testsupport::WriteFile(root / "plain", "p");                 // a file where a folder would be
    const std::string top = root.string();
    struct Case {
        std::string path;
        EngineFs::Refusal refusal;
        std::string disk;  // when accepted
    };
    const Case cases[] = {
        {"", EngineFs::Refusal::None, top},
        {"\\", EngineFs::Refusal::None, top},
        {"a\\b.txt", EngineFs::Refusal::None, top + "/a/b.txt"},
        {"//a///b.txt/", EngineFs::Refusal::None, top + "/a/b.txt"},
        {outside.string() + "/secret.txt", EngineFs::Refusal::None, top + outside.string() + "/secret.txt"},
        {"/a/../../outside/secret.txt", EngineFs::Refusal::Name, ""},
        {"..", EngineFs::Refusal::Name, ""},
        {"/a/./b.txt", EngineFs::Refusal::Name, ""},
        {std::string("/a\x01b"), EngineFs::Refusal::Name, ""},
        {std::string("/a\0b", 4), EngineFs::Refusal::Name, ""},
        {"/\xff\xfe", EngineFs::Refusal::Name, ""},
        {"/" + std::string(255, 'n'), EngineFs::Refusal::None, top + "/" + std::string(255, 'n')},
        {"/" + std::string(256, 'n'), EngineFs::Refusal::TooLong, ""},
        {"/" + std::string(120, '\xe4') + "/x", EngineFs::Refusal::Name, ""},  // not UTF-8
        {std::string(40, '/') + [] { std::string p; for (int i = 0; i < 200; ++i) p += "/" + std::string(200, 'd'); return p; }(), EngineFs::Refusal::TooLong, ""},
        {"/out/secret.txt", EngineFs::Refusal::LinkOnWay, ""},
        {"/plain/x", EngineFs::Refusal::LinkOnWay, ""},
        {"/out", EngineFs::Refusal::None, top + "/out"},  // the link itself, never followed
    };
    for (const Case& c : cases) {
        std::string resolved;
        EXPECT_EQ(disk.Resolve(c.path, resolved), c.refusal) << c.path;
        EXPECT_EQ(resolved, c.disk) << c.path;
    }

    // What is refused is unknown (never absent) and never touched.
    EXPECT_EQ(disk.KindOf("/out/secret.txt"), EngineFs::Kind::Other);
    EXPECT_EQ(disk.KindOf("/a/../../outside/secret.txt"), EngineFs::Kind::Other);
    EXPECT_EQ(disk.KindOf(outside.string() + "/secret.txt"), EngineFs::Kind::Missing);
    errno = 0;
    EXPECT_FALSE(disk.RemoveFile("/out/secret.txt"));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(disk.Move("/out/secret.txt", "/stolen.txt", false));
    EXPECT_FALSE(disk.CopyFile("/a/b.txt", "/out/planted.txt"));
    EXPECT_FALSE(disk.MakeFolders("/out/made"));
    errno = 0;
    EXPECT_FALSE(disk.Move("/a/b.txt", "/a/../../outside/b.txt", false));
    EXPECT_EQ(errno, EINVAL);
    std::vector<EngineFs::Entry> entries;
    std::string error;
    EXPECT_FALSE(disk.List("/out", entries, error));  // the link is never entered
    EXPECT_TRUE(entries.empty());
    FileDigestHolder holder;
    EXPECT_EQ(disk.Digest(holder, "/out/secret.txt"), "");
    EXPECT_EQ(testsupport::ReadFile(outside / "secret.txt"), "secret");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(root / "stolen.txt"));
    EXPECT_TRUE(fs::exists(root / "a" / "b.txt"));

    // The sync folder itself is never moved or removed; without a root nothing is taken.
    EXPECT_FALSE(disk.RemoveTree(""));
    EXPECT_FALSE(disk.Move("\\", "/moved", false));
    EXPECT_TRUE(fs::is_directory(root));
    DiskEngineFs unrooted;
    std::string resolved;
    EXPECT_EQ(unrooted.Resolve("/a/b.txt", resolved), EngineFs::Refusal::NoRoot);
    unrooted.SetRoot(std::string("relative/path"));
    EXPECT_EQ(unrooted.Resolve("/a/b.txt", resolved), EngineFs::Refusal::NoRoot);
}

// A path as the disk spells it names the item itself, whatever bytes its last name holds
// ('\\' included: it never reads as a separator), under the same rules as a record path:
// nothing through a link or outside the folder, a link itself never followed.
TEST_F(DiskFs, APathAsTheDiskSpellsItNamesThatItemOnly) {
    const fs::path outside = box.Dir("outside");
    testsupport::WriteFile(outside / "x.txt", "outside!");
    testsupport::WriteFile(root / "sub" / "inner.txt", "real");
    testsupport::WriteFile(root / "sub\\inner.txt", "backslash");
    testsupport::WriteFile(root / "bad\xff\xfe.txt", "not text");
    testsupport::WriteFile(root / "sub" / "ctl\x01.txt", "c");
    fs::create_directory(root / "odd\\dir");
    testsupport::WriteFile(root / "odd\\dir" / "y.txt", "y");
    fs::create_directory_symlink(outside, root / "out");
    testsupport::WriteFile(root / "plain", "p");
    using Kind = EngineFs::Kind;
    using Refusal = EngineFs::Refusal;
    const struct {
        std::string spelt;
        Kind kind;
        std::uint64_t size;
        Refusal refusal;
    } cases[] = {
        {"", Kind::Folder, 0, Refusal::None},
        {"/", Kind::Folder, 0, Refusal::None},
        {"/sub", Kind::Folder, 0, Refusal::None},
        {"/sub/inner.txt", Kind::File, 4, Refusal::None},
        {"/sub\\inner.txt", Kind::File, 9, Refusal::None},
        {"//bad\xff\xfe.txt/", Kind::File, 8, Refusal::None},
        {"/sub/ctl\x01.txt", Kind::File, 1, Refusal::None},
        {"/missing\xff", Kind::Missing, 0, Refusal::None},
        {"/out", Kind::Other, 0, Refusal::None},  // the link itself
        {"/out/x.txt", Kind::Other, 0, Refusal::LinkOnWay},
        {"/plain/x", Kind::Other, 0, Refusal::LinkOnWay},
        {"/sub/../../outside/x.txt", Kind::Other, 0, Refusal::Name},
        {"/sub/..", Kind::Other, 0, Refusal::Name},
        {std::string("/a\0b", 4), Kind::Other, 0, Refusal::Name},
        // Only the last name is taken as the disk holds it; a folder above passes the name
        // rule, as every folder the scan lists does.
        {"/odd\\dir/y.txt", Kind::Other, 0, Refusal::Name},
        {[] { std::string p; for (int i = 0; i < 170; ++i) p += "/" + std::string(200, 'd'); return p + "/x"; }(),
         Kind::Other, 0, Refusal::TooLong},
    };
    for (const auto& c : cases) {
        std::uint64_t size = 99;
        EXPECT_EQ(disk.KindAsSpelt(c.spelt, &size), c.kind) << EscapeForLog(c.spelt);
        EXPECT_EQ(EngineFs::LastRefusal(), c.refusal) << EscapeForLog(c.spelt);
        EXPECT_EQ(size, c.size) << EscapeForLog(c.spelt);
    }
    DiskEngineFs unrooted;
    EXPECT_EQ(unrooted.KindAsSpelt("/sub"), Kind::Other);
    EXPECT_EQ(EngineFs::LastRefusal(), Refusal::NoRoot);
}

// Every change refuses what Resolve refuses, before the disk is touched, and keeps why
// for the calling thread: a refused name, a name too long, a link on the way, the sync
// folder itself where an item is needed. A call that resolves its paths leaves none.
TEST_F(DiskFs, EveryChangeKeepsWhyItRefusedAPath) {
    const fs::path outside = box.Dir("outside");
    testsupport::WriteFile(root / "a.txt", "A");
    fs::create_directory(root / "dir");
    fs::create_directory_symlink(outside, root / "out");
    using Refusal = EngineFs::Refusal;
    struct Bad {
        std::string path;
        Refusal refusal;
        int error;
    };
    const Bad bad[] = {
        {"/a/../../etc", Refusal::Name, EINVAL},
        {"/dir/./x", Refusal::Name, EINVAL},
        {"/a\x01" "b", Refusal::Name, EINVAL},
        {"/\xC3\x28", Refusal::Name, EINVAL},
        {"/dir/" + std::string(256, 'n'), Refusal::TooLong, EINVAL},
        {"/out/x", Refusal::LinkOnWay, ELOOP},
        {"/a.txt/x", Refusal::LinkOnWay, ELOOP},
    };
    using Change = std::function<bool(const std::string&)>;
    const std::pair<const char*, Change> changes[] = {
        {"move from", [&](const std::string& p) { return disk.Move(p, "/new", false); }},
        {"move to", [&](const std::string& p) { return disk.Move("/a.txt", p, true); }},
        {"copy file from", [&](const std::string& p) { return disk.CopyFile(p, "/new"); }},
        {"copy file to", [&](const std::string& p) { return disk.CopyFile("/a.txt", p); }},
        {"copy tree from", [&](const std::string& p) { return disk.CopyTree(p, "/new"); }},
        {"copy tree to", [&](const std::string& p) { return disk.CopyTree("/dir", p); }},
        {"make folders", [&](const std::string& p) { return disk.MakeFolders(p); }},
        {"remove file", [&](const std::string& p) { return disk.RemoveFile(p); }},
        {"remove tree", [&](const std::string& p) { return disk.RemoveTree(p); }},
    };
    const std::vector<std::string> before = Listing(root);
    for (const auto& [what, change] : changes) {
        for (const Bad& b : bad) {
            SCOPED_TRACE(std::string(what) + " " + b.path);
            errno = 0;
            EXPECT_FALSE(change(b.path));
            EXPECT_EQ(EngineFs::LastRefusal(), b.refusal);
            EXPECT_EQ(errno, b.error);
        }
    }
    EXPECT_EQ(Listing(root), before);
    EXPECT_TRUE(fs::is_empty(outside));

    // The sync folder itself is no item to change.
    EXPECT_FALSE(disk.RemoveTree("\\"));
    EXPECT_EQ(EngineFs::LastRefusal(), Refusal::Name);
    // A failure of the disk is no refusal, and a look tells its own.
    errno = 0;
    EXPECT_FALSE(disk.RemoveFile("/missing"));
    EXPECT_EQ(EngineFs::LastRefusal(), Refusal::None);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(disk.KindOf("/out/x"), EngineFs::Kind::Other);
    EXPECT_EQ(EngineFs::LastRefusal(), Refusal::LinkOnWay);
    EXPECT_EQ(disk.KindOf("/a.txt"), EngineFs::Kind::File);
    EXPECT_EQ(EngineFs::LastRefusal(), Refusal::None);
    // Kept per thread: another thread's calls leave this one's as it was.
    EXPECT_FALSE(disk.MakeFolders("/out/made"));
    std::thread([&] { EXPECT_TRUE(disk.MakeFolders("/made")); }).join();
    EXPECT_EQ(EngineFs::LastRefusal(), Refusal::LinkOnWay);
}

// A hash pass (one holder) checks the way of each folder once; any other folder, and
// the next pass, are checked again.
TEST_F(DiskFs, ADigestPassChecksTheWayOfEachFolder) {
    testsupport::WriteFile(root / "a" / "x.txt", "abc");
    testsupport::WriteFile(root / "a" / "y.txt", "abc");
    const fs::path outside = box.Dir("outside");
    testsupport::WriteFile(outside / "x.txt", "abc");
    fs::create_directory_symlink(outside, root / "out");
    const std::string abc = BaseFunc::ToUpper("900150983cd24fb0d6963f7d28e17f72");
    FileDigestHolder pass;
    EXPECT_EQ(disk.Digest(pass, "/a/x.txt"), abc);
    EXPECT_EQ(disk.Digest(pass, "\\a\\y.txt"), abc);
    EXPECT_EQ(disk.Digest(pass, "/out/x.txt"), "");

    fs::rename(root / "a", root / "real");
    fs::create_directory_symlink(outside, root / "a");
    FileDigestHolder next;
    EXPECT_EQ(disk.Digest(next, "/a/x.txt"), "");
    EXPECT_EQ(disk.Digest(next, "/real/x.txt"), abc);
}

// A pass's clear way spares the levels it has seen, nothing else: what lies below it, or
// beside it, is still checked, and a refusal leaves it as it was.
TEST_F(DiskFs, AClearWayIsCheckedOnFromAndNeverStandsForAnotherWay) {
    const fs::path outside = box.Dir("outside");
    fs::create_directories(root / "a" / "b" / "c");
    fs::create_directory_symlink(outside, root / "a" / "link");
    fs::create_directory_symlink(outside, root / "a" / "b" / "down");
    fs::create_directory_symlink(outside, root / "out");
    const std::string top = root.string();
    struct Step {
        const char* path;
        EngineFs::Refusal refusal;
        std::string wayAfter;
    };
    const Step steps[] = {
        {"/a/b/f", EngineFs::Refusal::None, top + "/a/b"},
        {"/a/b/down/f", EngineFs::Refusal::LinkOnWay, top + "/a/b"},  // below the way
        {"/a/link/f", EngineFs::Refusal::LinkOnWay, top + "/a/b"},    // beside it
        {"/out/f", EngineFs::Refusal::LinkOnWay, top + "/a/b"},
        {"/a/b/c/f", EngineFs::Refusal::None, top + "/a/b/c"},
        {"/f", EngineFs::Refusal::None, top},
    };
    std::string way;
    for (const Step& step : steps) {
        std::string resolved;
        EXPECT_EQ(disk.Resolve(step.path, resolved, &way), step.refusal) << step.path;
        EXPECT_EQ(way, step.wayAfter) << step.path;
    }
}

TEST_F(DiskFs, TheSyncFolderMayBeALinkToAFolder) {
    testsupport::WriteFile(root / "a.txt", "a");
    const fs::path linked = box.Root() / "linked-sync";
    fs::create_directory_symlink(root, linked);
    DiskEngineFs viaLink(linked.string());
    std::vector<EngineFs::Entry> entries;
    std::string error;
    ASSERT_TRUE(viaLink.List("", entries, error)) << error;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "a.txt");
    EXPECT_EQ(viaLink.KindOf("/a.txt"), EngineFs::Kind::File);
}

// Rooted with the identity of the folder the synchronised state was made in: while another
// folder, or a link to one, stands at the sync folder's path, nothing there is looked at,
// listed, read or changed (and nothing reads as absent); the folder itself back in place
// (renamed away and back) is used again. A sync folder that is a link is that link.
TEST_F(DiskFs, AFolderPutInTheSyncFoldersPlaceNamesNothing) {
    testsupport::WriteFile(root / "mine.txt", "mine");
    const fs::path other = box.Dir("other");
    testsupport::WriteFile(other / "theirs.txt", "theirs");
    const auto identity = plat::fs::IdentityOf(root.string());
    ASSERT_TRUE(identity.has_value());
    const fs::path aside = box.Root() / "sync-aside";
    struct Swap {
        const char* what;
        bool otherMoves;  // the other folder itself goes to the sync folder's path
        std::function<void()> put;
        std::function<void()> undo;
    };
    const Swap swaps[] = {
        {"a link to another folder", false, [&] { fs::create_directory_symlink(other, root); },
         [&] { fs::remove(root); }},
        {"another folder", true, [&] { fs::rename(other, root); }, [&] { fs::rename(root, other); }},
        {"a link to the folder itself", false, [&] { fs::create_directory_symlink(aside, root); },
         [&] { fs::remove(root); }},
    };
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.what);
        DiskEngineFs recorded;
        recorded.SetRoot(plat::ToUtf16(root.string()), identity);
        EXPECT_EQ(recorded.KindOf("/mine.txt"), EngineFs::Kind::File);
        fs::rename(root, aside);
        swap.put();

        std::vector<EngineFs::Entry> entries;
        std::string error;
        EXPECT_FALSE(recorded.List("", entries, error));
        EXPECT_EQ(EngineFs::LastRefusal(), EngineFs::Refusal::NoRoot);
        for (const char* path : {"/mine.txt", "/theirs.txt", "/none.txt"}) {
            EXPECT_EQ(recorded.KindOf(path), EngineFs::Kind::Other) << path << ": unknown, never absent";
        }
        EXPECT_EQ(recorded.KindAsSpelt("/theirs.txt"), EngineFs::Kind::Other);
        DiskStamp stamp;
        EXPECT_FALSE(recorded.Stamp("/theirs.txt", stamp));
        EXPECT_EQ(recorded.OpenForReading("/theirs.txt"), nullptr);
        EXPECT_EQ(recorded.OpenForReading("/mine.txt"), nullptr);
        EXPECT_FALSE(recorded.RemoveFile("/theirs.txt"));
        EXPECT_FALSE(recorded.RemoveFile("/mine.txt"));
        EXPECT_FALSE(recorded.MakeFolders("/made"));
        std::string temporary;
        EXPECT_EQ(recorded.OpenTemporaryBeside("/new.txt", temporary), nullptr);
        EXPECT_FALSE(recorded.Move("/theirs.txt", "/moved.txt", false));
        EXPECT_EQ(Listing(swap.otherMoves ? root : other), std::vector<std::string>{"theirs.txt"});
        EXPECT_EQ(Listing(aside), std::vector<std::string>{"mine.txt"});

        swap.undo();
        fs::rename(aside, root);
        EXPECT_TRUE(recorded.List("", entries, error)) << error;
        EXPECT_EQ(recorded.KindOf("/mine.txt"), EngineFs::Kind::File) << "the folder itself, back in place";
    }
    // A sync folder that is a link is that link: another link put in its place (to the same
    // folder, even) is another item.
    const fs::path linked = box.Root() / "linked-sync";
    fs::create_directory_symlink(root, linked);
    DiskEngineFs viaLink;
    viaLink.SetRoot(plat::ToUtf16(linked.string()), plat::fs::IdentityOf(linked.string()));
    EXPECT_EQ(viaLink.KindOf("/mine.txt"), EngineFs::Kind::File);
    fs::create_directory_symlink(root, box.Root() / "new-link");
    fs::rename(box.Root() / "new-link", linked);
    EXPECT_EQ(viaLink.KindOf("/mine.txt"), EngineFs::Kind::Other);
    // Without a recorded folder any folder at the path will do, as before.
    DiskEngineFs any(root.string());
    EXPECT_EQ(any.KindOf("/mine.txt"), EngineFs::Kind::File);
}

// The sync folder's own path is a real path: a '\\' in its name is part of that name.
// Beside it stands the folder the name would spell with '/' as a separator; nothing of it
// is listed, read, digested or taken for a free name.
TEST_F(DiskFs, ASyncFolderWhoseNameHoldsABackslashIsThatFolder) {
    const fs::path mine = box.Root() / "Work\\Cloud";
    const fs::path other = box.Root() / "Work" / "Cloud";
    testsupport::WriteFile(mine / "a.txt", "mine");
    testsupport::WriteFile(other / "a.txt", "private");
    testsupport::WriteFile(other / "only-there.txt", "private");
    DiskEngineFs folder(mine.string() + "/");
    EXPECT_EQ(folder.Root(), mine.string());

    std::vector<EngineFs::Entry> entries;
    std::string error;
    ASSERT_TRUE(folder.List("", entries, error)) << error;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "a.txt");
    EXPECT_EQ(folder.KindOf("\\only-there.txt"), EngineFs::Kind::Missing);
    FileDigestHolder holder;
    EXPECT_EQ(folder.Digest(holder, "\\a.txt"), "918B81DB5E91D031548B963C93845E5B");  // MD5 of "mine"
    std::unique_ptr<EngineFs::ReadFile> read = folder.OpenForReading("\\a.txt");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->Size(), 4u);

    // A backup name is free only when nothing is at it in this folder.
    std::uint16_t tag = 0xAB;
    BaseFunc::SetConflictTagSource([&] { return tag++; });
    const std::shared_ptr<void> restore(nullptr, [](void*) { BaseFunc::SetConflictTagSource({}); });
    testsupport::WriteFile(mine / ("a.txt" BAK), "an older backup");
    EXPECT_EQ(folder.MakeBackupName("\\a.txt", enginetest::FakeClock().LocalTime()),
              "\\a.txt.冲突备份.20240102-030405.00AC.bak");

    // A root with ".." in it is no root: only the disk could say where it leads.
    DiskEngineFs climbing((box.Root() / "Work" / ".." / "Work\\Cloud").string());
    EXPECT_EQ(climbing.Root(), "");
    EXPECT_EQ(climbing.KindOf("\\a.txt"), EngineFs::Kind::Other);
}

TEST_F(DiskFs, FileOpenForWritingIsBeingWritten) {
    testsupport::WriteFile(root / "f.txt", "abc");
    EXPECT_FALSE(disk.IsBeingWritten("/f.txt"));
    const int writer = ::open(P("f.txt").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    EXPECT_TRUE(disk.IsBeingWritten("/f.txt"));
    ::close(writer);
    EXPECT_FALSE(disk.IsBeingWritten("/f.txt"));
    // A reader does not count.
    const int reader = ::open(P("f.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_FALSE(disk.IsBeingWritten("\\f.txt"));
    ::close(reader);
}

TEST_F(DiskFs, WriterTestNeverCreatesAFile) {
    EXPECT_FALSE(disk.IsBeingWritten("/absent.txt"));
    EXPECT_FALSE(fs::exists(root / "absent.txt"));
    fs::create_directory(root / "d");
    EXPECT_FALSE(disk.IsBeingWritten("/d"));
}

TEST_F(DiskFs, MovesKeepOrReplaceTargets) {
    testsupport::WriteFile(root / "a", "A");
    testsupport::WriteFile(root / "b", "B");
    EXPECT_FALSE(disk.Move("/a", "/b", false));
    EXPECT_EQ(testsupport::ReadFile(root / "b"), "B");
    EXPECT_TRUE(disk.Move("/a", "\\b", true));
    EXPECT_EQ(testsupport::ReadFile(root / "b"), "A");
    EXPECT_FALSE(fs::exists(root / "a"));
}

// Folders and files that move never replace a folder; a file replaces a file only when
// asked to.
TEST_F(DiskFs, FoldersMoveButNeverReplace) {
    testsupport::WriteFile(root / "d1" / "x.txt", "x");
    testsupport::WriteFile(root / "d2" / "y.txt", "y");
    testsupport::WriteFile(root / "f.txt", "f");
    EXPECT_FALSE(disk.Move("/d1", "/d2", false));
    EXPECT_FALSE(disk.Move("/d1", "/d2", true));
    EXPECT_FALSE(disk.Move("/f.txt", "/d2", true));
    EXPECT_FALSE(disk.Move("/missing", "/d3", false));
    EXPECT_EQ(Listing(root), (std::vector<std::string>{"d1/", "d1/x.txt", "d2/", "d2/y.txt", "f.txt"}));
    EXPECT_TRUE(disk.Move("/d1", "\\d2\\d1", false));
    EXPECT_EQ(testsupport::ReadFile(root / "d2" / "d1" / "x.txt"), "x");
}

TEST_F(DiskFs, MakeFoldersMakesEveryLevelAndLogsItsFailure) {
    EXPECT_TRUE(disk.MakeFolders("\\a\\b\\c"));
    EXPECT_TRUE(fs::is_directory(root / "a" / "b" / "c"));
    EXPECT_TRUE(disk.MakeFolders("/a/b/c/"));  // already there

    LogCapture log;
    testsupport::WriteFile(root / "a" / "file", "x");
    errno = 0;
    EXPECT_FALSE(disk.MakeFolders("/a/file"));
    EXPECT_EQ(errno, EEXIST) << "the log line keeps the failure's errno";
    EXPECT_FALSE(disk.MakeFolders("/a/file/d"));  // refused before the disk is touched
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"FATAL: Create Directory failed '" + P("a/file") +
                                                    "'. filepath:LocalFileSystem line:65"});
    EXPECT_TRUE(fs::is_regular_file(root / "a" / "file"));
}

TEST_F(DiskFs, CopyTreeCopiesFilesAndFoldersButNoLinks) {
    const fs::path outside = box.Dir("outside");
    testsupport::WriteFile(outside / "keep.txt", "outside");
    testsupport::WriteFile(root / "src" / "a.txt", "A");
    testsupport::WriteFile(root / "src" / "sub" / "b.txt", "B");
    fs::create_directories(root / "src" / "empty");
    fs::create_directory_symlink(outside, root / "src" / "sub" / "linkdir");
    fs::create_symlink(outside / "keep.txt", root / "src" / "linkfile");
    testsupport::WriteFile(root / "dst" / "a.txt", "old");

    EXPECT_TRUE(disk.CopyTree("/src", "/dst"));
    EXPECT_EQ(Listing(root / "dst"), (std::vector<std::string>{"a.txt", "empty/", "sub/", "sub/b.txt"}));
    EXPECT_EQ(testsupport::ReadFile(root / "dst" / "a.txt"), "A");  // overwritten
    EXPECT_EQ(testsupport::ReadFile(root / "dst" / "sub" / "b.txt"), "B");
    EXPECT_EQ(Listing(outside), std::vector<std::string>{"keep.txt"});

    EXPECT_TRUE(disk.CopyTree("\\src\\sub", "\\new\\deep"));  // target levels made
    EXPECT_EQ(testsupport::ReadFile(root / "new" / "deep" / "b.txt"), "B");
}

TEST_F(DiskFs, CopyTreeRefusesBadSourcesAndItsOwnSubtree) {
    const fs::path outside = box.Dir("outside");
    testsupport::WriteFile(root / "src" / "a.txt", "A");
    testsupport::WriteFile(root / "file.txt", "f");
    fs::create_directory_symlink(outside, root / "linkdir");
    const std::vector<std::string> before = Listing(root);
    const std::pair<const char*, const char*> refused[] = {
        {"/src", "/src/inner"}, {"/src", "/src"}, {"/missing", "/dst"}, {"/file.txt", "/dst"}, {"/linkdir", "/dst"},
    };
    for (const auto& [from, to] : refused) {
        errno = 0;
        EXPECT_FALSE(disk.CopyTree(from, to)) << from << " -> " << to;
        EXPECT_NE(errno, 0) << from << " -> " << to;
    }
    EXPECT_EQ(Listing(root), before);
    EXPECT_TRUE(fs::is_empty(outside));
}

// Only a real folder is removed as a tree, and nothing below it is followed.
TEST_F(DiskFs, RemoveTreeNeverFollowsLinks) {
    const fs::path outside = box.Dir("outside");
    testsupport::WriteFile(outside / "keep.txt", "outside");
    testsupport::WriteFile(root / "tree" / "a.txt", "A");
    testsupport::WriteFile(root / "tree" / "sub" / "b.txt", "B");
    fs::create_directory_symlink(outside, root / "tree" / "sub" / "linkdir");
    fs::create_symlink(outside / "keep.txt", root / "tree" / "linkfile");
    fs::create_directory_symlink(outside, root / "linkdir");
    testsupport::WriteFile(root / "file.txt", "f");

    EXPECT_TRUE(disk.RemoveTree("/tree"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "tree")));
    EXPECT_EQ(Listing(outside), std::vector<std::string>{"keep.txt"});

    struct Case {
        const char* path;
        int error;
    };
    const Case refused[] = {{"/linkdir", ENOTDIR}, {"/file.txt", ENOTDIR}, {"/missing", ENOENT}};
    for (const Case& c : refused) {
        errno = 0;
        EXPECT_FALSE(disk.RemoveTree(c.path)) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
    }
    EXPECT_TRUE(fs::is_symlink(root / "linkdir"));
    EXPECT_TRUE(fs::exists(root / "file.txt"));
    EXPECT_EQ(Listing(outside), std::vector<std::string>{"keep.txt"});
}

TEST_F(DiskFs, CopyFileAndRemoveFile) {
    const fs::path outside = box.Dir("outside");
    testsupport::WriteFile(outside / "keep.txt", "outside");
    testsupport::WriteFile(root / "a.txt", "A");
    testsupport::WriteFile(root / "b.txt", "B");
    fs::create_symlink(outside / "keep.txt", root / "link");
    fs::create_directories(root / "dir");

    EXPECT_TRUE(disk.CopyFile("/a.txt", "/new.txt"));
    EXPECT_EQ(testsupport::ReadFile(root / "new.txt"), "A");
    EXPECT_TRUE(disk.CopyFile("/a.txt", "/b.txt"));  // overwrites
    EXPECT_EQ(testsupport::ReadFile(root / "b.txt"), "A");
    EXPECT_FALSE(disk.CopyFile("/missing", "/c.txt"));
    EXPECT_FALSE(disk.CopyFile("/link", "/c.txt"));  // not followed
    EXPECT_FALSE(disk.CopyFile("/a.txt", "/dir"));
    EXPECT_FALSE(fs::exists(root / "c.txt"));

    EXPECT_TRUE(disk.RemoveFile("/new.txt"));
    EXPECT_FALSE(fs::exists(root / "new.txt"));
    EXPECT_FALSE(disk.RemoveFile("/new.txt"));
    EXPECT_FALSE(disk.RemoveFile("/dir"));
    EXPECT_TRUE(fs::is_directory(root / "dir"));
    EXPECT_TRUE(disk.RemoveFile("/link"));  // the link itself goes, never its target
    EXPECT_EQ(testsupport::ReadFile(outside / "keep.txt"), "outside");
}

// A transfer's files on the real disk: the temporary file is made beside the record path
// under a name synchronisation leaves alone, never through a link on the way; a file read
// for an upload fails once its size changed, and a read from an earlier place starts over.
TEST_F(DiskFs, TransferFilesStayBesideTheirRecordPathAndKeepTheirSize) {
    fs::create_directory(root / "d");
    std::string temporary;
    auto file = disk.OpenTemporaryBeside("\\d\\a.txt", temporary);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(temporary.rfind("\\d\\.dravik-", 0), 0u) << temporary;
    EXPECT_FALSE(disk.IsSyncable(temporary, true));
    ASSERT_TRUE(file->Write("abc", 3));
    ASSERT_TRUE(file->Finish());
    std::string onDisk = temporary.substr(1);
    std::replace(onDisk.begin(), onDisk.end(), '\\', '/');
    EXPECT_EQ(testsupport::ReadFile(P(onDisk)), "abc");
    std::string second;
    ASSERT_NE(disk.OpenTemporaryBeside("/d/a.txt", second), nullptr);
    EXPECT_NE(second, temporary) << "every temporary file is a new one";

    const fs::path outside = box.Dir("outside");
    fs::create_symlink(outside, root / "link");
    errno = 0;
    EXPECT_EQ(disk.OpenTemporaryBeside("/link/a.txt", temporary), nullptr);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(disk.OpenTemporaryBeside("/../a.txt", temporary), nullptr);
    EXPECT_TRUE(fs::is_empty(outside));

    const std::string bytes(300000, 'x');
    testsupport::WriteFile(root / "big.bin", bytes);
    auto source = disk.OpenForReading("/big.bin");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->Size(), bytes.size());
    std::string read(bytes.size(), '\0');
    bool windowEnded = false;
    std::uint64_t done = 0;
    int windows = 0;
    while (done < bytes.size()) {
        const std::size_t n = source->Read(done, read.data() + done, bytes.size() - done, windowEnded);
        ASSERT_GT(n, 0u);
        done += n;
        windows += windowEnded ? 1 : 0;
    }
    EXPECT_EQ(read, bytes);
    EXPECT_EQ(windows, 3);
    char first = 0;
    EXPECT_EQ(source->Read(0, &first, 1, windowEnded), 1u) << "a request sent again reads from the start";
    auto shrinking = disk.OpenForReading("/big.bin");
    ASSERT_NE(shrinking, nullptr);
    testsupport::WriteFile(root / "big.bin", bytes.substr(0, 1000));
    done = 0;
    while (done < bytes.size()) {
        const std::size_t n = shrinking->Read(done, read.data() + done, bytes.size() - done, windowEnded);
        if (n == 0) break;
        done += n;
    }
    EXPECT_LT(done, bytes.size()) << "a file that shrank while it was read is never read to its old end";

    testsupport::WriteFile(root / "empty.bin", "");
    EXPECT_EQ(disk.OpenForReading("/empty.bin"), nullptr);
    EXPECT_EQ(disk.OpenForReading("/d"), nullptr);
    fs::create_symlink(root / "big.bin", root / "big.link");
    EXPECT_EQ(disk.OpenForReading("/big.link"), nullptr);
}

// A new folder is listed by the reconciliation as the local scan lists: links recorded as
// unknown, never entered; a folder that cannot be listed to its end is reported.
TEST_F(DiskFs, NewFolderIsListedAsTheScanListsIt) {
    SteadyEngineClock clock;
    const LocalFolderLister list = Reconciler(disk, clock).listFolder;
    testsupport::WriteFile(root / "new" / "x.txt", "xx");
    testsupport::WriteFile(root / "new" / "sub" / "y.txt", "y");
    fs::create_directory_symlink(root / "new" / "sub", root / "new" / "link");
    FileNode driver(SyncFileInfo("Driver"));
    FileNode* parent = driver.InsertChild(SyncFileInfo(0, 1, 0, "\\new")).Node();
    LocalUnknownSet unknown;
    ASSERT_TRUE(list(disk, &unknown, nullptr, "\\new", parent));
    EXPECT_EQ(enginetest::DumpTree(driver), "/new/ /new/sub/ /new/sub/y.txt= /new/x.txt=");
    EXPECT_EQ(unknown.Entries(), (std::vector<std::string>{"/new/link"}));
    FileNode other(SyncFileInfo("Driver"));
    EXPECT_FALSE(list(disk, &unknown, nullptr, "/absent", &other));
    EXPECT_FALSE(list(disk, &unknown, nullptr, "/new/link", &other));
    EXPECT_TRUE(other.children.empty());
}

// A conflict resolved on a real folder: the local version is renamed to its backup name,
// never over an existing file.
class DiskConflict : public DiskFs {
protected:
    DiskConflict() {
        BaseFunc::SetConflictTagSource([this] { return static_cast<std::uint16_t>(0xAB + tags++); });
    }
    ~DiskConflict() override { BaseFunc::SetConflictTagSource({}); }

    bool Build(const std::string& tracerSpec, const std::string& localSpec, const std::string& serverSpec) {
        enginetest::AddItems(tracer, tracerSpec);
        enginetest::AddItems(driver, localSpec);
        enginetest::AddItems(server, serverSpec);
        enginetest::GiveReferences(tracer);
        enginetest::GiveReferences(server);
        return rc.BuildCycle(&driver, &server, &tracer, &uniform);
    }

    int tags = 0;
    enginetest::FakeClock clock;
    Reconciler rc{disk, clock};
    FileNode driver{SyncFileInfo("Driver")};
    FileNode server{SyncFileInfo("Server")};
    FileNode tracer{SyncFileInfo("Tracer")};
    TaskNode uniform{SyncTaskInfo::CreateUniformRoot()};
};

TEST_F(DiskConflict, FileIsKeptUnderItsBackupName) {
    testsupport::WriteFile(root / "a.txt", "local edit");
    ASSERT_TRUE(Build("a.txt=A", "a.txt=B", "a.txt=C"));
    EXPECT_FALSE(fs::exists(root / "a.txt"));
    EXPECT_EQ(testsupport::ReadFile(root / ("a.txt" BAK)), "local edit");
    EXPECT_EQ(enginetest::DumpPlan(uniform), "/a.txt:a2t1 /a.txt" BAK ":a1t1");
}

TEST_F(DiskConflict, ExistingBackupIsNeverOverwritten) {
    testsupport::WriteFile(root / "a.txt", "local edit");
    testsupport::WriteFile(root / ("a.txt" BAK), "older backup");
    ASSERT_TRUE(Build("a.txt=A", "a.txt=B", "a.txt=C"));
    EXPECT_EQ(testsupport::ReadFile(root / ("a.txt" BAK)), "older backup");
    EXPECT_EQ(testsupport::ReadFile(root / "a.txt.冲突备份.20240102-030405.00AC.bak"), "local edit");
}

TEST_F(DiskConflict, FolderIsKeptWithItsContent) {
    testsupport::WriteFile(root / "x/in.txt", "inside");
    ASSERT_TRUE(Build("x/ x/in.txt=I", "x/ x/in.txt=J", "x=F"));
    EXPECT_EQ(testsupport::ReadFile(root / ("x" BAK) / "in.txt"), "inside");
    EXPECT_FALSE(fs::exists(root / "x"));
    EXPECT_EQ(enginetest::DumpTree(driver), "/x" BAK "/ /x" BAK "/in.txt=J");
}

}  // namespace
