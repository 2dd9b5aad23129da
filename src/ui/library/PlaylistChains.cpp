// Locked chains in the playlist: the header band above a chain's first row, which selects the
// chain, renames it in place, opens its menu and asks before unlocking it.
#include <GLFW/glfw3.h>
#include <imgui_internal.h>

#include <algorithm>

#include "core/Locale.h"
#include "core/Text.h"
#include "model/MixModel.h"
#include "ui/common/CursorRequest.h"
#include "ui/common/Keys.h"
#include "ui/common/LayoutHelpers.h"
#include "ui/common/SharedWidgets.h"
#include "ui/common/UiText.h"
#include "ui/library/ImGuiPlaylist.h"

namespace qrtn {
namespace {

// Draws the band above each locked run and turns mouse gestures on it into selection, renaming, a
// menu and an unlock question. DrawChainHeaderRow reserves the space during the table pass and
// records position and label in chainHeaders; DrawChainHeaders then paints from that list, so it
// has to run after the rows. Clicks on a band open no popup themselves: they set flags that
// DrawChainMenu and DrawUnlockConfirm consume. A rename and a pending unlock are held by track id
// and looked up again before use, because row indices shift when the mix changes.
constexpr float kHeaderHeight = 22.0f;
constexpr float kPadlockZone = 28.0f;
constexpr int kCursorHand = 6;

// Strips blanks only, not tabs. "  Peak set " has its first other character at 2 and its last at
// 9, so 8 characters remain. Text of blanks alone becomes empty, which CommitRename treats as no
// name given.
std::string TrimSpaces(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

// The text shortened from the end on character boundaries until it and "..." fit.
std::string ImGuiPlaylist::FitWithEllipsis(const std::string& text, float width) {
    if (ImGui::CalcTextSize(text.c_str()).x <= width) return text;
    // When not even the dots fit, the result is empty, and the callers then draw no label.
    if (ImGui::CalcTextSize("...").x > width) return {};
    std::string cut = text;
    while (!cut.empty()) {
        // Asking for one byte less than the current size makes every pass shorten the text, so the
        // loop ends. The worst outcome is the bare "...", already known to fit.
        cut = CutUtf8(cut, cut.size() - 1);
        if (ImGui::CalcTextSize((cut + "...").c_str()).x <= width) break;
    }
    return cut + "...";
}

// Non-zero only for the first track of a run. With 2-3 and 3-4 locked, index 2 gives 3 while index
// 3 gives 0, because its predecessor is locked to it; this yields one header per chain. The last
// track and an empty mix give 0 before any transition past the end is asked for.
int ImGuiPlaylist::RunLengthAt(int first) const {
    const int count = static_cast<int>(model->GetTrackCount());
    if (first >= count - 1 || !model->IsTransitionLocked(first, first + 1)) return 0;
    if (first > 0 && model->IsTransitionLocked(first - 1, first)) return 0;
    int length = 1;
    while (first + length < count && model->IsTransitionLocked(first + length - 1, first + length)) ++length;
    return length;
}

// The stored name wins; otherwise the label is the translated prefix plus the chain's number, such
// as "CH2". The fixed prefix steps in for an empty translation so that the label is never a bare
// number.
std::string ImGuiPlaylist::ChainLabel(int first) const {
    const ChainEntry* entry = model->GetChainForTrack(first);
    if (entry != nullptr && !entry->name.empty()) return entry->name;
    std::string prefix = Tr("chain.default_prefix");
    if (prefix.empty()) prefix = "CH";
    return prefix + std::to_string(model->GetChainIndex(first));
}

void ImGuiPlaylist::DrawChainHeaderRow(int first, int length) {
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::TableNextRow(0, kHeaderHeight);
    // A zero colour is fully transparent and replaces the table's own row striping, leaving the
    // band to be painted later.
    ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, 0);
    ImGui::TableSetColumnIndex(0);
    // The cursor already stands inside the cell padding; taking it off gives the true top edge of
    // the row.
    const float y = ImGui::GetCursorScreenPos().y - style.CellPadding.y;
    const MixTrack& track = model->doc.tracks[static_cast<std::size_t>(first)];
    chainHeaders.push_back({y, ChainLabel(first) + " (" + std::to_string(length) + ")", track.trackId, first});
    // Keeps the row at its height without an item that could take the mouse.
    ImGui::Dummy(ImVec2(1.0f, kHeaderHeight - 2.0f * style.CellPadding.y));

    // The header is recorded before this exit, so during a busy audition the band still shows but
    // ignores the mouse.
    if (!ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) || model->IsAuditionBusy()) return;
    const float left = ImGui::GetWindowPos().x;
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (mouse.x < left || mouse.x >= right || mouse.y < y || mouse.y >= y + kHeaderHeight) return;
    const bool onPadlock = mouse.x >= right - kPadlockZone;
    if (onPadlock && !DragActive()) RequestCursor(kCursorHand, 10);
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        chainMenuIndex = first;
        openChainMenu = true;
    }
    // The second press of a double click also counts as a click, so this test must come first. On
    // the padlock a double click falls through and acts as a plain click.
    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && !onPadlock) {
        StartRename(first);
    } else if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        if (onPadlock) {
            unlockTrackId = track.trackId;
            openUnlockConfirm = true;
        } else {
            model->ClearSelection();
            const int end = std::min(first + length, static_cast<int>(model->GetTrackCount()));
            for (int i = first; i < end; ++i) model->SelectTrack(i, true);
            // Arms ChainDragSource, which starts a drag once the mouse has moved far enough;
            // releasing the button disarms it.
            chainDragIndex = first;
        }
    }
}

void ImGuiPlaylist::StartRename(int first) {
    // Saves a rename still open on another chain; this must happen before renameBuffer is
    // overwritten below.
    CommitRename();
    renameTrackId = model->doc.tracks[static_cast<std::size_t>(first)].trackId;
    // Cut on a character boundary, so that the field never holds half a character.
    const std::string label = CutUtf8(ChainLabel(first), sizeof(renameBuffer) - 1);
    std::copy(label.begin(), label.end(), renameBuffer);
    renameBuffer[label.size()] = '\0';
    renameFocus = true;
}

// Ends the rename in every case, but stores the name only if the track still exists and the text
// is not blank. With no rename open it does nothing, so StartRename can call it unconditionally.
void ImGuiPlaylist::CommitRename() {
    if (renameTrackId < 0) return;
    const int index = model != nullptr ? model->FindTrackIndexById(renameTrackId) : -1;
    const std::string name = TrimSpaces(renameBuffer);
    if (index >= 0 && !name.empty()) model->SetChainName(index, name);
    renameTrackId = -1;
}

void ImGuiPlaylist::DrawChainHeaders() {
    if (renameTrackId >= 0) {
        const bool headerShown = std::any_of(chainHeaders.begin(), chainHeaders.end(),
                                             [this](const ChainHeaderInfo& h) { return h.firstTrackId == renameTrackId; });
        // Drops the rename unsaved once its chain has no header in the list. The lookup further
        // down relies on this: it dereferences its result without testing for the end.
        if (model == nullptr || model->IsAuditionBusy() || !headerShown) renameTrackId = -1;
    }
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) chainDragIndex = -1;
    if (chainHeaders.empty() || !tableRectValid) return;
    ImDrawList* const list = ImGui::GetWindowDrawList();
    list->PushClipRect(tableMin, tableMax, true);
    const float x0 = tableMin.x + 3.0f;
    float r = tableMax.x - ImGui::GetStyle().ScrollbarSize;
    // Leaves room for the scrollbar unless the table is too narrow. With edges 100 and 500 and a
    // 14 pixel scrollbar, the band runs from 103 to 483 and the label from 125 to 457.
    if (r - x0 < 30.0f) r = tableMax.x;
    const float c = r - 3.0f;
    const float e = x0 + 22.0f;
    const float f = c - 26.0f;
    const float fontSize = ImGui::GetFontSize();
    for (const ChainHeaderInfo& header : chainHeaders) {
        const float y = header.y;
        list->AddRectFilled(ImVec2(x0, y), ImVec2(c, y + 21.0f), IM_COL32(45, 25, 30, 255));
        UiDrawListText(list, ImVec2(x0 + 4.0f, y + (kHeaderHeight - fontSize) * 0.5f), IM_COL32(180, 50, 50, 255),
                       "\u2261");
        DrawLockIcon(ImVec2(c - 13.0f - 7.0f, y + 7.5f - 3.5f), true, list, 1.0f);
        if (header.firstTrackId == renameTrackId) continue;
        const std::string text = FitWithEllipsis(header.label, f - e);
        if (text.empty()) continue;
        const ImVec4 clip(e, y, f, y + 21.0f);
        UiDrawListText(list, ImVec2(e, y + (kHeaderHeight - fontSize) * 0.5f), IM_COL32(200, 160, 160, 255), text,
                       nullptr, 0.0f, &clip);
    }
    list->PopClipRect();

    if (renameTrackId < 0) return;
    const auto header = std::find_if(chainHeaders.begin(), chainHeaders.end(),
                                     [this](const ChainHeaderInfo& h) { return h.firstTrackId == renameTrackId; });
    const ImVec2 saved = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(e, header->y + 1.0f));
    // A child of the panel begun after the table's own is drawn, hovered and focused above it.
    const float width = std::max(f - e, 60.0f);
    // An id per track gives the field a separate edit state for each chain, so ImGui does not
    // carry typed text from one rename into the next.
    ImGui::PushID(renameTrackId);
    ImGui::BeginChild("##chainRenameHost", ImVec2(width, ImGui::GetFrameHeight()), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
    // The click that started the rename is no click away from it.
    const bool starting = renameFocus;
    if (renameFocus) {
        // Focus applies to the next item, so the request precedes the field, and it is made once
        // so that it does not take focus back every frame.
        ImGui::SetKeyboardFocusHere();
        renameFocus = false;
    }
    ImGui::SetNextItemWidth(width);
    const bool enter = ImGui::InputText("##chainInlineRename", renameBuffer, sizeof(renameBuffer),
                                        ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue);
    // Has to be asked before EndChild, after which the last item is the child window and no longer
    // the field.
    const bool engaged = ImGui::IsItemActive() || ImGui::IsItemHovered();
    ImGui::EndChild();
    ImGui::PopID();
    ImGui::SetCursorScreenPos(saved);
    const bool clickedAway =
        !starting && !engaged && (ImGui::IsMouseClicked(ImGuiMouseButton_Left) || ImGui::IsMouseClicked(ImGuiMouseButton_Right));
    if (enter || clickedAway)
        CommitRename();
    else if (keys::IsKeyPressed(GLFW_KEY_ESCAPE))
        renameTrackId = -1;
}

void ImGuiPlaylist::DrawChainMenu() {
    if (openChainMenu) {
        ImGui::OpenPopup("##PlaylistChainCtx");
        openChainMenu = false;
    }
    if (!ImGui::BeginPopup("##PlaylistChainCtx")) return;
    // Checked on every frame, since the mix can shrink while the menu is open.
    if (model != nullptr && model->IsTrackIndex(chainMenuIndex)) {
        if (UiMenuItem(Tr("chain.rename"))) {
            StartRename(chainMenuIndex);
        }
        const ChainEntry* entry = model->GetChainForTrack(chainMenuIndex);
        if (entry != nullptr && !entry->uuid.empty() && UiMenuItem(Tr("chain.remove_name")))
            model->ClearChainName(chainMenuIndex);
        UiSeparator();
        if (UiMenuItem(Tr("chain.delete_from_mix"))) {
            const auto [first, last] = model->GetLinkedRunRange(chainMenuIndex);
            if (first >= 0) {
                // The delete callback takes no arguments, so the selection tells it what to
                // remove. Here the range includes its last index.
                model->ClearSelection();
                for (int i = first; i <= last; ++i) model->SelectTrack(i, true);
                if (onDeleteSelected) onDeleteSelected();
            }
        }
    }
    ImGui::EndPopup();
}

void ImGuiPlaylist::DrawUnlockConfirm() {
    if (openUnlockConfirm) {
        ImGui::OpenPopup("##ChainUnlockConfirm");
        openUnlockConfirm = false;
    }
    PlaceNextDialog(ImVec2(420.0f, 180.0f), ImVec2(320.0f, 130.0f), 0.92f, 0.88f, ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal("##ChainUnlockConfirm", nullptr,
                                ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings))
        return;
    const int index = model != nullptr ? model->FindTrackIndexById(unlockTrackId) : -1;
    // The track may vanish while the question is open; the dialog then closes itself. This path
    // also needs EndPopup, because BeginPopupModal returned true.
    if (index < 0) {
        unlockTrackId = -1;
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    const std::string label = CutUtf8(ChainLabel(index), 511);
    const std::string text = FormatUiText(Tr("chain.unlock_confirm.text"), {label}, {});
    DrawDialogHeader(3, Tr("chain.unlock_confirm.title"));
    const float reserved = ImGui::GetFrameHeightWithSpacing() + 2.0f * style.ItemSpacing.y + 8.0f;
    if (BeginChildFillingHeight("##unlockBody", reserved)) WrappedText(text);
    ImGui::EndChild();
    UiSeparator();
    ImGui::Spacing();
    // Two buttons of 90 pixels plus the spacing between them.
    AlignRight(180.0f + style.ItemSpacing.x);
    if (StyledButton(Tr("dialog.yes"), 0, ImVec2(90.0f, 0.0f))) {
        model->UnlockChain(index);
        unlockTrackId = -1;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (StyledButton(Tr("dialog.no"), 1, ImVec2(90.0f, 0.0f))) {
        unlockTrackId = -1;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace qrtn
