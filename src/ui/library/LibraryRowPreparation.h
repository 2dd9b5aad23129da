#pragma once
// Row lists of the library panels built off the interface thread: the merge of a folder's
// indexed files with the library tracks under it, the hidden, search and genre filters and
// the missing-file check, the folding of sort keys and the sort run on immutable inputs on one
// preparation thread shared by both panel instances; a header click sorts the shown keys there
// again. The newest request of each panel wins; the interface thread only takes a finished list.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "library/DbTrack.h"
#include "library/MediaDb.h"
#include "ui/library/LibraryTrackRows.h"
#include "ui/library/TrackSelection.h"

namespace qrtn {

// What one row list is built for.
struct ViewKey {
    std::string folderPath;  // empty: every library track
    bool isFolderView = false;
    int genreIndex = -1;     // genre profile whose tempo window filters; -1 none
    std::string searchText;

    bool operator==(const ViewKey&) const = default;
};

struct RowPrepInput {
    std::uint64_t token = 0;
    ViewKey key;
    std::shared_ptr<const std::vector<FileIndexEntry>> files;  // null unless a folder view
    std::shared_ptr<const std::vector<DbTrack>> tracks;
    std::shared_ptr<const std::unordered_set<std::string>> durationsRead;  // files already answered
    bool indexing = false;      // no duration reads while the file index is being built
    bool checkMissing = false;  // stat every row (the worker already marked its own)
    int sortColumn = -1;        // a TrackColumn to sort by; anything else keeps the delivered order
    bool ascending = true;
    // When set, only these keys are sorted again (a header click); the rest is unused.
    std::shared_ptr<const std::vector<TrackSortKeys>> resortKeys;
    // The shown rows of those keys, lent by the panel until the answer is taken or the panel
    // cancels: the answer then carries them copied into the new order.
    std::span<const DbTrack> resortRows;
};

struct RowPrepOutput {
    std::uint64_t token = 0;
    ViewKey key;
    std::vector<DbTrack> rows;
    std::vector<TrackSortKeys> keys;  // one per row, in the rows' order
    int sortColumn = -1;
    bool ascending = true;
    bool resort = false;
    // A resort: where each shown row goes; rows holds them in that order when they were lent,
    // else empty rows to fill.
    std::vector<std::uint32_t> order;
    std::shared_ptr<const TrackPathSet> paths;  // of the rows; none for a resort (the set is the same)
    std::vector<std::string> durationPaths;  // at most 50 files to read durations for
    bool durationsPending = false;
};

inline constexpr std::size_t kDurationBatch = 50;

// The whole build, on the calling thread.
RowPrepOutput PrepareRows(const RowPrepInput& input);

class LibraryRowPreparer {
public:
    // The one the panels share.
    static LibraryRowPreparer& Instance();
    LibraryRowPreparer() = default;
    ~LibraryRowPreparer();
    LibraryRowPreparer(const LibraryRowPreparer&) = delete;
    LibraryRowPreparer& operator=(const LibraryRowPreparer&) = delete;

    // Replaces the owner's waiting request (a running one finishes and is then dropped).
    void Submit(const void* owner, RowPrepInput input);
    // The owner's finished list for its newest request, once.
    std::optional<RowPrepOutput> Take(const void* owner);
    // Frees a replaced list on the preparation thread, so the interface thread does not. Lists
    // handed over here are freed only between two builds, never under a running one.
    void Discard(std::vector<DbTrack> rows, std::shared_ptr<const std::vector<TrackSortKeys>> keys);
    // The same for a finished list the owner does not use, and for anything else large that the
    // interface thread lets go (a folder view's lists).
    void Discard(RowPrepOutput output);
    void Release(std::shared_ptr<const void> item);
    // Drops everything of an owner (one that goes away, or whose lent rows are about to change):
    // its waiting request, the answer of a running one and its finished list.
    void Forget(const void* owner);
    // Joins the thread; later submissions are built at once on the caller's thread.
    void Shutdown();
    // After Shutdown: submissions go to a thread of their own again (a program run that starts
    // after another ended in the same process).
    void Reopen();

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<const void*, RowPrepInput> waiting_;
    std::map<const void*, std::uint64_t> newest_;
    std::map<const void*, RowPrepOutput> done_;
    void DiscardLocked(std::shared_ptr<const void> item);
    void DiscardLocked(RowPrepInput input);
    void DiscardLocked(RowPrepOutput output);

    std::vector<std::shared_ptr<const void>> discarded_;
    std::thread thread_;
    bool started_ = false;
    bool stop_ = false;
};

}  // namespace qrtn
