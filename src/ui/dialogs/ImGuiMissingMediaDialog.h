#pragma once
// The modal that lists a loaded project's missing audio files: the user locates each by hand,
// lets a folder search find them, skips (keeps the track without its file) or removes the rest,
// and OK or Cancel hands the rows and the decision to the shell. The folder search walks and
// matches on a thread of its own; the interface thread only reads its progress count and applies
// its matches in the frame they arrive. Interface thread, apart from that search.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qrtn {

class ImGuiMissingMediaDialog {
public:
    struct MissingTrack {
        std::string fileName;
        std::string storedPath;
        std::int32_t trackIndex = -1;
        std::string locatedPath;  // empty while not located
        bool skip = false;
        bool remove = false;
        std::uint64_t expectedSize = 0;         // 0: not recorded
        std::uint64_t expectedFingerprint = 0;  // 0: not recorded
        float expectedDuration = 0.0f;          // 0 or less: not recorded
    };
    enum class RowStatus { Missing, Located, Skipped, Removed };
    static RowStatus StatusOf(const MissingTrack& row);

    enum class Decision : std::int32_t { Resolved = 0, ContinueWithMissing = 1, Cancel = 2 };
    using ResultCallback = std::function<void(const std::vector<MissingTrack>& rows, Decision decision)>;

    // What a folder search found: full paths by file name (bytes compared, so case matters)
    // and the size of each path whose size could be read.
    struct Candidates {
        std::map<std::string, std::vector<std::string>> byName;
        std::map<std::string, std::uint64_t> sizeByPath;
    };

    static constexpr int kFileCap = 10000;
    // Entries this many folder levels below the chosen folder (its own entries being level 0)
    // are passed over.
    static constexpr int kMaxLevel = 16;

    ImGuiMissingMediaDialog() = default;
    // Cancels and joins every search still running.
    ~ImGuiMissingMediaDialog();
    ImGuiMissingMediaDialog(const ImGuiMissingMediaDialog&) = delete;
    ImGuiMissingMediaDialog& operator=(const ImGuiMissingMediaDialog&) = delete;

    // Takes the rows; an empty list clears them and leaves the dialog closed.
    void Open(std::vector<MissingTrack> rows);
    void Render();
    // Closes without calling back; a running search is abandoned (it ends by itself).
    void Reset();
    // Shutdown: cancels and joins every search thread.
    void Shutdown();
    void SetResultCallback(ResultCallback callback) { onResult_ = std::move(callback); }

    // Starts a search of the folder (the auto-locate button does so with the picked folder).
    void StartSearch(const std::string& folder);

    bool IsOpen() const { return open_; }
    const std::vector<MissingTrack>& Rows() const { return rows_; }
    const std::set<std::uint64_t>& Selection() const { return selection_; }
    std::int32_t Anchor() const { return anchor_; }
    bool Scanning() const { return search_ != nullptr; }
    std::int32_t FilesScanned() const;
    std::int32_t Matched() const { return matched_; }
    std::int32_t Considered() const { return considered_; }
    const std::string& SummaryFolder() const { return summaryFolder_; }
    bool CappedShown() const { return cappedShown_; }
    // Tests: runs on the search thread between the walk and the matching of each search.
    std::function<void()> searchPauseForTests;
    // Search threads not yet joined (the current one and abandoned ones still walking).
    std::size_t SearchThreads() const { return threads_.size(); }

    // The walk: regular files below root, at most kFileCap, never through symbolic links,
    // special files, folders deeper than kMaxLevel or /proc, /sys, /dev and /run. Stops when
    // cancel is set; counts each recorded file in progress. True when the cap was reached.
    static bool WalkFolder(const std::string& root, Candidates& out, const std::atomic<bool>& cancel,
                           std::atomic<std::int32_t>& progress);
    // The name a row is searched under: the file name of its stored path, else of fileName.
    static std::string MatchKey(const MissingTrack& row);
    // The candidate a missing row is located at; empty when none fits. Fingerprint first, then a
    // unique size (several of one size resolved by a duration within 2 %), then a unique name
    // that contradicts neither a recorded fingerprint nor a recorded size. Only files the
    // program can read are taken.
    static std::string MatchRow(const MissingTrack& row, const Candidates& candidates);

    // One folder search, shared by the dialog and its thread.
    struct Search;

private:
    void ResetState();
    void AbandonSearch();
    void ReapThreads();
    void ApplySearchResult();
    void Finish(Decision decision);
    void DrawRows();
    void DrawRowActions();
    void ClickRow(std::size_t index);
    void LocateSelected();

    bool open_ = false;
    bool openRequest_ = false;
    bool reopenWhenFree_ = false;
    std::vector<MissingTrack> rows_;
    ResultCallback onResult_;
    std::set<std::uint64_t> selection_;
    std::int32_t anchor_ = -1;
    std::int32_t matched_ = 0;
    std::int32_t considered_ = 0;
    std::string summaryFolder_;
    bool cappedShown_ = false;

    std::uint64_t generation_ = 0;
    std::shared_ptr<Search> search_;
    std::vector<std::pair<std::thread, std::shared_ptr<Search>>> threads_;
    std::vector<std::size_t> visible_;
};

}  // namespace qrtn
