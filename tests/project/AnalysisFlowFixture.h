#pragma once
// A mix, a library file, the analysis-side state and fakes of the shell's services, wired into
// AnalysisServices the way the shell wires them, for the tests of the analysis flows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/AnalysisAppState.h"
#include "library/LibraryClearing.h"
#include "library/MediaDb.h"
#include "model/MixAudioHooks.h"
#include "model/MixModel.h"
#include "project/AnalysisFrame.h"
#include "support/AudioFixtures.h"
#include "support/MixBuilder.h"
#include "support/ScriptedMessageBox.h"
#include "support/TempHome.h"

namespace qrtn::test {

class FakeLibraryClearing final : public LibraryClearing {
public:
    bool IsClearingLibrary() const override { return clearing; }
    bool clearing = false;
};

class CountingAudioHooks final : public MixAudioHooks {
public:
    void StopPlaybackAndPreview() override { ++stops; }
    void EnsureTrackAudio(const std::string& path) override { ensured.push_back(path); }
    void FullRebuild(const MixModel&) override { ++rebuilds; }
    void ModelChanged(const MixModel&) override { ++modelChanges; }

    int stops = 0;
    int rebuilds = 0;
    int modelChanges = 0;
    std::vector<std::string> ensured;
};

class AnalysisFlowTest : public TempHomeTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(db.Open(home.Root() + "/library.db"));
        model.doc.genreProfile = FindGenreProfile("dnb");
        model.doc.masterBPM = 174.0f;
        services.model = &model;
        services.state = &state;
        services.db = &db;
        services.messageBox = &box;
        services.libraryClearing = &clearing;
        services.audio = &audio;
    }

    std::string Path(const std::string& name) const { return home.Root() + "/" + name; }

    // A sine made by sox.
    std::string Tone(const std::string& name, float seconds = 20.0f) {
        const std::string path = Path(name);
        EXPECT_TRUE(RunToolOk({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth",
                               std::to_string(seconds), "sine", "440"}));
        return path;
    }

    // A library row for a path; add it before the audio exists (the library refuses small files).
    std::int64_t AddRow(const std::string& path, float bpm, const std::string& key, bool verified = false) {
        DbTrack row;
        row.filePath = path;
        const std::int64_t id = db.AddTrack(row);
        EXPECT_GT(id, 0);
        EXPECT_TRUE(db.UpdateVerifiedGrid(id, bpm, key, verified, 0.0f, 0.0f, ""));
        return id;
    }

    // An analysed, placed 174 BPM track of the given file.
    MixBuilder& AddTrack(const std::string& path, float start = 0.0f, float bpm = 174.0f) {
        return MixBuilder(model).Track({.bpm = bpm, .duration = 240.0f, .start = start, .key = "8A", .path = path});
    }

    // A successful result of the given mode for a file.
    static AnalysisResult Result(const std::string& path, AnalysisMode mode, float bpm = 172.0f) {
        AnalysisResult r;
        r.path = path;
        r.success = true;
        r.mode = mode;
        r.bpm = bpm;
        r.key = "5A";
        r.grid.bpm = bpm;
        r.grid.firstBeatTime = 0.1f;
        r.grid.drops.push_back({60.0f, 1.0f, 43});
        r.profileId = "dnb";
        return r;
    }

    void Post(const AnalysisResult& r) { state.PostResult(r); }

    bool Apply(std::vector<AnalysisResult>* completed = nullptr, std::vector<AnalysisResult>* sectionsDone = nullptr,
               std::vector<AnalysisResult>* failed = nullptr) {
        bool libraryChanged = false;
        ApplyAnalysisResults(services, libraryChanged, completed, sectionsDone, failed);
        return libraryChanged;
    }

    MediaDb db;
    MixModel model;
    AnalysisAppState state;
    ScriptedMessageBox box;
    FakeLibraryClearing clearing;
    CountingAudioHooks audio;
    AnalysisServices services;
};

}  // namespace qrtn::test
