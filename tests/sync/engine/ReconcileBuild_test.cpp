// Building a cycle: last synchronised state, local listing and server listing in, the
// unified tree's work out.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ReconcileWorld.h"
#include "sync/engine/UnsyncedItems.h"

namespace enginetest {
namespace {

struct BuildCase {
    const char* name;
    const char* tracer;
    const char* local;
    const char* server;
    const char* unknownLocal;  // a local path the scan could not list, or ""
    const char* plan;
};

const BuildCase kBuildCases[] = {
    {"in_step", "a.txt=A", "a.txt=A", "a.txt=A", "", "/a.txt:a0t0"},
    {"local_edit", "a.txt=A", "a.txt=B", "a.txt=A", "", "/a.txt:a1t2"},
    {"server_edit", "a.txt=A", "a.txt=A", "a.txt=B", "", "/a.txt:a2t2"},
    {"both_edit_keeps_both", "a.txt=A", "a.txt=B", "a.txt=C", "", "/a.txt:a2t1 /a.txt" BAK ":a1t1"},
    {"same_new_name_same_content", "", "a.txt=A", "a.txt=A", "", "/a.txt:a0t0"},
    {"same_new_name_other_content", "", "a.txt=A", "a.txt=B", "", "/a.txt:a2t1 /a.txt" BAK ":a1t1"},
    {"new_local", "", "n.txt=N", "", "", "/n.txt:a1t1"},
    {"new_server", "", "", "n.txt=N", "", "/n.txt:a2t1"},
    {"new_server_folder", "k=K", "k=K", "k=K nd/ nd/f=F", "", "/k:a0t0 /nd/:a2t1 /nd/f:a2t1"},
    {"local_delete", "a.txt=A k=K", "k=K", "a.txt=A k=K", "", "/a.txt:a1t3 /k:a0t0"},
    {"server_delete", "a.txt=A k=K", "a.txt=A k=K", "k=K", "", "/a.txt:a2t3 /k:a0t0"},
    {"local_delete_vs_server_edit", "a.txt=A k=K", "k=K", "a.txt=B k=K", "", "/a.txt:a2t1 /k:a0t0"},
    {"server_delete_vs_local_edit", "a.txt=A k=K", "a.txt=B k=K", "k=K", "", "/a.txt:a1t1 /k:a0t0"},
    {"new_local_item_in_folder_server_deleted", "d/ d/old=O k=K", "d/ d/old=O d/new=N k=K", "k=K", "",
     "/d/:a1t1 /d/new:a1t1 /d/old:a2t3 /k:a0t0"},
    {"new_server_item_in_folder_deleted_locally", "d/ d/old=O k=K", "k=K", "d/ d/old=O d/new=N k=K", "",
     "/d/:a2t1 /d/new:a2t1 /d/old:a1t3 /k:a0t0"},
    {"server_edit_in_folder_deleted_locally", "d/ d/x=A k=K", "k=K", "d/ d/x=B k=K", "",
     "/d/:a2t1 /d/x:a2t1 /k:a0t0"},
    {"local_edit_in_folder_server_deleted", "d/ d/e/ d/e/x=A k=K", "d/ d/e/ d/e/x=B k=K", "k=K", "",
     "/d/:a1t1 /d/e/:a1t1 /d/e/x:a1t1 /k:a0t0"},
    {"file_turned_folder_locally", "x=A k=K", "x/ x/in=I k=K", "x=A k=K", "", "/k:a0t0 /x/:a1t2 /x/in:a1t1"},
    {"folder_turned_file_locally", "x/ x/in=I k=K", "x=F k=K", "x/ x/in=I k=K", "",
     "/k:a0t0 /x:a1t2 /x/in:a0t3"},
    {"folder_turned_file_on_server", "x/ x/in=I k=K", "x/ x/in=I k=K", "x=F k=K", "",
     "/k:a0t0 /x:a2t2 /x/in:a0t1"},
    {"folder_turned_file_on_server_with_local_edit_inside", "x/ x/in=I k=K", "x/ x/in=J k=K", "x=F k=K", "",
     "/k:a0t0 /x:a2t1 /x" BAK "/:a1t1 /x" BAK "/in:a1t1"},
    {"unhashed_local_file", "a.txt=A", "a.txt=?A", "a.txt=A", "", "/a.txt:a0t0"},
    {"case_only_difference_is_one_item", "", "a.txt=A", "A.TXT=A", "", "/a.txt:a0t0"},
    {"excluded_names_never_synced", "thumbs.db=X k=K", "k=K", "desktop.ini=D x.tmp=T k=K", "", "/k:a0t0"},
    {"unknown_local_item_neither_deleted_nor_downloaded", "a.txt=A k=K", "k=K", "a.txt=A k=K", "/a.txt",
     "/k:a0t0"},
    {"unknown_local_folder_keeps_its_content", "u/ u/x=X k=K", "k=K", "u/ u/x=X u/y=Y k=K", "/u", "/k:a0t0"},
    {"empty_local_folder_is_missing_not_deleted", "a.txt=A d/ d/b=B", "", "a.txt=A d/ d/b=B", "", ""},
    {"undecided_difference_stays_undecided", "a.txt=?", "a.txt=A", "a.txt=B", "", "/a.txt:a0t2"},
    {"undecided_difference_resolved_with_another_conflict", "a.txt=? b.txt=B0", "a.txt=A b.txt=B1",
     "a.txt=A2 b.txt=B2", "", "/a.txt:a2t1 /a.txt" BAK ":a1t1 /b.txt:a2t1 /b.txt" BAK ":a1t1"},
};

// Shown by name when a case fails.
void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

class BuildTable : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildTable, PlanMatches) {
    const BuildCase& c = GetParam();
    World w(c.tracer, c.local, c.server);
    if (*c.unknownLocal != '\0') w.unknown.Add(c.unknownLocal, UnknownKind::kUnlistable);
    ASSERT_TRUE(w.Build());
    EXPECT_EQ(w.Plan(), c.plan);
    EXPECT_TRUE(w.LinksValid());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, BuildTable, ::testing::ValuesIn(kBuildCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A local link or special file at the name of a server item: the build leaves the item
// out (nothing is downloaded over the link or through it, nothing is deleted on either
// side, also where the item was synchronised before the link took its place), and the
// Failed tab's list of held server items names it, a folder standing for what it holds.
TEST(Build, AServerItemWhoseLocalNameALinkHoldsIsLeftOutAndNamed) {
    const struct {
        const char* name;
        const char* tracer;
        const char* local;
        const char* server;
        const char* link;
        const char* plan;
        std::vector<std::string> held;
    } cases[] = {
        {"a server folder never synchronised", "k=K", "k=K", "inner/ inner/a=A inner/d/ inner/d/b=B k=K", "inner",
         "/k:a0t0", {"/inner"}},
        {"a server file never synchronised", "k=K", "k=K", "f.lnk=F k=K", "f.lnk", "/k:a0t0", {"/f.lnk"}},
        {"a synchronised file the link took the place of", "f.lnk=F k=K", "k=K", "f.lnk=F k=K", "f.lnk", "/k:a0t0",
         {"/f.lnk"}},
        {"a synchronised folder the link took the place of", "d/ d/x=X k=K", "k=K", "d/ d/x=X k=K", "d", "/k:a0t0",
         {"/d"}},
        {"names that differ in case", "k=K", "k=K", "Inner/ Inner/a=A k=K", "inner", "/k:a0t0", {"/Inner"}},
        {"in a folder", "k=K sub/", "k=K sub/", "k=K sub/ sub/l=L", "sub/l", "/k:a0t0 /sub/:a0t0", {"/sub/l"}},
        {"a link of the user's own", "k=K", "k=K", "k=K", "mine", "/k:a0t0", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w(c.tracer, c.local, c.server);
        w.Unreadable(c.link);
        ASSERT_TRUE(w.Build());
        EXPECT_EQ(w.Plan(), c.plan);
        EXPECT_TRUE(w.LinksValid());
        std::vector<std::string> held;
        for (const unsynced::HeldServerItem& item : unsynced::HeldServerItems(w.unknown, w.server)) {
            held.push_back(item.path);
        }
        EXPECT_EQ(held, c.held);
    }
}

TEST(Build, ConflictKeepsLocalVersionUnderBackupAndLinksIt) {
    World w("a.txt=A", "a.txt=B", "a.txt=C");
    ASSERT_TRUE(w.Build());
    // Both versions survive: the local one on disk under the backup name, the server one
    // is downloaded under the item's own name.
    EXPECT_FALSE(w.fs.Has("/sync/a.txt"));
    EXPECT_EQ(w.fs.Content("/sync/a.txt" BAK), "B");
    ASSERT_EQ(w.fs.moves.size(), 1u);
    EXPECT_EQ(DumpTree(w.driver), "/a.txt" BAK "=B");

    const SyncTaskInfo& backup = w.Record("a.txt" BAK);
    ASSERT_NE(backup.localPartner, nullptr);
    EXPECT_EQ(backup.localPartner->data->name, "a.txt" BAK);
    EXPECT_EQ(backup.serverPartner, nullptr);
    const SyncTaskInfo& item = w.Record("a.txt");
    EXPECT_EQ(item.localPartner, nullptr);
    ASSERT_NE(item.serverPartner, nullptr);
    EXPECT_EQ(item.serverPartner->data->checksum, "C");

    // The rename was announced as the program's own disk operation, and finished.
    const SyncOperation op = w.announce.Snapshot();
    EXPECT_EQ(op.opCode, 6u);
    EXPECT_EQ(op.state, 2u);
    // Canonical form: lower case, '\\' as the only separator, as the echo filter compares.
    EXPECT_EQ(op.path1, "\\a.txt");
    EXPECT_EQ(op.path2, SyncOperation::CanonicalPath(BaseFunc::ToLower("\\a.txt" BAK)));
    EXPECT_TRUE(w.LinksValid());
}

TEST(Build, FolderConflictRewritesBackupPathsAndDropsStaleRecords) {
    World w("x/ x/in=I k=K", "x/ x/in=J x/sub/ x/sub/s=S k=K", "x=F k=K");
    ASSERT_TRUE(w.Build());
    EXPECT_EQ(w.Plan(), "/k:a0t0 /x:a2t1 /x" BAK "/:a1t1 /x" BAK "/in:a1t1 /x" BAK "/sub/:a1t1 /x" BAK
                        "/sub/s:a1t1");
    EXPECT_EQ(DumpTree(w.driver), "/k=K /x" BAK "/ /x" BAK "/in=J /x" BAK "/sub/ /x" BAK "/sub/s=S");
    EXPECT_TRUE(w.LinksValid());
}

TEST(Build, FlagsTellAgreementAndUnknownChecksums) {
    World w("", "a=A b=?B d/", "a=A b=B d/");
    ASSERT_TRUE(w.Build());
    EXPECT_EQ(w.Record("a").flag, 1u);
    EXPECT_EQ(w.Record("b").flag, 2u);
    EXPECT_EQ(w.Record("d").flag, 1u);
    EXPECT_EQ(w.uniform.data->name, "Uniform");
    EXPECT_EQ(w.uniform.data->localPartner, &w.driver);
    EXPECT_EQ(w.uniform.data->serverPartner, &w.server);
}

// The server's home against the synchronised state. The roots' references are the home
// folders: another home, or the same one empty while the state holds two or more items,
// is built as a first synchronisation (local items up, server items down, a name on both
// sides with other contents kept twice) and deletes nothing; a delete of some items, or
// of the one item there was, is carried out; a state saved without its home is not reset
// by that alone.
struct LossCase {
    const char* name;
    const char* tracerHome;
    const char* tracer;
    const char* local;
    const char* serverHome;
    const char* server;
    ServerLoss loss;
    const char* plan;
    // The state as an earlier version wrote it: no item reference.
    bool stateWithoutReferences = false;
};

const LossCase kLossCases[] = {
    {"other_home_first_synchronisation", "h1", "a=A b=B k=K", "a=A b=B k=K n=N", "h2", "a=X k=K s=S",
     ServerLoss::kOtherHome, "/a:a2t1 /a" BAK ":a1t1 /b:a1t1 /k:a0t0 /n:a1t1 /s:a2t1"},
    {"other_home_empty", "h1", "a=A d/ d/b=B", "a=A d/ d/b=B", "h2", "", ServerLoss::kOtherHome,
     "/a:a1t1 /d/:a1t1 /d/b:a1t1"},
    {"other_home_holds_even_one_item", "h1", "a=A", "a=A", "h2", "", ServerLoss::kOtherHome, "/a:a1t1"},
    {"other_home_local_folder_missing", "h1", "a=A b=B", "", "h2", "s=S", ServerLoss::kOtherHome, ""},
    {"same_home_empty", "h1", "a=A d/ d/b=B", "a=A d/ d/b=B n=N", "h1", "", ServerLoss::kEmptyHome,
     "/a:a1t1 /d/:a1t1 /d/b:a1t1 /n:a1t1"},
    {"same_home_empty_with_a_local_edit", "h1", "a=A b=B", "a=A2 b=B", "h1", "", ServerLoss::kEmptyHome,
     "/a:a1t1 /b:a1t1"},
    {"same_home_only_excluded_items", "h1", "a=A b=B", "a=A b=B", "h1", "thumbs.db=T", ServerLoss::kEmptyHome,
     "/a:a1t1 /b:a1t1"},
    {"state_without_home_empty", "", "a=A b=B", "a=A b=B", "h1", "", ServerLoss::kEmptyHome, "/a:a1t1 /b:a1t1"},
    {"state_without_home_is_not_reset", "", "a=A k=K", "k=K", "h1", "a=A k=K", ServerLoss::kNone,
     "/a:a1t3 /k:a0t0"},
    {"listing_without_home_is_not_another", "h1", "a=A k=K", "a=A k=K", "", "k=K", ServerLoss::kNone,
     "/a:a2t3 /k:a0t0"},
    {"the_one_synchronised_item_deleted", "h1", "a=A", "a=A", "h1", "", ServerLoss::kNone, "/a:a2t3"},
    {"one_folder_among_several_deleted", "h1", "d/ d/x=X e/ e/y=Y k=K", "d/ d/x=X e/ e/y=Y k=K", "h1",
     "e/ e/y=Y k=K", ServerLoss::kNone, "/d/:a2t3 /d/x:a2t3 /e/:a0t0 /e/y:a0t0 /k:a0t0"},
    {"all_but_one_item_deleted", "h1", "a=A b=B c=C k=K", "a=A b=B c=C k=K", "h1", "k=K", ServerLoss::kNone,
     "/a:a2t3 /b:a2t3 /c:a2t3 /k:a0t0"},
    {"both_sides_empty", "h1", "a=A b=B", "", "h1", "", ServerLoss::kNone, ""},
    // The home's reference is not the only sign: a listing that holds none of the
    // synchronised items (by reference, or by place for a state written without them)
    // is of another home, whatever its root names.
    {"home_reference_kept_no_item_reference_left", "h1", "a=A#r1 d/b=B#r2 c=C#r3", "a=A d/b=B c=C", "h1",
     "a=A#r7 w=W#r8", ServerLoss::kOtherHome, "/a:a0t0 /c:a1t1 /d/:a1t1 /d/b:a1t1 /w:a2t1"},
    {"state_without_references_home_made_anew", "", "a=A sub/b=B", "a=A sub/b=B", "h2", "welcome=W",
     ServerLoss::kOtherHome, "/a:a1t1 /sub/:a1t1 /sub/b:a1t1 /welcome:a2t1", true},
    {"all_but_one_item_reference_gone", "h1", "a=A#r1 b=B#r2 c=C#r3 k=K#r4", "a=A b=B c=C k=K", "h1",
     "k=K#r4 n=N#r9", ServerLoss::kNone, "/a:a2t3 /b:a2t3 /c:a2t3 /k:a0t0 /n:a2t1"},
    {"item_moved_on_the_server_keeps_its_reference", "h1", "a=A#r1 b=B#r2", "a=A b=B", "h1", "d/a=A#r1",
     ServerLoss::kNone, "/a:a2t3 /b:a2t3 /d/:a2t1 /d/a:a2t1"},
    // A state without any reference proves nothing by the places of its items: a new home
    // holding an identical copy of a synchronised file, or a folder of a synchronised
    // folder's name, is still another home, and so is the same home after an upgrade
    // (what either side deleted meanwhile comes back once).
    {"state_without_references_one_file_in_place", "", "a=A b=B c=C", "a=A b=B c=C", "h2", "c=C w=W",
     ServerLoss::kOtherHome, "/a:a1t1 /b:a1t1 /c:a0t0 /w:a2t1", true},
    {"state_without_references_folder_in_place", "", "a=A sub/b=B sub/c=C", "a=A sub/b=B sub/c=C", "h2",
     "sub/ welcome=W", ServerLoss::kOtherHome, "/a:a1t1 /sub/:a0t0 /sub/b:a1t1 /sub/c:a1t1 /welcome:a2t1", true},
    {"state_without_references_one_item", "", "a=A", "a=A", "h2", "w=W", ServerLoss::kOtherHome, "/a:a1t1 /w:a2t1",
     true},
    {"state_without_references_same_home_deletes_come_back", "", "a=A b=B c=C", "a=A b=B", "h1", "a=A c=C",
     ServerLoss::kOtherHome, "/a:a0t0 /b:a1t1 /c:a2t1", true},
    {"state_without_references_empty_listing", "", "a=A b=B", "a=A b=B", "h1", "", ServerLoss::kOtherHome,
     "/a:a1t1 /b:a1t1", true},
    {"state_without_references_other_content_in_place", "", "a=A b=B", "a=A b=B", "h2", "a=X", ServerLoss::kOtherHome,
     "/a:a2t1 /a" BAK ":a1t1 /b:a1t1", true},
    // A state that kept the home's reference and no item's: the same reference listed
    // proves the home, and the state goes on (a delete on either side is carried out).
    {"state_with_only_the_home_reference_same_home", "h1", "a=A b=B c=C", "a=A b=B", "h1", "a=A c=C",
     ServerLoss::kNone, "/a:a0t0 /b:a2t3 /c:a1t3", true},
    {"state_with_only_the_home_reference_same_home_empty", "h1", "a=A b=B", "a=A b=B", "h1", "", ServerLoss::kEmptyHome,
     "/a:a1t1 /b:a1t1", true},
    {"state_with_only_the_home_reference_other_home", "h1", "a=A b=B", "a=A b=B", "h2", "w=W", ServerLoss::kOtherHome,
     "/a:a1t1 /b:a1t1 /w:a2t1", true},
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class LossTable : public ::testing::TestWithParam<LossCase> {};

TEST_P(LossTable, NothingIsDeletedForALostHome) {
    const LossCase& c = GetParam();
    World w(c.tracer, c.local, c.server);
    if (c.stateWithoutReferences) w.DropStateReferences();
    w.tracer.data->nodeRef = c.tracerHome;
    w.server.data->nodeRef = c.serverHome;
    ASSERT_TRUE(w.Build());
    EXPECT_EQ(w.Plan(), c.plan);
    EXPECT_EQ(w.rc.serverLoss, c.loss);
    EXPECT_TRUE(w.LinksValid());
    // The state itself is left as it was: it is saved anew from the cycle.
    EXPECT_EQ(w.tracer.data->nodeRef, c.tracerHome);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, LossTable, ::testing::ValuesIn(kLossCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A state that cannot prove the sync folder it was made in (it records none) may be another
// folder's: its cycle is a first synchronisation. What either side lacks of the state is
// not a delete: local items go up, server items come down, a name on both sides with other
// contents is kept twice. The same state once proven carries out the deletes. The home is
// judged against the state as ever.
TEST(StateFolderUnproven, TheCycleIsAFirstSynchronisation) {
    const char* const tracer = "a=A#r1 b=B#r2 c=C#r3 e=E#r5";
    const char* const local = "a=A b=B e=E2 n=N";
    const char* const server = "a=A#r1 c=C#r3 e=E3#r5 k=K#r6";
    World proven(tracer, local, server);
    proven.tracer.data->nodeRef = "h1";
    proven.server.data->nodeRef = "h1";
    ASSERT_TRUE(proven.Build());
    EXPECT_NE(proven.Plan().find("t3"), std::string::npos) << proven.Plan();

    World unproven(tracer, local, server);
    unproven.tracer.data->nodeRef = "h1";
    unproven.server.data->nodeRef = "h1";
    unproven.rc.stateUnproven = true;
    ASSERT_TRUE(unproven.Build());
    EXPECT_EQ(unproven.Plan(), "/a:a0t0 /b:a1t1 /c:a2t1 /e:a2t1 /e" BAK ":a1t1 /k:a2t1 /n:a1t1");
    EXPECT_EQ(unproven.rc.serverLoss, ServerLoss::kNone);
    EXPECT_TRUE(unproven.LinksValid());
    EXPECT_EQ(unproven.tracer.children.size(), 4u) << "the state itself is left as it was";

    // Another home is still told as such.
    World otherHome(tracer, local, server);
    otherHome.tracer.data->nodeRef = "h1";
    otherHome.server.data->nodeRef = "h2";
    otherHome.rc.stateUnproven = true;
    ASSERT_TRUE(otherHome.Build());
    EXPECT_EQ(otherHome.rc.serverLoss, ServerLoss::kOtherHome);
}

// The home listed empty across cycles. Without anyone to ask, the first empty listing puts
// the state's items back (once); a later one holds them: nothing is uploaded again, while a
// new local item goes up; a listing with items ends it. On a desktop the first empty
// listing holds them while the question waits, also against a local edit; "Keep" puts
// them back, "Remove" names them for the trash; a listing of a held item ends the question.
// `guard` stands over `w`, whose state and listing are both of home "h1".
void GuardHome(World& w, EmptyHomeGuard& guard, bool canAsk) {
    guard.canAsk = canAsk;
    w.rc.emptyHome = &guard;
    w.tracer.data->nodeRef = "h1";
    w.server.data->nodeRef = "h1";
}

// The first builds of the emptied home decide its put-back: at once where nobody can be
// asked, after the user's "Keep" on a desktop.
void DecidePutBack(World& w, EmptyHomeGuard& guard) {
    ASSERT_TRUE(w.Build());
    if (!guard.canAsk) {
        ASSERT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kUploadAll);
        return;
    }
    ASSERT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kAsk);
    ASSERT_TRUE(guard.AnswerKeep());
    ASSERT_TRUE(w.Build());
    ASSERT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kPutBackKept);
}

TEST(EmptyHome, WithoutAQuestionTheItemsGoUpOnceAndAreHeldAfterwards) {
    World w("a=A#r1 b=B#r2", "a=A b=B", "");
    EmptyHomeGuard guard;
    GuardHome(w, guard, false);
    ASSERT_TRUE(w.Build());
    EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kUploadAll);
    EXPECT_EQ(w.Plan(), "/a:a1t1 /b:a1t1");
    EXPECT_EQ(guard.Current(), EmptyHomeGuard::Mode::kUploaded);

    // They went up (the state holds them with their new references); the home lists
    // nothing again, and a new local file waits.
    guard.Sent("/a");
    w.tracer.DeleteChildren();
    AddItems(w.tracer, "a=A#r5 b=B#r6");
    AddItems(w.driver, "n=N");
    w.fs.PutFile(w.fs.root + "/n", "N");
    ASSERT_TRUE(w.Build());
    EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kHold);
    EXPECT_EQ(w.Plan(), "/a:a0t0 /b:a0t0 /n:a1t1");
    EXPECT_EQ(w.Record("a").flag, 0u) << "left out of the saved state";
    EXPECT_FALSE(BelongsToSavedState(w.Record("a")));
    // A newer empty listing changes nothing.
    EXPECT_TRUE(w.ServerListing(""));
    EXPECT_EQ(w.Plan(), "/a:a0t0 /b:a0t0 /n:a1t1");

    // The server tree as the uploads left it (no listing since they went up) shows them:
    // that is the program's own picture, and they stay held.
    AddItems(w.server, "a=A#r5 b=B#r6 n=N#r7");
    AddItems(w.tracer, "n=N#r7");
    ASSERT_TRUE(w.Build());
    EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kHold);
    EXPECT_EQ(guard.Current(), EmptyHomeGuard::Mode::kUploaded);
    // A listing that shows only the new file that went up while they were held ends
    // nothing: it was never put back.
    guard.Listed();
    w.server.DeleteChildren();
    AddItems(w.server, "n=N#r7");
    ASSERT_TRUE(w.Build());
    EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kHold);
    EXPECT_EQ(w.Plan(), "/a:a0t0 /b:a0t0 /n:a0t0");

    // The home lists its items again: judged as ever.
    guard.Listed();
    AddItems(w.server, "a=A#r5 b=B#r6");
    ASSERT_TRUE(w.Build());
    EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kNone);
    EXPECT_EQ(guard.Current(), EmptyHomeGuard::Mode::kNone);
    EXPECT_EQ(w.Plan(), "/a:a0t0 /b:a0t0 /n:a0t0");
}

TEST(EmptyHome, AQuestionHoldsTheItemsUntilItIsAnswered) {
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "keep" : "remove");
        World w("a=A#r1 d/b=B#r2", "a=A d/b=B", "");
        EmptyHomeGuard guard;
        guard.canAsk = true;
        w.rc.emptyHome = &guard;
        ASSERT_TRUE(w.Build());
        EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kAsk);
        EXPECT_EQ(w.Plan(), "/a:a0t0 /d/:a0t0 /d/b:a0t0");
        // An edit of a held item and a new file: only the new one goes up (its folder is
        // made for it).
        w.Write("a", "A2");
        w.Write("d/n", "N");
        w.Apply({Change(kLocalModified, "a"), Change(kLocalAdded, "d/n")});
        w.rc.KeepHeld(&w.uniform, &w.tracer);
        w.Hash();
        w.rc.KeepHeld(&w.uniform, &w.tracer);
        EXPECT_EQ(w.Plan(), "/a:a0t0 /d/:a1t1 /d/b:a0t0 /d/n:a1t1");
        // The new file is listed (in the folder made anew for it): no answer yet, nothing
        // else changes.
        EXPECT_TRUE(w.ServerListing("d/#r8 d/n=N#r9"));
        w.rc.KeepHeld(&w.uniform, &w.tracer);
        EXPECT_EQ(guard.Current(), EmptyHomeGuard::Mode::kAsking);
        EXPECT_EQ(w.Plan(), "/a:a0t0 /d/:a0t0 /d/b:a0t0 /d/n:a0t0");
        if (keep) {
            ASSERT_TRUE(guard.AnswerKeep());
            EXPECT_FALSE(guard.AnswerKeep()) << "answered once";
            ASSERT_TRUE(w.Build());
            EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kPutBackKept);
            EXPECT_EQ(w.Plan(), "/a:a1t1 /d/:a0t0 /d/b:a1t1 /d/n:a0t0");
            EXPECT_EQ(guard.Current(), EmptyHomeGuard::Mode::kUploaded);
        } else {
            std::vector<std::string> paths;
            ASSERT_TRUE(guard.AnswerRemove(paths));
            EXPECT_EQ(paths, (std::vector<std::string>{"/a", "/d/b", "/d"}));
            EXPECT_EQ(guard.Current(), EmptyHomeGuard::Mode::kNone);
        }
    }
}

TEST(EmptyHome, AListingOfAHeldItemEndsTheQuestion) {
    World w("a=A#r1 b=B#r2", "a=A b=B", "");
    EmptyHomeGuard guard;
    guard.canAsk = true;
    w.rc.emptyHome = &guard;
    ASSERT_TRUE(w.Build());
    ASSERT_EQ(guard.Current(), EmptyHomeGuard::Mode::kAsking);
    // The items restored on the server: the newer listing is not merged, and the cycle
    // built anew from a listing ends the question.
    EXPECT_FALSE(w.ServerListing("b=B#r2"));
    EXPECT_EQ(guard.Current(), EmptyHomeGuard::Mode::kAsking) << "a merge ends nothing";
    guard.Listed();
    AddItems(w.server, "b=B#r2");
    ASSERT_TRUE(w.Build());
    EXPECT_EQ(guard.Current(), EmptyHomeGuard::Mode::kNone);
    std::vector<std::string> paths;
    EXPECT_FALSE(guard.AnswerRemove(paths)) << "an answer to a question that ended";
    EXPECT_FALSE(guard.AnswerKeep());
    // Nothing of the state is here any more locally: nothing to ask about.
    World gone("a=A#r1 b=B#r2", "n=N", "");
    gone.rc.emptyHome = &guard;
    ASSERT_TRUE(gone.Build());
    EXPECT_EQ(gone.rc.emptyHomeAction, EmptyHomeGuard::Action::kNone);
    EXPECT_EQ(guard.Current(), EmptyHomeGuard::Mode::kNone);
}

// One home, items put back once: a server that lists the home empty every other minute
// (the items listed again in between, with the references they went up with) gets them
// once, and a home named anew at each login, listed empty, once as well; a listing that
// holds only another user's new item does not end the hold. A new login starts anew.
TEST(EmptyHome, AHomeThatFlapsGetsTheItemsOnce) {
    World w("a=A#r1 b=B#r2", "a=A b=B", "");
    EmptyHomeGuard guard;
    GuardHome(w, guard, false);
    ASSERT_TRUE(w.Build());
    ASSERT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kUploadAll);
    const auto wentUp = [&w, &guard](const std::string& home, const std::string& items) {
        if (!items.empty()) guard.Sent("/a");
        w.tracer.DeleteChildren();
        AddItems(w.tracer, items);
        w.tracer.data->nodeRef = home;
    };
    const auto listing = [&w, &guard](const std::string& home, const std::string& items) {
        guard.Listed();
        w.server.DeleteChildren();
        AddItems(w.server, items);
        w.server.data->nodeRef = home;
    };
    for (int flap = 0; flap < 3; ++flap) {
        SCOPED_TRACE("flap " + std::to_string(flap));
        // The full minute: the items as they went up are listed, the guard ends.
        wentUp("h1", "a=A#r5 b=B#r6");
        listing("h1", "a=A#r5 b=B#r6");
        ASSERT_TRUE(w.Build());
        EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kNone);
        EXPECT_EQ(w.Plan(), "/a:a0t0 /b:a0t0");
        // The empty minute: held, nothing goes up again, nobody is told again.
        listing("h1", "");
        ASSERT_TRUE(w.Build());
        EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kHold);
        EXPECT_EQ(w.Plan(), "/a:a0t0 /b:a0t0");
    }
    // Another user's file on the emptied home ends nothing: the held items stay held.
    listing("h1", "other=O#r7");
    ASSERT_TRUE(w.Build());
    EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kHold);
    EXPECT_EQ(w.Plan(), "/a:a0t0 /b:a0t0 /other:a2t1");

    // Homes named anew at each login, each listed empty: the items go up to the first once
    // (told as a home made anew), and every later one holds them.
    guard.Reset();
    wentUp("h1", "a=A#r5 b=B#r6");
    listing("h2", "");
    ASSERT_TRUE(w.Build());
    EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kUploadAll);
    EXPECT_EQ(w.rc.serverLoss, ServerLoss::kOtherHome);
    EXPECT_EQ(w.Plan(), "/a:a1t1 /b:a1t1");
    for (const char* home : {"h3", "h4"}) {
        SCOPED_TRACE(home);
        wentUp(home == std::string("h3") ? "h2" : "h3", home == std::string("h3") ? "a=A#r8 b=B#r9" : "");
        listing(home, "");
        ASSERT_TRUE(w.Build());
        EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kHold);
        EXPECT_EQ(w.Plan(), "/a:a0t0 /b:a0t0");
    }
    // A home named anew that holds items soon after the put-back holds them as well (its
    // own item comes down); one named anew long after it is another home as ever.
    listing("h5", "x=X#r10");
    ASSERT_TRUE(w.Build());
    EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kHold);
    EXPECT_EQ(w.Plan(), "/a:a0t0 /b:a0t0 /x:a2t1");
    w.clock.now += EmptyHomeGuard::kAnewWindowMs;
    listing("h6", "x=X#r11");
    ASSERT_TRUE(w.Build());
    EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kNone);
    EXPECT_EQ(w.rc.serverLoss, ServerLoss::kOtherHome);
    EXPECT_EQ(guard.Current(), EmptyHomeGuard::Mode::kNone);
}

// A server that names a new home at each login: the first home made anew gets the items
// once (a first put-back is never held, also on a desktop: nobody is asked). A second home
// made anew soon after that put-back went up (listed empty, or holding a welcome file;
// whether or not a listing showed the items in between) is taken as the emptied home is:
// held where nobody can be asked, asked about on a desktop, and every home made anew after
// it within the window (counted from the put-back alone) stands under the same guard. Soon
// is the caller's clock; a home made anew after the window gets the items again, and the
// user is told.
TEST(EmptyHome, AHomeMadeAnewSoonAfterAPutBackIsHeldOrAskedAbout) {
    const struct Row {
        const char* name;
        bool canAsk;
        const char* welcome;  // what each new home holds
        bool listedBetween;   // a listing showed the items before the next login
    } rows[] = {
        {"empty_homes", false, "", false},
        {"empty_homes_listed_between", false, "", true},
        {"welcome_file", false, "w=W", false},
        {"welcome_file_listed_between", false, "w=W", true},
        {"desktop_empty_homes", true, "", false},
        {"desktop_welcome_file_listed_between", true, "w=W", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string welcome = row.welcome;
        const std::string plainWelcome = welcome.empty() ? "" : " " + welcome;
        World w("a=A#r1 b=B#r2", "a=A b=B" + plainWelcome, "");
        EmptyHomeGuard guard;
        guard.canAsk = row.canAsk;
        w.rc.emptyHome = &guard;
        w.tracer.data->nodeRef = "h1";
        if (!welcome.empty()) w.fs.PutFile(w.fs.root + "/w", "W");
        int homes = 1;
        // The next login: a new home, listed (empty, or with its welcome file).
        const auto newHome = [&] {
            guard.Listed();
            w.server.DeleteChildren();
            const std::string home = "h" + std::to_string(++homes);
            if (!welcome.empty()) AddItems(w.server, welcome + "#w" + std::to_string(homes));
            w.server.data->nodeRef = home;
        };
        // The items went up to the home listed last: the state holds them with new references.
        const auto wentUp = [&] {
            const std::string home = w.server.data->nodeRef;
            guard.Sent("/a");
            w.tracer.DeleteChildren();
            AddItems(w.tracer, "a=A#r5 b=B#r6" + (welcome.empty() ? "" : " " + welcome + "#w" + home));
            w.tracer.data->nodeRef = home;
        };
        const std::string held = "/a:a0t0 /b:a0t0" + std::string(welcome.empty() ? "" : " /w:a0t0");

        // The first home made anew: a first put-back, never held nor asked about.
        newHome();
        ASSERT_TRUE(w.Build());
        EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kUploadAll);
        EXPECT_EQ(w.rc.serverLoss, ServerLoss::kOtherHome);
        EXPECT_EQ(w.Plan(), "/a:a1t1 /b:a1t1" + std::string(welcome.empty() ? "" : " /w:a0t0"));
        wentUp();
        if (row.listedBetween) {
            guard.Listed();
            AddItems(w.server, "a=A#r5 b=B#r6");
            ASSERT_TRUE(w.Build());
            EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kNone);
            EXPECT_EQ(guard.Current(), EmptyHomeGuard::Mode::kNone);
        }

        // A minute later, the next login's home: taken as an emptying.
        w.clock.now += 60 * 1000;
        newHome();
        ASSERT_TRUE(w.Build());
        EXPECT_EQ(w.rc.emptyHomeAction, row.canAsk ? EmptyHomeGuard::Action::kAsk : EmptyHomeGuard::Action::kHold);
        EXPECT_EQ(w.Plan(), held);
        EXPECT_TRUE(guard.Holding());
        EXPECT_EQ(guard.Current(), row.canAsk ? EmptyHomeGuard::Mode::kAsking : EmptyHomeGuard::Mode::kUploaded);

        // Within the window of the put-back: still held, and a question that waits is not
        // asked again.
        w.clock.now += EmptyHomeGuard::kAnewWindowMs - 2 * 60 * 1000;
        newHome();
        ASSERT_TRUE(w.Build());
        EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kHold);
        EXPECT_EQ(w.Plan(), held);
        EXPECT_TRUE(guard.Holding());
        if (row.canAsk) {
            // "Keep": the items go up to the home listed now, and the next home made anew
            // soon after is asked about again.
            ASSERT_TRUE(guard.AnswerKeep());
            ASSERT_TRUE(w.Build());
            EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kPutBackKept);
            EXPECT_EQ(w.Plan(), "/a:a1t1 /b:a1t1" + std::string(welcome.empty() ? "" : " /w:a0t0"));
            wentUp();
            w.clock.now += 60 * 1000;
            newHome();
            ASSERT_TRUE(w.Build());
            EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kAsk);
            EXPECT_EQ(w.Plan(), held);
            continue;
        }
        // The window counts from the put-back alone, however many homes were held since:
        // once it ended, the next home made anew gets the items (the user is told), and a
        // home made anew soon after that put-back holds them again.
        w.clock.now += 2 * 60 * 1000;
        newHome();
        ASSERT_TRUE(w.Build());
        EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kPutBackAgain);
        EXPECT_EQ(w.Plan(), "/a:a1t1 /b:a1t1" + std::string(welcome.empty() ? "" : " /w:a0t0"));
        EXPECT_FALSE(guard.Holding());
        wentUp();
        w.clock.now += 60 * 1000;
        newHome();
        ASSERT_TRUE(w.Build());
        EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kHold);
        EXPECT_EQ(w.Plan(), held);
    }

    // A put-back of which nothing went up opens no window: the next home made anew soon
    // after gets the items (nobody is told again).
    World w("a=A#r1 b=B#r2", "a=A b=B", "");
    EmptyHomeGuard guard;
    w.rc.emptyHome = &guard;
    w.tracer.data->nodeRef = "h1";
    w.server.data->nodeRef = "h2";
    ASSERT_TRUE(w.Build());
    ASSERT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kUploadAll);
    guard.Reset(true);
    guard.Listed();
    w.clock.now += 1000;
    w.server.data->nodeRef = "h3";
    AddItems(w.server, "w=W#w3");
    ASSERT_TRUE(w.Build());
    EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kPutBack);
    EXPECT_EQ(w.Plan(), "/a:a1t1 /b:a1t1 /w:a2t1");
}

// A put-back goes on until one of its items was sent: a run cut short before it, a run's
// look at the still empty home, and a listing asked for before the first send (taken after
// it) leave it due, and nobody is told again. Only a listing asked for after a send judges
// it: empty, the items are held; showing them, the guard ends. A login before any send
// leaves nothing put back: a home named anew then gets the items.
TEST(EmptyHome, APutBackThatSentNothingIsStillDue) {
    for (const bool canAsk : {false, true}) {
        SCOPED_TRACE(canAsk ? "desktop" : "nobody to ask");
        World w("a=A#r1 d/b=B#r2", "a=A d/b=B", "");
        EmptyHomeGuard guard;
        GuardHome(w, guard, canAsk);
        ASSERT_NO_FATAL_FAILURE(DecidePutBack(w, guard));
        const std::string putBack = "/a:a1t1 /d/:a1t1 /d/b:a1t1";
        EXPECT_EQ(w.Plan(), putBack);
        // After "Keep" the put-back stays the one the answer asked for.
        const EmptyHomeGuard::Action again =
            canAsk ? EmptyHomeGuard::Action::kPutBackKept : EmptyHomeGuard::Action::kPutBack;
        // The run's look finds the home still empty: the put-back stays planned.
        const std::uint64_t askedBeforeTheSend = guard.Asking();
        EXPECT_TRUE(w.ServerListing(""));
        EXPECT_FALSE(guard.Holding());
        EXPECT_EQ(w.Plan(), putBack);
        // The run was cut short before its first upload: built again from the same tree,
        // and from a listing of the still empty home, the items still go up.
        ASSERT_TRUE(w.Build());
        EXPECT_EQ(w.rc.emptyHomeAction, again);
        EXPECT_EQ(w.Plan(), putBack);
        guard.Listed();
        ASSERT_TRUE(w.Build());
        EXPECT_EQ(w.rc.emptyHomeAction, again);
        EXPECT_EQ(w.Plan(), putBack);
        EXPECT_FALSE(guard.Holding());
        // An item that is not part of the put-back going up sends nothing of it.
        guard.Sent("/n");
        ASSERT_TRUE(w.Build());
        EXPECT_EQ(w.rc.emptyHomeAction, again);

        // The folder was made on the server: a listing asked for before that, taken after
        // it, shows nothing of the server's word on the put-back.
        guard.Sent("/d");
        guard.Listed(askedBeforeTheSend);
        ASSERT_TRUE(w.Build());
        EXPECT_NE(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kUploadAll);
        EXPECT_NE(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kAsk);
        // A listing asked for after it, empty: the server lost what went up; held.
        guard.Listed();
        ASSERT_TRUE(w.Build());
        EXPECT_EQ(w.Plan(), "/a:a0t0 /d/:a0t0 /d/b:a0t0");
        EXPECT_TRUE(guard.Holding());
    }

    // A login before anything of the put-back was sent: a home named anew, listed empty,
    // gets the items (nobody is told again); once one of them is sent, the next such home
    // holds them.
    World w("a=A#r1 b=B#r2", "a=A b=B", "");
    EmptyHomeGuard guard;
    GuardHome(w, guard, false);
    ASSERT_TRUE(w.Build());
    ASSERT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kUploadAll);
    guard.Reset(true);
    guard.Listed();
    w.server.data->nodeRef = "h2";
    ASSERT_TRUE(w.Build());
    EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kPutBack);
    EXPECT_EQ(w.Plan(), "/a:a1t1 /b:a1t1");
    guard.Sent("/b");
    guard.Reset(true);
    guard.Listed();
    w.server.data->nodeRef = "h3";
    ASSERT_TRUE(w.Build());
    EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kHold);
    EXPECT_EQ(w.Plan(), "/a:a0t0 /b:a0t0");
}

// The user is told of a put-back once. A put-back that a listing of the items ended before
// anything of it went up (a home that flaps while the machine is slow) leaves the next
// emptying of the home to put the items back without a word; once they went up and the
// home lists empty again, they are held. Another folder or account starts anew.
TEST(EmptyHome, APutBackIsToldOfOnce) {
    World w("a=A#r1 b=B#r2", "a=A b=B", "");
    EmptyHomeGuard guard;
    GuardHome(w, guard, false);
    ASSERT_TRUE(w.Build());
    ASSERT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kUploadAll);
    // Nothing went up yet, and the home lists the items again: the guard ends.
    guard.Listed();
    AddItems(w.server, "a=A#r1 b=B#r2");
    ASSERT_TRUE(w.Build());
    EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kNone);
    EXPECT_EQ(guard.Current(), EmptyHomeGuard::Mode::kNone);
    // Empty again: the items go up, and nobody is told again.
    guard.Listed();
    w.server.DeleteChildren();
    ASSERT_TRUE(w.Build());
    EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kPutBack);
    EXPECT_EQ(w.Plan(), "/a:a1t1 /b:a1t1");
    // They went up, and the home lists empty once more: held.
    guard.Sent("/a");
    guard.Listed();
    ASSERT_TRUE(w.Build());
    EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kHold);
    EXPECT_EQ(w.Plan(), "/a:a0t0 /b:a0t0");
    // Another folder or account: its first put-back is told of.
    guard.Reset();
    guard.Listed();
    ASSERT_TRUE(w.Build());
    EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kUploadAll);
}

// The first run of a server that names a new home at each login: the home made anew after
// "h1" is "h2", and the items go up to it at `wall` of the wall clock. What the guard
// handed its keeper: nothing before the first send, then the home and the put-back's time.
EmptyHomeGuard::Memory PutBackToANewHome(std::int64_t wall) {
    World w("a=A#r1 b=B#r2", "a=A b=B", "");
    EmptyHomeGuard guard;
    std::int64_t now = wall;
    std::vector<EmptyHomeGuard::Memory> kept;
    guard.SetWallClock([&now] { return now; });
    guard.SetKeeper([&kept](const EmptyHomeGuard::Memory& memory) { kept.push_back(memory); });
    w.rc.emptyHome = &guard;
    w.tracer.data->nodeRef = "h1";
    w.server.data->nodeRef = "h2";
    EXPECT_TRUE(w.Build());
    EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kUploadAll);
    EXPECT_TRUE(kept.empty()) << "nothing went up yet";
    // The uploads take a while: the put-back's time is when it was decided.
    now += 5000;
    guard.Sent("/a");
    guard.Sent("/b");
    EXPECT_EQ(kept.size(), 1u);
    EmptyHomeGuard::Memory expected;
    expected.homes = {"h2"};
    expected.putBackAt = wall;
    EXPECT_EQ(guard.Remembered(), expected);
    return kept.empty() ? EmptyHomeGuard::Memory{} : kept.back();
}

// A later run of the program, `after` milliseconds of the wall clock after the put-back and
// `uptime` after the machine started: its guard takes what the first run kept, and its
// state holds the items as they went up to "h2".
struct LaterRun {
    LaterRun(const EmptyHomeGuard::Memory& memory, std::int64_t putBackAt, std::int64_t after, std::uint64_t uptime,
             const std::string& local = "a=A b=B")
        : w("a=A#r5 b=B#r6", local, ""), wall(putBackAt + after) {
        w.clock.now = uptime;
        guard.SetWallClock([this] { return wall; });
        guard.SetKeeper([this](const EmptyHomeGuard::Memory& m) { kept.push_back(m); });
        guard.Recall(memory);
        w.rc.emptyHome = &guard;
        w.tracer.data->nodeRef = "h2";
    }
    // A listing of `home` (asked for now) holding `items`.
    void List(const std::string& home, const std::string& items = "") {
        guard.Listed();
        w.server.DeleteChildren();
        AddItems(w.server, items);
        w.server.data->nodeRef = home;
    }
    World w;
    EmptyHomeGuard guard;
    std::int64_t wall;
    std::vector<EmptyHomeGuard::Memory> kept;
};

// What the guard must know crosses a restart: a server that names a new home at each
// login gets the items once however often the program starts within the hour of the
// put-back (counted by the wall clock, at any uptime), and the home put back to, found
// empty again, holds them whenever it comes. A stored time the window has passed, or one
// in the future (a clock set back), opens no window: the items go up once more, and the
// user is told as at a first put-back.
TEST(EmptyHome, WhatCrossesARestartIsKeptAndTakenBack) {
    const std::int64_t putBackAt = 1765000000000;
    const EmptyHomeGuard::Memory memory = PutBackToANewHome(putBackAt);
    ASSERT_EQ(memory.homes, std::vector<std::string>{"h2"});
    constexpr std::uint64_t kBootedAgo30s = 30 * 1000;
    constexpr std::uint64_t kBootedAgo60Days = 60ull * 24 * 3600 * 1000;
    constexpr std::int64_t kMinute = 60 * 1000;
    const struct Row {
        const char* name;
        std::int64_t after;  // wall clock since the put-back
        std::uint64_t uptime;
        const char* home;  // listed at this run's login
        EmptyHomeGuard::Action expected;
    } rows[] = {
        {"45 s later, a new home", 45 * 1000, kBootedAgo30s, "h3", EmptyHomeGuard::Action::kHold},
        {"45 s later, a new home, booted 60 days ago", 45 * 1000, kBootedAgo60Days, "h3",
         EmptyHomeGuard::Action::kHold},
        {"59 min later, a new home", 59 * kMinute, kBootedAgo30s, "h3", EmptyHomeGuard::Action::kHold},
        {"an hour later, a new home", 60 * kMinute, kBootedAgo30s, "h3", EmptyHomeGuard::Action::kUploadAll},
        {"a day later, a new home", 24 * 60 * kMinute, kBootedAgo60Days, "h3", EmptyHomeGuard::Action::kUploadAll},
        {"the clock set back before the put-back, a new home", -10 * kMinute, kBootedAgo30s, "h3",
         EmptyHomeGuard::Action::kUploadAll},
        {"45 s later, the home put back to, empty", 45 * 1000, kBootedAgo30s, "h2", EmptyHomeGuard::Action::kHold},
        {"a day later, the home put back to, empty", 24 * 60 * kMinute, kBootedAgo30s, "h2",
         EmptyHomeGuard::Action::kHold},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LaterRun run(memory, putBackAt, row.after, row.uptime);
        run.List(row.home);
        ASSERT_TRUE(run.w.Build());
        EXPECT_EQ(run.w.rc.emptyHomeAction, row.expected);
        const bool held = row.expected == EmptyHomeGuard::Action::kHold;
        EXPECT_EQ(run.w.Plan(), held ? "/a:a0t0 /b:a0t0" : "/a:a1t1 /b:a1t1");
        EXPECT_EQ(run.guard.HoldsUnasked(), held);
        EXPECT_TRUE(run.kept.empty()) << "nothing changed of what is kept";
    }

    // A hold of a new home in a later run ends where the hour of the put-back ends, by
    // that run's own clock from then on: the items go up to the home listed then, and the
    // user is told; its time is kept for the run after.
    LaterRun run(memory, putBackAt, 59 * kMinute, kBootedAgo30s);
    run.List("h3");
    ASSERT_TRUE(run.w.Build());
    ASSERT_EQ(run.w.rc.emptyHomeAction, EmptyHomeGuard::Action::kHold);
    run.w.clock.now += 59 * 1000;
    run.wall += 30 * kMinute;  // the wall clock jumps: it counts for a restart only
    run.List("h3");
    ASSERT_TRUE(run.w.Build());
    EXPECT_EQ(run.w.rc.emptyHomeAction, EmptyHomeGuard::Action::kHold);
    run.w.clock.now += 2 * 1000;
    run.List("h3");
    ASSERT_TRUE(run.w.Build());
    EXPECT_EQ(run.w.rc.emptyHomeAction, EmptyHomeGuard::Action::kPutBackAgain);
    EXPECT_EQ(run.w.Plan(), "/a:a1t1 /b:a1t1");
    run.guard.Sent("/a");
    ASSERT_EQ(run.kept.size(), 1u);
    EXPECT_EQ(run.kept.back().homes, (std::vector<std::string>{"h2", "h3"}));
    EXPECT_EQ(run.kept.back().putBackAt, run.wall);

    // Another account (or folder): what this one kept is not taken, and a new home gets
    // the items as at a first put-back; a Reset hands the keeper nothing to keep.
    LaterRun other(EmptyHomeGuard::Memory{}, putBackAt, 45 * 1000, kBootedAgo30s);
    other.List("h3");
    ASSERT_TRUE(other.w.Build());
    EXPECT_EQ(other.w.rc.emptyHomeAction, EmptyHomeGuard::Action::kUploadAll);
    LaterRun reset(memory, putBackAt, 45 * 1000, kBootedAgo30s);
    reset.guard.Reset();
    ASSERT_EQ(reset.kept.size(), 1u);
    EXPECT_EQ(reset.kept.back(), EmptyHomeGuard::Memory{});
    reset.List("h3");
    ASSERT_TRUE(reset.w.Build());
    EXPECT_EQ(reset.w.rc.emptyHomeAction, EmptyHomeGuard::Action::kUploadAll);
    // A later login of the same account keeps it.
    LaterRun login(memory, putBackAt, 45 * 1000, kBootedAgo30s);
    login.guard.Reset(true);
    login.List("h3");
    ASSERT_TRUE(login.w.Build());
    EXPECT_EQ(login.w.rc.emptyHomeAction, EmptyHomeGuard::Action::kHold);
    EXPECT_TRUE(login.kept.empty());
}

// A hold where nobody is asked is told of once after a put-back, also across a restart:
// what it holds and for how long more (a home made anew soon), or that it holds them until
// the home lists them (emptied again). A question is no such hold. The put-back at the
// hour's end, told of itself, leaves the next hold untold; a first put-back after it does
// not.
TEST(EmptyHome, AHoldIsToldOfOncePerPutBack) {
    const std::int64_t putBackAt = 1765000000000;
    const EmptyHomeGuard::Memory memory = PutBackToANewHome(putBackAt);
    LaterRun run(memory, putBackAt, 10 * 60 * 1000, 30 * 1000);
    EXPECT_FALSE(run.guard.TakeHoldNotice(run.w.clock.now)) << "nothing is held yet";
    run.List("h3");
    ASSERT_TRUE(run.w.Build());
    ASSERT_EQ(run.w.rc.emptyHomeAction, EmptyHomeGuard::Action::kHold);
    run.w.clock.now += 1000;
    const std::optional<EmptyHomeGuard::HoldNotice> notice = run.guard.TakeHoldNotice(run.w.clock.now);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->why, EmptyHomeGuard::HeldFor::kMadeAnewSoon);
    EXPECT_EQ(notice->items, 2u);
    EXPECT_EQ(notice->leftMs, 50 * 60 * 1000 - 1000);
    EXPECT_FALSE(run.guard.TakeHoldNotice(run.w.clock.now)) << "once";
    ASSERT_EQ(run.kept.size(), 1u);
    EXPECT_TRUE(run.kept.back().holdTold);

    // The next start within the hour holds the next home without a word.
    LaterRun next(run.kept.back(), putBackAt, 20 * 60 * 1000, 30 * 1000);
    next.List("h4");
    ASSERT_TRUE(next.w.Build());
    ASSERT_EQ(next.w.rc.emptyHomeAction, EmptyHomeGuard::Action::kHold);
    EXPECT_FALSE(next.guard.TakeHoldNotice(next.w.clock.now));
    // The hour ends: the items go up (told as such); a home made anew soon after holds
    // them, not told again.
    next.w.clock.now += 40 * 60 * 1000;
    next.List("h5");
    ASSERT_TRUE(next.w.Build());
    ASSERT_EQ(next.w.rc.emptyHomeAction, EmptyHomeGuard::Action::kPutBackAgain);
    next.guard.Sent("/a");
    next.w.clock.now += 60 * 1000;
    next.List("h6");
    ASSERT_TRUE(next.w.Build());
    ASSERT_EQ(next.w.rc.emptyHomeAction, EmptyHomeGuard::Action::kHold);
    EXPECT_FALSE(next.guard.TakeHoldNotice(next.w.clock.now));

    // The home put back to, listed empty in a run without that put-back's window: held
    // until it lists them, told once.
    LaterRun emptied(memory, putBackAt, 24 * 60 * 60 * 1000, 30 * 1000);
    emptied.List("h2");
    ASSERT_TRUE(emptied.w.Build());
    ASSERT_EQ(emptied.w.rc.emptyHomeAction, EmptyHomeGuard::Action::kHold);
    const std::optional<EmptyHomeGuard::HoldNotice> again = emptied.guard.TakeHoldNotice(emptied.w.clock.now);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->why, EmptyHomeGuard::HeldFor::kEmptiedAgain);
    EXPECT_EQ(again->items, 2u);

    // On a desktop the question tells it: no notice.
    LaterRun desktop(memory, putBackAt, 10 * 60 * 1000, 30 * 1000);
    desktop.guard.canAsk = true;
    desktop.List("h3");
    ASSERT_TRUE(desktop.w.Build());
    ASSERT_EQ(desktop.w.rc.emptyHomeAction, EmptyHomeGuard::Action::kAsk);
    EXPECT_FALSE(desktop.guard.TakeHoldNotice(desktop.w.clock.now));
    EXPECT_FALSE(desktop.guard.HoldsUnasked());
}

// A new local file made while a hold stands goes up (to the home held); the home listing
// it as it went up ends nothing, build after build, and the next home made anew in this
// run holds it with the other items. After a restart it is judged afresh: the saved state
// keeps only what is of the home the held items were synchronised with, so it goes up as
// a new file, and the held items stay held.
TEST(EmptyHome, WhatWentUpWhileAHoldStoodIsHeldWithTheRest) {
    const std::int64_t putBackAt = 1765000000000;
    const EmptyHomeGuard::Memory memory = PutBackToANewHome(putBackAt);
    LaterRun run(memory, putBackAt, 10 * 60 * 1000, 30 * 1000, "a=A b=B d/n=N");
    run.List("h3");
    ASSERT_TRUE(run.w.Build());
    ASSERT_EQ(run.w.rc.emptyHomeAction, EmptyHomeGuard::Action::kHold);
    EXPECT_EQ(run.w.Plan(), "/a:a0t0 /b:a0t0 /d/:a1t1 /d/n:a1t1") << "a new local file goes up";
    run.guard.Sent("/d", true);
    run.guard.Sent("/d/n");

    // The home held lists it, as it went up there: that ends nothing, build after build.
    for (int build = 0; build < 2; ++build) {
        run.List("h3", "d/#r8 d/n=N#r9");
        ASSERT_TRUE(run.w.Build());
        EXPECT_EQ(run.w.rc.emptyHomeAction, EmptyHomeGuard::Action::kHold);
        EXPECT_EQ(run.w.Plan(), "/a:a0t0 /b:a0t0 /d/:a0t0 /d/n:a0t0");
    }

    // The next login's home: it is held with the rest.
    run.w.clock.now += 60 * 1000;
    run.List("h4");
    ASSERT_TRUE(run.w.Build());
    ASSERT_EQ(run.w.rc.emptyHomeAction, EmptyHomeGuard::Action::kHold);
    EXPECT_EQ(run.w.Plan(), "/a:a0t0 /b:a0t0 /d/:a0t0 /d/n:a0t0");

    // The next start: the held items stay held, the new file goes up to the home listed.
    LaterRun next(memory, putBackAt, 12 * 60 * 1000, 30 * 1000, "a=A b=B d/n=N");
    next.List("h5");
    ASSERT_TRUE(next.w.Build());
    ASSERT_EQ(next.w.rc.emptyHomeAction, EmptyHomeGuard::Action::kHold);
    EXPECT_EQ(next.w.Plan(), "/a:a0t0 /b:a0t0 /d/:a1t1 /d/n:a1t1");
}

// Builds `w` (its state holding "/a", its home listed empty) until `guard` holds its
// items: asked at once where the user can be asked; otherwise put back once and held when
// the home is found empty again.
void HoldTheItems(World& w, EmptyHomeGuard& guard) {
    w.rc.emptyHome = &guard;
    ASSERT_TRUE(w.Build());
    if (!guard.canAsk.load()) {
        ASSERT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kUploadAll);
        guard.Sent("/a");
        guard.Listed();
        ASSERT_TRUE(w.Build());
    }
    ASSERT_TRUE(guard.Holding());
}

// A held file the user renames or moves is held under its new name too, however the
// change is seen: a rename the watch reports as a remove and an add (the add before its
// digest is known), or a folder found at the build already moved, with a new file beside
// the held one. Nothing of a held file goes up; the new file does, and so is the folder
// made for it. A copy of a held file that is still at its name is new.
TEST(EmptyHome, AHeldFileRenamedOrMovedIsHeldUnderItsNewName) {
    for (const bool canAsk : {false, true}) {
        SCOPED_TRACE(canAsk ? "asked" : "held");
        {
            World w("a=A#r1 d/b=B#r2 c=C#r3", "a=A d/b=B c=C", "");
            EmptyHomeGuard guard;
            guard.canAsk = canAsk;
            ASSERT_NO_FATAL_FAILURE(HoldTheItems(w, guard));
            w.Delete("a");
            w.Apply({Change(kLocalRemoved, "a")});
            w.rc.KeepHeld(&w.uniform, &w.tracer);
            w.Write("a2", "A");
            w.Write("c copy", "C");
            w.Apply({Change(kLocalAdded, "a2"), Change(kLocalAdded, "c copy")});
            w.rc.KeepHeld(&w.uniform, &w.tracer);
            w.Hash();
            EXPECT_EQ(w.Plan(), "/a2:a0t0 /c:a0t0 /c copy:a1t1 /d/:a0t0 /d/b:a0t0");
        }
        // The build finds d/b moved to e/b beside a new e/n, then with e/b alone.
        for (const bool beside : {true, false}) {
            World w("a=A#r1 d/b=B#r2", beside ? "a=A e/b=B e/n=N" : "a=A e/b=B", "");
            EmptyHomeGuard guard;
            guard.canAsk = canAsk;
            ASSERT_NO_FATAL_FAILURE(HoldTheItems(w, guard));
            EXPECT_EQ(w.Plan(), beside ? "/a:a0t0 /e/:a1t1 /e/b:a0t0 /e/n:a1t1" : "/a:a0t0 /e/:a0t0 /e/b:a0t0");
        }
    }
}

// Where the user is asked, the same home emptied again after "Keep" is asked about again,
// whether or not a listing showed the items in between, and nothing goes up before the
// answer.
TEST(EmptyHome, EmptiedAgainAfterKeepIsAskedAgain) {
    for (const bool listedBetween : {true, false}) {
        SCOPED_TRACE(listedBetween ? "listed in between" : "emptied before a listing showed them");
        World w("a=A#r1 b=B#r2", "a=A b=B", "");
        EmptyHomeGuard guard;
        GuardHome(w, guard, true);
        ASSERT_NO_FATAL_FAILURE(DecidePutBack(w, guard));
        EXPECT_EQ(w.Plan(), "/a:a1t1 /b:a1t1");
        guard.Sent("/b");
        w.tracer.DeleteChildren();
        AddItems(w.tracer, "a=A#r5 b=B#r6");
        if (listedBetween) {
            guard.Listed();
            AddItems(w.server, "a=A#r5 b=B#r6");
            ASSERT_TRUE(w.Build());
            EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kNone);
            EXPECT_EQ(guard.Current(), EmptyHomeGuard::Mode::kNone);
            w.server.DeleteChildren();
        } else {
            // Listed empty after they went up.
            guard.Listed();
        }
        ASSERT_TRUE(w.Build());
        EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kAsk);
        EXPECT_EQ(guard.Current(), EmptyHomeGuard::Mode::kAsking);
        EXPECT_EQ(w.Plan(), "/a:a0t0 /b:a0t0");
        // Asked once: the next empty listing holds while the question waits.
        ASSERT_TRUE(w.Build());
        EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kHold);
        EXPECT_EQ(w.Plan(), "/a:a0t0 /b:a0t0");
    }
}

// A hold is a state of the cycle: while it stands nothing of the held items is committed
// in either direction, and what the user does to them meanwhile (an edit, a delete, a
// rename) is kept on the disk and judged against the synchronised state, which the saved
// state keeps as it was (StateWhileHeld). Every way the hold ends goes through one road,
// a build against that state: the edit goes up, the delete and the rename are carried
// out, and nothing becomes a conflict copy. Rows: where nobody can be asked (held after a
// put-back) or on a desktop (a question), and how it ends: a newer listing that shows the
// items (not merged: the build from a new listing ends it), a login, a restart (a guard
// that remembers nothing), or "Keep" while the home stays empty.
enum class HoldEnd { kListing, kLogin, kRestart, kKeep };

struct HoldEndRow {
    const char* name;
    bool canAsk;
    HoldEnd end;
    const char* plan;
};

const HoldEndRow kHoldEndRows[] = {
    {"held_ended_by_a_listing", false, HoldEnd::kListing, "/a:a1t2 /b:a1t3 /b2:a1t1 /c:a1t3 /d:a0t0"},
    {"held_ended_by_a_login", false, HoldEnd::kLogin, "/a:a1t2 /b:a1t3 /b2:a1t1 /c:a1t3 /d:a0t0"},
    {"held_ended_by_a_restart", false, HoldEnd::kRestart, "/a:a1t2 /b:a1t3 /b2:a1t1 /c:a1t3 /d:a0t0"},
    {"asked_ended_by_a_listing", true, HoldEnd::kListing, "/a:a1t2 /b:a1t3 /b2:a1t1 /c:a1t3 /d:a0t0"},
    {"asked_ended_by_a_login", true, HoldEnd::kLogin, "/a:a1t2 /b:a1t3 /b2:a1t1 /c:a1t3 /d:a0t0"},
    {"asked_ended_by_a_restart", true, HoldEnd::kRestart, "/a:a1t2 /b:a1t3 /b2:a1t1 /c:a1t3 /d:a0t0"},
    {"asked_answered_keep", true, HoldEnd::kKeep, "/a:a1t1 /b2:a1t1 /d:a1t1"},
};

void PrintTo(const HoldEndRow& row, std::ostream* os) { *os << row.name; }

class HoldEnds : public ::testing::TestWithParam<HoldEndRow> {};

TEST_P(HoldEnds, WhatTheUserDidWhileHeldIsCarriedOutAndNothingIsCopied) {
    const HoldEndRow& row = GetParam();
    World w("a=A#r1 b=B#r2 c=C#r3 d=D#r4", "a=A b=B c=C d=D", "");
    EmptyHomeGuard guard;
    GuardHome(w, guard, row.canAsk);
    ASSERT_TRUE(w.Build());
    if (!row.canAsk) {
        // Put back once; the home listed empty again after that holds them.
        ASSERT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kUploadAll);
        guard.Sent("/a");
        w.tracer.DeleteChildren();
        AddItems(w.tracer, "a=A#r5 b=B#r6 c=C#r7 d=D#r8");
        guard.Listed();
        ASSERT_TRUE(w.Build());
        ASSERT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kHold);
    } else {
        ASSERT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kAsk);
    }
    ASSERT_TRUE(guard.Holding());
    const std::string items = row.canAsk ? "a=A#r1 b=B#r2 c=C#r3 d=D#r4" : "a=A#r5 b=B#r6 c=C#r7 d=D#r8";

    // Meanwhile the user edits a, deletes c and renames b to b2: nothing of it is
    // committed (the held item keeps no work under its new name either).
    w.Write("a", "A2");
    w.Delete("c");
    w.Delete("b");
    w.Write("b2", "B");
    w.Apply({Change(kLocalModified, "a"), Change(kLocalRemoved, "c"), Change(kLocalRenamed, "b", 0, "b2")});
    w.rc.KeepHeld(&w.uniform, &w.tracer);
    w.Hash();
    EXPECT_EQ(w.Plan(), "/a:a0t0 /b2:a0t0 /d:a0t0");
    EXPECT_TRUE(w.fs.moves.empty());
    // The state saved meanwhile keeps the held items as they were synchronised.
    const std::shared_ptr<const FileNode> kept = guard.KeptState();
    ASSERT_NE(kept, nullptr);
    FileNode saved{SyncFileInfo("Tracer")};
    StateWhileHeld(w.uniform, *kept, true, saved);
    EXPECT_EQ(DumpTree(saved), "/a=A /b=B /c=C /d=D");
    EXPECT_EQ(kept->data->nodeRef, "h1");

    // The one road: the state as saved, the home listed anew, the cycle built against both.
    w.tracer.DeleteChildren();
    for (const auto& child : saved.children) w.tracer.InsertSubtree(*child);
    const auto listAnew = [&](const std::string& listing) {
        guard.Listed();
        w.server.DeleteChildren();
        AddItems(w.server, listing);
    };
    // The guard of a program started anew remembers nothing of the hold.
    EmptyHomeGuard started;
    started.canAsk = row.canAsk;
    EmptyHomeGuard* now = &guard;
    switch (row.end) {
        case HoldEnd::kListing:
            // The newer listing is not merged while the items are held: nothing changes.
            EXPECT_FALSE(w.ServerListing(items));
            EXPECT_TRUE(guard.Holding());
            EXPECT_EQ(w.Plan(), "/a:a0t0 /b2:a0t0 /d:a0t0");
            listAnew(items);
            ASSERT_TRUE(w.Build());
            break;
        case HoldEnd::kLogin:
            guard.Reset(true);
            listAnew(items);
            ASSERT_TRUE(w.Build());
            break;
        case HoldEnd::kRestart:
            now = &started;
            w.rc.emptyHome = now;
            listAnew(items);
            ASSERT_TRUE(w.Build());
            break;
        case HoldEnd::kKeep:
            // The newer listing while the answer waits for its build is not merged either.
            ASSERT_TRUE(guard.AnswerKeep());
            EXPECT_FALSE(w.ServerListing(""));
            listAnew("");
            ASSERT_TRUE(w.Build());
            EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kPutBackKept);
            break;
    }
    EXPECT_EQ(w.Plan(), row.plan);
    EXPECT_TRUE(w.fs.moves.empty()) << "no conflict copy";
    EXPECT_EQ(w.Plan().find(".bak"), std::string::npos);
    EXPECT_FALSE(now->Holding());
    EXPECT_EQ(now->KeptState(), nullptr);
    EXPECT_TRUE(w.LinksValid());
}

INSTANTIATE_TEST_SUITE_P(Rows, HoldEnds, ::testing::ValuesIn(kHoldEndRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A home made anew soon after a put-back, holding older versions of some of the items
// under their names (a server restarted from an old copy), on a desktop: while the question
// waits nothing of them is committed either way (no conflict copy, no download over the
// user's newer file, no upload), and the question counts what the server lacks and what it
// holds under the same names. After "Keep" each name keeps the user's version and the
// home's other version is set aside beside it (keepBeside); an edit of a file the home
// holds unchanged goes up without a copy, and a delete of one is carried out.
TEST(EmptyHome, AfterKeepEachNameKeepsTheUsersVersionAndTheHomesOtherVersionIsKeptBeside) {
    World w("d/n=N1#r1 r=R1#r2 s=S#r3 t=T#r4 x=X#r5", "d/n=N1 r=R2 s=S t=T x=X", "");
    EmptyHomeGuard guard;
    guard.canAsk = true;
    w.rc.emptyHome = &guard;
    w.tracer.data->nodeRef = "h1";
    // A home made anew: the items go up to it (nobody is asked about a first put-back).
    w.server.data->nodeRef = "h2";
    ASSERT_TRUE(w.Build());
    ASSERT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kUploadAll);
    guard.Sent("/r");
    w.tracer.DeleteChildren();
    AddItems(w.tracer, "d/n=N1#p1 r=R1#p2 s=S#p3 t=T#p4 x=X#p5");
    w.tracer.data->nodeRef = "h2";

    // A minute later a home made anew from an older copy: asked about.
    w.clock.now += 60 * 1000;
    guard.Listed();
    w.server.data->nodeRef = "h3";
    AddItems(w.server, "d/n=N0#q1 r=R0#q2 s=S#q3 t=T#q4");
    ASSERT_TRUE(w.Build());
    ASSERT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kAsk);
    EXPECT_EQ(w.Plan(), "/d/:a0t0 /d/n:a0t0 /r:a0t0 /s:a0t0 /t:a0t0 /x:a0t0");
    EXPECT_TRUE(w.fs.moves.empty()) << "no conflict copy while the question waits";
    const EmptyHomeGuard::Question asked = guard.AskedAbout();
    EXPECT_EQ(asked.lacking, 1u);
    EXPECT_EQ(asked.sameNames, 4u);
    EXPECT_EQ(asked.otherVersions, 2u);
    EXPECT_EQ(asked.firstOtherVersion, "/d/n");

    // While it waits the user edits s and deletes t: still nothing is committed.
    w.Write("s", "S2");
    w.Delete("t");
    w.Apply({Change(kLocalModified, "s"), Change(kLocalRemoved, "t")});
    w.rc.KeepHeld(&w.uniform, &w.tracer);
    w.Hash();
    EXPECT_EQ(w.Plan(), "/d/:a0t0 /d/n:a0t0 /r:a0t0 /s:a0t0 /t:a0t0 /x:a0t0");
    EXPECT_TRUE(w.fs.moves.empty());

    ASSERT_TRUE(guard.AnswerKeep());
    guard.Listed();
    ASSERT_TRUE(w.Build());
    EXPECT_EQ(w.rc.emptyHomeAction, EmptyHomeGuard::Action::kPutBackKept);
    EXPECT_EQ(w.Plan(), "/d/:a0t0 /d/n:a1t2 /r:a1t2 /s:a1t2 /t:a1t3 /x:a1t1");
    EXPECT_EQ(w.Record("r").keepBeside, 1u);
    EXPECT_EQ(w.Record("d/n").keepBeside, 1u);
    EXPECT_EQ(w.Record("s").keepBeside, 0u) << "the home holds the version the user edited";
    EXPECT_FALSE(BelongsToSavedState(w.Record("r"))) << "not synchronised until it went up";
    EXPECT_TRUE(w.fs.moves.empty()) << "the user's versions keep their names";
    EXPECT_EQ(w.fs.Content(w.fs.root + "/r"), "R2");
    EXPECT_TRUE(w.LinksValid());
}

// A run deletes f/n on the server (the user moved it to n, over the n there) and is
// killed before it saves its state; while it is down the user moves n back. Read with the
// run's notes, the state of the run before no longer holds f/n: the file goes up again
// instead of being deleted locally as the server's delete. Without the notes it is lost.
// The notes name unified-tree paths, case ignored; a path the state lacks changes nothing,
// and the folders above an item that leaves lose their digests.
TEST(KilledRun, WhatTheRunDeletedLeavesTheStateOfTheRunBefore) {
    for (const bool noted : {true, false}) {
        SCOPED_TRACE(noted ? "with the run's notes" : "without them");
        World w("n=A#r1 f/#r3 f/n=B#r2", "f/n=B", "n=A#r1 f/#r3");
        if (noted) {
            FindFileNodeByPath(&w.tracer, 2, "/f")->data->checksum = "stale";
            EXPECT_EQ(UnifiedPathsLeaveState(w.tracer, {"\\F\\n", "\\missing", "\\f\\missing"}), 1);
            EXPECT_EQ(DumpTree(w.tracer), "/f/ /n=A");
            EXPECT_TRUE(FindFileNodeByPath(&w.tracer, 2, "/f")->data->checksum.empty());
        }
        ASSERT_TRUE(w.Build());
        EXPECT_EQ(w.Plan(), noted ? "/f/:a0t0 /f/n:a1t1 /n:a1t3" : "/f/:a0t0 /f/n:a2t3 /n:a1t3");
    }
}

TEST(Build, RebuildStartsFromNothing) {
    World w("a=A", "a=B", "a=A");
    ASSERT_TRUE(w.Build());
    w.Record("a").duty = kDutyMove;
    w.Record("a").linked = 1;
    ASSERT_TRUE(w.Build());
    EXPECT_EQ(w.Record("a").duty, 0u);
    EXPECT_EQ(w.Record("a").linked, 0u);
    EXPECT_EQ(w.Plan(), "/a:a1t2");
}

TEST(Build, CheckpointStopsTheBuild) {
    World w("a=A", "a=B", "a=A");
    std::vector<int> lines;
    EXPECT_FALSE(w.rc.BuildCycle(&w.driver, &w.server, &w.tracer, &w.uniform, [&lines](int line) {
        lines.push_back(line);
        return line < 317;
    }));
    EXPECT_EQ(lines, (std::vector<int>{310, 313, 317}));
}

}  // namespace
}  // namespace enginetest
