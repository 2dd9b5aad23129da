// The parallel export's workers, writer and a cancelling thread, many times over, with more
// workers than chunks and fewer: every render ends, writes its chunks in order and leaves
// either a complete file or none.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "export/RenderFixtures.h"

namespace qrtn {
namespace {

TEST(MixRendererStress, RendersCancelledAtAnyMomentEndCleanly) {
    QRTN_REQUIRE_TOOLS("sox");
    test::TempHome home;
    const std::string source =
        test::MakeSource(home.Root(), "n.wav", {"-r", "8000", "-c", "2", "synth", "130", "whitenoise", "vol", "0.3"});
    const auto map = test::DecodedMap({source});
    const AudioRuntimeState state = test::OneTrackState(source, 125.0f);  // seven chunks at 8 kHz
    std::mt19937 random(76);
    int completed = 0;
    for (int round = 0; round < 24; ++round) {
        const std::string folder = home.Root() + "/out";
        std::filesystem::create_directories(folder);
        const std::string target = folder + "/out.wav";
        MixRenderer r(state, map, 1.0f);
        r.SetWorkerInputs(1 + round % 9, 0);
        std::int64_t expectedFirst = 0;
        bool inOrder = true;
        r.chunkWriteProbe = [&](std::int64_t first, std::int32_t frames) {
            inOrder = inOrder && first == expectedFirst;
            expectedFirst = first + frames;
            return true;
        };
        MixRenderer::Settings s;
        s.sampleRate = 8000;
        std::atomic<bool> ok{false};
        std::thread render([&] { ok = r.Render(target, s); });
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 400000)(random)));
        r.Cancel();
        render.join();
        EXPECT_TRUE(inOrder) << round;
        EXPECT_EQ(test::Exists(target), ok.load()) << round;
        if (ok) {
            ++completed;
            EXPECT_EQ(test::ReadPcm(target).samples.size(), 2u * 125u * 8000u) << round;
            std::filesystem::remove(target);
        }
        EXPECT_EQ(test::OtherNames(folder, {}), std::vector<std::string>{}) << round;
    }
    RecordProperty("completed", completed);
}

}  // namespace
}  // namespace qrtn
