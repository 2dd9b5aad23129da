// The block cycle and the mix render. Everything here runs on the device thread: no locks, no
// allocation, no `Log`; log lines go through the audio log queue and storage the render lets go
// of goes back through the release queue.
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "audio/engine/AudioEngine.h"
#include "audio/engine/TransportTelemetry.h"
#include "audio/files/SincInterpolate.h"
#include "audio/files/SincPhaseTable.h"
#include "model/AutomationCurve.h"

namespace qrtn {

namespace {


// Applied to each mixed sample before the output stage, so a NaN or an infinity cannot enter the
// limiter's or the meters' running state.
float FiniteOrZero(float value) noexcept { return std::isfinite(value) ? value : 0.0f; }

// Linear interpolation of a whole decoded source at source time t (the preview path).
StereoFrame LinearFrame(const float* samples, std::int64_t sampleCount, std::int32_t rate, std::int32_t channels,
                        double t) noexcept {
    // A channel count below 1 is read as stereo.
    const std::int64_t c = channels < 1 ? 2 : channels;
    const double x = static_cast<double>(rate) * t;
    // The negated test also turns away NaN. The upper bound lies just under 2^53, up to which a
    // double holds every whole number, so the cast below is exact and in range.
    if (!(x >= 0.0) || x > 9.0e15) return {};
    const auto k = static_cast<std::int64_t>(x);
    const auto frac = static_cast<float>(x - static_cast<double>(k));
    // Frame k and its successor must both exist. With 8 stereo samples, k = 2 needs 2 * 4 = 8 and
    // plays, while k = 3 needs 10 and gives silence.
    if (c * (k + 2) > sampleCount) return {};
    const float* s = samples + c * k;
    StereoFrame f;
    f.left = s[0] + (s[c] - s[0]) * frac;
    f.right = c >= 2 ? s[1] + (s[c + 1] - s[1]) * frac : f.left;
    return f;
}

}  // namespace

// Source seconds that pass per second of the mix: a 120 BPM track under a 126 BPM master runs at
// 1.05. A track without a tempo counts as kDefaultBpm, and a master tempo of 0 or less means
// unchanged speed.
double TrackRuntime::Speed(float masterBpm) const noexcept {
    return masterBpm > 0.0f ? static_cast<double>(masterBpm) / (bpm > 0.0f ? bpm : kDefaultBpm) : 1.0;
}

// Source frames per device frame: a 48000 Hz source at speed 1.05 on a 44100 Hz device advances
// 48000 * 1.05 / 44100, about 1.143 frames.
double TrackRuntime::ReadRatio(std::int32_t sourceRate, std::int32_t deviceRate, float masterBpm) const noexcept {
    return sourceRate * Speed(masterBpm) / deviceRate;
}

// Adds one item's frames to sum and returns the last one added. It works in three passes over the
// scratch arrays: source reads, automation lanes, then EQ and gain frame by frame. The EQ state
// and lane cursors belong to the caller and carry over from run to run. The caller clears sum, and
// a count above kRenderRunFrames is cut down to what the scratch holds.
StereoFrame TrackRuntime::RenderFrames(const RuntimeItem& item, const AudioSourceWindow& window, std::int64_t first,
                                       std::int32_t count, std::int32_t deviceRate, float masterBpm, TrackEqState& eq,
                                       LaneCursors& lanes, std::int32_t halfWidth, RenderScratch& scratch,
                                       StereoFrame* sum) const noexcept {
    // An empty window returns before the filters run, so sum and the EQ state stay as they were.
    if (window.data == nullptr || window.firstSample >= window.endSample) return {};
    count = std::clamp(count, 0, kRenderRunFrames);
    const double speed = Speed(masterBpm);
    const double rate = deviceRate;
    const double ratio = window.sampleRate * speed / deviceRate;
    double* const tau = scratch.tau.data();
    float* const read = scratch.read.data();

    // The source reads of the run first, the reader chosen once for the run. A table serves
    // one or two channels only, so shifts stand in for the divisions.
    const int shift = window.channels == 2 ? 1 : 0;
    // A stereo window that starts on an odd sample would swap left and right once halved to
    // frames, so it goes to the general reader. For mono the shift is 0 and the test passes.
    const bool tabulated = sincTable != nullptr && sincTable->Serves(ratio, window.channels, halfWidth) &&
                           (window.firstSample & shift) == 0;
    // The table reads frames counted from the window's first one; the shift is exact.
    const std::int64_t firstFrame = window.firstSample >> shift;
    const std::int64_t windowFrames = (window.endSample - window.firstSample) >> shift;
    for (std::int32_t j = 0; j < count; ++j) {
        // The time comes from the absolute frame number instead of a running sum, so rounding does
        // not build up and splitting a block into runs does not change the result.
        const double t = static_cast<double>(first + j) / rate;
        // Maps mix time to track time. With an item starting at 10 s, offset 4 s and speed 1.05, t
        // = 12 s gives 2 * 1.05 + 4 = 6.1 s. Times before the item's start stay at the offset.
        tau[j] = std::max(0.0, t - item.startTime) * speed + item.offsetInTrack;
        float& left = read[2 * j];
        float& right = read[2 * j + 1];
        left = right = 0.0f;
        // Outside the track, or at NaN, the frame stays at the zeros just written but still goes
        // through the later passes.
        if (!(tau[j] >= 0.0 && tau[j] < duration)) continue;
        // Counted in frames from the start of the source, not of the window; the table call
        // subtracts firstFrame, while SincInterpolate gets the window's bounds instead.
        const double position = window.sampleRate * tau[j];
        if (tabulated) {
            sincTable->Frame(window.data, windowFrames, position - static_cast<double>(firstFrame), left, right);
        } else {
            left = SincInterpolate(window.data, window.firstSample, window.endSample, window.channels, 0, position,
                                   ratio, halfWidth);
            right = window.channels >= 2 ? SincInterpolate(window.data, window.firstSample, window.endSample,
                                                           window.channels, 1, position, ratio, halfWidth)
                                         : left;
        }
    }

    // The four lanes a lane at a time.
    float* const time = scratch.time.data();
    // The lanes are sampled at track time, so automation stays tied to the same spot in the source
    // at any speed. A negative offset can put tau below 0, which samples the lanes at their start.
    for (std::int32_t j = 0; j < count; ++j) time[j] = static_cast<float>(std::max(tau[j], 0.0));
    float* const volume = scratch.lane[0].data();
    float* const low = scratch.lane[1].data();
    float* const mid = scratch.lane[2].data();
    float* const high = scratch.lane[3].data();
    volumeEnvelope.Sample(time, count, volume, lanes.volume);
    lowEnvelope.Sample(time, count, low, lanes.low);
    midEnvelope.Sample(time, count, mid, lanes.mid);
    highEnvelope.Sample(time, count, high, lanes.high);

    StereoFrame last;
    // The run filters with its own working state: coefficients changed in eq take effect only
    // after LoadCoefficients, and Store at the end writes the state back for the next run.
    StereoEqRun filters(eq);
    for (std::int32_t j = 0; j < count; ++j) {
        float left = read[2 * j], right = read[2 * j + 1];
        // The level never goes below -60 dB, so the -96 dB cut to silence never applies.
        const float gain = AutomationValueToGain(volume[j]);
        // A lane without automation samples as 0.5, which is 0 dB.
        const float lowValue = low[j], midValue = mid[j], highValue = high[j];

        float applied;
        // With filters designed for this device rate, the gain moves a fraction of the way to its
        // target each frame, which avoids clicks: from 0.5 towards 1.0 with a coefficient of 0.01
        // the next value is 0.505.
        if (eq.configured && eq.designRate == deviceRate) {
            if (eq.SetLaneValues(lowValue, midValue, highValue)) filters.LoadCoefficients(eq);
            applied = eq.smoothedGain + (linearGain - eq.smoothedGain) * eq.gainCoefficient;
        } else {
            // The first frame, or the first after a change of device rate, designs the filters
            // anew and takes the track gain at once, as there is no earlier value to glide from.
            eq.Configure(deviceRate, AutomationValueToDb(lowValue), AutomationValueToDb(midValue),
                         AutomationValueToDb(highValue));
            filters.LoadCoefficients(eq);
            applied = linearGain;
        }
        // Stored in both cases, so that the next frame glides on from the gain just applied.
        eq.smoothedGain = applied;
        // The filters run outside the track too, so their tails decay naturally.
        filters.Process(left, right, applied);
        // A frame that is not finite silences this track alone: the mix's own guard would drop
        // every other track with it.
        const StereoFrame out{gain * left, gain * right};
        last = std::isfinite(out.left) && std::isfinite(out.right) ? out : StereoFrame{};
        sum[j].left += last.left;
        sum[j].right += last.right;
    }
    filters.Store(eq);
    return last;
}

// Gives up the caller's reference without freeing memory on the audio thread: with channels_ set,
// the storage travels through the release queue. Without channels it is dropped right here. The
// queue must have room, which ReleasePin checks through CanRelease before it calls.
void AudioEngine::ReleaseShared(std::shared_ptr<const void>&& storage) noexcept {
    if (!storage) return;
    if (channels_ != nullptr) {
        AudioReleased released(std::move(storage));
        channels_->released.Release(released);  // the caller made sure of the room
    } else {
        storage.reset();
    }
}

// Puts the first position event a full interval away and forgets the last reported state, so
// playback that is already on is announced as started by the next PostTransportState.
void AudioEngine::StartBlockClock() noexcept {
    lastPositionEventNs_ = MonotonicNs();
    lastReportedPlaying_ = false;
}

void AudioEngine::PostTransportState() noexcept {
    // The exchange takes the request, so one stop is reported once. The zero position and silent
    // meters follow the stopped event, which leaves the interface no stale readings.
    if (stopPending_.exchange(false)) {
        PostEvent(EvtPlaybackStopped{});
        output_->ZeroLevelMeters();
        PostEvent(EvtPosition{0.0f, previewTrackIndex_.load(std::memory_order_relaxed)});
        PostEvent(EvtLevelMeters{});
        output_->SilenceLoudnessMeters();
        PostEvent(EvtLoudnessMeters{kSilentLufs, kSilentLufs, kSilentLufs});
        // If playback has already been started again, the next call sees a change from false and
        // reports the start.
        lastReportedPlaying_ = false;
        return;
    }
    // Only a difference from the last report is posted, so a pause and a resume that both fall
    // between two calls go unreported.
    const bool now = playing_.load(std::memory_order_relaxed);
    if (now != lastReportedPlaying_) {
        if (now)
            PostEvent(EvtPlaybackStarted{});
        else
            PostEvent(EvtPlaybackPaused{});
    }
    lastReportedPlaying_ = now;
}

// Returns the playing flag as it was at the start of the block. FinishBlock takes that value, so a
// play or pause that arrives in between does not split the block's two halves.
bool AudioEngine::FillBlock(float* output, std::int32_t frames) noexcept {
    const bool wasPlaying = playing_.load(std::memory_order_relaxed);
    if (wasPlaying) {
        Render(output, frames);
    } else {
        output_->ZeroLevelMeters();
        std::fill_n(output, static_cast<std::size_t>(frames) * static_cast<std::size_t>(channelCount_), 0.0f);
    }
    return wasPlaying;
}

// Reads the playhead again after the render, so a seek made meanwhile is already included. The
// division is done in double and narrowed afterwards, which keeps large frame numbers exact up to
// the last step.
void AudioEngine::FinishBlock(bool wasPlaying) noexcept {
    float position = static_cast<float>(static_cast<double>(playheadFrames_.load()) / sampleRate());
    positionSeconds_.exchange(position);
    const std::int64_t now = MonotonicNs();
    // Position events go out while paused too, and before the loop wrap, so a wrapped position
    // reaches the interface with a later event.
    if (now - lastPositionEventNs_ >= kPositionEventIntervalNs) {
        PostEvent(EvtPosition{position, previewTrackIndex_.load(std::memory_order_relaxed)});
        lastPositionEventNs_ = now;
    }
    if (wasPlaying) {
        // The wrap comes first because it rewrites position, and the end check needs both the new
        // position and the fact that it wrapped.
        const bool wrapped = ApplyLoopWrap(position);
        CheckPlaybackEnd(position, wrapped);
    }
}

// Renders one block from the playhead: pending resets, the state snapshot, the streamed windows,
// then the preview or the mix, the output stage, and last the playhead's advance. Clearing the
// buffer first makes the early return silent, and also any channel beyond the second, which is not
// written later.
void AudioEngine::Render(float* output, std::int32_t frames) noexcept {
    const std::int32_t channels = channelCount_;
    std::fill_n(output, static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels), 0.0f);

    // Each exchange takes its request, so a reset asked for once happens once. The resets come
    // before the check for an empty state and so take effect even with nothing loaded.
    const bool limiterReset = limiterResetRequest_.exchange(false);
    if (limiterReset) output_->ResetLimiter();
    output_->limiter.enabled = limiterEnabled_.load(std::memory_order_relaxed);
    if (TakeLimiterUnityRequest()) output_->limiter.SetUnityGain();
    const bool eqReset = eqResetRequest_.exchange(false);
    if (eqReset) mix_.ResetHistoriesAndHeldFrames();
    if (limiterReset || eqReset) output_->ResetLoudness();

    // Read once for the whole block: frame times, windows and the advance at the end all count
    // from this value.
    const std::int64_t start = playheadFrames_.load();
    AcquireBlockSnapshot();
    mix_.BeginBlock();

    const AudioRuntimeState& state = runtimeState_;
    // With nothing loaded the block ends here, so the playhead stays put and no meter events are
    // posted.
    if (state.tracks.empty() && state.items.empty()) {
        output_->ZeroLevelMeters();
        output_->SilenceLoudnessMeters();
        return;
    }

    const std::int32_t p = previewTrackIndex_.load(std::memory_order_relaxed);
    // CheckPlaybackEnd compares against these copies after the block.
    publishedTotalDuration_.exchange(state.totalDuration);
    publishedCanvasDuration_.exchange(state.canvasDuration);
    // The index must fit both the per-slot arrays and the current track list; otherwise the mix
    // plays.
    const bool preview = p >= 0 && p < kTrackSlots && static_cast<std::size_t>(p) < state.tracks.size();
    const double rate = sampleRate();

    if (streamingEnabled_.load(std::memory_order_relaxed)) {
        // The pins first, while the sources that keep their slabs alive are still held.
        ReleaseItemWindows();
        // Held for the whole block because its map owns the caches that the fetches below reach
        // through raw pointers.
        HoldBlockSnapshot(registrySnapshot_, streamingRegistry_->Snapshot());
        const double spanStart = static_cast<double>(start) / rate;
        const double spanEnd = spanStart + frames / rate;
        // A block that crosses the loop's end plays through it (the wrap comes after the block),
        // so its windows cover the block as it is.
        FetchItemWindows(spanStart, spanEnd, *registrySnapshot_);
        FillPreviewWindow(spanStart, spanEnd, *registrySnapshot_);
    }

    const float masterBpm = state.masterBpm > 0.0f ? state.masterBpm : kDefaultBpm;
    const float volume = masterVolume_.load(std::memory_order_relaxed);
    const auto resolve = [this](std::size_t k, const TrackRuntime& track, const RuntimeItem& item) noexcept {
        return ResolveItemSource(k, track, item);
    };
    // Applies the master volume and writes one frame. A mono device gets the left channel alone.
    const auto emit = [&](std::int32_t i, StereoFrame f) {
        float* frame = output + static_cast<std::ptrdiff_t>(i) * channels;
        frame[0] = FiniteOrZero(f.left * volume);
        if (channels >= 2) frame[1] = FiniteOrZero(f.right * volume);
    };
    // A preview plays one track by itself. The playhead is read as track time, without tempo, EQ
    // or automation; only the track's linear gain and the master volume apply.
    if (preview) {
        const TrackRuntime& track = state.tracks[static_cast<std::size_t>(p)];
        for (std::int32_t i = 0; i < frames; ++i) {
            StereoFrame f = PreviewFrame(static_cast<std::size_t>(p), track, static_cast<double>(start + i) / rate);
            f.left *= track.linearGain;
            f.right *= track.linearGain;
            emit(i, f);
        }
    } else {
        // The mix works in runs of at most kRenderRunFrames, the most RenderFrames takes at once.
        // Each run's sums are written out before the next is mixed.
        for (std::int32_t done = 0; done < frames;) {
            const std::int32_t n = std::min(kRenderRunFrames, frames - done);
            const std::span<const StereoFrame> sums = mix_.MixFrames(state, start + done, n, masterBpm, sampleRate(), resolve);
            for (std::int32_t i = 0; i < n; ++i) emit(done + i, sums[static_cast<std::size_t>(i)]);
            done += n;
        }
    }

    // The probe runs after the samples are in the buffer but before the limiter and the playhead's
    // advance.
    if (renderProbe_ != nullptr) renderProbe_(renderProbeContext_);
    output_->Process(output, frames, channels);
    // A seek made while the block rendered wins over the block's advance.
    std::int64_t expected = start;
    playheadFrames_.compare_exchange_strong(expected, start + frames);
    PostEvent(output_->LevelMeters());
    PostEvent(output_->LoudnessMeters());

    // The peaks are those of the block just processed. The threshold of 0.000001 is -120 dB, so
    // rounding residue does not count as sound.
    const bool audible = playing_.load(std::memory_order_relaxed) &&
                         (output_->peakLeft() > 0.000001f || output_->peakRight() > 0.000001f);
    TransportTelemetry::Instance().MarkFirstAudible(audible);
}

// A plain function, so that it can be passed around together with an untyped context; engine must
// point to an AudioEngine.
void AudioEngine::LogFromMix(void* engine, const AudioLogLine& line) noexcept {
    static_cast<AudioEngine*>(engine)->AudioLog(line);
}

// One preview frame at track time t. With streaming off it comes from the decoded source in
// memory. With streaming on, the block's window is tried first, then the source in memory if the
// track is flagged as fully loaded, and failing both the last frame is repeated.
StereoFrame AudioEngine::PreviewFrame(std::size_t k, const TrackRuntime& track, double t) noexcept {
    const bool inside = t >= 0.0 && t < track.duration;
    const auto fromCache = [&](const AudioCache& cache) {
        return LinearFrame(cache.samples.data(), static_cast<std::int64_t>(cache.samples.size()),
                           static_cast<std::int32_t>(cache.sampleRate), static_cast<std::int32_t>(cache.channels), t);
    };
    if (!streamingEnabled_.load(std::memory_order_relaxed)) {
        const AudioCache* cache = MemorySource(k, track);
        return inside && cache != nullptr ? fromCache(*cache) : StereoFrame{};
    }
    // Starting from the held frame bridges a gap in the stream with a steady value instead of a
    // jump to zero, which would click.
    StereoFrame f = mix_.heldFrame(k);
    const ItemAudioWindow& w = previewWindow_;
    const double x = w.sampleRate * t;
    if (inside && w.Valid() && x >= 0.0) {
        const auto first = static_cast<std::int64_t>(std::floor(x));
        // The frame and its successor must both lie in the window. For stereo samples 2000 to
        // 4000, frame 1998 needs (1998 + 2) * 2 = 4000 and passes; 1999 needs 4002 and fails.
        if (first * w.channels >= w.firstSample && (first + 2) * w.channels <= w.endSample) {
            const std::int64_t offset = first * w.channels - w.firstSample;
            const auto frac = static_cast<float>(x - static_cast<double>(first));
            const float* s = w.data + offset;
            f.left = s[0] + (s[w.channels] - s[0]) * frac;
            f.right = w.channels >= 2 ? s[1] + (s[w.channels + 1] - s[1]) * frac : f.left;
            mix_.heldFrame(k) = f;
            return f;
        }
    }
    const AudioCache* cache = (*trackFullRam_)[k].load(std::memory_order_relaxed) != 0 ? MemorySource(k, track) : nullptr;
    if (cache != nullptr) f = fromCache(*cache);
    mix_.heldFrame(k) = f;
    return f;
}

// Moves the playhead back once it has passed the loop's end, and returns whether it did. The loop
// must first have been entered, so playback that starts behind the loop runs on.
bool AudioEngine::ApplyLoopWrap(float& position) noexcept {
    const LoopRegion loop = GetLoopRegion();
    if (!loop.enabled) return false;
    // A preview ignores the loop and clears the entry, so afterwards the playhead has to enter the
    // loop again before it wraps.
    if (previewTrackIndex_.load(std::memory_order_relaxed) >= 0) {
        loopEntered_.store(false, std::memory_order_relaxed);
        return false;
    }
    if (loop.end <= loop.start + 0.0001f) return false;
    if (!loopEntered_.load(std::memory_order_relaxed)) {
        if (loop.start <= position && position < loop.end) loopEntered_.store(true, std::memory_order_relaxed);
        return false;
    }
    if (!(position >= loop.end) || !(loop.end - loop.start > 0.0f)) return false;
    // The overshoot is carried over to keep the rhythm: for a loop from 8 to 12 s, position 12.02
    // becomes 8.02. The remainder also handles an overshoot longer than the loop.
    const float wrapped = std::max(loop.start, loop.start + std::fmod(position - loop.end, loop.end - loop.start));
    playheadFrames_.exchange(static_cast<std::int64_t>(static_cast<double>(sampleRate()) * wrapped));
    positionSeconds_.exchange(wrapped);
    position = wrapped;
    return true;
}

// Ends a preview at its track's duration, or sends the mix back to 0. A preview stops playback;
// the mix does not.
void AudioEngine::CheckPlaybackEnd(float& position, bool wrapped) noexcept {
    const std::int32_t p = previewTrackIndex_.load(std::memory_order_relaxed);
    if (p >= 0 && static_cast<std::size_t>(p) < runtimeState_.tracks.size()) {
        const float duration = runtimeState_.tracks[static_cast<std::size_t>(p)].duration;
        if (duration > 0.0f && position >= duration) {
            playing_.store(false, std::memory_order_relaxed);
            // Marks the pause as already reported, so PostTransportState does not add a paused
            // event to the preview's end.
            lastReportedPlaying_ = false;
            playheadFrames_.exchange(0);
            positionSeconds_.exchange(0.0f);
            PostEvent(EvtPreviewEnded{});
        }
        return;
    }
    if (wrapped) return;
    // The longer of the two durations decides. If both are 0 the mix has no end and plays on.
    const float end = std::max(publishedTotalDuration_.load(std::memory_order_relaxed),
                                publishedCanvasDuration_.load(std::memory_order_relaxed));
    if (end > 0.0f && position >= end) {
        // The mix starts again from 0 and keeps playing.
        playheadFrames_.exchange(0);
        positionSeconds_.exchange(0.0f);
        position = 0.0f;
        PostEvent(EvtMixEnded{});
    }
}

}  // namespace qrtn
