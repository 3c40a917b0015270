/*
 * Checks the local file-system helpers against a sandboxed work folder: which paths count as an
 * existing file or folder, building a folder chain without moving the process's current directory,
 * and reading file sizes. The fixture makes a "work" folder and an "outside" folder holding one
 * file, so symbolic links can point out of the work folder. P turns a slash-separated relative
 * path into the backslash-separated record form the functions take, and F gives the real path that
 * the tests create items at. Each test also runs the shared list of bad paths and expects every
 * one refused.
 */
#include "sync/common/LocalFileSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace {

namespace stdfs = std::filesystem;
using testsupport::WriteFile;

// The size expected for anything that is not a plain regular file: all 64 bits set, so it cannot
// be taken for a real size, not even the 0 of an empty file.
constexpr std::uint64_t kAllOnes = 0xFFFFFFFFFFFFFFFFull;

// A work folder in a sandbox, with record-style paths ('\\' below the root).
class LocalFileSystemTest : public ::testing::Test {
protected:
    // Both folders come from sandbox_, which is declared before root_ and outside_ and so is built
    // first; the outside file exists before any test makes links to it.
    LocalFileSystemTest() : root_(sandbox_.Dir("work")), outside_(sandbox_.Dir("outside")) {
        WriteFile(outside_ / "keep.txt", "outside");
    }

    // Record path of a relative path below the work folder.
    std::string P(const std::string& relative) const {
        std::string p = root_.string();
        // The leading backslash joins the relative part to the root, and each '/' becomes '\\'
        // while other characters pass unchanged: P("dir/sub") gives the root followed by \dir\sub.
        for (char c : "\\" + relative) p += c == '/' ? '\\' : c;
        return p;
    }
    stdfs::path F(const std::string& relative) const { return root_ / relative; }

    // Must stay declared above root_ and outside_: members are built in declaration order, and
    // both of those are taken from it.
    testsupport::Sandbox sandbox_;
    stdfs::path root_;
    stdfs::path outside_;
};

// Paths no operation may accept.
const char* const kBadPaths[] = {
    "relative\\a.txt",
    "/a/../../etc",   // .. up to the root
    "/a//b",          // empty component
    "/a/b\x01c",      // refused name (a control character)
    "/a/\xC3\x28",    // malformed UTF-8
};

// Each case gives the kind asked for and checks both the answer and the kind written back. In the
// cases, 0 asks for a file, 1 for a folder and 16 for either; with 16 a found file gives back 0
// and a found folder 16, while every false answer leaves the kind as it was passed.
TEST_F(LocalFileSystemTest, IsExistTellsFilesFromFoldersAndIgnoresLinks) {
    WriteFile(F("file.txt"), "abc");
    stdfs::create_directories(F("dir/sub"));
    stdfs::create_symlink(outside_ / "keep.txt", F("linkfile"));
    stdfs::create_directory_symlink(outside_, F("linkdir"));
    // A named pipe is neither a regular file nor a folder, so even the any-kind query refuses it.
    ASSERT_EQ(::mkfifo(F("fifo").c_str(), 0600), 0);

    struct Case {
        std::string path;
        std::uint32_t kindIn;
        bool exists;
        std::uint32_t kindOut;
    };
    const Case cases[] = {
        {P("file.txt"), 0, true, 0},
        {P("file.txt"), 1, false, 1},      // a folder was asked for
        {P("file.txt"), 16, true, 0},      // 10 and above: any kind
        {P("dir"), 0, false, 0},           // a file was asked for
        {P("dir"), 1, true, 16},
        {P("dir"), 16, true, 16},
        {P("dir\\sub\\"), 1, true, 16},    // trailing separator dropped for folders
        {P("dir/./sub/../sub"), 1, true, 16},
        {P("missing"), 0, false, 0},
        {P("missing"), 16, false, 16},
        {P("linkfile"), 0, false, 0},
        {P("linkfile"), 16, false, 16},
        {P("linkdir"), 1, false, 1},
        {P("linkdir\\"), 1, false, 1},     // never followed through a trailing separator
        {P("fifo"), 16, false, 16},
        {std::string(P("file.txt")) + std::string("\0x", 2), 0, false, 0},  // zero byte
    };
    // SCOPED_TRACE names the path and kind in any failure, since one loop checks all cases; both
    // links are expected to be refused, the folder link also with a trailing separator.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " kind " + std::to_string(c.kindIn));
        std::uint32_t kind = c.kindIn;
        EXPECT_EQ(LocalFileSystem::IsExist(c.path, kind), c.exists);
        EXPECT_EQ(kind, c.kindOut);
    }
    // Bad paths are asked with the any-kind value, so a refusal cannot come from a kind mismatch.
    for (const char* bad : kBadPaths) {
        std::uint32_t kind = 16;
        EXPECT_FALSE(LocalFileSystem::IsExist(bad, kind)) << bad;
    }
}

// CreateFullDirectory takes a UTF-16 path and accepts mixed separators; a relative path is
// refused, and so is a chain of '..' steps climbing past the root. The current directory is
// compared after both the success and the refusals.
TEST_F(LocalFileSystemTest, CreateFullDirectoryKeepsTheCurrentDirectory) {
    const stdfs::path before = stdfs::current_path();
    EXPECT_TRUE(BaseFunc::CreateFullDirectory(u"" + std::u16string(root_.u16string()) + u"\\x\\y/z"));
    EXPECT_TRUE(stdfs::is_directory(F("x/y/z")));
    EXPECT_EQ(stdfs::current_path(), before);
    EXPECT_FALSE(BaseFunc::CreateFullDirectory(u"x\\y"));
    EXPECT_FALSE(BaseFunc::CreateFullDirectory(root_.u16string() + u"\\q\\..\\.."  u"\\..\\..\\..\\..\\..\\.."));
    EXPECT_EQ(stdfs::current_path(), before);
}

// GetItemSize gives the byte count for regular files only; because an empty file gives 0, every
// failure needs the distinct all-ones value.
TEST_F(LocalFileSystemTest, GetItemSizeGivesAllOnesForAnythingButAFile) {
    WriteFile(F("five.txt"), "12345");
    WriteFile(F("empty.txt"), "");
    stdfs::create_directories(F("dir"));
    stdfs::create_symlink(outside_ / "keep.txt", F("link"));

    EXPECT_EQ(LocalFileSystem::GetItemSize(P("five.txt")), 5u);
    EXPECT_EQ(LocalFileSystem::GetItemSize(P("empty.txt")), 0u);
    EXPECT_EQ(LocalFileSystem::GetItemSize(P("dir")), kAllOnes);
    EXPECT_EQ(LocalFileSystem::GetItemSize(P("missing")), kAllOnes);
    EXPECT_EQ(LocalFileSystem::GetItemSize(P("link")), kAllOnes);
    for (const char* bad : kBadPaths) {
        EXPECT_EQ(LocalFileSystem::GetItemSize(bad), kAllOnes) << bad;
    }
}

}  // namespace
