// The editor's side panels: the cue list with its memory and hot tabs on the right, the level
// panel with the track-gain knob and the loudness figures on the left.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/Locale.h"
#include "model/MixModel.h"
#include "ui/beatgrid/BeatGridCursors.h"
#include "ui/beatgrid/BeatGridEditor.h"
#include "ui/common/CursorRequest.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"

namespace qrtn {
namespace {

using namespace beatgrid;

constexpr float kPi = 3.14159265358979f;
// In dB to either side of zero. The drawn knob and the number in it stop at this limit even when
// the gain lies beyond it.
constexpr float kKnobRange = 6.0f;

// The knob angle of a gain (radians, counter-clockwise from the right, y up).
float KnobAngle(float db) { return (225.0f - (db + kKnobRange) / (2.0f * kKnobRange) * 270.0f) * kPi / 180.0f; }

// Screen y grows downwards, so the sine is subtracted to make positive angles point up.
ImVec2 OnCircle(ImVec2 c, float r, float angle) { return ImVec2(c.x + r * std::cos(angle), c.y - r * std::sin(angle)); }

}  // namespace

// Draws the list and handles its input in one pass: the tabs choose which cues become rows, the
// wheel sets the scroll, and a click on a row seeks to its cue or marks it for deletion.
void BeatGridEditor::DrawCueList(float x, float y, float w, float h) {
    const MixTrack* t = ShownTrack();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(ImVec2(x, y), ImVec2(x + w, y + h), IM_COL32(20, 24, 32, 230));
    dl->AddLine(ImVec2(x, y), ImVec2(x, y + h), IM_COL32(60, 70, 85, 255));
    const char* header = Tr("beatgrid.cue_list.header");
    const ImVec2 hs = ImGui::CalcTextSize(header);
    UiDrawListText(dl, ImVec2(x + (w - hs.x) * 0.5f, y + 4.0f), IM_COL32(190, 200, 220, 255), header);
    const float sepY = y + 4.0f + hs.y + 8.0f;
    dl->AddLine(ImVec2(x + 4.0f, sepY), ImVec2(x + w - 4.0f, sepY), IM_COL32(60, 70, 85, 200));
    // Tabs.
    const float tabY = sepY + 2.0f;
    const float tabH = ScaleUi(22.0f);
    const float tabW = (w - 8.0f) * 0.5f;
    // The leading ## gives each button an id without visible text; the label is drawn separately.
    const char* tabIds[2] = {"##bgCueTabMem", "##bgCueTabHot"};
    const char* tabKeys[2] = {"beatgrid.cue_tab.memory", "beatgrid.cue_tab.hot"};
    for (int i = 0; i < 2; ++i) {
        const ImVec2 a(x + 4.0f + i * tabW, tabY);
        const ImVec2 b(a.x + tabW, tabY + tabH);
        // Tab 1 is the hot tab, so this one comparison finds the active tab for either value of
        // the flag.
        const bool active = cueListHotTab == (i == 1);
        dl->AddRectFilled(a, b, active ? IM_COL32(38, 48, 64, 255) : IM_COL32(24, 30, 40, 255));
        if (active) dl->AddRectFilled(ImVec2(a.x, b.y - 2.0f), b, IM_COL32(120, 165, 230, 255));
        const char* label = Tr(tabKeys[i]);
        const ImVec2 ls = ImGui::CalcTextSize(label);
        UiDrawListText(dl, ImVec2(a.x + (tabW - ls.x) * 0.5f, a.y + (tabH - ls.y) * 0.5f), IM_COL32(220, 225, 240, 255),
                       label);
        // Shapes in the draw list take no input, so an invisible button is laid over each tab to
        // catch clicks and hovering.
        ImGui::SetCursorScreenPos(ImVec2(a.x, a.y + 2.0f));
        if (ImGui::InvisibleButton(tabIds[i], ImVec2(tabW, tabH)) && cueListHotTab != (i == 1)) {
            cueListHotTab = i == 1;
            // The other tab has its own number of rows, so the old scroll position means nothing
            // there.
            cueListScroll = 0.0f;
        }
        if (ImGui::IsItemHovered()) RequestCursor(kCursorHand, 10);
    }
    // Rows.
    std::vector<std::int32_t> rows;
    // Rows hold positions in the full marker list, which is what DeleteCue expects. With markers
    // memory, hot, memory the memory tab holds 0 and 2, and deleting its second row deletes marker
    // 2.
    for (std::size_t i = 0; i < t->cueMarkers.size(); ++i) {
        const std::int32_t slot = t->cueMarkers[i].hotSlot;
        // A slot above 7 fails the range test and is listed with the memory cues.
        if ((slot >= 0 && slot <= 7) == cueListHotTab) rows.push_back(static_cast<std::int32_t>(i));
    }
    const float listTop = tabY + tabH + ScaleUi(2.0f);
    const float visible = std::max(0.0f, y + h - listTop);
    const float rowH = ScaleUi(22.0f);
    const float content = static_cast<float>(rows.size()) * rowH;
    const float maxScroll = std::max(0.0f, content - visible);
    const ImGuiIO& io = ImGui::GetIO();
    // Rows are plain drawings, so the mouse is tested by hand. The window check keeps clicks and
    // wheel away from the list while another window covers it.
    const bool overList = io.MousePos.x >= x && io.MousePos.x < x + w && io.MousePos.y >= listTop &&
                          io.MousePos.y < listTop + visible && ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows);
    // Two rows per wheel notch; turning the wheel up gives a positive value and moves towards the
    // top.
    if (overList && io.MouseWheel != 0.0f) cueListScroll -= io.MouseWheel * rowH * 2.0f;
    // Clamped in every frame, not only after the wheel, so a list that became shorter cannot stay
    // scrolled past its end.
    cueListScroll = std::clamp(cueListScroll, 0.0f, maxScroll);
    std::int32_t toDelete = -1;
    // Cuts off rows that are only partly inside the list area, so they do not run over the tabs.
    dl->PushClipRect(ImVec2(x, listTop), ImVec2(x + w, listTop + visible), true);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const float ry = listTop + static_cast<float>(r) * rowH - cueListScroll;
        // Rows wholly outside the area are skipped; partly visible ones are drawn and can still be
        // clicked.
        if (ry + rowH < listTop || ry > listTop + visible) continue;
        const TrackCue& c = t->cueMarkers[static_cast<std::size_t>(rows[r])];
        const ImVec2 a(x + ScaleUi(2.0f), ry);
        const ImVec2 b(x + w - ScaleUi(2.0f), ry + rowH - ScaleUi(1.0f));
        const ImVec2 zoneA(b.x - ScaleUi(16.0f) + ScaleUi(2.0f), a.y + ScaleUi(2.0f));
        const ImVec2 zoneB(b.x - ScaleUi(2.0f), b.y - ScaleUi(2.0f));
        const bool visibleRow = ry >= listTop - 0.5f && ry + rowH <= listTop + visible + 0.5f;
        const bool hover =
            overList && io.MousePos.x >= a.x && io.MousePos.x < b.x && io.MousePos.y >= a.y && io.MousePos.y < b.y;
        // The delete zone reaches from the left edge of the red square to the end of the row, over
        // its full height, so the narrow margin around the square deletes too.
        const bool inZone = hover && io.MousePos.x >= zoneA.x;
        if (hover) {
            dl->AddRectFilled(a, b, IM_COL32(50, 70, 100, 180));
            RequestCursor(kCursorHand, 10);
            if (inZone) dl->AddRectFilled(zoneA, zoneB, IM_COL32(180, 60, 60, 200), 2.0f);
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && (visibleRow || hover)) {
                if (inZone) {
                    // Only noted here, because the loop still reads the marker list.
                    toDelete = rows[r];
                } else {
                    SeekTo(c.time);
                }
            }
        }
        const float cy = (a.y + b.y) * 0.5f;
        if (c.hotSlot >= 0) {
            const float hs2 = ScaleUi(7.0f);
            const ImVec2 sc(a.x + ScaleUi(12.0f), cy);
            dl->AddRectFilled(ImVec2(sc.x - hs2, cy - hs2), ImVec2(sc.x + hs2, cy + hs2), IM_COL32(0, 220, 90, 255),
                              ScaleUi(2.0f));
            // Slot 0 shows as A and slot 7 as H; the cap stops at Z.
            const char letter[2] = {static_cast<char>('A' + std::min(c.hotSlot, 25)), '\0'};
            const ImVec2 ls = ImGui::CalcTextSize(letter);
            UiDrawListText(dl, ImVec2(sc.x - ls.x * 0.5f, cy - ls.y * 0.5f), IM_COL32(0, 0, 0, 255), letter);
        } else {
            dl->AddCircleFilled(ImVec2(a.x + ScaleUi(12.0f), cy), 5.5f * GetUiScale(), IM_COL32(255, 255, 255, 255));
        }
        // The time is cut to whole tenths once and then split, so minutes, seconds and tenths
        // always fit together and no 60 can appear in the seconds. 83.47 s gives 834 tenths: 834 /
        // 600 is 1, 83 % 60 is 23, and 4 is left, shown as 1:23.4.
        const auto tenths = static_cast<long long>(std::max(0.0, c.time) * 10.0);
        char text[32];
        std::snprintf(text, sizeof text, "%lld:%02lld.%lld", tenths / 600, (tenths / 10) % 60, tenths % 10);
        const ImVec2 ts = ImGui::CalcTextSize(text);
        UiDrawListText(dl, ImVec2(a.x + ScaleUi(26.0f), cy - ts.y * 0.5f), IM_COL32(220, 225, 240, 255), text);
        const ImVec2 xs = ImGui::CalcTextSize("x");
        UiDrawListText(dl, ImVec2((zoneA.x + zoneB.x - xs.x) * 0.5f, cy - xs.y * 0.5f),
                       hover ? IM_COL32(255, 255, 255, 255) : IM_COL32(160, 170, 185, 130), "x");
    }
    if (maxScroll > 0.0f) {
        // The thumb takes the visible share of the track, but at least 20 pixels so it can be
        // seen: 200 visible of 400 gives 100. A positive maxScroll means the content is taller
        // than zero, so the division holds.
        const float thumbH = std::max(20.0f, visible / content * visible);
        // The thumb travels only over the space it leaves free, so full scroll puts its lower end
        // exactly at the bottom.
        const float thumbY = listTop + (visible - thumbH) * cueListScroll / maxScroll;
        dl->AddRectFilled(ImVec2(x + w - 4.0f, thumbY), ImVec2(x + w - 1.0f, thumbY + thumbH),
                          IM_COL32(100, 120, 150, 220));
    }
    dl->PopClipRect();
    // Deleting inside the loop would invalidate the cue reference in use and the positions stored
    // in the remaining rows.
    if (toDelete >= 0) DeleteCue(toDelete);
}

// Handles the knob and its entry popup first and draws afterwards from the gain they leave, so a
// change shows in the same frame.
void BeatGridEditor::DrawLevelPanel(float x, float y, float w, float h) {
    MixTrack* t = ShownTrack();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(ImVec2(x, y), ImVec2(x + w, y + h), IM_COL32(18, 22, 30, 255));
    dl->AddLine(ImVec2(x + w - 1.0f, y), ImVec2(x + w - 1.0f, y + h), IM_COL32(45, 55, 75, 255));
    // The knob's diameter is 28% of the panel height and at least 32 pixels; a height of 400 gives
    // 112, so a radius of 56.
    const float r = std::max(32.0f, 0.28f * h) / 2.0f;
    // The knob's lower edge sits at 60% of the height, or higher where the loudness lines need the
    // room. At a height of 400 and a scale of 1 that is 240, the smaller of 240 and 368, and the
    // centre lies 56 above it at 184.
    const ImVec2 c(x + w * 0.5f, std::min(y + h - ScaleUi(12.0f) - 20.0f, y + 0.6f * h) - r);
    const char* gainLabel = Tr("beatgrid.label.gain");
    const ImVec2 gs = ImGui::CalcTextSize(gainLabel);
    const float knobTop = c.y - r;
    // The label is left out when there is hardly any space above the knob.
    if (knobTop > y + 6.0f) {
        const float ly = std::max(y + 2.0f, (y + knobTop) * 0.5f - gs.y * 0.5f);
        UiDrawListText(dl, ImVec2(c.x - gs.x * 0.5f, ly), IM_COL32(180, 190, 210, 255), gainLabel);
    }
    ImGui::SetCursorScreenPos(ImVec2(c.x - r, c.y - r));
    ImGui::InvisibleButton("##gainKnob", ImVec2(2.0f * r, 2.0f * r));
    const ImGuiIO& io = ImGui::GetIO();
    if (ImGui::IsItemActive()) {
        RequestCursor(kCursorResizeNS, 30);
        // Moving right or up raises the gain; the vertical part is subtracted because screen y
        // grows downwards.
        const float d = io.MouseDelta.x - io.MouseDelta.y;
        // Each frame adds its own mouse movement to the current gain. 40 pixels upwards ask for 2
        // dB more, or 1 dB with shift held.
        if (d != 0.0f) ApplyGain(t->trackGainDb + d * (io.KeyShift ? 0.025f : 0.05f));
    }
    if (ImGui::IsItemHovered()) {
        RequestCursor(kCursorResizeNS, 20);
        // Tested before the wheel, so a reset is not mixed with a wheel step from the same frame.
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            ApplyGain(0.0f);
        } else if (io.MouseWheel != 0.0f) {
            ApplyGain(t->trackGainDb + io.MouseWheel * (io.KeyShift ? 0.1f : 0.5f));
        }
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
            // The popup outlives this frame, so its starting value and the place of the click are
            // kept in the editor.
            gainPopupValue = t->trackGainDb;
            gainPopupJustOpened = true;
            gainPopupX = io.MousePos.x;
            gainPopupY = io.MousePos.y;
            ImGui::OpenPopup("##gainKnobPopup");
        }
    }
    t = ShownTrack();
    // Entry popup.
    ImGui::SetNextWindowPos(ImVec2(gainPopupX + 6.0f, gainPopupY - 30.0f), ImGuiCond_Appearing);
    // Set before the popup begins, since its window takes padding, border and background at that
    // moment. All eight are pushed whether or not the popup is open, and the two pops below must
    // match the counts.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(3.0f, 3.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 2.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, IM_COL32(255, 255, 255, 255));
    ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(120, 120, 120, 255));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(255, 255, 255, 255));
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(20, 20, 20, 255));
    if (ImGui::BeginPopup("##gainKnobPopup",
                          ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize)) {
        if (!io.WantTextInput && gainPopupJustOpened && t != nullptr) gainPopupValue = t->trackGainDb;
        // Asked for in the first frame only; with the text selected on focus, typing replaces the
        // old value at once.
        if (gainPopupJustOpened) ImGui::SetKeyboardFocusHere();
        ImGui::SetNextItemWidth(64.0f);
        ImGui::InputFloat("##v", &gainPopupValue, 0.0f, 0.0f, "%.1f", ImGuiInputTextFlags_AutoSelectAll);
        gainPopupJustOpened = false;
        // Checked ahead of the finished edit, because leaving the field with Escape must close the
        // popup without applying what was typed.
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
            ImGui::CloseCurrentPopup();
        } else if (ImGui::IsItemDeactivatedAfterEdit()) {
            // A value that is not finite is dropped, but the popup closes all the same.
            if (std::isfinite(gainPopupValue)) ApplyGain(gainPopupValue);
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    // Comes before the early return below, which would otherwise leave ImGui's style stacks
    // unbalanced.
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar(4);
    t = ShownTrack();
    if (t == nullptr) return;

    // The knob.
    const float g = std::clamp(t->trackGainDb, -kKnobRange, kKnobRange);
    const float ringR = r - ScaleUi(2.0f);
    dl->AddCircleFilled(c, r, IM_COL32(24, 28, 36, 255), 40);
    dl->AddCircle(c, ringR, IM_COL32(45, 52, 66, 255), 40, std::max(1.0f, ScaleUi(1.0f)));
    // Within 0.25 dB of zero the value keeps the neutral colour; above that it is green and below
    // it red.
    const ImU32 valueColour = g > 0.25f    ? IM_COL32(74, 222, 128, 255)
                              : g < -0.25f ? IM_COL32(248, 113, 113, 255)
                                           : IM_COL32(210, 215, 225, 255);
    // The share of the 270 degree sweep: 0 at -6 dB, 0.5 at 0 dB and 1 at +6 dB. At +3 dB it is
    // 0.75, so the arc covers 202.5 degrees and ends at 22.5. At -6 dB no arc is drawn.
    const float frac = (g + kKnobRange) / (2.0f * kKnobRange);
    if (frac > 0.0f) {
        std::vector<ImVec2> arc;
        // The arc has 41 points whatever its length, so a short one is only more finely divided.
        for (int i = 0; i <= 40; ++i) {
            const float angle = (225.0f - (static_cast<float>(i) / 40.0f) * frac * 270.0f) * kPi / 180.0f;
            arc.push_back(OnCircle(c, ringR, angle));
        }
        dl->AddPolyline(arc.data(), static_cast<int>(arc.size()), valueColour, 0, std::max(1.0f, ScaleUi(3.0f)));
    }
    char value[16];
    std::snprintf(value, sizeof value, "%+.1f", static_cast<double>(g));
    const ImVec2 vs = ImGui::CalcTextSize(value);
    UiDrawListText(dl, ImVec2(c.x - vs.x * 0.5f, c.y - vs.y * 0.5f), valueColour, value);
    if (model->doc.normalizeMixEnabled && t->loudnessAutoEnabled) {
        // The sine is moved into 0 to 1 and gives an opacity between 40 and 130, one pulse about
        // every 2.6 seconds. The outer ring has a third of that, which makes a soft edge.
        const float phase = std::sin(2.4f * static_cast<float>(ImGui::GetTime())) * 0.5f + 0.5f;
        const int a = static_cast<int>(phase * 90.0f + 40.0f);
        dl->AddCircle(c, r + 2.5f * GetUiScale(), IM_COL32(255, 170, 60, a), 40, std::max(1.0f, ScaleUi(2.0f)));
        dl->AddCircle(c, r + ScaleUi(5.0f), IM_COL32(255, 170, 60, a / 3), 40, std::max(1.0f, ScaleUi(2.0f)));
    }
    for (const float v : {-6.0f, -3.0f, 0.0f, 3.0f, 6.0f}) {
        char text[8];
        std::snprintf(text, sizeof text, v > 0.0f ? "+%.0f" : "%.0f", static_cast<double>(v));
        const ImVec2 ts = ImGui::CalcTextSize(text);
        // The labels use the same angles as the arc: -6 sits at 225 degrees, 0 at the top at 90
        // and +6 at -45.
        const ImVec2 p = OnCircle(c, r + ScaleUi(10.0f), KnobAngle(v));
        UiDrawListText(dl, ImVec2(p.x - ts.x * 0.5f, p.y - ts.y * 0.5f), IM_COL32(180, 190, 210, 255), text);
    }
    // Loudness line.
    dl->PushClipRect(ImVec2(x, y), ImVec2(x + w, y + h), true);
    const float y0 = y + h - ScaleUi(12.0f) - 17.0f;
    UiDrawListText(dl, ImVec2(x + 24.0f, y0 - 18.0f), IM_COL32(255, 255, 255, 255), "LUFS");
    // The automatic gain appears under the same condition as the pulsing ring, so the two come and
    // go together.
    if (model->doc.normalizeMixEnabled && t->loudnessAutoEnabled) {
        char gain[32];
        std::snprintf(gain, sizeof gain, "%+.1f", static_cast<double>(t->autoGainDb));
        const std::string text = FormatUiText(Tr("beatgrid.lufs_auto_fmt"), {gain}, {});
        UiDrawListText(dl, ImVec2(x + 24.0f + ImGui::CalcTextSize("LUFS").x + 6.0f, y0 - 18.0f),
                       IM_COL32(239, 68, 68, 255), text);
    }
    const TrackLoudness& l = t->loudness;
    // Figures of any other version are treated like none at all, and the pending text is shown
    // instead.
    if (l.hasLoudness && l.version == 2) {
        float lx = x + 24.0f;
        const float limit = x + w - 8.0f;
        struct Item {
            const char* key;
            float value;
            ImU32 colour;
        };
        // The first figure is the drop loudness in red where it is valid, otherwise the active
        // loudness in green. Key, value and colour are swapped together, so the label always
        // matches its number.
        const Item items[3] = {
            l.dropLufsValid ? Item{"beatgrid.lufs_row.d", l.dropLufs, IM_COL32(239, 68, 68, 255)}
                            : Item{"beatgrid.lufs_row.a", l.activeLufs, IM_COL32(76, 200, 100, 255)},
            Item{"beatgrid.lufs_row.i", l.integratedLufs, IM_COL32(76, 200, 100, 255)},
            Item{"beatgrid.lufs_row.tp", l.truePeakDbTp, IM_COL32(255, 255, 255, 255)},
        };
        for (const Item& item : items) {
            if (lx >= limit) break;
            const char* label = Tr(item.key);
            UiDrawListText(dl, ImVec2(lx, y0), item.colour, label);
            lx += ImGui::CalcTextSize(label).x + 2.0f;
            // Tested again after the label, so in a narrow panel a label can stand without its
            // number. Text that begins before the limit and runs past the panel is cut by the clip
            // rectangle.
            if (lx >= limit) break;
            char text[16];
            std::snprintf(text, sizeof text, "%+0.1f", static_cast<double>(item.value));
            UiDrawListText(dl, ImVec2(lx, y0), IM_COL32(220, 230, 245, 255), text);
            lx += ImGui::CalcTextSize(text).x + 6.0f;
        }
    } else {
        UiDrawListText(dl, ImVec2(x + 24.0f, y0), IM_COL32(200, 200, 200, 255), Tr("beatgrid.lufs_pending"));
    }
    dl->PopClipRect();
}

}  // namespace qrtn
