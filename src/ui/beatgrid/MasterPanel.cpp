/*
 * Draws the master column from top to bottom: loudness readouts and limiter switch, peak meters,
 * loudness normalisation, then the master volume. Levels come from the engine's output stage,
 * while edits go to the engine or the mix model, and the volume and loudness target are also
 * stored in the settings. The meters take the height left over by the sections below them, as
 * measured at the end of the previous frame. Most controls test the last drawn item, so their
 * hover, click and rectangle queries must stay directly behind the item they belong to. Engine and
 * model may both be null; the panel then draws resting values.
 */
#include "ui/beatgrid/MasterPanel.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "audio/engine/AudioEngine.h"
#include "core/JsonMembers.h"
#include "core/Locale.h"
#include "core/MessageBox.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "model/MixModel.h"
#include "ui/beatgrid/BeatGridCursors.h"
#include "ui/common/CursorRequest.h"
#include "ui/common/InterfaceStyle.h"
#include "ui/common/UiScale.h"
#include "ui/beatgrid/TranslatedFormat.h"
#include "ui/common/UiText.h"

namespace qrtn {
namespace {

// The bottom of the volume range counts as silence: MasterDbToGain gives a gain of exactly 0
// there.
constexpr float kMinGainDb = -60.0f;
constexpr float kMaxGainDb = 6.0f;
// An integrated loudness at or below this is shown as dashes.
constexpr float kNoLoudness = -70.0f;
constexpr float kReductionColumnDb = 12.0f;
constexpr float kHoldRisePerSecond = 12.0f;

constexpr ImU32 kValueColour = IM_COL32(217, 224, 242, 255);  // 0.85, 0.88, 0.95
constexpr ImU32 kStoppedColour = IM_COL32(140, 140, 153, 255);  // 0.55, 0.55, 0.6
constexpr ImU32 kRmsColour = IM_COL32(102, 217, 179, 255);  // 0.4, 0.85, 0.7
constexpr ImU32 kLimiterOnColour = IM_COL32(102, 242, 128, 255);  // 0.4, 0.95, 0.5
constexpr ImU32 kLimiterOffColour = IM_COL32(153, 153, 153, 255);  // 0.6
constexpr ImU32 kMeterBackground = IM_COL32(20, 24, 32, 255);
constexpr ImU32 kSegmentGreen = IM_COL32(74, 222, 128, 230);
constexpr ImU32 kSegmentAmber = IM_COL32(245, 196, 64, 240);
constexpr ImU32 kSegmentRed = IM_COL32(255, 72, 72, 250);
constexpr ImU32 kReductionStrip = IM_COL32(245, 196, 64, 235);
constexpr ImU32 kHoldTick = IM_COL32(255, 72, 72, 250);
constexpr ImU32 kScaleNumbers = IM_COL32(200, 210, 220, 255);
constexpr ImU32 kChannelLetters = IM_COL32(200, 200, 210, 255);
constexpr ImU32 kChip = IM_COL32(31, 41, 55, 255);
constexpr ImU32 kChipHovered = IM_COL32(55, 65, 81, 255);
constexpr ImU32 kChipPressed = IM_COL32(75, 85, 101, 255);
constexpr ImU32 kVolumeTicks = IM_COL32(120, 130, 145, 255);
constexpr ImU32 kVolumeNumbers = IM_COL32(160, 170, 180, 255);

// NaN is caught first because std::clamp would pass it through; it becomes 0 dB.
float ClampGain(float db) { return std::isnan(db) ? 0.0f : std::clamp(db, kMinGainDb, kMaxGainDb); }

// A typed number, read as the settings and project files read numbers (no locale, finite).
bool ParseTyped(const char* text, float& value) {
    return JsonRead::ParseRealPrefix(text, value) == JsonRead::Parsed::Number;
}

// One decimal, cut to the buffer if needed. The reference to an array of 32 ties the size to that
// of the text fields it fills.
void WriteFixed(char (&out)[32], float value) {
    const std::string text = FormatFixed(value, 1);
    std::snprintf(out, sizeof out, "%s", text.c_str());
}


}  // namespace

// Linear level to decibels: 1.0 gives 0 and 0.5 about -6. The negated comparison sends NaN, zero
// and negative levels to -96 as well, so the logarithm never sees them.
float MasterLevelToDb(float level) {
    if (!(level > 1e-6f)) return -96.0f;
    return 20.0f * std::log10(level);
}

// Maps -48 to +6 dB linearly onto 0 to 1: -12 dB gives 36 / 54 = 0.667 and 0 dB 48 / 54 = 0.889.
// NaN gives an empty bar.
float MasterMeterFill(float db) {
    if (!(db > -48.0f)) return 0.0f;
    if (db >= 6.0f) return 1.0f;
    return (db + 48.0f) / 54.0f;
}

// Inverse of the decibel formula, except that -60 dB and below, and NaN, mute completely instead
// of leaving a gain of 0.001.
float MasterDbToGain(float db) {
    if (!(db > kMinGainDb)) return 0.0f;
    return std::pow(10.0f, db / 20.0f);
}

// The limits are exclusive: -6 itself is amber, not green. Anything from -10 down, and NaN, gets
// the neutral grey.
ImU32 IntegratedLufsColour(float lufs) {
    if (lufs > -1.0f) return IM_COL32(239, 68, 68, 255);
    if (lufs > -6.0f) return IM_COL32(74, 222, 128, 255);
    if (lufs > -10.0f) return IM_COL32(245, 196, 64, 255);
    return IM_COL32(210, 214, 224, 255);
}

MasterPanel::MasterPanel(MixModel* model, AudioEngine* engine) : model(model), engine(engine) {}

// Limits the gain and passes it to the engine, but does not save it. Callers write the setting
// themselves, so a drag does not store every step.
void MasterPanel::SetMasterGain(float db) {
    gainDb = ClampGain(db);
    if (engine != nullptr) engine->SetMasterVolume(MasterDbToGain(gainDb));
}

// Builds the bar from 24 equal steps, bottom to top. Steps 0 to 15 are green, 16 to 21 amber, 22
// and 23 red; on the MasterMeterFill scale amber starts at -12 dB and red at +1.5 dB. A fill of
// 0.7 covers 16.8 steps: all the green ones and 0.8 of the first amber one.
void MasterPanel::DrawMeter(ImDrawList* list, ImVec2 topLeft, ImVec2 bottomRight, float fill) {
    list->AddRectFilled(topLeft, bottomRight, kMeterBackground);
    const float f = std::isnan(fill) ? 0.0f : std::clamp(fill, 0.0f, 1.0f);
    if (f <= 0.0f) return;
    const float y0 = topLeft.y, y1 = bottomRight.y;
    const float height = y1 - y0;
    const float level = y1 - height * f;
    constexpr int kSegments = 24;
    for (int i = 0; i < kSegments; ++i) {
        const float lower = y1 - height * static_cast<float>(i) / kSegments;
        // Screen y grows downwards, so a smaller value lies higher: this step would start above
        // the level.
        if (lower < level) break;
        // The larger y cuts the topmost step off at the level, so the bar moves smoothly rather
        // than in whole steps.
        const float upper = std::max(level, y1 - height * static_cast<float>(i + 1) / kSegments);
        const float at = static_cast<float>(i) / kSegments;
        const ImU32 colour = at < 0.65f ? kSegmentGreen : at < 0.88f ? kSegmentAmber : kSegmentRed;
        list->AddRectFilled(ImVec2(topLeft.x + 1.0f, upper), ImVec2(bottomRight.x - 1.0f, lower), colour);
    }
}

void MasterPanel::DrawReadoutRow(const char* label, float value, bool noValue) {
    UiText(label);
    ImGui::SameLine();
    if (noValue) {
        UiTextColored(kStoppedColour, "--.-");
        return;
    }
    char text[32];
    // Padded to five characters, so that -9.3 takes as many as -14.2.
    std::snprintf(text, sizeof text, "%5.1f", static_cast<double>(value));
    UiTextColored(kValueColour, text);
}

void MasterPanel::Render() {
    if (!ImGui::BeginChild("##MasterInner", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_NoScrollbar)) {
        // ImGui wants EndChild after BeginChild even when that returned false.
        ImGui::EndChild();
        return;
    }
    const bool playing = engine != nullptr && engine->playing();
    DrawLoudness(playing);
    DrawMeters();
    const float lowerStart = ImGui::GetCursorPosY();
    ImGui::Spacing();
    DrawNormalisation();
    DrawMasterVolume();
    // Room for the ticks and numbers under the slider. They go straight to the draw list, which
    // does not move the layout cursor.
    ImGui::Dummy(ImVec2(0.0f, ScaleUi(22.0f)));
    // Used by DrawMeters in the next frame, so a change in the height of the lower sections
    // reaches the meters one frame later. The limits keep an odd measurement from swallowing the
    // column or leaving no room.
    lowerHeight = std::clamp(ImGui::GetCursorPosY() - lowerStart, 80.0f, 360.0f);
    ImGui::EndChild();
}

void MasterPanel::DrawLoudness(bool playing) {
    // Integrated loudness; a click restarts its measurement.
    const float integrated = engine != nullptr ? engine->output().integratedLufs() : kNoLoudness;
    // Written as a negation so that NaN also counts as no value.
    const bool none = engine == nullptr || !(integrated > kNoLoudness);
    char text[32];
    if (none) {
        std::snprintf(text, sizeof text, "--.-");
    } else {
        std::snprintf(text, sizeof text, "%.1f", static_cast<double>(integrated));
    }
    ImFont* large = FontLargeBold();
    // The pop below tests the same pointer, which keeps the font stack balanced when there is no
    // large font.
    if (large != nullptr) ImGui::PushFont(large);
    UiTextColored(none ? IntegratedLufsColour(kNoLoudness) : IntegratedLufsColour(integrated), text);
    if (large != nullptr) ImGui::PopFont();
    last.integratedMin = ImGui::GetItemRectMin();
    last.integratedMax = ImGui::GetItemRectMax();
    if (ImGui::IsItemHovered()) {
        RequestCursor(beatgrid::kCursorHand, 10);
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && engine != nullptr) engine->RequestIntegratedLufsReset();
        ImGui::SetTooltip("%s", Tr("master.lufs_reset_hint"));
    }

    ImGui::Spacing();
    UiTextDisabled(Tr("master.lufs_header"));
    UiSeparator();

    // The readouts change at most ten times a second.
    refreshTimer += ImGui::GetIO().DeltaTime;
    if (refreshTimer >= 0.1f) {
        refreshTimer = 0.0f;
        if (engine != nullptr) {
            const OutputStage& out = engine->output();
            shortLufs = out.shortTermLufs();
            momentaryLufs = out.momentaryLufs();
            // One figure for both channels: the louder one.
            rmsDb = MasterLevelToDb(std::max(out.rmsLeft(), out.rmsRight()));
        } else {
            shortLufs = momentaryLufs = kNoLoudness;
            rmsDb = MasterLevelToDb(0.0f);
        }
    }
    DrawReadoutRow(Tr("master.lufs_short"), shortLufs, !playing);
    DrawReadoutRow(Tr("master.lufs_momentary"), momentaryLufs, !playing);

    ImGui::Spacing();
    UiText(Tr("master.rms"));
    ImGui::SameLine();
    // MasterLevelToDb gives -96 for silence, so a limit of -95 catches it and shows the text for
    // minus infinity.
    if (!playing || rmsDb <= -95.0f) {
        UiTextColored(kRmsColour, Tr("master.rms.neg_inf"));
    } else {
        char rms[32];
        FormatTranslated(rms, "master.fmt.rms_db", static_cast<double>(rmsDb));
        UiTextColored(kRmsColour, rms);
    }

    // The limiter switch: exchanged into the engine, which starts it from unity gain.
    ImGui::Spacing();
    // The engine's state wins in each frame, so a switch made elsewhere shows up here. Without an
    // engine the panel's own value stays.
    if (engine != nullptr) limiterOn = engine->limiterEnabled();
    bool on = limiterOn;
    char label[96];
    // ImGui takes the id from the part starting at ###, so the checkbox keeps its identity when
    // the translated text changes.
    std::snprintf(label, sizeof label, "%s###master_limiter", Tr("analyzer.limiter"));
    if (ImGui::Checkbox(label, &on)) {
        if (engine != nullptr) engine->ExchangeLimiterEnabled(on);
        // Set at once, so the word and colour beside the box already match in this frame.
        limiterOn = on;
    }
    last.limiterMin = ImGui::GetItemRectMin();
    last.limiterMax = ImGui::GetItemRectMax();
    ImGui::SameLine();
    UiTextColored(limiterOn ? kLimiterOnColour : kLimiterOffColour, Tr(limiterOn ? "master.on" : "master.off"));
    ImGui::Spacing();
}

// Lays out left bar, scale and right bar across the width, and draws them through the draw list at
// computed positions.
void MasterPanel::DrawMeters() {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // What remains after the lower sections and a strip for the channel letters, but at least 24
    // scaled units, so the bars stay visible in a short window.
    const float meterH = std::max(ScaleUi(24.0f), avail.y - lowerHeight - ScaleUi(18.0f));
    const float scaleW = std::max(ScaleUi(28.0f), ScaleUi(6.0f) + ImGui::CalcTextSize("-48").x);
    const float gap = ScaleUi(2.0f);
    // Both bars share what the scale and two gaps leave: 100 wide with a scale of 30 and gaps of 2
    // gives 33 each.
    const float barW = std::max(ScaleUi(8.0f), (avail.x - scaleW - 2.0f * gap) / 2.0f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float top = p.y, bottom = p.y + meterH;
    const float scaleX = p.x + barW + gap;
    const float rightX = scaleX + scaleW + gap;
    last.leftMeterMin = ImVec2(p.x, top);
    last.leftMeterMax = ImVec2(p.x + barW, bottom);
    last.rightMeterMin = ImVec2(rightX, top);
    last.rightMeterMax = ImVec2(rightX + barW, bottom);

    const float peakL = engine != nullptr ? engine->output().peakLeft() : 0.0f;
    const float peakR = engine != nullptr ? engine->output().peakRight() : 0.0f;
    DrawMeter(dl, last.leftMeterMin, last.leftMeterMax, MasterMeterFill(MasterLevelToDb(peakL)));
    DrawMeter(dl, last.rightMeterMin, last.rightMeterMax, MasterMeterFill(MasterLevelToDb(peakR)));

    static constexpr struct {
        const char* text;
        float db;
    } kScale[] = {{"+6", 6.0f}, {" 0", 0.0f}, {"-6", -6.0f}, {"-12", -12.0f}, {"-24", -24.0f}, {"-36", -36.0f}, {"-48", -48.0f}};
    for (const auto& mark : kScale) {
        const ImVec2 size = ImGui::CalcTextSize(mark.text);
        // Uses the same mapping as the bars, so the marks line up with the levels. At a height of
        // 270 the 0 dB mark sits 240 above the bottom.
        const float y = bottom - meterH * MasterMeterFill(mark.db);
        UiDrawListText(dl, ImVec2(scaleX + (scaleW - size.x) * 0.5f, y - size.y * 0.5f), kScaleNumbers, mark.text);
    }

    // The limiter's gain reduction from the top of the scale column, which stands for 12 dB,
    // and the deepest recent value, rising back by 12 dB a second.
    const float reduction = engine != nullptr ? engine->output().limiterGainReductionDb() : 0.0f;
    // Reduction is zero or negative, so smaller means deeper. A deeper value is taken over at
    // once; otherwise the mark climbs towards 0, and from -6 dB that takes half a second.
    if (reduction < limiterHold) {
        limiterHold = reduction;
    } else {
        limiterHold = std::min(0.0f, limiterHold + kHoldRisePerSecond * ImGui::GetIO().DeltaTime);
    }
    const float h = 1.5f * GetUiScale();
    const float c = scaleX + scaleW * 0.5f;
    last.grCentre = c;
    // Reductions smaller than 0.05 dB are not drawn. -3 dB fills a quarter of the column, and -12
    // dB or deeper fills all of it.
    if (reduction < -0.05f) {
        const float depth = meterH * std::min(1.0f, -reduction / kReductionColumnDb);
        dl->AddRectFilled(ImVec2(c - h, top), ImVec2(c + h, top + depth), kReductionStrip);
    }
    if (limiterHold < -0.05f) {
        const float y = top + meterH * std::min(1.0f, -limiterHold / kReductionColumnDb);
        dl->AddRectFilled(ImVec2(c - h - 1.0f, y - 1.0f), ImVec2(c + h + 1.0f, y + 1.0f), kHoldTick);
    }

    const char* leftLetter = Tr("master.meter.left");
    const char* rightLetter = Tr("master.meter.right");
    const float letterY = bottom + gap;
    UiDrawListText(dl, ImVec2(p.x + (barW - ImGui::CalcTextSize(leftLetter).x) * 0.5f, letterY), kChannelLetters,
                   leftLetter);
    UiDrawListText(dl, ImVec2(rightX + (barW - ImGui::CalcTextSize(rightLetter).x) * 0.5f, letterY), kChannelLetters,
                   rightLetter);
    // Reserves the area just painted, letters included, so that the next section starts below it.
    ImGui::Dummy(ImVec2(avail.x, meterH + ScaleUi(16.0f)));
}

// Rounds to half steps: -13.8 becomes -14 and -14.3 becomes -14.5. With a model, the value is read
// back after setting it, so display and settings hold what the model kept. Without one, the range
// of -40 to 0 is applied here and a value that is not finite leaves the old target.
void MasterPanel::ApplyTarget(float lufs) {
    const float rounded = std::round(lufs * 2.0f) / 2.0f;
    if (model == nullptr) {
        targetDisplay = std::isfinite(rounded) ? std::clamp(rounded, -40.0f, 0.0f) : targetDisplay;
        Settings::SetLastNormalizeTargetLufs(targetDisplay);
        return;
    }
    model->SetNormalizeTargetLufs(rounded);
    targetDisplay = model->doc.normalizeTargetLufs;
    Settings::SetLastNormalizeTargetLufs(model->doc.normalizeTargetLufs);
}

// The target is either a chip, changed by wheel or click, or a text field; editingTarget chooses
// between them and lasts across frames.
void MasterPanel::DrawNormalisation() {
    UiTextDisabled(Tr("analyzer.title.normalize"));
    UiSeparator();
    bool enabled = model != nullptr && model->doc.normalizeMixEnabled;
    if (ImGui::Checkbox("##norm_enabled", &enabled) && model != nullptr && enabled != model->doc.normalizeMixEnabled) {
        // The flag is set before the gains are computed, and listeners are told last, so they find
        // the new gains in place.
        model->doc.normalizeMixEnabled = enabled;
        model->RecomputeAutoGains();
        model->NotifyChange(MixChangeKind::Loudness, -1);
    }
    last.normMin = ImGui::GetItemRectMin();
    last.normMax = ImGui::GetItemRectMax();
    ImGui::SameLine();

    const float width = ImGui::GetContentRegionAvail().x;
    if (!editingTarget) {
        // Outside an edit the model is the source, so a target changed elsewhere shows here.
        if (model != nullptr) targetDisplay = model->doc.normalizeTargetLufs;
        char chip[32];
        FormatTranslated(chip, "master.fmt.lufs_chip", static_cast<double>(targetDisplay));
        char label[48];
        // The chip's text changes with the value; the fixed part after ### keeps the button's id
        // the same, so a press is not lost.
        std::snprintf(label, sizeof label, "%s###norm_target", chip);
        ImGui::PushStyleColor(ImGuiCol_Button, kChip);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kChipHovered);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, kChipPressed);
        const bool pressed = UiButton(label, ImVec2(width, 0.0f));
        ImGui::PopStyleColor(3);
        last.targetMin = ImGui::GetItemRectMin();
        last.targetMax = ImGui::GetItemRectMax();
        const float wheel = ImGui::GetIO().MouseWheel;
        // One wheel notch is half a unit, which matches the rounding in ApplyTarget: from -14 one
        // notch up gives -13.5.
        if (ImGui::IsItemHovered() && wheel != 0.0f) ApplyTarget(wheel * 0.5f + targetDisplay);
        if (pressed) {
            editTarget = targetDisplay;
            WriteFixed(targetText_, editTarget);
            editingTarget = true;
            // The field appears in the next frame and takes the keyboard then.
            focusTarget = true;
        }
    } else {
        ImGui::SetNextItemWidth(width);
        // Done once, before the field is submitted, since the focus call applies to the next
        // widget. Repeating it would pull the focus back each frame.
        if (focusTarget) {
            ImGui::SetKeyboardFocusHere();
            focusTarget = false;
        }
        ImGui::InputText("##norm_target_edit", targetText_, sizeof targetText_,
                         ImGuiInputTextFlags_CharsDecimal | ImGuiInputTextFlags_AutoSelectAll);
        last.targetMin = ImGui::GetItemRectMin();
        last.targetMax = ImGui::GetItemRectMax();
        float typed = 0.0f;
        if (ParseTyped(targetText_, typed)) editTarget = typed;
        // Tested before the deactivation cases, because Escape also ends the field's activity and
        // must not apply the text.
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
            editingTarget = false;
        } else if (ImGui::IsItemDeactivatedAfterEdit()) {
            // Text that is no number is refused by the model and leaves the target as it was.
            ApplyTarget(ParseTyped(targetText_, typed) ? typed : NAN);
            editingTarget = false;
        } else if (ImGui::IsItemDeactivated()) {
            // Left without a change: back to the chip, and the target is not set again.
            editingTarget = false;
        }
    }

    // Greyed out while no callback is set.
    ImGui::BeginDisabled(!onAnalyzeMissing);
    char analyze[96];
    std::snprintf(analyze, sizeof analyze, "%s###analyze_missing", Tr("analyzer.btn.analyze_missing"));
    if (UiButton(analyze, ImVec2(ImGui::GetContentRegionAvail().x, 0.0f)) && onAnalyzeMissing) onAnalyzeMissing();
    ImGui::EndDisabled();

    char recalc[96];
    std::snprintf(recalc, sizeof recalc, "%s###recalculate", Tr("analyzer.btn.recalculate"));
    // Recomputes whether or not normalisation is switched on. The message follows only if there
    // are tracks and a message box to show it in.
    if (UiButton(recalc, ImVec2(ImGui::GetContentRegionAvail().x, 0.0f)) && model != nullptr) {
        model->RecomputeAutoGains();
        model->NotifyChange(MixChangeKind::Loudness, -1);
        const int tracks = static_cast<int>(model->GetTrackCount());
        if (tracks > 0 && messageBox != nullptr) {
            int adjusted = 0;
            // Gains within 0.01 dB of zero count as unchanged: for 0, -2.5 and 0.005 dB the
            // message reports 1 of 3 tracks.
            for (const MixTrack& t : model->doc.tracks) adjusted += std::fabs(t.autoGainDb) > 0.01f ? 1 : 0;
            char body[256];
            FormatTranslated(body, "analyzer.recalc_done_fmt", tracks, adjusted);
            messageBox->Enqueue(body, Tr("analyzer.normalize_mix"), kMessageBoxIconInfo);
        }
    }
}

// Fills the field with the current gain and remembers the pointer position for placing the popup.
// Must be called at the same ImGui id level as the BeginPopup in DrawMasterVolume, or the two ids
// would differ.
void MasterPanel::OpenPreciseEntry() {
    gainEdit = gainDb;
    WriteFixed(gainText_, gainEdit);
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    gainPopupX = mouse.x;
    gainPopupY = mouse.y;
    focusGainEdit_ = true;
    ImGui::OpenPopup("##master_gain_edit");
}

// Volume can be changed by drag, wheel, double click or typed entry. All four go through
// SetMasterGain and then save the setting, the drag only once it ends.
void MasterPanel::DrawMasterVolume() {
    ImGui::Spacing();
    // Follows the engine except during a drag, where reading the value back would work against the
    // slider. The drag flag is the one from the previous frame. A gain of 0 has no logarithm and
    // shows as the bottom of the range.
    if (engine != nullptr && !gainDragging) {
        const float gain = engine->masterVolume();
        gainDb = gain > 0.0f ? ClampGain(20.0f * std::log10(gain)) : kMinGainDb;
    }

    UiTextDisabled(Tr("master.header"));
    ImGui::SameLine();
    char value[24];
    FormatTranslated(value, "master.fmt.master_db", static_cast<double>(gainDb));
    const float textW = ImGui::CalcTextSize(value).x;
    // Pushes the value to the right edge. If the header leaves too little room, the value simply
    // follows it.
    const float spacer = ImGui::GetContentRegionAvail().x - textW - ScaleUi(2.0f);
    if (spacer > 0.0f) {
        ImGui::Dummy(ImVec2(spacer, 0.0f));
        ImGui::SameLine(0.0f, 0.0f);
    }
    UiTextColored(kValueColour, value);
    last.masterDbMin = ImGui::GetItemRectMin();
    last.masterDbMax = ImGui::GetItemRectMax();
    bool openEntry = ImGui::IsItemHovered() && (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) ||
                                                ImGui::IsMouseClicked(ImGuiMouseButton_Right));

    UiSeparator();
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    float slider = gainDb;
    if (ImGui::SliderFloat("##master_gain", &slider, kMinGainDb, kMaxGainDb, "",
                           ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput))
        SetMasterGain(ClampGain(slider));
    // Saves once, when the slider is released after a change.
    if (ImGui::IsItemDeactivatedAfterEdit()) Settings::SetMasterVolumeDB(ClampGain(gainDb));
    gainDragging = ImGui::IsItemActive();
    // Kept in locals because the popup code below submits other items, while the scale at the end
    // still needs the slider's rectangle.
    const ImVec2 sliderMin = ImGui::GetItemRectMin(), sliderMax = ImGui::GetItemRectMax();
    last.sliderMin = sliderMin;
    last.sliderMax = sliderMax;
    if (ImGui::IsItemHovered()) {
        const ImGuiIO& io = ImGui::GetIO();
        if (io.MouseWheel != 0.0f) {
            // Ctrl takes coarse steps of 3 dB and Shift fine ones of 0.1 dB; with both held, Ctrl
            // wins.
            const float step = io.KeyCtrl ? 3.0f : io.KeyShift ? 0.1f : 0.5f;
            SetMasterGain(ClampGain(gainDb + io.MouseWheel * step));
            Settings::SetMasterVolumeDB(gainDb);
        }
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            SetMasterGain(0.0f);
            Settings::SetMasterVolumeDB(0.0f);
            // The second click has also grabbed the slider. Releasing it keeps the pointer
            // position from overwriting the 0 dB just set.
            if (ImGui::IsItemActive()) ImGui::ClearActiveID();
            gainDragging = false;
        }
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) openEntry = true;
    }
    // Clicks on the value text and on the slider meet here, so the popup is opened from one place.
    if (openEntry) OpenPreciseEntry();

    // The precise entry, at the pointer where it was opened.
    ImGui::SetNextWindowPos(ImVec2(gainPopupX + 6.0f, gainPopupY - 30.0f), ImGuiCond_Appearing);
    // The styles are pushed before BeginPopup because the window takes its padding, border and
    // background from them there. They are popped whether or not the popup is open, so the counts
    // of six colours and four variables below must match the pushes.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(3.0f, 3.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 2.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, IM_COL32(255, 255, 255, 255));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(255, 255, 255, 255));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(255, 255, 255, 255));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(255, 255, 255, 255));
    ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(120, 120, 120, 255));
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(20, 20, 20, 255));
    last.gainEntryOpen = ImGui::BeginPopup("##master_gain_edit");
    if (last.gainEntryOpen) {
        if (focusGainEdit_) {
            ImGui::SetKeyboardFocusHere();
            focusGainEdit_ = false;
        }
        ImGui::SetNextItemWidth(64.0f);
        ImGui::InputText("##v", gainText_, sizeof gainText_, ImGuiInputTextFlags_AutoSelectAll);
        float typed = 0.0f;
        if (ParseTyped(gainText_, typed)) gainEdit = typed;
        // Escape closes without applying, and is therefore checked before the end of the edit.
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
            ImGui::CloseCurrentPopup();
        } else if (ImGui::IsItemDeactivatedAfterEdit()) {
            // Text that is no number is 0 dB.
            const float db = ParseTyped(gainText_, typed) ? ClampGain(typed) : 0.0f;
            SetMasterGain(db);
            Settings::SetMasterVolumeDB(db);
            ImGui::CloseCurrentPopup();
        }
        // Belongs inside the condition: unlike EndChild, EndPopup may be called only when its
        // Begin returned true.
        ImGui::EndPopup();
    }
    ImGui::PopStyleColor(6);
    ImGui::PopStyleVar(4);

    // The scale under the slider.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float sliderW = sliderMax.x - sliderMin.x;
    static constexpr struct {
        const char* text;
        float db;
    } kMarks[] = {{"-60", -60.0f}, {"-36", -36.0f}, {"-12", -12.0f}, {"0", 0.0f}, {"+6", 6.0f}};
    for (const auto& mark : kMarks) {
        // The 66 dB range is spread evenly over the slider's width: at 330 wide, -12 dB lies at 48
        // / 66 * 330 = 240 and 0 dB at 300. Rounding down puts the tick on a whole pixel.
        const float x = std::floor((mark.db + 60.0f) / 66.0f * sliderW + sliderMin.x);
        dl->AddLine(ImVec2(x, sliderMax.y), ImVec2(x, sliderMax.y + ScaleUi(4.0f)), kVolumeTicks,
                    ScaleUiAtLeastOne(1.0f));
        // Centred on its tick, but kept over the slider so that the column does not cut it.
        const float w = ImGui::CalcTextSize(mark.text).x;
        // The inner maximum covers a label wider than the slider; without it the upper limit would
        // fall below the lower one, which std::clamp does not allow.
        const float textX = std::clamp(x - w * 0.5f, sliderMin.x, std::max(sliderMin.x, sliderMax.x - w));
        UiDrawListText(dl, ImVec2(textX, sliderMax.y + ScaleUi(6.0f)), kVolumeNumbers, mark.text);
    }
}

}  // namespace qrtn
