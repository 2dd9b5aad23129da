/*
 * Divides a track into Intro, Drop and Breakdown sections. RunEnsembleV3 joins band and spectral
 * features, averages them to beats, mixes the novelty of their similarity matrix with rises in
 * spectral flux, and picks boundaries from that curve. LabelSegments scores the segments between
 * boundaries, types them against a threshold, and lets two further passes move Drop starts and
 * split long Drops. The two EnsembleV3 forms differ in audio source, sample rate and logging.
 * Unreadable, very short or very long tracks go to the phrase-based detector instead, while
 * cancelled runs and unusable tempo, hop or duration leave the section list empty.
 */
#include "analysis/EnsembleV3.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>

#include "analysis/CancelFlag.h"
#include "analysis/MonoWindows.h"
#include "analysis/SectionMath.h"
#include "analysis/WindowMagnitudes.h"
#include "core/Log.h"
#include "core/Text.h"

namespace qrtn {

namespace {

// Spectral windows are paired with the band frames by index, so the two describe the same moment
// only when the caller's hop is also 0.1 s.
constexpr std::int32_t kWindowMs = 100;
constexpr std::int32_t kNoveltyKernels[] = {32, 64};

// A statistic's maximum as a divisor: silence and constant zeros divide by 1.
float Divisor(float maximum) { return maximum < 1e-8f ? 1.0f : maximum; }

// Holds sums while LabelSegments walks a segment, then their means; a second instance collects the
// largest mean of each field. The zeros matter, since a segment without windows keeps them.
struct SegmentStats {
    float bass = 0.0f;
    float high = 0.0f;
    float flux = 0.0f;
    float energy = 0.0f;
};

// Mean of one band field over windows [from, to); 0 when empty.
float MeanOf(const std::vector<BandFluxFrame>& bands, std::size_t from, std::size_t to, float BandFluxFrame::*field) {
    // The range must lie within bands; callers get both ends from WindowIndex with the window
    // count.
    if (to <= from) return 0.0f;
    float sum = 0.0f;
    for (std::size_t i = from; i < to; ++i) sum += bands[i].*field;
    return sum / static_cast<float>(to - from);
}

// Phase 1.5: after a Breakdown, a Drop whose first bars are not yet at full brightness starts
// later; a start is only ever moved later.
void DelayDropStarts(std::vector<TrackSection>& sections, const std::vector<BandFluxFrame>& bands, float hop,
                     float barSec, std::size_t w8, const SectionRules& rules, bool verbose) {
    const std::size_t count = bands.size();
    float highSum = 0.0f;
    std::size_t taken = 0;
    for (const TrackSection& s : sections) {
        if (s.type != kSectionDrop) continue;
        std::size_t i0 = WindowIndex(s.startTime / hop, count);
        std::size_t i1 = WindowIndex(s.endTime / hop, count);
        // In a Drop of 24 bars or more the first and last 8 bars are left out, so a dim entry or
        // exit does not lower the average it will be judged by. Shorter Drops count whole.
        if (RoundHalfAway((s.endTime - s.startTime) / barSec) >= 24.0f) {
            i0 += w8;
            i1 = i1 >= w8 ? i1 - w8 : 0;
        }
        for (std::size_t i = i0; i < i1; ++i, ++taken) highSum += bands[i].highRms;
    }
    const float avgDropHigh = taken > 0 ? highSum / static_cast<float>(taken) : 0.0f;
    if (verbose)
        Log(kLogInfo, "EnsembleV3 Phase1.5: avgDropHigh=" + FormatFixed(avgDropHigh) + " (" + std::to_string(taken) +
                          " windows)");
    // Without measurable brightness in the Drops the ratio below would mean nothing, so the starts
    // stay.
    if (!(avgDropHigh > 1e-8f) || sections.size() < 2) return;

    const float twoBars = 2.0f * barSec;
    for (std::size_t i = 0; i + 1 < sections.size(); ++i) {
        TrackSection& bd = sections[i];
        TrackSection& drop = sections[i + 1];
        if (bd.type != kSectionBreakdown || drop.type != kSectionDrop) continue;
        const float dropStart = drop.startTime, dropEnd = drop.endTime, bdStart = bd.startTime;
        // Only a Drop of at least 32 bars right after a Breakdown is examined; 16 bars are
        // searched from its start, and a long enough Drop must remain.
        if ((dropEnd - dropStart) / barSec < 32.0f) continue;
        float cand = dropStart + 16.0f * barSec;
        if (cand > dropEnd - 8.0f * barSec) continue;
        float result = dropStart;
        if (cand > bdStart + twoBars) {
            // Walks back from 16 bars into the Drop in steps of two bars, testing the two bars
            // just before cand. The first pair below 70% of the average brightness is the latest
            // dim one, so the Drop starts where it ends. The walk may pass the old start into the
            // Breakdown; the test on q below discards such results.
            for (;;) {
                const float mean = MeanOf(bands, WindowIndex((cand - twoBars) / hop, count), WindowIndex(cand / hop, count),
                                          &BandFluxFrame::highRms);
                if (mean / avgDropHigh < 0.7f) {
                    result = cand;
                    break;
                }
                cand -= twoBars;
                if (cand <= bdStart + twoBars) break;
            }
        }
        const float phrase = 8.0f * barSec;
        // Snaps to multiples of 8 bars counted from time 0. At 120 BPM a phrase is 16 s: with a
        // Drop at 64 s, a result of 84 s is 5.25 phrases and becomes 80 s, a delay of 8 bars. A
        // result of 68 s becomes 64 s and is refused below as no real move.
        const float q = RoundHalfAway(result / phrase) * phrase;
        // The move must exceed two bars, leave the Drop its minimum length and not stretch the
        // Breakdown beyond its maximum.
        if (q > dropStart + twoBars && (dropEnd - q) / barSec >= static_cast<float>(rules.minDropBars) &&
            (q - bdStart) / barSec <= static_cast<float>(rules.maxBreakdownBars)) {
            // Both edges move together, so the sections stay joined without a gap. Bar numbers
            // start at 1: 80 s with 2 s bars is bar 41.
            bd.endTime = q;
            drop.startTime = q;
            drop.startBar = TruncInt(q / barSec) + 1;
            if (verbose)
                Log(kLogInfo, "EnsembleV3 Phase1.5: Backward scan shifted BD->Drop +" +
                                  std::to_string(TruncInt((q - dropStart) / barSec)) + " bars (bar " +
                                  std::to_string(TruncInt(dropStart / barSec)) + " -> " +
                                  std::to_string(TruncInt(q / barSec)) + ")");
        }
    }
}

// Phase 2: a long Drop with a run of weak phrases inside is split around a Breakdown.
std::vector<TrackSection> SplitHiddenBreakdowns(const std::vector<TrackSection>& sections,
                                                const std::vector<BandFluxFrame>& bands, float hop, float barSec,
                                                std::size_t w8, const SectionRules& rules, bool verbose) {
    const std::size_t count = bands.size();
    const float phraseSec = 8.0f * barSec;
    std::vector<TrackSection> out;
    out.reserve(sections.size() + 4);
    for (const TrackSection& s : sections) {
        const float bars = RoundHalfAway((s.endTime - s.startTime) / barSec);
        const std::size_t i0 = WindowIndex(s.startTime / hop, count);
        const std::size_t i1 = std::max(i0, WindowIndex(s.endTime / hop, count));
        // Counts whole phrases, so a remainder shorter than 8 bars at the end is not examined. w8
        // must not be 0; LabelSegments guarantees at least 1.
        const std::size_t phrases = (i1 - i0) / w8;
        // At least three phrases are needed for one to have a neighbour on both sides. Other
        // section types and Drops up to 48 bars pass through unchanged.
        if (s.type != kSectionDrop || bars <= 48.0f || phrases < 3) {
            out.push_back(s);
            continue;
        }
        std::vector<float> f(phrases), h(phrases), start(phrases);
        float maxF = 0.0f, maxH = 0.0f, meanF = 0.0f, meanH = 0.0f;
        for (std::size_t p = 0; p < phrases; ++p) {
            const std::size_t from = i0 + p * w8, to = std::min(i1, i0 + (p + 1) * w8);
            f[p] = MeanOf(bands, from, to, &BandFluxFrame::totalFlux);
            h[p] = MeanOf(bands, from, to, &BandFluxFrame::highRms);
            start[p] = static_cast<float>(from) * hop;
            maxF = std::max(maxF, f[p]);
            maxH = std::max(maxH, h[p]);
            meanF += f[p];
            meanH += h[p];
        }
        // Taken over this Drop alone, so a phrase is weak relative to its own surroundings and not
        // to the whole track.
        maxF = Divisor(maxF);
        maxH = Divisor(maxH);
        meanF /= static_cast<float>(phrases);
        meanH /= static_cast<float>(phrases);

        // The first and last phrase of the Drop are never examined, so no run starts at phrase 0.
        std::size_t bestStart = 0, bestEnd = 0, bestLength = 0;
        bool open = false;
        std::size_t g = 0;
        for (std::size_t p = 1; p + 1 < phrases; ++p) {
            // One of four tests is enough: flux or brightness well below the Drop's maximum, or
            // below 65% of its mean. A flux of 0.5 with a maximum of 1.0 and a mean of 0.8 passes
            // the first test at 0.5 but is weak by the mean, at 0.625.
            const bool weak = f[p] / maxF < 0.45f || h[p] / maxH < 0.55f || (meanF > 1e-8f && f[p] / meanF < 0.65f) ||
                              (meanH > 1e-8f ? h[p] / meanH : 1.0f) < 0.65f;
            if (weak && !open) {
                g = p;
                open = true;
            } else if (!weak && open) {
                // The strict comparison keeps the earlier of two equally long runs. The end p is
                // exclusive, being the first phrase that is strong again.
                if (p - g > bestLength) {
                    bestLength = p - g;
                    bestStart = g;
                    bestEnd = p;
                }
                open = false;
            }
        }
        // A run still open when the loop ends is closed before the last phrase. With 8 phrases and
        // 4 to 6 weak, it runs from 4 to the exclusive end 7, a length of 3.
        if (open && phrases - 1 - g > bestLength) {
            bestLength = phrases - 1 - g;
            bestStart = g;
            bestEnd = phrases - 1;
        }

        bool split = false;
        // A single weak phrase is not a Breakdown; two, or about 16 bars, are the least. One split
        // is made per Drop, and the pieces are not searched again.
        if (bestLength > 1 && bestStart > 0) {
            // Both edges snap to the 8-bar grid. At 120 BPM, a Drop from 64 to 192 s with phrases
            // 3 and 4 weak gives a Breakdown from 112 to 144 s, leaving 24 bars of Drop on either
            // side.
            const float ds = RoundHalfAway(start[bestStart] / phraseSec) * phraseSec;
            const float dt = RoundHalfAway(start[bestEnd] / phraseSec) * phraseSec;
            // If either remaining Drop would fall short of the minimum, the section is kept whole
            // instead.
            if ((ds - s.startTime) / barSec >= static_cast<float>(rules.minDropBars) &&
                (s.endTime - dt) / barSec >= static_cast<float>(rules.minDropBars)) {
                // Head and tail are copies, so their energy and confidence values still describe
                // the undivided Drop. The Breakdown between them gets no measured energy.
                TrackSection head = s;
                head.endTime = ds;
                TrackSection breakdown;
                breakdown.startTime = ds;
                breakdown.endTime = dt;
                breakdown.type = kSectionBreakdown;
                breakdown.sectionNumber = 1;
                breakdown.startBar = TruncInt(ds / barSec) + 1;
                TrackSection tail = s;
                tail.startTime = dt;
                tail.startBar = TruncInt(dt / barSec) + 1;
                out.push_back(head);
                out.push_back(breakdown);
                out.push_back(tail);
                split = true;
                if (verbose)
                    Log(kLogInfo, "EnsembleV3 Phase2: Found hidden Breakdown in Drop " + std::to_string(TruncInt(bars)) +
                                      " bars [" + std::to_string(TruncInt(s.startTime / barSec)) + "-" +
                                      std::to_string(TruncInt(s.endTime / barSec)) + "] at bars " +
                                      std::to_string(TruncInt(ds / barSec)) + "-" + std::to_string(TruncInt(dt / barSec)));
            }
        }
        if (!split) out.push_back(s);
    }
    return out;
}

// The arithmetic both variants share; open() gives the audio of the variant, rate 0 means the
// rate the source reports.
void RunEnsembleV3(const std::function<std::unique_ptr<MonoWindows>()>& open, std::int32_t sampleRate,
                   bool fromBuffer, const std::vector<BandFluxFrame>& bands, float hop, float bpm, float duration,
                   std::vector<TrackSection>& sections, const SectionRules& rules, const std::atomic<bool>* cancel) {
    // Cleared before the first check, so an early return cannot leave sections from a previous run
    // in the caller's list.
    sections.clear();
    if (IsCancelRequested(cancel) || !IsSectionTempo(bpm) || !IsFeatureHop(hop) || !(duration > 0.0f) ||
        !std::isfinite(duration))
        return;
    const char* prefix = fromBuffer ? "[buffer] " : "";
    const bool verbose = !fromBuffer;
    const std::string component = std::string("EnsembleV3: ") + prefix;
    Log(kLogInfo, component + "Starting Combined Novelty analysis");
    const auto fallback = [&] { SectionDetector::DetectSectionsEnsemble(bands, hop, bpm, sections, rules); };

    const float beatSec = 60.0f / bpm;
    const float barSec = beatSec * 4.0f;
    // The beat count is known before any audio is read: above the bound the matrix alone would
    // outgrow a worker's memory, so the phrase grid labels the track instead.
    const float windowsPerBeat = 60.0f / bpm / hop;
    // At 120 BPM and a hop of 0.1 s a beat spans 5 windows, so an hour with 36000 band frames is
    // expected to give 7200 beats.
    const double expectedBeats = static_cast<double>(bands.size()) / windowsPerBeat;
    if (expectedBeats > static_cast<double>(kMaxSimilarityBeats)) {
        Log(kLogWarn, component + "Too many beats for the similarity matrix (" +
                          std::to_string(static_cast<long long>(expectedBeats)) + " > " +
                          std::to_string(kMaxSimilarityBeats) + "), falling back to phrase-based Ensemble");
        fallback();
        return;
    }

    WindowMagnitudes pass;
    {
        // The source lives in this block alone, so the audio is released before the similarity
        // matrix is built.
        const std::unique_ptr<MonoWindows> source = open();
        if (source && source->Valid()) {
            const std::int32_t rate = sampleRate > 0 ? sampleRate : source->SampleRate();
            pass = ComputeWindowMagnitudes(*source, rate, kWindowMs, !fromBuffer, true, true, cancel);
        }
    }
    // Must come before the test for empty frames: a cancelled pass would otherwise look like a
    // failed one and start the fallback.
    if (pass.cancelled || IsCancelRequested(cancel)) return;
    if (pass.frames.empty()) {
        Log(kLogWarn, component + "Failed to compute spectral features, falling back to phrase-based Ensemble");
        fallback();
        return;
    }
    Log(kLogDebug, std::string("SSM: ") + prefix + "Computed spectral features for " +
                       std::to_string(pass.frames.size()) + " windows");

    std::vector<SpectralFrame> joined = CombineSectionFeatures(bands, pass.frames);
    // The joined list holds its own copies, so the spectral frames are freed early. The flux in
    // pass is still needed further down.
    pass.frames = {};
    // Counted here rather than from the downsampled list, which hands back the windows
    // themselves when they make fewer than 2 beats.
    if (joined.empty() || TruncInt(static_cast<float>(joined.size()) / windowsPerBeat) < 16) {
        fallback();
        return;
    }
    const std::vector<SpectralFrame> beats = SSM::DownsampleToBeats(joined, hop, bpm);
    joined = {};
    const std::size_t nb = beats.size();
    std::vector<float> novelty;
    {
        // The matrix grows with the square of the beat count, so it is confined to this block and
        // freed once the novelty is taken.
        const std::vector<float> matrix = SSM::ComputeSimilarityMatrix(beats);
        novelty = SSM::ComputeNovelty(matrix, nb, kNoveltyKernels);
    }
    if (IsCancelRequested(cancel)) return;

    std::vector<float> flux = FluxToBeats(pass.flux, bpm, kWindowMs, component.c_str());
    // The flux has its own window count, and FluxToBeats may return its input unchanged, so its
    // length can differ from nb. Cutting or padding with zeros makes the indexing below valid.
    flux.resize(nb, 0.0f);
    std::vector<float> combined(nb);
    float riseMax = 0.0f;
    // Only increases count, since a section change is sought where the flux jumps up; falls become
    // 0, and beat 0 has no predecessor to rise from.
    for (std::size_t k = 1; k < nb; ++k) riseMax = std::max(riseMax, std::max(0.0f, flux[k] - flux[k - 1]));
    for (std::size_t k = 0; k < nb; ++k) {
        float rise = k == 0 ? 0.0f : std::max(0.0f, flux[k] - flux[k - 1]);
        if (riseMax > 1e-8f) rise /= riseMax;
        // Novelty carries 60% and the rise 40%: a novelty of 0.5 at the steepest rise gives 0.3 +
        // 0.4 = 0.7.
        combined[k] = 0.6f * novelty[k] + 0.4f * rise;
    }
    const auto [lo, hi] = std::minmax_element(combined.begin(), combined.end());
    const float minimum = *lo, range = *hi - *lo;
    // Stretched to 0..1 before the boundary search. A flat curve is left as it is, because its
    // range would be a division by almost zero.
    if (range > 1e-8f)
        for (float& v : combined) v = (v - minimum) / range;
    if (verbose) Log(kLogInfo, "EnsembleV3: Combined novelty computed (" + std::to_string(nb) + " beats)");

    const std::vector<float> boundaries = SSM::DetectBoundaries(combined, beatSec, barSec, duration);
    // The last chance to stop: sections is still empty here and is filled in the next statement.
    if (IsCancelRequested(cancel)) return;
    sections = LabelSegments(bands, hop, bpm, boundaries, rules, verbose, prefix);
}

}  // namespace

// Averages the flux windows of each beat and scales the result so that its largest value is 1.
// With an unusable tempo or window length, or fewer than 2 beats, it returns the windows
// themselves, so a caller that needs one value per beat must check the length.
std::vector<float> FluxToBeats(const std::vector<float>& windowFlux, float bpm, std::int32_t windowMs,
                               const char* prefix) {
    if (!IsSectionTempo(bpm) || windowMs <= 0) return windowFlux;
    // Usually not a whole number: 128 BPM with 100 ms windows gives 4.6875 windows per beat. The
    // edges are therefore computed from the beat number rather than by adding a rounded step,
    // which would drift over a long track.
    const float perBeat = (60.0f / bpm) / (static_cast<float>(windowMs) / 1000.0f);
    const std::int32_t beats = TruncInt(static_cast<float>(windowFlux.size()) / perBeat);
    if (beats < 2) return windowFlux;
    std::vector<float> out(static_cast<std::size_t>(beats), 0.0f);
    for (std::int32_t i = 0; i < beats; ++i) {
        const std::size_t from = WindowIndex(static_cast<float>(i) * perBeat, windowFlux.size());
        // The end uses the formula of the next beat's start, so neighbouring beats neither share
        // nor skip a window.
        const std::size_t to = WindowIndex(static_cast<float>(i + 1) * perBeat, windowFlux.size());
        float sum = 0.0f;
        for (std::size_t k = from; k < to; ++k) sum += windowFlux[k];
        out[static_cast<std::size_t>(i)] = to > from ? sum / static_cast<float>(to - from) : 0.0f;
    }
    const float maximum = *std::max_element(out.begin(), out.end());
    // Silence stays at zero instead of being divided by nothing.
    if (maximum > 1e-8f)
        for (float& v : out) v /= maximum;
    Log(kLogInfo, std::string(prefix) + "Computed full spectral flux (" + std::to_string(beats) +
                      " beats, log-compressed + HWR)");
    return out;
}

std::vector<SpectralFrame> CombineSectionFeatures(const std::vector<BandFluxFrame>& bands,
                                                  const std::vector<SpectralFrame>& spectral) {
    // The two lists may differ in length; windows without a partner at the end are dropped.
    const std::size_t n = std::min(bands.size(), spectral.size());
    std::vector<SpectralFrame> out(n);
    if (n == 0) return out;
    for (std::size_t k = 0; k < n; ++k) {
        const BandFluxFrame& b = bands[k];
        SpectralFrame& v = out[k];
        // The whole spectral frame is copied first and its first seven entries are then
        // overwritten with band values. In the reverse order the band values would be lost.
        v = spectral[k];
        v[0] = b.lowRms;
        v[1] = b.lowMidRms;
        v[2] = b.midRms;
        v[3] = b.highRms;
        v[4] = b.lowFlux;
        v[5] = b.midFlux;
        v[6] = b.highFlux;
    }
    // In double, so that a constant dimension has a mean equal to its value and z-scores of 0
    // (a float mean a little off would be divided by 1e-8 into large values).
    for (std::size_t d = 0; d < kSectionFeatureDims; ++d) {
        double sum = 0.0;
        for (const SpectralFrame& v : out) sum += v[d];
        const double mean = sum / static_cast<double>(n);
        double squares = 0.0;
        for (const SpectralFrame& v : out) squares += (v[d] - mean) * (v[d] - mean);
        // Each dimension is brought to mean 0 and spread 1, so that loud or large-valued ones do
        // not dominate the similarity. The values 2 and 4 have mean 3 and spread 1 and become -1
        // and 1. The small addend keeps a constant dimension from dividing by zero.
        const double spread = std::sqrt(squares / static_cast<double>(n)) + 1e-8;
        for (SpectralFrame& v : out) v[d] = static_cast<float>((v[d] - mean) / spread);
    }
    return out;
}

// An empty result stands for an invalid source or a cancelled run; the caller cannot tell which
// from the return value.
std::vector<float> ComputeFullSpectralFlux(const AnalysisAudioBuffer& audio, float bpm, std::int32_t windowMs,
                                           const std::atomic<bool>* cancel) {
    MonoWindows source(audio);
    if (!source.Valid()) return {};
    const WindowMagnitudes pass = ComputeWindowMagnitudes(source, source.SampleRate(), windowMs, false, false, true, cancel);
    if (pass.cancelled) return {};
    return FluxToBeats(pass.flux, bpm, windowMs, "EnsembleV3: [buffer] ");
}

std::vector<float> ComputeFullSpectralFlux(const std::string& path, float bpm, std::int32_t windowMs,
                                           const std::atomic<bool>* cancel) {
    // Asked before the source is built, so a cancelled run does not open the file.
    if (IsCancelRequested(cancel)) return {};
    MonoWindows source(path);
    if (!source.Valid()) return {};
    const WindowMagnitudes pass = ComputeWindowMagnitudes(source, source.SampleRate(), windowMs, true, false, true, cancel);
    if (pass.cancelled) return {};
    return FluxToBeats(pass.flux, bpm, windowMs, "EnsembleV3: ");
}

// Two-means clustering of the scores, starting from the centres that ScoreSplit is created with.
// The threshold lies midway between the final centres: 0.2 and 0.3 against 0.8 and 0.9 give
// centres 0.25 and 0.85 and a threshold of 0.55.
ScoreSplit SplitScores(const std::vector<float>& scores) {
    ScoreSplit split;
    // A fixed number of rounds bounds the work without a convergence test; rounds after the groups
    // have settled change nothing.
    for (int iteration = 0; iteration < 10; ++iteration) {
        float lowSum = 0.0f, highSum = 0.0f;
        std::size_t lowCount = 0, highCount = 0;
        for (const float s : scores) {
            // A score equally far from both centres goes to the high group.
            if (std::fabs(s - split.high) <= std::fabs(s - split.low)) {
                highSum += s;
                ++highCount;
            } else {
                lowSum += s;
                ++lowCount;
            }
        }
        // A group without members keeps its former centre, which avoids a division by zero when
        // the scores all lie on one side.
        if (lowCount > 0) split.low = lowSum / static_cast<float>(lowCount);
        if (highCount > 0) split.high = highSum / static_cast<float>(highCount);
    }
    split.threshold = (split.high + split.low) / 2.0f;
    return split;
}

// Boundaries are times in seconds in ascending order; n of them enclose n - 1 segments, so fewer
// than two give no sections.
std::vector<TrackSection> LabelSegments(const std::vector<BandFluxFrame>& bands, float hop, float bpm,
                                        const std::vector<float>& boundaries, const SectionRules& rules,
                                        bool verbose, const char* prefix) {
    std::vector<TrackSection> sections;
    if (!IsSectionTempo(bpm) || !IsFeatureHop(hop) || boundaries.size() < 2) return sections;
    const std::size_t count = bands.size();
    const float barSec = 60.0f / bpm * 4.0f;
    // Windows in 8 bars: about 160 at 120 BPM with a hop of 0.1 s. At least 1, because
    // SplitHiddenBreakdowns divides by it.
    const std::size_t w8 = static_cast<std::size_t>(std::max(1, TruncInt(8.0f * barSec / hop)));

    const std::size_t segments = boundaries.size() - 1;
    std::vector<SegmentStats> stats(segments);
    SegmentStats maxima;
    for (std::size_t k = 0; k < segments; ++k) {
        const std::size_t from = WindowIndex(boundaries[k] / hop, count);
        const std::size_t to = WindowIndex(boundaries[k + 1] / hop, count);
        SegmentStats& s = stats[k];
        // A segment too short to cover a window keeps zero statistics and so gets the score 0.
        if (to > from) {
            for (std::size_t i = from; i < to; ++i) {
                s.bass += bands[i].lowRms + bands[i].lowMidRms;
                s.high += bands[i].highRms;
                s.flux += bands[i].totalFlux;
                s.energy += bands[i].totalRms;
            }
            const auto n = static_cast<float>(to - from);
            s.bass /= n;
            s.high /= n;
            s.flux /= n;
            s.energy /= n;
        }
        maxima.bass = std::max(maxima.bass, s.bass);
        maxima.high = std::max(maxima.high, s.high);
        maxima.flux = std::max(maxima.flux, s.flux);
        maxima.energy = std::max(maxima.energy, s.energy);
    }
    // Scores are relative to the strongest segment of this track, so a quietly mastered track is
    // judged like a loud one.
    const float bassDiv = Divisor(maxima.bass), highDiv = Divisor(maxima.high);
    const float fluxDiv = Divisor(maxima.flux), energyDiv = Divisor(maxima.energy);
    std::vector<float> scores(segments);
    for (std::size_t k = 0; k < segments; ++k)
        scores[k] = 0.35f * stats[k].bass / bassDiv + 0.30f * stats[k].high / highDiv +
                    0.20f * stats[k].flux / fluxDiv + 0.15f * stats[k].energy / energyDiv;
    const ScoreSplit split = SplitScores(scores);
    if (verbose)
        Log(kLogInfo, "EnsembleV3: K-means threshold=" + FormatFixed(split.threshold) + " (LOW=" +
                          FormatFixed(split.low) + ", HIGH=" + FormatFixed(split.high) + ")");

    // Phase 1: the first Drop needs a high score, enough bars of intro before it and flux.
    bool dropSeen = false;
    sections.reserve(segments);
    for (std::size_t k = 0; k < segments; ++k) {
        const float start = boundaries[k], end = boundaries[k + 1];
        const std::int32_t startBar = TruncInt(start / barSec) + 1;
        const float nf = stats[k].flux / fluxDiv;
        // Until the first Drop is found a segment is Intro, whatever its score; a track without a
        // qualifying segment is Intro throughout.
        std::int32_t type = kSectionIntro;
        if (!dropSeen) {
            // The minimum Drop length also serves as the minimum intro. The 0.1 bar of slack
            // admits a boundary that rounding has put just short of the bar line.
            if (scores[k] >= split.threshold && start / barSec >= static_cast<float>(rules.minDropBars) - 0.1f &&
                nf > rules.fluxThreshold) {
                type = kSectionDrop;
                dropSeen = true;
                if (verbose) {
                    const float contrast = k >= 1 && scores[k - 1] > 1e-8f ? scores[k] / scores[k - 1] : 1.0f;
                    Log(kLogInfo, "EnsembleV3: First Drop at segment " + std::to_string(k) + " (bar " +
                                      std::to_string(startBar) + "), energy=" + FormatFixed(scores[k]) +
                                      ", contrast=" + FormatFixed(contrast) + ", flux=" + FormatFixed(nf));
                }
            }
        } else {
            // Once a Drop has been seen, a low score or low flux alone makes a Breakdown, and
            // Intro no longer occurs. Flux exactly at the threshold continues a Drop here but
            // cannot start the first one.
            type = scores[k] < split.threshold || nf < rules.fluxThreshold ? kSectionBreakdown : kSectionDrop;
        }
        TrackSection s;
        s.startTime = start;
        s.endTime = end;
        s.type = type;
        // Sections leave this function with number 1, and neighbours of the same type are not
        // merged here.
        s.sectionNumber = 1;
        s.startBar = startBar;
        s.confidence = 0.0f;
        // Measured over the original segment and not recomputed when the later phases move its
        // edges.
        s.avgEnergy = stats[k].energy;
        s.avgSubBass = stats[k].bass;
        sections.push_back(s);
        if (verbose)
            Log(kLogDebug, "EnsembleV3: Segment " + std::to_string(k) + " [" + std::to_string(TruncInt(start / barSec)) +
                               "-" + std::to_string(TruncInt(end / barSec)) + " bars] e=" + FormatFixed(scores[k]) +
                               " bass=" + FormatFixed(stats[k].bass / bassDiv) + " high=" +
                               FormatFixed(stats[k].high / highDiv) + " -> " + SectionTypeName(type));
    }
    if (verbose)
        Log(kLogInfo, "EnsembleV3: Phase 1 done, " + std::to_string(sections.size()) + " coarse sections");

    // Starts are moved before the split, so the search for weak phrases begins at the corrected
    // start and a dim entry is not taken for a hidden Breakdown.
    DelayDropStarts(sections, bands, hop, barSec, w8, rules, verbose);
    sections = SplitHiddenBreakdowns(sections, bands, hop, barSec, w8, rules, verbose);
    Log(kLogInfo, std::string("EnsembleV3: ") + prefix + "Phase 2 done, " + std::to_string(sections.size()) +
                      " sections after phrase refinement");
    return sections;
}

void EnsembleV3(const AnalysisAudioBuffer& audio, const std::vector<BandFluxFrame>& bands, float hop, float bpm,
                float duration, std::vector<TrackSection>& sections, const SectionRules& rules,
                const std::atomic<bool>* cancel) {
    RunEnsembleV3([&audio] { return std::make_unique<MonoWindows>(audio); }, 0, true, bands, hop, bpm, duration,
                  sections, rules, cancel);
}

void EnsembleV3(const std::string& path, const std::vector<BandFluxFrame>& bands, float hop, float bpm,
                float duration, std::int32_t sampleRate, std::vector<TrackSection>& sections,
                const SectionRules& rules, const std::atomic<bool>* cancel) {
    // A negative rate is raised to 0, which selects the rate the source reports. The lambda holds
    // the path by reference, which is enough because it is called before this function returns.
    RunEnsembleV3([&path] { return std::make_unique<MonoWindows>(path); }, std::max(0, sampleRate), false, bands, hop,
                  bpm, duration, sections, rules, cancel);
}

}  // namespace qrtn
