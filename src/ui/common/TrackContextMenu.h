#pragma once
// The right-click menu of a mix track, the same in the playlist and on the timeline. The
// owner opens and closes the popup and builds the menu again each frame while it is open; the
// menu reads a snapshot of the selection and of the track's flags, draws its items and reports
// the choice through the owner's callbacks. Interface thread only.
#include <cstdint>
#include <functional>
#include <vector>

namespace qrtn {

class MixModel;

// Reanalyse codes: one track gives trackIndex | (mode << 24); the selection gives -5 - mode.
// Modes: 0 full, 1 tempo only, 2 key only, 3 sections only.
inline constexpr int kReanalyzeSelectionBase = -5;
inline constexpr int ReanalyzeTrackCode(int trackIndex, int mode) { return trackIndex | (mode << 24); }

struct TrackContextMenuActions {
    std::function<void(int trackIndex)> openBeatGrid;
    std::function<void(int code)> reanalyze;
    std::function<void(int trackIndex)> replaceTrack;
    std::function<void(int trackIndex)> showInFolder;
    std::function<void()> deleteSelected;
};

class TrackContextMenu {
public:
    // Invalid (draws nothing) for a null model or an index outside the mix.
    TrackContextMenu(MixModel* model, int trackIndex);

    // Draws the items into the open popup and fires the chosen action. Without a delete
    // callback, deleting removes the track itself as one undo step.
    void Render(const TrackContextMenuActions& actions);

    bool IsValid() const { return model != nullptr; }

    MixModel* model = nullptr;
    int trackIndex = -1;
    std::vector<int> selection;  // ascending
    bool isAnalyzed = false;
    bool isAnalyzing = false;
    bool anyAnalyzing = false;
    bool anyLocked = false;
    bool auditionMode = false;

private:
    void RenderSingle(const TrackContextMenuActions& actions);
    void RenderSelection(const TrackContextMenuActions& actions);
};

}  // namespace qrtn
