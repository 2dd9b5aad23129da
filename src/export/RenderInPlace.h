#pragma once
// Baking a track whose body was edited in the mix (split, cut, reordered): its edited audio is
// rendered to a new 24-bit WAV beside its source on a background thread, then swapped into the
// mix as one undoable "Bake edits" that keeps its junctions, cues, automation and mix-cuts
// where they were, and its sections are analysed again.
//
// The interface thread starts a bake (Start), runs the completion step every frame (Collect)
// and draws the card from Card(). The worker reads only its own copies (plan, path) and the
// engine's decoded audio of the track, which its reference keeps alive; it never touches the
// model.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "export/PerTrackRenderer.h"
#include "model/MixRecords.h"
#include "model/MixTrack.h"

namespace qrtn {

class AnalysisThreadPool;
struct AnalysisAppState;
class AppPlaybackCoordinator;
class AudioEngine;
class MessageBox;
class MixModel;

inline constexpr const char* kBakeEditsUndoLabel = "Bake edits";

// What a bake carries from its start to BakeEdits: the track's tempo and grid at the start,
// where its clips lay, and its cues, curves and cuts moved onto the baked file.
struct BakeInputs {
    std::string bakedPath;
    std::int32_t trackId = 0;
    float bpm = 0.0f;
    TrackAnalysis grid;
    float firstClipStart = 0.0f;
    float lastClipEnd = 0.0f;
    float firstClipOffset = 0.0f;
    bool remapped = false;
    std::vector<TrackCue> cues;
    std::vector<AutomationNode> volume, lowEQ, midEQ, highEQ;
    float cutIn = kUnsetTime;
    float cutOut = kUnsetTime;
};

// Shared by the interface thread and the render thread. The worker writes progress at any time
// and succeeded, result, error and writtenPath before it sets done (release); the interface
// thread reads them only after it has seen done (acquire) and joined the thread.
struct RenderInPlaceState {
    std::atomic<bool> busy{false};
    std::atomic<bool> done{false};
    std::atomic<float> progress{0.0f};
    std::atomic<bool> succeeded{false};
    std::atomic<bool> cancel{false};  // set by the interface thread, read by the worker
    bool result = false;
    std::string error;
    std::string writtenPath;  // the name the file got (another one when the chosen one was taken)

    // Interface thread only.
    BakeInputs bake;
    MixTrack trackAtStart;  // the track and its clips when the render began: any edit discards
    std::vector<TrackItem> itemsAtStart;
    std::string trackName;
    bool resumePlayback = false;
    float resumePosition = 0.0f;
};

// A mix-cut value in bars from the track's start to mix seconds; -1e9 for an unset value.
float BarsToMixTime(float bars, float trackStart, float masterBpm);

// Moves a curve's nodes (seconds of the track's audio) with the mapping of times; nodes that
// map to a negative time are dropped, the rest sorted by time.
std::vector<AutomationNode> RemapAutomationCurve(const AutomationNodeList& nodes,
                                                 const PerTrackRenderer::TrackPlan& plan, std::int32_t sampleRate);

struct RenderInPlaceServices {
    MixModel* model = nullptr;
    AudioEngine* engine = nullptr;                 // may be null
    AppPlaybackCoordinator* coordinator = nullptr;  // may be null
    AnalysisThreadPool* pool = nullptr;            // null: the re-analysis counts as refused
    MessageBox* messageBox = nullptr;              // null: messages are only logged
    // Where the pool's results wait until the frame loop applies them; null: the pool's
    // callback applies them itself.
    AnalysisAppState* analysis = nullptr;
};

// Swaps the track over to the baked file as one undo step. False when the track is gone.
bool BakeEdits(const RenderInPlaceServices& services, std::int32_t trackIndex, const BakeInputs& bake);

class RenderInPlace {
public:
    explicit RenderInPlace(RenderInPlaceServices services) : services_(services) {}
    ~RenderInPlace();
    RenderInPlace(const RenderInPlace&) = delete;
    RenderInPlace& operator=(const RenderInPlace&) = delete;

    // Starts baking the track, or refuses with a message (a gap between its clips, another
    // bake running, no free name, numbers that are not finite). Nothing for a track that is
    // not edited, not placed or not analysed.
    void Start(std::int32_t trackIndex);

    enum class Collected { None, Baked, Discarded, Failed };
    // The completion step, once per frame: collects a finished render and bakes, discards or
    // reports it.
    Collected Collect();

    struct Card {
        bool shown = false;
        bool rendering = false;  // else waiting for the analysis
        float fraction = 0.0f;   // never moves backwards while the card stays up
        // The running phase's own share: the render's progress, or the analysing worker's;
        // none while no worker analyses the file.
        float stageFraction = 0.0f;
        bool stageKnown = true;
        std::string trackName;
        double elapsedSeconds = 0.0;
    };
    // What the progress card shows this frame. Closes the analysis phase once the baked track
    // is no longer analysed, is gone, or no analysis job is left that could finish it.
    Card CardState();

    bool Busy() const { return state_.busy.load(std::memory_order_acquire); }
    std::int32_t PendingAnalysisTrackId() const { return pendingAnalysisTrackId_; }
    // Test seam: waits for the render thread to end.
    void WaitForRender();
    // Shutdown: a running render stops (nothing is written) and its thread is joined.
    void Shutdown();
    // Test seam: later renders keep only the 44-byte header of what they wrote, as a disk that
    // filled up behind the writer would leave it.
    static void KeepOnlyHeaderForTests(bool on);

private:
    void Message(const char* bodyKey, std::int32_t icon, const std::string& detail = {});
    // A result for the track is queued and not yet applied.
    bool ResultWaiting(std::int32_t trackId) const;

    RenderInPlaceServices services_;
    RenderInPlaceState state_;
    std::thread thread_;
    std::int32_t pendingAnalysisTrackId_ = 0;
    std::string pendingAnalysisPath_;
    bool cardUp_ = false;
    float cardFraction_ = 0.0f;
    std::chrono::steady_clock::time_point cardSince_{};
};

}  // namespace qrtn
