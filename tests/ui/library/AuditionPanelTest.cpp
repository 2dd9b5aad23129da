// The audition panel: the fit of library rows against the pair, anchor or focused track (scores,
// order and dots), following the mix selection, Exit, listeners outliving the panel, and the
// status and locked bars.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "support/UiHarness.h"
#include "ui/common/UiText.h"
#include "ui/library/AuditionFixture.h"
#include "ui/library/ImGuiAuditionPanel.h"
#include "ui/library/ImGuiLibraryPanel.h"

namespace qrtn::test {
namespace {

DbTrack KeyRow(const char* path, const char* key) {
    DbTrack row;
    row.filePath = path;
    row.key = key;
    return row;
}

class AuditionPanelTest : public AuditionTest {
protected:
    void SetUp() override {
        AuditionTest::SetUp();
        BuildMix(3);  // keys 1A, 2A, 3A
        panel = std::make_unique<ImGuiAuditionPanel>(&model, nullptr);
        panel->controller = ctrl.get();
    }
    void Pair(int left, int right) {
        state.leftTrackId = IdAt(left);
        state.rightTrackId = IdAt(right);
        model.SetAuditionMode(true);
        model.NotifyChange(MixChangeKind::General);
    }
    std::unique_ptr<ImGuiAuditionPanel> panel;
};

TEST_F(AuditionPanelTest, FitScoresAndOrderByTarget) {
    // No target at all.
    EXPECT_FALSE(panel->HasTarget());
    EXPECT_EQ(panel->PairSortScore(KeyRow("/a.wav", "1A"), false), 100000);

    // Pair 1A | 2A: a 1A row is the same key as the left one and one step from the right one.
    Pair(0, 1);
    EXPECT_TRUE(panel->HasTarget());
    const struct {
        const char* key;
        int sort;
    } pairCases[] = {
        {"1A", 100100 - 100000 - 75},  // 25
        {"2A", 100100 - 75000 - 100}, {"", 200000}, {"...", 200000}, {"7B", 100100},
    };
    for (const auto& c : pairCases) EXPECT_EQ(panel->PairSortScore(KeyRow("/p.wav", c.key), false), c.sort) << c.key;
    const ImGuiAuditionPanel::PairScore none = panel->PairScores(KeyRow("/p.wav", ""), false);
    EXPECT_TRUE(none.hasPair);
    EXPECT_EQ(none.scoreLeft, 0);
    EXPECT_EQ(none.scoreRight, 0);

    // Anchor mode (no right track): the relation, and 6 for an unknown key.
    state.rightTrackId = -1;
    model.NotifyChange(MixChangeKind::General);
    EXPECT_EQ(panel->PairSortScore(KeyRow("/p.wav", "1A"), false), 0);
    EXPECT_EQ(panel->PairSortScore(KeyRow("/p.wav", "1B"), false), 3);
    EXPECT_EQ(panel->PairSortScore(KeyRow("/p.wav", ""), false), 6);
    EXPECT_EQ(panel->PairSortScore(KeyRow("/p.wav", "Hm?"), false), 5);  // known but unparseable

    // The cache holds a value per path, key and focus flag; only a target change drops it.
    const std::size_t cached = panel->CachedScores();
    EXPECT_GT(cached, 0u);
    model.NotifyChange(MixChangeKind::General);  // nothing of the target changed
    EXPECT_EQ(panel->CachedScores(), cached);
    model.onPositionsRecalculated();
    EXPECT_EQ(panel->CachedScores(), 0u);
}

TEST_F(AuditionPanelTest, SelectionMovesTheFocusRaisesTheRevisionAndResortsTheBrowser) {
    ImGuiLibraryPanel browser(&model);
    browser.isAuditionBrowser = true;
    panel->browser = &browser;
    panel->ConnectBrowserFit();
    EXPECT_FALSE(panel->HasTarget());

    const int before = panel->targetRevision;
    model.SetSelectedIndex(2);  // mode off: the focus follows the selection
    EXPECT_EQ(ctrl->focusedIndex(), 2);
    EXPECT_GT(panel->targetRevision, before);
    EXPECT_TRUE(panel->HasTarget());
    EXPECT_EQ(panel->signature.focusedKey, "3A");

    // The browser's list comes in fit order against 3A, and again after the focus moves to 1A.
    std::vector<DbTrack> list = {KeyRow("/x.wav", "8B"), KeyRow("/y.wav", "3A"), KeyRow("/z.wav", "1A")};
    browser.ApplyFitOrder(list, false, false);
    EXPECT_EQ(list[0].filePath, "/y.wav");
    model.SetSelectedIndex(0);
    EXPECT_EQ(panel->signature.focusedKey, "1A");
    browser.ApplyFitOrder(list, false, false);
    EXPECT_EQ(list[0].filePath, "/z.wav");
    // ignoreFocus leaves the focus out.
    EXPECT_EQ(panel->PairSortScore(KeyRow("/z.wav", "1A"), true), 100000);

    // With audition mode on a selection does not move the focus.
    model.SetAuditionMode(true);
    model.SetSelectedIndex(1);
    EXPECT_EQ(ctrl->focusedIndex(), 0);
}

TEST_F(AuditionPanelTest, ExitAndListenersAfterDestruction) {
    ImGuiLibraryPanel browser(&model);
    panel->browser = &browser;
    panel->Enter();
    EXPECT_TRUE(panel->browserShown);
    EXPECT_TRUE(browser.isOpen);
    int exits = 0;
    panel->onExit = [&] { ++exits; };
    panel->Exit();
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(model.IsAuditionActive());
    EXPECT_TRUE(panel->browserShown);
    EXPECT_TRUE(browser.isOpen);
    panel->onExit = nullptr;
    panel->Exit();
    EXPECT_FALSE(model.IsAuditionActive());
    EXPECT_FALSE(browser.isOpen);
    panel->SyncBrowser(false);
    EXPECT_FALSE(panel->browserShown);

    // Gone: a notification or a repositioning reaches nothing.
    int targetChanges = 0;
    panel->onTargetChanged = [&] { ++targetChanges; };
    panel.reset();
    state.active = true;
    model.SetSelectedIndex(1);
    model.onPositionsRecalculated();
    EXPECT_EQ(targetChanges, 0);
    EXPECT_EQ(ctrl->focusedIndex(), -2);
}

class AuditionPanelDrawn : public AuditionPanelTest {
protected:
    void SetUp() override {
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        AuditionPanelTest::SetUp();
        panel->Enter();
        ui.SetContent([this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 300));
            ImGui::Begin("##column", nullptr, ImGuiWindowFlags_NoDecoration);
            panel->RenderStatusBar();
            ImGui::SetCursorPos(ImVec2(20, 120));
            for (int i = 0; i < static_cast<int>(dotRows.size()); ++i)
                panel->DrawPairDots(dotRows[i], ImVec2(20.0f + 40.0f * i, 120.0f), ImVec2(32, 16), false);
            ImGui::End();
        });
    }
    UiHarness ui;
    std::vector<DbTrack> dotRows;
};

TEST_F(AuditionPanelDrawn, StatusTextsDotsAndTheLockedFlash) {
    const auto T = [](const char* key) { return Locale::Instance().Tr(key); };
    ui.Frame();
    EXPECT_NE(ui.FindText(T("audition.status.empty_hint")), nullptr);
    model.SetSelectedIndex(1);
    ui.Frame();
    EXPECT_NE(ui.FindText(std::string(T("audition.status.anchor")) + " #" + std::to_string(IdAt(1))), nullptr);

    Pair(0, 1);
    dotRows = {KeyRow("/a.wav", "1A"), KeyRow("/b.wav", "")};
    ui.Frame();
    const std::string pairText =
        FormatUiText(T("audition.status.pair_fmt"), {T("audition.status.pair")}, {IdAt(0), IdAt(1)});
    EXPECT_NE(ui.FindText(pairText), nullptr);
    EXPECT_EQ(ui.FindText(T("audition.status.preview_hint")), nullptr);
    // 1A against 1A | 2A: two green-ish dots (100 and 75); no key: two red ones.
    EXPECT_EQ(
        ui.Shapes(DrawnShape::Kind::Other, 0xFF5AC846).size() + ui.Shapes(DrawnShape::Kind::Line, 0xFF5AC846).size(),
        2u);
    EXPECT_EQ(
        ui.Shapes(DrawnShape::Kind::Other, 0xFF5050DC).size() + ui.Shapes(DrawnShape::Kind::Line, 0xFF5050DC).size(),
        2u);
    ui.Screenshot("audition_panel_pair");

    // Anchor mode with an unknown key: one grey dot.
    state.rightTrackId = -1;
    state.previewTrackId = IdAt(2);
    model.NotifyChange(MixChangeKind::General);
    dotRows = {KeyRow("/c.wav", "")};
    ui.Frame();
    EXPECT_NE(ui.FindText(FormatUiText(T("audition.status.pair_open_fmt"), {T("audition.status.pair")}, {IdAt(0)})),
              nullptr);
    EXPECT_NE(ui.FindText(T("audition.status.preview_hint")), nullptr);
    EXPECT_EQ(
        ui.Shapes(DrawnShape::Kind::Other, 0xFF787878).size() + ui.Shapes(DrawnShape::Kind::Line, 0xFF787878).size(),
        1u);

    // The locked bar flashes its red channel for half a second after the state starts.
    state.lockedItems = {IdAt(1), IdAt(2)};
    const double now = std::chrono::duration<double>(clock.Now().time_since_epoch()).count();
    const auto barRed = [&](double t) {
        state.eventTime = now - t;
        ui.Frame();
        int red = -1;
        for (const DrawnShape& s : ui.Shapes())
            if (s.kind == DrawnShape::Kind::Rect && ((s.colour >> 8) & 0xFFFFFF) == 0xFF2828 && s.Size().y > 10.0f)
                red = static_cast<int>(s.colour & 0xFF);
        return red;
    };
    const double times[] = {0.0, 1.0 / 12.0, 1.0 / 6.0, 0.25, 0.5, 2.0};
    for (double t : times) {
        const int expected = t < 0.5 ? 160 + static_cast<int>(std::fabs(std::sin(6.0 * M_PI * t)) * 95.0) : 0xA0;
        EXPECT_EQ(barRed(t), expected) << t;
    }
    const std::string items = FormatUiText(T("audition.locked_item_fmt"), {}, {IdAt(1)}) + ", " +
                              FormatUiText(T("audition.locked_item_fmt"), {}, {IdAt(2)});
    EXPECT_NE(ui.FindText(std::string(T("audition.locked_warning_prefix")) + " " + items), nullptr);
    ui.Screenshot("audition_panel_locked");
}

}  // namespace
}  // namespace qrtn::test
