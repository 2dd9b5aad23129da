/*
 * Checks the arithmetic that divides the main window into columns, panes and sashes, using plain
 * numbers and drawing nothing. Inputs describes a window, ComputeMainLayout turns it into
 * rectangles, and the tests compare these with values worked out by hand and check that neighbours
 * touch. The later tests cover what happens between layouts: dragging a sash, storing a width
 * without its scale, and following a change of scale. In the comments s(n) is n at the interface
 * scale, rounded to whole pixels.
 */
#include "app/MainLayout.h"

#include <gtest/gtest.h>

namespace qrtn {
namespace {

constexpr float kMenu = 30.0f;
constexpr float kSpacing = 4.0f;

// The column widths are passed in already scaled, so 450 becomes 562.5 at 1.25, while the menu
// height and the spacing stay the same at every scale.
MainLayoutInputs Inputs(float width, float height, float scale = 1.0f) {
    MainLayoutInputs in;
    in.displayWidth = width;
    in.displayHeight = height;
    in.menuHeight = kMenu;
    in.scale = scale;
    in.spacing = kSpacing;
    in.playlistWidth = 450.0f * scale;
    in.auditionWidth = 400.0f * scale;
    in.masterWidth = 190.0f * scale;
    return in;
}

// Every horizontal region of the top row, in order, must tile the display width without gaps.
void ExpectRowTiles(const MainLayout& l, float width) {
    EXPECT_FLOAT_EQ(l.playlistSash.x, l.playlist.x + l.playlist.width);
    const float afterSash = l.playlistSash.x + l.playlistSash.width;
    if (l.auditionColumn) {
        EXPECT_FLOAT_EQ(l.audition.x, afterSash);
        EXPECT_FLOAT_EQ(l.auditionSash.x, l.audition.x + l.audition.width);
        EXPECT_FLOAT_EQ(l.workspaceColumn.x, l.auditionSash.x + l.auditionSash.width);
    } else {
        EXPECT_FLOAT_EQ(l.workspaceColumn.x, afterSash);
    }
    EXPECT_FLOAT_EQ(l.masterSash.x, l.workspaceColumn.x + l.workspaceColumn.width);
    EXPECT_FLOAT_EQ(l.master.x, l.masterSash.x + l.masterSash.width);
    // Skipped when the workspace column is down to its minimum of one pixel, since the row may
    // then be wider than the window: 450 + 6 + 1 + 6 + 150 = 613 in a window of 600.
    if (l.workspaceColumn.width > 1.0f) EXPECT_FLOAT_EQ(l.master.x + l.master.width, width);
}

struct ColumnCase {
    const char* name;
    MainLayoutInputs in;
    bool auditionColumn;
    float audition;  // width of the audition column
    float column;    // width of the workspace column
    float master;
    float workspaceHeight;
};

// In the first case the row is 450 + 6 + 948 + 6 + 190 = 1600. The height of 900 loses 30 for the
// menu and 6 below the top row, which leaves 864; the transport lane of 56 and a spacing of 4
// bring the workspace to 804. The workspace column keeps 300 as long as the master can shrink, but
// the master stops at 150, and then the column gives way.
TEST(MainLayout, ColumnsAndHeightsInMixMode) {
    auto audition = [](MainLayoutInputs in) {
        in.auditionMode = true;
        return in;
    };
    auto compact = [](MainLayoutInputs in) {
        in.compact = true;
        in.playlistWidth = 315.0f;
        return in;
    };
    // Asks for a master of a given width, to see it limited: in a window of 1000 there are 544
    // beside the playlist and its sash, and 544 - 6 - 300 leaves it 238 of the 400 wanted.
    auto master = [](MainLayoutInputs in, float width) {
        in.masterWidth = width;
        return in;
    };
    const ColumnCase cases[] = {
        {"roomy 1.0", Inputs(1600, 900), false, 0, 948, 190, 804},
        // s(6) = 8, s(56) = 70 and s(150) = 188 at 1.25.
        {"roomy 1.25", Inputs(1600, 900, 1.25f), false, 0, 784, 237.5f, 788},
        {"audition on", audition(Inputs(1600, 900)), true, 400, 542, 190, 804},
        {"compact, audition in the playlist", compact(audition(Inputs(1600, 900))), false, 0, 1083, 190, 804},
        // free = 644 - 6 - 190 - 300 = 148 < 200: the column takes what is left and no more.
        {"audition squeezed", audition(Inputs(1100, 900)), true, 148, 300, 184, 804},
        {"audition without room", audition(Inputs(900, 900)), true, 0, 282, 150, 804},
        {"master wider than the room", master(Inputs(1000, 900), 400), false, 0, 300, 238, 804},
        {"master in a tiny window", master(Inputs(600, 900), 400), false, 0, 1, 150, 804},
    };
    for (const ColumnCase& c : cases) {
        SCOPED_TRACE(c.name);
        const MainLayout l = ComputeMainLayout(c.in);
        EXPECT_EQ(l.auditionColumn, c.auditionColumn);
        if (c.auditionColumn) EXPECT_FLOAT_EQ(l.audition.width, c.audition);
        EXPECT_FLOAT_EQ(l.workspaceColumn.width, c.column);
        EXPECT_FLOAT_EQ(l.master.width, c.master);
        EXPECT_FLOAT_EQ(l.workspace.height, c.workspaceHeight);
        // The offset is the audition column plus its sash, 400 + 6 in the roomy case, and stays 6
        // when the column has shrunk to nothing.
        EXPECT_FLOAT_EQ(l.workspaceOffset, c.auditionColumn ? c.audition + ScaleBy(6, c.in.scale) : 0.0f);
        EXPECT_EQ(l.auditionInPlaylist, c.in.compact && c.in.auditionMode);
        // The transport lane closes the column exactly at the top row's bottom.
        ASSERT_TRUE(l.laneTransport);
        EXPECT_FLOAT_EQ(l.transportLane.y + l.transportLane.height, l.topRow.y + l.topRow.height);
        // The tiling check needs a window with room for the playlist, two sashes, the master and
        // one pixel of workspace.
        if (c.in.playlistWidth + 6 + 6 + c.master + 1 <= c.in.displayWidth) ExpectRowTiles(l, c.in.displayWidth);
    }
}

// For 900 the pieces from the top are 30 menu, 546 top row, 4, 260 pane, 4 and 56 transport.
// Without a pane one of the two spacings goes as well, so 190 is 30 + 100 + 4 + 56.
TEST(MainLayout, LibraryModeStacksPaneAndTransportBelowTheTopRow) {
    struct Case {
        float height;
        float pane;
        float top;
    };
    // 900: H' = 814, L = 260; 190: H' = 104, L = 0 and the top row keeps one spacing only.
    for (const Case& c : {Case{900, 260, 546}, Case{190, 0, 100}}) {
        SCOPED_TRACE(c.height);
        MainLayoutInputs in = Inputs(1600, c.height);
        in.libraryMode = true;
        in.mixPaneVisible = true;  // never a mix pane in library mode
        const MainLayout l = ComputeMainLayout(in);
        EXPECT_FLOAT_EQ(l.topRow.height, c.top);
        EXPECT_FLOAT_EQ(l.workspace.height, c.top);
        EXPECT_FALSE(l.laneTransport);
        EXPECT_FALSE(l.mixPane);
        EXPECT_EQ(l.libraryPane, c.pane > 0);
        if (l.libraryPane) {
            EXPECT_FLOAT_EQ(l.libraryBeatGridPane.y, kMenu + c.top + kSpacing);
            EXPECT_FLOAT_EQ(l.libraryBeatGridPane.height, c.pane);
        }
        EXPECT_FLOAT_EQ(l.libraryTransport.y + l.libraryTransport.height, c.height);
        // The panel height covers everything below the top row, spacings included: 4 + 260 + 4 +
        // 56 = 324 for the tall window, 4 + 56 = 60 for the short one.
        EXPECT_FLOAT_EQ(l.libraryPanelHeight, c.height - kMenu - c.top);
    }
}

// The lane of 56 and two spacings of 4 come off the top row first, so 330 leaves R = 266 for
// workspace and pane together. The workspace gives up its height first, and the pane shrinks below
// its cap only when R is smaller than that.
TEST(MainLayout, ShortWindowShrinksTheWorkspaceThenThePane) {
    struct Case {
        const char* name;
        float topRow;
        bool compact;
        float pane;
        float workspace;
    };
    const Case cases[] = {
        {"room for both", 804, false, 260, 480},
        // W would be 70: the recompute keeps the pane at its s(260) limit.
        {"pane capped", 394, false, 260, 70},
        // R = 266: Compact's cap 240 leaves the workspace s(24), Roomy's 260 does not.
        {"compact keeps 24", 330, true, 242, 24},
        {"roomy takes all but 6", 330, false, 260, 6},
        // R = 236 is below both caps: the pane takes all but one pixel.
        {"pane takes all but one", 300, false, 235, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Works backwards from the wanted top row: the layout takes the menu and 6 pixels off the
        // display height, so both are added here.
        MainLayoutInputs in = Inputs(1600, c.topRow + kMenu + 6);
        in.compact = c.compact;
        in.mixPaneVisible = true;
        const MainLayout l = ComputeMainLayout(in);
        ASSERT_FLOAT_EQ(l.topRow.height, c.topRow);
        EXPECT_TRUE(l.mixPane);
        EXPECT_FLOAT_EQ(l.mixBeatGridPane.height, c.pane);
        EXPECT_FLOAT_EQ(l.workspace.height, c.workspace);
        EXPECT_FLOAT_EQ(l.mixBeatGridPane.y, l.workspace.y + c.workspace + kSpacing);
        EXPECT_FLOAT_EQ(l.transportLane.y, l.mixBeatGridPane.y + c.pane + kSpacing);
    }
}

TEST(MainLayout, SashDragsClampAndSaveUnscaled) {
    struct Case {
        LayoutSash sash;
        float width;
        float dx;
        float free;
        float scale;
        float expected;
    };
    const Case cases[] = {
        {LayoutSash::Playlist, 450, 100, 0, 1.0f, 500},
        {LayoutSash::Playlist, 450, -400, 0, 1.0f, 150},
        {LayoutSash::Playlist, 562.5f, 200, 0, 1.25f, 625},
        {LayoutSash::Audition, 400, 50, 150, 1.0f, 400},  // free < s(200): the drag is ignored
        {LayoutSash::Audition, 400, 500, 600, 1.0f, 600},  // at most free
        {LayoutSash::Audition, 400, 1000, 2000, 1.0f, 800},
        {LayoutSash::Audition, 400, -500, 2000, 1.0f, 200},
        {LayoutSash::Master, 190, -300, 0, 1.0f, 360},  // the master grows to the left
        {LayoutSash::Master, 190, 100, 0, 1.0f, 150},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(DragSashWidth(c.sash, c.width, c.dx, c.free, c.scale), c.expected)
            << static_cast<int>(c.sash) << " " << c.width << " " << c.dx;
    }
    EXPECT_EQ(UnscaledWidthForSettings(625.0f, 1.25f), 500);
    // The division is rounded to the nearest whole number, not cut off: 222.2 becomes 222 and
    // 222.6 in the next line becomes 223.
    EXPECT_EQ(UnscaledWidthForSettings(333.3f, 1.5f), 222);
    EXPECT_EQ(UnscaledWidthForSettings(333.9f, 1.5f), 223);
}

// The second call with the same scale must change nothing. Multiplying again would take the
// playlist from 675 to 1012.5.
TEST(MainLayout, ScaleChangeRescalesTheWidthsOnce) {
    ColumnWidths widths{450, 400, 190, 1.0f, true};
    widths.FollowScale(1.5f);
    widths.FollowScale(1.5f);
    EXPECT_FLOAT_EQ(widths.playlist, 675);
    EXPECT_FLOAT_EQ(widths.audition, 600);
    EXPECT_FLOAT_EQ(widths.master, 285);
    EXPECT_FLOAT_EQ(widths.scale, 1.5f);
}

}  // namespace
}  // namespace qrtn
