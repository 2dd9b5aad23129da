/*
 * Draws the transport strip by hand-placing controls from the cursor position at entry: buttons,
 * then the time text, then the tempo block, whose place depends on where the time text ends.
 * Actions go to the callback that is set, or else to the engine or the model. Tempo changes from
 * the buttons, the wheel and typed text meet in ApplyMasterBpm, which checks only that the value
 * is finite, so the callers keep the range. Typing runs over several frames: a click opens the
 * field, later frames watch its focus, and CommitEdit either closes it or keeps it open with the
 * old tempo.
 */
#include "ui/beatgrid/TransportBar.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "audio/engine/AudioEngine.h"
#include "core/JsonMembers.h"
#include "core/Locale.h"
#include "core/Text.h"
#include "model/MixModel.h"
#include "platform/MessageBeep.h"
#include "ui/beatgrid/BeatGridCursors.h"
#include "ui/common/CursorRequest.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"

namespace qrtn {
namespace {

// Limits in beats per minute for the step buttons, typed entry and the wheel, both ends included.
constexpr float kMinBpm = 30.0f;
constexpr float kMaxBpm = 300.0f;
// 99999 * 60 = 5999940, a whole number that a float holds exactly and that fits an int.
constexpr float kMaxShownSeconds = 5999940.0f;  // 99999 minutes

constexpr ImU32 kBarBackground = IM_COL32(26, 30, 40, 255);
constexpr ImU32 kLightText = IM_COL32(243, 244, 246, 255);
constexpr ImU32 kPlayColour = IM_COL32(16, 185, 129, 255);
constexpr ImU32 kNeutralColour = IM_COL32(55, 65, 81, 255);
constexpr ImU32 kPauseColour = IM_COL32(245, 158, 11, 255);
constexpr ImU32 kStopColour = IM_COL32(239, 68, 68, 255);
constexpr ImU32 kTempoColour = IM_COL32(59, 130, 246, 255);
constexpr ImU32 kLabelColour = IM_COL32(156, 163, 175, 255);

// False for a NaN as well, since both comparisons fail.
bool InRange(float bpm) { return bpm >= kMinBpm && bpm <= kMaxBpm; }

ImVec4 Scaled(ImU32 colour, float by) {
    const ImVec4 c = ImGui::ColorConvertU32ToFloat4(colour);
    return ImVec4(std::min(1.0f, c.x * by), std::min(1.0f, c.y * by), std::min(1.0f, c.z * by), 1.0f);
}

// A button in a base colour with its hovered (x 1.25) and pressed (x 0.8) shades.
bool ColouredButton(const char* label, ImU32 base, ImU32 text, ImVec2 size) {
    ImGui::PushStyleColor(ImGuiCol_Button, base);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Scaled(base, 1.25f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, Scaled(base, 0.8f));
    ImGui::PushStyleColor(ImGuiCol_Text, text);
    const bool pressed = UiButton(label, size);
    // Must match the four pushes above, or the colours leak into later widgets.
    ImGui::PopStyleColor(4);
    return pressed;
}

// NaN is replaced before the clamp because clamp would let it through, and converting it to int is
// undefined. Infinities clamp to the ends, and the cast drops the fraction: 59.9 gives 59.
int ShownSeconds(float value) {
    if (std::isnan(value)) value = 0.0f;
    return static_cast<int>(std::clamp(value, 0.0f, kMaxShownSeconds));
}

// A typed tempo, read as the settings and project files read numbers (no locale, finite).
bool ParseTempo(const char* text, float& value) {
    return JsonRead::ParseRealPrefix(text, value) == JsonRead::Parsed::Number;
}

}  // namespace

// Minutes are not split into hours and grow past two digits when needed: 3725 seconds shows as
// 62:05. The longest text, 99999:00 twice, fits the 64 bytes easily.
void FormatTransportTime(float position, float length, char (&out)[64]) {
    const int p = ShownSeconds(position);
    const int l = ShownSeconds(length);
    std::snprintf(out, sizeof out, "%02d:%02d / %02d:%02d", p / 60, p % 60, l / 60, l % 60);
}

// Both pointers are kept without taking ownership, so the model and the engine must outlive their
// use here.
TransportBar::TransportBar(MixModel* model, AudioEngine* engine) : model(model), engine(engine) {}

// The callback replaces the direct model call, so a handler that is set has to store the tempo
// itself. The range is not checked here; callers do that first.
void TransportBar::ApplyMasterBpm(float bpm) {
    if (!std::isfinite(bpm)) return;
    if (onMasterBpm) {
        onMasterBpm(bpm);
    } else if (model != nullptr) {
        model->SetMasterBPM(bpm);
    }
}

// Sets the number and the text buffer together, the text with one decimal.
void TransportBar::SetEditValue(float bpm) {
    bpmEditValue = bpm;
    const std::string text = FormatFixed(bpm, 1);
    std::snprintf(editText_, sizeof editText_, "%s", text.c_str());
}

void TransportBar::Render() {
    // Returns before any style push, so the push and pop counts stay balanced.
    if (model == nullptr || engine == nullptr) return;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, kBarBackground);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8.0f, 4.0f));

    const ImVec2 origin = ImGui::GetCursorPos();
    DrawButtons(origin.x, origin.y);

    // Position and length.
    const float position = hasDisplayTime ? displayTime : engine->positionSeconds();
    // The supplied time counts for one frame; unless it is set again, the next Render reads the
    // engine's position.
    hasDisplayTime = false;
    char time[64];
    FormatTransportTime(position, model->GetMixTotalDuration(), time);
    const float rowH = ScaleUi(35.0f);
    // Repeats the widths used in DrawButtons: three buttons of 40, two gaps of 4 and a margin of
    // 20, so 148 at scale 1. Change both places together.
    const float timeX = origin.x + 3.0f * ScaleUi(40.0f) + 2.0f * ScaleUi(4.0f) + ScaleUi(20.0f);
    ImGui::SetCursorPos(ImVec2(timeX, origin.y + (rowH - ImGui::GetTextLineHeight()) * 0.5f));
    UiTextColored(kLightText, time);
    const float timeRight = timeX + ImGui::CalcTextSize(time).x;
    // Cursor positions are relative to the window's scrolled content; adding the window position
    // and subtracting the scroll gives screen pixels.
    lastTimeTextRight = ImGui::GetWindowPos().x + timeRight - ImGui::GetScrollX();

    // The tempo block right-aligned while there is room, else right after the time.
    const float contentRight = ImGui::GetWindowContentRegionMax().x;
    const float room = contentRight - timeRight;
    // At scale 1 the block takes 200 and its margin 20. With 300 free it starts 100 after the
    // time; with exactly 220 both formulas give 20, so the block does not jump when the window is
    // resized.
    const float blockX = room > ScaleUi(200.0f) + ScaleUi(20.0f) ? contentRight - ScaleUi(200.0f) : timeRight + ScaleUi(20.0f);
    DrawTempo(blockX, origin.y + (rowH - ScaleUi(30.0f)) * 0.5f);

    ImGui::SetCursorPos(ImVec2(origin.x, origin.y + rowH));
    // An empty item makes the window's content size include the row, which moving the cursor alone
    // does not do.
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
}

void TransportBar::DrawButtons(float x, float y) {
    // Read once, so all three buttons show the same state even when a click changes it during this
    // frame.
    const bool playing = engine->playing();
    const ImVec2 size(ScaleUi(40.0f), ScaleUi(35.0f));
    const float step = size.x + ScaleUi(4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, ScaleUi(4.0f));
    const ImU32 white = IM_COL32(255, 255, 255, 255);

    ImGui::SetCursorPos(ImVec2(x, y));
    // The button call stands first in the condition because it also draws; with the playing test
    // first, the button would vanish during playback. While playing it is grey and a click does
    // nothing.
    if (ColouredButton(">##play", playing ? kNeutralColour : kPlayColour, white, size) && !playing) {
        if (onPlay) {
            onPlay();
        } else {
            engine->Play();
        }
    }
    ImGui::SetCursorPos(ImVec2(x + step, y));
    if (ColouredButton("||##pause", playing ? kPauseColour : kNeutralColour, white, size) && playing) {
        if (onPause) {
            onPause();
        } else {
            engine->Pause();
        }
    }
    ImGui::SetCursorPos(ImVec2(x + 2.0f * step, y));
    // Unlike play and pause, stop acts whether or not the engine is playing.
    if (ColouredButton("X##stop", kStopColour, white, size)) {
        if (onStop) {
            onStop();
        } else {
            engine->Stop();
        }
    }
    ImGui::PopStyleVar();
}

// Takes the typed text if it parses and lies in 30 .. 300. The bpm argument is the tempo to
// restore on refusal: typing 400 over 128 leaves the model at 128, puts that back in the field and
// keeps editing open.
void TransportBar::CommitEdit(float bpm) {
    float value = 0.0f;
    if (ParseTempo(editText_, value) && InRange(value)) {
        bpmEditValue = value;
        ApplyMasterBpm(value);
        editingBpm = false;
        return;
    }
    // Refused: the old tempo back, the field keeps the keyboard.
    SetEditValue(bpm);
    // Picked up by the next DrawTempo, since this frame's field has already been drawn.
    focusBpmEdit = true;
    bpmFlash.Trigger();
    platform::MessageBeep();
}

void TransportBar::DrawTempo(float x, float rowTop) {
    // A copy for the whole frame: a change made below shows in the label on the next one.
    const float bpm = model->doc.masterBPM;
    const float rowH = ScaleUi(30.0f);
    const ImVec2 stepSize(ScaleUi(24.0f), ScaleUi(26.0f));
    const float gap = ScaleUi(4.0f);
    const float stepY = rowTop + (rowH - stepSize.y) * 0.5f;
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, ScaleUi(3.0f));
    lastTempoBlockX = ImGui::GetWindowPos().x + x - ImGui::GetScrollX();

    ImGui::SetCursorPos(ImVec2(x, stepY));
    // A step that would leave the range is dropped, not clamped: at 30.5 the button does nothing,
    // while the wheel goes down to 30.
    if (ColouredButton("-##bpmMinus", kNeutralColour, kLightText, stepSize) && InRange(bpm - 1.0f))
        ApplyMasterBpm(bpm - 1.0f);
    const ImVec2 blockMin = ImGui::GetItemRectMin();

    const float fieldX = x + stepSize.x + gap;
    float fieldW = ScaleUi(90.0f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (editingBpm) {
        const float fieldH = ImGui::GetFontSize() + 2.0f * ImGui::GetStyle().FramePadding.y;
        ImGui::SetCursorPos(ImVec2(fieldX, rowTop + (rowH - fieldH) * 0.5f));
        ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_Text, kTempoColour);
        ImGui::PushStyleColor(ImGuiCol_Border, kTempoColour);
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, ScaleUiAtLeastOne(1.0f));
        ImGui::SetNextItemWidth(fieldW);
        // Saved before the flag is cleared, so that the frame asking for focus is not taken for
        // one where the field lost it.
        const bool focusRequested = focusBpmEdit;
        if (focusBpmEdit) {
            ImGui::SetKeyboardFocusHere();
            focusBpmEdit = false;
        }
        bpmFlash.Begin();
        const bool enter = ImGui::InputText("##bpmEdit", editText_, sizeof editText_,
                                            ImGuiInputTextFlags_CharsDecimal | ImGuiInputTextFlags_AutoSelectAll |
                                                ImGuiInputTextFlags_EnterReturnsTrue);
        bpmFlash.End();
        const bool active = ImGui::IsItemActive();
        ImGui::PopStyleVar();
        ImGui::PopStyleColor(5);
        const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
        // Compares with the previous frame's state, so it has to come before fieldWasActive_ is
        // updated.
        const bool left = fieldWasActive_ && !active && !focusRequested;
        fieldWasActive_ = active;
        float typed = 0.0f;
        // Follows the typing while the text parses; otherwise the last good number stays.
        if (ParseTempo(editText_, typed)) bpmEditValue = typed;
        // Tested before the commit because Escape also deactivates the field, which sets left; in
        // the other order, cancelling would apply the typed text.
        if (escape && (active || fieldWasActive_ || left)) {
            editingBpm = false;
        } else if (enter || left) {
            CommitEdit(bpm);
        }
        if (!editingBpm) fieldWasActive_ = false;
    } else {
        fieldWasActive_ = false;
        char label[32];
        std::snprintf(label, sizeof label, "%.1f BPM", static_cast<double>(bpm));
        const ImVec2 textSize = ImGui::CalcTextSize(label);
        // Grows for a wide label, leaving 10 units on each side; the plus button is placed from
        // this width and moves along.
        fieldW = std::max(ScaleUi(90.0f), textSize.x + ScaleUi(20.0f));
        ImGui::SetCursorPos(ImVec2(fieldX, rowTop));
        const bool clicked = ImGui::InvisibleButton("##bpmDisplay", ImVec2(fieldW, rowH));
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        dl->AddRect(min, max, kTempoColour, ScaleUi(3.0f), 0, ScaleUiAtLeastOne(1.0f));
        UiDrawListText(dl, ImVec2(min.x + (fieldW - textSize.x) * 0.5f, min.y + (rowH - textSize.y) * 0.5f),
                       kTempoColour, label);
        if (ImGui::IsItemHovered()) RequestCursor(beatgrid::kCursorHand, 10);
        if (clicked) {
            SetEditValue(bpm);
            // The field itself appears on the next frame, as this one has already drawn the label.
            editingBpm = true;
            focusBpmEdit = true;
        }
    }

    // The plus button does not follow the field's shake.
    ImGui::SetCursorPos(ImVec2(fieldX + fieldW + gap, stepY));
    if (ColouredButton("+##bpmPlus", kNeutralColour, kLightText, stepSize) && InRange(bpm + 1.0f))
        ApplyMasterBpm(bpm + 1.0f);
    const float blockRight = ImGui::GetItemRectMax().x;
    ImGui::PopStyleVar();

    // The wheel over the whole block.
    const float blockTop = ImGui::GetWindowPos().y + rowTop - ImGui::GetScrollY();
    const ImGuiIO& io = ImGui::GetIO();
    // The rectangle test alone would also react when another window covers the block.
    if (io.MouseWheel != 0.0f && ImGui::IsWindowHovered() &&
        ImGui::IsMouseHoveringRect(ImVec2(blockMin.x, blockTop), ImVec2(blockRight, blockTop + rowH))) {
        // Ctrl wins over Shift. One notch up from 128 gives 133 with Ctrl, 128.1 with Shift and
        // 128.5 with neither.
        const float step = io.KeyCtrl ? 5.0f : io.KeyShift ? 0.1f : 0.5f;
        const float next = std::clamp(bpm + io.MouseWheel * step, kMinBpm, kMaxBpm);
        ApplyMasterBpm(next);
        if (editingBpm) SetEditValue(next);
    }

    // The caption under the block, when it fits in the window.
    const char* caption = Tr("transport.master_bpm");
    const ImVec2 captionSize = ImGui::CalcTextSize(caption);
    const float captionTop = blockTop + rowH - ScaleUi(2.0f);
    const float windowBottom = ImGui::GetWindowPos().y + ImGui::GetWindowSize().y;
    // Left out whole when the window is too low, so it is never cut in half.
    if (captionTop + captionSize.y <= windowBottom) {
        const float centre = (blockMin.x + blockRight) * 0.5f;
        UiDrawListText(dl, ImVec2(centre - captionSize.x * 0.5f, captionTop), kLabelColour, caption);
    }
}

}  // namespace qrtn
