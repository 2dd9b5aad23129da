/*
 * Labels a track's sections from per-window band levels and flux, working on averages over 8-bar
 * phrases. Frames are averaged into phrases, the phrase values are scaled by track peaks,
 * thresholds are derived from their spread, and each phrase is then judged against those
 * thresholds and the phrases just before it. The labelling depends on order: until a first Drop is
 * found a phrase can only be Intro or that Drop, and afterwards only Drop or Breakdown. Runs of
 * one label become sections, which are snapped to the 8-bar grid and numbered last.
 */
#include <algorithm>
#include <cmath>

#include "analysis/SectionDetector.h"
#include "analysis/SectionMath.h"
#include "core/Log.h"
#include "core/Text.h"

namespace qrtn {

namespace {

// The level and flux fields hold sums while frames are being added and means once divided by the
// frame count; start and end are seconds from the first frame.
struct PhraseStats {
    float start = 0.0f;
    float end = 0.0f;
    float lowRms = 0.0f;
    float highRms = 0.0f;
    float totalRms = 0.0f;
    float lowFlux = 0.0f;
    float midFlux = 0.0f;
    float highFlux = 0.0f;
    float totalFlux = 0.0f;
    std::int32_t type = kSectionIntro;
};

}  // namespace

void SectionDetector::DetectSectionsEnsemble(const std::vector<BandFluxFrame>& frames, float hop, float bpm,
                                             std::vector<TrackSection>& sections, const SectionRules& rules) {
    sections.clear();
    if (frames.empty() || !IsSectionTempo(bpm) || !IsFeatureHop(hop)) return;

    const float barSec = 240.0f / bpm;
    const std::size_t count = frames.size();
    const float perPhrase = barSec * 8.0f / hop;
    // At 120 bpm a bar lasts 2 s, so 8 bars at a 0.1 s hop make 160 frames. The size is compared
    // as a float before conversion, so a very slow tempo gives one phrase spanning the track
    // instead of an oversized integer.
    const std::size_t w =
        perPhrase >= static_cast<float>(count) ? count : static_cast<std::size_t>(std::max(1, TruncInt(perPhrase)));

    std::vector<PhraseStats> phrases;
    phrases.reserve((count + w - 1) / w);
    // The 0.001 floors keep the later divisions defined for a silent track. The peaks are those of
    // single frames, so a phrase mean usually scales to less than 1.
    float maxLow = 0.001f, maxTot = 0.001f, maxHigh = 0.001f;
    for (const BandFluxFrame& f : frames) {
        maxLow = std::max(maxLow, f.lowRms);
        maxTot = std::max(maxTot, f.totalRms);
        maxHigh = std::max(maxHigh, f.highRms);
    }
    for (std::size_t i0 = 0; i0 < count; i0 += w) {
        const std::size_t i1 = std::min(count, i0 + w);
        PhraseStats p;
        p.start = static_cast<float>(i0) * hop;
        p.end = static_cast<float>(i1) * hop;
        for (std::size_t i = i0; i < i1; ++i) {
            p.lowRms += frames[i].lowRms;
            p.highRms += frames[i].highRms;
            p.totalRms += frames[i].totalRms;
            p.lowFlux += frames[i].lowFlux;
            p.midFlux += frames[i].midFlux;
            p.highFlux += frames[i].highFlux;
            p.totalFlux += frames[i].totalFlux;
        }
        // The last phrase may be short and is averaged over its own frames, which keeps it
        // comparable with full ones.
        const auto n = static_cast<float>(i1 - i0);
        for (float* v : {&p.lowRms, &p.highRms, &p.totalRms, &p.lowFlux, &p.midFlux, &p.highFlux, &p.totalFlux})
            *v /= n;
        phrases.push_back(p);
    }
    Log(kLogInfo, "SectionDetector: Using Ensemble algorithm");

    const std::size_t phraseCount = phrases.size();
    std::vector<float> E(phraseCount), H(phraseCount), B(phraseCount), F(phraseCount);
    float maxF = 0.001f;
    for (std::size_t i = 0; i < phraseCount; ++i) {
        E[i] = phrases[i].totalRms / maxTot;
        H[i] = phrases[i].highRms / maxHigh;
        B[i] = phrases[i].lowRms / maxLow;
        F[i] = phrases[i].totalFlux;
        maxF = std::max(maxF, F[i]);
    }
    // Smallest value above a floor (1 when none), largest value (0 when none).
    const auto range = [](const std::vector<float>& v, float floor, float& lo, float& hi) {
        bool any = false;
        lo = 1.0f;
        hi = 0.0f;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (v[i] > floor) {
                lo = any ? std::min(lo, v[i]) : v[i];
                any = true;
            }
            hi = i == 0 ? v[i] : std::max(hi, v[i]);
        }
    };
    float eMin, eMax, hMin, hMax;
    // Near-silent phrases are kept out of the minimum so that they do not pull the thresholds
    // down. With eMin 0.2 and eMax 0.8, mid is 0.5 and dropTh is 0.5 + 0.3 * 0.3 = 0.59.
    range(E, 0.1f, eMin, eMax);
    range(H, 0.05f, hMin, hMax);
    const float mid = (eMin + eMax) / 2.0f;
    const float dropTh = mid + (eMax - mid) * 0.3f;
    const float midHigh = (hMin + hMax) / 2.0f;
    Log(kLogInfo, "ADAPTIVE: energy range [" + FormatFixed(eMin) + " - " + FormatFixed(eMax) + "], mid=" +
                      FormatFixed(mid) + ", dropTh=" + FormatFixed(dropTh));
    Log(kLogInfo, "ADAPTIVE: high range [" + FormatFixed(hMin) + " - " + FormatFixed(hMax) + "], midHigh=" +
                      FormatFixed(midHigh));

    bool dropSeen = false;
    for (std::size_t i = 0; i < phraseCount; ++i) {
        const float e = E[i], h = H[i], b = B[i], f = F[i], fn = F[i] / maxF;
        // The reference is the mean of up to four preceding phrases, whatever their labels. Phrase
        // 0 has none, so recent stays false, which avoids dividing by zero and switches off the
        // relative tests.
        const std::size_t from = i >= 4 ? i - 4 : 0;
        const auto n = static_cast<float>(i - from);
        float prevE = 0.0f, prevH = 0.0f, prevB = 0.0f, prevF = 0.0f;
        for (std::size_t k = from; k < i; ++k) {
            prevE += E[k];
            prevH += H[k];
            prevB += B[k];
            prevF += F[k];
        }
        const bool recent = i > from;
        if (recent) {
            prevE /= n;
            prevH /= n;
            prevB /= n;
            prevF /= n;
        }
        std::int32_t type = kSectionIntro;
        if (!dropSeen) {
            // Strong flux alone does not open the first Drop; the phrase must also be loud for
            // this track. With eMax 0.8 its energy has to exceed 0.6.
            if (fn > rules.fluxThreshold && e > 0.4f && e > 0.75f * eMax) {
                type = kSectionDrop;
                dropSeen = true;
            }
        } else {
            const bool hint = (recent && f < 0.6f * prevF) || fn < 0.4f;
            const bool weak = (recent && e < 0.85f * prevE) || (recent && h < 0.75f * prevH && h < 0.8f * midHigh) ||
                              (recent && e < 0.85f * prevE && b < 0.7f * prevB) || (e < mid && h < midHigh) ||
                              (recent && h < 0.75f * prevH && h < hMin + (midHigh - hMin) * 0.3f);
            // Low or falling flux is enough to make a candidate, while weak energy or highs also
            // need modest flux or highs below the middle of their range.
            const bool candidate = hint || (weak && (fn < 0.5f || h < midHigh));
            // A candidate still stays a Drop when both energy and highs hold up. With dropTh 0.59
            // and midHigh 0.5, e 0.65 with h 0.45 remains a Drop, but h 0.40 falls below 0.425 and
            // gives a Breakdown.
            type = candidate && (e < dropTh || h < 0.85f * midHigh) ? kSectionBreakdown : kSectionDrop;
        }
        phrases[i].type = type;
        Log(kLogDebug, "Phrase " + std::to_string(i) + ": E=" + FormatFixed(e) + " H=" + FormatFixed(h) +
                           " F=" + FormatFixed(f) + " -> " + SectionTypeName(type));
    }

    for (const PhraseStats& p : phrases) {
        if (!sections.empty() && sections.back().type == p.type) {
            // Halving at each step weights later phrases more: energies 0.2, 0.4 and 0.8 give 0.3
            // and then 0.55, not their mean of 0.47.
            TrackSection& last = sections.back();
            last.endTime = p.end;
            // A running halving, as the stored sections have always carried it.
            last.avgEnergy = (last.avgEnergy + p.totalRms) / 2.0f;
            last.avgSubBass = (last.avgSubBass + p.lowRms) / 2.0f;
            continue;
        }
        TrackSection s;
        s.startTime = p.start;
        s.endTime = p.end;
        s.type = p.type;
        s.sectionNumber = 1;
        s.startBar = TruncInt(p.start / barSec) + 1;
        s.confidence = 0.8f;
        s.avgEnergy = p.totalRms;
        s.avgSubBass = p.lowRms;
        sections.push_back(s);
    }

    for (TrackSection& s : sections) {
        // Whole-frame phrases drift from the musical grid: at 126 bpm 8 bars last 15.238 s but 152
        // frames cover 15.2 s. Rounding to the nearest phrase line removes that, and neighbours
        // stay contiguous because their shared boundary rounds the same way.
        const float q = RoundHalfAway(s.startTime / barSec * 0.125f);
        s.startTime = q * 8.0f * barSec;
        s.startBar = TruncInt(q) * 8 + 1;
        s.endTime = RoundHalfAway(s.endTime / barSec * 0.125f) * 8.0f * barSec;
    }
    // A short final phrase can round to zero length. It is removed before numbering, so the
    // counters below run without gaps.
    std::erase_if(sections, [](const TrackSection& s) { return s.startTime >= s.endTime; });

    std::int32_t drops = 0, breakdowns = 0;
    for (TrackSection& s : sections) {
        if (s.type == kSectionDrop) s.sectionNumber = ++drops;
        if (s.type == kSectionBreakdown) s.sectionNumber = ++breakdowns;
    }
    Log(kLogInfo, "SectionDetector: Detected " + std::to_string(sections.size()) + " sections");
}

}  // namespace qrtn
