#pragma once
// One analysed MP3 turned into a 16-bit PCM WAV beside it, with a copy of the MP3's peak and
// analysis cache for the WAV, so that the WAV can take the MP3's place in a mix without a new
// analysis. Runs on the calling thread (the batch worker); never changes or deletes the source,
// never replaces an existing file and never touches the mix model.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace qrtn {

class ConversionJournal;

namespace Mp3ToWavConverter {

// Shared with the batch summary, its counts and the report: the numbers are fixed.
enum class Status : std::int32_t {
    Ok = 0,
    NotMp3 = 1,
    NoCache = 2,
    DecodeFailed = 3,
    WriteFailed = 4,
    TooLarge = 5,
    CacheWriteFailed = 6,
    RelinkFailed = 7,  // set only by the batch run
    Cancelled = 8,
};

struct Result {
    Status status = Status::Ok;
    std::string sourcePath;  // as passed in
    // Status 0: the WAV written (or finished by an earlier, interrupted batch). Status 8: the
    // name the WAV was being written for, already removed again, when the cancel came while
    // writing; empty when it came before the first block was written. Empty otherwise.
    std::string wavPath;
    std::string error;  // the English text for the log; empty for 0 and 8
};

// Called after every written block with the fraction written so far (0 < fraction <= 1).
using ProgressCallback = std::function<void(float fraction)>;

// Frames decoded and written per block: bounds the memory held, the latency of a cancel and
// the spacing of progress calls.
inline constexpr std::uint64_t kBlockFrames = 65536;

struct Options {
    // When set, each conversion is recorded there before its WAV is named and after its cache
    // is saved, and an MP3 that an interrupted batch already converted is finished from it
    // without converting again.
    ConversionJournal* journal = nullptr;
};

Result Convert(const std::string& sourcePath, std::atomic<bool>& cancel, const ProgressCallback& progress,
               const Options& options = {});

// The 16-bit WAV of this many frames fits the RIFF size field (36 + data bytes <= 4 294 967 295).
bool FitsWavLimit(std::uint64_t frames, std::int32_t channels);

// The path with its extension replaced ("a.b.mp3" -> "a.b.wav"; a path without one gains it).
std::string ReplaceExtension(const std::string& path, const std::string& extension);

// The n-th output name for a WAV path: the path itself for 0, "<stem> (n)<ext>" for 1 to 999.
std::string NumberedOutputPath(const std::string& path, int n);

}  // namespace Mp3ToWavConverter
}  // namespace qrtn
