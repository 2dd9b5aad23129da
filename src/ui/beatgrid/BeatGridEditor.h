#pragma once
// The beat-grid editor: one track at a time, from the mix or (in a private one-track model)
// from the library, whose grid, tempo, key, sections, cues and level the user corrects. Every
// edit is applied, written into the track's cache file and notified when it is made; in the mix
// it is one undo step, in the library it is final. Interface thread only.
//
// The edit operations need no window (BeatGridEdits.cpp, BeatGridSections.cpp); drawing and
// gestures live in their own files.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ui/common/SharedWidgets.h"

namespace qrtn {

class AudioEngine;
class GpuBeatGridWave;
class MessageBox;
class MediaDb;
class MixModel;
struct GenreProfile;
struct MixTrack;

class BeatGridEditor {
public:
    enum class PendingConfirm : std::uint8_t { None, RecalcCues, DeleteAllCues, ResetTrack };

    BeatGridEditor(MixModel* mixModel, AudioEngine* audioEngine);
    ~BeatGridEditor();
    BeatGridEditor(const BeatGridEditor&) = delete;
    BeatGridEditor& operator=(const BeatGridEditor&) = delete;

    // ---- Opening and closing ------------------------------------------------------------------
    void OpenMixTrack(std::int32_t index);
    void OpenLibraryTrack(const MixTrack& track);
    // Library mode with an empty private model and no track.
    void PrepareLibraryModel();
    // Closes whatever is shown and points the editor back at the mix.
    void Reset();
    MixTrack* ShownTrack();
    const MixTrack* ShownTrack() const;
    // "" when nothing is shown.
    std::string ShownTrackPath() const;
    // A time that is not a number is ignored.
    void SetPlayheadTime(float seconds) {
        if (std::isfinite(seconds)) playheadTime = seconds;
    }
    // The edit point of every command: the middle of the waveform view.
    double Anchor() const { return static_cast<double>(viewStart) + 0.5 * static_cast<double>(viewSpan); }

    // The main loop's step after finished analyses: a library track shown here whose file is among
    // the completed paths is built again from its file and shown again (when it has audio).
    // True when it was reloaded.
    bool ReloadLibraryTrackAfterAnalysis(const std::vector<std::string>& completedPaths, MediaDb* db,
                                         const GenreProfile* profile);

    // ---- Persistence outside an edit ------------------------------------------------------------
    // After undo or redo with the editor open from the mix: the cache matches the restored track.
    void PersistShownTrack();
    void PersistTracksToCache(const std::set<std::int32_t>& trackIds);

    // ---- Edits (each does nothing without a shown track) -----------------------------------------
    void SetKey(const std::string& key);
    // slot 0..7: hot cue A..H; -1: memory cue.
    void AddCue(std::int32_t slot);
    // The digit key n (1..8): adds hot cue n only where it would be the n-th; false (the waveform
    // flashes) otherwise.
    bool AddHotCueForKey(std::int32_t n);
    void DeleteNearestCue();
    void DeleteCue(std::int32_t index);
    void DeleteAllCues();
    void RecalcCues();
    // The release of a cue drag at time; alt leaves the time off the beat.
    void DragCue(std::int32_t index, double time, bool alt = false);
    void QuantizeCue(std::int32_t index);
    void SetGridAtAnchor();
    void ShiftGrid(float delta);
    // False (nothing changed) outside 30..300 BPM or for a value that is not a number.
    bool SetBpm(float bpm);
    void SetSectionStart(std::int32_t type);
    void SetDrop();
    // The number SET DROP would set at time: 0 when it is disabled.
    std::int32_t DropNumberAt(double time, std::int32_t limit) const;
    void DeleteSectionBoundary(std::int32_t index);
    // A boundary drag: the press takes the undo step, the moves follow the mouse within the
    // allowed range, the release applies (alt: off the bar grid).
    void BeginBoundaryDrag(std::int32_t index);
    void MoveBoundaryDrag(double time);
    void EndBoundaryDrag(bool alt = false);
    void QuantizeSectionBoundary(std::int32_t index);
    // True when the double drops around the track were re-welded.
    bool RecalcDoubleDrop();
    // The knob's change: clamped to -6..+6 dB, stored, and handed to onTrackGainChanged.
    void ApplyGain(float db);

    // ---- Drawing and input (BeatGridView.cpp, BeatGridToolbar.cpp, BeatGridPanels.cpp) ---------
    // Draws the editor and turns mouse and keys into edits; nothing unless openFromMix or hosted.
    void Render();
    // Scrolls by steps times the navigation step of [General] WorkspaceNavStepBars.
    void PanByBars(std::int32_t steps);
    // Where viewStart may go: [lo, hi]; false without a positive duration.
    bool ScrollLimits(double& lo, double& hi) const;
    // The wheel over the waveform at screen x (area left, width): zoom, Alt zoom, Shift scroll.
    void WheelAt(float mouseX, float areaLeft, float areaWidth, float vertical, float horizontal, bool shift, bool alt,
                 bool ctrl);

    // ---- Fields (the host and the drawing code read and write them) -------------------------------
    MixModel* mixModel = nullptr;
    std::unique_ptr<MixModel> libraryModel;
    MixModel* model = nullptr;
    AudioEngine* audioEngine = nullptr;
    GpuBeatGridWave* waveRenderer = nullptr;
    // Where a failed cache write is reported; null: only the cache's own log line.
    MessageBox* messageBox = nullptr;
    bool useGpuWaveform = false;
    bool libraryMode = false;
    std::int32_t mode = 0;  // 0 mix, 1 library
    bool openFromMix = false;
    bool hosted = false;
    bool libraryHost = false;
    bool waveformHovered = false;
    std::int32_t shownIndex = -1;
    std::int32_t shownTrackId = 0;
    float playheadTime = 0.0f;
    // Whether the engine plays what the editor shows; the shell sets it from the transport and
    // clears it while a library track is shown.
    bool isPlaying = false;
    float viewStart = 0.0f;
    float viewSpan = 30.0f;
    bool recalcDdNeeded = false;
    bool bpmEditActive = false;
    std::string bpmText;
    PendingConfirm pendingConfirm = PendingConfirm::None;

    // Gesture state kept between frames.
    struct CueDrag {
        bool active = false;
        std::int32_t index = -1;
        double pressTime = 0.0;
        double currentTime = 0.0;
        std::int32_t pendingIndex = -1;
        double pendingTime = 0.0;
    } cueDrag;
    struct BoundaryDrag {
        bool active = false;
        std::int32_t index = -1;
        double pressTime = 0.0;
        double currentTime = 0.0;
    } boundaryDrag;
    double cueStackAnchor = -1.0;
    std::int32_t cueStackPosition = 0;
    // Refusals that flash the waveform red; the drawing code starts the flash and clears it.
    bool flashRequested = false;
    std::int32_t flashCount = 0;
    double flashStart = -1.0;  // interface clock of the running flash
    struct Pan {
        bool active = false;
        float lastX = 0.0f;
    } pan;
    bool seekGuard = false;
    std::int32_t contextCue = -1;
    std::int32_t contextBoundary = -1;
    // Which of the four ways drew the last frame's waveform: 0 none, 1 placeholder, 2 samples,
    // 3 min-max columns, 4 peak envelope; and whether the graphics card drew it.
    std::int32_t lastWaveformWay = 0;
    bool lastWaveformOnGpu = false;
    // The waveform area of the last frame (screen pixels).
    struct Area {
        float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
    } lastArea;
    // Cue list and level panel.
    float cueListScroll = 0.0f;
    bool cueListHotTab = false;
    float gainPopupValue = 0.0f;
    bool gainPopupJustOpened = false;
    float gainPopupX = 0.0f;
    float gainPopupY = 0.0f;

    // ---- Callbacks (empty ones are skipped) --------------------------------------------------
    std::function<void()> onStopPreview;
    std::function<void()> onTogglePlay;
    std::function<void(float)> onSeek;
    std::function<void(bool)> onChange;
    std::function<void(std::int32_t)> onReanalyzeTrack;
    std::function<void(const std::string&)> onReanalyzePath;
    std::function<void(const std::string&)> onAddToMix;
    std::function<bool(const std::string&)> isAnalyzingPath;
    std::function<void(std::int32_t)> onResetTrack;
    std::function<void(std::int32_t, float)> onTrackGainChanged;

private:
    void EndCueGestures();
    void FitView(float duration);
    void Flash();
    // Undo snapshot of an edit and, for grid, tempo and section edits in the mix, the body mark.
    void Snapshot(const char* label, bool marksBody);
    bool MixMode() const { return !libraryMode && mode == 0; }
    // True when the track's audio file is there to keep a cache beside.
    static bool HasFileToCache(const MixTrack& track);
    // Analysis write-back steps 1 and (unless skipped) 2; false when a write failed.
    bool WriteAnalysis(MixTrack& track, bool verified, bool withSections);
    // The cue write-back: slots renumbered, cues written, TrackMarkers notification, onChange(false).
    void WriteCues();
    // Cues written without renumbering or notification (regenerated cues).
    void StoreCues(const MixTrack& track);
    // Re-aligns the train after a grid edit that moved the grid origin by gridShift.
    void Realign(float gridShift);
    // Ends an analysis edit: notification and onChange(true).
    void FinishAnalysisEdit();
    void ReportWrite(bool ok, const std::string& path);
    void RenumberSections(MixTrack& track) const;
    static double FirstDropTime(const MixTrack& track);
    void RegenerateAutoCuesIfFirstDropMoved(double oldFirstDrop);
    // The range a dragged boundary may take.
    void BoundaryRange(const MixTrack& track, std::int32_t index, double& lo, double& hi) const;
    void MoveBoundary(std::int32_t index, double time);

    // Drawing parts; rectangles in screen pixels.
    void DrawTitleBar(float x, float y, float w, float h);
    void DrawWaveformArea(float x, float y, float w, float h);
    void DrawWaveform(float x, float y, float w, float h);
    void DrawGridLines(float x, float y, float w, float h);
    void DrawSections(float x, float y, float w, float h);
    void DrawCueMarkers(float x, float y, float w, float h);
    void HandleWaveformMouse(float x, float y, float w, float h);
    void HandleKeys();
    void DrawToolbar(float x, float y, float w);
    void DrawLevelPanel(float x, float y, float w, float h);
    void DrawCueList(float x, float y, float w, float h);
    void ClampViewStart();
    void SeekTo(double time);
    // Hit tests at the mouse; -1 for none.
    std::int32_t NearestCueAt(float mouseX, float mouseY, float x, float y, float w, float h) const;
    std::vector<std::int32_t> CuesAt(float mouseX, float mouseY, float x, float y, float w, float h) const;
    std::int32_t BoundaryAt(float mouseX, float x, float w) const;
    double PointOfInterest(double t) const;

    ClickFlash bpmFlash_;
    bool bpmFieldFocused_ = false;         // the BPM field had the keyboard in the last frame
    std::set<std::string> reportedPaths_;  // paths whose failed write was shown
    // The last grid shift: its model, time and the undo depth it left.
    struct ShiftRepeat {
        const MixModel* model = nullptr;
        std::chrono::steady_clock::time_point last{};
        std::size_t depth = 0;
    } shiftRepeat_;
};

}  // namespace qrtn
