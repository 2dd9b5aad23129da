/*
 * Copies a profile into section rules, whose default allowances stay unless its id is one of two
 * exact matches.
 */
#include "analysis/SectionRules.h"

namespace qrtn {

SectionRules MakeSectionRules(const GenreProfile& profile) {
    SectionRules rules{profile};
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
