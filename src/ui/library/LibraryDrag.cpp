/*
 * Packs file paths into one flat byte string and unpacks it again, and keeps two process-wide
 * records that panels share while something is dragged. The first record describes the drag as a
 * track, a list of tracks or a chain; a setter resets the kinds it does not publish, and the
 * getters copy out a kind while its flag is set. The second record holds a rectangle per slot with
 * the frame it was registered in. GetRect joins the fresh ones and ClampRect works on that union,
 * so a panel has to keep registering to stay part of it.
 */
#include "ui/library/LibraryDrag.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace qrtn {
namespace {

bool IsFinite(ImVec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

}  // namespace

// {"/a", "", "/b"} gives six bytes: "/a", a zero, "/b", a zero. Pass on the string's size(), since
// a C-string length would stop after the first path.
std::string BuildTrackPayload(const std::vector<std::string>& paths) {
    std::string bytes;
    for (const std::string& path : paths) {
        if (path.empty() || path.find('\0') != std::string::npos) continue;
        bytes += path;
        bytes += '\0';
    }
    return bytes;
}

std::vector<std::string> ReadTrackPayload(const void* data, std::size_t size) {
    std::vector<std::string> paths;
    if (data == nullptr) return paths;
    const char* at = static_cast<const char*>(data);
    const char* const end = at + size;
    while (at < end) {
        // Bounded: the data need not end with a zero byte.
        const void* zero = std::memchr(at, '\0', static_cast<std::size_t>(end - at));
        const char* stop = zero != nullptr ? static_cast<const char*>(zero) : end;
        if (stop == at) break;
        paths.emplace_back(at, stop);
        // Steps over the zero byte only if one was found; after an unterminated last path, one
        // more step would form a pointer beyond the end of the data.
        at = stop + (stop < end ? 1 : 0);
    }
    return paths;
}

LibraryDragState& LibraryDragState::Instance() {
    // Never destroyed: panels may still read it while static objects go away at exit.
    static LibraryDragState* state = new LibraryDragState();
    return *state;
}

void LibraryDragState::SetTrack(const DragTrackInfo& track) {
    track_ = track;
    hasTrack_ = true;
    tracks_.clear();
    hasTracks_ = false;
    chain_ = DragChainInfo{};
    hasChain_ = false;
}

void LibraryDragState::SetTracks(std::vector<DragTrackInfo> tracks) {
    if (tracks.empty()) {
        track_ = DragTrackInfo{};
        hasTrack_ = false;
    } else {
        // The first entry is copied before the vector is moved from below. A list of two or more
        // also publishes it as the single track, so a reader that must tell the two apart asks for
        // the list first.
        track_ = tracks.front();
        hasTrack_ = true;
    }
    // Decided before the move, while size() still tells the number of entries.
    hasTracks_ = tracks.size() >= 2;
    tracks_ = hasTracks_ ? std::move(tracks) : std::vector<DragTrackInfo>{};
    chain_ = DragChainInfo{};
    hasChain_ = false;
}

void LibraryDragState::SetChain(DragChainInfo chain) {
    chain_ = std::move(chain);
    hasChain_ = true;
    track_ = DragTrackInfo{};
    hasTrack_ = false;
    tracks_.clear();
    hasTracks_ = false;
}

void LibraryDragState::Clear() {
    track_ = DragTrackInfo{};
    tracks_.clear();
    chain_ = DragChainInfo{};
    hasTrack_ = hasTracks_ = hasChain_ = false;
}

bool LibraryDragState::GetTrack(DragTrackInfo& out) const {
    if (!hasTrack_) return false;
    out = track_;
    return true;
}

bool LibraryDragState::GetTracks(std::vector<DragTrackInfo>& out) const {
    if (!hasTracks_) return false;
    out = tracks_;
    return true;
}

bool LibraryDragState::GetChain(DragChainInfo& out) const {
    if (!hasChain_) return false;
    out = chain_;
    return true;
}

DropZoneRegistry& DropZoneRegistry::Instance() {
    static DropZoneRegistry registry;
    return registry;
}

void DropZoneRegistry::SetRect(int slot, ImVec2 min, ImVec2 max, int frame) {
    if (slot < 0 || slot >= kSlots) return;
    // The finite test is needed beside the order test, because comparisons with NaN are false and
    // would let it through. A refused rectangle leaves the slot's earlier registration in place
    // until it ages out.
    if (!IsFinite(min) || !IsFinite(max) || min.x > max.x || min.y > max.y) return;
    slots_[slot] = Slot{min, max, frame, true};
}

bool DropZoneRegistry::GetRect(int frame, ImVec2& min, ImVec2& max) const {
    bool any = false;
    ImVec2 lo;
    ImVec2 hi;
    for (const Slot& s : slots_) {
        // Registered this frame or the one before; a later frame number belongs to an earlier
        // interface context (the count restarts with a new one) and is stale.
        const long long age = static_cast<long long>(frame) - s.frame;
        // Read in frame 10, slots from frames 9 and 10 count, while 8 (age 2) and 11 (age -1) do
        // not.
        if (!s.valid || age < 0 || age > 1) continue;
        if (!any) {
            lo = s.min;
            hi = s.max;
            any = true;
        } else {
            // The union also covers the gap between the slots: x ranges 0..100 and 200..300 give
            // 0..300.
            lo = ImVec2(std::min(lo.x, s.min.x), std::min(lo.y, s.min.y));
            hi = ImVec2(std::max(hi.x, s.max.x), std::max(hi.y, s.max.y));
        }
    }
    if (any) {
        min = lo;
        max = hi;
    }
    return any;
}

void DropZoneRegistry::ClampRect(int frame, ImVec2& min, ImVec2& max) const {
    ImVec2 lo;
    ImVec2 hi;
    if (!GetRect(frame, lo, hi)) return;
    if (!IsFinite(min) || !IsFinite(max)) return;
    // One axis: shrink to the union's extent, then move in; the low edge wins.
    const auto clampAxis = [](float& a, float& b, float uLo, float uHi) {
        const float size = b - a;
        if (size > uHi - uLo) {
            a = uLo;
            b = uHi;
            return;
        }
        // With a union of 0..100, -20..30 becomes 0..50 here, and 80..130 becomes 50..100 in the
        // next step. Both keep the size measured before anything moved.
        if (a < uLo) {
            a = uLo;
            b = a + size;
        }
        if (b > uHi) {
            b = uHi;
            a = b - size;
        }
        // Rounding of the sums must not leave the union.
        a = std::max(a, uLo);
        b = std::min(b, uHi);
    };
    clampAxis(min.x, max.x, lo.x, hi.x);
    clampAxis(min.y, max.y, lo.y, hi.y);
}

}  // namespace qrtn
