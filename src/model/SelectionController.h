#pragma once
// A selection kept outside the model (the audition browser's); while one is attached to the
// model, the model's selection queries and edits act on it instead of on its own members.
#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace qrtn {

class MixModel;

struct SelectionState {
    std::int32_t primaryIndex = -1;
    std::set<std::int32_t> trackIndices{};
    std::set<std::int32_t> itemIds{};
};

// The selection the model's selection edits act on: the attached controller's state when
// there is one, else the model's own members.
struct SelectionRefs {
    std::int32_t& primary;
    std::set<std::int32_t>& tracks;
    std::set<std::int32_t>& items;
};
SelectionRefs ActiveSelection(MixModel& model);
const std::set<std::int32_t>& ActiveSelectedTracks(const MixModel& model);
// Every selection that holds track indices: the model's own and, while one is attached, the
// controller's.
std::vector<SelectionRefs> SelectionsHoldingIndices(MixModel& model);
// Moves the selected track indices of every such selection through an old -> new index map;
// an index the map does not hold leaves the selection (a primary one becomes -1).
void RemapSelectedTrackIndices(MixModel& model, const std::map<std::int32_t, std::int32_t>& remap);

class SelectionController {
public:
    // Neither is owned; both must outlive the controller's attachment.
    SelectionController(MixModel* model, SelectionState* state) : model_(model), state_(state) {}

    MixModel* Model() const { return model_; }
    SelectionState* State() const { return state_; }

    // Some selected track has more than one item and some, but not all, of them are selected.
    bool HasPartialItemSelection() const;

private:
    MixModel* model_;
    SelectionState* state_;
};

}  // namespace qrtn
