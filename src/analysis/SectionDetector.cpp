// The section stage's entry points: features, algorithm, block energies, rules, names.
#include "analysis/SectionDetector.h"

#include <algorithm>
#include <cmath>

#include "analysis/CancelFlag.h"
#include "analysis/EnsembleV3.h"
#include "analysis/SectionMath.h"
#include "audio/files/AudioFileReader.h"
#include "core/Log.h"
#include "core/Text.h"

namespace qrtn {

namespace {

// Both constants describe the same window, in milliseconds for computing the features and in
// seconds for reading them back as time, so they must change together.
constexpr std::int32_t kWindowMs = 100;
constexpr float kHop = 0.1f;

// Steps shared by both entry points once the raw sections exist.
bool FinishSections(std::vector<TrackSection>& raw, const std::vector<BandFluxFrame>& features, TrackAnalysis& analysis,
                    float bpm, float duration, const SectionRules& rules, const char* sectionTag) {
    const float bar = 240.0f / bpm;
    const std::vector<float> blocks = SectionDetector::BlockEnergies(features, kHop, bpm);
    // The work is done on a copy that replaces the stored list only at the end. Sections already
    // present are kept in front of the raw ones and go through the rules with them.
    std::vector<TrackSection> list = analysis.sections.get();
    list.insert(list.end(), raw.begin(), raw.end());
    // The block length passed here has to match the 4 bars that BlockEnergies averages over, since
    // the rules use it to find the block for a given time. Naming follows because it uses the
    // numbers the rules assign.
    SectionDetector::PostProcess(list, blocks, 4.0f * bar, bar, duration, analysis.firstBeatTime, rules);
    for (TrackSection& s : list) {
        NameSection(s);
        const std::string name = s.type == kSectionIntro ? std::string("Intro")
                                 : (s.type == kSectionDrop || s.type == kSectionBreakdown) ? std::string(s.name.data())
                                                                                             : std::string("Unknown");
        Log(kLogInfo, std::string(sectionTag) + name + " " + std::to_string(s.sectionNumber) + " [" +
                          FormatFixed(s.startTime) + "s - " + FormatFixed(s.endTime) + "s] bar " +
                          std::to_string(s.startBar));
    }
    // Read before the move below, after which the list's content can no longer be relied on.
    const bool any = !list.empty();
    analysis.sections = std::move(list);
    return any;
}

}  // namespace

std::vector<float> SectionDetector::BlockEnergies(const std::vector<BandFluxFrame>& frames, float hop, float bpm) {
    std::vector<float> blocks;
    if (frames.empty() || !IsSectionTempo(bpm) || !IsFeatureHop(hop)) return blocks;
    const float block = 4.0f * (240.0f / bpm);
    // At 120 bpm 4 bars last 8 s, which is 80 windows of 0.1 s; 200 windows then make three
    // blocks, the last averaging 40.
    const std::size_t w = static_cast<std::size_t>(std::max(1, TruncInt(block / hop)));
    const std::size_t count = (frames.size() + w - 1) / w;
    blocks.reserve(count);
    for (std::size_t b = 0; b < count; ++b) {
        const std::size_t end = std::min((b + 1) * w, frames.size());
        double sum = 0.0;
        for (std::size_t i = b * w; i < end; ++i) sum += frames[i].totalRms;
        blocks.push_back(static_cast<float>(sum / static_cast<double>(end - b * w)));
    }
    // There is at least one block here because empty input returned earlier, so the iterator can
    // be dereferenced. A near-silent track keeps its raw means instead of having noise scaled up
    // to 1.
    const float loudest = *std::max_element(blocks.begin(), blocks.end());
    if (loudest > 0.001f)
        for (float& v : blocks) v /= loudest;
    return blocks;
}

bool SectionDetector::DetectFromBuffer(const AnalysisAudioBuffer& audio, TrackAnalysis& analysis, float bpm,
                                       const GenreProfile& profile, const std::atomic<bool>* cancel) {
    const SectionRules rules = MakeSectionRules(profile);
    if (!audio.IsValid() || !IsSectionTempo(bpm)) return false;
    if (IsCancelRequested(cancel)) return false;
    const float duration = audio.Duration();
    const std::vector<BandFluxFrame> features = CalculateBandEnergy(audio, kWindowMs, cancel);
    // Cancellation is tested before emptiness, because a cancelled feature run also returns an
    // empty list and would otherwise be logged as a failure.
    if (IsCancelRequested(cancel)) return false;
    if (features.empty()) {
        Log(kLogWarn, "SectionDetector: [buffer] Failed to calculate band energy");
        return false;
    }
    Log(kLogInfo, "SectionDetector: [buffer] Ensemble v3 (profile=" + profile.id + ")");
    std::vector<TrackSection> raw;
    EnsembleV3(audio, features, kHop, bpm, duration, raw, rules, cancel);
    // Whatever raw holds after a cancelled run is dropped here, before anything is written to the
    // analysis.
    if (IsCancelRequested(cancel)) return false;
    return FinishSections(raw, features, analysis, bpm, duration, rules, "Section [buffer]: ");
}

bool SectionDetector::DetectFromFile(const std::string& path, TrackAnalysis& analysis, float bpm,
                                     const GenreProfile& profile, const std::atomic<bool>* cancel) {
    const SectionRules rules = MakeSectionRules(profile);
    if (!IsSectionTempo(bpm)) return false;
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    std::uint64_t frames = 0;
    // Zero frames or a non-positive rate stop here, which also protects the division that gives
    // the duration.
    if (!GetFileInfo(path, sampleRate, channels, frames) || frames == 0 || sampleRate <= 0) return false;
    if (IsCancelRequested(cancel)) return false;
    // Divided in double because a float holds whole numbers exactly only up to 16,777,216, about
    // 380 s of frames at 44.1 kHz.
    const float duration = static_cast<float>(static_cast<double>(frames) / sampleRate);
    const std::vector<BandFluxFrame> features = CalculateBandEnergy(path, kWindowMs, cancel);
    if (IsCancelRequested(cancel)) return false;
    if (features.empty()) {
        Log(kLogWarn, "SectionDetector: Failed to calculate band energy");
        return false;
    }
    Log(kLogInfo, "SectionDetector: Using Ensemble v3 (profile=" + profile.id + ")");
    std::vector<TrackSection> raw;
    // Takes the path instead of decoded audio, along with the sample rate read above; from here on
    // the steps match those of the buffer form.
    EnsembleV3(path, features, kHop, bpm, duration, sampleRate, raw, rules, cancel);
    if (IsCancelRequested(cancel)) return false;
    return FinishSections(raw, features, analysis, bpm, duration, rules, "Section: ");
}

}  // namespace qrtn
