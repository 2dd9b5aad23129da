#pragma once
// The mix as the audio thread sees it: flat records built on the interface thread, carried to
// the audio thread inside commands and installed there by the command handlers. The audio
// thread never reads the mix model.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/AutomationEnvelope.h"

namespace qrtn {

inline constexpr int kDeckCount = 4;
inline constexpr int kItemWindowSlots = 1024;        // item ids with fixed streaming storage
inline constexpr std::size_t kItemScratchFloats = 8448;

struct TrackEqState;
class SincPhaseTable;
struct RenderScratch;

// The most frames a track renders at once (the renders go through longer blocks in runs of it).
inline constexpr std::int32_t kRenderRunFrames = 512;

// Where each of a track's four automation lanes was last sampled; kept per track slot by the
// renders so that each frame's samples skip the searches.
struct LaneCursors {
    EnvelopeCursor volume, low, mid, high;
};

struct StereoFrame {
    float left = 0.0f;
    float right = 0.0f;
};

// Frames of one source that a frame may be read from: interleaved sample indices counted from
// the start of the file. A fully decoded file is one window over all its samples.
struct ItemAudioWindow {
    const float* data = nullptr;
    std::int64_t firstSample = 0;
    std::int64_t endSample = 0;
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;

    bool Valid() const noexcept {
        return data != nullptr && firstSample < endSample && channels >= 1 && sampleRate >= 1 &&
               (endSample - firstSample) % channels == 0;
    }
};
using AudioSourceWindow = ItemAudioWindow;

// One clip.
struct RuntimeItem {
    std::int32_t itemId = 0;
    std::int32_t trackId = 0;     // 0 when the item's track index is out of range
    std::int32_t trackIndex = 0;
    float startTime = 0.0f;       // mix seconds
    float length = 0.0f;          // mix seconds
    float offsetInTrack = 0.0f;   // source seconds at the clip start
    bool muted = false;
};

// One track.
struct TrackRuntime {
    std::int32_t trackId = 0;
    std::int32_t trackIndex = 0;
    std::string path;
    float startTime = 0.0f;
    float duration = 0.0f;        // source seconds
    float bpm = 0.0f;
    std::int32_t deckIndex = 0;
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    AutomationEnvelope volumeEnvelope;
    AutomationEnvelope lowEnvelope;
    AutomationEnvelope midEnvelope;
    AutomationEnvelope highEnvelope;
    std::uint64_t version = 0;
    float gainDb = 0.0f;
    float linearGain = 1.0f;
    bool loadFailed = false;  // the file could not be decoded when this record was built
    // The tabulated windowed-sinc reader of this track's reads, made off the audio thread for
    // the output rate the state was prepared for (PrepareSincTables); RenderFrame takes it only
    // where it serves the read's ratio, channels and half-width, else reads through
    // SincInterpolate. Shared, never changed.
    std::shared_ptr<const SincPhaseTable> sincTable;

    // Source frames read per output frame from a source of sourceRate at deviceRate, the
    // track's tempo brought to masterBpm (0 or less: no tempo change).
    double ReadRatio(std::int32_t sourceRate, std::int32_t deviceRate, float masterBpm) const noexcept;
    // Track seconds per mix second.
    double Speed(float masterBpm) const noexcept;

    // Output frames first .. first + count - 1 of item (mix time (first + j) / deviceRate
    // seconds), read from window at the tempo of masterBpm, with the track's automation,
    // equaliser and smoothed gain, interpolated with taps halfWidth frames either side; frame j
    // is added to sum[j]. Returns the last frame. count is at most kRenderRunFrames. Audio thread.
    StereoFrame RenderFrames(const RuntimeItem& item, const AudioSourceWindow& window, std::int64_t first,
                             std::int32_t count, std::int32_t deviceRate, float masterBpm, TrackEqState& eq,
                             LaneCursors& lanes, std::int32_t halfWidth, RenderScratch& scratch,
                             StereoFrame* sum) const noexcept;
};

// Streaming storage for item ids of 1024 and above, made on the interface thread together with
// the state it travels in, so the audio thread never sizes it. Windows and pins are indexed by
// the full id; scratch is 8448 floats per slot, the slot of an id given by scratchSlot.
struct ItemWindowOverflow {
    std::vector<ItemAudioWindow> windows;
    std::vector<std::shared_ptr<const std::vector<float>>> pins;
    std::vector<std::int32_t> scratchSlot;  // -1 for ids without an item
    std::vector<float> scratch;
    std::vector<std::int32_t> touched;      // capacity: one entry per slot
};

// The whole mix.
struct AudioRuntimeState {
    std::vector<TrackRuntime> tracks;
    std::vector<RuntimeItem> items;
    std::uint64_t generation = 0;
    float masterBpm = 174.0f;
    std::array<bool, kDeckCount> deckMute{};
    std::array<bool, kDeckCount> deckSolo{};
    bool anySolo = false;
    float totalDuration = 0.0f;
    float canvasDuration = 0.0f;
    ItemWindowOverflow itemOverflow;
};

// Interface thread: sizes state.itemOverflow for the state's items with ids of 1024 and above
// when streamed playback is on, and empties it otherwise.
void SizeItemWindowOverflow(AudioRuntimeState& state, bool streaming);

}  // namespace qrtn
