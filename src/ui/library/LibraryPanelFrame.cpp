// ImGuiLibraryPanel: the window, tab bar, status bar, keys, selection and duplicate hiding.
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "analysis/AnalysisThreadPool.h"
#include "core/Locale.h"
#include "core/Text.h"
#include "library/LibraryPaths.h"
#include "library/MediaDb.h"
#include "model/MixModel.h"
#include "ui/common/Keys.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/LibraryDrag.h"
#include "ui/library/LibraryPanelShared.h"

namespace qrtn {

namespace {

// Indexed by the tab's number, which RenderContent casts to and from Tab, so the order here must
// follow the values of that enum.
constexpr const char* kTabKeys[4] = {"lib.tab.browser", "lib.tab.playlists", "lib.tab.chains", "lib.tab.all_tracks"};

// Running plus queued jobs, or 0 without a pool. The figure only feeds the status bar text, so a
// relaxed load is enough.
std::int64_t AnalysisJobsInFlight(const AnalysisThreadPool* pool) {
    if (!pool) return 0;
    return static_cast<std::int64_t>(pool->activeJobs.load(std::memory_order_relaxed)) +
           static_cast<std::int64_t>(pool->QueueSize());
}

}  // namespace

// ---- Duplicate hiding ----

bool ImGuiLibraryPanel::IsInMix(const std::string& path) const {
    // The set holds hashes of normalised path keys, so a lookup must build its key through the
    // same two calls. An empty path is never in the mix.
    return !path.empty() && mixPathKeys.count(HashKey(MakeDbPathKey(path))) != 0;
}

// Tries the exact path first and the duplicate key second. An empty duplicate key counts as no
// match; otherwise unrelated tracks without a key could pass for copies of each other.
bool ImGuiLibraryPanel::IsInMixOrDuplicate(const std::string& path) const {
    if (IsInMix(path)) return true;
    std::string duplicate = MakeDuplicateKey(path);
    return !duplicate.empty() && mixDuplicateKeys.count(HashKey(duplicate)) != 0;
}

// Resolves the main preview id, then the list of preview ids, to file paths. Negative ids, ids the
// model can't find and tracks without a path are dropped. A track named by both sources appears
// twice, which does no harm to the lookups made here.
std::vector<std::string> ImGuiLibraryPanel::CollectAuditionPaths() const {
    std::vector<std::string> paths;
    if (!model) return paths;
    auto add = [&](std::int32_t id) {
        if (id < 0) return;
        std::int32_t index = model->FindTrackIndexById(id);
        if (index < 0) return;
        const MixTrack* track = model->GetTrack(index);
        if (track && !track->filepath.empty()) paths.push_back(track->filepath);
    };
    add(model->GetAuditionPreviewTrackId());
    for (std::int32_t id : model->GetAuditionPreviewIds()) add(id);
    return paths;
}

// A path counts as auditioned when it equals a previewed path or shares a duplicate key with one.
// The key comparison is reached only for paths that are in the mix or duplicate something in it.
bool ImGuiLibraryPanel::IsAuditioned(const std::string& path) const {
    if (path.empty() || !model) return false;
    std::vector<std::string> previews = CollectAuditionPaths();
    for (const std::string& preview : previews)
        if (PathsEqual(preview, path)) return true;
    if (!IsInMixOrDuplicate(path)) return false;
    std::string duplicate = MakeDuplicateKey(path);
    if (duplicate.empty()) return false;
    for (const std::string& preview : previews)
        if (MakeDuplicateKey(preview) == duplicate) return true;
    return false;
}

// The order of the tests keeps this cheap: preview paths are gathered only for a path that would
// otherwise be hidden. A track being auditioned stays visible even though it is in the mix.
bool ImGuiLibraryPanel::IsHiddenDuplicate(const std::string& path) const {
    return HideDuplicatesActive() && IsInMixOrDuplicate(path) && !IsAuditioned(path);
}

// ---- Selection ----

void ImGuiLibraryPanel::SelectAll() {
    if (currentTab == Tab::Chains || currentTab == Tab::Playlists) {
        // The playlist tab's track lists come with that tab; the chains tab selects nothing.
        if (currentTab == Tab::Playlists) selectedPaths.clear();
        return;
    }
    SelectAllRows();
}

// Returns the first visible row's path for the caller to focus, or an empty string when there are
// no rows or all are hidden. With hiding on and rows A (hidden), B and C, it selects B and C and
// returns B.
std::string ImGuiLibraryPanel::SelectAllRows() {
    // The list's path set as a whole, so that 50,000 rows cost no more than one.
    selectedPaths.SelectAll(RowPaths());
    const bool hiding = HideDuplicatesActive();
    // Read in step with rows: keys[i] must describe rows[i].
    const std::vector<TrackSortKeys>& keys = RowKeys();
    std::string first;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (hiding && IsHiddenRow(rows[i], keys[i])) {
            selectedPaths.erase(rows[i].filePath);
        } else if (first.empty()) {
            first = rows[i].filePath;
            // Without hiding nothing has to be erased, so the first path ends the loop. With
            // hiding the loop must reach the last row to take out each hidden one.
            if (!first.empty() && !hiding) break;
        }
    }
    return first;
}

// Walks the rows, so the result is in list order and leaves out selected paths that have no row.
// The focused row counts as chosen too: arrow keys clear selectedPaths, and this still gives the
// commands one track to act on.
std::vector<std::string> ImGuiLibraryPanel::GetSelectedFilePaths() const {
    std::vector<std::string> paths;
    for (const DbTrack& row : rows) {
        const bool chosen = selectedPaths.count(row.filePath) != 0 || (!focusedPath.empty() && row.filePath == focusedPath);
        if (chosen && !IsHiddenDuplicate(row.filePath)) paths.push_back(row.filePath);
    }
    return paths;
}

void ImGuiLibraryPanel::ReanalyzeSelection(AnalysisMode mode) {
    if (currentTab == Tab::Chains || currentTab == Tab::Playlists || !callbacks.onReanalyzeTracksWithMode) return;
    std::vector<std::string> paths = GetSelectedFilePaths();
    if (!paths.empty()) callbacks.onReanalyzeTracksWithMode(paths, mode);
}

// Drives the moving strip in the status bar. Imports and analysis jobs are not part of it; they
// show up there as text only.
bool ImGuiLibraryPanel::IsBusy() const {
    return requestInFlight || preparingToken != 0 || durationsPending || durationsInFlight || PendingLibraryScans() > 0 ||
           (mediaDb && mediaDb->fileIndexScanning.load(std::memory_order_relaxed));
}

// A path without a row counts as not missing.
bool ImGuiLibraryPanel::RowMissing(const std::string& path) const {
    for (const DbTrack& row : rows)
        if (row.filePath == path) return row.fileMissing;
    return false;
}

// ---- Tabs ----

void ImGuiLibraryPanel::SetTab(Tab tab) {
    // Choosing the current tab again must not wipe its search text and selection.
    if (tab == currentTab) return;
    currentTab = tab;
    // previousTab still names the tab being left, since it is updated on the last line. The search
    // text cleared is therefore the old tab's, not the new one's.
    searchText[static_cast<int>(previousTab)][0] = '\0';
    selectedPaths.clear();
    focusedPath.clear();
    if (tab == Tab::Playlists) projectsLoaded = cratesLoaded = projectViewValid = crateViewValid = false;
    // Tells the listener that the search is now empty before it hears of the new tab. currentTab
    // already holds the new value during both callbacks.
    if (callbacks.onSearchChanged) callbacks.onSearchChanged(std::string());
    if (callbacks.onLibraryTabChanged) callbacks.onLibraryTabChanged(tab);
    previousTab = currentTab;
}

// ---- Frame ----

void ImGuiLibraryPanel::GenerationCheck() {
    // A changed generation makes the cached views stale. Each panel remembers the last value it
    // saw, so the drop happens once per change and the usual frame costs one comparison.
    const std::uint64_t generation = LibraryGeneration();
    if (generation == libraryGenerationSeen) return;
    libraryGenerationSeen = generation;
    DropView();
    genreCountsValid = false;
    cratesLoaded = crateViewValid = crateTracksLoaded = projectTracksLoaded = false;
}

void ImGuiLibraryPanel::Render() {
    if (!isOpen) return;
    // Comes after the open check, so a closed panel keeps its old generation and catches up in the
    // first frame after it opens.
    GenerationCheck();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // A NaN or infinite offset becomes 0, as it would otherwise spread into the window's position
    // and size.
    const float top = std::isfinite(topOffset) ? topOffset : 0.0f;
    const float reserve = std::isfinite(bottomReserve) ? bottomReserve : 0.0f;
    ImGui::SetNextWindowPos(ImVec2(0.0f, top));
    // With a display height of 1080, a top of 60 and a reserve of 200, the window is 820 high. The
    // floor of 1 covers a display smaller than the two margins.
    ImGui::SetNextWindowSize(ImVec2(display.x, std::max(1.0f, display.y - top - reserve)));
    // A one-time request. It has to be passed on before Begin, which is where ImGui applies
    // settings for the next window.
    if (focusRequest) {
        ImGui::SetNextWindowFocus();
        focusRequest = false;
    }
    // Colours are packed as alpha, blue, green, red: 0xFF1E1612 is an opaque RGB of 18, 22, 30.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, 0xFF1E1612);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("##Library", nullptr, flags)) {
        const ImVec2 pos = ImGui::GetWindowPos();
        const ImVec2 size = ImGui::GetWindowSize();
        // Renewed on each drawn frame, with the frame number alongside the rectangle.
        DropZoneRegistry::Instance().SetRect(1, pos, ImVec2(pos.x + size.x, pos.y + size.y), ImGui::GetFrameCount());
        RenderContent(true);
    }
    // ImGui wants End even when Begin returned false, so it stays outside the block.
    ImGui::End();
    ImGui::PopStyleColor();
}

// Draws into whatever ImGui window is current, so the host must call it between its own Begin and
// End. The drop zone is then the host window's rectangle.
void ImGuiLibraryPanel::RenderEmbedded() {
    GenerationCheck();
    if (!isOpen) return;
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    DropZoneRegistry::Instance().SetRect(1, pos, ImVec2(pos.x + size.x, pos.y + size.y), ImGui::GetFrameCount());
    RenderContent(false);
}

void ImGuiLibraryPanel::RenderContent(bool withCloseButton) {
    ImportStep();
    // The flag outlives the frame in which the button is released, so code drawn in that frame can
    // still see it. It falls in the next frame with the button up.
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left) && !ImGui::IsMouseReleased(ImGuiMouseButton_Left))
        fitSortPending = false;

    // Set aside below the child window, so that the status bar stays put while the content
    // scrolls.
    const float footer = std::max(ImGui::GetTextLineHeightWithSpacing(), ScaleUi(24.0f));
    const float height = std::max(1.0f, ImGui::GetContentRegionAvail().y - footer);
    ImGui::BeginChild("##LibContent", ImVec2(0.0f, height), false);
    // Must be asked inside the child. HandleKeys uses the answer after EndChild, when the outer
    // window is current again.
    contentFocused = ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows);

    // Tab bar.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float tabHeight = std::max(ImGui::GetFrameHeight(), ScaleUi(26.0f));
    const float available = ImGui::GetContentRegionAvail().x;
    // At scale 1 with a close button, 1029 pixels give (1029 - 26) / 4 = 250.75, floored to 250
    // per tab. The remaining 29 pixels go to the close button.
    const float tabWidth =
        std::max(1.0f, std::floor((available - (withCloseButton ? ScaleUi(26.0f) : 0.0f)) * 0.25f));
    const ImVec2 barMin = ImGui::GetCursorScreenPos();
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0.0f);
    // No horizontal gap between tabs, so the separators drawn at multiples of tabWidth fall
    // exactly on their edges.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, style.ItemSpacing.y));
    int clickedTab = -1;
    char label[300];
    for (int t = 0; t < 4; ++t) {
        if (t > 0) ImGui::SameLine();
        const bool current = t == static_cast<int>(currentTab);
        ImGui::PushStyleColor(ImGuiCol_Button, current ? 0xFF6C3A1E : 0x00000000);
        // The current tab has one colour in all states and so doesn't react to the pointer; the
        // others are transparent until hovered.
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, current ? 0xFF6C3A1E : 0x12FFFFFF);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, current ? 0xFF6C3A1E : 0x1CFFFFFF);
        ImGui::PushStyleColor(ImGuiCol_Text, current ? 0xFFFFFFFF : 0xFFAFA39C);
        // ImGui takes the id from the part after ###, so a tab button keeps its identity when the
        // language changes its text.
        std::snprintf(label, sizeof label, "%s###libtab%d", Tr(kTabKeys[t]), t);
        if (UiButton(label, ImVec2(tabWidth, tabHeight))) clickedTab = t;
        ImGui::PopStyleColor(4);
    }
    bool closeClicked = false;
    if (withCloseButton) {
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Button, 0xFF4444EF);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, 0xFF5A5AF8);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, 0xFF3232DC);
        ImGui::PushStyleColor(ImGuiCol_Text, 0xFFFFFFFF);
        closeClicked = UiButton("X###libclose", ImVec2(std::max(1.0f, ImGui::GetContentRegionAvail().x), tabHeight));
        ImGui::PopStyleColor(4);
    }
    ImGui::PopStyleVar(2);
    {
        // Drawn after the buttons so that the lines lie on top of them. Three lines separate four
        // tabs.
        ImDrawList* list = ImGui::GetWindowDrawList();
        const ImU32 separator = ImGui::GetColorU32(ImGuiCol_Separator);
        const float thickness = ScaleUiAtLeastOne(1.0f);
        for (int k = 1; k <= 3; ++k) {
            const float x = barMin.x + static_cast<float>(k) * tabWidth;
            list->AddLine(ImVec2(x, barMin.y + ScaleUi(6.0f)), ImVec2(x, barMin.y + tabHeight - ScaleUi(6.0f)),
                          separator, thickness);
        }
    }
    // Ends the child it opened and leaves the rest of the frame undrawn: no tab content, status
    // bar or keys. The caller still closes its own window.
    if (closeClicked) {
        CloseNow();
        ImGui::EndChild();
        return;
    }

    if (HideDuplicatesActive()) {
        // Only what changed can hide a selected path: the mix, the preview or the selection.
        PruneStamp stamp{mixSetsVersion, CollectAuditionPaths(), selectedPaths.size(), focusedPath};
        // The test below can be costly for a large selection, so it runs only in frames where one
        // of these values differs.
        if (!(stamp == pruneStamp)) {
            selectedPaths.EraseIf([this](const SelectedPathView& p) {
                // The prepared hashes of a whole-list selection rule out most paths cheaply.
                if (p.hashed && mixPathKeys.count(p.pathKeyHash) == 0 &&
                    (p.duplicateHash == 0 || mixDuplicateKeys.count(p.duplicateHash) == 0))
                    return false;
                // The full test is still needed here: a path found in the sets may be auditioned
                // and so stay, and a path selected without hashes has not been tested at all.
                return IsHiddenDuplicate(std::string(p.path));
            });
            if (IsHiddenDuplicate(focusedPath)) focusedPath.clear();
            // Taken again because the pruning itself may change the count and the focus. If 2 of 5
            // paths went, the stamp must hold 3, or the next frame would prune again for nothing.
            pruneStamp = {mixSetsVersion, CollectAuditionPaths(), selectedPaths.size(), focusedPath};
        }
    } else {
        // Forgets the last state, so that switching hiding back on is not measured against a stamp
        // from before.
        pruneStamp = {};
    }

    switch (currentTab) {
        case Tab::Browser: RenderBrowserTab(); break;
        case Tab::AllTracks: DrawAllTracksTab(); break;
        case Tab::Chains: DrawChainsTab(); break;
        case Tab::Playlists: DrawPlaylistsTab(); break;
    }
    ImGui::EndChild();
    DrawDiskDeleteDialog();

    RenderStatusBar();
    // While a text field has the keyboard, Delete, Enter and Ctrl+A belong to that field and must
    // not touch tracks.
    if (!ImGui::GetIO().WantTextInput) HandleKeys();
    // The switch waits until the frame is finished, because SetTab clears the selection and focus
    // that the content, status bar and keys have just used.
    if (clickedTab >= 0 && clickedTab != static_cast<int>(currentTab)) SetTab(static_cast<Tab>(clickedTab));
}

void ImGuiLibraryPanel::HandleKeys() {
    // Placed before the tab and focus checks, so it works on all tabs and whatever part of the
    // panel has the focus.
    if (keys::CtrlHeld() && keys::IsKeyPressed(GLFW_KEY_F)) searchFocusRequest = true;
    if (currentTab != Tab::Browser && currentTab != Tab::AllTracks) return;
    if (rows.empty() || !contentFocused) return;

    // Key repeat is on, so holding an arrow keeps moving. Down wins when both are pressed.
    const bool down = ImGui::IsKeyPressed(GLFW_KEY_DOWN, true);
    const bool up = !down && ImGui::IsKeyPressed(GLFW_KEY_UP, true);
    if (up || down) {
        const int count = static_cast<int>(rows.size());
        int focused = -1;
        // With no focused path the loop doesn't start and focused stays -1. The same happens when
        // the focused path is no longer listed.
        for (int i = 0; i < count && !focusedPath.empty(); ++i)
            if (rows[i].filePath == focusedPath) {
                focused = i;
                break;
            }
        int chosen = -1;
        if (focused < 0) {
            // Without a focused row, Down takes the first visible row and Up the last. For 5 rows,
            // Up tries 4, 3, 2 and so on.
            for (int k = 0; k < count && chosen < 0; ++k) {
                const int i = down ? k : count - 1 - k;
                if (!IsHiddenDuplicate(rows[i].filePath)) chosen = i;
            }
        } else {
            // Starts from the current row so that the focus stays put when nothing visible lies
            // beyond it. From row 2 with row 3 hidden, Down goes to 4; if 4 is the last row and
            // hidden too, it stays on 2.
            chosen = focused;
            for (int i = focused + (down ? 1 : -1); i >= 0 && i < count; i += down ? 1 : -1)
                if (!IsHiddenDuplicate(rows[i].filePath)) {
                    chosen = i;
                    break;
                }
        }
        if (chosen >= 0) {
            // focused is -1 when there was no focused row, so the first choice always counts as a
            // change. A missing file can take the focus but isn't reported as clicked.
            const bool changed = chosen != focused;
            selectedPaths.clear();
            focusedPath = rows[chosen].filePath;
            // Holding a key at the end of the list must not reload the same track on every repeat.
            if (changed && !rows[chosen].fileMissing && callbacks.onTrackClicked) callbacks.onTrackClicked(focusedPath);
        }
    }

    if (keys::CtrlHeld() && keys::IsKeyPressed(GLFW_KEY_A)) {
        std::string first = SelectAllRows();
        // With every row hidden there is no first path, and the focus stays as it was.
        if (!first.empty()) focusedPath = std::move(first);
    }

    if (keys::IsKeyPressed(GLFW_KEY_ENTER) || keys::IsKeyPressed(GLFW_KEY_KP_ENTER)) {
        // In the audition browser, Enter adds nothing to the mix while a preview is present.
        const bool previewing = isAuditionBrowser && model &&
                                (model->GetAuditionPreviewTrackId() >= 0 || !model->GetAuditionPreviewIds().empty());
        if (!previewing && callbacks.onAddToMix) {
            std::vector<std::string> paths;
            // Missing files are left out here, whereas hiding tracks below accepts them.
            for (std::string& path : GetSelectedFilePaths())
                if (!RowMissing(path)) paths.push_back(std::move(path));
            if (!paths.empty()) callbacks.onAddToMix(paths);
        }
    }

    if (keys::IsKeyPressed(GLFW_KEY_DELETE) && !keys::ShiftHeld() && callbacks.onHideTracks) {
        std::vector<std::string> paths = GetSelectedFilePaths();
        if (!paths.empty()) callbacks.onHideTracks(paths);
    }
    // Shift separates the two meanings of Delete: without it the tracks are hidden, with it the
    // deletion from disk begins.
    if (keys::IsKeyPressed(GLFW_KEY_DELETE) && keys::ShiftHeld()) BeginDeleteFromDisk();
}

// Paints straight into the draw list and claims its space at the end. The right side is laid out
// first, from the edge inwards, and the left text gets what remains.
void ImGuiLibraryPanel::RenderStatusBar() {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    // Kept because the cancel button moves the cursor.
    const ImVec2 startLocal = ImGui::GetCursorPos();
    const float W = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    const float H = std::max(ImGui::GetTextLineHeight(), ScaleUi(22.0f));
    const ImVec2 end(start.x + W, start.y + H);
    list->AddRectFilled(start, end, 0xDC2A201C);
    list->AddLine(ImVec2(start.x, start.y + 0.5f), ImVec2(end.x, start.y + 0.5f), 0xDC55463C, ScaleUiAtLeastOne(1.0f));

    const bool scanning = mediaDb && mediaDb->fileIndexScanning.load(std::memory_order_relaxed);
    const int pendingScans = PendingLibraryScans();

    if (IsBusy()) {
        const float strip = std::max(2.0f, ScaleUiAtLeastOne(2.0f));
        list->AddRectFilled(start, ImVec2(end.x, start.y + strip), 0xFF44362E);
        // The highlight takes a quarter of the bar, but at least 80 scaled pixels. Each pass lasts
        // 1.25 seconds and runs from just outside the left edge to the right one: with W = 1000
        // and s = 250, left is -250 at the start, 375 halfway and nears 1000 at the end.
        const float s = std::max(0.25f * W, ScaleUi(80.0f));
        const double t = std::fmod(ImGui::GetTime(), 1.25) / 1.25;
        const float left = start.x + static_cast<float>(t) * (s + W) - s;
        // Cuts off the part of the highlight that lies beyond the bar at either end.
        list->PushClipRect(start, end, true);
        // Two halves make the glow: this one fades in from transparent and the next fades out
        // again. The corner colours run clockwise from the upper left.
        list->AddRectFilledMultiColor(ImVec2(left, start.y), ImVec2(left + s * 0.5f, start.y + strip), 0x00FCAE60,
                                      0xFFFCAE60, 0xFFFCAE60, 0x00FCAE60);
        list->AddRectFilledMultiColor(ImVec2(left + s * 0.5f, start.y), ImVec2(left + s, start.y + strip), 0xFFFCAE60,
                                      0x00FCAE60, 0x00FCAE60, 0xFFFCAE60);
        list->PopClipRect();
    }

    std::string leftText;
    switch (currentTab) {
        case Tab::Playlists: leftText = Tr("lib.tab.playlists"); break;
        case Tab::Chains: leftText = Tr("lib.tab.chains"); break;
        case Tab::AllTracks:
            leftText = FormatUiText(Tr("lib.status.tracks_count"), {}, {static_cast<std::int64_t>(rows.size())});
            break;
        case Tab::Browser:
            // A count appears only from two selected files on; with one or none, the focused path
            // is more useful. Without a focus the number of rows is shown, and an empty list gets
            // the key hint.
            if (selectedPaths.size() > 1)
                leftText = FormatUiText(Tr("lib.status.files_selected"), {},
                                        {static_cast<std::int64_t>(selectedPaths.size())});
            else if (!focusedPath.empty())
                leftText = focusedPath;
            else if (!rows.empty())
                leftText = FormatUiText(Tr("lib.status.files_options"), {}, {static_cast<std::int64_t>(rows.size())});
            else
                leftText = Tr("lib.status.press_l");
            break;
    }

    const char* rightText = mediaDb ? Tr("library.status.db_ok") : Tr("library.empty.no_db");
    const ImU32 rightColour = mediaDb ? 0xFF8CC878 : 0xFF6464DC;
    const float textHeight = ImGui::GetTextLineHeight();
    const float textY = start.y + (H - textHeight) * 0.5f;
    const float rightWidth = ImGui::CalcTextSize(rightText).x;
    const float rightX = end.x - ScaleUi(8.0f) - rightWidth;
    UiDrawListText(list, ImVec2(rightX, textY), rightColour, rightText);

    struct Item {
        std::string text;
        ImU32 colour;
    };
    // The order is also the priority: placement starts at the right and stops at the first text
    // that doesn't fit, so later entries are lost first.
    std::vector<Item> items;
    // At most one entry comes from this chain. Indexing hides pending scans, and those hide the
    // reading of durations and folders.
    if (scanning) {
        items.push_back({FormatUiText(Tr("lib.status.indexing"), {},
                                      {static_cast<std::int64_t>(mediaDb->fileIndexCount.load(std::memory_order_relaxed))}),
                         0xFFE18296});
    } else if (pendingScans <= 0) {
        if (durationsPending || durationsInFlight) items.push_back({Tr("lib.status.reading_durations"), 0xFFEBAF78});
        else if (requestInFlight) items.push_back({Tr("lib.status.reading_folder"), 0xFFEBAF78});
    } else {
        // Falls back to the general scanning text when there is no file to name.
        std::string text = ScanningFileText();
        items.push_back({text.empty() ? std::string(Tr("library.scanning")) : text, 0xFFF091A5});
    }
    // Counts what is left of the import: 10 queued with next at 4 shows 6.
    if (ImportPending())
        items.push_back({FormatUiText(Tr("lib.status.importing_fmt"), {},
                                      {static_cast<std::int64_t>(importJob.queue.size() - importJob.next)}),
                         0xFFEBAF78});
    const std::int64_t jobs = AnalysisJobsInFlight(analysisPool);
    if (jobs > 0) items.push_back({FormatUiText(Tr("lib.status.analyzing_n_tracks"), {}, {jobs}), 0xFF15CCFA});

    float cursorX = rightX - ScaleUi(12.0f);
    float leftmost = rightX;
    const float gap = ImGui::CalcTextSize("   ").x;
    // The first text needs no gap, as cursorX already starts 12 scaled pixels away from the
    // database text.
    bool firstPlaced = true;
    for (const Item& item : items) {
        if (item.text.empty()) continue;
        const float width = ImGui::CalcTextSize(item.text.c_str()).x;
        const float x = cursorX - (firstPlaced ? 0.0f : gap) - width;
        // Keeps at least 70 scaled pixels at the left for the tab's own text.
        if (x - start.x < ScaleUi(70.0f)) break;
        UiDrawListText(list, ImVec2(x, textY), item.colour, item.text);
        cursorX = x;
        leftmost = x;
        firstPlaced = false;
    }

    float leftStart = start.x + ScaleUi(8.0f);
    // The button appears only while there is a scan or indexing to cancel and someone to receive
    // the request.
    if ((pendingScans > 0 || scanning) && callbacks.onCancelScan) {
        ImGui::SetCursorScreenPos(ImVec2(start.x + 4.0f, start.y + 2.0f));
        ImGui::PushStyleColor(ImGuiCol_Button, 0xFF3737BE);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, 0xFF4B4BD7);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, 0xFF2D2DA0);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10.0f, 1.0f));
        std::string label = std::string(Tr("common.cancel")) + "##libScanCancel";
        if (UiButton(label.c_str())) callbacks.onCancelScan();
        // The left text begins after the button, whose width depends on the translated label.
        leftStart = ImGui::GetItemRectMax().x + 8.0f;
        ImGui::PopStyleVar();
        ImGui::PopStyleColor(3);
    }
    // leftmost is the last text placed, or the database text if none was, so the left text ends
    // before either.
    const float leftEnd = leftmost - ScaleUi(8.0f);
    if (!leftText.empty() && leftEnd > leftStart) {
        // A long path is clipped at this rectangle instead of running under the texts to its
        // right.
        const ImVec4 clip(leftStart, start.y, leftEnd, end.y);
        UiDrawListText(list, ImVec2(leftStart, textY), 0xFFE6D2C8, leftText, nullptr, 0.0f, &clip);
    }

    // Goes back to the saved start and claims the bar as one item of full size, so the layout is
    // the same with or without the cancel button.
    ImGui::SetCursorPos(startLocal);
    ImGui::Dummy(ImVec2(W, H));
}

}  // namespace qrtn
