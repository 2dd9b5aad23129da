// The --profile option of the analyze_track measurement tool (a benchmark program, whose option
// parsing lives in a header so that the tests see it).
#include <gtest/gtest.h>

#include <string>

#include "../../bench/analysis/tool/ProfileOption.h"

namespace qrtn {
namespace {

// A built-in id gives its profile; anything else (a misspelling, another case, the empty id)
// is refused with the list, where the stored-id lookup would quietly give Drum & Bass.
TEST(AnalyzeTrackOption, ProfileIdsAreTakenExactlyOrRefusedWithTheList) {
    for (const char* id : {"dnb", "house", "dubstep", "hiphop"}) {
        GenreProfile profile;
        std::string known;
        EXPECT_TRUE(bench::ProfileFromOption(id, profile, known)) << id;
        EXPECT_EQ(profile, FindGenreProfile(id));
    }
    for (const char* id : {"dnbb", "Dnb", "", " house", "drum and bass"}) {
        GenreProfile profile = FallbackGenreProfile();
        std::string known;
        EXPECT_FALSE(bench::ProfileFromOption(id, profile, known)) << id;
        EXPECT_EQ(known, "dnb, house, dubstep, hiphop");
        EXPECT_EQ(profile, FallbackGenreProfile());
    }
}

}  // namespace
}  // namespace qrtn
