// Change notification: every edit of the mix ends with one NotifyChange naming what changed.
#include <algorithm>
#include <chrono>

#include "core/Log.h"
#include "core/MixPathSet.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "model/MixModel.h"

namespace qrtn {
namespace {

constexpr std::int64_t kThrottleMs = 16;
// A listener that edits the model notifies again from inside the notification; the listeners
// then run once more after the current round, at most this many rounds in all.
constexpr int kMaxListenerRounds = 8;

// Kinds after which the invariants cannot have changed.
bool SkipsValidation(MixChangeKind kind) {
    switch (kind) {
        case MixChangeKind::Selection:
        case MixChangeKind::MuteSolo:
        case MixChangeKind::LoopRegion:
        case MixChangeKind::TrackMarkers:
        case MixChangeKind::Loudness:
            return true;
        default:
            return false;
    }
}

struct DepthGuard {
    std::int32_t& depth;
    explicit DepthGuard(std::int32_t& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

}  // namespace

void MixModel::SetClock(const platform::Clock* newClock) {
    clock = newClock;
    if (undoManager) undoManager->SetClock(newClock);
}

const platform::Clock& MixModel::GetClock() const { return clock != nullptr ? *clock : platform::SteadyClock(); }

void MixModel::InvalidateTrackExtents(std::int32_t trackIndex) {
    if (IsTrackIndex(trackIndex)) ++extentsInvalidations_;
}

void MixModel::InvalidateAllTrackExtents() { ++extentsInvalidations_; }

void MixModel::RefreshTrackExtentsCache() const {
    ExtentsCache& c = trackExtentsCache;
    if (c.revision == revision && c.invalidations == invalidations_ && c.extentsInvalidations == extentsInvalidations_ &&
        c.trackCount == doc.tracks.size()) {
        return;
    }
    c.byTrack.clear();
    c.revision = revision;
    c.invalidations = invalidations_;
    c.extentsInvalidations = extentsInvalidations_;
    c.trackCount = doc.tracks.size();
}

const TrackExtents* MixModel::CachedTrackExtents(std::int32_t trackIndex) const {
    RefreshTrackExtentsCache();
    const std::vector<std::optional<TrackExtents>>& byTrack = trackExtentsCache.byTrack;
    if (trackIndex < 0 || static_cast<std::size_t>(trackIndex) >= byTrack.size()) return nullptr;
    const std::optional<TrackExtents>& entry = byTrack[static_cast<std::size_t>(trackIndex)];
    return entry ? &*entry : nullptr;
}

void MixModel::StoreTrackExtents(std::int32_t trackIndex, const TrackExtents& extents) const {
    if (trackIndex < 0) return;
    RefreshTrackExtentsCache();
    std::vector<std::optional<TrackExtents>>& byTrack = trackExtentsCache.byTrack;
    if (static_cast<std::size_t>(trackIndex) >= byTrack.size()) byTrack.resize(static_cast<std::size_t>(trackIndex) + 1);
    byTrack[static_cast<std::size_t>(trackIndex)] = extents;
}

void MixModel::InvalidateTransitions() { InvalidateDerivedState(); }

void MixModel::InvalidateDerivedState() {
    ++invalidations_;
    pendingRepairs_.clear();  // they belong to the list just made stale
}

void MixModel::NotifyChanged() { NotifyChange(MixChangeKind::General, -1); }

void MixModel::SetPathSet(MixPathSet* set) {
    pathSet_ = set;
    publishedPaths_.clear();
    publishedFingerprints_.clear();
    if (pathSet_ != nullptr) pathSet_->Publish(publishedPaths_);
    PublishPathsIfChanged();
}

void MixModel::PublishPathsIfChanged() {
    if (pathSet_ == nullptr) return;
    // A fingerprint learnt after the path was published names one more cache file.
    const auto matches = [this](std::size_t count) {
        return std::equal(doc.tracks.begin(), doc.tracks.begin() + static_cast<std::ptrdiff_t>(count),
                          publishedPaths_.begin(),
                          [](const MixTrack& t, const std::string& p) { return t.filepath == p; }) &&
               std::equal(doc.tracks.begin(), doc.tracks.begin() + static_cast<std::ptrdiff_t>(count),
                          publishedFingerprints_.begin(),
                          [](const MixTrack& t, std::uint64_t f) { return t.sourceIdentity.audioFingerprint == f; });
    };
    const std::size_t known = publishedPaths_.size();
    if (doc.tracks.size() == known && matches(known)) return;
    // Tracks appended behind those published join the set alone: a whole publication costs as
    // much as the mix, once per append of a long import.
    const bool appended = doc.tracks.size() > known && matches(known);
    const std::size_t first = appended ? known : 0;
    if (!appended) {
        publishedPaths_.clear();
        publishedFingerprints_.clear();
    }
    publishedPaths_.reserve(doc.tracks.size());
    publishedFingerprints_.reserve(doc.tracks.size());
    for (std::size_t i = first; i < doc.tracks.size(); ++i) {
        publishedPaths_.push_back(doc.tracks[i].filepath);
        publishedFingerprints_.push_back(doc.tracks[i].sourceIdentity.audioFingerprint);
    }
    // The cache files the tracks may read join their audio files, so that no maintenance tool
    // deletes or overwrites a cache of a live track.
    std::vector<std::string> published(publishedPaths_.begin() + static_cast<std::ptrdiff_t>(first),
                                       publishedPaths_.end());
    if (first < doc.tracks.size()) {
        const std::string custom = WideToUtf8Lossless(Settings::GetCustomPeakFolder());
        for (std::size_t i = first; i < doc.tracks.size(); ++i) {
            const MixTrack& t = doc.tracks[i];
            for (std::string& path : Settings::PeakFileCandidates(t.filepath, t.sourceIdentity.audioFingerprint, custom))
                published.push_back(std::move(path));
        }
    }
    if (appended) {
        pathSet_->Add(published);
    } else {
        pathSet_->Publish(published);
    }
}

void MixModel::NotifyChange(MixChangeKind kind, std::int32_t trackIndex) {
    // Outside the model's own bookkeeping: even a bulk edit that silences notifications must
    // not leave a deleter looking at paths the mix no longer (or not yet) holds.
    PublishPathsIfChanged();
    if (suppressNotify) return;
    // The notification that ends an edit with an undo step: the guard checks it before anyone
    // hears of it. A drag's own notifications and selection ones come before its end, so the
    // edit stays armed through them; an open edit is checked at its end, heard of meanwhile.
    if (editGuard_.armed && notifyDepth == 0) {
        if (editDepth_ > 0) {
            editGuard_.published = true;
        } else if (suppressValidation) {
            DisarmEditGuard();
        } else if (gesture.isInteractiveDrag || kind == MixChangeKind::Selection) {
            if (!SkipsValidation(kind)) editGuard_.published = true;
        } else if (SkipsValidation(kind)) {
            // An edit of what the invariants cannot see (cues, mute, the loop, loudness) ends
            // here: no later change is judged against its snapshot.
            DisarmEditGuard();
        } else {
            const bool published = editGuard_.published;
            if (GuardEditEnd()) {
                // Listeners that followed the drag hear that the mix is back as it was.
                if (!published) return;
                kind = MixChangeKind::General;
                trackIndex = -1;
            }
        }
    }
    lastChangeKind = kind;
    lastChangeTrack = trackIndex;
    if (kind != MixChangeKind::Selection && kind != MixChangeKind::LoopRegion) ++revision;

    if (notifyDepth > 0) {
        // Called by a listener: the outer call runs the listeners again once this round ends.
        notifyPending = true;
        return;
    }
    {
        DepthGuard guard(notifyDepth);
        int rounds = 0;
        do {
            notifyPending = false;
            // By index and through a copy: a listener may add listeners.
            for (std::size_t i = 0; i < changeListeners.size(); ++i) {
                const std::function<void()> listener = changeListeners[i];
                if (listener) listener();
            }
            ++rounds;
        } while (notifyPending && !suppressNotify && rounds < kMaxListenerRounds);
        if (notifyPending) {
            notifyPending = false;
            Log(kLogWarn, "NotifyChange: listeners still changing the model after " + std::to_string(rounds) +
                              " rounds; further notifications of this change dropped");
        }
    }

    if (gesture.isInteractiveDrag || suppressNotify || suppressValidation) return;
    // A listener's own edit may have been a structural one even when this change was not.
    if (SkipsValidation(kind) && SkipsValidation(lastChangeKind)) return;
    ReportInvariantViolations("NotifyChange");
}

void MixModel::NotifyChangeThrottled(MixChangeKind kind, std::int32_t trackIndex) {
    InvalidateTransitions();
    if (gesture.isInteractiveDrag) {
        const auto sinceEpoch = GetClock().Now().time_since_epoch();
        const auto nowMs =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count());
        if (gesture.throttleStampValid && nowMs >= gesture.lastThrottledNotifyMs &&
            static_cast<std::int64_t>(nowMs - gesture.lastThrottledNotifyMs) < kThrottleMs) {
            return;
        }
        gesture.lastThrottledNotifyMs = nowMs;
        gesture.throttleStampValid = true;
    }
    NotifyChange(kind, trackIndex);
}

}  // namespace qrtn
