// The missing-media dialog's decision on a held project, and replacing the file of a mix track.
#include "app/MissingMediaFlow.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "analysis/AnalysisThreadPool.h"
#include "app/AppCore.h"
#include "app/FrameSteps.h"
#include "app/ProjectSession.h"
#include "audio/files/AudioFileInfo.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "library/LibraryPaths.h"
#include "model/MixModel.h"
#include "project/AnalysisControl.h"
#include "project/AnalysisFrame.h"
#include "project/AudioRelease.h"
#include "ui/beatgrid/BeatGridEditor.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/dialogs/FileFilters.h"
#include "ui/library/ImGuiPlaylist.h"

namespace qrtn {

namespace {

// The shortest clip a moved item keeps, in track seconds.
constexpr float kMinFittedSeconds = 0.05f;

// Turns a file check's reason code into translated text by walking a small table. A code that is
// not in the table comes back unchanged, so the message still names some reason.
std::string ReasonText(const std::string& code) {
    static const std::pair<const char*, const char*> kReasons[] = {
        {"unsupported_format", "replace.reason.format"}, {"file_not_found", "replace.reason.not_found"},
        {"too_small", "replace.reason.too_small"},       {"too_large", "replace.reason.too_large"},
        {"too_short", "replace.reason.too_short"},       {"too_long", "replace.reason.too_long"}};
    for (const auto& [reason, key] : kReasons)
        if (code == reason) return Tr(key);
    return code;
}

}  // namespace

// Clip offsets count track seconds while clip lengths count mix seconds, so the two are compared
// through speed. A track at 100 BPM under a master of 125 runs at 1.25: with a 100 s file and an
// offset of 40 s, 60 track seconds remain, which is at most 48 s of mix.
void FitProjectItemsToDuration(ProjectIO::ProjectData& project, std::int32_t trackIndex, float duration) {
    if (trackIndex < 0 || static_cast<std::size_t>(trackIndex) >= project.tracks.size()) return;
    if (!std::isfinite(duration) || duration <= 0.0f) return;
    const MixTrack& track = project.tracks[static_cast<std::size_t>(trackIndex)];
    // The grid's tempo goes before the track's own. With no master tempo the track's stands in,
    // giving a speed of 1, and with no tempo at all the speed is 1 too, so the divisions below
    // never meet zero.
    float tempo = track.beatGrid.bpm > 0.0f ? track.beatGrid.bpm : (track.bpm > 0.0f ? track.bpm : 0.0f);
    float master = project.masterBPM > 0.0f ? project.masterBPM : tempo;
    const float speed = master > 0.0f && tempo > 0.0f ? master / tempo : 1.0f;
    for (TrackItem& item : project.items) {
        if (item.trackIndex != trackIndex) continue;
        // The clip starts at or past the file's end, so it is moved back to the last 0.05 s. At a
        // speed of 1.25, an offset of 120 s in a 100 s file becomes 99.95 s with a length of 0.04
        // s.
        if (duration <= item.offsetInTrack) {
            item.offsetInTrack = std::max(duration - kMinFittedSeconds, 0.0f);
            item.length = kMinFittedSeconds / speed;
        } else if (item.length > (duration - item.offsetInTrack) / speed) {
            // Clips are only ever cut here: one that already fits keeps its length even when the
            // new file is longer.
            item.length = (duration - item.offsetInTrack) / speed;
        }
    }
}

std::vector<std::int32_t> ApplyMissingMediaRows(ProjectIO::ProjectData& project,
                                                const std::vector<ImGuiMissingMediaDialog::MissingTrack>& rows) {
    std::vector<std::int32_t> removals;
    for (const ImGuiMissingMediaDialog::MissingTrack& row : rows) {
        if (row.trackIndex < 0 || static_cast<std::size_t>(row.trackIndex) >= project.tracks.size()) continue;
        const auto index = static_cast<std::size_t>(row.trackIndex);
        MixTrack& t = project.tracks[index];
        // A located path wins over the remove flag when a row carries both.
        if (!row.locatedPath.empty()) {
            t.filepath = row.locatedPath;
            t.mediaStatus = kMediaOnline;
            std::int32_t sampleRate = 0;
            std::int32_t channels = 0;
            const float duration = QueryAudioFileInfo(row.locatedPath, sampleRate, channels);
            // An unreadable file is used all the same, with the track's old duration and clips.
            if (duration > 0.0f && sampleRate > 0 && channels > 0) {
                t.duration = duration;
                t.sampleRate = sampleRate;
                t.channels = channels;
                // The identity is held twice, in the track and in a list of the project that runs
                // parallel to its tracks. That list may be shorter than the tracks, in which case
                // only the track's copy is updated.
                for (SourceIdentity* id :
                     {&t.sourceIdentity,
                      index < project.sourceIdentities.size() ? &project.sourceIdentities[index] : nullptr}) {
                    if (id == nullptr) continue;
                    id->duration = duration;
                    id->sampleRate = sampleRate;
                    id->channels = channels;
                }
                FitProjectItemsToDuration(project, row.trackIndex, duration);
            }
            Log(kLogInfo, "MissingMedia: located '" + row.fileName + "' at '" + row.locatedPath + "'");
        } else if (row.remove) {
            removals.push_back(row.trackIndex);
            Log(kLogInfo, "MissingMedia: removing '" + row.fileName + "' from project");
        } else {
            // Saved with the project: the next open does not ask about this track again.
            t.mediaStatus = kMediaOfflineIgnored;
            Log(kLogInfo, "MissingMedia: skipping '" + row.fileName + "' (OfflineIgnored)");
        }
    }
    // The post-removal step takes strictly descending indexes.
    std::sort(removals.begin(), removals.end(), std::greater<>());
    // Needs the sort above, since unique drops only adjacent repeats: rows for 2, 5 and 2 sort to
    // 5, 2, 2 and leave 5, 2.
    removals.erase(std::unique(removals.begin(), removals.end()), removals.end());
    return removals;
}

// Ends the hold either way. A cancel drops the held project and leaves the current mix alone; any
// other decision applies the rows to the held project and passes it on to be finalised together
// with the indexes to remove.
void ProjectSession::ResolveMissingMedia(const std::vector<ImGuiMissingMediaDialog::MissingTrack>& rows,
                                         ImGuiMissingMediaDialog::Decision decision) {
    if (decision == ImGuiMissingMediaDialog::Decision::Cancel) {
        Log(kLogInfo, "MissingMedia: cancelled \xE2\x80\x94 keeping the current mix; discarded '" + hold.path + "'.");
        hold = MissingMediaHold{};
        // Read before the recovery state is reset on the next statement, because the startup gate
        // is resumed only when the cancelled project was a recovery.
        const bool wasRecovery = recovery.active;
        // The autosave of a recovery stays on disk: nothing of it was restored.
        recovery = RecoveryLoad{};
        if (wasRecovery) ResumeStartupGate();
        return;
    }
    // A decision that arrives when nothing is held changes nothing; past this point the project
    // pointer can be dereferenced.
    if (!hold.Holds()) return;
    std::vector<std::int32_t> removals = ApplyMissingMediaRows(*hold.project, rows);
    // Everything the finalise step needs is taken out of the hold before the hold is cleared, so
    // that step starts with no project held and works on its own values.
    const std::string path = std::move(hold.path);
    const bool isRecovery = recovery.active;
    const std::uint64_t loadId = hold.loadId;
    std::shared_ptr<ProjectIO::ProjectData> project = std::move(hold.project);
    hold = MissingMediaHold{};
    // The recovery file's path stays: the completed load still has to deal with the autosave.
    recovery.active = false;
    BeginProjectFinalize(std::move(project), path, isRecovery, loadId, std::move(removals));
}

// Starts the replacement, which then advances in StepReplaceTrack. The step is 0 when idle, 1 for
// the locked-transition warning, 2 for choosing the file and 3 for the question about a file
// already in the mix. A track with no locked transition starts at 2.
void ProjectSession::RequestReplaceTrackFile(std::int32_t trackIndex) {
    MixModel& mix = deps.core->mix;
    if (trackIndex < 0 || static_cast<std::size_t>(trackIndex) >= mix.GetTrackCount()) return;
    // One replacement at a time: a request made while another is under way or a box is open is
    // dropped, not queued.
    if (replace.step != 0 || replacePrompt_.Busy() || BoxOpen()) return;
    replace = ReplaceFileState{};
    replace.trackIndex = trackIndex;
    replace.step = mix.HasLockedTransition(trackIndex) ? 1 : 2;
}

// Advances the replacement by at most one stage per call, so it has to be called repeatedly until
// the step is back at 0. Without a message box the step stays where it is.
void ProjectSession::StepReplaceTrack() {
    if (replace.step == 0 || deps.box == nullptr) return;
    MessageBox& box = *deps.box;
    if (replace.step == 1 || replace.step == 3) {
        // The question is requested once; later calls find the prompt busy and only poll it.
        if (!replacePrompt_.Busy()) {
            if (replace.step == 1) {
                replacePrompt_.Request(Tr("replace.locked_warning"), Tr("replace.title"), kMessageBoxOkCancel,
                                       kMessageBoxIconWarning);
            } else {
                replacePrompt_.Request(Tr("replace.duplicate_warning"), Tr("replace.duplicate_title"), kMessageBoxYesNo,
                                       kMessageBoxIconQuestion);
            }
        }
        const std::optional<std::int32_t> answer = replacePrompt_.Step(box);
        replace.shown = replacePrompt_.Shown();
        // Still waiting for the box to be free or for the user; the step is kept so the next call
        // comes back here.
        if (!answer) return;
        if (replace.step == 1) {
            replace.step = *answer == kMessageBoxResultOk ? 2 : 0;
            // The file dialog comes in the next frame, after the box has closed.
            return;
        }
        replace.step = 0;
        // Takes the path and empties the stored one, so a declined duplicate leaves nothing behind
        // for a later replacement.
        const std::string path = std::exchange(replace.path, {});
        if (*answer == kMessageBoxResultYes) ReplaceTrackFile(replace.trackIndex, path, true);
        return;
    }
    // Step 2: the file.
    replace.step = 0;
    // The step is already back at 0 here, so a cancelled dialog or a rejected file ends the
    // replacement without further cleanup; only the duplicate case sets it again.
    const std::string path =
        deps.openAudioDialog ? deps.openAudioDialog() : FileDialogs::OpenFile(&FileFilters::LocateAudio());
    if (path.empty()) return;
    const LibraryFileCheck check = ValidateLibraryAudioFile(path);
    if (!check.ok) {
        const std::string text = std::string(Tr("replace.invalid_prefix")) + ReasonText(check.reason);
        Log(kLogWarn, "Replace: invalid file rejected \xE2\x80\x94 " + text);
        box.Enqueue(text, Tr("replace.title"), kMessageBoxIconWarning);
        return;
    }
    // The search covers the whole mix, including the track being replaced, so choosing its current
    // file again also leads to the question.
    if (!deps.core->mix.FindTrackIndicesByPath(path).empty()) {
        replace.path = path;
        replace.step = 3;
        return;
    }
    ReplaceTrackFile(replace.trackIndex, path, true);
}

// deleteOldCache is accepted but the old file's cache file is never deleted: cache files are
// keyed by the audio's content and shared with every project and library row of that audio; they
// may hold a verified grid, and undoing the replacement could not bring one back.
void ProjectSession::ReplaceTrackFile(std::int32_t trackIndex, const std::string& path, bool /*deleteOldCache*/) {
    AppCore& core = *deps.core;
    MixModel& mix = core.mix;
    // Playback stops before the track's source changes. The coordinator is used when there is one,
    // and the engine is stopped directly only without it.
    if (core.engine.playing()) {
        if (core.coordinator != nullptr) {
            core.coordinator->Stop();
        } else {
            core.engine.Stop();
        }
    }
    // The index is checked before the snapshot: a refused replacement leaves no undo entry.
    if (mix.GetTrack(trackIndex) == nullptr || path.empty()) {
        Log(kLogWarn, "Replace: no track at index " + std::to_string(trackIndex) + " \xE2\x80\x94 nothing replaced.");
        return;
    }
    // Taken while the track still has its old file, analysis and clips, which is the state an undo
    // has to bring back.
    mix.ForceSaveState("Replace track file");

    // One undo entry and one notification for the whole replacement.
    const bool undoWas = mix.suppressUndo;
    const bool notifyWas = mix.suppressNotify;
    mix.suppressUndo = true;
    mix.suppressNotify = true;
    RelinkOptions relink;
    relink.keepAnalysis = false;
    relink.refreshIdentity = true;
    mix.RelinkTrackSource(trackIndex, path, relink);

    MixTrack& t = *mix.GetTrack(trackIndex);
    t.filepath = path;
    // Artist and title are parsed anew from the file name, as the old ones described other audio.
    ParseArtistTitle(FileNameFromPath(path), t.artist, t.title);
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    const float duration = QueryAudioFileInfo(path, sampleRate, channels);
    // All three values must be valid or none is taken: an unreadable file leaves the track with
    // its previous duration, rate and channel count.
    if (duration > 0.0f && sampleRate > 0 && channels > 0) {
        t.duration = duration;
        t.sampleRate = sampleRate;
        t.channels = channels;
        t.sourceIdentity.duration = duration;
        t.sourceIdentity.sampleRate = sampleRate;
        t.sourceIdentity.channels = channels;
    }
    // The old analysis belongs to the old audio.
    t.analyzed = false;
    t.analysisProgress = 0.0f;
    t.key = "...";
    t.bpm = 0.0f;
    t.bpmUncertain = false;
    t.bpmLocked = false;
    t.beatGrid = TrackAnalysis{};
    t.userVerified = false;

    if (core.coordinator != nullptr) core.coordinator->EnsureTrackAudio(path);
    core.engine.LoadAudioIntoCache(path);

    // A pool handed in through the analysis control takes precedence over the core's own.
    AnalysisThreadPool* pool =
        deps.analysis != nullptr && deps.analysis->pool != nullptr ? deps.analysis->pool : &core.analysisPool;
    // Built only now because the job is made from the track, which by this point carries the new
    // path and the cleared grid. All four analyses are then switched on and the verified mark is
    // off.
    AnalysisJob job = FullJobForMixTrack(mix, t);
    job.runBpm = job.runSections = job.runKey = job.runLoudness = true;
    job.origin = JobOrigin::Reanalysis;
    job.verified = false;
    // Pending follows the queue's answer, so a refused job does not leave the track marked as
    // waiting for a result.
    t.analysisPending = pool->Enqueue(std::move(job));
    if (!t.analysisPending) Log(kLogWarn, "Replace: the analysis of the new file could not be queued: " + path);

    // The old clips were cut for the old audio, so they go and a single new one takes their place.
    // The removal must come first, or it would take the new clip as well.
    mix.UnlockTransitionsAround(trackIndex);
    mix.RemoveItemsOfTrack(trackIndex);
    mix.CreateItem(trackIndex);
    mix.InvalidateTransitions();
    // The earlier values are put back instead of false, so a caller that had already suppressed
    // them keeps that. This comes before the notification, which is meant to get through.
    mix.suppressUndo = undoWas;
    mix.suppressNotify = notifyWas;
    mix.NotifyChange(MixChangeKind::TrackAdded, trackIndex);
    Log(kLogInfo, "Replace: track " + std::to_string(trackIndex) + " now plays '" + path + "'");

    // Releasing comes last, when the track no longer names its old file. The editor's shown path
    // goes along because the beat grid editor may show a track's audio too.
    AudioReleaseContext release;
    release.model = &mix;
    release.engine = &core.engine;
    release.coordinator = core.coordinator;
    if (deps.renderers != nullptr) deps.renderers->FillReleaseHooks(release);
    if (BeatGridEditor* editor = deps.editor) release.shownTrackPath = [editor] { return editor->ShownTrackPath(); };
    releaseUnusedAudio(release, {});
}

// Both callbacks capture this session, so it must outlive the playlist and the dialog or they must
// be rewired first. Either may be absent.
void ProjectSession::WireMissingMedia(ImGuiPlaylist* playlist) {
    if (playlist != nullptr) playlist->onTrackReplace = [this](int trackIndex) { RequestReplaceTrackFile(trackIndex); };
    if (deps.missingMedia != nullptr) {
        deps.missingMedia->SetResultCallback(
            [this](const std::vector<ImGuiMissingMediaDialog::MissingTrack>& rows,
                   ImGuiMissingMediaDialog::Decision decision) { ResolveMissingMedia(rows, decision); });
    }
}

}  // namespace qrtn
