#pragma once
// The shell's side of updates: asking the project worker for a check, taking its answer, the
// prompt for an offered version, and the "##UpdateDownload" window over the download thread.
// Interface thread only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "net/UpdateDownload.h"
#include "platform/Clock.h"
#include "project/WorkerMessages.h"

namespace qrtn {

class MessageBox;

// A check with no answer for this long is given up.
inline constexpr std::chrono::seconds kUpdateCheckWatchdog{120};

class UpdateFlow {
public:
    struct Deps {
        // Puts a command into the worker's ring and wakes it; false when the ring was full.
        std::function<bool(WorkerCommand&&)> push;
        MessageBox* box = nullptr;
        const platform::Clock* clock = nullptr;  // null: the steady clock
        // Other interface work that an automatic check's prompt must not stack over; empty:
        // the message box (or the task dialog) being open.
        std::function<bool()> otherUiShowing;
        // While true an offer's question waits (a recovery question or a project load comes
        // first); empty: it never waits for anything but the message box.
        std::function<bool()> promptWaits;
        // Shows the saved package in the file manager; empty: RevealInExplorer.
        std::function<bool(const std::string& path)> revealInFolder;
    };

    explicit UpdateFlow(Deps deps);
    ~UpdateFlow();  // as Shutdown
    UpdateFlow(const UpdateFlow&) = delete;
    UpdateFlow& operator=(const UpdateFlow&) = delete;

    void RequestUpdateCheck(bool manual);
    // The worker event's row.
    void CheckForUpdates(const EvtUpdateCheckResult& event);
    // Once per loop: gives up a check without an answer after kUpdateCheckWatchdog.
    void Watchdog();
    // Once per frame inside the frame: the prompt, then the download window.
    void Render();
    // Joins a finished download and drops it; refused (false) while it still runs.
    bool CloseUpdateDownload();
    // Shutdown: a running download is cancelled and joined.
    void Shutdown();

    // The download window is open: the loop keeps pacing at full rate.
    bool DownloadWindowOpen() const { return download_ != nullptr; }
    bool CheckInFlight() const { return inFlight_; }
    std::uint64_t LastRequestId() const { return lastRequestId_; }
    bool OfferPending() const { return offer_.has_value(); }
    const net::UpdateDownloadState* Download() const { return download_.get(); }

private:
    void RenderPrompt();
    void RenderDownloadWindow();
    void StartDownload();

    Deps deps_;
    std::uint64_t lastRequestId_ = 0;
    bool inFlight_ = false;
    bool manual_ = false;
    platform::Clock::TimePoint startedAt_{};
    std::optional<UpdateManifest> offer_;
    bool promptShown_ = false;
    std::shared_ptr<net::UpdateDownloadState> download_;
    std::thread downloadThread_;
};

}  // namespace qrtn
