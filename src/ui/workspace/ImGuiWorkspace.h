#pragma once
// The mix's timeline canvas: four deck lanes under a time ruler, a header column at the left
// and a scrollbar strip at the bottom, drawn and answered once per frame on the interface
// thread. The workspace owns no mix data: it reads and edits the model and reports what needs
// the application through function objects that the shell wires (an empty one disables its
// action).
//
// One class, declared here once; its member functions are defined in files by concern
// (WorkspaceFrame.cpp, WorkspaceView.cpp, WorkspaceInput.cpp, WorkspaceOverlays.cpp, ...).
// Data members keep their fixed order.
#include <imgui.h>

#include <cfloat>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/AutomationCurve.h"
#include "model/JunctionPhotograph.h"
#include "model/MixRecords.h"
#include "model/MixTrack.h"
#include "ui/workspace/RecordedDraw.h"

namespace qrtn {

class AppPlaybackCoordinator;
class AudioEngine;
class GpuWaveform;
class MixModel;
class PeakEnvelopeMap;
struct AutomationCurve;
struct MixTrack;
struct MixTransition;
struct PeakEnvelope;
struct TrackItem;
struct TrackSection;

// The lane layout of one frame, in screen pixels; deck d is the lane index.
struct DeckLayoutInfo {
    float deckTop[4] = {};
    float deckHeight[4] = {};
    float contentTop[4] = {};
    float contentHeight[4] = {};
    float lanesHeight = 0.0f;
};

// Geometry of the canvas, unscaled pixels.
inline constexpr float kWorkspaceHeaderWidth = 100.0f;
inline constexpr float kWorkspaceRulerHeight = 40.0f;
inline constexpr float kWorkspaceBottomStrip = 14.0f;
inline constexpr float kWorkspaceLaneGap = 3.0f;
inline constexpr float kWorkspaceContentInset = 16.0f;
inline constexpr float kWorkspaceMinContentHeight = 8.0f;
inline constexpr float kWorkspaceMinLaneHeight = 20.0f;
inline constexpr float kWorkspaceMinLanesArea = 40.0f;
inline constexpr float kWorkspaceMinCanvasWidth = 100.0f;
inline constexpr float kWorkspaceMinCanvasHeight = 60.0f;

// The layout of the lanes for a canvas at canvasPos with the content region avail.
DeckLayoutInfo ComputeDeckLayout(ImVec2 canvasPos, ImVec2 avail, const float (&deckHeightFraction)[4]);
// The share of the lanes area of each deck: expanded decks split what the collapsed ones
// (0.08 each) leave; 0.25 each when none is expanded. The four always sum to 1.
void ComputeDeckHeightFractions(const bool (&expanded)[4], float (&fractions)[4]);

// The view's mapping of mix time to screen x for one frame, as TimeToScreenX maps.
struct WorkspaceView {
    float areaLeft = 0.0f;
    float scrollX = 0.0f;
    float zoomH = 50.0f;
    float X(float t) const { return areaLeft + (t - scrollX) * zoomH; }
    float Time(float x) const { return (x - areaLeft) / zoomH + scrollX; }
};

// ---- Geometry under the mouse (a deck row is deck top + 2 to deck bottom − 2) ----
// An automation node near a point, with its screen position and squared distance.
struct AutomationNodeCandidate {
    std::int32_t track = -1;
    std::int32_t lane = 0;
    std::int32_t node = -1;
    float x = 0.0f;
    float y = 0.0f;
    float distSq = 0.0f;
};
// The nodes of shown lanes within radius of (x, y) on tracks whose row holds y: the highest
// track first, then volume, bass, mid, treble, then the nearest.
std::vector<AutomationNodeCandidate> CollectAutomationNodesAt(const MixModel& model, const DeckLayoutInfo& layout,
                                                              const WorkspaceView& view, float x, float y,
                                                              float radius);
// The topmost track (highest index first) on a deck 0..3 whose row holds y and whose items span
// x on the screen; -1 when none.
int HitTestTrackAt(const MixModel& model, const DeckLayoutInfo& layout, const WorkspaceView& view, float x, float y);
// The item drawn last whose x range holds x, over loaded tracks whose row holds y; -1 when none.
int HitTestItem(const MixModel& model, const DeckLayoutInfo& layout, const WorkspaceView& view, float x, float y);
struct ItemEdgeHit {
    std::int32_t itemId = -1;
    std::int32_t trackIndex = -1;
    bool isStartEdge = false;
    bool isEndEdge = false;
    float distance = FLT_MAX;
};
// The item edge nearest to x and strictly nearer than threshold (the start edge on a tie within
// an item, the earlier item on a tie between items).
ItemEdgeHit HitTestItemEdge(const MixModel& model, const DeckLayoutInfo& layout, const WorkspaceView& view, float x,
                            float y, float threshold);
// (track index, item id) of the items whose lane and x range touch the rectangle, in item order.
std::vector<std::pair<std::int32_t, std::int32_t>> CollectItemsInRect(const MixModel& model,
                                                                      const DeckLayoutInfo& layout,
                                                                      const WorkspaceView& view, ImVec2 a, ImVec2 b);

// ---- Drag arithmetic ----
// a moved by whole bars into [lo, hi] (hi raised to lo), then clamped to it.
float SnapDeltaToBarsWithin(float a, float lo, float hi, float bar);
// More than one selected item, and the tracks they lie on leave a gap.
bool IsSelectionNonContiguous(MixModel& model);

// ---- Transition headers ----
// Two key halves, the from key left and the to key right, with a divider and an outline; a
// null list draws into the current window.
void DrawKeyPairChip(ImDrawList* drawList, std::string_view fromKey, std::string_view toKey, ImVec2 pos, ImVec2 size,
                     float alpha, float cornerRadius);
// The vertices of one whole dash in one look and direction, copied to every whole dash of an
// axis-aligned dashed line: zoomed out, the outlines of hundreds of transitions are made of them.
struct DashStamp {
    const void* shared = nullptr;
    int flags = 0;
    ImTextureID texture = nullptr;
    ImVec2 uvWhite;
    ImVec4 uvLine;
    bool vertical = false;
    float thickness = 0.0f;
    float dash = 0.0f;
    ImU32 colour = 0;
    std::vector<ImDrawVert> vertices;
    std::vector<ImDrawIdx> indices;
};
// A few stamps, one for each look in use; the oldest goes first.
struct DashStamps {
    std::vector<DashStamp> stamps;
    std::size_t next = 0;
    std::vector<ImVec2> run;  // room for the whole dashes of the line being drawn
};
// Dashes of length dash with gaps between along p0..p1; those wholly outside the list's clip
// rectangle are left out. With stamps, the whole dashes of an axis-aligned line are copies of one.
// The number of dashes drawn.
int DrawDashedLine(ImDrawList* drawList, ImVec2 p0, ImVec2 p1, ImU32 colour, float thickness, float dash, float gap,
                   DashStamps* stamps = nullptr);
// Dashed straight edges and solid quarter arcs; nothing for an empty rectangle.
void DrawDashedRoundRect(ImDrawList* drawList, ImVec2 min, ImVec2 max, float cornerRadius, ImU32 colour,
                         float thickness, float dash, float gap, DashStamps* sides = nullptr);

// One tick or label of the time ruler, from the ruler's pure layout.
struct RulerMark {
    int bar = 0;
    float time = 0.0f;  // mix seconds
    bool major = false;
    bool labelled = false;  // the time (and, with bar numbers, the bar number) is written
};
struct RulerLayout {
    int minor = 1;  // bars between ticks
    int major = 1;
    int label = 1;
    bool minorTicks = false;  // at least 1.5 px per bar
    bool barNumbers = false;  // at least 4 px per bar
    std::vector<RulerMark> marks;
};
// The ticks of the ruler for a view: bar length and grid phase in seconds, zoom in px/s, the
// first visible time and the timeline width in px. Nothing for an unusable bar or zoom.
void LayoutRuler(float bar, float phase, float zoomH, float scrollX, float width, RulerLayout& out);
// The ruler's time text of whole seconds: "m:ss", or "h:mm:ss" from one hour on.
void FormatRulerTime(int seconds, char* buffer, std::size_t size);

// The glow disc around a node hovered elapsed seconds ago: the lane colour brightened and
// fading out over 0.15 s; false once it is gone.
bool HoverGlowColour(ImU32 colour, double elapsed, ImU32* glow);
// Where a tooltip box of size at origin goes so that it stays on the display.
ImVec2 PlaceTooltipBox(ImVec2 origin, ImVec2 size, ImVec2 display);

// A translated format of one integer into buffer, cut on a character boundary when it is
// longer than the buffer.
void FormatInt(char* buffer, std::size_t size, const char* format, int value);

// The track's speed ratio (source seconds per mix second) as the bodies draw it: 1 when it is
// not a positive finite number.
float BodySpeedRatio(const MixModel& model, const MixTrack* track);

// ---- Colours of the track bodies (packed 0xAABBGGRR) ----
// By deck modulo 4: red, green, blue, purple; grey for a negative deck.
ImU32 DeckColor(int deck);
ImU32 DeckColorWithAlpha(int deck, int alpha);
// The channel mean times factor in all three channels; alpha kept.
ImU32 GrayscaleColor(ImU32 colour, float factor);
// Each channel pulled towards the mean by 1 - saturation, then scaled by brightness; the colour
// itself when both are at least 1.
ImU32 DesaturateColor(ImU32 colour, float saturation, float brightness);
// Green, amber or red by the wheel distance of two Camelot keys; grey when either is unknown.
ImU32 KeyCompatibilityColor(std::string_view keyA, std::string_view keyB);

// One mix-cut line on one piece of a track: a stored cut only on the first piece (cut-in) or
// the last (cut-out), anywhere on the canvas; a resolved cut left of the piece is clamped to it
// on the first piece (cut-in), right of it on the last piece (cut-out), else dropped, and a line
// on a piece's right edge belongs to the last piece only.
struct MixCutPlacement {
    float x = 0.0f;
    bool isCutIn = false;
    bool stored = false;
    bool firstItem = false;
    bool lastItem = false;
    float left = 0.0f;  // the piece, unclipped
    float right = 0.0f;
    float visibleLeft = 0.0f;
    float visibleRight = 0.0f;
    float canvasLeft = 0.0f;
    float canvasRight = 0.0f;
};
// The x of the line, or false when this piece draws none.
bool PlaceMixCutLine(const MixCutPlacement& p, float* x);

// ---- Beat ticks of a track's own grid ----
enum class BeatTickClass : std::int32_t { Bar32, Bar16, Bar8, Bar4, Bar, Beat };
// The class of beat index i of the grid (remainders with sign, as integer division gives).
BeatTickClass ClassifyBeatIndex(std::int64_t index);
struct BeatTickStyle {
    bool tick = false;   // the bar is wide enough for the tick
    bool label = false;  // and for its bar number
    ImU32 tickColour = 0;
    ImU32 labelColour = 0;
    float topInset = 16.0f;  // below the deck top
    float width = 1.0f;
};
BeatTickStyle BeatTickStyleFor(BeatTickClass kind, float barPx);

// One item's grid as it lies on the screen; times in track seconds unless named mix.
struct BeatGridView {
    float bpm = 0.0f;
    float origin = 0.0f;  // first beat plus grid offset
    float ratio = 1.0f;   // source seconds per mix second
    float offsetInTrack = 0.0f;
    float length = 0.0f;     // mix seconds
    float itemStart = 0.0f;  // mix seconds
    float trackDuration = 0.0f;
    float areaLeft = 0.0f;
    float scrollX = 0.0f;
    float zoomH = 0.0f;
    float minX = 0.0f;  // the visible x range of the item
    float maxX = 0.0f;
};
struct BeatTick {
    float x = 0.0f;
    BeatTickClass kind = BeatTickClass::Beat;
    std::int32_t barNumber = -1;  // counted from the track's time zero; -1 when not written
    BeatTickStyle style;          // of its class at the item's bar width
};
// The ticks to draw, left to right; none for an unusable grid or bars narrower than 8 px.
void LayoutBeatTicks(const BeatGridView& view, std::vector<BeatTick>& out);

// ---- Section band ----
struct SectionSpan {
    float x0 = 0.0f;
    float x1 = 0.0f;
    std::int32_t type = 0;
    std::int32_t number = 0;
};
// The sections of an item mapped onto the band [left, right], clipped to it, sorted by x0.
void LayoutSectionBand(const std::vector<TrackSection>& sections, float ratio, float offsetInTrack, float itemStart,
                       float length, float left, float right, std::vector<SectionSpan>& out);
// The stretches of [left, right] that no span covers, as (x0, x1) pairs.
void SectionBandGaps(const std::vector<SectionSpan>& spans, float left, float right,
                     std::vector<std::pair<float, float>>& out);

// ---- CPU waveform ----
struct WaveformColumnsInput {
    float left = 0.0f;  // the item's x range on the screen
    float right = 0.0f;
    float visibleLeft = 0.0f;
    float visibleRight = 0.0f;
    float length = 0.0f;  // mix seconds
    float ratio = 1.0f;
    float offsetInTrack = 0.0f;
    float zoomH = 0.0f;
    float halfHeight = 0.0f;
    bool operator==(const WaveformColumnsInput&) const = default;
};
struct WaveformColumn {
    float x = 0.0f;
    float amp = 0.0f;  // half the line's length, above 0.5
};
// One column per visible pixel (at most 8000): the mean avgRms over the peaks the pixel
// covers, as a share of halfHeight; columns of 0.5 px or less are left out.
void ComputeWaveformColumns(const PeakEnvelope& envelope, const WaveformColumnsInput& in,
                            std::vector<WaveformColumn>& out);
// The columns as vertical lines 1 px wide about mid: the draw data of one AddLine per column,
// made without tessellating each line.
void DrawWaveformColumns(ImDrawList* drawList, const WaveformColumn* columns, int count, float mid, ImU32 colour);

// Of each run of consecutive points within one pixel column, keeps the first, the highest, the
// lowest and the last, in their order: a line of a pixel or more covers what it covered, and a
// curve zoomed out to a few pixels costs a few points per column, not one per node.
void MergeColumnPoints(std::vector<ImVec2>& points);

// Copies a recorded primitive (vertices about the origin and their indices) to every offset,
// in order: the draw data of one PrimReserve per copy, the vertex-offset splits of a long list
// included, at the cost of a reserve per run.
void StampCopies(ImDrawList* drawList, const std::vector<ImDrawVert>& vertices, const std::vector<ImDrawIdx>& indices,
                 const ImVec2* offsets, int count);

struct WorkspaceCallbacks {
    std::function<void(float time)> onSeek;
    std::function<void()> onPlay;
    std::function<void(int track)> onLaneDoubleClick;
    std::function<void()> onDeckMuteSoloToggled;
    std::function<void()> onTransitionLockToggled;
    std::function<void(int transition, ImVec2 screenPos)> onTransitionHeaderDoubleClick;
    std::function<std::vector<std::string>()> onListTransitionPresets;
    std::function<void(int transition, int preset)> onApplyTransitionPreset;
    std::function<void(int transition)> onSaveTransitionPreset;
    std::function<void(int transition)> onApplyDoubleDrop;
    std::function<void(int track)> onItemDoubleClick;
    std::function<void(int request)> onContextReanalyze;
    std::function<void(int track)> onContextReplace;
    std::function<void(int track)> onContextShowInFolder;
    std::function<void(int track)> onDeleteTrack;
    std::function<void(int track)> onRenderInPlace;
    std::function<void(int track)> onRevertTrackEdit;
    std::function<void()> onDeleteSelection;
    std::function<void()> onCopySelection;
    std::function<void()> onPasteAutomationAtMouse;
    std::function<void(int track)> onAuditionSelectTrack;
    std::function<void(int track)> onStartAuditionRequest;
    std::function<void()> onAuditionKeep;
    std::function<void()> onAuditionRemove;
};

// A track's label strip of this frame (drawn by the track bodies).
struct TrackHeaderLabel {
    float itemStart = 0.0f;
    float top = 0.0f;
    float height = 16.0f;
    float left = 0.0f;
    float right = 0.0f;
    std::string key;
    std::string prevKey;
    std::string nextKey;
    std::string name;
    bool hasPrev = false;
    bool hasNext = false;
    bool selected = false;
    float alpha = 1.0f;
};

// The lock-icon area of a transition header strip drawn this frame.
struct HeaderLockRect {
    float x0 = 0.0f;
    float x1 = 0.0f;
    float y0 = 0.0f;
    float y1 = 0.0f;
};

struct MixCutHitLine {
    float x = 0.0f;
    float yTop = 0.0f;
    float yBottom = 0.0f;
    std::int32_t trackIndex = -1;
    bool isCutIn = false;
};

struct MixCutMarker {
    float x = 0.0f;
    float yTop = 0.0f;
    float yBottom = 0.0f;
    ImU32 colour = 0;
    bool isCutIn = false;
    bool operator==(const MixCutMarker&) const = default;
};

enum class ItemDragMode : std::int32_t { None = 0, Move = 1, TrimLeft = 2, TrimRight = 3, Junction = 4 };

// One automation node: its track and lane, its index in the lane's curve, and its time (track
// seconds) and value when the reference was made. Ordered and equal by (track, lane, node).
struct WorkspaceNodeRef {
    std::int32_t track = -1;
    std::int32_t lane = 0;
    std::int32_t node = -1;
    float time = 0.0f;
    float value = 0.5f;
    friend bool operator<(const WorkspaceNodeRef& a, const WorkspaceNodeRef& b) {
        if (a.track != b.track) return a.track < b.track;
        if (a.lane != b.lane) return a.lane < b.lane;
        return a.node < b.node;
    }
    friend bool operator==(const WorkspaceNodeRef& a, const WorkspaceNodeRef& b) {
        return a.track == b.track && a.lane == b.lane && a.node == b.node;
    }
};

struct NodeIdentity {
    std::int32_t track = -1;
    std::int32_t lane = -1;
    std::int32_t node = -1;
    bool Valid() const { return track >= 0 && lane >= 0 && node >= 0; }
};

struct AutomationDragNode {
    WorkspaceNodeRef ref;
    float timeAtPress = 0.0f;
    float valueAtPress = 0.5f;
};

struct AutomationSegmentHit {
    bool hit = false;
    std::int32_t track = -1;
    std::int32_t lane = -1;
    std::int32_t leftNode = -1;
    std::int32_t rightNode = -1;
    float leftValue = 0.5f;
    float rightValue = 0.5f;
    float leftTime = 0.0f;
    float rightTime = 0.0f;
    float leftBound = 0.0f;
    float rightBound = 0.0f;
    float x0 = 0.0f;
    float y0 = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
};

// A target where automation lines, transition edges and item edges cross: kind 1 automation
// line, 2 transition edge, 3 item edge, 0 none.
struct CrossCandidate {
    std::int32_t kind = 0;
    std::int32_t index = -1;
    std::int32_t lane = -1;
    AutomationSegmentHit segment;
};

struct AutomationTooltipLine {
    std::string text;
    ImU32 colour = 0;
    bool highlighted = false;
};

struct AutomationValueEdit {
    std::int32_t track = -1;
    std::int32_t lane = -1;
    std::int32_t node = -1;
    float valueBeforeEdit = 0.5f;
    ImVec2 anchorPos{0.0f, 0.0f};
    char text[32] = {};
    bool openRequest = false;
    bool focusRequest = false;
    bool selectAllRequest = false;
    bool editorOpen = false;
    bool cancelled = false;
    bool liveEditActive = false;
    float value = 0.5f;  // the entry's current value
};

// The selection of automation nodes as undo and redo find it: the nodes, and the node count
// of each (track, lane) they lie on.
struct AutomationSelectionSnapshot {
    std::set<WorkspaceNodeRef> nodes;
    std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> counts;
};

// ---- Automation lanes: readings, stacked nodes, typed levels ----
// The reading of a value: "%+.2f dB" of its level (silence reads -60.00 dB).
std::string FormatAutomationDb(float value);
// The candidates within radius of the nearest one (the first on a tie), ordered by (track,
// lane, node).
std::vector<AutomationNodeCandidate> PickNearestCluster(const std::vector<AutomationNodeCandidate>& candidates,
                                                        float radius);
// FNV-1a 64 over track, node and lane of each entry, each as 8 little-endian bytes of its
// value taken as an unsigned 32-bit number.
std::uint64_t CandidateListHash(const std::vector<AutomationNodeCandidate>& candidates);
// Squared distance from the mouse to a line candidate's screen segment.
float PointSegmentDistanceSq(ImVec2 mouse, const CrossCandidate& candidate);
// The identity of a crossing list: a change restarts its highlight at the first entry. Over
// kind, index, lane, left and right node of every entry, each sign-extended to 64 bits.
std::uint64_t CrossListHash(const std::vector<CrossCandidate>& list);
// A tooltip of text with inner margins of (10, 7).
void ShowPaddedTooltip(const char* text);
// A typed level in dB: blanks around it, an optional sign, digits with at most one '.';
// false for anything else or a number that is not finite.
bool ParseDecibelText(std::string_view text, float* value);
// The input callback of the numeric editor's field: keeps digits, '.', signs, space and tab;
// every frame replaces the text (user data: AutoNodeEditCallbackData) or selects it all.
int AutoNodeNumericEditCallback(ImGuiInputTextCallbackData* data);
struct AutoNodeEditCallbackData {
    bool replace = false;
    bool selectAll = false;
    const char* replacement = "";
};

class ImGuiWorkspace : public WorkspaceCallbacks {
public:
    // Neither pointer is owned; with a null model every step draws the empty canvas.
    ImGuiWorkspace(MixModel* model, AudioEngine* engine);
    ~ImGuiWorkspace();
    ImGuiWorkspace(const ImGuiWorkspace&) = delete;
    ImGuiWorkspace& operator=(const ImGuiWorkspace&) = delete;

    // Draws the canvas into the current window and handles its input for one frame.
    void Render();
    // A copy of the lifetime token: false once the workspace is being destroyed. Listeners
    // registered elsewhere test it before calling in.
    std::shared_ptr<bool> GetAliveToken() const { return alive; }

    // ---- View and navigation ----
    float TimeToScreenX(float t) const { return areaLeft + (t - scrollX) * zoomH; }
    float ScreenXToTime(float x) const { return (x - areaLeft) / zoomH + scrollX; }
    WorkspaceView View() const { return {areaLeft, scrollX, zoomH}; }
    // The whole mix across availWidth (the canvas width, header included).
    void FitView(float availWidth);
    void ZoomToFit();
    void CenterOnTrack(int track);
    // Moves playhead and view by the navigation step, forward for direction > 0.
    void StepNavigation(int direction);
    // -1 when the mouse is off the timeline area (or the deck lanes, or the content).
    float GetTimeAtMouse() const;
    int GetDeckAtMouse() const;
    float GetAutomationValueAtMouse(int deck) const;
    // The transition under the mouse; -1 when none.
    int GetTransitionAtMouse() const;
    float SnapTimeToTrackGrid(double time, int track) const;
    float SnapTimeToMasterBar(float t) const;
    float SnapTimeToMasterGrid(float t) const;
    float SnapSeekTime(float t, int deck) const;
    // The transition at a point, with the grabbed part (1 left edge, 2 right edge, 3 header);
    // -1 when none.
    int HitTestTransition(ImVec2 canvasPos, ImVec2 canvasSize, const DeckLayoutInfo& layout, ImVec2 point,
                          int* part = nullptr) const;
    // Expands or collapses a deck lane; expanding a fourth collapses all.
    void ToggleDeckExpanded(int deck);
    void RecomputeDeckHeights();

    // ---- Interaction state ----
    bool IsInteractionActive() const;
    void ResetInteractionState();
    void OnTracksRemapped(const std::map<int, int>& oldToNew);
    bool GetSelectedNodesScreenBounds(const DeckLayoutInfo& layout, ImVec2* min, ImVec2* max) const;
    // Recent hover activity that keeps the main loop drawing (the line and node flashes).
    bool HasRecentHoverActivity() const { return lineFlash || nodeFlash; }

    // The layout of the last Render.
    const DeckLayoutInfo& Layout() const { return layout; }

    // ---- Automation lanes ----
    // One track's 0 dB guides, curves and nodes between clipLeft and clipRight.
    void DrawTrackAutomation(ImDrawList* drawList, const MixTrack& track, int trackIndex, float clipLeft,
                             float clipRight, float contentTop, float contentHeight, bool greyed);
    // The level guides and badges of a running node, group or segment drag.
    void DrawAutomationDragReadouts(const DeckLayoutInfo& layout, ImVec2 canvasPos, ImVec2 canvasSize);
    // The box around a selection of several nodes.
    void DrawAutomationSelectionBox(ImDrawList* drawList, const DeckLayoutInfo& layout);
    // y of a value in the band of the track's deck; -1 without a track on a deck 0..3.
    float AutomationValueToLaneY(int trackIndex, float value) const;
    // Screen position of a node through the model's mapping; (-1, -1) for a missing node.
    ImVec2 AutomationNodeScreenPos(int trackIndex, int lane, int node) const;
    // The automation gestures of one frame; true when they took the mouse.
    bool HandleAutomationInput(ImVec2 canvasPos, ImVec2 canvasSize, const DeckLayoutInfo& layout);
    void BeginSegmentDrag(const AutomationSegmentHit& hit);
    void ResetNodeStackCycle();
    // Moves every node of the drag list for the mouse; the tracks touched, ascending.
    std::vector<std::int32_t> ApplyAutomationNodeDrag(ImVec2 mouse, const DeckLayoutInfo& layout, bool finalPass);
    // ---- Automation selection, clipboard and value entry ----
    void ClearNodeSelection();
    WorkspaceNodeRef MakeAutomationNodeRef(int track, int lane, int node) const;
    void CopyAutomationSelection();
    void DeleteSelectedAutomationPoints();
    AutomationSelectionSnapshot CaptureAutomationSelection() const;
    void RestoreAutomationSelection(const AutomationSelectionSnapshot& snapshot);
    void ResyncAutomationSelection();
    void DrawAutomationValueEditor();
    // 0 text invalid or node gone, 1 valid and unchanged, 2 changed.
    int CommitAutomationValueEdit();
    AutomationCurve* EditedAutomationCurve();
    // A node of the lane at the mouse, from the keyboard; nothing while the library covers
    // the workspace.
    void InsertAutomationPointAtMouse(int lane, const char* undoLabel, bool libraryShown);

    // ---- Track bodies ----
    void DrawTransientChunks(ImDrawList* drawList, ImVec2 canvasPos, ImVec2 canvasSize, const DeckLayoutInfo& layout);
    void DrawTrackItems(ImDrawList* drawList, ImVec2 canvasPos, ImVec2 canvasSize, const DeckLayoutInfo& layout);
    // Draws and empties the label list: mode 0 plain, mode 1 on a backing and right of the
    // transition headers' lock areas.
    void DrawTrackLabels(ImDrawList* drawList, int mode);
    void DrawItemWaveform(ImDrawList* drawList, int trackIndex, const TrackItem& item, float left, float right,
                          float contentTop, float contentHeight, int deck, bool silenced, bool faded);
    void DrawItemBeatGrid(ImDrawList* drawList, int trackIndex, const TrackItem& item, float left, float right,
                          float deckTop, float deckHeight);
    // True when a section was wide enough for its name (a translated text) to be tried.
    bool DrawItemSections(ImDrawList* drawList, const MixTrack& track, const TrackItem& item, float left,
                          float right, float bandTop, float bandHeight, bool dimmed);
    // Over the eat-drag snapshot: whether a node at a track time is hidden by the dragged
    // items, and where a track time lies on the timeline through the nearest snapshot item.
    bool IsNodeHiddenByEatDrag(int trackIndex, float nodeTrackTime) const;
    float EatDragTrackTimeToTimeline(int trackIndex, float trackTime) const;
    // Whether a live eat drag runs on the track; the reverse mapping of the one above; the value
    // of a curve at a track time as the engine would play the snapshot items, without the nodes
    // in [excludeStart, excludeEnd].
    bool IsEatDragTrack(int trackIndex) const;
    float EatDragTimelineToTrackTime(int trackIndex, float time) const;
    float SampleAutomationInEatDrag(int trackIndex, const AutomationCurve& curve, float trackTime, float excludeStart,
                                    float excludeEnd) const;
    // The automation line of a track's lane under the mouse, between the canvas's timeline edges.
    AutomationSegmentHit HitTestAutomationSegment(int trackIndex, int lane, float canvasLeft, float canvasWidth,
                                                  const DeckLayoutInfo& layout) const;

    // ---- Transitions ----
    // onlyIndex -1 draws all with their outlines and lock areas; otherwise that header alone.
    void DrawTransitionHeaders(ImDrawList* drawList, ImVec2 origin, ImVec2 size, const DeckLayoutInfo& layout,
                               bool labelsDeferred, int onlyIndex);

    // ---- Item drags: the press caches, the release snap, the eat limits ----
    void PrepareItemDrag(int trackIndex);
    void SnapItemOnRelease(int itemId, float startAtPress);
    void GetEatShiftLimits(int trackIndex, float& maxDelta, float& minDelta) const;
    // Cuts seeded only for the drag go again unless the drag marked the body edited.
    void RevertSeededMixCuts();

    // ---- Members, in their fixed order (the function objects come first, inherited) ----
    MixModel* model = nullptr;
    AudioEngine* engine = nullptr;
    PeakEnvelopeMap* peakEnvelopes = nullptr;
    GpuWaveform* gpuWaveform = nullptr;
    bool useGpuWaveform = false;
    float zoomH = 50.0f;
    float scrollX = 0.0f;
    float playheadTime = 0.0f;
    bool keyboardBlocked = false;
    float lastAreaLeft = -1.0f;
    float auditionColumnWidth = 0.0f;
    bool pendingCentre = false;
    float pendingCentreTime = 0.0f;
    bool pendingFit = false;
    bool userNavigated = false;
    float deckHeightFraction[4] = {0.25f, 0.25f, 0.25f, 0.25f};
    bool deckExpanded[4] = {false, false, false, false};
    std::vector<TrackHeaderLabel> trackHeaderLabels;
    bool labelsDeferred = false;
    std::vector<HeaderLockRect> headerLockRects;
    struct ScrollbarDrag {
        bool dragging = false;
        float startMouseX = 0.0f;
        float startScroll = 0.0f;
    } scrollbarDrag;
    bool compactPressed = false;
    // The pressed track by index and id: a track renumbered or removed before the release fires
    // nothing.
    struct RenderBarPress {
        std::int32_t track = -1;
        bool apply = false;
        std::int32_t trackId = -1;
    } renderBarPress;
    // The preview track the press was made on: a press outlives no change of it.
    struct AuditionBarPress {
        bool pressed = false;
        bool keep = false;
        std::int32_t trackId = -1;
    } auditionBarPress;
    struct Marquee {
        bool armed = false;
        bool active = false;
        ImVec2 start{0.0f, 0.0f};
        ImVec2 end{0.0f, 0.0f};
        bool automation = false;
        std::int32_t pendingTrack = -1;
        // The selections the marquee cleared when it began: Ctrl or Shift at the release adds to
        // them.
        std::set<std::int32_t> itemsBefore;
        std::set<WorkspaceNodeRef> nodesBefore;
    } marquee;
    std::int32_t anchorTrack = -1;
    struct LoopDrag {
        std::int32_t mode = 0;  // 0 none, 1 new loop, 2 start edge, 3 end edge
        float anchor = 0.0f;
    } loopDrag;
    struct TransitionDrag {
        std::int32_t index = -1;
        std::int32_t part = 0;  // 1 left edge, 2 right edge, 3 header strip
        float startValue = 0.0f;
        float pressTime = 0.0f;
        // The pair the index named at the press: a rebuild that renumbers ends the drag.
        std::int32_t fromTrackId = 0;
        std::int32_t toTrackId = 0;
        JunctionsAtPress junctionsAtPress;
    } transitionDrag;
    // The transition the last lock-icon click toggled and the revision it left.
    struct LockClick {
        std::int32_t index = -1;
        std::uint64_t revision = 0;
    } lockClick;
    struct TransitionMenu {
        std::int32_t contextTransition = -1;
        bool openPending = false;
        ImVec2 pos{0.0f, 0.0f};
        // The menu's transition by its pair, resolved every frame.
        std::int32_t fromTrackId = 0;
        std::int32_t toTrackId = 0;
    } transitionMenu;
    // Item drag state, first half.
    std::int32_t dragItemId = -1;
    std::int32_t dragTrackIndex = -1;
    ItemDragMode dragMode = ItemDragMode::None;
    std::int32_t junctionRightItemId = -1;
    float dragStartValue = 0.0f;
    float dragAnchorTime = 0.0f;
    bool dragLive = false;
    bool eatMode = false;
    bool eatChainBounded = false;
    std::int32_t pendingClickItem = -1;
    std::int32_t rangeAnchorTrack = -1;
    std::unordered_map<std::int32_t, float> dragStartCache;
    bool escapeConsumed = false;
    // Item drag state, second half: the press caches and the eat snapshot.
    std::vector<std::int32_t> seededCutTracks;
    std::vector<float> startsAtPress;
    std::vector<float> cutInsAtPress;
    std::vector<float> cutOutsAtPress;
    JunctionsAtPress junctionsAtPress;
    // The master grid at the press: the first track's pieces carry it, so a drag of one of them
    // moves the live phase with the piece and a snap onto that would snap onto itself.
    float masterPhaseAtPress = 0.0f;
    struct EatItem {
        std::int32_t id = -1;
        std::int32_t trackIndex = -1;
        float startTime = 0.0f;
        float length = 0.0f;
        float offsetInTrack = 0.0f;
        bool muted = false;
    };
    struct EatTransition {
        std::int32_t fromTrack = -1;
        std::int32_t toTrack = -1;
        float start = 0.0f;
        float end = 0.0f;
    };
    bool eatSnapshotValid = false;
    std::int32_t eatTrack = -1;
    std::int32_t eatItemId = -1;
    std::vector<EatItem> eatItems;
    std::vector<EatTransition> eatTransitions;
    std::vector<MixCutHitLine> mixCutHitLines;
    std::vector<MixCutMarker> mixCutMarkers;
    struct MixCutDrag {
        std::int32_t track = -1;
        bool isCutIn = false;
        bool changed = false;
        float rewindA = -1.0f;
        float lastTime = 0.0f;
        bool undoSaved = false;
        bool classic = false;
        float rewindB = -1.0f;
        float trackStartAtPress = 0.0f;
        bool previewBuilt = false;
        bool atTrainEnd = false;
        JunctionsAtPress junctionsAtPress;
    } mixCutDrag;
    // Automation press, drag and hover.
    NodeIdentity pressedNode;
    NodeIdentity hoveredNode;
    std::int32_t pressDeck = -1;
    float pressMouseTime = 0.0f;
    float pressValue = 0.5f;
    float grabOffset = 0.0f;
    std::int32_t pressClickCount = 0;
    ImVec2 pressMousePos{0.0f, 0.0f};
    bool groupDrag = false;
    bool dragMoved = false;
    bool collapseOnRelease = false;
    double lastAutomationNotify = -1.0;
    bool mouseInSelectionBox = false;
    struct NodeStack {
        bool valid = false;
        std::uint64_t hash = 0;
        std::int32_t count = 0;
        std::int32_t index = 0;
        std::int32_t shownIndex = 0;
        std::int32_t shownCount = 0;
        std::string label;
    } nodeStack;
    // Crossing candidates.
    std::vector<CrossCandidate> crossList;
    bool crossListShown = false;
    std::uint64_t crossListHash = 0;
    std::int32_t crossPick = -1;
    ImVec2 crossClickPos{0.0f, 0.0f};
    bool crossClickArmed = false;
    CrossCandidate crossTarget;
    // Hovered line and node flash.
    struct HoveredLine {
        bool active = false;
        float x0 = 0.0f;
        float y0 = 0.0f;
        float x1 = 0.0f;
        float y1 = 0.0f;
        std::int32_t lane = -1;
        std::int32_t track = -1;
        bool isPick = false;
    } hoveredLine;
    double lineHoverStart = -1.0;
    double nodeHoverStart = -1.0;
    std::int32_t lastLineTrack = -1;
    std::int32_t lastLineLeftNode = -2;
    std::int32_t lastLineRightNode = -2;
    std::int32_t lastLineLane = -1;
    NodeIdentity lastHoveredNode;
    bool lineFlash = false;
    bool nodeFlash = false;
    std::int32_t wheelCycleDirection = 0;
    // Automation selection and edit state.
    std::set<WorkspaceNodeRef> selectedNodes;
    WorkspaceNodeRef selectionAnchor;
    struct SavedSelection {
        std::set<WorkspaceNodeRef> nodes;
        ImVec2 pos{0.0f, 0.0f};
        double time = -1.0;
    } savedSelection;
    struct PendingClear {
        bool armed = false;
        ImVec2 pos{0.0f, 0.0f};
        std::int32_t clickCount = 0;
    } pendingClear;
    std::vector<AutomationDragNode> dragNodes;
    AutomationValueEdit valueEdit;
    // Tooltip.
    struct Tooltip {
        bool shown = false;
        ImVec2 pos{0.0f, 0.0f};
        std::string text;
        ImU32 swatch = 0;
        std::vector<AutomationTooltipLine> lines;
    } tooltip;
    struct SegmentDrag {
        std::int32_t track = -1;
        std::int32_t lane = -1;
        std::int32_t leftNode = -1;
        std::int32_t rightNode = -1;
        float leftValue = 0.5f;
        float rightValue = 0.5f;
        float leftTime = 0.0f;
        float rightTime = 0.0f;
        float leftBound = 0.0f;
        float rightBound = 0.0f;
        ImVec2 pressPos{0.0f, 0.0f};
        bool moved = false;
    } segmentDrag;
    std::shared_ptr<bool> alive;
    // Panning, first half.
    bool panActive = false;
    std::int32_t panButton = -1;  // 2 middle, 1 right
    bool rightPressPending = false;
    std::function<void(float start, float end)> onLoopRegionSet;
    std::function<void()> onLoopRegionCleared;
    // Panning, second half.
    ImVec2 rightPressPos{0.0f, 0.0f};
    ImVec2 panStartMouse{0.0f, 0.0f};
    float panStartScroll = 0.0f;
    bool contextMenuPending = false;
    ImVec2 contextMenuPos{0.0f, 0.0f};
    // The track under the right-click, by id: an undo or a remap between frames cannot make
    // the menu act on another track.
    std::int32_t contextTrackId = -1;
    DeckLayoutInfo layout;
    ImVec2 canvasPos{0.0f, 0.0f};
    ImVec2 canvasSize{0.0f, 0.0f};
    float areaLeft = 100.0f;
    bool pairHighlight = false;
    std::int32_t pairTrackA = -1;
    std::int32_t pairTrackB = -1;
    // The model's revision when the running item or transition gesture pressed: a gesture that
    // never notified ends without a notification.
    std::uint64_t gestureRevision = 0;

private:
    // Frame.
    void DrawContextMenu();
    int ContextTrackIndex() const;
    // View.
    float BarLength() const;
    float GetContentDuration(float visible) const;
    float VisibleDuration(float timelineWidth) const;
    void ClampView(float timelineWidth);
    void HandleZoomScroll(ImVec2 canvasPos, ImVec2 canvasSize, const DeckLayoutInfo& layout);
    void HandleHorizontalWheel(ImVec2 canvasSize);
    void HandlePan(ImVec2 canvasPos, ImVec2 canvasSize);
    bool HandleScrollbar(ImVec2 canvasPos, ImVec2 canvasSize);
    void DrawGrid(ImDrawList* drawList, ImVec2 origin, ImVec2 size, const DeckLayoutInfo& layout);
    void DrawRuler(ImDrawList* drawList, ImVec2 canvasPos, ImVec2 size);
    void DrawStepPicker(ImVec2 canvasPos);
    void DrawLoopRegionRuler(ImDrawList* drawList, ImVec2 canvasPos, ImVec2 size);
    int NavStepBars();
    // Input.
    void HandleInput(ImVec2 canvasPos, ImVec2 canvasSize, const DeckLayoutInfo& layout);
    void HandleCrossTypeCycle(ImVec2 canvasPos, ImVec2 canvasSize, const DeckLayoutInfo& layout);
    void SetHoveredLine(const CrossCandidate& candidate, bool isPick);
    // Deck headers, marquee and the button bars.
    void DrawDeckHeaders(ImDrawList* drawList, ImVec2 origin, ImVec2 size, const DeckLayoutInfo& layout);
    bool HandleMarqueeInput(ImVec2 canvasPos, ImVec2 canvasSize, const DeckLayoutInfo& layout);
    bool DrawAuditionPreviewBar(ImDrawList* drawList, ImVec2 canvasPos, ImVec2 canvasSize, const DeckLayoutInfo& layout);
    bool DrawRenderInPlaceBar(ImDrawList* drawList, ImVec2 canvasPos, ImVec2 canvasSize, const DeckLayoutInfo& layout);
    void HandleTimelineClick(ImVec2 canvasPos, ImVec2 canvasSize, const DeckLayoutInfo& layout);
    bool UpdateLoopDrag();
    void ClearItemDragState();
    // Transitions and mix-cut lines.
    bool HandleTransitionLockClick(ImVec2 canvasPos, ImVec2 canvasSize, const DeckLayoutInfo& layout);
    bool HandleTransitionInput(ImVec2 canvasPos, ImVec2 canvasSize, const DeckLayoutInfo& layout);
    bool TransitionDragTarget(const MixTransition** out) const;
    void ApplyTransitionDrag(float v);
    void EndTransitionDrag(bool release);
    bool HandleMixCutDrag();
    int HitTestMixCutHandle(ImVec2 point, bool* isCutIn, bool* atTrainEnd) const;
    float MixCutHandleTime(float mouseX) const;
    void RenderTransitionContextMenu();
    // Items.
    bool HandleItemInput(const DeckLayoutInfo& layout);
    bool ItemPress(const DeckLayoutInfo& layout);
    bool ItemDragFrame();
    bool ItemRelease();
    // One frame's Move; false when nothing may move (a selection with a gap).
    bool ItemMoveStep(float mouseTime);
    void GroupReleaseSnap();
    // The tail behind a split track's rightmost piece, moved with the piece.
    void ShiftTailOfPiece(std::int32_t track, std::int32_t pieceId, float delta);
    // A Junction frame: both pieces' edges to v, meeting where the one stopped short ends.
    void TrimJunction(float v, bool snap);
    void EatFinish(int materialised);
    float GridSnapStart(const TrackItem& item, float startAtPress) const;
    void ReanchorTrack(int trackIndex, int itemId);
    // Track bodies.
    // place: the piece's geometry, with x and the stored flag filled here.
    void EmitMixCutMarker(int trackIndex, float cutTime, bool isCutIn, bool valid, MixCutPlacement place,
                          float contentTop, float contentHeight, float deckBottom, ImU32 colour);
    // Automation lanes.
    void DrawZeroDbGuide(ImDrawList* drawList, float start, float length, float clipLeft, float clipRight, float y0,
                         ImU32 colour, float thickness);
    struct LaneDrawContext;
    // One shown lane's geometry: the nodes (NaN x for a hidden one), whether a later in-view
    // node of the lane lands on each one's pixel, the in-view nodes drawn plain when none of the
    // lane is selected or hovered, and the points of its line.
    struct LaneGeometryLine {
        std::uint64_t build = 0;
        ImU32 colour = 0;
        float thickness = 0.0f;
        bool operator==(const LaneGeometryLine&) const = default;
    };
    struct LaneGeometry {
        bool built = false;
        std::uint64_t build = 0;  // which build of the workspace's this is
        KeyedDraw<LaneGeometryLine> lineDraw;
        // Where the plain nodes were last stamped, from which build and stamp.
        DrawPlacement plainPlaced;
        std::uint64_t plainBuild = 0;
        std::uint64_t plainStamp = 0;
        std::vector<ImVec2> nodes;
        std::vector<char> covered;
        std::vector<ImVec2> plain;
        std::vector<ImVec2> line;
    };
    void DrawAutomationCurve(ImDrawList* drawList, const LaneDrawContext& c, const AutomationCurve& curve,
                             LaneGeometry& g, ImU32 colour, float thickness, int lane, float radius);
    void DrawEatDragCarriedNodes(ImDrawList* drawList, const LaneDrawContext& c, const AutomationCurve& curve,
                                 ImU32 colour, float thickness, int lane, float radius);
    void DrawLevelGuide(ImDrawList* drawList, float y, bool atZero, float left, float right);
    void RebuildDragNodes();
    bool AutomationGroupPress(const DeckLayoutInfo& layout);
    void AlignAutomationSelection();
    bool AutomationNodePressed(const DeckLayoutInfo& layout);
    bool AutomationSegmentArmed(const DeckLayoutInfo& layout);
    void ApplyAutomationSegmentMove(const DeckLayoutInfo& layout);
    void EndAutomationLiveEdit();
    // Overlays.
    void DrawLoopBand(ImDrawList* drawList, float lanesTop, float width, float lanesHeight);
    void DrawMixCutMarkers(ImDrawList* drawList);
    void DrawMarquee(ImDrawList* drawList);
    void DrawPlayhead(ImDrawList* drawList, ImVec2 avail);
    void DrawScrollbar(ImDrawList* drawList, ImVec2 avail);
    bool DrawCompactButton(ImDrawList* drawList, ImVec2 avail);
    void DrawHoveredNode();
    void DrawTooltip();
    void UpdateHoverFlash();

    // The navigation step as last read, and the settings change count it was read at.
    int navStepBars_ = 8;
    int navStepCounter_ = -1;
    RulerLayout ruler_;  // reused every frame
    // Per-frame scratch of the track bodies, reused so a frame allocates nothing once warm.
    struct TrackFrameInfo {
        std::int32_t itemCount = 0;
        std::int32_t firstItem = -1;
        std::int32_t lastItem = -1;
        float firstStart = 0.0f;
        float lastStart = 0.0f;
        std::int32_t label = -1;
        std::int32_t cutCount = 0;
        float cutX[4] = {};
        bool automationDrawn = false;
        // The track's mix cuts, asked of the model once a frame (-1 not yet, 0 none, 1 these).
        std::int8_t cuts = -1;
        bool hasCutIn = false;
        bool hasCutOut = false;
        float cutIn = 0.0f;
        float cutOut = 0.0f;
    };
    std::vector<TrackFrameInfo> trackFrame_;
    std::size_t labelCount_ = 0;  // trackHeaderLabels[0, labelCount_) are this frame's
    std::vector<BeatTick> beatTicks_;
    std::vector<SectionSpan> sectionSpans_;
    std::vector<std::pair<float, float>> sectionGaps_;
    // The columns of each CPU waveform of the last frame, in drawing order: a view that stands
    // still (a mix playing at fit) draws them again without reading the peaks of hundreds of
    // files, which miss the cache as the frame's vertices pass through it.
    struct WaveformSlot {
        const PeakEnvelopeMap* map = nullptr;
        std::uint64_t generation = 0;
        const PeakEnvelope* envelope = nullptr;
        WaveformColumnsInput in;
        std::vector<WaveformColumn> columns;
    };
    std::vector<WaveformSlot> waveSlots_;
    std::size_t waveSlotNext_ = 0;
    int waveSlotFrame_ = -1;
    // The peaks each track's file had in peakEnvelopes when last looked up, by track index:
    // a frame of hundreds of items asks the map again only after it changed.
    struct EnvelopeSlot {
        const PeakEnvelopeMap* map = nullptr;
        std::uint64_t generation = 0;
        std::string path;
        const PeakEnvelope* envelope = nullptr;
    };
    std::vector<EnvelopeSlot> envelopeSlots_;
    const PeakEnvelope* TrackEnvelope(int trackIndex, const std::string& path);
    // What a track's lane geometry was computed from: the model's revision, the view and the
    // lane band, and the track's clips, tempo and curves. The curves are shared copies, so an
    // edit between notifications (which copies the nodes it changes) is seen as well.
    struct LaneGeometryKey {
        struct Scalars {
            std::uint64_t revision = 0;
            float zoomH = 0.0f;
            float scrollX = 0.0f;
            float areaLeft = 0.0f;
            float clipLeft = 0.0f;
            float clipRight = 0.0f;
            float contentTop = 0.0f;
            float contentHeight = 0.0f;
            float spanLeft = 0.0f;
            float spanRight = 0.0f;
            float trackStart = 0.0f;
            float masterBpm = 0.0f;
            float barDuration = 0.0f;
            float speedRatio = 0.0f;
            bool operator==(const Scalars&) const = default;
        } scalars;
        std::vector<TrackItem> items;
        std::vector<std::ptrdiff_t> itemSlots;  // where each lies in the model's item list
        AutomationNodeList curves[4];
    };
    // Per track index, the geometry of its lanes as steady frames draw it again; an eat drag's
    // track is computed afresh into eatLane_.
    struct TrackLaneCache {
        LaneGeometryKey key;
        LaneGeometry lanes[4];
    };
    std::vector<TrackLaneCache> laneCache_;
    LaneGeometry eatLane_;
    LaneGeometryKey::Scalars LaneGeometryScalars(const LaneDrawContext& c, const MixTrack& track) const;
    // Whether key holds what the lanes of the context's track are computed from now; when not,
    // it is made to.
    bool RefreshLaneGeometryKey(const LaneDrawContext& c, const MixTrack& track,
                                std::span<const TrackItem* const> items, LaneGeometryKey& key) const;
    void BuildLaneGeometry(const LaneDrawContext& c, const AutomationCurve& curve, LaneGeometry& g);
    // The vertices of a plain node (filled circle and outline) around the origin, per look, so
    // that the many nodes of a zoomed-out frame are copies rather than fresh tessellations.
    struct NodeStamp {
        const void* shared = nullptr;
        int flags = 0;
        float maxError = 0.0f;
        ImVec2 uvWhite;
        ImVec4 uvLine;
        float radius = 0.0f;
        ImU32 colour = 0;
        std::uint64_t serial = 0;  // which stamp of the workspace's this is
        std::vector<ImDrawVert> vertices;
        std::vector<ImDrawIdx> indices;
    };
    std::vector<NodeStamp> nodeStamps_;
    std::uint64_t nodeStampSerial_ = 0;
    // The stamp of a plain node in the list's look, made on first use.
    NodeStamp& FindNodeStamp(ImDrawList* drawList, float radius, ImU32 colour);
    DashStamps transitionSides_;
    // A run of plain nodes waiting to be stamped: plainNodes_[0, plainCount_).
    std::vector<ImVec2> plainNodes_;
    // The pixels met so far by MarkCoveredNodes, an open-addressed set (kNoPixel marks a free slot).
    std::vector<std::uint64_t> nodePixels_;
    // Marks in covered the nodes a later in-view node of the lane covers on its pixel.
    void MarkCoveredNodes(const std::vector<ImVec2>& nodes, float clipLeft, float clipRight,
                          std::vector<char>& covered);
    int plainCount_ = 0;
    // The run of plain nodes, as AddCircleFilled and AddCircle each would draw them.
    void DrawPlainNodes(ImDrawList* drawList, float radius, ImU32 colour);
    void StampPlainNodes(ImDrawList* drawList, float radius, ImU32 colour, const ImVec2* at, int count);
    // The flags of the curves a node or segment drag edits, as they were when its undo step was
    // saved: a drag that ends where it began puts them back and drops the step.
    struct CurveFlags {
        std::int32_t track = -1;
        std::int32_t lane = -1;
        std::int32_t preset = 0;
        bool userAuthored = false;
    };
    std::vector<CurveFlags> flagsAtSave_;
    void RememberCurveFlags();
    // True when the drag's nodes are back where they began; their curves' flags are then put
    // back as the undo step found them.
    bool DragEndedWhereItBegan();
    std::vector<const TrackItem*> laneItems_;
    // The items of each track in start order, built once per frame for the lanes (bucket k is
    // laneBucketItems_[laneBucketStart_[k], laneBucketStart_[k + 1])); valid while the bodies draw.
    std::vector<std::int32_t> laneBucketStart_;
    std::vector<std::int32_t> laneBucketFill_;
    std::vector<const TrackItem*> laneBucketItems_;
    bool laneBucketsValid_ = false;
    void BuildLaneBuckets();
    // A track's items in start order: its bucket while valid, else asked of the model.
    std::span<const TrackItem* const> TrackItemsInOrder(int trackIndex);
    float laneLeft_ = 0.0f;  // the timeline's x range of this frame's bodies
    float laneRight_ = 0.0f;
    std::vector<CrossCandidate> crossScratch_;
    // The look of the list drawn into, taken once a frame for the recorded drawing below.
    DrawLook frameLook_;
    const ImDrawList* frameLookList_ = nullptr;
    int frameLookFrame_ = -1;
    const DrawLook& FrameLook(const ImDrawList* drawList);
    // The outline and strip of each transition too narrow for its icon, by index, as last drawn
    // from what it is drawn from: a steady frame copies them.
    struct TransitionDrawKey {
        float sx = 0.0f;
        float ex = 0.0f;
        float top = 0.0f;
        float bottom = 0.0f;
        ImU32 fill = 0;
        ImU32 border = 0;
        bool operator==(const TransitionDrawKey&) const = default;
    };
    std::vector<KeyedDraw<TransitionDrawKey>> transitionDraws_;
    // Each clip's body (fill, outline, waveform, grid, sections, cues, header strip), by its place
    // in the item list, with all it is drawn from: the view, the lane, its state and the track's
    // grid, peaks, cues and sections.
    struct ItemBodyKey {
        struct Scalars {
            float left = 0.0f;
            float right = 0.0f;
            float deckTop = 0.0f;
            float deckHeight = 0.0f;
            float contentTop = 0.0f;
            float contentHeight = 0.0f;
            float laneLeft = 0.0f;
            float laneRight = 0.0f;
            float areaLeft = 0.0f;
            float scrollX = 0.0f;
            float zoomH = 0.0f;
            float fontSize = 0.0f;
            float startTime = 0.0f;
            float length = 0.0f;
            float offsetInTrack = 0.0f;
            float ratio = 0.0f;
            float duration = 0.0f;
            float bpm = 0.0f;
            float firstBeat = 0.0f;
            float gridOffset = 0.0f;
            ImU32 fill = 0;
            ImU32 outline = 0;
            float thickness = 0.0f;
            int deck = 0;
            bool analyzed = false;
            bool silenced = false;
            bool faded = false;
            bool selected = false;
            bool sections = false;
            bool gpu = false;
            const PeakEnvelopeMap* envelopes = nullptr;
            std::uint64_t generation = 0;
            const PeakEnvelope* envelope = nullptr;
            bool operator==(const Scalars&) const = default;
        } scalars;
        CowVector<TrackCue> cues;
        CowVector<TrackSection> sections;
        // Held for whether the grid has beats: a list that still shares the key's storage is
        // not read, and a steady frame does not reach into hundreds of beat lists.
        CowVector<TrackBeat> beats;
        // What a frame draws from: the track's lists named, not copied.
        struct From {
            Scalars scalars;
            const CowVector<TrackCue>* cues = nullptr;
            const CowVector<TrackSection>* sections = nullptr;
            const CowVector<TrackBeat>* beats = nullptr;
        };
        bool operator==(const From& from) const {
            return scalars == from.scalars && cues == *from.cues && sections == *from.sections && beats == *from.beats;
        }
        ItemBodyKey& operator=(const From& from) {
            scalars = from.scalars;
            cues = *from.cues;
            sections = *from.sections;
            beats = *from.beats;
            return *this;
        }
    };
    std::vector<KeyedDraw<ItemBodyKey>> itemDraws_;
    // The outline of each piece of a split track, by its place in the item list.
    struct SplitOutlineKey {
        float x0 = 0.0f;
        float x1 = 0.0f;
        float canvasLeft = 0.0f;
        float canvasRight = 0.0f;
        float deckTop = 0.0f;
        float deckHeight = 0.0f;
        bool operator==(const SplitOutlineKey&) const = default;
    };
    std::vector<KeyedDraw<SplitOutlineKey>> splitDraws_;
    // The mix-cut markers of the frame, drawn as the last frame drew the same list.
    KeyedDraw<std::vector<MixCutMarker>> mixCutDraw_;
    // Counts the lane geometries built: each build's own number keys the drawing of its line.
    std::uint64_t laneGeometryBuilds_ = 0;
};

// The hotkey's handler: toggles the lock of the transition under the mouse and rebuilds the
// engine's state (when a coordinator is given); nothing while the library view is shown or the
// beat-grid editor shows a mix track.
void LockAtCursor(MixModel* model, const ImGuiWorkspace& workspace, bool libraryShown, bool beatGridShowsMixTrack,
                  AppPlaybackCoordinator* coordinator);

}  // namespace qrtn
