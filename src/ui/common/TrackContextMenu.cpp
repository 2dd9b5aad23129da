/*
 * Copies what the menu needs to know about the clicked track and the selection at construction,
 * then draws from that copy. With fewer than two tracks selected, the menu acts on the clicked
 * track alone; from two on, it offers only the reanalyse submenu for the selection. Choices leave
 * through the owner's callbacks, reanalyse requests as one integer that holds the mode. Only the
 * deletion can change the model directly.
 */
#include "ui/common/TrackContextMenu.h"

#include <imgui.h>

#include "core/Locale.h"
#include "core/Text.h"
#include "model/MixModel.h"
#include "model/SelectionController.h"
#include "ui/common/UiText.h"

namespace qrtn {
namespace {

// The position in this array is the mode number put into the request code, so the order must
// follow the modes listed in the header.
constexpr const char* kReanalyzeItems[4] = {"ctx.reanalyze_full", "ctx.reanalyze_bpm", "ctx.reanalyze_key",
                                            "ctx.reanalyze_sections"};

// The four reanalyse entries; code(mode) names the request.
template <typename Code>
void ReanalyzeItems(const TrackContextMenuActions& actions, Code code) {
    for (int mode = 0; mode < 4; ++mode) {
        // The item is drawn before the callback is tested, so without a callback it still shows
        // and a click does nothing.
        if (UiMenuItem(Tr(kReanalyzeItems[mode])) && actions.reanalyze) actions.reanalyze(code(mode));
    }
}

}  // namespace

TrackContextMenu::TrackContextMenu(MixModel* mix, int index) {
    // Returning here leaves model null, which is what IsValid tests.
    if (mix == nullptr || index < 0 || static_cast<std::size_t>(index) >= mix->GetTrackCount()) return;
    model = mix;
    trackIndex = index;
    const std::size_t count = mix->GetTrackCount();
    for (const std::int32_t selected : ActiveSelectedTracks(*mix)) selection.push_back(selected);
    const MixTrack& track = mix->doc.tracks[static_cast<std::size_t>(index)];
    isAnalyzed = track.analyzed;
    isAnalyzing = track.analysisPending;
    auditionMode = mix->IsAuditionModeOn();
    // The clicked track decides here even when the one selected track is another: with track 5
    // selected and a click on track 2, the flags are those of track 2.
    if (selection.size() < 2) {
        anyAnalyzing = isAnalyzing;
        anyLocked = mix->HasLockedTransition(index);
        return;
    }
    for (const int selected : selection) {
        // Skips indices outside the mix, because the access to doc.tracks below is unchecked.
        if (selected < 0 || static_cast<std::size_t>(selected) >= count) continue;
        anyAnalyzing = anyAnalyzing || mix->doc.tracks[static_cast<std::size_t>(selected)].analysisPending;
        anyLocked = anyLocked || mix->HasLockedTransition(selected);
    }
}

void TrackContextMenu::Render(const TrackContextMenuActions& actions) {
    if (!IsValid()) return;
    if (selection.size() < 2) {
        RenderSingle(actions);
    } else {
        RenderSelection(actions);
    }
}

void TrackContextMenu::RenderSingle(const TrackContextMenuActions& actions) {
    const int index = trackIndex;
    if (isAnalyzed && UiMenuItem(Tr("ctx.open_beatgrid")) && actions.openBeatGrid) actions.openBeatGrid(index);
    if (!isAnalyzing && UiBeginMenu(Tr("ctx.reanalyze_submenu"))) {
        // Track 3 with mode 2 gives 3 | (2 << 24) = 33554435; the index must stay below 2^24 to
        // keep clear of the mode bits.
        ReanalyzeItems(actions, [index](int mode) { return ReanalyzeTrackCode(index, mode); });
        ImGui::EndMenu();
    }
    if (UiMenuItem(Tr("ctx.replace_track")) && actions.replaceTrack) actions.replaceTrack(index);
    UiSeparator();
    if (UiMenuItem(Tr("ctx.show_in_folder")) && actions.showInFolder) actions.showInFolder(index);
    if (auditionMode) return;
    UiSeparator();
    // A locked track's item is drawn disabled under another text; a disabled item is never chosen,
    // so this returns.
    if (!UiMenuItem(Tr(anyLocked ? "ctx.delete_locked" : "ctx.delete"), !anyLocked)) return;
    if (actions.deleteSelected) {
        // deleteSelected takes no index, so the clicked track has to be selected first.
        model->SelectTrack(index, false);
        actions.deleteSelected();
        return;
    }
    // Mode 1 keeps the automation and clips of the tracks that become neighbours, as the
    // shell's own delete does; the removal saves its undo step and notifies.
    model->RemoveTrack(index, 1);
    model->NotifyChanged();
}

void TrackContextMenu::RenderSelection(const TrackContextMenuActions& actions) {
    if (anyAnalyzing) return;
    const std::string label =
        CutUtf8(FormatUiText(Tr("ctx.reanalyze_multi"), {}, {static_cast<std::int64_t>(selection.size())}), 127);
    if (UiBeginMenu(label.c_str())) {
        // Mode 2 gives -7; the negative range keeps these codes apart from those of single tracks.
        ReanalyzeItems(actions, [](int mode) { return kReanalyzeSelectionBase - mode; });
        ImGui::EndMenu();
    }
}

}  // namespace qrtn
