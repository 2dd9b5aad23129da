#pragma once
// The junctions of a mix as a drag found them at its press, and the re-join at its release.
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace qrtn {

class MixModel;

// What a drag's release needs of the junctions as they were at its press: which bodies were
// user-edited, and the junctions (by trackId pair) whose cuts were already apart.
struct JunctionsAtPress {
    std::vector<bool> edited;
    std::set<std::pair<std::int32_t, std::int32_t>> apart;
};
JunctionsAtPress PhotographJunctions(const MixModel& model);
// At a drag's release: the cuts of a junction that met at the press, or whose body the drag
// marked as edited, meet again where one of its sides can take the other's line.
void RecoincidePhotographedJunctions(MixModel& model, const JunctionsAtPress& atPress);

}  // namespace qrtn
