/*
 * Runs the conversion as a state machine over one process-wide Flow. Begin scans the mix,
 * RenderDialogs takes the user through the confirmation and the list, RunWindowed does the
 * blocking run, RenderDialogs then shows the report, and PollFinished tells the caller. End leaves
 * the flow inactive but finished, and until PollFinished has cleared that, Begin refuses a new
 * start. The state has no lock of its own, so these functions belong on one thread.
 */
#include "app/BatchMp3Flow.h"

#include <exception>
#include <utility>
#include <vector>

#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "core/Text.h"
#include "model/MixModel.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/dialogs/ImGuiTaskDialog.h"

namespace qrtn::BatchMp3ToWav {

namespace {

constexpr const char* kUndoLabel = "Batch Convert MP3 to WAV";
constexpr const char* kDash = " \xE2\x80\x94 ";
// The cancel button's style value: drawn like a normal button.
constexpr int kCancelButtonStyle = 3;

struct Flow {
    bool active = false;
    FlowState state = FlowState::Confirm;
    InteractiveFlowDeps deps;
    std::vector<ScannedTrack> scanned;
    // The dialog request whose answer is awaited; 0 means the current state's dialog has still to
    // be shown.
    int pendingId = 0;
    BatchSummary summary;
    bool finished = false;
    // What onFinished will be told: true once the run stage was passed without a start failure,
    // even if the batch was cancelled or tracks failed.
    bool converted = false;
};

Flow& TheFlow() {
    static Flow flow;
    return flow;
}

// The summary stays for LastSummary, and deps stay because PollFinished still needs onFinished
// from them.
void End(Flow& f, bool converted) {
    f.active = false;
    f.state = FlowState::Confirm;
    f.finished = true;
    f.converted = converted;
}

// Button 1 goes on and button 2 cancels; RenderDialogs treats every id but 1 as a cancel in the
// two states that use this request.
ImGuiTaskDialog::Request TwoButtonRequest(std::string title, std::string body, int icon, const char* firstLabel) {
    ImGuiTaskDialog::Request r;
    r.title = std::move(title);
    r.body = std::move(body);
    r.icon = icon;
    r.buttons = {{1, Tr(firstLabel), ImGuiTaskDialog::Primary}, {2, Tr("dialog.cancel"), kCancelButtonStyle}};
    r.defaultButtonId = 1;
    r.cancelButtonId = 2;
    r.escapeCancels = true;
    return r;
}

ImGuiTaskDialog::Request BuildRequest(const Flow& f) {
    switch (f.state) {
        case FlowState::Confirm:
            return TwoButtonRequest(Tr("batch_mp3.confirm.title"), Tr("batch_mp3.confirm.warning"), 1,
                                    "batch_mp3.confirm.continue");
        case FlowState::List: {
            ImGuiTaskDialog::Request r = TwoButtonRequest(
                FormatLangTemplate(Tr("batch_mp3.list.title"), "N", static_cast<std::int32_t>(f.scanned.size())),
                Tr("batch_mp3.list.subtitle"), 3, "batch_mp3.list.convert");
            r.details.reserve(f.scanned.size());
            for (std::size_t k = 0; k < f.scanned.size(); ++k) r.details.push_back(ListLine(k + 1, f.scanned[k].displayName));
            return r;
        }
        // Only Report gets here in practice, since RenderDialogs returns early while converting;
        // both leave the switch for the report request below.
        case FlowState::Converting:
        case FlowState::Report:
            break;
    }
    ImGuiTaskDialog::Request r;
    r.title = Tr("batch_mp3.report.title");
    r.body = ReportText(f.summary);
    // Only failures change the icon; a batch with nothing worse than skipped tracks keeps 0.
    r.icon = CountStatuses(f.summary.items).failed > 0 ? 1 : 0;
    r.details = ReportLines(f.summary);
    r.buttons = {{1, Tr("dialog.ok"), ImGuiTaskDialog::Primary}};
    r.defaultButtonId = 1;
    // The one button is also the cancel button, so Escape closes the report just as OK does.
    r.cancelButtonId = 1;
    r.escapeCancels = true;
    return r;
}

}  // namespace

const char* ReportErrorKey(Mp3ToWavConverter::Status status) {
    // No default case, so a compiler's switch warning can point out a status added later.
    // ReportLines adds no reason to a line whose key is null.
    switch (status) {
        case Mp3ToWavConverter::Status::NotMp3:
            return "batch_mp3.err.not_mp3";
        case Mp3ToWavConverter::Status::NoCache:
            return "batch_mp3.err.no_cache";
        case Mp3ToWavConverter::Status::DecodeFailed:
            return "batch_mp3.err.decode";
        case Mp3ToWavConverter::Status::WriteFailed:
            return "batch_mp3.err.write";
        case Mp3ToWavConverter::Status::TooLarge:
            return "batch_mp3.err.too_large";
        case Mp3ToWavConverter::Status::CacheWriteFailed:
            return "batch_mp3.err.cache_write";
        case Mp3ToWavConverter::Status::RelinkFailed:
            return "batch_mp3.err.relink";
        case Mp3ToWavConverter::Status::Ok:
        case Mp3ToWavConverter::Status::Cancelled:
            break;
    }
    return nullptr;
}

// NotMp3 and NoCache are tagged as skipped although ReportErrorKey still gives them a reason, so
// their report line shows the skip tag followed by the cause. A status without a case here is
// tagged as an error.
const char* ReportTagKey(Mp3ToWavConverter::Status status) {
    switch (status) {
        case Mp3ToWavConverter::Status::Ok:
            return "batch_mp3.report.tag_ok";
        case Mp3ToWavConverter::Status::NotMp3:
        case Mp3ToWavConverter::Status::NoCache:
            return "batch_mp3.report.tag_skip";
        case Mp3ToWavConverter::Status::Cancelled:
            return "batch_mp3.report.tag_stop";
        default:
            return "batch_mp3.report.tag_err";
    }
}

// With the name "N" and the value 12, "{N} tracks" becomes "12 tracks", while "Tracks" without the
// placeholder becomes "Tracks (12)", so the number is shown even when a translation lacks its
// slot.
std::string FormatLangTemplate(std::string_view templ, std::string_view name, std::int32_t value) {
    std::string placeholder(1, '{');
    placeholder.append(name).push_back('}');
    const std::string number = std::to_string(value);
    std::string text(templ);
    const std::size_t at = text.find(placeholder);
    if (at == std::string::npos) {
        Log(kLogWarn, "BatchMp3ToWav: lang template missing placeholder '" + placeholder + "' in: " + text);
        return text + " (" + number + ")";
    }
    text.replace(at, placeholder.size(), number);
    return text;
}

std::string ListLine(std::size_t number, const std::string& displayName) {
    std::string digits = std::to_string(number);
    // Pads to two digits: 3 gives "03", 12 and 100 stay as they are. The size test also keeps the
    // unsigned subtraction from wrapping at three digits or more.
    if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
    return digits + ". " + displayName;
}

std::string ReportText(const BatchSummary& summary) {
    const StatusCounts counts = CountStatuses(summary.items);
    // The inner call fills in the converted count, the outer one the total: "{M} of {N}" with 7
    // converted out of 9 becomes "7 of 9". A translation may put the two in either order.
    std::string text =
        FormatLangTemplate(FormatLangTemplate(Tr("batch_mp3.report.success_n"), "M", counts.ok), "N", summary.total);
    if (counts.skipped > 0) {
        text.push_back('\n');
        text += FormatLangTemplate(Tr("batch_mp3.report.skipped_n"), "K", counts.skipped);
    }
    if (counts.failed > 0) {
        text.push_back('\n');
        text += FormatLangTemplate(Tr("batch_mp3.report.failed_n"), "K", counts.failed);
    }
    return text;
}

std::vector<std::string> ReportLines(const BatchSummary& summary) {
    std::vector<std::string> lines;
    lines.reserve(summary.items.size());
    for (std::size_t i = 0; i < summary.items.size(); ++i) {
        const Mp3ToWavConverter::Result& item = summary.items[i];
        std::string line = std::string(Tr(ReportTagKey(item.status))) + GetFileName(item.sourcePath);
        // The mid-write note takes the place of the status's own reason. Other cancelled items
        // have no error key, so they show their tag and file name alone.
        if (static_cast<std::int32_t>(i) == summary.cancelledMidWriteIndex) {
            line += kDash;
            line += Tr("batch_mp3.report.cancelled_mid_write");
        } else if (const char* key = ReportErrorKey(item.status)) {
            line += kDash;
            line += Tr(key);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// An accepted call either leaves the flow active or goes through End, so onFinished is called
// later by PollFinished and not from in here. A refused call leaves the current flow untouched and
// does not call the onFinished it was given; BatchMp3Shell::Start covers that case.
void Begin(const InteractiveFlowDeps& deps) {
    Flow& f = TheFlow();
    if (IsBusy()) {
        Log(kLogWarn, "BatchMp3ToWav::Begin: refusing re-entrant invocation");
        return;
    }
    // Clears the last run's summary too. The deps are stored before any check, because even a flow
    // that ends at once needs them in PollFinished.
    f = Flow{};
    f.deps = deps;
    if (f.deps.busyReason) {
        const std::string reason = f.deps.busyReason();
        if (!reason.empty()) {
            ImGuiMessageBox::Instance().Enqueue(reason, Tr("batch_mp3.confirm.title"), kMessageBoxIconWarning, {});
            End(f, false);
            return;
        }
    }
    if (f.deps.model != nullptr) {
        f.scanned = CollectMp3Tracks(*f.deps.model);
        if (!f.scanned.empty()) {
            f.active = true;
            f.state = FlowState::Confirm;
            f.pendingId = 0;
            return;
        }
        ImGuiMessageBox::Instance().Enqueue(Tr("batch_mp3.no_mp3_in_mix.text"), Tr("batch_mp3.no_mp3_in_mix.title"),
                                            kMessageBoxIconInfo, {});
    }
    End(f, false);
}

void RenderDialogs() {
    Flow& f = TheFlow();
    if (!f.active || f.state == FlowState::Converting) return;
    if (f.pendingId == 0) {
        // Another modal is up, so the question waits; pendingId stays 0 and the next frame tries
        // again.
        if (ImGuiMessageBox::AnyModalOpen()) return;
        f.pendingId = ImGuiTaskDialog::Show(BuildRequest(f));
        // An id of 0 means no request to wait for; the next frame asks again.
        if (f.pendingId == 0) return;
    }
    const std::optional<ImGuiTaskDialog::Result> result = ImGuiTaskDialog::TakeResult();
    if (!result || result->requestId != f.pendingId) return;
    // With the id back at 0, the next state's dialog is requested on the next frame.
    f.pendingId = 0;
    switch (f.state) {
        case FlowState::Confirm:
            if (result->buttonId == 1) {
                f.state = FlowState::List;
            } else {
                End(f, false);
            }
            break;
        case FlowState::List:
            if (result->buttonId == 1) {
                // Only the state changes here. The run draws frames of its own, which must not
                // begin inside the frame being built now, so RunWindowed picks it up later.
                f.state = FlowState::Converting;
            } else {
                End(f, false);
            }
            break;
        case FlowState::Report:
            End(f, true);
            break;
        case FlowState::Converting:
            break;
    }
}

// Blocks until the batch is over; renderProgressFrame is what can keep the window drawn meanwhile.
void RunWindowed() {
    Flow& f = TheFlow();
    if (!f.active || f.state != FlowState::Converting) return;
    InteractiveFlowDeps& d = f.deps;
    if (d.stopPlayback) d.stopPlayback();
    if (d.stopPreview) d.stopPreview();
    bool startFailed = false;
    {
        // One undo step for the whole batch; the relinks inside take none of their own. The
        // guard clears the suppression however the run ends, or every later edit would lose
        // its undo step.
        struct UndoSuppression {
            MixModel* model;
            ~UndoSuppression() {
                if (model != nullptr) model->suppressUndo = false;
            }
        } suppression{d.model};
        if (d.model != nullptr) {
            // Saved before the run relinks its first track, so the step holds the mix as it was
            // before the batch.
            d.model->ForceSaveState(kUndoLabel);
            d.model->suppressUndo = true;
        }
        // The same flag serves run after run; a cancel left from the last one would otherwise
        // still be set when this one starts.
        if (d.cancel != nullptr) d.cancel->store(false);
        if (d.resetProgress) d.resetProgress();
        // Lacking one of these four, nothing is converted and the summary stays the empty one that
        // Begin set.
        if (d.model != nullptr && d.engine != nullptr && d.cancel != nullptr && d.window != nullptr) {
            RunServices services;
            services.window = d.window;
            services.convert = d.convert;
            services.startWorker = d.startWorker;
            try {
                f.summary = RunBatch(services, *d.model, *d.engine, f.scanned, *d.cancel, d.progress, d.progressMutex,
                                     d.releaseTrackAudio, d.ensureTrackAudio, d.renderProgressFrame);
            } catch (const std::exception& e) {
                Log(kLogError, std::string("BatchMp3ToWav: the conversion could not start: ") + e.what());
                startFailed = true;
            }
        }
    }
    // Called after the guard's scope has closed, so undo suppression is already off, and called
    // after a failed start as well.
    if (d.afterRun) d.afterRun();
    f.pendingId = 0;
    if (startFailed) {
        ImGuiMessageBox::Instance().Enqueue(Tr("batch_mp3.err.start_failed"), Tr("batch_mp3.report.title"),
                                            kMessageBoxIconError, {});
        End(f, false);
        return;
    }
    // The report needs further frames and an answer, which a closing program will not give. The
    // flow then ends without it, still telling the caller that a run took place.
    const bool windowGone = d.window == nullptr || !d.window->Alive();
    if (windowGone || f.summary.quitRequested || (d.isQuitting && d.isQuitting())) {
        Log(kLogInfo, "BatchMp3ToWav: skipping report dialog \xE2\x80\x94 window destroyed / quit / close requested");
        End(f, true);
        return;
    }
    // pendingId is 0 again, so the next RenderDialogs asks for the report.
    f.state = FlowState::Report;
}

void PollFinished() {
    Flow& f = TheFlow();
    if (!f.finished) return;
    const bool converted = f.converted;
    // The callback is copied and the flow put back to idle before the call, so the callback finds
    // IsBusy false and may call Begin itself. Clearing deps also releases what their callables
    // captured.
    const std::function<void(bool)> onFinished = f.deps.onFinished;
    f.finished = false;
    f.converted = false;
    f.deps = InteractiveFlowDeps{};
    f.scanned.clear();
    if (onFinished) onFinished(converted);
}

bool IsActive() { return TheFlow().active; }
bool IsBusy() { return TheFlow().active || TheFlow().finished; }
bool IsRunning() { return TheFlow().active && TheFlow().state == FlowState::Converting; }
// An idle flow also gives Confirm, so this says something only together with IsActive.
FlowState State() { return TheFlow().state; }
const BatchSummary& LastSummary() { return TheFlow().summary; }

void ResetFlowForTests() { TheFlow() = Flow{}; }

}  // namespace qrtn::BatchMp3ToWav
