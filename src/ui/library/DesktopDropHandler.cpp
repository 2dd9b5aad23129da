/*
 * Turns one pending desktop drop into work, by one of two routes. With the library open, folders
 * go to the scanner and files are admitted to the database one by one; otherwise playable files
 * that the mix does not hold yet fill the import queue in the analysis state. Both routes sort
 * paths through Classify first and log what they refuse. The import itself runs elsewhere from
 * that queue, and onGetImportProgress reads the same queue to report how far it has come.
 */
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "analysis/AnalysisAppState.h"
#include "audio/files/AudioFileInfo.h"
#include "core/FileIdentity.h"
#include "core/Log.h"
#include "model/MixModel.h"
#include "platform/Unicode.h"
#include "project/AnalysisFrame.h"
#include "project/AnalysisLibrary.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/LibraryHandlers.h"

namespace qrtn {

namespace {

enum class DroppedKind { File, Folder, Missing, NotUtf8 };

// The encoding is tested before the disk is touched, so a badly encoded name is reported as such
// even when the file exists. stat follows symbolic links, so a link to a folder counts as a
// folder.
DroppedKind Classify(const std::string& path) {
    if (!platform::Utf8ToUtf16Strict(path).has_value()) return DroppedKind::NotUtf8;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return DroppedKind::Missing;
    if (S_ISDIR(info.st_mode)) return DroppedKind::Folder;
    // A pipe or device is no audio file: it is passed over like a path that is not there.
    return IsRegularFile(path) ? DroppedKind::File : DroppedKind::Missing;
}

}  // namespace

void LibraryHandlers::HandleExternalFileDrop(const ExternalDropGate& gate) {
    // A blocked gate returns before anything is consumed: flag and paths stay as they are for a
    // later call.
    if (!drop_.externalDropPending || gate.blocked) return;
    // From here the drop is used up, whichever return follows; a rejected drop is not tried again.
    drop_.externalDropPending = false;
    std::vector<std::string> dropped = std::move(drop_.droppedPaths);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly before the next
    // drop adds to it.
    drop_.droppedPaths.clear();
    if (dropped.empty()) return;

    if (!gate.libraryOpen && gate.auditionBusy) {
        Log(kLogInfo,
            "External file drop rejected: audition is active (" + std::to_string(dropped.size()) + " path(s))");
        return;
    }

    if (gate.libraryOpen) {
        // A dropped folder is scanned; a dropped file joins the library alone, so that one file
        // from a crowded folder does not pull in the whole folder.
        std::set<std::string> folders;
        std::int32_t files = 0;
        for (const std::string& path : dropped) {
            switch (Classify(path)) {
                case DroppedKind::Folder: {
                    // Trailing slashes go so that "/music/a/" and "/music/a" become one set entry
                    // and are scanned once. The size test keeps the root "/" from shrinking to an
                    // empty string.
                    std::string folder = path;
                    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
                    folders.insert(folder);
                    break;
                }
                case DroppedKind::File:
                    if (AdmitFileForAnalysis(deps_.db, path).id > 0) ++files;
                    break;
                case DroppedKind::Missing:
                    Log(kLogWarn, "Library drop refused (missing): " + LoggableText(path));
                    break;
                case DroppedKind::NotUtf8:
                    Log(kLogWarn, "Library drop refused (name is not UTF-8): " + LoggableText(path));
                    break;
            }
        }
        for (const std::string& folder : folders) onScanFolder(folder);
        if (files > 0) {
            for (ImGuiLibraryPanel* panel : {deps_.library, deps_.auditionLibrary})
                if (panel != nullptr) panel->InvalidateTrackLists();
        }
        Log(kLogInfo, "Library drop: scanned " + std::to_string(folders.size()) + " folder(s) and added " +
                          std::to_string(files) + " file(s) into the library (" + std::to_string(dropped.size()) +
                          " path(s)).");
        return;
    }

    if (deps_.mix == nullptr || deps_.analysis == nullptr) return;
    MixModel& mix = *deps_.mix;
    std::vector<std::string> fresh;
    std::int32_t refused = 0;
    std::string lastReason;
    for (const std::string& path : dropped) {
        std::string reason;
        switch (Classify(path)) {
            case DroppedKind::NotUtf8:
                reason = "name is not UTF-8";
                break;
            case DroppedKind::Missing:
                reason = "file_not_found";
                break;
            case DroppedKind::Folder:
                reason = "folder";
                break;
            case DroppedKind::File: {
                // A header read, so that a file that cannot be decoded is named in the notice.
                std::int32_t rate = 0;
                std::int32_t channels = 0;
                // Written as a negated comparison so that a NaN duration is refused as well as
                // zero and negative ones.
                if (!(QueryAudioFileInfo(path, rate, channels) > 0.0f)) reason = "duration<=0 / decode failed";
                break;
            }
        }
        if (!reason.empty()) {
            Log(kLogWarn, "Mix drop rejected: " + LoggableText(path) + " (" + reason + ")");
            ++refused;
            lastReason = reason;
            continue;
        }
        // A file already in the mix is passed over silently: it is not counted as refused.
        if (!mix.FindTrackIndicesByPath(path).empty()) continue;
        bool repeated = false;
        // A linear search instead of a set keeps the drop order: A, B, A queues A, B.
        for (const std::string& earlier : fresh) repeated = repeated || earlier == path;
        if (!repeated) fresh.push_back(path);
    }
    // Comes before the empty check, so a drop whose files were all refused still reaches the
    // notice.
    TellRefusedDrop(refused, lastReason);
    if (fresh.empty()) return;

    const std::int32_t at = deps_.insertIndexAtPoint ? deps_.insertIndexAtPoint(drop_.dropX, drop_.dropY) : -1;
    ImportQueue& queue = deps_.analysis->state->importQueue;
    queue = ImportQueue{};
    queue.active = true;
    // Must be read before suppressUndo is set below. It records whether this import is the one
    // that turned suppression on; if it was on already, no edit of its own is begun here.
    queue.undoSuppressed = !mix.suppressUndo;
    // The files arrive one per frame as one edit, ended (and checked) after the last of them.
    if (queue.undoSuppressed) mix.BeginEdit();
    mix.ForceSaveState("Drop files into mix");
    mix.suppressUndo = true;
    queue.paths = std::move(fresh);
    queue.startIndex = at;
    queue.nextInsertIndex = at;
    // Taken before any queued file arrives, so it is the size of the mix without this drop.
    queue.trackCountAtFill = static_cast<std::int32_t>(mix.GetTrackCount());
}

// Without analysis state the default progress is returned. The cursor counts from zero: cursor 2
// of 5 paths reports current 2, total 5 and the name of the third file. Once the cursor reaches
// the end, the name stays empty.
ImportProgress LibraryHandlers::onGetImportProgress() const {
    ImportProgress progress;
    if (deps_.analysis == nullptr || deps_.analysis->state == nullptr) return progress;
    const ImportQueue& queue = deps_.analysis->state->importQueue;
    progress.active = queue.active;
    progress.current = static_cast<std::int32_t>(queue.cursor);
    progress.total = static_cast<std::int32_t>(queue.paths.size());
    if (queue.active && queue.cursor < queue.paths.size()) progress.fileName = FileNameFromPath(queue.paths[queue.cursor]);
    return progress;
}

}  // namespace qrtn
