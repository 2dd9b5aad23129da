// The playlist's search field, harmonic filter, key sort and the click and arrow-key rules of
// its selection. A filter only decides which rows are listed; the mix never changes for it.
#include <GLFW/glfw3.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>

#include "audio/engine/AudioEngine.h"
#include "core/Locale.h"
#include "core/Text.h"
#include "model/MixModel.h"
#include "model/MusicalKey.h"
#include "ui/common/KeyDisplay.h"
#include "ui/common/Keys.h"
#include "ui/common/LayoutHelpers.h"
#include "ui/common/SharedWidgets.h"
#include "ui/common/UiText.h"
#include "ui/library/ImGuiPlaylist.h"

namespace qrtn {
namespace {

// Turns the search text and the harmonic switch into filteredIndices, the track indices that the
// table lists, and turns clicks and arrow keys into changes of the model's selection. Render runs
// UpdateFilter and then DrawSearchRow before the rows, so a changed model or query shows in the
// same frame. RebuildFilter fills the list and asks MatchesSearch about each track. A sort takes
// two steps: HandleSortSpecs records the request inside the table, and DrawSortConfirm asks the
// user and then sorts.
std::string FileNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Compares against foldedSearch, which RebuildFilter must have set beforehand. Folded texts are
// cached by track id, and the loop goes on after a hit so that the remaining fields are refreshed
// too.
bool ImGuiPlaylist::MatchesSearch(int track) {
    if (searchText.empty()) return true;
    const MixTrack& t = model->doc.tracks[static_cast<std::size_t>(track)];
    FoldedTexts& folded = foldedTexts[t.trackId];
    // The key is searched as stored and as CamelotToMusicalKey converts it, so either notation
    // finds the track. Folder names in the path do not match.
    const std::string texts[5] = {t.title, t.artist, t.key, CamelotToMusicalKey(t.key), FileNameOf(t.filepath)};
    bool found = false;
    for (int i = 0; i < 5; ++i) {
        if (texts[i].empty()) continue;
        if (folded.source[i] != texts[i] || folded.folded[i].empty()) {
            folded.source[i] = texts[i];
            folded.folded[i] = FoldForSearch(texts[i]);
        }
        if (!found && ContainsFolded(folded.folded[i], foldedSearch)) found = true;
    }
    return found;
}

// An empty filteredIndices has two meanings, told apart by FilterActive: without a filter
// ListedCount returns the whole mix, with one it returns zero. The indices go stale when tracks
// move, so the revision they were built at is kept.
void ImGuiPlaylist::RebuildFilter() {
    filteredIndices.clear();
    if (model == nullptr) {
        filterRevision = 0;
        return;
    }
    filterRevision = model->revision;
    if (!FilterActive()) return;
    foldedSearch = FoldForSearch(searchText);
    const int selected = model->doc.selectedIndex;
    const MixTrack* reference = harmonicFilterOn && model->IsTrackIndex(selected) ? model->GetTrack(selected) : nullptr;
    const int count = static_cast<int>(model->GetTrackCount());
    for (int i = 0; i < count; ++i) {
        if (!MatchesSearch(i)) continue;
        // Without a valid, analyzed selection the harmonic filter drops nothing. With one, the
        // reference itself is exempt and a track not yet analyzed stays listed, so an analyzed
        // track is dropped here only on a Clash.
        if (harmonicFilterOn && reference != nullptr && reference->analyzed && i != selected) {
            const MixTrack& t = model->doc.tracks[static_cast<std::size_t>(i)];
            if (t.analyzed && GetKeyCompatibility(reference->key, t.key) == KeyRelation::Clash) continue;
        }
        filteredIndices.push_back(i);
    }
}

void ImGuiPlaylist::UpdateFilter() {
    if (model != nullptr && FilterActive()) {
        const int selected = model->doc.selectedIndex;
        // A new selection forces a rebuild only under the harmonic filter, because the search
        // result does not depend on it.
        if (model->revision != filterRevision || (harmonicFilterOn && selected != filterSelectedIndex)) {
            RebuildFilter();
            filterSelectedIndex = selected;
        }
    }
    // A plain F toggles the filter, while Ctrl+F is left to the search field. The text input and
    // active item tests keep a typed f from toggling it.
    if (ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows) && !ImGui::GetIO().WantTextInput &&
        !ImGui::IsAnyItemActive() && keys::IsKeyPressed(GLFW_KEY_F) && !keys::CtrlHeld() && !keys::AltHeld()) {
        harmonicFilterOn = !harmonicFilterOn;
        RebuildFilter();
        filterSelectedIndex = model != nullptr ? model->doc.selectedIndex : -1;
    }
}

void ImGuiPlaylist::DrawSearchRow() {
    const ImGuiStyle& style = ImGui::GetStyle();
    char countLabel[32] = {};
    float labelWidth = 0.0f;
    if (FilterActive() && model != nullptr && model->GetTrackCount() > 0) {
        std::snprintf(countLabel, sizeof(countLabel), "%d / %d", static_cast<int>(filteredIndices.size()),
                      static_cast<int>(model->GetTrackCount()));
        labelWidth = ImGui::CalcTextSize(countLabel).x + 8.0f;
    }
    float fieldWidth = ImGui::GetContentRegionAvail().x;
    if (labelWidth > 0.0f) fieldWidth -= labelWidth + style.ItemSpacing.x;
    // ImGui reads a width of zero as the default and a negative one as right-aligned, so the field
    // keeps at least one pixel.
    fieldWidth = std::max(fieldWidth, 1.0f);

    // Kept in a local because searchText can be emptied before EndInputClearButton, and that call
    // must stay paired with InputClearButton.
    const bool clearShown = !searchText.empty();
    if (clearShown && InputClearButton("##ClearSearch", "##PlaylistSearch", searchBuffer, fieldWidth)) {
        searchText.clear();
        RebuildFilter();
    }
    // SetKeyboardFocusHere acts on the next item, so this has to stand before the input field.
    if (keys::CtrlHeld() && !keys::ShiftHeld() && !keys::AltHeld() && !ImGui::GetIO().KeySuper &&
        keys::IsKeyPressed(GLFW_KEY_F) && !ImGui::IsAnyItemActive())
        ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(fieldWidth);
    const bool edited =
        ImGui::InputTextWithHint("##PlaylistSearch", Tr("playlist.search_hint"), searchBuffer, sizeof(searchBuffer));
    const bool fieldFocused = ImGui::IsItemFocused();
    if (clearShown) EndInputClearButton();
    if (TextFieldContextMenu(searchBuffer, sizeof(searchBuffer))) {
        searchText = searchBuffer;
        RebuildFilter();
    }
    if (fieldFocused && searchBuffer[0] != '\0' && keys::IsKeyPressed(GLFW_KEY_ESCAPE)) {
        searchBuffer[0] = '\0';
        searchText.clear();
        // The field keeps its own copy while active; drop it so the emptied buffer shows.
        ImGui::ClearActiveID();
        RebuildFilter();
    } else if (edited) {
        searchText = searchBuffer;
        RebuildFilter();
    }
    if (labelWidth > 0.0f) {
        ImGui::SameLine();
        UiTextDisabled(countLabel);
    }
}

bool ImGuiPlaylist::EngineBlocksSort() const {
    if (engine != nullptr && engine->playing()) return true;
    return model == nullptr || model->IsAuditionModeOn() || model->IsAuditionBusy();
}

void ImGuiPlaylist::HandleSortSpecs() {
    ImGuiTableSortSpecs* specs = ImGui::TableGetSortSpecs();
    if (specs == nullptr || !specs->SpecsDirty) return;
    // ImGui reports the specs as dirty when the table is first set up; that report is swallowed so
    // that opening the playlist does not ask to sort.
    if (!sortSpecsPrimed) {
        sortSpecsPrimed = true;
        specs->SpecsDirty = false;
        return;
    }
    if (specs->SpecsCount > 0) {
        // Changes not tied to a mouse press or release are ignored. Specs[0] is the key column, as
        // Render sets NoSort on the others.
        const bool mouse = ImGui::IsMouseClicked(ImGuiMouseButton_Left) || ImGui::IsMouseReleased(ImGuiMouseButton_Left);
        if (mouse && !EngineBlocksSort()) {
            sortRequested = true;
            sortDescending = specs->Specs[0].SortDirection == ImGuiSortDirection_Descending;
            openSortConfirm = true;
        } else {
            sortRequested = false;
        }
    }
    // Cleared for a blocked click too, so that it is dropped rather than carried out once playback
    // stops.
    specs->SpecsDirty = false;
}

void ImGuiPlaylist::DrawSortConfirm() {
    // Opened here and not in HandleSortSpecs, because ImGui ties a popup's id to the current
    // window and id stack, which differ inside the table.
    if (openSortConfirm) {
        ImGui::OpenPopup("##PlaylistSortConfirm");
        openSortConfirm = false;
    }
    PlaceNextDialog(ImVec2(420.0f, 180.0f), ImVec2(320.0f, 130.0f), 0.92f, 0.88f, ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal("##PlaylistSortConfirm", nullptr,
                                ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings))
        return;
    const ImGuiStyle& style = ImGui::GetStyle();
    DrawDialogHeader(1, Tr("playlist.sort_title"));
    const float reserved = ImGui::GetFrameHeightWithSpacing() + 2.0f * style.ItemSpacing.y + 8.0f;
    if (BeginChildFillingHeight("##sortBody", reserved)) WrappedText(Tr("playlist.sort_warning"));
    ImGui::EndChild();
    UiSeparator();
    ImGui::Spacing();
    AlignRight(180.0f + style.ItemSpacing.x);
    if (StyledButton(Tr("dialog.yes"), 0, ImVec2(90.0f, 0.0f))) {
        // Playback is checked again, as it may have started while the dialog was open.
        if (model != nullptr && (engine == nullptr || !engine->playing())) model->SortByKey(!sortDescending);
        sortRequested = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (StyledButton(Tr("dialog.no"), 1, ImVec2(90.0f, 0.0f))) {
        sortRequested = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// A handler that returns true takes over the click, and the selection is left to it. Otherwise the
// first click of a double click has already changed the selection, so the preClick fields hold the
// earlier one for the second click to put back. The model must not be null.
void ImGuiPlaylist::HandleRowClick(int track, int trackId) {
    const bool ctrl = keys::CtrlHeld();
    const bool shift = keys::ShiftHeld();
    const bool doubleClick = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    bool handled = false;
    if (ctrl && shift && onCtrlShiftClick) {
        onCtrlShiftClick(track);
        preClickTrackId = -1;
        handled = true;
    } else if (onRowClick) {
        const ClickModifier modifier = ctrl ? ClickModifier::Ctrl : shift ? ClickModifier::Shift : ClickModifier::None;
        handled = onRowClick(track, modifier);
    }
    if (handled) anchorIndex = track;
    if (!handled && !doubleClick) {
        const double now = ImGui::GetTime();
        // The anchor stays put, so further Shift clicks span from the same row: with anchor 3,
        // clicks on 7 and then 5 give 3 to 7, then 3 to 5. Without an anchor, Shift acts as a
        // plain click.
        if (!ctrl && shift && anchorIndex >= 0) {
            model->ClearSelection();
            model->SelectTrackRange(anchorIndex, track);
            preClickTrackId = -1;
        } else if (!ctrl) {
            preClickSelection.assign(model->doc.selectedTracks.begin(), model->doc.selectedTracks.end());
            preClickPrimary = model->doc.selectedIndex;
            preClickTrackId = trackId;
            preClickTime = now;
            // A plain click on a linked track selects its whole run: for a run of 3 to 5, a click
            // on 4 selects all three and makes 4 the anchor.
            const auto [first, last] = model->GetLinkedRunRange(track);
            model->ClearSelection();
            if (first >= 0 && first < last) {
                for (int i = first; i <= last; ++i) model->SelectTrack(i, true);
            } else {
                model->SelectTrack(track, false);
            }
            anchorIndex = track;
        } else if (model->IsTrackSelected(track)) {
            model->DeselectTrack(track);
            preClickTrackId = -1;
        } else {
            model->SelectTrack(track, true);
            anchorIndex = track;
            preClickTrackId = -1;
        }
        return;
    }
    if (!doubleClick) return;
    const double now = ImGui::GetTime();
    // Restores only if both clicks hit the same track id in time: with a MouseDoubleClickTime of
    // 0.3, up to 0.4 seconds after the first. Other kinds of click reset preClickTrackId, so no
    // older selection returns.
    if (!handled && trackId == preClickTrackId && preClickTime >= 0.0 &&
        now - preClickTime <= ImGui::GetIO().MouseDoubleClickTime + 0.1) {
        const int count = static_cast<int>(model->GetTrackCount());
        model->ClearSelection();
        for (int index : preClickSelection)
            if (index != preClickPrimary && index >= 0 && index < count) model->SelectTrack(index, true);
        // The primary track is skipped in the loop and added last, so that the selection ends on
        // it.
        if (preClickPrimary >= 0 && preClickPrimary < count) model->SelectTrack(preClickPrimary, true);
        preClickTrackId = -1;
    }
    if (onTrackDoubleClicked) {
        const int current = model->FindTrackIndexById(trackId);
        onTrackDoubleClicked(current >= 0 ? current : track);
    }
}

void ImGuiPlaylist::MoveSelection(bool down) {
    const int selected = model->doc.selectedIndex;
    if (FilterActive()) {
        if (filteredIndices.empty()) return;
        // Steps through listed rows: with 2, 5 and 9 listed and 5 selected, Down gives 9 and Up
        // gives 2. A selection hidden by the filter restarts at the first or last listed row; at
        // either end target stays -1 and nothing moves.
        const auto found = std::find(filteredIndices.begin(), filteredIndices.end(), selected);
        int target = -1;
        if (found == filteredIndices.end()) {
            target = down ? filteredIndices.front() : filteredIndices.back();
        } else {
            const std::size_t at = static_cast<std::size_t>(found - filteredIndices.begin());
            if (down && at + 1 < filteredIndices.size()) target = filteredIndices[at + 1];
            if (!down && at > 0) target = filteredIndices[at - 1];
        }
        if (target >= 0) model->SetSelectedIndex(target);
        return;
    }
    const int count = static_cast<int>(model->GetTrackCount());
    if (count == 0) return;
    int target = -1;
    if (!model->IsTrackIndex(selected))
        target = down ? 0 : count - 1;
    else if (down && selected + 1 < count)
        target = selected + 1;
    else if (!down && selected > 0)
        target = selected - 1;
    if (target >= 0) model->SetSelectedIndex(target);
}

}  // namespace qrtn
