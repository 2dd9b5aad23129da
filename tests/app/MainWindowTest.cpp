// The main window drawn with the real panels in the interface harness: every child region where
// the layout puts it, the sashes dragged with the mouse (clamped, saved only on release), the
// scale change, and the audition pulse around the workspace.
#include "app/MainWindow.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <string>

#include "audio/engine/AudioEngine.h"
#include "core/Locale.h"
#include "core/Settings.h"
#include "model/MixModel.h"
#include "support/MixBuilder.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/beatgrid/BeatGridEditor.h"
#include "ui/beatgrid/MasterPanel.h"
#include "ui/beatgrid/TransportBar.h"
#include "ui/common/DisplayProfile.h"
#include "ui/common/UiScale.h"
#include "ui/dialogs/ImGuiWhatsNewDialog.h"
#include "ui/library/ImGuiAuditionPanel.h"
#include "ui/library/ImGuiPlaylist.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {
namespace {

constexpr float kMenuHeight = 30.0f;

// The child window whose id is name, among the last frame's windows.
const ImGuiWindow* FindChild(const char* name) {
    // ImGui names a child window "parent/name_" followed by its id in hex. The slash and the
    // underscore keep a name from matching part of a longer one. A nested child's name also
    // contains its parent's, so the first match counts, and ImGui lists parents before their
    // children.
    const std::string needle = std::string("/") + name + "_";
    for (const ImGuiWindow* window : GImGui->Windows) {
        // ImGui keeps windows that are no longer drawn in its list, so without WasActive a region
        // from an earlier layout would still be found. NewFrame sets the flag from the frame
        // before, which is why the tests run at least two frames after a change before they
        // search.
        if (window->WasActive && std::string(window->Name).find(needle) != std::string::npos) return window;
    }
    return nullptr;
}

// The ASSERT leaves this helper only and the calling test goes on with its next region.
// SCOPED_TRACE adds the region's name to the failures.
void ExpectDrawnAt(const char* name, const LayoutRect& rect) {
    SCOPED_TRACE(name);
    const ImGuiWindow* window = FindChild(name);
    ASSERT_NE(window, nullptr) << "not drawn";
    EXPECT_NEAR(window->Pos.x, rect.x, 0.5f);
    EXPECT_NEAR(window->Pos.y, rect.y, 0.5f);
    EXPECT_NEAR(window->Size.x, rect.width, 0.5f);
    EXPECT_NEAR(window->Size.y, rect.height, 0.5f);
}

test::UiHarnessOptions Window(int width, int height) {
    test::UiHarnessOptions options;
    options.width = width;
    options.height = height;
    return options;
}

// Tests change the panels' state or the members here, run frames through ui, and compare ImGui's
// windows with window.LastLayout(). The content callback reads the members anew in each frame, so
// a change shows from the next frame on.
class MainWindowTest : public test::TempHomeTest {
protected:
    explicit MainWindowTest(int width = 1600, int height = 900) : ui(Window(width, height)) {}
    void SetUp() override {
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        // The program folder is set first because the language is loaded from it.
        Locale::Instance().SetProgramFolder(test::SourceDir());
        ASSERT_TRUE(Locale::Instance().LoadLanguage("en"));
        test::MixBuilder b(mix);
        b.MasterBpm(120.0f).Track(test::At120(0.0f)).Track(test::At120(176.0f)).Track(test::At120(352.0f));
        // The mix and the tests share this one object, so a test switches the audition by writing
        // to audition directly.
        mix.auditionState = &audition;
        ui.SetContent([this] {
            MainWindowFrame frame;
            frame.menuHeight = kMenuHeight;
            frame.libraryMode = libraryMode;
            frame.time = ImGui::GetTime();
            window.Render(frame);
            whatsNew.Render();
        });
        // One frame is drawn here so that LastLayout() holds a real layout when the test body
        // starts.
        ui.Frame();
    }
    // Scale and density belong to the process and not to the fixture, so a value left behind would
    // change the layout of the tests that follow.
    void TearDown() override {
        SetUiScale(1.0f);
        DisplayProfile::DetectFrom({});
    }
    // The regions every layout draws, where the layout puts them.
    void ExpectCommonRegions() {
        const MainLayout& l = window.LastLayout();
        ExpectDrawnAt("##TopRow", l.topRow);
        ExpectDrawnAt("PlaylistArea", l.playlist);
        ExpectDrawnAt("##WorkspaceColumn", l.workspaceColumn);
        ExpectDrawnAt("WorkspaceArea", l.workspace);
        ExpectDrawnAt("MasterArea", l.master);
    }

    // The order of the members matters: the panels take the addresses of mix and engine, and
    // window takes those of the panels. Members are destroyed in reverse, so the harness goes
    // last.
    test::UiHarness ui;
    MixModel mix;
    AuditionState audition;
    AudioEngine engine;
    ImGuiPlaylist playlist{&mix, &engine};
    ImGuiAuditionPanel auditionPanel{&mix, &engine};
    ImGuiWorkspace workspace{&mix, &engine};
    BeatGridEditor editor{&mix, &engine};
    TransportBar transport{&mix, &engine};
    MasterPanel master{&mix, &engine};
    ImGuiWhatsNewDialog whatsNew;
    MainWindow window{
        MainWindowPanels{&mix, &playlist, &auditionPanel, &workspace, &editor, &transport, &master, &whatsNew}};
    bool libraryMode = false;
};

TEST_F(MainWindowTest, EveryRegionIsDrawnWhereTheLayoutPutsIt) {
    struct Case {
        const char* name;
        bool audition;
        bool library;
        bool pane;
    };
    // The last case opens the beat-grid pane in library mode as well. The pane of the mix must
    // then be absent and the library's pane drawn instead, which the checks below tell apart.
    for (const Case& c : {Case{"mix", false, false, false}, Case{"audition column", true, false, false},
                          Case{"beat-grid pane", false, false, true}, Case{"library mode", false, true, true}}) {
        SCOPED_TRACE(c.name);
        audition.active = c.audition;
        mix.SetAuditionMode(c.audition);
        libraryMode = c.library;
        if (c.pane) {
            editor.OpenMixTrack(1);
        } else {
            // Closes the pane that an earlier case may have opened, as all cases share one window.
            editor.Reset();
        }
        ui.Frame(2);
        ui.Screenshot(std::string("main_window_") + c.name);
        const MainLayout& l = window.LastLayout();
        EXPECT_NEAR(l.main.width, 1600.0f, 0.5f);
        ExpectDrawnAt("##TopRow", l.topRow);
        ExpectDrawnAt("PlaylistArea", l.playlist);
        ExpectDrawnAt("##WorkspaceColumn", l.workspaceColumn);
        ExpectDrawnAt("WorkspaceArea", l.workspace);
        ExpectDrawnAt("MasterArea", l.master);
        EXPECT_EQ(l.auditionColumn, c.audition);
        if (c.audition) ExpectDrawnAt("AuditionArea", l.audition);
        EXPECT_EQ(l.mixPane, c.pane && !c.library);
        if (l.mixPane) ExpectDrawnAt("##MixBeatGridPane", l.mixBeatGridPane);
        if (l.laneTransport) ExpectDrawnAt("##LaneTransport", l.transportLane);
        if (c.library) {
            ASSERT_TRUE(l.libraryPane);
            ExpectDrawnAt("##LibraryBeatGridPane", l.libraryBeatGridPane);
            ExpectDrawnAt("TransportArea", l.libraryTransport);
        }
    }
}

TEST_F(MainWindowTest, SashesClampAndSaveOnlyWhenTheDragEnds) {
    // Without a file the stat below would fail, and there would be nothing to compare during the
    // drag.
    Settings::SetInt("General", "Probe", 1);  // the settings file exists before the drags
    const std::string path = Settings::GetSettingsPath();
    struct Case {
        const char* key;
        float dx;
        float expected;
    };
    // Both drags go past a limit. The playlist starts at 450, so 200 to the right would make 650
    // and is held at 500. The master panel starts at 190 with its sash on the left side, so 400 to
    // the left would make 590 and is held at 360.
    const Case cases[] = {{"PlaylistWidth", 200.0f, 500.0f}, {"MasterPanelWidth", -400.0f, 360.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        const std::string bytes = test::ReadFileBytes(path);
        const MainLayout& l = window.LastLayout();
        const LayoutRect& sash = c.key == std::string("PlaylistWidth") ? l.playlistSash : l.masterSash;
        // The start point is copied out of the layout, since the sash moves with the drag and the
        // steps must be measured from where it began.
        const ImVec2 from(sash.x + sash.width * 0.5f, sash.y + 200.0f);
        ui.MoveMouse(from);
        ui.Frame();
        ui.PressMouse();
        ui.Frame();
        // The way is split into eight frames, 25 pixels each for the playlist and 50 for the
        // master panel, so a write during the drag would have several frames in which to show.
        for (int step = 1; step <= 8; ++step) {
            ui.MoveMouse(ImVec2(from.x + c.dx * static_cast<float>(step) / 8.0f, from.y));
            ui.Frame();
        }
        // Still held: nothing written yet.
        struct stat during {};
        ASSERT_EQ(::stat(path.c_str(), &during), 0);
        // A new inode shows a file that was replaced, even by one with the same content; comparing
        // the bytes shows a write in place.
        EXPECT_EQ(during.st_ino, before.st_ino);
        EXPECT_EQ(test::ReadFileBytes(path), bytes);
        ui.ReleaseMouse();
        ui.Frame();
        EXPECT_EQ(Settings::GetInt("Layout", c.key, 0), static_cast<int>(c.expected));
    }
    EXPECT_FLOAT_EQ(window.Widths().playlist, 500.0f);
    EXPECT_FLOAT_EQ(window.Widths().master, 360.0f);
    EXPECT_NEAR(window.LastLayout().master.width, 360.0f, 0.5f);
}

// At 1.5 the widths go from 450 to 675, 400 to 600 and 190 to 285. Three frames are run because a
// rescale repeated in each frame would have taken the playlist past 675 by then.
TEST_F(MainWindowTest, AScaleChangeRescalesTheWidthsOnce) {
    SetUiScale(1.5f);
    ui.Frame(3);
    EXPECT_FLOAT_EQ(window.Widths().playlist, 675.0f);
    EXPECT_FLOAT_EQ(window.Widths().audition, 600.0f);
    EXPECT_FLOAT_EQ(window.Widths().master, 285.0f);
}

TEST_F(MainWindowTest, TheWorkspacePulsesGreenOnlyWhileAPairExists) {
    // The border's middle on the workspace area's left edge.
    auto borderPixel = [this] {
        // One pixel in from the edge lies on the border, and half the height keeps clear of the
        // corners.
        const LayoutRect& w = window.LastLayout().workspace;
        return ui.Pixel(static_cast<int>(w.x) + 1, static_cast<int>(w.y + w.height * 0.5f));
    };
    const auto plain = borderPixel();
    audition.active = true;
    audition.leftTrackId = mix.doc.tracks[0].trackId;
    audition.rightTrackId = mix.doc.tracks[1].trackId;
    ui.Frame(2);
    ui.Screenshot("main_window_audition_pulse");
    const auto pulse = borderPixel();
    EXPECT_GT(pulse[1], pulse[0] + 60) << "green over red";
    EXPECT_GT(pulse[1], pulse[2] + 40) << "green over blue";
    // The colour before the pair must not meet both margins, or the two checks above would prove
    // nothing. A grey of 30, 30, 30 passes, as 30 is not over 90.
    EXPECT_FALSE(plain[1] > plain[0] + 60 && plain[1] > plain[2] + 40) << "no green border without a pair";
    ASSERT_NE(ui.FindText(Tr("workspace.audition.badge_pair")), nullptr);
}

// Scale 1.25, the Compact density (the audition status bar under the playlist) and a master
// panel wider than the room left, drawn.
TEST_F(MainWindowTest, ScaledCompactAndWideMasterLayoutsAreDrawnWhereTheLayoutPutsThem) {
    struct Case {
        const char* name;
        float scale;
        bool compact;
        float master;  // screen pixels; 0 keeps the width
    };
    for (const Case& c : {Case{"scale 1.25", 1.25f, false, 0.0f}, Case{"compact", 1.0f, true, 0.0f},
                          Case{"wide master", 1.0f, false, 1500.0f}}) {
        SCOPED_TRACE(c.name);
        SetUiScale(c.scale);
        DisplayProfile::DetectFrom(c.compact ? DisplayDensityFacts{.diagonalInches = 13.3} : DisplayDensityFacts{});
        // Makes sure the facts given really lead to the density the case is about, before the
        // layout is judged by it.
        ASSERT_EQ(DisplayProfile::Density() == static_cast<int>(DisplayDensity::Compact), c.compact);
        if (c.master > 0.0f) window.Widths().master = c.master;
        audition.active = true;
        mix.SetAuditionMode(true);
        ui.Frame(2);
        ui.Screenshot(std::string("main_window_") + c.name);
        const MainLayout& l = window.LastLayout();
        ExpectCommonRegions();
        // In the compact density the audition moves into the playlist's area, so exactly one of
        // the two flags is expected in each case.
        EXPECT_EQ(l.auditionInPlaylist, c.compact);
        EXPECT_EQ(l.auditionColumn, !c.compact);
        if (c.compact) {
            EXPECT_NE(FindChild("##leftPlaylist"), nullptr);
            EXPECT_NE(FindChild("##leftAudition"), nullptr);
        } else if (l.audition.width >= 1.0f) {
            ExpectDrawnAt("AuditionArea", l.audition);
        } else {
            // The master width leaves the column no room: nothing is drawn for it.
            EXPECT_EQ(FindChild("AuditionArea"), nullptr);
        }
        if (c.master > 0.0f) {
            // A width of 1500 in a window of 1600 cannot be met. The panel must shrink, but not
            // below its scaled minimum, and the workspace column must keep some width.
            EXPECT_GE(l.master.width, ScaleUi(150.0f));
            EXPECT_LT(l.master.width, c.master) << "held to the room left";
            EXPECT_GE(l.workspaceColumn.width, 1.0f);
        }
        // The frame takes in the return to scale 1 before the master width is set, so the rescale
        // cannot alter the 190 that the next case starts from.
        SetUiScale(1.0f);
        ui.Frame(1);
        window.Widths().master = 190.0f;
    }
}

// Short windows: the workspace below 80 pixels with the pane open, and library mode without room
// for the library beat-grid pane.
class ShortMainWindowTest : public MainWindowTest, public ::testing::WithParamInterface<int> {
protected:
    // GoogleTest sets the parameter before it constructs the fixture, so the height can already be
    // read here.
    ShortMainWindowTest() : MainWindowTest(1600, GetParam()) {}
};

TEST_P(ShortMainWindowTest, PaneAndLibraryModeAreDrawnWhereTheLayoutPutsThem) {
    editor.OpenMixTrack(1);
    ui.Frame(2);
    ui.Screenshot("main_window_short_" + std::to_string(GetParam()));
    // Used again after the switch to library mode, so the test relies on l referring to the
    // window's own layout, which later frames update, and not to a copy.
    const MainLayout& l = window.LastLayout();
    ExpectCommonRegions();
    ASSERT_TRUE(l.mixPane);
    EXPECT_LT(l.workspace.height, 80.0f);
    EXPECT_LE(l.mixBeatGridPane.height, 260.0f);
    // The pane may be squeezed to no height at all, and then there is no window to look for.
    if (l.mixBeatGridPane.height > 0.0f) ExpectDrawnAt("##MixBeatGridPane", l.mixBeatGridPane);

    libraryMode = true;
    ui.Frame(2);
    ui.Screenshot("main_window_short_library_" + std::to_string(GetParam()));
    ExpectCommonRegions();
    // Of the two heights run, 400 keeps the library pane and 180 loses it. The transport is
    // expected in both.
    EXPECT_EQ(l.libraryPane, GetParam() > 200) << "no pane once the top row would fall below 100";
    if (l.libraryPane) ExpectDrawnAt("##LibraryBeatGridPane", l.libraryBeatGridPane);
    ExpectDrawnAt("TransportArea", l.libraryTransport);
}
INSTANTIATE_TEST_SUITE_P(Heights, ShortMainWindowTest, ::testing::Values(400, 180));

// The what's-new window opens centred on the workspace area, not on the whole window.
TEST_F(MainWindowTest, TheWhatsNewWindowIsAnchoredToTheWorkspaceArea) {
    whatsNew.SetEntries({ImGuiWhatsNewDialog::Entry{"1.0", {}, {"one"}}});
    whatsNew.Open();
    // Several frames are run because a popup needs its first ones to open and to learn its size
    // before it can be centred.
    ui.Frame(3);
    const ImGuiWindow* dialog = ImGui::GetTopMostPopupModal();
    ASSERT_NE(dialog, nullptr) << "not open";
    const LayoutRect& area = window.LastLayout().workspace;
    // Centres are compared, position plus half the size, so the test does not depend on how large
    // the dialog turns out.
    EXPECT_NEAR(dialog->Pos.x + dialog->Size.x * 0.5f, area.x + area.width * 0.5f, 1.0f);
    EXPECT_NEAR(dialog->Pos.y + dialog->Size.y * 0.5f, area.y + area.height * 0.5f, 1.0f);
}

// Narrower than the audition column needs: the column takes what is left and its sash is dead.
class NarrowMainWindowTest : public MainWindowTest {
protected:
    // With the playlist at 450 and the master panel at 190, at most 360 of the 1000 pixels are
    // left, less than the 400 the audition column is set to.
    NarrowMainWindowTest() : MainWindowTest(1000) {}
};

TEST_F(NarrowMainWindowTest, TheAuditionSashIsIgnoredWithoutRoom) {
    audition.active = true;
    mix.SetAuditionMode(true);
    ui.Frame(2);
    const MainLayout& l = window.LastLayout();
    ASSERT_TRUE(l.auditionColumn);
    // The precondition of the test: with 200 or more free the sash would not be in the state
    // examined here.
    ASSERT_LT(l.auditionFree, 200.0f);
    const ImVec2 from(l.auditionSash.x + l.auditionSash.width * 0.5f, l.auditionSash.y + 200.0f);
    ui.Drag(from, ImVec2(from.x + 150.0f, from.y), 6);
    ui.Frame();
    // The stored width stays at 400 although the column is drawn narrower, so the drag must not
    // write the squeezed width back.
    EXPECT_FLOAT_EQ(window.Widths().audition, 400.0f);
    EXPECT_FLOAT_EQ(window.Widths().playlist, 450.0f) << "the drag moved nothing else";
}

}  // namespace
}  // namespace qrtn
