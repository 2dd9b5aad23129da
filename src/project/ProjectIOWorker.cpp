/*
 * Runs queued project and library commands on two background threads, a light and a heavy lane,
 * each with its own command ring and database connection. Push chooses the ring, RunLane takes
 * commands off it, Dispatch calls the handler for the command's type, and results leave through
 * the event list under its mutex. When a handler throws or a lane could not be started, the
 * command kinds that have a failure result get that posted instead. The lanes read the
 * connections, clock, hooks and manifest fetcher without a lock, so these have to be set before
 * Start.
 */
#include "project/ProjectIOWorker.h"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/Log.h"
#include "platform/Clock.h"
#include "platform/ThreadName.h"

namespace qrtn {

namespace {

// In the order of WorkerCommand's alternatives.
constexpr const char* kCommandNames[] = {
    "CmdSaveProject",       "CmdLoadProject",         "CmdScanLibraryFolder",
    "CmdCheckForUpdates",   "CmdRescanLibraryFolder", "CmdBuildLibraryCache",
    "CmdReadTrackDurations", "CmdExportMix",          "CmdCancelExport",
    "CmdPrepareWaveform",   "CmdPreloadTrackAudio",   "CmdBuildTrackCache",
    "CmdLoadFilteredTracks", "CmdBuildFolderView",    "CmdCollectUnanalyzedTracks",
    "CmdWorkerShutdown",
};
// Catches a command kind added without a name, but not a wrong order: names are looked up by the
// variant's index, so a swapped pair would only show as wrong log and error texts.
static_assert(std::size(kCommandNames) == std::variant_size_v<WorkerCommand>);

const char* LaneThreadName(bool light) { return light ? "qrtn-io-light" : "qrtn-io-heavy"; }

// The kinds RunLane accepts on the light lane. The list is wider than what RingFor sends there:
// CmdBuildTrackCache and CmdLoadFilteredTracks go through Push to the heavy ring.
bool RunsOnLightLane(const WorkerCommand& command) {
    return std::holds_alternative<CmdBuildTrackCache>(command) ||
           std::holds_alternative<CmdLoadFilteredTracks>(command) ||
           std::holds_alternative<CmdBuildFolderView>(command) ||
           std::holds_alternative<CmdBuildLibraryCache>(command);
}

// What a requester gets when the handler failed before posting its result: the same result a
// lane without a library connection posts, so nobody waits for ever. Taken before the handler
// runs, since handlers may move their payload out. Only ids and short texts are copied.
std::optional<WorkerEvent> FailureEventFor(const WorkerCommand& command) {
    return std::visit(
        [](const auto& c) -> std::optional<WorkerEvent> {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, CmdSaveProject>) {
                return EvtProjectSaveFailed{c.requestId, c.path, {}, c.flag};
            } else if constexpr (std::is_same_v<C, CmdLoadProject>) {
                return EvtProjectParseFailed{c.requestId, c.path, {}};
            } else if constexpr (std::is_same_v<C, CmdScanLibraryFolder>) {
                return EvtLibraryScanComplete{c.requestId, {}, c.folder, 0};
            } else if constexpr (std::is_same_v<C, CmdCheckForUpdates>) {
                EvtUpdateCheckResult result;
                result.requestId = c.requestId;
                result.userInitiated = c.userInitiated;
                return result;
            } else if constexpr (std::is_same_v<C, CmdRescanLibraryFolder>) {
                return EvtLibraryRescanned{c.folder, false};
            } else if constexpr (std::is_same_v<C, CmdReadTrackDurations>) {
                return EvtTrackDurationsRead{{}, c.token};
            } else if constexpr (std::is_same_v<C, CmdBuildTrackCache>) {
                // The shared pointers here and below hold empty containers instead of null, so a
                // receiver that dereferences them finds no rows.
                return EvtTrackCacheBuilt{c.tagA, c.tagB, std::make_shared<std::map<std::string, DbTrack>>(), {}};
            } else if constexpr (std::is_same_v<C, CmdLoadFilteredTracks>) {
                return EvtFilteredTracksLoaded{c.requestId, std::make_shared<std::vector<DbTrack>>(), {}};
            } else if constexpr (std::is_same_v<C, CmdBuildFolderView>) {
                // The file list is empty in files mode and null otherwise; the track list is empty
                // in both.
                return EvtFolderViewBuilt{
                    c.token, c.filesMode ? std::make_shared<std::vector<FileIndexEntry>>() : nullptr,
                    std::make_shared<std::vector<DbTrack>>()};
            } else if constexpr (std::is_same_v<C, CmdCollectUnanalyzedTracks>) {
                return EvtUnanalyzedTracksCollected{c.requestId, {}, 0};
            } else {
                // Library cache builds, the export, waveform and preload kinds and the shutdown
                // have no failure result; a failure of theirs is only logged.
                return std::nullopt;
            }
        },
        command);
}

void SetFailureText(WorkerEvent& event, const std::string& text) {
    std::visit(
        [&](auto& e) {
            // Checked at compile time for each event type, so events without an error member pass
            // through unchanged.
            if constexpr (requires { e.error; }) e.error = text;
        },
        event);
}

}  // namespace

ProjectIOWorker::ProjectIOWorker(WorkerQueues& queues) : queues_(queues) {}

ProjectIOWorker::~ProjectIOWorker() { Stop(); }

void ProjectIOWorker::SetConnections(MediaDb* heavyDb, MediaDb* lightDb) {
    heavyDb_ = heavyDb;
    lightDb_ = lightDb;
}

void ProjectIOWorker::SetUpdateManifestFetcher(UpdateManifestFetcher fetcher) {
    fetchUpdateManifest_ = std::move(fetcher);
}

void ProjectIOWorker::SetClock(const platform::Clock* clock) { clock_ = clock; }

void ProjectIOWorker::SetHooks(ProjectIOWorkerHooks hooks) { hooks_ = std::move(hooks); }

// Returns true when the lane has a thread, new or old. A thread that has ended but was not joined
// still counts as joinable here, which is why Start joins both lanes first after a stop.
bool ProjectIOWorker::StartLane(Lane lane) {
    const bool light = lane == Lane::Light;
    std::thread& thread = light ? lightThread_ : heavyThread_;
    bool& failed = light ? lightFailed_ : heavyFailed_;
    if (thread.joinable()) return true;  // still running
    // Counted from here, not from inside the lane, so that a wait for idle right after a start
    // waits for the lane's queued commands instead of finding no lane up.
    ++lanesUp_;
    try {
        if (hooks_.failLaneStart && hooks_.failLaneStart(light))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        thread = std::thread([this, lane] { RunLane(lane); });
        // Named here too, so the name is there as soon as Start returns.
        platform::NameThread(thread.native_handle(), LaneThreadName(light));
        failed = false;
        return true;
    } catch (const std::system_error& e) {
        Log(kLogError, std::string("ProjectIOWorker: could not start the ") + (light ? "light" : "heavy") +
                           " lane: " + e.what());
        // Takes the early count back, or WaitUntilIdle would wait for a lane that does not exist.
        --lanesUp_;
        // From now on Push answers commands for this lane itself instead of queueing them, until a
        // later start succeeds.
        failed = true;
        // No thread consumes the ring now: its commands are answered from here.
        CommandRing& ring = light ? queues_.lightRing : queues_.heavyRing;
        while (std::optional<WorkerCommand> command = ring.TryPop()) AnswerUnrunnable(*command);
        return false;
    }
}

// Runs on the thread that called Push or Start, not on a lane, so the failure event can be in the
// list before that call returns.
void ProjectIOWorker::AnswerUnrunnable(WorkerCommand& command) {
    const char* name = kCommandNames[command.index()];
    Log(kLogError, std::string("ProjectIOWorker: ") + name + " refused: the project worker is not running");
    std::optional<WorkerEvent> failure = FailureEventFor(command);
    if (!failure) return;
    SetFailureText(*failure, std::string(name) + " failed: the project worker is not running");
    PostEvent(std::move(*failure));
}

bool ProjectIOWorker::Start() {
    // After a shutdown command the lanes have ended (or are ending) without being joined.
    if (stop_.load()) {
        if (lightThread_.joinable()) lightThread_.join();
        if (heavyThread_.joinable()) heavyThread_.join();
    }
    // Only cleared once the old threads are joined; a lane still on its way out could otherwise
    // read false and carry on.
    stop_.store(false);
    // Both results are stored before they are combined, so the heavy lane is started even when the
    // light one fails.
    const bool light = StartLane(Lane::Light);
    const bool heavy = StartLane(Lane::Heavy);
    return light && heavy;
}

void ProjectIOWorker::NotifyLanes() {
    // Taking the idle mutex orders this notification after any lane's check-then-wait, so a
    // lane that found its ring empty is already waiting and receives it.
    { std::lock_guard<std::mutex> lock(idleMutex_); }
    idleCondition_.notify_all();
}

void ProjectIOWorker::Stop() {
    // Set before the notification, because the waiting lanes test it when they wake. A running
    // handler is not interrupted from here: the joins wait until it returns, and it can watch the
    // flag through its context. Commands still queued stay in their rings.
    stop_.store(true);
    NotifyLanes();
    if (lightThread_.joinable()) lightThread_.join();
    if (heavyThread_.joinable()) heavyThread_.join();
}

void ProjectIOWorker::Wake() { NotifyLanes(); }

CommandRing& ProjectIOWorker::RingFor(const WorkerCommand& command) {
    // Folder views and folder counts stay answered while a long scan holds the heavy lane.
    if ((std::holds_alternative<CmdBuildFolderView>(command) || std::holds_alternative<CmdBuildLibraryCache>(command)) &&
        lightDb_ != nullptr && !lightFailed_)
        return queues_.lightRing;
    return queues_.heavyRing;
}

bool ProjectIOWorker::Push(WorkerCommand&& command) {
    CommandRing& ring = RingFor(command);
    // True means the command was dealt with, not that it will run: for a failed lane it is
    // answered here with its failure event. False comes only from a ring that did not take the
    // command.
    if (&ring == &queues_.lightRing ? lightFailed_ : heavyFailed_) {
        AnswerUnrunnable(command);
        return true;
    }
    std::optional<std::pair<std::size_t, std::uint64_t>> view;
    // Copied out first because TryPush moves the command away. Two panels are tracked, so a panel
    // number of 5 counts as 1.
    if (const auto* v = std::get_if<CmdBuildFolderView>(&command)) view.emplace(v->panel > 1 ? 1 : v->panel, v->token);
    if (!ring.TryPush(std::move(command))) return false;
    // Published only after the ring accepted the command; a refused request must not make the view
    // requested before it look outdated.
    if (view) latestFolderViewToken_[view->first].exchange(view->second);
    Wake();
    return true;
}

std::uint64_t ProjectIOWorker::LatestFolderViewToken(std::uint8_t panel) const {
    return latestFolderViewToken_[panel > 1 ? 1 : panel].load();
}

std::size_t ProjectIOWorker::PurgeStaleCommands() {
    // An unjoined lane may still be taking commands from the same rings, so nothing is removed
    // until Stop has joined both. Purged commands get no result event.
    if (lightThread_.joinable() || heavyThread_.joinable()) {
        Log(kLogError, "ProjectIOWorker: stale commands not purged: the lanes have not been stopped");
        return 0;
    }
    std::size_t discarded = 0;
    while (queues_.lightRing.TryPop()) ++discarded;
    while (queues_.heavyRing.TryPop()) ++discarded;
    if (discarded > 0)
        Log(kLogInfo, "ProjectIOWorker: discarded " + std::to_string(discarded) + " stale maintenance-boundary commands");
    return discarded;
}

// Both lanes and the thread calling Push or Start can post, hence the mutex. The result is true
// whenever the call returns.
bool ProjectIOWorker::PostEvent(WorkerEvent&& event) {
    std::lock_guard<std::mutex> lock(queues_.eventMutex);
    queues_.events.push_back(std::move(event));
    return true;
}

void ProjectIOWorker::Dispatch(WorkerCommand& command, MediaDb* db) {
    if (std::holds_alternative<CmdWorkerShutdown>(command)) {
        Log(kLogInfo, "ProjectIOWorker: shutdown requested");
        // The flag is shared, so a shutdown taken from either ring ends both lanes. Without the
        // notification the other lane could sleep on until its idle wait runs out.
        stop_.store(true);
        NotifyLanes();
        return;
    }
    std::optional<WorkerEvent> failure = FailureEventFor(command);
    bool resultPosted = false;  // progress events do not count

    WorkerHandlerContext context;
    context.db = db;
    context.stop = &stop_;
    context.latestFolderViewToken = &latestFolderViewToken_;
    // Holds a reference to the local resultPosted, so a handler must not keep this callback for
    // use after it has returned.
    context.postEvent = [this, &resultPosted](WorkerEvent&& event) {
        // A scan that posted progress and then throws still gets its failure result, since
        // progress alone does not answer the requester.
        if (!std::holds_alternative<EvtLibraryScanProgress>(event)) resultPosted = true;
        PostEvent(std::move(event));
    };
    context.clock = clock_ != nullptr ? clock_ : &platform::SteadyClock();
    context.fetchUpdateManifest = fetchUpdateManifest_;

    std::string what;
    try {
        // Inside the try block, so a hook that throws takes the same path as a failing handler.
        if (hooks_.beforeHandler) hooks_.beforeHandler(command);
        std::visit(
            [&](auto& c) {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, CmdSaveProject>) HandleSaveProject(c, context);
                else if constexpr (std::is_same_v<C, CmdLoadProject>) HandleLoadProject(c, context);
                else if constexpr (std::is_same_v<C, CmdScanLibraryFolder>) HandleScanLibraryFolder(c, context);
                else if constexpr (std::is_same_v<C, CmdCheckForUpdates>) HandleCheckForUpdates(c, context);
                else if constexpr (std::is_same_v<C, CmdRescanLibraryFolder>) HandleRescanLibraryFolder(c, context);
                else if constexpr (std::is_same_v<C, CmdBuildLibraryCache>) HandleBuildLibraryCache(c, context);
                else if constexpr (std::is_same_v<C, CmdReadTrackDurations>) HandleReadTrackDurations(c, context);
                else if constexpr (std::is_same_v<C, CmdBuildTrackCache>) HandleBuildTrackCache(c, context);
                else if constexpr (std::is_same_v<C, CmdLoadFilteredTracks>) HandleLoadFilteredTracks(c, context);
                else if constexpr (std::is_same_v<C, CmdBuildFolderView>) HandleBuildFolderView(c, context);
                else if constexpr (std::is_same_v<C, CmdCollectUnanalyzedTracks>)
                    HandleCollectUnanalyzedTracks(c, context);
                // The export, waveform and preload kinds have no handler: nothing to do.
            },
            command);
        return;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "unknown exception";
    }

    // A failing handler must neither end the process nor leave its requester waiting.
    const char* name = kCommandNames[command.index()];
    Log(kLogError, std::string("ProjectIOWorker: ") + name + " failed: " + what);
    // A handler may throw after it has posted its result; a second event would then answer the
    // same request twice.
    if (!failure || resultPosted) return;
    SetFailureText(*failure, std::string(name) + " failed: " + what);
    // Posting can itself throw, for example when the list cannot grow. An exception that left the
    // lane's thread function would end the process through std::terminate.
    try {
        PostEvent(std::move(*failure));
    } catch (...) {
        Log(kLogError, std::string("ProjectIOWorker: could not post the failure result of ") + name);
    }
}

void ProjectIOWorker::RunLane(Lane lane) {
    const bool light = lane == Lane::Light;
    platform::NameThread(pthread_self(), LaneThreadName(lane == Lane::Light));
    Log(kLogInfo, light ? "ProjectIOWorker: light lane started" : "ProjectIOWorker: heavy lane started");
    CommandRing& ring = light ? queues_.lightRing : queues_.heavyRing;
    MediaDb* const db = light ? lightDb_ : heavyDb_;

    while (!stop_.load()) {
        // Empties the ring without sleeping between commands. The stop flag is tested before each
        // one, so a stop leaves the rest of the queue unrun.
        while (!stop_.load()) {
            ++running_;
            std::optional<WorkerCommand> command = ring.TryPop();
            if (!command) {
                --running_;
                break;
            }
            // A command discarded here posts no event, so code that pushes straight to the light
            // ring has to keep to the kinds in RunsOnLightLane.
            if (light && !RunsOnLightLane(*command)) {
                Log(kLogError, "ProjectIOWorker: dropped a non-light command mis-routed onto the light lane "
                               "(static-routing invariant violated)");
                --running_;
                continue;
            }
            Dispatch(*command, db);
            --running_;
        }
        // Skips a needless idle wait when the inner loop ended because of a stop.
        if (stop_.load()) break;
        std::unique_lock<std::mutex> lock(idleMutex_);
        // The condition is tested under the mutex that NotifyLanes takes, so a command pushed just
        // before the wait is noticed. When the wait times out, the outer loop simply tries the
        // ring again.
        idleCondition_.wait_for(lock, hooks_.idleWait, [&] { return stop_.load() || !ring.Empty(); });
    }
    // Lowered after the last command has finished, so WaitUntilIdle does not take a lane that is
    // still working for one that is gone.
    --lanesUp_;
    Log(kLogInfo, light ? "ProjectIOWorker: light lane stopped" : "ProjectIOWorker: heavy lane stopped");
}

// Polls once a millisecond and wakes the lanes each time, so that they do not sit out their idle
// wait. It returns at once when no lane is up or a stop is set, even with commands still in the
// rings.
void ProjectIOWorker::WaitUntilIdle() {
    // A command counts as running from before it leaves its ring, so an empty ring and no
    // running handler mean everything queued before this call has run.
    while (lanesUp_.load() > 0 && !stop_.load() &&
           (running_.load() > 0 || !queues_.lightRing.Empty() || !queues_.heavyRing.Empty())) {
        Wake();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace qrtn
