/*
 * Carries one DJ playlist import at a time from the file picker to its result, moved on by Frame
 * through Idle, Reading, Writing and Appending. Reading the file and writing the library run on a
 * worker thread, one after the other on the same Run; Frame joins the worker before it uses the
 * Run's plain fields and until then reads its atomics. A library import ends after the writing.
 * For the mix and the start screen, the tracks found are then appended in short slices on the
 * interface thread, as one edit with one undo step. Frame's outcomes all pass through End, which
 * drops the Run.
 */
#include "app/DjImportCommand.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "core/Text.h"
#include "interchange/M3uReader.h"
#include "interchange/RekordboxText.h"
#include "interchange/RekordboxXml.h"
#include "interchange/TraktorNml.h"
#include "library/MediaDb.h"
#include "model/MixModel.h"
#include "platform/ThreadName.h"
#include "project/AnalysisFrame.h"
#include "project/TrackImport.h"
#include "ui/common/UiText.h"
#include "ui/dialogs/ModalPopup.h"
#include "ui/library/ImGuiAuditionPanel.h"
#include "ui/library/ImGuiLibraryPanel.h"

namespace qrtn {
namespace {

// In ImGui the leading "##" makes this an ID without visible text.
constexpr const char* kProgressPopup = "##djImport";
constexpr const char* kUndoLabel = "Add Tracks";

const FileFilterList* FiltersOf(DjImportReader reader) {
    switch (reader) {
        case DjImportReader::RekordboxXml:
            return &FileFilters::RekordboxXml();
        case DjImportReader::TraktorNml:
            return &FileFilters::TraktorNml();
        case DjImportReader::M3u:
            return &FileFilters::M3uPlaylist();
        case DjImportReader::RekordboxTxt:
            return &FileFilters::RekordboxTxt();
    }
    // Reached only by a value outside the four enumerators.
    return &FileFilters::AllFiles();
}

const char* SourceOf(DjImportReader reader) {
    switch (reader) {
        case DjImportReader::RekordboxXml:
            return "Rekordbox";
        case DjImportReader::TraktorNml:
            return "Traktor";
        case DjImportReader::M3u:
            return "M3U";
        case DjImportReader::RekordboxTxt:
            return "Rekordbox TXT";
    }
    return "";
}

bool HasPlaylists(DjImportReader reader) {
    return reader == DjImportReader::RekordboxXml || reader == DjImportReader::TraktorNml;
}

// The readers have no cancel of their own: the flag is looked at between the stages.
bool CancelRequested(const std::atomic<bool>& cancel) { return cancel.load(std::memory_order_relaxed); }

}  // namespace

DjImportCommand::DjImportCommand(Deps deps) : deps_(std::move(deps)) {}

// The flag is set before the join so that a worker that looks at it can stop early; a reader in
// the middle of a file is still waited for. Destroying a joinable std::thread would end the
// process. An import caught while appending is taken back, which uses the model, the database and
// the message box, so these must outlive the command.
DjImportCommand::~DjImportCommand() {
    if (run_ != nullptr) run_->cancel = true;
    if (worker_.joinable()) worker_.join();
    if (state_ == State::Appending) FinishAppending(true);
}

// A clock given in the Deps wins. Without one ImGui's time is used, or 0 when there is no ImGui
// context to ask.
double DjImportCommand::Now() const {
    if (deps_.now) return deps_.now();
    return ImGui::GetCurrentContext() != nullptr ? ImGui::GetTime() : 0.0;
}

// Only the text from the last dot counts, in lower case: "Set.One.M3U8" gives ".m3u8" and so the
// M3U reader. A path without a dot or with another ending gives nullopt.
std::optional<DjImportReader> DjImportCommand::ReaderForPath(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : ToLowerUtf8(path.substr(dot));
    if (extension == ".xml") return DjImportReader::RekordboxXml;
    if (extension == ".nml") return DjImportReader::TraktorNml;
    if (extension == ".m3u" || extension == ".m3u8") return DjImportReader::M3u;
    if (extension == ".txt") return DjImportReader::RekordboxTxt;
    return std::nullopt;
}

void DjImportCommand::StartMenu(DjImportReader reader) {
    if (state_ != State::Idle) {
        Log(kLogInfo, "DjImport: an import is under way; the command is ignored");
        return;
    }
    const std::string path = deps_.openFile ? deps_.openFile(FiltersOf(reader)) : std::string();
    if (path.empty()) return;
    const bool libraryOpen = deps_.library != nullptr && deps_.library->isOpen;
    // The destination is settled here and kept in the Run; opening or closing the library panel
    // during the import does not change it.
    StartReading(path, reader, libraryOpen ? Destination::Library : Destination::Mix);
}

bool DjImportCommand::ImportDjPlaylistFromStartScreen() {
    if (state_ != State::Idle) {
        Log(kLogInfo, "DjImport: an import is under way; the command is ignored");
        return false;
    }
    const std::string path = deps_.openFile ? deps_.openFile(&FileFilters::DjPlaylist()) : std::string();
    if (path.empty()) return false;
    const std::optional<DjImportReader> reader = ReaderForPath(path);
    if (!reader) {
        Notice(std::string(Tr("import.error_prefix")) + Tr("import.unsupported_format"), Tr("import.dj_title"),
               kMessageBoxIconError);
        return false;
    }
    StartReading(path, *reader, Destination::StartScreen);
    // StartReading stays in Idle when it refuses the path, so the state tells whether an import
    // really began. If it did, its outcome comes later through TakeStartScreenResult.
    return state_ != State::Idle;
}

// Empty until a start-screen import has ended, then true or false exactly once, since taking the
// result clears it.
std::optional<bool> DjImportCommand::TakeStartScreenResult() {
    std::optional<bool> result = startScreenResult_;
    startScreenResult_.reset();
    return result;
}

void DjImportCommand::StartReading(const std::string& path, DjImportReader reader, Destination destination) {
    source_ = SourceOf(reader);
    // Bytes that are no text cannot be shown, logged or stored as a library path.
    std::u16string unused;
    if (!TryUtf8ToWide(path, unused)) {
        Notice(std::string(Tr("import.error_prefix")) + Tr("import.path_not_utf8"), Tr("import.dj_title"),
               kMessageBoxIconError);
        return;
    }
    // A new Run for each import, so no cancel flag, counter or result of the last one carries
    // over.
    run_ = std::make_unique<Run>();
    run_->path = path;
    run_->reader = reader;
    run_->destination = destination;
    // Asked for on the interface thread and kept, because the worker is given the Run and not
    // deps_. The volumes function is only copied here; ReadWork calls it on the worker, so it must
    // be fit for that thread.
    run_->library = deps_.libraryPath ? deps_.libraryPath() : std::string();
    run_->volumes = deps_.volumes;
    startedAt_ = Now();
    openPopup_ = true;
    state_ = State::Reading;
    Launch(&DjImportCommand::ReadWork);
}

// The worker holds a raw pointer, so run_ must stay in place until the thread is joined. The
// previous worker must be joined before this call too: assigning to a joinable std::thread ends
// the process.
void DjImportCommand::Launch(void (*work)(Run&)) {
    Run* run = run_.get();
    // Still true from the reading when the writing starts on the same Run. Left that way, Frame
    // would join at once and hold up the interface until the writing was done.
    run->finished.store(false, std::memory_order_relaxed);
    worker_ = std::thread([run, work] {
        platform::NameThread(pthread_self(), "DjImport");
        // An exception leaving the thread function would end the process. One thrown while reading
        // is turned into a failed read, whose text AfterReading shows.
        try {
            work(*run);
        } catch (const std::exception& e) {
            Log(kLogError, std::string("DjImport: worker failed: ") + e.what());
            run->readOk = false;
            run->error = e.what();
        }
        // Pairs with the acquire load in Frame: whoever sees true also sees everything the worker
        // wrote into the Run. It therefore has to be the last store.
        run->finished.store(true, std::memory_order_release);
    });
}

void DjImportCommand::ReadWork(Run& run) {
    const VolumeLabels volumes = run.volumes ? run.volumes() : VolumeLabels::Read();
    std::string& error = run.error;
    switch (run.reader) {
        case DjImportReader::RekordboxXml:
            run.readOk = RekordboxIO::ParseXml(run.path, volumes, run.tracks, run.playlists, error);
            break;
        case DjImportReader::TraktorNml:
            run.readOk = TraktorIO::ParseNml(run.path, volumes, run.tracks, run.playlists, error);
            break;
        case DjImportReader::M3u:
            run.readOk = ParseM3U(run.path, volumes, run.tracks, error);
            break;
        case DjImportReader::RekordboxTxt:
            run.readOk = ParseRekordboxTxt(run.path, volumes, run.tracks, error);
            break;
    }
    if (!run.readOk) {
        // What a failed reader had collected so far is dropped, so no part of a broken file goes
        // further.
        run.tracks.clear();
        run.playlists.clear();
        return;
    }
    // The start screen takes playlists only from the collections; the menu makes one of a list.
    if (!HasPlaylists(run.reader) && run.destination != Destination::StartScreen && !run.tracks.empty()) {
        // The playlist takes the file's name without its extension and keeps the order of the
        // list: "Friday.m3u8" becomes "Friday". An import into the mix makes no use of it, as
        // WriteWork hands over only the tracks there.
        ImportedPlaylist playlist;
        playlist.name = std::filesystem::path(run.path).stem().string();
        for (const ImportedTrack& t : run.tracks) playlist.trackPaths.push_back(t.filePath);
        run.playlists.push_back(std::move(playlist));
    }
}

void DjImportCommand::WriteWork(Run& run) {
    auto progress = [&run](int position, int count) {
        run.total.store(count, std::memory_order_relaxed);
        run.done.store(position, std::memory_order_relaxed);
    };
    // One connection per thread: the interface thread's is never used here.
    MediaDb db;
    const bool open = !run.library.empty() && db.Open(run.library);
    MediaDb* library = open ? &db : nullptr;
    if (run.destination == Destination::Mix) {
        run.registration = RegisterTracksForMix(library, run.tracks, progress, &run.cancel);
        return;
    }
    run.result = RekordboxIO::ImportToDb(library, run.tracks, run.playlists, progress, &run.cancel);
    if (run.destination != Destination::StartScreen || run.result.cancelled) return;
    // The tracks whose files are here go to the mix; the import has merged their cues already.
    MixRegistration& found = run.registration;
    for (std::size_t i = 0; i < run.tracks.size(); ++i) {
        if (!run.tracks[i].filePath.empty() && ImportedFileExists(run.tracks[i].filePath)) {
            // An index into run.tracks, not a copy, so that list must stay as it is until
            // AppendSlice has used it.
            found.found.push_back(i);
        } else {
            ++found.missing;
        }
    }
}

void DjImportCommand::JoinWorker() {
    if (worker_.joinable()) worker_.join();
}

// Call it every frame while an import runs. With draw false the import moves on all the same, only
// without its progress window.
void DjImportCommand::Frame(bool draw) {
    switch (state_) {
        case State::Idle:
            return;
        case State::Reading:
        case State::Writing: {
            const bool finished = run_->finished.load(std::memory_order_acquire);
            if (draw) DrawProgress(false);
            if (!finished) return;
            // finished is already set, so this waits for no more than the thread's last steps. It
            // has to come before AfterReading, which launches the next worker into the same
            // member.
            JoinWorker();
            if (state_ == State::Reading) {
                AfterReading();
            } else {
                AfterWriting();
            }
            // The import ended in this very frame and the next call returns at Idle, so this is
            // the last chance to close the popup.
            if (draw && state_ == State::Idle) DrawProgress(true);
            return;
        }
        case State::Appending: {
            if (draw) DrawProgress(false);
            AppendSlice();
            if (draw && state_ == State::Idle) DrawProgress(true);
            return;
        }
    }
}

void DjImportCommand::AfterReading() {
    Run& run = *run_;
    // A cancel outranks the reader's outcome: if the read failed as well, the notice says
    // cancelled and the error is not shown. Nothing is written yet, so there is nothing to take
    // back.
    if (CancelRequested(run.cancel)) {
        Notice(Tr("import.cancelled"), Tr("import.dj_title"), kMessageBoxIconInfo);
        End(false);
        return;
    }
    if (!run.readOk) {
        Notice(std::string(Tr("import.error_prefix")) + run.error, Tr("import.dj_title"), kMessageBoxIconError);
        End(false);
        return;
    }
    if (run.tracks.empty()) {
        Notice(Tr("import.no_tracks"), Tr("import.dj_title"), kMessageBoxIconInfo);
        End(false);
        return;
    }
    if (run.destination == Destination::Mix) {
        MixModel& model = *deps_.analysis->model;
        // The audition is left before the writing starts, so that when it cannot be left the
        // import ends with the library untouched. The model is asked again afterwards because Exit
        // does not guarantee it.
        if (model.IsAuditionActive()) {
            if (deps_.audition != nullptr) {
                deps_.audition->Exit();
            } else {
                model.SetAuditionActive(false);
            }
            if (model.IsAuditionActive()) {
                Log(kLogInfo, "DjImport: the audition could not be left; nothing was imported");
                End(false);
                return;
            }
        }
    }
    // Both worker stages and the appending share these counters. They start again at 0 of the
    // tracks read until the writing reports its own numbers.
    run.done = 0;
    run.total = static_cast<std::int64_t>(run.tracks.size());
    state_ = State::Writing;
    Launch(&DjImportCommand::WriteWork);
}

void DjImportCommand::AfterWriting() {
    Run& run = *run_;
    const bool cancelled = run.destination == Destination::Mix ? run.registration.cancelled : run.result.cancelled;
    if (cancelled || CancelRequested(run.cancel)) {
        // The cancel came after the worker had last looked at the flag, so the stage ran to its
        // end and its registration for the mix has to be taken back here.
        if (!cancelled) {
            Log(kLogInfo, "DjImport: cancelled after the library was written");
            RevertRegistration();
        }
        Notice(Tr("import.cancelled"), Tr("import.dj_title"), kMessageBoxIconInfo);
        End(false);
        return;
    }
    if (run.destination == Destination::Library) {
        if (deps_.library != nullptr) deps_.library->InvalidateViews();
        Notice(ImportSummaryText(source_, run.result), ImportSummaryTitle(source_), kMessageBoxIconInfo);
        End(std::nullopt);
        return;
    }
    if (run.destination == Destination::StartScreen && deps_.library != nullptr) deps_.library->InvalidateViews();
    for (const std::string& error : run.registration.errors) Log(kLogWarn, "DjImport: " + error);
    MixModel& model = *deps_.analysis->model;
    found_ = static_cast<std::int32_t>(run.registration.found.size());
    // One undo step for the whole import, as for a drop of files, and one edit: the appends of
    // every slice are checked together once the last has arrived.
    undoTaken_ = found_ > 0;
    // The matching EndEdit comes frames later, on whichever path FinishAppending takes; undoTaken_
    // remembers that it is owed.
    if (undoTaken_) model.BeginEdit();
    countBefore_ = static_cast<std::int32_t>(model.GetTrackCount());
    missing_ = run.registration.missing;
    nextFound_ = 0;
    run.done = 0;
    run.total = found_;
    // Appending spans several frames, so the earlier value is kept in a member until
    // FinishAppending restores it.
    undoWasSuppressed_ = model.suppressUndo;
    if (undoTaken_) {
        model.ForceSaveState(kUndoLabel);
        model.suppressUndo = true;
    }
    // Room for every track up front: growing a long train's storage would stall one frame.
    model.doc.tracks.reserve(model.doc.tracks.size() + run.registration.found.size());
    model.doc.items.reserve(model.doc.items.size() + run.registration.found.size());
    state_ = State::Appending;
    // The first slice runs in the same frame. With nothing found it goes straight to
    // FinishAppending, which shows the notice and drops the Run, so run must not be used after
    // this call.
    AppendSlice();
}

void DjImportCommand::AppendSlice() {
    Run& run = *run_;
    if (CancelRequested(run.cancel)) {
        FinishAppending(true);
        return;
    }
    const auto& found = run.registration.found;
    // The end (a notification and a check of the whole mix, the analysis queued) gets a frame
    // of its own rather than following a full slice.
    if (nextFound_ >= found.size()) {
        FinishAppending(false);
        return;
    }
    MixModel& model = *deps_.analysis->model;
    const auto started = std::chrono::steady_clock::now();
    // The whole mix is checked against its invariants once per slice rather than after each of
    // its appends' notifications: on a long mix one check costs as much as many appends.
    const bool validationWasSuppressed = model.suppressValidation;
    // Suppressed only within the slice and restored at its end, so changes made between two frames
    // are checked as usual.
    model.suppressValidation = true;
    const std::size_t first = nextFound_;
    while (nextFound_ < found.size()) {
        ImportTrackIntoMix(*deps_.analysis, run.tracks[found[nextFound_]].filePath, -1);
        ++nextFound_;
        run.done.store(static_cast<std::int64_t>(nextFound_), std::memory_order_relaxed);
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - started;
        // Looked at after an append, so each slice adds at least one track however long it takes.
        // If the limit were 10 ms and a track took 4, the loop would stop at 12 ms after three.
        if (spent.count() >= kAppendSliceSeconds) break;
    }
    model.suppressValidation = validationWasSuppressed;
    if (!validationWasSuppressed && nextFound_ > first) model.ReportInvariantViolations("DjImport");
}

// Closes the appending in one of four ways: cancelled, nothing added, refused by the mix, or
// added. In each of them the open edit is ended once and End is called last, because it destroys
// the Run.
void DjImportCommand::FinishAppending(bool cancelled) {
    MixModel& model = *deps_.analysis->model;
    // Counts what arrived, not what was tried: 12 tracks before and 20 now make 8, even if ten
    // files were found.
    const std::int32_t added = static_cast<std::int32_t>(model.GetTrackCount()) - countBefore_;
    // Put back before the paths part, so none of them can leave undo switched off.
    if (undoTaken_) model.suppressUndo = undoWasSuppressed_;
    if (cancelled) {
        // The tracks appended so far go again with the step taken before the first; the step
        // is dropped rather than undone, so no redo can bring back tracks whose rows go below.
        if (undoTaken_) {
            // The newest step holds the mix as it was before the first append. Restoring it is
            // needed only if a track arrived, but the step itself is dropped either way.
            if (added > 0 && model.undoManager != nullptr && model.undoManager->CanUndo())
                model.RestoreState(model.undoManager->UndoStack().back().snapshot);
            model.PopLastState();
            model.EndEdit();
        }
        undoTaken_ = false;
        // Comes after the mix is restored, so no appended track is left in it when its library
        // rows are removed.
        RevertRegistration();
        Notice(Tr("import.cancelled"), Tr("import.dj_title"), kMessageBoxIconInfo);
        End(false);
        return;
    }
    if (added <= 0) {
        if (undoTaken_) {
            model.PopLastState();
            model.EndEdit();
        }
        undoTaken_ = false;
        // Tells two cases apart: files were found but none could be added, or none of the listed
        // files was there.
        Notice(Tr(found_ > 0 ? "import.none_imported" : "import.none_found"), Tr("import.dj_title"),
               kMessageBoxIconWarning);
        End(false);
        return;
    }
    // A refusal put the mix back and took the step: nothing was added.
    const bool refused = undoTaken_ && model.EndEdit();
    undoTaken_ = false;
    if (refused) {
        Log(kLogWarn, "Import " + source_ + ": the mix refused the " + std::to_string(added) + " appended track(s)");
        End(false);
        return;
    }
    const bool startScreen = run_->destination == Destination::StartScreen;
    if (!startScreen && missing_ > 0) {
        char text[256];
        // Each translation of this text must take two ints in this order, first the missing
        // tracks, then the added ones.
        std::snprintf(text, sizeof text, Tr("import.partial"), missing_, added);
        Notice(text, Tr("import.dj_title"), kMessageBoxIconWarning);
    }
    model.NotifyChanged();
    if (startScreen) {
        Log(kLogInfo, "StartScreen: imported DJ playlist \xE2\x86\x92 " + std::to_string(added) + " track(s) to mix, " +
                          std::to_string(missing_) + " missing");
    } else {
        // Only an import from the menu queues the analysis here; the start screen's branch just
        // logs.
        StartAnalysisIfNeeded(*deps_.analysis, false);
        Log(kLogInfo, "Import " + source_ + " (mix): " + std::to_string(added) + " track(s) added, " +
                          std::to_string(missing_) + " missing.");
    }
    End(true);
}

// Does nothing unless the destination is the mix, so a library or start-screen import cancelled
// this late keeps its rows. It works on the interface thread's database, not on the connection
// WriteWork opened.
void DjImportCommand::RevertRegistration() {
    if (run_ == nullptr || run_->destination != Destination::Mix) return;
    MediaDb* db = deps_.analysis->db;
    if (db != nullptr) UndoMixRegistration(*db, run_->registration);
}

// Needs the worker joined, as it frees the Run the thread works on. Callers hold references into
// that Run and have to return right after. The outcome is stored only for the start screen, where
// nullopt counts as false.
void DjImportCommand::End(std::optional<bool> startScreenAdded) {
    const bool startScreen = run_ != nullptr && run_->destination == Destination::StartScreen;
    if (startScreen) startScreenResult_ = startScreenAdded.value_or(false);
    run_.reset();
    state_ = State::Idle;
}

// Without a message box the text goes to the log, and the title and icon are dropped.
void DjImportCommand::Notice(std::string text, std::string title, std::int32_t icon) {
    if (deps_.box == nullptr) {
        Log(kLogInfo, "DjImport: " + text);
        return;
    }
    deps_.box->Enqueue(std::move(text), std::move(title), icon);
}

std::string DjImportCommand::ImportSummaryTitle(const std::string& source) { return "Import " + source; }

// The counts of imported, skipped, missing and playlists appear even when zero; the refused line
// and the error list only when there is something to tell. With 10 imported and 3 skipped, the
// text begins "10 tracks imported", then "3 already in library".
std::string DjImportCommand::ImportSummaryText(const std::string& source, const ImportResult& result) {
    std::string text = "Import from " + source + " complete:\n" + std::to_string(result.imported) +
                       " tracks imported\n" + std::to_string(result.skipped) + " already in library\n";
    // A refusal is no success: said apart, never counted as already there.
    if (result.refused > 0)
        text += std::to_string(result.refused) + " not added: outside the library's size or length limits\n";
    text += std::to_string(result.notFound) + " files not found\n" + std::to_string(result.playlistsCreated) +
            " playlists imported";
    if (!result.errors.empty()) {
        text += "\n\nErrors:";
        for (const std::string& error : result.errors) text += "\n  " + error;
    }
    return text;
}

// Only raises the flag. The running stage notices it later, and Frame then does the clean-up and
// shows the notice, so the import is still active when this returns.
void DjImportCommand::Cancel() {
    if (run_ != nullptr) run_->cancel = true;
}

// Relaxed is enough, as the number is only displayed and no other data is read on the strength of
// it.
std::int64_t DjImportCommand::Done() const { return run_ != nullptr ? run_->done.load(std::memory_order_relaxed) : 0; }

std::int64_t DjImportCommand::Total() const {
    return run_ != nullptr ? run_->total.load(std::memory_order_relaxed) : 0;
}

// On the closing call the Run is already gone, so the counters read 0 and cancelling is false.
void DjImportCommand::DrawProgress(bool closing) {
    CountedProgress progress;
    progress.titleKey = "import.progress_title";
    progress.done = Done();
    progress.total = Total();
    progress.elapsedSeconds = Now() - startedAt_;
    progress.cancelling = run_ != nullptr && run_->cancel.load(std::memory_order_relaxed);
    DrawCountedProgressModal(kProgressPopup, openPopup_, closing, progress, [this] { Cancel(); });
}

}  // namespace qrtn
