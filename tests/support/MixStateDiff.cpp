/*
 * Copies the undoable part of a mix model into a plain value and compares two such values, giving
 * one text line per difference. DiffUndoableState passes a single Differ by reference through the
 * record functions. These extend its path with a Scope where they need one, compare fields through
 * its Value overloads and hand lists to List, which calls back for each pair of elements. Every
 * difference ends in Differ::Add, which counts it but spells out only the first maxLines. Take
 * moves the lines out, so it has to be the last call on a Differ.
 */
#include "support/MixStateDiff.h"

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>

#include "model/MixModel.h"

namespace qrtn::test {
namespace {

// Nine significant digits tell any two different finite floats apart, so a one-bit difference
// cannot print as two equal numbers: the float after 12.5 prints as 12.500001.
std::string Show(float v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    return buf;
}
// A double needs seventeen digits for the same guarantee, at the price of texts like
// 0.10000000000000001 for 0.1.
std::string Show(double v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}
// Being no template, this wins over the integral one below, which would also accept bool and print
// 1 or 0.
std::string Show(bool v) { return v ? "true" : "false"; }
std::string Show(const std::string& v) { return "\"" + v + "\""; }
// Eight-bit integers are promoted to int by to_string, so they print as numbers and not as
// characters.
template <typename T>
    requires std::is_integral_v<T>
std::string Show(T v) {
    return std::to_string(v);
}

// With == a NaN field would be reported against itself, and a lost minus sign on zero would pass
// unnoticed.
bool Same(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
bool Same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
// The fallback for types without an overload above; exact float and double arguments prefer the
// bitwise versions because those are not templates.
template <typename T>
bool Same(const T& a, const T& b) {
    return a == b;
}

// Walks two records field by field. The path of the field in hand is kept as segments and only
// spelled out for a difference, so that comparing equal mixes costs no strings.
class Differ {
public:
    // With a limit of 0 no difference is spelled out, and Take returns just the line with the
    // count.
    explicit Differ(std::size_t maxLines) : max_(maxLines) {}

    // A named part (".beatGrid", "tracks[2]") for the duration of a scope.
    class Scope {
    public:
        // The name is kept as a view, so its characters must outlive the scope. An index of -1
        // means a plain part without brackets.
        Scope(Differ& d, std::string_view name, std::int64_t index = -1) : d_(d) { d_.path_.push_back({name, index}); }
        // Pops whatever segment is last, so scopes must end in the reverse order of their
        // creation, as block scoping ensures.
        ~Scope() { d_.path_.pop_back(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Differ& d_;
    };

    // The general case; overload resolution sends optional, array, set and vector fields to the
    // versions below.
    template <typename T>
    void Value(std::string_view name, const T& a, const T& b) {
        if (!Same(a, b)) Add(name, Show(a) + " != " + Show(b));
    }
    // Unset differs from any set value, also from zero: an empty optional against 0 gives "unset
    // != 0". Two unset ones are equal.
    void Value(std::string_view name, const std::optional<float>& a, const std::optional<float>& b) {
        if (a.has_value() != b.has_value()) {
            Add(name, (a ? Show(*a) : "unset") + " != " + (b ? Show(*b) : "unset"));
        } else if (a) {
            // Both are set here, so this goes to the general Value with T = float and compares
            // bits.
            Value(name, *a, *b);
        }
    }
    // Each differing position is a difference of its own and counts separately toward the line
    // limit.
    template <typename T, std::size_t N>
    void Value(std::string_view name, const std::array<T, N>& a, const std::array<T, N>& b) {
        for (std::size_t i = 0; i < N; ++i) {
            if (!Same(a[i], b[i])) Add(std::string(name) + "[" + std::to_string(i) + "]", Show(a[i]) + " != " + Show(b[i]));
        }
    }
    // A set is one difference however many members differ, printed whole: {1,2} against {1,3}
    // gives "{1,2} != {1,3}".
    template <typename T>
    void Value(std::string_view name, const std::set<T>& a, const std::set<T>& b) {
        if (a != b) Add(name, "{" + Join(a) + "} != {" + Join(b) + "}");
    }
    // Order matters here, unlike in a set: [1,2] and [2,1] differ. The whole contents go into one
    // line.
    template <typename T>
    void Value(std::string_view name, const std::vector<T>& a, const std::vector<T>& b) {
        if (a != b) Add(name, "[" + Join(a) + "] != [" + Join(b) + "]");
    }

    // Lists of records: the count, then each common position through f (x, y).
    template <typename L, typename F>
    void List(std::string_view name, const L& a, const L& b, F f) {
        // List types that offer SharesStorageWith are taken as equal when it returns true, without
        // visiting an element. For std::vector, which has no such member, the test is not compiled
        // at all.
        if constexpr (requires { a.SharesStorageWith(b); }) {
            if (a.SharesStorageWith(b)) return;
        }
        // Elements beyond the shorter list show up only in this line. With 3 against 5 elements it
        // reads "3 != 5", and positions 0 to 2 are still compared.
        if (a.size() != b.size()) Add(std::string(name) + ".size", Show(a.size()) + " != " + Show(b.size()));
        // Matching is by position, so one element inserted at the front makes the later positions
        // differ too.
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            Scope scope(*this, name, static_cast<std::int64_t>(i));
            f(a[i], b[i]);
        }
    }

    // A difference at the current path (plus name when not empty).
    void Add(std::string_view name, const std::string& what) {
        // Counted before the limit is checked: Take needs the full number for its last line, and
        // WholeRecord needs to see differences whose text was dropped.
        ++count_;
        if (lines_.size() >= max_) return;
        std::string path;
        for (const Segment& s : path_) {
            path += s.name;
            if (s.index >= 0) path += "[" + std::to_string(s.index) + "]";
        }
        // Scope names bring their own leading dot while field names do not, so a dot is added only
        // where it is missing. Under "tracks[2]" and ".automation", showLowEQ becomes
        // "tracks[2].automation.showLowEQ"; at the top level masterBPM stays bare.
        if (!name.empty()) path += (path.empty() || name.front() == '.' ? "" : ".") + std::string(name);
        lines_.push_back(path + ": " + what);
    }
    std::size_t Count() const { return count_; }

    // With a limit of 20 and 25 differences this returns 20 lines and "... and 5 more", so the
    // result can be one line longer than the limit.
    std::vector<std::string> Take() {
        if (count_ > lines_.size()) lines_.push_back("... and " + std::to_string(count_ - lines_.size()) + " more");
        // A member is not moved implicitly on return; without std::move the lines would be copied.
        return std::move(lines_);
    }

private:
    // Does not own its name; see Scope for how long the characters must live.
    struct Segment {
        std::string_view name;
        std::int64_t index;
    };

    template <typename C>
    static std::string Join(const C& c) {
        std::string s;
        // No Show overload returns an empty text (an empty string still gets its quotes), so an
        // empty s reliably means the first element.
        for (const auto& v : c) s += (s.empty() ? "" : ",") + Show(v);
        return s;
    }

    std::size_t max_;
    // Differences found so far, including those without a line; never less than lines_.size()
    // until Take runs.
    std::size_t count_ = 0;
    std::vector<std::string> lines_;
    std::vector<Segment> path_;
};

// Each record's fields, in declaration order. A field added to a record must be added here;
// the whole-record check at the end of each function names a record whose added field differs.
template <typename T>
void WholeRecord(Differ& d, const T& a, const T& b, std::size_t before) {
    // Bitwise-equal NaNs make == false; the field lines are the authority then.
    if (d.Count() == before && !(a == b)) d.Add("", "differs in a field the exact comparison does not list (new field, or a NaN)");
}

// Expects variables named d, a and b at the place of use, and prints the member name as written.
// Functions and lambdas that use it must name their parameters accordingly.
#define QRTN_FIELD(f) d.Value(#f, a.f, b.f)

// Nodes and curves have no whole-record check of their own; the one in the enclosing Track or
// Modifier stands behind them.
void Node(Differ& d, const AutomationNode& a, const AutomationNode& b) {
    QRTN_FIELD(time);
    QRTN_FIELD(value);
    QRTN_FIELD(curve);
}

// The caller supplies the name because the same code serves every volume and EQ curve, for tracks
// and transitions alike.
void Curve(Differ& d, std::string_view name, const AutomationCurve& a, const AutomationCurve& b) {
    Differ::Scope scope(d, name);
    d.List(".nodes", a.nodes, b.nodes, [&d](const AutomationNode& x, const AutomationNode& y) { Node(d, x, y); });
    QRTN_FIELD(preset);
    QRTN_FIELD(userAuthored);
}

// Serves both sides of a transition, so the caller names the side.
void CurveSet(Differ& d, std::string_view name, const AutomationCurveSet& a, const AutomationCurveSet& b) {
    Differ::Scope scope(d, name);
    Curve(d, ".volume", a.volume, b.volume);
    Curve(d, ".lowEQ", a.lowEQ, b.lowEQ);
    Curve(d, ".midEQ", a.midEQ, b.midEQ);
    Curve(d, ".highEQ", a.highEQ, b.highEQ);
}

void Automation(Differ& d, const TrackAutomation& a, const TrackAutomation& b) {
    Differ::Scope scope(d, ".automation");
    Curve(d, ".volume", a.volume, b.volume);
    Curve(d, ".lowEQ", a.lowEQ, b.lowEQ);
    Curve(d, ".midEQ", a.midEQ, b.midEQ);
    Curve(d, ".highEQ", a.highEQ, b.highEQ);
    QRTN_FIELD(showLowEQ);
    QRTN_FIELD(showMidEQ);
    QRTN_FIELD(showHighEQ);
    QRTN_FIELD(activeParam);
}

// strnlen stops at the first zero byte or at the end of the array, so a name that fills the array
// without a terminator is not read past its end. Bytes after the terminator are ignored.
std::string SectionName(const TrackSection& s) { return std::string(s.name.data(), strnlen(s.name.data(), s.name.size())); }

void Analysis(Differ& d, const TrackAnalysis& a, const TrackAnalysis& b) {
    Differ::Scope scope(d, ".beatGrid");
    // WholeRecord compares this with the count at the end. If it was 4 and bpm differs, the count
    // is 5 and the general line is left out, as a precise one exists.
    const std::size_t before = d.Count();
    QRTN_FIELD(bpm);
    QRTN_FIELD(firstBeatTime);
    QRTN_FIELD(gridOffset);
    // These parameters deliberately shadow the outer a and b, so that QRTN_FIELD reads the beats
    // and not the analyses.
    d.List(".beats", a.beats, b.beats, [&d](const TrackBeat& a, const TrackBeat& b) {
        QRTN_FIELD(time);
        QRTN_FIELD(strength);
        QRTN_FIELD(isDownbeat);
        QRTN_FIELD(barNumber);
        QRTN_FIELD(beatInBar);
    });
    d.List(".drops", a.drops, b.drops, [&d](const TrackDrop& a, const TrackDrop& b) {
        QRTN_FIELD(time);
        QRTN_FIELD(energyJump);
        QRTN_FIELD(barNumber);
    });
    d.List(".sections", a.sections, b.sections, [&d](const TrackSection& a, const TrackSection& b) {
        QRTN_FIELD(startTime);
        QRTN_FIELD(endTime);
        QRTN_FIELD(type);
        QRTN_FIELD(sectionNumber);
        QRTN_FIELD(startBar);
        QRTN_FIELD(confidence);
        QRTN_FIELD(avgEnergy);
        QRTN_FIELD(avgSubBass);
        // Compared as text through SectionName, not as a raw array, which would give a line per
        // character.
        d.Value("name", SectionName(a), SectionName(b));
    });
    QRTN_FIELD(isAnalyzed);
    QRTN_FIELD(isManuallyEdited);
    WholeRecord(d, a, b, before);
}

void Loudness(Differ& d, const TrackLoudness& a, const TrackLoudness& b) {
    Differ::Scope scope(d, ".loudness");
    const std::size_t before = d.Count();
    QRTN_FIELD(integratedLufs);
    QRTN_FIELD(activeLufs);
    QRTN_FIELD(dropLufs);
    QRTN_FIELD(dropLufsValid);
    QRTN_FIELD(shortTermMaxLufs);
    QRTN_FIELD(momentaryMaxLufs);
    QRTN_FIELD(lra);
    QRTN_FIELD(samplePeakDb);
    QRTN_FIELD(truePeakDbTp);
    QRTN_FIELD(version);
    QRTN_FIELD(hasLoudness);
    WholeRecord(d, a, b, before);
}

// Opens no scope: List has already put the position, such as ".cueMarkers[1]", on the path.
void Cue(Differ& d, const TrackCue& a, const TrackCue& b) {
    const std::size_t before = d.Count();
    QRTN_FIELD(time);
    QRTN_FIELD(hotSlot);
    QRTN_FIELD(name);
    QRTN_FIELD(color);
    QRTN_FIELD(source);
    QRTN_FIELD(kind);
    QRTN_FIELD(lock);
    QRTN_FIELD(userEdited);
    WholeRecord(d, a, b, before);
}

void Identity(Differ& d, const SourceIdentity& a, const SourceIdentity& b) {
    Differ::Scope scope(d, ".sourceIdentity");
    const std::size_t before = d.Count();
    QRTN_FIELD(originalFilePath);
    QRTN_FIELD(fileName);
    QRTN_FIELD(fileSize);
    QRTN_FIELD(modifiedTimeUtc);
    QRTN_FIELD(audioFingerprint);
    QRTN_FIELD(duration);
    QRTN_FIELD(sampleRate);
    QRTN_FIELD(channels);
    WholeRecord(d, a, b, before);
}

void Track(Differ& d, const MixTrack& a, const MixTrack& b) {
    // Taken before the nested records too, so a line added by Analysis, Loudness, Cue or Identity
    // also keeps the track's general line away.
    const std::size_t before = d.Count();
    QRTN_FIELD(trackId);
    QRTN_FIELD(filepath);
    QRTN_FIELD(previousPath);
    QRTN_FIELD(artist);
    QRTN_FIELD(title);
    QRTN_FIELD(bpm);
    QRTN_FIELD(bpmUncertain);
    QRTN_FIELD(bpmLocked);
    QRTN_FIELD(sectionsLocked);
    QRTN_FIELD(userVerified);
    QRTN_FIELD(key);
    QRTN_FIELD(duration);
    QRTN_FIELD(sampleRate);
    QRTN_FIELD(channels);
    QRTN_FIELD(deckIndex);
    QRTN_FIELD(startTime);
    QRTN_FIELD(isPositioned);
    QRTN_FIELD(cutInTrackTime);
    QRTN_FIELD(cutOutTrackTime);
    QRTN_FIELD(bodyUserEdited);
    QRTN_FIELD(trackEdited);
    QRTN_FIELD(deckColor);
    QRTN_FIELD(analyzed);
    QRTN_FIELD(analysisPending);
    QRTN_FIELD(analysisProgress);
    QRTN_FIELD(isAuditionPreview);
    Analysis(d, a.beatGrid, b.beatGrid);
    Automation(d, a.automation, b.automation);
    QRTN_FIELD(trackGainDb);
    QRTN_FIELD(autoGainDb);
    QRTN_FIELD(loudnessAutoEnabled);
    Loudness(d, a.loudness, b.loudness);
    d.List(".cueMarkers", a.cueMarkers, b.cueMarkers, [&d](const TrackCue& x, const TrackCue& y) { Cue(d, x, y); });
    QRTN_FIELD(mediaStatus);
    Identity(d, a.sourceIdentity, b.sourceIdentity);
    WholeRecord(d, a, b, before);
}

void Item(Differ& d, const TrackItem& a, const TrackItem& b) {
    const std::size_t before = d.Count();
    QRTN_FIELD(id);
    QRTN_FIELD(trackIndex);
    QRTN_FIELD(startTime);
    QRTN_FIELD(length);
    QRTN_FIELD(offsetInTrack);
    QRTN_FIELD(muted);
    QRTN_FIELD(isUserTrimmed);
    QRTN_FIELD(groupId);
    WholeRecord(d, a, b, before);
}

// CompareMaps has already put the pair of track ids on the path, so the two curve sets extend
// that.
void Modifier(Differ& d, const TransitionModifier& a, const TransitionModifier& b) {
    const std::size_t before = d.Count();
    QRTN_FIELD(startTimeOffset);
    QRTN_FIELD(endTimeOffset);
    QRTN_FIELD(snapMode);
    QRTN_FIELD(isLocked);
    QRTN_FIELD(userEdited);
    QRTN_FIELD(lockedOverlap);
    CurveSet(d, ".fromAutomation", a.fromAutomation, b.fromAutomation);
    CurveSet(d, ".toAutomation", a.toAutomation, b.toAutomation);
    QRTN_FIELD(reserved);
    WholeRecord(d, a, b, before);
}

// Runs without a scope, so its fields appear under their bare names.
void Values(Differ& d, const MixDocumentValues& a, const MixDocumentValues& b) {
    const std::size_t before = d.Count();
    QRTN_FIELD(masterBPM);
    QRTN_FIELD(selectedIndex);
    QRTN_FIELD(selectedTracks);
    QRTN_FIELD(selectedItems);
    QRTN_FIELD(nextItemId);
    QRTN_FIELD(nextGroupId);
    QRTN_FIELD(deckMuted);
    QRTN_FIELD(deckSoloed);
    QRTN_FIELD(firstTrackLocked);
    QRTN_FIELD(lastTrackLocked);
    QRTN_FIELD(normalizeMixEnabled);
    QRTN_FIELD(normalizeTargetLufs);
    QRTN_FIELD(normalizeMeasureMode);
    QRTN_FIELD(normalizePeakSafe);
    QRTN_FIELD(normalizePeakCeilingDbtp);
    QRTN_FIELD(normalizeMaxBoostDb);
    WholeRecord(d, a, b, before);
}

// No whole-record check follows here or in the caller: a field added to GenreProfile goes
// unreported until it is listed.
void Profile(Differ& d, const GenreProfile& a, const GenreProfile& b) {
    QRTN_FIELD(id);
    QRTN_FIELD(name);
    QRTN_FIELD(bpmMin);
    QRTN_FIELD(bpmMax);
    QRTN_FIELD(phraseBars);
    QRTN_FIELD(maxIntroBars);
    QRTN_FIELD(targetIntroBars);
    QRTN_FIELD(minDropBars);
    QRTN_FIELD(minBreakdownBars);
    QRTN_FIELD(maxBreakdownBars);
    QRTN_FIELD(breakdownSplitBars);
    QRTN_FIELD(defaultBpm);
    QRTN_FIELD(fluxThreshold);
    QRTN_FIELD(integerTempo);
}

void Chain(Differ& d, const ChainEntry& a, const ChainEntry& b) {
    const std::size_t before = d.Count();
    QRTN_FIELD(dbId);
    QRTN_FIELD(uuid);
    QRTN_FIELD(name);
    WholeRecord(d, a, b, before);
}

#undef QRTN_FIELD

// Maps by key: entries on one side only, then the common ones through f.
template <typename Map, typename Name, typename F>
void CompareMaps(Differ& d, const Map& a, const Map& b, Name name, F f) {
    for (const auto& [key, x] : a) {
        const auto it = b.find(key);
        // Kept in a variable declared before the scope, because the path holds only a view of it;
        // a temporary would leave the path dangling.
        const std::string n = name(key);
        if (it == b.end()) {
            // The left side is the expected state, so this means the actual state lacks the entry.
            d.Add(n, "present != missing");
            continue;
        }
        Differ::Scope scope(d, n);
        f(x, it->second);
    }
    // Common keys were compared in the first pass; this one looks only for keys that a does not
    // have.
    for (const auto& entry : b) {
        if (a.count(entry.first) == 0) d.Add(name(entry.first), "missing != present");
    }
}

}  // namespace

UndoableMixState CaptureUndoableState(const MixModel& model) {
    UndoableMixState s;
    // Takes just the plain values of the document; the lists and maps follow one by one.
    s.values = model.doc;
    s.tracks = model.doc.tracks;
    s.items = model.doc.items;
    s.modifiers = model.doc.transitionModifiers;
    s.chains = model.doc.chains;
    s.analysisProfileId = model.doc.genreProfile.id;
    s.analysisProfile = model.doc.genreProfile;
    // Without an attached audition the defaults stay: inactive, ids of -1 and an empty preview
    // list.
    if (const AuditionState* a = model.auditionState) {
        s.auditionActive = a->active;
        s.auditionLeftTrackId = a->leftTrackId;
        s.auditionRightTrackId = a->rightTrackId;
        s.auditionPreviewTrackId = a->previewTrackId;
        s.auditionPreviewTrackIds = a->previewTrackIds;
    }
    return s;
}

// The order of the calls is the order of the lines. Many differences in the tracks can use up
// maxLines, and later parts are then only counted.
std::vector<std::string> DiffUndoableState(const UndoableMixState& expected, const UndoableMixState& actual,
                                           std::size_t maxLines) {
    Differ d(maxLines);
    Values(d, expected.values, actual.values);
    d.List("tracks", expected.tracks, actual.tracks, [&d](const MixTrack& a, const MixTrack& b) { Track(d, a, b); });
    d.List("items", expected.items, actual.items, [&d](const TrackItem& a, const TrackItem& b) { Item(d, a, b); });
    // A modifier is named by its pair of tracks, as in "modifiers[3->7]".
    CompareMaps(
        d, expected.modifiers, actual.modifiers,
        [](const TrackPairKey& k) { return "modifiers[" + std::to_string(k.fromTrackId) + "->" + std::to_string(k.toTrackId) + "]"; },
        [&d](const TransitionModifier& a, const TransitionModifier& b) { Modifier(d, a, b); });
    CompareMaps(
        d, expected.chains, actual.chains, [](std::int32_t id) { return "chains[" + std::to_string(id) + "]"; },
        [&d](const ChainEntry& a, const ChainEntry& b) { Chain(d, a, b); });
    const UndoableMixState& a = expected;
    const UndoableMixState& b = actual;
    // The state as a whole has no catch-all check, so a field added to UndoableMixState needs a
    // line here and one in CaptureUndoableState.
    d.Value("analysisProfileId", a.analysisProfileId, b.analysisProfileId);
    {
        // The block ends the scope before the audition fields, which would otherwise be reported
        // as part of the profile.
        Differ::Scope scope(d, ".analysisProfile");
        Profile(d, a.analysisProfile, b.analysisProfile);
    }
    d.Value("auditionActive", a.auditionActive, b.auditionActive);
    d.Value("auditionLeftTrackId", a.auditionLeftTrackId, b.auditionLeftTrackId);
    d.Value("auditionRightTrackId", a.auditionRightTrackId, b.auditionRightTrackId);
    d.Value("auditionPreviewTrackId", a.auditionPreviewTrackId, b.auditionPreviewTrackId);
    d.Value("auditionPreviewTrackIds", a.auditionPreviewTrackIds, b.auditionPreviewTrackIds);
    return d.Take();
}

// Each line is indented and ends with a newline; an empty list gives an empty string.
std::string JoinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += "  " + l + "\n";
    return out;
}

}  // namespace qrtn::test
