// The description of a library drag, the drop zones of the panels and the track payload bytes.
#include "ui/library/LibraryDrag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace qrtn {
namespace {

DragTrackInfo Track(const std::string& name, const std::string& key = "8A", float bpm = 174.0f) {
    return DragTrackInfo{"/music/" + name + ".flac", "Artist - " + name, key, bpm};
}

struct Published {
    bool track, tracks, chain;
};

Published Flags() {
    const LibraryDragState& s = LibraryDragState::Instance();
    return {s.HasTrack(), s.HasTracks(), s.HasChain()};
}

TEST(LibraryDragState, EachPublicationReplacesTheOtherKinds) {
    LibraryDragState& state = LibraryDragState::Instance();
    EXPECT_EQ(&state, &LibraryDragState::Instance());
    const DragChainInfo chain{42, "Warm-up", {Track("a"), Track("b")}};
    const struct {
        const char* what;
        std::function<void()> publish;
        Published flags;
        std::vector<DragTrackInfo> list;  // GetTracks
        DragTrackInfo single;             // GetTrack
    } cases[] = {
        {"one track", [] { LibraryDragState::Instance().SetTrack(Track("x")); }, {true, false, false}, {}, Track("x")},
        {"two tracks", [] { LibraryDragState::Instance().SetTracks({Track("x"), Track("y")}); }, {true, true, false},
         {Track("x"), Track("y")}, Track("x")},
        // A list of one is a single-track drag; an empty list publishes nothing.
        {"list of one", [] { LibraryDragState::Instance().SetTracks({Track("z")}); }, {true, false, false}, {},
         Track("z")},
        {"empty list", [] { LibraryDragState::Instance().SetTracks({}); }, {false, false, false}, {}, {}},
        {"chain", [&] { LibraryDragState::Instance().SetChain(chain); }, {false, false, true}, {}, {}},
        {"cleared", [] { LibraryDragState::Instance().Clear(); }, {false, false, false}, {}, {}},
    };
    // Every publication after every other one: nothing of the one before shows through.
    for (const auto& before : cases) {
        for (const auto& c : cases) {
            state.SetChain(chain);
            state.SetTracks({Track("p"), Track("q"), Track("r")});
            before.publish();
            c.publish();
            const Published f = Flags();
            EXPECT_EQ(f.track, c.flags.track) << before.what << " then " << c.what;
            EXPECT_EQ(f.tracks, c.flags.tracks) << before.what << " then " << c.what;
            EXPECT_EQ(f.chain, c.flags.chain) << before.what << " then " << c.what;

            // A kind not published leaves the output as it was.
            const DragTrackInfo sentinel = Track("sentinel");
            DragTrackInfo one = sentinel;
            EXPECT_EQ(state.GetTrack(one), c.flags.track);
            EXPECT_EQ(one, c.flags.track ? c.single : sentinel) << before.what << " then " << c.what;
            std::vector<DragTrackInfo> list{sentinel};
            EXPECT_EQ(state.GetTracks(list), c.flags.tracks);
            EXPECT_EQ(list, c.flags.tracks ? c.list : std::vector<DragTrackInfo>{sentinel});
            DragChainInfo got{7, "sentinel", {}};
            EXPECT_EQ(state.GetChain(got), c.flags.chain);
            EXPECT_EQ(got, (c.flags.chain ? chain : DragChainInfo{7, "sentinel", {}}));
        }
    }
    state.Clear();
}

class DropZones : public ::testing::Test {
protected:
    // Frames far from those of other tests: the registry lives for the whole process.
    static constexpr int F = 1000;
    DropZoneRegistry& zones = DropZoneRegistry::Instance();
    ImVec2 min{-1.0f, -1.0f};
    ImVec2 max{-1.0f, -1.0f};
};

TEST_F(DropZones, ARectangleCountsInItsFrameAndTheNextOnly) {
    zones.SetRect(DropZoneRegistry::kPlaylistSlot, ImVec2(0, 0), ImVec2(300, 800), F);
    const struct {
        int frame;
        bool live;
    } cases[] = {{F, true}, {F + 1, true}, {F + 2, false}, {F - 1, false}, {std::numeric_limits<int>::min(), false},
                 {std::numeric_limits<int>::max(), false}};
    for (const auto& c : cases) {
        min = max = ImVec2(-1, -1);
        EXPECT_EQ(zones.GetRect(c.frame, min, max), c.live) << c.frame;
        if (c.live) {
            EXPECT_EQ(min.x, 0.0f);
            EXPECT_EQ(max.y, 800.0f);
        } else {
            EXPECT_EQ(min.x, -1.0f) << "untouched";
            EXPECT_EQ(max.y, -1.0f) << "untouched";
        }
    }
    // Nothing live: clamping leaves the rectangle alone.
    ImVec2 lo(5000, 5000);
    ImVec2 hi(6000, 6000);
    zones.ClampRect(F + 5, lo, hi);
    EXPECT_EQ(lo.x, 5000.0f);
    EXPECT_EQ(hi.y, 6000.0f);
}

TEST_F(DropZones, BothSlotsGiveTheirEnclosingRectangleEvenApart) {
    const int f = F + 100;
    zones.SetRect(DropZoneRegistry::kPlaylistSlot, ImVec2(1500, 100), ImVec2(1900, 1000), f);
    zones.SetRect(DropZoneRegistry::kLibrarySlot, ImVec2(0, 300), ImVec2(600, 700), f + 1);
    const auto union_ = [&](int frame) {
        min = max = ImVec2(-1, -1);
        EXPECT_TRUE(zones.GetRect(frame, min, max));
        return std::vector<float>{min.x, min.y, max.x, max.y};
    };
    EXPECT_EQ(union_(f + 1), (std::vector<float>{0, 100, 1900, 1000}));
    // The playlist's is stale a frame later; the library's alone remains.
    EXPECT_EQ(union_(f + 2), (std::vector<float>{0, 300, 600, 700}));

    // Slots other than 0 and 1, and rectangles that are not, change nothing.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    zones.SetRect(2, ImVec2(-5000, -5000), ImVec2(5000, 5000), f + 1);
    zones.SetRect(-1, ImVec2(-5000, -5000), ImVec2(5000, 5000), f + 1);
    zones.SetRect(DropZoneRegistry::kLibrarySlot, ImVec2(nan, 0), ImVec2(10, 10), f + 1);
    zones.SetRect(DropZoneRegistry::kLibrarySlot, ImVec2(0, 0), ImVec2(inf, 10), f + 1);
    zones.SetRect(DropZoneRegistry::kLibrarySlot, ImVec2(50, 0), ImVec2(10, 10), f + 1);
    EXPECT_EQ(union_(f + 1), (std::vector<float>{0, 100, 1900, 1000}));
}

TEST_F(DropZones, ClampMovesInsideAndShrinksToTheUnion) {
    const int f = F + 200;
    zones.SetRect(DropZoneRegistry::kPlaylistSlot, ImVec2(100, 50), ImVec2(500, 450), f);
    zones.SetRect(DropZoneRegistry::kLibrarySlot, ImVec2(100, 50), ImVec2(500, 450), f - 10);
    const struct {
        ImVec2 lo, hi, wantLo, wantHi;
    } cases[] = {
        {{200, 100}, {300, 200}, {200, 100}, {300, 200}},    // inside: unchanged
        {{50, 100}, {150, 200}, {100, 100}, {200, 200}},     // left of it
        {{450, 400}, {550, 500}, {400, 350}, {500, 450}},    // beyond the bottom right
        {{200, -300}, {300, 700}, {200, 50}, {300, 450}},    // taller: the union's height, at its top
        {{-900, 200}, {900, 260}, {100, 200}, {500, 260}},   // wider: the union's width
        {{800, 900}, {1000, 1500}, {300, 50}, {500, 450}},   // far away and taller
    };
    for (const auto& c : cases) {
        ImVec2 lo = c.lo;
        ImVec2 hi = c.hi;
        zones.ClampRect(f, lo, hi);
        EXPECT_EQ(lo.x, c.wantLo.x) << c.lo.x << "," << c.lo.y;
        EXPECT_EQ(lo.y, c.wantLo.y) << c.lo.x << "," << c.lo.y;
        EXPECT_EQ(hi.x, c.wantHi.x) << c.lo.x << "," << c.lo.y;
        EXPECT_EQ(hi.y, c.wantHi.y) << c.lo.x << "," << c.lo.y;
    }
    // A rectangle that is not one stays as it is.
    ImVec2 lo(std::numeric_limits<float>::quiet_NaN(), 0);
    ImVec2 hi(10, 10);
    zones.ClampRect(f, lo, hi);
    EXPECT_TRUE(std::isnan(lo.x));
    EXPECT_EQ(hi.x, 10.0f);
}

// Any rectangle ends inside the union; it keeps its size where it fits and takes the union's
// where it does not.
TEST_F(DropZones, ClampAlwaysEndsInsideTheUnion) {
    std::mt19937 random(60);
    std::uniform_real_distribution<float> coordinate(-3000.0f, 3000.0f);
    std::uniform_real_distribution<float> extent(0.0f, 2500.0f);
    for (int i = 0; i < 20000; ++i) {
        const int f = F + 1000 + i;
        const ImVec2 a(coordinate(random), coordinate(random));
        const ImVec2 b(coordinate(random), coordinate(random));
        zones.SetRect(DropZoneRegistry::kPlaylistSlot, a, ImVec2(a.x + extent(random), a.y + extent(random)), f);
        if (i % 2 == 0) zones.SetRect(DropZoneRegistry::kLibrarySlot, b, ImVec2(b.x + extent(random), b.y + extent(random)), f);
        ASSERT_TRUE(zones.GetRect(f, min, max));
        ImVec2 lo(coordinate(random), coordinate(random));
        const ImVec2 size(extent(random), extent(random));
        ImVec2 hi(lo.x + size.x, lo.y + size.y);
        const ImVec2 given(hi.x - lo.x, hi.y - lo.y);
        zones.ClampRect(f, lo, hi);
        ASSERT_TRUE(lo.x >= min.x && lo.y >= min.y && hi.x <= max.x && hi.y <= max.y) << i;
        const ImVec2 room(max.x - min.x, max.y - min.y);
        const float tolerance = 1e-3f;
        EXPECT_NEAR(hi.x - lo.x, given.x <= room.x ? given.x : room.x, tolerance) << i;
        EXPECT_NEAR(hi.y - lo.y, given.y <= room.y ? given.y : room.y, tolerance) << i;
    }
}

TEST(TrackPayload, PathsAreSplitAtZeroBytesWithoutReadingPastTheData) {
    using Paths = std::vector<std::string>;
    const struct {
        std::string bytes;
        Paths paths;
    } cases[] = {
        {std::string("/a/one.mp3\0/b/two.flac\0", 23), {"/a/one.mp3", "/b/two.flac"}},
        {std::string("/a/one.mp3\0/b/two.flac", 22), {"/a/one.mp3", "/b/two.flac"}},
        {std::string("/a/one.mp3\0\0/b/two.flac\0", 24), {"/a/one.mp3"}},
        {std::string("\0/a.mp3\0", 8), {}},
        {"", {}},
        {"x", {"x"}},
        {std::string("\0", 1), {}},
        // Paths are bytes: not UTF-8, or with a newline, they come back as they were.
        {std::string("/m\xff\xfe.wav\0/n\nx.wav\0", 18), {"/m\xff\xfe.wav", "/n\nx.wav"}},
    };
    for (const auto& c : cases) {
        // An exact-size heap copy, so reading one byte too far is seen by the address checker.
        std::vector<char> exact(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(ReadTrackPayload(exact.empty() ? nullptr : exact.data(), exact.size()), c.paths);
    }
    EXPECT_EQ(ReadTrackPayload(nullptr, 12), Paths{});

    // Written and read again; paths that cannot travel are left out.
    const Paths written = {"/a/one.mp3", "", std::string("/b/t\0wo", 7), "/c/\xc3\xa9t\xc3\xa9.ogg"};
    const std::string bytes = BuildTrackPayload(written);
    EXPECT_EQ(bytes, std::string("/a/one.mp3\0/c/\xc3\xa9t\xc3\xa9.ogg\0", 24));
    EXPECT_EQ(ReadTrackPayload(bytes.data(), bytes.size()), (Paths{"/a/one.mp3", "/c/\xc3\xa9t\xc3\xa9.ogg"}));
}

}  // namespace
}  // namespace qrtn
