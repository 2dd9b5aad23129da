/*
 * Runs a library export as a small state machine that Frame advances. Start picks the target and
 * the playlist path, then goes to Ask when that playlist exists and straight to the worker when it
 * does not; Answer turns the reply into sideDeclined_. The worker and the interface thread share
 * one Run: progress counts and the cancel flag while it works, the outcome once done is set.
 * Finish joins the thread, returns to Idle and queues the notice.
 */
#include "app/LibraryExportCommand.h"

#include <imgui.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "core/Text.h"
#include "library/MediaDb.h"
#include "platform/ThreadName.h"
#include "ui/common/UiText.h"
#include "ui/dialogs/ModalPopup.h"

namespace qrtn {
namespace {

struct CommandTexts {
    const FileFilterList* filters;
    const char* defaultExtension;
    const char* sideExtension;
    bool utf8;
    const char* title;
    const char* written;
    const char* failed;
    const char* sideWritten;
    const char* sideFailed;
    const char* sideSkipped;
};

// Values are listed in the order of the CommandTexts fields, so a new field has to go in at the
// same place in both lists.
CommandTexts TextsOf(LibraryExportFormat format) {
    if (format == LibraryExportFormat::TraktorNml)
        return {&FileFilters::TraktorNml(), "nml", ".m3u", false,
                "export.tr.title", "export.tr.written_prefix", "export.tr.failed_prefix",
                "export.tr.m3u_written_label", "export.tr.m3u_failed_label", "export.tr.m3u_skipped_no_ext"};
    return {&FileFilters::RekordboxXml(), "xml", ".m3u8", true,
            "export.rb.title", "export.rb.written_prefix", "export.rb.failed_prefix",
            "export.rb.m3u8_written_label", "export.rb.m3u8_failed_label", "export.rb.m3u8_skipped_no_ext"};
}

constexpr const char* kProgressPopup = "##libraryExport";

}  // namespace

LibraryExportCommand::LibraryExportCommand(Deps deps) : deps_(std::move(deps)) {}

LibraryExportCommand::~LibraryExportCommand() {
    // Cancel comes first because the join waits until the worker returns; destroying a thread that
    // is still joinable would end the program.
    if (run_ != nullptr) run_->progress.cancel = true;
    if (worker_.joinable()) worker_.join();
}

void LibraryExportCommand::Start(LibraryExportFormat format) {
    if (state_ != State::Idle) {
        Log(kLogInfo, "LibraryExport: an export is under way; the command is ignored");
        return;
    }
    const CommandTexts texts = TextsOf(format);
    const std::string target = deps_.saveFile ? deps_.saveFile(texts.filters, texts.defaultExtension) : std::string();
    if (target.empty()) return;
    format_ = format;
    target_ = target;
    sidePath_ = ReplaceExtensionUtf8(target, texts.sideExtension);
    // For example a Rekordbox target ending in .m3u8: one file cannot be both, so the playlist is
    // dropped and the notice says it was skipped.
    if (sidePath_ == target_) sidePath_.clear();
    sideDeclined_ = false;
    // lstat does not follow links, so a link whose target is gone still counts as an existing
    // playlist.
    struct stat status {};
    // An existing playlist may be the user's own: it is replaced only when they agree.
    if (!sidePath_.empty() && ::lstat(sidePath_.c_str(), &status) == 0) {
        state_ = State::Ask;
        // Puts the question up at once when the box is free; otherwise Ask stays until a later
        // frame.
        Frame(false);
        return;
    }
    StartWorker();
}

void LibraryExportCommand::StartWorker() {
    run_ = std::make_unique<Run>();
    run_->progress.published = deps_.progressPublished;
    startedAt_ = ImGui::GetCurrentContext() != nullptr ? ImGui::GetTime() : 0.0;
    LibraryExportJob job;
    job.format = format_;
    job.target = target_;
    job.sidePath = sideDeclined_ ? std::string() : sidePath_;
    job.sideUtf8 = TextsOf(format_).utf8;
    const std::string library = deps_.libraryPath ? deps_.libraryPath() : std::string();
    const bool nml = format_ == LibraryExportFormat::TraktorNml;
    // The thread gets a plain pointer: run_ is reset only after the join, so the Run outlives the
    // worker.
    Run* run = run_.get();
    std::function<VolumeLabels()> volumes = deps_.volumes;
    worker_ = std::thread([run, job = std::move(job), library, nml, volumes = std::move(volumes)] {
        platform::NameThread(pthread_self(), "LibraryExport");
        try {
            // One connection per thread: the interface thread's is never used here.
            MediaDb db;
            // Without a library path, or when the file does not open, the export still runs and is
            // handed a null database.
            const bool open = !library.empty() && db.Open(library);
            const VolumeLabels labels = nml ? (volumes ? volumes() : VolumeLabels::Read()) : VolumeLabels();
            run->outcome = RunLibraryExport(job, open ? &db : nullptr, labels, &run->progress);
        } catch (const std::exception& e) {
            // An exception leaving the thread function would end the program, so its text becomes
            // the outcome's error instead.
            Log(kLogError, std::string("LibraryExport: worker failed: ") + e.what());
            run->outcome = {};
            run->outcome.error = e.what();
        }
        // The worker's last store: its release pairs with the acquire in Frame, so whoever sees
        // done also sees the whole outcome.
        run->done.store(true, std::memory_order_release);
    });
    state_ = State::Running;
    openPopup_ = true;
}

void LibraryExportCommand::Frame(bool draw) {
    switch (state_) {
        case State::Idle: return;
        case State::Ask: {
            if (deps_.box == nullptr) {
                StartWorker();
                return;
            }
            if (deps_.box->IsOpen()) return;
            const CommandTexts texts = TextsOf(format_);
            if (deps_.box->Show(std::string(Tr("export.library.side_exists")) + "\n" + sidePath_, Tr(texts.title),
                                kMessageBoxYesNo, kMessageBoxIconQuestion, false))
                state_ = State::Answer;
            return;
        }
        case State::Answer: {
            const std::optional<std::int32_t> answer = deps_.box->TakeResult();
            if (!answer) {
                // The box went without an answer for us: ask again.
                if (!deps_.box->IsOpen()) state_ = State::Ask;
                return;
            }
            sideDeclined_ = *answer != kMessageBoxResultYes;
            StartWorker();
            return;
        }
        case State::Running: {
            const bool done = run_->done.load(std::memory_order_acquire);
            // Drawn before Finish, which drops the Run that the window reads its counts from.
            if (draw) DrawProgress(done);
            if (done) Finish();
            return;
        }
    }
}

void LibraryExportCommand::Finish() {
    worker_.join();
    // Moved out first, because the reset below destroys the Run that holds it.
    const LibraryExportOutcome outcome = std::move(run_->outcome);
    run_.reset();
    state_ = State::Idle;
    if (deps_.box == nullptr) return;
    const CommandTexts texts = TextsOf(format_);
    if (outcome.cancelled) {
        deps_.box->Enqueue(Tr("export.library.cancelled"), Tr(texts.title), kMessageBoxIconInfo);
        return;
    }
    if (!outcome.ok) {
        deps_.box->Enqueue(std::string(Tr(texts.failed)) + "\n" + outcome.error, Tr(texts.title), kMessageBoxIconError);
        return;
    }
    std::string body = std::string(Tr(texts.written)) + "\n" + target_;
    std::int32_t icon = kMessageBoxIconInfo;
    // The refusal is checked before sideOk because the job then got no playlist path, so its
    // result says nothing about the kept file.
    if (sidePath_.empty()) {
        body += std::string("\n\n") + Tr(texts.sideSkipped);
    } else if (sideDeclined_) {
        body += std::string("\n\n") + Tr("export.library.side_kept") + " " + sidePath_;
    } else if (outcome.sideOk) {
        body += std::string("\n") + Tr(texts.sideWritten) + " " + sidePath_;
    } else {
        body += std::string("\n\n") + Tr(texts.sideFailed) + " " + outcome.sideError;
        icon = kMessageBoxIconWarning;
    }
    deps_.box->Enqueue(std::move(body), Tr(texts.title), icon);
}

void LibraryExportCommand::Cancel() {
    // Only raises the flag; the state stays Running until the worker has ended and Frame sees
    // done.
    if (run_ != nullptr) run_->progress.cancel = true;
}

std::int64_t LibraryExportCommand::Done() const {
    // Relaxed is enough for counts that are only shown; the outcome is guarded by the Run's own
    // done flag.
    return run_ != nullptr ? run_->progress.done.load(std::memory_order_relaxed) : 0;
}

std::int64_t LibraryExportCommand::Total() const {
    return run_ != nullptr ? run_->progress.total.load(std::memory_order_relaxed) : 0;
}

void LibraryExportCommand::DrawProgress(bool closing) {
    CountedProgress progress;
    progress.titleKey = TextsOf(format_).title;
    progress.done = Done();
    progress.total = Total();
    progress.elapsedSeconds = ImGui::GetTime() - startedAt_;
    progress.cancelling = run_->progress.cancel.load(std::memory_order_relaxed);
    DrawCountedProgressModal(kProgressPopup, openPopup_, closing, progress, [this] { Cancel(); });
}

}  // namespace qrtn
