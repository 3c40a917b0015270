// The calls of both programs (the program routes) against the in-process test server, over
// real HTTP.
#include <curl/curl.h>

#include <cctype>
#include <optional>
#include <sstream>
#include <set>

#include "ServerFixture.h"

namespace tstest {
namespace {

using testserver::TreeEntry;

// "Thu Jan 01 08:00:00 GMT 1970": the date text both programs read.
bool IsServerDate(const std::string& text) {
    // Splits on whitespace. `>>` drops every run of spaces, so the exact spacing is checked again
    // at the end.
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    // Shape letters: `9` needs a digit, `A` an upper-case letter, `a` a lower-case letter, and any
    // other character must match itself (the colons in `99:99:99`). The word and the shape must
    // have the same length.
    const auto shaped = [](const std::string& word, const std::string& shape) {
        if (word.size() != shape.size()) return false;
        for (std::size_t i = 0; i < word.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(word[i]);
            const bool ok = shape[i] == '9' ? std::isdigit(c) != 0
                            : shape[i] == 'A' ? std::isupper(c) != 0
                            : shape[i] == 'a' ? std::islower(c) != 0
                                              : word[i] == shape[i];
            if (!ok) return false;
        }
        return true;
    };
    // Six words are required. The zone word may be of any length but must be all upper case
    // ("GMT"). The final comparison rebuilds the text with single spaces, so leading, trailing or
    // doubled blanks and tabs fail even though the word checks passed.
    return words.size() == 6 && shaped(words[0], "Aaa") && shaped(words[1], "Aaa") && shaped(words[2], "99") &&
           shaped(words[3], "99:99:99") && shaped(words[4], std::string(words[4].size(), 'A')) &&
           shaped(words[5], "9999") && text == words[0] + " " + words[1] + " " + words[2] + " " + words[3] +
                                                   " " + words[4] + " " + words[5];
}

// Demands the exact length and digits of one case only. For example, "abcDEF" fails with `upper`
// either true or false.
bool IsHex(const std::string& text, std::size_t length, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    return text.size() == length && text.find_first_not_of(digits) == std::string::npos;
}

// The multipart body exactly as the sync program builds it (the cookie value is followed
// by two line ends; the file name keeps the leading '/').
std::string SyncUploadBody(const std::string& boundary, const std::string& cookie, const std::string& destination,
                           const std::string& update, const std::string& md5, const std::string& relativePath,
                           const std::string& content) {
    // Each part is the boundary line, its Content-Disposition header, an empty line, the value and
    // a CRLF.
    const auto field = [&](const std::string& name, const std::string& value) {
        return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    std::string body = field("cookie", cookie + "\r\n");
    body += field("destination", destination);
    // Sent only when new content replaces an existing item. The value is that item's reference.
    if (!update.empty()) body += field("updatenoderef", update);
    body += field("MD5", md5);
    // The file part comes last, with its bytes unchanged. The CRLF before the closing boundary
    // belongs to the delimiter, not to the content.
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"Filedata\"; filename=\"" + relativePath +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content;
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

// Each test logs in as alice again, so every test gets a fresh session. `home_` and `trash_` are
// read from the server's account record, not from the login reply.
class CallsTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        cookie_ = Login("alice", "secret");
        home_ = server_->Account("alice").homeRef;
        trash_ = server_->Account("alice").trashRef;
    }

    httplib::Result SyncUpload(const std::string& destination, const std::string& update,
                               const std::string& relativePath, const std::string& content,
                               bool cookieHeader = true, const std::string& md5 = "") {
        const std::string boundary = "------------------1A2B3C4D5E6F";
        // An empty `md5` means the correct upper-case digest of `content`. Tests pass a digest of
        // other bytes, or a lower-case one, to check the server's comparison.
        const std::string body = SyncUploadBody(boundary, cookie_, destination, update,
                                                md5.empty() ? Md5Upper(content) : md5, relativePath, content);
        httplib::Headers headers;
        // With `cookieHeader` false the session travels only in the form's cookie field.
        if (cookieHeader) headers.emplace("Cookie", cookie_);
        return http_->Post("/upload", headers, body, "multipart/form-data; boundary=" + boundary);
    }

    // Besides the bytes, checks that Content-Length matches the body. When there is no response it
    // returns an empty string, so that the caller's comparison fails instead of dereferencing
    // nothing.
    std::string Download(const std::string& ref) {
        auto res = Get("/dravik/api/node/" + PathRef(ref) + "/content", cookie_);
        EXPECT_TRUE(res);
        if (!res) return {};
        EXPECT_EQ(200, res->status);
        EXPECT_EQ(std::to_string(res->body.size()), res->get_header_value("Content-Length"));
        return res->body;
    }

    std::string cookie_, home_, trash_;
};

// ---- login, logout, sessions ------------------------------------------------------------

TEST_F(CallsTest, LoginSetsSevenCharacterCookieAndAnswersEveryFieldBothProgramsRead) {
    // The account name and password contain a space, `@`, `%`, a UTF-8 letter and `+`, all
    // characters that must survive query encoding to reach the server unchanged.
    server_->AddUser("a b@x", "p%\xC3\xA4+");
    httplib::Params params{{"user[email]", "a b@x"}, {"user[pw]", "p%\xC3\xA4+"}};
    auto res = http_->Get("/dravik/app/login", params, httplib::Headers{});
    ASSERT_TRUE(res);
    ASSERT_EQ(200, res->status);
    const std::string setCookie = res->get_header_value("Set-Cookie");
    EXPECT_EQ(0u, setCookie.find("DRAVSID="));
    // "DRAVSID=" is 8 characters, so the 32 lower-case hex digits that follow make up the session
    // token.
    EXPECT_TRUE(IsHex(setCookie.substr(8), 32, false)) << setCookie;
    auto doc = ParseJson(res->body);
    // Every field is expected as a JSON string, including the counters `quota` and `sizeCurrent`.
    for (const char* key : {"userName", "email", "homeFolder", "formFolder", "name", "trashesHome", "quota",
                            "sizeCurrent", "ticket", "cmServerName"})
        EXPECT_TRUE(doc.HasMember(key) && doc[key].IsString()) << key;
    EXPECT_EQ("a b@x", Str(doc, "userName"));
    EXPECT_EQ(server_->Account("a b@x").homeRef, Str(doc, "homeFolder"));
    EXPECT_EQ(server_->Account("a b@x").trashRef, Str(doc, "trashesHome"));
    EXPECT_EQ(0u, Str(doc, "homeFolder").find("workspace://SpacesStore/"));

    // The programs send the Set-Cookie value back with a trailing `;`.
    const std::string cookie = setCookie + ";";
    auto listing = Get("/dravik/allChildNodes", cookie);
    ASSERT_TRUE(listing);
    EXPECT_EQ(200, listing->status);
}

TEST_F(CallsTest, SyncLoginHeadersGetAnUncompressedJsonReply) {
    // The sync program's fixed login headers ask for gzip; the reply must stay plain.
    const std::string raw = RawExchange(
        server_->Port(),
        "GET /dravik/app/login?user[email]=alice&user[pw]=secret HTTP/1.1\r\n"
        "Accept-Language: zh-cn/r/n\r\nAccept-Encoding: gzip, deflate/r/n\r\nContent-Type: text/xml/r/n\r\n"
        "Host: 127.0.0.1\r\nConnection: close\r\n\r\n");
    RawReply reply(raw);
    EXPECT_NE(std::string::npos, reply.head.find("Set-Cookie: DRAVSID="));
    // gzip was offered, yet the reply carries no Content-Encoding.
    EXPECT_EQ(std::string::npos, reply.head.find("Content-Encoding"));
    EXPECT_NE(std::string::npos, reply.head.find("charset=utf-8"));
    EXPECT_EQ(server_->Account("alice").homeRef, Str(ParseJson(reply.body), "homeFolder"));
}

TEST_F(CallsTest, RefusedLoginAnswersAMessageAndACookieThatOpensNothing) {
    struct Case {
        const char* account;
        const char* password;
    } cases[] = {{"alice", "wrong"}, {"nobody", "secret"}, {"alice", ""}};
    // Wrong password, unknown account and empty password all still give 200 with a `msg`, and no
    // `homeFolder`. The DRAVSID cookie they set must be refused with 401.
    for (const Case& c : cases) {
        httplib::Params params{{"user[email]", c.account}, {"user[pw]", c.password}};
        auto res = http_->Get("/dravik/app/login", params, httplib::Headers{});
        ASSERT_TRUE(res);
        EXPECT_EQ(200, res->status);
        auto doc = ParseJson(res->body);
        EXPECT_FALSE(doc.HasMember("homeFolder")) << c.account;
        EXPECT_FALSE(Str(doc, "msg").empty());
        const std::string setCookie = res->get_header_value("Set-Cookie");
        ASSERT_EQ(0u, setCookie.find("DRAVSID="));
        auto listing = Get("/dravik/allChildNodes", setCookie + ";");
        ASSERT_TRUE(listing);
        EXPECT_EQ(401, listing->status);
    }
    // A missing password parameter is a malformed request (400), unlike a wrong password.
    auto missing = http_->Get("/dravik/app/login?user[email]=alice");
    ASSERT_TRUE(missing);
    EXPECT_EQ(400, missing->status);
}

TEST_F(CallsTest, CallsWithoutAValidSessionGet401) {
    const std::string ref = server_->PutFile("alice", "/a.txt", "x");
    struct Case {
        const char* method;
        std::string path;
    } cases[] = {
        {"GET", "/dravik/allChildNodes"},
        {"GET", "/dravik/logout"},
        {"GET", "/dravik/api/node/" + PathRef(ref) + "/content"},
        {"GET", "/dravik/appw/new/list/" + Id(home_)},
        {"GET", "/dravik/app/collaborateManage?isApp2=true&size=-1"},
        {"POST", "/dravik/file/createFolder"},
        {"POST", "/dravik/file/appcreateFolder"},
        {"POST", "/dravik/file/copy/" + PathRef(home_)},
        {"POST", "/dravik/file/move/" + PathRef(home_)},
        {"POST", "/dravik/file/delete"},
        {"POST", "/dravik/file/untrashes"},
        {"POST", "/dravik/file/change/" + PathRef(ref)},
        {"POST", "/upload"},
    };
    // Three cookie forms: none, a DRAVSID the server never issued, and a cookie of another name.
    // Each route must refuse all three.
    for (const std::string& cookie : {std::string(), std::string("DRAVSID=0123;"), std::string("other=1;")}) {
        for (const Case& c : cases) {
            auto res = std::string(c.method) == "GET" ? Get(c.path, cookie) : PostJson(c.path, cookie, "{}");
            ASSERT_TRUE(res) << c.path;
            EXPECT_EQ(401, res->status) << c.method << " " << c.path << " cookie " << cookie;
        }
    }
    // None of the refused calls changed the tree: it still holds only /a.txt.
    EXPECT_EQ(1u, server_->Tree("alice").size());
}

TEST_F(CallsTest, LogoutEndsTheSessionOnly) {
    // A second session for the same account. It must survive the logout of the first.
    const std::string other = Login("alice", "secret");
    auto out = Get("/dravik/logout", cookie_);
    ASSERT_TRUE(out);
    EXPECT_EQ(200, out->status);
    EXPECT_EQ(401, Get("/dravik/allChildNodes", cookie_)->status);
    EXPECT_EQ(200, Get("/dravik/allChildNodes", other)->status);
}

TEST_F(CallsTest, CookieTextAccumulatedOverLoginsFindsTheLiveSession) {
    // The sync program keeps every cookie its login client ever received, with raw line
    // ends when the header pattern took them along.
    const std::string fresh = Login("alice", "secret");
    // Drops the 8 characters of "DRAVSID=" and the trailing `;`. A 41-character cookie gives a
    // 32-character token.
    const std::string token = fresh.substr(8, fresh.size() - 9);
    // A stale DRAVSID ahead of the live one, a stray `\r` before the `;`, and another cookie in
    // front with no trailing `;`. Each of these must still find the live session.
    for (const std::string& text : {"DRAVSID=anonymous;DRAVSID=" + token + ";",
                                    "DRAVSID=" + token + "\r;", "x=1; DRAVSID=" + token})
        EXPECT_EQ(200, Get("/dravik/allChildNodes", text)->status) << text;
}

// ---- listings -----------------------------------------------------------------------------

TEST_F(CallsTest, SyncListingHoldsTheWholeHomeTreeWithFullPaths) {
    // The tree mixes nested files, an empty file, an empty folder, a removed file and another
    // account's file. The expected listing holds alice's live entries only, folders included.
    server_->PutFile("alice", "/docs/report.doc", "report");
    server_->PutFile("alice", "/docs/deep/x.bin", std::string("\0\1\2", 3));
    server_->PutFile("alice", "/top.txt", "");
    server_->MakeFolder("alice", "/empty");
    server_->PutFile("alice", "/gone.txt", "bye");
    server_->Remove("alice", "/gone.txt");
    server_->PutFile("bob", "/bobs.txt", "not alice's");

    auto doc = Ok(Get("/dravik/allChildNodes", cookie_));
    ASSERT_TRUE(doc.IsArray());
    std::map<std::string, const rapidjson::Value*> byName;
    std::vector<std::string> order;
    for (const auto& e : doc.GetArray()) {
        ASSERT_TRUE(e["size"].IsInt64());
        byName[Str(e, "name")] = &e;
        order.push_back(Str(e, "name"));
    }
    EXPECT_EQ((std::set<std::string>{"/docs", "/docs/deep", "/docs/deep/x.bin", "/docs/report.doc", "/empty",
                                     "/top.txt"}),
              (std::set<std::string>(order.begin(), order.end())));
    // Checks that each nested entry appears after its parent. For "/docs/deep/x.bin", "/docs/deep"
    // must come earlier. Top-level names (slash at 0) have no listed parent.
    for (const std::string& name : order) {
        const std::size_t slash = name.find_last_of('/');
        if (slash == 0) continue;
        const auto parent = std::find(order.begin(), order.end(), name.substr(0, slash));
        EXPECT_LT(parent - order.begin(), std::find(order.begin(), order.end(), name) - order.begin()) << name;
    }
    const auto& report = *byName["/docs/report.doc"];
    EXPECT_EQ("content", Str(report, "type"));
    // 6 is the length of "report".
    EXPECT_EQ(6, report["size"].GetInt64());
    EXPECT_EQ(Md5Upper("report"), Str(report, "checksum"));
    EXPECT_TRUE(IsHex(Str(report, "checksum"), 32, true));
    EXPECT_EQ(server_->Find("alice", "/docs/report.doc")->ref, Str(report, "nodeRef"));
    // An empty file still carries the MD5 of no bytes, while a folder's checksum is empty.
    EXPECT_EQ(Md5Upper(""), Str(*byName["/top.txt"], "checksum"));
    EXPECT_EQ("folder", Str(*byName["/docs"], "type"));
    EXPECT_EQ("", Str(*byName["/docs"], "checksum"));
}

TEST_F(CallsTest, ClientListingPagesAndCarriesEveryItemField) {
    for (const char* name : {"e.txt", "b.txt", "D.txt", "a.txt", "c.txt"})
        server_->PutFile("alice", std::string("/box/") + name, name);
    server_->MakeFolder("alice", "/box/zeta");
    server_->MakeFolder("alice", "/box/Alpha");
    const std::string box = server_->Find("alice", "/box")->ref;

    auto all = Ok(Get("/dravik/appw/new/list/" + Id(box), cookie_));
    EXPECT_EQ(7, all["totalRecords"].GetInt());
    EXPECT_FALSE(all["hasMoreItems"].GetBool());
    std::vector<std::string> names;
    for (const auto& item : all["items"].GetArray()) names.push_back(Str(item, "name"));
    // Folders come first, then files. Names are sorted without regard to case, so "Alpha" precedes
    // "zeta" and "D.txt" falls between "c.txt" and "e.txt".
    EXPECT_EQ((std::vector<std::string>{"Alpha", "zeta", "a.txt", "b.txt", "c.txt", "D.txt", "e.txt"}), names);

    // Index 2 is the first file after the two folders, which is a.txt. Its content was its own
    // name, so its size is 5.
    const auto& file = all["items"][2];
    EXPECT_EQ(Id(server_->Find("alice", "/box/a.txt")->ref), Str(file, "ref"));
    EXPECT_FALSE(Str(file, "dbid").empty());
    EXPECT_EQ("content", Str(file, "type"));
    EXPECT_EQ(5, file["size"].GetInt64());
    EXPECT_FALSE(Str(file, "ver").empty());
    // All permission bits are true for the owner's own file.
    for (const char* bit : {"ch", "c", "w", "d", "down"}) EXPECT_TRUE(file["perm"][bit].GetBool()) << bit;
    EXPECT_TRUE(IsServerDate(Str(file, "created"))) << Str(file, "created");
    EXPECT_TRUE(IsServerDate(Str(file, "modified")));
    EXPECT_EQ("alice", Str(file["creator"], "name"));
    EXPECT_FALSE(Str(file["modifier"], "dname").empty());
    EXPECT_TRUE(file["comment"].IsInt());
    EXPECT_EQ("folder", Str(all["items"][0], "type"));
    EXPECT_EQ("box", Str(all["metadata"], "name"));
    ASSERT_EQ(1u, all["parents"].Size());
    EXPECT_EQ(Id(home_), Str(all["parents"][0], "ref"));
    EXPECT_FALSE(all["parents"][0]["collaborated"].GetBool());

    // `pos` is a 1-based page number. With size 3, page 2 holds items 4 to 6 (b, c, D), page 3
    // only e, and page 4 is empty, with no more items. `totalRecords` stays 7 on every page.
    struct Page {
        int size, pos;
        std::vector<std::string> names;
        bool more;
    } pages[] = {{3, 1, {"Alpha", "zeta", "a.txt"}, true},
                 {3, 2, {"b.txt", "c.txt", "D.txt"}, true},
                 {3, 3, {"e.txt"}, false},
                 {3, 4, {}, false},
                 {7, 1, {"Alpha", "zeta", "a.txt", "b.txt", "c.txt", "D.txt", "e.txt"}, false}};
    for (const Page& p : pages) {
        auto doc = Ok(Get("/dravik/appw/new/list/" + Id(box) + "?size=" + std::to_string(p.size) +
                              "&pos=" + std::to_string(p.pos),
                          cookie_));
        std::vector<std::string> got;
        for (const auto& item : doc["items"].GetArray()) got.push_back(Str(item, "name"));
        EXPECT_EQ(p.names, got) << p.size << "/" << p.pos;
        EXPECT_EQ(p.more, doc["hasMoreItems"].GetBool()) << p.size << "/" << p.pos;
        EXPECT_EQ(7, doc["totalRecords"].GetInt());
    }
    // A non-numeric size is refused with 400.
    EXPECT_EQ(400, Get("/dravik/appw/new/list/" + Id(box) + "?size=x&pos=1", cookie_)->status);
}

TEST_F(CallsTest, ClientListsFilesRootsAndNotOtherAccounts) {
    const std::string file = server_->PutFile("alice", "/f/one.txt", "1");
    // Listing a file gives its own metadata, no items, and two parents: /f and the home folder.
    auto self = Ok(Get("/dravik/appw/new/list/" + Id(file), cookie_));
    EXPECT_EQ("one.txt", Str(self["metadata"], "name"));
    EXPECT_EQ(0u, self["items"].Size());
    EXPECT_EQ(2u, self["parents"].Size());

    auto home = Ok(Get("/dravik/appw/new/list/" + Id(home_), cookie_));
    // The home folder allows creation but not deletion.
    EXPECT_TRUE(home["metadata"]["perm"]["c"].GetBool());  // new folders and uploads allowed
    EXPECT_FALSE(home["metadata"]["perm"]["d"].GetBool());
    EXPECT_EQ(1u, home["items"].Size());

    server_->Remove("alice", "/f");
    // After removal /f sits in the recycle bin, where it may be deleted but not written.
    auto bin = Ok(Get("/dravik/appw/new/list/" + Id(trash_), cookie_));
    ASSERT_EQ(1u, bin["items"].Size());
    EXPECT_EQ("f", Str(bin["items"][0], "name"));
    EXPECT_TRUE(bin["items"][0]["perm"]["d"].GetBool());
    EXPECT_FALSE(bin["items"][0]["perm"]["w"].GetBool());

    const std::string bobs = server_->PutFile("bob", "/secret.txt", "s");
    // Another account's item, and an id that does not exist, both answer 404.
    EXPECT_EQ(404, Get("/dravik/appw/new/list/" + Id(bobs), cookie_)->status);
    EXPECT_EQ(404, Get("/dravik/api/node/" + PathRef(bobs) + "/content", cookie_)->status);
    EXPECT_EQ(404, Get("/dravik/appw/new/list/nosuchid", cookie_)->status);
}

TEST_F(CallsTest, GroupListingsShowCollaborationAndPublicGroups) {
    server_->AddGroup("Sales", false, {"alice", "bob"});
    // Lists the account's own team group along with the group it was added to.
    auto team = Ok(Get("/dravik/app/collaborateManage?isApp2=true&size=-1", cookie_));
    ASSERT_TRUE(team.IsArray());
    std::set<std::string> names;
    for (const auto& g : team.GetArray()) {
        names.insert(Str(g, "name"));
        EXPECT_EQ("folder", Str(g, "type"));
        EXPECT_FALSE(Str(g["creator"], "dname").empty());
    }
    EXPECT_EQ((std::set<std::string>{"Team alice", "Sales"}), names);

    auto pub = Ok(Get("/dravik/app/collaborateManage?public=true&isApp2=true&size=-1", cookie_));
    ASSERT_EQ(1u, pub.Size());
    const std::string groupId = Str(pub[0], "ref");
    auto inside = Ok(Get("/dravik/appw/new/list/" + groupId, cookie_));
    EXPECT_EQ("Public", Str(inside["metadata"], "name"));
    // The destination is a full reference built from the group id taken from the public listing.
    auto created = Ok(PostJson("/dravik/file/appcreateFolder", cookie_,
                               R"({"alf_destination":"workspace://SpacesStore/)" + groupId +
                                   R"(","prop_cm_name":"shared","prop_cm_title":"","prop_cm_description":""})"));
    auto listed = Ok(Get("/dravik/appw/new/list/" + Id(Str(created[0], "nodeRef")), cookie_));
    EXPECT_TRUE(listed["parents"][0]["collaborated"].GetBool());
}

// ---- folders, rename, copy, move, delete, restore ----------------------------------------

std::string FolderBody(const std::string& destination, const std::string& name) {
    return R"({"alf_destination":")" + destination + R"(","prop_cm_name":")" + name +
           R"(","prop_cm_title":"","prop_cm_description":""})";
}

TEST_F(CallsTest, ClientCreatesNestedFoldersAndGetsEveryLevel) {
    // A name with slashes asks for three levels. The reply holds one entry per level in order, and
    // each level's `parent` is the reference of the level before it.
    auto levels = Ok(PostJson("/dravik/file/appcreateFolder", cookie_, FolderBody(home_, "x/y/z")));
    ASSERT_TRUE(levels.IsArray());
    ASSERT_EQ(3u, levels.Size());
    std::string parent = home_;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(std::string(1, "xyz"[i]), Str(levels[i], "name"));
        EXPECT_EQ(parent, Str(levels[i], "parent"));
        EXPECT_TRUE(IsServerDate(Str(levels[i], "modified")));
        parent = Str(levels[i], "nodeRef");
    }
    EXPECT_EQ(server_->Find("alice", "/x/y/z")->ref, parent);

    // Existing levels are found, missing ones made; a file in the way refuses everything.
    auto again = Ok(PostJson("/dravik/file/appcreateFolder", cookie_, FolderBody(home_, "X/y/w")));
    ASSERT_EQ(3u, again.Size());
    EXPECT_EQ(Str(levels[1], "nodeRef"), Str(again[1], "nodeRef"));
    server_->PutFile("alice", "/file", "f");
    // A file already named "file" blocks the path: 409, and nothing is created under it.
    auto blocked = PostJson("/dravik/file/appcreateFolder", cookie_, FolderBody(home_, "file/sub"));
    EXPECT_EQ(409, blocked->status);
    EXPECT_FALSE(server_->Find("alice", "/file/sub"));
}

TEST_F(CallsTest, SyncCreatesAFolderAndRefusesBadNames) {
    auto made = Ok(PostJson("/dravik/file/createFolder", cookie_, FolderBody(home_, "new")));
    EXPECT_NE(std::string::npos, Str(made, "message").find("Success"));
    EXPECT_EQ(server_->Find("alice", "/new")->ref, Str(made, "persistedObject"));
    // "NEW" finds the existing "new" folder and answers with its reference. A file holding the
    // name, as at the next step, is a 409 instead.
    auto same = Ok(PostJson("/dravik/file/createFolder", cookie_, FolderBody(home_, "NEW")));
    EXPECT_EQ(Str(made, "persistedObject"), Str(same, "persistedObject"));

    server_->PutFile("alice", "/taken.txt", "t");
    EXPECT_EQ(409, PostJson("/dravik/file/createFolder", cookie_, FolderBody(home_, "TAKEN.txt"))->status);
    // Empty, dot names, either slash, and control characters are refused with 400.
    for (const char* bad : {"", ".", "..", "a/b", R"(a\\b)", R"(tab\t)", R"(nul\u0000)", R"(\u001f)"})
        EXPECT_EQ(400, PostJson("/dravik/file/createFolder", cookie_, FolderBody(home_, bad))->status) << bad;
    EXPECT_EQ(400, PostJson("/dravik/file/createFolder", cookie_, FolderBody("not-a-ref", "ok"))->status);
    // Only /new and /taken.txt exist, so none of the refused calls added anything.
    EXPECT_EQ(2u, server_->Tree("alice").size());
}

TEST_F(CallsTest, RenameAnswersBothProgramsAndKeepsNamesUniqueIgnoringCase) {
    const std::string ref = server_->PutFile("alice", "/a.txt", "a");
    server_->PutFile("alice", "/b.txt", "b");
    auto renamed = Ok(PostJson("/dravik/file/change/" + PathRef(ref), cookie_, R"({"prop_cm_name":"c.txt"})"));
    EXPECT_NE(std::string::npos, Str(renamed, "msg").find("Successfully"));
    EXPECT_EQ("c.txt", Str(renamed, "name"));
    EXPECT_EQ(ref, Str(renamed, "nodeRef"));
    EXPECT_EQ(home_, Str(renamed, "parent"));
    EXPECT_TRUE(IsServerDate(Str(renamed, "modified")));
    // "B.TXT" collides with "b.txt" without regard to case.
    EXPECT_EQ(409, PostJson("/dravik/file/change/" + PathRef(ref), cookie_, R"({"prop_cm_name":"B.TXT"})")->status);
    // A change of case on the item's own name is allowed. The item is then found as /C.txt under
    // either spelling.
    Ok(PostJson("/dravik/file/change/" + PathRef(ref), cookie_, R"({"prop_cm_name":"C.txt"})"));
    EXPECT_EQ(ref, server_->Find("alice", "/C.txt")->ref);
    EXPECT_EQ("/C.txt", server_->Find("alice", "/c.txt")->path);
    // Letters beyond ASCII compare without case too.
    server_->PutFile("alice", "/\xC3\x84pfel", "apples");
    EXPECT_EQ(409, PostJson("/dravik/file/change/" + PathRef(ref), cookie_, "{\"prop_cm_name\":\"\xC3\xA4PFEL\"}")->status);
    // The home folder cannot be renamed (403).
    EXPECT_EQ(403, PostJson("/dravik/file/change/" + PathRef(home_), cookie_, R"({"prop_cm_name":"x"})")->status);
    EXPECT_EQ(404, PostJson("/dravik/file/change/workspace://SpacesStore/" + Id(ref), cookie_,
                            R"({"prop_cm_name":"x"})")
                       ->status);
}

std::string TransferBody(const std::string& source, const std::string& parent) {
    // One reference in `nodeRefs`. `parentId` names the item's current parent.
    return R"({"nodeRefs":[")" + source + R"("],"parentId":")" + parent + R"("})";
}

TEST_F(CallsTest, CopyDuplicatesASubtreeAndMoveRelocatesIt) {
    const std::string src = server_->MakeFolder("alice", "/src");
    server_->PutFile("alice", "/src/in/a.txt", "payload");
    const std::string dst = server_->MakeFolder("alice", "/dst");

    // Copies /src into /dst. The copy gets a new reference, and so does every item inside it.
    auto copied = Ok(PostJson("/dravik/file/copy/" + PathRef(dst), cookie_, TransferBody(src, home_)));
    EXPECT_TRUE(copied["overallSuccess"].GetBool());
    ASSERT_EQ(1u, copied["results"].Size());
    EXPECT_TRUE(copied["results"][0]["success"].GetBool());
    const std::string copyRef = Str(copied["results"][0], "nodeRef");
    EXPECT_NE(src, copyRef);
    EXPECT_EQ(copyRef, server_->Find("alice", "/dst/src")->ref);
    EXPECT_EQ("payload", server_->Find("alice", "/dst/src/in/a.txt", true)->content);
    EXPECT_NE(server_->Find("alice", "/src/in/a.txt")->ref, server_->Find("alice", "/dst/src/in/a.txt")->ref);

    // The same copy again collides in /dst, and copying into home collides with /src itself (409).
    // Copying into its own child, or moving into itself, is a 400.
    EXPECT_EQ(409, PostJson("/dravik/file/copy/" + PathRef(dst), cookie_, TransferBody(src, home_))->status);
    EXPECT_EQ(409, PostJson("/dravik/file/copy/" + PathRef(home_), cookie_, TransferBody(src, home_))->status);
    const std::string inner = server_->Find("alice", "/src/in")->ref;
    EXPECT_EQ(400, PostJson("/dravik/file/copy/" + PathRef(inner), cookie_, TransferBody(src, home_))->status);
    EXPECT_EQ(400, PostJson("/dravik/file/move/" + PathRef(src), cookie_, TransferBody(src, home_))->status);

    // Moving keeps the reference.
    auto moved = Ok(PostJson("/dravik/file/move/" + PathRef(dst), cookie_, TransferBody(inner, src)));
    EXPECT_EQ(inner, Str(moved["results"][0], "nodeRef"));
    EXPECT_EQ(inner, server_->Find("alice", "/dst/in")->ref);
    EXPECT_FALSE(server_->Find("alice", "/src/in"));
    // /src/IN takes the name "in" without regard to case, so moving "in" back is a 409.
    server_->MakeFolder("alice", "/src/IN");
    EXPECT_EQ(409, PostJson("/dravik/file/move/" + PathRef(src), cookie_, TransferBody(inner, dst))->status);
    // A `nodeRefs` that is not an array is a 400.
    EXPECT_EQ(400, PostJson("/dravik/file/move/" + PathRef(dst), cookie_, R"({"nodeRefs":"x"})")->status);
}

std::string RefsBody(const char* key, const std::vector<std::string>& refs, const std::string& parent) {
    // For example, ("nodeRef", {"a","b"}, "p") gives `{"nodeRef":["a","b"],"parentId":"p"}`. An
    // empty parent omits `parentId`, as the restore calls do.
    std::string body = std::string("{\"") + key + "\":[";
    for (std::size_t i = 0; i < refs.size(); ++i) body += (i ? ",\"" : "\"") + refs[i] + "\"";
    body += "]";
    if (!parent.empty()) body += ",\"parentId\":\"" + parent + "\"";
    return body + "}";
}

TEST_F(CallsTest, DeleteMovesToTheRecycleBinAndRestoreBringsItBack) {
    const std::string file = server_->PutFile("alice", "/keep/a.txt", "a");
    const std::string folder = server_->Find("alice", "/keep")->ref;
    const std::string other = server_->PutFile("alice", "/b.txt", "b");

    // Two items from different folders go to the bin in one call. The listing then shows only the
    // folder /keep, now empty.
    auto deleted = Ok(PostJson("/dravik/file/delete", cookie_, RefsBody("nodeRef", {file, other}, home_)));
    EXPECT_NE(std::string::npos, Str(deleted, "msg").find("success"));
    EXPECT_FALSE(server_->Find("alice", "/keep/a.txt"));
    EXPECT_EQ(2u, server_->Trash("alice").size());
    auto listing = Ok(Get("/dravik/allChildNodes", cookie_));
    EXPECT_EQ(1u, listing.Size());  // only /keep

    // The original folder is there: a.txt goes back into it, with its reference.
    auto restored = Ok(PostJson("/dravik/file/untrashes", cookie_, RefsBody("nodeRef", {file}, "")));
    EXPECT_NE(std::string::npos, Str(restored, "msg").find("success"));
    EXPECT_EQ(file, server_->Find("alice", "/keep/a.txt")->ref);

    // The original folder is gone: the item comes back to the home folder.
    Ok(PostJson("/dravik/file/delete", cookie_, RefsBody("nodeRef", {folder}, home_)));
    // A new /b.txt holds the name, so restoring the old one is a 409. Once that file is removed,
    // the old content "b" comes back.
    server_->PutFile("alice", "/b.txt", "new b");
    EXPECT_EQ(409, PostJson("/dravik/file/untrashes", cookie_, RefsBody("nodeRef", {other}, ""))->status);
    server_->Remove("alice", "/b.txt", true);
    Ok(PostJson("/dravik/file/untrashes", cookie_, RefsBody("nodeRef", {other}, "")));
    EXPECT_EQ("b", server_->Find("alice", "/b.txt", true)->content);

    // Deleting in the recycle bin deletes for good; the folder's content goes with it.
    Ok(PostJson("/dravik/file/delete", cookie_, RefsBody("nodeRef", {folder}, trash_)));
    EXPECT_TRUE(server_->Trash("alice").empty());
    // `other` was already restored, so it is not in the bin (400), while the folder is gone
    // entirely (404).
    EXPECT_EQ(400, PostJson("/dravik/file/untrashes", cookie_, RefsBody("nodeRef", {other}, ""))->status);
    EXPECT_EQ(404, PostJson("/dravik/file/untrashes", cookie_, RefsBody("nodeRef", {folder}, ""))->status);

    // What is gone already is refused with 400 (the sync program counts that as done).
    EXPECT_EQ(400, PostJson("/dravik/file/delete", cookie_, RefsBody("nodeRef", {folder}, home_))->status);
    // The home folder cannot be deleted (403), and a `nodeRef` that is not an array is a 400.
    EXPECT_EQ(403, PostJson("/dravik/file/delete", cookie_, RefsBody("nodeRef", {home_}, home_))->status);
    EXPECT_EQ(400, PostJson("/dravik/file/delete", cookie_, R"({"nodeRef":"x","parentId":"y"})")->status);
}

TEST_F(CallsTest, DeletingAFolderWithItsChildSelectedKeepsTheChildInTheFolder) {
    const std::string child = server_->PutFile("alice", "/d/c.txt", "c");
    const std::string folder = server_->Find("alice", "/d")->ref;
    // Both the child and its folder are in one delete. Restoring only the folder brings the child
    // back inside it, with its reference.
    Ok(PostJson("/dravik/file/delete", cookie_, RefsBody("nodeRef", {child, folder}, home_)));
    Ok(PostJson("/dravik/file/untrashes", cookie_, RefsBody("nodeRef", {folder}, "")));
    EXPECT_EQ(child, server_->Find("alice", "/d/c.txt")->ref);
}

// ---- upload and download ------------------------------------------------------------------

TEST_F(CallsTest, SyncUploadThenDownloadGivesTheSameBytes) {
    std::string content(100000, '\0');
    // 7 is odd, so `i*7+3` taken modulo 256 runs through all 256 byte values. The content
    // therefore includes zero bytes and CR and LF.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + 3);
    const std::string docs = server_->MakeFolder("alice", "/docs");

    // The leading `/` of the relative path is dropped from the item's name.
    auto res = SyncUpload(docs, "", "/report.doc", content);
    auto reply = Ok(res);
    const std::string ref = Str(reply, "nodeRef");
    EXPECT_EQ("report.doc", Str(reply, "name"));
    EXPECT_EQ(docs, Str(reply, "parent"));
    EXPECT_TRUE(IsServerDate(Str(reply, "modified")));
    EXPECT_EQ(content, Download(ref));
    EXPECT_EQ(Md5Upper(content), server_->Find("alice", "/docs/report.doc")->checksum);
    EXPECT_EQ(static_cast<std::int64_t>(content.size()), server_->Find("alice", "/docs/report.doc")->size);

    // New content for the item: same reference, new bytes.
    auto update = Ok(SyncUpload(docs, ref, "/report.doc", "v2"));
    EXPECT_EQ(ref, Str(update, "nodeRef"));
    EXPECT_EQ("v2", Download(ref));

    // A quote in the name arrives percent-encoded, as the sync program and browsers send it.
    auto quoted = Ok(SyncUpload(docs, "", "/say %22hi%22.txt", "q"));
    EXPECT_EQ("say \"hi\".txt", Str(quoted, "name"));
    EXPECT_EQ("q", Download(Str(quoted, "nodeRef")));

    // The streamed upload carries the cookie only in the form; an empty file is fine.
    auto empty = Ok(SyncUpload(home_, "", "/empty.txt", "", false));
    EXPECT_EQ("", Download(Str(empty, "nodeRef")));
    EXPECT_EQ(Md5Upper(""), server_->Find("alice", "/empty.txt")->checksum);
}

// Another user's write tells what it replaced as it stood at that moment: an upload that
// came after that user's look at the file (the soak judges its losses by this).
TEST_F(CallsTest, AnotherUsersWriteTellsWhatItReplaced) {
    const std::string ref = server_->PutFile("alice", "/n.txt", "first");
    // A copy taken before the upload. It still reads "first" after later writes.
    const auto looked = server_->Find("alice", "/n.txt", true);
    ASSERT_TRUE(looked);
    Ok(SyncUpload(home_, ref, "/n.txt", "uploaded after the look"));
    std::optional<TreeEntry> replaced;
    // `replaced` receives the entry as it stood just before this write, which is the uploaded
    // content, not the content seen at the look.
    EXPECT_EQ(ref, server_->PutFile("alice", "/n.txt", "the other user's", &replaced));
    ASSERT_TRUE(replaced);
    EXPECT_EQ("first", looked->content);
    EXPECT_EQ("uploaded after the look", replaced->content);
    EXPECT_EQ("/n.txt", replaced->path);
    EXPECT_EQ(ref, replaced->ref);
    EXPECT_EQ("the other user's", server_->Find("alice", "/n.txt", true)->content);
    // A new file replaces nothing.
    server_->PutFile("alice", "/docs/new.txt", "new", &replaced);
    EXPECT_FALSE(replaced);
}

TEST_F(CallsTest, UploadRefusesMismatchedDigestsBadNamesAndFolders) {
    // A digest of other bytes, a bare "/", a backslash in the name, and a destination that is not
    // a reference are all refused with 400.
    EXPECT_EQ(400, SyncUpload(home_, "", "/x.txt", "abc", true, Md5Upper("abd"))->status);
    EXPECT_EQ(400, SyncUpload(home_, "", "/", "abc")->status);
    EXPECT_EQ(400, SyncUpload(home_, "", "/a\\b", "abc")->status);
    EXPECT_EQ(400, SyncUpload("nonsense", "", "/x.txt", "abc")->status);
    server_->MakeFolder("alice", "/dir");
    // The folder /dir holds the name "DIR" without regard to case (409). Updating the folder's
    // reference with file content is a 400.
    EXPECT_EQ(409, SyncUpload(home_, "", "/DIR", "abc")->status);
    EXPECT_EQ(400, SyncUpload(home_, server_->Find("alice", "/dir")->ref, "/dir", "abc")->status);
    // Only /dir exists, so none of the refused uploads stored anything.
    EXPECT_EQ(1u, server_->Tree("alice").size());
    // The lower-case form of the right digest is the same digest.
    std::string lower = Md5Upper("abc");
    // Lower-cases the correct digest. The server must compare digests without regard to case.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(200, SyncUpload(home_, "", "/x.txt", "abc", true, lower)->status);
}

// libcurl write callback. It appends each block to the string and returns the full count, since
// any other count makes libcurl abort the transfer.
size_t CollectBody(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

TEST_F(CallsTest, ClientUploadThroughLibcurlThenDownloadGivesTheSameBytes) {
    // As the client builds it: its header list with the cookie, and the form fields cookie,
    // destination and Filedata (no MD5). Two megabytes make libcurl ask for 100-continue;
    // the second round sends the body in chunks.
    std::string content(2 * 1024 * 1024 + 17, 'x');
    for (std::size_t i = 0; i < content.size(); i += 4096) content[i] = static_cast<char>(i / 4096);
    for (const bool chunked : {false, true}) {
        const std::string name = chunked ? "chunked.bin" : "big.bin";
        CURL* curl = curl_easy_init();
        ASSERT_NE(nullptr, curl);
        curl_mime* mime = curl_mime_init(curl);
        const auto field = [&](const char* fieldName, const std::string& value) {
            curl_mimepart* part = curl_mime_addpart(mime);
            curl_mime_name(part, fieldName);
            curl_mime_data(part, value.data(), value.size());
            return part;
        };
        field("cookie", cookie_);
        field("destination", home_);
        // Naming a file on the Filedata part makes it a file part, and the server names the new
        // item after it.
        curl_mime_filename(field("Filedata", content), name.c_str());
        curl_slist* headers = nullptr;
        std::vector<std::string> lines = {"Accept:application/json, text/javascript, */*; q=0.01",
                                          "Connection:keep-alive", "Cookie:" + cookie_,
                                          "Host:127.0.0.1:" + std::to_string(server_->Port()),
                                          "Origin:127.0.0.1:" + std::to_string(server_->Port()) + "/dravik",
                                          "X-Requested-With:XMLHttpRequest"};
        // The extra header makes libcurl send the second body in chunks.
        if (chunked) lines.push_back("Transfer-Encoding: chunked");
        for (const std::string& h : lines) headers = curl_slist_append(headers, h.c_str());
        std::string body;
        const std::string url = server_->BaseUrl() + "/upload";
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        // Keeps libcurl from using signals, as it should when used from threaded programs.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        const CURLcode code = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // Freed before the ASSERTs, which return early on failure and would otherwise skip the
        // cleanup.
        curl_slist_free_all(headers);
        curl_mime_free(mime);
        curl_easy_cleanup(curl);
        ASSERT_EQ(CURLE_OK, code);
        ASSERT_EQ(200, status) << body;

        auto reply = ParseJson(body);
        EXPECT_EQ(name, Str(reply, "name"));
        EXPECT_EQ(home_, Str(reply, "parent"));
        EXPECT_TRUE(IsServerDate(Str(reply, "modified")));
        EXPECT_EQ(content, Download(Str(reply, "nodeRef")));
        EXPECT_EQ(Md5Upper(content), server_->Find("alice", "/" + name)->checksum);
    }
    // The server logged both uploads: the first carried `Expect: 100-continue`, the second chunked
    // transfer encoding.
    const auto logged = server_->Requests("upload");
    ASSERT_EQ(2u, logged.size());
    EXPECT_EQ("100-continue", logged[0].Header("Expect"));
    EXPECT_EQ("chunked", logged[1].Header("Transfer-Encoding"));
}

TEST_F(CallsTest, DownloadOfAFolderOrAMalformedReferenceFails) {
    const std::string folder = server_->MakeFolder("alice", "/f");
    // A folder has no content (400). The id form instead of `PathRef` is not found (404).
    EXPECT_EQ(400, Get("/dravik/api/node/" + PathRef(folder) + "/content", cookie_)->status);
    EXPECT_EQ(404, Get("/dravik/api/node/" + Id(folder) + "/content", cookie_)->status);
}

// ---- bodies that are not JSON -------------------------------------------------------------

TEST_F(CallsTest, InvalidJsonBodiesAre400AndChangeNothing) {
    const std::string ref = server_->PutFile("alice", "/a.txt", "a");
    const std::string paths[] = {"/dravik/file/createFolder",
                                 "/dravik/file/appcreateFolder",
                                 "/dravik/file/copy/" + PathRef(home_),
                                 "/dravik/file/move/" + PathRef(home_),
                                 "/dravik/file/delete",
                                 "/dravik/file/untrashes",
                                 "/dravik/file/change/" + PathRef(ref)};
    // A name with an unescaped quote, as the programs would send it, among other breakage.
    const std::string bodies[] = {R"({"prop_cm_name":"say "hi""})", "", "{", "[]", "{} trailing",
                                  std::string("{\"prop_cm_name\":\"\xFF\"}")};
    // Every route must refuse every body. The tree still holds only /a.txt under its original name
    // afterwards.
    for (const std::string& path : paths)
        for (const std::string& body : bodies)
            EXPECT_EQ(400, PostJson(path, cookie_, body)->status) << path << " " << body;
    EXPECT_EQ(1u, server_->Tree("alice").size());
    EXPECT_EQ("a.txt", server_->Find("alice", "/a.txt")->path.substr(1));
}

// ---- version page -------------------------------------------------------------------------

TEST_F(CallsTest, VersionPageAnnouncesTheVersionAfterAFullWidthColon) {
    server_->SetClientVersion("2.3.4", "installer bytes");
    auto page = http_->Get("/download.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(200, page->status);
    // The expected div text is given as raw UTF-8 bytes, followed directly by the version string.
    EXPECT_NE(std::string::npos,
              page->body.find("<div id=\"WindowsClientVersionInfo\">\xE6\xA3\x80\xE6\xB5\x8B\xE5\x88\xB0\xE6\x96\xB0"
                              "\xE7\x89\x88\xE6\x9C\xAC\xEF\xBC\x9A"
                              "2.3.4</div>"));
    // Serves exactly the bytes set by `SetClientVersion`.
    auto installer = http_->Get("/download/DravikClient.exe");
    ASSERT_TRUE(installer);
    EXPECT_EQ("installer bytes", installer->body);
}

// ---- many callers at once -------------------------------------------------------------------

TEST_F(CallsTest, ConcurrentCallsKeepOneConsistentTree) {
    // 8 threads each create folder t<n> and upload 10 files into it, each through its own client
    // and its own boundary.
    constexpr int kThreads = 8, kFiles = 10;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            httplib::Client client("127.0.0.1", server_->Port());
            const std::string folder = "t" + std::to_string(t);
            auto made = client.Post("/dravik/file/createFolder", httplib::Headers{{"Cookie", cookie_}},
                                    FolderBody(home_, folder), "application/json");
            // A failed folder call counts one failure and ends that thread, so its uploads are not
            // tried.
            if (!made || made->status != 200) {
                ++failures;
                return;
            }
            rapidjson::Document doc;
            doc.Parse(made->body.c_str());
            const std::string folderRef = doc["persistedObject"].GetString();
            for (int f = 0; f < kFiles; ++f) {
                // Content is "t<n>/<f>", so the final check can rebuild each file's content from
                // its path.
                const std::string content = folder + "/" + std::to_string(f);
                const std::string boundary = "------------------00000000000" + std::to_string(t);
                auto res = client.Post("/upload", httplib::Headers{{"Cookie", cookie_}},
                                       SyncUploadBody(boundary, cookie_, folderRef, "", Md5Upper(content),
                                                      "/f" + std::to_string(f), content),
                                       "multipart/form-data; boundary=" + boundary);
                if (!res || res->status != 200) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, failures.load());
    int files = 0;
    for (const TreeEntry& e : server_->Tree("alice", true)) {
        if (e.folder) continue;
        ++files;
        // For "/t3/f7" the first part gives "t3", and `rfind + 2` skips "/f" to give "7", which
        // yields "t3/7". The content must match that.
        EXPECT_EQ(e.path.substr(1, e.path.find('/', 1) - 1) + "/" + e.path.substr(e.path.rfind('/') + 2),
                  e.content);
    }
    // 8 × 10 = 80 files, so none were lost or doubled by the concurrent calls.
    EXPECT_EQ(kThreads * kFiles, files);
}

}  // namespace
}  // namespace tstest
