// Building the engine's runtime state from a mix model and handing it to the audio thread:
// whole (a new generation) or one track at a time (a new version of that track).
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>

#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioEngine.h"
#include "core/Log.h"
#include "model/MixModel.h"

namespace qrtn {

namespace {

// Room for clips beyond the ones a list is built with, so that the audio thread can merge a
// track's new clips into its list without growing a vector.
constexpr std::size_t kItemHeadroom = 64;

// A ratio that is zero, negative or NaN fails the comparison and becomes 1, so the ranges computed
// from it keep a usable length.
float SpeedRatioOrOne(const MixModel& model, std::int32_t trackIndex) {
    const float r = model.GetTrackSpeedRatio(trackIndex);
    return r > 0.0f ? r : 1.0f;
}

// With muteUnready set, a clip whose track is absent, not analyzed or not positioned is muted
// whatever its own flag says. PublishTrack and FullAudioRebuild both pass true, so a clip gets the
// same answer whichever way it reaches the audio thread.
RuntimeItem MakeRuntimeItem(const MixModel& model, const TrackItem& item, bool muteUnready) {
    RuntimeItem r;
    r.itemId = item.id;
    r.trackIndex = item.trackIndex;
    r.startTime = item.startTime;
    r.length = item.length;
    r.offsetInTrack = item.offsetInTrack;
    const MixTrack* track = model.GetTrack(item.trackIndex);
    r.trackId = track != nullptr ? track->trackId : 0;
    const bool unready = track == nullptr || !track->analyzed || !track->isPositioned;
    r.muted = item.muted != 0 || (muteUnready && unready);
    return r;
}

// The error_code overload reports a failed lookup as false instead of throwing, so an unreadable
// path counts as a missing file. u8path makes the string be read as UTF-8 on Windows too.
bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::u8path(path), ec);
}

}  // namespace

const char* RebuildReasonName(std::int32_t reason) {
    switch (reason) {
        case kRebuildStartupInit: return "StartupInit";
        case kRebuildProjectLoad: return "ProjectLoad";
        case kRebuildUndoRedo: return "UndoRedo";
        case kRebuildModeSwitch: return "ModeSwitch";
        case kRebuildErrorFallback: return "ErrorFallback";
        default: return "Unknown";
    }
}

// The three pointers may be null: the methods test them before use or, like StartSoloAt, leave
// that to their callers.
AppPlaybackCoordinator::AppPlaybackCoordinator(MixModel* model, AudioEngine* engine, AudioChannels* channels)
    : model_(model), engine_(engine), channels_(channels) {}

// True means the command was queued, not that the audio thread has acted on it. Callers that keep
// bookkeeping, such as PublishTrack and FullAudioRebuild, commit it only after true.
bool AppPlaybackCoordinator::PostCommand(AudioCommand command) {
    if (channels_ == nullptr) return false;
    return PostAudioCommand(*channels_, std::move(command));
}

// A track without an entry has version 0, the same number FullAudioRebuild writes into each track
// record when it clears the map. The first PublishTrack after a rebuild therefore sends version 1.
std::uint64_t AppPlaybackCoordinator::trackVersion(std::int32_t trackId) const {
    const auto it = trackVersions_.find(trackId);
    return it == trackVersions_.end() ? 0 : it->second;
}

// Collects the stretches of the track that its audible clips play and builds the envelopes for
// those alone. Muted clips and clips without a positive length add no range; an unknown track
// gives empty envelopes.
TrackAutomationEnvelopes AppPlaybackCoordinator::BuildTrackEnvelopes(const MixModel& model, std::int32_t trackIndex) {
    const MixTrack* track = model.GetTrack(trackIndex);
    if (track == nullptr) return {};
    const float r = SpeedRatioOrOne(model, trackIndex);
    std::vector<TimeRange> ranges;
    for (const TrackItem& item : model.doc.items) {
        if (item.trackIndex != trackIndex || item.muted != 0 || !(item.length > 0.0f)) continue;
        // Clip lengths are in mix time and offsets in track time, hence the ratio: offset 30,
        // length 20 and ratio 1.5 give the range 30 to 60.
        ranges.push_back({item.offsetInTrack, item.offsetInTrack + item.length * r});
    }
    return BuildTrackAutomationEnvelopes(track->automation, ranges);
}

// trackIndex is used unchecked, so the caller must have validated it. The version filled in is the
// current one; PublishTrack and FullAudioRebuild overwrite it before sending the record.
TrackRuntime AppPlaybackCoordinator::BuildTrackRuntime(const MixModel& model, std::int32_t trackIndex) const {
    const MixTrack& t = model.doc.tracks[static_cast<std::size_t>(trackIndex)];
    TrackRuntime r;
    r.trackId = t.trackId;
    r.trackIndex = trackIndex;
    r.path = t.filepath;
    r.startTime = t.startTime;
    r.duration = t.duration;
    r.bpm = t.beatGrid.bpm > 0.0f ? t.beatGrid.bpm : t.bpm;
    r.deckIndex = t.deckIndex;
    r.sampleRate = t.sampleRate;
    r.channels = t.channels;
    TrackAutomationEnvelopes envelopes = BuildTrackEnvelopes(model, trackIndex);
    r.volumeEnvelope = std::move(envelopes.volume);
    r.lowEnvelope = std::move(envelopes.lowEQ);
    r.midEnvelope = std::move(envelopes.midEQ);
    r.highEnvelope = std::move(envelopes.highEQ);
    r.version = trackVersion(t.trackId);
    r.gainDb = model.GetTrackGainDb(trackIndex);
    // Decibels to an amplitude factor: 0 dB gives 1, -6 dB about 0.5.
    r.linearGain = std::pow(10.0f, r.gainDb / 20.0f);
    // Read from the set that FullAudioRebuild and EnsureTrackAudio maintain, so their updates have
    // to come before this call. A track with an empty path does not count as failed.
    r.loadFailed = !r.path.empty() && failedAudioPaths_.count(r.path) != 0;
    if (engine_ != nullptr) {
        // The format the render will read: the decoded audio's where there is some.
        std::int32_t rate = r.sampleRate, channels = r.channels;
        // The snapshot is held in a local while its entry is read. When it is null the iterator is
        // only a placeholder, and the test of decoded below comes first so that it is never
        // compared.
        const auto decoded = engine_->GetAudioCacheSnapshot();
        const auto it = decoded ? decoded->find(r.path) : AudioCacheMap::const_iterator{};
        if (decoded && it != decoded->end() && it->second && it->second->loaded) {
            rate = static_cast<std::int32_t>(it->second->sampleRate);
            channels = static_cast<std::int32_t>(it->second->channels);
        }
        PrepareSincTable(r, model.doc.masterBPM, engine_->sampleRate(), kLiveRenderProfile.halfWidth, rate, channels);
    }
    return r;
}

// Builds a complete state without posting anything or changing the coordinator. The generation is
// the current one; FullAudioRebuild replaces it with the next.
AudioRuntimeState AppPlaybackCoordinator::BuildRuntimeState(const MixModel& model, bool muteUnready) const {
    AudioRuntimeState state;
    state.generation = generation_;
    state.masterBpm = model.doc.masterBPM > 0.0f ? model.doc.masterBPM : kDefaultBpm;
    state.totalDuration = model.GetMixContentEnd();
    state.canvasDuration = model.GetCanvasDuration();
    for (std::size_t d = 0; d < kDeckCount; ++d) {
        state.deckMute[d] = model.doc.deckMuted[d];
        state.deckSolo[d] = model.doc.deckSoloed[d];
        state.anySolo = state.anySolo || model.doc.deckSoloed[d];
    }
    state.tracks.reserve(model.doc.tracks.size());
    for (std::size_t i = 0; i < model.doc.tracks.size(); ++i)
        state.tracks.push_back(BuildTrackRuntime(model, static_cast<std::int32_t>(i)));
    state.items.reserve(model.doc.items.size() + kItemHeadroom);
    for (const TrackItem& item : model.doc.items) state.items.push_back(MakeRuntimeItem(model, item, muteUnready));
    // Runs once all clips are in the state. FullAudioRebuild afterwards reads itemOverflow to
    // learn which clip ids from kItemWindowSlots upward were given a slot.
    SizeItemWindowOverflow(state, engine_ != nullptr && engine_->streamingEnabled());
    return state;
}

// Ids below kItemWindowSlots fit in any state; a higher one fits only if the last queued rebuild
// recorded it in overflowItemIds_. Without streaming the question does not arise and the answer is
// true.
bool AppPlaybackCoordinator::ItemsFitLiveState(const MixModel& model, std::int32_t trackIndex) const {
    if (engine_ == nullptr || !engine_->streamingEnabled()) return true;
    for (const TrackItem& item : model.doc.items) {
        if (item.trackIndex == trackIndex && item.id >= kItemWindowSlots && overflowItemIds_.count(item.id) == 0)
            return false;
    }
    return true;
}

// Sends one track with its clips as the next version within the current generation, leaving the
// other tracks alone. If the track cannot go this way, or the queue refuses it, the whole state is
// rebuilt instead; false then means that the rebuild was not queued either, or that the track does
// not exist.
bool AppPlaybackCoordinator::PublishTrack(const MixModel& model, std::int32_t trackIndex) {
    const MixTrack* track = model.GetTrack(trackIndex);
    if (track == nullptr) return false;
    // A clip id the live state keeps no streaming storage for needs a whole new state.
    if (!ItemsFitLiveState(model, trackIndex)) return FullAudioRebuild(model, kRebuildErrorFallback);
    const std::int32_t trackId = track->trackId;
    const std::uint64_t version = trackVersion(trackId) + 1;

    CmdUpdateTrack update;
    update.trackId = trackId;
    update.track = BuildTrackRuntime(model, trackIndex);
    // BuildTrackRuntime filled in the version already published; the record must carry the same
    // new number as the command.
    update.track.version = version;
    // The audio thread may keep this list as its whole item list: room for every clip.
    update.items.reserve(model.doc.items.size() + kItemHeadroom);
    for (const TrackItem& item : model.doc.items) {
        if (item.trackIndex == trackIndex) update.items.push_back(MakeRuntimeItem(model, item, true));
    }
    update.generation = generation_;
    update.version = version;
    if (PostCommand(std::move(update))) {
        // Stored only once the command is queued: after version 3, a refused update leaves 3 in
        // the map and 4 is free to be used again.
        trackVersions_[trackId] = version;
        return true;
    }
    return FullAudioRebuild(model, kRebuildErrorFallback);
}

// Refreshes the audio of each track, builds a new state and posts it as the next generation.
// Generation, track versions, overflow ids and the preview flag change only after the post
// succeeds, so on failure they still describe the last state that was queued.
bool AppPlaybackCoordinator::FullAudioRebuild(const MixModel& model, RebuildReason reason) {
    // While the preview model is live, a rebuild from another model is refused, as it would
    // replace the preview. AbortPreviewMode clears the flag first, which is what lets
    // ExitPreviewMode rebuild the mix.
    if (previewModelActive_ && previewModel_ != nullptr && &model != previewModel_) return false;
    ++rebuildCount_;
    LogLazy(kLogDebug, [&] {
        return std::string("FullAudioRebuild: reason=") + RebuildReasonName(reason) +
               " count=" + std::to_string(rebuildCount_);
    });
    if (engine_ != nullptr) {
        engine_->NextCacheGeneration();
        for (const MixTrack& track : model.doc.tracks) {
            if (track.filepath.empty()) continue;
            if (engine_->IsAudioCached(track.filepath)) {
                // Cached audio proves the path usable, so an earlier failure is forgotten.
                failedAudioPaths_.erase(track.filepath);
                continue;
            }
            if (!FileExists(track.filepath)) {
                // The render plays the track as silence; say which file it misses.
                Log(kLogWarn, "FullAudioRebuild: audio file missing, track plays silent: " + track.filepath);
                failedAudioPaths_.insert(track.filepath);
                continue;
            }
            EnsureTrackAudio(track.filepath);
            Log(kLogInfo, "FullAudioRebuild: reloading evicted PCM: " + track.filepath);
        }
    }

    // Must follow the loop above: BuildTrackRuntime takes loadFailed from failedAudioPaths_ and
    // the sample format from the engine's cache, and the loop may change both.
    AudioRuntimeState state = BuildRuntimeState(model, true);
    state.generation = generation_ + 1;
    for (TrackRuntime& t : state.tracks) t.version = 0;
    // Gathered now because the state is moved into the command below.
    std::unordered_set<std::int32_t> overflowIds;
    for (std::size_t id = kItemWindowSlots; id < state.itemOverflow.scratchSlot.size(); ++id) {
        if (state.itemOverflow.scratchSlot[id] >= 0) overflowIds.insert(static_cast<std::int32_t>(id));
    }
    if (!PostCommand(CmdSetRuntimeState{std::move(state)})) return false;
    ++generation_;
    // The new generation starts with each track at version 0, which an empty map stands for.
    trackVersions_.clear();
    overflowItemIds_ = std::move(overflowIds);
    previewModelActive_ = previewModel_ != nullptr && &model == previewModel_;
    return true;
}

// Reads the model's gain as it stands; at 12 dB the linear factor is about 3.98.
TrackGainUpdate AppPlaybackCoordinator::MakeTrackGainUpdate(const MixModel& model, std::int32_t trackIndex) {
    TrackGainUpdate update;
    update.trackIndex = trackIndex;
    update.gainDb = model.GetTrackGainDb(trackIndex);
    update.linearGain = std::pow(10.0f, update.gainDb / 20.0f);
    return update;
}

void AppPlaybackCoordinator::LogAutomationPublish(std::int32_t trackIndex, const TrackAutomation& automation) {
    LogLazy(kLogDebug, [&] {
        return "Coord: publish automation track=" + std::to_string(trackIndex) +
               " volNodes=" + std::to_string(automation.volume.nodes.size()) +
               " lowNodes=" + std::to_string(automation.lowEQ.nodes.size()) +
               " midNodes=" + std::to_string(automation.midEQ.nodes.size()) +
               " highNodes=" + std::to_string(automation.highEQ.nodes.size());
    });
}

// Picks the cheapest message that carries the change: nothing, a few values, one track, or a whole
// new state. It relies on lastChangeKind and lastChangeTrack, so it has to run before another
// change overwrites them.
void AppPlaybackCoordinator::OnModelChanged(const MixModel& model) {
    // Edits to the mix are not sent while the preview is live; they reach the engine with the full
    // rebuild in ExitPreviewMode.
    if (previewModelActive_ && previewModel_ != nullptr && &model != previewModel_) return;
    const std::int32_t i = model.lastChangeTrack;
    const bool valid = model.IsTrackIndex(i);
    const std::int32_t trackCount = static_cast<std::int32_t>(model.GetTrackCount());
    const auto postDurations = [&] {
        // PublishTrack sends only a track and its clips, so moved or resized clips need the mix
        // and canvas lengths posted separately.
        PostCommand(CmdSetDurations{model.GetMixContentEnd(), model.GetCanvasDuration()});
    };
    switch (model.lastChangeKind) {
        // BuildRuntimeState copies none of these into the engine's state, so there is nothing to
        // send.
        case MixChangeKind::Selection:
        case MixChangeKind::LoopRegion:
        case MixChangeKind::TrackMarkers:
            return;
        case MixChangeKind::TrackRemoved:
        // Removing or reordering tracks shifts the indices that runtime tracks and clips carry,
        // which a single-track update cannot correct.
        case MixChangeKind::TrackOrder:
            if (engine_ != nullptr) engine_->NextCacheGeneration();
            FullAudioRebuild(model, kRebuildUndoRedo);
            return;
        case MixChangeKind::Transition:
            if (!valid) {
                FullAudioRebuild(model, kRebuildUndoRedo);
                return;
            }
            PublishTrack(model, i);
            postDurations();
            return;
        case MixChangeKind::Items:
            if (valid) {
                PublishTrack(model, i);
            } else {
                FullAudioRebuild(model, kRebuildUndoRedo);
            }
            postDurations();
            return;
        case MixChangeKind::Automation:
            // A valid index limits the loop to that track, and an invalid one means all of them:
            // index 2 runs k = 2 only, while -1 with five tracks runs 0 to 4.
            for (std::int32_t k = valid ? i : 0; k < (valid ? i + 1 : trackCount); ++k) {
                LogAutomationPublish(k, model.doc.tracks[static_cast<std::size_t>(k)].automation);
                PublishTrack(model, k);
            }
            return;
        case MixChangeKind::MuteSolo:
            // The change does not say which deck it concerns, so the flags of all decks are sent.
            for (std::int32_t d = 0; d < kDeckCount; ++d) {
                PostCommand(CmdSetDeckMute{d, model.doc.deckMuted[static_cast<std::size_t>(d)]});
                PostCommand(CmdSetDeckSolo{d, model.doc.deckSoloed[static_cast<std::size_t>(d)]});
            }
            return;
        case MixChangeKind::Loudness:
            // Gain travels in its own small command, so neither envelopes nor clip lists are built
            // again. The track range is chosen as for automation.
            for (std::int32_t k = valid ? i : 0; k < (valid ? i + 1 : trackCount); ++k) {
                const TrackGainUpdate g = MakeTrackGainUpdate(model, k);
                PostCommand(CmdSetTrackGain{g.trackIndex, g.gainDb, g.linearGain});
            }
            return;
        default:  // General, TrackAdded, MasterBpm and kinds this build does not know
            FullAudioRebuild(model, kRebuildUndoRedo);
            return;
    }
}

}  // namespace qrtn
