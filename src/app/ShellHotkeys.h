#pragma once
// The frame's hotkey step: the gates that hold the hotkeys back, the context mask, and the
// handlers of the actions whose owners exist. Interface thread, inside a frame.
namespace qrtn {

struct AppCore;

// What holds the hotkeys back this frame. The frame fills each input whose owner exists; the
// others stay false.
struct HotkeyGates {
    bool loadOrImportInProgress = false;  // a project load or an import batch runs
    bool preferencesOpen = false;
    bool startScreenVisible = false;
    bool batchMp3ToWavActive = false;
    bool djExportActive = false;
    bool anyPopupOpen = false;  // a popup or modal at any level (AnyPopupOpen)
    // The context of the dispatch.
    bool beatGridShowsTrack = false;  // a mix or library track
    bool auditionActive = false;
};

// Whether a popup or modal is open at any level, for the gate above.
bool AnyPopupOpen();

// The first gate that holds stops the step (a mode key pressed then is logged with the gate's
// reason); otherwise the chords pressed are dispatched in the frame's context.
void RunHotkeys(const HotkeyGates& gates);

// Start-up: the defaults, the stored chords, then the handlers of the actions that exist:
// PlayPause, SeekToStart and Stop on the playback coordinator, the ZoomIn and ZoomOut stubs.
void SetUpHotkeys(AppCore& core);

}  // namespace qrtn
