// The whole-list form of the library selection answers exactly as the plain set of the same
// paths would, through every edit that the table, the keys and the pruning make.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ui/library/LibraryTrackRows.h"
#include "ui/library/TrackSelection.h"

namespace qrtn {
namespace {

DbTrack Row(std::string path) {
    DbTrack row;
    row.filePath = std::move(path);
    return row;
}

// Each step runs on the whole-list form and on a std::set begun with the same paths; after each
// they must agree on the count, on every candidate path and on the listing.
TEST(TrackSelection, WholeListFormAgreesWithThePlainSetThroughEveryEdit) {
    // A path twice and an empty path, as lists can hold them.
    const std::vector<DbTrack> rows = {Row("/m/a.wav"), Row("/m/b.wav"), Row("/m/a.wav"), Row(""),
                                       Row("/m/c (edited_2).wav"), Row("/m/d.wav")};
    const std::vector<TrackSortKeys> keys = MakeTrackSortKeys(rows);
    TrackSelection selection;
    selection.SelectAll(std::make_shared<const TrackPathSet>(rows, keys));
    std::set<std::string> model = {"/m/a.wav", "/m/b.wav", "", "/m/c (edited_2).wav", "/m/d.wav"};
    const std::vector<std::string> candidates = {"/m/a.wav", "/m/b.wav", "", "/m/c (edited_2).wav",
                                                 "/m/d.wav", "/x/e.wav", "/m/a.wa", "/M/A.WAV"};
    auto agree = [&](const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(selection.size(), model.size());
        EXPECT_EQ(selection.empty(), model.empty());
        for (const std::string& path : candidates) EXPECT_EQ(selection.count(path), model.count(path)) << path;
        EXPECT_EQ(selection.ToSet(), model);
        EXPECT_TRUE(selection == model);
    };
    agree("all");

    struct Step {
        const char* name;
        bool insert;  // else erase
        std::string path;
    };
    const Step steps[] = {
        {"erase a listed path", false, "/m/b.wav"},
        {"erase it again", false, "/m/b.wav"},
        {"insert a path of no row", true, "/x/e.wav"},
        {"insert a listed path still selected", true, "/m/a.wav"},
        {"insert the erased path back", true, "/m/b.wav"},
        {"erase the added path", false, "/x/e.wav"},
        {"erase the empty path", false, ""},
        {"erase a path never there", false, "/m/a.wa"},
    };
    for (const Step& step : steps) {
        const bool added = step.insert ? selection.insert(step.path) : false;
        const std::size_t erased = step.insert ? 0 : selection.erase(step.path);
        if (step.insert) EXPECT_EQ(added, model.insert(step.path).second) << step.name;
        else EXPECT_EQ(erased, model.erase(step.path)) << step.name;
        agree(step.name);
    }

    // Pruning sees the prepared hashes of listed paths only; an added path comes without.
    selection.insert("/x/e.wav");
    model.insert("/x/e.wav");
    const std::uint64_t copyHash = keys[4].duplicateHash;
    ASSERT_NE(copyHash, 0u);
    int hashedSeen = 0;
    selection.EraseIf([&](const SelectedPathView& p) {
        if (p.hashed) {
            ++hashedSeen;
            EXPECT_NE(p.path, "/x/e.wav");
        }
        return (p.hashed && p.duplicateHash == copyHash) || p.path == "/x/e.wav" || p.path == "/m/d.wav";
    });
    EXPECT_EQ(hashedSeen, 4);  // a, b, the copy and d; the empty path was erased before
    for (const char* gone : {"/m/c (edited_2).wav", "/x/e.wav", "/m/d.wav"}) model.erase(gone);
    agree("pruned");

    selection.clear();
    model.clear();
    agree("cleared");
    selection = {"/m/a.wav", "/m/z.wav"};
    model = {"/m/a.wav", "/m/z.wav"};
    agree("plain again");
}

}  // namespace
}  // namespace qrtn
