// The sync program against a server that carries a change out and then loses or spoils its
// reply: the connection closed without an answer, the answer cut short, an answer that is
// not JSON. The program cannot tell whether the change was made: it records it neither as
// done nor as failed-and-undone, leaves the place to the next listing, and that listing
// brings both sides level. Each change is sent once (no second upload, folder or move of
// its own making, so no copy under a second name), and nothing either side holds is lost.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <ostream>
#include <string>

#include "OrvaneWorld.h"
#include "support/wait.h"

using namespace orvanetest;
using namespace std::chrono_literals;

namespace {

constexpr auto kPoll = 500ms;  // the program lists the server about twice a second

std::string Describe(OrvaneWorld& world) {
    std::string text = world.DescribeTray() + "\n" +
                       testsupport::DescribeDifference(world.Local().Image(), world.Remote().Image()) + "requests:";
    for (const testserver::LoggedRequest& request : world.Server().Requests()) {
        text += " " + request.route + "(" + std::to_string(request.status) + ")";
    }
    return text + "\n";
}

struct LostRow {
    const char* name;
    const char* route;  // the call whose reply is lost
    testserver::FaultKind kind;
    std::function<void(testsupport::LocalSide&)> change;  // the user's local change
    TreeImage expected;                                   // both sides in the end
};

void PrintTo(const LostRow& row, std::ostream* os) { *os << row.name; }

class LostReply : public ::testing::TestWithParam<LostRow> {};

TEST_P(LostReply, TheChangeIsSentOnceAndTheNextListingBringsBothSidesLevel) {
    const LostRow& row = GetParam();
    const std::map<std::string, std::string> seed{{"/a.txt", "a"}, {"/d/b.txt", "b"}, {"/e/c.txt", "c"}};
    OrvaneWorld world(seed, seed);
    world.SetServerPollMs(static_cast<std::uint32_t>(kPoll.count()));
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    testserver::TestServer& server = world.Server();
    server.ClearRequests();
    testserver::Fault fault;
    fault.route = row.route;
    fault.kind = row.kind;
    fault.bytes = 5;  // CutBody: the reply ends after five bytes
    server.InjectFault(fault);

    row.change(world.Local());
    ASSERT_TRUE(world.WaitCycleEnd(
        [&] {
            return world.Window()->CommitState() == 2 && world.Local().Image() == row.expected &&
                   world.Remote().Image() == row.expected;
        },
        60s))
        << Describe(world);
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return world.TrayShowsInSync(); })) << Describe(world);
    // Later polls find nothing to do: the call went once, and nothing else changed.
    const std::uint64_t settled = server.LatestRequest();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return server.Requests("allChildNodes").size() >= 4 &&
                                                    server.LatestRequest() > settled + 3; }))
        << Describe(world);
    EXPECT_EQ(server.Requests(row.route).size(), 1u) << Describe(world);
    EXPECT_EQ(world.Local().Image(), row.expected) << Describe(world);
    EXPECT_EQ(world.Remote().Image(), row.expected) << Describe(world);
    EXPECT_EQ(world.Exit(), 0);
}

using testserver::FaultKind;

TreeImage Seeded(std::map<std::string, std::string> changes, std::initializer_list<const char*> gone = {}) {
    TreeImage image{{"/a.txt", "file:a"}, {"/d", "folder"}, {"/d/b.txt", "file:b"}, {"/e", "folder"},
                    {"/e/c.txt", "file:c"}};
    for (const char* path : gone) image.erase(path);
    for (auto& [path, value] : changes) image[path] = value;
    return image;
}

const LostRow kLostRows[] = {
    {"new_file_upload_without_an_answer", "upload", FaultKind::DropAfterHandling,
     [](testsupport::LocalSide& l) { l.Write("/n.txt", "new"); }, Seeded({{"/n.txt", "file:new"}})},
    {"edited_file_upload_answered_with_no_json", "upload", FaultKind::InvalidJson,
     [](testsupport::LocalSide& l) { l.Write("/a.txt", "a2"); }, Seeded({{"/a.txt", "file:a2"}})},
    {"new_folder_answer_cut_short", "createFolder", FaultKind::CutBody,
     [](testsupport::LocalSide& l) { l.Write("/f/g.txt", "g"); },
     Seeded({{"/f", "folder"}, {"/f/g.txt", "file:g"}})},
    {"file_move_without_an_answer", "move", FaultKind::DropAfterHandling,
     [](testsupport::LocalSide& l) { l.Rename("/d/b.txt", "/e/b.txt"); },
     Seeded({{"/e/b.txt", "file:b"}}, {"/d/b.txt"})},
    {"file_rename_answer_cut_short", "change", FaultKind::CutBody,
     [](testsupport::LocalSide& l) { l.Rename("/a.txt", "/z.txt"); }, Seeded({{"/z.txt", "file:a"}}, {"/a.txt"})},
    {"folder_rename_without_an_answer", "change", FaultKind::DropAfterHandling,
     [](testsupport::LocalSide& l) { l.Rename("/d", "/dd"); },
     Seeded({{"/dd", "folder"}, {"/dd/b.txt", "file:b"}}, {"/d", "/d/b.txt"})},
    {"folder_move_answered_with_no_json", "move", FaultKind::InvalidJson,
     [](testsupport::LocalSide& l) { l.Rename("/d", "/e/d"); },
     Seeded({{"/e/d", "folder"}, {"/e/d/b.txt", "file:b"}}, {"/d", "/d/b.txt"})},
    {"delete_answered_with_no_json", "delete", FaultKind::InvalidJson,
     [](testsupport::LocalSide& l) { l.Remove("/a.txt"); }, Seeded({}, {"/a.txt"})},
};

INSTANTIATE_TEST_SUITE_P(Rows, LostReply, ::testing::ValuesIn(kLostRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
