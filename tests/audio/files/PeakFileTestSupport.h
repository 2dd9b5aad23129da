#pragma once
// Shared pieces of the cache file tests: the sample record that the golden files in
// tests/data/peakfile hold, access to those files, fake audio files and the run log.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audio/files/AnalysisRecord.h"
#include "support/LogCapture.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"

namespace qrtn::test {

inline std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
inline std::string Text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

inline std::string GoldenPath(const std::string& name) {
    return SourceDir() + "/tests/data/peakfile/" + name;
}

inline std::vector<std::uint8_t> Golden(const std::string& name) {
    const std::string bytes = ReadFileBytes(GoldenPath(name));
    EXPECT_FALSE(bytes.empty()) << "golden file missing: " << GoldenPath(name);
    return Bytes(bytes);
}

// The record the golden files were built from (make_golden.py).
inline AudioAnalysisCache SampleRecord() {
    AudioAnalysisCache r;
    r.peaks = {{0.5f, 0.25f}, {1.0f, 0.125f}};
    r.sampleRate = 44100;
    r.channels = 2;
    r.audioFileSize = 123456;
    r.bpm = 174.0f;
    r.bpmUncertain = true;
    r.key = "8A";
    r.beats = {0.5f, 0.845f};
    r.firstBeatTime = 0.5f;
    r.userVerified = true;
    r.anlzReserved = 1.5f;
    r.genreProfileId = "dnb";
    r.genreProfileVersion = 1;
    r.hasAnalysis = true;
    TrackSection s{};
    s.startTime = 10.0f;
    s.endTime = 20.0f;
    s.type = 2;
    s.sectionNumber = 1;
    s.startBar = 8;
    s.confidence = 0.75f;
    s.avgEnergy = 0.5f;
    s.avgSubBass = 0.25f;
    r.sections = {s};
    r.hasSections = true;
    TrackCue drop;
    drop.time = 12.5;
    drop.hotSlot = 0;
    drop.color = 0xFF0000;
    drop.kind = 2;
    drop.source = 1;
    drop.lock = true;
    drop.name = "Drop";
    TrackCue memory;
    memory.time = 1.0;
    memory.hotSlot = -1;
    memory.color = 0x00FF00;
    memory.userEdited = true;
    r.cues = {drop, memory};
    r.cuesLoaded = true;
    r.loudness.version = 2;
    r.loudness.integratedLufs = -8.5f;
    r.loudness.activeLufs = -7.25f;
    r.loudness.dropLufs = -6.0f;
    r.loudness.dropLufsValid = true;
    r.loudness.shortTermMaxLufs = -5.5f;
    r.loudness.momentaryMaxLufs = -4.0f;
    r.loudness.lra = 6.5f;
    r.loudness.samplePeakDb = -0.5f;
    r.loudness.truePeakDbTp = -0.25f;
    r.hasLoudness = true;
    return r;
}

// A stand-in for an audio file: the cache code only reads its size and bytes.
inline void WriteFakeAudio(const std::string& path, std::size_t size, char fill = 'a') {
    std::string bytes(size, fill);
    for (std::size_t i = 0; i < size; i += 97) bytes[i] = static_cast<char>(i / 97);
    WriteFileBytes(path, bytes);
}

// A temporary home with the run log open at DEBUG level.
class PeakFileTest : public TempHomeTest {
protected:
    std::string LogText() { return log_.Text(); }
    std::string Music(const std::string& name) const { return home.Root() + "/music/" + name; }
    std::string PeaksFolder() const { return home.AppDataFolder() + "/peaks"; }

private:
    LogCapture log_;  // after the home it logs into
};

}  // namespace qrtn::test
