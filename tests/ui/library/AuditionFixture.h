#pragma once
// A running audition on a real mix: the model's audition state, a fake clock, the scripted
// message box, a real library in the test's home whose rows give candidate files their analysis,
// candidate files made by sox (one tone each), and a controller whose callbacks record what
// reached them.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Locale.h"
#include "library/MediaDb.h"
#include "model/MixModel.h"
#include "project/MixTrackLoading.h"
#include "support/AudioFixtures.h"
#include "support/FakeClock.h"
#include "support/MixBuilder.h"
#include "support/ScriptedMessageBox.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "ui/library/AuditionController.h"

namespace qrtn::test {

// What the controller's hooks were called with.
struct AuditionCalls {
    std::vector<float> seeks;
    std::vector<std::pair<float, float>> loops;
    int loopClears = 0;
    std::vector<std::string> lockedWarnings;
    std::vector<std::pair<std::int32_t, std::string>> focus;
    std::vector<std::string> loaded;
    std::vector<std::int32_t> scrolls;
    int exits = 0;
    int browserCloses = 0;
};

// The candidate files, made once for all tests of a program: 100 s stereo WAV tones, long and
// large enough for the library's admission test.
class CandidateFiles {
public:
    static const std::string& Folder() {
        static const std::string folder = [] {
            std::string templ = base + "/qrtn-audition-XXXXXX";
            const char* made = mkdtemp(templ.data());
            return made != nullptr ? std::string(made) : std::string();
        }();
        return folder;
    }
    // The tone file of that frequency, made on first use.
    static std::string Tone(int hz, int sampleRate = 44100) {
        const std::string path = Folder() + "/tone" + std::to_string(hz) + "_" + std::to_string(sampleRate) + ".wav";
        if (!std::filesystem::exists(path)) {
            std::filesystem::create_directories(Folder());
            EXPECT_TRUE(RunToolOk({"sox", "-n", "-r", std::to_string(sampleRate), "-c", "2", "-b", "16", path, "synth",
                                   "100", "sine", std::to_string(hz), "vol", "0.3"}));
        }
        return path;
    }
    static void Remove() {
        std::error_code ec;
        std::filesystem::remove_all(Folder(), ec);
    }

private:
    // Taken when the program starts, before any test's home moves the temporary folder.
    static inline const std::string base = std::filesystem::temp_directory_path().string();
};

class AuditionTest : public TempHomeTest {
protected:
    static void TearDownTestSuite() { CandidateFiles::Remove(); }

    void SetUp() override {
        QRTN_REQUIRE_TOOLS("sox");
        ASSERT_TRUE(db.Open(home.Root() + "/library.db"));
        savedLocale_ = Locale::Instance();
        Locale::Instance().SetProgramFolder(SourceDir());
        ASSERT_TRUE(Locale::Instance().LoadLanguage("en"));
        model.SetClock(&clock);
        model.auditionState = &state;
        state.active = true;
        MakeController();
    }
    // The other tests of the program see the texts they started with (none: keys show).
    void TearDown() override {
        model.auditionState = nullptr;
        if (savedLocale_) Locale::Instance() = std::move(*savedLocale_);
    }

    void MakeController() {
        AuditionController::Callbacks c;
        c.buildPreviewTrack = [this](const std::string& path) {
            return BuildMixTrackFromFile(path, &db, true, &model.doc.genreProfile);
        };
        c.buildChainTrack = [this](const std::string& path) {
            return BuildMixTrackFromFile(path, &db, false, &model.doc.genreProfile);
        };
        c.seekMix = [this](float s) { calls.seeks.push_back(s); };
        c.setLoopRegion = [this](float a, float b) {
            calls.loops.emplace_back(a, b);
            model.loopEnabled = true;
            model.loopStart = a;
            model.loopEnd = b;
        };
        c.clearLoopRegion = [this] {
            ++calls.loopClears;
            model.loopEnabled = false;
        };
        c.onLockedWarning = [this](const std::string& text) { calls.lockedWarnings.push_back(text); };
        c.onFocusChanged = [this](std::int32_t i, const std::string& key) { calls.focus.emplace_back(i, key); };
        c.loadTrackAudio = [this](const std::string& path) { calls.loaded.push_back(path); };
        c.ensureTrackAudio = [](const std::string&) {};
        c.scrollPlaylistTo = [this](std::int32_t i) { calls.scrolls.push_back(i); };
        c.onExited = [this] { ++calls.exits; };
        c.closeBrowser = [this] { ++calls.browserCloses; };
        c.isPreviewPlaying = [this] { return previewPlaying; };
        ctrl = std::make_unique<AuditionController>(&model, nullptr, &state, c, &box);
    }

    // n analysed 120 BPM tracks of a house project (2 s bars), 240 s each with drops at 40 s and 160 s, each
    // entering 120 s after the one before: the first track's last drop meets the next one's
    // first drop.
    void BuildMix(int n) {
        // The profile whose window holds the tempo, as a 120 BPM project has.
        model.doc.genreProfile = FindGenreProfile("house");
        MixBuilder b(model);
        b.MasterBpm(120.0f);
        for (int i = 0; i < n; ++i) {
            TrackDesc d = At120(120.0f * static_cast<float>(i), {40.0f, 160.0f});
            d.key = std::to_string(i + 1) + "A";
            b.Track(d);
        }
    }

    // A library row that analyses the file: 120 BPM with the given drop sections; no row leaves
    // the file unanalysed.
    void AddRow(const std::string& path, std::int32_t drops, bool verified = false) {
        DbTrack row;
        row.filePath = path;
        const std::int64_t id = db.AddTrack(row);
        ASSERT_GT(id, 0);
        std::string sections = "[";
        for (std::int32_t k = 0; k < drops; ++k) {
            if (k > 0) sections += ",";
            sections += "{\"t\":2,\"s\":" + std::to_string(20 + 40 * k) + ".0,\"e\":" +
                        std::to_string(36 + 40 * k) + ".0}";
        }
        sections += "]";
        ASSERT_TRUE(db.UpdateVerifiedGrid(id, 120.0, "5A", verified, 0.0f, 0.0f, sections));
    }
    // An analysed candidate with two drops: inserted at the first attempt.
    std::string Candidate(int hz) {
        const std::string path = CandidateFiles::Tone(hz);
        AddRow(path, 2);
        return path;
    }

    std::vector<std::int32_t> Ids() const {
        std::vector<std::int32_t> ids;
        for (const MixTrack& t : model.doc.tracks) ids.push_back(t.trackId);
        return ids;
    }
    std::int32_t IdAt(std::int32_t i) const { return model.doc.tracks[static_cast<std::size_t>(i)].trackId; }
    void ArmPairAt(std::int32_t i) { ASSERT_EQ(ctrl->SetAnchor(i), AuditionController::kArmed); }

    FakeClock clock;
    AuditionState state;
    MixModel model;
    ScriptedMessageBox box;
    MediaDb db;
    AuditionCalls calls;
    bool previewPlaying = false;
    std::unique_ptr<AuditionController> ctrl;
    std::optional<Locale> savedLocale_;
};

}  // namespace qrtn::test
