/*
 * Makes the inputs of the converter's tests and judges its outputs. A computed tone goes through a
 * temporary WAV into the lame tool; the resulting MP3 is then decoded for its peaks, joined with
 * fixed analysis values and saved as a cache, so the MP3 has to exist before its cache. The WAV
 * check reads the header bytes itself before libsndfile counts the frames, and it returns a reason
 * instead of failing the test, which lets callers compare it with an empty string.
 */
#include "maintenance/Mp3Fixtures.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "audio/files/AudioFileReader.h"
#include "audio/files/PeakFileUpdate.h"
#include "support/AudioFixtures.h"
#include "support/TempHome.h"

namespace qrtn::test {

bool MakeMp3(const std::string& folder, const Mp3Recipe& recipe) {
    const auto frames = static_cast<uint64_t>(recipe.seconds * recipe.sampleRate);
    const std::vector<float> sine = SineWave(frames, recipe.channels, recipe.sampleRate, recipe.hz, 0.6f);
    std::vector<int16_t> pcm(sine.size());
    // A sample of 1.0 becomes 32767, the largest int16_t, so the tone has to stay within -1.0 to
    // 1.0.
    for (size_t i = 0; i < sine.size(); ++i) pcm[i] = static_cast<int16_t>(std::lround(sine[i] * 32767.0f));
    const std::string source = folder + "/" + recipe.name + ".source.wav";
    std::filesystem::create_directories(folder);
    WritePcm16Wav(source, pcm, recipe.sampleRate, recipe.channels);
    std::vector<std::string> argv = {"lame", "--quiet"};
    argv.insert(argv.end(), recipe.lameArgs.begin(), recipe.lameArgs.end());
    argv.insert(argv.end(), {source, folder + "/" + recipe.name});
    const bool ok = RunToolOk(argv);
    // Removed whether or not lame succeeded, since tests compare the exact listing of this folder.
    std::filesystem::remove(source);
    return ok;
}

// A file that cannot be decoded gives a default record with no error, so a caller that needs an
// analysis must pass a readable file.
AudioAnalysisCache FakeAnalysis(const std::string& audioPath) {
    DecodedAudio audio;
    AudioAnalysisCache record;
    if (!AudioFileReader::LoadFile(audioPath, audio)) return record;
    GeneratePeaks(audio.samples, audio.sampleRate, audio.channels, record);
    record.bpm = 128.0f;
    record.key = "8A";
    record.firstBeatTime = 0.1f;
    // Beats lie 60 / 128 = 0.46875 s apart: 0.1, 0.56875 and so on up to 2.44375, six in all. They
    // do not depend on the length, so a file of one second gets them too.
    for (float t = 0.1f; t < 2.5f; t += 60.0f / 128.0f) record.beats.push_back(t);
    record.bpmLocked = true;
    record.hasAnalysis = true;
    TrackSection section;
    section.startTime = 0.5f;
    section.endTime = 1.5f;
    section.type = kSectionDrop;
    record.sections = {section};
    record.hasSections = true;
    TrackCue cue;
    cue.time = 0.75;
    cue.name = "Drop";
    cue.hotSlot = 1;
    record.cues = {cue};
    record.cuesLoaded = true;
    record.loudness.integratedLufs = -9.5f;
    record.loudness.hasLoudness = true;
    record.hasLoudness = true;
    return record;
}

bool WriteAnalysedCache(const std::string& audioPath) {
    return AudioAnalysisCacheManager::SaveAs(audioPath, FakeAnalysis(audioPath));
}

std::string IncompleteWavReason(const std::string& path) {
    const std::string bytes = ReadFileBytes(path);
    // Has to come first: the reads below use fixed offsets within these 44 bytes.
    if (bytes.size() < 44) return "shorter than its header";
    if (bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 8, "WAVEfmt ") != 0 || bytes.compare(36, 4, "data") != 0)
        return "not the canonical header";
    const uint32_t channels = U16At(bytes, 22);
    const uint32_t block = U16At(bytes, 32);
    if (U16At(bytes, 34) != 16 || block != channels * 2) return "not 16-bit";
    // The RIFF size leaves out its own first 8 bytes. The data size must be the file less 44, so
    // extra bytes after the samples fail as well.
    if (U32At(bytes, 4) != bytes.size() - 8) return "RIFF size " + std::to_string(U32At(bytes, 4));
    if (U32At(bytes, 40) != bytes.size() - 44 || U32At(bytes, 40) % block != 0)
        return "data size " + std::to_string(U32At(bytes, 40)) + " of " + std::to_string(bytes.size() - 44);
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return "libsndfile refuses it";
    // sf_readf_short counts frames, not samples, so 4096 frames of stereo need 8192 shorts.
    std::vector<short> buffer(4096 * static_cast<size_t>(info.channels));
    sf_count_t total = 0;
    while (const sf_count_t n = sf_readf_short(file, buffer.data(), 4096)) total += n;
    sf_close(file);
    if (static_cast<uint64_t>(total) != (bytes.size() - 44) / block) return "decodes " + std::to_string(total) + " frames";
    return {};
}

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception. The sort is by byte, so "Stereo48.MP3" comes before "cbr 320.mp3".
    for (const auto& e : std::filesystem::directory_iterator(folder, error)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace qrtn::test
