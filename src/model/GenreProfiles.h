#pragma once
// Genre tempo profiles: the tempo window and the phrase and section proportions of one
// dance-music genre. The mix keeps one (its first bar count sets the width of every zone
// around a drop or a mix-cut); analysis jobs carry a copy.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qrtn {

struct GenreProfile {
    std::string id;    // "dnb", "house", "dubstep", "hiphop"; empty for the fallback
    std::string name;  // display name
    float bpmMin = 0.0f;
    float bpmMax = 0.0f;  // both ends inclusive
    std::int32_t phraseBars = 8;  // the mix model's ddWindowBars
    std::int32_t maxIntroBars = 40;
    std::int32_t targetIntroBars = 32;
    std::int32_t minDropBars = 24;
    std::int32_t minBreakdownBars = 8;
    std::int32_t maxBreakdownBars = 64;
    std::int32_t breakdownSplitBars = 32;
    float defaultBpm = 174.0f;
    float fluxThreshold = 0.35f;
    bool integerTempo = false;  // tempo detection searches whole-number tempi

    bool InBpmRange(float bpm) const { return bpmMin <= bpm && bpm <= bpmMax; }

    friend bool operator==(const GenreProfile&, const GenreProfile&) = default;
};

// The four built-in profiles in table order: dnb, house, dubstep, hiphop.
const std::vector<GenreProfile>& GetGenreProfiles();

// The fallback profile: no id, named "Unknown", an empty tempo window.
GenreProfile FallbackGenreProfile();

// The empty id gives the fallback; an exact (case-sensitive) id its profile; any other id "dnb".
GenreProfile FindGenreProfile(std::string_view id);

// The first profile whose window holds the tempo; else by thresholds 165 / 135 / 118, with
// "hiphop" below them and for a tempo that is not a number.
GenreProfile GenreProfileForBpm(float bpm);

// What a new mix at the tempo starts with: the profile of exactly this id when its window
// holds the tempo, else GenreProfileForBpm's (whose window need not hold it either).
GenreProfile GenreProfileForIdAtBpm(std::string_view id, float bpm);

// Lower-case genre tag texts mapped to profile ids.
const std::unordered_map<std::string, std::string>& GetGenreTagMap();

// The profile for a file's genre tag: an exact tag first, then key words; the fallback when
// nothing matches.
GenreProfile GenreProfileFromTag(std::string_view tag);

// Whether the word occurs in the text bounded by the text's ends or one of " /,;-".
bool ContainsWholeWord(std::string_view text, std::string_view word);

}  // namespace qrtn
