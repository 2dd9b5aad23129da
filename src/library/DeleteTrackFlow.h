#pragma once
// Deleting the selected tracks from the mix (not from the library), guarded: a deletion that
// would cut through a locked transition is refused with a notice, one that takes the locked
// first or last track asks first, and nothing is removed when the mix or its selection changed
// between the request and the removal. The shell owns one flow; interface thread only.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace qrtn {

class MessageBox;
class MixModel;

class DeleteTrackFlow {
public:
    // The box is not owned and outlives the flow.
    explicit DeleteTrackFlow(MessageBox& box) : box_(box) {}
    DeleteTrackFlow(const DeleteTrackFlow&) = delete;
    DeleteTrackFlow& operator=(const DeleteTrackFlow&) = delete;

    // toRemove must be the model's current selection, which is what the model removes.
    // beforeRemove and afterRemove run around the removal and only then; a request that is
    // ignored, refused, cancelled or aborted drops them uncalled.
    void Begin(MixModel* model, const std::set<std::int32_t>& toRemove, std::function<void()> beforeRemove,
               std::function<void()> afterRemove);

    // Once per frame: opens the confirmation when its turn comes and acts on the answer.
    void OnConfirm();

    bool IsConfirmPending() const { return confirmPending_; }

    // One text per track, in track order: id, path and display name joined by 0x1F.
    static std::vector<std::string> SnapshotTracks(const MixModel& model);

private:
    void Commit();
    bool ModelChangedSinceBegin() const;
    void Reset();

    MessageBox& box_;
    bool confirmPending_ = false;
    bool confirmShown_ = false;
    MixModel* model_ = nullptr;  // not owned
    std::set<std::int32_t> indices_;
    std::vector<std::string> snapshot_;
    std::int32_t mode_ = 1;  // keep the automation and clips of the tracks that become neighbours
    std::function<void()> beforeRemove_;
    std::function<void()> afterRemove_;
};

}  // namespace qrtn
