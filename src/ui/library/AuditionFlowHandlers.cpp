/*
 * Handles the library side of auditioning: file and chain drops, row clicks, and starting and
 * locking a pair. A dropped file is tried at once through the controller. If the controller defers
 * it, a record goes into pending_ and an analysis job is queued, and ReplayPendingAuditionInserts
 * tries the record again when results come in. Records hold the track ids of their pair or anchor,
 * so a replay can tell whether the same target is still armed. Chains do not wait in pending_;
 * they go to the controller when a pair is armed and otherwise straight into the mix.
 */
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/AnalysisThreadPool.h"
#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/files/AudioFileInfo.h"
#include "audio/files/PeakFileLoad.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "library/ChainIO.h"
#include "library/LibraryPaths.h"
#include "library/MediaDb.h"
#include "model/MixModel.h"
#include "project/AnalysisFrame.h"
#include "project/AnalysisLibrary.h"
#include "project/MixTrackLoading.h"
#include "ui/library/AuditionController.h"
#include "ui/library/LibraryHandlers.h"

namespace qrtn {

namespace {

// The right id counts only for a pair, because an anchor record sets just the left one. The insert
// index is not compared.
bool SameTarget(const PendingAuditionInsert& a, const PendingAuditionInsert& b) {
    if (a.target != b.target || a.leftTrackId != b.leftTrackId) return false;
    return a.target != AuditionDropTarget::Pair || a.rightTrackId == b.rightTrackId;
}

// Gives -1 when the model has no track at the index, so callers can pass an unset index.
std::int32_t TrackIdAt(const MixModel& mix, std::int32_t index) {
    const MixTrack* t = mix.GetTrack(index);
    return t != nullptr ? t->trackId : -1;
}

// Full covers every part; a sections-only job covers only itself.
bool ModeCovers(std::int32_t queued, AnalysisMode wanted) {
    // A negative value means no job has been queued for the record yet. A record queued for
    // sections that later needs Full is not covered, so a second job goes out; the other way
    // round, the Full job is enough.
    if (queued < 0) return false;
    return queued == static_cast<std::int32_t>(AnalysisMode::Full) || queued == static_cast<std::int32_t>(wanted);
}

void Notice(MessageBox* box, const char* textKey) {
    if (box != nullptr) box->Enqueue(Tr(textKey), Tr("audition.title"), kMessageBoxIconInfo);
}

}  // namespace

// Passes on the controller's answer: false means the insertion was deferred (or failed, for a cold
// one), true that nothing is left to wait for, even if the file was refused. The cold entry points
// take no replay flag, so it has no effect there.
bool LibraryHandlers::InsertForTarget(const PendingAuditionInsert& record, bool replay) {
    AuditionController& ctrl = *deps_.audition;
    switch (record.target) {
        case AuditionDropTarget::Pair:
            return ctrl.AuditionInsert(record.path, replay);
        case AuditionDropTarget::Anchor:
            return ctrl.AuditionInsertOpen(record.path, replay);
        case AuditionDropTarget::Cold:
            break;
    }
    // A negative index means the drop named no position.
    return record.insertIndex < 0 ? ctrl.InsertTrackUnderAnchor(record.path)
                                  : ctrl.InsertTrackAtIndex(record.path, record.insertIndex);
}

// Describes the work for one record: a full analysis, or only the sections when that is all the
// file lacks. The duration is returned by the query, which also fills the sample rate and channels
// in the job.
AnalysisJob LibraryHandlers::AuditionAnalysisJob(const PendingAuditionInsert& record) const {
    AnalysisJob job;
    job.path = record.path;
    job.duration = QueryAudioFileInfo(record.path, job.sampleRate, job.channels);
    if (deps_.mix != nullptr) job.profile = deps_.mix->doc.genreProfile;
    const DbTrack row = AdmitFileForAnalysis(deps_.db, record.path);
    job.libraryTrackId = row.id;
    job.requestKind = RequestKind::LibraryAnalyze;
    // Either source is enough: the flag on the database row or a verified analysis found for the
    // path.
    job.verified = row.userVerified || HasVerifiedAnalysis(record.path);
    job.mode = record.sectionsOnly ? AnalysisMode::SectionsOnly : AnalysisMode::Full;
    if (record.sectionsOnly) {
        job.runBpm = job.runKey = job.runLoudness = false;
        job.runSections = true;
        // The grid the file has now stays: the sections are found against it.
        const MixTrack current = BuildMixTrackFromFile(record.path, deps_.db, false,
                                                       deps_.mix != nullptr ? &deps_.mix->doc.genreProfile : nullptr);
        // Without an analysed, positive tempo there is no grid to hold on to, so the job goes out
        // with no baseline and still asks for sections only.
        if (current.analyzed && current.bpm > 0.0f) {
            job.useBaselineGrid = true;
            job.baselineGrid = current.beatGrid;
            job.baseline.present = true;
            job.baseline.bpm = current.bpm;
            job.baseline.key = current.key;
            job.baseline.firstBeatTime = current.beatGrid.firstBeatTime;
            job.baseline.gridOffset = current.beatGrid.gridOffset;
            for (const TrackBeat& beat : current.beatGrid.beats) job.baseline.beatTimes.push_back(beat.time);
        }
    }
    return job;
}

// Takes the record by reference because queuedMode must remember what was queued; that is what
// stops repeated drops of a waiting file from queuing the same work again.
void LibraryHandlers::EnqueueAuditionAnalysis(PendingAuditionInsert& record) {
    AnalysisThreadPool* pool = deps_.analysis != nullptr ? deps_.analysis->pool : nullptr;
    if (pool == nullptr || deps_.mix == nullptr) return;
    const AnalysisMode mode = record.sectionsOnly ? AnalysisMode::SectionsOnly : AnalysisMode::Full;
    // The same work already waits in the pool for this file.
    if (ModeCovers(record.queuedMode, mode)) return;
    // If the pool does not take the job, queuedMode stays as it was, so a later drop of the file
    // tries again.
    if (!pool->Enqueue(AuditionAnalysisJob(record))) return;
    if (record.queuedMode != static_cast<std::int32_t>(AnalysisMode::Full))
        record.queuedMode = static_cast<std::int32_t>(mode);
}

// Works out the target from what is armed now, tries the insertion, and turns a deferral into a
// waiting record. An index is kept even for a pair or anchor, though InsertForTarget reads it only
// for a cold drop.
void LibraryHandlers::onAuditionDrop(const std::string& path, std::int32_t index) {
    if (path.empty() || deps_.mix == nullptr || deps_.audition == nullptr) return;
    const LibraryFileCheck check = ValidateLibraryAudioFile(path);
    if (!check.ok) {
        Log(kLogWarn, "Audition: rejected drop (" + check.reason + "): " + LoggableText(path));
        return;
    }
    MixModel& mix = *deps_.mix;
    // The editor never shows a preview that is about to change.
    const BeatGridAccess& editor = deps_.beatGrid;
    // A missing showsLibraryTrack counts as showing a mix track. The editor is reset only when its
    // track is the current preview, so edits on other tracks are left alone.
    if (editor.shownMixTrackId && editor.reset && !(editor.showsLibraryTrack && editor.showsLibraryTrack())) {
        const std::int32_t shown = editor.shownMixTrackId();
        if (shown > 0 && shown == mix.GetAuditionPreviewTrackId()) editor.reset();
    }

    PendingAuditionInsert wanted;
    wanted.path = path;
    wanted.insertIndex = index;
    // A pair is tested before an anchor. Ids are stored rather than indices because tracks can
    // move while the analysis runs.
    if (mix.HasAuditionPair()) {
        const auto [left, right] = deps_.audition->GetPairIndices();
        wanted.target = AuditionDropTarget::Pair;
        wanted.leftTrackId = TrackIdAt(mix, left);
        wanted.rightTrackId = TrackIdAt(mix, right);
    } else if (mix.HasAuditionAnchor()) {
        wanted.target = AuditionDropTarget::Anchor;
        wanted.leftTrackId = TrackIdAt(mix, mix.GetAuditionAnchorIndex());
    }
    const std::string key = NormalizeDbPath(path);
    if (wanted.target != AuditionDropTarget::Cold) {
        // The newest drop on a pair or anchor supersedes waiting drops of other files on it.
        std::erase_if(pending_, [&](const PendingAuditionInsert& r) {
            // A record for the same file is spared: the code below retargets it and its queuedMode
            // still holds.
            return SameTarget(r, wanted) && NormalizeDbPath(r.path) != key;
        });
    }
    // True also covers a refusal, so the coordinator may be told of a model that did not change.
    if (InsertForTarget(wanted, false)) {
        if (deps_.coordinator != nullptr) deps_.coordinator->OnModelChanged(mix);
        return;
    }
    const std::int32_t reason = deps_.audition->deferReason();
    const bool sections = reason == AuditionController::kDeferSections;
    Log(kLogInfo, std::string("Audition: insert deferred (") + (sections ? "sections backfill" : "analyzing") +
                      ") \xE2\x86\x92 " + LoggableText(path));
    // Matched by path alone, whatever the target, so dropping a waiting file elsewhere moves its
    // record instead of adding a second one.
    auto found = std::find_if(pending_.begin(), pending_.end(),
                              [&](const PendingAuditionInsert& r) { return NormalizeDbPath(r.path) == key; });
    if (found != pending_.end()) {
        found->insertIndex = wanted.insertIndex;
        found->target = wanted.target;
        found->leftTrackId = wanted.leftTrackId;
        found->rightTrackId = wanted.rightTrackId;
        // Stays sections-only only if both drops need no more than that; a record already waiting
        // for a full analysis is not narrowed by a later sections deferral.
        found->sectionsOnly = found->sectionsOnly && sections;
    } else {
        wanted.sectionsOnly = sections;
        pending_.push_back(wanted);
        // push_back can invalidate iterators, so found is taken again before it is used below.
        found = pending_.end() - 1;
    }
    EnqueueAuditionAnalysis(*found);
}

// Drops the files one after another. With an index of 4, three files are tried at 4, 5 and 6; a
// negative index is passed unchanged for each.
void LibraryHandlers::onAuditionDropFiles(const std::vector<std::string>& paths, std::int32_t index) {
    if (deps_.mix == nullptr) return;
    MixModel& mix = *deps_.mix;
    const std::uint64_t revision = mix.revision;
    const bool undoWas = mix.suppressUndo;
    // Read before the loop, since the first drop can change what is armed. In audition only the
    // first non-empty path is used.
    const bool singleTarget = mix.HasAuditionPair() || mix.HasAuditionAnchor() || mix.IsAuditionModeOn();
    std::int32_t at = index;
    for (const std::string& path : paths) {
        if (path.empty()) continue;
        // Once the list changed the model, the rest joins its undo step.
        if (mix.revision != revision) mix.suppressUndo = true;
        onAuditionDrop(path, at);
        if (at >= 0) ++at;
        if (singleTarget) break;
    }
    // Puts back the caller's value rather than false, so a suppression already in force outlives
    // this call.
    mix.suppressUndo = undoWas;
}

void LibraryHandlers::onAuditionChainDrop(std::int64_t chainId, std::int32_t index) {
    if (chainId <= 0 || deps_.db == nullptr || deps_.mix == nullptr) return;
    const std::string json = deps_.db->GetChainJson(chainId);
    if (json.empty()) {
        Log(kLogWarn, "Audition: chain drop \xE2\x80\x94 MediaDb has no blob for id " + std::to_string(chainId));
        return;
    }
    // With a pair armed the chain becomes a preview at that junction and the drop index is not
    // used. The controller takes a parsed payload, while InsertChain below takes the JSON itself.
    if (deps_.mix->HasAuditionPair() && deps_.audition != nullptr) {
        ChainIO::ChainPayload payload;
        if (!ChainIO::DeserializeChain(json, payload)) {
            Log(kLogWarn, "Audition: chain drop \xE2\x80\x94 DeserializeChain failed for id " + std::to_string(chainId));
            return;
        }
        deps_.audition->InsertChain(payload);
        return;
    }
    const auto count = static_cast<std::int32_t>(deps_.mix->GetTrackCount());
    // With 10 tracks, an index of -1 becomes 10, which appends the chain.
    InsertChain(json, index < 0 ? count : index, "audition-drop");
}

// Same split as onAuditionChainDrop, but there is no drop position: without a pair the chain goes
// to the end of the mix.
void LibraryHandlers::onAuditionInsertChain(std::int64_t chainId) {
    if (deps_.db == nullptr || deps_.mix == nullptr) return;
    const std::string json = deps_.db->GetChainJson(chainId);
    if (json.empty()) {
        Log(kLogWarn, "AuditionLib: chain insert \xE2\x80\x94 empty blob for id " + std::to_string(chainId));
        return;
    }
    if (deps_.mix->HasAuditionPair() && deps_.audition != nullptr) {
        ChainIO::ChainPayload payload;
        if (!ChainIO::DeserializeChain(json, payload)) {
            Log(kLogWarn, "AuditionLib: chain insert \xE2\x80\x94 deserialize failed for id " + std::to_string(chainId));
            return;
        }
        deps_.audition->InsertChain(payload);
        return;
    }
    InsertChain(json, static_cast<std::int32_t>(deps_.mix->GetTrackCount()), "audition-ctx");
}

// True means the click was dealt with here. Modifier 0 is a plain click and 2 is Shift; others,
// Ctrl among them, return false.
bool LibraryHandlers::onAuditionRowClick(std::int32_t index, std::int32_t modifier) {
    if (deps_.mix == nullptr || !deps_.auditionBrowserShown || !deps_.auditionBrowserShown()) return false;
    MixModel& mix = *deps_.mix;
    switch (modifier) {
        case 0:
            if (mix.IsAuditionBusy()) return false;
            // An index outside the list still counts as handled but leaves the selection and focus
            // as they are.
            if (index >= 0 && index < static_cast<std::int32_t>(mix.GetTrackCount())) {
                mix.ClearSelection();
                mix.SelectTrack(index, false);
                if (deps_.audition != nullptr) deps_.audition->SetFocusedTrack(index);
            }
            return true;
        case 2:
            if (!mix.IsAuditionModeOn()) return false;
            Log(kLogInfo, "Audition: Shift+click ignored in pair mode (use Ctrl for pair / plain for anchor).");
            return true;
        default:
            return false;
    }
}

// Switches audition on, opens the browser and then tries to arm the anchor. The two flags read
// first record the earlier state, so a failed start undoes only what this call switched on.
void LibraryHandlers::onStartAudition(std::int32_t index) {
    if (index < 0 || deps_.mix == nullptr || deps_.audition == nullptr) return;
    MixModel& mix = *deps_.mix;
    const bool wasActive = mix.IsAuditionActive();
    const bool browserWasShown = deps_.auditionBrowserShown && deps_.auditionBrowserShown();
    if (!wasActive) mix.SetAuditionActive(true);
    mix.SetAuditionMode(true);
    if (!browserWasShown && deps_.enterAudition) deps_.enterAudition();
    deps_.audition->SetAnchor(index);
    // Success is read from the model, not from SetAnchor's answer, so an index that was already
    // armed counts too. In a pair only the left track is compared.
    if (mix.GetAuditionPairIndices().first == index || mix.GetAuditionAnchorIndex() == index) {
        if (deps_.centerOnTrack) deps_.centerOnTrack(index);
        return;
    }
    // The controller did not take the anchor: everything goes back to how it was.
    mix.SetAuditionMode(mix.HasAuditionPair() || (mix.IsAuditionActive() && mix.GetAuditionAnchorIndex() >= 0));
    // A browser that was open beforehand stays open, and its label and preview ids are kept.
    if (!browserWasShown) {
        if (deps_.closeAuditionBrowser) deps_.closeAuditionBrowser();
        if (mix.auditionState != nullptr) {
            mix.auditionState->label.clear();
            mix.auditionState->previewTrackIds.clear();
        }
    }
    if (!wasActive) mix.SetAuditionActive(false);
}

void LibraryHandlers::onAuditionLockChain() {
    if (deps_.mix == nullptr) return;
    MixModel& mix = *deps_.mix;
    if (!mix.HasAuditionPair() || mix.auditionState == nullptr) {
        Log(kLogInfo, "Audition: Lock ignored \xE2\x80\x94 no pair selected.");
        return;
    }
    const std::int32_t left = mix.FindTrackIndexById(mix.auditionState->leftTrackId);
    const std::int32_t right = mix.FindTrackIndexById(mix.auditionState->rightTrackId);
    // A preview between the two tracks also ends here: indices 4 and 6 differ by 2, so there is no
    // direct transition to lock.
    if (left < 0 || right < 0 || std::abs(left - right) != 1) {
        Log(kLogWarn, "Audition: Lock chain refused \xE2\x80\x94 pair tracks not adjacent or stale ids.");
        return;
    }
    // Transitions are looked up from the lower index to the higher, so a pair stored as 5 and 4 is
    // searched as 4 to 5.
    const std::int32_t lo = std::min(left, right);
    const std::int32_t hi = std::max(left, right);
    const auto& transitions = mix.GetTransitions();
    const auto it = std::find_if(transitions.begin(), transitions.end(),
                                 [&](const MixTransition& t) { return t.fromIndex == lo && t.toIndex == hi; });
    if (it == transitions.end()) {
        Log(kLogWarn, "Audition: Lock chain refused \xE2\x80\x94 no transition between pair tracks.");
        return;
    }
    // The model call below is a toggle, so without this test a second Lock would unlock the chain.
    if (mix.IsTransitionLocked(lo, hi)) {
        Log(kLogInfo, "Audition: chain already locked \xE2\x80\x94 skip toggle.");
        return;
    }
    // The toggle takes a position in the transition list, not a track index.
    mix.ToggleTransitionLock(static_cast<std::int32_t>(it - transitions.begin()));
    if (deps_.coordinator != nullptr) deps_.coordinator->FullAudioRebuild(mix, kRebuildUndoRedo);
    Log(kLogInfo, "Audition: locked chain " + std::to_string(lo) + " \xE2\x86\x92 " + std::to_string(hi) + ".");
}

void LibraryHandlers::onAuditionLockedChainWarning(const std::string& text) {
    if (!text.empty()) Log(kLogInfo, "Audition: locked-chain warning \xE2\x80\x94 " + text);
}

// Sorts each waiting record into dropped, still waiting or replayed, by looking up its normalised
// path in the three result lists. If audition has ended, the whole queue is discarded.
void LibraryHandlers::ReplayPendingAuditionInserts(const std::vector<AnalysisResult>& completed,
                                                   const std::vector<AnalysisResult>& sectionsDone,
                                                   const std::vector<AnalysisResult>& failed) {
    if (pending_.empty() || deps_.mix == nullptr) return;
    MixModel& mix = *deps_.mix;
    if (!mix.IsAuditionActive() || deps_.audition == nullptr) {
        pending_.clear();
        return;
    }
    if (completed.empty() && sectionsDone.empty() && failed.empty()) return;
    const auto hasPath = [](const std::vector<AnalysisResult>& list, const std::string& key) {
        return std::any_of(list.begin(), list.end(),
                           [&](const AnalysisResult& r) { return NormalizeDbPath(r.path) == key; });
    };
    std::vector<PendingAuditionInsert> waiting;
    // The queue is moved out first so that anything added to pending_ during the loop cannot
    // disturb the iteration; clear() then puts the moved-from vector into a known empty state.
    std::vector<PendingAuditionInsert> records = std::move(pending_);
    pending_.clear();
    for (PendingAuditionInsert& record : records) {
        const std::string key = NormalizeDbPath(record.path);
        // Failure is tested first, so a path listed as both failed and completed is dropped.
        if (hasPath(failed, key)) {
            Log(kLogInfo, "Audition: deferred insert dropped (analysis failed / unreadable): " + LoggableText(record.path));
            Notice(deps_.box, "audition.defer.analysis_failed");
            continue;
        }
        // A full result satisfies either kind of record, but a sections result satisfies only a
        // sections-only one.
        const bool ready = hasPath(completed, key) || (record.sectionsOnly && hasPath(sectionsDone, key));
        if (!ready) {
            waiting.push_back(std::move(record));
            continue;
        }
        // A cold record depends on no armed track, so it always holds. A record made for pair 12
        // and 15 is dropped if the pair is now 15 and 18.
        bool holds = true;
        if (record.target == AuditionDropTarget::Pair) {
            holds = mix.HasAuditionPair() && mix.auditionState->leftTrackId == record.leftTrackId &&
                    mix.auditionState->rightTrackId == record.rightTrackId;
        } else if (record.target == AuditionDropTarget::Anchor) {
            holds = mix.HasAuditionAnchor() && TrackIdAt(mix, mix.GetAuditionAnchorIndex()) == record.leftTrackId;
        }
        if (!holds) {
            Log(kLogInfo, "Audition: deferred insert dropped (context changed): " + LoggableText(record.path));
            Notice(deps_.box, "audition.defer.stale_context");
            continue;
        }
        const std::uint64_t revision = mix.revision;
        InsertForTarget(record, record.target != AuditionDropTarget::Cold);
        // The revision is compared because the returned true can also mean a refusal. Either way
        // the record is used up: a replay that is deferred again does not go back into the queue.
        if (mix.revision != revision) {
            if (deps_.coordinator != nullptr) deps_.coordinator->OnModelChanged(mix);
        } else {
            Log(kLogInfo, "Audition: deferred insert dropped (analysis failed): " + LoggableText(record.path));
        }
    }
    // Records a replay's insert call added meanwhile stay behind the ones that waited.
    waiting.insert(waiting.end(), std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
    pending_ = std::move(waiting);
}

}  // namespace qrtn
