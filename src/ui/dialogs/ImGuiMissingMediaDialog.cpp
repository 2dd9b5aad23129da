/*
 * Shows a modal list of tracks whose files were not found and lets the user settle them: point at
 * a file, skip, remove, or search a folder. Open takes the rows, Render draws them and handles
 * input each frame, and Finish hands rows and decision to the callback before ResetState clears
 * them. A search runs in its own thread on a copy of the missing rows: RunSearch walks the folder,
 * then matches rows to files, and a later Render takes the paths over through ApplySearchResult.
 * Render also joins ended threads, so it has work to do even while the dialog is closed.
 */
#include "ui/dialogs/ImGuiMissingMediaDialog.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <dirent.h>
#include <fcntl.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "audio/files/AudioFileInfo.h"
#include "core/FileIdentity.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "core/Text.h"
#include "ui/common/LayoutHelpers.h"
#include "ui/common/SharedWidgets.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/dialogs/ImGuiMessageBox.h"

namespace qrtn {

// One folder search, shared by the dialog and its thread. The thread writes the results, then
// sets done (release); the dialog reads them only after seeing done (acquire).
struct ImGuiMissingMediaDialog::Search {
    // The value of generation_ when the search started. AbandonSearch raises generation_, so a
    // search from before that no longer matches and its results are dropped.
    std::uint64_t generation = 0;
    std::string root;
    std::vector<std::pair<std::size_t, MissingTrack>> rows;  // the missing rows at the start
    std::atomic<bool> cancel{false};
    // Read while the thread still runs, so it is atomic by itself. It feeds the progress text and
    // orders no other data, which is why relaxed access is enough.
    std::atomic<std::int32_t> filesScanned{0};
    std::atomic<bool> done{false};
    struct Located {
        std::size_t index;
        // Kept beside index so that ApplySearchResult can tell whether the row at that position is
        // still the same track.
        std::int32_t trackIndex;
        std::string path;
    };
    std::vector<Located> located;
    bool capped = false;
    // Runs in the search thread between the walk and the matching when set; StartSearch fills it
    // from searchPauseForTests.
    std::function<void()> pause;
};

namespace {

// The interface library's own id of the modal, whatever its translated title.
constexpr const char* kModalIdSuffix = "###missing_media_modal";

bool IsDotName(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// Folders of the kernel and of run-time state: never searched, whatever the chosen folder.
bool IsSystemFolder(const std::string& realPath) {
    for (const char* folder : {"/proc", "/sys", "/dev", "/run"}) {
        // A bare prefix test would also catch siblings, so the next character must end the path or
        // be a slash: "/dev" and "/dev/shm" match, while "/development" has 'e' at position 4 and
        // does not.
        const std::size_t n = std::strlen(folder);
        if (realPath.compare(0, n, folder) == 0 && (realPath.size() == n || realPath[n] == '/')) return true;
    }
    return false;
}

// One object is passed by reference through the whole recursion, so the file count and the cap
// apply to the entire tree and not to a single folder.
struct WalkState {
    ImGuiMissingMediaDialog::Candidates& out;
    const std::atomic<bool>& cancel;
    std::atomic<std::int32_t>& progress;
    std::int32_t files = 0;
    bool capped = false;
};

// Walks the open folder dirFd whose entries are at level; takes over dirFd.
void WalkDirectory(int dirFd, const std::string& path, const std::string& realPath, int level, WalkState& state) {
    DIR* dir = fdopendir(dirFd);
    if (dir == nullptr) {
        // fdopendir takes the descriptor over only on success, so after a failure it must be
        // closed here. Otherwise closedir at the end closes it.
        close(dirFd);
        return;
    }
    // Sorted, so that candidates come in the same order on every run.
    std::vector<std::pair<std::string, unsigned char>> entries;
    // All names are read before any subfolder is entered, because sorting needs the full list. The
    // folder stays open afterwards, since fstatat and openat resolve the names against it.
    while (const dirent* entry = readdir(dir)) {
        if (IsDotName(entry->d_name)) continue;
        entries.emplace_back(entry->d_name, entry->d_type);
    }
    std::sort(entries.begin(), entries.end());
    // The root is the one path that already ends in a slash; adding another would give "//name".
    // Two prefixes run in parallel: path keeps the user's spelling for the results, realPath
    // serves the system folder check.
    const std::string prefix = path == "/" ? path : path + "/";
    const std::string realPrefix = realPath == "/" ? realPath : realPath + "/";
    for (const auto& [name, type] : entries) {
        // Each level of the recursion makes this test, so a cancel or a reached cap unwinds the
        // whole walk while every level still closes its folder.
        if (state.capped || state.cancel.load(std::memory_order_relaxed)) break;
        unsigned char kind = type;
        struct stat st {};
        bool haveStat = false;
        // Some file systems report no type, so it is taken from the stat. Regular files need the
        // stat as well, for their size. For other known types the call is saved.
        if (kind == DT_UNKNOWN || kind == DT_REG) {
            // The entry itself, links not followed.
            if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            haveStat = true;
            // Whatever is neither a regular file nor a folder is labelled a link here, which
            // simply means that it is passed over below.
            kind = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
        }
        if (kind == DT_DIR) {
            // The root is level 0, so folders at levels 0 to kMaxLevel - 1 are read. With a limit
            // of 3, a folder inside a level 2 folder would be left out.
            if (level + 1 >= ImGuiMissingMediaDialog::kMaxLevel) continue;
            // Appending the name keeps this a resolved path, because links are not followed on the
            // way down.
            const std::string childReal = realPrefix + name;
            if (IsSystemFolder(childReal)) continue;
            const int childFd =
                openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (childFd < 0) continue;  // not permitted, or no longer a folder
            WalkDirectory(childFd, prefix + name, childReal, level + 1, state);
            continue;
        }
        if (kind != DT_REG || !haveStat) continue;  // links, FIFOs, sockets, devices
        const std::string full = prefix + name;
        // Both maps use the same full path, so MatchRow can look up a size for any path found by
        // name. One name may gather several paths, in walk order.
        state.out.sizeByPath[full] = static_cast<std::uint64_t>(st.st_size);
        state.out.byName[name].push_back(full);
        ++state.files;
        state.progress.store(state.files, std::memory_order_relaxed);
        // The file that brings the count to the cap is still recorded; the walk stops before the
        // next entry.
        if (state.files >= ImGuiMissingMediaDialog::kFileCap) state.capped = true;
    }
    closedir(dir);
}

// A file the program can read: a regular file with a rate, channels and at least one frame.
bool ReadableAudio(const std::string& path, float* duration = nullptr) {
    struct stat st {};
    // Unlike the walk, stat follows links, so a link to a regular file passes when the user picks
    // it by hand.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    float seconds = 0.0f;
    std::int32_t rate = 0;
    std::int32_t channels = 0;
    if (!GetAudioDuration(path, seconds, rate, channels)) return false;
    if (duration != nullptr) *duration = seconds;
    return true;
}

// Body of the search thread. It touches only the shared Search object and never the dialog, and
// its shared pointer keeps that object alive after the dialog has let go of it.
void RunSearch(const std::shared_ptr<ImGuiMissingMediaDialog::Search>& search) {
    {
        // The candidates go before done is set, so that joining a finished search is quick.
        ImGuiMissingMediaDialog::Candidates candidates;
        const bool capped =
            ImGuiMissingMediaDialog::WalkFolder(search->root, candidates, search->cancel, search->filesScanned);
        if (capped) {
            Log(kLogWarn, "MissingMedia: scan capped at " + std::to_string(ImGuiMissingMediaDialog::kFileCap) +
                              " files; not all candidates considered.");
        }
        search->capped = capped;
        if (search->pause) search->pause();
        for (const auto& [index, row] : search->rows) {
            // Matching can open and read files, so the cancel flag is checked before each row. A
            // cancelled search keeps the matches made so far, but the dialog no longer looks at
            // them.
            if (search->cancel.load(std::memory_order_relaxed)) break;
            std::string path = ImGuiMissingMediaDialog::MatchRow(row, candidates);
            if (!path.empty()) search->located.push_back({index, row.trackIndex, std::move(path)});
        }
    }
    search->done.store(true, std::memory_order_release);
}

}  // namespace

// The order of the tests is the priority: a row with a located path counts as Located even if skip
// or remove is also set, and skip wins over remove.
ImGuiMissingMediaDialog::RowStatus ImGuiMissingMediaDialog::StatusOf(const MissingTrack& row) {
    if (!row.locatedPath.empty()) return RowStatus::Located;
    if (row.skip) return RowStatus::Skipped;
    if (row.remove) return RowStatus::Removed;
    return RowStatus::Missing;
}

ImGuiMissingMediaDialog::~ImGuiMissingMediaDialog() { Shutdown(); }

// Returns true only when the cap was reached. An empty, unresolvable, system or unopenable root
// also gives false, with nothing added to the candidates.
bool ImGuiMissingMediaDialog::WalkFolder(const std::string& root, Candidates& out, const std::atomic<bool>& cancel,
                                         std::atomic<std::int32_t>& progress) {
    if (root.empty()) return false;
    char* resolved = realpath(root.c_str(), nullptr);
    if (resolved == nullptr) return false;
    const std::string realRoot = resolved;
    std::free(resolved);
    if (IsSystemFolder(realRoot)) return false;
    // The root is opened without O_NOFOLLOW, so the user may choose a link to a folder; links
    // below it are not followed.
    const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    std::string path = root;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // The walk adds to what the candidates already hold, so a caller wanting one folder's files
    // passes an empty set.
    WalkState state{out, cancel, progress};
    WalkDirectory(fd, path, realRoot, 0, state);
    return state.capped;
}

// The stored path is preferred as the source of the name, and fileName serves only when it is
// empty. The comparison with the candidates is exact, including upper and lower case.
std::string ImGuiMissingMediaDialog::MatchKey(const MissingTrack& row) {
    return GetFileName(row.storedPath.empty() ? row.fileName : row.storedPath);
}

// Tries the evidence from strongest to weakest among files of the same name: fingerprint, then
// size with duration to break ties, then being the only file of that name. An empty result leaves
// the row missing.
std::string ImGuiMissingMediaDialog::MatchRow(const MissingTrack& row, const Candidates& candidates) {
    const auto found = candidates.byName.find(MatchKey(row));
    if (found == candidates.byName.end() || found->second.empty()) return {};
    const std::vector<std::string>& list = found->second;

    // Zero means that no fingerprint is recorded, and a computed zero is likewise not accepted as
    // a match.
    if (row.expectedFingerprint != 0) {
        for (const std::string& path : list) {
            const std::uint64_t fingerprint = ComputeSourceFingerprint(path);
            if (fingerprint != 0 && fingerprint == row.expectedFingerprint && ReadableAudio(path)) return path;
        }
    }

    const auto sizeOf = [&](const std::string& path) -> const std::uint64_t* {
        const auto it = candidates.sizeByPath.find(path);
        return it == candidates.sizeByPath.end() ? nullptr : &it->second;
    };
    if (row.expectedSize != 0) {
        std::vector<std::pair<std::string, float>> sameSize;
        for (const std::string& path : list) {
            const std::uint64_t* size = sizeOf(path);
            float duration = 0.0f;
            if (size != nullptr && *size == row.expectedSize && ReadableAudio(path, &duration))
                sameSize.emplace_back(path, duration);
        }
        if (sameSize.size() == 1) return sameSize.front().first;
        if (sameSize.size() >= 2 && row.expectedDuration > 0.0f) {
            // Two percent either way. For an expected 200 seconds the tolerance is 4: files of
            // 201.5 and 197 seconds are 1.5 and 3 away, so both qualify and the first wins.
            const double tolerance = 0.02 * row.expectedDuration;
            const std::string* best = nullptr;
            double bestDistance = 0.0;
            for (const auto& [path, duration] : sameSize) {
                const double distance = std::fabs(static_cast<double>(duration) - row.expectedDuration);
                // The strict comparison keeps the earlier file when two are equally close, and the
                // sorted walk makes that choice repeatable.
                if (distance <= tolerance && (best == nullptr || distance < bestDistance)) {
                    best = &path;
                    bestDistance = distance;
                }
            }
            if (best != nullptr) return *best;
        }
    }

    // Several files of the same name that the steps above could not tell apart stay unmatched,
    // since picking one would be a guess.
    if (list.size() != 1) return {};
    const std::string& only = list.front();
    // A recorded identity the file contradicts keeps the row missing: the track's analysis
    // belongs to another recording.
    if (row.expectedFingerprint != 0) {
        const std::uint64_t fingerprint = ComputeSourceFingerprint(only);
        // A fingerprint of zero here contradicts nothing, so the file can still be accepted on the
        // remaining checks.
        if (fingerprint != 0 && fingerprint != row.expectedFingerprint) return {};
    }
    if (row.expectedSize != 0) {
        const std::uint64_t* size = sizeOf(only);
        if (size != nullptr && *size != row.expectedSize) return {};
    }
    return ReadableAudio(only) ? only : std::string();
}

void ImGuiMissingMediaDialog::Open(std::vector<MissingTrack> rows) {
    if (rows.empty()) {
        rows_.clear();
        return;
    }
    // Results of an earlier search refer to positions in the old rows, so that search is dropped
    // before the rows are replaced.
    AbandonSearch();
    rows_ = std::move(rows);
    open_ = true;
    openRequest_ = true;
    reopenWhenFree_ = false;
    selection_.clear();
    anchor_ = -1;
    matched_ = 0;
    considered_ = 0;
    summaryFolder_.clear();
    cappedShown_ = false;
}

// Does not wait: the thread notices the flag later and stays in threads_ until ReapThreads or
// Shutdown joins it.
void ImGuiMissingMediaDialog::AbandonSearch() {
    if (search_ != nullptr) search_->cancel.store(true, std::memory_order_relaxed);
    search_.reset();
    ++generation_;
}

void ImGuiMissingMediaDialog::ResetState() {
    // Render sets the deferral on every frame while open, so closing must lift it or later notices
    // would never be drawn. The test comes before open_ is cleared, and a reset of a closed dialog
    // leaves the deferral alone.
    if (open_) ImGuiMessageBox::SetDeferred(false);
    open_ = false;
    openRequest_ = false;
    reopenWhenFree_ = false;
    rows_.clear();
    selection_.clear();
    anchor_ = -1;
    AbandonSearch();
}

void ImGuiMissingMediaDialog::Reset() {
    // The popup, no longer begun, is closed by the interface library on the next frame.
    ResetState();
    ReapThreads();
}

// Every thread is cancelled and joined, because destroying a joinable std::thread ends the
// program. The wait can last as long as the step a search is in, since the flag is read only
// between entries and between rows.
void ImGuiMissingMediaDialog::Shutdown() {
    AbandonSearch();
    for (auto& [thread, search] : threads_) {
        search->cancel.store(true, std::memory_order_relaxed);
        if (thread.joinable()) thread.join();
    }
    threads_.clear();
}

void ImGuiMissingMediaDialog::ReapThreads() {
    for (auto it = threads_.begin(); it != threads_.end();) {
        // Only finished searches are joined here, so the frame does not stall on a running one.
        if (it->second->done.load(std::memory_order_acquire)) {
            if (it->first.joinable()) it->first.join();  // the thread has finished its work
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
}

std::int32_t ImGuiMissingMediaDialog::FilesScanned() const {
    return search_ != nullptr ? search_->filesScanned.load(std::memory_order_relaxed) : 0;
}

void ImGuiMissingMediaDialog::StartSearch(const std::string& folder) {
    AbandonSearch();
    auto search = std::make_shared<Search>();
    // Read after AbandonSearch has raised the counter, so the new search carries the current
    // value.
    search->generation = generation_;
    search->root = folder;
    search->pause = searchPauseForTests;
    // Rows are copied with their positions, so the thread works on a snapshot while the user goes
    // on changing rows_.
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (StatusOf(rows_[i]) == RowStatus::Missing) search->rows.emplace_back(i, rows_[i]);
    summaryFolder_ = folder;
    matched_ = 0;
    considered_ = 0;
    cappedShown_ = false;
    try {
        // The thread constructor throws when the system cannot provide a thread. Nothing has then
        // been added to threads_, and search_ stays empty, so the dialog does not appear to be
        // scanning.
        threads_.emplace_back(std::thread([search] { RunSearch(search); }), search);
    } catch (const std::system_error& error) {
        Log(kLogError, std::string("MissingMedia: the folder search could not start: ") + error.what());
        summaryFolder_.clear();
        return;
    }
    search_ = search;
}

void ImGuiMissingMediaDialog::ApplySearchResult() {
    // Polled once per frame. The acquire load pairs with the release store in RunSearch, which
    // makes the plain fields of the search readable from here on.
    if (search_ == nullptr || !search_->done.load(std::memory_order_acquire)) return;
    const std::shared_ptr<Search> search = std::move(search_);
    search_.reset();
    if (search->generation != generation_) return;
    // Counts the rows the search set out to match, not those still missing now, so the summary
    // reads as matched out of considered.
    considered_ = static_cast<std::int32_t>(search->rows.size());
    cappedShown_ = search->capped;
    for (const Search::Located& found : search->located) {
        // Only rows still missing: a row the user settled meanwhile keeps the user's choice.
        if (found.index >= rows_.size() || rows_[found.index].trackIndex != found.trackIndex ||
            StatusOf(rows_[found.index]) != RowStatus::Missing)
            continue;
        rows_[found.index].locatedPath = found.path;
        ++matched_;
    }
}

// Must run between BeginPopupModal and EndPopup, because CloseCurrentPopup acts on the popup being
// drawn. The callback sees the full rows; the reset after it also clears anything the callback
// sets in this dialog.
void ImGuiMissingMediaDialog::Finish(Decision decision) {
    ImGui::CloseCurrentPopup();
    if (onResult_) onResult_(rows_, decision);
    ResetState();
}

void ImGuiMissingMediaDialog::ClickRow(std::size_t index) {
    const ImGuiIO& io = ImGui::GetIO();
    // Shift selects from the anchor to the clicked row in either direction: anchor 5 and a click
    // on 2 give rows 2 to 5. The anchor stays put, so another Shift click reshapes the same range;
    // with Ctrl the range is added to the selection.
    if (io.KeyShift && anchor_ >= 0) {
        if (!io.KeyCtrl) selection_.clear();
        const std::size_t from = std::min<std::size_t>(static_cast<std::size_t>(anchor_), index);
        const std::size_t to = std::max<std::size_t>(static_cast<std::size_t>(anchor_), index);
        for (std::size_t i = from; i <= to && i < rows_.size(); ++i)
            if (StatusOf(rows_[i]) != RowStatus::Located) selection_.insert(i);
    } else if (io.KeyCtrl) {
        // erase returns 0 when the row was not selected, and only then is it inserted, which makes
        // the click a toggle.
        if (!selection_.erase(index)) selection_.insert(index);
        anchor_ = static_cast<std::int32_t>(index);
    } else {
        selection_ = {index};
        anchor_ = static_cast<std::int32_t>(index);
    }
}

void ImGuiMissingMediaDialog::DrawRows() {
    // Rebuilt each frame, mapping list lines to positions in rows_. With row 1 of 0 to 3 located
    // it holds 0, 2, 3, so a click on the second line selects row 2.
    visible_.clear();
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (StatusOf(rows_[i]) != RowStatus::Located) visible_.push_back(i);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float rowHeight = ImGui::GetTextLineHeight();
    const ImU32 textColour = ImGui::GetColorU32(ImGuiCol_Text);
    ImGuiListClipper clipper;
    // The clipper computes which lines are in view from this fixed step, so it must equal the
    // height of one selectable plus the spacing below it.
    clipper.Begin(static_cast<int>(visible_.size()), rowHeight + style.ItemSpacing.y);
    while (clipper.Step()) {
        for (int k = clipper.DisplayStart; k < clipper.DisplayEnd; ++k) {
            const std::size_t index = visible_[static_cast<std::size_t>(k)];
            const MissingTrack& row = rows_[index];
            const char* status = row.skip     ? Tr("missing.status.skip")
                                 : row.remove ? Tr("missing.status.remove")
                                              : Tr("missing.status.missing");
            const std::string label = CutUtf8(std::string(status) + " " + row.fileName + "    " + row.storedPath, 1023);
            ImGui::PushID(row.trackIndex);  // rows are keyed by their track
            // The selectable gets a hidden label and the text is drawn over it, so a "##" in a
            // file name is not taken as an id marker.
            const bool clicked = ImGui::Selectable("##row", selection_.count(index) != 0, 0, ImVec2(0.0f, rowHeight));
            const ImVec2 min = ImGui::GetItemRectMin();
            UiDrawListText(ImGui::GetWindowDrawList(), min, textColour, label);
            if (ImGui::IsItemHovered() && GImGui->HoveredIdTimer >= 0.5f)
                ImGui::SetTooltip("%s", row.storedPath.c_str());
            ImGui::PopID();
            if (clicked) ClickRow(index);
        }
    }
}

// The selection must not be empty; DrawRowActions calls this only with exactly one row selected.
void ImGuiMissingMediaDialog::LocateSelected() {
    const std::size_t index = *selection_.begin();
    const std::string path = FileDialogs::OpenFile(&FileFilters::LocateAudio());
    if (path.empty() || index >= rows_.size()) return;
    if (!ReadableAudio(path)) {
        Log(kLogWarn, "MissingMedia: refused unreadable file '" + path + "' for '" + rows_[index].fileName + "'");
        // The notice is queued and then drawn above this dialog by the forced box render at the
        // end of Render. The row keeps its former state.
        ImGuiMessageBox::Instance().Enqueue(FormatUiText(Tr("missing.locate_unreadable"), {GetFileName(path)}, {}),
                                            Tr("missing.title"), kMessageBoxIconWarning, std::string());
        return;
    }
    MissingTrack& row = rows_[index];
    row.locatedPath = path;
    // The flags are cleared so that no earlier skip or remove stays behind the new path.
    row.skip = false;
    row.remove = false;
}

void ImGuiMissingMediaDialog::DrawRowActions() {
    const std::size_t selected = selection_.size();
    ImGui::BeginDisabled(selected != 1);
    const bool locate = UiButton(Tr("missing.btn.locate"));
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::BeginDisabled(selected == 0);
    const bool skip = UiButton(Tr("missing.btn.skip"));
    ImGui::SameLine();
    const bool remove = UiButton(Tr("missing.btn.remove"));
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (selected == 0) {
        UiTextDisabled(Tr("missing.hint.select_files"));
    } else {
        UiTextDisabled(FormatUiText(Tr("missing.hint.selected_count"), {}, {static_cast<std::int64_t>(selected)}));
    }
    if (locate && selected == 1) LocateSelected();
    if (skip || remove) {
        for (const std::uint64_t index : selection_) {
            if (index >= rows_.size()) continue;
            rows_[index].locatedPath.clear();
            // Only one of the two buttons can be pressed in a frame, so remove is the opposite of
            // skip and exactly one flag ends up set. The selection is kept, so the user can switch
            // the same rows over.
            rows_[index].skip = skip;
            rows_[index].remove = !skip;
        }
    }
}

void ImGuiMissingMediaDialog::Render() {
    ReapThreads();
    if (!open_) return;
    // The notices this dialog raises are drawn inside its modal, above it.
    ImGuiMessageBox::SetDeferred(true);
    ApplySearchResult();

    // The title is cut before the suffix is added, so a long translation cannot lose the id. The
    // library hashes from "###" on, so the popup stays the same one when the title changes.
    const std::string titleId = CutUtf8(Tr("missing.title"), 127) + kModalIdSuffix;
    const bool reopen =
        reopenWhenFree_ && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    if (openRequest_ || reopen) {
        ImGui::OpenPopup(titleId.c_str());
        openRequest_ = false;
        reopenWhenFree_ = false;
    }
    PlaceNextDialog(ImVec2(ScaleUi(780.0f), ScaleUi(540.0f)), ImVec2(ScaleUi(420.0f), ScaleUi(320.0f)), 0.92f, 0.88f,
                    ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal(titleId.c_str(), nullptr, ImGuiWindowFlags_NoSavedSettings)) {
        // The dialog is open but its popup is not, for instance because something else closed it.
        // The rows are kept and the popup is reopened later; EndPopup must not be called on this
        // path.
        reopenWhenFree_ = true;
        return;
    }
    const bool appearing = ImGui::IsWindowAppearing();
    const ImGuiStyle& style = ImGui::GetStyle();

    int counts[4] = {0, 0, 0, 0};
    // Indexed by the enum value, so the array needs one place for each status that StatusOf can
    // return.
    for (const MissingTrack& row : rows_) ++counts[static_cast<int>(StatusOf(row))];
    const int missing = counts[static_cast<int>(RowStatus::Missing)];
    const int located = counts[static_cast<int>(RowStatus::Located)];
    const int skipped = counts[static_cast<int>(RowStatus::Skipped)];
    const int removed = counts[static_cast<int>(RowStatus::Removed)];
    if (located + skipped + removed == 0) {
        WrappedText(Tr("missing.body"));
    } else {
        WrappedText(CutUtf8(FormatUiText(Tr("missing.body_fmt"), {}, {missing, located, skipped, removed}), 255));
    }
    ImGui::Spacing();

    // Taken before the buttons, so that BeginDisabled and the click tests agree. The progress text
    // below reads search_ afresh and so appears in the very frame the search starts.
    const bool scanning = search_ != nullptr;
    if (missing > 0) {
        ImGui::BeginDisabled(scanning);
        const bool autoLocate = UiButton(Tr("missing.autolocate"));
        ImGui::SameLine();
        const bool skipAll = UiButton(Tr("missing.btn.skip_all"));
        ImGui::EndDisabled();
        if (autoLocate && !scanning) {
            const std::string folder = FileDialogs::PickFolder(nullptr, Tr("missing.autolocate_picker"));
            if (!folder.empty()) StartSearch(folder);
        }
        if (skipAll && !scanning) {
            for (MissingTrack& row : rows_)
                if (StatusOf(row) == RowStatus::Missing) row.skip = true;
        }
    }
    if (search_ != nullptr) {
        ImGui::SameLine();
        UiTextDisabled(FormatUiText(Tr("missing.scan.progress_fmt"), {}, {FilesScanned()}));
    }
    // The folder is set when a search starts and emptied if its thread cannot start, so the
    // summary appears only after a search has ended.
    if (!summaryFolder_.empty() && search_ == nullptr) {
        ImGui::SameLine();
        if (considered_ == 0) {
            UiTextDisabled(Tr("missing.scan.no_candidates"));
        } else {
            UiTextDisabled(
                CutUtf8(FormatUiText(Tr("missing.scan.summary_fmt"), {summaryFolder_}, {matched_, considered_}), 511));
        }
        if (cappedShown_) {
            ImGui::SameLine();
            ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.95f, 0.6f, 0.25f, 1.0f));
            WrappedText(Tr("missing.scan.capped"));
            ImGui::PopStyleColor();
        }
    }
    ImGui::Spacing();
    ImGui::Separator();

    // Selection clean-up: only rows that exist and are not located.
    for (auto it = selection_.begin(); it != selection_.end();) {
        if (*it >= rows_.size() || StatusOf(rows_[*it]) == RowStatus::Located)
            it = selection_.erase(it);
        else
            ++it;
    }
    if (anchor_ >= 0 && (static_cast<std::size_t>(anchor_) >= rows_.size() ||
                         StatusOf(rows_[static_cast<std::size_t>(anchor_)]) == RowStatus::Located))
        anchor_ = -1;

    // Leaves room below the list for the two button rows, the separators and the spacing.
    const float listHeight = ImGui::GetContentRegionAvail().y -
                             (2.0f * ImGui::GetFrameHeightWithSpacing() + 4.0f * style.ItemSpacing.y + 2.0f);
    // A child height of zero or less has a special meaning to the library, so a very small window
    // still gets a height of 1. EndChild is required even when BeginChild returns false.
    if (ImGui::BeginChild("##missing_list", ImVec2(0.0f, std::max(1.0f, listHeight)), true)) DrawRows();
    ImGui::EndChild();
    ImGui::Separator();

    DrawRowActions();
    ImGui::Separator();
    ImGui::Spacing();

    const float cancelWidth = ScaleUi(110.0f);
    const float okWidth = ScaleUi(154.0f);
    // Pushes both buttons to the right edge. With 764 available, spacing 8 and widths 110 and 154,
    // the cursor moves by 492; if the space is too small it stays at the left.
    const float excess = ImGui::GetContentRegionAvail().x - (style.ItemSpacing.x + cancelWidth + okWidth);
    if (excess > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + excess);
    const bool cancel = UiButton(Tr("dialog.cancel"), ImVec2(cancelWidth, 0.0f));
    ImGui::SameLine();
    const bool ok =
        UiButton(missing > 0 ? Tr("missingmedia.btn.continue_with_missing") : Tr("dialog.ok"), ImVec2(okWidth, 0.0f));

    // Keys belong to a notice shown above this dialog while it is open.
    const bool keys = !ImGuiMessageBox::BoxOpen();
    const bool escape = keys && ImGui::IsKeyPressed(GLFW_KEY_ESCAPE, true);
    // Enter is ignored on the frame the dialog appears, so the key press that led to it does not
    // also confirm it.
    const bool enter = keys && !appearing &&
                       (ImGui::IsKeyPressed(GLFW_KEY_ENTER, true) || ImGui::IsKeyPressed(GLFW_KEY_KP_ENTER, true));
    if (cancel || escape) {
        Finish(Decision::Cancel);
    } else if (ok || enter) {
        for (MissingTrack& row : rows_)
            if (StatusOf(row) == RowStatus::Missing) row.skip = true;
        // Uses the count taken before the loop, which has just turned the missing rows into
        // skipped ones; counting again here would find none and report Resolved.
        Finish(missing > 0 ? Decision::ContinueWithMissing : Decision::Resolved);
    } else {
        // Drawn inside this modal so that a notice lies above it and can take input. When the
        // dialog finishes, the deferral is lifted instead and the main loop draws the box.
        ImGuiMessageBox::Render(true);
    }
    ImGui::EndPopup();
}

}  // namespace qrtn
