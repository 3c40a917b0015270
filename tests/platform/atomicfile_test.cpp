/*
 * Tests the plat::fs file helpers. ReadWholeFile reports what a path is and honours a size
 * ceiling. WriteFileAtomic and AtomicFileWriter keep the old file until the new content is
 * complete and leave no temporary on success or failure. SetAside moves a path to a free ".bad"
 * name without replacing anything, and IsWritable checks a folder. Each test uses its own Sandbox
 * folder, and Count shows whether a temporary stayed.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/fileops.h"
#include "support/sandbox.h"

namespace {

namespace fs = plat::fs;
namespace sfs = std::filesystem;
using testsupport::ReadFile;
using testsupport::Sandbox;
using testsupport::WriteFile;

// Counts every entry in a folder, hidden temporaries included.
std::size_t Count(const sfs::path& dir) {
    return static_cast<std::size_t>(std::distance(sfs::directory_iterator(dir), sfs::directory_iterator()));
}

TEST(AtomicFileTest, ReadWholeFileKinds) {
    Sandbox box;
    const sfs::path dir = box.Dir("r");
    // 200004 bytes with a zero byte near the end, so a read that stopped at a zero byte would
    // show.
    WriteFile(dir / "f", std::string(200000, 'x') + std::string("\0end", 4));
    sfs::create_symlink(dir / "f", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    // "stale" shows that a Missing result clears the output.
    std::string content = "stale";
    EXPECT_EQ(fs::ReadWholeFile((dir / "none").string(), content), fs::ReadResult::Missing);
    EXPECT_EQ(content, "");
    // A path below a regular file counts as Missing.
    EXPECT_EQ(fs::ReadWholeFile((dir / "f" / "deeper").string(), content), fs::ReadResult::Missing);
    EXPECT_EQ(fs::ReadWholeFile(dir.string(), content), fs::ReadResult::NotAFile);
    // Folders and FIFOs are NotAFile.
    EXPECT_EQ(fs::ReadWholeFile((dir / "fifo").string(), content), fs::ReadResult::NotAFile);
    ASSERT_EQ(fs::ReadWholeFile((dir / "f").string(), content), fs::ReadResult::Read);
    EXPECT_EQ(content, ReadFile(dir / "f"));
    // A symbolic link is followed to the file it names.
    ASSERT_EQ(fs::ReadWholeFile((dir / "link").string(), content), fs::ReadResult::Read);
    EXPECT_EQ(content.size(), 200004u);

    // A ceiling: a file of exactly that many bytes is read, one byte more is refused.
    struct Bound {
        std::uint64_t maxBytes;
        fs::ReadResult result;
    };
    // The ceiling is inclusive: 200004 reads, while 200003 and 0 are TooLarge and leave the output
    // empty.
    for (const Bound& bound : {Bound{200004, fs::ReadResult::Read}, Bound{200003, fs::ReadResult::TooLarge},
                               Bound{0, fs::ReadResult::TooLarge}}) {
        content = "stale";
        EXPECT_EQ(fs::ReadWholeFile((dir / "f").string(), content, bound.maxBytes), bound.result) << bound.maxBytes;
        EXPECT_EQ(content.size(), bound.result == fs::ReadResult::Read ? 200004u : 0u) << bound.maxBytes;
    }
    // A FIFO is refused without a wait, whatever the ceiling.
    EXPECT_EQ(fs::ReadWholeFile((dir / "fifo").string(), content, 10), fs::ReadResult::NotAFile);
}

TEST(AtomicFileTest, WriteReplacesWithExactModeAndLeavesNoTemporary) {
    Sandbox box;
    const sfs::path dir = box.Dir("w");
    const std::string path = (dir / "state.xml").string();
    WriteFile(path, "old content that is longer");
    // Under umask 022, a plain create with 0666 would get 0644. Getting 0666 shows the given mode
    // is set exactly.
    const mode_t saved = ::umask(022);
    ASSERT_TRUE(fs::WriteFileAtomic(path, "new", 0600));
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(sfs::status(path).permissions() & sfs::perms::all, sfs::perms::owner_read | sfs::perms::owner_write);
    // The mode is applied as given, whatever the umask.
    ASSERT_TRUE(fs::WriteFileAtomic(path, std::string("a\0b", 3), 0666));
    ::umask(saved);
    EXPECT_EQ(ReadFile(path), std::string("a\0b", 3));
    EXPECT_EQ(sfs::status(path).permissions() & sfs::perms::all,
              sfs::perms::owner_read | sfs::perms::owner_write | sfs::perms::group_read | sfs::perms::group_write |
                  sfs::perms::others_read | sfs::perms::others_write);
    ASSERT_TRUE(fs::WriteFileAtomic((dir / "fresh").string(), "", 0644));
    EXPECT_EQ(ReadFile(dir / "fresh"), "");
    // Only state.xml and fresh are left, with no temporary.
    EXPECT_EQ(Count(dir), 2u);
}

TEST(AtomicFileTest, FailedWriteKeepsWhatIsThere) {
    Sandbox box;
    const sfs::path dir = box.Dir("w");
    WriteFile(dir / "name" / "inside", "kept");
    errno = 0;
    // The target is a non-empty folder, so the write fails, sets errno and leaves the folder's
    // contents alone.
    EXPECT_FALSE(fs::WriteFileAtomic((dir / "name").string(), "data", 0600));
    EXPECT_NE(errno, 0);
    EXPECT_EQ(ReadFile(dir / "name" / "inside"), "kept");
    EXPECT_EQ(Count(dir), 1u) << "the temporary file is removed";
    EXPECT_FALSE(fs::WriteFileAtomic((dir / "no" / "such" / "folder").string(), "data", 0600));
    // An empty path and one ending in '/' name no file, and fail with EINVAL.
    for (const std::string& path : {std::string(), dir.string() + "/"}) {
        errno = 0;
        EXPECT_FALSE(fs::WriteFileAtomic(path, "data", 0600)) << path;
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(Count(dir), 1u);
}

// A file written piece by piece: pieces below and above the writer's buffer come out in
// order; a writer never committed, or one whose write fails (a file-size limit stands in
// for a full disk), leaves the old file and no temporary.
TEST(AtomicFileTest, PieceByPieceWriter) {
    Sandbox box;
    const sfs::path dir = box.Dir("p");
    const std::string path = (dir / "tree.xml").string();
    WriteFile(path, "old");

    std::string expected;
    {
        fs::AtomicFileWriter writer;
        ASSERT_TRUE(writer.Begin(path, 0600));
        for (int i = 0; i < 3000; ++i) {
            // Every 1000th piece (i = 999, 1999, 2999) is 3 MiB (3 << 20 bytes); the rest are
            // short lines.
            const std::string piece = i % 1000 == 999 ? std::string(3 << 20, static_cast<char>('a' + i % 26))
                                                      : "<item n=\"" + std::to_string(i) + "\"/>\r\n";
            writer.Append(piece);
            expected += piece;
        }
        EXPECT_EQ(ReadFile(path), "old") << "nothing replaces the file before the commit";
        ASSERT_TRUE(writer.Commit());
    }
    EXPECT_TRUE(ReadFile(path) == expected);
    EXPECT_EQ(Count(dir), 1u);

    {
        fs::AtomicFileWriter abandoned;
        // A writer destroyed without Commit removes its temporary: two entries while open, one
        // after.
        ASSERT_TRUE(abandoned.Begin(path, 0600));
        abandoned.Append("half");
        EXPECT_EQ(Count(dir), 2u);
    }
    EXPECT_TRUE(ReadFile(path) == expected);
    EXPECT_EQ(Count(dir), 1u);

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, going past the limit fails the write with an error instead of ending
    // the process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // 1 MiB limit, while five 700000-byte pieces make 3.5 MB, so the commit must fail.
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    fs::AtomicFileWriter full;
    ASSERT_TRUE(full.Begin(path, 0600));
    for (int i = 0; i < 5; ++i) full.Append(std::string(700000, 'z'));
    errno = 0;
    const bool committed = full.Commit();
    const int error = errno;
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(committed);
    EXPECT_NE(error, 0);
    EXPECT_TRUE(ReadFile(path) == expected);
    EXPECT_EQ(Count(dir), 1u);
}

TEST(AtomicFileTest, SetAsideNeverReplacesAnything) {
    Sandbox box;
    const sfs::path dir = box.Dir("a");
    const std::string path = (dir / "f.xml").string();
    // A folder already holds ".bad.1", so the numbering must skip it.
    sfs::create_directory(path + ".bad.1");  // a folder on one of the names
    for (int i = 0; i < 3; ++i) {
        WriteFile(path, "v" + std::to_string(i));
        // The first move gets ".bad". After that ".bad.1" is taken, so the next moves get ".bad.2"
        // and ".bad.3".
        const std::string expected = i == 0 ? path + ".bad" : path + ".bad." + std::to_string(i + 1);
        EXPECT_EQ(fs::SetAside(path), expected);
        EXPECT_EQ(ReadFile(expected), "v" + std::to_string(i));
        EXPECT_FALSE(sfs::exists(path));
    }
    EXPECT_TRUE(sfs::is_directory(path + ".bad.1"));

    // A folder in the way is moved aside too.
    WriteFile(dir / "folder" / "inside", "x");
    EXPECT_EQ(fs::SetAside((dir / "folder").string()), (dir / "folder.bad").string());
    EXPECT_EQ(ReadFile(dir / "folder.bad" / "inside"), "x");

    // A missing path gives an empty result.
    EXPECT_EQ(fs::SetAside((dir / "missing").string()), "");
}

TEST(AtomicFileTest, SetAsideGivesUpWhenEveryNameIsTaken) {
    Sandbox box;
    const sfs::path dir = box.Dir("full");
    const std::string path = (dir / "f").string();
    // ".bad" and ".bad.1" to ".bad.99" are all taken, so SetAside gives up, returns "" and leaves
    // the file and every side file as they were.
    WriteFile(path + ".bad", "0");
    for (int i = 1; i < 100; ++i) WriteFile(path + ".bad." + std::to_string(i), std::to_string(i));
    WriteFile(path, "current");
    EXPECT_EQ(fs::SetAside(path), "");
    EXPECT_EQ(ReadFile(path), "current");
    EXPECT_EQ(ReadFile(path + ".bad.99"), "99");
}

TEST(AtomicFileTest, Writable) {
    Sandbox box;
    // The sandbox folder is writable; a path that does not exist is not.
    EXPECT_TRUE(fs::IsWritable(box.Dir("d").string()));
    EXPECT_FALSE(fs::IsWritable((box.Root() / "missing").string()));
}

}  // namespace
