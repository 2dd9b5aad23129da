/*
 * Saves the project and keeps autosaves of unsaved work. A tick collects finished autosaves and,
 * once a minute, hands a snapshot of the mix to a writer thread; the outcome comes back with the
 * snapshot's revision, which decides whether it still matches the mix and whether a recovered file
 * may go. A normal save first waits for that writer, then writes the project and removes the
 * autosaves it replaces. Paths come from document, so the order in which its fields change
 * matters.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "app/AppCore.h"
#include "app/AutosaveWriter.h"
#include "app/ProjectSession.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "core/Settings.h"
#include "platform/Clock.h"
#include "platform/KnownFolders.h"
#include "project/LoadPublication.h"
#include "project/ProjectWriter.h"
#include "ui/common/UiText.h"

namespace qrtn {

namespace {

// Sixty seconds, in the nanoseconds that NowNs returns.
constexpr std::int64_t kAutosavePeriodNs = 60'000'000'000;
// Untitled autosaves of earlier runs kept besides this run's own.
constexpr std::size_t kKeptUntitledAutosaves = 3;
// Pruning recognises autosaves by this suffix, so files written under a different one would not be
// cleaned up.
constexpr const char* kAutosaveSuffix = ".autosave.qrtx";

bool EndsWith(const std::string& text, std::string_view tail) {
    // The length is tested first, because the unsigned subtraction would wrap for a text shorter
    // than the tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Creates the folder if needed. An empty result means there is nowhere to write, and callers then
// skip their work.
std::string ProjectSession::UntitledAutosaveFolder() const {
    std::string folder = deps.autosaveFolderOverride;
    if (folder.empty()) {
        const std::optional<std::string> roaming = platform::RoamingAppDataFolder();
        if (!roaming || roaming->empty()) return {};
        folder = *roaming + "/Quarrytone/Autosave";
    }
    if (!platform::CreateFolders(folder)) return {};
    return folder;
}

// A saved project gets its autosave beside it: /my.songs/set.qrtx gives
// /my.songs/set.autosave.qrtx. Only a forward slash counts as a separator.
std::string ProjectSession::AutosavePath() const {
    const std::string& path = document.path;
    if (!path.empty()) {
        // The extension is looked for in the file name only: a dotted folder is not one.
        const std::size_t slash = path.find_last_of('/');
        const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
        const std::size_t dot = path.find_last_of('.');
        // The dot must come after the first character of the name. For /my.songs/set the last dot
        // lies in the folder, and for /.set it starts the name; both keep their full path and get
        // the suffix added.
        if (dot != std::string::npos && dot > nameStart) return path.substr(0, dot) + kAutosaveSuffix;
        return path + kAutosaveSuffix;
    }
    const std::string folder = UntitledAutosaveFolder();
    if (folder.empty()) return {};
    return folder + "/Untitled_" + std::to_string(document.untitledNumber) + kAutosaveSuffix;
}

// Callers may pass an empty path or a file that is already gone; neither is an error, and a failed
// delete is ignored.
void ProjectSession::DeleteFileIfNamed(const std::string& path) {
    if (path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Holds timed autosaves back while a preview is in the mix or a project is loading, so that
// neither passing state is written out as the user's work.
bool ProjectSession::AutosaveWanted() const {
    const MixModel& mix = deps.core->mix;
    if (!document.dirty) return false;
    if (mix.GetAuditionPreviewTrackId() >= 0 || !mix.GetAuditionPreviewIds().empty()) return false;
    if (load.loading) return false;
    return mix.GetTrackCount() > 0;
}

void ProjectSession::Autosave() {
    if (!AutosaveWanted()) return;
    std::string path = AutosavePath();
    if (path.empty()) return;
    const MixModel& mix = deps.core->mix;
    // Only the copy is taken here; the writer's thread serialises and writes it.
    AutosaveRequest request;
    request.mix = mix.CreateSnapshot();
    request.path = std::move(path);
    // Sent along so that the outcome can later be compared with the mix, which may have been
    // edited in the meantime.
    request.revision = mix.revision;
    autosaveWriter_->Submit(std::move(request));
}

void ProjectSession::CollectAutosave() {
    // A recovered file waits for an autosave of the restored mix, not for one of the mix the
    // open replaced that was still being written.
    if (!document.recoveredFileToDelete.empty() && !recoveryRevisionNoted_) {
        recoveryRevisionNoted_ = true;
        recoveryRevision_ = deps.core->mix.revision;
    }
    for (AutosaveOutcome& outcome : autosaveWriter_->TakeOutcomes()) ApplyAutosaveOutcome(outcome);
}

void ProjectSession::ApplyAutosaveOutcome(const AutosaveOutcome& outcome) {
    if (!outcome.ok) {
        Log(kLogWarn, "Autosave: failed " + outcome.path + " \xE2\x80\x94 " + outcome.error);
        return;
    }
    Log(kLogInfo, "Autosave: wrote " + outcome.path);
    ownAutosaves_.insert(outcome.path);
    // The flag is set only if the file holds the mix as it is now, under the path it would be
    // saved to now. An edit or a new project path since the snapshot leaves it unset.
    if (document.dirty && outcome.revision == deps.core->mix.revision && outcome.path == AutosavePath())
        document.autosaveWritten = true;
    // With the noted revision at 40, an outcome for 37 leaves the recovered file alone and one for
    // 40 or later releases it.
    if (!document.recoveredFileToDelete.empty() && recoveryRevisionNoted_ && outcome.revision >= recoveryRevision_)
        ForgetRecoveredFile(outcome.path);
}

void ProjectSession::ForgetRecoveredFile(const std::string& keep) {
    // A restored autosave beside its project is the path the new autosave went to.
    if (document.recoveredFileToDelete != keep) DeleteFileIfNamed(document.recoveredFileToDelete);
    document.recoveredFileToDelete.clear();
    // Lets the next recovery note a revision of its own.
    recoveryRevisionNoted_ = false;
    PruneUntitledAutosaves();
}

// Blocks until the writer is idle, then applies its outcomes, so the autosave state is up to date
// on return.
void ProjectSession::WaitForAutosave(bool dropWaiting) {
    autosaveWriter_->WaitIdle(dropWaiting);
    CollectAutosave();
}

// Writes on the calling thread and returns true only if the file was written. The wait comes first
// so that an older request cannot land on top of this one. Unlike the timed autosave it does not
// look at previews or a running load.
bool ProjectSession::WriteAutosaveNow() {
    WaitForAutosave(/*dropWaiting=*/true);
    const MixModel& mix = deps.core->mix;
    if (!document.dirty || mix.GetTrackCount() == 0) return false;
    AutosaveRequest request;
    request.path = AutosavePath();
    if (request.path.empty()) return false;
    request.mix = mix.CreateSnapshot();
    request.revision = mix.revision;
    const AutosaveOutcome outcome = AutosaveWriter::Write(request);
    ApplyAutosaveOutcome(outcome);
    return outcome.ok;
}

// Counted from the clock's own epoch, so only differences between two values mean anything.
std::int64_t ProjectSession::NowNs() const {
    const platform::Clock& clock = deps.clock != nullptr ? *deps.clock : platform::SteadyClock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock.Now().time_since_epoch()).count();
}

void ProjectSession::AutosaveTick() {
    CollectAutosave();
    const std::int64_t now = NowNs();
    // The first tick only starts the timer, so the first autosave comes a full period later at the
    // earliest.
    if (!autosaveTimerStarted_) {
        autosaveTimerStarted_ = true;
        lastAutosaveNs = now;
        return;
    }
    if (now - lastAutosaveNs < kAutosavePeriodNs) return;
    // Moved on even if Autosave then declines, so the next try is a full period away.
    lastAutosaveNs = now;
    Autosave();
}

// Deletes all but the three most recently written untitled autosaves, leaving this run's own out
// of the count. With five others found, the two oldest go.
void ProjectSession::PruneUntitledAutosaves() const {
    const std::string folder = UntitledAutosaveFolder();
    if (folder.empty()) return;
    const std::string own = "Untitled_" + std::to_string(document.untitledNumber) + kAutosaveSuffix;
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> found;
    std::error_code error;
    // The error_code forms do not throw for file system errors. A failure ends the walk, and what
    // was found up to then is still pruned.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name == own || !EndsWith(name, kAutosaveSuffix)) continue;
        std::error_code statError;
        if (!it->is_regular_file(statError)) continue;
        const auto written = it->last_write_time(statError);
        if (statError) continue;
        found.emplace_back(written, it->path());
    }
    if (found.size() <= kKeptUntitledAutosaves) return;
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = kKeptUntitledAutosaves; i < found.size(); ++i) DeleteFileIfNamed(found[i].second.string());
}

// True if a newer autosave lies beside the project and the user has not decided about it: either
// the gate still holds it, or this run did not write it. The file already being recovered counts
// as decided.
bool ProjectSession::AutosaveNotYetAnswered(const std::string& projectPath) const {
    const std::string autosave = NewerSiblingAutosave(projectPath);
    if (autosave.empty() || autosave == document.recoveredFileToDelete) return false;
    return autosave == gate.recoveryFile || ownAutosaves_.count(autosave) == 0;
}

void ProjectSession::SaveProjectTo(const std::string& path) {
    // No autosave may land after the deletes below.
    WaitForAutosave(/*dropWaiting=*/true);
    // Taken before document.path changes below, because the autosave's name is derived from it.
    const std::string oldAutosave = AutosavePath();
    // Asked before the save makes the project the newer file.
    const bool keepOld = AutosaveNotYetAnswered(document.path);
    const bool keepNew = AutosaveNotYetAnswered(path);
    std::string error;
    // A mix the edit check rejects is written all the same (nothing of the user's work is
    // dropped), but never silently: the user is told what the file holds.
    const std::vector<InvariantViolation> rejected = deps.core->mix.GuardedViolations();
    // On failure this returns with path, dirty flag and autosaves unchanged, so the work still
    // counts as unsaved.
    if (!SavePreflight(deps.core->mix, path, error)) {
        Log(kLogError, "Project save failed: " + path + " \xE2\x80\x94 " + error);
        std::string text = "Failed to save project:\n" + path + "\n\n" + error;
        if (deps.box != nullptr && !deps.box->Show(text, "Save project", kMessageBoxOk, kMessageBoxIconError, false))
            deps.box->Enqueue(std::move(text), "Save project", kMessageBoxIconError);
        return;
    }
    document.path = path;
    Settings::AddRecentProject(path);
    document.dirty = false;
    document.autosaveWritten = false;
    // A file saved under an autosave's name is never taken for a stale autosave.
    const auto deleteUnlessSaved = [&path](const std::string& autosave, bool keep) {
        if (keep) {
            Log(kLogInfo, "Save: a newer autosave nobody was asked about is kept: " + LoggableText(autosave));
        } else if (autosave != path) {
            DeleteFileIfNamed(autosave);
        }
    };
    deleteUnlessSaved(oldAutosave, keepOld);
    // Saving under a new name changes the autosave path as well: an untitled mix saved as
    // /a/set.qrtx has Untitled_1.autosave.qrtx behind it and /a/set.autosave.qrtx ahead. If both
    // are the same, the line above has dealt with it.
    if (AutosavePath() != oldAutosave) deleteUnlessSaved(AutosavePath(), keepNew);
    if (!document.recoveredFileToDelete.empty()) {
        const std::string recovered = document.recoveredFileToDelete;
        if (recovered != path) DeleteFileIfNamed(recovered);
        document.recoveredFileToDelete.clear();
        recoveryRevisionNoted_ = false;
        PruneUntitledAutosaves();
    }
    // SavePreflight has logged "Project saved: " with the path.
    if (deps.noteProjectSaved) deps.noteProjectSaved();
    if (!rejected.empty()) ReportRejectedGeometryOnSave(rejected);
}

void ProjectSession::ReportRejectedGeometryOnSave(const std::vector<InvariantViolation>& rejected) const {
    const MixModel& mix = deps.core->mix;
    const InvariantViolation& first = rejected.front();
    // Uses the from-track if the violation has one, otherwise its single track index.
    const std::int32_t index = first.fromIndex >= 0 ? first.fromIndex : first.trackIndex;
    std::string where = GeometryReportTrackLabel(mix, index);
    if (where.empty()) where = "-";
    Log(kLogWarn, "SaveProject: saved a mix the geometry check rejects: " + std::to_string(rejected.size()) +
                      " violation(s), first " + GeometryInvariantKindName(first.kind) + " at " + where);
    if (deps.box == nullptr) return;
    deps.box->Enqueue(FormatUiText(Tr("project.save_geometry_body"), {where, GeometryInvariantKindName(first.kind)},
                                   {static_cast<std::int64_t>(rejected.size())}),
                      Tr("project.geometry_report_title"), kMessageBoxIconWarning);
}

// SaveProjectTo returns nothing, so a dirty flag that is still set is what tells of a failed save.
// A missing dialog and a dismissed one both give an empty name and return false.
bool ProjectSession::SaveOrSaveAsProject(bool saveAs) {
    if (!saveAs && !document.path.empty()) {
        SaveProjectTo(document.path);
        return !document.dirty;
    }
    const std::string chosen = deps.saveProjectDialog ? deps.saveProjectDialog(DefaultExportBasename()) : std::string();
    if (chosen.empty()) return false;
    SaveProjectTo(chosen);
    return !document.dirty;
}

std::string ProjectSession::DefaultExportBasename() const {
    if (!document.path.empty()) {
        // Drops the folder and the last extension: /a/set.qrtx gives set.
        const std::string stem = std::filesystem::path(document.path).stem().string();
        if (!stem.empty()) return stem;
    }
    return Tr("export.default_basename");
}

}  // namespace qrtn
