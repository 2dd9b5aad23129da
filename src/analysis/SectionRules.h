#pragma once
// A genre's section limits: its tempo profile's bar counts and flux threshold, plus the intro
// minimum and the Drop and Breakdown allowances; read by the section algorithms and the
// section rules.
#include <cstdint>

#include "model/GenreProfiles.h"

namespace qrtn {

struct SectionRules : GenreProfile {
    std::int32_t minIntroBars = 16;
    std::int32_t maxDrops = 3;
    std::int32_t maxBreakdowns = 2;

    friend bool operator==(const SectionRules&, const SectionRules&) = default;
};

// The profile's bar counts and flux threshold; the Drop and Breakdown allowances by exact id
// ("house" 4 and 3, "hiphop" 2 and 1, any other 3 and 2). The intro minimum is always 16 bars.
SectionRules MakeSectionRules(const GenreProfile& profile);

}  // namespace qrtn
