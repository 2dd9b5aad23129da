// Transitions on the timeline: their header strips with lock icon, label and key chips over a
// dashed outline, the hit test the other gestures use, the moves and edge drags of a
// transition, its context menu, the drag of a mix-cut line, and the lock-at-cursor hotkey.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <utility>

#include "audio/engine/AppPlaybackCoordinator.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "model/MixModel.h"
#include "model/MusicalKey.h"
#include "model/TransitionRecords.h"
#include "ui/common/CursorRequest.h"
#include "ui/common/KeyDisplay.h"
#include "ui/common/Keys.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {
namespace {

// Height of the header strip in pixels. The drawing, the hit test and the lock click all use it,
// so the strip reacts exactly where it is seen.
constexpr float kStrip = 18.0f;
// Pixels on either side of a transition's start or end within which a press takes hold of that
// edge.
constexpr float kEdgeGrab = 8.0f;
constexpr float kCutGrab = 5.0f;
// Below this width DrawTransitionHeaders draws no lock icon and HandleTransitionLockClick ignores
// the strip. Both must use the same limit, or an icon that is not there could be clicked.
constexpr float kIconMinWidth = 30.0f;
constexpr float kLabelMinWidth = 80.0f;
// Width of the whole chip, shared equally by the two keys.
constexpr float kChipWidth = 48.0f;

// The decks of a transition's two tracks as (upper, lower); false when either index or deck
// is unusable.
bool PairDecks(const MixModel& model, const MixTransition& t, int& upper, int& lower) {
    const MixTrack* a = model.GetTrack(t.fromIndex);
    const MixTrack* b = model.GetTrack(t.toIndex);
    if (a == nullptr || b == nullptr) return false;
    // The results index the lanes' tops and heights, so a deck outside 0 to 3 is refused here
    // before the callers use it.
    if (a->deckIndex < 0 || a->deckIndex > 3 || b->deckIndex < 0 || b->deckIndex > 3) return false;
    // Ordered by position and not by direction, so the outline runs downwards whichever deck the
    // transition starts on.
    upper = std::min(a->deckIndex, b->deckIndex);
    lower = std::max(a->deckIndex, b->deckIndex);
    return true;
}

// Replaces the alpha byte and keeps the colour. The value is clamped first, because converting a
// negative or too large float would not be defined; fractions are cut off, so 126.5 becomes 126.
ImU32 WithAlpha(ImU32 rgb, float alpha) {
    return (rgb & 0x00ffffffu) | (static_cast<ImU32>(std::clamp(alpha, 0.0f, 255.0f)) << 24);
}

// The y at which text of a size sits centred in a band, by its cap height.
float CapCentredY(float top, float height, float size) {
    const ImFont* font = ImGui::GetFont();
    // Scales the font's ascent to the wanted size. In a band of 18 with a scaled ascent of 12 the
    // text starts 0.9 px below the top: (18 - 7.8) / 2 - 4.2.
    const float a = font != nullptr && ImGui::GetFontSize() > 0.0f ? size / ImGui::GetFontSize() * font->Ascent : size;
    return top + (height - 0.65f * a) / 2.0f - 0.35f * a;
}

float TextWidth(std::string_view text, float size) {
    const ImFont* font = ImGui::GetFont();
    if (font == nullptr) return 0.0f;
    // The end pointer is passed because a string_view need not end in a zero byte.
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

// Whether a track with a file and an analysis lies before (step -1) or after (step 1) index.
bool AnalysedTrackBeyond(const MixModel& model, std::int32_t index, int step) {
    // Walks past tracks without a file or an analysis until one qualifies or the index leaves the
    // list. It may therefore find a track further away than the direct neighbour.
    for (std::int32_t k = index + step; model.IsTrackIndex(k); k += step) {
        const MixTrack* t = model.GetTrack(k);
        if (t->analyzed && !t->filepath.empty()) return true;
    }
    return false;
}

}  // namespace

// ---- Drawing ----

namespace {

// The stamp of one whole dash in this look and direction, recorded on first use.
DashStamp* FindDashStamp(ImDrawList* drawList, DashStamps& stamps, bool vertical, ImU32 colour, float thickness,
                         float dash) {
    // Compares everything the library uses to shape a dash: atlas coordinates, flags, texture,
    // direction, size and colour. A rebuilt font atlas or another line setting so leads to a new
    // stamp. The pointer holds until the next call, which may grow the list or overwrite the
    // entry.
    const ImDrawListSharedData* shared = drawList->_Data;
    const ImVec2 uvWhite = shared->TexUvWhitePixel;
    const ImVec4 uvLine = shared->TexUvLines != nullptr ? shared->TexUvLines[1] : ImVec4();
    const ImTextureID texture = drawList->_CmdHeader.TextureId;
    for (DashStamp& k : stamps.stamps) {
        if (k.shared == shared && k.flags == drawList->Flags && k.texture == texture && k.uvWhite.x == uvWhite.x &&
            k.uvWhite.y == uvWhite.y && k.uvLine.x == uvLine.x && k.uvLine.y == uvLine.y && k.uvLine.z == uvLine.z &&
            k.uvLine.w == uvLine.w && k.vertical == vertical && k.thickness == thickness && k.dash == dash &&
            k.colour == colour) {
            return &k;
        }
    }
    constexpr std::size_t kStamps = 8;
    if (stamps.stamps.size() < kStamps) stamps.stamps.emplace_back();
    // The list fills up to eight stamps and then replaces them in turn, oldest first. More than
    // eight looks in steady use would record stamps over and over.
    DashStamp& k = stamps.stamps[stamps.next % stamps.stamps.size()];
    stamps.next = (stamps.next + 1) % kStamps;
    k.shared = shared;
    k.flags = drawList->Flags;
    k.texture = texture;
    k.uvWhite = uvWhite;
    k.uvLine = uvLine;
    k.vertical = vertical;
    k.thickness = thickness;
    k.dash = dash;
    k.colour = colour;
    ImDrawList scratch(const_cast<ImDrawListSharedData*>(shared));
    scratch._ResetForNewFrame();
    // Set after the reset, which puts the shared default flags back and would undo an earlier
    // assignment.
    scratch.Flags = drawList->Flags;
    scratch.PushClipRectFullScreen();
    scratch.PushTextureID(texture);
    // The dash starts at (0, 0), so adding the start point of a real dash moves it into place. The
    // indices count from 0 for the same reason, as StampCopies needs.
    scratch.AddLine(ImVec2(0.0f, 0.0f), vertical ? ImVec2(0.0f, dash) : ImVec2(dash, 0.0f), colour, thickness);
    k.vertices.assign(scratch.VtxBuffer.begin(), scratch.VtxBuffer.end());
    k.indices.assign(scratch.IdxBuffer.begin(), scratch.IdxBuffer.end());
    return &k;
}

}  // namespace

// Draws the dashes that can touch the clip rectangle and returns how many. Whole dashes of a line
// running right or down are copied from a stamp when a stamp store is given; cut or slanted ones
// go through AddLine. Points that coincide, or a dash that is not positive, draw nothing.
int DrawDashedLine(ImDrawList* drawList, ImVec2 p0, ImVec2 p1, ImU32 colour, float thickness, float dash, float gap,
                   DashStamps* stamps) {
    if (drawList == nullptr || !(dash > 0.0f) || !std::isfinite(dash)) return 0;
    const float dx = p1.x - p0.x;
    const float dy = p1.y - p0.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    if (!(length > 0.0f) || !std::isfinite(length)) return 0;
    // A negative or non-finite gap counts as 0, so the step is at least one dash and the divisions
    // below are by a positive number.
    const float step = dash + std::max(0.0f, std::isfinite(gap) ? gap : 0.0f);
    // The stretch of the segment that can touch the clip rectangle (grown by the thickness), so
    // that a long line zoomed far in costs only the dashes on screen.
    const ImVec2 clipMin = drawList->GetClipRectMin();
    const ImVec2 clipMax = drawList->GetClipRectMax();
    const float pad = thickness + 1.0f;
    float u0 = 0.0f;
    float u1 = 1.0f;
    const float delta[2] = {dx, dy};
    const float start[2] = {p0.x, p0.y};
    const float lo[2] = {clipMin.x - pad, clipMin.y - pad};
    const float hi[2] = {clipMax.x + pad, clipMax.y + pad};
    // Cuts the segment to the rectangle one axis at a time, as shares u0 to u1 of its length. A
    // level line from 0 to 1000 against a padded range of 398 to 602 leaves 0.398 to 0.602; with a
    // step of 6 only dashes 66 to 101 are then tried.
    for (int axis = 0; axis < 2; ++axis) {
        // A line parallel to this side never crosses it. It lies wholly outside or sets no limit,
        // and the division by zero is avoided.
        if (delta[axis] == 0.0f) {
            if (start[axis] < lo[axis] || start[axis] > hi[axis]) return 0;
            continue;
        }
        float a = (lo[axis] - start[axis]) / delta[axis];
        float b = (hi[axis] - start[axis]) / delta[axis];
        // For a line running left or up the far side comes first, so the two shares trade places.
        if (a > b) std::swap(a, b);
        u0 = std::max(u0, a);
        u1 = std::min(u1, b);
    }
    if (u0 > u1) return 0;
    constexpr double kMaxDashes = 1048576.0;
    const double first = std::max(0.0, std::floor(static_cast<double>(u0) * length / step));
    // The end is the smallest of the visible end, a fixed limit on the dash number and the line's
    // own end.
    const double last = std::min({std::ceil(static_cast<double>(u1) * length / step), kMaxDashes - 1.0,
                                  std::ceil(static_cast<double>(length) / step)});
    // Lines down or to the right, the ones outlines draw, copy a stamped dash.
    DashStamp* stamp = stamps != nullptr && ((dx == 0.0f && dy > 0.0f) || (dx > 0.0f && dy == 0.0f))
                           ? FindDashStamp(drawList, *stamps, dx == 0.0f, colour, thickness, dash)
                           : nullptr;
    // The whole dashes gather in a run, copied at once before any other primitive.
    ImVec2* run = nullptr;
    int runSize = 0;
    if (stamp != nullptr) {
        // Sized once for the line: filled by index, the loop calls nothing per dash.
        const auto most = static_cast<std::size_t>(std::max(0.0, last - first + 1.0));
        // The buffer only grows and is used again by later lines. The loop below makes at most
        // last - first + 1 steps and writes one entry or none in each, so it stays within this
        // size.
        if (stamps->run.size() < most) stamps->run.resize(most);
        run = stamps->run.data();
    }
    // Must run before an AddLine and once after the loop. Otherwise waiting dashes would come out
    // of order or be lost.
    const auto flush = [&] {
        if (runSize == 0) return;
        StampCopies(drawList, stamp->vertices, stamp->indices, run, runSize);
        runSize = 0;
    };
    // One division per line, not two per dash: the shares differ from the quotients by a
    // rounding of the double at most.
    const double perLength = 1.0 / static_cast<double>(length);
    int drawn = 0;
    for (double k = first; k <= last; k += 1.0) {
        const double s0 = k * step;
        if (s0 >= length) break;
        // The last dash is cut at the end of the line. With dash 4 and gap 2, a line of 98 has its
        // last dash from 96 to 98, while one of 100 has a whole dash there.
        const double s1 = std::min(static_cast<double>(length), s0 + dash);
        const float a = static_cast<float>(s0 * perLength);
        const float b = static_cast<float>(s1 * perLength);
        const ImVec2 q0(p0.x + dx * a, p0.y + dy * a);
        const ImVec2 q1(p0.x + dx * b, p0.y + dy * b);
        if (std::max(q0.x, q1.x) < lo[0] || std::min(q0.x, q1.x) > hi[0] || std::max(q0.y, q1.y) < lo[1] ||
            std::min(q0.y, q1.y) > hi[1]) {
            continue;
        }
        // A cut dash cannot use the stamp, which has the full length.
        if (stamp != nullptr && s0 + static_cast<double>(dash) <= static_cast<double>(length)) {
            // The same vertices AddLine would emit for a whole dash, moved to it.
            run[runSize++] = q0;
        } else {
            flush();
            drawList->AddLine(q0, q1, colour, thickness);
        }
        ++drawn;
    }
    flush();
    return drawn;
}

// Draws the straight sides dashed and the corners as solid arcs. The sides run right and down, the
// two directions DrawDashedLine can copy from a stamp, and opposite sides start level so that
// their dashes line up.
void DrawDashedRoundRect(ImDrawList* drawList, ImVec2 min, ImVec2 max, float cornerRadius, ImU32 colour,
                         float thickness, float dash, float gap, DashStamps* sides) {
    if (drawList == nullptr || !(min.x < max.x) || !(min.y < max.y)) return;
    // The radius is at most half the shorter side, so the arcs of neighbouring corners meet but do
    // not cross.
    const float r = std::min({(max.y - min.y) / 2.0f, (max.x - min.x) / 2.0f, std::max(0.0f, cornerRadius)});
    // A straight part of half a pixel or less is left out, as the arcs already meet there.
    if (max.x - min.x - 2.0f * r > 0.5f) {
        DrawDashedLine(drawList, ImVec2(min.x + r, min.y), ImVec2(max.x - r, min.y), colour, thickness, dash, gap, sides);
        DrawDashedLine(drawList, ImVec2(min.x + r, max.y), ImVec2(max.x - r, max.y), colour, thickness, dash, gap, sides);
    }
    if (max.y - min.y - 2.0f * r > 0.5f) {
        DrawDashedLine(drawList, ImVec2(min.x, min.y + r), ImVec2(min.x, max.y - r), colour, thickness, dash, gap, sides);
        DrawDashedLine(drawList, ImVec2(max.x, min.y + r), ImVec2(max.x, max.y - r), colour, thickness, dash, gap, sides);
    }
    if (!(r > 0.0f)) return;
    constexpr float pi = std::numbers::pi_v<float>;
    // Screen y grows downwards, so angles turn clockwise: the top left arc runs from pi to 1.5 pi,
    // and the bottom right one from 0 to 0.5 pi.
    const struct {
        ImVec2 centre;
        float a0;
    } corners[4] = {{ImVec2(min.x + r, min.y + r), pi},
                    {ImVec2(max.x - r, min.y + r), 1.5f * pi},
                    {ImVec2(max.x - r, max.y - r), 0.0f},
                    {ImVec2(min.x + r, max.y - r), 0.5f * pi}};
    for (const auto& c : corners) {
        drawList->PathArcTo(c.centre, r, c.a0, c.a0 + 0.5f * pi);
        drawList->PathStroke(colour, 0, thickness);
    }
}

// Draws two keys side by side, each half filled in its key's colour, with a divider and a frame
// around both. Without a draw list it uses the current window's.
void DrawKeyPairChip(ImDrawList* drawList, std::string_view fromKey, std::string_view toKey, ImVec2 pos, ImVec2 size,
                     float alpha, float cornerRadius) {
    ImDrawList* list = drawList != nullptr ? drawList : ImGui::GetWindowDrawList();
    const float w = size.x;
    const float h = size.y;
    const float mid = pos.x + w / 2.0f;
    const auto fill = [alpha](std::string_view key) {
        const ImU32 c = GetKeyColor(key);
        // Scales the alpha the key colour already has, so a colour that is partly transparent
        // stays so at full strength.
        return WithAlpha(c, static_cast<float>(c >> 24) * alpha);
    };
    list->AddRectFilled(pos, ImVec2(mid, pos.y + h), fill(fromKey), cornerRadius, ImDrawFlags_RoundCornersLeft);
    list->AddRectFilled(ImVec2(mid, pos.y), ImVec2(pos.x + w, pos.y + h), fill(toKey), cornerRadius,
                        ImDrawFlags_RoundCornersRight);
    const ImU32 line = WithAlpha(0xb4b4b4u, 230.0f * alpha);
    const float thickness = ScaleUiAtLeastOne(1.0f);
    list->AddLine(ImVec2(mid, pos.y + 1.0f), ImVec2(mid, pos.y + h - 1.0f), line, thickness);
    list->AddRect(pos, ImVec2(pos.x + w, pos.y + h), line, cornerRadius, 0, thickness);
    const ImU32 text = WithAlpha(0xffffffu, 255.0f * alpha);
    for (int half = 0; half < 2; ++half) {
        const std::string_view key = half == 0 ? fromKey : toKey;
        std::int32_t number = 0;
        bool minor = false;
        // A key that cannot be read leaves its half coloured but without text.
        if (!ParseCamelotKey(key, number, minor)) continue;
        const std::string shown = FormatKeyForDisplay(key);
        const float halfWidth = w / 2.0f;
        // In a chip of 48 px each half has 24 px, so the text is fitted into 21. The clip
        // rectangle below keeps whatever still runs over out of the other half.
        const float fontSize = FitFontSize(shown, halfWidth - 3.0f);
        const float left = pos.x + halfWidth * static_cast<float>(half);
        const float tw = TextWidth(shown, fontSize);
        const ImVec4 clip(left, pos.y, left + halfWidth, pos.y + h);
        UiDrawListText(list, ImVec2(left + (halfWidth - tw) / 2.0f, CapCentredY(pos.y, h, fontSize)), text, shown,
                       nullptr, fontSize, &clip);
    }
}

// With onlyIndex below 0 it draws every visible transition with its dashed outline and records the
// lock rectangles. With an index it draws that one header again, without outline or rectangle. The
// deferred flag changes which of label and chips gives way when space is short.
void ImGuiWorkspace::DrawTransitionHeaders(ImDrawList* drawList, ImVec2 origin, ImVec2 size,
                                           const DeckLayoutInfo& lanes, bool deferred, int onlyIndex) {
    if (model == nullptr || drawList == nullptr) return;
    const MixModel& m = *model;
    const std::vector<MixTransition>& list = m.GetTransitions();
    const std::pair<std::int32_t, std::int32_t> pair = m.GetAuditionPairIndices();
    const std::int32_t pairLeft = pair.first;
    const std::int32_t pairRight = pair.second;
    const bool pairCounts = m.IsAuditionActive() && pairLeft >= 0 && pairRight >= 0;
    const auto inPair = [&](std::int32_t index) {
        const MixTrack* t = m.GetTrack(index);
        return index == pairLeft || index == pairRight || (t != nullptr && m.IsAuditionPreviewTrack(t->trackId));
    };
    const float fontSize = std::min(15.0f, ImGui::GetFontSize());
    const float chipHeight = std::min(16.0f, fontSize + 1.0f);
    const bool full = onlyIndex < 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!full && static_cast<int>(i) != onlyIndex) continue;
        const MixTransition& t = list[i];
        int upper = 0;
        int lower = 0;
        if (!PairDecks(m, t, upper, lower) || !(t.endTime > t.startTime)) continue;
        const float sx = TimeToScreenX(t.startTime);
        const float ex = TimeToScreenX(t.endTime);
        if (ex < origin.x || sx > origin.x + size.x) continue;
        const float top = lanes.deckTop[upper];
        const float bottom = lanes.deckTop[lower] + lanes.deckHeight[lower];
        // While a pair is auditioned, a transition stays bright only if both of its tracks belong
        // to the pair or are preview tracks.
        const bool dimmed = pairCounts && !(inPair(t.fromIndex) && inPair(t.toIndex));
        const bool selected = m.selectedTransition == static_cast<std::int32_t>(i);
        ImU32 fill = 0xff1e4678;
        ImU32 border = 0xff285f96;
        // The order sets which state shows: dimmed hides locked, and locked hides selected.
        if (dimmed) {
            fill = 0xff282828;
            border = 0xff3c3c3c;
        } else if (t.isLocked) {
            fill = 0xff1e1e64;
            border = 0xff3232b4;
        } else if (selected) {
            fill = 0xff2878d2;
            border = 0xff3ca5ff;
        }
        // Shared by the narrow and the wide case. It must draw from nothing but values that are in
        // the key below, because a kept drawing is repeated without running it.
        const auto outlineAndStrip = [&] {
            if (full) {
                DrawDashedRoundRect(drawList, ImVec2(sx - 1.0f, top - 1.0f), ImVec2(ex + 1.0f, bottom + 1.0f), 8.0f,
                                    border, 1.0f, 4.0f, 2.0f, &transitionSides_);
            }
            drawList->AddRectFilled(ImVec2(sx, top), ImVec2(ex, top + kStrip), fill, 8.0f, ImDrawFlags_RoundCornersTop);
            drawList->AddRect(ImVec2(sx, top), ImVec2(ex, top + kStrip), border, 8.0f, ImDrawFlags_RoundCornersTop,
                              1.0f);
        };
        const float width = ex - sx;
        // Narrower than the lock icon, the strip shows nothing inside: zoomed out, most are, and
        // a steady frame copies what the last one drew of them.
        if (width < kIconMinWidth) {
            if (!full) {
                outlineAndStrip();
                continue;
            }
            // Sized for the whole list before one entry is used, so every index has its own kept
            // drawing.
            if (transitionDraws_.size() < list.size()) transitionDraws_.resize(list.size());
            // Position, extent and both colours are all that a narrow strip depends on. Something
            // new in its look must join the key, or a stale drawing would stay on screen.
            const TransitionDrawKey key{sx, ex, top, bottom, fill, border};
            transitionDraws_[i].Draw(drawList, FrameLook(drawList), key, [&] {
                outlineAndStrip();
                return true;
            });
            continue;
        }
        outlineAndStrip();
        char label[160];
        std::snprintf(label, sizeof(label), Tr("transition.header_nokey_fmt"), static_cast<int>(i) + 1,
                      static_cast<int>(t.lengthBars));
        // Label, icon and chips are cut at the strip's edges. No path may leave the loop body
        // before the matching pop further down.
        drawList->PushClipRect(ImVec2(sx, top), ImVec2(ex, top + kStrip), true);
        const ImU32 icon = dimmed ? 0xff464646 : t.isLocked ? 0xffb4b4ff : 0xffb4ffb4;
        drawList->AddRectFilled(ImVec2(sx + 8.0f, top + 6.5f), ImVec2(sx + 17.0f, top + 13.5f), icon, 1.5f);
        // An open lock has its bow 2.5 px higher. The extra line below joins the bow's left end,
        // 9.5 px from the start, to the body.
        const float shackleY = t.isLocked ? top + 6.5f : top + 4.0f;
        drawList->PathArcTo(ImVec2(sx + 12.5f, shackleY), 3.0f, std::numbers::pi_v<float>,
                            2.0f * std::numbers::pi_v<float>, 10);
        drawList->PathStroke(icon, 0, 1.6f);
        if (!t.isLocked)
            drawList->AddLine(ImVec2(sx + 9.5f, top + 4.0f), ImVec2(sx + 9.5f, top + 6.5f), icon, 1.6f);
        // Recorded in the full pass only, so drawing one header again does not add its rectangle a
        // second time.
        if (full) headerLockRects.push_back({sx, sx + 28.0f, top, top + kStrip});
        const ImU32 textColour = dimmed ? 0xff505050 : 0xffffffff;
        const float textY = CapCentredY(top, kStrip, fontSize);
        const float chipAlpha = dimmed || t.isLocked ? 0.55f : 1.0f;
        // L is where the label may start, R the inner right edge and P the chip's left side. For a
        // strip from 100 to 260 they are 128, 252 and 204.
        const float L = sx + 28.0f;
        const float R = ex - 8.0f;
        const float P = R - kChipWidth;
        const float labelWidth = TextWidth(label, fontSize);
        const MixTrack* from = m.GetTrack(t.fromIndex);
        const MixTrack* to = m.GetTrack(t.toIndex);
        const auto chips = [&] {
            // Both tracks exist here, since PairDecks accepted the same transition above.
            DrawKeyPairChip(drawList, from->key, to->key, ImVec2(P, top + (kStrip - chipHeight) / 2.0f),
                            ImVec2(kChipWidth, chipHeight), chipAlpha, ScaleUi(3.0f));
        };
        // The deferred form puts the chips first and the label to their left if it fits; the other
        // puts the label first and the chips if they fit. With L 128 and P 204, a label of 60 px
        // fits beside the chips in both, while one of 80 px loses to the chips when deferred and
        // pushes them out otherwise.
        if (deferred) {
            if (width >= kLabelMinWidth && L <= P) {
                chips();
                const float x = P - 6.0f - labelWidth;
                if (x >= L) UiDrawListText(drawList, ImVec2(x, textY), textColour, label, nullptr, fontSize);
            }
        } else if (width >= kLabelMinWidth) {
            UiDrawListText(drawList, ImVec2(L, textY), textColour, label, nullptr, fontSize);
            if (P >= L + labelWidth + 6.0f) chips();
        }
        drawList->PopClipRect();
    }
}

// ---- Hit tests ----

int ImGuiWorkspace::HitTestTransition(ImVec2 cp, ImVec2 cs, const DeckLayoutInfo& lanes, ImVec2 point,
                                      int* part) const {
    // Part is 1 for the start edge, 2 for the end edge and 3 for the header strip; it stays 0 when
    // -1 is returned. Where transitions overlap, the first in the list that gives a hit wins. The
    // body between the edges is not a hit, which leaves it to the clips below.
    if (part != nullptr) *part = 0;
    if (model == nullptr || point.x < cp.x + kWorkspaceHeaderWidth || point.x > cp.x + cs.x) return -1;
    const MixModel& m = *model;
    const std::vector<MixTransition>& list = m.GetTransitions();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const MixTransition& t = list[i];
        int upper = 0;
        int lower = 0;
        if (!PairDecks(m, t, upper, lower) || !(t.endTime > t.startTime)) continue;
        const float sx = TimeToScreenX(t.startTime);
        const float ex = TimeToScreenX(t.endTime);
        if (ex < cp.x + kWorkspaceHeaderWidth || sx > cp.x + cs.x) continue;
        const float top = lanes.deckTop[upper];
        if (point.y < top || point.y > lanes.deckTop[lower] + lanes.deckHeight[lower]) continue;
        // The edges lie on the two decks the transition joins: a pair that wraps (deck 4 to
        // deck 1) leaves the lanes between them to their own tracks.
        const bool betweenDecks = lower > upper + 1 && point.y > top + lanes.deckHeight[upper] &&
                                  point.y < lanes.deckTop[lower];
        int hit = 0;
        // The strip comes before the edges: at its height a press moves the whole transition, even
        // right beside an edge, and a point just outside it hits nothing.
        if (point.y <= top + kStrip) {
            if (sx <= point.x && point.x <= ex) hit = 3;
        } else if (betweenDecks) {
            hit = 0;
        } else if (std::fabs(point.x - sx) <= kEdgeGrab) {
            // The start is tested first, so it wins where both edges are in reach. For edges at
            // 100 and 110 a press at 106 takes the start.
            hit = 1;
        } else if (std::fabs(point.x - ex) <= kEdgeGrab) {
            hit = 2;
        }
        if (hit != 0) {
            if (part != nullptr) *part = hit;
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Finds the closest cut line under the point and returns its track, or -1 if it may not be
// dragged. The two flags can be set even when the result is -1, so the caller must look at the
// result first. At the end of the train no neighbour is needed.
int ImGuiWorkspace::HitTestMixCutHandle(ImVec2 point, bool* isCutIn, bool* atTrainEnd) const {
    *isCutIn = false;
    *atTrainEnd = false;
    if (model == nullptr || mixCutHitLines.empty()) return -1;
    const MixCutHitLine* best = nullptr;
    float bestDistance = 0.0f;
    for (const MixCutHitLine& line : mixCutHitLines) {
        if (point.y < line.yTop || point.y > line.yBottom) continue;
        const float d = std::fabs(line.x - point.x);
        if (d > kCutGrab) continue;
        // At equal distance the later line wins, because it was added last.
        if (best == nullptr || d <= bestDistance) {
            best = &line;
            bestDistance = d;
        }
    }
    if (best == nullptr) return -1;
    const std::int32_t r = best->trackIndex;
    if (!model->IsTrackIndex(r)) return -1;
    *isCutIn = best->isCutIn;
    *atTrainEnd = !AnalysedTrackBeyond(*model, r, best->isCutIn ? -1 : 1);
    if (*atTrainEnd) return r;
    // A cut-in faces the track before it and a cut-out the one after it.
    const std::int32_t n = best->isCutIn ? r - 1 : r + 1;
    const MixTrack* neighbour = model->GetTrack(n);
    // AnalysedTrackBeyond may have found a track further along, but the drag links direct
    // neighbours, so this one must be usable itself.
    if (neighbour == nullptr || !neighbour->analyzed || neighbour->filepath.empty()) return -1;
    const std::int32_t left = std::min(r, n);
    const std::int32_t right = std::max(r, n);
    // A locked transition fixes both of its facing cuts.
    if (model->IsTransitionLocked(left, right)) return -1;
    float in = 0.0f;
    float out = 0.0f;
    bool hasIn = false;
    bool hasOut = false;
    model->GetTrackMixCuts(n, in, out, &hasIn, &hasOut);
    // The neighbour must have the facing cut the drag moves with this one.
    if (!(best->isCutIn ? hasOut : hasIn)) return -1;
    return r;
}

// ---- Lock icon, transition drags ----

bool ImGuiWorkspace::HandleTransitionLockClick(ImVec2 /*canvasPos*/, ImVec2 /*canvasSize*/,
                                               const DeckLayoutInfo& lanes) {
    // Returns true only when a click toggled a lock. Hovering asks for the cursor and returns
    // false, so other handlers still see the mouse.
    if (model == nullptr) return false;
    const bool clicked = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    // While the button is held or just let go, another gesture may be running, and the icon must
    // not change its cursor.
    if (!clicked && (ImGui::IsMouseDown(ImGuiMouseButton_Left) || ImGui::IsMouseReleased(ImGuiMouseButton_Left))) {
        return false;
    }
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const std::vector<MixTransition>& list = std::as_const(*model).GetTransitions();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const MixTransition& t = list[i];
        int upper = 0;
        int lower = 0;
        if (!PairDecks(*model, t, upper, lower)) continue;
        const float sx = TimeToScreenX(t.startTime);
        const float ex = TimeToScreenX(t.endTime);
        if (ex - sx < kIconMinWidth) continue;
        const float top = lanes.deckTop[upper];
        // The area that reacts runs from 8 to 24 px after the start, a little wider than the drawn
        // lock.
        if (mouse.x < sx + 8.0f || mouse.x > sx + 24.0f || mouse.y < top || mouse.y > top + kStrip) continue;
        RequestCursor(8, 21);
        if (!clicked) return false;
        const int index = static_cast<int>(i);
        model->selectedTransition = index;
        model->NotifyChange(MixChangeKind::Selection, -1);
        // The later clicks of a double-click on the icon the first click toggled, with nothing
        // changed since, join its undo step: the gesture leaves one step.
        const bool joins = ImGui::GetMouseClickedCount(ImGuiMouseButton_Left) >= 2 && lockClick.index == index &&
                           lockClick.revision == model->revision;
        const bool undoWas = model->suppressUndo;
        // Undo stays suppressed if it already was, and the old value is put back right after the
        // toggle, so a caller's own setting survives.
        model->suppressUndo = undoWas || joins;
        model->ToggleTransitionLock(index);
        model->suppressUndo = undoWas;
        // The revision is taken after the toggle. A later click joins the undo step only if
        // nothing else has changed the model since.
        lockClick = {index, model->revision};
        if (onTransitionLockToggled) onTransitionLockToggled();
        return true;
    }
    return false;
}

bool ImGuiWorkspace::TransitionDragTarget(const MixTransition** out) const {
    *out = nullptr;
    if (model == nullptr) return false;
    // The index alone is not enough, as edits can renumber the transitions during a drag. The
    // pair's track ids from the press are compared below as well.
    const MixTransition* t = std::as_const(*model).GetTransition(transitionDrag.index);
    if (t == nullptr || !(t->endTime > t->startTime)) return false;
    const MixTrack* from = model->GetTrack(t->fromIndex);
    const MixTrack* to = model->GetTrack(t->toIndex);
    // The index must still name the pair it named at the press.
    if (from == nullptr || to == nullptr || from->trackId != transitionDrag.fromTrackId ||
        to->trackId != transitionDrag.toTrackId) {
        return false;
    }
    *out = t;
    return true;
}

// v is the new end when the end edge is dragged, and the new start otherwise. Each case changes
// the transition first and then trims the cut of the track on that side to match.
void ImGuiWorkspace::ApplyTransitionDrag(float v) {
    const MixTransition* t = nullptr;
    if (!TransitionDragTarget(&t)) return;
    const int index = transitionDrag.index;
    // Copied before the model is changed, because t points into its list and may not stay good.
    const std::int32_t fromIndex = t->fromIndex;
    const std::int32_t toIndex = t->toIndex;
    switch (transitionDrag.part) {
        case 1:
            model->UpdateTransition(index, v, model->GetTransitionEnd(index), true);
            // The start is read back from the model and not taken from v, so the cut follows the
            // value the model really accepted.
            model->ApplyMixCutTrim(toIndex, true, model->GetTransitionStart(index));
            break;
        case 2:
            model->UpdateTransition(index, model->GetTransitionStart(index), v, true);
            model->ApplyMixCutTrim(fromIndex, false, model->GetTransitionEnd(index));
            break;
        case 3: {
            model->MoveTransition(index, v, true, true);
            const MixCutTrimState& trim = model->gesture.mixCutTrim;
            int direction = 0;
            // A trim already engaged keeps its side. Otherwise the movement since the press
            // decides, with 0.0001 s either way counting as none. A start that went from 60 to
            // 59.5 gives -1, so the from track's cut-out is trimmed to the new end.
            if (trim.active && trim.engaged) {
                direction = trim.isIn ? 1 : -1;
            } else {
                const float moved = model->GetTransitionStart(index) - transitionDrag.startValue;
                direction = moved > 0.0001f ? 1 : moved < -0.0001f ? -1 : 0;
            }
            if (direction > 0) model->ApplyMixCutTrim(toIndex, true, model->GetTransitionStart(index));
            if (direction < 0) model->ApplyMixCutTrim(fromIndex, false, model->GetTransitionEnd(index));
            break;
        }
        default:
            break;
    }
}

// Closes the drag in every case; release is false when the transition became invalid or locked
// while the button was down. An actual change goes through EndDrag, a drag without one through
// CancelDrag.
void ImGuiWorkspace::EndTransitionDrag(bool release) {
    // An edge the magnet took past a drop marked the neighbour's body as edited.
    RecoincidePhotographedJunctions(*model, transitionDrag.junctionsAtPress);
    model->EndAutomationEdit();
    model->EndAllDrags();
    if (model->DragHasChanges()) {
        model->FinishInteractiveChange();
        model->EndDrag();
        // A released edge drag reports a transition change. Moving the whole transition, or
        // breaking off, reports a general one.
        model->NotifyChange(release && transitionDrag.part != 3 ? MixChangeKind::Transition : MixChangeKind::General,
                            -1);
    } else {
        // A drag that notified along the way brings the engine back; one that never edited
        // leaves the revision alone.
        if (model->revision != gestureRevision) model->NotifyChange(MixChangeKind::General, -1);
        model->FinishInteractiveChange();
        model->CancelDrag();
    }
    // An index of -1 is what HandleTransitionInput takes as no drag running.
    transitionDrag.index = -1;
    transitionDrag.part = 0;
    transitionDrag.junctionsAtPress = {};
}

// Without a drag it looks for a hit and may start one. With a drag it applies the movement while
// the button is down and finishes on release. True means the mouse was used here and other
// handlers should leave it alone.
bool ImGuiWorkspace::HandleTransitionInput(ImVec2 cp, ImVec2 cs, const DeckLayoutInfo& lanes) {
    if (model == nullptr) return false;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const auto cursorKind = [](int part) { return part == 1 ? 1u : part == 2 ? 2u : 4u; };
    const float mouseTime = ScreenXToTime(mouse.x);
    if (transitionDrag.index < 0 || transitionDrag.part == 0) {
        int part = 0;
        const int hit = HitTestTransition(cp, cs, lanes, mouse, &part);
        if (hit < 0) return false;
        // An automation node under the mouse keeps its own cursor, even though the transition is
        // hit as well.
        if (!hoveredNode.Valid()) RequestCursor(cursorKind(part), 20);
        const bool doubleClick = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
        if (part == 3 && doubleClick) {
            if (onTransitionHeaderDoubleClick) onTransitionHeaderDoubleClick(hit, mouse);
            return true;
        }
        const MixTransition* t = std::as_const(*model).GetTransition(hit);
        if (t == nullptr) return false;
        if (part != 3 && doubleClick) {
            // On a locked transition the double-click does nothing, but it still counts as used.
            if (!t->isLocked) model->SnapToGrid(hit, part == 1, 1);
            return true;
        }
        if (!ImGui::IsMouseClicked(ImGuiMouseButton_Left) || !std::isfinite(mouseTime)) return false;
        model->selectedTransition = hit;
        model->NotifyChange(MixChangeKind::Selection, -1);
        // A locked transition can be selected by a press but not dragged.
        if (t->isLocked) return true;
        // A copy, so the values below do not depend on t staying good through the calls that
        // follow.
        const MixTransition window = *t;
        transitionDrag.index = hit;
        transitionDrag.part = part;
        // The press time and the old edge are both kept, so the drag moves by the difference.
        // Pressing 5 px beside an edge does not make it jump to the mouse.
        transitionDrag.pressTime = mouseTime;
        transitionDrag.startValue = part == 2 ? window.endTime : window.startTime;
        transitionDrag.fromTrackId = model->GetTrack(window.fromIndex)->trackId;
        transitionDrag.toTrackId = model->GetTrack(window.toIndex)->trackId;
        transitionDrag.junctionsAtPress = PhotographJunctions(*model);
        // Moving the start changes the incoming track's front, and moving the end changes the
        // outgoing track's back, so the trim opens on that track. Moving the whole transition
        // opens none.
        if (part == 1) model->BeginItemTrim(window.toIndex, transitionDrag.startValue, 1, false, keys::CtrlHeld());
        if (part == 2) model->BeginItemTrim(window.fromIndex, transitionDrag.startValue, 0, false, keys::CtrlHeld());
        model->BeginDrag();
        // Taken after BeginDrag. EndTransitionDrag compares it with the revision at the end to see
        // whether an unchanged drag notified on the way.
        gestureRevision = model->revision;
        model->gesture.isInteractiveDrag = true;
        model->gesture.throttleStampValid = false;
        return true;
    }
    const MixTransition* t = nullptr;
    // Checked again in every frame, since a removal or a new lock may come while the button is
    // held.
    const bool valid = TransitionDragTarget(&t) && !t->isLocked;
    const float moved = std::isfinite(mouseTime) ? mouseTime - transitionDrag.pressTime : 0.0f;
    if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        if (!valid) {
            EndTransitionDrag(false);
            return true;
        }
        RequestCursor(cursorKind(transitionDrag.part), 30);
        ApplyTransitionDrag(moved + transitionDrag.startValue);
        const MixCutTrimState& trim = model->gesture.mixCutTrim;
        if (trim.active && trim.engaged) model->NotifyChange(MixChangeKind::Transition, -1);
        return true;
    }
    if (valid) {
        const float s = transitionDrag.startValue;
        // The drag runs freely while held and moves by whole bars on release, keeping the edge's
        // distance from the bar line. If snapping takes 60.5 to 60 and 63.7 to 64, a start of 60.5
        // moved by 3.2 ends at 64.5.
        ApplyTransitionDrag(s + SnapTimeToMasterBar(moved + s) - SnapTimeToMasterBar(s));
    }
    EndTransitionDrag(true);
    return true;
}

// ---- Mix-cut drag ----

float ImGuiWorkspace::MixCutHandleTime(float mouseX) const {
    // Gives the timeline second under the mouse, set to the nearest master bar line when the bar
    // length is known, and at least 0.
    float t = (mouseX - areaLeft) / zoomH + scrollX;
    const float bar = BarLength();
    if (model != nullptr && bar > 0.0f && std::isfinite(t)) {
        const float phase = model->GetMasterGridPhase();
        // The phase is taken off before rounding and added back after. With bars of 2 s and phase
        // 0.5, a time of 3.4 gives 2.5. A time of -3.2 rounds to -3.5 and is then lifted by two
        // bars to 0.5; the small 1e-4 keeps a rounding error from adding one bar too many.
        t = std::round((t - phase) / bar) * bar + phase;
        // Pulled left of the mix start: the first bar line at or after 0, which is 0 only
        // when the master bars start there.
        if (t < 0.0f) t += std::ceil(-t / bar - 1e-4f) * bar;
    }
    // The model clamps only times beyond its limits; a handle pulled left of the mix start is 0.
    return std::max(0.0f, t);
}

// Handles a cut line from press to release, with d.track at -1 while nothing is held. The press
// notes what the drag needs, each bar reached applies one change, and the release tidies the mix
// and notifies once more. Returns true while the drag has the mouse.
bool ImGuiWorkspace::HandleMixCutDrag() {
    if (model == nullptr) return false;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    MixCutDrag& d = mixCutDrag;
    if (d.track < 0) {
        bool isIn = false;
        bool atEnd = false;
        // With Ctrl or Shift held the press is left to the other gestures.
        const bool press = ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !keys::CtrlHeld() && !keys::ShiftHeld();
        const int r = press ? HitTestMixCutHandle(mouse, &isIn, &atEnd) : -1;
        if (r < 0) {
            for (const MixCutHitLine& line : mixCutHitLines) {
                // The cursor depends on the distance to a line alone; the further conditions of
                // HitTestMixCutHandle apply to the press.
                if (mouse.y >= line.yTop && mouse.y <= line.yBottom && std::fabs(line.x - mouse.x) <= kCutGrab) {
                    RequestCursor(4, 20);
                    break;
                }
            }
            return false;
        }
        d.track = r;
        d.isCutIn = isIn;
        d.atTrainEnd = atEnd;
        d.changed = d.undoSaved = d.previewBuilt = false;
        // Read once, so a setting changed in the middle of a drag does not switch its logic.
        d.classic = Settings::GetUseClassicLogic();
        d.trackStartAtPress = model->GetTrack(r)->startTime;
        d.junctionsAtPress = PhotographJunctions(*model);
        float in = 0.0f;
        float out = 0.0f;
        bool hasIn = false;
        bool hasOut = false;
        model->GetTrackMixCuts(r, in, out, &hasIn, &hasOut);
        const float own = isIn ? in : out;
        if (atEnd) {
            // NaN stands for no cut of its own at the train's end, because any real number could
            // be a cut time. The linked case below uses -1 for a cut that is not above 0.
            d.rewindA = (isIn ? hasIn : hasOut) ? own : std::numeric_limits<float>::quiet_NaN();
            d.rewindB = -1.0f;
        } else {
            d.rewindA = own > 0.0f ? own : -1.0f;
            float nIn = 0.0f;
            float nOut = 0.0f;
            model->GetTrackMixCuts(isIn ? r - 1 : r + 1, nIn, nOut);
            const float theirs = isIn ? nOut : nIn;
            d.rewindB = theirs > 0.0f ? theirs : -1.0f;
        }
        // Starting from the handle's time at the press means a click without movement changes
        // nothing.
        d.lastTime = MixCutHandleTime(mouse.x);
        model->gesture.isInteractiveDrag = true;
        model->gesture.throttleStampValid = false;
        RequestCursor(4, 30);
        return true;
    }
    if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        const float t = MixCutHandleTime(mouse.x);
        // The handle moves in steps of a bar when the bars are known, so mouse movement within one
        // step ends here.
        if (std::fabs(t - d.lastTime) > 0.0005f) {
            const std::int32_t r = d.track;
            // Asked before anything is saved, so a drag that changes nothing leaves no undo step.
            // The three cases here must match those that apply the change below: train end,
            // classic linked, or the newer linked form.
            const bool would = d.atTrainEnd ? model->MixCutWouldChange(r, d.isCutIn, t)
                               : d.classic  ? model->MixCutLinkedWouldChange(r, d.isCutIn, t, d.trackStartAtPress)
                                            : model->MixCutDDWouldChange(r, d.isCutIn, t);
            if (would) {
                // The state is saved once, before the first change, so the whole drag is undone in
                // one step.
                if (!d.undoSaved) {
                    model->SaveState("Drag Mix Cut");
                    d.undoSaved = true;
                }
                const bool applied = d.atTrainEnd ? model->ApplyMixCutEdge(r, d.isCutIn, t)
                                     : d.classic  ? model->ApplyMixCutDrag(r, d.isCutIn, t, d.trackStartAtPress)
                                                  : model->ApplyMixCutDragDD(r, d.isCutIn, t);
                if (applied) {
                    d.changed = true;
                    if (!d.previewBuilt) {
                        // The preview is built with the neighbour only in the newer linked form;
                        // the other two pass -1.
                        model->BuildMixCutPreview(r, d.atTrainEnd || d.classic ? -1 : (d.isCutIn ? r - 1 : r + 1));
                        d.previewBuilt = true;
                    }
                    if (d.atTrainEnd) {
                        model->RewindDragAutomationAt(d.isCutIn ? 1 : 0, d.rewindA);
                    } else {
                        model->RewindDragAutomation(d.isCutIn ? 0 : 1, d.rewindA, d.isCutIn ? 1 : 0, d.rewindB);
                    }
                    model->InvalidateAllTrackExtents();
                    // Throttled while dragging. The release sends a plain notification, so the
                    // last position is not lost.
                    model->NotifyChangeThrottled(MixChangeKind::General, -1);
                }
            }
            d.lastTime = t;
        }
        RequestCursor(4, 30);
        return true;
    }
    // A drag that changed something puts its junctions back together, pins the first track to 0
    // and only then has the transitions computed anew, so they see the final positions.
    if (d.changed) {
        RecoincidePhotographedJunctions(*model, d.junctionsAtPress);
        model->RepinFirstTrackToZero();
        model->InvalidateTransitions();
        // The modifiers the new windows assume belong to this step: stored later, by whatever
        // edits the mix next, they would change it with no step of their own.
        model->GetTransitions();
    }
    // This tidying runs even when nothing changed, because the press had already set the
    // interactive flag.
    model->ClearMixCutPreview();
    model->ResetItemDragState();
    model->ResetJunctionWindow();
    marquee.armed = false;
    marquee.active = false;
    model->gesture.isInteractiveDrag = false;
    if (d.changed) model->NotifyChanged();
    // Frees the state for the next press. Until then each call would still be treated as part of
    // this drag.
    d.track = -1;
    d.changed = d.undoSaved = d.previewBuilt = d.atTrainEnd = false;
    d.rewindA = d.rewindB = -1.0f;
    d.junctionsAtPress = {};
    return true;
}

// ---- Transition menu ----

void ImGuiWorkspace::RenderTransitionContextMenu() {
    TransitionMenu& menu = transitionMenu;
    // The popup is opened one time per request. Its position is set before BeginPopup and applies
    // when it appears.
    if (menu.openPending) {
        ImGui::OpenPopup("##TransitionContext");
        ImGui::SetNextWindowPos(menu.pos, ImGuiCond_Appearing);
        menu.openPending = false;
    }
    if (menu.contextTransition < 0 || model == nullptr) return;
    if (!ImGui::BeginPopup("##TransitionContext")) return;
    // Resolved by its pair every frame: an undo or a removal may have renumbered or removed it.
    const int index = FindTransitionByTrackIds(*model, menu.fromTrackId, menu.toTrackId);
    const MixTransition* t = index >= 0 ? std::as_const(*model).GetTransition(index) : nullptr;
    // The pair is gone, so the menu closes. EndPopup is still needed, because BeginPopup returned
    // true.
    if (t == nullptr) {
        menu.contextTransition = -1;
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    menu.contextTransition = index;
    // Copied before the entries run, since their callbacks may change the model and what t points
    // to.
    const bool locked = t->isLocked;
    if (UiMenuItem(Tr("ctx.transition.save_preset")) && onSaveTransitionPreset) onSaveTransitionPreset(index);
    UiSeparator();
    if (UiBeginMenu(Tr("ctx.transition.apply_preset"))) {
        // The entries that would change a locked transition are greyed out; saving it as a preset
        // stays possible.
        if (UiMenuItem(Tr("ctx.apply_dd"), !locked) && onApplyDoubleDrop) onApplyDoubleDrop(index);
        const std::vector<std::string> names =
            onListTransitionPresets ? onListTransitionPresets() : std::vector<std::string>{};
        UiSeparator();
        if (names.empty()) {
            UiMenuItem(Tr("ctx.transition.no_presets"), false);
        } else {
            for (std::size_t k = 0; k < names.size(); ++k) {
                // The position serves as the id, so two presets of the same name remain separate
                // entries.
                ImGui::PushID(static_cast<int>(k));
                if (UiMenuItem(names[k].c_str(), !locked) && onApplyTransitionPreset) {
                    onApplyTransitionPreset(index, static_cast<int>(k));
                }
                ImGui::PopID();
            }
        }
        ImGui::EndMenu();
    }
    UiSeparator();
    // The text names what the click will do, not the present state.
    if (UiMenuItem(Tr(locked ? "ctx.transition.unlock" : "ctx.transition.lock"))) {
        model->ToggleTransitionLock(index);
        if (onTransitionLockToggled) onTransitionLockToggled();
    }
    ImGui::EndPopup();
}

// ---- The hotkey ----

void LockAtCursor(MixModel* model, const ImGuiWorkspace& workspace, bool libraryShown, bool beatGridShowsMixTrack,
                  AppPlaybackCoordinator* coordinator) {
    // Does nothing without a model, or while the library or the beat grid of a mix track is shown,
    // since the mouse then need not be over the timeline.
    if (model == nullptr || libraryShown || beatGridShowsMixTrack) return;
    const int t = workspace.GetTransitionAtMouse();
    const MixTransition* window = t >= 0 ? std::as_const(*model).GetTransition(t) : nullptr;
    if (window == nullptr) {
        Log(kLogInfo, "Workspace LockAtCursor: no transition under cursor.");
        return;
    }
    // Copied before the toggle for the log line, because window points into the model's list.
    const std::int32_t from = window->fromIndex;
    const std::int32_t to = window->toIndex;
    model->ToggleTransitionLock(t);
    // The toggle changes the model only. With a coordinator given, the audio is rebuilt from it
    // here.
    if (coordinator != nullptr) coordinator->FullAudioRebuild(*model, kRebuildUndoRedo);
    Log(kLogInfo,
        "Workspace LockAtCursor: toggled transition " + std::to_string(from) + " \u2192 " + std::to_string(to));
}

}  // namespace qrtn
