/*
 * Renders a mix to a WAV or MP3 file. Render admits one job at a time and turns exceptions into a
 * stored error; RenderImpl refuses bad requests before any file exists, then picks a path.
 * Unnormalised mixes held in memory go through a pipeline in which workers mix chunks and the
 * calling thread writes them in order. Streamed mixes are decoded, mixed and written block by
 * block on one thread, and normalising renders everything to memory before scaling. All paths
 * write through Output, which gives the file its name only on Commit. Cancelling is a shared flag
 * polled between blocks.
 */
#include "export/MixRenderer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include <chrono>

#include "analysis/AnalysisThreadPool.h"
#include "audio/files/Mp3Writer.h"
#include "audio/files/SimpleWavWriter.h"
#include "audio/files/SincInterpolate.h"
#include "core/FileIdentity.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "model/MixTrack.h"
#include "platform/FileWrite.h"

namespace qrtn {

namespace {

// The absolute sample peak a normalised render is scaled to: a mix that peaks at 0.5 is multiplied
// by 0.891 / 0.5 = 1.782.
constexpr float kNormalizePeak = 0.891f;
// Caps a worker count set explicitly; the constant below caps the count derived from the
// processors.
constexpr std::int32_t kMaxWorkers = 64;
constexpr std::int32_t kMaxDefaultWorkers = 32;
constexpr std::int32_t kMaxSampleRate = 768000;

// An error of 0 would read as success in a failure message, so it is reported as a general I/O
// error instead.
std::string ErrnoText(int error) { return std::strerror(error != 0 ? error : EIO); }

// The mixing passes call this through a plain function pointer. Being noexcept, it would end the
// program if an exception got out, so a line that cannot be logged is dropped.
void LogToRunLog(void*, const AudioLogLine& line) noexcept {
    try {
        Log(line.record().level, line.text());
    } catch (...) {
    }
}

// NaN becomes silence first, because clamp would let it through and converting it to an integer is
// undefined. Both signs scale by 32767, so -1.0 gives -32767, and the cast truncates towards zero:
// 0.5 gives 16383.
int16_t ToPcm16(float x) {
    if (x != x) return 0;
    x = std::clamp(x, -1.0f, 1.0f);
    return static_cast<int16_t>(x * 32767.0f);
}

std::vector<WavCuePoint> WavCues(const MixRenderer::Settings& settings) {
    std::vector<WavCuePoint> cues;
    if (!settings.embedCues) return cues;
    for (const MixRenderer::Settings::CuePoint& cue : settings.cuePoints) cues.push_back({cue.timeSec, cue.label});
    return cues;
}

}  // namespace

// The streamed audio one item reads in the current block.
struct MixRenderer::StreamWindow {
    AudioSourceWindow window;
    // Filled by the cache read together with the window's data. It is released only once the
    // window has been cleared, so no window is left pointing at audio that is no longer held.
    StreamingSlabRef pin;
    // Handed to the cache read as its buffer. It grows and is never shrunk, so later blocks reuse
    // it; it must not be resized while the window is in use, since the window may point into it.
    std::vector<float> scratch;
};

// The file being written: a temporary beside the chosen name, named only by Commit.
class MixRenderer::Output {
public:
    // For WAV the writer is built on the path here, and Open merely reports whether that worked;
    // for MP3 nothing touches the disk until Open. So an Output must not be constructed before the
    // request has passed every check.
    Output(const std::string& path, const Settings& settings) : path_(path), mp3_(settings.format == 1) {
        if (mp3_) {
            bitrate_ = settings.mp3BitrateKbps;
            rate_ = settings.sampleRate;
        } else {
            wav_ = std::make_unique<SimpleWavWriter>(path, settings.sampleRate, settings.bitDepth, 2);
            wav_->cues = WavCues(settings);
        }
    }
    // Covers each early return and exception between construction and Commit. It also runs after a
    // successful Commit and after an explicit Abort, so Abort has to stay harmless when repeated.
    ~Output() { Abort(); }

    // Logs why the file could not be opened and fills error.
    bool Open(std::string& error) {
        if (!mp3_) {
            if (wav_->IsOpen()) return true;
            error = wav_->ErrorText().empty() ? "cannot create the file" : wav_->ErrorText();
            Log(kLogError, "MixRenderer: Cannot open file for writing: " + path_);
            return false;
        }
        platform::ReplaceFailure failure;
        // The encoder writes to the temporary's path, so the temporary must exist first. The
        // chosen name is not touched until CommitReplace.
        if (!temp_.Open(path_, &failure)) {
            error = ErrnoText(failure.error);
            Log(kLogError, "MixRenderer: MP3 open failed: Failed to open output file for writing: " + path_);
            return false;
        }
        std::string text;
        if (!mp3Writer_.Open(temp_.Path(), rate_, bitrate_, 2, text)) {
            temp_.Abort();
            error = text;
            Log(kLogError, "MixRenderer: MP3 open failed: " + text);
            return false;
        }
        return true;
    }

    // Takes interleaved stereo, so frames * 2 samples are read. An empty block counts as written.
    bool Write(const float* samples, std::int32_t frames) {
        if (frames <= 0) return true;
        if (!mp3_) return wav_->Write(samples, frames);
        // MP3 input is 16-bit whatever the bit depth setting says. The buffer is a member so that
        // its storage is reused from block to block.
        pcm_.resize(static_cast<std::size_t>(frames) * 2);
        for (std::size_t i = 0; i < pcm_.size(); ++i) pcm_[i] = ToPcm16(samples[i]);
        mp3Writer_.Write(pcm_.data(), frames);
        // The result is taken from the encoder's state after the call: a block counts as written
        // only if the encoder is still open and has not failed.
        return mp3Writer_.IsOpen() && !mp3Writer_.Failed();
    }

    // Flushes, syncs and names the file. Logs the close failure of the MP3 writer.
    bool Commit(std::string& error) {
        if (!mp3_) {
            // The second step runs only if the first succeeded, so a WAV that could not be
            // completed never takes the chosen name.
            if (!wav_->Finalize() || !wav_->Commit()) {
                error = wav_->ErrorText().empty() ? "the WAV file could not be completed" : wav_->ErrorText();
                return false;
            }
            return true;
        }
        std::string text;
        // The encoder is closed before the temporary is renamed. In the other order, a failure
        // while finishing the stream would be found only after the incomplete file had replaced
        // the old one.
        if (!mp3Writer_.Close(text)) {
            error = mp3Writer_.SystemError() != 0 ? text + ": " + ErrnoText(mp3Writer_.SystemError()) : text;
            Log(kLogError, "MixRenderer: MP3 close failed: " + text);
            return false;
        }
        platform::ReplaceFailure failure;
        if (!temp_.CommitReplace(&failure)) {
            error = ErrnoText(failure.error);
            Log(kLogError, "MixRenderer: MP3 close failed: " + error);
            return false;
        }
        return true;
    }

    // Why a write failed, for the caller.
    std::string WriteError() const {
        // Callers ask for this before they call Abort, while the writer still holds the state of
        // the failed write.
        if (!mp3_) return wav_->ErrorText().empty() ? "the WAV writer refused the samples" : wav_->ErrorText();
        return mp3Writer_.SystemError() != 0 ? ErrnoText(mp3Writer_.SystemError()) : "MP3 encode error";
    }

    void Abort() {
        if (mp3_) {
            std::string ignored;
            // The encoder lets go of the temporary before the temporary is discarded. The close
            // result does not matter, as the file is being given up.
            if (mp3Writer_.IsOpen()) mp3Writer_.Close(ignored);
            temp_.Abort();
        } else if (wav_) {
            wav_->Close();
        }
    }

    bool mp3() const { return mp3_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool mp3_;
    std::int32_t bitrate_ = 0;
    std::int32_t rate_ = 0;
    std::unique_ptr<SimpleWavWriter> wav_;
    // Declared before the encoder, so it is destroyed after it: members go in reverse order, and
    // the encoder writes to this file.
    platform::TemporaryFile temp_;
    Mp3Writer mp3Writer_;
    std::vector<int16_t> pcm_;
};

// A null audio map becomes an empty one, so the mixing code can dereference it without a test. A
// null streaming map is kept as it is: it is what selects reading from memory throughout the
// class.
MixRenderer::MixRenderer(AudioRuntimeState state, std::shared_ptr<const AudioCacheMap> audio, float defaultMasterGain,
                         std::shared_ptr<const StreamingAudioCacheRegistry::Map> streaming, RenderProfile profile)
    : state_(std::move(state)),
      audio_(audio ? std::move(audio) : std::make_shared<const AudioCacheMap>()),
      streaming_(std::move(streaming)),
      defaultGain_(defaultMasterGain),
      profile_(profile),
      pass_(std::make_unique<MixPass>(profile)) {
    pass_->SetLogSink({&LogToRunLog, nullptr, "MixRenderer: "});
    if (streaming_) {
        // The windows are indexed by item id, so the table reaches to the highest id, not to the
        // number of items: ids 3 and 7 need 8 entries. Without items, or with negative ids only,
        // it is empty.
        std::int32_t maxId = -1;
        for (const RuntimeItem& item : state_.items) maxId = std::max(maxId, item.itemId);
        windows_.resize(static_cast<std::size_t>(maxId + 1));
    }
}

MixRenderer::~MixRenderer() { cancel_.store(true); }

// An explicit count of 1 or more wins, up to 64. Otherwise one processor is left free: 8
// processors give 7 workers, 1 still gives 1, and 64 give 32. An unknown processor count gives 3.
std::int32_t MixRenderer::ChooseWorkerCount(int renderThreads, int processors) {
    if (renderThreads >= 1) return std::min(renderThreads, kMaxWorkers);
    if (processors < 1) return 3;
    return std::min(std::max(processors - 1, 1), kMaxDefaultWorkers);
}

// Computed in double, because a float could not hold long frame counts exactly. A fraction of a
// frame is dropped: 2.5 s at 44100 Hz is 110250 frames.
std::int64_t MixRenderer::TotalFrames(std::int32_t sampleRate, float durationSeconds) {
    const double frames = static_cast<double>(sampleRate) * static_cast<double>(durationSeconds);
    // Written as a negation so that NaN also gives 0, as zero and negative lengths do. Converting
    // NaN or a value beyond the integer's range would be undefined.
    if (!(frames > 0.0)) return 0;
    // Beyond what any file can hold; the writers refuse it.
    if (frames >= 9.0e18) return INT64_MAX;
    return static_cast<std::int64_t>(frames);
}

bool MixRenderer::NormalizeFits(std::int64_t frames) { return frames >= 0 && frames <= kNormalizeMaxFrames; }

// Before any worker reads: the tables of this render's output rate, or none to read directly.
void MixRenderer::PrepareReads(std::int32_t sampleRate) {
    if (tabulated_) {
        // Tables are stored in the tracks of the shared state, which the workers later read
        // without a lock. They must be complete before the first worker starts and stay untouched
        // while any runs.
        PrepareSincTables(state_, sampleRate, profile_.halfWidth, audio_.get());
        // Streamed sources: the format their stream reports.
        for (TrackRuntime& track : state_.tracks) {
            if (!streaming_) break;
            const auto it = streaming_->find(track.path);
            // A track whose stream is missing or not open reports no format, so no table is built
            // for it here.
            if (it == streaming_->end() || !it->second || !it->second->isOpen()) continue;
            PrepareSincTable(track, state_.masterBpm, sampleRate, profile_.halfWidth, it->second->sampleRate(),
                             it->second->channels());
        }
    } else {
        // Clears what an earlier render with tables may have left, so that the direct reads are
        // not mixed with old tables.
        for (TrackRuntime& track : state_.tracks) track.sincTable.reset();
    }
}

// Runs on the thread that renders or writes, never on a chunk worker. The callback is called in
// place, so a slow one delays the export.
void MixRenderer::StoreProgress(float value) {
    progress_.store(value);
    if (progressCallback) progressCallback(value);
}

// The first reason recorded wins, so a precise one set where the failure happened survives the
// general ones added on the way out. Returning false lets callers leave with a single statement.
bool MixRenderer::Fail(const std::string& text) {
    if (error_.empty()) error_ = text;
    return false;
}

bool MixRenderer::Render(const std::string& path, const Settings& settings) noexcept {
    bool expected = false;
    // The exchange lets exactly one caller in. A second call returns at once and leaves the error
    // text and progress of the running render alone.
    if (!rendering_.compare_exchange_strong(expected, true)) {
        Log(kLogError, "MixRenderer: Already rendering");
        return false;
    }
    bool ok = false;
    try {
        ok = RenderImpl(path, settings);
    } catch (const std::exception& e) {
        Log(kLogError, std::string("MixRenderer: render failed: ") + e.what());
        Fail(e.what());
    } catch (...) {
        Log(kLogError, "MixRenderer: render failed");
        Fail("unknown error");
    }
    // A cancel belongs to the render it reached, or to the one about to start: it is cleared
    // once that render is over, never as one begins, so a cancel sent while the render thread
    // was starting is still heard.
    cancel_.store(false);
    // Released after the cancel flag is cleared. The other way round, a new render could start in
    // between and have its own cancel wiped out by this one.
    rendering_.store(false);
    return ok;
}

// Order matters here: every refusal comes before an Output is constructed, so a rejected request
// leaves an existing file at the destination as it was.
bool MixRenderer::RenderImpl(const std::string& path, const Settings& settings) {
    progress_.store(0.0f);
    error_.clear();
    WarmKaiserTables();
    pass_->ResetAll();

    // NaN is not negative: it is refused below, not taken for the default.
    const float gain = settings.masterVolume >= 0.0f || std::isnan(settings.masterVolume) ? settings.masterVolume
                                                                                          : defaultGain_;
    Log(kLogInfo, "MixRenderer: Starting render to " + path);
    Log(kLogInfo, "MixRenderer: SampleRate=" + std::to_string(settings.sampleRate) +
                      " BitDepth=" + std::to_string(settings.bitDepth) + " MasterVolume=" + FormatFixed(gain));
    // Refused before any file exists: values the writers cannot take or that make no sound.
    if (!std::isfinite(gain) || !std::isfinite(settings.masterVolume)) {
        // Both values are tested because minus infinity is negative: it selects the default gain,
        // which can be finite, and only the second test catches it.
        Log(kLogError, "MixRenderer: MasterVolume is not a number");
        return Fail("the master volume is not a number");
    }
    // Concerns WAV alone, since MP3 samples are converted to 16 bits in any case.
    if (settings.format != 1 && settings.bitDepth != 16 && settings.bitDepth != 24) {
        Log(kLogError, "SimpleWavWriter: unsupported bit depth " + std::to_string(settings.bitDepth));
        return Fail("unsupported bit depth " + std::to_string(settings.bitDepth));
    }
    // Above any device or file format's rates; a chunk of 20 s would not fit in memory.
    if (settings.sampleRate < 1 || settings.sampleRate > kMaxSampleRate) {
        Log(kLogError, "MixRenderer: invalid sample rate " + std::to_string(settings.sampleRate));
        return Fail("invalid sample rate " + std::to_string(settings.sampleRate));
    }
    // However the destination is spelt, a render never replaces audio the mix is made of.
    std::vector<std::string> sources;
    sources.reserve(state_.tracks.size());
    for (const TrackRuntime& track : state_.tracks) sources.push_back(track.path);
    // The result is an index into the sources, which hold one path per track. The check works on
    // the tracks, so a track counts even if no clip plays it.
    const std::optional<std::size_t> replaced = FindSourceReplacedBy(std::span<const std::string>(&path, 1), sources);
    if (replaced) {
        Log(kLogError, "MixRenderer: refused, the destination is the source file of a track of the mix: " +
                           sources[*replaced]);
        return Fail("the destination is the audio file of a track of the mix: " + sources[*replaced]);
    }
    // Comes after the rate check, because the tables are built for this output rate.
    PrepareReads(settings.sampleRate);
    const float duration = state_.totalDuration;
    // A frame count set from outside stands in for the duration, so it also lets a mix without
    // length through. The negated test refuses a NaN duration as well.
    if (!(duration > 0.0f) && framesOverride_ < 0) {
        Log(kLogError, "MixRenderer: No tracks to render");
        return Fail("the mix is empty");
    }
    Log(kLogInfo, "MixRenderer: Total duration = " + FormatFixed(duration) + "s");
    // Hears a cancel sent before or during the checks, while there is still no file to discard.
    if (cancel_.load()) {
        Log(kLogInfo, "MixRenderer: Cancelled by user");
        return Fail("cancelled");
    }
    const std::int64_t totalFrames = framesOverride_ >= 0 ? framesOverride_ : TotalFrames(settings.sampleRate, duration);
    if (totalFrames > kMaxRenderFrames) {
        // A source that claims an absurd length (a damaged MP3 header) makes such a mix: refused
        // before the chunk arithmetic, naming the clip that reaches furthest.
        const RuntimeItem* furthest = nullptr;
        // Compares where clips end, not how long they are: a clip at 100 s lasting 50 s reaches
        // further than one at 0 s lasting 120 s. On a tie the first one stays.
        for (const RuntimeItem& item : state_.items)
            if (furthest == nullptr || item.startTime + item.length > furthest->startTime + furthest->length)
                furthest = &item;
        const std::string source =
            furthest != nullptr && furthest->trackIndex >= 0 &&
                    static_cast<std::size_t>(furthest->trackIndex) < state_.tracks.size()
                ? state_.tracks[static_cast<std::size_t>(furthest->trackIndex)].path
                : std::string();
        Log(kLogError, "MixRenderer: the mix is too long to render: " + std::to_string(totalFrames) +
                           " frames, at most " + std::to_string(kMaxRenderFrames) +
                           (source.empty() ? std::string() : "; the longest clip plays " + source));
        return Fail(source.empty() ? std::string("the mix is too long to render")
                                   : "the mix is too long to render: " + source + " claims a length no file has");
    }
    // Checked up front rather than after hours of audio have been written. Normalised renders are
    // left to the tighter memory limit in RenderNormalized.
    if (settings.format != 1 && !settings.normalize &&
        !WavDataFits(static_cast<std::uint64_t>(totalFrames), 2, settings.bitDepth)) {
        // Two channels of bitDepth / 8 bytes each: a 24-bit frame takes 6 bytes, a 16-bit frame 4.
        Log(kLogError, "MixRenderer: dataSize exceeds 4 GB (" +
                           std::to_string(static_cast<std::uint64_t>(totalFrames) * 2 * (settings.bitDepth / 8)) +
                           " bytes); WAV header will be invalid");
        return Fail("the mix is too long for a WAV file (more than 4 GB)");
    }

    // Several threads are used only for audio held in memory, which workers can read side by side.
    // Streamed audio goes through one set of windows that each block refills, so it has to be
    // rendered in order on one thread.
    if (!streaming_ && !settings.normalize) {
        Output output(path, settings);
        return RenderParallel(output, totalFrames, gain, settings);
    }
    if (settings.format == 1) {
        Log(kLogInfo, "MixRenderer: MP3 path, bitrate=" + std::to_string(settings.mp3BitrateKbps) + " kbps CBR");
        Output output(path, settings);
        return RenderSequential(output, totalFrames, gain, settings);
    }
    // Takes the path rather than an Output, so the destination is not opened until the whole mix
    // has been rendered and scaled.
    if (settings.normalize) return RenderNormalized(path, totalFrames, gain, settings);
    Output output(path, settings);
    return RenderSequential(output, totalFrames, gain, settings);
}

// Blocks are mixed in order with the one pass, whose state carries over from each block to the
// next. A total of 0 frames still opens and commits a file without samples.
bool MixRenderer::RenderSequential(Output& output, std::int64_t totalFrames, float gain, const Settings& settings) {
    if (!output.Open(error_)) return false;
    std::vector<float> block(static_cast<std::size_t>(kBlockFrames) * 2);
    std::int64_t done = 0;
    std::int64_t sinceProgress = 0;
    while (done < totalFrames) {
        if (cancel_.load()) {
            Log(kLogInfo, output.mp3() ? "MixRenderer: Cancelled by user (MP3)" : "MixRenderer: Cancelled by user");
            output.Abort();
            return Fail("cancelled");
        }
        // The last block is cut to what is left, so exactly totalFrames frames are written.
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(kBlockFrames, totalFrames - done));
        if (!RenderBlock(block.data(), n, done, settings.sampleRate, gain)) {
            output.Abort();
            return false;
        }
        if (!output.Write(block.data(), n)) {
            Log(kLogError, output.mp3() ? std::string("MixRenderer: MP3 encode error mid-stream \xE2\x80\x94 aborting render")
                                        : "MixRenderer: Streaming write failed at frame " + std::to_string(done));
            // The reason is read before Abort closes the writer.
            Fail(output.WriteError());
            output.Abort();
            return false;
        }
        done += n;
        sinceProgress += n;
        // Reports after about each second of audio instead of each block, which keeps the callback
        // cheap.
        if (sinceProgress >= settings.sampleRate) {
            sinceProgress = 0;
            StoreProgress(static_cast<float>(static_cast<double>(done) / static_cast<double>(totalFrames)));
        }
    }
    StoreProgress(0.99f);
    const bool ok = output.Commit(error_);
    // Means that the work is over, not that it succeeded: it is stored before the commit result is
    // looked at.
    StoreProgress(1.0f);
    if (!ok) {
        // Commit has already logged its MP3 failures, so only WAV needs a line here. The
        // unfinished file is discarded when the caller's Output is destroyed.
        if (!output.mp3()) Log(kLogError, "MixRenderer: WAV finalize failed: " + output.path());
        return false;
    }
    Log(kLogInfo, std::string(output.mp3() ? "MixRenderer: Render complete (MP3): "
                                           : "MixRenderer: Render complete (streaming): ") + output.path());
    return true;
}

bool MixRenderer::RenderParallel(Output& output, std::int64_t totalFrames, float gain, const Settings& settings) {
    // A member of 0 or more overrides the stored setting, and the next line does the same for the
    // processor count. The setting's default of 0 leaves the choice to ChooseWorkerCount.
    const int renderThreads = renderThreads_ >= 0 ? renderThreads_ : qrtn::Settings::GetInt("Export", "RenderThreads", 0);
    const int processors = processors_ >= 0 ? processors_ : MachineResources::Probe().cores;
    const std::int32_t workers = ChooseWorkerCount(renderThreads, processors);
    const std::int64_t chunkFrames = static_cast<std::int64_t>(kChunkSeconds) * settings.sampleRate;
    // Rounds up so that a partial chunk counts: with chunks of 20 s, a mix of 50 s makes 3.
    const std::int64_t chunks = (totalFrames + chunkFrames - 1) / chunkFrames;
    Log(kLogInfo, "MixRenderer: parallel export, workers=" + std::to_string(workers) + ", chunks=" + std::to_string(chunks));
    if (!output.Open(error_)) return false;
    // The lambda runs on this thread, one chunk at a time and in mix order, so Output needs no
    // lock. A false result stops the pipeline, and the write error is recorded here before the
    // pipeline adds its own general reason.
    const bool ok = RunChunkPipeline(totalFrames, settings.sampleRate, gain, workers,
                                     [&](std::int64_t first, const float* samples, std::int32_t frames) {
                                         if (chunkWriteProbe && !chunkWriteProbe(first, frames)) return false;
                                         if (output.Write(samples, frames)) return true;
                                         Fail(output.WriteError());
                                         return false;
                                     });
    bool committed = false;
    // Committed only when every chunk was written; a cancelled or failed render falls through to
    // Abort.
    if (ok) {
        committed = output.Commit(error_);
        if (!committed && !output.mp3()) Log(kLogError, "MixRenderer: WAV finalize failed: " + output.path());
    }
    StoreProgress(1.0f);
    if (!committed) {
        output.Abort();
        return false;
    }
    Log(kLogInfo, std::string(output.mp3() ? "MixRenderer: Render complete (MP3, parallel): "
                                           : "MixRenderer: Render complete (WAV, parallel): ") + output.path());
    return true;
}

bool MixRenderer::RenderNormalized(const std::string& path, std::int64_t totalFrames, float gain,
                                   const Settings& settings) {
    Log(kLogWarn,
        "MixRenderer: normalize=true forces a non-streaming RAM render; rule #4 says RAW (no normalize) \xE2\x80\x94 keep "
        "this path for compat only");
    // Tested before the allocation, as the whole mix is held as floats.
    if (!NormalizeFits(totalFrames)) {
        // Two 4-byte floats make 8 bytes a frame: 10 minutes at 48000 Hz are 28,800,000 frames,
        // logged as 219 MB.
        const auto megabytes = static_cast<std::uint64_t>(totalFrames) * 8 / (1u << 20);
        Log(kLogError, "MixRenderer: normalize path would allocate " + std::to_string(megabytes) +
                           " MB (>2 GB cap); aborting. Disable normalize for long mixes.");
        return Fail("the mix is too long to normalise (more than 2 GB in memory)");
    }
    std::vector<float> samples;
    if (!RenderSamples(totalFrames, settings.sampleRate, gain, samples)) {
        // RenderSamples returns false on a cancel without recording a reason, so it is told apart
        // here. For a failed block, RenderBlock's own reason is already stored.
        if (cancel_.load()) {
            Log(kLogInfo, "MixRenderer: Cancelled by user");
            return Fail("cancelled");
        }
        return false;
    }
    float peak = 0.0f;
    // One peak over both channels, so that a single factor keeps the stereo balance. A NaN sample
    // does not change it, because the comparison inside max is false.
    for (const float x : samples) peak = std::max(peak, std::fabs(x));
    // Silence would mean dividing by zero, and an infinite peak would scale all finite samples to
    // zero, so both are left unscaled.
    if (peak > 0.0f && std::isfinite(peak)) {
        const float scale = kNormalizePeak / peak;
        Log(kLogInfo, "MixRenderer: Normalizing, gain = " + FormatFixed(scale));
        for (float& x : samples) x *= scale;
    }
    StoreProgress(0.99f);
    Output output(path, settings);
    bool ok = output.Open(error_);
    for (std::int64_t done = 0; ok && done < totalFrames;) {
        // The slice length must fit the writer's 32-bit frame count, and each slice is a chance to
        // stop at a write error.
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(1 << 20, totalFrames - done));
        ok = output.Write(samples.data() + 2 * done, n);
        if (!ok) {
            Log(kLogError, "MixRenderer: Streaming write failed at frame " + std::to_string(done));
            Fail(output.WriteError());
        }
        done += n;
    }
    ok = ok && output.Commit(error_);
    StoreProgress(1.0f);
    if (!ok) {
        output.Abort();
        return false;
    }
    Log(kLogInfo, "MixRenderer: Wrote " + std::to_string(totalFrames) + " frames to " + path +
                      (settings.embedCues && !settings.cuePoints.empty() ? " (with cues)" : ""));
    Log(kLogInfo, "MixRenderer: Render complete (normalize): " + path);
    return true;
}

// Prepares the reads and resets the pass itself, so it does not depend on RenderImpl having done
// so. A negative frame count gives an empty result and success.
bool MixRenderer::RenderSamples(std::int64_t frames, std::int32_t sampleRate, float gain, std::vector<float>& out) {
    out.assign(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)) * 2, 0.0f);
    PrepareReads(sampleRate);
    pass_->ResetAll();
    std::int64_t sinceProgress = 0;
    for (std::int64_t done = 0; done < frames;) {
        if (cancel_.load()) return false;
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(kBlockFrames, frames - done));
        if (!RenderBlock(out.data() + 2 * done, n, done, sampleRate, gain)) return false;
        done += n;
        sinceProgress += n;
        if (sinceProgress >= sampleRate) {
            sinceProgress = 0;
            StoreProgress(static_cast<float>(static_cast<double>(done) / static_cast<double>(frames)));
        }
    }
    return true;
}

// Fills out with interleaved stereo for the frames from first on, counted from the start of the
// mix. From memory the pass does everything, gain included; for streams the block is decoded
// first, then mixed in short runs.
bool MixRenderer::RenderBlock(float* out, std::int32_t frames, std::int64_t first, std::int32_t rate, float gain) {
    if (!streaming_) {
        pass_->MixBlockFromMemory(state_, *audio_, out, frames, first, rate, gain);
        return true;
    }
    const double r = rate;
    // The block's bounds in seconds: frame 96000 with 4800 frames at 48000 Hz covers 2.0 to 2.1.
    // Decoding comes first, since the mixing below only looks up windows already filled.
    if (!PrepareStreamingBlock(static_cast<double>(first) / r, static_cast<double>(first + frames) / r)) return false;
    pass_->BeginBlock();
    pass_->InvalidateActiveItems();
    const float masterBpm = state_.masterBpm > 0.0f ? state_.masterBpm : kDefaultBpm;
    // Looks up the window that PrepareStreamingBlock filled for the item. An id outside the table
    // gives an empty source, as does the cleared window of an item that is not in this block.
    const auto resolve = [this](std::size_t, const TrackRuntime&, const RuntimeItem& item) noexcept {
        const auto id = static_cast<std::size_t>(item.itemId);
        if (item.itemId >= 0 && id < windows_.size()) return ItemSource{windows_[id].window, false};
        return ItemSource{};
    };
    for (std::int32_t done = 0; done < frames;) {
        const std::int32_t n = std::min(kRenderRunFrames, frames - done);
        const std::span<const StereoFrame> sums = pass_->MixFrames(state_, first + done, n, masterBpm, rate, resolve);
        for (std::int32_t i = 0; i < n; ++i) {
            // MixFrames is not given the gain, so it is applied here while the channels are
            // interleaved.
            out[2 * (done + i)] = sums[static_cast<std::size_t>(i)].left * gain;
            out[2 * (done + i) + 1] = sums[static_cast<std::size_t>(i)].right * gain;
        }
        done += n;
    }
    return true;
}

// Decodes, on this thread, what every sounding item reads in [a, b) seconds of the mix, and
// points the item's window at it. A source that cannot be decoded fails the render.
bool MixRenderer::PrepareStreamingBlock(double a, double b) {
    // Only the windows filled for the block before need clearing. Without this, an item that has
    // stopped sounding would keep its old audio and its hold on it.
    for (const std::int32_t id : usedWindows_) {
        StreamWindow& w = windows_[static_cast<std::size_t>(id)];
        w.window = AudioSourceWindow{};
        w.pin.reset();
    }
    usedWindows_.clear();
    if (!(a < b)) return true;
    const std::uint64_t margin = kMaxReadMargin;
    for (const RuntimeItem& item : state_.items) {
        StreamedItemRange range;
        if (item.itemId < 0 || !FindStreamedItemRange(state_, item, *streaming_, a, b, range)) continue;
        // Decoded here, on the render thread: the export waits for its audio instead of a dropout.
        StreamingAudioCache& cache = *range.cache;
        const std::string& path = cache.path();
        const std::uint64_t f0 = range.first, f1 = range.last;
        // The margin gives the interpolation neighbours on both sides. The values are unsigned, so
        // the start is tested first: with f0 = 10 and a margin of 32, the subtraction would wrap
        // to a huge number instead of stopping at 0.
        const std::uint64_t requestFirst = f0 > margin ? f0 - margin : 0;
        const std::uint64_t requestEnd = std::min(cache.totalFrames(), f1 + margin);
        const std::uint64_t channels = static_cast<std::uint64_t>(cache.channels());
        StreamWindow& w = windows_[static_cast<std::size_t>(item.itemId)];
        const std::size_t needed = static_cast<std::size_t>((requestEnd - requestFirst) * channels);
        if (w.scratch.size() < needed) w.scratch.resize(needed);
        StreamingReadResult read;
        // The request covers the margin, while Read takes the bare range and the margin
        // separately. A refused request skips the read and leaves the default result to the check
        // below.
        if (cache.RequestSlab(requestFirst, requestEnd - requestFirst))
            read = cache.Read(f0, f1 - f0, margin, w.scratch.data(), w.scratch.size(), &w.pin);
        if (!read.valid) {
            w.pin.reset();
            Log(kLogError, "MixRenderer: cannot decode the audio of " + path);
            return Fail("cannot decode " + path);
        }
        // The window's bounds count samples, not frames: stereo audio from frame 1000 with 500
        // frames runs from 2000 to 3000.
        w.window = {read.data, static_cast<std::int64_t>(channels * read.firstFrame),
                    static_cast<std::int64_t>(channels * (read.firstFrame + read.frameCount)), read.sampleRate,
                    read.channels};
        usedWindows_.push_back(item.itemId);
    }
    return true;
}

namespace {

// What the writer and the chunk workers share for one parallel render.
struct ChunkPipeline {
    // Guards the fields down to workersWaited. Those after it are set before the first worker
    // starts and only read from then on, so they need no lock.
    std::mutex mutex;
    // Workers wait here for room in the window, the writer on the next one for the chunk whose
    // turn it is. An abort must wake both.
    std::condition_variable workersWake;
    std::condition_variable writerWake;
    bool abort = false;
    std::string error;
    // The next index to hand out. Its distance from writtenChunks is the number of chunks being
    // rendered, waiting or being written, and that is what the window limits.
    std::int64_t nextChunk = 0;
    std::int64_t writtenChunks = 0;
    // A rendered chunk: its preroll and frames, the frames from first on.
    struct Chunk {
        std::vector<float> samples;
        // The length of the preroll in frames, and so the index of the first frame to be written.
        std::int64_t first = 0;
    };
    // Keyed by chunk index, because workers finish out of order while the writer needs one
    // particular chunk.
    std::map<std::int64_t, Chunk> finished;
    // Chunk buffers are taken from here and given back once written: a render makes at most one
    // per chunk of its window, whatever the mix's length, and none after the first window.
    std::vector<std::vector<float>> spare;
    std::int64_t held = 0;  // buffers out of spare
    std::int64_t peakHeld = 0;
    std::chrono::steady_clock::duration workersWaited{};

    std::int64_t chunkCount = 0;
    std::int64_t chunkFrames = 0;
    std::int64_t prerollFrames = 0;
    std::int64_t window = 0;
    std::int64_t totalFrames = 0;
    std::int32_t sampleRate = 0;
    float gain = 1.0f;

    // The first reason stays, whichever thread gives it. The flag is set under the mutex that the
    // waiters test it with, so none can miss the wake-up that follows.
    void Abort(const std::string& reason) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!abort) {
                abort = true;
                if (error.empty()) error = reason;
            }
        }
        workersWake.notify_all();
        writerWake.notify_all();
    }
};

}  // namespace

// Workers take chunk indexes in turn and mix each chunk on its own; this thread waits for the
// chunks in order and passes them to write. As a pass is reset for each chunk, it first runs over
// a preroll whose output is dropped, so that it does not enter the chunk cold.
bool MixRenderer::RunChunkPipeline(std::int64_t totalFrames, std::int32_t sampleRate, float gain, std::int32_t workers,
                                   const ChunkWriter& write) {
    if (totalFrames < 1) return true;
    ChunkPipeline p;
    p.chunkFrames = static_cast<std::int64_t>(kChunkSeconds) * sampleRate;
    p.prerollFrames = static_cast<std::int64_t>(kPrerollSeconds) * sampleRate;
    p.chunkCount = (totalFrames + p.chunkFrames - 1) / p.chunkFrames;
    // Limits memory when writing is slower than mixing: 8 workers may be at most 12 chunks ahead
    // of the writer, one each and four to spare.
    p.window = std::max(workers, 1) + 4;
    p.totalFrames = totalFrames;
    p.sampleRate = sampleRate;
    p.gain = gain;

    const auto worker = [this, &p] {
        try {
            // Each worker has its own pass, since a pass carries state from block to block. The
            // mix state and the audio map are shared and only read.
            MixPass pass(profile_);
            pass.SetLogSink({&LogToRunLog, nullptr, "MixRenderer: "});
            for (;;) {
                std::int64_t k = 0;
                {
                    std::unique_lock<std::mutex> lock(p.mutex);
                    const auto waitStart = std::chrono::steady_clock::now();
                    p.workersWake.wait(lock, [&] {
                        return p.abort || p.nextChunk >= p.chunkCount || p.nextChunk - p.writtenChunks < p.window;
                    });
                    p.workersWaited += std::chrono::steady_clock::now() - waitStart;
                    if (p.abort || p.nextChunk >= p.chunkCount) return;
                    // Taken under the lock, so no two workers get the same chunk.
                    k = p.nextChunk++;
                }
                if (cancel_.load()) {
                    p.Abort("cancelled");
                    return;
                }
                std::vector<float> buffer;
                {
                    std::lock_guard<std::mutex> lock(p.mutex);
                    if (!p.spare.empty()) {
                        buffer = std::move(p.spare.back());
                        p.spare.pop_back();
                    }
                    p.peakHeld = std::max(p.peakHeld, ++p.held);
                }
                // With chunks of 20 s and, say, a preroll of 5 s, chunk 2 of a 50 s mix starts at
                // 40 s, is mixed from 35 s to 50 s and keeps the last 10 s. Chunk 0 has nothing
                // before it and so no preroll.
                const std::int64_t start = k * p.chunkFrames;
                const std::int64_t preroll = std::min(start, p.prerollFrames);
                const std::int64_t frames = std::min(p.totalFrames, start + p.chunkFrames) - start;
                // Every frame is written by the mix below.
                buffer.resize(static_cast<std::size_t>(preroll + frames) * 2);
                pass.ResetAll();
                // Block by block, as the single-threaded render goes, so that a cancel is heard
                // within a block rather than after a whole chunk.
                for (std::int64_t done = 0; done < preroll + frames;) {
                    if (cancel_.load()) {
                        p.Abort("cancelled");
                        return;
                    }
                    const std::int64_t n = std::min<std::int64_t>(kBlockFrames, preroll + frames - done);
                    pass.MixBlockFromMemory(state_, *audio_, buffer.data() + 2 * done, n, start - preroll + done,
                                            p.sampleRate, p.gain);
                    done += n;
                }
                {
                    std::lock_guard<std::mutex> lock(p.mutex);
                    p.finished.emplace(k, ChunkPipeline::Chunk{std::move(buffer), preroll});
                }
                p.writerWake.notify_all();
            }
        } catch (const std::exception& e) {
            // An exception leaving a thread's function would end the program, so it becomes an
            // abort that the writer sees.
            p.Abort(std::string("worker exception: ") + e.what());
        } catch (...) {
            p.Abort("worker unknown exception");
        }
    };

    std::vector<std::thread> threads;
    std::chrono::steady_clock::duration writerWaited{};
    bool ok = true;
    std::string reason;
    try {
        // Inside the try because starting a thread can throw. Those already running are then
        // stopped and joined below, as destroying a joinable thread would end the program.
        for (std::int32_t i = 0; i < std::max(workers, 1); ++i) threads.emplace_back(worker);
        for (std::int64_t i = 0; i < p.chunkCount && ok; ++i) {
            ChunkPipeline::Chunk chunk;
            {
                std::unique_lock<std::mutex> lock(p.mutex);
                const auto waitStart = std::chrono::steady_clock::now();
                // Waits for chunk i itself, however many later ones are ready. An abort wins even
                // if the chunk is there.
                p.writerWake.wait(lock, [&] { return p.abort || p.finished.count(i) != 0; });
                writerWaited += std::chrono::steady_clock::now() - waitStart;
                if (p.abort) {
                    ok = false;
                    break;
                }
                auto it = p.finished.find(i);
                chunk = std::move(it->second);
                p.finished.erase(it);
            }
            p.workersWake.notify_all();
            if (cancel_.load()) {
                reason = "cancelled";
                ok = false;
                break;
            }
            const auto frames = static_cast<std::int32_t>(chunk.samples.size() / 2 - chunk.first);
            bool written = false;
            try {
                // Called without the lock, so workers go on mixing during the write. The preroll
                // is skipped, two samples to a frame.
                written = write(i * p.chunkFrames, chunk.samples.data() + 2 * chunk.first, frames);
            } catch (const std::exception& e) {
                reason = std::string("writeChunk exception: ") + e.what();
            } catch (...) {
                reason = "writeChunk unknown exception";
            }
            if (!written) {
                if (reason.empty()) reason = "writeChunk failed";
                ok = false;
                break;
            }
            {
                std::lock_guard<std::mutex> lock(p.mutex);
                // Moves the window on by one chunk and returns the buffer in the same step, so a
                // worker let in by the wake-up below finds it ready for reuse.
                p.writtenChunks = i + 1;
                p.spare.push_back(std::move(chunk.samples));
                --p.held;
            }
            p.workersWake.notify_all();
            const std::int64_t done = std::min(p.totalFrames, (i + 1) * p.chunkFrames);
            StoreProgress(static_cast<float>(static_cast<double>(done) / static_cast<double>(p.totalFrames)));
        }
    } catch (const std::exception& e) {
        ok = false;
        reason = std::string("coordinator exception: ") + e.what();
    } catch (...) {
        ok = false;
        reason = "coordinator unknown exception";
    }
    // Needed even when this thread alone failed: workers may be waiting for room that will never
    // come, and the joins below would hang. If a worker aborted first, its reason is kept.
    if (!ok) p.Abort(reason.empty() ? "writer aborted" : reason);
    // The workers refer to p on this stack frame, so all must end before it goes. After the joins
    // its fields can be read without the lock.
    for (std::thread& t : threads) t.join();
    waits_ = {std::chrono::duration<double>(writerWaited).count(), std::chrono::duration<double>(p.workersWaited).count()};
    peakChunks_ = p.peakHeld;
    if (!p.error.empty()) {
        Log(kLogError, "MixRenderer parallel: " + p.error);
        Fail(p.error);
    }
    return ok;
}

}  // namespace qrtn
