/*
 * Puts dropped files and stored chains into the mix. File drops are checked first, then imported
 * with undo capture off behind one saved state, which is popped again if no track arrived. A chain
 * drop reads its JSON from the database and goes through InsertChain, which captures the model,
 * waits for the engine's mute answers, inserts, loads the audio and commits, or aborts back to the
 * capture. The insert from the library appends at the end without that handshake and finishes with
 * a full audio rebuild. Both chain paths share HydrateChainTrack and AfterChainTracksInserted.
 */
#include <algorithm>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "analysis/AnalysisThreadPool.h"
#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioEngine.h"
#include "audio/files/AudioFileInfo.h"
#include "audio/files/PeakFileLoad.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "library/ChainIO.h"
#include "library/LibraryPaths.h"
#include "library/MediaDb.h"
#include "model/MixModel.h"
#include "model/StructuralEdit.h"
#include "project/AnalysisControl.h"
#include "project/AnalysisFrame.h"
#include "project/AnalysisLibrary.h"
#include "project/MixTrackLoading.h"
#include "project/ParallelDecode.h"
#include "project/TrackImport.h"
#include "ui/library/LibraryHandlers.h"

namespace qrtn {

namespace {

constexpr const char* kInsertChainLabel = "Insert Chain";

// Clears the flag on every way out of the scope.
struct ReentryGuard {
    // The flag must outlive the guard. The destructor writes false instead of the former value, so
    // a second guard on the same flag would clear it under the first; test the flag before
    // building one.
    bool& flag;
    explicit ReentryGuard(bool& f) : flag(f) { flag = true; }
    ~ReentryGuard() { flag = false; }
};

// The mute list of a structural edit: every id of the map's sets and the anchor's tracks,
// ascending, distinct, without 0.
std::vector<std::int32_t> CollectMuteTrackIds(const ChainTrackIdMap& map, const PlayheadAnchorState& anchor) {
    // The set does the sorting and the removal of duplicates: neighbours 7 and 4 with anchor ids 7
    // and 0 give 4, 7.
    std::set<std::int32_t> ids;
    for (const auto& set : map.sets) ids.insert(set.begin(), set.end());
    if (anchor.primaryTrackId > 0) ids.insert(anchor.primaryTrackId);
    if (anchor.secondaryTrackId > 0) ids.insert(anchor.secondaryTrackId);
    ids.erase(0);
    return {ids.begin(), ids.end()};
}

}  // namespace

LibraryHandlers::LibraryHandlers(LibraryHandlerDeps deps) : deps_(std::move(deps)) {}

// Overlays what the file and library know onto a track read from a chain. Each value replaces the
// chain's only when it is known, so a file that yields nothing leaves the stored data as it was.
void LibraryHandlers::HydrateChainTrack(MixTrack& track) const {
    if (track.filepath.empty() || deps_.mix == nullptr) return;
    // The file, its analysis cache and the library's verified analysis, without a drop scan:
    // the chain's audio is decoded in parallel only after the insert.
    const MixTrack f = BuildMixTrackFromFile(track.filepath, deps_.db, false, &deps_.mix->doc.genreProfile);
    if (!f.key.empty() && f.key != "...") track.key = f.key;
    if (f.sampleRate > 0) track.sampleRate = f.sampleRate;
    if (f.channels > 0) track.channels = f.channels;
    // The grid and the flag are taken together. A track that is still not analyzed afterwards gets
    // an analysis job in AfterChainTracksInserted.
    if (f.analyzed) {
        track.beatGrid = f.beatGrid;
        track.analyzed = true;
    }
    if (f.userVerified) track.userVerified = true;
    // The title works the other way round from the key and format: the chain's own title wins and
    // the file's only fills a gap.
    if (track.title.empty()) track.title = f.title;
}

// An empty result means the file is accepted; otherwise the text goes to the log and the message
// box. The cheaper-to-explain library check comes first, so its reason is the one reported when
// both would refuse.
std::string LibraryHandlers::RefuseReason(const std::string& path) const {
    const LibraryFileCheck check = ValidateLibraryAudioFile(path);
    if (!check.ok) return check.reason;
    std::int32_t rate = 0;
    std::int32_t channels = 0;
    // The rate and channel count are only outputs the query demands; the duration alone decides.
    // The negated comparison also refuses NaN.
    if (!(QueryAudioFileInfo(path, rate, channels) > 0.0f)) return "duration<=0 / decode failed";
    return {};
}

void LibraryHandlers::TellRefusedDrop(std::int32_t refused, const std::string& reason) {
    if (refused <= 0 || deps_.box == nullptr) return;
    std::string text = Tr("mixdrop.refused");
    // The count goes in before the reason, so a "%d" inside the reason is never taken for the
    // placeholder. A translation lacking either placeholder is shown without that value.
    const auto at = text.find("%d");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(refused));
    const auto why = text.find("%s");
    if (why != std::string::npos) text.replace(why, 2, reason);
    deps_.box->Enqueue(text, Tr("mixdrop.refused_title"), kMessageBoxIconWarning);
}

void LibraryHandlers::onMixDropTrack(const std::string& path, std::int32_t index) {
    if (path.empty() || deps_.mix == nullptr || deps_.analysis == nullptr) return;
    const std::string reason = RefuseReason(path);
    if (!reason.empty()) {
        Log(kLogWarn, "Mix drop rejected: " + LoggableText(path) + " (" + reason + ")");
        TellRefusedDrop(1, reason);
        return;
    }
    MixModel& mix = *deps_.mix;
    // The append, the move and the placing are one edit, checked once it has placed the track.
    MixModel::EditScope edit(mix);
    // The state has to be saved before undo capture is switched off and before the import touches
    // the mix, so that one undo step takes back the whole drop.
    mix.ForceSaveState("Drop track into mix");
    // The former value is put back afterwards, not a plain false, so a caller that had already
    // switched undo off keeps it off.
    const bool undoWas = mix.suppressUndo;
    mix.suppressUndo = true;
    ImportMisses misses;
    const std::int32_t r = ImportTrackIntoMix(*deps_.analysis, path, mix.ResolveInsertIndex(index), &misses);
    mix.suppressUndo = undoWas;
    NotifyImportMisses(*deps_.analysis, misses);
    // A negative result means no track was placed, so the state saved above would be an undo step
    // that changes nothing.
    if (r < 0) {
        mix.PopLastState();
    } else if (!edit.End()) {
        mix.NotifyChange(MixChangeKind::TrackAdded, -1);
    }
}

void LibraryHandlers::onMixDropTracks(const std::vector<std::string>& paths, std::int32_t index) {
    if (paths.empty() || deps_.mix == nullptr || deps_.analysis == nullptr) return;
    std::vector<std::string> accepted;
    std::int32_t refused = 0;
    std::string lastReason;
    for (const std::string& path : paths) {
        if (path.empty()) continue;
        const std::string reason = RefuseReason(path);
        if (!reason.empty()) {
            Log(kLogWarn, "Mix drop rejected: " + LoggableText(path) + " (" + reason + ")");
            ++refused;
            // The box shows one reason for the whole drop, that of the last refused file; the log
            // has a line for each.
            lastReason = reason;
            continue;
        }
        accepted.push_back(path);
    }
    TellRefusedDrop(refused, lastReason);
    // Returning before the save keeps a fully refused drop out of the undo history.
    if (accepted.empty()) return;
    MixModel& mix = *deps_.mix;
    // Every file of the drop belongs to one edit, checked once the last has arrived.
    MixModel::EditScope edit(mix);
    // Taken before the first import; the comparison after the loop tells whether anything arrived,
    // since the append branch ignores the import's result.
    const std::size_t before = mix.GetTrackCount();
    mix.ForceSaveState("Drop tracks into mix");
    const bool undoWas = mix.suppressUndo;
    mix.suppressUndo = true;
    std::int32_t next = index;
    ImportMisses misses;
    for (const std::string& path : accepted) {
        // A negative index appends, and it stays negative for the whole drop, so the files land at
        // the end in the order given.
        if (next < 0) {
            ImportTrackIntoMix(*deps_.analysis, path, -1, &misses);
            continue;
        }
        const std::int32_t r = ImportTrackIntoMix(*deps_.analysis, path, mix.ResolveInsertIndex(next), &misses);
        // Continues from where the track really landed, as the resolved index may differ from the
        // wanted one. With landings at 3 and then a failure, the third file is still aimed at 4,
        // so failed imports leave no gap.
        if (r >= 0) next = r + 1;
    }
    mix.suppressUndo = undoWas;
    NotifyImportMisses(*deps_.analysis, misses);
    if (mix.GetTrackCount() <= before) {
        mix.PopLastState();
    } else if (!edit.End()) {
        mix.NotifyChange(MixChangeKind::TrackAdded, -1);
    }
}

void LibraryHandlers::onMixChainDrop(std::int64_t chainId, std::int32_t index) {
    if (chainId <= 0 || deps_.db == nullptr || deps_.mix == nullptr) return;
    const std::string json = deps_.db->GetChainJson(chainId);
    if (json.empty()) {
        Log(kLogWarn, "Mix: chain drop \xE2\x80\x94 MediaDb has no blob for id " + std::to_string(chainId));
        return;
    }
    const auto count = static_cast<std::int32_t>(deps_.mix->GetTrackCount());
    // Negative and too large both mean the end: with 5 tracks, -1 and 9 become 5. InsertChain logs
    // its own refusals, so its result is not needed here.
    InsertChain(json, index < 0 || index > count ? count : index, "mix-drop");
}

// The engine answers every mute at once and mutes nothing, so the handshake below is a barrier:
// once it returns, the engine has taken every command queued before it, and the commit has no
// mute to release. Fading the junctions belongs to the engine, not here. The wait's pump takes
// only the mute answers and keeps every other engine event, in order, for the frame's own pump,
// so no event's handler runs while undo and notifications are off.
bool LibraryHandlers::InsertChain(const std::string& json, std::int32_t index, const std::string& tag) {
    // An explicitly supplied playback takes precedence over the coordinator; with neither there is
    // nothing to do the handshake with.
    StructuralEditPlayback* playback =
        deps_.playback != nullptr ? deps_.playback : static_cast<StructuralEditPlayback*>(deps_.coordinator);
    if (playback == nullptr || deps_.mix == nullptr) return false;
    const std::string who = "InsertChain(" + tag + "): ";
    // The wait for the mute answers runs a pump, from which another insertion could start while
    // this one is half done. It is turned away before it touches the model.
    if (insertChainRunning_) {
        Log(kLogInfo, who + "nested call ignored (re-entrant from pump)");
        return false;
    }
    const ReentryGuard guard(insertChainRunning_);
    if (json.empty()) {
        Log(kLogWarn, who + "empty JSON blob");
        return false;
    }
    // The blob is parsed and checked before the capture, so a bad one is refused with no undo
    // entry to remove and no mute to wait for.
    ChainIO::ChainPayload payload;
    if (!ChainIO::DeserializeChain(json, payload)) {
        Log(kLogWarn, who + "DeserializeChain failed");
        return false;
    }
    if (payload.tracks.empty()) {
        Log(kLogWarn, who + "empty chain");
        return false;
    }
    MixModel& mix = *deps_.mix;
    const auto count = static_cast<std::int32_t>(mix.GetTrackCount());
    // Below 0 appends, as every index of a drop does.
    std::int32_t at = index < 0 ? count : std::min(index, count);
    if (!mix.CanInsertAt(at)) {
        const auto [first, last] = mix.GetLinkedRunRange(at);
        // Snapping needs a linked run that starts before the index and reaches at least to it;
        // otherwise there is no end to move behind and the insertion is given up.
        if (first < 0 || first >= at || last < at) {
            Log(kLogWarn, who + "CanInsertAtPosition rejected index " + std::to_string(at) +
                              " with no chain to snap past, aborting");
            return false;
        }
        // The chain goes right behind the run: for a run of 2..4 and a drop at 3 it is inserted at
        // 5.
        const std::int32_t snapped = std::min(last + 1, count);
        Log(kLogInfo, who + "drop landed inside locked chain [" + std::to_string(first) + ".." + std::to_string(last) +
                          "] \xE2\x80\x94 snapping insert from " + std::to_string(at) + " to " + std::to_string(snapped));
        at = snapped;
    }
    ChainTrackIdMap around;
    auto& neighbours = around.sets[ChainTrackIdMap::kNeighbourSet];
    // The tracks on both sides of the gap are noted by id before the insertion, because their
    // indices may shift with it. At either end of the mix one side is simply absent.
    if (at > 0) neighbours.insert(mix.GetTrack(at - 1)->trackId);
    if (at < count) neighbours.insert(mix.GetTrack(at)->trackId);

    AppPlaybackCoordinator* coordinator = deps_.coordinator;
    std::function<void()> pump = deps_.pumpAudio;
    if (!pump && coordinator != nullptr) pump = [coordinator] { coordinator->PumpMuteAcks(); };
    StructuralEdit edit(playback, &mix, kInsertChainLabel, pump);
    // Must come before the mute and the insertion: Abort restores the model from what is captured
    // here.
    edit.Capture();
    const std::vector<std::int32_t> muted = CollectMuteTrackIds(around, playback->PlayheadAnchor());
    // Every failure below puts the model back from the capture and drops its undo entry.
    const auto fail = [&](const std::string& text) {
        Log(kLogWarn, who + text);
        edit.Abort(kStructuralEditMuteValue);
        mix.PopLastState();
        return false;
    };
    if (!edit.MuteTracks(muted, kStructuralEditMuteValue)) return fail("MuteTracks queue-full, aborting");
    // Only the result 2 stops the insertion; any other lets it go on.
    if (edit.WaitForMuteAck(kStructuralEditAckTimeoutMs) == 2) return fail("mute ack timed out or aborted");
    const std::vector<std::int32_t> ids =
        ChainIO::InsertChainAtPosition(mix, at, payload, [this](MixTrack& t) { HydrateChainTrack(t); });
    if (ids.empty()) return fail("InsertChainAtPosition returned no tracks, aborting");

    // Runs before the commit, so the new tracks' files have been handed to the decoder and the
    // engine by the time the edit closes.
    AfterChainTracksInserted(ids);
    edit.Commit(MixChangeKind::TrackAdded, kStructuralEditMuteValue);
    Log(kLogInfo, who + "inserted " + std::to_string(ids.size()) + " tracks at index " + std::to_string(at));
    return true;
}

// Decodes the new tracks' files in parallel, then loads each into the engine and queues the
// analysis of those that have none.
void LibraryHandlers::AfterChainTracksInserted(const std::vector<std::int32_t>& ids) {
    MixModel& mix = *deps_.mix;
    std::vector<std::string> paths;
    std::unordered_set<std::string> seen;
    for (std::int32_t id : ids) {
        const MixTrack* t = mix.GetTrack(mix.FindTrackIndexById(id));
        // A file used by several of the new tracks is listed once, in order of first use, so it is
        // not decoded twice.
        if (t != nullptr && !t->filepath.empty() && seen.insert(t->filepath).second) paths.push_back(t->filepath);
    }
    if (deps_.engine != nullptr && !paths.empty()) DecodeFilesIntoCache(*deps_.engine, paths, nullptr, nullptr);
    for (std::int32_t id : ids) {
        // Looked up again by id instead of keeping pointers or indices from the first pass; an id
        // that no longer resolves is skipped.
        const MixTrack* t = mix.GetTrack(mix.FindTrackIndexById(id));
        if (t == nullptr || t->filepath.empty()) continue;
        if (deps_.coordinator != nullptr) deps_.coordinator->EnsureTrackAudio(t->filepath);
        if (deps_.engine != nullptr) deps_.engine->LoadAudioIntoCache(t->filepath);
        AnalysisThreadPool* pool = deps_.analysis != nullptr ? deps_.analysis->pool : nullptr;
        // Tracks whose analysis came in through HydrateChainTrack need no job. Without a pool the
        // rest stay unanalyzed here.
        if (!t->analyzed && pool != nullptr) pool->Enqueue(FullJobForMixTrack(mix, *t));
    }
}

// Appends a stored chain at the end of the mix. There is no capture to go back to on this path, so
// the blob is fully parsed before the model is touched.
void LibraryHandlers::onInsertChainFromLibrary(std::int64_t chainId) {
    if (deps_.db == nullptr || deps_.mix == nullptr) return;
    const std::string json = deps_.db->GetChainJson(chainId);
    if (json.empty()) {
        Log(kLogWarn, "Library: chain insert \xE2\x80\x94 empty blob for id=" + std::to_string(chainId));
        return;
    }
    ChainIO::ChainPayload payload;
    if (!ChainIO::DeserializeChain(json, payload)) {
        Log(kLogWarn, "Library: chain insert \xE2\x80\x94 deserialize failed for id=" + std::to_string(chainId));
        return;
    }
    MixModel& mix = *deps_.mix;
    // Undo capture is on: the insertion records its own "Insert Chain" entry.
    const std::vector<std::int32_t> ids = ChainIO::InsertChainAtPosition(
        mix, static_cast<std::int32_t>(mix.GetTrackCount()), payload, [this](MixTrack& t) { HydrateChainTrack(t); });
    // Nothing was inserted, so listeners are not told and the audio is not rebuilt.
    if (ids.empty()) return;
    mix.NotifyChange(MixChangeKind::TrackAdded, -1);
    AfterChainTracksInserted(ids);
    // Comes last, after the new files were loaded, so that the rebuild works on a mix that already
    // holds the tracks and their audio requests.
    if (deps_.coordinator != nullptr) deps_.coordinator->FullAudioRebuild(mix, kRebuildProjectLoad);
    Log(kLogInfo, "Library: inserted chain id=" + std::to_string(chainId) + " (" + std::to_string(ids.size()) +
                      " tracks) via DD alignment");
}

}  // namespace qrtn
