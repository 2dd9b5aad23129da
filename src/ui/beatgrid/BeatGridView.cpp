// The editor's frame: the title bar, the waveform area with its grid, sections, cues, anchor and
// playhead, and the mouse and keys that drive the edits.
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine/AudioCache.h"
#include "audio/engine/AudioEngine.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "model/MixModel.h"
#include "ui/beatgrid/BeatGridCursors.h"
#include "ui/beatgrid/BeatGridEditor.h"
#include "ui/common/CursorRequest.h"
#include "ui/common/GpuBeatGridWave.h"
#include "ui/common/Keys.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"

namespace qrtn {
namespace {

using namespace beatgrid;

// The graphics-card path in DrawWaveform writes this same colour out again as fractions (100/255,
// 180/255, 1), so a change here has to be made there too or the two paths differ.
constexpr ImU32 kWaveColour = IM_COL32(100, 180, 255, 255);
constexpr ImU32 kCentreLine = IM_COL32(70, 80, 95, 255);
constexpr ImU32 kHotCueColour = IM_COL32(0, 220, 90, 255);
// In unscaled pixels, added to a reach of ScaleUi(6). Where ScaleUi(6) is 6, a cue answers to the
// mouse up to 12 pixels either side.
constexpr float kCueHitExtra = 6.0f;

// Shared by the section strip, the boundary lines and the dashed line of a boundary drag, so the
// three agree. A type outside the three cases falls back to grey.
ImU32 SectionColour(std::int32_t type) {
    switch (type) {
        case kSectionIntro:
            return IM_COL32(80, 160, 220, 255);
        case kSectionDrop:
            return IM_COL32(255, 80, 80, 255);
        case kSectionBreakdown:
            return IM_COL32(180, 120, 255, 255);
        default:
            return IM_COL32(100, 100, 100, 255);
    }
}

// Only drops and breakdowns show their section number; an intro is labelled without it.
std::string SectionLabel(const TrackSection& s) {
    const std::vector<std::int64_t> number{s.sectionNumber};
    switch (s.type) {
        case kSectionIntro:
            return Tr("section.intro");
        case kSectionDrop:
            return FormatUiText(Tr("section.drop_fmt"), {}, number);
        case kSectionBreakdown:
            return FormatUiText(Tr("section.breakdown_fmt"), {}, number);
        default:
            return "Unknown";
    }
}

// A track with no known duration counts as 180 seconds here, which keeps the zoom ceiling and the
// placeholder wave usable. ScrollLimits and PanByBars don't use this: they refuse such a track.
double TrackLength(const MixTrack& t) { return t.duration > 0.0f ? t.duration : 180.0; }

// Mono sample of a frame: the mean of its channels.
float MonoAt(const AudioCache& a, std::size_t frame) {
    // A channel count of 0 is taken as 1, which avoids a division by zero. The frame is not
    // range-checked, so callers must keep it below samples.size() / channels.
    const std::size_t ch = std::max<std::uint32_t>(a.channels, 1);
    float sum = 0.0f;
    for (std::size_t c = 0; c < ch; ++c) sum += a.samples[frame * ch + c];
    return sum / static_cast<float>(ch);
}

std::string CueLabel(const TrackCue& c) {
    // Slot 0 gives "A" and slot 25 gives "Z"; higher slots also show "Z", so the result stays a
    // single capital letter. Cues without a slot show their own name, which may be empty.
    if (c.hotSlot >= 0) return std::string(1, static_cast<char>('A' + std::min(c.hotSlot, 25)));
    return c.name;
}

// The small label beside a cue under the mouse or being dragged, in the foreground.
void DrawCueTooltip(const TrackCue& c, ImVec2 at) {
    // The foreground list is drawn over the windows, so the label isn't cut off at the edge of the
    // waveform area.
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    const std::string name = CueLabel(c);
    const char* kind = Tr(c.hotSlot >= 0 ? "beatgrid.cue.hot" : "beatgrid.cue.memory");
    // An unnamed memory cue shows just the kind. Otherwise the name comes first, so slot 1 reads
    // "B" followed by the kind.
    const std::string text = name.empty() ? std::string(kind) : name + " " + kind;
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    const ImVec2 a(at.x + 12.0f, at.y - 22.0f);
    const ImVec2 b(a.x + size.x + 12.0f, a.y + size.y + 6.0f);
    dl->AddRectFilled(a, b, IM_COL32(255, 255, 255, 255), 2.0f);
    dl->AddRect(a, b, IM_COL32(120, 120, 120, 255), 2.0f);
    dl->AddRectFilled(a, ImVec2(a.x + 3.0f, b.y), c.hotSlot >= 0 ? kHotCueColour : IM_COL32(255, 255, 255, 255));
    UiDrawListText(dl, ImVec2(a.x + 8.0f, a.y + 3.0f), IM_COL32(20, 20, 20, 255), text);
}

}  // namespace

// Gives the range viewStart may take, or returns false and leaves lo and hi untouched when there
// is no track or no positive duration. The limits depend on viewSpan, so they have to be asked for
// again after a zoom.
bool BeatGridEditor::ScrollLimits(double& lo, double& hi) const {
    const MixTrack* t = ShownTrack();
    if (t == nullptr || !(t->duration > 0.0f)) return false;
    double bpm = t->beatGrid.bpm > 0.0f ? t->beatGrid.bpm : 0.0;
    // The tempo comes from the track, then the mix's master, then the default. Writing the test as
    // !(bpm > 0.0) also turns away NaN.
    if (!(bpm > 0.0) && model != nullptr && model->doc.masterBPM > 0.0f) bpm = model->doc.masterBPM;
    if (!(bpm > 0.0)) bpm = kDefaultBpm;
    // The margin is 128 bars or half the view, whichever is longer. At 120 BPM a bar is 2 s, so a
    // 300 s track seen through a 20 s view gives m = 256, lo = -256 and hi = 256 + 300 - 20 = 536.
    // The half-view minimum lets the middle of the area, where the anchor is drawn, reach both
    // ends of the track at every zoom.
    const double m = std::max(0.5 * viewSpan, 128.0 * 240.0 / bpm);
    lo = -m;
    // The max keeps hi from falling below lo, which std::clamp requires of its bounds.
    hi = std::max(-m, m + t->duration - viewSpan);
    return true;
}

void BeatGridEditor::ClampViewStart() {
    double lo = 0.0;
    double hi = 0.0;
    // Without limits the view start is left as it is. Code that changes viewSpan should call this
    // after storing the new span, because the limits are worked out from it.
    if (ScrollLimits(lo, hi)) viewStart = static_cast<float>(std::clamp(static_cast<double>(viewStart), lo, hi));
}

// Moves the view by whole steps of bars. A step that would cross a limit is dropped instead of
// being cut short, so the view keeps its position relative to the bars.
void BeatGridEditor::PanByBars(std::int32_t steps) {
    const MixTrack* t = ShownTrack();
    if (t == nullptr || !(t->duration > 0.0f)) return;
    std::int32_t stepBars = Settings::GetWorkspaceNavStepBars();
    // A setting below 1 would make the step zero or reverse it, so 8 bars are used instead.
    if (stepBars < 1) stepBars = 8;
    double bpm = t->beatGrid.bpm > 0.0f ? t->beatGrid.bpm : 0.0;
    if (!(bpm > 0.0) && model->doc.masterBPM > 0.0f) bpm = model->doc.masterBPM;
    if (!(bpm > 0.0)) bpm = kDefaultBpm;
    // Four beats to a bar and 60 / bpm seconds to a beat: one step of 8 bars at 120 BPM is 1 * 8 *
    // 4 * 60 / 120 = 16 s. Negative steps move toward the start.
    const double delta = steps * stepBars * 4.0 * 60.0 / bpm;
    double lo = 0.0;
    double hi = 0.0;
    // The result can be ignored because the track and duration tests above are the same ones
    // ScrollLimits fails on.
    ScrollLimits(lo, hi);
    const double next = viewStart + delta;
    // Outside the limits (a zoom left it there) only a move back toward them is taken.
    if (viewStart < lo) {
        // The step is taken whole even if it still ends short of lo, so repeated calls bring the
        // view back in.
        if (delta > 0.0) viewStart = static_cast<float>(next);
    } else if (viewStart > hi) {
        if (delta < 0.0) viewStart = static_cast<float>(next);
    } else if (next >= lo && next <= hi) {
        viewStart = static_cast<float>(next);
    }
}

// Finds the time an Alt zoom should centre on. It collects section edges, cues and the 8-bar lines
// on either side of t, takes the nearest if it is close enough, and otherwise falls back to the
// nearest beat, then to t itself.
double BeatGridEditor::PointOfInterest(double t) const {
    const MixTrack* track = ShownTrack();
    if (track == nullptr) return t;
    const TrackAnalysis& g = track->beatGrid;
    double best = t;
    // A negative distance means that nothing has been considered yet, so the first candidate is
    // accepted whatever its distance.
    double bestDistance = -1.0;
    const auto consider = [&](double p) {
        const double d = std::fabs(p - t);
        // The strict comparison lets the earlier candidate win a tie: section edges before cues,
        // cues before grid lines.
        if (bestDistance < 0.0 || d < bestDistance) {
            best = p;
            bestDistance = d;
        }
    };
    for (const TrackSection& s : g.sections) {
        consider(s.startTime);
        consider(s.endTime);
    }
    for (const TrackCue& c : track->cueMarkers) consider(c.time);
    if (g.bpm > 0.0f) {
        // At 120 BPM eight bars last 16 s. With the grid starting at 0.5 and t = 20, k =
        // floor(19.5 / 16) = 1, so the lines at 16.5 and 32.5 are considered. The floor also picks
        // the right pair for times before the grid's start.
        const double eight = 8.0 * 240.0 / g.bpm;
        const double origin = static_cast<double>(g.firstBeatTime) + g.gridOffset;
        const double k = std::floor((t - origin) / eight);
        consider(origin + k * eight);
        consider(origin + (k + 1.0) * eight);
    }
    // Without a master tempo a bar counts as 2 s, which is a bar at 120 BPM.
    const double masterBar = model->doc.masterBPM > 0.0f ? 240.0 / model->doc.masterBPM : 2.0;
    // The reach is four master bars, 7.5 s at 128 BPM. The nearest 8-bar line is at most four of
    // the track's own bars away, so a track with a tempo gets past this test only when its bars
    // are longer than the master's.
    if (bestDistance >= 0.0 && bestDistance <= 4.0 * masterBar) return best;
    if (!(g.bpm > 0.0f)) return t;
    const std::int32_t beat = g.NearestBeatIndex(static_cast<float>(t));
    if (beat < 0) return t;
    // The grid offset is kept apart from the beat times, so it is added here just as it is for the
    // 8-bar origin above.
    return static_cast<double>(g.beats[static_cast<std::size_t>(beat)].time) + g.gridOffset;
}

// Turns one wheel event into a zoom or a scroll. The horizontal part is handled separately from
// the vertical one, so an event that carries both applies both.
void BeatGridEditor::WheelAt(float mouseX, float areaLeft, float areaWidth, float vertical, float horizontal,
                             bool shift, bool alt, bool ctrl) {
    const MixTrack* track = ShownTrack();
    if (track == nullptr || !(areaWidth > 0.0f)) return;
    const double length = TrackLength(*track);
    // Shift on its own turns the vertical wheel into a scroll. With Alt or Ctrl held as well, it
    // still zooms.
    if (vertical != 0.0f && (!shift || alt || ctrl)) {
        const double t = viewStart + (mouseX - areaLeft) / areaWidth * viewSpan;
        // Only the sign of the wheel counts, so each event zooms by a factor of 1.2 however far
        // the wheel turned.
        double target = vertical > 0.0f ? viewSpan / 1.2 : viewSpan * 1.2;
        // Alt jumps to an extreme instead: half a second when zooming in, the whole track plus 20
        // s when zooming out.
        if (alt) target = vertical > 0.0f ? 0.5 : length + 20.0;
        const double span = std::clamp(target, 0.25, length + 20.0);
        // An Alt zoom in doesn't hold the time under the mouse. It centres the view on the nearest
        // point of interest, which puts that point under the anchor unless the clamp below moves
        // the view.
        if (alt && vertical > 0.0f) {
            viewSpan = static_cast<float>(span);
            viewStart = static_cast<float>(PointOfInterest(t) - span / 2.0);
        } else {
            // Keeps the time under the mouse where it is. With the mouse a quarter across a view
            // of 12 s starting at 100, t is 103; zooming in gives a span of 10 and a start of 103
            // - 2.5 = 100.5, and a quarter across is 103 again.
            const double frac = (mouseX - areaLeft) / areaWidth;
            viewSpan = static_cast<float>(span);
            viewStart = static_cast<float>(t - frac * span);
        }
        ClampViewStart();
    } else if (vertical != 0.0f && shift) {
        // One wheel unit scrolls an eighth of the view, and turning up goes toward the start.
        viewStart -= viewSpan * 0.125f * vertical;
        ClampViewStart();
    }
    if (horizontal != 0.0f) {
        viewStart -= horizontal * viewSpan * 0.1f;
        ClampViewStart();
    }
}

// Moves the playhead and reports it through onSeek. Times outside the track are pulled into it, so
// callers can pass a mouse time unchecked.
void BeatGridEditor::SeekTo(double time) {
    // If the onSeek callback leads back here, the inner call does nothing, which stops the two
    // from calling each other without end.
    if (seekGuard) return;
    const MixTrack* t = ShownTrack();
    if (t == nullptr) return;
    // NaN would pass through std::clamp unchanged, so it has to be replaced before the clamp.
    if (!std::isfinite(time)) time = 0.0;
    // The playhead stops 10 ms before the end: a 300 s track allows seeks up to 299.99. An unknown
    // or tiny duration leaves only 0.
    const double hi = t->duration > 0.01f ? t->duration - 0.01 : 0.0;
    time = std::clamp(time, 0.0, hi);
    // Stored before the callback runs, so a listener that reads the playhead already sees the new
    // time.
    playheadTime = static_cast<float>(time);
    seekGuard = true;
    if (onSeek) onSeek(playheadTime);
    seekGuard = false;
}

// Returns the index of the cue closest to the mouse, or -1. The lower index wins a tie, and cues
// outside the view can't be hit.
std::int32_t BeatGridEditor::NearestCueAt(float mx, float my, float x, float y, float w, float h) const {
    const MixTrack* t = ShownTrack();
    if (t == nullptr) return -1;
    const float r = ScaleUi(6.0f);
    // The band starts above the area, because the cue triangles begin above its top edge, and ends
    // halfway down. The lower half is left to the section boundaries.
    if (my < y - (kCueHitExtra + r) || my > y + h * 0.5f) return -1;
    std::int32_t best = -1;
    float bestDistance = 0.0f;
    for (std::size_t i = 0; i < t->cueMarkers.size(); ++i) {
        const double ct = t->cueMarkers[i].time;
        if (ct < viewStart || ct > viewStart + viewSpan) continue;
        const float cx = x + static_cast<float>((ct - viewStart) / viewSpan) * w;
        const float d = std::fabs(cx - mx);
        if (d <= r + kCueHitExtra && (best < 0 || d < bestDistance)) {
            best = static_cast<std::int32_t>(i);
            bestDistance = d;
        }
    }
    return best;
}

// Lists every cue under the mouse in the order that repeated clicks step through: hot cues by
// slot, then memory cues in track order. If cue 0 is a memory cue, cue 1 has slot 2 and cue 2 has
// slot 0, the result is {2, 1, 0}. It uses the same hit zone as NearestCueAt.
std::vector<std::int32_t> BeatGridEditor::CuesAt(float mx, float my, float x, float y, float w, float h) const {
    std::vector<std::int32_t> hot;
    std::vector<std::int32_t> memory;
    const MixTrack* t = ShownTrack();
    const float r = ScaleUi(6.0f);
    if (t == nullptr || my < y - (kCueHitExtra + r) || my > y + h * 0.5f) return hot;
    for (std::size_t i = 0; i < t->cueMarkers.size(); ++i) {
        const double ct = t->cueMarkers[i].time;
        if (ct < viewStart || ct > viewStart + viewSpan) continue;
        const float cx = x + static_cast<float>((ct - viewStart) / viewSpan) * w;
        if (std::fabs(cx - mx) > r + kCueHitExtra) continue;
        (t->cueMarkers[i].hotSlot >= 0 ? hot : memory).push_back(static_cast<std::int32_t>(i));
    }
    // The sort is stable, so two cues that share a slot stay in track order and the click order
    // doesn't change between frames.
    std::stable_sort(hot.begin(), hot.end(), [t](std::int32_t a, std::int32_t b) {
        return t->cueMarkers[static_cast<std::size_t>(a)].hotSlot < t->cueMarkers[static_cast<std::size_t>(b)].hotSlot;
    });
    hot.insert(hot.end(), memory.begin(), memory.end());
    return hot;
}

// Boundary i is the start of section i, so results begin at 1 and the start of the first section
// can't be grabbed. Only the horizontal distance is tested; callers check for the lower half
// themselves.
std::int32_t BeatGridEditor::BoundaryAt(float mx, float x, float w) const {
    const MixTrack* t = ShownTrack();
    if (t == nullptr || t->beatGrid.sections.size() < 2) return -1;
    for (std::size_t i = 1; i < t->beatGrid.sections.size(); ++i) {
        const float bx = x + static_cast<float>((t->beatGrid.sections[i].startTime - viewStart) / viewSpan) * w;
        // The first boundary within reach is returned, in list order, even if a later one is
        // nearer.
        if (std::fabs(bx - mx) <= ScaleUi(8.0f)) return static_cast<std::int32_t>(i);
    }
    return -1;
}

void BeatGridEditor::Render() {
    if (!openFromMix && !hosted) return;
    // The shown mix track by its id; when it left the mix the editor closes.
    if (!libraryMode && shownTrackId != 0 && ShownTrack() == nullptr) Reset();
    // A hosted editor fills the height left in its host. Otherwise, or when nothing is left, it
    // takes a fixed scaled height.
    float height = hosted ? ImGui::GetContentRegionAvail().y : 0.0f;
    if (!(height > 0.0f)) height = ScaleUi(260.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    ImGui::BeginChild("##BeatGridEditor", ImVec2(0.0f, height), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    dl->AddRectFilled(origin, ImVec2(origin.x + width, origin.y + height), IM_COL32(25, 32, 48, 255));
    // Cleared each frame before anything is drawn, so a frame without a track doesn't keep the
    // previous frame's hover or waveform state. Way 0 means that no waveform was drawn.
    waveformHovered = false;
    lastWaveformWay = 0;
    lastWaveformOnGpu = false;
    if (ShownTrack() == nullptr) {
        const char* text = Tr("beatgrid.status.select_track");
        const ImVec2 size = ImGui::CalcTextSize(text);
        UiDrawListText(dl, ImVec2(origin.x + (width - size.x) * 0.5f, origin.y + (height - size.y) * 0.5f),
                       IM_COL32(75, 85, 99, 255), text);
    } else {
        const float title = ScaleUi(20.0f);
        // The toolbar is drawn after the waveform, but its height is needed first, because the
        // middle row gets whatever the title and toolbar leave.
        const float toolbar =
            ScaleUi(6.0f) + std::max(ScaleUi(10.0f) + 48.0f, ScaleUi(34.0f) + 22.0f + ImGui::GetTextLineHeight());
        const float middle = std::max(ScaleUi(8.0f), height - title - toolbar);
        const float levelW = ScaleUi(156.0f);
        const float cueW = ScaleUi(120.0f);
        // The cue list gives way when the waveform would have less than 40 scaled pixels. Where
        // ScaleUi changes nothing, that takes a width of at least 156 + 120 + 40 = 316.
        const bool cueList = !ShownTrack()->cueMarkers.empty() && width - levelW - cueW >= ScaleUi(40.0f);
        const float areaW = std::max(1.0f, width - levelW - (cueList ? cueW : 0.0f));
        const float rowY = origin.y + title;
        DrawLevelPanel(origin.x, rowY, levelW, middle);
        DrawWaveformArea(origin.x + levelW, rowY, areaW, middle);
        // The track is asked for again because the waveform area has just handled the mouse, and
        // its edits and callbacks may have changed what is shown.
        if (cueList && ShownTrack() != nullptr) DrawCueList(origin.x + levelW + areaW, rowY, cueW, middle);
        // The title bar last: the anchor's time sits on it and its close box may end the editor.
        DrawTitleBar(origin.x, origin.y, width, title);
        // Checked once more because the close box in the title bar resets the editor.
        if (ShownTrack() != nullptr) {
            ImGui::SetCursorScreenPos(ImVec2(origin.x, rowY + middle));
            DrawToolbar(origin.x, rowY + middle, width);
        }
        // Keys come after the waveform area because they depend on the hover state it sets in this
        // same frame.
        if (ShownTrack() != nullptr) HandleKeys();
    }
    // ImGui requires EndChild whatever BeginChild returned. The two style values pushed above are
    // popped after it, so every path through this function has to reach this point.
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
}

void BeatGridEditor::DrawTitleBar(float x, float y, float w, float h) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const MixTrack* t = ShownTrack();
    dl->AddRectFilled(ImVec2(x, y), ImVec2(x + w, y + h), IM_COL32(31, 41, 55, 255));
    UiDrawListText(dl, ImVec2(x + 5.0f, y + 2.0f), IM_COL32(243, 244, 246, 255), t->GetDisplayName());
    // The anchor's time, centred over the anchor line.
    const double anchor = Anchor();
    if (std::isfinite(anchor)) {
        const double a = std::max(0.0, anchor);
        // The time is cut to whole milliseconds, not rounded: 83.4567 s becomes 83456, shown as
        // 1:23.456. A negative anchor was raised to 0 above, so the remainders can't be negative.
        const auto ms = static_cast<long long>(a * 1000.0);
        char text[32];
        std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", ms / 60000, (ms / 1000) % 60, ms % 1000);
        const ImVec2 size = ImGui::CalcTextSize(text);
        const float levelW = ScaleUi(156.0f);
        // Uses the area stored by DrawWaveformArea, one more reason for the title bar to be drawn
        // after it. Before an area exists, the centre is taken over everything to the right of the
        // level panel.
        const float cx = x + levelW + (lastArea.w > 0.0f ? lastArea.w : w - levelW) * 0.5f;
        UiDrawListText(dl, ImVec2(cx - size.x * 0.5f, y + (h - size.y) * 0.5f), IM_COL32(255, 210, 140, 255), text);
    }
    // Inside the library there is no close box, so nothing in this function can reset the editor
    // there.
    if (libraryHost) return;
    const ImVec2 boxMin(x + w - 5.0f - 20.0f, y + 2.0f);
    const ImVec2 boxMax(boxMin.x + 20.0f, boxMin.y + 16.0f);
    dl->AddRectFilled(boxMin, boxMax, IM_COL32(239, 68, 68, 255));
    const ImVec2 xs = ImGui::CalcTextSize("X");
    UiDrawListText(dl, ImVec2((boxMin.x + boxMax.x - xs.x) * 0.5f, (boxMin.y + boxMax.y - xs.y) * 0.5f),
                   IM_COL32(255, 255, 255, 255), "X");
    // The box above is only painted. The invisible button placed over it with the same 20 by 16
    // size is what takes the click.
    ImGui::SetCursorScreenPos(boxMin);
    if (ImGui::InvisibleButton("##bgClose", ImVec2(20.0f, 16.0f))) {
        Reset();
        return;
    }
    if (ImGui::IsItemHovered()) RequestCursor(kCursorHand, 10);
}

// Lays down the mouse target, draws the layers from back to front, then handles the mouse. The
// drawing therefore shows the state from before this frame's edits, and an edit can't change the
// cue or section lists while they are being drawn.
void BeatGridEditor::DrawWaveformArea(float x, float y, float w, float h) {
    lastArea = {x, y, w, h};
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    ImGui::InvisibleButton(
        "##WaveformArea", ImVec2(w, h),
        ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight | ImGuiButtonFlags_MouseButtonMiddle);
    // Lets items submitted later on top of the waveform take the mouse, which this large button
    // would otherwise keep to itself.
    ImGui::SetItemAllowOverlap();
    waveformHovered = ImGui::IsItemHovered();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(ImVec2(x, y - 16.0f), ImVec2(x + w, y + h), true);
    DrawWaveform(x, y, w, h);
    DrawGridLines(x, y, w, h);
    DrawSections(x, y, w, h);
    DrawCueMarkers(x, y, w, h);
    // Wrong-key flash.
    const double now = ImGui::GetTime();
    // The request is turned into a start time here, on the drawing clock. A new request during a
    // flash starts it again at full strength.
    if (flashRequested) {
        flashStart = now;
        flashRequested = false;
    }
    if (flashStart >= 0.0) {
        const double elapsed = now - flashStart;
        if (elapsed < 0.3) {
            // Fades in a straight line over 0.3 s: 110 at the start, about 55 after 0.15 s. Once
            // the time is up, the start goes back to -1, which means no flash.
            const auto alpha = static_cast<int>((1.0 - elapsed / 0.3) * 110.0);
            dl->AddRectFilled(ImVec2(x, y), ImVec2(x + w, y + h), IM_COL32(230, 60, 60, alpha));
        } else {
            flashStart = -1.0;
        }
    }
    // Anchor.
    const float ax = std::floor(x + w * 0.5f);
    // The anchor stays at the middle of the area while the view moves beneath it. It is a wide
    // orange line with a thin white one on top, so it stands out against both the wave and the
    // grid.
    dl->AddLine(ImVec2(ax, y), ImVec2(ax, y + h), IM_COL32(255, 165, 0, 255), ScaleUi(3.0f));
    dl->AddLine(ImVec2(ax, y), ImVec2(ax, y + h), IM_COL32(255, 255, 255, 255), ScaleUi(1.0f));
    dl->AddTriangleFilled(ImVec2(ax - 8.0f, y), ImVec2(ax + 8.0f, y), ImVec2(ax, y + 12.0f),
                          IM_COL32(255, 165, 0, 255));
    dl->AddTriangle(ImVec2(ax - 8.0f, y), ImVec2(ax + 8.0f, y), ImVec2(ax, y + 12.0f), IM_COL32(255, 255, 255, 255));
    // Playback cursor.
    if (playheadTime >= viewStart && playheadTime <= viewStart + viewSpan) {
        const float px = x + (playheadTime - viewStart) / viewSpan * w;
        dl->AddLine(ImVec2(px, y), ImVec2(px, y + h), IM_COL32(0, 255, 200, 255), ScaleUi(2.0f));
        dl->AddTriangleFilled(ImVec2(px - 6.0f, y), ImVec2(px + 6.0f, y), ImVec2(px, y + 10.0f),
                              IM_COL32(0, 255, 200, 255));
    }
    dl->PopClipRect();
    HandleWaveformMouse(x, y, w, h);
}

// Draws the wave in one of four ways and records which in lastWaveformWay: 1 is a placeholder with
// a status text, 2 a line through single samples, 3 the lowest and highest sample of each column,
// 4 the mean of the stored peaks. Ways 2 to 4 try the graphics card first.
void BeatGridEditor::DrawWaveform(float x, float y, float w, float h) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const MixTrack* t = ShownTrack();
    dl->AddRectFilled(ImVec2(x, y), ImVec2(x + w, y + h), IM_COL32(17, 24, 39, 255));
    const float cy = std::floor(y + h * 0.5f);
    dl->AddLine(ImVec2(x, cy), ImVec2(x + w, cy), kCentreLine, 1.0f);
    // Half the height less 4 pixels, so a full-scale wave stays clear of the edges.
    const float A = h * 0.5f - 4.0f;
    // Converts decibels to a linear factor, limited to 12 dB either way: -6 dB gives about 0.5 and
    // +12 dB about 3.98.
    const float gain = std::pow(10.0f, std::clamp(t->trackGainDb, -12.0f, 12.0f) / 20.0f);
    const std::shared_ptr<const AudioCache> audio =
        audioEngine != nullptr ? audioEngine->FindAudioCache(t->filepath) : nullptr;
    const bool hasAnalysis = t->beatGrid.isAnalyzed;
    const bool hasPeaks = audio && audio->loaded && !audio->analysis.peaks.empty();
    const int columns = static_cast<int>(w);
    if (!hasPeaks || !hasAnalysis) {
        lastWaveformWay = 1;
        const double length = TrackLength(*t);
        for (int c = 0; c < columns; c += 2) {
            // The shape is computed from track time, not from the column, so the placeholder
            // scrolls and zooms with the view like a real wave. Columns outside the track stay
            // empty.
            const double time = viewStart + (c + 0.5) / w * viewSpan;
            if (time < 0.0 || time >= length) continue;
            const double v = std::clamp(std::fabs(0.5 * std::sin(0.8 * time) * std::sin(3.7 * time) + 0.3), 0.05, 0.8);
            const float half = std::trunc(A * 0.6f * static_cast<float>(v));
            dl->AddLine(ImVec2(x + c, cy - half), ImVec2(x + c, cy + half), IM_COL32(45, 55, 70, 255));
        }
        const char* key = "beatgrid.status.not_analyzed";
        ImU32 colour = IM_COL32(100, 110, 130, 255);
        // Samples can be present before the peaks are. In that case neither the failed nor the
        // loading text applies.
        const bool decoded = audio && audio->loaded && !audio->samples.empty();
        // The order decides the text: a failed load wins over loading, and loading applies only to
        // a track that is already analysed. A track with a tempo but no finished analysis is
        // reported as being analysed.
        if (MixMode() && audioEngine != nullptr && audioEngine->IsTrackLoadFailed(shownIndex) && !decoded) {
            key = "beatgrid.status.load_failed";
            colour = IM_COL32(220, 80, 80, 255);
        } else if (hasAnalysis && !decoded) {
            key = "beatgrid.status.loading";
            colour = IM_COL32(80, 140, 200, 255);
        } else if (!hasAnalysis && ((isAnalyzingPath && isAnalyzingPath(t->filepath)) || t->beatGrid.bpm > 0.0f)) {
            key = "beatgrid.status.analyzing";
            colour = IM_COL32(100, 180, 100, 255);
        }
        const char* text = Tr(key);
        const ImVec2 size = ImGui::CalcTextSize(text);
        UiDrawListText(dl, ImVec2(x + (w - size.x) * 0.5f, cy - size.y), colour, text);
        const std::string name = t->GetDisplayName();
        const ImVec2 nameSize = ImGui::CalcTextSize(name.c_str());
        UiDrawListText(dl, ImVec2(x + (w - nameSize.x) * 0.5f, cy + 2.0f), IM_COL32(120, 130, 150, 255), name);
        dl->AddLine(ImVec2(x, cy), ImVec2(x + w, cy), kCentreLine, 1.0f);
        return;
    }
    const double rate = audio->sampleRate > 0 ? audio->sampleRate : 44100.0;
    // Source frames per pixel, which choose the way. At 44100 Hz and 1000 pixels, a 2 s view gives
    // 88.2 and way 3, and a 10 s view gives 441 and way 4.
    const double spp = rate * viewSpan / w;
    const std::size_t frames = audio->channels > 0 ? audio->samples.size() / audio->channels : 0;
    const int way = spp < 4.0 ? 2 : spp < 256.0 ? 3 : 4;
    const bool sampleView = way != 4;
    // The graphics card first, when asked for and working; the CPU ways when it draws nothing.
    if (useGpuWaveform && waveRenderer != nullptr && !waveRenderer->HasFailed() && waveRenderer->EnsureInit() &&
        (!sampleView || frames > 0)) {
        // The upload mixes the whole track to mono, so it happens only when a mesh is missing. If
        // the peaks were uploaded before the samples arrived, the second test uploads again once
        // there are frames.
        if (!waveRenderer->HasEnvelopeMesh(t->filepath) || (frames > 0 && !waveRenderer->HasSampleMesh(t->filepath))) {
            std::vector<float> envelope(audio->analysis.peaks.size());
            for (std::size_t i = 0; i < envelope.size(); ++i) envelope[i] = audio->analysis.peaks[i].peak;
            std::vector<float> mono(frames);
            for (std::size_t f = 0; f < frames; ++f) mono[f] = MonoAt(*audio, f);
            const double peakRate = rate / kFramesPerPeak;
            waveRenderer->Upload(t->filepath, envelope.data(), static_cast<std::int32_t>(envelope.size()),
                                 static_cast<std::int32_t>(std::lround(peakRate)), mono.data(),
                                 static_cast<std::int32_t>(mono.size()), static_cast<std::int32_t>(rate));
        }
        BeatGridWaveDrawParams p;
        const ImGuiIO& io = ImGui::GetIO();
        p.displayWidth = io.DisplaySize.x;
        p.displayHeight = io.DisplaySize.y;
        p.displayPosX = ImGui::GetMainViewport()->Pos.x;
        p.displayPosY = ImGui::GetMainViewport()->Pos.y;
        p.areaLeft = x;
        p.centerY = cy;
        p.halfHeight = A;
        p.viewStartTime = viewStart;
        p.pixelsPerSecond = w / viewSpan;
        p.unitsPerSecond = static_cast<float>(sampleView ? rate : rate / kFramesPerPeak);
        // Matches the CPU ways: samples are reduced to 0.6 of the height, while peaks use the gain
        // alone. Samples swing both ways and clamp at -1; peaks start at 0.
        p.factor = sampleView ? gain * 0.6f : gain;
        p.clampMin = sampleView ? -1.0f : 0.0f;
        // The view may begin before the track or run past its end, so the source range is cut to
        // the part that exists.
        p.sourceStart = std::max(0.0f, viewStart);
        p.sourceEnd = viewStart + viewSpan;
        if (t->duration > 0.0f) p.sourceEnd = std::min(p.sourceEnd, t->duration);
        p.clipX = x;
        p.clipY = y;
        p.clipW = w;
        p.clipH = h;
        p.colour[0] = 100.0f / 255.0f;
        p.colour[1] = 180.0f / 255.0f;
        p.colour[2] = 1.0f;
        // When the renderer reports that it drew nothing, control falls through to the CPU ways
        // below with the same choice of way.
        if (waveRenderer->Draw(dl, t->filepath, sampleView, p)) {
            lastWaveformWay = way;
            lastWaveformOnGpu = true;
            dl->AddLine(ImVec2(x, cy), ImVec2(x + w, cy), kCentreLine, 1.0f);
            return;
        }
    }
    lastWaveformWay = way;
    const auto frameAt = [&](double time) { return time * rate; };
    // Takes one sample per column, at the column's centre. With no decoded frames, ways 2 and 3
    // draw nothing but the centre line.
    if (way == 2 && frames > 0) {
        std::vector<ImVec2> points;
        points.reserve(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            const double f = frameAt(viewStart + (c + 0.5) / w * viewSpan);
            if (f < 0.0 || f >= static_cast<double>(frames)) continue;
            const float v = std::clamp(MonoAt(*audio, static_cast<std::size_t>(f)) * 0.6f * gain, -1.0f, 1.0f);
            points.emplace_back(x + c + 0.5f, cy - v * A);
        }
        if (points.size() >= 2) dl->AddPolyline(points.data(), static_cast<int>(points.size()), kWaveColour, 0, 1.0f);
    } else if (way == 3 && frames > 0) {
        for (int c = 0; c < columns; ++c) {
            const double f0 = frameAt(viewStart + static_cast<double>(c) / w * viewSpan);
            const double f1 = frameAt(viewStart + static_cast<double>(c + 1) / w * viewSpan);
            // Skipping columns that lie wholly outside the track guarantees that a is below
            // frames, so the range below holds at least one frame.
            if (f1 <= 0.0 || f0 >= static_cast<double>(frames)) continue;
            const auto a = static_cast<std::size_t>(std::max(0.0, f0));
            // With the view starting at 0 and 88.2 frames per pixel, column 10 covers frames 882
            // up to but not including 970. Taking at least a + 1 covers columns narrower than one
            // frame.
            const std::size_t b = std::min(frames, std::max(a + 1, static_cast<std::size_t>(std::max(0.0, f1))));
            // They start at the opposite clamp limits, so the first sample replaces both.
            float lo = 1.0f;
            float hi = -1.0f;
            for (std::size_t f = a; f < b; ++f) {
                const float v = std::clamp(MonoAt(*audio, f) * 0.6f * gain, -1.0f, 1.0f);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            float top = cy - hi * A;
            float bottom = cy - lo * A;
            // A quiet column still gets a line one pixel high, so the wave doesn't break up.
            if (bottom - top < 1.0f) bottom = top + 1.0f;
            dl->AddLine(ImVec2(x + c + 0.5f, top), ImVec2(x + c + 0.5f, bottom), kWaveColour, 1.0f);
        }
    } else if (way == 4) {
        const std::vector<WaveformPeak>& peaks = audio->analysis.peaks;
        // The peaks may come from an analysis with its own sample rate, so that rate is preferred
        // when turning time into peak positions.
        const double peakRate = (audio->analysis.sampleRate > 0 ? audio->analysis.sampleRate : rate) / kFramesPerPeak;
        for (int c = 0; c < columns; ++c) {
            const double p0 = (viewStart + static_cast<double>(c) / w * viewSpan) * peakRate;
            const double p1 = (viewStart + static_cast<double>(c + 1) / w * viewSpan) * peakRate;
            if (p1 <= 0.0 || p0 >= static_cast<double>(peaks.size())) continue;
            const auto a = static_cast<std::size_t>(std::max(0.0, p0));
            // At least one peak is in the range, as in way 3, so the mean below doesn't divide by
            // zero.
            const std::size_t b = std::min(peaks.size(), std::max(a + 1, static_cast<std::size_t>(std::max(0.0, p1))));
            double sum = 0.0;
            for (std::size_t i = a; i < b; ++i) sum += peaks[i].peak;
            // The mean is multiplied by the gain and capped at 1 before it is scaled to pixels, so
            // a loud track flattens at the edge instead of leaving the area.
            const float v = std::min(1.0f, static_cast<float>(sum / static_cast<double>(b - a)) * gain) * A;
            if (v >= 1.0f) dl->AddLine(ImVec2(x + c + 0.5f, cy - v), ImVec2(x + c + 0.5f, cy + v), kWaveColour, 1.0f);
        }
    }
    dl->AddLine(ImVec2(x, cy), ImVec2(x + w, cy), kCentreLine, 1.0f);
}

// Draws beat and bar lines from the tempo and origin alone, not from the stored beats. How much
// detail appears depends on P, the width of one bar in pixels.
void BeatGridEditor::DrawGridLines(float x, float y, float w, float h) {
    const MixTrack* t = ShownTrack();
    const TrackAnalysis& g = t->beatGrid;
    if (!g.isAnalyzed) return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const double b = g.bpm > 0.0f ? 60.0 / g.bpm : 120.0;
    const double o = static_cast<double>(g.firstBeatTime) + g.gridOffset;
    // At 120 BPM a bar lasts 2 s, so 800 pixels showing 20 s give P = 80, just wide enough for
    // single beats to appear.
    const double P = 4.0 * b / viewSpan * w;
    // One extra beat on each side covers lines that are partly in view at the edges.
    const auto first = static_cast<long long>(std::floor((viewStart - o) / b)) - 1;
    const auto last = static_cast<long long>(std::ceil((viewStart + viewSpan - o) / b)) + 1;
    // Far out or at an extreme tempo the loop could run for a very long time, so beyond 200000
    // beats no grid is drawn.
    if (last - first > 200000) return;
    for (long long i = first; i <= last; ++i) {
        const float lx = x + static_cast<float>((o + static_cast<double>(i) * b - viewStart) / viewSpan) * w;
        if (lx < x - 5.0f || lx > x + w + 5.0f) continue;
        // Beats before the origin have negative indices. Their remainder may be negative, so it is
        // only compared with 0; for a bar line the division is exact, so i = -8 is bar -2.
        const long long beatInBar = i % 4;
        const long long bar = i / 4;
        bool drawn = false;
        float thick = 1.0f;
        ImU32 colour = 0;
        ImU32 numberColour = IM_COL32(130, 130, 160, 255);
        double numberFrom = 1e30;
        if (beatInBar != 0) {
            // The coarsest spacing is tested first, since a multiple of 32 is also a multiple of
            // 16, 8 and 4. Finer lines need wider bars: at P = 10 the 8-bar lines are drawn and
            // numbered, while the 4-bar lines wait until 12.
            drawn = P >= 80.0;
            colour = IM_COL32(70, 70, 90, 255);
        } else if (bar % 32 == 0) {
            drawn = true;
            thick = 4.0f;
            colour = IM_COL32(255, 255, 255, 255);
            numberFrom = 2.0;
            numberColour = IM_COL32(255, 255, 255, 255);
        } else if (bar % 16 == 0) {
            drawn = P >= 3.0;
            thick = 3.0f;
            colour = IM_COL32(220, 220, 255, 255);
            numberFrom = 4.0;
            numberColour = IM_COL32(200, 200, 230, 255);
        } else if (bar % 8 == 0) {
            drawn = P >= 6.0;
            thick = 2.0f;
            colour = IM_COL32(180, 180, 220, 255);
            numberFrom = 10.0;
            numberColour = IM_COL32(160, 160, 190, 255);
        } else if (bar % 4 == 0) {
            drawn = P >= 12.0;
            thick = 2.0f;
            colour = IM_COL32(150, 150, 180, 255);
            numberFrom = 20.0;
        } else {
            drawn = P >= 25.0;
            colour = IM_COL32(120, 120, 150, 255);
            numberFrom = 50.0;
        }
        if (!drawn) continue;
        dl->AddLine(ImVec2(lx, y + 2.0f), ImVec2(lx, y + h - 2.0f), colour, std::max(1.0f, ScaleUi(thick)));
        // Numbering starts at 0 on the grid's first bar, and bars before it get a line but no
        // number.
        if (beatInBar == 0 && bar >= 0 && P >= numberFrom) {
            char text[24];
            std::snprintf(text, sizeof text, "%lld", bar);
            UiDrawListText(dl, ImVec2(lx + ScaleUi(5.0f), y + h - ScaleUi(16.0f)), numberColour, text);
        }
    }
}

void BeatGridEditor::DrawSections(float x, float y, float w, float h) {
    const MixTrack* t = ShownTrack();
    const std::vector<TrackSection>& sections = t->beatGrid.sections;
    if (!t->beatGrid.isAnalyzed || sections.empty()) return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const auto xAt = [&](double time) { return x + static_cast<float>((time - viewStart) / viewSpan) * w; };
    // The strip sits 16 scaled pixels above the bottom edge, which leaves the row below it to the
    // bar numbers of DrawGridLines.
    const float bottom = y + h - ScaleUi(16.0f);
    const float top = bottom - ScaleUi(12.0f);
    for (const TrackSection& s : sections) {
        const float x0 = std::max(x, xAt(s.startTime));
        const float x1 = std::min(x + w, xAt(s.endTime));
        if (x1 <= x0) continue;
        dl->AddRectFilled(ImVec2(x0, top), ImVec2(x1, bottom), SectionColour(s.type));
        // The width tested is that of the visible piece, so a long section that is mostly scrolled
        // out of view loses its label.
        if (x1 - x0 > 40.0f) {
            UiDrawListText(dl, ImVec2(x0 + ScaleUi(3.0f), top - 1.0f), IM_COL32(255, 255, 255, 255), SectionLabel(s));
        }
    }
    if (sections.size() < 2) return;
    dl->PushClipRect(ImVec2(x, y - 14.0f), ImVec2(x + w, y + h), true);
    // Starts at 1 for the same reason as BoundaryAt. The lines cover only the lower half, which is
    // where boundary clicks are accepted.
    for (std::size_t i = 1; i < sections.size(); ++i) {
        const float bx = xAt(sections[i].startTime);
        dl->AddLine(ImVec2(bx, y + h * 0.5f), ImVec2(bx, y + h), SectionColour(sections[i].type), 2.0f);
    }
    // During a drag the solid line stays at the stored time and a dashed one shows the new place.
    // The index is checked in case the list has become shorter since the drag began.
    if (boundaryDrag.active && static_cast<std::size_t>(boundaryDrag.index) < sections.size()) {
        const float bx = xAt(boundaryDrag.currentTime);
        const ImU32 c = SectionColour(sections[static_cast<std::size_t>(boundaryDrag.index)].type);
        for (float yy = y + h * 0.5f; yy < y + h; yy += 10.0f) {
            dl->AddLine(ImVec2(bx, yy), ImVec2(bx, std::min(yy + 6.0f, y + h)), c, 1.0f);
        }
    }
    dl->PopClipRect();
}

void BeatGridEditor::DrawCueMarkers(float x, float y, float w, float h) {
    const MixTrack* t = ShownTrack();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (std::size_t i = 0; i < t->cueMarkers.size(); ++i) {
        const TrackCue& c = t->cueMarkers[i];
        // A dragged cue is drawn at the drag's time, although the track keeps the old time until
        // the button is released.
        const double time =
            cueDrag.active && cueDrag.index == static_cast<std::int32_t>(i) ? cueDrag.currentTime : c.time;
        if (time < viewStart || time > viewStart + viewSpan) continue;
        const float cx = x + static_cast<float>((time - viewStart) / viewSpan) * w;
        const ImU32 colour = c.hotSlot >= 0 ? kHotCueColour : IM_COL32(255, 255, 255, 255);
        dl->AddLine(ImVec2(cx, y + 6.0f), ImVec2(cx, y + h * 0.5f), colour, 2.0f);
        const ImVec2 a(cx - 6.0f, y - 6.0f);
        const ImVec2 b(cx + 6.0f, y - 6.0f);
        const ImVec2 tip(cx, y + 6.0f);
        dl->AddTriangleFilled(a, b, tip, colour);
        dl->AddTriangle(a, b, tip, IM_COL32(0, 0, 0, 255), 1.0f);
        const std::string label = CueLabel(c);
        if (label.empty()) continue;
        const ImVec2 size = ImGui::CalcTextSize(label.c_str());
        // Hot labels go to the left and memory labels to the right, so a hot and a memory cue at
        // the same time don't print over each other.
        const float lx = c.hotSlot >= 0 ? cx - 8.0f - size.x : cx + 8.0f;
        UiDrawListText(dl, ImVec2(lx, y - 6.0f), colour, label);
    }
}

// Handles one frame of mouse input: wheel, right and middle button, popups, left clicks, running
// drags, then the hover shapes. Calls that edit or seek may change the shown track, so it is
// fetched again after them.
void BeatGridEditor::HandleWaveformMouse(float x, float y, float w, float h) {
    MixTrack* t = ShownTrack();
    if (t == nullptr) return;
    const ImGuiIO& io = ImGui::GetIO();
    const float mx = io.MousePos.x;
    const float my = io.MousePos.y;
    // This can lie outside the track. SeekTo and the cue drag each limit it themselves.
    const double mouseTime = viewStart + (mx - x) / w * viewSpan;
    const bool lowerHalf = my >= y + h * 0.5f && my <= y + h;
    // A locked transition blocks boundary edits only; cues can still be moved and deleted.
    const bool locked = MixMode() && model->HasLockedTransition(shownIndex);
    const bool dragging = cueDrag.active || boundaryDrag.active;

    if (waveformHovered && (io.MouseWheel != 0.0f || io.MouseWheelH != 0.0f)) {
        WheelAt(mx, x, w, io.MouseWheel, io.MouseWheelH, io.KeyShift, io.KeyAlt, io.KeyCtrl);
    }
    // Right click: a cue menu, a boundary menu, or panning.
    if (waveformHovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right) && !dragging) {
        const std::int32_t cue = NearestCueAt(mx, my, x, y, w, h);
        // With a locked transition no boundary is looked for, so a right press there pans instead
        // of opening a menu.
        const std::int32_t boundary = !locked && lowerHalf ? BoundaryAt(mx, x, w) : -1;
        if (cue >= 0) {
            // Kept in a member because the popup stays open over later frames, when the mouse is
            // no longer on the cue.
            contextCue = cue;
            ImGui::OpenPopup("##cueCtx");
        } else if (boundary >= 0) {
            contextBoundary = boundary;
            ImGui::OpenPopup("##bgBoundaryRmb");
        } else {
            pan = {true, mx};
        }
    }
    if (waveformHovered && ImGui::IsMouseClicked(ImGuiMouseButton_Middle)) pan = {true, mx};
    if (pan.active) {
        // Depends on the button and not on hover, so a pan goes on when the mouse leaves the area.
        if (ImGui::IsMouseDown(ImGuiMouseButton_Right) || ImGui::IsMouseDown(ImGuiMouseButton_Middle)) {
            // The wave follows the mouse: in a 20 s view 800 pixels wide, moving 40 pixels right
            // takes the view 1 s earlier.
            viewStart -= (mx - pan.lastX) * viewSpan / w;
            ClampViewStart();
            // Updated even when the clamp held the view still, so turning back from a limit moves
            // the view at once.
            pan.lastX = mx;
            RequestCursor(kCursorHand, 30);
        } else {
            pan.active = false;
        }
    }
    if (ImGui::BeginPopup("##cueCtx")) {
        if (UiMenuItem(Tr("beatgrid.ctx.delete_cue"))) DeleteCue(contextCue);
        ImGui::EndPopup();
    }
    if (ImGui::BeginPopup("##bgBoundaryRmb")) {
        if (UiMenuItem(Tr("beatgrid.ctx.delete_boundary"))) DeleteSectionBoundary(contextBoundary);
        ImGui::EndPopup();
    }
    t = ShownTrack();
    if (t == nullptr) return;

    // Double click: quantise a cue, else a boundary.
    if (waveformHovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        const std::int32_t cue = NearestCueAt(mx, my, x, y, w, h);
        if (cue >= 0) {
            QuantizeCue(cue);
        } else if (!locked && !io.KeyAlt && lowerHalf) {
            const std::int32_t boundary = BoundaryAt(mx, x, w);
            if (boundary >= 0) QuantizeSectionBoundary(boundary);
        }
    } else if (waveformHovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !dragging) {
        const std::vector<std::int32_t> stack = CuesAt(mx, my, x, y, w, h);
        if (!stack.empty()) {
            const double firstTime = t->cueMarkers[static_cast<std::size_t>(stack.front())].time;
            // Clicking the same stack again moves on to its next cue, so {2, 1, 0} is picked as 2,
            // 1, 0 and then 2 again. A stack is recognised by the time of its first cue, within
            // 0.1 ms.
            if (std::fabs(firstTime - cueStackAnchor) <= 1e-4 && stack.size() > 1) {
                cueStackPosition = (cueStackPosition + 1) % static_cast<std::int32_t>(stack.size());
            } else {
                cueStackAnchor = firstTime;
                cueStackPosition = 0;
            }
            const std::int32_t picked = stack[static_cast<std::size_t>(cueStackPosition) % stack.size()];
            // The press only marks the cue. It becomes a drag further down once the mouse has
            // moved, so a plain click leaves the cue where it is.
            cueDrag.pendingIndex = picked;
            cueDrag.pendingTime = t->cueMarkers[static_cast<std::size_t>(picked)].time;
        } else {
            // A click away from the cues forgets the stack, so the next click on it starts with
            // the first cue again.
            cueStackAnchor = -1.0;
            std::int32_t boundary = -1;
            if (lowerHalf && !locked) {
                boundary = BoundaryAt(mx, x, w);
                // This distance is only for the log line and doesn't affect the choice. It stays
                // at -1 when there are fewer than two sections.
                double nearest = -1.0;
                for (std::size_t i = 1; i < t->beatGrid.sections.size(); ++i) {
                    const double d = std::fabs(x + (t->beatGrid.sections[i].startTime - viewStart) / viewSpan * w - mx);
                    if (nearest < 0.0 || d < nearest) nearest = d;
                }
                char px[32];
                std::snprintf(px, sizeof px, "%.6f", nearest);
                LogLazy(kLogDebug, [&] {
                    return std::string("BG lower-half click: mode=") + (libraryMode ? "preview" : "mix") +
                           " sections=" + std::to_string(t->beatGrid.sections.size()) +
                           " locked=" + (locked ? "1" : "0") + " hit=" + std::to_string(boundary) + " nearestPx=" + px;
                });
            }
            // A click that hits neither a cue nor a boundary seeks, in either half of the area.
            if (boundary < 0) {
                SeekTo(mouseTime);
            } else if (io.KeyAlt) {
                DeleteSectionBoundary(boundary);
            } else {
                BeginBoundaryDrag(boundary);
            }
        }
    }
    t = ShownTrack();
    if (t == nullptr) return;
    // A pending cue drag becomes a drag after 6 pixels.
    if (cueDrag.pendingIndex >= 0) {
        if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            RequestCursor(kCursorResizeEW, 30);
            if (ImGui::IsMouseDragging(ImGuiMouseButton_Left, 6.0f)) {
                cueDrag.active = true;
                cueDrag.index = cueDrag.pendingIndex;
                // The cue's own time is kept as pressTime, the fallback for when the mouse gives
                // no finite time.
                cueDrag.pressTime = cueDrag.currentTime = cueDrag.pendingTime;
                cueDrag.pendingIndex = -1;
            }
        } else {
            cueDrag.pendingIndex = -1;
        }
    }
    if (cueDrag.active) {
        if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            RequestCursor(kCursorResizeEW, 30);
            double time = std::isfinite(mouseTime) ? mouseTime : cueDrag.pressTime;
            time = std::max(time, 0.0);
            if (t->duration > 0.0f) time = std::min(time, static_cast<double>(t->duration));
            cueDrag.currentTime = time;
            if (static_cast<std::size_t>(cueDrag.index) < t->cueMarkers.size()) {
                DrawCueTooltip(t->cueMarkers[static_cast<std::size_t>(cueDrag.index)], io.MousePos);
            }
        } else {
            // The drag is copied and cleared before the edit runs, so DragCue and whatever it
            // calls find no drag in progress. Alt is read at release, not at the press.
            const CueDrag drag = cueDrag;
            cueDrag = {};
            DragCue(drag.index, drag.currentTime, io.KeyAlt);
        }
    }
    if (boundaryDrag.active) {
        if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            RequestCursor(kCursorResizeEW, 30);
            MoveBoundaryDrag(mouseTime);
        } else {
            EndBoundaryDrag(io.KeyAlt);
        }
    }
    // Hover shapes.
    if (waveformHovered && !pan.active && !cueDrag.active && !boundaryDrag.active && cueDrag.pendingIndex < 0) {
        const std::vector<std::int32_t> stack =
            my <= y + h * 0.5f ? CuesAt(mx, my, x, y, w, h) : std::vector<std::int32_t>{};
        if (!stack.empty()) {
            RequestCursor(kCursorResizeEW, 20);
            // The cue the next click would pick.
            const double firstTime = t->cueMarkers[static_cast<std::size_t>(stack.front())].time;
            std::size_t next = 0;
            if (std::fabs(firstTime - cueStackAnchor) <= 1e-4 && stack.size() > 1) {
                // Must step just as the click branch does, or the tooltip would name the wrong
                // cue. If the last pick was position 1 of 3, the tooltip shows position 2.
                next = static_cast<std::size_t>(cueStackPosition + 1) % stack.size();
            }
            DrawCueTooltip(t->cueMarkers[static_cast<std::size_t>(stack[next])], io.MousePos);
        } else if (lowerHalf && !locked && BoundaryAt(mx, x, w) >= 0) {
            RequestCursor(kCursorResizeEW, 20);
        }
    }
}

void BeatGridEditor::HandleKeys() {
    const bool focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
    // Either the mouse over the waveform or focus in the editor's window tree is enough here; some
    // keys below ask for more.
    if (!waveformHovered && !focused) return;
    const ImGuiIO& io = ImGui::GetIO();
    // Keys typed into a text field (the BPM field, the gain entry) are that field's.
    const bool typing = io.WantTextInput;
    if (!io.KeyCtrl && !io.KeyAlt && !bpmEditActive && !typing) {
        // M needs the mouse over the waveform, while the digits 1 to 8 also work with focus alone.
        if (waveformHovered && keys::IsKeyPressed(GLFW_KEY_M)) AddCue(-1);
        for (int n = 1; n <= 8; ++n) {
            if (keys::IsKeyPressed(GLFW_KEY_0 + n)) AddHotCueForKey(n);
        }
    }
    if (!io.KeyCtrl && !typing) {
        // The arrows move the grid by 1 ms, or 10 ms with Shift, and repeat while held. Alt
        // doesn't block them, unlike the cue keys.
        const float step = io.KeyShift ? 0.01f : 0.001f;
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_LeftArrow), true)) ShiftGrid(-step);
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_RightArrow), true)) ShiftGrid(step);
    }
    // Not guarded by the typing test, so Escape ends the BPM edit even while its field has the
    // keyboard.
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true)) bpmEditActive = false;
    // Both Enter keys count, without repeat, so holding one down adds the track only once.
    const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                       ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
    // Hover isn't enough here: the editor must have focus, so Enter pressed in another window
    // doesn't add the track just because the mouse rests on the waveform.
    if (enter && libraryHost && libraryMode && onAddToMix && focused && !io.WantTextInput && !bpmEditActive) {
        const MixTrack* t = ShownTrack();
        if (t != nullptr && !t->filepath.empty()) onAddToMix(t->filepath);
    }
}

}  // namespace qrtn
