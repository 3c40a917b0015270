// Downloads into the sync folder and uploads as multipart forms, against the test server.
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "WebCloudFixture.h"
#include "support/wait.h"

namespace {

using nettest::Leftovers;
using nettest::Logged;
using nettest::Md5Upper;
using nettest::Pattern;
using nettest::WebCloudTest;
using testserver::Fault;
using testserver::FaultKind;
using testsupport::ReadFile;
using testsupport::WriteFile;
namespace fs = std::filesystem;

// Each download goes through the fixture's checkpoint and disk into the sync folder, taking its
// size, reference and checksum from an entry the test server keeps.
class DownloadTest : public WebCloudTest {
protected:
    // Arranges a fault of the content route.
    std::function<void(testserver::TreeEntry&)> Inject(FaultKind kind, std::int64_t bytes, int count = 1) {
        // Shaped like a case's arrange step so it fits in the same table: the entry is ignored,
        // and the fault is put in place only when the case runs, after Remote has stored the file,
        // so storing it is never hit by the fault.
        return [this, kind, bytes, count](testserver::TreeEntry&) {
            // Route, kind and status in that order; the 500 is what a Status fault answers with,
            // which is why the refused case expects 500.
            Fault fault{"content", kind, 500};
            fault.bytes = bytes;
            fault.count = count;
            server.InjectFault(fault);
        };
    }
    // Puts a file on the server and returns its entry.
    testserver::TreeEntry Remote(const std::string& path, const std::string& bytes) {
        server.PutFile("alice", path, bytes);
        // Find gives an optional; value() throws if the file was not stored, so a broken setup
        // fails at once instead of downloading nothing.
        return server.Find("alice", path).value();
    }
    int Download(const testserver::TreeEntry& entry, const std::string& localPath, SyncOperationSlot* op = nullptr,
                 const ProgressSink* progress = nullptr) {
        // The entry's signed size is handed over as the unsigned count of bytes the download must
        // receive.
        return cloud.iDownload(disk, &checkpoint, static_cast<std::uint64_t>(entry.size), op, progress, entry.ref, localPath,
                               entry.checksum);
    }
};

TEST_F(DownloadTest, FilesOfEverySizeArriveWhole) {
    Login();
    // An empty file, a tiny one and one of 6291459 bytes, so both the zero-length reply and a
    // reply spanning many reads are covered.
    for (const std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{6 * 1024 * 1024 + 3}}) {
        const std::string bytes = Pattern(size);
        const auto entry = Remote("/docs/f" + std::to_string(size) + ".bin", bytes);
        SyncOperationSlot operation;
        // The slot's state becomes 1 only when the file is in place.
        ASSERT_EQ(1, Download(entry, "\\docs\\f" + std::to_string(size) + ".bin", &operation)) << size;
        EXPECT_EQ(bytes, ReadFile(Local("docs/f" + std::to_string(size) + ".bin"))) << size;
        EXPECT_EQ(1u, operation.Snapshot().state) << size;
    }
    // No temporary file may be left in the sync folder after any of the three downloads.
    EXPECT_TRUE(Leftovers(syncDir).empty());
    const auto requests = server.Requests("content");
    ASSERT_EQ(3u, requests.size());
    const std::string id = server.Find("alice", "/docs/f5.bin")->ref.substr(std::string("workspace://").size());
    EXPECT_EQ("/dravik/api/node/workspace/" + id + "/content", requests[1].path);
    EXPECT_EQ(cloud.LoginCookie(), requests[1].Header("Cookie"));
}

// The download notes the file it puts in place as it leaves it, so that a later write by
// anyone else is told from its own; a file written by someone else while the reply came in
// is never overwritten.
TEST_F(DownloadTest, TheFilePutInPlaceIsStampedAndAUsersWriteMeanwhileWins) {
    Login();
    WriteFile(Local("b.txt"), "old");
    SyncOperationSlot operation;
    ASSERT_EQ(1, Download(Remote("/b.txt", "v2"), "\\b.txt", &operation));
    DiskStamp onDisk;
    ASSERT_TRUE(DiskStamp::Read(Local("b.txt").string(), onDisk));
    // The stamp the operation recorded must equal what the disk shows now, so the file's own later
    // state can be told from a write by someone else.
    EXPECT_EQ(onDisk, operation.Snapshot().placed);
    EXPECT_EQ("\\b.txt", operation.Snapshot().placedPath);

    // One pass with the user's old file in place and one where the path is empty, so both cases of
    // a write made while the reply waits are covered.
    for (const bool existedBefore : {true, false}) {
        SCOPED_TRACE(existedBefore ? "over the user's file" : "where nothing was");
        if (!existedBefore) fs::remove(Local("b.txt"));
        Fault hold{"content", FaultKind::Delay, 500};
        // Long enough that only ReleaseDelays lets the reply go, giving the test time to write as
        // the user.
        hold.delay = std::chrono::minutes(5);  // until the user's write below releases it
        server.InjectFault(hold);
        const auto entry = Remote("/b.txt", "v3 from the server");
        int result = -1;
        std::thread download([&] { result = Download(entry, "\\b.txt"); });
        // The thread is joined also when the reply was never held (a failure, not an abort).
        const bool held =
            testsupport::WaitUntil([&] { return server.InFlight("content") == 1; }, nettest::kHeldDeadline);
        // Written only while the reply is held; if the wait timed out, the write is skipped and
        // the ASSERT below reports it after the thread has been joined.
        if (held) WriteFile(Local("b.txt"), "the user's");
        server.ReleaseDelays();
        download.join();
        ASSERT_TRUE(held);
        // The download gives up rather than replace a file that changed while it ran, so the
        // user's bytes stay and no temporary copy is left.
        EXPECT_EQ(0, result);
        EXPECT_EQ("the user's", ReadFile(Local("b.txt")));
        EXPECT_TRUE(Leftovers(syncDir).empty());
    }
}

TEST_F(DownloadTest, ProgressReachesTheSink) {
    Login();
    nettest::RecordingProgress progress;
    const auto entry = Remote("/big.bin", Pattern(3 * 1024 * 1024));
    // Pacing is reset before the download so the recorded reports come from this transfer alone.
    WinHttpClient::ResetProgressPacing();
    ASSERT_EQ(1, Download(entry, "/big.bin", nullptr, &progress));
    const std::vector<double> percents = progress.Percents();
    ASSERT_FALSE(percents.empty());
    // Reports must never go backwards and must stay within 0 to 100.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_GE(percents.front(), 0.0);
    EXPECT_LE(percents.back(), 100.0);
}

TEST_F(DownloadTest, AnExistingFileIsReplacedAndAFolderInTheWayIsKeptAside) {
    Login();
    WriteFile(Local("docs/old.txt"), "old");
    const auto replaced = Remote("/docs/old.txt", "new content");
    ASSERT_EQ(1, Download(replaced, "\\docs\\old.txt"));
    EXPECT_EQ("new content", ReadFile(Local("docs/old.txt")));

    // A folder with content sits where the downloaded file must go.
    WriteFile(Local("docs/a.txt/inner.txt"), "keep me");
    const auto file = Remote("/docs/a.txt", "file");
    ASSERT_EQ(1, Download(file, "\\docs\\a.txt"));
    EXPECT_EQ("file", ReadFile(Local("docs/a.txt")));
    int backups = 0;
    for (const auto& entry : fs::directory_iterator(Local("docs"))) {
        // rfind with position 0 matches only names that start with the prefix, so just the
        // set-aside folder is counted.
        if (entry.path().filename().string().rfind("a.txt.冲突备份.", 0) != 0) continue;
        ++backups;
        EXPECT_EQ("keep me", ReadFile(entry.path() / "inner.txt"));
    }
    // Exactly one folder was set aside, and it still holds the inner file.
    EXPECT_EQ(1, backups);
}

TEST_F(DownloadTest, AFailedDownloadLeavesTheTargetAndNoTemporaryFile) {
    struct Case {
        const char* name;
        std::function<void(testserver::TreeEntry&)> arrange;
        // With 0 the check expects LastStatus unchanged from before the call.
        std::uint32_t status;  // expected LastStatus (0: left as it was)
        const char* log;
    };
    const std::vector<Case> cases = {
        {"server has another size", [](testserver::TreeEntry& e) { e.size -= 1; }, httperr::kInvalidResponse,
         "发送请求失败"},
        {"content differs from checksum", [](testserver::TreeEntry& e) { e.checksum = "00000000000000000000000000000000"; },
         httperr::kChecksumMismatch, "does not match its checksum"},
        {"reply cut short", Inject(FaultKind::CutBody, 100), httperr::kConnectionError, "发送请求失败"},
        {"wrong length announced", Inject(FaultKind::WrongLength, 3), httperr::kInvalidResponse, "发送请求失败"},
        {"refused", Inject(FaultKind::Status, 0), 500, "发送请求失败"},
        {"connection dropped on every try", Inject(FaultKind::Drop, 0, testserver::kEveryRequest),
         httperr::kConnectionError, "发送请求失败"},
    };
    Login();
    const std::string bytes = Pattern(200000);
    for (const Case& c : cases) {
        // Each case starts from the same old local file, which must survive the failed download.
        WriteFile(Local("docs/a.bin"), "old");
        auto entry = Remote("/docs/a.bin", bytes);
        // Arrange either edits the expected entry or installs a content fault; it runs after
        // Remote so the stored file is whole.
        c.arrange(entry);
        const std::uint32_t before = cloud.LastStatus();
        LogCapture log;
        EXPECT_EQ(0, Download(entry, "\\docs\\a.bin")) << c.name;
        EXPECT_EQ(c.status == 0 ? before : c.status, cloud.LastStatus()) << c.name;
        EXPECT_TRUE(Logged(log.Lines(), c.log)) << c.name;
        EXPECT_EQ("old", ReadFile(Local("docs/a.bin"))) << c.name;
        EXPECT_TRUE(Leftovers(syncDir).empty()) << c.name;
        // The fault of each case, including the one that drops every try, is removed before the
        // next case.
        server.ClearFaults();
    }
}

TEST_F(DownloadTest, ABreakFromTheProgressReportStopsTheDownload) {
    Login();
    // The break is set at the first report, so the download stops while data is still arriving.
    nettest::RecordingProgress progress([&](double) { checkpoint.breakEvent.Set(); });
    const auto entry = Remote("/big.bin", Pattern(4 * 1024 * 1024));
    WinHttpClient::ResetProgressPacing();
    EXPECT_EQ(0, Download(entry, "\\big.bin", nullptr, &progress));
    EXPECT_EQ(httperr::kStopped, cloud.LastStatus());
    // A stopped download leaves neither the target nor any partial file.
    EXPECT_FALSE(fs::exists(Local("big.bin")));
    EXPECT_TRUE(Leftovers(syncDir).empty());
}

TEST_F(DownloadTest, PathsThatLeaveTheSyncFolderAreRefused) {
    Login();
    const auto entry = Remote("/x.txt", "x");
    const fs::path outside = sandbox.Dir("outside");
    // A link inside the sync folder that points outside it, so a path through it would leave the
    // folder.
    fs::create_symlink(outside, Local("link"));
    LogCapture log;
    const std::vector<std::string> refused = {
        "\\..\\escape.txt", "\\a\\..\\..\\escape.txt", "\\a\\.\\b.txt", "\\a\\\\b.txt", "\\link\\escape.txt",
        "\\ctl\x01.txt", "\\bad\xFF.txt", "\\" + std::string(256, 'n'),  // longer than a local name
    };
    for (const std::string& path : refused) {
        EXPECT_EQ(0, Download(entry, path)) << path;
    }
    // Every path is refused before any request reaches the server.
    EXPECT_TRUE(server.Requests("content").empty());
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(sandbox.Root() / "escape.txt"));
    EXPECT_TRUE(Logged(log.Lines(), "目录太长 '"));

    // A reference with no scheme cannot be turned into a content path and fails without a request.
    EXPECT_EQ(0, cloud.iDownload(disk, &checkpoint, 1, nullptr, nullptr, "no-scheme", "\\x.txt", ""));
    EXPECT_TRUE(Logged(log.Lines(), "参数转换失败 'no-scheme' filepath:WebCloud line:484"));
}

// ---- uploads ----------------------------------------------------------------------------------

class UploadTest : public WebCloudTest {
protected:
    // Writes a local file and uploads it into the server folder `folder`.
    int Upload(const std::string& relative, const std::string& bytes, const std::string& folder,
               const std::string& update = "", SyncOperationSlot* op = nullptr) {
        // The local file is written first so the size and MD5 handed to the upload match it and
        // the checks before sending pass.
        WriteFile(Local(relative), bytes);
        return cloud.iUpload(disk, &checkpoint, bytes.size(), &progress, op, folder, update, Md5Upper(bytes),
                             "\\" + relative);
    }
    // Every upload reports its progress here.
    nettest::RecordingProgress progress;
    std::string Content(const std::string& path) {
        const auto entry = server.Find("alice", path, true);
        // A readable placeholder makes a missing file show plainly in a failed comparison.
        return entry ? entry->content : "<missing>";
    }
};

TEST_F(UploadTest, ASmallFileGoesAsAMultipartForm) {
    const std::string docs = server.MakeFolder("alice", "/docs");
    Login();
    SyncOperationSlot operation;
    ASSERT_EQ(1, Upload("docs/report.doc", "report!", docs, "", &operation));
    EXPECT_EQ("report!", Content("/docs/report.doc"));
    EXPECT_EQ(server.Find("alice", "/docs/report.doc")->ref, cloud.UploadedNodeRef());
    EXPECT_EQ(1u, operation.Snapshot().state);

    const auto request = server.Requests("upload").at(0);
    EXPECT_EQ(cloud.LoginCookie(), request.Header("Cookie"));
    EXPECT_NE(std::string::npos, request.Header("Content-Type").find("multipart/form-data; boundary=------------------"));
    std::vector<std::string> names;
    for (const auto& part : request.parts) names.push_back(part.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"Filedata", "MD5", "cookie", "destination"}), names);
    for (const auto& part : request.parts) {
        if (part.name == "cookie") {
            // The cookie part's content ends with CRLF after the cookie.
            EXPECT_EQ(cloud.LoginCookie() + "\r\n", part.content);
        }
        if (part.name == "destination") {
            EXPECT_EQ(docs, part.content);
        }
        if (part.name == "MD5") {
            EXPECT_EQ(Md5Upper("report!"), part.content);
        }
        if (part.name == "Filedata") {
            // Only the file's name goes in the form, with a leading slash, not its folder path.
            EXPECT_EQ("/report.doc", part.filename);
            EXPECT_EQ("application/octet-stream", part.contentType);
        }
    }
}

TEST_F(UploadTest, AnUpdateReplacesTheServerFile) {
    server.PutFile("alice", "/a.txt", "first");
    const std::string ref = server.Find("alice", "/a.txt")->ref;
    Login();
    // Passing the existing ref makes the form carry it, so the server replaces that file instead
    // of adding one.
    ASSERT_EQ(1, Upload("a.txt", "second version", Home(), ref));
    EXPECT_EQ("second version", Content("/a.txt"));
    const auto parts = server.Requests("upload").at(0).parts;
    EXPECT_TRUE(std::any_of(parts.begin(), parts.end(),
                            [&](const auto& p) { return p.name == "updatenoderef" && p.content == ref; }));
}

TEST_F(UploadTest, EmptyAndMultiMegabyteFilesWithProgress) {
    Login();
    ASSERT_EQ(1, Upload("empty.txt", "", Home()));
    EXPECT_EQ("", Content("/empty.txt"));

    progress.Clear();
    const std::string bytes = Pattern(3 * 1024 * 1024 + 17);
    ASSERT_EQ(1, Upload("big.bin", bytes, Home()));
    EXPECT_EQ(bytes, Content("/big.bin"));
    const std::vector<double> percents = progress.Percents();
    // At least one report per 64 KiB: 3145745 bytes divided by 65536 gives 48.
    ASSERT_GE(percents.size(), bytes.size() / 65536);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_DOUBLE_EQ(100.0, percents.back());
}

TEST_F(UploadTest, LargeFilesAreStreamedAndCarryTheCookieOnlyInTheForm) {
    Login();
    // With a limit of 1000 the 3 MiB file is streamed, not built in memory.
    cloud.SetInMemoryUploadLimit(1000);
    const std::string bytes = Pattern(3 * 1024 * 1024 + 5);
    ASSERT_EQ(1, Upload("stream.bin", bytes, Home()));
    EXPECT_EQ(bytes, Content("/stream.bin"));
    const auto request = server.Requests("upload").at(0);
    EXPECT_EQ("", request.Header("Cookie"));
    const std::vector<double> percents = progress.Percents();
    // One report per 128 KiB piece, rounded up: 3145733 bytes make 24 whole pieces plus 5 bytes,
    // so 25 reports.
    ASSERT_EQ((bytes.size() + 131071) / 131072, percents.size());
    EXPECT_DOUBLE_EQ(100.0, percents.back());
}

TEST_F(UploadTest, TheLimitItselfStillGoesInMemory) {
    Login();
    cloud.SetInMemoryUploadLimit(10);
    // A size equal to the limit still goes in memory and carries the Cookie header; one byte more
    // is streamed without it.
    ASSERT_EQ(1, Upload("ten.bin", Pattern(10), Home()));
    ASSERT_EQ(1, Upload("eleven.bin", Pattern(11), Home()));
    const auto requests = server.Requests("upload");
    ASSERT_EQ(2u, requests.size());
    EXPECT_NE("", requests[0].Header("Cookie"));
    EXPECT_EQ("", requests[1].Header("Cookie"));
}

TEST_F(UploadTest, AFileWhoseSizeChangedIsNotSent) {
    Login();
    // Both ways of sending are tried: the default limit keeps the file in memory, a limit of 1
    // streams it. The file has 6 bytes but the call says 5.
    for (const std::uint64_t limit : {CWebCloud::kInMemoryUploadLimit, std::uint64_t{1}}) {
        cloud.SetInMemoryUploadLimit(limit);
        WriteFile(Local("grown.txt"), "123456");
        EXPECT_EQ(0, cloud.iUpload(disk, &checkpoint, 5, &progress, nullptr, Home(), "", "X", "\\grown.txt"));
    }
    // A missing file, an empty MD5 and a path leaving the sync folder are each refused too.
    EXPECT_EQ(0, cloud.iUpload(disk, &checkpoint, 1, &progress, nullptr, Home(), "", "X", "\\missing.txt"));
    EXPECT_EQ(0, cloud.iUpload(disk, &checkpoint, 6, &progress, nullptr, Home(), "", "", "\\grown.txt"));
    EXPECT_EQ(0, cloud.iUpload(disk, &checkpoint, 6, &progress, nullptr, Home(), "", "X", "\\..\\grown.txt"));
    // None of these uploads reaches the server.
    EXPECT_TRUE(server.Requests("upload").empty());
}

TEST_F(UploadTest, ABreakBetweenPiecesStopsTheUpload) {
    Login();
    for (const std::uint64_t limit : {CWebCloud::kInMemoryUploadLimit, std::uint64_t{1}}) {
        // The break set in the previous pass would otherwise stop this one before it starts.
        checkpoint.breakEvent.Reset();
        cloud.SetInMemoryUploadLimit(limit);
        progress.Clear();
        progress.OnReport([&](double) { checkpoint.breakEvent.Set(); });
        EXPECT_EQ(0, Upload("stopped.bin", Pattern(2 * 1024 * 1024), Home())) << limit;
        EXPECT_EQ(httperr::kStopped, cloud.LastStatus()) << limit;
        // The break is set at the first report, so no second piece is sent and the server gets no
        // file.
        EXPECT_EQ(1u, progress.Percents().size()) << limit;
        EXPECT_FALSE(server.Find("alice", "/stopped.bin").has_value()) << limit;
    }
}

TEST_F(UploadTest, RefusalsAndUnusableRepliesFail) {
    Login();
    LogCapture log;
    // Route, kind and status; the refusal's 413 must come back as LastStatus.
    server.InjectFault(Fault{"upload", FaultKind::Status, 413});
    EXPECT_EQ(0, Upload("a.txt", "a", Home()));
    EXPECT_EQ(413u, cloud.LastStatus());
    // The log carries the local path, its backslash written as an escape.
    EXPECT_TRUE(Logged(log.Lines(), "发送请求失败 '\\x5Ca.txt' filepath:WebCloud line:920"));

    // A reply the upload cannot parse also fails the call.
    server.InjectFault(Fault{"upload", FaultKind::InvalidJson});
    EXPECT_EQ(0, Upload("b.txt", "b", Home()));
    EXPECT_TRUE(Logged(log.Lines(), "解析JSON失败 filepath:WebCloud line:939"));

    // A destination the server does not know.
    EXPECT_EQ(0, Upload("c.txt", "c", "workspace://SpacesStore/nowhere"));
}

}  // namespace
