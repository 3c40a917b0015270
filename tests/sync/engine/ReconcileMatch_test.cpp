// Matching moves and copies after a build.
#include <gtest/gtest.h>

#include <ostream>

#include "ReconcileWorld.h"

namespace enginetest {
namespace {

struct MatchCase {
    const char* name;
    const char* tracer;
    const char* local;
    const char* server;
    const char* plan;
};

const MatchCase kMatchCases[] = {
    {"server_rename_becomes_local_move", "a=A k=K", "a=A k=K", "b=A k=K", "/a:a2t3 /b:a2t1 move /k:a0t0"},
    {"server_copy_becomes_local_copy", "a=A d/ d/k=K", "a=A d/ d/k=K", "a=A d/ d/k=K d/a=A",
     "/a:a0t0 /d/:a0t0 /d/a:a2t1 copy /d/k:a0t0"},
    {"local_folder_move_becomes_server_move", "p/ p/f/ p/f/x=X q/", "p/ q/ q/f/ q/f/x=X", "p/ p/f/ p/f/x=X q/",
     "/p/:a0t0 /p/f/:a1t3 /p/f/x:a1t3 /q/:a0t0 /q/f/:a1t1 move /q/f/x:a1t1"},
    {"local_rename_in_same_folder_becomes_server_move", "d/ d/a=A", "d/ d/b=A", "d/ d/a=A",
     "/d/:a0t0 /d/a:a1t3 /d/b:a1t1 move"},
    {"upload_of_unrelated_same_content_is_not_a_copy", "k=K d/ d/o=Z", "k=K d/ d/o=Z n=Z", "k=K d/ d/o=Z",
     "/d/:a0t0 /d/o:a0t0 /k:a0t0 /n:a1t1"},
    {"upload_copy_needs_same_name_in_other_folder", "k=K d/ d/n=Z e/", "k=K d/ d/n=Z e/ e/n=Z", "k=K d/ d/n=Z e/",
     "/d/:a0t0 /d/n:a0t0 /e/:a0t0 /e/n:a1t1 copy /k:a0t0"},
    {"checksums_differing_in_case_do_not_match", "a=AB k=K", "a=AB k=K", "b=ab k=K", "/a:a2t3 /b:a2t1 /k:a0t0"},
    {"one_move_source_serves_one_move", "a=A k=K", "a=A k=K", "b=A c=A k=K",
     "/a:a2t3 /b:a2t1 move /c:a2t1 copy /k:a0t0"},
    // The local folder went to another folder under another name (and that folder was
    // renamed too) while the server renamed a file inside it, which the local side took
    // before it moved the folder (the state still names the file's old name). The folder
    // is made again on the local side only to hold the renamed file: it is no copy of the
    // moved folder, whose other files go up from its old place; nothing is moved both ways.
    {"folder_made_again_around_a_server_rename_is_no_copy_of_the_moved_folder",
     "mix_é_文_2/old_5.txt=A mix_é_文_2/notes_17.bin=B mix_é_文_2/данные_12=C straße_3/naïve_café_4/",
     "straße_3/report_26/report_20/mix_é_文_7.txt=A straße_3/report_26/report_20/notes_17.bin=B "
     "straße_3/report_26/report_20/данные_12=C",
     "mix_é_文_2/mix_é_文_7.txt=A mix_é_文_2/notes_17.bin=B mix_é_文_2/данные_12=C straße_3/naïve_café_4/",
     "/mix_é_文_2/:a2t1 /mix_é_文_2/mix_é_文_7.txt:a2t1 copy /mix_é_文_2/notes_17.bin:a1t3 "
     "/mix_é_文_2/данные_12:a1t3 /straße_3/:a0t0 /straße_3/naïve_café_4/:a1t3 /straße_3/report_26/:a1t1 "
     "/straße_3/report_26/report_20/:a1t1 /straße_3/report_26/report_20/mix_é_文_7.txt:a1t1 copy "
     "/straße_3/report_26/report_20/notes_17.bin:a1t1 move /straße_3/report_26/report_20/данные_12:a1t1 move"},
    // A folder that is new with everything below it is still copied whole.
    {"new_server_folder_of_local_content_is_a_copy", "k=K", "k=K d/ d/x=X d/y=Y", "k=K d/ d/x=X d/y=Y e/ e/x=X e/y=Y",
     "/d/:a0t0 /d/x:a0t0 /d/y:a0t0 /e/:a2t1 copy /e/x:a2t1 /e/y:a2t1 /k:a0t0"},
};

// Shown by name when a case fails.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class MatchTable : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchTable, DutiesMatch) {
    const MatchCase& c = GetParam();
    World w(c.tracer, c.local, c.server);
    ASSERT_TRUE(w.Build());
    w.Match();
    EXPECT_EQ(w.Plan(), c.plan);
    EXPECT_EQ(w.refused, 0);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, MatchTable, ::testing::ValuesIn(kMatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Match, SourcesPointAtTheRightNodes) {
    World w("a=A d/ d/k=K", "a=A d/ d/k=K", "b=A d/ d/k=K d/c=K");
    ASSERT_TRUE(w.Build());
    w.Match();
    const SyncTaskInfo& moved = w.Record("b");
    ASSERT_EQ(moved.duty, static_cast<std::uint32_t>(kDutyMove));
    EXPECT_EQ(moved.SourceTaskNode(), w.Node("a"));
    const SyncTaskInfo& copied = w.Record("d/c");
    ASSERT_EQ(copied.duty, static_cast<std::uint32_t>(kDutyCopy));
    EXPECT_EQ(copied.SourceFileNode(), w.Record("d/k").localPartner);
}

// The plan check over a plan that moves one item both ways (as the match passes made it
// before a folder made again was kept from being copied whole): the local folder copied
// back to the old place while its files go up from there to the new one. Both sides of
// every crossing pair lose their duty; a pair of copies (each side keeps what it gives) and
// relocations elsewhere keep theirs.
TEST(Match, PlanCheckRefusesAMoveBothWays) {
    World w("m/a=A m/b=B m/o=O k=K q/x=X", "n/r/a=A n/r/b=B n/r/z=O k=K p/x=X", "m/a=A m/b=B m/z=O k=K q/x=X");
    ASSERT_TRUE(w.Build());
    w.Match();
    EXPECT_EQ(w.refused, 0);
    ASSERT_EQ(w.Record("m").duty, 0u);
    ASSERT_EQ(w.Record("n/r/a").duty, static_cast<std::uint32_t>(kDutyMove));
    ASSERT_EQ(w.Record("n/r/z").duty, static_cast<std::uint32_t>(kDutyCopy));
    ASSERT_EQ(w.Record("m/z").duty, static_cast<std::uint32_t>(kDutyCopy));
    ASSERT_EQ(w.Record("p").duty, static_cast<std::uint32_t>(kDutyMove));
    // The folder made again copied whole from the moved one.
    SyncTaskInfo& again = w.Record("m");
    again.duty = kDutyCopy;
    again.source = w.Record("n/r").localPartner;
    EXPECT_EQ(w.rc.RefuseBothWaysMoves(&w.uniform), 3);
    EXPECT_EQ(w.Record("m").duty, 0u);
    EXPECT_EQ(w.Record("m").SourceFileNode(), nullptr);
    EXPECT_EQ(w.Record("n/r/a").duty, 0u);
    EXPECT_EQ(w.Record("n/r/b").duty, 0u);
    EXPECT_EQ(w.Record("n/r/a").SourceTaskNode(), nullptr);
    EXPECT_EQ(w.Record("n/r/z").duty, static_cast<std::uint32_t>(kDutyCopy));
    EXPECT_EQ(w.Record("m/z").duty, static_cast<std::uint32_t>(kDutyCopy));
    EXPECT_EQ(w.Record("p").duty, static_cast<std::uint32_t>(kDutyMove));
    // Nothing is left to refuse.
    EXPECT_EQ(w.rc.RefuseBothWaysMoves(&w.uniform), 0);
}

TEST(Match, ClearDutiesForgetsEarlierMatches) {
    World w("a=A k=K", "a=A k=K", "b=A k=K");
    ASSERT_TRUE(w.Build());
    w.Match();
    ASSERT_EQ(w.Record("b").duty, static_cast<std::uint32_t>(kDutyMove));
    w.rc.ClearDuties(&w.uniform);
    EXPECT_EQ(w.Record("b").duty, 0u);
    EXPECT_EQ(w.Record("b").SourceTaskNode(), nullptr);
}

}  // namespace
}  // namespace enginetest
