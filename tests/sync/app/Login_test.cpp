#include "sync/app/Login.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/filefacts.h"
#include "platform/text.h"
#include "support/sandbox.h"
#include "sync/app/SyncGlobals.h"
#include "sync/app/UserRoutine.h"
#include "support/synclogcapture.h"
#include "support/webaddresses.h"
#include "sync/engine/EngineContext.h"

namespace {

namespace fs = std::filesystem;
using plat::ToUtf16;
using plat::ToUtf8;

CurrentUser User(const std::string& name, const std::string& path, std::uint32_t autoLogin = 0) {
    CurrentUser user;
    user.UserName = name;
    user.Path = path;
    user.AutoLogin = autoLogin;
    return user;
}

class FakeWindow : public LoginWindow {
public:
    void LoginBegin() override { ++begun; }
    void LoginRefused(LoginRefusal) override { ++refused; }
    int begun = 0;
    int refused = 0;
};

class RecordingBoxes : public MessageBoxes {
public:
    void Show(const BoxMessage& message) override { shown.push_back(message); }
    std::vector<BoxMessage> shown;
};

// Runs the dialog as a user would: records how it was opened, then acts.
class ScriptedChooser : public FolderChooser {
public:
    void RunSetCloudPath(CSetCloudPath& dialog) override {
        ++runs;
        modes.push_back(dialog.GetMode());
        proposals.push_back(ToUtf8(dialog.Proposal()));
        if (act) {
            act(dialog);
        } else {
            dialog.Cancel();
        }
    }
    std::optional<std::u16string> BrowseForFolder(std::u16string_view, const std::u16string&) override {
        return std::nullopt;
    }
    std::function<void(CSetCloudPath&)> act;
    int runs = 0;
    std::vector<std::int32_t> modes;
    std::vector<std::string> proposals;
};

class LoginTest : public ::testing::Test {
protected:
    LoginTest()
        : data_(sandbox_.Dir("data").string()),
          documents_(sandbox_.Dir("Documents").string()),
          login_(LoginEnvironment{&globals_, &app_, &window_, &chooser_, data_, documents_, nullptr,
                                  [this](const std::string& other) { taken_.push_back(other); }}) {}

    std::string Proposal(const std::string& account) { return documents_ + "/Nuvet云盘/" + account; }
    std::string TracerOf(const std::string& account) { return data_ + "/" + account + "/Tracer.txt"; }

    void SignIn(const std::string& account) {
        ASSERT_EQ(login_.Logging(account, "pw-" + account), 1);
        ASSERT_EQ(login_.EndLogin(), 1);
    }

    std::vector<CurrentUser> SavedUsers() {
        std::vector<CurrentUser> users;
        UserRoutine::LoadUserInfoList(data_ + "/UserInfo.txt", users);
        return users;
    }

    void WriteTracer(const std::string& account, const std::string& itemName) {
        FileNode tree(SyncFileInfo("Tracer"));
        tree.InsertChild(SyncFileInfo(1, 0, 1, "\\" + itemName));
        fs::create_directories(fs::path(TracerOf(account)).parent_path());
        ASSERT_TRUE(UserRoutine::SaveTreeFile(tree, TracerOf(account), "test", 1));
    }

    // The state names the folder it was made in, as the program writes it.
    void RecordFolder(const std::string& account, const plat::fs::ItemIdentity& folder) {
        std::string text = testsupport::ReadFile(TracerOf(account));
        const std::size_t root = text.find("<Orvane");
        ASSERT_NE(root, std::string::npos);
        text.insert(root + 7, " FolderDevice=\"" + std::to_string(folder.device) + "\" FolderInode=\"" +
                                  std::to_string(folder.inode) + "\"");
        testsupport::WriteFile(TracerOf(account), text);
    }

    std::vector<std::string> TracerNames() {
        std::vector<std::string> names;
        for (const auto& child : app_.TracerTree.children) names.push_back(child->data->name);
        return names;
    }

    testsupport::Sandbox sandbox_;
    std::string data_;
    std::string documents_;
    SyncGlobals globals_;
    SyncApp app_;
    FakeWindow window_;
    ScriptedChooser chooser_;
    std::vector<std::string> taken_;  // the accounts the box of a taken folder named
    Login login_;
};

TEST_F(LoginTest, LoggingRecordsTheHandOverAndStartsALogin) {
    globals_.SetConfiguredServerAddress("127.0.0.1:8080/dravik");
    EXPECT_EQ(login_.Logging("alice", "secret"), 1);
    EXPECT_EQ(window_.begun, 1);
    EXPECT_EQ(globals_.LoginUser(), "alice");
    EXPECT_EQ(globals_.LoginPassword(), "secret");
    const CurrentUser current = globals_.CurrentUserRecord();
    EXPECT_EQ(current.UserName, "alice");
    EXPECT_EQ(current.PassWord, "secret");
    EXPECT_EQ(current.Path, "");
    EXPECT_EQ(current.AutoLogin, 0u);
    EXPECT_EQ(current.MemoPassWord, 1u);
    EXPECT_EQ(globals_.Server().url, "http://127.0.0.1:8080/dravik");
    EXPECT_EQ(window_.refused, 0);
}

// The hand-over's server address is read as libcurl reads the calls made from it: a form
// it takes for a user name or password ("http:///evil@host"), no host, another scheme or a
// query starts no login and keeps no server; a good address with a port and a path does.
TEST_F(LoginTest, TheServerAddressTableThroughTheHandOver) {
    for (const testsupport::WebAddressCase& c : testsupport::WebAddressCases("127.0.0.1:8080")) {
        SCOPED_TRACE(c.address);
        const int begun = window_.begun;
        const int refused = window_.refused;
        globals_.SetConfiguredServerAddress(c.address);
        EXPECT_EQ(login_.Logging("alice", "secret"), 1);
        if (c.fault == http::WebAddressFault::None) {
            EXPECT_EQ(window_.begun, begun + 1);
            EXPECT_EQ(window_.refused, refused);
            EXPECT_EQ(globals_.Server().host, "127.0.0.1:8080");
            continue;
        }
        EXPECT_EQ(window_.begun, begun);
        EXPECT_EQ(window_.refused, refused + 1);
        EXPECT_FALSE(globals_.ServerAddressUsable());
        EXPECT_EQ(globals_.Server().url, "");
        EXPECT_EQ(globals_.LoginPassword(), "");
    }
}

TEST_F(LoginTest, AnUnusableAddressKeepsNoLoginAndNoEarlierServer) {
    globals_.SetConfiguredServerAddress("127.0.0.1:8080/dravik");
    ASSERT_EQ(login_.Logging("alice", "secret"), 1);
    ASSERT_EQ(window_.begun, 1);
    // A later hand-over names a server that cannot be used: the one before does not stay.
    globals_.SetConfiguredServerAddress("htps://127.0.0.1:8080/dravik");
    EXPECT_EQ(login_.Logging("bob", "other"), 1);
    EXPECT_EQ(window_.begun, 1);
    EXPECT_EQ(window_.refused, 1);
    EXPECT_FALSE(globals_.ServerAddressUsable());
    EXPECT_EQ(globals_.Server().url, "");
    EXPECT_EQ(globals_.LoginUser(), "");
    EXPECT_EQ(globals_.LoginPassword(), "");
}

TEST_F(LoginTest, AFirstLoginTakesTheProposedFolderAndRecordsTheAccount) {
    LogCapture log;
    SignIn("alice");
    ASSERT_EQ(chooser_.runs, 1);
    EXPECT_EQ(chooser_.modes[0], CSetCloudPath::kFirstLogin);
    EXPECT_EQ(chooser_.proposals[0], Proposal("alice"));

    EXPECT_TRUE(fs::is_directory(Proposal("alice")));
    EXPECT_TRUE(fs::is_directory(data_ + "/alice"));
    EXPECT_EQ(globals_.CurrentSyncFolder(), Proposal("alice"));
    EXPECT_EQ(globals_.TracerPath(), TracerOf("alice"));

    const auto saved = SavedUsers();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].UserName, "alice");
    EXPECT_EQ(saved[0].Path, Proposal("alice"));
    EXPECT_EQ(saved[0].PassWord, "");  // never written
    EXPECT_EQ(globals_.KnownUsers().back().PassWord, "pw-alice");  // kept in memory
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("pw-alice"), std::string::npos) << line;
}

TEST_F(LoginTest, AKnownAccountKeepsItsFolderAndMovesToTheEnd) {
    const std::string folder = sandbox_.Dir("mine").string();
    globals_.SetKnownUsers({User("alice", folder + "-old", 1), User("bob", "/b", 0),
                            User("alice", folder, 1)});
    SignIn("alice");
    EXPECT_EQ(chooser_.runs, 0);
    const auto known = globals_.KnownUsers();
    ASSERT_EQ(known.size(), 2u);  // both records of the account went, one came back
    EXPECT_EQ(known[0].UserName, "bob");
    EXPECT_EQ(known[1].UserName, "alice");
    EXPECT_EQ(known[1].Path, folder);  // the last record's folder
    EXPECT_EQ(SavedUsers().size(), 2u);
}

TEST_F(LoginTest, AVanishedFolderIsChosenAgainAndItsStateIsDropped) {
    const std::string gone = sandbox_.Root().string() + "/gone";
    globals_.SetKnownUsers({User("alice", gone, 0)});
    WriteTracer("alice", "old.txt");
    SignIn("alice");
    ASSERT_EQ(chooser_.runs, 1);
    EXPECT_EQ(chooser_.modes[0], CSetCloudPath::kFolderGone);
    EXPECT_FALSE(fs::exists(TracerOf("alice")));
    EXPECT_TRUE(app_.TracerTree.children.empty());
    EXPECT_EQ(app_.TracerTree.data->name, "Tracer");
    EXPECT_EQ(globals_.CurrentSyncFolder(), Proposal("alice"));
}

// A link put at the folder's path while the program was stopped is no vanished folder:
// the account keeps its folder and its state (the scan then finds that the item at the path
// is not the state's folder and says so); nothing is chosen anew, moved or dropped.
TEST_F(LoginTest, ALinkAtTheFoldersPathKeepsTheFolderAndItsState) {
    const std::string folder = sandbox_.Root().string() + "/sync";
    fs::create_directories(folder);
    const std::optional<plat::fs::ItemIdentity> synchronised = plat::fs::IdentityOf(folder);
    ASSERT_TRUE(synchronised);
    globals_.SetKnownUsers({User("alice", folder, 1)});
    WriteTracer("alice", "old.txt");
    {
        // The state names the folder it was made in, as the program writes it.
        std::string text = testsupport::ReadFile(TracerOf("alice"));
        const std::size_t root = text.find("<Orvane");
        ASSERT_NE(root, std::string::npos);
        text.insert(root + 7, " FolderDevice=\"" + std::to_string(synchronised->device) + "\" FolderInode=\"" +
                                  std::to_string(synchronised->inode) + "\"");
        testsupport::WriteFile(TracerOf("alice"), text);
    }
    const std::string other = sandbox_.Dir("other").string();
    fs::rename(folder, folder + "-aside");
    fs::create_directory_symlink(other, folder);

    SignIn("alice");
    EXPECT_EQ(chooser_.runs, 0) << "no folder is chosen anew";
    EXPECT_EQ(globals_.CurrentSyncFolder(), folder);
    ASSERT_EQ(SavedUsers().size(), 1u);
    EXPECT_EQ(SavedUsers()[0].Path, folder) << "UserInfo.txt keeps the folder";
    EXPECT_TRUE(fs::exists(TracerOf("alice"))) << "the state is kept";
    EXPECT_EQ(TracerNames(), std::vector<std::string>{"old.txt"});
    ASSERT_TRUE(app_.StateFolder());
    EXPECT_EQ(app_.StateFolder()->inode, synchronised->inode);
    EXPECT_TRUE(fs::is_symlink(folder)) << "the link is left as it is";
    EXPECT_FALSE(fs::exists(Proposal("alice"))) << "nothing is made in the default folder";
}

// A link at the folder's path leads to the sync folder (a user who keeps the folder on
// another disk): the account keeps the path, nothing is made. The state read for it proves
// its folder only by the identity of the folder the link leads to: one that records none,
// or records the link itself (as an earlier version did), is not proven, so that its first
// cycle is a first synchronisation.
TEST_F(LoginTest, AStateThatCannotProveItsFolderIsReadAsAFirstSynchronisation) {
    enum class Recorded { kNothing, kTheLink, kTheFolder };
    struct Row {
        const char* account;
        Recorded recorded;
    };
    for (const Row row : {Row{"alice", Recorded::kNothing}, Row{"bob", Recorded::kTheLink},
                          Row{"carol", Recorded::kTheFolder}}) {
        SCOPED_TRACE(row.account);
        const std::string real = sandbox_.Dir(std::string(row.account) + "-disk/Cloud").string();
        const std::string path = sandbox_.Root().string() + "/" + row.account + "-Cloud";
        fs::create_directory_symlink(real, path);
        globals_.SetKnownUsers({User(row.account, path, 1)});
        WriteTracer(row.account, "old.txt");
        const std::optional<plat::fs::ItemIdentity> identity =
            row.recorded == Recorded::kTheLink ? plat::fs::IdentityOf(path) : plat::fs::IdentityOf(real);
        ASSERT_TRUE(identity);
        if (row.recorded != Recorded::kNothing) RecordFolder(row.account, *identity);
        const int runs = chooser_.runs;

        SignIn(row.account);
        EXPECT_EQ(chooser_.runs, runs) << "no folder is chosen anew";
        EXPECT_EQ(globals_.CurrentSyncFolder(), path);
        EXPECT_TRUE(fs::is_symlink(path)) << "the link is left as it is";
        EXPECT_TRUE(fs::exists(TracerOf(row.account))) << "the state file is kept";
        EXPECT_EQ(TracerNames(), std::vector<std::string>{"old.txt"});
        if (row.recorded == Recorded::kTheFolder) {
            EXPECT_TRUE(app_.StateFolderProven());
            ASSERT_TRUE(app_.StateFolder());
            EXPECT_EQ(app_.StateFolder()->inode, identity->inode);
        } else {
            EXPECT_FALSE(app_.StateFolderProven());
            EXPECT_FALSE(app_.StateFolder());
        }
        // The folder the state takes is the one the link leads to.
        app_.syncFolder = ToUtf16(path);
        EXPECT_EQ(app_.SyncFolderOnDisk(), fs::canonical(real).string());
        app_.AdoptStateFolder();
        ASSERT_TRUE(app_.StateFolder());
        EXPECT_EQ(app_.StateFolder()->inode, plat::fs::IdentityOf(real)->inode);
        EXPECT_TRUE(app_.SyncFolderIsStateFolder());
    }
}

TEST_F(LoginTest, EachAccountGetsItsOwnTracer) {
    const std::string aliceFolder = sandbox_.Dir("alice-sync").string();
    const std::string bobFolder = sandbox_.Dir("bob-sync").string();
    globals_.SetKnownUsers({User("alice", aliceFolder), User("bob", bobFolder)});
    WriteTracer("alice", "alice.txt");
    WriteTracer("bob", "bob.txt");
    RecordFolder("alice", *plat::fs::IdentityOf(aliceFolder));
    RecordFolder("bob", *plat::fs::IdentityOf(bobFolder));

    SignIn("bob");
    EXPECT_EQ(globals_.TracerPath(), TracerOf("bob"));
    EXPECT_EQ(TracerNames(), std::vector<std::string>{"bob.txt"});

    SignIn("alice");
    EXPECT_EQ(globals_.TracerPath(), TracerOf("alice"));
    EXPECT_EQ(TracerNames(), std::vector<std::string>{"alice.txt"});
    EXPECT_EQ(globals_.CurrentSyncFolder(), aliceFolder);
}

TEST_F(LoginTest, TheProposalAvoidsFoldersOfOtherAccounts) {
    // Folder texts are compared exactly: another letter case is another folder.
    globals_.SetKnownUsers({User("bob", Proposal("alice")), User("carol", Proposal("alice") + "(1)/"),
                            User("dave", Proposal("Alice") + "(2)")});
    SignIn("alice");
    EXPECT_EQ(chooser_.proposals[0], Proposal("alice") + "(2)");
    EXPECT_EQ(globals_.CurrentSyncFolder(), Proposal("alice") + "(2)");
}

TEST_F(LoginTest, AFolderOfAnotherAccountIsRefusedInTheDialog) {
    const std::string taken = sandbox_.Dir("taken").string();
    const std::string free = sandbox_.Dir("free").string();
    globals_.SetKnownUsers({User("bob", taken)});
    RecordingBoxes boxes;
    std::vector<bool> accepted;
    chooser_.act = [&](CSetCloudPath& dialog) {
        accepted.push_back(dialog.Browse(ToUtf16(taken), boxes));
        accepted.push_back(dialog.Browse(ToUtf16(sandbox_.Root().string() + "/none"), boxes));
        accepted.push_back(dialog.Browse(std::nullopt, boxes));  // browser cancelled
        EXPECT_EQ(ToUtf8(dialog.Folder()), Proposal("alice"));
        accepted.push_back(dialog.Browse(ToUtf16(free + "/"), boxes));
    };
    SignIn("alice");
    EXPECT_EQ(accepted, (std::vector<bool>{false, false, false, true}));
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].textKey, std::u16string(kFolderTakenKey));
    EXPECT_EQ(boxes.shown[0].argument, u"bob");
    EXPECT_EQ(boxes.shown[0].captionKey, std::u16string(kWarningCaptionKey));
    EXPECT_EQ(boxes.shown[0].icon, BoxIcon::Information);
    EXPECT_EQ(FormatKeyText(boxes.shown[0].textKey, boxes.shown[0].argument),
              u"当前目录已经被bob占用，请重新选择目录");
    EXPECT_EQ(boxes.shown[1].textKey, std::u16string(kInvalidFolderKey));
    EXPECT_EQ(globals_.CurrentSyncFolder(), free);
}

// Two saved accounts whose paths lead to one folder, written alike or through a link (at
// either path or above it), never both synchronise there: the account that logs in is told
// with the box of the folder choice, which names the other account, and chooses another
// folder; its state, made in the shared folder, goes. A path of the other account that
// leads nowhere is compared as written.
TEST_F(LoginTest, AFolderAnotherAccountsPathLeadsToIsChosenAgain) {
    const std::string root = sandbox_.Root().string();
    const std::string shared = sandbox_.Dir("shared").string();
    fs::create_directory_symlink(shared, root + "/link-to-shared");
    fs::create_directory_symlink(root, root + "/above");
    fs::create_directory_symlink(root + "/nowhere", root + "/dangling");
    struct Row {
        const char* what;
        std::string own;    // the account's saved path
        std::string other;  // bob's saved path
        bool taken;
    };
    const Row rows[] = {
        {"written alike", shared, shared + "/", true},
        {"the other's path is a link to the folder", shared, root + "/link-to-shared", true},
        {"the own path is a link to the other's folder", root + "/link-to-shared", shared, true},
        {"a folder above the other's path is a link", shared, root + "/above/shared", true},
        {"a folder above the own path is a link", root + "/above/shared", shared, true},
        {"the other's path leads nowhere", shared, root + "/dangling", false},
        {"another folder", shared, sandbox_.Dir("bobs").string(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(Proposal("alice"));
        globals_.SetKnownUsers({User("bob", row.other), User("alice", row.own)});
        WriteTracer("alice", "old.txt");
        taken_.clear();
        const int runs = chooser_.runs;

        SignIn("alice");
        if (!row.taken) {
            EXPECT_EQ(chooser_.runs, runs);
            EXPECT_TRUE(taken_.empty());
            EXPECT_EQ(globals_.CurrentSyncFolder(), row.own);
            EXPECT_TRUE(fs::exists(TracerOf("alice"))) << "the state is kept";
            continue;
        }
        EXPECT_EQ(taken_, std::vector<std::string>{"bob"});
        ASSERT_EQ(chooser_.runs, runs + 1);
        EXPECT_EQ(chooser_.modes.back(), CSetCloudPath::kFolderTaken);
        EXPECT_EQ(globals_.CurrentSyncFolder(), Proposal("alice"));
        EXPECT_TRUE(fs::is_directory(Proposal("alice")));
        EXPECT_FALSE(fs::exists(TracerOf("alice"))) << "the state of the shared folder goes";
        EXPECT_TRUE(app_.TracerTree.children.empty());
        const auto saved = SavedUsers();
        ASSERT_EQ(saved.size(), 2u);
        EXPECT_EQ(saved[0].Path, row.other) << "the other account keeps its folder";
        EXPECT_EQ(saved[1].Path, Proposal("alice"));
    }
}

// The proposal of a folder chosen again passes over folders that other accounts' paths
// lead to through links; a chooser that keeps handing back a taken folder ends the login.
TEST_F(LoginTest, AFolderChosenAgainIsNeverAnotherAccountsThroughALink) {
    const std::string root = sandbox_.Root().string();
    fs::create_directories(Proposal("alice"));
    fs::create_directory_symlink(Proposal("alice"), root + "/carols");
    const std::string shared = sandbox_.Dir("shared").string();
    globals_.SetKnownUsers({User("bob", shared), User("carol", root + "/carols"), User("alice", shared)});
    SignIn("alice");
    EXPECT_EQ(taken_, std::vector<std::string>{"bob"});
    ASSERT_EQ(chooser_.proposals.size(), 1u);
    EXPECT_EQ(chooser_.proposals[0], Proposal("alice") + "(1)");
    EXPECT_EQ(globals_.CurrentSyncFolder(), Proposal("alice") + "(1)");

    globals_.SetKnownUsers({User("bob", shared), User("alice", shared)});
    chooser_.act = [&](CSetCloudPath& dialog) { dialog.SetFolder(ToUtf16(shared)); };
    taken_.clear();
    ASSERT_EQ(login_.Logging("alice", "pw"), 1);
    EXPECT_EQ(login_.EndLogin(), 0) << "no folder of its own: the account is not kept";
    EXPECT_GT(taken_.size(), 1u);
    EXPECT_EQ(SavedUsers().back().Path, Proposal("alice") + "(1)") << "nothing of the refused folder is saved";
}

TEST_F(LoginTest, CancelReturnsTheProposalEvenAfterABrowse) {
    const std::string free = sandbox_.Dir("free").string();
    RecordingBoxes boxes;
    chooser_.act = [&](CSetCloudPath& dialog) {
        ASSERT_TRUE(dialog.Browse(ToUtf16(free), boxes));
        dialog.Cancel();
    };
    SignIn("alice");
    EXPECT_EQ(globals_.CurrentSyncFolder(), Proposal("alice"));
}

TEST_F(LoginTest, AnAccountNameThatCannotNameAFolderIsRefused) {
    for (const char* account : {"../evil", "a/b", "..", "", "tab\tname", "bad\xff"}) {
        ASSERT_EQ(login_.Logging(account, "pw"), 1);
        EXPECT_EQ(login_.EndLogin(), 0) << account;
    }
    EXPECT_EQ(chooser_.runs, 0);
    EXPECT_FALSE(fs::exists(sandbox_.Root() / "evil"));
    EXPECT_FALSE(fs::exists(data_ + "/UserInfo.txt"));
}

// The login goes on with a folder that cannot be made: it stays the account's folder, so
// that the scan says it cannot be used (the program then shows so) rather than the
// program ending; nothing is made in its place.
TEST_F(LoginTest, AFolderThatCannotBeMadeStaysTheAccountsFolder) {
    testsupport::WriteFile(sandbox_.Root() / "file", "x");
    const std::string folder = sandbox_.Root().string() + "/file/sub";
    chooser_.act = [&](CSetCloudPath& dialog) { dialog.SetFolder(ToUtf16(folder)); };
    ASSERT_EQ(login_.Logging("alice", "pw"), 1);
    EXPECT_EQ(login_.EndLogin(), 1);
    EXPECT_EQ(globals_.CurrentSyncFolder(), folder);
    EXPECT_EQ(globals_.TracerPath(), TracerOf("alice"));
    EXPECT_TRUE(fs::is_regular_file(sandbox_.Root() / "file"));
    const auto saved = SavedUsers();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].Path, folder);
}

// A folder path with empty names (HOME=/home//me) is kept in one form wherever it comes
// from: the account's record, the dialog, the documents folder under the proposal.
TEST_F(LoginTest, AFolderPathWithDoubledSeparatorsIsKeptNormalised) {
    const std::string root = sandbox_.Root().string();
    const std::string known = sandbox_.Dir("known").string();
    const std::string picked = sandbox_.Dir("picked").string();
    struct Case {
        const char* what;
        std::string record;  // the account's folder in "UserInfo.txt" ("" none)
        std::string dialog;  // what the dialog returns ("" its proposal)
        std::string documents;
        std::string expected;
    } cases[] = {
        {"the account's record", root + "//known/", "", documents_, known},
        {"the dialog's folder", "", root + "///picked//", documents_, picked},
        {"the proposal", "", "", root + "//docs//", root + "/docs/Nuvet云盘/alice"},
        // '\\' is part of a name; the folder its text would spell with '/' is another one.
        {"a record naming Work\\Cloud", root + "/Work\\Cloud/", "", documents_, root + "/Work\\Cloud"},
        {"a dialog naming Work\\Cloud", "", root + "/Work\\Cloud", documents_, root + "/Work\\Cloud"},
    };
    fs::create_directories(sandbox_.Root() / "Work\\Cloud");
    fs::create_directories(sandbox_.Root() / "Work" / "Cloud");
    for (const Case& c : cases) {
        globals_.SetKnownUsers(c.record.empty() ? std::vector<CurrentUser>{}
                                                : std::vector<CurrentUser>{User("alice", c.record)});
        ScriptedChooser chooser;
        if (!c.dialog.empty()) chooser.act = [&](CSetCloudPath& dialog) { dialog.SetFolder(ToUtf16(c.dialog)); };
        Login login(LoginEnvironment{&globals_, &app_, &window_, &chooser, data_, c.documents, nullptr, nullptr});
        ASSERT_EQ(login.Logging("alice", "pw"), 1) << c.what;
        ASSERT_EQ(login.EndLogin(), 1) << c.what;
        if (c.dialog.empty() && c.record.empty()) {
            ASSERT_EQ(chooser.proposals.size(), 1u) << c.what;
            EXPECT_EQ(chooser.proposals[0], c.expected) << c.what;
        }
        EXPECT_EQ(globals_.CurrentSyncFolder(), c.expected) << c.what;
        EXPECT_TRUE(fs::is_directory(c.expected)) << c.what;
        const auto saved = SavedUsers();
        ASSERT_EQ(saved.size(), 1u) << c.what;
        EXPECT_EQ(saved[0].Path, c.expected) << c.what;
    }
}

TEST_F(LoginTest, ChangingTheFolderUpdatesTheRecordsAndDropsTheState) {
    SignIn("alice");
    WriteTracer("alice", "old.txt");
    const std::string other = sandbox_.Dir("other").string();
    globals_.SetKnownUsers({User("bob", "/b"), User("alice", Proposal("alice"))});
    ASSERT_TRUE(login_.ChangeFolder(ToUtf16(other)));
    EXPECT_EQ(globals_.CurrentSyncFolder(), other);
    const auto saved = SavedUsers();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].Path, "/b");
    EXPECT_EQ(saved[1].Path, other);
    EXPECT_FALSE(fs::exists(TracerOf("alice")));
}

TEST(FolderChangeTest, JudgesAPickedFolder) {
    testsupport::Sandbox sandbox;
    const std::string current = sandbox.Dir("Current").string();
    const std::string lower = sandbox.Dir("current").string();
    const std::string taken = sandbox.Dir("taken").string();
    const std::string fresh = sandbox.Dir("fresh").string();
    const std::string backslashed = sandbox.Dir("Work\\Cloud").string();
    sandbox.Dir("Work/Cloud");
    // A link picked is the folder it leads to.
    const std::string linked = sandbox.Root().string() + "/linked";
    fs::create_directory_symlink(fresh, linked);
    const std::string linkedCurrent = sandbox.Root().string() + "/linked-current";
    fs::create_directory_symlink(current, linkedCurrent);
    const std::string dangling = sandbox.Root().string() + "/dangling";
    fs::create_directory_symlink(sandbox.Root() / "nowhere", dangling);
    // Other accounts' folders reached through links: carol's saved path is a link to a
    // folder, dave's passes a link above it; a pick may lead to either, or to bob's, through
    // a link of its own (at the pick or above it).
    const std::string carols = sandbox.Dir("carols").string();
    const std::string carolsLink = sandbox.Root().string() + "/carols-link";
    fs::create_directory_symlink(carols, carolsLink);
    const std::string above = sandbox.Root().string() + "/above";
    fs::create_directory_symlink(sandbox.Root(), above);
    const std::string daves = sandbox.Dir("daves").string();
    const std::string linkToTaken = sandbox.Root().string() + "/link-to-taken";
    fs::create_directory_symlink(taken, linkToTaken);
    const std::vector<CurrentUser> known{User("alice", current), User("bob", taken), User("carol", carolsLink),
                                         User("dave", above + "/daves")};
    struct Case {
        std::optional<std::string> picked;
        FolderChange::Verdict verdict;
        std::optional<std::string> takes = std::nullopt;  // kNewFolder: the folder taken, else `picked`
    };
    const Case cases[] = {
        {linked, FolderChange::kNewFolder, fs::canonical(fresh).string()},
        {linkedCurrent, FolderChange::kNoChange},
        {dangling, FolderChange::kInvalid},
        {std::nullopt, FolderChange::kNoChange},
        {current, FolderChange::kNoChange},
        {current + "/", FolderChange::kNoChange},
        {lower, FolderChange::kNewFolder},  // another letter case is another folder
        {fresh, FolderChange::kNewFolder},
        {backslashed, FolderChange::kNewFolder},  // not ".../Work/Cloud"
        {taken, FolderChange::kTaken},
        {carols, FolderChange::kTaken},              // the other's saved path is a link to the pick
        {linkToTaken, FolderChange::kTaken},         // the pick is a link to the other's folder
        {daves, FolderChange::kTaken},               // a folder above the other's path is a link
        {above + "/taken", FolderChange::kTaken},    // a folder above the pick is a link
        {above + "/Current", FolderChange::kNoChange},  // the current folder, reached through a link
        {sandbox.Root().string() + "/missing", FolderChange::kInvalid},
        {"relative/path", FolderChange::kInvalid},
        {"/", FolderChange::kInvalid},
        {"", FolderChange::kInvalid},
    };
    RecordingBoxes boxes;
    for (const Case& c : cases) {
        std::optional<std::u16string> picked;
        if (c.picked) picked = ToUtf16(*c.picked);
        const FolderChange change = CheckFolderChange(picked, ToUtf16(current), "alice", known);
        EXPECT_EQ(change.verdict, c.verdict) << c.picked.value_or("(cancelled)");
        const bool askAgain = ReportFolderRefusal(change, boxes);
        EXPECT_EQ(askAgain, c.verdict == FolderChange::kInvalid || c.verdict == FolderChange::kTaken);
        if (c.verdict == FolderChange::kTaken) {
            const std::string owner = *c.picked == carols ? "carol" : *c.picked == daves ? "dave" : "bob";
            EXPECT_EQ(change.otherUser, owner) << *c.picked;
        }
        if (c.verdict == FolderChange::kNewFolder) {
            EXPECT_EQ(ToUtf8(change.folder), c.takes.value_or(*c.picked));
        }
    }
}

// The folder browser opens where the folder shown is, or as near to it as the disk has a
// folder: a browser given a missing folder would open in the program's working folder.
TEST(FolderChangeTest, TheBrowserStartsAtTheFolderOrTheNearestOneAbove) {
    testsupport::Sandbox sandbox;
    const fs::path home = sandbox.Dir("home");
    const fs::path documents = sandbox.Dir("home/Documents");
    sandbox.Dir("home/Work/Cloud");
    testsupport::WriteFile(home / "file", "x");
    fs::create_directory_symlink(documents, home / "linked");
    const std::string proposal = "/Nuvet云盘/alice";
    struct Case {
        const char* what;
        std::string folder;
        fs::path start;
    };
    const Case cases[] = {
        {"the proposal exists", documents.string(), documents},
        {"a link to a folder", (home / "linked").string(), home / "linked"},
        {"missing, with its parent", (documents / "Nuvet云盘").string(), documents},
        {"missing, with an existing folder above", documents.string() + proposal, documents},
        {"nothing exists but home", (home / "Missing").string() + proposal, home},
        {"a file on the way", (home / "file/sub").string(), home},
        {"Work\\Cloud is not Work/Cloud", (home / "Work\\Cloud").string(), home},
        {"a doubled separator", documents.string() + "//", documents},
        {"not absolute", "Documents", home},
        {"empty", "", home},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToUtf8(FolderBrowserStart(ToUtf16(c.folder), home.string())), c.start.string()) << c.what;
    }
}

TEST(LoginTextTest, TheServersErrorTextIsCutWithinBounds) {
    struct Case {
        const char* reply;
        const char* shown;
    };
    const Case cases[] = {
        {"", "网络访问失败，请检查是否联网"},
        {"{\"error\":\"bad password\"}", "网络返回错误信息：\"bad password\""},
        {"}{x:y", "网络返回错误信息：y"},  // a '}' before the ':' does not count
        {"no markers", "网络返回错误信息：no markers"},
        {"ends:", "网络返回错误信息："},
        {"a:b}c}", "网络返回错误信息：b"},
    };
    for (const Case& c : cases) EXPECT_EQ(LoginFailureText(c.reply), c.shown) << c.reply;
}

TEST(LoginTextTest, TheCookieIsSplitAtItsFirstEquals) {
    EXPECT_EQ(SplitLoginCookie("session=abc=def"), std::make_pair(std::string("session"), std::string("abc=def")));
    EXPECT_EQ(SplitLoginCookie("JSESSIONID=1"), std::make_pair(std::string("JSESSIONID"), std::string("1")));
    EXPECT_EQ(SplitLoginCookie("k="), std::make_pair(std::string("k"), std::string()));
    EXPECT_FALSE(SplitLoginCookie("novalue").has_value());
    EXPECT_FALSE(SplitLoginCookie("=x").has_value());
    EXPECT_FALSE(SplitLoginCookie("").has_value());
}

TEST(MessageBoxTest, HeadlessBoxesAreLoggedAndFormatOnlyTheirArgument) {
    LogCapture log;
    LoggingMessageBoxes boxes;
    boxes.Show(BoxMessage{u"当前目录已经被%s占用，请重新选择目录", u"%d%n", u"警告提示", BoxIcon::Information});
    bool found = false;
    for (const std::string& line : log.Lines()) {
        found = found || line.find("当前目录已经被%d%n占用，请重新选择目录 (警告提示)") != std::string::npos;
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(FormatKeyText(u"no marker", u"x"), u"no marker");
    EXPECT_EQ(FormatKeyText(u"%s and %s", u"a"), u"a and %s");
}

TEST(MessageBoxTest, TheHeadlessChooserTakesTheProposal) {
    CSetCloudPath dialog("alice", CSetCloudPath::kFirstLogin, {}, "/docs");
    dialog.Init();
    dialog.SetFolder(u"/elsewhere");
    HeadlessFolderChooser chooser;
    chooser.RunSetCloudPath(dialog);
    EXPECT_EQ(dialog.Folder(), u"/docs/Nuvet云盘/alice");
    EXPECT_FALSE(chooser.BrowseForFolder(CSetCloudPath::kBrowseTitleKey, u"/docs").has_value());
}

}  // namespace
