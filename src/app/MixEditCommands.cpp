// The short mix edits of the panels, the menu and the keys: clipboard, split, group, select all,
// undo and redo, deck mute and solo, track reset and rollback, double-drop recalculation.
#include <algorithm>
#include <set>

#include "app/MixEditCallbacks.h"
#include "audio/engine/AppPlaybackCoordinator.h"
#include "core/Locale.h"
#include "core/MessageBox.h"
#include "model/MixModel.h"
#include "model/SelectionController.h"
#include "ui/beatgrid/BeatGridEditor.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {

// Applies user edits to the mix model, then tells listeners and has the audio rebuilt where an
// edit calls for it. Paste, duplicate, split, group and undo do nothing while InteractionActive()
// holds; copy, deck mute, reset and rollback do not ask. Copy notes in clipboardKind_ which of the
// model's two clipboards it filled last, and PasteAt reads that to choose between them. Rebuild
// silently does nothing without a coordinator or a mix, so an edit already made to the model
// stands even when no audio follows it.
void MixEditCallbacks::Rebuild(int reason) {
    if (deps_.coordinator != nullptr && deps_.mix != nullptr)
        deps_.coordinator->FullAudioRebuild(*deps_.mix, static_cast<RebuildReason>(reason));
}

bool MixEditCallbacks::HasAutomationSelection() const {
    return deps_.workspace != nullptr && !deps_.workspace->selectedNodes.empty();
}

// Selected automation nodes win over items: with even one node selected, the item selection is not
// copied.
void MixEditCallbacks::Copy() {
    if (deps_.mix == nullptr) return;
    if (HasAutomationSelection()) {
        deps_.workspace->CopyAutomationSelection();
        clipboardKind_ = ClipboardKind::AutomationNodes;
        return;
    }
    deps_.mix->CopySelectedItemsToClipboard();
    // The kind is recorded even when no item was selected, so a later paste looks only at the item
    // clipboard and no longer at nodes copied before.
    clipboardKind_ = ClipboardKind::Items;
}

// Callers have checked the mix. The item count before and after tells whether anything was pasted;
// without growth neither the notice nor the rebuild runs.
void MixEditCallbacks::PasteItemsAt(float time) {
    MixModel* mix = deps_.mix;
    const std::size_t before = mix->doc.items.size();
    mix->PasteItemsFromClipboard(time);
    if (mix->doc.items.size() == before) return;
    mix->NotifyChanged();
    Rebuild(kRebuildUndoRedo);
}

void MixEditCallbacks::PasteAt(float time) {
    MixModel* mix = deps_.mix;
    const bool nodes = !mix->gesture.automationClipboard.empty();
    const bool items = !mix->gesture.itemClipboard.empty();
    switch (clipboardKind_) {
        // A recorded kind has no fallback: if the node clipboard is empty, nothing is pasted even
        // though items may be held, and the other way round below.
        case ClipboardKind::AutomationNodes:
            if (nodes) mix->PasteAutomationNodesAt(time);
            break;
        case ClipboardKind::Items:
            if (items) PasteItemsAt(time);
            break;
        // With no kind recorded the clipboards can still be filled, since Duplicate copies items
        // without setting clipboardKind_. Items are tried first, nodes only when there are none.
        case ClipboardKind::None:
            if (items) {
                PasteItemsAt(time);
            } else if (nodes) {
                mix->PasteAutomationNodesAt(time);
            }
            break;
    }
}

void MixEditCallbacks::Paste() {
    if (deps_.mix == nullptr || InteractionActive()) return;
    PasteAt(deps_.workspace != nullptr ? deps_.workspace->playheadTime : 0.0f);
}

void MixEditCallbacks::PasteAtMouse() {
    if (deps_.mix == nullptr || deps_.workspace == nullptr || InteractionActive()) return;
    const float time = deps_.workspace->GetTimeAtMouse();
    // Written as a negated comparison so that a NaN time is refused together with a negative one.
    if (!(time >= 0.0f)) return;
    PasteAt(time);
}

void MixEditCallbacks::PasteAutomationAtMouse() {
    if (deps_.mix == nullptr || deps_.workspace == nullptr || InteractionActive()) return;
    if (deps_.mix->gesture.automationClipboard.empty()) return;
    const float time = deps_.workspace->GetTimeAtMouse();
    if (time >= 0.0f) deps_.mix->PasteAutomationNodesAt(time);
}

void MixEditCallbacks::Duplicate() {
    MixModel* mix = deps_.mix;
    if (mix == nullptr || InteractionActive()) return;
    const std::set<std::int32_t> selected = ActiveSelection(*mix).items;
    if (selected.empty()) return;
    mix->CopySelectedItemsToClipboard();
    // The copies go behind the latest end among the selection, whichever deck it lies on.
    bool found = false;
    float latestEnd = 0.0f;
    for (const TrackItem& item : mix->doc.items) {
        if (selected.count(item.id) == 0) continue;
        // Selected items at 10 with length 20 and at 25 with length 30 end at 30 and 55, so the
        // copies start at 55. The found flag lets the first match set the value whatever its size.
        const float end = item.startTime + item.length;
        if (!found || end > latestEnd) latestEnd = end;
        found = true;
    }
    // The selected ids may match no item of the document, or the copy may have yielded nothing;
    // then there is nothing to place.
    if (!found || mix->gesture.itemClipboard.empty()) return;
    PasteItemsAt(latestEnd);
}

void MixEditCallbacks::SplitAtCursor() {
    if (deps_.mix == nullptr || deps_.workspace == nullptr || InteractionActive()) return;
    const float time = deps_.workspace->GetTimeAtMouse();
    if (time >= 0.0f) deps_.mix->SplitSelectedItemsAtPlayhead(time);
}

void MixEditCallbacks::SplitAtPlayhead() {
    if (deps_.mix == nullptr || deps_.workspace == nullptr || InteractionActive()) return;
    deps_.mix->SplitSelectedItemsAtPlayhead(deps_.workspace->playheadTime);
}

void MixEditCallbacks::Group() {
    if (deps_.mix == nullptr || InteractionActive()) return;
    deps_.mix->GroupSelectedItems();
    deps_.mix->NotifyChanged();
}

void MixEditCallbacks::Ungroup() {
    if (deps_.mix == nullptr || InteractionActive()) return;
    deps_.mix->UngroupSelectedItems();
    deps_.mix->NotifyChanged();
}

void MixEditCallbacks::SelectAll() {
    // A visible library takes the command, and the mix selection is not set from here.
    if (LibraryShown()) {
        deps_.library->SelectAll();
        return;
    }
    if (deps_.mix == nullptr) return;
    std::set<std::int32_t> ids;
    for (const TrackItem& item : deps_.mix->doc.items) ids.insert(item.id);
    deps_.mix->SetItemSelection(ids);
}

void MixEditCallbacks::Undo() { UndoOrRedo(false); }
void MixEditCallbacks::Redo() { UndoOrRedo(true); }

void MixEditCallbacks::UndoOrRedo(bool redo) {
    MixModel* mix = deps_.mix;
    if (mix == nullptr || InteractionActive()) return;
    AutomationSelectionSnapshot selection;
    // Captured before the model changes and restored as the last step, after the rebuild, the
    // editor's save and the change notice. If the model reports that nothing was undone or redone,
    // the capture is simply dropped.
    if (deps_.workspace != nullptr) selection = deps_.workspace->CaptureAutomationSelection();
    if (!(redo ? mix->Redo() : mix->Undo())) return;
    Rebuild(kRebuildUndoRedo);
    BeatGridEditor* editor = deps_.editor;
    if (editor != nullptr && !editor->libraryMode && editor->ShownTrack() != nullptr) editor->PersistShownTrack();
    mix->NotifyChanged();
    if (deps_.workspace != nullptr) deps_.workspace->RestoreAutomationSelection(selection);
}

void MixEditCallbacks::ToggleDeckMute() { ToggleDeck(false); }
void MixEditCallbacks::ToggleDeckSolo() { ToggleDeck(true); }

void MixEditCallbacks::ToggleDeck(bool solo) {
    MixModel* mix = deps_.mix;
    if (mix == nullptr || deps_.workspace == nullptr || LibraryShown()) return;
    const int deck = deps_.workspace->GetDeckAtMouse();
    if (deck < 0) return;
    if (deck < 4) {
        const auto d = static_cast<std::size_t>(deck);
        // The reference points into the document, so toggling writes straight to the model. If
        // deck 2 is muted and solo is pressed, solo turns on and mute is cleared; pressing solo
        // again leaves both off.
        bool& flag = solo ? mix->doc.deckSoloed[d] : mix->doc.deckMuted[d];
        flag = !flag;
        // Mute and solo of one deck exclude each other.
        if (flag) (solo ? mix->doc.deckMuted[d] : mix->doc.deckSoloed[d]) = false;
        mix->NotifyChange(MixChangeKind::MuteSolo, deck);
    }
    Rebuild(kRebuildModeSwitch);
}

void MixEditCallbacks::ResetTrack(std::int32_t index) {
    MixModel* mix = deps_.mix;
    // An index without a track ends the call before playback is touched, as does an editor in
    // library mode.
    if (mix == nullptr || mix->GetTrack(index) == nullptr) return;
    if (deps_.editor != nullptr && deps_.editor->libraryMode) return;
    // A running preview ends and the engine goes back to the matching mix time.
    if (deps_.coordinator != nullptr) deps_.coordinator->ExitSoloPlayback();
    // The model's reset saves its own undo step ("Reset Track") when it changes anything; a
    // second one here would leave an undo entry that does nothing.
    mix->ResetTrack(index);
    mix->NotifyChanged();
    Rebuild(kRebuildUndoRedo);
}

void MixEditCallbacks::RollbackTrackEdit(std::int32_t index) {
    MixModel* mix = deps_.mix;
    if (mix == nullptr || mix->GetTrack(index) == nullptr) return;
    // The busy test is optional, and an empty function counts as not busy. While it reports busy
    // the rollback is refused, with a message only if a box is wired.
    if (deps_.renderInPlaceBusy && deps_.renderInPlaceBusy()) {
        if (deps_.box != nullptr)
            deps_.box->Show(Tr("workspace.render_in_place.busy"), Tr("workspace.render_in_place.title"), kMessageBoxOk,
                            kMessageBoxIconInfo, false);
        return;
    }
    mix->RollbackTrackEdit(index);
    Rebuild(kRebuildUndoRedo);
}

void MixEditCallbacks::RecalculateDoubleDrop(std::int32_t transition) {
    MixModel* mix = deps_.mix;
    // Negative values are turned away before the cast to an unsigned type; the next check then
    // limits the index to the size of the list minus one.
    if (mix == nullptr || transition < 0) return;
    if (static_cast<std::size_t>(transition) >= mix->GetTransitions().size()) return;
    if (mix->RecalculateDoubleDropForTransition(transition)) mix->NotifyChange(MixChangeKind::General, -1);
}

}  // namespace qrtn
