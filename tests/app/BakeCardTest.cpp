// The bake's progress card and its messages in the interface harness, driven frame by frame as
// the main loop drives them: the card while rendering and while analysing (its bar never moves
// back), the failure and discard messages through the real message box. Screenshots of each
// state land in the build folder.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "analysis/AnalysisThreadPool.h"
#include "app/BakeCard.h"
#include "audio/engine/AudioEngine.h"
#include "core/Locale.h"
#include "model/MixModel.h"
#include "support/AudioFixtures.h"
#include "support/MixBuilder.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/dialogs/ImGuiMessageBox.h"

namespace qrtn {
namespace {

class BakeCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        if (!test::ToolAvailable("sox")) GTEST_SKIP() << "sox is missing";
        savedLocale_ = Locale::Instance();
        Locale::Instance().SetProgramFolder(test::SourceDir());
        ASSERT_TRUE(Locale::Instance().LoadLanguage("en"));
        source = home.Root() + "/song.wav";
        ASSERT_TRUE(test::RunToolOk({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", source, "synth", "20", "sine", "440"}));
        test::MixBuilder(model).MasterBpm(174).Track(
            {.bpm = 174, .duration = 20, .start = 0,
             .items = {{.start = 0, .length = 6, .offset = 0}, {.start = 6, .length = 8, .offset = 10}}, .path = source});
        model.GetTrack(0)->sectionsLocked = true;
        model.GetTrack(0)->title = "Song";
        bake = std::make_unique<RenderInPlace>(
            RenderInPlaceServices{&model, &engine, nullptr, &pool, &ImGuiMessageBox::Instance()});
        ui.SetContent([this] {
            // The main loop's order: the completion step, the modals, then the card.
            if (collect) bake->Collect();
            ImGuiMessageBox::Render(false);
            card = bake->CardState();
            RenderBakeCard(card);
        });
    }
    void TearDown() override {
        if (bake != nullptr) bake->WaitForRender();
        bake.reset();
        pool.Stop();
        if (!savedLocale_.has_value()) return;
        Locale::Instance() = *savedLocale_;
    }
    bool ClickOk() {
        ui.Frame(2);
        return ui.ClickText(Tr("dialog.ok"));
    }

    test::TempHome home;
    test::UiHarness ui;
    MixModel model;
    AudioEngine engine;
    AnalysisThreadPool pool;
    std::unique_ptr<RenderInPlace> bake;
    RenderInPlace::Card card;
    bool collect = true;
    std::string source;
    std::optional<Locale> savedLocale_;
};

TEST_F(BakeCardTest, CardWhileRenderingAndAnalysingThenGone) {
    // Held back: the render stays uncollected and the analysis waits for a worker, so each
    // phase can be looked at.
    collect = false;
    bake->Start(0);
    ui.Frame(2);
    ASSERT_TRUE(card.shown && card.rendering);
    EXPECT_NE(ui.FindText(Tr("workspace.render_in_place.rendering")), nullptr);
    ui.Screenshot("bake_card_rendering");
    collect = true;
    float last = 0.0f;
    bool sawAnalysing = false;
    for (int frame = 0; frame < 100000 && card.shown; ++frame) {
        EXPECT_GE(card.fraction, last);
        last = card.fraction;
        if (!card.rendering && !sawAnalysing) {
            sawAnalysing = true;
            EXPECT_NE(ui.FindText(Tr("workspace.render_in_place.analyzing")), nullptr);
            EXPECT_GE(card.fraction, 0.5f);
            ui.Screenshot("bake_card_analyzing");
            pool.Start(1);
        }
        ui.Frame();
    }
    EXPECT_TRUE(sawAnalysing);
    ui.Frame(2);
    EXPECT_EQ(ui.FindText(Tr("workspace.render_in_place.analyzing")), nullptr);
    EXPECT_EQ(model.GetTrack(0)->filepath, home.Root() + "/song(edited_1).wav");
    ui.Screenshot("bake_card_closed");
}

TEST_F(BakeCardTest, FailureAndDiscardAreToldThroughTheMessageBox) {
    pool.Start(1);
    // A source that cannot be read fails the render.
    model.GetTrack(0)->filepath = home.Root() + "/missing.wav";
    bake->Start(0);
    ui.FramesUntil([&] { return !bake->Busy(); });
    ui.Frame(3);
    EXPECT_NE(ui.FindText(Tr("workspace.render_in_place.title")), nullptr);
    ui.Screenshot("bake_failed_message");
    ASSERT_TRUE(ClickOk());

    // An edit of the track while it renders: the bake is discarded and the user told why.
    model.GetTrack(0)->filepath = source;
    bake->Start(0);
    ASSERT_TRUE(bake->Busy());
    model.GetItemsOfTrack(0)[1]->length = 7.0f;
    ui.FramesUntil([&] { return !bake->Busy(); });
    ui.Frame(3);
    ui.Screenshot("bake_discarded_message");
    ASSERT_TRUE(ClickOk());
    EXPECT_EQ(model.GetTrack(0)->filepath, source);
    EXPECT_EQ(model.GetItemsOfTrack(0).size(), 2u);
}

}  // namespace
}  // namespace qrtn
