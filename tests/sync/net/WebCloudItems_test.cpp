// Item operations against the test server, and the exact bytes and reply tests of the
// web API against a scripted responder.
#include <thread>
#include <rapidjson/document.h>

#include "support/responder.h"
#include "WebCloudFixture.h"

namespace {

using nettest::Logged;
using testsupport::ScriptedResponder;
using testsupport::ScriptStep;
using nettest::WebCloudTest;
using testserver::Fault;
using testserver::FaultKind;

// The User-Agent header line, CRLF included, that JsonHead and the upload expectation both place
// verbatim after Referer.
constexpr const char* kMozilla =
    "User-Agent:Mozilla/5.0 (Windows NT 5.1) AppleWebKit/537.22 (KHTML, like Gecko) Chrome/25.0.1364.97 "
    "Safari/537.22\r\n";

// ---- against the test server ----------------------------------------------------------------

TEST_F(WebCloudTest, ItemOperationsChangeTheServerTree) {
    server.PutFile("alice", "/a.txt", "a");
    server.PutFile("alice", "/b.txt", "b");
    // Login also clears the server's recorded requests, so the counts checked at the end cover
    // only the calls below.
    Login();
    // A missing entry gives "<missing>", so an expected reference can never match it by accident.
    const auto ref = [&](const std::string& path) {
        const auto entry = server.Find("alice", path);
        return entry ? entry->ref : std::string("<missing>");
    };
    SyncOperationSlot operation;
    // The name is given with a leading backslash; the folder still lands at /docs, as the
    // reference check shows.
    ASSERT_EQ(1, cloud.iCreateFolder(&checkpoint, &operation, Home(), "\\docs"));
    const std::string docs = cloud.CreatedNodeRef();
    EXPECT_EQ(ref("/docs"), docs);
    EXPECT_EQ(1u, operation.Snapshot().state);

    // Copy leaves the source where it was, while the move below takes it out of the root.
    ASSERT_EQ(1, cloud.iCopy(&checkpoint, nullptr, Home(), ref("/a.txt"), docs));
    EXPECT_EQ(ref("/docs/a.txt"), cloud.ResultNodeRef());
    EXPECT_TRUE(server.Find("alice", "/a.txt").has_value());

    ASSERT_EQ(1, cloud.iMove(&checkpoint, nullptr, Home(), ref("/b.txt"), docs));
    EXPECT_EQ(ref("/docs/b.txt"), cloud.ResultNodeRef());
    EXPECT_FALSE(server.Find("alice", "/b.txt").has_value());

    // A rename reports no resulting reference, so ResultNodeRef is empty after it.
    ASSERT_EQ(1, cloud.iRename(&checkpoint, nullptr, ref("/docs/b.txt"), "c.txt"));
    EXPECT_EQ("", cloud.ResultNodeRef());
    EXPECT_TRUE(server.Find("alice", "/docs/c.txt").has_value());

    ASSERT_EQ(1, cloud.iDelete(&checkpoint, nullptr, docs, ref("/docs/c.txt")));
    EXPECT_FALSE(server.Find("alice", "/docs/c.txt").has_value());
    // The deleted file goes to the account's trash rather than vanishing, giving exactly one trash
    // entry.
    EXPECT_EQ(1u, server.Trash("alice").size());

    const auto copies = server.Requests("copy");
    ASSERT_EQ(1u, copies.size());
    EXPECT_EQ("/dravik/file/copy/workspace/" + docs.substr(std::string("workspace://").size()), copies[0].path);
}

TEST_F(WebCloudTest, ADeleteRefusedWith400CountsAsDone) {
    server.PutFile("alice", "/a.txt", "a");
    Login();
    const std::string a = server.Find("alice", "/a.txt")->ref;
    server.InjectFault(Fault{"delete", FaultKind::Status, 400});
    // A 400 on delete is taken as already done and returns 1, yet LastStatus still reports the
    // 400; a 404 returns 0.
    EXPECT_EQ(1, cloud.iDelete(&checkpoint, nullptr, Home(), a));
    EXPECT_EQ(400u, cloud.LastStatus());
    server.InjectFault(Fault{"delete", FaultKind::Status, 404});
    EXPECT_EQ(0, cloud.iDelete(&checkpoint, nullptr, Home(), a));
    EXPECT_EQ(404u, cloud.LastStatus());
}

TEST_F(WebCloudTest, AnOperationCarriedOutWithoutAReplyIsNotRepeated) {
    server.PutFile("alice", "/a.txt", "a");
    Login();
    const std::string a = server.Find("alice", "/a.txt")->ref;
    Fault drop{"copy", FaultKind::DropAfterHandling};
    // Every copy request is carried out by the server and then dropped without a reply, so sending
    // it again would make a second copy.
    drop.count = testserver::kEveryRequest;
    server.InjectFault(drop);
    EXPECT_EQ(0, cloud.iCopy(&checkpoint, nullptr, Home(), a, Home()));
    EXPECT_EQ(httperr::kConnectionError, cloud.LastStatus());
    // One recorded copy request shows the client stopped at the connection error instead of
    // sending the request again.
    EXPECT_EQ(1u, server.Requests("copy").size());
}

// Whether a failed call may have been carried out, from what came back: a refusal says
// no; a connection closed without an answer, or an answer that cannot be read, says
// nothing (the client cannot tell a request the server dropped from one it carried out).
TEST_F(WebCloudTest, AFailedCallWithoutAReadableAnswerHasAnUnknownOutcome) {
    server.PutFile("alice", "/a.txt", "a");
    server.MakeFolder("alice", "/docs");
    Login();
    struct Case {
        const char* name;
        Fault fault;
        bool unknown;
    };
    const Case cases[] = {
        {"refused", Fault{"move", FaultKind::Status, 500}, false},
        {"refused by a gateway that gave up waiting", Fault{"move", FaultKind::Status, 504}, true},
        {"no answer", Fault{"move", FaultKind::Drop}, true},
        {"carried out, no answer", Fault{"move", FaultKind::DropAfterHandling}, true},
        {"carried out, the answer cut short", Fault{"move", FaultKind::CutBody}, true},
        {"carried out, the answer not JSON", Fault{"move", FaultKind::InvalidJson}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string docs = server.Find("alice", "/docs")->ref;
        // A case whose move was carried out leaves a.txt in /docs, so the file is looked for in
        // both places, and the move below sends it back to the root when it is in /docs.
        const auto a = server.Find("alice", "/a.txt") ? server.Find("alice", "/a.txt") : server.Find("alice", "/docs/a.txt");
        ASSERT_TRUE(a);
        server.InjectFault(c.fault);
        // Clears the status left by the previous case, so each case's outcome comes from its own
        // call.
        cloud.ResetLastStatus();
        EXPECT_EQ(0, cloud.iMove(&checkpoint, nullptr, Home(), a->ref, a->path == "/a.txt" ? docs : Home()));
        EXPECT_EQ(c.unknown, cloud.LastOutcomeUnknown());
        // Removes this case's injected failure before the next case adds its own.
        server.ClearFaults();
    }
    // A call that made no request knows it was not carried out; the next call starts clean.
    ASSERT_EQ(1, cloud.iCreateFolder(&checkpoint, nullptr, Home(), "made"));
    EXPECT_FALSE(cloud.LastOutcomeUnknown());
    // A reference without a scheme is refused before any request, so nothing was sent and the
    // outcome is known.
    EXPECT_EQ(0, cloud.iMove(&checkpoint, nullptr, Home(), Home(), "SpacesStore/x"));
    EXPECT_FALSE(cloud.LastOutcomeUnknown());
    // An upload whose answer is not JSON may have stored the file.
    testsupport::WriteFile(syncDir / "u.txt", "abc");
    server.InjectFault(Fault{"upload", FaultKind::InvalidJson});
    // The file written holds three bytes, the number passed as the third argument; the empty
    // string leaves the "updatenoderef" part out of the body, as the multipart test shows.
    EXPECT_EQ(0, cloud.iUpload(disk, &checkpoint, 3, nullptr, nullptr, Home(), "", "900150983CD24FB0D6963F7D28E17F72",
                               "\\u.txt"));
    EXPECT_TRUE(cloud.LastOutcomeUnknown());
    // The server stored the upload before its unreadable answer, which is why the reply cannot
    // tell whether the call was carried out.
    EXPECT_TRUE(server.Find("alice", "/u.txt"));
}

TEST_F(WebCloudTest, ReferencesWithoutSchemeAreRefusedWithoutARequest) {
    Login();
    EXPECT_EQ(0, cloud.iCopy(&checkpoint, nullptr, Home(), Home(), "SpacesStore/x"));
    EXPECT_EQ(0, cloud.iMove(&checkpoint, nullptr, Home(), Home(), "SpacesStore/x"));
    EXPECT_EQ(0, cloud.iRename(&checkpoint, nullptr, "SpacesStore/x", "n"));
    // Requests is empty because Login cleared it and none of the three calls reached the server.
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(WebCloudTest, BodiesAreValidJsonWhateverTheNames) {
    Login();
    // A double quote and a tab must be escaped in the JSON body; the name read back must equal the
    // original exactly.
    const std::string name = "say \"hi\"\tnow";
    cloud.iCreateFolder(&checkpoint, nullptr, Home(), name);
    // Renames the home folder itself; only the request body is checked here, not the call's
    // result.
    cloud.iRename(&checkpoint, nullptr, Home(), name);
    for (const char* route : {"createFolder", "change"}) {
        const auto requests = server.Requests(route);
        ASSERT_EQ(1u, requests.size()) << route;
        rapidjson::Document doc;
        doc.Parse(requests[0].body.c_str());
        ASSERT_FALSE(doc.HasParseError()) << requests[0].body;
        EXPECT_EQ(name, std::string(doc["prop_cm_name"].GetString())) << route;
    }
}

// ---- exact bytes, against a scripted responder ---------------------------------------------

ScriptStep Answer(const std::string& reply) {
    // Only the reply is set; the step's other fields keep their defaults.
    ScriptStep step;
    step.reply = reply;
    return step;
}

// Every call after login must send the cookie as "DRAVSID=tok;", without the Path and HttpOnly
// attributes.
const std::string kLoginReply = ScriptedResponder::Reply(
    200, R"({"homeFolder":"workspace://SpacesStore/home"})", "Set-Cookie: DRAVSID=tok; Path=/; HttpOnly\r\n");

class WireTest : public ::testing::Test {
protected:
    // A fresh web-API object, logged in at the responder (its first step).
    void Connect(const ScriptedResponder& server) {
        // A new object per Connect, because each responder listens on its own port and a case must
        // not inherit the previous case's cookie, status or results.
        cloudObject = std::make_unique<CWebCloud>(&waiter);
        CWebCloud& cloud = *cloudObject;
        host = "127.0.0.1:" + std::to_string(server.Port());
        base = "http://" + host + "/dravik";
        ASSERT_TRUE(cloud.SetServerAddress(host + "/dravik"));
        ASSERT_EQ(1, cloud.iLogin(&checkpoint, u"alice", u"secret"));
        ASSERT_EQ("DRAVSID=tok;", cloud.LoginCookie());
    }
    CWebCloud& Cloud() { return *cloudObject; }
    std::string JsonHead(const std::string& path, const char* accept, std::size_t length) const {
        return "POST " + path + " HTTP/1.1\r\nHost:" + host + "\r\nAccept:" + accept +
               "\r\nAccept-Charset:GBK,utf-8;q=0.7,*;q=0.3\r\nAccept-Language:zh-CN,zh;q=0.8\r\n"
               "Connection:keep-alive\r\nContent-Length:" +
               std::to_string(length) + "\r\nContent-Type:application/json\r\nCookie:DRAVSID=tok;\r\nOrigin:" + base +
               "\r\nReferer:" + base + "/\r\n" + kMozilla + "X-Requested-With:XMLHttpRequest\r\n\r\n";
    }

    // Declaration order matters: syncDir needs the sandbox and disk needs syncDir, and members are
    // built in this order.
    testsupport::Sandbox sandbox;
    std::filesystem::path syncDir = sandbox.Dir("sync");
    nettest::FolderDisk disk{syncDir.string()};
    nettest::GlobalEvents events;
    nettest::Checkpoint checkpoint;
    FileNode waiter{SyncFileInfo("Waiter")};
    std::unique_ptr<CWebCloud> cloudObject;
    std::string host;
    std::string base;
};

TEST_F(WireTest, JsonCallsSendTheirHeaderBlockAndBody) {
    // The responder answers one step per request, in order: login, create, move, delete, listing.
    ScriptedResponder server({
        Answer(kLoginReply),
        Answer(ScriptedResponder::Reply(200, R"({"message":"Folder created Successfully","persistedObject":"w://s/n"})")),
        Answer(ScriptedResponder::Reply(
            200, R"({"overallSuccess":true,"results":[{"success":true,"nodeRef":"w://s/m"}]})")),
        Answer(ScriptedResponder::Reply(200, R"({"msg":"Delete success"})")),
        Answer(ScriptedResponder::Reply(200, "[]")),
    });
    Connect(server);
    // Backslashes in the folder path become forward slashes, so "\a\b" is sent as prop_cm_name
    // "a/b".
    ASSERT_EQ(1, Cloud().iCreateFolder(&checkpoint, nullptr, "workspace://SpacesStore/p", "\\a\\b"));
    ASSERT_EQ(1, Cloud().iMove(&checkpoint, nullptr, "workspace://SpacesStore/p", "workspace://SpacesStore/s",
                             "workspace://SpacesStore/9f"));
    ASSERT_EQ(1, Cloud().iDelete(&checkpoint, nullptr, "workspace://SpacesStore/p", "workspace://SpacesStore/s"));
    ASSERT_EQ(1, Cloud().iListServerDirs(&checkpoint));
    const auto requests = server.Requests();
    // The first request is the login, which this test does not compare, so the comparisons start
    // at index 1.
    ASSERT_EQ(5u, requests.size());

    const std::string create =
        R"({"alf_destination":"workspace://SpacesStore/p","prop_cm_name":"a/b","prop_cm_title":"","prop_cm_description":""})";
    EXPECT_EQ(JsonHead("/dravik/file/createFolder", "application/json, text/javascript, */*; q=0.01", create.size()) +
                  create,
              requests[1]);
    const std::string move = R"({"nodeRefs":["workspace://SpacesStore/s"],"parentId":"workspace://SpacesStore/p"})";
    EXPECT_EQ(JsonHead("/dravik/file/move/workspace/SpacesStore/9f", "*/*", move.size()) + move, requests[2]);
    const std::string remove = R"({"nodeRef":["workspace://SpacesStore/s"],"parentId":"workspace://SpacesStore/p"})";
    // The delete body uses the key "nodeRef", singular, yet still holds an array.
    EXPECT_EQ(JsonHead("/dravik/file/delete", "*/*", remove.size()) + remove, requests[3]);
    // The listing is a GET with its own header style: a space after each colon, another User-Agent
    // and no body.
    EXPECT_EQ("GET /dravik/allChildNodes HTTP/1.1\r\nHost: " + host +
                  "\r\nUser-Agent: WinHttpClient\r\nCookie: DRAVSID=tok;\r\n\r\n",
              requests[4]);
}

TEST_F(WireTest, TheUploadIsOneMultipartBody) {
    ScriptedResponder server({Answer(kLoginReply), Answer(ScriptedResponder::Reply(200, R"({"nodeRef":"w://s/u"})"))});
    Connect(server);
    testsupport::WriteFile(syncDir / "docs/r.txt", "abc");
    nettest::RecordingProgress progress;
    ASSERT_EQ(1, Cloud().iUpload(disk, &checkpoint, 3, &progress, nullptr, "workspace://SpacesStore/d", "",
                               "900150983CD24FB0D6963F7D28E17F72", "\\docs\\r.txt"));
    EXPECT_EQ("w://s/u", Cloud().UploadedNodeRef());
    const std::string request = server.Requests().at(1);
    // The boundary is the 30 characters after "boundary=", whose 9 letters are skipped.
    const std::size_t at = request.find("boundary=");
    ASSERT_NE(std::string::npos, at);
    const std::string boundary = request.substr(at + 9, 30);
    EXPECT_EQ(0u, boundary.find("------------------"));
    // The boundary must start with 18 dashes and hold only dashes or upper-case hexadecimal
    // digits.
    EXPECT_EQ(std::string::npos, boundary.find_first_not_of("-0123456789ABCDEF"));
    // Expected parts in order: cookie, destination, MD5 and file data. The empty update reference
    // adds no part, the cookie value is followed by an extra blank line, and the file name keeps
    // only "/r.txt".
    const std::string body = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"cookie\"\r\n\r\nDRAVSID=tok;\r\n\r\n--" +
                             boundary +
                             "\r\nContent-Disposition: form-data; name=\"destination\"\r\n\r\nworkspace://SpacesStore/d"
                             "\r\n--" +
                             boundary + "\r\nContent-Disposition: form-data; name=\"MD5\"\r\n\r\n"
                             "900150983CD24FB0D6963F7D28E17F72\r\n--" +
                             boundary +
                             "\r\nContent-Disposition: form-data; name=\"Filedata\"; filename=\"/r.txt\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\nabc\r\n--" +
                             boundary + "--\r\n";
    // Content-Length covers the whole body, file bytes and tail included, and here the Cookie
    // header comes last with a space after its colon.
    EXPECT_EQ("POST /upload HTTP/1.1\r\nHost:" + host +
                  "\r\nAccept:*/*\r\nAccept-Charset:GBK,utf-8;q=0.7,*;q=0.3\r\nAccept-Language:zh-CN,zh;q=0.8\r\n"
                  "Connection:keep-alive\r\nContent-Length:" +
                  std::to_string(body.size()) + "\r\nContent-Type:multipart/form-data; boundary=" + boundary +
                  "\r\nOrigin:" + base + "\r\nReferer:" + base + "/\r\n" + kMozilla + "Cookie: DRAVSID=tok;\r\n\r\n" +
                  body,
              request);
}

TEST_F(WireTest, RepliesDecideSuccess) {
    enum class Op { Create, Copy, Delete, Rename };
    // `unknown`: the reply does not say whether the call was carried out (it said
    // success without the result, or neither success nor failure, or it is not JSON).
    struct Case {
        Op op;
        const char* reply;
        int result;
        bool unknown;
    };
    // Worked outcomes: a create with a success message and a non-empty persistedObject succeeds,
    // "unsuccessful" is a known failure, and an empty persistedObject or a non-object reply is
    // unknown. A copy needs overallSuccess as the JSON true, so the string "true" or an empty
    // results list is unknown. A delete reply under "message" instead of "msg" is unknown too.
    const Case cases[] = {
        {Op::Create, R"({"message":"Folder created Successfully","persistedObject":"w://s/c"})", 1, false},
        {Op::Create, R"({"message":"unsuccessful","persistedObject":"w://s/bad"})", 0, false},
        {Op::Create, R"({"message":"Success","persistedObject":""})", 0, true},
        {Op::Create, R"(["Success"])", 0, true},
        {Op::Copy, R"({"overallSuccess":true,"results":[{"success":true,"nodeRef":"w://s/c"}]})", 1, false},
        {Op::Copy, R"({"overallSuccess":"true","results":[{"success":true,"nodeRef":"w://s/bad"}]})", 0, true},
        {Op::Copy, R"({"overallSuccess":true,"results":[]})", 0, true},
        {Op::Copy, R"({"overallSuccess":true,"results":[{"success":false,"nodeRef":"w://s/bad"}]})", 0, false},
        {Op::Copy, R"({"overallSuccess":false,"results":[]})", 0, false},
        {Op::Delete, R"({"msg":"Delete SUCCESS"})", 1, false},
        {Op::Delete, R"({"msg":"failed"})", 0, false},
        {Op::Delete, R"({"msg":"unsuccessful"})", 0, false},
        {Op::Delete, R"({"message":"success"})", 0, true},
        {Op::Rename, R"({"msg":"Rename successfully done"})", 1, false},
        {Op::Rename, R"({"msg":"Rename unsuccessfully done"})", 0, false},
        {Op::Rename, R"(not json)", 0, true},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh responder and object, so its login and single reply are its own.
        ScriptedResponder server({Answer(kLoginReply), Answer(ScriptedResponder::Reply(200, c.reply))});
        Connect(server);
        const std::string ref = "workspace://SpacesStore/x";
        // Starts at -1 so a case whose operation matched no branch could never pass as 0 or 1.
        int result = -1;
        switch (c.op) {
            case Op::Create: result = Cloud().iCreateFolder(&checkpoint, nullptr, ref, "f"); break;
            case Op::Copy: result = Cloud().iCopy(&checkpoint, nullptr, ref, ref, ref); break;
            case Op::Delete: result = Cloud().iDelete(&checkpoint, nullptr, ref, ref); break;
            case Op::Rename: result = Cloud().iRename(&checkpoint, nullptr, ref, "g"); break;
        }
        EXPECT_EQ(c.result, result) << c.reply;
        EXPECT_EQ(c.unknown, Cloud().LastOutcomeUnknown()) << c.reply;
        // A failed reply never leaves its reference behind as a result.
        EXPECT_NE("w://s/bad", Cloud().CreatedNodeRef()) << c.reply;
        EXPECT_NE("w://s/bad", Cloud().ResultNodeRef()) << c.reply;
        // A successful rename leaves no reference behind at all.
        if (c.op == Op::Rename && c.result == 1) {
            EXPECT_EQ("", Cloud().ResultNodeRef());
        }
    }
}

TEST(UploadHeadTest, FieldsInOrderAndAnEscapedFileName) {
    // Arguments are boundary, cookie, destination, update reference, MD5 and the local path; the
    // file name keeps only the last name, prefixed with "/", and its double quote becomes "%22".
    const auto head = CWebCloud::BuildUploadHead("B", "C=1;", "w://d", "w://u", "MD", "\\dir\\x\"y.txt");
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ("--B\r\nContent-Disposition: form-data; name=\"cookie\"\r\n\r\nC=1;\r\n\r\n"
              "--B\r\nContent-Disposition: form-data; name=\"destination\"\r\n\r\nw://d\r\n"
              "--B\r\nContent-Disposition: form-data; name=\"updatenoderef\"\r\n\r\nw://u\r\n"
              "--B\r\nContent-Disposition: form-data; name=\"MD5\"\r\n\r\nMD\r\n"
              "--B\r\nContent-Disposition: form-data; name=\"Filedata\"; filename=\"/x%22y.txt\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\n",
              *head);
    // A field value holding CR LF and a boundary line is refused, so no head is built.
    EXPECT_FALSE(CWebCloud::BuildUploadHead("B", "C=1;", "w://d\r\n--B", "", "MD", "\\a").has_value());
    EXPECT_EQ("\r\n--B--\r\n", CWebCloud::UploadTail("B"));
    const std::string boundary = CWebCloud::MakeBoundary();
    EXPECT_EQ(30u, boundary.size());
    EXPECT_EQ(0u, boundary.find(std::string(18, '-')));
    // Successive boundaries differ, so the value is not a fixed string.
    EXPECT_NE(boundary, CWebCloud::MakeBoundary());
}

}  // namespace

// Status is kept per thread: the 502 met on the other thread is read there, while this thread
// still sees 200.
TEST_F(WebCloudTest, AFailureBelongsToTheThreadWhoseRequestFailed) {
    server.PutFile("alice", "/a.txt", "a");
    Login();
    const std::string a = server.Find("alice", "/a.txt")->ref;
    server.InjectFault(Fault{"delete", FaultKind::Status, 502});
    std::uint32_t otherThreadStatus = 0;
    std::thread other([&] {
        EXPECT_EQ(0, cloud.iDelete(&checkpoint, nullptr, Home(), a));
        otherThreadStatus = cloud.LastStatus();
    });
    other.join();
    EXPECT_EQ(502u, otherThreadStatus);
    // This thread made no failed request: it never sees the other thread's 502.
    EXPECT_EQ(200u, cloud.LastStatus());
    server.InjectFault(Fault{"delete", FaultKind::Status, 404});
    EXPECT_EQ(0, cloud.iDelete(&checkpoint, nullptr, Home(), a));
    EXPECT_EQ(404u, cloud.LastStatus());
    // After a reset the status reads 200 again, the same as after a success.
    cloud.ResetLastStatus();
    EXPECT_EQ(200u, cloud.LastStatus());
}
