/*
 * Tests CWinMMFIO, a file reader and writer that works through one mapped window at a time, in its
 * Sync flavour (read-only, streamed view by view) and its Client flavour (read, write, seek,
 * resize), plus the WindowReader used for uploads. Each test writes its files into a fresh sandbox
 * folder and opens them by UTF-16 path. After each call the tests check the object's public fields
 * (viewBase, viewOffset, viewSize, position, windowSize, grown, lastError) as well as return
 * values and the bytes left on disk.
 */
#include "platform/mmfio.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/windowreader.h"
#include "support/sandbox.h"

namespace {

namespace sfs = std::filesystem;
using Flavour = CWinMMFIO::Flavour;
using testsupport::ReadFile;
using testsupport::Sandbox;
using testsupport::WriteFile;

// The Client view size: in SeekBoundsAndMessages, seeking to the last byte of a file of
// kClientWindow + 100 bytes must put viewOffset at exactly this value.
constexpr std::uint32_t kClientWindow = 65536;
// The Sync view size, checked against io.windowSize; the file sizes in the streaming test sit just
// below, at and just above it.
constexpr std::uint32_t kSyncWindow = 2 * 65536;

// The bytes are not periodic, so a view mapped at the wrong offset shows up as a mismatch: i*131
// alone repeats every 256 bytes, and the i/977 term shifts it. For example, i=1 gives 131 and i=2
// gives 262 & 0xFF = 6.
std::string Pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    return s;
}

// Open takes UTF-16, so the path's narrow string is converted with plat::U16.
std::u16string Wide(const sfs::path& p) { return plat::U16(p.string()); }

// Members are initialised in declaration order, so box exists before dir calls box.Dir, and each
// test gets its own folder.
class MmfioTest : public testing::Test {
protected:
    Sandbox box;
    sfs::path dir = box.Dir("files");
    sfs::path File(const std::string& name, const std::string& content) {
        WriteFile(dir / name, content);
        return dir / name;
    }
};

// Sizes cover one byte, one below, exactly at and one above the window, and several windows plus a
// tail. Expected views are the ceiling of size/kSyncWindow, so 3*kSyncWindow+5 gives 4.
TEST_F(MmfioTest, SyncStreamsEveryViewAndWrapsToZero) {
    for (std::size_t size : {std::size_t{1}, std::size_t{kSyncWindow - 1}, std::size_t{kSyncWindow},
                             std::size_t{kSyncWindow + 1}, std::size_t{3 * kSyncWindow + 5}}) {
        const std::string content = Pattern(size);
        const auto path = File("s" + std::to_string(size), content);
        CWinMMFIO io(Flavour::Sync);
        ASSERT_TRUE(io.Open(Wide(path), 0)) << size;
        EXPECT_EQ(io.GetLength(), size);
        EXPECT_EQ(io.windowSize, kSyncWindow);
        std::string seen;
        int views = 0;
        do {
            ASSERT_NE(io.viewBase, nullptr);
            // Every view starts on a window boundary.
            EXPECT_EQ(io.viewOffset % kSyncWindow, 0u);
            seen.append(reinterpret_cast<const char*>(io.viewBase), io.viewSize);
            ++views;
            // NextView after the last view still succeeds but sets position back to 0, which ends
            // the loop; views < 100 stops it if the wrap never comes.
            ASSERT_TRUE(io.NextView());
        } while (io.position != 0 && views < 100);
        EXPECT_EQ(seen, content) << size;
        EXPECT_EQ(views, static_cast<int>((size + kSyncWindow - 1) / kSyncWindow)) << size;
        EXPECT_TRUE(io.Close());
    }
}

// A zero-byte file has its own message; missing files and folders share the general open message.
TEST_F(MmfioTest, OpenFailures) {
    CWinMMFIO zero(Flavour::Sync);
    EXPECT_FALSE(zero.Open(Wide(File("empty", "")), 0));
    EXPECT_EQ(zero.lastError, u"Cannot open zero byte file.");

    for (Flavour flavour : {Flavour::Sync, Flavour::Client}) {
        CWinMMFIO io(flavour);
        EXPECT_FALSE(io.Open(Wide(dir / "missing"), 0));
        EXPECT_EQ(io.lastError, u"Error encountered during file open.");
        EXPECT_FALSE(sfs::exists(dir / "missing"));  // reading never creates

        CWinMMFIO folder(flavour);
        // Mode 1 asks for writing, yet a folder still fails to open in both flavours.
        EXPECT_FALSE(folder.Open(Wide(dir), 1));
        EXPECT_EQ(folder.lastError, u"Error encountered during file open.");

        CWinMMFIO relative(flavour);
        EXPECT_FALSE(relative.Open(u"relative/name", 0));
    }

    // The sync flavour reads only, whatever the mode says.
    CWinMMFIO syncWrite(Flavour::Sync);
    // A Sync object given mode 1 neither opens nor creates a missing file.
    EXPECT_FALSE(syncWrite.Open(Wide(dir / "not-created"), 1));
    EXPECT_FALSE(sfs::exists(dir / "not-created"));
}

// The sync side reads files it listed as regular files: a link found at the name when the
// file is opened (put there since the listing) is never read through, whatever it points
// to; the open fails as for a file that went away. Folders on the way may be links (the
// sync folder itself may be one). The client's reads of files the user chose are left as
// they are.
TEST_F(MmfioTest, TheSyncFlavourNeverReadsThroughALinkAtTheName) {
    // Both a live link and a dangling link at the name are refused by Sync, just as a missing name
    // is, and no view is left mapped.
    const auto target = File("target", "the link's target");
    sfs::create_symlink(target, dir / "link");
    sfs::create_symlink(dir / "gone", dir / "dangling");
    for (const char* name : {"link", "dangling", "missing"}) {
        CWinMMFIO io(Flavour::Sync);
        EXPECT_FALSE(io.Open(Wide(dir / name), 0)) << name;
        EXPECT_EQ(io.lastError, u"Error encountered during file open.") << name;
        EXPECT_EQ(io.viewBase, nullptr) << name;
    }
    // A link higher up the path is allowed: the file is reached through folder-link.
    sfs::create_directory_symlink(dir, box.Root() / "folder-link");
    CWinMMFIO throughFolderLink(Flavour::Sync);
    ASSERT_TRUE(throughFolderLink.Open(Wide(box.Root() / "folder-link" / "target"), 0));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(throughFolderLink.viewBase), throughFolderLink.viewSize),
              "the link's target");

    // The Client flavour follows the same link.
    CWinMMFIO client(Flavour::Client);
    EXPECT_TRUE(client.Open(Wide(dir / "link"), 0));
}

// An upload's reader opens the file again for a request sent once more: a link of the same
// size put in the file's place meanwhile is not read.
TEST_F(MmfioTest, AnUploadReaderNeverReadsALinkPutInTheFilesPlace) {
    // Both files are three windows long, so the link's target has the same size as the file it
    // replaces.
    const auto path = File("up", Pattern(3 * kSyncWindow));
    const auto other = File("other", std::string(3 * kSyncWindow, 'L'));
    plat::fs::WindowReader reader;
    ASSERT_TRUE(reader.Open(path.string()));
    std::string bytes(kSyncWindow + 10, '\0');
    bool windowEnded = false;
    // One full window, then 10 bytes into the second, so the reader has moved past its first
    // window.
    ASSERT_EQ(reader.Read(0, bytes.data(), kSyncWindow, windowEnded), kSyncWindow);
    ASSERT_EQ(reader.Read(kSyncWindow, bytes.data(), 10, windowEnded), 10u);

    sfs::remove(path);
    sfs::create_symlink(other, path);
    // Going back to offset 0 makes the reader open the file again; it must return 0 bytes, not the
    // 'L' bytes of the target.
    EXPECT_EQ(reader.Read(0, bytes.data(), bytes.size(), windowEnded), 0u) << "read from the start again";
    plat::fs::WindowReader fresh;
    EXPECT_FALSE(fresh.Open(path.string()));
}

TEST_F(MmfioTest, OneObjectOpensOneFile) {
    const auto a = File("a", "first");
    const auto b = File("b", "second");
    CWinMMFIO io(Flavour::Client);
    ASSERT_TRUE(io.Open(Wide(a), 0));
    EXPECT_FALSE(io.Open(Wide(b), 0));
    EXPECT_EQ(io.lastError, u"Close previous file before opening another.");
    char buf[16] = {};
    EXPECT_EQ(io.Read(buf, sizeof buf), 5u);
    EXPECT_EQ(std::string(buf, 5), "first");
    EXPECT_TRUE(io.Close());
    // Even after Close, the object refuses a second file with the same message, so each object
    // opens one file in its life.
    EXPECT_FALSE(io.Open(Wide(b), 0));
    EXPECT_EQ(io.lastError, u"Close previous file before opening another.");
}

TEST_F(MmfioTest, ClientWritesIntoAnEmptyFileAndCutsTheGrowthBack) {
    CWinMMFIO io(Flavour::Client);
    // Mode 1 creates the missing file. With length 0 there is nothing to map, so viewBase stays
    // null.
    ASSERT_TRUE(io.Open(Wide(dir / "new"), 1));  // created on open
    EXPECT_EQ(io.GetLength(), 0u);
    EXPECT_EQ(io.viewBase, nullptr);
    EXPECT_EQ(io.Write("0123456789", 10), 10u);
    // The write grew the file once; Close cuts the growth back to the 10 bytes written.
    EXPECT_EQ(io.grown, 1u);
    EXPECT_TRUE(io.Close());
    EXPECT_EQ(ReadFile(dir / "new"), "0123456789");
}

// 3*65536+7 = 196615 bytes go in as 196 writes of 1000 bytes and one of 615, many of them crossing
// a window boundary.
TEST_F(MmfioTest, ClientWritesAcrossWindowsAndReadsBack) {
    const std::string content = Pattern(3 * kClientWindow + 7);
    {
        CWinMMFIO io(Flavour::Client);
        ASSERT_TRUE(io.Open(Wide(dir / "big"), 1));
        for (std::size_t i = 0; i < content.size(); i += 1000) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(1000, content.size() - i));
            ASSERT_EQ(io.Write(content.data() + i, n), n);
        }
        EXPECT_EQ(io.GetLength(), content.size());
        ASSERT_TRUE(io.Seek(0, 0));
        std::string back(content.size() + 10, '\0');
        // The buffer is 10 bytes longer than the file; the read stops at the file length.
        EXPECT_EQ(io.Read(back.data(), static_cast<std::uint32_t>(back.size())), content.size());
        back.resize(content.size());
        EXPECT_EQ(back, content);
        EXPECT_EQ(io.Read(back.data(), 1), 0u);  // at the end
        EXPECT_TRUE(io.Close());
    }
    EXPECT_EQ(ReadFile(dir / "big"), content);
}

// A backward seek and a short write must not make Close cut the file at the current position: the
// length stays 100.
TEST_F(MmfioTest, CutBackKeepsEverythingWrittenAfterABackwardSeek) {
    CWinMMFIO io(Flavour::Client);
    ASSERT_TRUE(io.Open(Wide(dir / "f"), 1));
    ASSERT_EQ(io.Write(std::string(100, 'a').data(), 100), 100u);
    ASSERT_TRUE(io.Seek(10, 0));
    ASSERT_EQ(io.Write("BBBBB", 5), 5u);
    EXPECT_TRUE(io.Close());
    EXPECT_EQ(ReadFile(dir / "f"), std::string(10, 'a') + "BBBBB" + std::string(85, 'a'));

    CWinMMFIO again(Flavour::Client);
    ASSERT_TRUE(again.Open(Wide(dir / "f"), 1));
    EXPECT_EQ(again.GetLength(), 100u);  // opening for writing keeps content and length
    // Origin 2 counts from the end: -10 gives 90, and 30 bytes written there take the length to
    // 120.
    ASSERT_TRUE(again.Seek(-10, 2));
    ASSERT_EQ(again.Write(std::string(30, 'c').data(), 30), 30u);  // runs past the end
    ASSERT_TRUE(again.Seek(0, 0));
    EXPECT_EQ(again.GetLength(), 120u);
    EXPECT_TRUE(again.Close());
    EXPECT_EQ(ReadFile(dir / "f"), std::string(10, 'a') + "BBBBB" + std::string(75, 'a') + std::string(30, 'c'));
}

// Origin 0 is the start, 1 the current position, 2 the end. Valid positions lie in [0, length), so
// seeking to the length itself is refused.
TEST_F(MmfioTest, SeekBoundsAndMessages) {
    const std::string content = Pattern(kClientWindow + 100);
    CWinMMFIO io(Flavour::Client);
    ASSERT_TRUE(io.Open(Wide(File("s", content)), 0));
    EXPECT_FALSE(io.Seek(static_cast<std::int64_t>(content.size()), 0));
    EXPECT_EQ(io.lastError, u"Seek request lies outside file boundary.");
    EXPECT_FALSE(io.Seek(-1, 0));
    EXPECT_EQ(io.lastError, u"Seek request lies outside file boundary.");
    EXPECT_FALSE(io.Seek(5, 2));
    EXPECT_EQ(io.lastError, u"Offset must be negative while seeking from file end.");
    EXPECT_FALSE(io.Seek(-static_cast<std::int64_t>(content.size()) - 1, 2));
    EXPECT_EQ(io.lastError, u"Seek request lies outside file boundary.");
    // A failed seek leaves position unchanged.
    EXPECT_FALSE(io.Seek(INT64_MAX, 0));
    EXPECT_EQ(io.position, 0u);

    ASSERT_TRUE(io.Seek(-1, 2));
    EXPECT_EQ(io.position, content.size() - 1);
    EXPECT_EQ(io.viewOffset, kClientWindow);
    char c = 0;
    EXPECT_EQ(io.Read(&c, 1), 1u);
    EXPECT_EQ(c, content.back());
    // After the read, position equals the length, 65636; minus 200 gives 65436, below 65536, so
    // the view moves back to offset 0.
    ASSERT_TRUE(io.Seek(-200, 1));
    EXPECT_EQ(io.position, content.size() - 200);
    EXPECT_EQ(io.viewOffset, 0u);
    std::string two(2, '\0');
    EXPECT_EQ(io.Read(two.data(), 2), 2u);
    EXPECT_EQ(two, content.substr(content.size() - 200, 2));
    EXPECT_EQ(io.Read(two.data(), 0), 0u);
}

TEST_F(MmfioTest, SetLengthShrinksGrowsAndClampsThePosition) {
    CWinMMFIO io(Flavour::Client);
    ASSERT_TRUE(io.Open(Wide(File("l", Pattern(1000))), 1));
    ASSERT_TRUE(io.Seek(900, 0));
    // Shrinking below the position clamps it: 900 becomes 500.
    ASSERT_TRUE(io.SetLength(500));
    EXPECT_EQ(io.position, 500u);
    EXPECT_EQ(io.GetLength(), 500u);
    // Growing fills the new bytes with zeros, as the read of the last byte shows; the first 500
    // bytes keep their content.
    ASSERT_TRUE(io.SetLength(3 * kClientWindow));
    ASSERT_TRUE(io.Seek(-1, 2));
    char c = 1;
    EXPECT_EQ(io.Read(&c, 1), 1u);
    EXPECT_EQ(c, 0);
    EXPECT_TRUE(io.Close());
    EXPECT_EQ(sfs::file_size(dir / "l"), 3u * kClientWindow);
    EXPECT_EQ(ReadFile(dir / "l").substr(0, 500), Pattern(500));

    CWinMMFIO reader(Flavour::Client);
    ASSERT_TRUE(reader.Open(Wide(dir / "l"), 0));
    // A file opened with mode 0 accepts no writes and no length change.
    EXPECT_EQ(reader.Write("x", 1), 0u);  // opened for reading
    EXPECT_FALSE(reader.SetLength(1));
    EXPECT_EQ(reader.lastError, u"Failed to set end of file.");
}

TEST_F(MmfioTest, FileCutShortByAnotherProgramGivesAShortRead) {
    const auto path = File("t", Pattern(4 * kClientWindow));
    CWinMMFIO io(Flavour::Client);
    ASSERT_TRUE(io.Open(Wide(path), 0));
    // The file is cut behind the mapping's back; the read returns only the bytes that remain.
    ASSERT_EQ(::truncate(path.c_str(), kClientWindow + 10), 0);
    std::string all(4 * kClientWindow, '\0');
    EXPECT_EQ(io.Read(all.data(), static_cast<std::uint32_t>(all.size())), kClientWindow + 10u);
    EXPECT_EQ(all.substr(0, kClientWindow + 10), Pattern(kClientWindow + 10));

    // A streaming loop still ends.
    const auto path2 = File("t2", Pattern(4 * kSyncWindow));
    CWinMMFIO sync(Flavour::Sync);
    ASSERT_TRUE(sync.Open(Wide(path2), 0));
    // The streaming loop must still reach the wrap to 0, and the view sizes must add up to the cut
    // length, kSyncWindow + 3.
    ASSERT_EQ(::truncate(path2.c_str(), kSyncWindow + 3), 0);
    std::size_t seen = 0;
    int views = 0;
    do {
        seen += sync.viewSize;
        sync.NextView();
    } while (sync.position != 0 && ++views < 100);
    EXPECT_LT(views, 100);
    EXPECT_EQ(seen, kSyncWindow + 3u);
}

}  // namespace
