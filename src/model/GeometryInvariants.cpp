// The checks of the train's geometric invariants and their log reports. They only read the
// model; repairing is the business of the healing passes.
#include "model/GeometryInvariants.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <unordered_set>

#include "core/Log.h"
#include "model/MixModel.h"
#include "model/ModelText.h"
#include "model/NodeCheckMemo.h"
#include "model/TrackTimeMap.h"

namespace qrtn {
namespace {

// Indexed by the kind's number, so the order must follow the kind constants. A kind inserted in
// the middle without its name here would shift every later name in the log.
constexpr std::array<const char*, 19> kKindNames = {
    "leftmost_item_startTime_mismatch",
    "item_exceeds_track_duration",
    "item_non_positive_length",
    "item_negative_offset",
    "item_track_index_out_of_range",
    "duplicate_item_or_track_id",
    "group_spans_multiple_tracks",
    "automation_nodes_unordered",
    "automation_nodes_mix_time_crossed",
    "transition_inverted",
    "transition_indices_invalid",
    "transition_past_visible_body",
    "train_broken",
    "locked_overlap_not_preserved",
    "mixcut_junction_not_coincident",
    "body_user_edited_invalid_cuts",
    "grid_phase_off_master",
    "first_track_not_at_zero",
    "node_outside_body",
};

// In seconds of the track's own time; the bar of allowance at either end of the source comes on
// top of it.
constexpr float kSourceSlack = 0.001f;
// Serves twice: as the fall in time that is still forgiven, and as the width within which nodes
// count as standing at one time.
constexpr float kNodeRunTolerance = 0.001f;
constexpr float kNodeMixTimeTolerance = 0.01f;
constexpr float kJunctionTolerance = 0.1f;
// In timeline seconds. ValidateInvariants and LogGeometryViolations check the geometry with it,
// while a caller of ValidateGeometry passes its own tolerance.
constexpr float kInvariantTolerance = 0.05f;



// Per track index, its items in item-list order; items naming no track are left out. One block
// for the whole mix: the checks ask for every track's items, and a list per track cost an
// allocation each.
class ItemsByTrack {
public:
    // Counts the items per track, then turns the counts into start positions. Each count goes one
    // slot too high on purpose, so that the running sum yields starts: tracks with 2, 0 and 1
    // items give 0, 2, 2, 3. The stored pointers lead into the model's item list, so this object
    // must not be used after that list changes.
    explicit ItemsByTrack(const MixModel& model) : begin_(model.doc.tracks.size() + 1, 0) {
        const std::size_t count = model.doc.tracks.size();
        const auto listed = [count](const TrackItem& item) {
            return item.trackIndex >= 0 && static_cast<std::size_t>(item.trackIndex) < count;
        };
        for (const TrackItem& item : model.doc.items) {
            if (listed(item)) ++begin_[static_cast<std::size_t>(item.trackIndex) + 1];
        }
        for (std::size_t i = 1; i <= count; ++i) begin_[i] += begin_[i - 1];
        items_.resize(begin_[count]);
        // A write position per track, copied so that begin_ keeps the starts. Filling in list
        // order keeps each track's items in list order, which the grid check relies on when it
        // takes the first one.
        std::vector<std::size_t> next(begin_.begin(), begin_.end() - 1);
        for (const TrackItem& item : model.doc.items) {
            if (listed(item)) items_[next[static_cast<std::size_t>(item.trackIndex)]++] = &item;
        }
    }
    // The index must be below the track count, as it is not checked. A track without items has
    // equal start and end and gives an empty span.
    std::span<const TrackItem* const> operator[](std::size_t track) const {
        return {items_.data() + begin_[track], begin_[track + 1] - begin_[track]};
    }

private:
    std::vector<const TrackItem*> items_;
    std::vector<std::size_t> begin_;  // per track where its items start, then the end
};

const AutomationCurve& CurveOf(const MixTrack& t, int curve) {
    return SelectAutomationCurve(t.automation, curve);
}

// Whether the nodes run out of order (a fall beyond the tolerance, or three at one time), and
// whether their times never fall at all.
struct CurveOrder {
    bool unordered = false;
    bool sorted = true;
};

// Gives two answers of different strictness. Times 1.0, 0.9995 are not sorted but still count as
// ordered, because the fall is within 0.001; 1.0, 0.99 fails both. The strict answer decides
// whether the crossing check may search by halving.
CurveOrder CheckCurveOrder(const AutomationNodeList& nodes) {
    CurveOrder order;
    std::size_t runStart = 0;
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        // A NaN falls too.
        if (!(nodes[i].time >= nodes[i - 1].time)) order.sorted = false;
        // A NaN never satisfies this comparison, so it clears sorted above without making the
        // curve unordered.
        if (nodes[i].time < nodes[i - 1].time - kNodeRunTolerance) {
            order.unordered = true;
            order.sorted = false;
            return order;
        }
        // The run is measured from its first node, not from the neighbour: 0, 0.0008, 0.0016 is no
        // run of three, since the last lies 0.0016 from the first and starts a new run.
        if (std::fabs(nodes[i].time - nodes[runStart].time) <= kNodeRunTolerance) {
            if (i - runStart + 1 >= 3) {
                order.unordered = true;
                // The rest is not looked at: whether they fall is not known.
                order.sorted = false;
                return order;
            }
        } else {
            runStart = i;
        }
    }
    return order;
}

// The ids met so far among those of a list, for ids handed out in turn (items and tracks): a
// bit per id of the range they span, where a hash set allocated a node per id; a hash set
// when they lie sparse. Only ids of 0 and above are asked for.
class SeenIds {
public:
    template <typename List, typename IdOf>
    SeenIds(const List& list, IdOf idOf) {
        std::int64_t lo = std::numeric_limits<std::int64_t>::max();
        std::int64_t hi = -1;
        std::size_t count = 0;
        for (const auto& entry : list) {
            const std::int64_t id = idOf(entry);
            if (id < 0) continue;
            lo = std::min(lo, id);
            hi = std::max(hi, id);
            ++count;
        }
        // Bits are used while the span stays under 64 per id plus 65536; for 100 ids that is a
        // span below 71936. With no id at or above 0 the bounds still hold their start values, so
        // count is tested before they are used.
        if (count > 0 && hi - lo < static_cast<std::int64_t>(64 * count) + 65536) {
            lo_ = lo;
            bits_.assign(static_cast<std::size_t>(hi - lo + 1), false);
        } else {
            hashed_.reserve(count);
        }
    }
    // False when the id was met before.
    bool Insert(std::int32_t id) {
        // An empty table means the hash set is in use: the bit form holds at least one bit.
        if (bits_.empty()) return hashed_.insert(id).second;
        // The id must come from the list given to the constructor, since the position is not
        // checked against the table. bit is a proxy of vector<bool>, so assigning to it below
        // writes into the table.
        auto bit = bits_[static_cast<std::size_t>(id - lo_)];
        if (bit) return false;
        bit = true;
        return true;
    }

private:
    std::int64_t lo_ = 0;
    std::vector<bool> bits_;
    std::unordered_set<std::int32_t> hashed_;
};

// Whether a node's timeline time falls clearly before that of an earlier node; nodes outside
// the audible items are left out. sorted: the times never fall, so that the nodes of one stretch
// are found by halving.
bool NodesCrossInMixTime(const TrackTimeMap& map, const std::vector<AutomationNode>& nodes, bool sorted) {
    // Each node is compared with the highest timeline time so far, not with the node before it, so
    // a slow slide back in small steps is caught too. Times 10, 12, 11.5 cross, while 10.005
    // followed by 10 stays within the tolerance of 0.01.
    bool any = false;
    float latest = 0.0f;
    std::size_t cursor = 0;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        float mix = 0.0f;
        const bool held = map.ConvertHeld(nodes[k].time, mix, cursor);
        if (!held) {
            // A node that was not converted is either outside the items and left out, or placed at
            // the nearest timeline point and compared like the rest.
            if (map.IsOutsideItems(nodes[k].time)) continue;
            mix = map.ToTimelineNearest(nodes[k].time);
        }
        if (any && mix < latest - kNodeMixTimeTolerance) return true;
        latest = any ? std::max(latest, mix) : mix;
        any = true;
        // Only a converted node has a stretch whose followers can be skipped; after a nearest
        // placement the next node is looked at by itself.
        if (!held) continue;
        // The nodes that follow in order within the same stretch go through the same item, whose
        // conversion keeps their order: none can fall before the latest, only the last can raise it.
        std::size_t last = k;
        if (sorted) {
            // Every later time is at least this one, inside the stretch: those still inside form
            // a run up to the first past its end.
            const auto inside = [&](const AutomationNode& n) { return map.InHeldStretch(n.time, cursor); };
            // Halving needs all nodes inside the stretch to come before all nodes outside it,
            // which holds only for times that never fall. The search starts after k, so last is at
            // least k: with k = 2 and the first node past the stretch at 6, last is 5.
            const auto past = std::partition_point(nodes.begin() + static_cast<std::ptrdiff_t>(k) + 1, nodes.end(), inside);
            last = static_cast<std::size_t>(past - nodes.begin()) - 1;
        } else {
            // Without known order the run is walked node by node and ends at the first fall, NaN
            // or node beyond the stretch. The outer loop then converts that node and compares it.
            while (last + 1 < nodes.size() && nodes[last + 1].time >= nodes[last].time &&
                   map.InHeldStretch(nodes[last + 1].time, cursor)) {
                ++last;
            }
        }
        if (last > k) {
            // The skipped nodes lie between k and last in time, so converting the last one is
            // enough to bring latest up to date. The outer loop goes on after it.
            map.ConvertHeld(nodes[last].time, mix, cursor);
            latest = std::max(latest, mix);
            k = last;
        }
    }
    return false;
}

std::string Int(std::int64_t v) { return std::to_string(v); }

// The same nodes: one storage (held by the memo, so never changed since), or both empty.
bool SameList(const AutomationNodeList& a, const AutomationNodeList& b) {
    // Equal nodes in separate storage count as different. That costs a fresh check but never keeps
    // a wrong answer.
    return a.SharesStorageWith(b) || (a.empty() && b.empty());
}

// Bit for bit, so that a NaN matches itself and a signed zero only itself.
bool SameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// Whether the crossing check of a track, as the memo holds it, read the same values: the tempos,
// the track's start and its clips.
bool SameCrossingInputs(const NodeCheckMemo::Track& a, const std::vector<NodeCheckMemo::Clip>& aClips,
                        const NodeCheckMemo::Track& b, const std::vector<NodeCheckMemo::Clip>& bClips) {
    // The nodes are not compared here; the caller has already matched all four curves. A further
    // value that the crossing check comes to read must join both the record and this comparison,
    // or the memo would keep an outdated answer. Clip counts are compared before the loop so that
    // both ranges have the same length.
    if (!SameBits(a.masterBPM, b.masterBPM) || !SameBits(a.bpm, b.bpm) || !SameBits(a.gridBPM, b.gridBPM) ||
        !SameBits(a.startTime, b.startTime) || a.clipCount != b.clipCount) {
        return false;
    }
    for (std::size_t k = 0; k < a.clipCount; ++k) {
        const NodeCheckMemo::Clip& x = aClips[a.clipBegin + k];
        const NodeCheckMemo::Clip& y = bClips[b.clipBegin + k];
        if (!SameBits(x.startTime, y.startTime) || !SameBits(x.offsetInTrack, y.offsetInTrack) ||
            !SameBits(x.length, y.length) || x.muted != y.muted) {
            return false;
        }
    }
    return true;
}

// The memo's record of a track by its id, looked for where the tracks seen so far were: an
// insertion, removal or move shifts the rest by one. A track found nowhere near is checked
// afresh; whatever is found still has to match every input before its answers count.
class MemoFinder {
public:
    explicit MemoFinder(std::vector<NodeCheckMemo::Track>& previous) : previous_(previous) {}
    NodeCheckMemo::Track* Find(std::size_t index, std::int32_t trackId) {
        // The distance that last matched is tried first. With a track inserted at index 2, that
        // track finds no record, the one at index 3 is found one place lower, and the shift of -1
        // then finds the later ones at the first try.
        for (const std::ptrdiff_t d : {shift_, shift_ - 1, shift_ + 1}) {
            const std::ptrdiff_t j = static_cast<std::ptrdiff_t>(index) + d;
            if (j < 0 || j >= static_cast<std::ptrdiff_t>(previous_.size())) continue;
            NodeCheckMemo::Track& candidate = previous_[static_cast<std::size_t>(j)];
            // A record serves one track only, because its node lists are moved out on use. Of two
            // tracks with the same id, the second must not be handed the emptied record.
            if (candidate.taken || candidate.trackId != trackId) continue;
            shift_ = d;
            candidate.taken = true;
            return &candidate;
        }
        return nullptr;
    }

private:
    std::vector<NodeCheckMemo::Track>& previous_;
    std::ptrdiff_t shift_ = 0;
};

}  // namespace

// Takes any number, since a violation's kind is a plain integer here; one outside the table gives
// "unknown".
const char* GeometryInvariantKindName(std::int32_t kind) {
    if (kind < 0 || static_cast<std::size_t>(kind) >= kKindNames.size()) return "unknown";
    return kKindNames[static_cast<std::size_t>(kind)];
}

// The memo-free crossing check for a single track. The items must be that track's own; a track
// index that does not exist gives false.
bool TrackNodesCrossInMixTime(const MixModel& model, std::int32_t trackIndex, std::span<const TrackItem* const> items) {
    const MixTrack* t = model.GetTrack(trackIndex);
    if (t == nullptr) return false;
    TrackTimeMap map(model, trackIndex, items);
    // Done before the first conversion, here as in ValidateInvariants; one map then serves all
    // four curves.
    map.PrepareHeldSpans();
    for (int c = 0; c < 4; ++c) {
        const AutomationNodeList& nodes = CurveOf(*t, c).nodes;
        if (NodesCrossInMixTime(map, nodes.get(), CheckCurveOrder(nodes).sorted)) return true;
    }
    return false;
}

// The four geometry kinds, 0 to 3, and a node outside the body do not block. Any other number
// does, even one that names no kind, such as -1.
bool IsBlockingInvariantKind(std::int32_t kind) { return !(kind >= 0 && kind <= 3) && kind != kNodeOutsideBody; }

// Picks the violations for which the edit guard may repair or refuse an edit. The listed kinds
// block a report but never an edit. The range test in the default branch is needed because
// IsBlockingInvariantKind also accepts numbers outside the known kinds.
bool IsEditGuardKind(std::int32_t kind) {
    switch (kind) {
        case kGroupSpansMultipleTracks:
        case kAutomationNodesMixTimeCrossed:
        case kLockedOverlapNotPreserved:
        case kMixcutJunctionNotCoincident:
        case kGridPhaseOffMaster:
            return false;
        default:
            return IsBlockingInvariantKind(kind) && kind >= 0 && kind <= kFirstTrackNotAtZero;
    }
}

// The caller sets the kind and the values. For an index without a track the result keeps its
// default fields, so an item on a bad index can still be reported.
InvariantViolation MakeTrackViolation(const MixModel& model, std::int32_t trackIndex) {
    InvariantViolation v;
    const MixTrack* t = model.GetTrack(trackIndex);
    if (t == nullptr) return v;
    v.trackIndex = trackIndex;
    v.trackId = t->trackId;
    v.name = t->GetDisplayName();
    return v;
}

void AddItemViolation(const MixModel& model, std::vector<InvariantViolation>& out, std::int32_t kind,
                      const TrackItem& item, float expected, float actual) {
    InvariantViolation v = MakeTrackViolation(model, item.trackIndex);
    v.itemId = item.id;
    v.kind = kind;
    v.expected = expected;
    v.actual = actual;
    // Positive when the actual value lies above the expected one.
    v.delta = actual - expected;
    out.push_back(std::move(v));
}

namespace {

// Checks each track that has items: the leftmost item against the track's start, then every item
// against the ends of the source. Tracks without items have nothing to compare and are passed
// over.
void AddGeometryViolations(const MixModel& model, const ItemsByTrack& byTrack, float tolerance,
                           std::vector<InvariantViolation>& out) {
    const MixDocument& doc = model.doc;
    for (std::size_t i = 0; i < doc.tracks.size(); ++i) {
        const std::span<const TrackItem* const> list = byTrack[i];
        if (list.empty()) continue;
        const MixTrack& t = doc.tracks[i];
        // Converts between the two time scales: timeline seconds times the ratio are track
        // seconds, and track seconds divided by it are timeline seconds.
        const float ratio = SpeedRatio(doc.masterBPM, t, TempoFallback::RatioOneWithoutEither);
        // Four beats of 60 seconds over the tempo: 2 seconds at 120 BPM.
        const float bar = 240.0f / ResolveTrackTempo(t);
        const TrackItem* leftmost = list.front();
        for (const TrackItem* item : list) {
            // The strict comparison keeps the first listed item when several share the earliest
            // start.
            if (item->startTime < leftmost->startTime) leftmost = item;
        }
        // Where the leftmost item must begin for the track's start and the item's offset to agree.
        // With an offset of 10, a ratio of 1.25 and a track start of 100, that is 10 / 1.25 + 100
        // = 108.
        const float expected = leftmost->offsetInTrack / ratio + t.startTime;
        if (std::fabs(leftmost->startTime - expected) > tolerance) {
            AddItemViolation(model, out, kLeftmostItemStartTimeMismatch, *leftmost, expected, leftmost->startTime);
        }
        for (const TrackItem* item : list) {
            // Written as a negation so that a NaN length is reported along with zero and negative
            // ones.
            if (!(item->length > 0.0f)) AddItemViolation(model, out, kItemNonPositiveLength, *item, 0.0f, item->length);
            // An item may begin up to one bar before its source does: at 120 BPM an offset of -1.9
            // passes and -2.1 is reported.
            if (item->offsetInTrack < -bar - kSourceSlack) {
                AddItemViolation(model, out, kItemNegativeOffset, *item, -bar, item->offsetInTrack);
            }
            // The length is in timeline seconds and has to be scaled before it is added to the
            // offset. The report names the bare duration as expected, so its delta includes the
            // bar that the test allows.
            const float sourceEnd = item->offsetInTrack + item->length * ratio;
            if (sourceEnd > t.duration + bar + kSourceSlack) {
                AddItemViolation(model, out, kItemExceedsTrackDuration, *item, t.duration, sourceEnd);
            }
        }
    }
}

// Compares the grid phase of each placed track that has a grid with the shared phase of the mix,
// so tracks that all sit off zero by the same amount raise nothing here.
void AddGridPhaseViolations(const MixModel& model, const ItemsByTrack& byTrack, std::vector<InvariantViolation>& out) {
    const MixDocument& doc = model.doc;
    const double bar = 240.0 / ResolveMasterTempo(doc.masterBPM);
    // Also stops a NaN; the fmod below needs a positive bar.
    if (!(bar > 0.0)) return;
    const double p0 = model.GetMasterGridPhase();
    for (std::size_t i = 0; i < doc.tracks.size(); ++i) {
        const MixTrack& t = doc.tracks[i];
        if (!t.IsPlaced() || !(t.beatGrid.bpm > 0.0f)) continue;
        // The track's first listed item carries its grid.
        const std::span<const TrackItem* const> items = byTrack[i];
        const double phase = model.TrackGridPhase(t, items.empty() ? nullptr : items.front());
        // fmod keeps the sign of the difference, so the two folds below bring it to the shorter
        // way round. With a bar of 2 seconds, 1.95 becomes -0.05 and passes.
        double d = std::fmod(phase - p0, bar);
        if (d > bar / 2) d -= bar;
        if (d < -bar / 2) d += bar;
        // A sixteenth of a bar, or a quarter of a beat: 0.125 seconds at 120 BPM.
        if (std::fabs(d) > bar / 16) {
            InvariantViolation v = MakeTrackViolation(model, static_cast<std::int32_t>(i));
            v.kind = kGridPhaseOffMaster;
            v.expected = static_cast<float>(p0);
            v.actual = static_cast<float>(phase);
            v.delta = static_cast<float>(d);
            out.push_back(std::move(v));
        }
    }
}

// Judges each pair of neighbouring placed tracks: the point where the left one is cut out and the
// point where the right one is cut in must meet on the timeline.
void AddJunctionViolations(const MixModel& model, const ItemsByTrack& byTrack, std::vector<InvariantViolation>& out) {
    const MixDocument& doc = model.doc;
    std::vector<std::int32_t> placed;
    for (std::size_t i = 0; i < doc.tracks.size(); ++i) {
        // Tracks not yet placed are left out, so the placed tracks on either side of one form a
        // pair.
        if (doc.tracks[i].IsPlaced()) placed.push_back(static_cast<std::int32_t>(i));
    }
    // QueryMixCutTime, with its fallback through the listed items: each conversion visits only
    // its own track's items, where the whole item list per junction made the check quadratic.
    const auto cutTime = [&](std::int32_t index, std::int32_t side, bool stored, float fallback) {
        if (stored) return model.QueryMixCutTime(index, side, fallback);
        return TrackTimeMap(model, index, byTrack[static_cast<std::size_t>(index)]).ToTimeline(fallback);
    };
    for (std::size_t k = 1; k < placed.size(); ++k) {
        const std::int32_t a = placed[k - 1];
        const std::int32_t b = placed[k];
        const DoubleDropMatch dd = model.FindDoubleDrop(a, b, true);
        // Without a match, or with a drop that is not above zero, the pair has no junction to
        // check. The negation covers NaN.
        if (!dd.found || !(dd.fromDrop > 0.0f)) continue;
        const MixTrack& ta = doc.tracks[static_cast<std::size_t>(a)];
        const MixTrack& tb = doc.tracks[static_cast<std::size_t>(b)];
        // A stored cut counts only on a track whose body was edited by the user and only while it
        // is in range. Side 1 is the cut-out of the left track, side 0 the cut-in of the right
        // one.
        const bool aStored = ta.bodyUserEdited && model.MixCutInRange(a, 1, ta.cutOutTrackTime);
        const bool bStored = tb.bodyUserEdited && model.MixCutInRange(b, 0, tb.cutInTrackTime);
        // Both sides need a firm point, either a stored cut or a drop that is not virtual. If one
        // side has only a virtual drop, the pair is not judged.
        if (!(aStored || !dd.fromVirtual) || !(bStored || !dd.toVirtual)) continue;
        const double outTime = cutTime(a, 1, aStored, dd.fromDrop);
        const double inTime = cutTime(b, 0, bStored, dd.toDrop);
        if (std::fabs(outTime - inTime) > kJunctionTolerance) {
            InvariantViolation v;
            v.kind = kMixcutJunctionNotCoincident;
            v.fromIndex = a;
            v.toIndex = b;
            v.expected = static_cast<float>(outTime);
            v.actual = static_cast<float>(inTime);
            // Positive when the right track's cut comes later: 60.0 against 60.25 is reported with
            // 0.25, while 60.05 is within the tolerance.
            v.delta = static_cast<float>(inTime - outTime);
            out.push_back(std::move(v));
        }
    }
}

}  // namespace

std::vector<InvariantViolation> MixModel::ValidateGeometry(float tolerance) const {
    std::vector<InvariantViolation> out;
    // The temporary grouping lives until the call returns, which is long enough because the
    // violations hold copies and no item pointers.
    AddGeometryViolations(*this, ItemsByTrack(*this), tolerance, out);
    return out;
}

std::vector<InvariantViolation> MixModel::ValidateGridPhase() const {
    std::vector<InvariantViolation> out;
    AddGridPhaseViolations(*this, ItemsByTrack(*this), out);
    return out;
}

std::vector<InvariantViolation> MixModel::ValidateJunctions() const {
    std::vector<InvariantViolation> out;
    AddJunctionViolations(*this, ItemsByTrack(*this), out);
    return out;
}

// The edit guard names the first new violation in this list, so the order of the checks decides
// what a refusal reports. Although const, the method replaces the contents of nodeCheckMemo_, so
// two calls on one model must not overlap.
std::vector<InvariantViolation> MixModel::ValidateInvariants(const char* /*tag*/) const {
    // Listed once for the geometry, node, junction and grid checks.
    const ItemsByTrack byTrack(*this);
    std::vector<InvariantViolation> out;
    AddGeometryViolations(*this, byTrack, kInvariantTolerance, out);
    const auto trackCount = static_cast<std::int32_t>(doc.tracks.size());

    // Items: track index, duplicate ids, groups spread over tracks.
    SeenIds seenItemIds(doc.items, [](const TrackItem& item) { return item.id; });
    // Holds the track of each group's first listed item; the group's later items are compared with
    // that one.
    std::map<std::int32_t, std::int32_t> groupTrack;
    std::set<std::int32_t> reportedGroups;
    for (const TrackItem& item : doc.items) {
        const bool validTrack = item.trackIndex >= 0 && item.trackIndex < trackCount;
        // Such an item is missing from byTrack, so this entry stands in for the per-track checks
        // it never reaches. No track fields are filled in.
        if (!validTrack) {
            InvariantViolation v;
            v.kind = kItemTrackIndexOutOfRange;
            v.itemId = item.id;
            v.expected = static_cast<float>(trackCount);
            v.actual = static_cast<float>(item.trackIndex);
            out.push_back(std::move(v));
        }
        // Negative ids are exempt and must not reach Insert. Each repeat is reported: an id used
        // three times gives two entries.
        if (item.id >= 0 && !seenItemIds.Insert(item.id)) {
            InvariantViolation v = validTrack ? MakeTrackViolation(*this, item.trackIndex) : InvariantViolation{};
            v.kind = kDuplicateItemOrTrackId;
            v.itemId = item.id;
            v.expected = -1.0f;
            v.actual = static_cast<float>(item.id);
            out.push_back(std::move(v));
        }
        if (item.groupId >= 0) {
            const auto [it, first] = groupTrack.emplace(item.groupId, item.trackIndex);
            // One report per group, at the first item that strays: for items on tracks 0, 0, 2, 3
            // only the one on track 2 is reported, with 0 as expected.
            if (!first && it->second != item.trackIndex && reportedGroups.insert(item.groupId).second) {
                InvariantViolation v = validTrack ? MakeTrackViolation(*this, item.trackIndex) : InvariantViolation{};
                v.kind = kGroupSpansMultipleTracks;
                v.itemId = item.id;
                v.expected = static_cast<float>(it->second);
                v.actual = static_cast<float>(item.trackIndex);
                out.push_back(std::move(v));
            }
        }
    }

    SeenIds seenTrackIds(doc.tracks, [](const MixTrack& t) { return t.trackId; });
    for (std::int32_t i = 0; i < trackCount; ++i) {
        const std::int32_t id = doc.tracks[static_cast<std::size_t>(i)].trackId;
        // Unlike item ids, a track id of 0 is exempt as well, so several tracks may share it.
        if (id > 0 && !seenTrackIds.Insert(id)) {
            InvariantViolation v = MakeTrackViolation(*this, i);
            v.kind = kDuplicateItemOrTrackId;
            v.expected = 0.0f;
            v.actual = static_cast<float>(id);
            out.push_back(std::move(v));
        }
    }

    // Both node checks in one visit of each curve; the crossings are reported after every
    // track's order. A track whose inputs are all as the last check saw them keeps its answers.
    std::vector<InvariantViolation> crossed;
    // Created by the first check and kept by the model, so that later checks can reuse its
    // answers.
    if (!nodeCheckMemo_) nodeCheckMemo_ = std::make_unique<NodeCheckMemo>();
    NodeCheckMemo& memo = *nodeCheckMemo_;
    // The new round is written into the spare vectors while finder still reads the last round from
    // memo.tracks; writing into that one would destroy records not yet matched.
    std::vector<NodeCheckMemo::Track>& fresh = memo.spareTracks;
    std::vector<NodeCheckMemo::Clip>& freshClips = memo.spareClips;
    fresh.clear();
    freshClips.clear();
    fresh.reserve(doc.tracks.size());
    MemoFinder finder(memo.tracks);
    for (std::int32_t i = 0; i < trackCount; ++i) {
        const MixTrack& t = doc.tracks[static_cast<std::size_t>(i)];
        const std::span<const TrackItem* const> items = byTrack[static_cast<std::size_t>(i)];
        NodeCheckMemo::Track* old = finder.Find(static_cast<std::size_t>(i), t.trackId);
        NodeCheckMemo::Track& e = fresh.emplace_back();
        e.trackId = t.trackId;
        bool sameCurves = old != nullptr;
        for (int c = 0; c < 4; ++c) {
            const AutomationNodeList& nodes = CurveOf(t, c).nodes;
            // One bit per curve number; the unordered, sorted and crossed masks all use the same
            // numbering.
            const auto bit = static_cast<std::uint8_t>(1u << c);
            if (old != nullptr && SameList(old->curves[static_cast<std::size_t>(c)], nodes)) {
                // Moves the list out of the old record. What is read from that record afterwards
                // is its numbers, its clip range and its masks, not its curves.
                e.curves[static_cast<std::size_t>(c)] = std::move(old->curves[static_cast<std::size_t>(c)]);
                e.unordered |= old->unordered & bit;
                e.sorted |= old->sorted & bit;
            } else {
                sameCurves = false;
                // The record keeps the list itself, so the next round can recognise an untouched
                // curve by its shared storage without comparing nodes.
                e.curves[static_cast<std::size_t>(c)] = nodes;
                const CurveOrder order = CheckCurveOrder(nodes);
                if (order.unordered) e.unordered |= bit;
                if (order.sorted) e.sorted |= bit;
            }
        }
        // The inputs are recorded before the comparison below, which reads them from the new
        // record.
        e.masterBPM = doc.masterBPM;
        e.bpm = t.bpm;
        e.gridBPM = t.beatGrid.bpm;
        e.startTime = t.startTime;
        // A position and not a pointer, because freshClips may move its storage as later tracks
        // are added.
        e.clipBegin = freshClips.size();
        e.clipCount = items.size();
        for (const TrackItem* item : items) {
            freshClips.push_back({item->startTime, item->offsetInTrack, item->length, item->muted});
        }
        // Crossings are kept for the whole track or not at all: one changed curve or clip has all
        // four curves checked again, while the order answers above are kept curve by curve.
        // sameCurves implies that old is not null.
        if (sameCurves && SameCrossingInputs(*old, memo.clips, e, freshClips)) {
            e.crossed = old->crossed;
        } else {
            TrackTimeMap map(*this, i, items);
            map.PrepareHeldSpans();
            for (int c = 0; c < 4; ++c) {
                const auto bit = static_cast<std::uint8_t>(1u << c);
                if (NodesCrossInMixTime(map, CurveOf(t, c).nodes.get(), (e.sorted & bit) != 0)) e.crossed |= bit;
            }
        }
        for (int c = 0; c < 4; ++c) {
            const auto bit = static_cast<std::uint8_t>(1u << c);
            if ((e.unordered & bit) != 0) {
                InvariantViolation v = MakeTrackViolation(*this, i);
                v.kind = kAutomationNodesUnordered;
                // The curve number travels in actual, as the violation is given no other sign of
                // which curve it means.
                v.actual = static_cast<float>(c);
                out.push_back(std::move(v));
            }
            if ((e.crossed & bit) != 0) {
                InvariantViolation v = MakeTrackViolation(*this, i);
                v.kind = kAutomationNodesMixTimeCrossed;
                v.actual = static_cast<float>(c);
                crossed.push_back(std::move(v));
            }
        }
    }
    // What the last round held goes now; its storage waits for the next round.
    memo.tracks.clear();
    memo.clips.clear();
    // After the swaps the spare vectors are the emptied ones of the last round, with their
    // capacity. Clearing first also releases the node lists still held by tracks that are gone or
    // changed.
    memo.tracks.swap(fresh);
    memo.clips.swap(freshClips);
    for (InvariantViolation& v : crossed) out.push_back(std::move(v));

    for (std::int32_t i = 0; i < trackCount; ++i) {
        const MixTrack& t = doc.tracks[static_cast<std::size_t>(i)];
        // One finite cut is enough; only a body marked as edited with neither cut time finite is
        // reported.
        if (t.bodyUserEdited && !IsFiniteTime(t.cutInTrackTime) && !IsFiniteTime(t.cutOutTrackTime)) {
            InvariantViolation v = MakeTrackViolation(*this, i);
            v.kind = kBodyUserEditedInvalidCuts;
            v.actual = -1.0f;
            out.push_back(std::move(v));
        }
    }

    AddJunctionViolations(*this, byTrack, out);
    AddGridPhaseViolations(*this, byTrack, out);

    // A first track still waiting for its analysis has no place on the train yet.
    if (trackCount > 0 && doc.tracks[0].IsPlaced()) {
        // only is read just when exactly one item was counted, so it is never null there. A first
        // track split into several items is not judged by this check.
        const TrackItem* only = nullptr;
        int onFirst = 0;
        for (const TrackItem& item : doc.items) {
            if (item.trackIndex == 0) {
                ++onFirst;
                only = &item;
            }
        }
        if (onFirst == 1 && std::fabs(only->startTime) > kInvariantTolerance) {
            InvariantViolation v = MakeTrackViolation(*this, 0);
            v.kind = kFirstTrackNotAtZero;
            v.expected = 0.0f;
            v.actual = only->startTime;
            v.delta = only->startTime;
            out.push_back(std::move(v));
        }
    }

    // Skipped while the transition list is out of date, since its indices and times may no longer
    // fit the tracks. GuardedViolations calls GetTransitions beforehand for this reason.
    if (TransitionsCurrent()) {
        // The placed track after each placed index, -1 for the last.
        std::vector<std::int32_t> nextPlaced(doc.tracks.size(), -1);
        // Walks backwards so that the nearest placed track to the right is at hand. With tracks 0,
        // 2 and 3 of four placed, the result is 2, 2, 3, -1; the unplaced track 1 gets an entry
        // too, so readers must test the track itself.
        std::int32_t following = -1;
        for (std::int32_t i = trackCount - 1; i >= 0; --i) {
            nextPlaced[static_cast<std::size_t>(i)] = following;
            if (doc.tracks[static_cast<std::size_t>(i)].IsPlaced()) following = i;
        }
        // Half a bar plus the general tolerance: 1.05 seconds for a bar of 2 seconds.
        const float reach = GetBarDuration() / 2.0f + kInvariantTolerance;
        std::set<std::pair<std::int32_t, std::int32_t>> linked;
        for (const MixTransition& tr : transitions) {
            // The range tests must come first, as they protect the lookups after them. The last
            // test demands direct neighbours among the placed tracks.
            const bool valid = tr.fromIndex >= 0 && tr.fromIndex < trackCount && tr.toIndex >= 0 &&
                               tr.toIndex < trackCount && doc.tracks[static_cast<std::size_t>(tr.fromIndex)].IsPlaced() &&
                               doc.tracks[static_cast<std::size_t>(tr.toIndex)].IsPlaced() &&
                               nextPlaced[static_cast<std::size_t>(tr.fromIndex)] == tr.toIndex;
            InvariantViolation pair;
            pair.fromIndex = tr.fromIndex;
            pair.toIndex = tr.toIndex;
            // An invalid transition links nothing, so the neighbours it fails to join can also be
            // reported as a broken train below.
            if (!valid) {
                pair.kind = kTransitionIndicesInvalid;
                out.push_back(std::move(pair));
                continue;
            }
            linked.emplace(tr.fromIndex, tr.toIndex);
            // Equal times count as inverted too. The pair is already linked at this point, so a
            // transition with bad times does not break the train as well.
            if (tr.startTime >= tr.endTime) {
                InvariantViolation v = pair;
                v.kind = kTransitionInverted;
                v.expected = tr.startTime;
                v.actual = tr.endTime;
                v.delta = tr.endTime - tr.startTime;
                out.push_back(std::move(v));
            }
            const MixTrack& left = doc.tracks[static_cast<std::size_t>(tr.fromIndex)];
            const MixTrack& right = doc.tracks[static_cast<std::size_t>(tr.toIndex)];
            // Looked up by track ids and not by indices, so the entry found belongs to these two
            // tracks wherever they stand in the order.
            const auto mod = doc.transitionModifiers.find({left.trackId, right.trackId});
            const TransitionModifier* m = mod == doc.transitionModifiers.end() ? nullptr : &mod->second;
            // Locked transitions and those edited by the user may reach past the bodies.
            if (!tr.isLocked && (m == nullptr || !m->userEdited)) {
                const float leftEnd = GetTrackVisibleEnd(tr.fromIndex);
                // With the left body ending at 100, the right one starting at 80 and a reach of
                // 1.05, a transition may lie between 78.95 and 101.05. The report shows the end
                // side even when it was the start that failed.
                if (tr.startTime < GetTrackVisibleStart(tr.toIndex) - reach || tr.endTime > leftEnd + reach) {
                    InvariantViolation v = pair;
                    v.kind = kTransitionPastVisibleBody;
                    v.expected = leftEnd;
                    v.actual = tr.endTime;
                    out.push_back(std::move(v));
                }
            }
            if (m != nullptr && m->isLocked && m->lockedOverlap.has_value()) {
                // The overlap is added to the left track's end, so a negative one lets the right
                // track begin earlier: an end of 100 and an overlap of -8 expect a start at 92.
                const float expected = GetTrackScaledEnd(tr.fromIndex) + *m->lockedOverlap;
                if (std::fabs(right.startTime - expected) > kInvariantTolerance) {
                    InvariantViolation v = pair;
                    v.kind = kLockedOverlapNotPreserved;
                    v.expected = expected;
                    v.actual = right.startTime;
                    v.delta = right.startTime - expected;
                    out.push_back(std::move(v));
                }
            }
        }
        // Every placed track with a placed one after it needs a valid transition to that track. In
        // the edit guard this kind starts the junction repair.
        for (std::int32_t i = 0; i < trackCount; ++i) {
            const std::int32_t next = nextPlaced[static_cast<std::size_t>(i)];
            if (!doc.tracks[static_cast<std::size_t>(i)].IsPlaced() || next < 0) continue;
            if (linked.count({i, next}) == 0) {
                InvariantViolation v;
                v.kind = kTrainBroken;
                v.fromIndex = i;
                v.toIndex = next;
                out.push_back(std::move(v));
            }
        }
    }
    return out;
}

// Logs every violation and returns whether one of them blocks. The phase warning at the end does
// not affect the result.
bool MixModel::ReportInvariantViolations(const char* tag) const {
    const std::string t = tag != nullptr ? tag : "";
    bool blocking = false;
    for (const InvariantViolation& v : ValidateInvariants(tag)) {
        const bool geometry = v.kind >= 0 && v.kind <= 3;
        Log(geometry ? kLogWarn : kLogError,
            "ValidateInvariants[" + t + "]: " + GeometryInvariantKindName(v.kind) + " trackIndex=" + Int(v.trackIndex) +
                " fromIdx=" + Int(v.fromIndex) + " toIdx=" + Int(v.toIndex) + " itemId=" + Int(v.itemId) +
                " expected=" + FormatSeconds(v.expected) + " actual=" + FormatSeconds(v.actual));
        if (IsBlockingInvariantKind(v.kind)) blocking = true;
    }
    const float bar = GetBarDuration();
    if (bar > 0.0f) {
        float phase = GetMasterGridPhase();
        // A phase in the second half of the bar is read as lying just before the next bar line:
        // with a bar of 2 seconds, 1.9 becomes -0.1, which is under the limit of 0.125 and stays
        // quiet.
        if (phase > bar / 2) phase -= bar;
        if (std::fabs(phase) > bar / 16) {
            Log(kLogWarn, "MixGridPhaseNonZero[" + t + "]: shared canvas grid phase sits " + FormatSeconds(phase) +
                              "s off the absolute bar grid (bar=" + FormatSeconds(bar) +
                              "s) — first track off-grid; per-track drift is validated against this shared phase "
                              "regardless");
        }
    }
    return blocking;
}

// Runs the geometry check alone and writes nothing when it finds no violation; otherwise one line
// gives the number, followed by one line with details for each.
void MixModel::LogGeometryViolations(std::string_view tag) const {
    const std::vector<InvariantViolation> violations = ValidateGeometry(kInvariantTolerance);
    if (violations.empty()) return;
    const std::string t(tag);
    Log(kLogWarn, "GeometryInvariant[" + t + "]: " + std::to_string(violations.size()) + " violation(s) detected");
    for (const InvariantViolation& v : violations) {
        const MixTrack* track = GetTrack(v.trackIndex);
        float earliest = 0.0f;
        std::int32_t count = 0;
        for (const TrackItem& item : doc.items) {
            if (item.trackIndex != v.trackIndex) continue;
            // The first matching item sets the value, so the initial 0 never counts as a start.
            // The item list is scanned again for each violation, a cost that arises only when
            // there is something to report.
            earliest = count == 0 ? item.startTime : std::min(earliest, item.startTime);
            ++count;
        }
        Log(kLogWarn, std::string("  ") + GeometryInvariantKindName(v.kind) + " trackIndex=" + Int(v.trackIndex) +
                          " trackId=" + Int(v.trackId) + " name=\"" + v.name + "\" trackStart=" +
                          FormatSeconds(track != nullptr ? track->startTime : 0.0f) +
                          " earliestItemStart=" + FormatSeconds(earliest) + " itemId=" + Int(v.itemId) +
                          " expected=" + FormatSeconds(v.expected) + " actual=" + FormatSeconds(v.actual) +
                          " delta=" + FormatSeconds(v.delta) + " itemCount=" + Int(count) + " callsite=" + t);
    }
}

}  // namespace qrtn
