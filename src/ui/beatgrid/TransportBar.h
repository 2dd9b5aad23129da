#pragma once
// The strip at the bottom of the main window: play, pause and stop, the mix position and length,
// and the master tempo with its buttons, wheel and typed entry. Interface thread only.
#include <functional>

#include "ui/common/SharedWidgets.h"

namespace qrtn {

class AudioEngine;
class MixModel;

// "mm:ss / mm:ss" of a position and a length into out (64 bytes): each value 0 when it is not a
// number and clamped to 0 .. 99999 minutes, whole minutes and the truncated seconds.
void FormatTransportTime(float position, float length, char (&out)[64]);

class TransportBar {
public:
    TransportBar(MixModel* model, AudioEngine* engine);

    // Draws the bar in the current (child) window; nothing without a model or an engine.
    void Render();
    // The new master tempo through onMasterBpm, or straight into the model without it; a value
    // that is not finite is dropped.
    void ApplyMasterBpm(float bpm);

    // Empty: the button calls the engine directly.
    std::function<void()> onPlay;
    std::function<void()> onPause;
    std::function<void()> onStop;
    // Empty: MixModel::SetMasterBPM.
    std::function<void(float bpm)> onMasterBpm;

    MixModel* model = nullptr;
    AudioEngine* engine = nullptr;
    bool editingBpm = false;
    float bpmEditValue = 0.0f;
    bool focusBpmEdit = false;
    // The shell's position for this frame; lowered by every Render.
    bool hasDisplayTime = false;
    float displayTime = 0.0f;
    ClickFlash bpmFlash;

    // Where the tempo block's minus button stood in the last frame (screen pixels); for tests.
    float lastTempoBlockX = 0.0f;
    float lastTimeTextRight = 0.0f;

private:
    void DrawButtons(float x, float y);
    void DrawTempo(float x, float rowTop);
    void SetEditValue(float bpm);
    void CommitEdit(float bpm);

    char editText_[32] = {};
    bool fieldWasActive_ = false;
};

}  // namespace qrtn
