// The editor's toolbar: BPM field, key chip and picker, section and grid buttons, the mode
// button, ADD TO MIX, the cue buttons with their confirmations, the bar-step picker and arrows,
// and the hint lines.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/JsonMembers.h"
#include "core/Locale.h"
#include "core/MessageBox.h"
#include "core/Settings.h"
#include "model/MixModel.h"
#include "model/MusicalKey.h"
#include "platform/MessageBeep.h"
#include "ui/beatgrid/BeatGridCursors.h"
#include "ui/beatgrid/BeatGridEditor.h"
#include "ui/common/CursorRequest.h"
#include "ui/common/KeyDisplay.h"
#include "ui/common/SharedWidgets.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"

namespace qrtn {
namespace {

using namespace beatgrid;

// Row height is in plain pixels and does not pass through ScaleUi, unlike most widths and gaps.
// The second row's offset of 26 further down is this 22 plus 4 pixels of space, written as a
// literal, so a new height means changing those offsets too.
constexpr float kRowHeight = 22.0f;

struct Rgb {
    int r, g, b;
};

// IM_COL32 only shifts the channels into place, so each must already lie in 0 to 255; a larger one
// would spill into its neighbour. That is why the held shade in FormButton is capped before it
// comes here.
ImU32 Col(Rgb c, int alpha = 255) { return IM_COL32(c.r, c.g, c.b, alpha); }

// The key's wheel colour; a key that does not read gets the chip's own grey.
ImVec4 KeyColour(std::string_view key) {
    // number and minor serve only as outputs of the parse, which is used here purely as a validity
    // test before GetKeyColor is asked.
    std::int32_t number = 0;
    bool minor = false;
    if (!ParseCamelotKey(key, number, minor)) return ImVec4(60 / 255.0f, 65 / 255.0f, 75 / 255.0f, 1.0f);
    return ImGui::ColorConvertU32ToFloat4(GetKeyColor(key));
}

// Adds the same amount to red, green and blue, caps each at 1 and forces full alpha. The grey
// fallback's red of 60/255 raised by 0.2 becomes 111/255.
ImU32 Lighter(ImVec4 c, float by) {
    return ImGui::ColorConvertFloat4ToU32(
        ImVec4(std::min(1.0f, c.x + by), std::min(1.0f, c.y + by), std::min(1.0f, c.z + by), 1.0f));
}

// The text measurement leaves out anything from "##" on, as ImGui does when it shows a label.
// Padding is 10 scaled units a side, with a floor of 60 so that short translations still give a
// usable target.
float ButtonWidth(const char* label) {
    return std::max(ScaleUi(60.0f), ImGui::CalcTextSize(label, nullptr, true).x + ScaleUi(20.0f));
}

// The shared button form: an invisible button, grey when disabled; true on a click when enabled.
bool FormButton(const char* id, const char* label, ImVec2 pos, float width, bool enabled, Rgb normal, Rgb hovered) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImGui::SetCursorScreenPos(pos);
    // The item is submitted even when disabled, so it keeps its place and ID; only the return
    // value at the end suppresses the click. The ID is separate from the label, so a translated or
    // renumbered label does not change the button's identity.
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(width, kRowHeight));
    const bool hover = ImGui::IsItemHovered();
    const bool held = ImGui::IsItemActive();
    const ImVec2 max(pos.x + width, pos.y + kRowHeight);
    ImU32 fill = IM_COL32(60, 65, 75, 255);
    ImU32 text = IM_COL32(128, 128, 128, 255);
    if (enabled) {
        Rgb c = hover ? hovered : normal;
        // Held is derived from the hover colour, not the normal one, and wins over both. Hover
        // {255, 165, 0} gives {255, 195, 30}, red staying at its cap.
        if (held) c = {std::min(255, hovered.r + 30), std::min(255, hovered.g + 30), std::min(255, hovered.b + 30)};
        fill = Col(c);
        text = IM_COL32(255, 255, 255, 255);
        if (hover) RequestCursor(kCursorHand, 10);
    }
    dl->AddRectFilled(pos, max, fill, 4.0f);
    const ImVec2 size = ImGui::CalcTextSize(label, nullptr, true);
    UiDrawListText(dl, ImVec2(pos.x + (width - size.x) * 0.5f, pos.y + (kRowHeight - size.y) * 0.5f), text, label);
    return clicked && enabled;
}

// A typed number, read as the settings and project files read numbers (no locale, finite).
bool ParseNumber(const std::string& text, float& value) {
    // A result other than Number counts as failure, and callers must not use value then.
    return JsonRead::ParseRealPrefix(text, value) == JsonRead::Parsed::Number;
}

}  // namespace

// Runs once per frame, drawing each control and acting on its click in the same pass. The BPM
// field and key chip are placed from the left, the step selector from the right, and the centre
// buttons and cue stack share what remains. Actions can change the shown track, so t is fetched
// again after each group of them and the rest is skipped if it has become null. Confirmed actions
// span frames through pendingConfirm.
void BeatGridEditor::DrawToolbar(float x, float y, float w) {
    MixTrack* t = ShownTrack();
    if (t == nullptr) return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // This push stays in force to the end of the function, so each return after it must pop it
    // first. The null check above returns before the push and needs no pop.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8.0f, 6.0f));
    const float rowY = y + ScaleUi(10.0f);
    const float gap = ScaleUi(8.0f);
    const ImU32 fieldText = IM_COL32(200, 210, 230, 255);

    // BPM field.
    const ImVec2 bpmMin(x + ScaleUi(10.0f), rowY);
    const float bpmW = ScaleUi(100.0f);
    dl->AddRectFilled(bpmMin, ImVec2(bpmMin.x + bpmW, rowY + kRowHeight), IM_COL32(40, 50, 65, 255), 4.0f);
    dl->AddRect(bpmMin, ImVec2(bpmMin.x + bpmW, rowY + kRowHeight), IM_COL32(80, 90, 110, 255), 4.0f, 0, 1.0f);
    const char* prefix = Tr("beatgrid.bpm_prefix");
    const ImVec2 prefixSize = ImGui::CalcTextSize(prefix);
    const float textY = rowY + (kRowHeight - prefixSize.y) * 0.5f;
    UiDrawListText(dl, ImVec2(bpmMin.x + 8.0f, textY), fieldText, prefix);
    char current[32];
    // Rounds to a whole number for display: 127.6 reads 128. The same text seeds the edit and
    // replaces a refused entry.
    std::snprintf(current, sizeof current, "%.0f", static_cast<double>(t->beatGrid.bpm));
    if (!bpmEditActive) {
        UiDrawListText(dl, ImVec2(bpmMin.x + 8.0f + prefixSize.x + 4.0f, textY), fieldText, current);
        ImGui::SetCursorScreenPos(bpmMin);
        if (ImGui::InvisibleButton("##BPMField", ImVec2(bpmW, kRowHeight))) {
            bpmEditActive = true;
            // Cleared so that the edit branch asks for keyboard focus on the next frame, and so
            // that the still inactive field is not mistaken for one that has lost focus.
            bpmFieldFocused_ = false;
            bpmText = current;
        }
        if (ImGui::IsItemHovered()) RequestCursor(kCursorHand, 10);
    } else {
        char buffer[32];
        // bpmText carries the entry from frame to frame; the buffer is a working copy for
        // InputText, cut to 31 characters and written back below.
        std::snprintf(buffer, sizeof buffer, "%s", bpmText.c_str());
        ImGui::SetCursorScreenPos(ImVec2(bpmMin.x + 8.0f + prefixSize.x + 4.0f, rowY));
        // The frame is transparent because the rounded box is already drawn behind it. The
        // vertical padding makes the input exactly one row high: a 16 pixel font gets 3 above and
        // 3 below, 22 in all.
        ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_Text, fieldText);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, (kRowHeight - ImGui::GetFontSize()) * 0.5f));
        // Leaves room for the prefix and its margins: a field of 100 with a prefix of 30 gives 54.
        // The floor of 1 matters because ImGui gives zero and negative widths other meanings.
        ImGui::SetNextItemWidth(std::max(1.0f, bpmW - prefixSize.x - 16.0f));
        // Focus goes to the field when editing begins; a click elsewhere may then take it away.
        if (!bpmFieldFocused_) ImGui::SetKeyboardFocusHere();
        bpmFlash_.Begin();
        const bool enter = ImGui::InputText("##BPMEdit", buffer, sizeof buffer,
                                            ImGuiInputTextFlags_CharsDecimal | ImGuiInputTextFlags_AutoSelectAll |
                                                ImGuiInputTextFlags_EnterReturnsTrue);
        bpmFlash_.End();
        // Focus is lost when the field was active last frame and no longer is. Enter also ends the
        // edit, so it is excluded. This must be worked out before the next line overwrites last
        // frame's state.
        const bool lost = bpmFieldFocused_ && !ImGui::IsItemActive() && !enter;
        bpmFieldFocused_ = ImGui::IsItemActive();
        ImGui::PopStyleVar();
        ImGui::PopStyleColor(2);
        bpmText = buffer;
        // Escape makes the input inactive too, which looks like lost focus, so it is tested first;
        // otherwise cancelling would commit the text.
        const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
        if (escape) {
            bpmEditActive = false;
        } else if (enter || lost) {
            float value = 0.0f;
            // Both ends are included, so 30 and 300 pass and 29.9 does not. The parse comes first,
            // so value is compared only once it has been read.
            const bool ok = ParseNumber(bpmText, value) && value >= 30.0f && value <= 300.0f;
            if (ok) {
                SetBpm(value);
                bpmEditActive = false;
            } else if (enter) {
                // A refused Enter keeps edit mode on with the track's own tempo restored. Since
                // Enter left the input inactive, bpmFieldFocused_ is false and the next frame
                // gives the field focus again.
                bpmText = current;
                bpmFlash_.Trigger();
                platform::MessageBeep();
            } else {
                // Leaving the field with an unusable entry drops it quietly and keeps the old
                // tempo; only Enter earns the flash and beep.
                bpmEditActive = false;
            }
        }
    }
    // SetBpm may have run, so the pointer taken at the top is not relied on past this point.
    t = ShownTrack();
    if (t == nullptr) {
        ImGui::PopStyleVar();
        return;
    }

    // Key chip and picker.
    const ImVec2 chipMin(x + ScaleUi(10.0f) + ScaleUi(110.0f), rowY);
    const float chipW = ScaleUi(70.0f);
    {
        const ImVec4 kc = KeyColour(t->key);
        ImGui::SetCursorScreenPos(chipMin);
        if (ImGui::InvisibleButton("###bgKeyChip", ImVec2(chipW, kRowHeight))) ImGui::OpenPopup("##bgKeyPicker");
        const bool hover = ImGui::IsItemHovered();
        const bool held = ImGui::IsItemActive();
        if (hover) RequestCursor(kCursorHand, 10);
        dl->AddRectFilled(chipMin, ImVec2(chipMin.x + chipW, rowY + kRowHeight),
                          Lighter(kc, held    ? 0.2f
                                      : hover ? 0.1f
                                              : 0.0f),
                          4.0f);
        const std::string label = t->key.empty() ? std::string(Tr("beatgrid.key_empty")) : FormatKeyForDisplay(t->key);
        const ImVec2 size = ImGui::CalcTextSize(label.c_str());
        UiDrawListText(dl, ImVec2(chipMin.x + (chipW - size.x) * 0.5f, rowY + (kRowHeight - size.y) * 0.5f),
                       IM_COL32(255, 255, 255, 255), label);
        // Two paddings of 4 plus twelve rows of 22 make 272, which lets the popup sit with its
        // bottom edge 2 pixels above the chip. The figure must follow the window padding, row
        // count and cell height used below.
        const float pickerH = 4.0f * 2.0f + 12.0f * 22.0f;
        ImGui::SetNextWindowPos(ImVec2(chipMin.x, chipMin.y - 2.0f - pickerH));
        // Pushed before BeginPopup because the window takes its padding when it begins. The
        // matching pop is outside the if, as the styles are pushed whether or not the popup is
        // open.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(4.0f, 4.0f));
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
        if (ImGui::BeginPopup("##bgKeyPicker")) {
            ImDrawList* pl = ImGui::GetWindowDrawList();
            const ImVec2 start = ImGui::GetCursorScreenPos();
            std::string chosen;
            for (int n = 1; n <= 12; ++n) {
                for (int side = 0; side < 2; ++side) {
                    const std::string camelot = std::to_string(n) + (side == 0 ? "A" : "B");
                    // The number picks the row and the letter the column, A left and B right: 8B
                    // sits 52 pixels right and 154 down from the start.
                    const ImVec2 cell(start.x + side * (48.0f + 4.0f), start.y + (n - 1) * 22.0f);
                    ImGui::SetCursorScreenPos(cell);
                    const bool clicked = ImGui::InvisibleButton(("##bgKey_" + camelot).c_str(), ImVec2(48.0f, 22.0f));
                    const ImVec2 cellMax(cell.x + 48.0f, cell.y + 22.0f);
                    pl->AddRectFilled(cell, cellMax, ImGui::ColorConvertFloat4ToU32(KeyColour(camelot)));
                    if (ImGui::IsItemHovered()) {
                        RequestCursor(kCursorHand, 10);
                        pl->AddRectFilled(cell, cellMax, IM_COL32(255, 255, 255, ImGui::IsItemActive() ? 77 : 51));
                    }
                    // The comparison is on the exact text, so the outline marks a key stored in
                    // this form, such as 8A, whichever notation is displayed.
                    if (t->key == camelot) pl->AddRect(cell, cellMax, IM_COL32(255, 255, 255, 255), 0.0f, 0, 2.0f);
                    const std::string text = IsCamelotKeyDisplay() ? camelot : CamelotToMusicalKey(camelot);
                    const ImVec2 ts = ImGui::CalcTextSize(text.c_str());
                    UiDrawListText(pl, ImVec2(cell.x + (48.0f - ts.x) * 0.5f, cell.y + (22.0f - ts.y) * 0.5f),
                                   IM_COL32(255, 255, 255, 255), text);
                    // The choice is only noted here and applied after the loop, because the
                    // remaining cells still read t->key and SetKey might change the track under
                    // them.
                    if (clicked) chosen = camelot;
                }
            }
            if (!chosen.empty()) {
                SetKey(chosen);
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
        ImGui::PopStyleVar(2);
    }
    t = ShownTrack();
    if (t == nullptr) {
        ImGui::PopStyleVar();
        return;
    }

    // Step selector on the right, its arrows below.
    std::int32_t stepBars = Settings::GetWorkspaceNavStepBars();
    // A stored step below 1 falls back to 8 for display, without writing the setting.
    if (stepBars < 1) stepBars = 8;
    const auto stepLabel = [](std::int32_t n) {
        return FormatUiText(Tr(n == 1 ? "beatgrid.btn.step_bar" : "beatgrid.btn.step_bars"), {}, {n});
    };
    const std::string stepText = stepLabel(stepBars);
    const float stepW = ButtonWidth(stepText.c_str());
    // The right edge is fixed and the left one moves with the label's width, so a longer step text
    // takes room from the cue stack and centre group, which are laid out against stepX.
    const float stepX = x + w - ScaleUi(10.0f) - stepW;
    if (FormButton("##stepSel", stepText.c_str(), ImVec2(stepX, rowY), stepW, true, {40, 60, 90}, {70, 100, 150})) {
        ImGui::OpenPopup("##stepPicker");
    }
    // The height is 8 for padding plus seven rows of 24, 176 in all. Adding or removing a step in
    // the list below means changing the 7 here.
    ImGui::SetNextWindowPos(ImVec2(stepX, rowY - 2.0f - (8.0f + 7.0f * 24.0f)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(4.0f, 4.0f));
    if (ImGui::BeginPopup("##stepPicker")) {
        ImGui::PushStyleColor(ImGuiCol_Header, IM_COL32(70, 100, 150, 255));
        ImGui::PushStyleColor(ImGuiCol_HeaderHovered, IM_COL32(80, 115, 170, 255));
        ImGui::PushStyleColor(ImGuiCol_HeaderActive, IM_COL32(90, 130, 190, 255));
        for (const std::int32_t n : {1, 2, 4, 8, 16, 32, 64}) {
            const std::string label = stepLabel(n) + "##step" + std::to_string(n);
            if (ImGui::Selectable(label.c_str(), n == stepBars, 0, ImVec2(96.0f, 24.0f))) {
                // The label and widths were already worked out from the old value, so the new step
                // appears on the button from the next frame.
                Settings::SetWorkspaceNavStepBars(n);
                ImGui::CloseCurrentPopup();
            }
        }
        ImGui::PopStyleColor(3);
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar();
    const float arrowsY = rowY + 26.0f;
    {
        const ImVec2 a0(stepX, arrowsY);
        const ImVec2 a1(stepX + stepW, arrowsY + kRowHeight);
        dl->AddRectFilled(a0, a1, IM_COL32(40, 60, 90, 255), 4.0f);
        dl->AddRect(a0, a1, IM_COL32(70, 100, 150, 255), 4.0f, 0, 2.0f);
        // Rounded down so the divider falls on a whole pixel: 700 plus half of 85 is 742.5 and
        // becomes 742.
        const float mid = std::floor(stepX + stepW * 0.5f);
        dl->AddLine(ImVec2(mid, arrowsY + 3.0f), ImVec2(mid, arrowsY + kRowHeight - 3.0f), IM_COL32(70, 100, 150, 255));
        ImGui::SetCursorScreenPos(a0);
        // The call is given a direction of -1 or 1, not the bar count read above.
        if (ImGui::InvisibleButton("##PanBarsLeft", ImVec2(stepW * 0.5f, kRowHeight))) PanByBars(-1);
        ImGui::SetCursorScreenPos(ImVec2(mid, arrowsY));
        if (ImGui::InvisibleButton("##PanBarsRight", ImVec2(stepW * 0.5f, kRowHeight))) PanByBars(1);
        const ImVec2 ls = ImGui::CalcTextSize("<");
        UiDrawListText(dl, ImVec2(stepX + stepW * 0.25f - ls.x * 0.5f, arrowsY + (kRowHeight - ls.y) * 0.5f),
                       IM_COL32(255, 255, 255, 255), "<");
        UiDrawListText(dl, ImVec2(stepX + stepW * 0.75f - ls.x * 0.5f, arrowsY + (kRowHeight - ls.y) * 0.5f),
                       IM_COL32(255, 255, 255, 255), ">");
    }

    // Centre group.
    const std::int32_t dropNumber = DropNumberAt(Anchor(), 5);
    const std::string dropLabel = dropNumber == 0 ? std::string(Tr("beatgrid.set_drop"))
                                                  : FormatUiText(Tr("beatgrid.set_drop_fmt"), {}, {dropNumber});
    const char* breakdownLabel = Tr("beatgrid.set_breakdown");
    const char* gridLabel = Tr("beatgrid.set_grid");
    // Library mode takes precedence over locked sections, and the double drop button is what
    // remains. The kind is settled before any centre button acts, so label, width and behaviour
    // agree for the whole frame.
    enum class ModeButton { Reanalyze, ResetTrack, RecalcDd } modeKind = ModeButton::RecalcDd;
    if (libraryMode) {
        modeKind = ModeButton::Reanalyze;
    } else if (t->sectionsLocked) {
        modeKind = ModeButton::ResetTrack;
    }
    const char* modeLabel = Tr(modeKind == ModeButton::Reanalyze    ? "beatgrid.btn.reanalyze"
                               : modeKind == ModeButton::ResetTrack ? "beatgrid.btn.reset_track"
                                                                    : "beatgrid.btn.recalc_dd");
    const char* addLabel = Tr("beatgrid.btn.add_to_mix");
    const bool showAdd = modeKind == ModeButton::Reanalyze && libraryHost;
    const float dropW = ButtonWidth(dropLabel.c_str());
    const float breakdownW = ButtonWidth(breakdownLabel);
    const float gridW = ButtonWidth(gridLabel);
    // The extra 21 makes room for the warning triangle. With a 16 pixel font at scale 1 the text
    // starts at 8 + 16 + 5 = 29, and text plus 41 leaves 12 on its right.
    const float modeW = ButtonWidth(modeLabel) + (modeKind == ModeButton::RecalcDd ? 21.0f : 0.0f);
    const float addW = showAdd ? ButtonWidth(addLabel) : 0.0f;
    float gridX = x + w * 0.5f - gridW * 0.5f;
    const float chipRight = chipMin.x + chipW;
    // The grid button starts centred, with breakdown and drop to its left; if drop would touch the
    // key chip, the group moves right. With a gap of 8, chipRight 190, gridX 350 and widths of 90
    // and 70, drop would start at 174 but needs 198, so gridX becomes 374.
    if (gridX - gap - breakdownW - gap - dropW < chipRight + gap) {
        gridX += chipRight + gap - (gridX - gap - breakdownW - gap - dropW);
    }
    const char* recalcLabel = Tr("beatgrid.btn.recalc_cue");
    const char* deleteLabel = Tr("beatgrid.btn.del_all_cue");
    const float stackW = std::max(ButtonWidth(recalcLabel), ButtonWidth(deleteLabel));
    float stackX = stepX - gap - stackW;
    float groupRight = gridX + gridW + gap + modeW + (showAdd ? gap + addW : 0.0f);
    if (groupRight > stackX - gap) {
        // Left toward the cue stack's room, but never back over the key chip: what still does not
        // fit costs the cue stack its place (below), not the centre buttons theirs.
        const float room = gridX - gap - breakdownW - gap - dropW - (chipRight + gap);
        // Moves by the overlap or by the free room, whichever is less: an overlap of 30 with 12
        // free shifts by 12. If the group was just pushed off the chip, room is about zero and it
        // stays put; the floor at 0 absorbs rounding.
        const float shift = std::min(groupRight - (stackX - gap), std::max(0.0f, room));
        gridX -= shift;
        groupRight -= shift;
    }
    float stackWidth = stackW;
    // If the group still reaches in, the stack gives up its left side and keeps its right edge.
    // With stepX 700, a gap of 8 and groupRight 640, it starts at 648 and is 44 wide, too narrow
    // to be shown.
    if (stackX < groupRight + gap) {
        stackX = groupRight + gap;
        stackWidth = stepX - gap - stackX;
    }
    // The width can even be negative when the group runs up to the step selector; this test hides
    // the stack in that case as well.
    const bool showStack = stackWidth >= 60.0f;
    const float breakdownX = gridX - gap - breakdownW;
    const float dropX = breakdownX - gap - dropW;
    // Locked sections disable drop and breakdown, while the grid button stays enabled.
    if (FormButton("##bgSetDrop", dropLabel.c_str(), ImVec2(dropX, rowY), dropW, dropNumber != 0 && !t->sectionsLocked,
                   {180, 40, 40}, {255, 80, 80})) {
        SetDrop();
    }
    if (FormButton("##bgSetBreakdown", breakdownLabel, ImVec2(breakdownX, rowY), breakdownW, !t->sectionsLocked,
                   {100, 60, 160}, {180, 120, 255})) {
        SetSectionStart(kSectionBreakdown);
    }
    if (FormButton("##bgSetGrid", gridLabel, ImVec2(gridX, rowY), gridW, true, {200, 120, 0}, {255, 165, 0})) {
        SetGridAtAnchor();
    }
    t = ShownTrack();
    if (t == nullptr) {
        ImGui::PopStyleVar();
        return;
    }
    const float modeX = gridX + gridW + gap;
    // The action is remembered only if the box accepted the request, so a refused or absent box
    // leaves no confirmation waiting. Nothing is carried out here; the answer is collected further
    // down.
    const auto confirm = [this](PendingConfirm action, const char* title, const char* bodyKey, std::int32_t icon) {
        if (messageBox != nullptr && messageBox->Show(Tr(bodyKey), title, kMessageBoxOkCancel, icon, true)) {
            pendingConfirm = action;
        }
    };
    if (modeKind == ModeButton::Reanalyze) {
        if (FormButton("##bgReanalyze", modeLabel, ImVec2(modeX, rowY), modeW, true, {30, 80, 120}, {50, 130, 200})) {
            // The path callback has priority. When it is set but the track has no file path, the
            // click does nothing; the index callback is used only when no path callback exists.
            if (libraryMode && onReanalyzePath && !t->filepath.empty()) {
                onReanalyzePath(t->filepath);
            } else if (!onReanalyzePath && onReanalyzeTrack) {
                onReanalyzeTrack(shownIndex);
            }
        }
        if (showAdd) {
            // Checking the callback here is what allows the unguarded call below, since a disabled
            // FormButton never returns true.
            const bool enabled = libraryMode && !t->filepath.empty() && static_cast<bool>(onAddToMix);
            if (FormButton("##bgAddToMix", addLabel, ImVec2(modeX + modeW + gap, rowY), addW, enabled, {30, 110, 60},
                           {50, 160, 90})) {
                onAddToMix(t->filepath);
            }
        }
    } else if (modeKind == ModeButton::ResetTrack) {
        if (FormButton("##bgResetTrack", modeLabel, ImVec2(modeX, rowY), modeW, true, {120, 60, 40}, {220, 120, 80})) {
            confirm(PendingConfirm::ResetTrack, modeLabel, "beatgrid.confirm.reset_track", kMessageBoxIconWarning);
        }
    } else {
        ImGui::SetCursorScreenPos(ImVec2(modeX, rowY));
        const bool clicked = ImGui::InvisibleButton("##recalcDDSlot", ImVec2(modeW, kRowHeight));
        const bool hover = ImGui::IsItemHovered();
        const bool held = ImGui::IsItemActive();
        // Without a pending recalculation the button is still drawn, in grey, and its click is
        // ignored.
        const bool lit = recalcDdNeeded;
        ImU32 fill = IM_COL32(60, 65, 75, 255);
        ImU32 sign = IM_COL32(120, 120, 120, 255);
        ImU32 text = IM_COL32(128, 128, 128, 255);
        if (lit) {
            fill = held ? IM_COL32(190, 80, 90, 255) : hover ? IM_COL32(160, 50, 60, 255) : IM_COL32(100, 30, 40, 255);
            sign = IM_COL32(255, 200, 0, 255);
            text = IM_COL32(255, 255, 255, 255);
            if (hover) RequestCursor(kCursorHand, 10);
        }
        dl->AddRectFilled(ImVec2(modeX, rowY), ImVec2(modeX + modeW, rowY + kRowHeight), fill, 4.0f);
        const float s = std::min(ImGui::GetFontSize(), 18.0f);
        const float sx = modeX + 8.0f;
        const float cyRow = rowY + kRowHeight * 0.5f;
        // An equilateral triangle centred on the row: its height is 0.866 of its side, half above
        // and half below. The side is capped at 18 so that it fits the 22 pixel row with large
        // fonts.
        const ImVec2 p0(sx, cyRow + s * 0.433f);
        const ImVec2 p1(sx + s, cyRow + s * 0.433f);
        const ImVec2 p2(sx + s * 0.5f, cyRow - s * 0.433f);
        dl->AddTriangleFilled(p0, p1, p2, sign);
        dl->AddTriangle(p0, p1, p2, IM_COL32(0, 0, 0, 220), 1.2f);
        const float bang = ImGui::GetFontSize() * 0.7f;
        UiDrawListText(dl, ImVec2(sx + s * 0.5f - bang * 0.15f, cyRow - bang * 0.45f), IM_COL32(0, 0, 0, 255), "!",
                       nullptr, bang);
        const ImVec2 ts = ImGui::CalcTextSize(modeLabel);
        UiDrawListText(dl, ImVec2(sx + s + 5.0f, rowY + (kRowHeight - ts.y) * 0.5f), text, modeLabel);
        if (clicked && lit) RecalcDoubleDrop();
    }
    t = ShownTrack();
    if (t == nullptr) {
        ImGui::PopStyleVar();
        return;
    }
    if (showStack) {
        if (FormButton("##bgRecalcCue", recalcLabel, ImVec2(stackX, rowY), stackWidth, !libraryMode, {20, 80, 90},
                       {40, 140, 160})) {
            confirm(PendingConfirm::RecalcCues, recalcLabel, "beatgrid.confirm.recalc_cue", kMessageBoxIconQuestion);
        }
        if (FormButton("##bgDelAllCue", deleteLabel, ImVec2(stackX, rowY + 26.0f), stackWidth, !libraryMode,
                       {140, 30, 30}, {220, 60, 60})) {
            confirm(PendingConfirm::DeleteAllCues, deleteLabel, "beatgrid.confirm.del_all_cue", kMessageBoxIconWarning);
        }
    }
    // Outside the showStack block on purpose of layout: an answer is still collected when the
    // window has become too narrow for the cue buttons. The result is taken only while a
    // confirmation is pending here.
    if (pendingConfirm != PendingConfirm::None && messageBox != nullptr) {
        if (const std::optional<std::int32_t> answer = messageBox->TakeResult()) {
            const PendingConfirm action = pendingConfirm;
            // Cleared before acting and for any answer, so Cancel also ends the wait and one
            // answer cannot run an action twice.
            pendingConfirm = PendingConfirm::None;
            if (*answer == kMessageBoxResultOk) {
                if (action == PendingConfirm::RecalcCues) RecalcCues();
                if (action == PendingConfirm::DeleteAllCues) DeleteAllCues();
                if (action == PendingConfirm::ResetTrack && onResetTrack) onResetTrack(shownIndex);
            }
        }
    }
    t = ShownTrack();
    if (t == nullptr) {
        ImGui::PopStyleVar();
        return;
    }

    // Hint lines.
    float bottom = arrowsY + kRowHeight;
    if (showStack) bottom = std::max(bottom, rowY + 26.0f + kRowHeight);
    // Hints share the height of the second row, so they must end 8 pixels before the cue stack, or
    // before the step arrows when the stack is hidden.
    const float hintRight = std::min((showStack ? stackX : stepX) - 8.0f, x + w - 10.0f);
    const float hintLeft = x + ScaleUi(10.0f);
    const float hintW = hintRight - hintLeft;
    if (hintW > 80.0f) {
        const auto line = [&](float ly, const char* key, ImU32 colour) {
            const char* text = Tr(key);
            // A translation that is too wide is left out whole rather than clipped, and then does
            // not add to the toolbar's height.
            if (ImGui::CalcTextSize(text).x > hintW) return;
            UiDrawListText(dl, ImVec2(hintLeft, ly), colour, text);
            bottom = std::max(bottom, ly + ImGui::GetTextLineHeight());
        };
        const float line1 = rowY + kRowHeight + ScaleUi(8.0f);
        // Locked sections replace the usual hints with a single line. Otherwise the controls hint
        // comes first, and outside library mode a second line shows either the recalculation
        // warning or the workflow.
        if (t->sectionsLocked) {
            line(line1, "beatgrid.hint.track_edited", IM_COL32(220, 160, 80, 255));
        } else {
            line(line1, "beatgrid.hint.controls", IM_COL32(140, 150, 170, 255));
            if (!libraryMode) {
                const float line2 = line1 + ScaleUi(16.0f);
                if (recalcDdNeeded) {
                    line(line2, "beatgrid.hint.recalc_dd_warning", IM_COL32(220, 170, 40, 255));
                } else {
                    line(line2, "beatgrid.hint.workflow", IM_COL32(140, 150, 170, 255));
                }
            }
        }
    }
    // Leaves the cursor 4 pixels below the lowest thing drawn, so the toolbar's height follows the
    // hints that were shown.
    ImGui::SetCursorScreenPos(ImVec2(x, bottom + 4.0f));
    ImGui::PopStyleVar();
}

}  // namespace qrtn
