#include "model/TrackAnalysis.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/Log.h"
#include "model/ModelText.h"

namespace qrtn {

std::int32_t TrackAnalysis::SectionIndexAt(double time) const {
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (sections[i].startTime <= time && time < sections[i].endTime) return static_cast<std::int32_t>(i);
    }
    return -1;
}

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

    // The beats are the k with k * p + phase < stop, counted first from an estimate and written
    // in place: every analysis result regenerates a whole track's beats.
    const auto beatAt = [&](std::size_t k) { return static_cast<double>(k) * p + phase; };
    const double estimate = std::clamp(std::ceil((stop - phase) / p), 0.0, static_cast<double>(kMaxGridBeats) + 1.0);
    auto count = static_cast<std::size_t>(estimate);
    while (count > 0 && beatAt(count - 1) >= stop) --count;
    while (count <= kMaxGridBeats && beatAt(count) < stop) ++count;
    if (count > kMaxGridBeats) {
        Log(kLogWarn, "GenerateUniform: beat count capped at " + std::to_string(kMaxGridBeats));
        count = kMaxGridBeats;
    }
    std::vector<TrackBeat>& list = beats.mutate();
    list.resize(count);
    // Bar, beat and k as a double counted alongside k: a division or an unsigned conversion
    // per beat costs more than the rest. kd stays exactly k.
    std::int32_t bar = 0;
    std::int32_t beatInBar = 0;
    double kd = 0.0;
    for (TrackBeat& beat : list) {
        beat = {static_cast<float>(kd * p + phase), 1.0f, beatInBar == 0, bar, beatInBar + 1};
        kd += 1.0;
        if (++beatInBar == beatsPerBar) {
            beatInBar = 0;
            ++bar;
        }
    }
    isAnalyzed = true;
}

void TrackAnalysis::QuantizeSectionsToBars(float duration) {
    if (sections.empty() || !(bpm > 0.0f)) return;
    const double origin = static_cast<double>(firstBeatTime) + gridOffset;
    if (!std::isfinite(bpm) || bpm > kMaxGridBpm || !(duration > 0.0f) || !std::isfinite(duration) ||
        !std::isfinite(origin))
        return;
    const double bar = 240.0 / bpm;
    const double end = duration;
    const auto toBar = [&](double t) { return origin + std::round((t - origin) / bar) * bar; };
    std::vector<TrackSection>& list = sections.mutate();
    const std::size_t n = list.size();
    std::vector<double> starts(n);
    std::vector<double> ends(n);
    for (std::size_t i = 0; i < n; ++i) {
        // A time that is not a number (a damaged stored list) takes its neighbour's place and
        // is then given the two-bar minimum.
        double start = list[i].startTime;
        if (!std::isfinite(start)) start = i == 0 ? 0.0 : ends[i - 1];
        double stop = list[i].endTime;
        if (!std::isfinite(stop)) stop = start;
        starts[i] = (i == 0 && start < bar) ? 0.0 : toBar(start);
        ends[i] = toBar(stop);
        if (i + 1 == n && std::fabs(ends[i] - end) < bar) ends[i] = end;
    }
    for (std::size_t i = 1; i < n; ++i) starts[i] = ends[i - 1];
    for (std::size_t i = 0; i < n; ++i) {
        if (ends[i] - starts[i] < 2.0 * bar) {
            ends[i] = starts[i] + 2.0 * bar;
            if (i + 1 < n) starts[i + 1] = ends[i];
        }
    }
    ends[n - 1] = std::min(ends[n - 1], end);
    if (ends[n - 1] - starts[n - 1] < 2.0 * bar) starts[n - 1] = std::max(0.0, ends[n - 1] - 2.0 * bar);
    for (std::size_t i = 0; i < n; ++i) {
        list[i].startTime = static_cast<float>(starts[i]);
        list[i].endTime = static_cast<float>(ends[i]);
        // Clamped, so that an origin far from the sections cannot overflow the count.
        list[i].startBar = static_cast<std::int32_t>(std::clamp((starts[i] - origin) / bar, -2e9, 2e9));
    }
}

std::vector<float> TrackAnalysis::GetBeatTimes() const {
    std::vector<float> times;
    times.reserve(beats.size());
    for (const TrackBeat& b : beats) times.push_back(b.time + gridOffset);
    return times;
}

}  // namespace qrtn

namespace qrtn {

std::int32_t TrackAnalysis::NearestBeatIndex(float time) const {
    if (beats.empty() || !(bpm > 0.0f)) return -1;
    const float target = time - gridOffset;
    const float period = 60.0f / bpm;
    std::int32_t best = -1;
    float bestDistance = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < beats.size(); ++i) {
        const float t = beats[i].time;
        // The beats ascend: past one period after the target none can come nearer.
        if (best >= 0 && t > target && t - target > period) break;
        const float distance = std::fabs(t - target);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<std::int32_t>(i);
        }
    }
    return best;
}

}  // namespace qrtn
