#include "model/TrackAnalysis.h"

#include <cmath>

#include "core/Log.h"
#include "model/ModelText.h"

namespace qrtn {

void TrackAnalysis::GenerateUniform(float duration, std::int32_t beatsPerBar) {
    beats.clear();
    if (!(bpm > 0.0f) || !(duration > 0.0f)) return;
    // A tempo or length that is not a number, or absurd, would otherwise run the loop
    // below for ever or until memory runs out.
    if (!std::isfinite(bpm) || bpm < kMinGridBpm || bpm > kMaxGridBpm || !std::isfinite(duration) ||
        !std::isfinite(firstBeatTime) || beatsPerBar < 1) {
        Log(kLogWarn, "GenerateUniform: refused grid (bpm=" + FormatSeconds(bpm) + " duration=" +
                          FormatSeconds(duration) + " firstBeatTime=" + FormatSeconds(firstBeatTime) +
                          " beatsPerBar=" + std::to_string(beatsPerBar) + ")");
        return;
    }
    const double p = 60.0 / bpm;
    const double barLength = beatsPerBar * p;
    double phase = std::fmod(static_cast<double>(firstBeatTime), barLength);
    if (phase < 0.0) phase += barLength;
    const double stop = static_cast<double>(duration) + p;

    std::vector<TrackBeat>& list = beats.mutate();
    for (std::size_t k = 0;; ++k) {
        const double t = static_cast<double>(k) * p + phase;
        if (t >= stop) break;
        if (k >= kMaxGridBeats) {
            Log(kLogWarn, "GenerateUniform: beat count capped at " + std::to_string(kMaxGridBeats));
            break;
        }
        const auto n = static_cast<std::size_t>(beatsPerBar);
        list.push_back({static_cast<float>(t), 1.0f, k % n == 0, static_cast<std::int32_t>(k / n),
                        static_cast<std::int32_t>(k % n) + 1});
    }
    isAnalyzed = true;
}

std::vector<float> TrackAnalysis::GetBeatTimes() const {
    std::vector<float> times;
    times.reserve(beats.size());
    for (const TrackBeat& b : beats) times.push_back(b.time + gridOffset);
    return times;
}

}  // namespace qrtn
