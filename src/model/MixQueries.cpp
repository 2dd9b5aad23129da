// Read-only questions about tracks, items and the whole mix, and the two primitives that
// make items. None of them saves undo state or notifies.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/Log.h"
#include "core/Text.h"
#include "model/MixModel.h"
#include "model/ModelText.h"
#include "model/SelectionController.h"

namespace qrtn {
namespace {

// Returned by GetCanvasDuration when no track ends after time zero.
constexpr float kCanvasEmpty = 330.0f;
// Lower bound of the empty space GetCanvasDuration leaves behind the last track, so that a very
// short last track still has room after it.
constexpr float kCanvasMinTail = 30.0f;
// Item edges that differ by no more than this count as equal, so float rounding neither opens a
// gap between touching items nor decides which one is outermost.
constexpr float kItemEdgeTolerance = 0.001f;

// The ratio of the whole-mix durations and of new items: 1 while no master tempo is set.
float DurationRatio(float masterBPM, const MixTrack& track) {
    return SpeedRatio(masterBPM, track, TempoFallback::RatioOneWithoutMaster);
}

// For each selected track, compares its item count with how many of those items are selected. With
// three items, one or two selected give true, none or all three give false. A track with a single
// item is never partial, and items on tracks outside selectedTracks are not looked at.
bool PartialSelection(const std::vector<TrackItem>& items, const std::set<std::int32_t>& selectedTracks,
                      const std::set<std::int32_t>& selectedItems) {
    for (std::int32_t t : selectedTracks) {
        int count = 0;
        int selected = 0;
        for (const TrackItem& item : items) {
            if (item.trackIndex != t) continue;
            ++count;
            if (selectedItems.count(item.id) != 0) ++selected;
        }
        if (count > 1 && selected > 0 && selected < count) return true;
    }
    return false;
}

}  // namespace

// The pointer goes into doc.tracks, so it must not be kept across an edit that adds or removes
// tracks. An index out of range gives null, which the overloads taking a track pointer accept.
MixTrack* MixModel::GetTrack(std::int32_t index) {
    return IsTrackIndex(index) ? &doc.tracks[static_cast<std::size_t>(index)] : nullptr;
}

const MixTrack* MixModel::GetTrack(std::int32_t index) const {
    return IsTrackIndex(index) ? &doc.tracks[static_cast<std::size_t>(index)] : nullptr;
}

// Returns a position in doc.tracks, not an id. It holds only until tracks are reordered, added or
// removed, and is -1 when no track has the id.
std::int32_t MixModel::FindTrackIndexById(std::int32_t trackId) const {
    for (std::size_t i = 0; i < doc.tracks.size(); ++i) {
        if (doc.tracks[i].trackId == trackId) return static_cast<std::int32_t>(i);
    }
    return -1;
}

// One file may be used by several tracks, so every matching position is returned, in ascending
// order. An empty result means no match.
std::vector<std::int32_t> MixModel::FindTrackIndicesByPath(std::string_view path) const {
    std::vector<std::int32_t> found;
    const std::string wanted(path);
    for (std::size_t i = 0; i < doc.tracks.size(); ++i) {
        if (PathsEqual(doc.tracks[i].filepath, wanted)) found.push_back(static_cast<std::int32_t>(i));
    }
    return found;
}

float MixModel::GetTrackSpeedRatio(std::int32_t index) const { return GetTrackSpeedRatio(GetTrack(index)); }

// Passes another fallback than DurationRatio does, so the two are not interchangeable when no
// master tempo is set. A missing track gives 1, which leaves divisions by the ratio harmless.
float MixModel::GetTrackSpeedRatio(const MixTrack* track) const {
    if (track == nullptr) return 1.0f;
    return SpeedRatio(doc.masterBPM, *track, TempoFallback::Default);
}

float MixModel::GetTrackBarDuration(std::int32_t index) const { return GetTrackBarDuration(GetTrack(index)); }

// Four beats at the track's own tempo, not scaled to the master: at 120 BPM, 60 / 120 * 4 = 2
// seconds. The null case is the same formula with the default tempo.
float MixModel::GetTrackBarDuration(const MixTrack* track) const {
    if (track == nullptr) return 240.0f / kDefaultBpm;
    return 60.0f / ResolveTrackTempo(*track) * 4.0f;
}

float MixModel::GetTrackScaledEnd(std::int32_t index) const { return GetTrackScaledEnd(GetTrack(index)); }

// The end of the whole track, whatever its items cover. A track starting at 10 with 300 seconds of
// audio and a ratio of 1.25 plays for 240 seconds and ends at 250.
float MixModel::GetTrackScaledEnd(const MixTrack* track) const {
    if (track == nullptr) return 0.0f;
    return track->startTime + track->duration / GetTrackSpeedRatio(track);
}

float MixModel::GetTrackVisibleStart(std::int32_t index) const { return GetTrackVisibleBounds(index).start; }

float MixModel::GetTrackVisibleEnd(std::int32_t index) const { return GetTrackVisibleBounds(index).end; }

// Checks from cheap to dear: first the storage and sizes, then the two counters, and only when a
// counter moved the id and track of each item. If those are unchanged, as after an edit of times
// alone, the new counters are adopted and the rebuild is saved. The index is a cache that const
// queries write to.
bool MixModel::ItemIndexCurrent() const {
    ItemIndex& x = itemIndex_;
    // The size must match before the loop below runs, since that loop reads doc.items at each
    // indexed position.
    if (!x.built || x.data != doc.items.data() || x.size != doc.items.size() || x.trackCount != doc.tracks.size())
        return false;
    if (x.revision == revision && x.invalidations == invalidations_) return true;
    for (std::size_t pos = 0; pos < x.size; ++pos) {
        const TrackItem& item = doc.items[pos];
        if (x.members[pos] != std::pair{item.id, item.trackIndex}) return false;
    }
    x.revision = revision;
    x.invalidations = invalidations_;
    return true;
}

// Fills three views of doc.items: positions per track, sorted pairs of id and position, and the id
// and track of each item in order, which ItemIndexCurrent compares later.
void MixModel::RebuildItemIndex() const {
    ItemIndex& x = itemIndex_;
    x.byTrack.resize(doc.tracks.size());
    // Clearing the lists one by one keeps their memory for the refill, which matters because
    // rebuilds are frequent.
    for (std::vector<std::int32_t>& list : x.byTrack) list.clear();
    x.byId.clear();
    x.byId.reserve(doc.items.size());
    x.members.clear();
    x.members.reserve(doc.items.size());
    for (std::size_t pos = 0; pos < doc.items.size(); ++pos) {
        const TrackItem& item = doc.items[pos];
        const auto p = static_cast<std::int32_t>(pos);
        x.byId.emplace_back(item.id, p);
        x.members.emplace_back(item.id, item.trackIndex);
        // An item whose track index is out of range gets no per-track entry but can still be found
        // by id.
        if (IsTrackIndex(item.trackIndex)) x.byTrack[static_cast<std::size_t>(item.trackIndex)].push_back(p);
    }
    // A repeated id: the first position first, as a scan finds it. Items are mostly kept in
    // id order already, and this runs after every edit that changes which items stand where.
    if (!std::is_sorted(x.byId.begin(), x.byId.end())) std::sort(x.byId.begin(), x.byId.end());
    // The stamps are taken last and describe the state just indexed; ItemIndexCurrent tests
    // against exactly these.
    x.built = true;
    x.revision = revision;
    x.invalidations = invalidations_;
    x.data = doc.items.data();
    x.size = doc.items.size();
    x.trackCount = doc.tracks.size();
}

// The list holds positions in ascending item order and lives inside the index, so it is good only
// until the next rebuild. A valid track without items gives an empty list, while null means the
// index is out of range or the list failed its check even after a rebuild.
const std::vector<std::int32_t>* MixModel::ItemPositionsOfTrack(std::int32_t trackIndex) const {
    if (!IsTrackIndex(trackIndex)) return nullptr;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0 || !ItemIndexCurrent()) RebuildItemIndex();
        const std::vector<std::int32_t>& list = itemIndex_.byTrack[static_cast<std::size_t>(trackIndex)];
        // An edit between notifications may have moved an item away: then rebuild once.
        const bool holds = std::all_of(list.begin(), list.end(), [&](std::int32_t pos) {
            return doc.items[static_cast<std::size_t>(pos)].trackIndex == trackIndex;
        });
        if (holds) return &list;
    }
    return nullptr;
}

// Pairs sort by id, then position, so searching with the lowest possible position lands on the
// first entry of that id. With (5,0), (7,1), (7,4), a search for 7 finds (7,1). The id is read
// again from the item itself, because an edit may have changed it since the index was built.
std::optional<std::size_t> MixModel::ItemPositionById(std::int32_t id) const {
    if (!ItemIndexCurrent()) RebuildItemIndex();
    const auto& byId = itemIndex_.byId;
    const auto it = std::lower_bound(byId.begin(), byId.end(), std::pair{id, std::numeric_limits<std::int32_t>::min()});
    if (it != byId.end() && it->first == id && doc.items[static_cast<std::size_t>(it->second)].id == id) {
        return static_cast<std::size_t>(it->second);
    }
    return std::nullopt;
}

// Self is the const or non-const model, so one body serves both. Items come in item order by
// either path. The scan is the fallback for a track index out of range, so items that carry such
// an index are still visited. The callback must not add or remove items, since positions and
// iterators are in use.
template <typename Self, typename F>
void MixModel::ForEachItemOfTrack(Self& self, std::int32_t trackIndex, F&& f) {
    if (const std::vector<std::int32_t>* list = self.ItemPositionsOfTrack(trackIndex)) {
        for (std::int32_t pos : *list) f(self.doc.items[static_cast<std::size_t>(pos)]);
        return;
    }
    for (auto& item : self.doc.items) {
        if (item.trackIndex == trackIndex) f(item);
    }
}

// Start and end enclose all items, muted ones too, while total adds up their lengths, so gaps are
// left out and overlaps count twice. Items at 0 to 10 and 15 to 20 give start 0, end 20 and total
// 15.
TrackVisibleBounds MixModel::GetTrackVisibleBounds(std::int32_t index) const {
    TrackVisibleBounds bounds;
    bool any = false;
    ForEachItemOfTrack(*this, index, [&](const TrackItem& item) {
        const float end = item.startTime + item.length;
        if (!any) {
            bounds = {item.startTime, end, 0.0f};
            any = true;
        } else {
            bounds.start = std::min(bounds.start, item.startTime);
            bounds.end = std::max(bounds.end, end);
        }
        bounds.total += item.length;
    });
    // A track without items is treated as one clip over its whole scaled length.
    if (any) return bounds;
    const MixTrack* track = GetTrack(index);
    if (track == nullptr) return {};
    const float scaledEnd = GetTrackScaledEnd(track);
    return {track->startTime, scaledEnd, scaledEnd - track->startTime};
}

// Position within the visible bounds: with bounds 20 to 60, time 30 gives 0.25. Both ends count as
// inside, and -1 means outside, so callers must test for it before using the value as a fraction.
float MixModel::GetTrackProgress(std::int32_t index, float time) const {
    const TrackVisibleBounds b = GetTrackVisibleBounds(index);
    if (time < b.start || time > b.end) return -1.0f;
    // A span this short would divide by zero or nearly so.
    if (b.end - b.start <= 0.001f) return 0.0f;
    return (time - b.start) / (b.end - b.start);
}

// The stretch of source audio that audible items read. On a missing track the outputs are left
// untouched. With no items at all the whole source counts as used, but when every item is muted or
// empty the range is 0 to 0 and the result is false.
bool MixModel::GetTrackUsedSourceRange(std::int32_t index, float& first, float& last) const {
    const MixTrack* track = GetTrack(index);
    if (track == nullptr) return false;
    float ratio = GetTrackSpeedRatio(track);
    // Written as a negation so that NaN is caught along with zero and negative ratios.
    if (!(ratio > 0.0f)) ratio = 1.0f;
    bool hasItems = false;
    bool counted = false;
    float lo = 0.0f;
    float hi = 0.0f;
    for (const TrackItem& item : doc.items) {
        if (item.trackIndex != index) continue;
        hasItems = true;
        if (item.muted || item.length <= 0.0f) continue;
        // Item lengths are in mix time and offsets in source time, hence the ratio. Offset 30,
        // length 60 and ratio 1.5 reach source second 120.
        const float end = item.offsetInTrack + item.length * ratio;
        lo = counted ? std::min(lo, item.offsetInTrack) : item.offsetInTrack;
        hi = counted ? std::max(hi, end) : end;
        counted = true;
    }
    if (counted) {
        first = lo;
        last = hi;
        return true;
    }
    first = 0.0f;
    if (hasItems) {
        last = 0.0f;
        return false;
    }
    last = track->duration < 0.0f ? 0.0f : track->duration;
    return true;
}

// Follows the items, so trimming the last clip shortens it; GetMixTotalDuration does not see such
// a trim. An empty mix gives 0.
float MixModel::GetMixContentEnd() const {
    float end = 0.0f;
    for (std::size_t i = 0; i < doc.tracks.size(); ++i) {
        end = std::max(end, GetTrackVisibleEnd(static_cast<std::int32_t>(i)));
    }
    return end;
}

// Measures whole tracks and ignores their items, with the ratio that stays 1 until a master tempo
// is set.
float MixModel::GetMixTotalDuration() const {
    float end = 0.0f;
    for (const MixTrack& t : doc.tracks) {
        end = std::max(end, t.startTime + t.duration / DurationRatio(doc.masterBPM, t));
    }
    return end;
}

// Leaves a tail behind the latest track end as long as that track itself, but at least
// kCanvasMinTail. A last track from 300 to 500 gives 700; one from 300 to 310 gives 340. When two
// tracks end together, the first one's length sets the tail.
float MixModel::GetCanvasDuration() const {
    bool found = false;
    float bestEnd = 0.0f;
    float bestLength = 0.0f;
    for (const MixTrack& t : doc.tracks) {
        const float e = t.duration / DurationRatio(doc.masterBPM, t);
        const float end = t.startTime + e;
        if (end > 0.0f && (!found || end > bestEnd)) {
            found = true;
            bestEnd = end;
            bestLength = e;
        }
    }
    if (!found) return kCanvasEmpty;
    return bestEnd + std::max(bestLength, kCanvasMinTail);
}

// The pointer goes into doc.items and is lost when an item is added or removed. An unknown id
// costs a scan of all items on top of the index lookup.
template <typename Self>
auto* MixModel::FindItemByIdImpl(Self& self, std::int32_t id) {
    if (const std::optional<std::size_t> pos = self.ItemPositionById(id)) return &self.doc.items[*pos];
    // Not in the index: an item added since it was built, or no such item.
    auto it = std::find_if(self.doc.items.begin(), self.doc.items.end(), [id](const TrackItem& i) { return i.id == id; });
    return it == self.doc.items.end() ? nullptr : &*it;
}

TrackItem* MixModel::FindItemById(std::int32_t id) { return FindItemByIdImpl(*this, id); }

const TrackItem* MixModel::FindItemById(std::int32_t id) const { return FindItemByIdImpl(*this, id); }

// The element type follows the constness of Self. The stable sort keeps items with the same start
// in item order, so the result is the same from call to call.
template <typename Self>
auto MixModel::ItemsOfTrackImpl(Self& self, std::int32_t trackIndex) {
    std::vector<decltype(&self.doc.items.front())> out;
    ForEachItemOfTrack(self, trackIndex, [&out](auto& item) { out.push_back(&item); });
    std::stable_sort(out.begin(), out.end(),
                     [](const TrackItem* a, const TrackItem* b) { return a->startTime < b->startTime; });
    return out;
}

std::vector<TrackItem*> MixModel::GetItemsOfTrack(std::int32_t trackIndex) {
    return ItemsOfTrackImpl(*this, trackIndex);
}

std::vector<const TrackItem*> MixModel::GetItemsOfTrack(std::int32_t trackIndex) const {
    return ItemsOfTrackImpl(*this, trackIndex);
}

// Both edges are judged by start time, so the last item is the one that starts last, not the one
// that ends last. With items at 0 to 100 and 50 to 60, it is the second. Null means the track has
// no items.
template <typename Self>
auto* MixModel::EdgeItemOfTrack(Self& self, std::int32_t trackIndex, bool last) {
    decltype(&self.doc.items.front()) best = nullptr;
    ForEachItemOfTrack(self, trackIndex, [&](auto& item) {
        // Strict comparisons: the earliest in item order wins a tie.
        if (best == nullptr || (last ? item.startTime > best->startTime : item.startTime < best->startTime)) {
            best = &item;
        }
    });
    return best;
}

TrackItem* MixModel::GetFirstItemOfTrack(std::int32_t trackIndex) { return EdgeItemOfTrack(*this, trackIndex, false); }

const TrackItem* MixModel::GetFirstItemOfTrack(std::int32_t trackIndex) const {
    return EdgeItemOfTrack(*this, trackIndex, false);
}

TrackItem* MixModel::GetLastItemOfTrack(std::int32_t trackIndex) { return EdgeItemOfTrack(*this, trackIndex, true); }

const TrackItem* MixModel::GetLastItemOfTrack(std::int32_t trackIndex) const {
    return EdgeItemOfTrack(*this, trackIndex, true);
}

std::int32_t MixModel::GetItemCountOnTrack(std::int32_t trackIndex) const {
    std::int32_t count = 0;
    ForEachItemOfTrack(*this, trackIndex, [&count](const TrackItem&) { ++count; });
    return count;
}

// Zero items and one item share class 1, two or more are class 2, and 0 is left for an index out
// of range.
std::int32_t MixModel::GetItemCountClass(std::int32_t trackIndex) const {
    if (!IsTrackIndex(trackIndex)) return 0;
    return GetItemCountOnTrack(trackIndex) < 2 ? 1 : 2;
}

std::set<std::int32_t> MixModel::GetGroupItemIds(std::int32_t groupId) const {
    std::set<std::int32_t> ids;
    // New items carry group -1, so a negative id means no group and must not gather all the
    // ungrouped items.
    if (groupId < 0) return ids;
    for (const TrackItem& item : doc.items) {
        if (item.groupId == groupId) ids.insert(item.id);
    }
    return ids;
}

// Several items can be leftmost at once if their starts lie within the tolerance. An unknown id
// gives false.
bool MixModel::IsLeftmostItem(std::int32_t itemId) const {
    const TrackItem* item = FindItemById(itemId);
    if (item == nullptr) return false;
    return std::none_of(doc.items.begin(), doc.items.end(), [item](const TrackItem& other) {
        return &other != item && other.trackIndex == item->trackIndex &&
               other.startTime < item->startTime - kItemEdgeTolerance;
    });
}

// Compares ends, not starts, so a long early item can be rightmost while GetLastItemOfTrack names
// another.
bool MixModel::IsRightmostItem(std::int32_t itemId) const {
    const TrackItem* item = FindItemById(itemId);
    if (item == nullptr) return false;
    const float end = item->startTime + item->length;
    return std::none_of(doc.items.begin(), doc.items.end(), [item, end](const TrackItem& other) {
        return &other != item && other.trackIndex == item->trackIndex &&
               other.startTime + other.length > end + kItemEdgeTolerance;
    });
}

bool MixModel::IsTrackEdited(std::int32_t trackIndex) const {
    const MixTrack* track = GetTrack(trackIndex);
    return track != nullptr && track->trackEdited;
}

// Overlaps are allowed; only a gap beyond the tolerance breaks the body. An unknown track, or one
// with fewer than two items, has no gap and gives true.
bool MixModel::IsTrackBodyContiguous(std::int32_t trackIndex) const {
    if (!IsTrackIndex(trackIndex)) return true;
    const std::vector<const TrackItem*> sorted = GetItemsOfTrack(trackIndex);
    if (sorted.size() < 2) return true;
    // The furthest end so far, so that an item nested in a longer one leaves no false gap.
    float reach = sorted.front()->startTime + sorted.front()->length;
    // Items at 0 to 100, 20 to 30 and 100 to 120 are contiguous: reach stays 100 past the nested
    // one, where its own end would suggest a gap of 70.
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i]->startTime - reach > kItemEdgeTolerance) return false;
        reach = std::max(reach, sorted[i]->startTime + sorted[i]->length);
    }
    return true;
}

// An attached controller answers from its own state; the selection sets in the document are used
// only without one.
bool MixModel::HasPartialItemSelection() const {
    if (selectionController != nullptr) return selectionController->HasPartialItemSelection();
    return PartialSelection(doc.items, doc.selectedTracks, doc.selectedItems);
}

// Defined here because PartialSelection is visible only in this source file; both callers thus
// apply the same rule.
bool SelectionController::HasPartialItemSelection() const {
    if (model_ == nullptr || state_ == nullptr) return false;
    return PartialSelection(model_->doc.items, state_->trackIndices, state_->itemIds);
}

// Stores the item as given: the caller supplies a unique id, and nextItemId is not advanced.
// Growing doc.items can invalidate item pointers held elsewhere.
void MixModel::AppendItem(const TrackItem& item) { doc.items.push_back(item); }

// Makes one ungrouped clip covering the whole track. Returns its id, or -1 without using up an id
// when the track does not exist. Pointers to items taken earlier may be invalid afterwards.
std::int32_t MixModel::CreateItem(std::int32_t trackIndex) {
    const MixTrack* track = GetTrack(trackIndex);
    if (track == nullptr) return -1;
    const std::int32_t id = doc.nextItemId++;
    TrackItem item;
    item.id = id;
    item.trackIndex = trackIndex;
    item.startTime = track->startTime;
    // Length is in mix time: 240 seconds of source at a ratio of 1.2 make a clip of 200 seconds.
    item.length = track->duration / DurationRatio(doc.masterBPM, *track);
    // A corrupt duration near the float limit must not turn into an infinite clip.
    if (!std::isfinite(item.length)) item.length = std::isfinite(track->duration) ? track->duration : 0.0f;
    item.offsetInTrack = 0.0f;
    item.groupId = -1;
    doc.items.push_back(item);
    Log(kLogInfo, "Item created: id=" + std::to_string(id) + " trackIdx=" + std::to_string(trackIndex) +
                      " start=" + FormatSeconds(item.startTime) + " len=" + FormatSeconds(item.length));
    return id;
}

// Takes track indices, not ids. Equal keys compare false both ways, as standard sorts require, so
// only a stable sort keeps their order. A missing track ranks with kNoCamelotIndex instead of
// being dereferenced.
bool CompareTracksByKey::operator()(std::int32_t a, std::int32_t b) const {
    const MixTrack* ta = model.GetTrack(a);
    const MixTrack* tb = model.GetTrack(b);
    const std::int32_t ka = ta != nullptr ? ParseKeyToCamelotIndex(ta->key) : kNoCamelotIndex;
    const std::int32_t kb = tb != nullptr ? ParseKeyToCamelotIndex(tb->key) : kNoCamelotIndex;
    return ascending ? ka < kb : ka > kb;
}

}  // namespace qrtn
