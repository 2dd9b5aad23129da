// Chains: runs of consecutive tracks joined by locked transitions. A run may carry a saved
// chain's name and identity, keyed by the trackId of its first track.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/Log.h"
#include "model/MixModel.h"
#include "model/TrainQueries.h"
#include "platform/Uuid.h"

namespace qrtn {

std::pair<std::int32_t, std::int32_t> MixModel::GetLinkedRunRange(std::int32_t i) const {
    if (!IsTrackIndex(i)) return {-1, -1};
    // A locked pair with tracks waiting between them links across them: one run.
    std::int32_t first = i;
    for (std::int32_t p = LinkedNeighbour(*this, first, -1); p >= 0; p = LinkedNeighbour(*this, first, -1)) first = p;
    std::int32_t last = i;
    for (std::int32_t n = LinkedNeighbour(*this, last, 1); n >= 0; n = LinkedNeighbour(*this, last, 1)) last = n;
    if (first == last) return {-1, -1};
    return {first, last};
}

ChainEntry* MixModel::GetChainForTrack(std::int32_t i) {
    const MixTrack* track = GetTrack(i);
    if (track == nullptr) return nullptr;
    const auto it = doc.chains.find(track->trackId);
    return it != doc.chains.end() ? &it->second : nullptr;
}

const ChainEntry* MixModel::GetChainForTrack(std::int32_t i) const {
    const MixTrack* track = GetTrack(i);
    if (track == nullptr) return nullptr;
    const auto it = doc.chains.find(track->trackId);
    return it != doc.chains.end() ? &it->second : nullptr;
}

std::int32_t MixModel::GetChainIndex(std::int32_t i) const {
    const std::int32_t n = static_cast<std::int32_t>(doc.tracks.size());
    if (n < 2) return 1;
    // Runs are numbered by their first track, in index order.
    std::int32_t runs = 0;
    for (std::int32_t k = 0; k < n; ++k) {
        if (LinkedNeighbour(*this, k, 1) < 0 || LinkedNeighbour(*this, k, -1) >= 0) continue;
        ++runs;
        if (k == i) return runs;
    }
    // Any other track gets the number a new chain would take.
    return runs + 1;
}

std::vector<ChainRecord> MixModel::GetAllChains() const {
    std::vector<ChainRecord> list;
    for (const auto& entry : doc.chains) {
        if (entry.second.uuid.empty()) continue;
        const std::int32_t index = FindTrackIndexById(entry.first);
        if (index < 0 || GetLinkedRunRange(index).first != index) continue;
        list.push_back({index, entry.second.dbId, entry.second.uuid, entry.second.name});
    }
    return list;
}

void MixModel::CleanupOrphanChains() {
    for (auto it = doc.chains.begin(); it != doc.chains.end();) {
        const std::int32_t index = FindTrackIndexById(it->first);
        if (index >= 0 && GetLinkedRunRange(index).first == index) {
            ++it;
        } else {
            it = doc.chains.erase(it);
        }
    }
}

void MixModel::ClearChainName(std::int32_t i) {
    const MixTrack* track = GetTrack(i);
    // Nothing to clear is no edit: no empty undo entry.
    if (track == nullptr || doc.chains.find(track->trackId) == doc.chains.end()) return;
    ForceSaveState("Clear Chain Name");
    doc.chains.erase(track->trackId);
    NotifyChangeThrottled(MixChangeKind::General, -1);
}

ChainBounds MixModel::ComputeChainBounds(std::int32_t i) const {
    ChainBounds bounds;
    bounds.firstIndex = i;
    if (GetTrack(i) == nullptr) return bounds;
    const std::pair<std::int32_t, std::int32_t> run = GetLinkedRunRange(i);
    const std::int32_t b = run.first >= 0 ? run.first : i;
    bounds.firstIndex = b;
    const float s = doc.tracks[static_cast<std::size_t>(b)].startTime;
    // The track before the run on the train: one still waiting for its analysis or its place has
    // no start the run could keep to.
    if (const std::int32_t p = PlacedNeighbour(*this, b, -1); p >= 0) {
        float startOffset = 0.0f;
        float endOffset = 0.0f;
        const auto mod = doc.transitionModifiers.find(
            {doc.tracks[static_cast<std::size_t>(p)].trackId, doc.tracks[static_cast<std::size_t>(b)].trackId});
        if (mod != doc.transitionModifiers.end()) {
            startOffset = mod->second.startTimeOffset.value_or(0.0f);
            endOffset = mod->second.endTimeOffset.value_or(0.0f);
        }
        // The transition into the run keeps at least one bar.
        bounds.maxStart = GetTrackScaledEnd(p) + endOffset - GetBarDuration() - startOffset;
        bounds.minStart = s + (GetTrackVisibleStart(p) - GetTrackVisibleStart(b));
    }
    bounds.minStart = std::max(bounds.minStart, s - GetTrackVisibleStart(b));
    return bounds;
}

void MixModel::RestoreChain(std::int32_t firstTrackId, std::int64_t dbId, const std::string& uuid,
                            const std::string& name) {
    doc.chains[firstTrackId] = ChainEntry{dbId, uuid, name};
}

void MixModel::UnlockChain(std::int32_t trackIndex) {
    const std::pair<std::int32_t, std::int32_t> run = GetLinkedRunRange(trackIndex);
    if (run.first < 0) return;
    ForceSaveState("Unlock Chain");
    for (std::int32_t k = run.first; k <= run.second; ++k) doc.chains.erase(doc.tracks[static_cast<std::size_t>(k)].trackId);
    // Every locked link of the run, those across waiting tracks too.
    std::vector<std::pair<std::int32_t, std::int32_t>> links;
    for (std::int32_t k = run.first, next = LinkedNeighbour(*this, k, 1); next >= 0; k = next, next = LinkedNeighbour(*this, k, 1)) {
        links.emplace_back(k, next);
    }
    for (const auto& [a, b] : links) {
        TransitionModifier& mod = doc.transitionModifiers.at(
            {doc.tracks[static_cast<std::size_t>(a)].trackId, doc.tracks[static_cast<std::size_t>(b)].trackId});
        mod.isLocked = false;
        mod.lockedOverlap.reset();
    }
    InvalidateTransitions();
    NotifyChange(MixChangeKind::Transition, -1);
}

void MixModel::SetChainName(std::int32_t trackIndex, const std::string& name) {
    const MixTrack* track = GetTrack(trackIndex);
    if (track == nullptr || GetLinkedRunRange(trackIndex).first != trackIndex) return;
    ForceSaveState("Rename Chain");
    ChainEntry& entry = doc.chains[track->trackId];
    entry.name = name;
    if (entry.uuid.empty()) {
        entry.uuid = platform::GenerateUuidV4();
        if (entry.uuid.empty()) Log(kLogWarn, "SetChainName: no random source for the chain UUID");
    }
    if (onChainChanged) onChainChanged(entry, std::string());
    NotifyChangeThrottled(MixChangeKind::General, -1);
}

}  // namespace qrtn
