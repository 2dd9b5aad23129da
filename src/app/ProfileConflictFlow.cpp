#include "app/ProfileConflictFlow.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/AnalysisAppState.h"
#include "analysis/AnalysisThreadPool.h"
#include "audio/files/AudioFileInfo.h"
#include "audio/files/PeakFileUpdate.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "core/Text.h"
#include "library/MediaDb.h"
#include "model/MixModel.h"
#include "project/AnalysisControl.h"
#include "project/AnalysisFrame.h"
#include "project/SectionsJson.h"
#include "project/TrackImport.h"

namespace qrtn {
namespace {

constexpr std::size_t kConflictBodyBytes = 767;
constexpr std::size_t kAcceptBodyBytes = 511;

// A translated printf text with its values, cut on a character boundary. Translations whose
// conversions differ from English never load, so the values always match the format.
template <typename... Args>
std::string FormatBounded(std::size_t maxBytes, const char* format, Args... args) {
    const int needed = std::snprintf(nullptr, 0, format, args...);
    if (needed <= 0) return {};
    std::string text(static_cast<std::size_t>(needed) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, args...);
    text.resize(static_cast<std::size_t>(needed));
    return CutUtf8(std::move(text), maxBytes);
}

std::string ConflictBody(const ProfileCheck& check, const GenreProfile& profile) {
    return FormatBounded(kConflictBodyBytes, Tr("analysis.profile_conflict_body"), static_cast<double>(check.bpm),
                         profile.name.c_str(), static_cast<double>(profile.bpmMin),
                         static_cast<double>(profile.bpmMax));
}

std::string AcceptBody(const ProfileCheck& check) {
    return FormatBounded(kAcceptBodyBytes, Tr("analysis.profile_redetect_accept_body"),
                         static_cast<double>(check.bpm), static_cast<double>(check.redetectResult.bpm));
}

// Asks when the box is free; a refused Show leaves the state for the next frame.
bool Ask(MessageBox& box, ProfileCheck& check, std::string body, const char* titleKey, std::int32_t icon,
         std::int32_t shownState) {
    if (box.IsOpen()) return false;
    if (!box.Show(std::move(body), Tr(titleKey), kMessageBoxYesNo, icon, true)) return false;
    check.state = shownState;
    return true;
}

// The tempo detected again, under the project's profile, without writing anything: the result
// comes back through ApplyAnalysisResults as the conflict's next state. False when no job was
// queued; the caller then moves on to the next conflict.
bool QueueRedetect(AnalysisServices& services, const std::string& path) {
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    const float duration = QueryAudioFileInfo(path, sampleRate, channels);
    // A header that claims frames but no rate cannot be decoded either.
    if (!(duration > 0.0f) || sampleRate <= 0 || channels <= 0) {
        Log(kLogWarn, "Profile re-detect: file cannot be read, skipped: " + path);
        return false;
    }
    if (services.pool == nullptr) {
        Log(kLogWarn, "Profile re-detect: no analysis pool, skipped: " + path);
        return false;
    }
    AnalysisJob job;
    job.path = path;
    job.duration = duration;
    job.sampleRate = sampleRate;
    job.channels = channels;
    job.profile = services.model->doc.genreProfile;
    job.runBpm = true;
    job.runKey = true;
    job.runSections = true;
    job.runLoudness = false;  // a probe stores nothing, and loudness is not part of the answer
    job.mode = AnalysisMode::Full;
    job.origin = JobOrigin::Reanalysis;
    job.verified = true;  // only a verified track's tempo ever reaches the conflict
    job.overrideVerified = true;
    job.probeOnly = true;
    if (!services.pool->Enqueue(std::move(job))) {
        Log(kLogWarn, "Profile re-detect: analysis refused the job, skipped: " + path);
        return false;
    }
    return true;
}

// True when the pool can no longer hand in the probe's result and none waits to be applied.
bool ProbeLost(const AnalysisServices& services) {
    if (!PoolDrained(services.pool)) return false;
    std::lock_guard<std::mutex> lock(services.state->resultMutex);
    return services.state->results.empty();
}

// The accepted tempo goes to the cache file first; only a cache that holds it may change the
// library row and let the track in, since the import reads the cache.
void AcceptRedetect(AnalysisServices& services, bool* libraryChanged) {
    AnalysisAppState& state = *services.state;
    const std::string path = state.profileCheck.path;
    const AnalysisResult r = state.profileCheck.redetectResult;

    CachedAnalysis values;
    values.bpm = r.bpm;
    values.key = r.key == "..." ? std::string() : r.key;
    values.beats.reserve(r.grid.beats.size());
    for (const TrackBeat& beat : r.grid.beats) values.beats.push_back(beat.time);
    values.firstBeatTime = r.grid.firstBeatTime;
    values.bpmUncertain = r.bpmUncertain;
    values.userVerified = true;  // the user chose this tempo
    values.genreProfileId = r.profileId;
    values.genreProfileVersion = 1;
    const std::vector<TrackSection>& sections = r.grid.sections.get();
    // The user accepted the sections with the grid, so a verified cache takes them.
    const bool saved = UpdateCachedAnalysisForPath(path, values) &&
                       UpdateCachedSections(path, sections, SectionWriteSource::UserData);
    if (!saved) {
        Log(kLogError, "Profile re-detect: the new analysis could not be saved to the cache of " + path);
        PopNextPendingAnalysis(state);
        if (services.messageBox != nullptr) {
            services.messageBox->Enqueue(Tr("analysis.profile_redetect_save_failed"),
                                         Tr("analysis.profile_conflict_title"), kMessageBoxIconError);
        }
        return;
    }
    if (services.db != nullptr) {
        const DbTrack row = services.db->GetTrackByPath(path);
        if (row.id >= 1) {
            if (services.db->UpdateVerifiedGrid(row.id, r.bpm, values.key, true, r.grid.gridOffset,
                                                r.grid.firstBeatTime, SerializeSectionsJson(sections))) {
                if (libraryChanged != nullptr) *libraryChanged = true;
            } else {
                Log(kLogWarn, "Profile re-detect: library row not updated for " + path);
            }
        }
    }
    Log(kLogInfo, "Profile re-detect accepted: " + path + " at " + std::to_string(r.bpm) + " BPM");
    PopNextPendingAnalysis(state);
    ImportTrackIntoMix(services, path, -1);
}

}  // namespace

bool StepProfileConflict(AnalysisServices& services, MessageBox& box, bool* libraryChanged) {
    if (services.state == nullptr || services.model == nullptr) return false;
    AnalysisAppState& state = *services.state;
    ProfileCheck& check = state.profileCheck;
    // One state's work per frame: an answer that brings in the next conflict has that one asked
    // on the next frame, never in the frame of the answer.
    switch (check.state) {
        case kProfileCheckPending:
            return Ask(box, check, ConflictBody(check, services.model->doc.genreProfile),
                       "analysis.profile_conflict_title", kMessageBoxIconWarning, kProfileCheckAsked);
        case kProfileCheckAsked: {
            const std::optional<std::int32_t> answer = box.TakeResult();
            if (!answer) return false;
            if (*answer == kMessageBoxResultYes && QueueRedetect(services, check.path)) {
                check.state = kProfileCheckRedetecting;
            } else {
                PopNextPendingAnalysis(state);
            }
            return false;
        }
        case kProfileCheckRedetectReady:
            return Ask(box, check, AcceptBody(check), "analysis.profile_redetect_accept_title",
                       kMessageBoxIconQuestion, kProfileCheckAcceptAsked);
        case kProfileCheckAcceptAsked: {
            const std::optional<std::int32_t> answer = box.TakeResult();
            if (!answer) return false;
            if (*answer == kMessageBoxResultYes) {
                AcceptRedetect(services, libraryChanged);
            } else {
                PopNextPendingAnalysis(state);
            }
            return false;
        }
        case kProfileCheckRedetecting:
            // A probe dropped before it ran (a cancelled analysis) never reports; without this
            // the question of every later conflict would wait for it for good.
            if (ProbeLost(services)) {
                Log(kLogWarn, "Profile re-detect: the analysis ended without a result for " + check.path);
                PopNextPendingAnalysis(state);
            }
            return false;
        default:
            return false;
    }
}

}  // namespace qrtn
