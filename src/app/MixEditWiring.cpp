/*
 * Connects the edit commands to what triggers them: panel callbacks, menu entries and hotkeys. Two
 * functions fill callback slots, and a third installs key handlers, several of which go through
 * RunMenuSlot and so share the behaviour of the menu entry. The handlers copy the wiring record or
 * single pointers out of it, so changing a pointer in the caller's record afterwards does not
 * reach them. Whether the library is open and what the editor shows is asked at each press or
 * click, which is why one key can act differently from one moment to the next.
 */
#include "app/MixEditWiring.h"

#include <string>
#include <vector>

#include "analysis/AnalysisJob.h"
#include "app/MixEditCallbacks.h"
#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioEngine.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "model/MixModel.h"
#include "project/AnalysisControl.h"
#include "ui/beatgrid/BeatGridEditor.h"
#include "ui/common/Hotkeys.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/library/AuditionController.h"
#include "ui/library/ImGuiAuditionPanel.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/LibraryHandlers.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {
namespace {

// An unwired library counts as closed, so a caller that gets true may use the library pointer
// without another check.
bool LibraryOpenFor(const MixEditWiring& w) { return w.panels.library != nullptr && w.panels.library->isOpen; }

// The library panel's tabs whose rows are tracks (not Playlists, not Chains).
bool LibraryTrackTab(const ImGuiLibraryPanel& library) {
    // Being an exclusion, this counts any tab added to the enum later as a track tab until it is
    // named here.
    return library.currentTab != LibraryTab::Playlists && library.currentTab != LibraryTab::Chains;
}

// An open library sends the request to its own selection; otherwise it goes to the whole mix. The
// mix path depends on the numeric values of AnalysisMode: mode 2 becomes -1 - 2 = -3, so
// reordering that enum would change which analysis runs.
void ReanalyzeAllForMenu(const MixEditWiring& w, AnalysisMode mode) {
    if (LibraryOpenFor(w)) {
        w.panels.library->ReanalyzeSelection(mode);
        return;
    }
    // Every mix track: codes -1 .. -4 stand for modes 0 .. 3.
    if (w.panels.analysis != nullptr) Reanalyze(*w.panels.analysis, -1 - static_cast<std::int32_t>(mode));
}

// Runs a menu entry as the record holds it now.
void RunMenuSlot(const MixEditWiring& w, std::function<void()> MainMenuBar::Callbacks::*slot) {
    if (w.menu == nullptr) return;
    // Bound by reference, so the function is not copied. A callback must therefore not replace its
    // own slot while it runs, because that would destroy the function being executed. An empty
    // slot is skipped.
    const std::function<void()>& callback = w.menu->callbacks().*slot;
    if (callback) callback();
}

// The M key belongs to InsertAutoMid while its chord is down over an item of the deck under
// the mouse.
bool InsertAutoMidTakesTheKey(const MixEditWiring& w) {
    using hotkeys::Action;
    const bool pressed = hotkeys::IsBindingPressed(hotkeys::GetPrimaryBinding(Action::InsertAutoMid)) ||
                         hotkeys::IsBindingPressed(hotkeys::GetSecondaryBinding(Action::InsertAutoMid));
    // Each false answer from this function lets the GoToMix handler carry on, so missing panels or
    // an open library never block that key here.
    if (!pressed || LibraryOpenFor(w) || w.panels.workspace == nullptr || w.panels.mix == nullptr) return false;
    const int deck = w.panels.workspace->GetDeckAtMouse();
    const float time = w.panels.workspace->GetTimeAtMouse();
    if (deck < 0 || !(time >= 0.0f)) return false;
    for (const TrackItem& item : w.panels.mix->doc.items) {
        const MixTrack* track = w.panels.mix->GetTrack(item.trackIndex);
        // Items whose track index finds no track are passed over, as are items on other decks.
        if (track == nullptr || track->deckIndex != deck) continue;
        // Both ends count: an item at 10 with length 5 takes the key for times from 10 up to and
        // including 15.
        if (time >= item.startTime && time <= item.startTime + item.length) return true;
    }
    return false;
}

}  // namespace

bool EditorShowsMixTrack(const BeatGridEditor* editor) {
    return editor != nullptr && !editor->libraryMode && editor->ShownTrack() != nullptr;
}

// Not the opposite of EditorShowsMixTrack: both are false when there is no editor or it shows no
// track, so test the one that is meant.
bool EditorShowsLibraryTrack(const BeatGridEditor* editor) {
    return editor != nullptr && editor->libraryMode && editor->ShownTrack() != nullptr;
}

void WireMixEditPanels(const MixEditWiring& w) {
    MixEditCallbacks* edits = w.edits;
    // Without edits nothing is assigned and the panels keep the callbacks they had. The workspace
    // and the editor are each optional as well.
    if (edits == nullptr) return;
    if (ImGuiWorkspace* ws = w.panels.workspace) {
        ws->onDeleteSelection = [edits] { edits->Delete(); };
        ws->onCopySelection = [edits] { edits->Copy(); };
        ws->onPasteAutomationAtMouse = [edits] { edits->PasteAutomationAtMouse(); };
        ws->onRevertTrackEdit = [edits](int track) { edits->RollbackTrackEdit(track); };
        ws->onApplyDoubleDrop = [edits](int transition) { edits->RecalculateDoubleDrop(transition); };
    }
    if (BeatGridEditor* editor = w.panels.editor) {
        editor->onResetTrack = [edits](std::int32_t track) { edits->ResetTrack(track); };
    }
}

// Slots that need edits, the library or the workspace are filled only when that object exists;
// otherwise they keep their former value. The re-analyse, toggle and go-to-mix slots are filled in
// every case and check their panels when they run.
void WireMixEditMenu(MainMenuBar::Callbacks& c, const MixEditWiring& w) {
    MixEditCallbacks* edits = w.edits;
    if (edits != nullptr) {
        c.onUndo = [edits] { edits->Undo(); };
        c.onRedo = [edits] { edits->Redo(); };
        c.onSplitAtCursor = [edits] { edits->SplitAtCursor(); };
        c.onSplitAtPlayhead = [edits] { edits->SplitAtPlayhead(); };
        c.onGroup = [edits] { edits->Group(); };
        c.onUngroup = [edits] { edits->Ungroup(); };
        c.onCopy = [edits] { edits->Copy(); };
        c.onPaste = [edits] { edits->Paste(); };
        c.onPasteAtMouse = [edits] { edits->PasteAtMouse(); };
        c.onDuplicate = [edits] { edits->Duplicate(); };
        c.hasAutomationSelection = [edits] { return edits->HasAutomationSelection(); };
        c.onDelete = [edits] { edits->Delete(); };
        c.onSelectAll = [edits] { edits->SelectAll(); };
    }
    c.onReanalyzeFull = [w] { ReanalyzeAllForMenu(w, AnalysisMode::Full); };
    c.onReanalyzeBpm = [w] { ReanalyzeAllForMenu(w, AnalysisMode::BpmGrid); };
    c.onReanalyzeKey = [w] { ReanalyzeAllForMenu(w, AnalysisMode::KeyOnly); };
    c.onReanalyzeSections = [w] { ReanalyzeAllForMenu(w, AnalysisMode::SectionsOnly); };
    if (ImGuiLibraryPanel* library = w.panels.library) {
        // The tab is tested at the click, not at wiring time, because the user can change it in
        // between. On the playlist and chain tabs the entry does nothing.
        c.onAnalyzeSelected = [library] {
            if (!LibraryTrackTab(*library) || !library->callbacks.onAnalyzeTracks) return;
            library->callbacks.onAnalyzeTracks(library->GetSelectedFilePaths());
        };
        c.onRemoveFromLibrary = [library] {
            if (!LibraryTrackTab(*library) || !library->callbacks.onHideTracks) return;
            library->callbacks.onHideTracks(library->GetSelectedFilePaths());
        };
        c.onDeleteFromDisk = [library] { library->BeginDeleteFromDisk(); };
        c.onAddChainToMix = [library] { library->InsertSelectedChain(); };
        c.onRenameChain = [library] { library->RequestRenameSelectedChain(); };
        c.onDeleteChain = [library] { library->RequestDeleteSelectedChain(); };
        // The chooser is copied into the handler, so it does not depend on the wiring record
        // living on. An empty path starts no scan.
        c.onScanNewFolder = [library, pick = w.pickFolder] {
            const std::string folder = pick ? pick() : FileDialogs::PickFolder(nullptr, Tr("library.scan_folder"));
            if (!folder.empty() && library->callbacks.onScanFolder) library->callbacks.onScanFolder(folder);
        };
    }
    if (ImGuiWorkspace* ws = w.panels.workspace) c.onZoomFit = [ws] { ws->ZoomToFit(); };
    c.onToggleLibrary = [w] {
        if (LibraryOpenFor(w)) {
            w.panels.library->Close();
        } else if (w.panels.handlers != nullptr) {
            w.panels.handlers->RequestLibraryMode();
        }
    };
    // Three outcomes: an inactive audition is entered; an active one that has a pair or an anchor
    // only has its browser closed; with neither, the mode is left. Anchor index 0 is valid, hence
    // the comparison with >= 0.
    c.onToggleAudition = [w] {
        if (w.panels.auditionPanel == nullptr || w.panels.mix == nullptr) return;
        if (!w.panels.mix->IsAuditionActive()) {
            w.panels.auditionPanel->Enter();
        } else if (w.panels.mix->HasAuditionPair() || w.panels.mix->GetAuditionAnchorIndex() >= 0) {
            w.panels.auditionPanel->CloseBrowser();
        } else {
            w.panels.auditionPanel->Exit();
        }
    };
    // The preview is removed before the audition panel exits. The library test stands outside the
    // audition branch, so the command also closes the library when no audition is active.
    c.onGoToMix = [w] {
        if (w.panels.mix != nullptr && w.panels.mix->IsAuditionActive()) {
            if (w.panels.audition != nullptr) w.panels.audition->RemovePreview();
            if (w.panels.auditionPanel != nullptr) w.panels.auditionPanel->Exit();
        }
        if (LibraryOpenFor(w)) w.panels.library->Close();
    };
}

void RegisterMixEditHotkeys(const MixEditWiring& w) {
    using hotkeys::Action;
    using C = MainMenuBar::Callbacks;
    MixEditCallbacks* edits = w.edits;
    // Takes a pointer to a member instead of a function, so the handler finds the slot's content
    // at the press and not at registration.
    const auto menu = [w](std::function<void()> C::*slot) { return [w, slot] { RunMenuSlot(w, slot); }; };
    // The edits the beat-grid editor keeps to itself while it shows a mix track.
    const auto outsideEditor = [w] { return !EditorShowsMixTrack(w.panels.editor) && !LibraryOpenFor(w); };

    hotkeys::SetHandler(Action::PlayPause, [w] {
        AppPlaybackCoordinator* coordinator = w.panels.coordinator;
        if (coordinator == nullptr) return;
        // The order of the tests matters: the runtime is readied only when a library track is
        // shown. A true first test also proves that the editor pointer used below is not null.
        if (EditorShowsLibraryTrack(w.panels.editor) && w.prepareAuditionRuntime && w.prepareAuditionRuntime()) {
            // A running engine is toggled; otherwise playback starts at the editor's playhead, so
            // a position moved while stopped is respected.
            if (w.panels.engine != nullptr && w.panels.engine->playing()) {
                coordinator->TogglePreviewModelPlayPause();
            } else {
                coordinator->PlayPreviewModelFrom(w.panels.editor->playheadTime);
            }
            return;
        }
        coordinator->TogglePlayPause();
    });
    hotkeys::SetHandler(Action::Undo, menu(&C::onUndo));
    hotkeys::SetHandler(Action::Redo, menu(&C::onRedo));
    // The handlers below use these three pointers without testing them, so they are registered
    // only when all three exist.
    if (edits != nullptr && w.panels.mix != nullptr && w.panels.workspace != nullptr) {
        MixModel* mix = w.panels.mix;
        ImGuiWorkspace* ws = w.panels.workspace;
        // Calls the model directly and does not go through the edits object. Unlike
        // SplitAtPlayhead, it stays available while the editor shows a mix track; only the library
        // blocks it.
        hotkeys::SetHandler(Action::SplitAtCursor, [w, mix, ws] {
            if (LibraryOpenFor(w)) return;
            const float time = ws->GetTimeAtMouse();
            if (time >= 0.0f) mix->SplitSelectedItemsAtPlayhead(time);
        });
        hotkeys::SetHandler(Action::SplitAtPlayhead, [outsideEditor, mix, ws] {
            if (outsideEditor()) mix->SplitSelectedItemsAtPlayhead(ws->playheadTime);
        });
        hotkeys::SetHandler(Action::Group, [outsideEditor, mix] {
            if (!outsideEditor()) return;
            mix->GroupSelectedItems();
            mix->NotifyChanged();
        });
        hotkeys::SetHandler(Action::Ungroup, [outsideEditor, mix] {
            if (!outsideEditor()) return;
            mix->UngroupSelectedItems();
            mix->NotifyChanged();
        });
        hotkeys::SetHandler(Action::ZoomFit, [outsideEditor, ws] {
            if (outsideEditor()) ws->ZoomToFit();
        });
        // No library test is needed here, since ToggleDeck makes its own.
        hotkeys::SetHandler(Action::MuteDeck, [edits] { edits->ToggleDeckMute(); });
        hotkeys::SetHandler(Action::SoloDeck, [edits] { edits->ToggleDeckSolo(); });
        hotkeys::SetHandler(Action::WorkspaceLockAtCursor, [w, mix, ws] {
            LockAtCursor(mix, *ws, LibraryOpenFor(w), EditorShowsMixTrack(w.panels.editor), w.panels.coordinator);
        });
        struct Lane {
            Action action;
            int lane;
            const char* label;
        };
        // The handler captures lane by value, which copies the struct; the list itself is gone
        // long before a key is pressed. The labels are string literals and stay valid.
        for (const Lane& lane : {Lane{Action::InsertAutoVolume, 0, "Add Automation (V)"},
                                 Lane{Action::InsertAutoBass, 1, "Add Automation (B)"},
                                 Lane{Action::InsertAutoMid, 2, "Add Automation (M)"},
                                 Lane{Action::InsertAutoTreble, 3, "Add Automation (T)"}}) {
            hotkeys::SetHandler(lane.action, [w, ws, lane] {
                ws->InsertAutomationPointAtMouse(lane.lane, lane.label, LibraryOpenFor(w));
            });
        }
    }
    hotkeys::SetHandler(Action::Delete, menu(&C::onDelete));
    hotkeys::SetHandler(Action::Copy, menu(&C::onCopy));
    hotkeys::SetHandler(Action::Paste, menu(&C::onPaste));
    hotkeys::SetHandler(Action::Duplicate, menu(&C::onDuplicate));
    hotkeys::SetHandler(Action::SelectAll, menu(&C::onSelectAll));
    hotkeys::SetHandler(Action::Library, [w] {
        // Logs the state before the switch, so "visible" means this press closes the library.
        Log(kLogInfo, std::string("Hotkey: ToggleLibraryMode (was ") + (LibraryOpenFor(w) ? "visible" : "hidden") + ")");
        if (LibraryOpenFor(w)) {
            w.panels.library->Close();
        } else if (w.panels.handlers != nullptr) {
            w.panels.handlers->RequestLibraryMode();
        }
    });
    hotkeys::SetHandler(Action::Audition, [w] {
        Log(kLogInfo,
            "Hotkey: A \xE2\x86\x92 toggle \xD0\xB1\xD1\x8B\xD1\x81\xD1\x82\xD1\x80\xD0\xB0\xD1\x8F "
            "\xD0\xBB\xD0\xB8\xD0\xB1\xD0\xB0 (sidebar)");
        RunMenuSlot(w, &C::onToggleAudition);
    });
    // WireMixEditMenu does not fill this slot. As long as it is empty, the press only writes the
    // log line.
    hotkeys::SetHandler(Action::AuditionPair, [w] {
        Log(kLogInfo, "Hotkey: ToggleAuditionPairMode (P \xE2\x86\x92 \xD0\x9F\xD0\xB0\xD1\x80\xD0\xB0)");
        RunMenuSlot(w, &C::onToggleAuditionPair);
    });
    // Runs the same slot as the Audition key; only the log text differs.
    hotkeys::SetHandler(Action::CycleModes, [w] {
        Log(kLogInfo,
            "Hotkey: Tab \xE2\x86\x92 toggle \xD0\xB1\xD1\x8B\xD1\x81\xD1\x82\xD1\x80\xD0\xB0\xD1\x8F "
            "\xD0\xBB\xD0\xB8\xD0\xB1\xD0\xB0");
        RunMenuSlot(w, &C::onToggleAudition);
    });
    hotkeys::SetHandler(Action::AuditionLockChain, [w] {
        if (w.panels.mix != nullptr && w.panels.mix->IsAuditionActive() && w.panels.handlers != nullptr) w.panels.handlers->onAuditionLockChain();
    });
    if (BeatGridEditor* editor = w.panels.editor) {
        // Works for mix and library tracks alike, as only the presence of a shown track is tested.
        hotkeys::SetHandler(Action::DeleteNearestCue, [editor] {
            if (editor->ShownTrack() != nullptr) editor->DeleteNearestCue();
        });
        // One handler body serves both directions: -1 for left and 1 for right, captured by value.
        for (const int step : {-1, 1}) {
            hotkeys::SetHandler(step < 0 ? Action::BeatGridPanLeft : Action::BeatGridPanRight, [editor, step, w] {
                if (EditorShowsMixTrack(editor)) {
                    MixModel* mix = w.panels.mix;
                    // On a mix track, selected items, whole or partial, take the key and are
                    // snapped in the step's direction. Without a selection the view pans by one
                    // bar, as it does for a library track.
                    const bool items =
                        mix != nullptr && (!mix->doc.selectedItems.empty() || mix->HasPartialItemSelection());
                    if (items) {
                        mix->SnapItemsToAdjacent(step);
                    } else {
                        editor->PanByBars(step);
                    }
                } else if (EditorShowsLibraryTrack(editor)) {
                    editor->PanByBars(step);
                }
            });
        }
    }
    hotkeys::SetHandler(Action::GoToMix, [w] {
        // Claims on the key are settled in order: a hovered waveform in an editor with a track,
        // then automation insertion over an item, and only then the change to the mix.
        if (w.panels.editor != nullptr && w.panels.editor->ShownTrack() != nullptr && w.panels.editor->waveformHovered) return;
        if (InsertAutoMidTakesTheKey(w)) return;
        RunMenuSlot(w, &C::onGoToMix);
    });
}

}  // namespace qrtn
