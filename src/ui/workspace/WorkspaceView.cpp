// Time on the screen and back, moving the view, the ruler, the bar grid and the snapping rules.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/Locale.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "model/MixModel.h"
#include "ui/common/CursorRequest.h"
#include "ui/common/Keys.h"
#include "ui/common/UiText.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {
namespace {

// These two bounds apply to FitView alone; the wheel in HandleZoomScroll works out its own limits
// from the width and the mix length.
constexpr float kMinFitZoom = 0.0005f;
constexpr float kMaxFitZoom = 1000.0f;
// However the tempo and zoom stand, no frame draws more lines or ticks than this.
constexpr int kMaxGridLines = 4096;
// The bar counts offered by the popup in DrawStepPicker. NavStepBars falls back to 8, which is one
// of them, so the popup can still mark a current entry.
constexpr int kNavSteps[] = {1, 2, 4, 8, 16, 32, 64};

// ImU32 colours in ImGui's default packing hold alpha in the top byte, then blue, green and red:
// 0xff514137 is opaque with red 0x37, green 0x41 and blue 0x51.
constexpr ImU32 kGridLine = 0xff514137;
constexpr ImU32 kGridLineEighth = 0xff65554b;
constexpr ImU32 kRulerBackground = 0xff37291f;
constexpr ImU32 kRulerCorner = 0xff2e1e17;
constexpr ImU32 kRulerText = 0xfff6f4f3;
constexpr ImU32 kRulerTimeText = 0xffc8beb4;
constexpr ImU32 kMajorTick = 0xff7d6e64;
constexpr ImU32 kMinorTick = 0xff5a4b41;
constexpr ImU32 kLoopRulerBand = 0xaf1e2d6e;
constexpr ImU32 kLoopEdge = 0xff3c50a0;
constexpr ImU32 kLoopLabelBack = 0xeb0c1432;
constexpr ImU32 kLoopLabelText = 0xff78b4ff;

// ImGui reports an unavailable mouse as a huge negative position, so the mouse queries below ask
// this first and return -1 instead of testing that position.
bool MouseValid() { return ImGui::IsMousePosValid(&ImGui::GetIO().MousePos); }

}  // namespace

// ---- Pure helpers ----

void FormatInt(char* buffer, std::size_t size, const char* format, int value) {
    // snprintf returns the length the full text needs, even when it had to cut it. The size must
    // be at least 1, because a terminator is written in every case.
    const int n = std::snprintf(buffer, size, format, value);
    if (n < 0) {
        buffer[0] = '\0';
    } else if (static_cast<std::size_t>(n) >= size) {
        // The text did not fit, and snprintf may have cut it in the middle of a UTF-8 character.
        // It is formatted again in full, with one extra byte for the terminator, and then
        // shortened by CutUtf8 to at most size - 1 bytes.
        std::string whole(static_cast<std::size_t>(n) + 1, '\0');
        std::snprintf(whole.data(), whole.size(), format, value);
        whole.resize(static_cast<std::size_t>(n));
        const std::string cut = CutUtf8(std::move(whole), size - 1);
        std::copy(cut.begin(), cut.end(), buffer);
        buffer[cut.size()] = '\0';
    }
}


// Negative times show as 0:00. The hour field appears from 3600 seconds on: 3599 gives "59:59" and
// 3600 gives "1:00:00".
void FormatRulerTime(int seconds, char* buffer, std::size_t size) {
    const int s = std::max(0, seconds);
    if (s < 3600) {
        std::snprintf(buffer, size, "%d:%02d", s / 60, s % 60);
    } else {
        std::snprintf(buffer, size, "%d:%02d:%02d", s / 3600, (s / 60) % 60, s % 60);
    }
}

// Chooses the spacing of ticks and labels in whole bars and lists the marks that fall inside the
// width. Unusable input leaves an empty list with all spacings at 1, so the caller can draw the
// result without checking it.
void LayoutRuler(float bar, float phase, float zoomH, float scrollX, float width, RulerLayout& out) {
    out.marks.clear();
    out.minor = out.major = out.label = 1;
    out.minorTicks = out.barNumbers = false;
    // Pixels per bar. The negated comparisons below also reject NaN, which a plain "<= 0" would
    // let through.
    const float k = bar * zoomH;
    if (!std::isfinite(k) || !(k > 0.0f) || !std::isfinite(phase) || !std::isfinite(scrollX) || !(width > 0.0f)) return;
    // Each spacing starts from the one before and only doubles, so major ticks fall on minor ones
    // and labels on major ones. At 2 pixels per bar, minor stops at 4 bars (8 px), major at 16 (32
    // px) and label at 64 (128 px).
    int minor = 1;
    while (k < 6.0f && static_cast<float>(minor) * k < 6.0f && minor < 4096) minor *= 2;
    int major = minor;
    while (static_cast<float>(major) * k < 24.0f && major < 4096) major *= 2;
    int label = major;
    while (static_cast<float>(label) * k < 110.0f && label < 4096) label *= 2;
    out.minor = minor;
    out.major = major;
    out.label = label;
    out.minorTicks = k >= 1.5f;
    out.barNumbers = k >= 4.0f;
    // Without minor ticks the walk goes straight from major to major, so no mark is produced that
    // would not be drawn.
    const long long step = std::max(1, out.minorTicks ? minor : major);
    const double visibleEnd = static_cast<double>(scrollX) + static_cast<double>(width) / zoomH;
    const double first = std::floor((static_cast<double>(scrollX) - phase) / bar);
    const double last = std::ceil((visibleEnd - phase) / bar);
    // Converting a double outside the range of long long is undefined, so extreme positions stop
    // here, before the casts.
    if (!std::isfinite(first) || !std::isfinite(last) || std::fabs(first) > 1e15 || std::fabs(last) > 1e15) return;
    // Rounding down to a multiple of the step ties the marks to the grid phase and not to the left
    // edge, so they keep their bars while the view scrolls. floor also rounds the right way for
    // bars before the phase.
    long long u = step * static_cast<long long>(std::floor(first / static_cast<double>(step)));
    const long long end = static_cast<long long>(last);
    for (int n = 0; u <= end && n < kMaxGridLines; u += step, ++n) {
        const double time = phase + static_cast<double>(u) * bar;
        // The walk may start left of the view or before time zero; such steps are skipped but
        // still count towards kMaxGridLines.
        if (time < 0.0) continue;
        const double x = (time - scrollX) * zoomH;
        if (x < 0.0 || x >= width) continue;
        RulerMark mark;
        mark.bar = static_cast<int>(std::clamp<long long>(u, -2147483647LL, 2147483647LL));
        mark.time = static_cast<float>(time);
        mark.major = u % major == 0;
        // Bars before the grid phase have negative numbers. They may get a tick when their time is
        // not negative, but never a label.
        mark.labelled = u % label == 0 && u >= 0;
        out.marks.push_back(mark);
    }
}

// ---- View ----

float ImGuiWorkspace::BarLength() const { return model != nullptr ? model->GetBarDuration() : 0.0f; }

// zoomH is in pixels per second. Without a usable zoom the whole canvas counts as visible.
float ImGuiWorkspace::VisibleDuration(float timelineWidth) const {
    if (zoomH > 0.0f) return timelineWidth / zoomH;
    return model != nullptr ? model->GetCanvasDuration() : 0.0f;
}

// Leaves half a view of room after the mix. With a 600 s mix, a canvas no longer than 650 s and
// 100 s visible, the content is 650 s, so at the furthest scroll of 550 s the mix ends in the
// middle of the view.
float ImGuiWorkspace::GetContentDuration(float visible) const {
    if (model == nullptr) return 0.0f;
    return std::max(model->GetCanvasDuration(), model->GetMixTotalDuration() + visible * 0.5f);
}

void ImGuiWorkspace::ClampView(float timelineWidth) {
    // A view that is not a number never comes back: start from the default.
    if (!std::isfinite(zoomH)) zoomH = 50.0f;
    // Both repairs happen before the model check, so the view holds finite numbers even when there
    // is no model to clamp against.
    if (!std::isfinite(scrollX)) scrollX = 0.0f;
    if (model == nullptr) return;
    const float visible = VisibleDuration(timelineWidth);
    const float span = GetContentDuration(visible) - visible;
    // When the content fits in the view, or the span is not finite, the only position left is 0.
    const float maxScroll = std::isfinite(span) && span > 0.0f ? span : 0.0f;
    if (scrollX < 0.0f) scrollX = 0.0f;
    if (scrollX > maxScroll) scrollX = maxScroll;
}

// Changes nothing while the mix has no length. The width is what remains beside the header, or 800
// pixels when nothing remains.
void ImGuiWorkspace::FitView(float availWidth) {
    if (model == nullptr || !(model->GetMixTotalDuration() > 0.0f)) return;
    const float width = availWidth - kWorkspaceHeaderWidth > 0.0f ? availWidth - kWorkspaceHeaderWidth : 800.0f;
    const float zoom = width / model->GetCanvasDuration();
    // std::clamp hands NaN back unchanged, so it has to be caught here. An infinite zoom from a
    // canvas of zero length needs no check, since the clamp turns it into kMaxFitZoom.
    if (std::isnan(zoom)) return;
    zoomH = std::clamp(zoom, kMinFitZoom, kMaxFitZoom);
    scrollX = 0.0f;
}

// Clears userNavigated, which wheel zoom, panning and the scrollbar set. Without a canvas width it
// takes the space left in the current ImGui window.
void ImGuiWorkspace::ZoomToFit() {
    userNavigated = false;
    FitView(canvasSize.x > 0.0f ? canvasSize.x : ImGui::GetContentRegionAvail().x);
}

void ImGuiWorkspace::CenterOnTrack(int track) {
    if (model == nullptr || !model->IsTrackIndex(track) || !(zoomH > 0.0f)) return;
    const float a = canvasSize.x - kWorkspaceHeaderWidth;
    if (a <= 0.0f) return;
    const float middle = (model->GetTrack(track)->startTime + model->GetTrackScaledEnd(track)) / 2.0f;
    // The audition column is taken off before halving, so the track's middle lands in the centre
    // of the part left of it. With 1000 px, a 200 px column and 50 px per second, the view starts
    // 8 s before that middle. ClampView may then shift it for tracks near either end.
    scrollX = middle - (a - auditionColumnWidth) * 0.5f / zoomH;
    ClampView(a);
}

// Reads the setting again only when the settings' change counter differs from the one remembered,
// so it can be called while drawing. Stored values below 1 count as 8.
int ImGuiWorkspace::NavStepBars() {
    const int counter = Settings::GetChangeCounter();
    if (counter != navStepCounter_) {
        navStepCounter_ = counter;
        navStepBars_ = Settings::GetWorkspaceNavStepBars();
    }
    return navStepBars_ < 1 ? 8 : navStepBars_;
}

// Moves the playhead by the chosen number of bars and the view by the same distance, so the
// playhead keeps its place on screen unless the scroll stops at 0.
void ImGuiWorkspace::StepNavigation(int direction) {
    if (direction == 0 || model == nullptr) return;
    const float total = model->GetMixTotalDuration();
    if (!(total > 0.0f) || !std::isfinite(total)) return;
    const float step = static_cast<float>(NavStepBars()) * (direction < 1 ? -1.0f : 1.0f) * BarLength();
    const float from = std::isfinite(playheadTime) ? playheadTime : 0.0f;
    // The target is held between 0 and the end of the mix, and the scroll below uses the distance
    // really covered. From 10 s, a step back of 8 bars of 2 s ends at 0, and the view moves 10 s,
    // not 16.
    const float to = std::min(total, std::max(0.0f, from + step));
    if (!std::isfinite(to)) return;
    scrollX += to - from;
    if (scrollX < 0.0f) scrollX = 0.0f;
    playheadTime = to;
    // The playhead is already updated when the callback runs, so a handler that reads it sees the
    // new time.
    if (onSeek) onSeek(to);
}

// Returns -1 when the mouse is off the timeline. The track header counts as outside here, while
// GetDeckAtMouse accepts it.
float ImGuiWorkspace::GetTimeAtMouse() const {
    if (!(canvasSize.x > 0.0f) || !(canvasSize.y > 0.0f) || !MouseValid() || !(zoomH > 0.0f)) return -1.0f;
    const ImVec2 m = ImGui::GetIO().MousePos;
    if (m.x < canvasPos.x + kWorkspaceHeaderWidth || m.x > canvasPos.x + canvasSize.x || m.y < canvasPos.y ||
        m.y > canvasPos.y + canvasSize.y) {
        return -1.0f;
    }
    return ScreenXToTime(m.x);
}

int ImGuiWorkspace::GetDeckAtMouse() const {
    if (!(canvasSize.x > 0.0f) || !(canvasSize.y > 0.0f) || !MouseValid()) return -1;
    const ImVec2 m = ImGui::GetIO().MousePos;
    if (m.x < canvasPos.x || m.x > canvasPos.x + canvasSize.x || m.y < canvasPos.y || m.y > canvasPos.y + canvasSize.y) {
        return -1;
    }
    for (int d = 0; d < 4; ++d) {
        // The lower edge is exclusive, so where two decks touch, the shared line belongs to the
        // lower one and no point matches both. Points above, below or between the decks give -1.
        if (layout.deckTop[d] <= m.y && m.y < layout.deckTop[d] + layout.deckHeight[d]) return d;
    }
    return -1;
}

// Only the vertical position is tested, so the mouse may be at any x. The top of the lane's
// content gives 0.75, the middle 0.375 and the bottom 0; -1 means no value.
float ImGuiWorkspace::GetAutomationValueAtMouse(int deck) const {
    if (!(canvasSize.x > 0.0f) || !(canvasSize.y > 0.0f) || deck < 0 || deck > 3 || !MouseValid()) return -1.0f;
    const float top = layout.contentTop[deck];
    const float height = layout.contentHeight[deck];
    const float y = ImGui::GetIO().MousePos.y;
    if (!(height > 0.0f) || y < top || y > top + height) return -1.0f;
    return std::clamp(1.0f - (y - top) / height, 0.0f, 1.0f) * 0.75f;
}

int ImGuiWorkspace::GetTransitionAtMouse() const {
    if (!(canvasSize.x > 0.0f) || !(canvasSize.y > 0.0f) || !MouseValid()) return -1;
    return HitTestTransition(canvasPos, canvasSize, layout, ImGui::GetIO().MousePos);
}


// ---- Snapping ----

float ImGuiWorkspace::SnapTimeToMasterBar(float t) const {
    const float bar = BarLength();
    if (model == nullptr || !(bar > 0.0f)) return t;
    const float phase = model->GetMasterGridPhase();
    // Adding half a bar before floor rounds to the nearest line, and a tie goes to the later one.
    // With 2 s bars and phase 0.5, 3.6 gives floor(4.1 / 2) = 2 and so 4.5. A result below zero
    // becomes 0, which need not lie on the grid.
    return std::max(0.0f, std::floor((t - phase + bar / 2.0f) / bar) * bar + phase);
}

float ImGuiWorkspace::SnapTimeToMasterGrid(float t) const {
    // A bar is taken as four beats; the rounding is the same as for bars.
    const float beat = BarLength() / 4.0f;
    if (model == nullptr || !(beat > 0.0f)) return t;
    const float phase = model->GetMasterGridPhase();
    return std::max(0.0f, std::floor((t - phase + beat / 2.0f) / beat) * beat + phase);
}

// Snaps to the track's own beats, and falls back to the master grid when the track has no usable
// tempo or the time lies outside the track's extents.
float ImGuiWorkspace::SnapTimeToTrackGrid(double time, int track) const {
    const float t = static_cast<float>(time);
    if (model == nullptr || !model->IsTrackIndex(track)) return SnapTimeToMasterGrid(t);
    const MixTrack& mt = *model->GetTrack(track);
    const float bpm = mt.beatGrid.bpm;
    if (!mt.beatGrid.isAnalyzed || !(bpm > 0.0f) || !std::isfinite(bpm)) return SnapTimeToMasterGrid(t);
    const TrackExtents extents = model->GetTrackAutomationExtents(track);
    if (!extents.hasItems || !(extents.start <= extents.end) || t < extents.start || t > extents.end) return SnapTimeToMasterGrid(t);
    const float master = model->doc.masterBPM;
    const float ratio = master > 0.0f ? master / bpm : 1.0f;
    // Width on screen of one of the track's bars after it is stretched to the master tempo. Below
    // 40 pixels whole bars are the targets, otherwise beats: at 120 BPM on both sides, 10 px per
    // second gives 20 px and a 2 s step, 50 px per second gives 100 px and 0.5 s.
    const float barPx = (60.0f / bpm * 4.0f) / ratio * zoomH;
    const float step = barPx < 40.0f ? 4.0f * 60.0f / bpm : 60.0f / bpm;
    const float origin = mt.beatGrid.firstBeatTime + mt.beatGrid.gridOffset;
    // The step is a length in track seconds, so the rounding has to be done in track time and the
    // result converted back to the timeline.
    const float s = model->TimelineToTrackTimeNearest(track, t);
    const float beats = std::round((s - origin) / step);
    if (!std::isfinite(beats)) return SnapTimeToMasterGrid(t);
    return model->TrackTimeToTimelineNearest(track, origin + std::trunc(beats) * step);
}

float ImGuiWorkspace::SnapSeekTime(float t, int deck) const {
    if (model == nullptr || deck < 0) return SnapTimeToMasterGrid(t);
    const std::vector<TrackItem>& items = model->doc.items;
    const TrackItem* found = nullptr;
    // Searching from the back makes the later item in the list win where two items of a deck
    // overlap.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        const MixTrack* track = model->GetTrack(it->trackIndex);
        if (track == nullptr || track->deckIndex != deck) continue;
        if (it->startTime <= t && t <= it->startTime + it->length) {
            found = &*it;
            break;
        }
    }
    if (found == nullptr) return SnapTimeToMasterGrid(t);
    const MixTrack& track = *model->GetTrack(found->trackIndex);
    const TrackAnalysis& grid = track.beatGrid;
    if (grid.beats.empty() || !(grid.bpm > 0.0f)) return SnapTimeToMasterGrid(t);
    const double tt = model->ConvertTimelineToTrackTime(found->trackIndex, t);
    const std::int32_t beat = grid.NearestBeatIndex(static_cast<float>(tt));
    if (beat >= 0) {
        // Uses the times in the beat list, unlike SnapTimeToTrackGrid, which assumes even spacing
        // from the first beat.
        const double time = grid.gridOffset + grid.beats[static_cast<std::size_t>(beat)].time;
        if (time >= 0.0) {
            const float m =
                std::max(0.0f, static_cast<float>(model->ConvertTrackTimeToTimeline(found->trackIndex, time)));
            // The nearest beat may lie just outside the item, where this track is not playing; the
            // master grid decides then.
            if (found->startTime <= m && m <= found->startTime + found->length) return m;
        }
    }
    return SnapTimeToMasterGrid(t);
}

// ---- Wheel, pan, scrollbar ----

void ImGuiWorkspace::HandleZoomScroll(ImVec2 canvasPos_, ImVec2 canvasSize_, const DeckLayoutInfo& layout_) {
    const float v = ImGui::GetIO().MouseWheel;
    if (v == 0.0f || !std::isfinite(v)) return;
    if (model != nullptr && !keys::CtrlHeld() && !keys::ShiftHeld() && !keys::AltHeld()) {
        // Over stacked nodes the wheel picks which one a press takes.
        const std::vector<AutomationNodeCandidate> cluster = PickNearestCluster(
            CollectAutomationNodesAt(*model, layout_, View(), ImGui::GetIO().MousePos.x, ImGui::GetIO().MousePos.y,
                                     std::clamp(zoomH * 0.36f, 8.0f, 18.0f) + 3.0f),
            std::clamp(zoomH * 0.1f, 3.0f, 8.0f));
        if (cluster.size() > 1) {
            const auto count = static_cast<std::int32_t>(cluster.size());
            const std::int32_t dir = v > 0.0f ? -1 : 1;
            const std::uint64_t hash = CandidateListHash(cluster);
            // A different set of nodes under the mouse starts again at index 0. The step below
            // still applies, so the first notch down already selects index 1.
            if (!nodeStack.valid || nodeStack.count != count || nodeStack.hash != hash) {
                nodeStack.valid = true;
                nodeStack.hash = hash;
                nodeStack.count = count;
                nodeStack.index = 0;
                nodeStack.shownCount = count;
            }
            // The remainder of a negative number is negative in C++, so count is added before the
            // second one. From index 0 of 3, one step up gives -1, then 2.
            nodeStack.index = ((nodeStack.index + dir) % count + count) % count;
            nodeStack.shownIndex = nodeStack.index + 1;
            return;
        }
        // Over crossing lines and edges the wheel moves the crossing list's highlight.
        if (cluster.empty() && !mouseInSelectionBox) {
            const ImVec2 mouse = ImGui::GetIO().MousePos;
            int targets = 0;
            // Goes from the last track to the first and stops at the first one with a line hit, so
            // lines of earlier tracks do not count.
            for (std::int32_t t = static_cast<std::int32_t>(model->GetTrackCount()) - 1; t >= 0; --t) {
                bool any = false;
                for (int lane = 0; lane < 4; ++lane) {
                    CrossCandidate line;
                    line.segment = HitTestAutomationSegment(t, lane, canvasPos_.x, canvasSize_.x, layout_);
                    if (!line.segment.hit) continue;
                    any = true;
                    // The distance is squared: 12.25 stands for 3.5 pixels.
                    if (PointSegmentDistanceSq(mouse, line) <= 12.25f) ++targets;
                }
                if (any) break;
            }
            bool cutIn = false;
            bool atTrainEnd = false;
            // Transition parts and item edges count only when no cut handle is under the mouse.
            if (HitTestMixCutHandle(mouse, &cutIn, &atTrainEnd) < 0) {
                int part = 0;
                if (HitTestTransition(canvasPos_, canvasSize_, layout_, mouse, &part) >= 0 && (part == 1 || part == 2)) {
                    ++targets;
                }
                if (HitTestItemEdge(*model, layout_, View(), mouse.x, mouse.y, std::clamp(zoomH * 0.36f, 4.0f, 18.0f))
                        .itemId >= 0) {
                    ++targets;
                }
            }
            // A single target leaves nothing to choose between, so the wheel goes on to zoom.
            if (targets > 1) {
                wheelCycleDirection = v > 0.0f ? -1 : 1;
                return;
            }
        }
    }
    if (keys::ShiftHeld()) {
        StepNavigation(v > 0.0f ? 1 : -1);
        return;
    }
    if (!keys::AltHeld()) {
        const float m = ImGui::GetIO().MousePos.x;
        // The time under the mouse must be read before zoomH changes, since it is the point the
        // zoom holds in place.
        const float t0 = zoomH > 0.0f ? ScreenXToTime(m) : scrollX;
        const float width = std::max(100.0f, canvasSize_.x - kWorkspaceHeaderWidth);
        float factor = 1.15f;
        if (v < 0.0f) {
            // Zooming out takes larger steps the narrower the bars already are: about 1/1.3 from
            // 15 pixels per bar, 2/3 from 4 pixels, and one half below that or without a model.
            factor = 0.5f;
            if (model != nullptr) {
                const float barPx = BarLength() * zoomH;
                if (barPx >= 15.0f) {
                    factor = 0.7692308f;
                } else if (barPx >= 4.0f) {
                    factor = 0.6666667f;
                }
            }
        }
        const float total = model != nullptr ? model->GetMixTotalDuration() : 0.0f;
        // At the far end the width covers the mix plus 600 s, at the near end 3 s.
        const float minZoom = width / std::max(60.0f, total + 600.0f);
        const float maxZoom = width / 3.0f;
        const float newZoom = std::min(maxZoom, std::max(minZoom, zoomH * factor));
        if (!std::isfinite(newZoom) || !(newZoom > 0.0f)) return;
        // Solves for the scroll that puts t0 back under the mouse. With the mouse 500 px into the
        // timeline and t0 at 20 s, going from 50 to 57.5 px per second moves the scroll from 10 to
        // about 11.3 s.
        scrollX = t0 - (m - (canvasPos_.x + kWorkspaceHeaderWidth)) / newZoom;
        zoomH = newZoom;
        userNavigated = true;
        ClampView(width);
        return;
    }
    if (!(canvasSize_.x > 0.0f) || !(canvasSize_.y > 0.0f)) return;
    const ImVec2 m = ImGui::GetIO().MousePos;
    if (m.x < canvasPos_.x || m.x > canvasPos_.x + canvasSize_.x || m.y < canvasPos_.y ||
        m.y > canvasPos_.y + canvasSize_.y) {
        return;
    }
    for (int d = 0; d < 4; ++d) {
        if (layout_.deckTop[d] <= m.y && m.y < layout_.deckTop[d] + layout_.deckHeight[d]) {
            // Up only expands and down only collapses, so turning further in the same direction
            // does not flip the deck back.
            if ((v > 0.0f) != deckExpanded[d]) ToggleDeckExpanded(d);
            return;
        }
    }
}

void ImGuiWorkspace::HandleHorizontalWheel(ImVec2 canvasSize_) {
    const float wheel = ImGui::GetIO().MouseWheelH;
    if (wheel == 0.0f || !std::isfinite(wheel) || !(zoomH > 0.0f)) return;
    // One wheel unit is 100 pixels at any zoom, hence the division. Positive values move towards
    // earlier times.
    scrollX -= wheel * 100.0f / zoomH;
    userNavigated = true;
    ClampView(std::max(100.0f, canvasSize_.x - kWorkspaceHeaderWidth));
}

// The middle button pans at once. The right button serves two purposes: it pans after moving more
// than 5 pixels on either axis, and otherwise asks for the context menu on release.
void ImGuiWorkspace::HandlePan(ImVec2, ImVec2 canvasSize_) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Middle)) {
        panActive = true;
        panButton = 2;
        panStartMouse = mouse;
        panStartScroll = scrollX;
    }
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        rightPressPending = true;
        rightPressPos = panStartMouse = mouse;
        // Start values are taken at the press and not when the threshold is passed, so the view
        // catches up with those first pixels once the pan begins.
        panStartScroll = scrollX;
    }
    if (rightPressPending) {
        if (ImGui::IsMouseDown(ImGuiMouseButton_Right) &&
            (std::fabs(mouse.x - rightPressPos.x) > 5.0f || std::fabs(mouse.y - rightPressPos.y) > 5.0f)) {
            panActive = true;
            panButton = 1;
            rightPressPending = false;
        }
        if (rightPressPending && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
            rightPressPending = false;
            contextMenuPending = true;
            contextMenuPos = mouse;
            contextTrackId = -1;
            if (model != nullptr) {
                const int track = HitTestTrackAt(*model, layout, View(), mouse.x, mouse.y);
                if (track >= 0) {
                    contextTrackId = model->GetTrack(track)->trackId;
                    // A right click on a track that is already selected keeps the whole selection;
                    // on another track it replaces it.
                    if (!model->IsTrackSelected(track)) {
                        model->ClearSelection();
                        model->SelectTrack(track, false);
                    }
                }
            }
        }
    }
    if (panActive) {
        const int button = panButton == 2 ? ImGuiMouseButton_Middle : ImGuiMouseButton_Right;
        if (ImGui::IsMouseDown(button)) {
            RequestCursor(6, 30);
            // Computed from the start of the drag and not added up per frame. After being held at
            // an end by ClampView, the view is back in step with the mouse as soon as the mouse
            // returns.
            if (zoomH > 0.0f) scrollX = panStartScroll - (mouse.x - panStartMouse.x) / zoomH;
            userNavigated = true;
            ClampView(canvasSize_.x - kWorkspaceHeaderWidth);
        } else {
            panActive = false;
            panButton = -1;
        }
    }
}

// Returns true while the scrollbar owns the mouse, including the frame of the release. Hovering
// alone returns false, and a drag is dropped when the content comes to fit the view.
bool ImGuiWorkspace::HandleScrollbar(ImVec2 canvasPos_, ImVec2 canvasSize_) {
    if (model == nullptr) return false;
    const float w = canvasSize_.x - kWorkspaceHeaderWidth;
    const float visible = VisibleDuration(w);
    const float content = GetContentDuration(visible);
    if (!(visible < content) || !std::isfinite(content) || !std::isfinite(visible)) {
        scrollbarDrag.dragging = false;
        return false;
    }
    // The thumb is never narrower than 20 pixels, so scroll is mapped to the travel that remains
    // and not to the full width. With 1000 px, 100 s visible and 400 s of content, the thumb is
    // 250 px, the travel 750 px, and a 75 px drag scrolls 30 s.
    const float thumbW = std::max(20.0f, visible / content * w);
    const float travel = w - thumbW;
    const float maxScroll = content - visible;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (scrollbarDrag.dragging) {
        if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            scrollbarDrag.dragging = false;
            return true;
        }
        RequestCursor(4, 30);
        const float delta = travel > 0.0f ? (mouse.x - scrollbarDrag.startMouseX) * maxScroll / travel : 0.0f;
        scrollX = std::min(maxScroll, std::max(0.0f, scrollbarDrag.startScroll + delta));
        userNavigated = true;
        return true;
    }
    const float bottom = canvasPos_.y + canvasSize_.y;
    const float left = canvasPos_.x + kWorkspaceHeaderWidth;
    if (mouse.y < bottom - kWorkspaceBottomStrip || mouse.y > bottom || mouse.x < left || mouse.x > left + w) {
        return false;
    }
    const float thumbX = travel > 0.0f && maxScroll > 0.0f ? left + scrollX / maxScroll * travel : left;
    const bool overThumb = mouse.x >= thumbX && mouse.x <= thumbX + thumbW;
    if (overThumb) RequestCursor(4, 20);
    if (!ImGui::IsMouseClicked(ImGuiMouseButton_Left)) return false;
    if (!overThumb) {
        // A click beside the thumb centres it on the mouse, as far as the ends allow. In the
        // example above, a click at 500 px gives 375 px of travel and a scroll of 150 s.
        scrollX = travel > 0.0f ? std::min(travel, std::max(0.0f, mouse.x - left - thumbW * 0.5f)) * maxScroll / travel
                                : 0.0f;
    }
    // Taken after the jump, so the same press can go on as a drag from the new position.
    scrollbarDrag.startScroll = scrollX;
    scrollbarDrag.startMouseX = mouse.x;
    scrollbarDrag.dragging = true;
    userNavigated = true;
    return true;
}

// ---- Grid and ruler ----

void ImGuiWorkspace::DrawGrid(ImDrawList* drawList, ImVec2 origin, ImVec2 size, const DeckLayoutInfo& layout_) {
    if (model == nullptr) return;
    const float bar = BarLength();
    const float barPx = bar * zoomH;
    if (std::isfinite(barPx) && barPx > 0.0f && zoomH > 0.0f) {
        // Lines are thinned by doubling until they stand at least 20 pixels apart, up to 256 bars:
        // at 6 pixels per bar a line is drawn every 4 bars.
        int g = 1;
        while (barPx * static_cast<float>(g) < 20.0f && g < 256) g *= 2;
        const double phase = model->GetMasterGridPhase();
        const double spacing = static_cast<double>(g) * bar;
        const double end = static_cast<double>(scrollX) + size.x / zoomH;
        const double first = std::floor((scrollX - phase) / spacing);
        if (std::isfinite(first) && std::fabs(first) < 1e15) {
            long long k = static_cast<long long>(first);
            for (int n = 0; n < kMaxGridLines; ++n, ++k) {
                const double time = phase + static_cast<double>(k) * spacing;
                if (time > end) break;
                const float x = TimeToScreenX(static_cast<float>(time));
                if (x < origin.x || x > origin.x + size.x) continue;
                const long long barNumber = std::llround((time - phase) / bar);
                // Bars are counted from the grid phase. Once the spacing reaches 8 bars, every
                // line drawn has the eighth-bar colour.
                const ImU32 colour = barNumber % 8 == 0 ? kGridLineEighth : kGridLine;
                drawList->AddLine(ImVec2(x, origin.y), ImVec2(x, origin.y + size.y), colour, 1.0f);
            }
        }
    }
    // Three separators for four decks. They are drawn even when the tempo or zoom gives no bar
    // lines.
    for (int d = 0; d < 3; ++d) {
        const float y = std::floor(layout_.deckTop[d] + layout_.deckHeight[d]);
        drawList->AddLine(ImVec2(origin.x, y), ImVec2(origin.x + size.x, y), kGridLine, 1.0f);
    }
}

void ImGuiWorkspace::DrawRuler(ImDrawList* drawList, ImVec2 pos, ImVec2 size) {
    const float right = pos.x + size.x;
    const float bottom = pos.y + kWorkspaceRulerHeight;
    drawList->AddRectFilled(ImVec2(pos.x + kWorkspaceHeaderWidth, pos.y), ImVec2(right, bottom), kRulerBackground);
    drawList->AddRectFilled(pos, ImVec2(pos.x + kWorkspaceHeaderWidth, bottom), kRulerCorner);

    char text[48];
    FormatInt(text, sizeof(text), Tr("workspace.step_bars_fmt"), NavStepBars());
    ImFont* font = ImGui::GetFont();
    const float fontSize = ImGui::GetFontSize();
    float chosen = fontSize;
    float textWidth = font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, text).x;
    if (textWidth > 92.0f) {
        // A label wider than 92 pixels is scaled down to fit: one of 184 pixels is drawn at half
        // size. It is measured again because the centring below needs the real width.
        chosen = fontSize * 92.0f / textWidth;
        textWidth = font->CalcTextSizeA(chosen, FLT_MAX, 0.0f, text).x;
    }
    // Centres the letters and not the text box: they are taken to fill the lower 65 percent of the
    // ascent, so the top 35 percent is subtracted from the position.
    const float a = chosen / fontSize * font->Ascent;
    UiDrawListText(drawList,
                   ImVec2(pos.x + (kWorkspaceHeaderWidth - textWidth) / 2.0f,
                          pos.y + (kWorkspaceRulerHeight - 0.65f * a) / 2.0f - 0.35f * a),
                   kRulerText, text, font, chosen);
    // Comes before the model check, so the step can be chosen with no mix loaded.
    DrawStepPicker(pos);

    drawList->AddLine(ImVec2(pos.x + kWorkspaceHeaderWidth, pos.y + 39.0f), ImVec2(right, pos.y + 39.0f), kGridLine,
                      1.0f);
    if (model == nullptr) return;
    const float bar = BarLength();
    const float width = size.x - kWorkspaceHeaderWidth;
    LayoutRuler(bar, model->GetMasterGridPhase(), zoomH, scrollX, width, ruler_);
    char label[32];
    for (const RulerMark& mark : ruler_.marks) {
        const float x = std::floor(TimeToScreenX(mark.time));
        if (mark.major) {
            drawList->AddLine(ImVec2(x, bottom - 1.0f), ImVec2(x, bottom - 19.0f), kMajorTick, 1.0f);
        } else if (ruler_.minorTicks) {
            drawList->AddLine(ImVec2(x, bottom - 1.0f), ImVec2(x, bottom - 11.0f), kMinorTick, 1.0f);
        }
        if (!mark.labelled) continue;
        // The cap keeps the conversion to int in range for very large times.
        FormatRulerTime(static_cast<int>(std::min(mark.time, 2.0e9f)), label, sizeof(label));
        const float timeY = ruler_.barNumbers ? pos.y + 2.0f : pos.y + 6.0f;
        UiDrawListText(drawList, ImVec2(x + 3.0f, timeY), kRulerTimeText, label);
        if (ruler_.barNumbers) {
            std::snprintf(label, sizeof(label), "%d", mark.bar);
            const float y = pos.y + fontSize - 1.0f;
            // The number takes the height left below the time row, between 8 pixels and the normal
            // font size. The bar at the grid phase is numbered 0.
            const float numberSize = std::min(fontSize, std::max(8.0f, bottom - 2.0f - y));
            UiDrawListText(drawList, ImVec2(x + 3.0f, y), kRulerText, label, font, numberSize);
        }
    }
}

void ImGuiWorkspace::DrawStepPicker(ImVec2 pos) {
    // The button is laid over the corner already drawn. Restoring the cursor afterwards keeps it
    // from shifting the layout of later widgets.
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(pos);
    if (ImGui::InvisibleButton("##stepPicker", ImVec2(kWorkspaceHeaderWidth, kWorkspaceRulerHeight))) {
        ImGui::OpenPopup("##stepPickerPopup");
    }
    ImGui::SetCursorScreenPos(cursor);
    if (!ImGui::BeginPopup("##stepPickerPopup")) return;
    const int current = NavStepBars();
    char text[48];
    for (int bars : kNavSteps) {
        FormatInt(text, sizeof(text), Tr("workspace.bars_caps_fmt"), bars);
        ImGui::PushID(bars);
        // The choice goes only to Settings; NavStepBars picks it up when it sees a new change
        // counter.
        if (UiMenuItem(text, true, bars == current)) Settings::SetWorkspaceNavStepBars(bars);
        ImGui::PopID();
    }
    ImGui::EndPopup();
}

void ImGuiWorkspace::DrawLoopRegionRuler(ImDrawList* drawList, ImVec2 pos, ImVec2 size) {
    if (model == nullptr || !model->loopEnabled) return;
    const float xs = TimeToScreenX(model->loopStart);
    const float xe = TimeToScreenX(model->loopEnd);
    const float left = pos.x + kWorkspaceHeaderWidth;
    const float right = pos.x + size.x;
    if (!(xe > xs) || !(xe > left) || !(xs < right)) return;
    // The band is cut to the visible timeline, so an edge line can stand at the border of the view
    // while the loop itself runs on beyond it.
    const float bandL = std::max(xs, left);
    const float bandR = std::min(xe, right);
    drawList->AddRectFilled(ImVec2(bandL, pos.y), ImVec2(bandR, pos.y + kWorkspaceRulerHeight), kLoopRulerBand);
    drawList->AddLine(ImVec2(bandL, pos.y + 2.0f), ImVec2(bandL, pos.y + 38.0f), kLoopEdge, 2.0f);
    drawList->AddLine(ImVec2(bandR - 1.0f, pos.y + 2.0f), ImVec2(bandR - 1.0f, pos.y + 38.0f), kLoopEdge, 2.0f);
    const float barDuration = model->GetBarDuration();
    if (!(barDuration > 0.0001f) || bandR - bandL < 70.0f) return;
    const float bars = (model->loopEnd - model->loopStart) / barDuration;
    // Written as a negated range so that NaN also leaves without a label; the upper bound keeps
    // the number short and safe to convert to int.
    if (!(bars >= 0.5f && bars < 1000000.0f)) return;
    char label[32];
    const float nearest = std::round(bars);
    // Lengths within 0.08 of a whole bar show as whole: 7.95 reads "8", while 7.9 reads "7.9".
    if (std::fabs(nearest - bars) <= 0.08f && nearest > 0.0f) {
        std::snprintf(label, sizeof(label), "%d", static_cast<int>(nearest));
    } else {
        std::snprintf(label, sizeof(label), "%.1f", static_cast<double>(bars));
    }
    const ImVec2 textSize = ImGui::CalcTextSize(label);
    // Centred on the whole loop and not on its visible part, so the label can reach past the band
    // or lie outside it; the clip rectangle cuts it there.
    const float labelX = (xs + xe) / 2.0f - textSize.x / 2.0f;
    const ImVec4 clip(bandL, pos.y, bandR, pos.y + kWorkspaceRulerHeight);
    drawList->PushClipRect(ImVec2(clip.x, clip.y), ImVec2(clip.z, clip.w), true);
    drawList->AddRectFilled(ImVec2(labelX - 6.0f, pos.y + 1.0f), ImVec2(labelX + textSize.x + 6.0f, pos.y + 39.0f),
                            kLoopLabelBack);
    UiDrawListText(drawList, ImVec2(labelX, pos.y + 20.0f - textSize.y / 2.0f), kLoopLabelText, label, nullptr, 0.0f,
                   &clip);
    drawList->PopClipRect();
}

}  // namespace qrtn
