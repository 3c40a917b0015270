// The readers of the server's JSON replies, the request bodies, URL parts and headers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/core/HttpClient.h"

namespace {

// Prefix that ParseListing puts before each child's "ref": "id-report.final.pdf" comes back as
// kPrefix + "id-report.final.pdf". Parent refs are kept exactly as sent.
const std::string kPrefix = "workspace://SpacesStore/";

// One listing item; `extra` is spliced in before the closing brace, `drop` removes a key.
std::string Item(const std::string& name, const std::string& type = "content", const std::string& extra = "",
                 const std::string& drop = "") {
    // An ordered vector rather than a map keeps the emitted key order fixed and lets `drop` remove
    // exactly one key. Each value is already JSON text and is spliced in raw, so strings carry
    // their own quotes.
    std::vector<std::pair<std::string, std::string>> members = {
        {"dbid", "\"17\""},
        {"ref", "\"id-" + name + "\""},
        {"name", "\"" + name + "\""},
        {"type", "\"" + type + "\""},
        {"size", "1234"},
        {"ver", "\"1.0\""},
        {"perm", R"({"ch":true,"c":false,"w":true,"d":true,"down":true})"},
        {"created", "\"Thu Jan 01 08:00:00 CST 1970\""},
        {"creator", R"({"name":"ann","dname":"Ann"})"},
        {"modified", "\"Fri Mar 04 10:20:30 GMT 2016\""},
        {"modifier", R"({"name":"bob","dname":"Bob"})"},
        {"comment", "2"},
    };
    std::string out = "{";
    for (const auto& [key, value] : members) {
        if (key == drop) continue;
        // `out` starts as "{" (size 1), so a comma goes in only after a member has been written.
        // This holds even when `drop` removes the first key: dropping "dbid" makes "ref" the first
        // member, with no leading comma.
        if (out.size() > 1) out += ",";
        out += "\"" + key + "\":" + value;
    }
    // `extra` is raw member text and must be well formed. At most one key is dropped, so at least
    // eleven members come before it and the comma is always valid.
    if (!extra.empty()) out += "," + extra;
    return out + "}";
}

// Builds a whole listing document with a folder item named "Folder" as metadata, totalRecords 42
// and hasMoreItems true. `items` must be comma-joined item objects; an empty string gives an empty
// array.
std::string Listing(const std::string& items, const std::string& parents = "[]") {
    return R"({"metadata":)" + Item("Folder", "folder") + R"(,"parents":)" + parents +
           R"(,"totalRecords":42,"hasMoreItems":true,"items":[)" + items + "]}";
}

TEST(WebApiJsonTest, ListingItemsAreReadWithTheirPrefixNamesAndFlags) {
    CloudListing listing;
    // Four children and two parents: a name with several dots, a name with no dot, an item with
    // "oname" and two sharing flags, and a folder marked public.
    const std::string body =
        Listing(Item("report.final.pdf") + "," + Item("README") + "," +
                    Item("shown", "content", R"("oname":"original.txt","shared":true,"published":true)") + "," +
                    Item("Sub", "folder", R"("isPublicFile":true)"),
                R"([{"ref":"p1","name":"Team","collaborated":true},{"ref":"p2","name":"Docs","collaborated":false}])");
    ASSERT_TRUE(HttpClient::ParseListing(body, kPrefix, listing));
    EXPECT_EQ(listing.node.name, "Folder");
    EXPECT_TRUE(listing.node.IsFolder());
    EXPECT_EQ(listing.totalRecords, 42);
    // The JSON true of hasMoreItems is stored as the integer 1.
    EXPECT_EQ(listing.hasMoreItems, 1);
    ASSERT_EQ(listing.children.size(), 4u);

    const CloudNode& pdf = listing.children[0];
    EXPECT_EQ(pdf.nodeRef, kPrefix + "id-report.final.pdf");
    EXPECT_EQ(pdf.dbid, "17");
    // The extension starts at the last dot, so "report.final.pdf" gives ".pdf". The dotless
    // "README" and the folder both get "".
    EXPECT_EQ(pdf.extension, ".pdf");
    EXPECT_EQ(pdf.kindFlags, 0);
    EXPECT_EQ(pdf.size, 1234);
    EXPECT_EQ(pdf.version, "1.0");
    // In "perm", ch, w, d and down are true and c is false, so no kPermC bit is expected.
    EXPECT_EQ(pdf.permissionBits, kPermCh | kPermW | kPermD | kPermDown);
    EXPECT_EQ(pdf.commentCount, 2);
    EXPECT_EQ(pdf.creator.role, CloudNodeStamp::RoleCreator);
    EXPECT_EQ(pdf.creator.accountName, "ann");
    EXPECT_EQ(pdf.creator.displayName, "Ann");
    EXPECT_EQ(pdf.creator.time.year, 1970);
    EXPECT_EQ(pdf.creator.time.hour, 8);
    // The test expects the "CST" date to carry a UTC offset of 8 hours and the "GMT" date an
    // offset of 0.
    EXPECT_EQ(pdf.creator.time.utcOffsetHours, 8);
    EXPECT_EQ(pdf.modifier.role, CloudNodeStamp::RoleModifier);
    EXPECT_EQ(pdf.modifier.time.year, 2016);
    EXPECT_EQ(pdf.modifier.time.utcOffsetHours, 0);
    EXPECT_EQ(pdf.sharingFlags, 0);

    EXPECT_EQ(listing.children[1].extension, "");
    EXPECT_EQ(listing.children[2].name, "original.txt");  // "oname" wins
    EXPECT_EQ(listing.children[2].sharingFlags, kSharingShared | kSharingPublished);
    EXPECT_TRUE(listing.children[3].IsFolder());
    EXPECT_EQ(listing.children[3].extension, "");
    EXPECT_EQ(listing.children[3].sharingFlags, kSharingIsPublicFile);

    ASSERT_EQ(listing.parents.size(), 2u);
    EXPECT_EQ(listing.parents[0].nodeRef, "p1");  // unchanged, without the prefix
    EXPECT_EQ(listing.parents[0].name, "Team");
    // A parent with "collaborated":true gets kindFlags 2 and its name copied into spareText. A
    // false one gets 0 and an empty spareText.
    EXPECT_EQ(listing.parents[0].kindFlags, 2);
    EXPECT_EQ(listing.parents[0].spareText, "Team");
    EXPECT_EQ(listing.parents[1].kindFlags, 0);
    EXPECT_EQ(listing.parents[1].spareText, "");
}

TEST(WebApiJsonTest, AMissingOrMistypedKeyFailsTheWholeListing) {
    // Each case is one bad child in an otherwise valid listing: a required key dropped, a string
    // "shared", a string "size", a "perm" without "down", an unreadable "created" date, or the
    // non-object "42". A single bad child fails the whole parse rather than being skipped.
    const std::vector<std::string> broken = {
        Item("a", "content", "", "comment"),
        Item("a", "content", "", "size"),
        Item("a", "content", "", "perm"),
        Item("a", "content", "", "creator"),
        Item("a", "content", "", "ref"),
        Item("a", "content", "", "name"),
        Item("a", "content", "", "type"),
        Item("a", "content", R"("shared":"yes")"),
        R"({"dbid":"1","ref":"r","name":"a","type":"content","size":"12","ver":"1","perm":{"ch":true,"c":true,"w":true,"d":true,"down":true},"created":"Thu Jan 01 08:00:00 CST 1970","creator":{"name":"a","dname":"A"},"modified":"Thu Jan 01 08:00:00 CST 1970","modifier":{"name":"a","dname":"A"},"comment":0})",
        R"({"dbid":"1","ref":"r","name":"a","type":"content","size":1,"ver":"1","perm":{"ch":true,"c":true,"w":true,"d":true},"created":"Thu Jan 01 08:00:00 CST 1970","creator":{"name":"a","dname":"A"},"modified":"Thu Jan 01 08:00:00 CST 1970","modifier":{"name":"a","dname":"A"},"comment":0})",
        R"({"dbid":"1","ref":"r","name":"a","type":"content","size":1,"ver":"1","perm":{"ch":true,"c":true,"w":true,"d":true,"down":true},"created":"yesterday","creator":{"name":"a","dname":"A"},"modified":"Thu Jan 01 08:00:00 CST 1970","modifier":{"name":"a","dname":"A"},"comment":0})",
        "42",
    };
    for (const std::string& item : broken) {
        // A fresh listing for each case, so what an earlier parse left behind cannot affect this
        // result.
        CloudListing listing;
        EXPECT_FALSE(HttpClient::ParseListing(Listing(item), kPrefix, listing)) << item;
    }
    // Document-level failures: an empty body, non-JSON, an array root, metadata without item keys,
    // a body cut off by its first brace, a string totalRecords, a numeric hasMoreItems, a parent
    // without "collaborated", and invalid UTF-8 bytes inside a name.
    const std::vector<std::string> brokenDocuments = {
        "", "not json", "[]", R"({"metadata":{}})", Listing("").substr(1),
        R"({"metadata":)" + Item("F", "folder") + R"(,"parents":[],"totalRecords":"1","hasMoreItems":true,"items":[]})",
        R"({"metadata":)" + Item("F", "folder") + R"(,"parents":[],"totalRecords":1,"hasMoreItems":1,"items":[]})",
        R"({"metadata":)" + Item("F", "folder") + R"(,"parents":[{"ref":"p","name":"n"}],"totalRecords":1,"hasMoreItems":true,"items":[]})",
        "{\"metadata\":" + Item("bad\xff\xfe") + R"(,"parents":[],"totalRecords":1,"hasMoreItems":true,"items":[]})",
        // Nested deeper than any stack holds a recursive reader: refused, never a crash.
        std::string(200000, '['),
        R"({"metadata":)" + Item("F", "folder") + R"(,"parents":[],"totalRecords":1,"hasMoreItems":true,"items":)" +
            std::string(200000, '[') + std::string(200000, ']') + "}",
    };
    for (const std::string& body : brokenDocuments) {
        CloudListing listing;
        EXPECT_FALSE(HttpClient::ParseListing(body, kPrefix, listing)) << body;
    }
}

TEST(WebApiJsonTest, ItemsWhoseNamesCouldLeaveTheirFolderAreLeftOut) {
    CloudListing listing;
    const std::string body = Listing(Item("ok.txt") + "," + Item("..", "folder") + "," + Item(".") + "," +
                                     Item("a/b") + "," + Item("a\\\\b") + "," + Item("tab\\u0009name") + "," +
                                     Item("nul\\u0000name") + "," + Item("", "folder") + "," + Item("fine"));
    ASSERT_TRUE(HttpClient::ParseListing(body, kPrefix, listing));
    ASSERT_EQ(listing.children.size(), 2u);
    EXPECT_EQ(listing.children[0].name, "ok.txt");
    EXPECT_EQ(listing.children[1].name, "fine");
}

TEST(WebApiJsonTest, SafeServerNames) {
    // Dots are allowed unless the whole name is "." or "..". Non-ASCII UTF-8 and spaces are
    // accepted.
    for (const char* ok : {"a", "a.b", "...", "..a", "名前.txt", "a b"}) EXPECT_TRUE(IsSafeServerName(ok)) << ok;
    // No local length limit here: the name meets it where a local path is built.
    EXPECT_TRUE(IsSafeServerName(std::string(300, 'n')));
    // The NUL case is built with an explicit length of 3, so the embedded zero byte is part of the
    // name and not its end. DEL, newline and invalid UTF-8 are also refused.
    for (const std::string& bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                                   std::string("a\\b"), std::string("a\nb"), std::string("a\x7f"),
                                   std::string("a\0b", 3), std::string("bad\xff.txt")}) {
        EXPECT_FALSE(IsSafeServerName(bad));
    }
}

TEST(WebApiJsonTest, GroupRootsAreAnArrayOfItems) {
    CloudListing listing;
    // Seeded with one child so the size check proves ParseGroupRoots replaces children instead of
    // appending to them.
    listing.children.push_back(CloudNode());
    ASSERT_TRUE(HttpClient::ParseGroupRoots("[" + Item("Sales", "folder") + "]", kPrefix, listing));
    ASSERT_EQ(listing.children.size(), 1u);
    EXPECT_EQ(listing.children[0].name, "Sales");
    // The root must be an array, and a single item missing "ver" fails the call.
    EXPECT_FALSE(HttpClient::ParseGroupRoots("{}", kPrefix, listing));
    EXPECT_FALSE(HttpClient::ParseGroupRoots("[" + Item("a", "content", "", "ver") + "]", kPrefix, listing));
}

TEST(WebApiJsonTest, UserInfoGivesTheNodeReferencePrefix) {
    const std::string good =
        R"({"userName":"alice","email":"a@x","homeFolder":"workspace://SpacesStore/home1","formFolder":"f",)"
        R"("name":"Alice","trashesHome":"workspace://SpacesStore/trash1","quota":"10","sizeCurrent":"2",)"
        R"("ticket":"T","cmServerName":"srv"})";
    ServerUserInfo user;
    ASSERT_TRUE(HttpClient::ParseUserInfo(good, user));
    EXPECT_EQ(user.userName, "alice");
    EXPECT_EQ(user.name, "Alice");
    EXPECT_EQ(user.trashesHome, "workspace://SpacesStore/trash1");
    EXPECT_EQ(user.cmServerName, "srv");
    EXPECT_EQ(user.nodeRefPrefix, "workspace://SpacesStore/");

    std::string noSlash = good;
    noSlash.replace(noSlash.find("workspace://SpacesStore/home1"), 29, "home1");
    EXPECT_FALSE(HttpClient::ParseUserInfo(noSlash, user));
    std::string missing = good;
    // 8 is the length of "\"ticket\"" including both quotes. Renaming the key makes a required
    // member missing.
    missing.replace(missing.find("\"ticket\""), 8, "\"tocket\"");
    EXPECT_FALSE(HttpClient::ParseUserInfo(missing, user));
    // A login-failure reply that carries only "msg" is not user info.
    EXPECT_FALSE(HttpClient::ParseUserInfo(R"({"msg":"Wrong account or password"})", user));
}

TEST(WebApiJsonTest, ItemRepliesAndMessages) {
    CloudItem item;
    ASSERT_TRUE(HttpClient::ParseItemReply(
        R"({"name":"n.txt","nodeRef":"workspace://SpacesStore/9","parent":"workspace://SpacesStore/1","modified":"Thu Jan 01 08:00:00 CST 1970","msg":"x"})",
        item));
    EXPECT_EQ(item.name, "n.txt");
    EXPECT_EQ(item.nodeRef, "workspace://SpacesStore/9");
    // The reply's "parent" key fills parentRef; the extra "msg" member is ignored.
    EXPECT_EQ(item.parentRef, "workspace://SpacesStore/1");
    EXPECT_EQ(item.modified.year, 1970);
    // An unreadable date is ignored; a missing one is not.
    EXPECT_TRUE(HttpClient::ParseItemReply(R"({"name":"n","nodeRef":"r","parent":"p","modified":"?"})", item));
    EXPECT_FALSE(HttpClient::ParseItemReply(R"({"name":"n","nodeRef":"r","parent":"p"})", item));

    std::string msg;
    ASSERT_TRUE(HttpClient::ParseReplyMessage(R"({"msg":"Delete success"})", msg));
    EXPECT_EQ(msg, "Delete success");
    // Only the key "msg" is read, and a reply cut off mid-string fails.
    EXPECT_FALSE(HttpClient::ParseReplyMessage(R"({"message":"x"})", msg));
    EXPECT_FALSE(HttpClient::ParseReplyMessage(R"({"msg":"the reply ends here)", msg));
}

TEST(WebApiJsonTest, OnlyTheWordSuccessConfirms) {
    // Case and a trailing period do not matter, and "success" may lead or close the text.
    for (const char* yes : {"success", "Success", "Delete success", "Restore success", "SUCCESS.", "successfully deleted"})
        EXPECT_TRUE(HttpClient::IsSuccessMessage(yes)) << yes;
    // Merely containing "success" is not enough: "successor", "unsuccessful", a negation before
    // it, a qualifier after it ("success: no") or an error before it ("error, success") all fail.
    for (const char* no : {"", "unsuccessful", "not success", "Not successful", "partly failed",
                           "success: no", "injected fault", "successor", "error, success"})
        EXPECT_FALSE(HttpClient::IsSuccessMessage(no)) << no;
}

TEST(WebApiJsonTest, CreatedFoldersComeParentsFirst) {
    const std::string body =
        R"([{"name":"c","nodeRef":"C","parent":"B","modified":"Thu Jan 01 08:00:00 CST 1970"},)"
        R"("skipped",)"
        R"({"name":"a","nodeRef":"A","parent":"X","modified":"Thu Jan 01 08:00:00 CST 1970"},)"
        R"({"name":"b","nodeRef":"B","parent":"A","modified":"Thu Jan 01 08:00:00 CST 1970"}])";
    std::vector<CloudItem> created;
    // The non-object entry "skipped" is passed over. The result is ordered so each parent comes
    // before its children: A, whose parent X is not in the reply, then B under A, then C under B.
    ASSERT_TRUE(HttpClient::ParseCreatedFolders(body, created));
    ASSERT_EQ(created.size(), 3u);
    EXPECT_EQ(created[0].nodeRef, "A");
    EXPECT_EQ(created[1].nodeRef, "B");
    EXPECT_EQ(created[2].nodeRef, "C");
    EXPECT_EQ(created[2].parentRef, "B");

    // An object without "modified" fails the whole reply, and so does a root that is not an array.
    EXPECT_FALSE(HttpClient::ParseCreatedFolders(R"([{"name":"a","nodeRef":"A","parent":"X"}])", created));
    EXPECT_FALSE(HttpClient::ParseCreatedFolders(R"({"name":"a"})", created));

    // Entries caught in a cycle of parents are dropped.
    std::vector<CreatedFolderEntry> cyclic = {{"P", "Q", "p", {}}, {"Q", "P", "q", {}}, {"R", "Z", "r", {}}};
    const auto ordered = HttpClient::OrderParentsFirst(cyclic);
    ASSERT_EQ(ordered.size(), 1u);
    EXPECT_EQ(ordered[0].nodeRef, "R");
}

TEST(WebApiJsonTest, BodiesAreWrittenAsJson) {
    // Keys come in a fixed order and references keep the caller's order; an empty list still
    // writes "[]".
    EXPECT_EQ(HttpClient::DeleteBody("P", {"R1", "R2", "R3"}), R"({"nodeRef":["R1","R2","R3"],"parentId":"P"})");
    EXPECT_EQ(HttpClient::DeleteBody("P", {}), R"({"nodeRef":[],"parentId":"P"})");
    EXPECT_EQ(HttpClient::RestoreBody({"R1"}), R"({"nodeRef":["R1"]})");
    // The folder name "a/b" is written into the body as it is, with no name check here.
    EXPECT_EQ(HttpClient::CreateFolderBody("D", "a/b"),
              R"({"alf_destination":"D","prop_cm_name":"a/b","prop_cm_title":"","prop_cm_description":""})");
    // Quotes, back-slashes and control characters in names cannot break the body.
    EXPECT_EQ(HttpClient::RenameBody("say \"hi\"\\\n.txt"), R"({"prop_cm_name":"say \"hi\"\\\n.txt"})");
    // The quote and brace inside values are escaped, so they stay inside their strings and cannot
    // close the array or object.
    EXPECT_EQ(HttpClient::DeleteBody("\"}", {"\","}), R"({"nodeRef":["\","],"parentId":"\"}"})");
}

TEST(WebApiJsonTest, ReferencesBecomeEncodedPaths) {
    // The "://" becomes "/" and the rest is percent-encoded except "/": space gives %20, "?" gives
    // %3F, "#" gives %23. A string without "://" comes back unchanged.
    EXPECT_EQ(HttpClient::ReferencePath("workspace://SpacesStore/abc-123"), "workspace/SpacesStore/abc-123");
    EXPECT_EQ(HttpClient::ReferencePath("workspace://SpacesStore/a b?c#d"), "workspace/SpacesStore/a%20b%3Fc%23d");
    EXPECT_EQ(HttpClient::ReferencePath("plain"), "plain");
    // EncodePath encodes UTF-8 bytewise: ü gives %C3%BC, ":" gives %3A, and "/" is kept.
    EXPECT_EQ(HttpClient::EncodePath("x:y/ü"), "x%3Ay/%C3%BC");
}

TEST(WebApiHeadersTest, FixedHeaderListWithBodyFieldsOnlyForABody) {
    HttpClient http;
    // Without a body there are 10 fixed lines, written as "Name:value" with no space, and an empty
    // Cookie before any login.
    const std::vector<std::string> get = http.BuildHeaders(0);
    ASSERT_EQ(get.size(), 10u);
    EXPECT_EQ(get[0], "Accept:application/json, text/javascript, */*; q=0.01");
    EXPECT_EQ(get[3], "Connection:keep-alive");
    EXPECT_EQ(get[4], "Cookie:");
    for (const std::string& l : get) {
        EXPECT_NE(l.rfind("Content-Length:", 0), 0u) << l;
        EXPECT_NE(l.rfind("Content-Type:", 0), 0u) << l;
    }
    EXPECT_EQ(get[9], "X-Requested-With:XMLHttpRequest");

    // A nonzero length inserts Content-Length and Content-Type at positions 4 and 5. That makes 12
    // lines and moves Cookie and the lines after it down by two.
    const std::vector<std::string> post = http.BuildHeaders(25);
    ASSERT_EQ(post.size(), 12u);
    EXPECT_EQ(post[4], "Content-Length:25");
    EXPECT_EQ(post[5], "Content-Type:application/json");
}

TEST(WebApiCallsTest, NothingIsSentWithoutALoginAndTheErrorCodeIsReset) {
    HttpClient http;
    // 77 is preset so the check shows each call writes 0 into the error out-parameter instead of
    // leaving an earlier code.
    int error = 77;
    CloudListing listing;
    // Without a login, each call returns 0 without sending anything.
    EXPECT_EQ(http.EnumDirectory("x", 0, 0, listing, &error), 0);
    EXPECT_EQ(error, 0);
    error = 77;
    EXPECT_EQ(http.Delete("p", {"r"}, &error), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(http.GetLoginState(), 0);
    // Logout still reports 1 when no one is logged in, while GetLoginState reads 0.
    EXPECT_EQ(http.Logout(), 1);
}

}  // namespace
