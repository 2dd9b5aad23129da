// Mix-cuts: where each track takes over from the one before it (in-cut) and hands over to the
// one after it (out-cut). Stored in bars from the track's startTime; one number serves the
// timeline (master bars) and the source (track bars).
#include <algorithm>
#include <cmath>

#include "core/Log.h"
#include "model/MixModel.h"
#include "model/ModelText.h"
#include "model/TrainQueries.h"

namespace qrtn {
namespace {

// Finds a track's cuts from stored bar values, its drop sections, or whole phrases on its beat
// grid. GetTrackMixCuts chooses for analysed tracks: once bodyUserEdited is set, a stored cut wins
// if MixCutInRange accepts it; otherwise the default from ComputeDefaultMixCuts applies,
// remembered by DefaultMixCutsOf. The seeding methods go the other way and write the effective
// cuts into the track as bars. MarkBodyUserEdited seeds first and raises the flag only if the
// track then has a cut.
constexpr float kMinBodySpan = 0.001f;

// Seconds in a bar of four beats at the track's own tempo: 240 / 120 BPM = 2 s.
double TrackBar(const MixTrack& track) { return 240.0 / static_cast<double>(ResolveTrackTempo(track)); }

}  // namespace

// Walks from index in the direction of step, passing over tracks that are not placed, and gives -1
// when the list runs out. step must not be 0, or the walk would never move.
std::int32_t PlacedNeighbour(const MixModel& model, std::int32_t index, int step) {
    for (std::int32_t i = index + step; i >= 0 && static_cast<std::size_t>(i) < model.doc.tracks.size(); i += step) {
        const MixTrack& t = model.doc.tracks[static_cast<std::size_t>(i)];
        if (t.IsPlaced()) return i;
    }
    return -1;
}

bool ClipsApart(const MixModel& model, std::int32_t left, std::int32_t right) {
    // An overlap shorter than one master bar still counts as apart. With 2 s bars and the left
    // track ending at 100 s, a right track starting at 99 s is apart, and one starting at 98 s is
    // not.
    return model.GetTrackVisibleStart(right) > model.GetTrackVisibleEnd(left) - model.GetBarDuration();
}

// One side is enough: either the left track's out-cut or the right track's in-cut, provided that
// track is marked as edited and the value is in range.
bool WeldsAtStoredCut(const MixModel& model, std::int32_t left, std::int32_t right) {
    const MixTrack* a = model.GetTrack(left);
    const MixTrack* b = model.GetTrack(right);
    return a != nullptr && b != nullptr &&
           ((a->bodyUserEdited && model.MixCutInRange(left, 1, a->cutOutTrackTime)) ||
            (b->bodyUserEdited && model.MixCutInRange(right, 0, b->cutInTrackTime)));
}

// Turns a timeline time into the stored form, master bars from the track's start: with 2 s bars
// and a start at 10 s, time 26 s becomes 8. Without a usable bar length the result is 0.
float CutValueOfTime(const MixModel& model, const MixTrack& track, double time) {
    const double bar = model.GetBarDuration();
    if (!(bar > 0.0)) return 0.0f;
    return static_cast<float>((time - track.startTime) / bar);
}

bool CutLiesInTrackAudio(const MixModel& model, const MixTrack& track, float bars) {
    // Near enough that the automation around the cut (its drop window and a bar) still reaches
    // into the audio.
    const double bar = model.GetTrackBarDuration(&track);
    const double reach = (model.GetDdWindowBars() + 1) * bar;
    const double at = static_cast<double>(bars) * bar;
    double first = 0.0;
    double last = track.duration;
    // Clips pasted before or after the body play the track's audio there too.
    const double masterBar = model.GetBarDuration();
    const std::int32_t index = model.FindTrackIndexById(track.trackId);
    if (index >= 0 && masterBar > 0.0) {
        const double start = track.startTime;
        // Timeline distance is divided by the master bar and multiplied by the track bar, which
        // puts the clip's ends in the same track seconds as the cut. The range only grows here; a
        // clip trimmed shorter than the audio does not narrow it.
        first = std::min(first, (model.GetTrackVisibleStart(index) - start) / masterBar * bar);
        last = std::max(last, (model.GetTrackVisibleEnd(index) - start) / masterBar * bar);
    }
    return std::isfinite(at) && at >= first - reach && at <= last + reach;
}

// Results are in source seconds, and -1 means there is no such cut. The first two drops in stored
// order give the in-cut and the out-cut; a side without a usable drop falls back to the grid, so a
// track with one drop can mix both sources.
void MixModel::ComputeDefaultMixCuts(const MixTrack& track, float& inSeconds, float& outSeconds) const {
    inSeconds = -1.0f;
    outSeconds = -1.0f;
    const double b = TrackBar(track);
    const std::int32_t n = doc.genreProfile.phraseBars;
    if (!track.analyzed || !(track.duration > 0.0f) || !(b > 0.0) || n <= 0) return;
    const double duration = track.duration;
    // The phase of the grid within one bar, brought into 0 to b because fmod keeps the sign: -0.5
    // s with 2 s bars becomes 1.5 s.
    double g = std::fmod(static_cast<double>(track.beatGrid.gridOffset) + track.beatGrid.firstBeatTime, b);
    if (g < 0.0) g += b;
    if (!std::isfinite(g)) return;

    const TrackSection* drops[2] = {nullptr, nullptr};
    std::size_t found = 0;
    for (const TrackSection& s : track.beatGrid.sections) {
        if (s.type != kSectionDrop) continue;
        drops[found++] = &s;
        if (found == 2) break;
    }

    if (found == 2 && drops[1]->startTime >= 0.0f) {
        outSeconds = drops[1]->startTime;
    } else {
        const double wholeBars = std::trunc((duration - g) / b);
        // A duration too long for any real audio gives no grid cut rather than an overflow.
        if (std::isfinite(wholeBars) && std::fabs(wholeBars) < 1e12) {
            auto bars = static_cast<std::int64_t>(wholeBars);
            // Rounds down to a whole phrase and then steps back one more. For 200 s of audio, 2 s
            // bars, g = 0.5 and n = 16, 99 whole bars become 99 - 3 - 16 = 80, so the out-cut is
            // at 160.5 s.
            bars = bars - (bars % n) - n;
            // Short tracks would land on zero or below, so the cut is held at one phrase or later;
            // the check against duration then drops it if that lies past the end.
            bars = std::max<std::int64_t>(bars, n);
            const double t = static_cast<double>(bars) * b + g;
            if (t < duration) outSeconds = static_cast<float>(t);
        }
    }

    if (found >= 1 && drops[0]->startTime >= 0.0f) {
        inSeconds = drops[0]->startTime;
    } else if (duration > n * b + g) {
        // One phrase into the grid: 16 bars of 2 s with g = 0.5 gives 32.5 s, used only when the
        // track is longer than that.
        inSeconds = static_cast<float>(n * b + g);
    }
}

// index must already be valid, as it is used unchecked. The memo is keyed by position, so after a
// reorder an entry may belong to another track; comparing the stored inputs below catches that and
// recomputes.
void MixModel::DefaultMixCutsOf(std::int32_t index, float& inSeconds, float& outSeconds) const {
    const MixTrack& track = doc.tracks[static_cast<std::size_t>(index)];
    if (defaultCutsMemo_.size() < doc.tracks.size()) defaultCutsMemo_.resize(doc.tracks.size());
    DefaultCutsMemo& m = defaultCutsMemo_[static_cast<std::size_t>(index)];
    const TrackAnalysis& grid = track.beatGrid;
    // Any new field that ComputeDefaultMixCuts comes to depend on has to be added both here and to
    // the copies below, or a stale cut would be returned after it changes.
    if (!(m.valid && m.analyzed == track.analyzed && m.duration == track.duration && m.gridBpm == grid.bpm &&
          m.bpm == track.bpm && m.gridOffset == grid.gridOffset && m.firstBeat == grid.firstBeatTime &&
          m.phraseBars == doc.genreProfile.phraseBars && m.sections == grid.sections)) {
        ComputeDefaultMixCuts(track, m.in, m.out);
        m.sections = grid.sections;
        m.duration = track.duration;
        m.gridBpm = grid.bpm;
        m.bpm = track.bpm;
        m.gridOffset = grid.gridOffset;
        m.firstBeat = grid.firstBeatTime;
        m.phraseBars = doc.genreProfile.phraseBars;
        m.analyzed = track.analyzed;
        m.valid = true;
    }
    inSeconds = m.in;
    outSeconds = m.out;
}

// Gives the span from the earliest clip start to the latest clip end, in master bars from
// startTime, with gaps included. With a start at 10 s, clips at 14-30 s and 40-50 s and 2 s bars,
// the result is 2 to 20. On false the outputs are left as they were.
bool MixModel::MeasureBodyBars(std::int32_t index, float& firstBars, float& lastBars) const {
    if (!IsTrackIndex(index)) return false;
    const MixTrack& track = doc.tracks[static_cast<std::size_t>(index)];
    const float ratio = GetTrackSpeedRatio(&track);
    if (!(ratio > 0.0f)) return false;
    bool any = false;
    float lo = 0.0f;
    float hi = 0.0f;
    auto take = [&](const TrackItem& item) {
        if (item.trackIndex != index) return;
        const float end = item.startTime + item.length;
        lo = any ? std::min(lo, item.startTime) : item.startTime;
        hi = any ? std::max(hi, end) : end;
        any = true;
    };
    for (const TrackItem& item : doc.items) take(item);
    // Chunks that exist only during a gesture count too, so the body is measured as it stands in
    // mid-drag.
    for (const TrackItem& chunk : gesture.transientChunks) take(chunk);
    float first = 0.0f;
    // A track without clips is measured as its full audio, played at the current speed.
    float last = track.duration / ratio;
    if (any) {
        first = lo - track.startTime;
        last = hi - track.startTime;
    }
    if (!(last - first > kMinBodySpan)) return false;
    const float bar = GetBarDuration();
    firstBars = first / bar;
    lastBars = last / bar;
    return true;
}

// x is in bars from startTime; side 1 is the out-cut, any other value the in-cut. The allowed
// range depends on the edited flag, on a placed neighbour on that side, and on the number of
// clips.
bool MixModel::MixCutInRange(std::int32_t index, std::int32_t side, float x) const {
    if (!IsFiniteTime(x) || !IsTrackIndex(index)) return false;
    const MixTrack& track = doc.tracks[static_cast<std::size_t>(index)];
    // The ends are taken from the same times as the cuts limited to them, in other arithmetic: a
    // cut on an end holds up to rounding.
    const auto inside = [x](double lo, double hi) { return lo - kCutEpsilonBars <= x && x <= hi + kCutEpsilonBars; };
    float firstBars = 0.0f;
    float lastBars = 0.0f;
    if (!track.bodyUserEdited) return MeasureBodyBars(index, firstBars, lastBars) && inside(firstBars, lastBars);
    if (track.IsPlaced()) {
        // With a placed neighbour, an edited cut may lie anywhere between the left track's visible
        // start and the right track's visible end, even outside this track's own clips. For an
        // out-cut with this track starting at 100 s, the next one ending at 300 s and 2 s bars,
        // that is 0 to 100.
        const std::int32_t neighbour = PlacedNeighbour(*this, index, side == 1 ? 1 : -1);
        if (neighbour >= 0) {
            float a = 0.0f;
            float b = 0.0f;
            if (side == 1) {
                a = GetTrackVisibleStart(index);
                b = GetTrackVisibleEnd(neighbour);
            } else {
                a = GetTrackVisibleStart(neighbour);
                b = GetTrackVisibleEnd(index);
            }
            const double bar = GetBarDuration();
            // min and max keep the range in order even if the neighbour ends before this track
            // begins.
            return inside((std::min(a, b) - static_cast<double>(track.startTime)) / bar,
                          (std::max(a, b) - static_cast<double>(track.startTime)) / bar);
        }
    }
    if (!MeasureBodyBars(index, firstBars, lastBars)) return false;
    float lo = firstBars;
    float hi = lastBars;
    // With at most one clip, the range reaches past a trimmed edge to the end of the audio for an
    // out-cut, or back to bar 0 for an in-cut. With several clips it stays at the measured body.
    if (GetItemCountOnTrack(index) < 2) {
        if (side == 1) {
            if (track.duration > 0.0f) hi = std::max(lastBars, static_cast<float>(track.duration / TrackBar(track)));
        } else {
            lo = std::min(firstBars, 0.0f);
        }
    }
    return inside(lo, hi);
}

// Takes a finite stored cut as it is, without looking at bodyUserEdited or the range, unlike
// GetTrackMixCuts. With neither a stored cut nor a default it returns -1.
float MixModel::ResolveMixCutSeconds(const MixTrack& track, bool isIn) const {
    const float stored = isIn ? track.cutInTrackTime : track.cutOutTrackTime;
    if (IsFiniteTime(stored)) return static_cast<float>(stored * TrackBar(track));
    float in = -1.0f;
    float out = -1.0f;
    ComputeDefaultMixCuts(track, in, out);
    return isIn ? in : out;
}

float MixModel::ResolveMixCutBars(const MixTrack& track, bool isIn, float fallbackBars) const {
    const float stored = isIn ? track.cutInTrackTime : track.cutOutTrackTime;
    if (IsFiniteTime(stored)) return stored;
    float in = -1.0f;
    float out = -1.0f;
    ComputeDefaultMixCuts(track, in, out);
    const float def = isIn ? in : out;
    // The -1 that marks a missing default, and a default at exactly 0, both lead to the fallback.
    if (def > 0.0f) return static_cast<float>(def / TrackBar(track));
    return fallbackBars;
}

// Cuts come back in source seconds. The return value is true if at least one side exists, so a
// caller that needs a particular side has to check hasIn or hasOut. An unanalysed track has no
// cuts here, even when it holds stored values.
bool MixModel::GetTrackMixCuts(std::int32_t index, float& inSeconds, float& outSeconds, bool* hasIn,
                               bool* hasOut) const {
    inSeconds = -1.0f;
    outSeconds = -1.0f;
    bool in = false;
    bool out = false;
    if (IsTrackIndex(index) && doc.tracks[static_cast<std::size_t>(index)].analyzed) {
        const MixTrack& track = doc.tracks[static_cast<std::size_t>(index)];
        float defIn = -1.0f;
        float defOut = -1.0f;
        DefaultMixCutsOf(index, defIn, defOut);
        if (!track.bodyUserEdited) {
            inSeconds = defIn;
            outSeconds = defOut;
            in = defIn > 0.0f;
            out = defOut > 0.0f;
        } else {
            const double bar = TrackBar(track);
            const bool inOk = MixCutInRange(index, 0, track.cutInTrackTime);
            const bool outOk = MixCutInRange(index, 1, track.cutOutTrackTime);
            // An edited track falls back side by side: an out-cut outside its range is replaced by
            // the default while a valid in-cut is kept. A stored 16 with 2 s track bars gives 32
            // s.
            inSeconds = inOk ? static_cast<float>(track.cutInTrackTime * bar) : defIn;
            outSeconds = outOk ? static_cast<float>(track.cutOutTrackTime * bar) : defOut;
            in = inOk || defIn > 0.0f;
            out = outOk || defOut > 0.0f;
        }
    }
    if (hasIn != nullptr) *hasIn = in;
    if (hasOut != nullptr) *hasOut = out;
    return in || out;
}

// Answers in timeline seconds, so a stored cut is multiplied by the master bar and not the track
// bar: 16 bars at a master tempo of 120 with a start at 10 s gives 42 s. Without a valid edited
// cut, the fallback source time is converted instead.
double MixModel::QueryMixCutTime(std::int32_t index, std::int32_t side, float fallbackSourceSeconds) const {
    if (!IsTrackIndex(index)) return 0.0;
    const MixTrack& track = doc.tracks[static_cast<std::size_t>(index)];
    const float stored = side == 0 ? track.cutInTrackTime : track.cutOutTrackTime;
    if (track.bodyUserEdited && MixCutInRange(index, side, stored)) {
        return static_cast<double>(stored) * (240.0 / ResolveMasterTempo(doc.masterBPM)) + track.startTime;
    }
    return ConvertTrackTimeToTimeline(index, fallbackSourceSeconds);
}

void MixModel::SeedMixCutsIfMissing(std::int32_t index) {
    if (!IsTrackIndex(index)) return;
    const MixTrack& track = doc.tracks[static_cast<std::size_t>(index)];
    // One finite cut is enough to leave the track alone, so a side that was deliberately left
    // unset is not filled in later.
    if (IsFiniteTime(track.cutInTrackTime) || IsFiniteTime(track.cutOutTrackTime)) return;
    SeedMixCutsFromCurrentJunctions(index);
}

void MixModel::MarkBodyUserEdited(std::int32_t index) {
    if (!IsTrackIndex(index) || doc.tracks[static_cast<std::size_t>(index)].bodyUserEdited) return;
    SeedMixCutsIfMissing(index);
    MixTrack& track = doc.tracks[static_cast<std::size_t>(index)];
    // If seeding found neither cut, the flag stays down and the track keeps using its defaults.
    if (!IsFiniteTime(track.cutInTrackTime) && !IsFiniteTime(track.cutOutTrackTime)) return;
    track.bodyUserEdited = true;
    LogLazy(kLogDebug, [&] { return "MarkBodyUserEdited: track " + std::to_string(index); });
}

void MixModel::SeedMixCutsFromCurrentJunctions(std::int32_t index) {
    if (!IsTrackIndex(index)) return;
    // The effective cuts in source seconds; an unanalysed track, or one without either cut,
    // is seeded from its sections instead.
    float inSrc = -1.0f;
    float outSrc = -1.0f;
    bool inPresent = false;
    bool outPresent = false;
    if (!GetTrackMixCuts(index, inSrc, outSrc, &inPresent, &outPresent)) {
        SeedMixCutsFromSections(index);
        return;
    }
    MixTrack& track = doc.tracks[static_cast<std::size_t>(index)];
    // Each side is read before it is written: the in side's query must not see the new in-cut.
    const float cutIn = inPresent ? CutValueOfTime(*this, track, QueryMixCutTime(index, 0, inSrc)) : kUnsetTime;
    track.cutInTrackTime = cutIn;
    // A side with no effective cut is written as unset, replacing whatever was stored. On an
    // edited track, a stored cut outside its range is likewise replaced by the default in use.
    const float cutOut = outPresent ? CutValueOfTime(*this, track, QueryMixCutTime(index, 1, outSrc)) : kUnsetTime;
    track.cutOutTrackTime = cutOut;
    LogLazy(kLogDebug, [&] { return "SeedMixCutsFromCurrentJunctions: track " + std::to_string(index) +
                       " photographed dMixIn=" + FormatSeconds(cutIn) + " dMixOut=" + FormatSeconds(cutOut); });
}

// Writes the defaults straight from source seconds to bars, without going through the timeline,
// and overwrites both stored cuts.
void MixModel::SeedMixCutsFromSections(std::int32_t index) {
    if (!IsTrackIndex(index)) return;
    MixTrack& track = doc.tracks[static_cast<std::size_t>(index)];
    float in = -1.0f;
    float out = -1.0f;
    ComputeDefaultMixCuts(track, in, out);
    const double bar = TrackBar(track);
    auto toBars = [bar](float seconds) {
        // A default of -1, which is also what an unanalysed track gets, is stored as unset. Zero
        // is kept as a real cut at bar 0.
        if (!(seconds >= 0.0f)) return kUnsetTime;
        return bar > 0.0 ? static_cast<float>(seconds / bar) : 0.0f;
    };
    track.cutInTrackTime = toBars(in);
    track.cutOutTrackTime = toBars(out);
    LogLazy(kLogDebug, [&] { return "SeedMixCutsFromSections: track " + std::to_string(index) + " cutIn(LSS) src=" + FormatSeconds(in) +
                       " dMix=" + FormatSeconds(track.cutInTrackTime) + " cutOut(PSS) src=" + FormatSeconds(out) +
                       " dMix=" + FormatSeconds(track.cutOutTrackTime); });
}

}  // namespace qrtn
