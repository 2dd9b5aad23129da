#pragma once
// The frame steps around library mode and the keyboard that the main window needs: completing a
// pending switch back from the library preview to the mix, the end of library mode, handing the
// playhead to the panels, and the Escape and Enter actions. Interface thread.
#include <cstdint>

namespace qrtn {

class AppPlaybackCoordinator;
class AudioEngine;
class AuditionController;
class BeatGridEditor;
class ImGuiPlaylist;
class MixModel;
class TransportBar;
struct LibraryModeState;

struct ModeSwitchParts {
    MixModel* mix = nullptr;
    AudioEngine* engine = nullptr;
    AppPlaybackCoordinator* coordinator = nullptr;
    BeatGridEditor* editor = nullptr;
    LibraryModeState* state = nullptr;  // the pending switch: libraryPreviewLive, resumeAfterPreview
    AuditionController* audition = nullptr;
    ImGuiPlaylist* playlist = nullptr;
    TransportBar* transport = nullptr;
};

class ModeSwitch {
public:
    explicit ModeSwitch(ModeSwitchParts parts) : parts_(parts) {}

    bool Pending() const;
    // Completes a pending switch when the editor no longer holds the library preview (or, with
    // countFrames, two frames after the request); a failed rebuild leaves it pending. True when
    // it completed in this call.
    bool TryComplete(std::uint64_t frame, bool libraryMode, bool countFrames);
    // The frame in which library mode ended: the editor is reset, the switch completed and the
    // mix track the editor showed before is opened again.
    void FinishLibraryMode();
    // The editor follows the mix track it shows: a track that left the mix resets it (and stops
    // its preview), a track that moved gives it the new index (and replays the preview there).
    void FollowEditorTrack();
    // The engine's playhead to the playlist, the transport bar and the editor.
    void DistributePlayhead();
    float SavedPlayhead() const { return savedPlayhead_; }
    void SetSavedPlayhead(float seconds) { savedPlayhead_ = seconds; }

private:
    ModeSwitchParts parts_;
    float savedPlayhead_ = 0.0f;
};

// What the Escape and Enter actions see in one frame.
struct KeyActionInputs {
    bool helpOpen = false;
    bool wantTextInput = false;
    bool popupOpen = false;
    bool escapePressed = false;  // pressed in this frame, not a repeat
    bool enterPressed = false;
    bool workspaceUsedEscape = false;
    bool libraryMode = false;
    bool hadPreviewAtFrameStart = false;
};

// Which action ran.
enum class KeyAction { None, ClearSelection, ResetEditor, CancelAudition, SaveKept };

KeyAction RunEscapeAndEnter(const KeyActionInputs& in, MixModel& mix, BeatGridEditor& editor,
                            AuditionController* audition);

}  // namespace qrtn
