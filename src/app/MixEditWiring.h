#pragma once
// Joins the mix edits to the panels that ask for them (workspace, beat-grid editor), to the
// main menu's Edit and View entries with the library-mode ones, and to the hotkeys of editing,
// decks, modes, the workspace and the beat-grid editor. Set once at start-up; every function
// object captures plain pointers to objects of the whole run.
#include <functional>
#include <string>

#include "app/MainMenuBar.h"
#include "app/PanelWiring.h"

namespace qrtn {

class BeatGridEditor;
class MixEditCallbacks;

struct MixEditWiring {
    // The model, engine, coordinator, panels and handlers the panels are joined to.
    PanelWiring panels;
    MixEditCallbacks* edits = nullptr;
    // The keys that run a menu entry read the record at the press, so later wiring counts.
    MainMenuBar* menu = nullptr;
    // PlayPause on a library track: readies the engine for the editor's one-track model; false
    // when it could not (the key then plays the mix). Empty: never ready.
    std::function<bool()> prepareAuditionRuntime;
    // File > Scan folder's chooser; empty: the desktop's folder dialog.
    std::function<std::string()> pickFolder;
};

// The editor shows a track from the mix (not a library track).
bool EditorShowsMixTrack(const BeatGridEditor* editor);
bool EditorShowsLibraryTrack(const BeatGridEditor* editor);

// The workspace's delete, copy, paste-automation, revert and double-drop rows, the editor's
// reset.
void WireMixEditPanels(const MixEditWiring& w);

// Edit (undo .. delete, re-analyse, the library entries, select all), View (zoom to fit,
// library, audition), the Mix pill and File > Scan folder.
void WireMixEditMenu(MainMenuBar::Callbacks& c, const MixEditWiring& w);

// The handlers of Undo .. SoloDeck, ZoomFit, Library, Audition, AuditionPair, AuditionLockChain,
// WorkspaceLockAtCursor .. GoToMix, CycleModes, and PlayPause with its beat-grid branch.
void RegisterMixEditHotkeys(const MixEditWiring& w);

}  // namespace qrtn
