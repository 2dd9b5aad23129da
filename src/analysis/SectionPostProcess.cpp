// The ordered section rules and the small fix-up for stored sections.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "analysis/SectionDetector.h"
#include "analysis/SectionMath.h"
#include "core/Log.h"
#include "core/Text.h"

namespace qrtn {

namespace {

constexpr float kEdge = 0.1f;  // seconds a boundary may sit off the track's ends
constexpr std::int32_t kMaxDropBars = 128;
constexpr double kBarLineAllowance = 1e-3;  // bars

// Length in whole bars, rounded, so a section of 15.6 bars counts as 16 against the limits below.
// bar must not be 0; a NaN length becomes 0 through TruncInt.
std::int32_t Bars(const TrackSection& s, float bar) {
    return TruncInt(std::round(static_cast<double>(s.endTime - s.startTime) / bar));
}

TrackSection Made(float start, float end, std::int32_t type) {
    TrackSection s;
    s.startTime = start;
    s.endTime = end;
    s.type = type;
    return s;
}

std::string Num(std::int32_t v) { return std::to_string(v); }
std::string Sec(float v) { return FormatFixed(v); }

void Rule(int level, const std::string& text) { Log(level, "RULE: " + text); }

std::size_t CountType(const std::vector<TrackSection>& s, std::int32_t type) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [&](const TrackSection& x) { return x.type == type; }));
}

bool HasType(const std::vector<TrackSection>& s, std::int32_t type) { return CountType(s, type) > 0; }

// Every section of the type beyond the first `allowed` is folded into the nearest earlier one
// of its type (or, without one, handed to the next section).
void FoldExcess(std::vector<TrackSection>& s, std::int32_t type, std::int32_t allowed) {
    std::int32_t seen = 0;
    for (std::size_t i = 0; i < s.size();) {
        if (s[i].type != type || ++seen <= allowed) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j > 0 && s[j - 1].type != type) --j;
        if (j > 0) {
            // The sections between the two stay in the list, now overlapped by the longer one;
            // step 26 drops a section that still starts before the end of its predecessor.
            s[j - 1].endTime = s[i].endTime;
        } else if (i + 1 < s.size()) {
            s[i + 1].startTime = s[i].startTime;
        } else {
            // A last section with no earlier one of its type has no neighbour to take its time and
            // stays, so folding cannot empty the list.
            ++i;
            continue;
        }
        s.erase(s.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

}  // namespace

// Moves time to the nearest line of a grid with one line every 8 bars from origin. With 2 s bars
// and origin 0, 37 s is 2.31 phrases and goes to 32 s, while the half-way 40 s goes up to 48 s.
float SnapToPhrase(float time, float barLength, float origin) {
    const double phrase = 8.0 * barLength;
    const double k = std::round((static_cast<double>(time) - origin) / phrase);
    return static_cast<float>(origin + k * phrase);
}

// The centre's own block is the starting best and only a strictly lower energy replaces it. With
// 0.5 s blocks, a centre of 100 s and a half width of 3 s, blocks 194 to 206 are searched. An
// empty list returns the centre's index, so the answer can lie outside the list.
std::int32_t FindQuietestBlock(const std::vector<float>& blockEnergies, float centre, float blockLength,
                               float halfWidth) {
    const std::int32_t c = TruncInt(static_cast<double>(centre) / blockLength);
    const std::int32_t r = TruncInt(static_cast<double>(halfWidth) / blockLength);
    const std::int64_t count = static_cast<std::int64_t>(blockEnergies.size());
    // The sums are made in 64 bits because c and r may both sit at the int limit after saturating.
    const std::int64_t lo = std::max<std::int64_t>(0, static_cast<std::int64_t>(c) - r);
    const std::int64_t hi = std::min<std::int64_t>(static_cast<std::int64_t>(c) + r, count - 1);
    float best = (c >= 0 && c < count) ? blockEnergies[static_cast<std::size_t>(c)] : 1.0f;
    std::int32_t answer = c;
    for (std::int64_t i = lo; i <= hi; ++i) {
        if (blockEnergies[static_cast<std::size_t>(i)] < best) {
            best = blockEnergies[static_cast<std::size_t>(i)];
            answer = static_cast<std::int32_t>(i);
        }
    }
    return answer;
}

// The earlier section survives with its own start and fields and takes the later one's end. The
// index stays put after an erase, so a run of three collapses into one.
void MergeAdjacentSameType(std::vector<TrackSection>& sections) {
    for (std::size_t i = 1; i < sections.size();) {
        if (sections[i].type == sections[i - 1].type) {
            sections[i - 1].endTime = sections[i].endTime;
            sections.erase(sections.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

// sectionNumber has to be set before this is called. An Intro keeps whatever name it holds.
void NameSection(TrackSection& section) {
    const char* format = section.type == kSectionDrop ? "Drop %d" : section.type == kSectionBreakdown ? "Brkdwn %d" : nullptr;
    if (format == nullptr) return;
    // snprintf stops at the array's end, so even the largest number keeps the terminator.
    std::snprintf(section.name.data(), section.name.size(), format, static_cast<int>(section.sectionNumber));
}

// Applies the rules to s in place as an ordered chain; the merges recur because a changed type can
// put two equal types side by side. The sections must come in time order, since gaps and merges
// look only at neighbours. Numbering waits until no section will be added, removed or retyped.
void SectionDetector::PostProcess(std::vector<TrackSection>& s, const std::vector<float>& blocks, float block,
                                  float bar, float duration, float origin, const SectionRules& rules) {
    if (s.empty()) return;
    // bar and block are divisors further down, and the negated tests also turn away NaN. A refused
    // call leaves the sections as they were.
    if (!(bar > 0.0f) || !std::isfinite(bar) || !(block > 0.0f) || !std::isfinite(block) || !(duration > 0.0f) ||
        !std::isfinite(duration) || !std::isfinite(origin)) {
        Log(kLogWarn, "SectionDetector: Post-processing refused (bar=" + Sec(bar) + " duration=" + Sec(duration) + ")");
        return;
    }
    // 1
    Log(kLogInfo, "SectionDetector: Post-processing " + std::to_string(s.size()) + " sections with STRICT D&B rules");
    // 2 forward gaps
    for (std::size_t i = 1; i < s.size(); ++i)
        if (s[i].startTime - s[i - 1].endTime > 0.001f) s[i - 1].endTime = s[i].startTime;
    // 3, 4 track ends
    if (s.back().endTime < duration - kEdge) s.back().endTime = duration;
    if (s.front().startTime > kEdge) s.front().startTime = 0.0f;
    // 5
    MergeAdjacentSameType(s);
    // 6 phrase snap
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The track's start is passed over because a grid with its origin off 0 would move it:
        // with an origin of 1 s and 2 s bars, 0 would snap to 1 s.
        if (s[i].startTime > kEdge) s[i].startTime = SnapToPhrase(s[i].startTime, bar, origin);
        if (i + 1 < s.size()) {
            // One snapped value serves both sides of a boundary, so they cannot drift apart. Two
            // boundaries landing on the same line leave a section of length 0 for the later steps.
            s[i].endTime = SnapToPhrase(s[i].endTime, bar, origin);
            s[i + 1].startTime = s[i].endTime;
        }
    }
    // 7 intro too long
    if (s.front().type == kSectionIntro && Bars(s.front(), bar) > rules.maxIntroBars) {
        std::int32_t cut = rules.targetIntroBars;
        // A target above the maximum gives way to the maximum rounded down to 8 bars, but not
        // under the minimum: with a minimum of 16, a maximum of 30 gives 24 and one of 12 gives
        // 16.
        if (rules.targetIntroBars > rules.maxIntroBars) cut = std::max(rules.maxIntroBars / 8 * 8, rules.minIntroBars);
        Rule(kLogWarn, "Intro=" + Num(Bars(s.front(), bar)) + " > MAX " + Num(rules.maxIntroBars) + ", snap to " + Num(cut));
        const float cutTime = static_cast<float>(cut) * bar;
        s.insert(s.begin() + 1, Made(cutTime, s.front().endTime, kSectionDrop));
        s.front().endTime = cutTime;
    }
    // 8 breakdown after intro
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i].type == kSectionBreakdown && s[i - 1].type == kSectionIntro) {
            s[i].type = kSectionIntro;
            Rule(kLogWarn, "Breakdown after Intro is INVALID! Converting to Intro");
        }
    }
    // 9
    MergeAdjacentSameType(s);
    // 10 short drops
    for (TrackSection& x : s) {
        if (x.type == kSectionDrop && Bars(x, bar) < rules.minDropBars) {
            Rule(kLogWarn, "Drop=" + Num(Bars(x, bar)) + " < MIN " + Num(rules.minDropBars) + " -> Breakdown");
            x.type = kSectionBreakdown;
        }
    }
    // 11 breakdowns before the first drop
    {
        // Without a Drop, or with one in front, nothing changes. The loop alters only types, which
        // keeps firstDrop valid; merging erases elements and has to wait until the loop is done.
        const auto firstDrop = std::find_if(s.begin(), s.end(), [](const TrackSection& x) { return x.type == kSectionDrop; });
        if (firstDrop != s.end() && firstDrop != s.begin()) {
            bool changed = false;
            for (auto it = s.begin(); it != firstDrop; ++it) {
                if (it->type != kSectionBreakdown) continue;
                Rule(kLogWarn, "Breakdown before first Drop! Converting to Intro");
                it->type = kSectionIntro;
                changed = true;
            }
            if (changed) MergeAdjacentSameType(s);
        }
    }
    // 12 short breakdowns
    for (std::size_t i = 0; i < s.size();) {
        // The size test keeps a lone section, which has no neighbour to take its time.
        if (s[i].type == kSectionBreakdown && Bars(s[i], bar) < rules.minBreakdownBars && s.size() >= 2) {
            Rule(kLogWarn, "Breakdown=" + Num(Bars(s[i], bar)) + " < MIN " + Num(rules.minBreakdownBars) + ", merge");
            if (i > 0)
                s[i - 1].endTime = s[i].endTime;
            else
                s[i + 1].startTime = s[i].startTime;
            s.erase(s.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    // 13 long breakdowns
    for (std::size_t i = 0; i < s.size(); ++i) {
        // With a maximum of 32 and a split of 16, a 48-bar Breakdown becomes 16 bars of Breakdown
        // and 32 of Drop.
        if (s[i].type != kSectionBreakdown || Bars(s[i], bar) <= rules.maxBreakdownBars) continue;
        Rule(kLogWarn, "Breakdown=" + Num(Bars(s[i], bar)) + " > MAX " + Num(rules.maxBreakdownBars) +
                           ", split into BD(" + Num(rules.breakdownSplitBars) + ") + Drop");
        const float split = s[i].startTime + static_cast<float>(rules.breakdownSplitBars) * bar;
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(i) + 1, Made(split, s[i].endTime, kSectionDrop));
        s[i].endTime = split;
        ++i;
    }
    // 14
    MergeAdjacentSameType(s);
    // 15 long drops
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i].type != kSectionDrop || Bars(s[i], bar) <= kMaxDropBars) continue;
        // This is a copy because s[i] is shortened and the inserts may move the storage while the
        // old times are still needed.
        const TrackSection drop = s[i];
        const std::int32_t q = FindQuietestBlock(blocks, (drop.startTime + drop.endTime) / 2.0f, block,
                                                 (drop.endTime - drop.startTime) / 2.0f);
        const float t = static_cast<float>(q) * block;
        const float minDrop = static_cast<float>(rules.minDropBars) * bar;
        if (!(t > drop.startTime + minDrop && t < drop.endTime - minDrop)) continue;
        // The Breakdown reaches 16 bars to each side of the quiet block; 32 bars are four whole
        // phrases, so both ends shift alike. With 2 s bars and origin 0, a block at 150 s gives
        // 118 s and 182 s, snapped to 112 s and 176 s.
        const float a = SnapToPhrase(t - 16.0f * bar, bar, origin);
        const float b = SnapToPhrase(t + 16.0f * bar, bar, origin);
        s[i].endTime = a;
        TrackSection tail = drop;
        tail.startTime = b;
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(i) + 1, Made(a, b, kSectionBreakdown));
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(i) + 2, tail);
        Rule(kLogInfo, "Split Drop " + Num(Bars(drop, bar)) + " bars > MAX " + Num(kMaxDropBars));
        // Together with the loop's own step this passes the new Breakdown and the tail, so the
        // tail is not split again.
        i += 2;
    }
    MergeAdjacentSameType(s);
    // 16-18 allowances
    const std::size_t drops = CountType(s, kSectionDrop);
    const std::size_t breakdowns = CountType(s, kSectionBreakdown);
    if (static_cast<std::int64_t>(drops) > rules.maxDrops) {
        Rule(kLogWarn, "Too many Drops (" + std::to_string(drops) + " > MAX " + Num(rules.maxDrops) + "), merging excess");
        FoldExcess(s, kSectionDrop, rules.maxDrops);
    }
    if (static_cast<std::int64_t>(breakdowns) > rules.maxBreakdowns) {
        Rule(kLogWarn, "Too many Breakdowns (" + std::to_string(breakdowns) + " > MAX " + Num(rules.maxBreakdowns) +
                           "), merging excess");
        FoldExcess(s, kSectionBreakdown, rules.maxBreakdowns);
    }
    // 19
    MergeAdjacentSameType(s);
    // 20 no intro
    if (!s.empty() && !HasType(s, kSectionIntro)) {
        Rule(kLogWarn, "No Intro found, converting first section");
        // A first section too short for a minimum Intro plus a minimum Drop becomes the Intro as a
        // whole. With both minimums at 16, 24 bars convert entirely, while 64 bars with a target
        // of 32 split into 32 and 32.
        if (Bars(s.front(), bar) < rules.minDropBars + rules.minIntroBars) {
            s.front().type = kSectionIntro;
        } else {
            const float start = s.front().startTime;
            const float end = start + static_cast<float>(rules.targetIntroBars) * bar;
            s.front().startTime = end;
            s.insert(s.begin(), Made(start, end, kSectionIntro));
        }
    }
    // 21 no drop
    if (!HasType(s, kSectionDrop) && s.size() >= 2) {
        Rule(kLogWarn, "No Drop found, converting first post-Intro section");
        // The search skips the first section and accepts only a Breakdown; if there is none, the
        // list stays without a Drop.
        const auto it = std::find_if(s.begin() + 1, s.end(), [](const TrackSection& x) { return x.type == kSectionBreakdown; });
        if (it != s.end()) it->type = kSectionDrop;
    }
    // 22 single intro
    if (!HasType(s, kSectionDrop) && s.size() == 1 && s.front().type == kSectionIntro &&
        Bars(s.front(), bar) > rules.minIntroBars) {
        TrackSection& intro = s.front();
        float split = intro.startTime + static_cast<float>(rules.targetIntroBars) * bar;
        // The minimum Intro is used if the target would leave less than a minimum Drop. With 2 s
        // bars, 40 bars from 0, a target of 32 and minimums of 16, the split at 64 s lies past 80
        // - 32 = 48 s and moves to 32 s.
        if (split > intro.endTime - static_cast<float>(rules.minDropBars) * bar)
            split = intro.startTime + static_cast<float>(rules.minIntroBars) * bar;
        // The end is saved first because the next line overwrites it, and push_back may move the
        // storage that intro refers to.
        const float end = intro.endTime;
        intro.endTime = split;
        s.push_back(Made(split, end, kSectionDrop));
        Rule(kLogWarn, "Split single section into Intro + Drop");
    }
    // 23 late final breakdown
    if (s.size() >= 2 && s.back().type == kSectionBreakdown && s.back().startTime >= 0.85f * duration) {
        Rule(kLogWarn, "Final Breakdown starts after 85% of track, merging with previous");
        s[s.size() - 2].endTime = s.back().endTime;
        s.pop_back();
    }
    // 24 final breakdown length
    if (!s.empty() && s.back().type == kSectionBreakdown) {
        const std::int32_t bars = Bars(s.back(), bar);
        if (bars >= rules.minDropBars) {
            Rule(kLogWarn, "Final Breakdown (" + Num(bars) + " bars) -> Drop");
            s.back().type = kSectionDrop;
        } else if (bars < rules.minBreakdownBars && s.size() >= 2) {
            Rule(kLogWarn, "Final Breakdown (" + Num(bars) + " bars) too short, merged with previous");
            s[s.size() - 2].endTime = s.back().endTime;
            s.pop_back();
        }
    }
    // 25
    MergeAdjacentSameType(s);
    // 26 invalid sections (a NaN time fails the first test and goes too)
    {
        float prevEnd = 0.0f;
        for (std::size_t i = 0; i < s.size();) {
            // prevEnd is the end of the last section kept, so a removed one has no effect on the
            // next test. An overlap of up to 0.1 s passes; a length of 0 does not.
            if (!(s[i].startTime < s[i].endTime) || s[i].startTime < prevEnd - kEdge) {
                Rule(kLogWarn, "Removing invalid section [" + Sec(s[i].startTime) + "s - " + Sec(s[i].endTime) + "s]");
                s.erase(s.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                prevEnd = s[i].endTime;
                ++i;
            }
        }
    }
    // 27-29 close the ends and the gaps
    if (!s.empty() && s.back().endTime < duration - kEdge) s.back().endTime = duration;
    // The removals above can reopen gaps that steps 2 to 4 had closed, so the ends and the joins
    // are closed once more.
    if (!s.empty() && s.front().startTime > kEdge) {
        Rule(kLogInfo, "Closing leading gap; first section starts at " + Sec(s.front().startTime) + "s, pulled to 0");
        s.front().startTime = 0.0f;
    }
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i].startTime - s[i - 1].endTime > kEdge) {
            Rule(kLogInfo, "Closing mid gap between " + Sec(s[i - 1].endTime) + "s and " + Sec(s[i].startTime) + "s");
            s[i - 1].endTime = s[i].startTime;
        }
    }
    // 30 numbering
    std::int32_t dropNumber = 0;
    std::int32_t breakdownNumber = 0;
    // Bars count from 1 at time 0, not at origin: with 2 s bars a start at 64 s is bar 33. Intros
    // keep the number they had.
    for (TrackSection& x : s) {
        // A start on a bar line is stored as a float a hair below it; without the allowance the
        // truncation would count it in the bar before.
        x.startBar = TruncInt(static_cast<double>(x.startTime) / bar + kBarLineAllowance) + 1;
        if (x.type == kSectionDrop) x.sectionNumber = ++dropNumber;
        if (x.type == kSectionBreakdown) x.sectionNumber = ++breakdownNumber;
    }
    // 31
    Log(kLogInfo, "SectionDetector: Post-processing complete, " + std::to_string(s.size()) + " sections");
}

// Stretches only the outer sections outwards, with a tolerance of 0.5 s; inner boundaries and an
// end past the duration stay as they are. bpm serves purely as a validity check.
void SectionDetector::SnapSectionsToTrackBounds(std::vector<TrackSection>& sections, float bpm, float duration) {
    if (sections.empty() || !(bpm > 0.0f) || !std::isfinite(duration)) return;
    if (sections.back().endTime < duration - 0.5f) sections.back().endTime = duration;
    if (sections.front().startTime > 0.5f) sections.front().startTime = 0.0f;
}

}  // namespace qrtn
