/*
 * Checks the built-in genre table and the three ways into it: by id, by tempo and by free-text
 * tag. The table order matters, because the tests index it directly and entry 0 is taken to be
 * dnb. Tempo lookup ends in one of the table's genres even for odd input, while a tag may end in
 * the profile named Unknown. Tag lookup leans on whole-word matching, which has its own test at
 * the end.
 */
#include "model/GenreProfiles.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qrtn {
namespace {

TEST(GenreProfiles, BuiltInTableAndFallback) {
    const auto& all = GetGenreProfiles();
    // Stops the test on a wrong size, since the loop below indexes two arrays of exactly four
    // entries.
    ASSERT_EQ(all.size(), 4u);
    const char* ids[] = {"dnb", "house", "dubstep", "hiphop"};
    const int phrase[] = {16, 8, 8, 4};
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].id, ids[i]);
        EXPECT_EQ(all[i].phraseBars, phrase[i]) << ids[i];
    }
    const GenreProfile& dnb = all[0];
    EXPECT_EQ(dnb.name, "Drum & Bass");
    EXPECT_EQ(dnb.bpmMin, 165.0f);
    EXPECT_EQ(dnb.bpmMax, 185.0f);
    EXPECT_EQ(dnb.maxIntroBars, 40);
    EXPECT_EQ(dnb.breakdownSplitBars, 32);
    EXPECT_EQ(dnb.defaultBpm, 174.0f);
    EXPECT_EQ(dnb.fluxThreshold, 0.35f);
    EXPECT_TRUE(dnb.integerTempo);
    EXPECT_FALSE(all[1].integerTempo);

    const GenreProfile fallback = FindGenreProfile("");
    EXPECT_EQ(fallback.id, "");
    EXPECT_EQ(fallback.name, "Unknown");
    EXPECT_EQ(fallback.phraseBars, 8);
    EXPECT_EQ(fallback.bpmMax, 0.0f);
    EXPECT_EQ(FindGenreProfile("house").name, "House / Techno");
    EXPECT_EQ(FindGenreProfile("DNB").id, "dnb") << "an unknown id falls back to dnb";
    EXPECT_EQ(FindGenreProfile("trance").id, "dnb");
    EXPECT_EQ(GetGenreTagMap().size(), 80u);
}

TEST(GenreProfiles, ProfileForTempo) {
    struct Case {
        float bpm;
        const char* id;
    };
    // House holds at 118 and hiphop at 117.9, so the lower bound is inclusive. NaN compares false
    // with any number, yet must still end in a genre.
    const Case cases[] = {{118, "house"}, {140, "house"}, {150, "dubstep"}, {160, "dubstep"}, {190, "dnb"},
                          {40, "hiphop"}, {174, "dnb"}, {117.9f, "hiphop"}, {NAN, "hiphop"}, {INFINITY, "dnb"}};
    for (const Case& k : cases) EXPECT_EQ(GenreProfileForBpm(k.bpm).id, k.id) << k.bpm;
    // The upper bound belongs to the range: 185 is in, 185.1 is out.
    EXPECT_TRUE(GetGenreProfiles()[0].InBpmRange(185.0f));
    EXPECT_FALSE(GetGenreProfiles()[0].InBpmRange(185.1f));
}

TEST(GenreProfiles, ProfileFromTag) {
    struct Case {
        const char* tag;
        const char* id;
    };
    // Case and separators do not matter, but word limits do: "Trap, Bass" gives hiphop, whereas
    // "Trapstep" holds no whole word that counts.
    const Case cases[] = {
        {"Drum & Bass", "dnb"},       {"LIQUID FUNK", "dnb"},        {"Jungle Terror", "dnb"},
        {"Drumstep Bassline", "dnb"}, {"Trapstep", ""},              {"Deep-House", "house"},
        {"Rock", ""},                 {"", ""},                      {"Riddim/Dubstep", "dubstep"},
        {"uk garage", "house"},       {"Hip Hop", "hiphop"},         {"Trap, Bass", "hiphop"},
        {"Melodic Techno; Progressive", "house"}, {"d&b", "dnb"},    {"rap", "hiphop"},
    };
    for (const Case& k : cases) EXPECT_EQ(GenreProfileFromTag(k.tag).id, k.id) << "'" << k.tag << "'";
    EXPECT_EQ(GenreProfileFromTag("Rock").name, "Unknown");
}

TEST(GenreProfiles, WholeWords) {
    EXPECT_TRUE(ContainsWholeWord("jungle terror", "jungle"));
    EXPECT_TRUE(ContainsWholeWord("x/house", "house"));
    EXPECT_TRUE(ContainsWholeWord("tech-house,deep", "house"));
    EXPECT_FALSE(ContainsWholeWord("trapstep", "trap"));
    EXPECT_FALSE(ContainsWholeWord("strap", "trap"));
    // The first hit, inside "strap", fails the word-start test, so the search must resume behind
    // it.
    EXPECT_TRUE(ContainsWholeWord("strap trap", "trap")) << "the search goes on after a miss";
    EXPECT_FALSE(ContainsWholeWord("ra", "rap"));
    EXPECT_FALSE(ContainsWholeWord("", "rap"));
}

}  // namespace
}  // namespace qrtn
