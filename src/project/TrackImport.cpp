#include "project/TrackImport.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "analysis/AnalysisAppState.h"
#include "analysis/AnalysisThreadPool.h"
#include "audio/files/AudioFileInfo.h"
#include "audio/files/PeakFileLoad.h"
#include "core/FileIdentity.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "model/MixAudioHooks.h"
#include "model/MixModel.h"
#include "project/AnalysisControl.h"
#include "project/MixTrackLoading.h"

namespace qrtn {
namespace {

constexpr const char* kImportUndoLabel = "Add Track";
// A notice names this many files of each kind, then counts the rest.
constexpr std::size_t kMissesNamed = 12;

std::string FormatFloat(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return text;
}

// The user sees why a dropped file did not arrive.
void NotifyTempoRefused(AnalysisServices& services, const MixTrack& track, const GenreProfile& profile) {
    if (services.messageBox == nullptr) return;
    const Locale& locale = Locale::Instance();
    char text[512];
    std::snprintf(text, sizeof text, locale.Tr("analysis.import_rejected_profile_fmt"),
                  FileNameFromPath(track.filepath).c_str(), static_cast<double>(track.bpm), profile.name.c_str());
    services.messageBox->Enqueue(text, locale.Tr("analysis.profile_conflict_title"), kMessageBoxIconWarning);
}

std::int32_t IndexOfTrackId(const MixModel& model, std::int32_t trackId) {
    return trackId > 0 ? model.FindTrackIndexById(trackId) : -1;
}

// Appends; the new track's id, or 0 when the model refused it.
std::int32_t Append(MixModel& model, MixTrack track) {
    const std::size_t before = model.GetTrackCount();
    model.AddTrackPending(std::move(track), false, true, true);
    if (model.GetTrackCount() != before + 1) return 0;
    return model.GetTrack(static_cast<std::int32_t>(before))->trackId;
}

// A waiting track appended behind the train: the cars before it keep their places, so of the
// full positioning pass (linear in the mix, and run once per track of a long import) only what
// it does for the new last car is left: its start taken from its clip, then the pass's finish.
void PlaceWaitingTail(MixModel& model, std::int32_t index) {
    model.RecalcTrackStart(index);
    model.InvalidateTransitions();
    if (model.onPositionsRecalculated) model.onPositionsRecalculated();
    model.NotifyChange(MixChangeKind::General, -1);
}

}  // namespace

std::int32_t ImportTrackIntoMix(AnalysisServices& services, const std::string& path, std::int32_t index,
                                ImportMisses* misses) {
    MixModel& model = *services.model;
    // Every way into the mix (drops, the command line, imports, dialogs) passes here: a folder,
    // pipe or device under an audio name is never a track.
    if (!IsRegularFile(path)) {
        Log(kLogWarn, "Import: not a regular file: " + LoggableText(path));
        if (misses != nullptr) misses->unreadable.push_back(path);
        return -1;
    }
    const GenreProfile profile = model.doc.genreProfile;
    MixTrack track = BuildMixTrackFromFile(path, services.db, true, &profile);
    if (!(track.duration > 0.0f)) {
        Log(kLogWarn, "Import: cannot read audio file " + path);
        if (misses != nullptr) misses->unreadable.push_back(path);
        return -1;
    }
    if (track.analyzed && (track.bpm < profile.bpmMin || track.bpm > profile.bpmMax)) {
        Log(kLogWarn, "Import rejected: verified/cached BPM " + FormatFloat(track.bpm) +
                          " is outside project profile " + profile.id);
        if (track.userVerified) {
            QueueProfileConflict(*services.state, path, track.bpm);
        } else {
            NotifyTempoRefused(services, track, profile);
        }
        return -1;
    }

    // The append, the move and the placing are one edit, checked once the track stands placed
    // (or with the caller's edit that this one joins).
    MixModel::EditScope edit(model);
    const auto count = static_cast<std::int32_t>(model.GetTrackCount());
    if (index < 0 || index > count) index = count;

    const bool needsAnalysis = !track.analyzed;
    std::int32_t result = -1;
    if (needsAnalysis) {
        if (track.key.empty()) track.key = "...";
        track.bpm = 0.0f;
        track.analysisPending = true;
        const std::int32_t id = Append(model, std::move(track));
        result = IndexOfTrackId(model, id);
        if (result >= 0 && index != result) {
            model.MoveTrack(result, index);
            result = IndexOfTrackId(model, id);
        }
        if (result == count) {
            PlaceWaitingTail(model, result);
        } else if (result >= 0) {
            model.RecalculateAllPositions();
        }
    } else if (index == count || (index == 0 && model.doc.firstTrackLocked)) {
        result = IndexOfTrackId(model, Append(model, std::move(track)));
    } else {
        // The head and surgical insertions leave the undo step and the notification to us.
        model.ForceSaveState(kImportUndoLabel);
        const std::int32_t id = index == 0 ? model.InsertTrackAtHead(std::move(track))
                                           : model.InsertTrackSurgical(std::move(track), index);
        result = IndexOfTrackId(model, id);
        if (result >= 0) {
            model.NotifyChange(MixChangeKind::TrackAdded, result);
        } else if (!model.suppressUndo) {
            model.PopLastState();
        }
    }
    if (edit.End()) {
        Log(kLogWarn, "Import: the mix refused the placing of " + path);
        return -1;
    }
    if (result < 0) {
        Log(kLogWarn, "Import: the mix could not place " + path);
        if (misses != nullptr) misses->unplaced.push_back(path);
        return -1;
    }

    const MixTrack& placed = *model.GetTrack(result);
    if (services.audio != nullptr) services.audio->EnsureTrackAudio(path);
    if (needsAnalysis) {
        if (services.pool != nullptr) {
            AnalysisJob job;
            job.path = path;
            job.mixTrackId = placed.trackId;
            job.duration = placed.duration;
            job.sampleRate = placed.sampleRate;
            job.channels = placed.channels;
            job.profile = profile;
            job.runBpm = true;
            job.runSections = true;
            job.runKey = true;
            job.mode = AnalysisMode::Full;
            job.origin = JobOrigin::Normal;
            // The cache's own verified mark is already in the track (BuildMixTrackFromFile).
            job.verified = placed.userVerified;
            job.overrideVerified = false;
            services.pool->Enqueue(std::move(job));
        } else {
            Log(kLogWarn, "Import: no analysis pool; track stays unanalysed: " + path);
        }
    }
    if (services.audio != nullptr) services.audio->ModelChanged(model);
    return result;
}

std::int32_t StartAnalysisIfNeeded(AnalysisServices& services, bool fromProjectLoad) {
    MixModel& model = *services.model;
    if (fromProjectLoad) services.state->inFlightTrackIds.clear();
    std::int32_t queued = 0;
    for (std::size_t i = 0; i < model.GetTrackCount(); ++i) {
        MixTrack& track = *model.GetTrack(static_cast<std::int32_t>(i));
        // A pending track's job is already queued (ImportTrackIntoMix did it): never twice.
        if (track.analyzed || track.analysisPending || track.filepath.empty()) continue;
        if (services.pool == nullptr) {
            Log(kLogWarn, "StartAnalysisIfNeeded: no analysis pool; track stays unanalysed: " + track.filepath);
            continue;
        }
        AnalysisJob job = FullJobForMixTrack(model, track);
        // Refused while maintenance runs: the track stays unmarked, so a later call queues it.
        if (!services.pool->Enqueue(std::move(job))) continue;
        track.analysisPending = true;
        if (fromProjectLoad && track.trackId > 0) services.state->inFlightTrackIds.insert(track.trackId);
        ++queued;
    }
    if (queued > 0)
        Log(kLogInfo, "StartAnalysisIfNeeded: queued " + std::to_string(queued) + " unanalyzed track(s) (fromProjectLoad=" +
                          (fromProjectLoad ? "true" : "false") + ").");
    return queued;
}

void NotifyImportMisses(AnalysisServices& services, const ImportMisses& misses) {
    if (misses.empty() || services.messageBox == nullptr) return;
    const Locale& locale = Locale::Instance();
    std::string text;
    const auto section = [&](const char* key, const std::vector<std::string>& paths) {
        if (paths.empty()) return;
        if (!text.empty()) text += "\n\n";
        text += locale.Tr(key);
        const std::size_t shown = std::min(paths.size(), kMissesNamed);
        for (std::size_t i = 0; i < shown; ++i) text += "\n" + FileNameFromPath(paths[i]);
        if (paths.size() > shown) {
            char more[128];
            std::snprintf(more, sizeof more, locale.Tr("import.failed.more_fmt"), static_cast<int>(paths.size() - shown));
            text += "\n";
            text += more;
        }
    };
    section("import.failed.unreadable", misses.unreadable);
    section("import.failed.unplaced", misses.unplaced);
    services.messageBox->Enqueue(std::move(text), locale.Tr("import.failed.title"), kMessageBoxIconWarning);
}

std::int32_t ImportTracksIntoMix(AnalysisServices& services, const std::vector<std::string>& paths) {
    std::int32_t imported = 0;
    ImportMisses misses;
    for (const std::string& path : paths) {
        if (!path.empty() && ImportTrackIntoMix(services, path, -1, &misses) >= 0) ++imported;
    }
    NotifyImportMisses(services, misses);
    return imported;
}

void ImportNextQueuedPath(AnalysisServices& services) {
    ImportQueue& q = services.state->importQueue;
    MixModel& model = *services.model;
    if (!q.active) return;
    if (q.cursor < q.paths.size()) {
        const bool keepTogether = q.nextInsertIndex >= 0 && q.startIndex >= 0 && q.startIndex < q.trackCountAtFill;
        std::int32_t target = -1;
        if (keepTogether) {
            target = std::min(model.ResolveInsertIndex(q.nextInsertIndex),
                              static_cast<std::int32_t>(model.GetTrackCount()));
        }
        const std::int32_t placed = ImportTrackIntoMix(services, q.paths[q.cursor], target, &q.misses);
        if (placed >= 0) {
            ++q.importedCount;
            if (keepTogether) q.nextInsertIndex = placed + 1;
        }
        ++q.cursor;
    }
    if (q.active && q.cursor >= q.paths.size()) {
        const bool undoWasOurs = q.undoSuppressed;
        const std::int32_t imported = q.importedCount;
        const ImportMisses misses = std::move(q.misses);
        q = ImportQueue{};
        NotifyImportMisses(services, misses);
        if (undoWasOurs) model.suppressUndo = false;
        if (imported <= 0 && undoWasOurs) {
            // Nothing arrived: the snapshot the filler took for the drop goes again.
            model.PopLastState();
        }
        // The filler opened the drop's edit with its step: a refusal took the step already.
        const bool refused = undoWasOurs && model.EndEdit();
        if (imported > 0 && !refused) model.NotifyChange(MixChangeKind::TrackAdded, -1);
    }
}

}  // namespace qrtn
