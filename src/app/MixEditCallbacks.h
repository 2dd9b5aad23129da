#pragma once
// The mix edits the panels, the menu and the keys share. Deleting tracks while the audio thread
// may be playing them: the tracks, their surviving neighbours and the tracks under the playhead
// are muted in the engine and the removal commits only once the audio thread acknowledged every
// mute; a mute that cannot be queued or is not acknowledged in time puts the mix back as it was.
// Without a running output nothing renders the tracks, so the removal commits at once. The
// clipboard, split, group, select all, undo and redo, deck mute and solo, reset and rollback
// tell the coordinator to rebuild what the audio thread renders. Interface thread.
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace qrtn {

class AppPlaybackCoordinator;
class AudioEngine;
class AuditionController;
class BeatGridEditor;
class DeleteTrackFlow;
class ImGuiLibraryPanel;
class ImGuiWorkspace;
class MessageBox;
class MixModel;
struct AudioReleaseContext;

struct MixEditDeps {
    MixModel* mix = nullptr;
    AudioEngine* engine = nullptr;
    AppPlaybackCoordinator* coordinator = nullptr;
    AuditionController* audition = nullptr;
    DeleteTrackFlow* flow = nullptr;
    ImGuiWorkspace* workspace = nullptr;
    BeatGridEditor* editor = nullptr;
    std::function<std::uint64_t()> frameNumber;
    // Drains the engine's answers while a delete waits; empty: the coordinator's wait pump.
    std::function<void()> pumpAudio;
    // Fills the waveform hooks of releasing unused audio (the peak map, the GPU buffers).
    std::function<void(AudioReleaseContext& context)> releaseHooks;
    // Shown (isOpen): select all is the panel's, deck mute and solo do nothing.
    ImGuiLibraryPanel* library = nullptr;
    // Where a rollback refused during a render in place says so.
    MessageBox* box = nullptr;
    std::function<bool()> renderInPlaceBusy;
};

// What the last copy took: the paste follows it.
enum class ClipboardKind { None = 0, Items = 1, AutomationNodes = 2 };

// The ids a delete mutes: the deleted tracks and, for each, its nearest surviving neighbour on
// either side.
struct DeleteTrackIds {
    std::set<std::int32_t> deleted;
    std::set<std::int32_t> neighbours;
};
DeleteTrackIds CollectDeleteTrackIds(const MixModel& mix, const std::set<std::int32_t>& indices);

class MixEditCallbacks {
public:
    explicit MixEditCallbacks(MixEditDeps deps) : deps_(std::move(deps)) {}

    // The one path by which the user removes tracks; a second call in the same frame is ignored.
    void DeleteTracks(const std::set<std::int32_t>& indices);
    // The playlist's delete: refused while a workspace gesture runs or the selection touches the
    // audition pair or a preview track.
    void DeleteSelectedTracks();
    // The workspace's context menu: selects the track, then deletes the selection.
    void DeleteTrackAt(std::int32_t index);
    // The Delete key and the menu: the selected automation nodes, else the selected tracks
    // (unless an item is partly selected), else the selected items.
    void Delete();

    // ---- Clipboard (MixEditCommands.cpp) ----
    // Automation nodes when some are selected, else the selected items.
    void Copy();
    // At the workspace playhead, or at the time under the mouse (nothing off the timeline):
    // what was copied last; with nothing copied in this run items win over nodes.
    void Paste();
    void PasteAtMouse();
    void PasteAutomationAtMouse();
    // Copies of the selected items right after the latest end among them; the clipboard kind
    // stays.
    void Duplicate();
    bool HasAutomationSelection() const;
    ClipboardKind clipboardKind() const { return clipboardKind_; }

    // ---- Split, group, select all ----
    void SplitAtCursor();
    void SplitAtPlayhead();
    void Group();
    void Ungroup();
    void SelectAll();

    // ---- Undo and redo: the workspace's automation-node selection survives where it can ----
    void Undo();
    void Redo();

    // ---- The deck under the mouse; mute and solo exclude each other ----
    void ToggleDeckMute();
    void ToggleDeckSolo();

    // ---- One track or transition ----
    void ResetTrack(std::int32_t index);
    void RollbackTrackEdit(std::int32_t index);
    void RecalculateDoubleDrop(std::int32_t transition);

    // Whether a workspace drag, trim, marquee or automation drag is live: the guarded edits wait.
    bool InteractionActive() const;
    bool LibraryShown() const;

private:
    // The track part of Delete and DeleteSelectedTracks once the guards passed.
    void DeleteSelectedSet();
    void PasteAt(float time);
    // Items pasted at time; a paste that added nothing changes nothing more.
    void PasteItemsAt(float time);
    void UndoOrRedo(bool redo);
    void ToggleDeck(bool solo);
    void Rebuild(int reason);

    MixEditDeps deps_;
    std::uint64_t lastDeleteFrame_ = ~std::uint64_t{0};
    ClipboardKind clipboardKind_ = ClipboardKind::None;
};

}  // namespace qrtn
