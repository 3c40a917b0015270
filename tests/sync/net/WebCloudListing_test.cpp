// The server tree listing and the rules of building it.
#include <rapidjson/document.h>

#include "WebCloudFixture.h"
#include "sync/net/ServerReply.h"

namespace {

using nettest::Describe;
using nettest::Logged;
using nettest::WebCloudTest;
using testserver::Fault;
using testserver::FaultKind;

std::string Item(const std::string& type, const std::string& name, const std::string& ref,
                 const std::string& checksum = "AB") {
    return R"({"type":")" + type + R"(","nodeRef":")" + ref + R"(","name":")" + name + R"(","size":3,"checksum":")" +
           checksum + R"("})";
}
std::string File(const std::string& name, const std::string& ref) { return Item("content", name, ref); }
std::string Folder(const std::string& name, const std::string& ref) { return Item("folder", name, ref, ""); }

std::string Array(const std::vector<std::string>& items) {
    std::string text = "[";
    for (const std::string& item : items) text += (text.size() > 1 ? "," : "") + item;
    return text + "]";
}

// The listing puts files at two depths and an empty folder on the server, logs in and lists. Each
// server entry must then have a node with the same path, kind, size, checksum and ref.
TEST_F(WebCloudTest, TheListingMirrorsTheServerTree) {
    server.PutFile("alice", "/docs/a.txt", "hello");
    server.PutFile("alice", "/docs/sub/b.bin", nettest::Pattern(70000));
    server.MakeFolder("alice", "/empty");
    Login();
    // The listing needs the login made just above; a result of 1 means the tree was built.
    ASSERT_EQ(1, cloud.iListServerDirs(&checkpoint));
    // The listing request carries the cookie that the login stored.
    EXPECT_EQ(cloud.LoginCookie(), server.Requests("allChildNodes").at(0).Header("Cookie"));
    // The root node takes the home folder's ref, not the ref of any child.
    EXPECT_EQ(Home(), waiter.data->nodeRef);

    std::vector<std::string> expected;
    for (const testserver::TreeEntry& entry : server.Tree("alice")) {
        const FileNode* node = FindFileNodeByPath(&waiter, 0, entry.path);
        ASSERT_NE(nullptr, node) << entry.path;
        EXPECT_EQ(entry.path, NodePath(node, 2));
        // isFile is 0 for a folder and 1 for a file, so the server's folder flag maps to those two
        // values.
        EXPECT_EQ(entry.folder ? 0u : 1u, node->data->isFile) << entry.path;
        EXPECT_EQ(static_cast<std::uint64_t>(entry.size), node->data->size) << entry.path;
        EXPECT_EQ(entry.checksum, node->data->checksum) << entry.path;
        EXPECT_EQ(entry.ref, node->data->nodeRef) << entry.path;
    }
    // Describe gives one line per node, so equal counts mean the tree holds nothing beyond what
    // the server has.
    EXPECT_EQ(server.Tree("alice").size(), Describe(waiter).size());
}

TEST_F(WebCloudTest, AnEmptyHomeGivesAnEmptyTree) {
    // A stale child is put in first: a successful listing replaces the tree rather than merging
    // into it, so the child must be gone afterwards.
    waiter.InsertChild(SyncFileInfo("old"));
    Login();
    ASSERT_EQ(1, cloud.iListServerDirs(&checkpoint));
    EXPECT_TRUE(waiter.children.empty());
    EXPECT_EQ(Home(), waiter.data->nodeRef);
}

TEST_F(WebCloudTest, AFailedListingLeavesTheTreeAsItWas) {
    server.PutFile("alice", "/a.txt", "a");
    Login();
    ASSERT_EQ(1, cloud.iListServerDirs(&checkpoint));
    const std::vector<std::string> before = Describe(waiter);
    // A file is added after the snapshot, so a failed listing that still applied any part of its
    // reply would show up as a difference.
    server.PutFile("alice", "/b.txt", "b");

    // A 500 status fails the listing and is kept in LastStatus, but the login survives it.
    server.InjectFault(Fault{"allChildNodes", FaultKind::Status, 500});
    EXPECT_EQ(0, cloud.iListServerDirs(&checkpoint));
    EXPECT_EQ(500u, cloud.LastStatus());
    EXPECT_TRUE(cloud.LoggedIn());
    EXPECT_EQ(before, Describe(waiter));

    // The body is cut after 10 bytes; the listing fails and the tree stays as it was.
    Fault cut{"allChildNodes", FaultKind::CutBody};
    cut.bytes = 10;
    server.InjectFault(cut);
    EXPECT_EQ(0, cloud.iListServerDirs(&checkpoint));
    EXPECT_EQ(before, Describe(waiter));

    // A reply that is not JSON is taken for a lost login.
    server.InjectFault(Fault{"allChildNodes", FaultKind::InvalidJson});
    EXPECT_EQ(0, cloud.iListServerDirs(&checkpoint));
    EXPECT_FALSE(cloud.LoggedIn());
    EXPECT_TRUE(cloud.LoginCookie().empty());
    EXPECT_EQ(before, Describe(waiter));
}

// A listing far larger than the stretches its reader takes at a time is read whole as it
// arrives; one spoiled in a single item changes nothing and is taken for a lost login.
TEST_F(WebCloudTest, ALargeListingIsReadAsItArrives) {
    // The 3000 files are spread over folders by i % 30, so the tree holds 3000 files plus 30
    // folders /d0 to /d29, 3030 entries in all.
    constexpr int kFiles = 3000;
    for (int i = 0; i < kFiles; ++i) server.PutFile("alice", "/d" + std::to_string(i % 30) + "/f" + std::to_string(i), "x");
    Login();
    ASSERT_EQ(1, cloud.iListServerDirs(&checkpoint));
    EXPECT_EQ(server.Tree("alice").size(), Describe(waiter).size());
    EXPECT_EQ(static_cast<std::size_t>(kFiles + 30), Describe(waiter).size());
    const std::vector<std::string> before = Describe(waiter);

    server.PutFile("alice", "/zz-last.txt", "x");
    // Dropping the closing quote after the last entry's name breaks the JSON near the end. The
    // items read before it must not reach the tree.
    Fault spoiled{"allChildNodes", FaultKind::ReplaceInBody};
    spoiled.from = "/zz-last.txt\"";
    spoiled.to = "/zz-last.txt";
    server.InjectFault(spoiled);
    EXPECT_EQ(0, cloud.iListServerDirs(&checkpoint));
    EXPECT_FALSE(cloud.LoggedIn());
    EXPECT_EQ(before, Describe(waiter));
}

// "/d/d/.../d" with that many components.
std::string DeepPath(std::size_t components) {
    // DeepPath(3) gives "/d/d/d"; zero components give an empty string.
    std::string path;
    for (std::size_t i = 0; i < components; ++i) path += "/d";
    return path;
}

// Each case starts from a root holding one old child and runs through both builders. The
// parsed-document builder and the text reader must agree on result, tree and log line.
TEST_F(WebCloudTest, BuildingRules) {
    struct Case {
        const char* name;
        std::string reply;
        int result;
        std::vector<std::string> tree;  // expected; for failures the old tree stays
        const char* log;
    };
    // This is the Describe line of the pre-inserted child; a failing case must leave it exactly
    // so.
    const std::vector<std::string> old = {"/old/=keep"};
    // A success replaces the old child, and a failure (0) keeps it. For "/d/d/d.txt" the folders
    // "/d" and "/d/d" are created with empty refs although no record names them. A duplicate
    // folder record overwrites the first, while a case-only clash keeps the first name and drops
    // the clashing folder's contents: n3 goes, n4 stays.
    const std::vector<Case> cases = {
        {"folders may follow their contents", Array({File("/a/b.txt", "n1"), Folder("/a", "n2")}), 1,
         {"/a/=n2", "/a/b.txt=n1"}, ""},
        {"two folder elements: the second record wins", Array({Folder("/d", "n1"), Folder("/d", "n2")}), 1,
         {"/d/=n2"}, ""},
        {"names differing only in case: the first is kept", Array({File("/A.txt", "n1"), File("/a.txt", "n2")}), 1,
         {"/A.txt=n1"}, "differs only in case"},
        {"a clashing folder's contents go with it",
         Array({Folder("/Docs", "n1"), Folder("/docs", "n2"), File("/docs/x.txt", "n3"), File("/Docs/y.txt", "n4")}),
         1, {"/Docs/=n1", "/Docs/y.txt=n4"}, "differs only in case"},
        {"unsafe names are skipped",
         Array({File("/../up.txt", "u1"), File("/a/./b", "u2"), File("/back\\\\slash", "u3"),
                File("/ctl\\u0001.txt", "u4"), File("/\xFF.txt", "u5"), File("/fine.txt", "n1")}),
         1, {"/fine.txt=n1"}, "unsafe name skipped"},
        {"paths beyond the limits are skipped",
         Array({File(DeepPath(60000), "u1"), Folder(DeepPath(kMaxServerPathComponents + 1), "u2"),
                File("/" + std::string(kMaxServerPathBytes, 'n'), "u3"), File(DeepPath(3) + ".txt", "n1")}),
         1, {"/d/=", "/d/d/=", "/d/d/d.txt=n1"}, "path too long or too deep skipped"},
        {"other types are skipped", Array({Item("trash", "/t", "n1"), R"({"nodeRef":"n2"})", File("/f", "n3")}), 1,
         {"/f=n3"}, ""},
        {"a file never gets children", Array({File("/f", "n1"), File("/f/g.txt", "n2")}), 0, old, "文件列表项重复"},
        {"a file never takes a folder's name", Array({File("/f/g.txt", "n1"), File("/f", "n2")}), 0, old,
         "文件列表项重复"},
        {"a file element without checksum", Array({R"({"type":"content","nodeRef":"n","name":"/x","size":1})"}), 0,
         old, "文件列表项字段错误"},
        {"a name ending in '/'", Array({Folder("/a/", "n1")}), 0, old, "文件列表项路径名不正确"},
        {"an element that is not an object", Array({"3"}), 0, old, "文件列表项不正确"},
        {"a reply that is not an array", "{}", 0, old, "文件列表结果不正确"},
        {"an empty array", "[]", 1, {}, ""},
    };
    for (const Case& c : cases) {
        // The kept child is remade per case so that no case sees another case's tree.
        SyncFileInfo kept("old");
        kept.nodeRef = "keep";
        rapidjson::Document doc;
        // Every reply must parse, so the cases test the building rules and not the JSON syntax.
        doc.Parse(c.reply.c_str());
        ASSERT_FALSE(doc.HasParseError()) << c.name;
        // The listing's own path reads the reply's text one element at a time; it must build
        // what the whole document builds, with the same result and log.
        for (const bool fromText : {false, true}) {
            // A fresh root per reader keeps the two runs from sharing any nodes.
            FileNode built{SyncFileInfo("Waiter")};
            built.InsertChild(kept);
            LogCapture log;
            // The text reader gets the reply with a leading space and a trailing newline, so
            // whitespace around the array must be accepted.
            EXPECT_EQ(c.result, fromText ? cloud.BuildServerTreeFromText(" " + c.reply + "\n", &built, "")
                                         : cloud.BuildServerTree(doc, &built, ""))
                << c.name << fromText;
            EXPECT_EQ(c.tree, Describe(built)) << c.name << fromText;
            // An empty log string means the case checks no log line.
            if (*c.log != '\0') {
                EXPECT_TRUE(Logged(log.Lines(), c.log)) << c.name << fromText;
            }
            // On success the root's name is cleared and each direct child's parent points back to
            // the root.
            if (c.result == 1) {
                EXPECT_EQ("", built.data->name) << c.name;
                for (const auto& child : built.children) EXPECT_EQ(&built, child->parent) << c.name;
            }
        }
    }
}

// A listing may hold so many items of a few bytes that its text stays below the byte
// ceiling while the items would not fit in memory: past the item ceiling it is refused
// whole, by every reader, and told in the log. Every element counts, also those of a type
// the tree skips.
TEST_F(WebCloudTest, AListingPastTheItemCeilingIsRefused) {
    HttpTimeouts limits;
    // With the ceiling at 3, a listing of 3 elements passes and 4 are refused.
    limits.bounds.listingItemCeiling = 3;
    cloud.SetTimeouts(limits);
    struct Case {
        const char* name;
        std::vector<std::string> items;
        int result;
        std::vector<std::string> tree;  // expected; a refusal keeps the old tree
    };
    const std::vector<std::string> old = {"/old/=keep"};
    // The "skipped types count" case holds one file and three trash elements, which makes 4
    // elements and a refusal even though only one would enter the tree. The last case has 50
    // elements with no usable type.
    const std::vector<Case> cases = {
        {"at the ceiling", {File("/a", "n1"), File("/b", "n2"), Folder("/c", "n3")}, 1, {"/a=n1", "/b=n2", "/c/=n3"}},
        {"one past it", {File("/a", "n1"), File("/b", "n2"), File("/c", "n3"), File("/d", "n4")}, 0, old},
        {"skipped types count", {File("/a", "n1"), Item("trash", "/t1", "t1"), Item("trash", "/t2", "t2"),
                                 Item("trash", "/t3", "t3")}, 0, old},
        {"far past it", std::vector<std::string>(50, R"({"type":"x"})"), 0, old},
    };
    for (const Case& c : cases) {
        const std::string reply = Array(c.items);
        rapidjson::Document doc;
        doc.Parse(reply.c_str());
        ASSERT_FALSE(doc.HasParseError()) << c.name;
        for (const bool fromText : {false, true}) {
            FileNode built{SyncFileInfo("Waiter")};
            SyncFileInfo kept("old");
            kept.nodeRef = "keep";
            built.InsertChild(kept);
            LogCapture log;
            EXPECT_EQ(c.result, fromText ? cloud.BuildServerTreeFromText(reply, &built, "")
                                         : cloud.BuildServerTree(doc, &built, ""))
                << c.name << fromText;
            EXPECT_EQ(c.tree, Describe(built)) << c.name << fromText;
            // The refusal line is logged exactly when the result is 0, by both readers.
            EXPECT_EQ(c.result == 0, Logged(log.Lines(), "Server listing refused: it holds more than 3 items"))
                << c.name << fromText;
        }
    }
    // Too many items end the reading where they were found: what follows is not read, so
    // a text spoiled after them is still refused as too large, not as unreadable.
    const std::string four = Array({File("/a", "n1"), File("/b", "n2"), File("/c", "n3"), File("/d", "n4")});
    FileNode tree{SyncFileInfo("Waiter")};
    // Four items followed by ",<html>" give 0, not -1: reading stops at the fourth item, before
    // the junk.
    EXPECT_EQ(0, cloud.BuildServerTreeFromText(four.substr(0, four.size() - 1) + ",<html>", &tree, ""));
    // One item followed by the same junk gives -1, because the ceiling is not reached before the
    // unreadable bytes. This separates unreadable (-1) from refused (0).
    EXPECT_EQ(-1, cloud.BuildServerTreeFromText("[" + File("/a", "n") + ",<html>", &tree, ""));

    // The inventory's listing from the server: refused, the tree and the login as they
    // were, and a listing within the ceiling is taken again afterwards.
    server.PutFile("alice", "/a.txt", "a");
    Login();
    ASSERT_EQ(1, cloud.iListServerDirs(&checkpoint));
    const std::vector<std::string> before = Describe(waiter);
    // Three more files bring the home folder to 4 entries, one past the ceiling.
    for (const char* name : {"/b.txt", "/c.txt", "/d.txt"}) server.PutFile("alice", name, "x");
    LogCapture log;
    EXPECT_EQ(0, cloud.iListServerDirs(&checkpoint));
    EXPECT_TRUE(Logged(log.Lines(), "Server listing refused: it holds more than 3 items"));
    EXPECT_EQ(before, Describe(waiter));
    // Unlike an unreadable reply, a refusal keeps the login, and LastStatus stays 200.
    EXPECT_TRUE(cloud.LoggedIn());
    EXPECT_EQ(200u, cloud.LastStatus());
    // Raising the ceiling to 4 lets the same listing through: a.txt, b.txt, c.txt and d.txt.
    limits.bounds.listingItemCeiling = 4;
    cloud.SetTimeouts(limits);
    ASSERT_EQ(1, cloud.iListServerDirs(&checkpoint));
    EXPECT_EQ(4u, Describe(waiter).size());
}

// A reply that is not JSON anywhere (cut off, trailing bytes, a NUL inside) changes nothing
// and logs nothing of its elements, even where its first elements are sound.
TEST_F(WebCloudTest, ListingTextThatIsNotJsonChangesNothing) {
    const std::string sound = Array({File("/a.txt", "n1"), Folder("/d", "n2")});
    const std::vector<std::string> replies = {
        "", "<html>login</html>", sound.substr(0, sound.size() - 1), sound + "]", sound + " x",
        sound.substr(0, 10) + std::string(1, '\0') + sound.substr(10), "[" + File("/a.txt", "n1") + ",]",
    };
    for (const std::string& reply : replies) {
        FileNode tree{SyncFileInfo("Waiter")};
        SyncFileInfo kept("old");
        kept.nodeRef = "keep";
        tree.InsertChild(kept);
        LogCapture log;
        // Each reply gives -1, and the old child remains.
        EXPECT_EQ(-1, cloud.BuildServerTreeFromText(reply, &tree, "")) << reply;
        EXPECT_EQ((std::vector<std::string>{"/old/=keep"}), Describe(tree)) << reply;
        // Any log line must contain "Server Tree Populating", so no line about a single element
        // may be logged before the text is found unreadable.
        for (const std::string& line : log.Lines()) EXPECT_NE(line.find("Server Tree Populating"), std::string::npos) << line;
    }
}

TEST_F(WebCloudTest, DeeplyNestedRepliesAreReadWithoutRecursion) {
    rapidjson::Document doc;
    constexpr std::size_t kDepth = 1000000;
    // A million unclosed brackets fail to parse, while the balanced form parses.
    EXPECT_FALSE(webcloud::ParseReply(std::string(kDepth, '['), doc));
    ASSERT_TRUE(webcloud::ParseReply(std::string(kDepth, '[') + std::string(kDepth, ']'), doc));
    FileNode tree{SyncFileInfo("Waiter")};
    LogCapture log;
    // The outer array's only element is itself an array, so both builders reject it as an element
    // that is not an object and return 0.
    EXPECT_EQ(0, cloud.BuildServerTree(doc, &tree, ""));  // its element is no object
    EXPECT_TRUE(Logged(log.Lines(), "文件列表项不正确"));
    LogCapture again;
    EXPECT_EQ(0, cloud.BuildServerTreeFromText(std::string(kDepth, '[') + std::string(kDepth, ']'), &tree, ""));
    EXPECT_TRUE(Logged(again.Lines(), "文件列表项不正确"));
    // The unclosed text gives -1 from the text reader, like any unreadable reply.
    EXPECT_EQ(-1, cloud.BuildServerTreeFromText(std::string(kDepth, '['), &tree, ""));
}

TEST_F(WebCloudTest, ListingBelowAParentPath) {
    rapidjson::Document doc;
    // Under the parent "/p", the folder record "/p" gives the root its ref n0. "/P/a.txt" differs
    // only in case, yet lands as "/a.txt" below the root.
    doc.Parse(Array({Folder("/p", "n0"), File("/P/a.txt", "n1")}).c_str());
    FileNode tree{SyncFileInfo("p")};
    ASSERT_EQ(1, cloud.BuildServerTree(doc, &tree, "/p"));
    EXPECT_EQ("n0", tree.data->nodeRef);
    EXPECT_EQ((std::vector<std::string>{"/a.txt=n1"}), Describe(tree));

    doc.Parse(Array({File("/q/a.txt", "n1")}).c_str());
    // An item outside the parent path makes the build fail with 0.
    EXPECT_EQ(0, cloud.BuildServerTree(doc, &tree, "/p"));
}

}  // namespace
