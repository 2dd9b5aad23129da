// The heavy lane's project, update and analysis commands. Each posts exactly one result that
// carries the command's request id; whether the result is still wanted is the consumer's call.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/AnalysisJob.h"
#include "audio/files/PeakFileLoad.h"
#include "core/Log.h"
#include "library/MediaDb.h"
#include "model/GenreProfiles.h"
#include "project/AnalysisLibrary.h"
#include "project/ProjectReader.h"
#include "project/ProjectWriter.h"
#include "project/WorkerHandlers.h"

namespace qrtn {

namespace {

// Takes the event by rvalue and moves it on; without a postEvent callback it is dropped.
void Post(const WorkerHandlerContext& context, WorkerEvent&& event) {
    if (context.postEvent) context.postEvent(std::move(event));
}

}  // namespace

// The project is filled in place and leaves this function only when parsing succeeds. After a
// failure whatever was read so far is released here, and the consumer gets just the error text.
void HandleLoadProject(CmdLoadProject& command, const WorkerHandlerContext& context) {
    Log(kLogInfo, "ProjectIOWorker: loading " + command.path);
    auto project = std::make_shared<ProjectIO::ProjectData>();
    std::string error;
    // The reader looks up library rows through this lane's own connection, never through one
    // shared with the interface thread.
    ProjectIO::ProjectReadContext readContext;
    readContext.library = context.db;
    if (ProjectIO::ParseProjectFile(command.path, *project, error, readContext)) {
        Post(context, EvtProjectParsed{command.requestId, command.path, std::move(project)});
    } else {
        Post(context, EvtProjectParseFailed{command.requestId, command.path, std::move(error)});
    }
}

// The JSON text arrives ready made in the command, so no model is touched on this lane. The
// command's flag goes back unchanged with success and failure alike.
void HandleSaveProject(CmdSaveProject& command, const WorkerHandlerContext& context) {
    std::string error;
    if (ProjectIO::WriteJsonToFile(command.jsonText, command.path, error)) {
        Post(context, EvtProjectSaved{command.requestId, command.path, command.flag});
    } else {
        Post(context, EvtProjectSaveFailed{command.requestId, command.path, std::move(error), command.flag});
    }
}

void HandleCheckForUpdates(CmdCheckForUpdates& command, const WorkerHandlerContext& context) {
    Log(kLogInfo, "ProjectIOWorker: checking for updates");
    UpdateManifest manifest;
    // Starting from the network error means that a missing fetcher reaches the consumer as
    // "Network error" and not as "no newer version".
    int code = kUpdateNetworkError;
    if (context.fetchUpdateManifest) {
        code = context.fetchUpdateManifest(manifest);
    } else {
        Log(kLogWarn, "ProjectIOWorker: no update manifest fetcher");
    }

    EvtUpdateCheckResult result;
    result.requestId = command.requestId;
    result.userInitiated = command.userInitiated;
    // Only an offered newer version counts as fetched; "no newer version" has no error text.
    result.fetched = code == kUpdateOffered;
    // The manifest is local to this call, so its strings can be moved out. For every other code
    // the version fields of the result stay at their defaults.
    if (result.fetched) {
        result.version = std::move(manifest.version);
        result.url = std::move(manifest.url);
        result.changelog = std::move(manifest.changelog);
        result.sha256 = std::move(manifest.sha256);
        result.signature = std::move(manifest.signature);
        result.size = manifest.size;
    }
    if (code == kUpdateNetworkError) result.error = "Network error";
    if (code == kUpdateParseError) result.error = "Parse error";
    Post(context, std::move(result));
}

// Turns the library rows that still lack an analysis into ready jobs. A row drops out when it has
// a tempo, when the user verified it, or when a verified analysis is found for its file path.
void HandleCollectUnanalyzedTracks(CmdCollectUnanalyzedTracks& command, const WorkerHandlerContext& context) {
    if (context.db == nullptr) {
        // A missing database still gets an answer, with no jobs and a total of 0, so the request
        // does not stay open.
        Post(context, EvtUnanalyzedTracksCollected{command.requestId, {}, 0});
        return;
    }
    Log(kLogInfo, "ProjectIOWorker: collecting unanalyzed tracks");
    const GenreProfile profile =
        command.genreProfileId.empty() ? GenreProfile{} : FindGenreProfile(command.genreProfileId);
    const auto mode = static_cast<AnalysisMode>(command.mode);
    // Full switches on all four parts, each of the other modes named here exactly one: KeyOnly
    // sets key and leaves grid, sections and loudness off.
    const bool grid = mode == AnalysisMode::Full || mode == AnalysisMode::BpmGrid;
    const bool sections = mode == AnalysisMode::Full || mode == AnalysisMode::SectionsOnly;
    const bool key = mode == AnalysisMode::Full || mode == AnalysisMode::KeyOnly;
    const bool loudness = mode == AnalysisMode::Full || mode == AnalysisMode::LoudnessOnly;

    // Every visible track, newest file first, no filter, no limit.
    const std::vector<DbTrack> tracks = context.db->GetTracks(TrackQuery{});
    std::vector<AnalysisJob> jobs;
    for (const DbTrack& track : tracks) {
        // A stop ends the collecting but not the handler: the jobs found so far are still posted,
        // and the total still counts all rows.
        if (context.StopRequested()) break;
        // The row's own fields are tested first, so HasVerifiedAnalysis is called only for the
        // rows they let through.
        if (track.bpm > 0.0 || track.userVerified) continue;
        if (HasVerifiedAnalysis(track.filePath)) continue;
        AnalysisJob job = MakeAnalysisJob(track, command.reanalyze, profile, mode);
        // Set after MakeAnalysisJob, so these values win over whatever it put into the same
        // fields.
        job.runBpm = grid;
        job.runSections = sections;
        job.runKey = key;
        job.runLoudness = loudness;
        job.markVerified = command.reanalyze;
        jobs.push_back(std::move(job));
    }
    Log(kLogInfo, "ProjectIOWorker: found " + std::to_string(jobs.size()) + " unanalyzed of " +
                      std::to_string(tracks.size()) + " total");
    // The second number is the count of rows looked up, not of jobs: 3 jobs out of 10 tracks post
    // 10.
    Post(context, EvtUnanalyzedTracksCollected{command.requestId, std::move(jobs),
                                               static_cast<std::int32_t>(tracks.size())});
}

}  // namespace qrtn
