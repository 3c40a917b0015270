/*
 * Checks the plat::fs file-facts calls against real items made in a sandbox folder: what a stat
 * reports for each kind of item, how a recorded folder identity is matched, sized-file creation,
 * write-bit changes, the lock and open-for-writing probes, and runnability. Each test gets a fresh
 * FileFactsTest fixture whose `dir` lies inside its own Sandbox. ChildHolding forks a child that
 * takes a lock or an open file and keeps it until End(), so a probe can see another process's
 * hold. Its two pipes fix the order: the parent checks only after the child reports, and the child
 * lets go only when the parent says so. ModeOf reads permission bits without following links.
 */
#include "platform/filefacts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/sandbox.h"

namespace {

namespace fs = plat::fs;
namespace sfs = std::filesystem;
using testsupport::ReadFile;
using testsupport::Sandbox;
using testsupport::WriteFile;

// The item's own permission bits, including setuid, setgid and sticky, read with lstat so a link
// reports its own mode rather than its target's; 0 when lstat fails.
mode_t ModeOf(const sfs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A child process that takes something on a file (`take`, run in the child; true when
// taken) and holds it until End() ends the child.
class ChildHolding {
public:
    // The child runs `take`, reports 'y' or 'n' on ready_, then blocks on done_, so whatever
    // `take` opened or locked stays held for the child's whole life. The parent blocks on ready_,
    // so Taken() is known only after `take` has finished in the child.
    explicit ChildHolding(const std::function<bool()>& take) {
        // On a pipe failure no child is forked: pid_ stays -1 and taken_ false, and End() only
        // closes the descriptors that were opened.
        if (::pipe2(ready_, O_CLOEXEC) != 0 || ::pipe2(done_, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const char ok = take() ? 'y' : 'n';
            if (::write(ready_[1], &ok, 1) != 1) ::_exit(1);
            // Blocks until End() writes its byte; _exit then ends the forked copy without running
            // the test process's destructors or exit handlers.
            char c;
            (void)!::read(done_[0], &c, 1);
            ::_exit(0);
        }
        char ok = 0;
        // True only when the fork succeeded, one byte arrived and it was 'y'.
        taken_ = pid_ > 0 && ::read(ready_[0], &ok, 1) == 1 && ok == 'y';
    }
    // Ending the child here also reaps it when an ASSERT leaves the scope early.
    ~ChildHolding() { End(); }
    bool Taken() const { return taken_; }
    // Releases the child and waits for it to exit, so its locks and open files are gone by the
    // time the caller probes again. Every descriptor and pid_ is reset to -1, so a second call,
    // such as the destructor's after an explicit End(), does nothing.
    void End() {
        if (pid_ > 0) {
            (void)!::write(done_[1], "x", 1);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        for (int* fd : {&ready_[0], &ready_[1], &done_[0], &done_[1]}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }

private:
    // Child-to-parent pipe carrying the single result byte.
    int ready_[2] = {-1, -1};
    // Parent-to-child pipe whose one byte lets the child exit.
    int done_[2] = {-1, -1};
    // -1 whenever no child is running.
    pid_t pid_ = -1;
    bool taken_ = false;
};

class FileFactsTest : public ::testing::Test {
protected:
    Sandbox box;
    // Declared after box so that the Sandbox exists before Dir is called on it.
    sfs::path dir = box.Dir("facts");
};

TEST_F(FileFactsTest, StatDescribesTheItemItself) {
    WriteFile(dir / "f", "12345");
    // The access time is left unchanged (UTIME_OMIT) and the modification time gets fixed seconds
    // and nanoseconds, so both fields of the facts can be compared exactly.
    const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
    sfs::create_symlink(dir / "f", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    fs::ItemFacts f;
    ASSERT_TRUE(fs::StatItem((dir / "f").string(), f));
    struct stat st;
    // stat of the same file gives the inode and device the facts must repeat.
    ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
    EXPECT_EQ(f.kind, fs::Kind::File);
    EXPECT_EQ(f.size, 5u);
    EXPECT_EQ(f.inode, st.st_ino);
    EXPECT_EQ(f.device, st.st_dev);
    EXPECT_TRUE(f.ownerWritable);
    EXPECT_EQ(f.modifiedSeconds, 1700000000);
    EXPECT_EQ(f.modifiedNanoseconds, 123456789);
    EXPECT_GT(f.bornSeconds, 0) << "the birth time, or the modification time without one";

    struct Case {
        const char* name;
        fs::Kind kind;
    } kinds[] = {{"link", fs::Kind::Link}, {"fifo", fs::Kind::Special}, {".", fs::Kind::Directory}};
    for (const Case& c : kinds) {
        fs::ItemFacts facts;
        ASSERT_TRUE(fs::StatItem((dir / c.name).string(), facts)) << c.name;
        EXPECT_EQ(facts.kind, c.kind) << c.name;
        EXPECT_EQ(facts.size, 0u) << "sizes are for files only: " << c.name;
    }
    fs::ItemFacts missing;
    EXPECT_FALSE(fs::StatItem((dir / "missing").string(), missing));

    // Through the link: the file it leads to; a link that leads nowhere cannot be read.
    fs::ItemFacts target;
    // StatTarget follows the link, so size, inode and time are the file's, not the link's.
    ASSERT_TRUE(fs::StatTarget((dir / "link").string(), target));
    EXPECT_EQ(target.kind, fs::Kind::File);
    EXPECT_EQ(target.size, 5u);
    EXPECT_EQ(target.inode, f.inode);
    EXPECT_EQ(target.modifiedNanoseconds, 123456789);
    sfs::create_symlink(dir / "missing", dir / "dangling");
    fs::ItemFacts dangling;
    // StatItem reads the dangling link itself; only StatTarget, which must reach the missing
    // target, fails.
    EXPECT_TRUE(fs::StatItem((dir / "dangling").string(), dangling));
    EXPECT_FALSE(fs::StatTarget((dir / "dangling").string(), dangling));
}

// A folder's identity: the same folder renamed or on a renumbered device is the same one;
// another folder, a copy, a link in its place or a new folder that took its inode number
// is not.
TEST_F(FileFactsTest, AFoldersIdentityStaysWithIt) {
    const sfs::path folder = dir / "sync";
    sfs::create_directory(folder);
    // The identity is taken while the folder is at its place; every check below compares against
    // this record.
    const std::optional<fs::ItemIdentity> recorded = fs::IdentityOf(folder.string());
    ASSERT_TRUE(recorded);
    struct stat st;
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(recorded->device, st.st_dev);
    EXPECT_EQ(recorded->inode, st.st_ino);
    EXPECT_NE(recorded->fileSystem, 0u) << "a disk file system has an id";
    EXPECT_TRUE(fs::IsItemAt(folder.string(), *recorded));

    // Renamed aside: another folder (or a link to the folder) at the path is not it; back
    // at its place it is.
    sfs::rename(folder, dir / "aside");
    EXPECT_FALSE(fs::IsItemAt(folder.string(), *recorded)) << "nothing there";
    EXPECT_TRUE(fs::IsItemAt((dir / "aside").string(), *recorded));
    sfs::create_directory(folder);
    EXPECT_FALSE(fs::IsItemAt(folder.string(), *recorded)) << "another folder";
    sfs::remove(folder);
    sfs::create_directory_symlink(dir / "aside", folder);
    EXPECT_FALSE(fs::IsItemAt(folder.string(), *recorded)) << "a link to the folder";
    sfs::remove(folder);
    sfs::rename(dir / "aside", folder);
    EXPECT_TRUE(fs::IsItemAt(folder.string(), *recorded));

    // The rule itself, from a recorded identity with everything known.
    const fs::ItemIdentity full{10, 500, 0xABCDULL, 1700000000, 123};
    const fs::ItemIdentity older{10, 500};  // as an older version recorded it
    struct Case {
        const char* what;
        fs::ItemIdentity recorded;
        fs::ItemIdentity found;
        bool same;
    } cases[] = {
        {"the same folder", full, full, true},
        {"a renumbered device", full, {11, 500, 0xABCDULL, 1700000000, 123}, true},
        {"a renumbered device, no birth time kept", {10, 500, 0xABCDULL}, {11, 500, 0xABCDULL}, true},
        {"a renumbered device, no file system id", {10, 500, 0, 1700000000, 123}, {11, 500, 0, 1700000000, 123},
         true},
        {"an older record of the same folder", older, full, true},
        {"another folder", full, {10, 501, 0xABCDULL, 1700000001, 5}, false},
        {"a new folder given the old inode number", full, {10, 500, 0xABCDULL, 1700000099, 0}, false},
        {"another disk mounted at the place", full, {12, 500, 0x1234ULL, 1600000000, 7}, false},
        {"another device, nothing that stays known", older, {11, 500}, false},
        {"another device, another file system", {10, 500, 0xABCDULL}, {11, 500, 0x1234ULL}, false},
    };
    // As the cases expect: a different inode is never the same item; on the same device a zero
    // (unknown) recorded value is not held against the found one; across devices a matching
    // nonzero file system id or matching trailing values is needed, and a differing file system id
    // rules it out.
    for (const Case& c : cases) {
        EXPECT_EQ(fs::IsSameItem(c.recorded, c.found), c.same) << c.what;
    }
}

// A new file is made at the asked size; an existing file of 100 bytes is cut to 10 and reads back
// as 10 zero bytes, so none of its old content survives; a size of 0 is allowed.
TEST_F(FileFactsTest, CreateSizedFile) {
    ASSERT_TRUE(fs::CreateSizedFile((dir / "new").string(), 3000000));
    EXPECT_EQ(sfs::file_size(dir / "new"), 3000000u);
    WriteFile(dir / "old", std::string(100, 'x'));
    ASSERT_TRUE(fs::CreateSizedFile((dir / "old").string(), 10));
    EXPECT_EQ(ReadFile(dir / "old"), std::string(10, '\0'));
    ASSERT_TRUE(fs::CreateSizedFile((dir / "empty").string(), 0));
    EXPECT_EQ(sfs::file_size(dir / "empty"), 0u);

    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(fs::CreateSizedFile((dir / "fifo").string(), 10)) << "refused, without waiting for a reader";
    // A folder or a path whose parent folder is missing is refused rather than created.
    EXPECT_FALSE(fs::CreateSizedFile(dir.string(), 10));
    EXPECT_FALSE(fs::CreateSizedFile((dir / "no/such/file").string(), 10));
}

// 0676 with every write bit (0222) cleared gives 0454; setting writable again adds only the
// owner's 0200, giving 0654 and not the original 0676.
TEST_F(FileFactsTest, SetWritableTouchesWriteBitsOnly) {
    WriteFile(dir / "f", "x");
    ::chmod((dir / "f").c_str(), 0676);
    ASSERT_TRUE(fs::SetWritable((dir / "f").string(), false));
    EXPECT_EQ(ModeOf(dir / "f"), 0454u);
    fs::ItemFacts facts;
    ASSERT_TRUE(fs::StatItem((dir / "f").string(), facts));
    EXPECT_FALSE(facts.ownerWritable);
    ASSERT_TRUE(fs::SetWritable((dir / "f").string(), true));
    EXPECT_EQ(ModeOf(dir / "f"), 0654u) << "the owner's bit only";

    sfs::create_directory(dir / "d");
    ::chmod((dir / "d").c_str(), 0755);
    // Folders take the same rule: 0755 without write bits is 0555.
    ASSERT_TRUE(fs::SetWritable((dir / "d").string(), false));
    EXPECT_EQ(ModeOf(dir / "d"), 0555u);

    sfs::create_symlink(dir / "f", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
    // A link and a FIFO are both refused, and the file the link leads to keeps 0654.
    EXPECT_FALSE(fs::SetWritable((dir / "link").string(), false));
    EXPECT_FALSE(fs::SetWritable((dir / "fifo").string(), false));
    EXPECT_EQ(ModeOf(dir / "f"), 0654u) << "a link's target is left alone";
    EXPECT_FALSE(fs::SetWritable((dir / "missing").string(), true));
}

// A lock taken through another open file description counts as "other", even from this process.
TEST_F(FileFactsTest, LocksOfOtherOpenFiles) {
    const sfs::path file = dir / "doc.odt";
    WriteFile(file, "content");
    sfs::create_symlink(file, dir / "link");
    EXPECT_FALSE(fs::IsLockedByOther(file.string()));

    // A whole-file lock on another open file of this process.
    const int holder = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // A shared whole-file lock is enough to count.
    ASSERT_EQ(::flock(holder, LOCK_SH), 0);
    EXPECT_TRUE(fs::IsLockedByOther(file.string()));
    EXPECT_FALSE(fs::IsLockedByOther((dir / "link").string())) << "links are not followed";
    ::close(holder);
    // Closing the descriptor drops its flock, so the probe no longer sees a lock.
    EXPECT_FALSE(fs::IsLockedByOther(file.string()));

    // A record lock of another process.
    {
        // The child takes a write record lock on one byte at offset 2; a lock on any part of the
        // file makes the file count as locked.
        ChildHolding locker([&] {
            const int fd = ::open(file.c_str(), O_RDWR);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = 2;
            lock.l_len = 1;
            return fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0;
        });
        ASSERT_TRUE(locker.Taken());
        EXPECT_TRUE(fs::IsLockedByOther(file.string()));
        // End() waits for the child to exit, so its record lock is gone before the next probe.
        locker.End();
        EXPECT_FALSE(fs::IsLockedByOther(file.string()));
    }

    // A folder and a missing path are reported as not locked.
    EXPECT_FALSE(fs::IsLockedByOther(dir.string()));
    EXPECT_FALSE(fs::IsLockedByOther((dir / "missing").string()));
}

TEST_F(FileFactsTest, FilesOpenForWriting) {
    const sfs::path file = dir / "report.txt";
    WriteFile(file, "partial");
    sfs::create_symlink(file, dir / "link");
    EXPECT_FALSE(fs::IsOpenForWriting(file.string())) << "a closed file";

    {
        // The child keeps the append descriptor open until End(), so the probe sees a writer in
        // another process.
        ChildHolding writer([&] { return ::open(file.c_str(), O_WRONLY | O_APPEND) >= 0; });
        ASSERT_TRUE(writer.Taken());
        EXPECT_TRUE(fs::IsOpenForWriting(file.string())) << "held open by another process";
        EXPECT_FALSE(fs::IsOpenForWriting((dir / "link").string())) << "links are not followed";
        writer.End();
        EXPECT_FALSE(fs::IsOpenForWriting(file.string())) << "closed again";
    }

    // A second open file of this process counts as well; readers do not.
    const int reader = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // A read-only descriptor does not make the file count as open for writing; a read-write one
    // does.
    EXPECT_FALSE(fs::IsOpenForWriting(file.string()));
    const int writer = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    EXPECT_TRUE(fs::IsOpenForWriting(file.string()));
    ::close(writer);
    ::close(reader);
    EXPECT_FALSE(fs::IsOpenForWriting(file.string()));
    EXPECT_EQ(ReadFile(file), "partial") << "the probe leaves the file alone";
}

// Each of these probes must fail without blocking on the FIFO and without creating anything at the
// path or at a dangling link's target.
TEST_F(FileFactsTest, OnlyExistingRegularFilesAreProbed) {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(fs::IsOpenForWriting((dir / "fifo").string())) << "refused without waiting for a writer";
    EXPECT_FALSE(fs::IsOpenForWriting(dir.string()));
    EXPECT_FALSE(fs::IsOpenForWriting((dir / "missing").string()));
    EXPECT_FALSE(sfs::exists(dir / "missing")) << "never created";
    sfs::create_symlink(dir / "dangling-target", dir / "dangling");
    EXPECT_FALSE(fs::IsOpenForWriting((dir / "dangling").string()));
    EXPECT_FALSE(sfs::exists(dir / "dangling-target")) << "a link's target is never created";
}

// Unlike the lock and writer probes, IsRunnableFile follows a link to its target; a 0644 file, a
// folder and a missing path are not runnable.
TEST_F(FileFactsTest, RunnableFiles) {
    WriteFile(dir / "tool", "#!/bin/sh\n");
    WriteFile(dir / "plain", "text");
    ::chmod((dir / "tool").c_str(), 0755);
    ::chmod((dir / "plain").c_str(), 0644);
    sfs::create_symlink(dir / "tool", dir / "link");
    EXPECT_TRUE(fs::IsRunnableFile((dir / "tool").string()));
    EXPECT_TRUE(fs::IsRunnableFile((dir / "link").string()));
    EXPECT_FALSE(fs::IsRunnableFile((dir / "plain").string()));
    EXPECT_FALSE(fs::IsRunnableFile(dir.string()));
    EXPECT_FALSE(fs::IsRunnableFile((dir / "missing").string()));
}

}  // namespace
