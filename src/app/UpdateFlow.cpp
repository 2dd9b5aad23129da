/*
 * Takes an update from the check to a saved package. RequestUpdateCheck sends a numbered command
 * to the worker, CheckForUpdates takes the answer and may store an offer, and RenderPrompt puts
 * that offer to the user through the message box. A Yes starts a thread that shares one
 * UpdateDownloadState with the download window; progress, cancel and the result pass between them
 * through its atomics. The state is dropped only after the thread has been joined.
 */
#include "app/UpdateFlow.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "core/Settings.h"
#include "ui/common/LayoutHelpers.h"
#include "ui/common/SharedWidgets.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/library/RevealInExplorer.h"

namespace qrtn {

namespace {

const ImVec4 kDownloadBarColour(34.0f / 255.0f, 197.0f / 255.0f, 94.0f / 255.0f, 1.0f);

// 1572864 bytes give "1.5". The largest 64-bit value needs 15 characters, so the buffer is large
// enough.
std::string Mib(std::int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

// The prompt's text: the version in place of the first "%s" (or after the text when it has
// none), the changelog as it came, then the question. Nothing here is used as a format.
std::string PromptText(const UpdateManifest& offer) {
    std::string text = Tr("update.available_text");
    const std::size_t at = text.find("%s");
    if (at != std::string::npos) {
        text.replace(at, 2, offer.version);
    } else {
        text += " " + offer.version;
    }
    text += "\n\n";
    if (!offer.changelog.empty()) text += offer.changelog + "\n\n";
    text += Tr("update.download_prompt");
    return text;
}

}  // namespace

// Fills the gaps so that later code can use the clock, the box and these two functions without a
// test. The box must be set before otherUiShowing, whose lambda copies the pointer. push and
// promptWaits may stay empty and are tested where they are called.
UpdateFlow::UpdateFlow(Deps deps) : deps_(std::move(deps)) {
    if (deps_.clock == nullptr) deps_.clock = &platform::SteadyClock();
    if (deps_.box == nullptr) deps_.box = &ImGuiMessageBox::Instance();
    if (!deps_.otherUiShowing) deps_.otherUiShowing = [box = deps_.box] { return box->IsOpen(); };
    if (!deps_.revealInFolder) deps_.revealInFolder = [](const std::string& path) { return RevealInExplorer(path); };
}

UpdateFlow::~UpdateFlow() { Shutdown(); }

void UpdateFlow::RequestUpdateCheck(bool manual) {
    if (inFlight_) {
        // The running check answers the user too.
        if (manual) manual_ = true;
        return;
    }
    // The new id and the in-flight guard are stored only once the push has succeeded, so a full
    // queue changes nothing and the next request can try again.
    const std::uint64_t id = lastRequestId_ + 1;
    if (!deps_.push || !deps_.push(WorkerCommand{CmdCheckForUpdates{id, manual}})) {
        Log(kLogWarn, "CheckForUpdates: worker queue full \xE2\x80\x94 dropped");
        return;
    }
    lastRequestId_ = id;
    inFlight_ = true;
    startedAt_ = deps_.clock->Now();
    manual_ = manual;
}

void UpdateFlow::CheckForUpdates(const EvtUpdateCheckResult& event) {
    // If request 1 was given up and request 2 sent, a late answer to 1 ends here and leaves the
    // guard of request 2 set.
    if (event.requestId != lastRequestId_) {
        Log(kLogInfo, "CheckForUpdates: dropping stale completion id=" + std::to_string(event.requestId) +
                          " (current " + std::to_string(lastRequestId_) + ")");
        return;
    }
    inFlight_ = false;
    // The user may have asked after an automatic command was already on its way, so the event's
    // own flag is not enough.
    const bool manual = event.userInitiated || manual_;
    manual_ = false;

    if (event.fetched) {
        // Only an automatic check respects the skipped version and other open UI; a user who asks
        // is offered a skipped version again.
        if (!manual) {
            UpdateSettings settings;
            Settings::LoadUpdateSettings(settings);
            if (event.version == settings.skippedVersion) {
                Log(kLogInfo, "Update " + event.version + " available but previously skipped \xE2\x80\x94 no prompt.");
                return;
            }
            if (deps_.otherUiShowing()) {
                Log(kLogInfo,
                    "Update " + event.version +
                        " available but the startup check would stack over live UI \xE2\x80\x94 suppressing the "
                        "prompt (catch it next launch / Help menu).");
                return;
            }
        }
        // Replacing the offer while its prompt is up would let a Yes download something other than
        // what the text described.
        if (offer_ || download_) return;
        UpdateManifest offer;
        offer.version = event.version;
        offer.url = event.url;
        offer.changelog = event.changelog;
        offer.sha256 = event.sha256;
        offer.signature = event.signature;
        offer.size = event.size;
        offer.updateAvailable = true;
        offer_ = std::move(offer);
        return;
    }
    if (manual) {
        // A failed check says why; only a check that worked can say there is nothing newer.
        if (event.error.empty()) {
            deps_.box->Enqueue(Tr("update.latest"), Tr("app.name"), kMessageBoxIconInfo);
        } else {
            deps_.box->Enqueue(FormatUiText(Tr("update.check_failed_fmt"), {event.error}, {}), Tr("app.name"),
                               kMessageBoxIconWarning);
        }
        return;
    }
    if (!event.error.empty()) {
        Log(kLogInfo, "Startup update check: " + event.error + " \xE2\x80\x94 staying silent.");
    } else {
        Log(kLogInfo, "Startup update check: up to date (silent).");
    }
}

void UpdateFlow::Watchdog() {
    // At exactly 120 seconds the check still counts as running. Only the guard is cleared: the id
    // stays current, so a late answer is still taken until a new request raises it.
    if (!inFlight_ || deps_.clock->Now() - startedAt_ <= kUpdateCheckWatchdog) return;
    Log(kLogWarn, "CheckForUpdates: no completion event after 120s \xE2\x80\x94 resetting in-flight guard");
    inFlight_ = false;
}

void UpdateFlow::Render() {
    // The prompt goes first, so a Yes opens the download window in the same frame.
    RenderPrompt();
    RenderDownloadWindow();
}

void UpdateFlow::RenderPrompt() {
    // The flag marks the box's pending result as the answer to this prompt; without it, the answer
    // to another message could be taken here.
    if (promptShown_) {
        const std::optional<std::int32_t> answer = deps_.box->TakeResult();
        if (!answer) return;
        promptShown_ = false;
        // The offer is reset only after this, since both branches read it. Cancel does neither, so
        // a later check can offer the version again.
        if (*answer == kMessageBoxResultYes) {
            StartDownload();
        } else if (*answer == kMessageBoxResultNo && offer_) {
            UpdateSettings settings;
            // Loaded first, so that saving changes the skipped version and keeps the other update
            // settings.
            Settings::LoadUpdateSettings(settings);
            settings.skippedVersion = offer_->version;
            Settings::SaveUpdateSettings(settings);
            Log(kLogInfo, "Update " + offer_->version + " skipped by user.");
        }
        offer_.reset();
        return;
    }
    if (!offer_ || download_ || deps_.box->IsOpen()) return;
    if (deps_.promptWaits && deps_.promptWaits()) return;
    // When Show returns false the offer stays, and the next frame tries again.
    promptShown_ = deps_.box->Show(PromptText(*offer_), Tr("update.available_title"), kMessageBoxYesNoCancel,
                                   kMessageBoxIconInfo, false);
}

void UpdateFlow::StartDownload() {
    if (!offer_ || download_) return;
    auto state = std::make_shared<net::UpdateDownloadState>();
    // Both fields are set before the thread starts, and this side only reads them afterwards.
    state->update = *offer_;
    state->installerPath = net::InstallerDownloadPath(offer_->version);
    download_ = state;
    // Assigning to a std::thread that is still joinable ends the program. An empty download_ rules
    // that out, because the pointer is reset only after a join.
    downloadThread_ = std::thread(net::RunUpdateDownload, std::move(state));
}

void UpdateFlow::RenderDownloadWindow() {
    if (!download_) return;
    net::UpdateDownloadState& s = *download_;
    // Read once per frame, so the body and the buttons agree even if the thread finishes while
    // they are being drawn.
    const bool done = s.done.load();
    // A cancelled download closes without a word.
    if (done && !s.success.load() && s.cancel.load()) {
        CloseUpdateDownload();
        return;
    }
    if (!s.windowOpened) {
        ImGui::OpenPopup("##UpdateDownload");
        s.windowOpened = true;
    }
    PlaceNextDialog(ImVec2(440.0f, 190.0f), ImVec2(340.0f, 150.0f), 0.92f, 0.88f, ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal("##UpdateDownload", nullptr,
                                ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoSavedSettings)) {
        // Another popup took its place: a kept package gets its window back next frame; a
        // download nobody can see any more is cancelled, and closes once its thread has ended.
        if (done && s.success.load()) {
            s.windowOpened = false;
        } else {
            s.cancel.store(true);
        }
        return;
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    const float footer = ImGui::GetFrameHeightWithSpacing() + style.ItemSpacing.y + ScaleUi(8.0f);
    bool close = false;
    if (BeginChildFillingHeight("##UpdateDownloadBody", footer)) {
        ImGui::PushStyleColor(ImGuiCol_PlotHistogram, kDownloadBarColour);
        if (!done) {
            const int phase = s.phase.load();
            if (phase == 0) {
                UiText(FormatUiText(Tr("updater.downloading"), {s.update.version}, {}));
            } else {
                UiText(Tr(phase == 1 ? "updater.verifying_download" : "updater.verifying_signature"));
            }
            const std::int64_t total = s.total.load();
            // Received bytes are capped at a known total, so the percentage stops at 100: 50 of
            // 200 bytes give 25, and 210 of 200 count as 200. A total below 1 counts as unknown
            // and skips the division and the size line.
            const std::int64_t received = std::min(s.received.load(), total > 0 ? total : INT64_MAX);
            const std::int64_t percent = total >= 1 ? received * 100 / total : 0;
            // The bar carries no figure of its own: the size line's percentage is the one shown.
            if (phase == 0 && total >= 1) {
                ImGui::ProgressBar(static_cast<float>(static_cast<double>(received) / static_cast<double>(total)),
                                   ImVec2(-1.0f, 0.0f), "");
            } else {
                // A negative fraction that changes with time makes ImGui draw a moving bar without
                // a definite value, used for an unknown size and for the verifying phases.
                ImGui::ProgressBar(-1.0f * static_cast<float>(ImGui::GetTime()), ImVec2(-1.0f, 0.0f), "");
            }
            if (total >= 1) UiText(FormatUiText(Tr("updater.size_fmt"), {Mib(received), Mib(total)}, {percent}));
        } else if (s.success.load()) {
            // Downloaded code is never run: the verified package stays where the user can find it.
            WrappedText(FormatUiText(Tr("updater.saved_fmt"), {s.installerPath}, {}));
            if (s.nonDefaultKey.load()) WrappedText(Tr("updater.non_default_key"));
        } else {
            UiText(Tr("updater.failed"));
        }
        ImGui::PopStyleColor();
    }
    ImGui::EndChild();
    ImGui::Separator();
    if (!done) {
        const bool cancelled = s.cancel.load();
        // Cancel can be pressed once, and only in phase 0; from phase 1 on the button is disabled.
        ImGui::BeginDisabled(cancelled || s.phase.load() >= 1);
        if (UiButton((std::string(Tr("overlay.cancel")) + "##UpdateDownloadCancel").c_str(),
                     ImVec2(ScaleUi(140.0f), 0.0f))) {
            // This only asks: the window stays, with its cancelling text, until the thread sets
            // done.
            s.cancel.store(true);
        }
        ImGui::EndDisabled();
        if (cancelled) {
            ImGui::SameLine();
            UiText(Tr("updater.cancelling"));
        }
    } else {
        if (s.success.load()) {
            if (UiButton((std::string(Tr("updater.copy_path")) + "##UpdateDownloadCopy").c_str()))
                ImGui::SetClipboardText(s.installerPath.c_str());
            ImGui::SameLine();
            if (UiButton((std::string(Tr("export.mix.show_in_folder")) + "##UpdateDownloadReveal").c_str(),
                         ImVec2(ScaleUi(150.0f), 0.0f))) {
                deps_.revealInFolder(s.installerPath);
            }
            ImGui::SameLine();
        }
        // The part after "##" is not displayed but belongs to the ID, so the button keeps an ID of
        // its own even where a translation gives two buttons the same label.
        close = UiButton((std::string(Tr("common.close")) + "##UpdateDownloadClose").c_str(),
                         ImVec2(ScaleUi(110.0f), 0.0f));
    }
    if (close) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    // Frees the state that s refers to, so it comes after the last use of s.
    if (close) CloseUpdateDownload();
}

// Tests done before the join, so the interface does not wait for a running download. With nothing
// to close it returns true.
bool UpdateFlow::CloseUpdateDownload() {
    if (!download_) return true;
    if (!download_->done.load()) return false;
    if (downloadThread_.joinable()) downloadThread_.join();
    download_.reset();
    return true;
}

// Unlike CloseUpdateDownload, this waits for a running thread. Cancel is set before the join,
// which could otherwise last as long as the download. A second call finds nothing to do, so the
// destructor may follow an explicit call.
void UpdateFlow::Shutdown() {
    if (download_) download_->cancel.store(true);
    if (downloadThread_.joinable()) downloadThread_.join();
    download_.reset();
}

}  // namespace qrtn
