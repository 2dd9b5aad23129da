#pragma once
// The column at the right edge of the main window: what the engine measures on the output
// (integrated, short-term and momentary loudness, RMS, two peak meters with the limiter's gain
// reduction and its hold), the limiter switch, the mix's loudness normalisation and the master
// volume. Every figure is the engine's, read with relaxed loads; the panel writes the master
// gain and the limiter switch. Interface thread only.
#include <imgui.h>

#include <functional>

namespace qrtn {

class AudioEngine;
class MessageBox;
class MixModel;

// 20 log10(x), or -96 at 1e-6 and below.
float MasterLevelToDb(float level);
// 0 at -48 dB and below, 1 at +6 and above, (dB + 48) / 54 between.
float MasterMeterFill(float db);
// 0 at -60 dB and below, else 10^(dB / 20).
float MasterDbToGain(float db);
// The integrated value's colour: red above -1, green above -6, amber above -10, else grey.
ImU32 IntegratedLufsColour(float lufs);

class MasterPanel {
public:
    MasterPanel(MixModel* model, AudioEngine* engine);

    // Draws the panel in a child region filling the current column.
    void Render();
    // gainDb = db (0 when not a number, clamped to -60 .. +6) and the engine's master gain its
    // linear value.
    void SetMasterGain(float db);
    static void DrawMeter(ImDrawList* list, ImVec2 topLeft, ImVec2 bottomRight, float fill);
    void DrawReadoutRow(const char* label, float value, bool noValue);

    std::function<void()> onAnalyzeMissing;
    // The box that shows the recalculation's counts; none: no box.
    MessageBox* messageBox = nullptr;

    MixModel* model = nullptr;
    AudioEngine* engine = nullptr;
    float targetDisplay = -8.0f;
    bool limiterOn = true;
    float gainDb = 0.0f;
    float editTarget = -8.0f;
    bool editingTarget = false;
    bool focusTarget = false;
    bool gainDragging = false;
    float gainEdit = 0.0f;
    float gainPopupX = 0.0f;
    float gainPopupY = 0.0f;
    float limiterHold = 0.0f;
    float refreshTimer = 1.0f;
    float shortLufs = -70.0f;
    float momentaryLufs = -70.0f;
    float rmsDb = -100.0f;
    float lowerHeight = 188.0f;

    // Where the last frame put its controls (screen pixels), for the tests and the bench.
    struct Layout {
        ImVec2 integratedMin, integratedMax;
        ImVec2 limiterMin, limiterMax;
        ImVec2 leftMeterMin, leftMeterMax;
        ImVec2 rightMeterMin, rightMeterMax;
        float grCentre = 0.0f;
        ImVec2 normMin, normMax;
        ImVec2 targetMin, targetMax;
        ImVec2 masterDbMin, masterDbMax;
        ImVec2 sliderMin, sliderMax;
        bool gainEntryOpen = false;
    } last;

private:
    void DrawLoudness(bool playing);
    void DrawMeters();
    void DrawNormalisation();
    void DrawMasterVolume();
    void ApplyTarget(float lufs);
    void OpenPreciseEntry();

    char targetText_[32] = {};
    char gainText_[32] = {};
    bool focusGainEdit_ = false;
};

}  // namespace qrtn
