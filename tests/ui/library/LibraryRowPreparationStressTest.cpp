// The row-preparation thread under load: two panels submit folder views and header resorts as
// fast as they can while the thread builds; each takes only lists of its own newest request,
// never an older one after a newer, and always whole and sorted. Runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ui/library/LibraryRowPreparation.h"

namespace qrtn {
namespace {

std::shared_ptr<const std::vector<DbTrack>> Tracks(int owner, std::uint64_t token, int count, std::mt19937& random) {
    auto tracks = std::make_shared<std::vector<DbTrack>>();
    for (int i = 0; i < count; ++i) {
        DbTrack track;
        track.filePath = "/o" + std::to_string(owner) + "/t" + std::to_string(token) + "/" + std::to_string(i) + ".wav";
        track.bpm = static_cast<double>(random() % 200);
        track.artist = std::string(1, static_cast<char>('a' + random() % 26));
        track.key = std::to_string(1 + random() % 12) + (random() % 2 ? "A" : "B");
        tracks->push_back(std::move(track));
    }
    return tracks;
}

void CheckSorted(const std::vector<TrackSortKeys>& keys, int column, bool ascending) {
    for (std::size_t i = 1; i < keys.size(); ++i)
        ASSERT_FALSE(SortKeysLess(keys[i], keys[i - 1], column, ascending)) << "at " << i;
}

TEST(LibraryRowPreparationStress, EachPanelTakesOnlyItsNewestWholeList) {
    LibraryRowPreparer preparer;
    std::mt19937 random(7);
    int owners[2] = {0, 1};
    std::uint64_t nextToken = 1;
    std::uint64_t newest[2] = {0, 0};
    std::uint64_t lastTaken[2] = {0, 0};
    std::vector<TrackSortKeys> shown[2];
    int taken = 0;

    auto take = [&](int o) {
        std::optional<RowPrepOutput> out = preparer.Take(&owners[o]);
        if (!out) return;
        ASSERT_GT(out->token, lastTaken[o]);
        ASSERT_LE(out->token, newest[o]);
        lastTaken[o] = out->token;
        ++taken;
        if (out->resort) {
            ASSERT_EQ(out->order.size(), out->keys.size());
        } else {
            ASSERT_EQ(out->rows.size(), out->keys.size());
            const std::string prefix = "/o" + std::to_string(o) + "/t" + std::to_string(out->token) + "/";
            for (const DbTrack& row : out->rows) ASSERT_EQ(row.filePath.rfind(prefix, 0), 0u) << row.filePath;
        }
        CheckSorted(out->keys, out->sortColumn, out->ascending);
        shown[o] = std::move(out->keys);
    };

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < end) {
        const int o = static_cast<int>(random() % 2);
        RowPrepInput input;
        input.token = nextToken++;
        input.sortColumn = static_cast<int>(random() % 4);
        input.ascending = random() % 2 == 0;
        if (random() % 3 == 0 && !shown[o].empty()) {
            input.resortKeys = std::make_shared<const std::vector<TrackSortKeys>>(shown[o]);
        } else {
            input.key.isFolderView = false;
            input.tracks = Tracks(o, input.token, 1 + static_cast<int>(random() % 400), random);
        }
        newest[o] = input.token;
        preparer.Submit(&owners[o], std::move(input));
        if (random() % 2) std::this_thread::yield();
        take(0);
        take(1);
        if (HasFatalFailure()) return;
    }
    // The newest request of each panel arrives in the end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((lastTaken[0] != newest[0] || lastTaken[1] != newest[1]) && std::chrono::steady_clock::now() < deadline) {
        take(0);
        take(1);
        if (HasFatalFailure()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(lastTaken[0], newest[0]);
    EXPECT_EQ(lastTaken[1], newest[1]);
    EXPECT_GT(taken, 2);
}

// Rows lent to a resort are read while the panel may cancel it and hand the rows over to be
// freed: they are freed only after the resort stopped, and an answer taken carries the rows
// copied in the new order beside their keys.
TEST(LibraryRowPreparationStress, LentRowsOutliveTheResortReadingThem) {
    LibraryRowPreparer preparer;
    std::mt19937 random(5);
    int owner = 0;
    for (int round = 0; round < 40; ++round) {
        std::vector<DbTrack> rows = *Tracks(0, static_cast<std::uint64_t>(round), 2000, random);
        RowPrepInput input;
        input.token = static_cast<std::uint64_t>(round + 1);
        input.sortColumn = kColBpm;
        input.resortKeys = std::make_shared<const std::vector<TrackSortKeys>>(MakeTrackSortKeys(rows));
        input.resortRows = rows;
        preparer.Submit(&owner, std::move(input));
        if (round % 3) std::this_thread::sleep_for(std::chrono::microseconds(150 * (round % 7)));
        if (round % 4 != 0) {
            preparer.Forget(&owner);
            preparer.Discard(std::move(rows), nullptr);
            EXPECT_FALSE(preparer.Take(&owner).has_value());
            continue;
        }
        std::optional<RowPrepOutput> out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(out = preparer.Take(&owner)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(out.has_value());
        ASSERT_EQ(out->rows.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            ASSERT_EQ(out->rows[i].filePath, rows[out->order[i]].filePath);
            ASSERT_EQ(out->rows[i].bpm, out->keys[i].bpm);
        }
        CheckSorted(out->keys, kColBpm, true);
    }
}

// A panel going away while its list is built, a replaced list freed meanwhile, and the shutdown
// joining the thread with work queued: nothing of the forgotten panel is delivered, and after the shutdown a request is built
// at once on the caller's thread.
TEST(LibraryRowPreparationStress, ForgetAndShutdownWhileBuilding) {
    std::mt19937 random(11);
    for (int round = 0; round < 30; ++round) {
        LibraryRowPreparer preparer;
        int owners[2] = {0, 1};
        for (int o = 0; o < 2; ++o) {
            RowPrepInput input;
            input.token = static_cast<std::uint64_t>(round * 2 + o + 1);
            input.tracks = Tracks(o, input.token, 1000, random);
            input.sortColumn = kColArtist;
            preparer.Submit(&owners[o], std::move(input));
        }
        // A replaced list freed on the thread while it builds.
        preparer.Discard(std::vector<DbTrack>(*Tracks(1, 0, 500, random)),
                         std::make_shared<const std::vector<TrackSortKeys>>(MakeTrackSortKeys(*Tracks(1, 0, 50, random))));
        preparer.Forget(&owners[0]);
        if (round % 2) std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
        EXPECT_FALSE(preparer.Take(&owners[0]).has_value());
        preparer.Shutdown();
        EXPECT_FALSE(preparer.Take(&owners[0]).has_value());
        preparer.Discard(std::vector<DbTrack>(*Tracks(1, 0, 5, random)), nullptr);  // freed at once
        RowPrepInput late;
        late.token = 1000;
        late.tracks = Tracks(1, 1000, 3, random);
        preparer.Submit(&owners[1], std::move(late));
        std::optional<RowPrepOutput> out = preparer.Take(&owners[1]);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(out->token, 1000u);
        EXPECT_EQ(out->rows.size(), 3u);
        // Reopened, it builds on its thread again.
        preparer.Reopen();
        RowPrepInput again;
        again.token = 1001;
        again.tracks = Tracks(1, 1001, 4, random);
        preparer.Submit(&owners[1], std::move(again));
        std::optional<RowPrepOutput> built;
        for (int i = 0; i < 2000 && !built; ++i) {
            built = preparer.Take(&owners[1]);
            if (!built) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(built.has_value());
        EXPECT_EQ(built->rows.size(), 4u);
        preparer.Shutdown();
    }
}

}  // namespace
}  // namespace qrtn
