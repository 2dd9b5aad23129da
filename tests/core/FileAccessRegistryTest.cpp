/*
 * Pins down how readers and deleters share a path through the registry. Readers register tokens by
 * path and kind, while a delete request first asks the veto, then marks the path so that new
 * readers are refused, then waits for the tokens already out. The result carries the outcome, the
 * kinds that blocked it and a guard that owns the mark. Helper threads hold tokens for the waiting
 * cases, and log capture checks the messages. The set of mix paths that feeds the veto is tested
 * on its own at the end.
 */
#include "core/FileAccessRegistry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <limits>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "core/Log.h"
#include "core/MixPathSet.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using Clock = std::chrono::steady_clock;
using Kinds = std::vector<FileAccessKind>;

// Gives -1 when the registry has no entry for the path, so that a missing entry is not mistaken
// for a count of zero.
int Count(const FileAccessRegistry& registry, const std::string& path, FileAccessKind kind) {
    const auto state = registry.Inspect(path);
    return state ? state->kindCounts[static_cast<int>(kind)] : -1;
}

// False covers both an unmarked path and one without an entry. Tests that care about the
// difference call Inspect themselves.
bool Pending(const FileAccessRegistry& registry, const std::string& path) {
    const auto state = registry.Inspect(path);
    return state && state->deletePending;
}

// The cast cuts off fractions, so 29.9 ms reads as 29. A wait that ended too early can therefore
// never pass a lower bound through rounding.
long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A reader on its own thread that holds a token until it is told to let go.
class ReaderThread {
public:
    // Returns only after the thread has tried to get its token, so a test can rely on the file
    // being held from the next line on. The largest duration stands for holding until LetGo; any
    // other value is slept through. The registry is taken by reference and must outlive the
    // reader.
    ReaderThread(FileAccessRegistry& registry, std::string path, FileAccessKind kind,
                 std::chrono::milliseconds holdFor = std::chrono::milliseconds::max())
        : thread_([this, &registry, path, kind, holdFor] {
              FileAccessToken token = registry.Acquire(path, kind);
              // Written before the latch is counted down and read only after the constructor has
              // waited on it, which is why a plain bool is enough.
              live_ = token.IsLive();
              holding_.count_down();
              if (holdFor == std::chrono::milliseconds::max())
                  letGo_.acquire();
              else
                  std::this_thread::sleep_for(holdFor);
          }) {
        holding_.wait();
    }
    ~ReaderThread() {
        // Must precede the join, because a reader without a time limit would otherwise wait on the
        // semaphore forever. A reader with a limit still sleeps out its time before the join
        // returns.
        LetGo();
        thread_.join();
    }
    bool Live() const { return live_; }
    void LetGo() {
        // A binary semaphore may not be released above one, so a second call, such as the
        // destructor's after an explicit LetGo, has to do nothing. The flag is not atomic: calls
        // from different threads must be ordered by a join or the like.
        if (!released_) letGo_.release();
        released_ = true;
    }

private:
    std::latch holding_{1};
    std::binary_semaphore letGo_{0};
    bool live_ = false;
    bool released_ = false;
    // Declared last because members are initialised in order of declaration. The thread starts at
    // once and uses the latch, the semaphore and the flags, which must exist by then.
    std::thread thread_;
};

class FileAccessRegistryTest : public test::TempHomeTest {
protected:
    std::string LogText() { return log.Text(); }
    test::LogCapture log{1};
    // Each test gets a fresh registry with its fixture, so entries and marks do not carry over and
    // the process-wide instance is left alone.
    FileAccessRegistry registry;
};

TEST_F(FileAccessRegistryTest, AcquireRefusesEmptyPathsAndBadKindsWithoutCreatingState) {
    // The bad kinds are the Count value itself, a negative number and a number beyond the list.
    // Each would otherwise index outside the per-kind counters.
    const std::pair<std::string, FileAccessKind> refused[] = {
        {"", FileAccessKind::Streaming},
        {"/m/a.mp3", FileAccessKind::Count},
        {"/m/b.mp3", static_cast<FileAccessKind>(-1)},
        {"/m/c.mp3", static_cast<FileAccessKind>(12)},
    };
    for (const auto& [path, kind] : refused) {
        const FileAccessToken token = registry.Acquire(path, kind);
        EXPECT_FALSE(token.IsLive()) << path;
        EXPECT_EQ(token.Kind(), FileAccessKind::Empty);
        // Refused input must leave no entry behind, otherwise stray calls would make the registry
        // grow.
        EXPECT_FALSE(registry.Inspect(path).has_value()) << path;
    }
}

TEST_F(FileAccessRegistryTest, TokensCountByKindAndReleaseExactlyOnce) {
    const std::string path = "/m/track.mp3";
    FileAccessToken analysis = registry.Acquire(path, FileAccessKind::Analysis);
    FileAccessToken streaming = registry.Acquire(path, FileAccessKind::Streaming);
    ASSERT_TRUE(analysis && streaming);
    EXPECT_EQ(registry.Inspect(path)->tokenCount, 2);
    EXPECT_EQ(Count(registry, path, FileAccessKind::Analysis), 1);
    EXPECT_EQ(Count(registry, path, FileAccessKind::Streaming), 1);

    analysis.Release();
    // The second call must do nothing. If it dropped a count again, the total checked below would
    // be 0 instead of 1 although the streaming token is still live.
    analysis.Release();
    FileAccessToken& alias = streaming;
    // An assignment that released its target without checking for itself would drop the
    // registration here and leave the total at 0.
    streaming = std::move(alias);  // moving into itself keeps the registration
    EXPECT_TRUE(streaming.IsLive());
    EXPECT_EQ(registry.Inspect(path)->tokenCount, 1);

    // Moving hands the registration over without a new acquire or drop, so the total stays 1 and
    // only the new object may release it.
    FileAccessToken moved(std::move(streaming));
    EXPECT_FALSE(streaming.IsLive());
    EXPECT_EQ(registry.Inspect(path)->tokenCount, 1);
    moved.Release();
    const auto state = registry.Inspect(path);
    EXPECT_EQ(state->tokenCount, 0);
    EXPECT_EQ(state->kindCounts, (std::array<int, kFileAccessKindCount>{}));
}

TEST_F(FileAccessRegistryTest, MovingOntoALiveTokenReleasesItsPathFirst) {
    FileAccessToken a = registry.Acquire("/m/a.mp3", FileAccessKind::Analysis);
    FileAccessToken b = registry.Acquire("/m/b.mp3", FileAccessKind::Streaming);
    // The token for b.mp3 has to be released before it is overwritten. Otherwise nobody could give
    // it back, and b.mp3 would look busy to each later delete.
    b = std::move(a);
    EXPECT_FALSE(a.IsLive());
    EXPECT_EQ(a.Kind(), FileAccessKind::Empty);
    EXPECT_TRUE(b.IsLive());
    EXPECT_EQ(b.Path(), "/m/a.mp3");
    EXPECT_EQ(b.Kind(), FileAccessKind::Analysis);
    EXPECT_EQ(registry.Inspect("/m/b.mp3")->tokenCount, 0);
    EXPECT_EQ(registry.Inspect("/m/a.mp3")->tokenCount, 1);
}

TEST_F(FileAccessRegistryTest, GrantedAtOnceAndReadersAreRefusedUntilTheMarkIsCleared) {
    const std::string path = "/m/idle.mp3";
    const auto start = Clock::now();
    // The time-out of ten seconds is twice the limit checked below, so a request that slept out
    // its time on an idle path would fail the check.
    DeleteAccessResult result = registry.TryAcquireForDelete(path, 10'000);
    EXPECT_LT(MsSince(start), 5'000) << "an idle path must not wait";
    EXPECT_EQ(result.status, DeleteAccessStatus::Granted);
    EXPECT_TRUE(result.blockingKinds.empty());
    // No reader holds the path, so it is the mark alone that refuses this one. Marks are per path,
    // as the next check shows.
    EXPECT_FALSE(registry.Acquire(path, FileAccessKind::Streaming).IsLive());
    EXPECT_TRUE(registry.Acquire("/m/other.mp3", FileAccessKind::Streaming).IsLive());

    registry.ClearDeletePending(path);
    EXPECT_TRUE(registry.Acquire(path, FileAccessKind::Streaming).IsLive());
    // An empty path is granted because there is nothing to wait for, and it gets neither a mark
    // nor an entry.
    EXPECT_EQ(registry.TryAcquireForDelete("", 10'000).status, DeleteAccessStatus::Granted);
    EXPECT_FALSE(registry.Inspect("").has_value());
}

TEST_F(FileAccessRegistryTest, TheResultsGuardClearsOnlyTheMarkItSet) {
    const std::string path = "/m/guarded.mp3";
    {
        const DeleteAccessResult claim = registry.TryAcquireForDelete(path, 0);
        // The named result keeps the guard, and with it the mark, alive until the closing brace. A
        // discarded result would clear the mark at the end of its statement.
        ASSERT_TRUE(claim.guard.IsActive());
        EXPECT_TRUE(Pending(registry, path));
    }
    EXPECT_FALSE(Pending(registry, path)) << "a claim going out of scope clears its mark";

    // After an explicit clear and a newer claim, the old guard must leave the new mark alone.
    DeleteAccessResult first = registry.TryAcquireForDelete(path, 0);
    registry.ClearDeletePending(path);
    DeleteAccessResult second = registry.TryAcquireForDelete(path, 0);
    // The mark now belongs to the second claim. Clearing by path alone would remove it and let
    // readers in while the second claim still counts on them being kept out.
    first.guard.Clear();
    EXPECT_TRUE(Pending(registry, path));

    // A nested request does not own the mark either.
    DeleteAccessResult nested = registry.TryAcquireForDelete(path, 0);
    EXPECT_EQ(nested.status, DeleteAccessStatus::Granted);
    EXPECT_FALSE(nested.guard.IsActive());
    // Assigning an empty result discards the nested one together with its inactive guard, which
    // must not touch the mark of the outer claim.
    nested = DeleteAccessResult{};
    EXPECT_TRUE(Pending(registry, path));

    // Ownership of the mark moves with the guard. The source turns inactive, so its later
    // destruction does not clear anything.
    DeletePendingGuard moved = std::move(second.guard);
    EXPECT_FALSE(second.guard.IsActive());
    moved.Clear();
    EXPECT_FALSE(Pending(registry, path));
    EXPECT_NE(LogText().find("FileAccessRegistry::TryAcquireForDelete: nested call detected for " + path +
                             " — skipping cancel handlers (recursion guard)\r\n"),
              std::string::npos);
}

TEST_F(FileAccessRegistryTest, BusyAfterTheTimeOutWhileAReaderThreadHoldsTheFile) {
    const std::string path = "/m/playing.mp3";
    ReaderThread reader(registry, path, FileAccessKind::Streaming);
    ASSERT_TRUE(reader.Live());

    const auto start = Clock::now();
    // Without an explicit time-out the default applies, and the lower bound below ties it to
    // kFileDeleteWaitMs.
    DeleteAccessResult result = registry.TryAcquireForDelete(path);
    EXPECT_GE(MsSince(start), kFileDeleteWaitMs);
    EXPECT_EQ(result.status, DeleteAccessStatus::Busy);
    EXPECT_EQ(result.blockingKinds, Kinds{FileAccessKind::Streaming});
    EXPECT_TRUE(Pending(registry, path)) << "Busy leaves the mark for the caller to clear";
    // The time-out does not lift the mark: new readers stay refused until the caller clears it.
    EXPECT_FALSE(registry.Acquire(path, FileAccessKind::Analysis).IsLive());

    registry.ClearDeletePending(path);
    EXPECT_FALSE(Pending(registry, path));
    EXPECT_NE(LogText().find("WARN  | FileAccessRegistry::TryAcquireForDelete timeout for " + path +
                             " (1 holder(s) still active)\r\n"),
              std::string::npos);
}

TEST_F(FileAccessRegistryTest, BusyNamesEveryHoldingKindInAscendingOrder) {
    const std::string path = "/m/busy.flac";
    ReaderThread analysis(registry, path, FileAccessKind::Analysis);
    ReaderThread fingerprint(registry, path, FileAccessKind::SourceFingerprint);
    // Each constructor waits for its token, so the tokens are taken in the order Analysis,
    // SourceFingerprint, Streaming. The expected list starts with Streaming, which shows that the
    // kinds are sorted and not listed by arrival.
    ReaderThread streaming(registry, path, FileAccessKind::Streaming);

    const auto start = Clock::now();
    const DeleteAccessResult result = registry.TryAcquireForDelete(path, 30);
    EXPECT_GE(MsSince(start), 30);
    EXPECT_EQ(result.status, DeleteAccessStatus::Busy);
    EXPECT_EQ(result.blockingKinds, (Kinds{FileAccessKind::Streaming, FileAccessKind::Analysis,
                                           FileAccessKind::SourceFingerprint}));
    // A time-out of zero or below tests once, whatever its size.
    EXPECT_EQ(registry.TryAcquireForDelete("/m/zero.mp3", 0).status, DeleteAccessStatus::Granted);
    // The smallest 64-bit value would overflow if it were converted from milliseconds to
    // nanoseconds for a deadline, so it must be handled before any such arithmetic.
    for (const std::int64_t timeout : {std::int64_t{-1}, std::numeric_limits<std::int64_t>::min()}) {
        EXPECT_EQ(registry.TryAcquireForDelete("/m/neg" + std::to_string(timeout), timeout).status,
                  DeleteAccessStatus::Granted);
        // The previous busy request left its mark. Without clearing it, the next one would count
        // as nested instead of being a fresh request.
        registry.ClearDeletePending(path);
        const auto again = Clock::now();
        EXPECT_EQ(registry.TryAcquireForDelete(path, timeout).status, DeleteAccessStatus::Busy);
        EXPECT_LT(MsSince(again), 10'000);
    }
}

TEST_F(FileAccessRegistryTest, GrantedAsSoonAsTheLastReaderLetsGo) {
    const std::string path = "/m/analysing.mp3";
    ReaderThread first(registry, path, FileAccessKind::Analysis, std::chrono::milliseconds(50));
    ReaderThread second(registry, path, FileAccessKind::Streaming, std::chrono::milliseconds(100));

    const auto start = Clock::now();
    // The readers let go after about 50 and 100 ms. A wait that ended at the first release would
    // take about 50 ms and miss the lower bound of 80, which leaves some slack for the time
    // between the second token and the start of the clock.
    const DeleteAccessResult result = registry.TryAcquireForDelete(path, 20'000);
    const long long waited = MsSince(start);
    EXPECT_EQ(result.status, DeleteAccessStatus::Granted);
    EXPECT_TRUE(result.blockingKinds.empty());
    EXPECT_GE(waited, 80) << "both readers must have let go";
    EXPECT_LT(waited, 10'000) << "the wait must end at the release, not at the time-out";
    EXPECT_EQ(registry.Inspect(path)->tokenCount, 0);
}

TEST_F(FileAccessRegistryTest, VetoedPathsAreNeitherMarkedNorWaitedFor) {
    MixPathSet mix;
    // The first track is published with a backslash and asked for with a slash, so the veto works
    // only if the set evens out separators.
    const std::vector<std::string> tracks = {"/m/Set\\In Mix.mp3", "/m/second.flac"};
    mix.Publish(tracks);
    registry.SetDeleteVeto([&mix](std::string_view path) { return mix.Contains(path); });

    // A reader holds the file on purpose: without the veto the request would wait for it up to 20
    // seconds. The quick return shows that the veto is decided before any waiting.
    ReaderThread reader(registry, "/m/Set/In Mix.mp3", FileAccessKind::Streaming);
    const auto start = Clock::now();
    const DeleteAccessResult result = registry.TryAcquireForDelete("/m/Set/In Mix.mp3", 20'000);
    EXPECT_LT(MsSince(start), 10'000);
    EXPECT_EQ(result.status, DeleteAccessStatus::Vetoed);
    EXPECT_EQ(result.blockingKinds, Kinds{FileAccessKind::InOpenMix});
    EXPECT_FALSE(result.guard.IsActive());
    EXPECT_FALSE(Pending(registry, "/m/Set/In Mix.mp3"));

    // Linux names differ by case: another file, not vetoed.
    EXPECT_EQ(registry.TryAcquireForDelete("/m/SECOND.flac", 0).status, DeleteAccessStatus::Granted);
    // Publishing replaces the whole set, so an empty list lifts the veto from the path that is
    // tried next.
    mix.Publish({});
    EXPECT_EQ(registry.TryAcquireForDelete("/m/second.flac", 0).status, DeleteAccessStatus::Granted);
    // The registry belongs to the fixture and outlives the local mix, so the veto that refers to
    // mix is removed before mix is destroyed.
    registry.SetDeleteVeto(nullptr);
}

TEST_F(FileAccessRegistryTest, KeysAreExactBytes) {
    // The claim stays in scope, so its mark holds for all the lines below. Only the last one uses
    // the same bytes and is refused; a change of case or separator makes another key, unlike in
    // the mix set, which treats both separators alike.
    const DeleteAccessResult claim = registry.TryAcquireForDelete("D:\\a.mp3", 0);
    ASSERT_EQ(claim.status, DeleteAccessStatus::Granted);
    EXPECT_TRUE(registry.Acquire("d:\\A.MP3", FileAccessKind::Analysis).IsLive());
    EXPECT_TRUE(registry.Acquire("D:/a.mp3", FileAccessKind::Analysis).IsLive());
    EXPECT_FALSE(registry.Acquire("D:\\a.mp3", FileAccessKind::Analysis).IsLive());
}

TEST_F(FileAccessRegistryTest, UnbalancedDropsAreLoggedAndNotCorrected) {
    // Dropping a token on a path without an entry only logs a warning and must not create the
    // entry.
    registry.DropToken("/m/never.mp3", FileAccessKind::Streaming);
    EXPECT_FALSE(registry.Inspect("/m/never.mp3").has_value());
    { registry.Acquire("/m/once.mp3", FileAccessKind::Analysis); }
    // The token was already given back at the end of the block above, so this drop is one too
    // many. The total goes from 0 to -1 and stays there as evidence, while the count for the kind
    // stays at 0.
    registry.DropToken("/m/once.mp3", FileAccessKind::Analysis);
    EXPECT_EQ(registry.Inspect("/m/once.mp3")->tokenCount, -1);
    EXPECT_EQ(Count(registry, "/m/once.mp3", FileAccessKind::Analysis), 0);
    const std::string log = LogText();
    EXPECT_NE(log.find("WARN  | FileAccessRegistry::DropToken: state missing for /m/never.mp3\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ERROR | FileAccessRegistry::DropToken: tokenCount went negative for /m/once.mp3\r\n"),
              std::string::npos);
}

// Several paths in one request: every mark is set before the first wait, so a reader of a
// later path gets no new token while an earlier one is awaited, and one deadline serves all.
TEST_F(FileAccessRegistryTest, SeveralPathsAreMarkedFirstAndShareOneDeadline) {
    MixPathSet mix;
    const std::vector<std::string> mixTracks = {"/m/in mix.wav"};
    mix.Publish(mixTracks);
    registry.SetDeleteVeto([&mix](std::string_view path) { return mix.Contains(path); });

    // The first path's reader lets go only once the last path is marked: with a wait per path
    // before the next mark it would still hold the file when its time ran out.
    const std::vector<std::string> paths = {"/m/held.wav", "/m/in mix.wav", "", "/m/free.wav", "/m/free.wav"};
    // The third path is the empty one and the fifth repeats the fourth, so one call covers a held,
    // a vetoed, an empty, a free and a repeated path, with results in the same order.
    ReaderThread held(registry, paths[0], FileAccessKind::Analysis);
    std::thread releaser([&] {
        while (!Pending(registry, "/m/free.wav")) std::this_thread::yield();
        held.LetGo();
    });
    const std::uint64_t expired = registry.ExpiredDeleteWaits();
    std::vector<DeleteAccessResult> results = registry.TryAcquireManyForDelete(paths, 60'000);
    // The join ends the thread's use of the reader and orders its LetGo before the one in the
    // reader's destructor.
    releaser.join();
    ASSERT_EQ(results.size(), paths.size());
    EXPECT_EQ(results[0].status, DeleteAccessStatus::Granted);
    EXPECT_TRUE(results[0].guard.IsActive());
    EXPECT_EQ(results[1].status, DeleteAccessStatus::Vetoed);
    EXPECT_FALSE(Pending(registry, "/m/in mix.wav"));
    EXPECT_EQ(results[2].status, DeleteAccessStatus::Granted);  // an empty path: nothing to mark
    EXPECT_TRUE(results[3].guard.IsActive());
    EXPECT_FALSE(results[4].guard.IsActive()) << "a repeated path is a nested request";
    // The wait ended by a release, so the counter of expired waits must not have moved.
    EXPECT_EQ(registry.ExpiredDeleteWaits(), expired);
    // Destroying the results runs their guards, which clears the marks on the two granted paths
    // without a call by the test.
    results.clear();
    EXPECT_FALSE(Pending(registry, "/m/held.wav"));
    EXPECT_FALSE(Pending(registry, "/m/free.wav"));

    // Twenty busy files: one deadline runs out, not twenty; the marks stay for the caller.
    std::vector<std::string> busy;
    std::vector<std::unique_ptr<ReaderThread>> readers;
    for (int i = 0; i < 20; ++i) {
        busy.push_back("/m/busy" + std::to_string(i) + ".wav");
        readers.push_back(std::make_unique<ReaderThread>(registry, busy.back(), FileAccessKind::Streaming));
    }
    results = registry.TryAcquireManyForDelete(busy, 50);
    // The counter goes up once for the whole request of twenty files. Separate waits of 50 ms
    // would have raised it by twenty.
    EXPECT_EQ(registry.ExpiredDeleteWaits(), expired + 1);
    for (std::size_t i = 0; i < busy.size(); ++i) {
        EXPECT_EQ(results[i].status, DeleteAccessStatus::Busy) << busy[i];
        EXPECT_EQ(results[i].blockingKinds, Kinds{FileAccessKind::Streaming});
        EXPECT_TRUE(Pending(registry, busy[i]));
    }
    // Although there is one shared wait, each busy path gets a log line of its own.
    EXPECT_EQ(test::CountOf(LogText(), "TryAcquireForDelete timeout for /m/busy"), 20);
    registry.SetDeleteVeto(nullptr);
}

// A path with a line break cannot forge a line of the log.
TEST_F(FileAccessRegistryTest, PathsInLogLinesAreEscaped) {
    const std::string path = "/m/x\n[2026] ERROR | forged.wav";
    ReaderThread reader(registry, path, FileAccessKind::Streaming);
    registry.TryAcquireForDelete(path, 1);
    // Only the line break is replaced, by the four characters of its hex escape. The rest of the
    // path stays readable and the message remains a single line.
    EXPECT_NE(LogText().find("timeout for /m/x\\x0A[2026] ERROR | forged.wav (1 holder(s) still active)\r\n"),
              std::string::npos);
}

TEST(MixPathSet, ContainsExactPathsAfterSeparatorNormalisation) {
    MixPathSet set;
    EXPECT_FALSE(set.Contains("/m/a.mp3"));
    const std::vector<std::string> paths = {"/m/a.mp3", "C:\\Music\\b.flac", ""};
    set.Publish(paths);
    // Three paths were published but the empty one is not stored, which is also why asking for an
    // empty path gives false.
    EXPECT_EQ(set.Size(), 2u);
    // Separators are evened out on both sides: a stored slash matches an asked backslash and the
    // other way round. Case and a trailing space still tell paths apart.
    const std::pair<const char*, bool> cases[] = {
        {"/m/a.mp3", true},          {"\\m\\a.mp3", true},  {"C:/Music/b.flac", true},
        {"c:/music/b.flac", false},  {"/m/A.mp3", false},   {"", false},
        {"/m/a.mp3 ", false},
    };
    for (const auto& [path, in] : cases) EXPECT_EQ(set.Contains(path), in) << path;
    set.Publish({});
    EXPECT_FALSE(set.Contains("/m/a.mp3"));
}

}  // namespace
}  // namespace qrtn
