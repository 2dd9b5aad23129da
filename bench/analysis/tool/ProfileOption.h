#pragma once
// The genre profile that analyze_track's --profile names. Unlike the lookup of stored ids, which
// turns any id it does not know into Drum & Bass without a word, a measurement under a misspelt
// id must not silently run the wrong profile.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "model/GenreProfiles.h"

namespace qrtn::bench {

// The built-in profile with exactly that id into profile, else false and the known ids into
// known ("dnb, house, ...").
inline bool ProfileFromOption(std::string_view id, GenreProfile& profile, std::string& known) {
    const std::vector<GenreProfile>& profiles = GetGenreProfiles();
    const auto found =
        std::find_if(profiles.begin(), profiles.end(), [&](const GenreProfile& p) { return p.id == id; });
    if (found != profiles.end()) {
        profile = *found;
        return true;
    }
    known.clear();
    for (const GenreProfile& p : profiles) known += (known.empty() ? "" : ", ") + p.id;
    return false;
}

}  // namespace qrtn::bench
