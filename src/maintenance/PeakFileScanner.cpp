/*
 * Finds, deletes and moves ".qrtnpk" cache files, one job at a time on a single worker thread. The
 * three start methods go through Start, which claims busy_, joins the finished predecessor and
 * spawns the job's thread function. That function works item by item, asks Stopping between items,
 * hands its summary to Complete and clears busy_ as its last act. A scan only collects, through
 * PeakWalk; what is deleted or moved comes from the caller as a list. CancelAndJoin is final,
 * since Start refuses once shutdown_ is set.
 */
#include "maintenance/PeakFileScanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/FileAccessRegistry.h"
#include "core/FileIdentity.h"
#include "core/Log.h"
#include "core/Text.h"
#include "platform/Clock.h"
#include "platform/FileWrite.h"
#include "platform/FolderListing.h"
#include "platform/KnownFolders.h"
#include "platform/Mounts.h"
#include "platform/UniqueFd.h"

namespace qrtn {
namespace {

constexpr std::string_view kPeakSuffix = ".qrtnpk";
constexpr std::size_t kCopyBlock = 1 << 16;

// Folder names of the other system's disks that the all-disks walk never enters at the top.
constexpr std::array<std::string_view, 13> kSystemFolders = {
    "$recycle.bin", "system volume information", "windows",      "program files", "program files (x86)",
    "programdata",  "recovery",                  "perflogs",     "$winreagent",   "onedrivetemp",
    "hiberfil.sys", "pagefile.sys",              "swapfile.sys"};

// Changes only A to Z, so the result does not depend on the locale and bytes of multi-byte
// characters stay as they are.
std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

bool IsSystemFolder(std::string_view name) {
    // The whole name must match, whatever its case: "Windows" is a system folder, "windows.old" is
    // not.
    const std::string lower = AsciiLower(name);
    return std::find(kSystemFolders.begin(), kSystemFolders.end(), lower) != kSystemFolders.end();
}

std::int64_t Nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Limits how often progress is called. It keeps a reference to the clock, which must outlive it.
struct ProgressThrottle {
    const platform::Clock& clock;
    std::int64_t lastCount = 0;
    platform::Clock::TimePoint lastTime;

    explicit ProgressThrottle(const platform::Clock& c) : clock(c), lastTime(c.Now()) {}

    bool ShouldReport(std::int64_t count) {
        const auto now = clock.Now();
        // A report is held back only while both limits are unmet: many quick items report by
        // count, a few slow ones by time. The time runs from construction, so the first item does
        // not report merely for being first.
        if (count - lastCount < kProgressItems && now - lastTime < std::chrono::seconds(kProgressSeconds)) return false;
        lastCount = count;
        lastTime = now;
        return true;
    }
};

// Ends a job: the completion function once, its failures logged, then the scanner is free.
template <typename Summary>
void Complete(const char* where, std::function<void(Summary)>& onComplete, Summary summary) {
    if (!onComplete) return;
    // An exception leaving the thread function would end the process, so whatever the callback
    // throws stops here and the caller goes on to clear busy_.
    try {
        onComplete(std::move(summary));
    } catch (const std::exception& e) {
        Log(kLogError, std::string("PeakFileScanner::") + where + ": onComplete threw: " + e.what());
    } catch (...) {
        Log(kLogError, std::string("PeakFileScanner::") + where + ": onComplete threw unknown exception");
    }
}

// Copies source to destination on another file system: the bytes go under a locked temporary
// in the destination folder and are named only when complete, with the source's permission
// bits and times. errno says why on failure; nothing is left under the final name. The move job
// sweeps each destination folder's stale temporaries once, before its first file.
bool CopyAcross(const std::string& source, const std::string& destination, bool replace, bool sweepStale) {
    // With O_NOFOLLOW a link as source fails to open instead of having its target copied.
    const platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.valid()) return false;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        // fstat succeeded, so errno would otherwise tell the caller something unrelated.
        errno = EINVAL;
        return false;
    }
    platform::TemporaryFile out;
    if (!out.Open(destination, nullptr, sweepStale)) return false;
    // Cache files are mostly a few kilobytes: a buffer of the whole block for each (zeroed, too)
    // cost more than the copy.
    const std::size_t size =
        std::min<std::size_t>(kCopyBlock, static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 1);
    // A file of 3000 bytes gets a buffer of 3001: one read usually takes it all and the next
    // returns 0. From 65535 bytes up the block of 65536 is used. The added byte also keeps the
    // buffer from being empty for a file of length 0.
    const std::unique_ptr<char[]> buffer(new char[size]);
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.get(), size);
        // A signal interrupted the read before any data came; it is simply repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        if (!out.Write(std::string_view(buffer.get(), static_cast<std::size_t>(got)))) return false;
    }
    // The write time must survive the copy, because a later move compares write times to choose
    // between two files.
    if (!out.TakeStatusFrom(st)) return false;
    return replace ? out.CommitReplace() : out.CommitNew(destination);
}

// Removes what killed copies into the folder left: the stale temporaries of cache files only,
// since the folder may be the user's own.
void RemoveStaleCacheTemporaries(const std::string& folder) {
    // The names are collected first and the sweep starts once the listing is closed. As a set, it
    // sweeps a target once even if several temporaries of it were left.
    std::set<std::string> targets;
    {
        platform::FolderListing listing(folder, true);
        while (listing.Next()) {
            const std::string name = listing.Name();
            // "x.qrtnpk.tmp-12" splits at 8 into the target "x.qrtnpk", which is swept;
            // "notes.txt.tmp-1" does not end in the cache suffix before the split and is left
            // alone.
            const std::size_t at = name.rfind(".tmp-");
            if (at != std::string::npos && std::string_view(name).substr(0, at).ends_with(kPeakSuffix))
                targets.insert(name.substr(0, at));
        }
    }
    for (const std::string& target : targets) platform::RemoveStaleTemporaries(folder, target);
}

}  // namespace

// One scan's walk: the accumulators and the recursion.
struct PeakWalk {
    PeakWalk(PeakFileScanner& s, PeakFileScanner::ScanProgress& p, const platform::Clock& clock)
        : scanner(s), progress(p), throttle(clock) {}

    PeakFileScanner& scanner;
    PeakFileScanner::ScanProgress& progress;
    ProgressThrottle throttle;
    std::vector<PeakGc::PeakEntry> entries;
    std::int64_t totalBytes = 0;
    // Count and bytes per folder, under the folder's own spelling. The map's order by path later
    // decides between folders with equal counts.
    std::map<std::string, std::pair<std::int32_t, std::int64_t>> folderStats;
    // Shared by all roots of one scan, since roots may overlap.
    std::unordered_set<std::string> seenPaths;
    // Counts regular files of every type, not just caches, so progress moves on in folders without
    // any.
    std::int64_t processed = 0;
    uid_t owner = ::geteuid();

    struct PeakFile {
        std::string path;
        std::string name;
        std::int64_t size = 0;
        std::int64_t writeTime = 0;
    };

    // Reads one folder, matches its caches with the audio files beside them, then descends. The
    // matching waits for the end of the listing, because an audio file may be listed after its
    // cache. device is the root's and is handed down unchanged.
    void Walk(const std::string& folder, int depth, bool skipSystem, dev_t device) {
        if (scanner.Stopping() || depth > kMaxScanDepth || folder.empty()) return;
        std::vector<std::pair<std::string, std::string>> subfolders;  // path, name
        std::vector<PeakFile> peakFiles;
        std::unordered_map<std::string, std::string> audioNames;  // lower-cased -> own name
        std::unordered_map<std::string, std::string> audioStems;  // lower-cased stem -> own name
        {
            // Read to its end and closed before any subfolder is entered: one listing open.
            platform::FolderListing listing(folder, depth == 0);
            // A folder that cannot be read is passed over without an error, and the scan goes on
            // with the others.
            if (!listing.Ok()) return;
            const std::string prefix = folder.back() == '/' ? folder : folder + "/";
            while (listing.Next()) {
                if (scanner.Stopping()) continue;
                const platform::EntryKind kind = listing.Kind();
                const std::string name = listing.Name();
                if (kind == platform::EntryKind::Folder) {
                    struct stat st {};
                    // Another file system mounted below the root is not this walk's.
                    if (listing.Status(st) && st.st_dev == device) subfolders.emplace_back(prefix + name, name);
                    continue;
                }
                // Links are never followed or counted; FIFOs, sockets and devices never opened.
                if (kind != platform::EntryKind::File) continue;
                ++processed;
                if (AsciiLower(name).ends_with(kPeakSuffix)) {
                    struct stat st {};
                    // Only the user's own files: the tool must never reach another user's.
                    if (listing.Status(st) && S_ISREG(st.st_mode) && st.st_uid == owner)
                        peakFiles.push_back({prefix + name, name, st.st_size, Nanoseconds(st.st_mtim)});
                } else if (const std::size_t dot = name.rfind('.'); dot != std::string::npos) {
                    if (IsAudioExtension(AsciiLower(std::string_view(name).substr(dot)))) {
                        const std::string lower = ToLowerUtf8(name);
                        // emplace keeps the first entry, so of "Song.mp3" and "song.MP3", which
                        // share a key, the one listed first gives its name.
                        audioNames.emplace(lower, name);
                        const std::size_t lowerDot = lower.rfind('.');
                        // A name such as ".mp3" has no stem and gets no entry here. "song.mp3" and
                        // "song.wav" share the stem "song", and again the first listed stays.
                        if (lowerDot != std::string::npos && lowerDot != 0)
                            audioStems.emplace(lower.substr(0, lowerDot), name);
                    }
                }
                if (progress && throttle.ShouldReport(processed))
                    progress(prefix + name, processed, static_cast<std::int64_t>(entries.size()), totalBytes);
            }
        }
        const std::string lowerFolder = ToLowerUtf8(folder);
        for (PeakFile& f : peakFiles) {
            // Identity is exact: a file reached twice through overlapping roots is recorded once.
            if (!seenPaths.insert(f.path).second) continue;
            PeakGc::PeakEntry e;
            ParsePeakFileName(f.name, e.name);
            e.path = std::move(f.path);
            // Lower-cased for the entry, whereas folderStats below keeps the folder's real
            // spelling.
            e.folder = lowerFolder;
            e.lastWriteTime = f.writeTime;
            // Names of kind Other yield just a stem such as "song" and are looked up among the
            // stems; the remaining kinds carry a source name such as "song.mp3". Both maps have
            // lower-case keys, so a key in another case finds nothing.
            const auto& owners = e.name.nameKind == PeakNameKind::Other ? audioStems : audioNames;
            const std::string& key = e.name.nameKind == PeakNameKind::Other ? e.name.bareStem : e.name.sourceName;
            if (const auto it = owners.find(key); it != owners.end()) {
                e.audioBeside = true;
                // The audio file's own spelling, not the lower-cased key.
                e.audioName = it->second;
            }
            totalBytes += f.size;
            auto& stat = folderStats[folder];
            ++stat.first;
            stat.second += f.size;
            entries.push_back(std::move(e));
        }
        for (const auto& [path, name] : subfolders) {
            if (scanner.Stopping()) break;
            // Applies to folders directly under a root: "/m/Windows" is skipped in an all-disks
            // scan of "/m", while "/m/music/Windows" is walked.
            if (skipSystem && depth == 0 && IsSystemFolder(name)) continue;
            Walk(path, depth + 1, skipSystem, device);
        }
    }

    // A root's device, or false when it is no folder.
    static bool RootDevice(const std::string& root, struct stat& st) {
        // stat follows links, so a root that is itself a link is walked, unlike links met inside
        // it.
        return ::stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
};

PeakFileScanner::PeakFileScanner() = default;

// Destroying a std::thread that is still joinable would end the process, so the worker is joined
// first.
PeakFileScanner::~PeakFileScanner() { CancelAndJoin(); }

PeakFileScanner& PeakFileScanner::Instance() {
    static PeakFileScanner scanner;
    return scanner;
}

template <typename Body>
bool PeakFileScanner::Start(const char* what, Body body) {
    // Serialises callers with each other and with CancelAndJoin, so only one of them handles
    // worker_ at a time.
    std::lock_guard lock(mutex_);
    if (shutdown_.load()) return false;
    // Claims the scanner in one step. A second job is refused with false, not queued.
    if (busy_.exchange(true)) return false;
    cancel_.store(false);
    // busy_ was clear, so the previous job is past its last statement and the join is short. It is
    // needed, because assigning to a joinable std::thread ends the process.
    if (worker_.joinable()) worker_.join();
    try {
        worker_ = std::thread(std::move(body));
    } catch (const std::exception&) {
        // Without this a failed spawn would leave the scanner busy and block later jobs.
        busy_.store(false);
        Log(kLogError, std::string("PeakFileScanner::") + what + ": thread spawn failed");
        return false;
    }
    return true;
}

bool PeakFileScanner::StartScan(int mode, std::vector<std::string> roots, ScanProgress progress,
                                std::function<void(ScanResult)> onComplete) {
    // The arguments move into the closure, which the thread owns for the whole job. It is mutable
    // because the job takes them by non-const reference or moves them on.
    return Start("StartScan", [this, mode, roots = std::move(roots), progress = std::move(progress),
                               onComplete = std::move(onComplete)]() mutable {
        ScanThreadMain(mode, std::move(roots), progress, onComplete);
    });
}

bool PeakFileScanner::StartDelete(std::vector<std::string> paths, ItemProgress progress,
                                  std::function<void(DeleteSummary)> onComplete) {
    return Start("StartDelete", [this, paths = std::move(paths), progress = std::move(progress),
                                 onComplete = std::move(onComplete)]() mutable {
        DeleteThreadMain(paths, progress, onComplete);
    });
}

bool PeakFileScanner::StartMove(std::vector<MoveJob> jobs, ItemProgress progress,
                                std::function<void(MoveSummary)> onComplete) {
    return Start("StartMove", [this, jobs = std::move(jobs), progress = std::move(progress),
                               onComplete = std::move(onComplete)]() mutable {
        MoveThreadMain(jobs, progress, onComplete);
    });
}

void PeakFileScanner::CancelAndJoin() {
    // Set before the mutex is taken, so a Start still waiting for it finds shutdown_ set and
    // spawns nothing.
    shutdown_.store(true);
    cancel_.store(true);
    std::lock_guard lock(mutex_);
    // Must not run on the worker itself, hence not from a job's callback: a thread cannot join
    // itself.
    if (worker_.joinable()) worker_.join();
}

void PeakFileScanner::ScanThreadMain(int mode, std::vector<std::string> roots, ScanProgress& progress,
                                     std::function<void(ScanResult)>& onComplete) {
    // Lives outside the try block, so what was found before an exception is still reported.
    PeakWalk walk(*this, progress, clock_ != nullptr ? *clock_ : platform::SteadyClock());
    try {
        const bool allDisks = mode == 1;
        // In an all-disks scan the roots passed in are replaced, by driveRoots_ when it is set and
        // by the fixed drives otherwise.
        if (allDisks) roots = driveRoots_ ? driveRoots_() : ListFixedDrives();
        // Roots are walked once each, by the folder's identity: "/m/", "/m" and a bind of it.
        std::set<std::pair<dev_t, ino_t>> walked;
        for (std::string root : roots) {
            if (Stopping()) break;
            while (root.size() > 1 && root.back() == '/') root.pop_back();
            // "/" itself is never walked; "//" is trimmed to it and skipped as well.
            if (root.empty() || root == "/") continue;
            struct stat st {};
            if (!PeakWalk::RootDevice(root, st) || !walked.insert({st.st_dev, st.st_ino}).second) continue;
            walk.Walk(root, 0, allDisks, st.st_dev);
        }
    } catch (const std::exception& e) {
        Log(kLogError, std::string("PeakFileScanner::ScanThreadMain: exception: ") + e.what());
    } catch (...) {
        Log(kLogError, "PeakFileScanner::ScanThreadMain: unknown exception");
    }
    ScanResult result;
    result.paths.reserve(walk.entries.size());
    // Filled in the order of the entries and before they are moved out, so paths[i] belongs to
    // entries[i].
    for (const PeakGc::PeakEntry& e : walk.entries) result.paths.push_back(e.path);
    result.totalBytes = walk.totalBytes;
    result.cancelled = cancel_.load();
    result.folders.reserve(walk.folderStats.size());
    for (const auto& [folder, stat] : walk.folderStats) result.folders.push_back({folder, stat.first, stat.second});
    // Folders with the most caches come first; the stable sort leaves equal counts in path order.
    std::stable_sort(result.folders.begin(), result.folders.end(),
                     [](const FolderStat& a, const FolderStat& b) { return a.count > b.count; });
    result.entries = std::move(walk.entries);
    Log(kLogInfo, std::string("PeakFileScanner: scan ") + (result.cancelled ? "cancelled" : "complete") +
                      ", peaks found: " + std::to_string(result.paths.size()) +
                      ", processed: " + std::to_string(walk.processed) + ", bytes: " + std::to_string(result.totalBytes));
    // The callback runs on the worker while busy_ is still set. A job started from inside it is
    // therefore refused, which also keeps Start from joining the thread it runs on.
    Complete("ScanThreadMain", onComplete, std::move(result));
    busy_.store(false);
}

void PeakFileScanner::DeleteThreadMain(std::vector<std::string>& paths, ItemProgress& progress,
                                       std::function<void(DeleteSummary)>& onComplete) {
    ProgressThrottle throttle(clock_ != nullptr ? *clock_ : platform::SteadyClock());
    DeleteSummary summary;
    // Counts the paths not yet dealt with. If 10 are given and the job stops after 4, deleted and
    // errors add up to 4 and 6 are reported as cancelled.
    std::int32_t remaining = static_cast<std::int32_t>(paths.size());
    const auto total = static_cast<std::int32_t>(paths.size());
    try {
        for (std::int32_t i = 0; i < total && !Stopping(); ++i) {
            const std::string& path = paths[static_cast<std::size_t>(i)];
            {
                // The guard clears this request's mark, also when the delete throws.
                DeleteAccessResult claim = FileAccessRegistry::Instance().TryAcquireForDelete(path, kFileDeleteWaitMs);
                // A file that stays in use beyond the wait is not granted; it counts as an error
                // and the job goes on to the next path.
                if (claim.status == DeleteAccessStatus::Granted && Delete(path)) {
                    ++summary.deleted;
                } else {
                    ++summary.errors;
                }
            }
            --remaining;
            if (progress && throttle.ShouldReport(i + 1)) progress(path, i + 1, total);
        }
    } catch (const std::exception& e) {
        Log(kLogError, std::string("PeakFileScanner::DeleteThreadMain: exception: ") + e.what());
    } catch (...) {
        Log(kLogError, "PeakFileScanner::DeleteThreadMain: unknown exception");
    }
    // An exception ends the loop before the count is lowered, so the path it struck is among the
    // cancelled ones.
    summary.cancelled = remaining;
    Log(kLogInfo, "PeakFileScanner: delete done \xE2\x80\x94 deleted=" + std::to_string(summary.deleted) +
                      " errors=" + std::to_string(summary.errors) + " cancelled=" + std::to_string(summary.cancelled));
    Complete("DeleteThreadMain", onComplete, summary);
    busy_.store(false);
}

void PeakFileScanner::MoveThreadMain(std::vector<MoveJob>& jobs, ItemProgress& progress,
                                     std::function<void(MoveSummary)>& onComplete) {
    ProgressThrottle throttle(clock_ != nullptr ? *clock_ : platform::SteadyClock());
    FileAccessRegistry& registry = FileAccessRegistry::Instance();
    MoveSummary summary;
    std::int32_t remaining = static_cast<std::int32_t>(jobs.size());
    const auto total = static_cast<std::int32_t>(jobs.size());
    // Temporaries that killed moves left are swept per destination folder, once.
    std::unordered_set<std::string> sweptFolders;
    std::int32_t i = 0;
    try {
        for (; i < total && !Stopping(); ++i) {
            const MoveJob& job = jobs[static_cast<std::size_t>(i)];
            // Compared again after the switch: a higher sum means that this job failed, whichever
            // branch it took, and its source then goes to left in one place.
            const std::int32_t failedBefore = summary.skipped + summary.errors;
            std::string name = job.targetName;
            // Without a given name one is built from the audio's content. Prefix "song" and
            // fingerprint 0x1a2b give "song_0000000000001a2b.qrtnpk"; a fingerprint of 0 counts as
            // failure and leaves the name empty.
            if (name.empty() && !job.audioPath.empty() && !job.namePrefix.empty()) {
                if (const std::uint64_t fingerprint = ComputeAudioFingerprint(job.audioPath); fingerprint != 0) {
                    // Sixteen digits and the terminating zero.
                    char hex[17];
                    std::snprintf(hex, sizeof hex, "%016" PRIx64, fingerprint);
                    name = job.namePrefix + "_" + hex + std::string(kPeakSuffix);
                }
            }
            // Without a folder or a name there is no destination, so the source stays where it is
            // and is listed in left.
            if (job.targetFolder.empty() || name.empty()) {
                ++summary.skipped;
                summary.left.push_back(job.source);
                --remaining;
                continue;
            }
            const std::string destination = JoinPath(job.targetFolder, name);
            if (destination == job.source || IsSameFile(destination, job.source)) {
                // Already in place, perhaps under another spelling (a linked folder): moving
                // it onto itself would drop the only copy.
                --remaining;
                // Such a job enters neither a counter nor left, so the summary's counts can add up
                // to less than the number of jobs.
                continue;
            }
            // The result is not examined here: if the folder is still missing, the move itself
            // fails and is counted.
            platform::CreateFolders(job.targetFolder);
            // The insert reports true just for the first job with this folder, so later jobs skip
            // the sweep.
            if (sweptFolders.insert(job.targetFolder).second) RemoveStaleCacheTemporaries(job.targetFolder);
            const std::int64_t destinationTime = GetFileWriteTime(destination);
            const std::int64_t sourceTime = GetFileWriteTime(job.source);
            struct stat st {};
            // lstat makes a link under the destination name count as existing, even a dangling
            // one. Existence is passed on separately, because a write time of 0 also stands for a
            // missing file.
            const bool destinationExists = ::lstat(destination.c_str(), &st) == 0;
            const PeakGc::MoveAction action = PeakGc::ChooseMoveAction(destinationExists, sourceTime, destinationTime);
            {
                // Held until the end of this block, so the claim covers the whole move or delete
                // of the source.
                DeleteAccessResult sourceClaim = registry.TryAcquireForDelete(job.source, kFileDeleteWaitMs);
                if (sourceClaim.status != DeleteAccessStatus::Granted) {
                    ++summary.errors;
                    summary.left.push_back(job.source);
                    --remaining;
                    continue;
                }
                switch (action) {
                    case PeakGc::MoveAction::Drop:
                        // The conditional yields one of the two counters itself, so exactly one of
                        // them goes up.
                        ++(Delete(job.source) ? summary.droppedOlder : summary.errors);
                        break;
                    case PeakGc::MoveAction::Replace: {
                        // Replacing takes away a file that may be in use under the destination
                        // name, so that one is claimed as well.
                        DeleteAccessResult destinationClaim = registry.TryAcquireForDelete(destination, kFileDeleteWaitMs);
                        if (destinationClaim.status != DeleteAccessStatus::Granted) {
                            ++summary.errors;
                        } else {
                            // No sweep is asked for, because the folder was swept before its first
                            // job.
                            ++(Move(job.source, destination, true, false) ? summary.replacedOlder : summary.errors);
                        }
                        break;
                    }
                    case PeakGc::MoveAction::Move:
                        // Nothing was at the destination when it was checked. If a file has
                        // appeared since, the move fails and does not overwrite it.
                        ++(Move(job.source, destination, false, false) ? summary.moved : summary.errors);
                        break;
                }
            }
            if (summary.skipped + summary.errors != failedBefore) summary.left.push_back(job.source);
            --remaining;
            if (progress && throttle.ShouldReport(i + 1)) progress(job.source, i + 1, total);
        }
    } catch (const std::exception& e) {
        Log(kLogError, std::string("PeakFileScanner::MoveThreadMain: exception: ") + e.what());
    } catch (...) {
        Log(kLogError, "PeakFileScanner::MoveThreadMain: unknown exception");
    }
    // remaining drops by one per finished job, so total - remaining is the index of the first
    // undone one: with 5 jobs and 2 remaining, those at 3 and 4 are added to left.
    summary.cancelled = remaining;
    // Jobs a cancel or an exception left undone keep their files where they are.
    for (std::int32_t j = total - remaining; j < total; ++j)
        summary.left.push_back(jobs[static_cast<std::size_t>(j)].source);
    Log(kLogInfo, "PeakFileScanner: move done \xE2\x80\x94 moved=" + std::to_string(summary.moved) +
                      " replacedOlder=" + std::to_string(summary.replacedOlder) +
                      " droppedOlder=" + std::to_string(summary.droppedOlder) +
                      " skipped=" + std::to_string(summary.skipped) + " errors=" + std::to_string(summary.errors) +
                      " cancelled=" + std::to_string(summary.cancelled));
    Complete("MoveThreadMain", onComplete, summary);
    busy_.store(false);
}

bool PeakFileScanner::Delete(const std::string& path) {
    // What counts is that the file is gone, so a name that no longer exists is a success.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return true;
    Log(kLogWarn, "PeakFileScanner::Delete: failed " + path + " (errno=" + std::to_string(errno) + ")");
    return false;
}

bool PeakFileScanner::Move(const std::string& source, const std::string& destination, bool replace, bool sweepStale) {
    // Both calls act in one step: rename replaces an existing destination, while RENAME_NOREPLACE
    // makes the kernel refuse one.
    bool moved = replace ? ::rename(source.c_str(), destination.c_str()) == 0
                         : ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0;
    // Only a move between file systems falls back to copying; other errors are final.
    if (!moved && errno == EXDEV) {
        moved = CopyAcross(source, destination, replace, sweepStale);
        // The source goes last, once the copy is complete under its name. If somebody else has
        // removed it already, the move still counts as done.
        if (moved && ::unlink(source.c_str()) != 0 && errno != ENOENT) {
            // Both copies exist; a second run drops the source, the destination being as new.
            moved = false;
        }
    }
    if (!moved) {
        Log(kLogWarn, "PeakFileScanner::Move: failed " + source + " -> " + destination + " (errno=" + std::to_string(errno) + ")");
    }
    return moved;
}

std::int64_t GetFileWriteTime(const std::string& path) {
    struct stat st {};
    // The time is that of the name itself, not of a link's target. A file that cannot be examined
    // gives 0, the same as a missing one.
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return Nanoseconds(st.st_mtim);
}

std::vector<std::string> ListFixedDrives(const std::string& systemRoot) {
    // Read once for the whole call; the entries returned by MountOf are used only while this table
    // lives.
    const platform::MountTable mounts(systemRoot);
    std::vector<std::string> roots;
    for (std::string& root : platform::ListDriveRoots(mounts)) {
        const platform::MountEntry* mount = mounts.MountOf(root);
        // Drives on removable media are left out; a root for which no mount is found is kept.
        if (mount != nullptr && mounts.Describe(*mount).removable) continue;
        roots.push_back(std::move(root));
    }
    return roots;
}

}  // namespace qrtn
