#pragma once
// A genre's section limits, taken from its tempo profile; read by the section algorithms and
// the section rules.
#include <cstdint>

#include "model/GenreProfiles.h"

namespace qrtn {

struct SectionRules {
    std::int32_t minIntroBars = 16;
    std::int32_t maxIntroBars = 40;
    std::int32_t targetIntroBars = 32;
    std::int32_t minDropBars = 24;
    std::int32_t minBreakdownBars = 8;
    std::int32_t maxBreakdownBars = 64;
    std::int32_t breakdownSplitBars = 32;
    float fluxThreshold = 0.35f;
    std::int32_t maxDrops = 3;
    std::int32_t maxBreakdowns = 2;

    friend bool operator==(const SectionRules&, const SectionRules&) = default;
};

// The profile's bar counts and flux threshold; the Drop and Breakdown allowances by exact id
// ("house" 4 and 3, "hiphop" 2 and 1, any other 3 and 2). The intro minimum is always 16 bars.
SectionRules MakeSectionRules(const GenreProfile& profile);

}  // namespace qrtn
