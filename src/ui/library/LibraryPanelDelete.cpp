// ImGuiLibraryPanel: deleting the selected files from disk into the trash, and moving a folder
// to the trash, both guarded by the file access registry so that nothing the open mix uses or
// a reader holds leaves from under it.
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/FileAccessRegistry.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "core/Text.h"
#include "library/MediaDb.h"
#include "platform/KnownFolders.h"
#include "platform/Trash.h"
#include "ui/common/Keys.h"
#include "ui/common/LayoutHelpers.h"
#include "ui/common/SharedWidgets.h"
#include "ui/common/UiText.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/LibraryFolders.h"
#include "ui/library/LibraryPanelShared.h"

namespace qrtn {

namespace {

constexpr const char* kDiskDeletePopup = "###disk_delete_modal";

// Every entry below the folder that the move would take along, directories left out. Links
// are listed, never followed: the mix may name a file through one.
std::vector<std::string> EntriesBelow(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> entries;
    std::error_code error;
    // Errors come back as codes here and in the loop, because the folder can change on disk during
    // the walk.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        // is_directory follows links, so a link to a folder reports true for both tests and is
        // listed, while the iterator does not descend into it. An entry whose type cannot be read
        // is listed too. The separate error code keeps such an entry from ending the loop.
        if (!it->is_directory(typeError) || it->is_symlink(typeError)) entries.push_back(it->path().native());
    }
    return entries;
}

// Buttons of the pair at least 90 pixels wide, wider when the label needs it.
float ButtonWidth(const char* label) {
    return std::max(90.0f, ImGui::CalcTextSize(label).x + 2.0f * ImGui::GetStyle().FramePadding.x);
}

}  // namespace

// Covers the whole life of a decision: requested but not yet drawn, on screen, or a folder removal
// waiting for its answer.
bool ImGuiLibraryPanel::DeleteDecisionOpen() const {
    return openDeleteDialog || deleteDialogShown || !pendingFolderRemoval.empty();
}

// The hold does not follow the flags by itself, so each change to one of them has to be followed
// by this call.
void ImGuiLibraryPanel::SyncDropGate() { deleteDecisionHold_.Set(DeleteDecisionOpen()); }

// Gives back the marks of a request, whether it was cancelled, finished, closed from outside or
// replaced. The gate is computed again rather than simply opened, since a folder removal may still
// be pending.
void ImGuiLibraryPanel::ReleasePendingDeletes() {
    for (PendingDiskDelete& pending : pendingDeletes) pending.guard.Clear();
    pendingDeletes.clear();
    deleteBlockedCount = 0;
    deleteBusyCount = 0;
    SyncDropGate();
}

// Claims the selected files and prepares the dialog; nothing on disk changes before
// ConfirmDiskDelete. The claims stay in pendingDeletes while the user decides.
void ImGuiLibraryPanel::BeginDeleteFromDisk() {
    if (currentTab == Tab::Chains || currentTab == Tab::Playlists) return;
    std::vector<std::string> paths = GetSelectedFilePaths();
    if (paths.empty()) return;
    // Each path may appear only once, or a file would be counted and handled twice: {b, a, b}
    // becomes {a, b}. unique removes only neighbours, so the sort has to come first.
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    // Marks of an earlier request are returned before new ones are asked for. An empty selection
    // has already left the method and does not disturb that request.
    ReleasePendingDeletes();

    // All marks first, then one shared wait: twenty busy files stall the frame once, not twenty times.
    std::vector<DeleteAccessResult> access = FileAccessRegistry::Instance().TryAcquireManyForDelete(paths);
    const std::string& systemRoot = LibraryDrives::Instance().SystemRoot();
    // Result i belongs to path i, so paths must not be reordered after the request.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        switch (access[i].status) {
            case DeleteAccessStatus::Granted:
                // Moving the guard into the list keeps the file marked after this method returns.
                // Whether a trash is available is settled now, so the dialog text and the later
                // action rest on the same answer.
                pendingDeletes.push_back(
                    {paths[i], std::move(access[i].guard), platform::HasRecoverableRecycleBin(paths[i], systemRoot)});
                break;
            case DeleteAccessStatus::Vetoed: ++deleteBlockedCount; break;
            case DeleteAccessStatus::Busy:
                // Its readers may go on at once.
                access[i].guard.Clear();
                ++deleteBusyCount;
                break;
        }
    }
    // The dialog also opens if no file was granted, because the user has to learn why nothing can
    // be deleted.
    if (!pendingDeletes.empty() || deleteBlockedCount > 0 || deleteBusyCount > 0) openDeleteDialog = true;
    SyncDropGate();
}

// Must run in each frame, even without a request, since it also notices a popup that was closed
// elsewhere and then frees the marks.
void ImGuiLibraryPanel::DrawDiskDeleteDialog() {
    if (openDeleteDialog) {
        ImGui::OpenPopup(kDiskDeletePopup);
        openDeleteDialog = false;
        deleteDialogShown = true;
    }
    const bool open = ImGui::IsPopupOpen(kDiskDeletePopup);
    if (open) PlaceNextDialog(ImVec2(460, 230), ImVec2(360, 170), 0.92f, 0.88f, ImGuiCond_Appearing);
    if (!open ||
        !ImGui::BeginPopupModal(kDiskDeletePopup, nullptr,
                                ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings)) {
        // Closed from outside (the panel went away meanwhile): nothing may stay marked.
        if (deleteDialogShown) {
            deleteDialogShown = false;
            ReleasePendingDeletes();
        }
        SyncDropGate();
        return;
    }
    if (!deleteDialogShown) {
        // Left open by an earlier request that was dropped: there is nothing to decide.
        ImGui::CloseCurrentPopup();
        // BeginPopupModal returned true, so EndPopup is due even though the popup is being closed.
        ImGui::EndPopup();
        SyncDropGate();
        return;
    }

    DrawDialogHeader(2, Tr("lib.dlg.disk_delete_title"));
    const ImGuiStyle& style = ImGui::GetStyle();
    // Leaves room below the text for the button row, two spacings and 8 pixels: with 200
    // available, a row of 27 and a spacing of 4, the body gets 157. At least 1 is passed, because
    // ImGui gives 0 and negative heights another meaning.
    const float body = std::max(1.0f, ImGui::GetContentRegionAvail().y -
                                          (ImGui::GetFrameHeightWithSpacing() + 2.0f * style.ItemSpacing.y + 8.0f));
    ImGui::BeginChild("##diskDelBody", ImVec2(0, body), false);
    if (deleteBlockedCount > 0)
        WrappedText(FormatUiText(Tr("lib.dlg.disk_delete_mix_block"), {}, {deleteBlockedCount}));
    if (deleteBusyCount > 0)
        WrappedText(FormatUiText(Tr("lib.dlg.disk_delete_busy_block"), {}, {deleteBusyCount}));
    // Suppose five files are selected, one vetoed, one busy and three granted, two of these with a
    // trash. Then total is 3, toTrash 2 and libraryOnly 1, and the partial text is used because
    // someRefused is true.
    const std::int64_t total = static_cast<std::int64_t>(pendingDeletes.size());
    const std::int64_t toTrash = std::count_if(pendingDeletes.begin(), pendingDeletes.end(),
                                               [](const PendingDiskDelete& pending) { return pending.toTrash; });
    const std::int64_t libraryOnly = total - toTrash;
    const bool someRefused = deleteBlockedCount > 0 || deleteBusyCount > 0;
    if (total > 0) {
        ImGui::Dummy(ImVec2(0, 2));
        // The file is named only if it is the sole one concerned. The list then has exactly one
        // entry, so front() is that file.
        if (toTrash == 1 && libraryOnly == 0 && !someRefused) {
            WrappedText(FormatUiText(Tr("lib.dlg.disk_delete_one"), {GetFileName(pendingDeletes.front().path)}, {}));
        } else if (toTrash > 0) {
            WrappedText(FormatUiText(Tr(someRefused ? "lib.dlg.disk_delete_partial" : "lib.dlg.disk_delete_n"), {},
                                     {toTrash}));
        }
        // Said before the user agrees: these files stay on the disk.
        if (libraryOnly > 0) WrappedText(FormatUiText(Tr("lib.dlg.disk_delete_library_only"), {}, {libraryOnly}));
    }
    ImGui::EndChild();
    ImGui::Separator();
    ImGui::Spacing();

    // Enter never confirms: it cancels, as Escape does.
    bool cancel = keys::IsKeyPressed(GLFW_KEY_ESCAPE) || keys::IsKeyPressed(GLFW_KEY_ENTER) ||
                  keys::IsKeyPressed(GLFW_KEY_KP_ENTER);
    bool confirm = false;
    if (total > 0) {
        const char* deleteLabel = Tr("lib.dlg.disk_delete_title");
        const char* cancelLabel = Tr("dialog.cancel");
        const float deleteWidth = ButtonWidth(deleteLabel);
        const float cancelWidth = ButtonWidth(cancelLabel);
        AlignRight(deleteWidth + style.ItemSpacing.x + cancelWidth);
        confirm = StyledButton((std::string(deleteLabel) + "##diskDelConfirm").c_str(), 2, ImVec2(deleteWidth, 0));
        ImGui::SameLine();
        // The button call stands before the old value of cancel. The other way round, a pressed
        // key would skip the call, and the button would not be drawn in that frame.
        cancel = StyledButton((std::string(cancelLabel) + "##diskDelCancel").c_str(), 1, ImVec2(cancelWidth, 0)) ||
                 cancel;
        // Applies to the item drawn last, so the keyboard focus starts on the cancel button and
        // not on the deleting one.
        if (ImGui::IsWindowAppearing()) ImGui::SetItemDefaultFocus();
    } else {
        // With no granted file there is nothing to confirm. The single button counts as cancel,
        // which also resets the counts of refused files.
        const char* okLabel = Tr("dialog.ok");
        const float okWidth = ButtonWidth(okLabel);
        AlignRight(okWidth);
        cancel = StyledButton((std::string(okLabel) + "##diskDelOk").c_str(), 0, ImVec2(okWidth, 0)) || cancel;
    }
    // Cancel is tested first and wins if both arrive in one frame. The shown flag is cleared
    // before the release, so the gate update inside it no longer sees this dialog as open.
    if (cancel) {
        deleteDialogShown = false;
        ReleasePendingDeletes();
        ImGui::CloseCurrentPopup();
    } else if (confirm) {
        deleteDialogShown = false;
        ConfirmDiskDelete();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
    SyncDropGate();
}

// Handles each claimed file by itself; one failure does not stop the rest. Results are counted and
// reported in one message at the end.
void ImGuiLibraryPanel::ConfirmDiskDelete() {
    FileAccessRegistry& registry = FileAccessRegistry::Instance();
    const std::string& systemRoot = LibraryDrives::Instance().SystemRoot();
    std::int64_t failed = 0;
    std::int64_t libraryOnly = 0;
    std::int64_t nowInMix = 0;
    for (PendingDiskDelete& pending : pendingDeletes) {
        const std::string& path = pending.path;
        bool hide = false;
        // The grant dates from the opening of the dialog, so the veto is asked for again right
        // before each move.
        if (registry.IsDeleteVetoed(path)) {
            // The mix took the file while the dialog was open.
            ++nowInMix;
            Log(kLogInfo, "Library: delete-from-disk skipped (the open mix uses the file now): " + LoggableText(path));
        } else if (pending.toTrash) {
            std::string why;
            hide = platform::MoveToRecycleBin(path, systemRoot, &why);
            if (hide) {
                Log(kLogInfo, "Library: moved to the trash: " + LoggableText(path));
            } else {
                ++failed;
                Log(kLogWarn, "Library: delete-from-disk failed (" + why + "): " + LoggableText(path));
            }
        } else {
            // Without a usable trash the file stays on disk and is only hidden from the library.
            ++libraryOnly;
            hide = true;
            Log(kLogInfo, "Library: delete-from-disk skipped (no usable trash) \xE2\x80\x94 removing from library only: " +
                              LoggableText(path));
        }
        // Files that failed or are now in the mix keep hide false and remain listed, because they
        // are still in place.
        if (hide && callbacks.onHideTrack) callbacks.onHideTrack(path);
        if (hide && focusedPath == path) focusedPath.clear();
        // Returned file by file, so a finished one does not stay marked while the others are
        // moved.
        pending.guard.Clear();
    }
    // Comes after the loop, since path refers to strings inside this list.
    ReleasePendingDeletes();
    selectedPaths.clear();

    std::string report;
    // Adds a line only for a count above zero, with a break between lines: failed = 2, libraryOnly
    // = 0 and nowInMix = 1 give two lines. If all three are zero, no message is shown.
    const auto line = [&report](const char* key, std::int64_t count) {
        if (count <= 0) return;
        if (!report.empty()) report += "\n";
        report += FormatUiText(Tr(key), {}, {count});
    };
    line("lib.dlg.disk_delete_external_busy", failed);
    line("lib.dlg.disk_delete_library_only_done", libraryOnly);
    line("lib.dlg.disk_delete_mix_block", nowInMix);
    if (!report.empty() && messageBox)
        messageBox->Enqueue(report, Tr("lib.dlg.disk_delete_title"), kMessageBoxIconWarning);
}

// Returns true only after the folder has really been moved. Each earlier exit leaves the folder,
// the database and the panel's lists as they were.
bool ImGuiLibraryPanel::TrashFolder(const std::string& folder) {
    LibraryDrives& drives = LibraryDrives::Instance();
    // Nothing protected is ever moved, whatever asked for it.
    if (IsProtectedFolder(folder, drives.MountPoints(), platform::HomeFolder().value_or(std::string()))) return false;
    const auto tell = [this, &folder](std::string text) {
        if (messageBox) messageBox->Enqueue(text + "\n" + folder, Tr("lib.dlg.delete_folder_title"), kMessageBoxIconWarning);
    };

    // Every file below is asked for as one file would be, against one shared wait.
    const std::vector<std::string> entries = EntriesBelow(folder);
    std::vector<DeleteAccessResult> access = FileAccessRegistry::Instance().TryAcquireManyForDelete(entries);
    // The folder moves whole or not at all. If 39 of 40 files are granted and one is busy, inUse
    // is 1 and nothing is moved.
    const std::int64_t inUse = std::count_if(access.begin(), access.end(), [](const DeleteAccessResult& result) {
        return result.status != DeleteAccessStatus::Granted;
    });
    if (inUse > 0) {
        access.clear();  // the marks go at once: nothing moves
        Log(kLogInfo, "Library: folder not moved to the trash (" + std::to_string(inUse) +
                          " file(s) in use by the open mix or a reader): " + LoggableText(folder));
        tell(FormatUiText(Tr("lib.dlg.delete_folder_in_use"), {}, {inUse}));
        return false;
    }
    std::string why;
    const bool moved = platform::MoveToRecycleBin(folder, drives.SystemRoot(), &why);
    // The marks are held until the move is over and then dropped, whether it worked or not.
    access.clear();
    if (!moved) {
        Log(kLogWarn, "Library: folder not moved to the trash (" + why + "): " + LoggableText(folder));
        tell(Tr("lib.dlg.delete_folder_failed"));
        return false;
    }
    Log(kLogInfo, "Library: folder moved to the trash: " + LoggableText(folder));
    // The library follows only a move that happened.
    if (mediaDb) mediaDb->RemoveFolder(folder);
    // Keeps the new generation as already seen, because the panel refreshes its own state in the
    // lines that follow.
    libraryGenerationSeen = BumpLibraryGeneration();
    // A browser showing the moved folder steps up to its parent, as the old path no longer exists.
    if (browserFolder == folder) browserFolder = ParentFolder(folder);
    DropView();
    // Crates and project tracks can contain files from this folder, so their loaded state is
    // dropped along with the view.
    cratesLoaded = crateViewValid = crateTracksLoaded = projectTracksLoaded = false;
    BumpFolderCountGeneration();
    return true;
}

}  // namespace qrtn
