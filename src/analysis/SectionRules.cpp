#include "analysis/SectionRules.h"

namespace qrtn {

SectionRules MakeSectionRules(const GenreProfile& profile) {
    SectionRules rules;
    rules.minIntroBars = 16;
    rules.maxIntroBars = profile.maxIntroBars;
    rules.targetIntroBars = profile.targetIntroBars;
    rules.minDropBars = profile.minDropBars;
    rules.minBreakdownBars = profile.minBreakdownBars;
    rules.maxBreakdownBars = profile.maxBreakdownBars;
    rules.breakdownSplitBars = profile.breakdownSplitBars;
    rules.fluxThreshold = profile.fluxThreshold;
    if (profile.id == "house") {
        rules.maxDrops = 4;
        rules.maxBreakdowns = 3;
    } else if (profile.id == "hiphop") {
        rules.maxDrops = 2;
        rules.maxBreakdowns = 1;
    }
    return rules;
}

}  // namespace qrtn
