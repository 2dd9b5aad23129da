#pragma once
// The project worker: two lanes that run the slow work the interface thread must not wait for.
// Each lane is one thread draining its own command ring of the worker's queues. The heavy lane
// runs every kind of command; the light lane runs only folder views, track caches and filtered
// track loads, so the library browser stays responsive while a long scan occupies the heavy
// lane. Every handler reports through the event queue; lanes never touch the interface or a mix.
//
// Threads: Push, Wake, Start, Stop, PurgeStaleCommands and the setters belong to the interface
// thread (the single producer of both rings); the setters and PurgeStaleCommands only while
// the lanes are stopped. PostEvent may be called from any thread.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "project/UpdateManifest.h"
#include "project/WorkerHandlers.h"
#include "project/WorkerQueues.h"

namespace qrtn {

class MediaDb;
namespace platform {
class Clock;
}

// Test seams; empty members do nothing.
struct ProjectIOWorkerHooks {
    // Runs on the lane just before a command's handler, inside the handler's failure guard, so
    // a throw here stands for a handler that throws.
    std::function<void(const WorkerCommand&)> beforeHandler;
    // The back-stop of an idle lane's wait. Pushes and Stop wake lanes themselves; tests
    // lengthen it to show that nothing depends on it.
    std::chrono::milliseconds idleWait{50};
    // True for a lane (light or not) whose thread is to fail to start, as at the system's
    // thread limit.
    std::function<bool(bool light)> failLaneStart;
};

class ProjectIOWorker {
public:
    explicit ProjectIOWorker(WorkerQueues& queues);
    ~ProjectIOWorker();  // as Stop: queued commands stay in the rings
    ProjectIOWorker(const ProjectIOWorker&) = delete;
    ProjectIOWorker& operator=(const ProjectIOWorker&) = delete;

    // The heavy lane's connection (its handlers log their "no MediaDb" texts without one) and
    // the light lane's, null when it failed to open: folder views then go to the heavy lane.
    void SetConnections(MediaDb* heavyDb, MediaDb* lightDb);
    void SetUpdateManifestFetcher(UpdateManifestFetcher fetcher);
    void SetClock(const platform::Clock* clock);  // null: the steady clock
    void SetHooks(ProjectIOWorkerHooks hooks);

    // Starts the light lane, then the heavy lane. False when a lane's thread could not be
    // created (logged): until a later Start succeeds, the commands of that lane, those already
    // queued and those pushed, are answered at once with their failure result, so that no
    // requester waits for ever; folder views go to the heavy lane while the light one is down.
    bool Start();
    // Asks both lanes to finish after their current command and joins them. Commands still
    // queued stay in the rings. Returns at once when the lanes are idle.
    void Stop();
    // Wakes every idle lane. A push made before it is never missed by a lane about to wait.
    void Wake();
    // Waits until every command queued so far has run: both rings empty and no handler
    // running. Returns at once when the lanes are stopped (their commands stay queued).
    void WaitUntilIdle();

    // The ring a producer pushes the command to: folder views to the light ring when there is
    // a light connection, everything else to the heavy ring.
    CommandRing& RingFor(const WorkerCommand& command);
    // The producers' protocol in one place: push to the command's ring, note a folder view's
    // token as its panel's newest, wake the lanes. False, with the command untouched, when
    // the ring is full; the producer then logs its own warning. A command for a lane that
    // failed to start is answered with its failure result (logged) and counts as taken.
    bool Push(WorkerCommand&& command);

    // Destroys every queued command unrun, light ring first; logs the count when not 0.
    // Refused (logged, 0) while a lane thread exists: call Stop first.
    std::size_t PurgeStaleCommands();

    // Appends the event to the event queue; never fails, never drops.
    bool PostEvent(WorkerEvent&& event);

    // Runs the command's handler with the connection db on the calling thread. A handler that
    // throws is logged and its requester gets the command's failure result, when it has one
    // and the handler had not posted its result yet.
    void Dispatch(WorkerCommand& command, MediaDb* db);

    bool StopRequested() const { return stop_.load(); }
    std::uint64_t LatestFolderViewToken(std::uint8_t panel) const;

private:
    enum class Lane { Light, Heavy };

    void RunLane(Lane lane);
    void NotifyLanes();
    bool StartLane(Lane lane);
    // Logs the command and posts its failure result: its lane is not running.
    void AnswerUnrunnable(WorkerCommand& command);

    WorkerQueues& queues_;
    MediaDb* heavyDb_ = nullptr;
    MediaDb* lightDb_ = nullptr;
    UpdateManifestFetcher fetchUpdateManifest_;
    const platform::Clock* clock_ = nullptr;
    ProjectIOWorkerHooks hooks_;

    std::array<std::atomic<std::uint64_t>, 2> latestFolderViewToken_{};
    std::atomic<bool> stop_{false};
    std::atomic<int> running_{0};  // handlers running now, on either lane
    std::atomic<int> lanesUp_{0};
    std::mutex idleMutex_;
    std::condition_variable idleCondition_;
    std::thread lightThread_;
    std::thread heavyThread_;
    // Lanes whose last start failed (interface thread only).
    bool lightFailed_ = false;
    bool heavyFailed_ = false;
};

}  // namespace qrtn
