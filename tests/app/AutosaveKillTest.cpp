// A copy of the program's session that autosaves a dirty mix every few hundred milliseconds (a
// fake clock moves 60 s at a time) and saves now and then, killed at random instants: after
// every kill the project is one complete saved version, the autosave is absent or one complete
// version, and the newest complete autosave of the folder is the one a recovery would offer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "app/AppCore.h"
#include "app/ProjectSession.h"
#include "project/ProjectPaths.h"
#include "project/ProjectWriter.h"
#include "support/FakeClock.h"
#include "support/KillRounds.h"
#include "support/MixBuilder.h"
#include "support/ScriptedMessageBox.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;

std::string WithoutTimeStamps(std::string text) {
    for (const char* key : {"\"createdAt\": \"", "\"modifiedAt\": \""}) {
        const std::size_t at = text.find(key);
        if (at != std::string::npos) text.replace(at + std::strlen(key), 20, 20, '#');
    }
    return text;
}

// Runs in the forked child until it is killed: an edit and a tick of the fake clock (an
// autosave) every round, with a round's pause between them as a loop's idle frames give, and a
// save every third round.
[[noreturn]] void AutosaveForever(AppCore& core, const std::string& project, long roundMicros) {
    test::FakeClock clock;
    test::ScriptedMessageBox box;
    ProjectSessionDeps deps;
    deps.core = &core;
    deps.box = &box;
    deps.clock = &clock;
    ProjectSession session(std::move(deps));
    MainMenuBar::Callbacks menu;
    session.WireSaveCommands(menu);
    core.document.path = project;
    session.AutosaveTick();  // the loop starts
    for (int round = 0;; ++round) {
        // The two versions differ in the master tempo only.
        core.mix.doc.masterBPM = core.mix.doc.masterBPM == 174.0f ? 172.0f : 174.0f;
        core.mix.NotifyChanged();
        clock.Advance(std::chrono::seconds(60));
        session.AutosaveTick();
        if (round % 3 == 1) session.SaveProjectTo(project);
        std::this_thread::sleep_for(std::chrono::microseconds(roundMicros));
    }
}

class AutosaveKillTest : public test::TempHomeTest, public ::testing::WithParamInterface<int> {};

TEST_P(AutosaveKillTest, KilledAutosavesAndSavesLoseNothing) {
    constexpr int kKills = 500 / test::kKillShards;
    auto core = std::make_unique<AppCore>();
    core->mix.suppressValidation = true;
    test::MixBuilder builder(core->mix);
    for (int i = 0; i < 3; ++i) builder.Track({.bpm = 174.0f, .duration = 6.0f, .start = 6.0f * i});
    const std::string folder = home.Root() + "/sets";
    fs::create_directories(folder);
    const std::string project = folder + "/set.qrtx";
    const std::string autosave = folder + "/set.autosave.qrtx";
    core->mix.doc.masterBPM = 174.0f;
    const std::string versionA = WithoutTimeStamps(ProjectIO::SerializeProject(core->mix, folder));
    std::string error;
    ASSERT_TRUE(SavePreflight(core->mix, project, error)) << error;
    core->mix.doc.masterBPM = 172.0f;
    const auto started = std::chrono::steady_clock::now();
    const std::string versionB = WithoutTimeStamps(ProjectIO::SerializeProject(core->mix, folder));
    ASSERT_TRUE(SavePreflight(core->mix, project, error)) << error;
    const long writeMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
    ASSERT_NE(versionA, versionB);

    std::mt19937 rng(11 + static_cast<unsigned>(GetParam()));
    int withAutosave = 0;
    int withoutAutosave = 0;
    // A loaded machine starts the child and writes slower than the measurement above: while the
    // kills have not yet found both an autosave and none, the window widens.
    long windowMicros = 12 * writeMicros + 1000;
    const auto undecided = [&] { return withAutosave == 0 || withoutAutosave == 0; };
    for (int kill = 0; kill < kKills || (undecided() && kill < 3 * kKills); ++kill) {
        if (kill % 25 == 24 && undecided()) windowMicros *= 2;
        const pid_t child = test::ForkTestChild();
        ASSERT_GE(child, 0);
        if (child == 0) AutosaveForever(*core, project, 2 * writeMicros);
        // A few rounds: kills land before, in and between autosaves and saves.
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<long>(0, windowMicros)(rng)));
        ::kill(child, SIGKILL);
        EXPECT_TRUE(test::WaitKilledTestChild(child)) << "kill " << kill << ": the child ended otherwise than by the kill";

        const std::string saved = WithoutTimeStamps(test::ReadFileBytes(project));
        ASSERT_TRUE(saved == versionA || saved == versionB) << "kill " << kill << ": project of " << saved.size();
        const bool hasAutosave = fs::exists(autosave);
        if (hasAutosave) {
            const std::string text = WithoutTimeStamps(test::ReadFileBytes(autosave));
            ASSERT_TRUE(text == versionA || text == versionB) << "kill " << kill << ": autosave of " << text.size();
            ++withAutosave;
        } else {
            ++withoutAutosave;
        }
        // What the recovery search offers: the autosave checked whole above, or nothing.
        EXPECT_EQ(ProjectSession::FindRecoveryAutosave(folder), hasAutosave ? autosave : std::string());
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            ASSERT_TRUE(name == "set.qrtx" || name == "set.qrtx.tmp" || name == "set.autosave.qrtx" ||
                        name == "set.autosave.qrtx.tmp")
                << name;
        }
    }
    // The kills landed both while an autosave was there and after a save had removed it.
    EXPECT_GT(withAutosave, 0);
    EXPECT_GT(withoutAutosave, 0);
}

INSTANTIATE_TEST_SUITE_P(Shards, AutosaveKillTest, ::testing::Range(0, test::kKillShards));

}  // namespace
}  // namespace qrtn
