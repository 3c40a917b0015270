// The end of a commit run: whether the run's own view of both sides agrees.
#include <gtest/gtest.h>

#include <ostream>

#include "ReconcileWorld.h"
#include "sync/common/FolderDigest.h"

namespace enginetest {
namespace {

struct ViewCase {
    const char* name;
    const char* local;
    const char* server;
    const char* unknownLocal;  // a local path the scan could not list, or ""
    const char* difference;    // "" when the view agrees
};

const ViewCase kViewCases[] = {
    {"same_items", "a=A d/ d/b=B", "a=A d/ d/b=B", "", ""},
    {"names_compare_ignoring_case", "a=A D/ D/b=b", "A=A d/ d/B=B", "", ""},
    {"empty_folders", "e/", "e/", "", ""},
    {"other_content", "a=A d/ d/b=B", "a=A d/ d/b=C", "", "'/d/b': other contents on the two sides"},
    {"only_local", "a=A d/ d/b=B", "a=A d/", "", "'/d/b': only on the local side"},
    {"only_on_server", "a=A", "a=A z/", "", "'/z': only on the server"},
    {"file_against_folder", "x=X", "x/ x/y=Y", "", "'/x': a file on one side, a folder on the other"},
    // A digest one side lacks is taken as alike, as the reconciliation takes it.
    {"undigested_file_is_alike", "a=?A", "a=B", "", ""},
    // Names that are never synchronised, and what stands at a place the scan could not read.
    {"names_never_synchronised", "a=A thumbs.db=T", "a=A desktop.ini=D", "", ""},
    {"server_item_at_unknown_place", "a=A", "a=A u/ u/x=X", "/u", ""},
    {"other_content_at_unknown_place", "a=A u=L", "a=A u=S", "/u", ""},
    // The files of a folder copied back by the local side while they went up from it: the
    // local listing holds them, the server's does not.
    {"copied_back_folder_holds_files_the_server_moved_away",
     "m/ m/a=A m/b=B n/ n/r/ n/r/a=A n/r/b=B", "m/ n/ n/r/ n/r/a=A n/r/b=B", "", "'/m/a': only on the local side"},
};

void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.name; }

class ViewTable : public ::testing::TestWithParam<ViewCase> {};

TEST_P(ViewTable, AgreesWhereTheSidesAreAlike) {
    const ViewCase& c = GetParam();
    World w("", c.local, c.server);
    if (*c.unknownLocal != '\0') w.unknown.Add(c.unknownLocal, UnknownKind::kLinkOrSpecial);
    // Without folder digests every item is looked at; with them, folders alike are not.
    for (const bool digested : {false, true}) {
        if (digested) {
            BaseFunc::ComputeFolderChecksum(&w.driver);
            BaseFunc::ComputeFolderChecksum(&w.server);
        }
        std::string difference;
        EXPECT_EQ(RunViewAgrees(w.driver, w.server, &w.unknown, &difference), *c.difference == '\0')
            << (digested ? "digested" : "not digested");
        EXPECT_EQ(difference, c.difference) << (digested ? "digested" : "not digested");
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ViewTable, ::testing::ValuesIn(kViewCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace enginetest
