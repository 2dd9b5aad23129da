// What fills a clip's body: the waveform strip (on the graphics card when the renderer is
// usable, else one line per pixel column), the beat and bar ticks of the track's own grid with
// bar numbers, and the section band of an unsplit track.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio/engine/AudioEngine.h"
#include "core/Locale.h"
#include "model/MixModel.h"
#include "ui/common/GpuWaveform.h"
#include "ui/common/PeakEnvelopeMap.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {
namespace {

constexpr ImU32 kGapColour = 0x966e605a;
constexpr ImU32 kDimmedColour = 0x46786e6e;
constexpr ImU32 kSectionText = 0xfff6f4f3;
constexpr ImU32 kSectionTextDimmed = 0xa0a09696;
// Limit on the columns ComputeWaveformColumns makes for one item. They start at the visible left
// edge, so a visible stretch wider than this stays empty beyond its first 8000 pixels.
constexpr int kMaxColumns = 8000;

// Alpha sits in the top byte of these packed colours. A type other than the three named ones gets
// a fainter grey (0x64 against 0xb4), so an unknown value still shows as a section.
ImU32 SectionColour(std::int32_t type) {
    switch (type) {
        case kSectionIntro: return 0xb4f6823b;
        case kSectionDrop: return 0xb44444ef;
        case kSectionBreakdown: return 0xb4ff78b4;
        default: return 0x64808080;
    }
}

}  // namespace

// ---- Pure painters ----

BeatTickClass ClassifyBeatIndex(std::int64_t index) {
    // A beat off the bar line leaves here. The tests below run from the coarsest multiple down,
    // because a multiple of 32 is also one of 16, 8 and 4: index 64 is bar 16 and gives Bar16,
    // index 0 gives Bar32. Negative indices work as well, since -8 % 4 is 0.
    if (index % 4 != 0) return BeatTickClass::Beat;
    const std::int64_t bar = index / 4;
    if (bar % 32 == 0) return BeatTickClass::Bar32;
    if (bar % 16 == 0) return BeatTickClass::Bar16;
    if (bar % 8 == 0) return BeatTickClass::Bar8;
    if (bar % 4 == 0) return BeatTickClass::Bar4;
    return BeatTickClass::Bar;
}

// Picks the fixed row of a tick's class, then decides from the width of a bar on screen whether
// the tick and its number show. At 30 px a bar, plain bars have a tick (from 25) but no number
// (from 50), while every fourth bar has both (number from 20).
BeatTickStyle BeatTickStyleFor(BeatTickClass kind, float barPx) {
    struct Row {
        ImU32 tick;
        float tickFrom;
        float top;
        float width;
        ImU32 label;
        float labelFrom;
    };
    // The class value is used as the row index below, so the rows must stay in the order of
    // BeatTickClass. The FLT_MAX in the last row keeps single beats without a number at any real
    // zoom.
    static constexpr Row kRows[] = {
        {0xffffffff, 0.0f, 14.0f, 2.0f, 0xffffffff, 2.0f},         // 32 bars
        {0xffe6c8c8, 3.0f, 14.0f, 1.0f, 0xffe6c8c8, 4.0f},         // 16 bars
        {0xffc8a0a0, 6.0f, 16.0f, 1.0f, 0xffbea0a0, 10.0f},        // 8 bars
        {0xffaa8282, 12.0f, 16.0f, 1.0f, 0xffa08282, 20.0f},       // 4 bars
        {0xff8c6464, 25.0f, 16.0f, 1.0f, 0xffa08282, 50.0f},       // a bar
        {0xff5a4646, 80.0f, 16.0f, 1.0f, 0, FLT_MAX},              // a beat
    };
    const Row& row = kRows[static_cast<int>(kind)];
    BeatTickStyle style;
    style.tick = barPx >= row.tickFrom;
    // A number needs its tick, whatever the row's own threshold says.
    style.label = style.tick && barPx >= row.labelFrom;
    style.tickColour = row.tick;
    style.labelColour = row.label;
    style.topInset = row.top;
    style.width = row.width;
    return style;
}

// Turns the visible x range into a range of beat indices and walks it, so the cost follows what is
// on screen and not the item's length. The ticks come out in rising x. The negated comparisons
// also catch NaN, and such input leaves the list empty.
void LayoutBeatTicks(const BeatGridView& v, std::vector<BeatTick>& out) {
    out.clear();
    if (!(v.bpm > 0.0f) || !std::isfinite(v.bpm) || !(v.zoomH > 0.0f) || !(v.length > 0.0f)) return;
    const double r = v.ratio > 0.0f && std::isfinite(v.ratio) ? v.ratio : 1.0;
    const double beat = 60.0 / v.bpm;
    // Screen width of a bar of four beats. At 120 bpm a beat lasts 0.5 s, so with ratio 1 and 10
    // px per second a bar takes 20 px; ratio 2 halves that to 10 px.
    const double barPx = beat * 4.0 / r * v.zoomH;
    if (!(barPx >= 8.0)) return;
    const double srcStart = v.offsetInTrack;
    const double srcEnd = v.offsetInTrack + r * v.length;
    // Only the beats over the visible x range: the same ticks as the whole item gives.
    const auto sourceAt = [&](double x) { return ((x - v.areaLeft) / v.zoomH + v.scrollX - v.itemStart) * r + srcStart; };
    // The item covers r * length seconds of the track. The range is the overlap of that stretch
    // with the part lying under minX to maxX.
    const double lo = std::max(srcStart, sourceAt(v.minX));
    const double hi = std::min(srcEnd, sourceAt(v.maxX));
    // One extra beat on each side makes up for rounding in the division. The tests on t and x in
    // the loop remove what is too much.
    const double first = std::floor((lo - v.origin) / beat) - 1.0;
    const double last = std::ceil((hi - v.origin) / beat) + 1.0;
    // Bars of 8 px or more: a screen of any width holds far fewer beats than this.
    if (!std::isfinite(first) || !std::isfinite(last) || last - first > 1.0e6) return;
    for (auto i = static_cast<std::int64_t>(first); i <= static_cast<std::int64_t>(last); ++i) {
        // Computed from the index and not by adding up beats, so rounding does not build up along
        // the track.
        const double t = v.origin + static_cast<double>(i) * beat;
        // Drops beats outside the item's part of the track, and those before the start or after
        // the end of the track itself when the item reaches past it.
        if (t < srcStart || t > srcEnd || t < 0.0 || t > v.trackDuration) continue;
        const auto x = static_cast<float>(v.areaLeft + ((t - srcStart) / r + v.itemStart - v.scrollX) * v.zoomH);
        if (x < v.minX || x > v.maxX) continue;
        const BeatTickClass kind = ClassifyBeatIndex(i);
        const BeatTickStyle style = BeatTickStyleFor(kind, static_cast<float>(barPx));
        if (!style.tick) continue;
        // The number counts bars from the track's time 0, while the class counts from the grid's
        // origin. With 0.5 s beats and an origin of 2.1 s, index 0 has class Bar32 but the number
        // floor(2.1 / 2) = 1. A barNumber of -1 tells DrawItemBeatGrid to write no text.
        const double bar = std::floor(t / (4.0 * beat));
        out.push_back({x, kind, style.label && bar >= 0.0 ? static_cast<std::int32_t>(bar) : -1, style});
    }
}

// Maps each section from track time to timeline time, cuts it to the item and scales the rest to
// left..right. With itemStart 10, length 20, offset 5, ratio 1 and x from 100 to 300, a section of
// 0 to 15 s becomes 5 to 20, is cut to 10 to 20, and covers 100 to 200. The spans come out sorted
// by x0.
void LayoutSectionBand(const std::vector<TrackSection>& sections, float ratio, float offsetInTrack, float itemStart,
                       float length, float left, float right, std::vector<SectionSpan>& out) {
    out.clear();
    if (!(length > 0.0f) || !(right > left)) return;
    const float r = ratio > 0.0f && std::isfinite(ratio) ? ratio : 1.0f;
    const float end = itemStart + length;
    for (const TrackSection& s : sections) {
        const float a = (s.startTime - offsetInTrack) / r + itemStart;
        const float b = (s.endTime - offsetInTrack) / r + itemStart;
        if (b < itemStart || a > end) continue;
        // left and right stand for the whole item here, not its visible part, because the full
        // length is scaled onto them.
        const auto toX = [&](float t) { return left + (std::clamp(t, itemStart, end) - itemStart) / length * (right - left); };
        float x0 = toX(a);
        float x1 = toX(b);
        if (x1 < left || x0 > right) continue;
        x0 = std::clamp(x0, left, right);
        x1 = std::clamp(x1, left, right);
        // Drops sections of no width, reversed ones, and those whose times are NaN, since the
        // comparison then fails.
        if (!(x1 > x0)) continue;
        out.push_back({x0, x1, s.type, s.sectionNumber});
    }
    // In place and stable (equal starts keep the sections' order): a frame allocates nothing.
    for (std::size_t i = 1; i < out.size(); ++i) {
        for (std::size_t j = i; j > 0 && out[j].x0 < out[j - 1].x0; --j) std::swap(out[j], out[j - 1]);
    }
}

// Sweeps from left to right and collects the stretches that no span covers. The spans must be
// sorted by x0, as LayoutSectionBand leaves them. For 0 to 100 with spans 10-40, 20-30 and 60-80
// the gaps are 0-10, 40-60 and 80-100; without spans the whole band is one gap.
void SectionBandGaps(const std::vector<SectionSpan>& spans, float left, float right,
                     std::vector<std::pair<float, float>>& out) {
    out.clear();
    float x = left;
    for (const SectionSpan& s : spans) {
        if (s.x0 > x) out.emplace_back(x, s.x0);
        // x is the furthest right edge covered so far. The maximum keeps a span lying inside an
        // earlier one from pulling it back, which would report a covered stretch as a gap.
        x = std::max(x, s.x1);
    }
    if (right > x) out.emplace_back(x, right);
}

// Makes one column per pixel from visibleLeft on, with the mean level of the peaks under that
// pixel as its half height. Pixels before the track's start, past its last peak or nearly silent
// get no column, so a column's position in the list does not give its x.
void ComputeWaveformColumns(const PeakEnvelope& envelope, const WaveformColumnsInput& in,
                            std::vector<WaveformColumn>& out) {
    out.clear();
    const std::int32_t count = envelope.Count();
    const float width = in.right - in.left;
    const float span = in.visibleRight - in.visibleLeft;
    if (count <= 0 || !(width > 0.0f) || !(span >= 0.0f) || !(in.halfHeight > 0.0f)) return;
    // The limit is applied while the value is still a float, so a huge span cannot overflow the
    // int. A span of 10.5 gives 11 columns, and a span of 0 still gives one.
    const int columns = static_cast<int>(std::min(static_cast<float>(kMaxColumns), std::trunc(span) + 1.0f));
    const double perPeak = (envelope.sampleRate >= 1 ? envelope.sampleRate : 44100) / 256.0;
    const double r = in.ratio > 0.0f && std::isfinite(in.ratio) ? in.ratio : 1.0;
    // Track seconds under one pixel. At 48000 Hz there are 187.5 peaks per second; with ratio 1
    // and 50 px per second a step is 0.02 s, so the pixel at s = 2 covers peaks 375 to 378.
    // Without a usable zoom the step is 0 and one peak is read.
    const double step = in.zoomH > 0.0f ? r / in.zoomH : 0.0;
    const double last = count - 1;
    for (int i = 0; i < columns; ++i) {
        const float x = in.visibleLeft + static_cast<float>(i);
        const double s = static_cast<double>((x - in.left) / width) * in.length * r + in.offsetInTrack;
        if (!(s >= 0.0)) continue;
        const double q0 = std::trunc(perPeak * s);
        if (!(q0 < count)) continue;
        // Keeps the range from running backwards or past the last peak, where the pixel straddles
        // the end of the envelope.
        const double q1 = std::clamp(std::trunc(perPeak * (s + step)), q0, last);
        const double mean = envelope.MeanRmsShown(static_cast<std::int32_t>(q0), static_cast<std::int32_t>(q1));
        // Capped at full level, so a column stays within halfHeight of the centre line.
        const float a = static_cast<float>(std::min(1.0, mean)) * in.halfHeight;
        if (a > 0.5f) out.push_back({x, a});
    }
}

// ---- Drawing ----

namespace {

// StampCopies loads and stores position and texture coordinates as one block of four floats. With
// another vertex layout that block would overlap other data, so the build stops here.
static_assert(offsetof(ImDrawVert, pos) == 0 && offsetof(ImDrawVert, uv) == 2 * sizeof(float),
              "a vertex's position and texture coordinates are four floats in a row");

// How many copies of vtxEach vertices may follow before the one whose reserve would move the
// list's vertex offset (at least one: that copy's own reserve moves it, as it would alone).
int CopiesBeforeSplit(const ImDrawList* drawList, int vtxEach, int wanted) {
    // Indices wider than 16 bits can address the whole list, and without the offset flag the
    // library does not split it. In both cases all copies go in one reserve.
    if (sizeof(ImDrawIdx) != 2 || (drawList->Flags & ImDrawListFlags_AllowVtxOffset) == 0) return wanted;
    // The reserve moves the offset once the vertex count would reach 65536. With 65000 used and 4
    // vertices each, 535 / 4 = 133 copies still fit. Callers ask for at least one copy, which the
    // clamp below needs for its bounds to be in order.
    const long long room = (65535LL - static_cast<long long>(drawList->_VtxCurrentIdx)) / vtxEach;
    return static_cast<int>(std::clamp<long long>(room, 1, wanted));
}

}  // namespace

// Appends count copies of a recorded shape, each moved by its own offset. The indices must count
// from the shape's first vertex, and offsets must hold count entries. The work goes in batches, so
// that 16-bit indices do not run over inside one reserve.
void StampCopies(ImDrawList* drawList, const std::vector<ImDrawVert>& vertices, const std::vector<ImDrawIdx>& indices,
                 const ImVec2* offsets, int count) {
    const auto vtxEach = static_cast<int>(vertices.size());
    const auto idxEach = static_cast<int>(indices.size());
    if (drawList == nullptr || vtxEach == 0 || count <= 0) return;
    for (int done = 0; done < count;) {
        const int n = CopiesBeforeSplit(drawList, vtxEach, count - done);
        drawList->PrimReserve(idxEach * n, vtxEach * n);
        // The write pointers and the vertex index are read after the reserve, because it can move
        // the buffers as they grow and can start the index again from 0.
        ImDrawVert* vtx = drawList->_VtxWritePtr;
        ImDrawIdx* idx = drawList->_IdxWritePtr;
        unsigned int base = drawList->_VtxCurrentIdx;
        for (int c = 0; c < n; ++c) {
            const ImVec2 p = offsets[done + c];
#if defined(__SSE2__)
            // Position and texture coordinates in one step: adding -0 leaves every coordinate
            // as it was, -0 included.
            const __m128 shift = _mm_setr_ps(p.x, p.y, -0.0f, -0.0f);
            for (const ImDrawVert& v : vertices) {
                _mm_storeu_ps(&vtx->pos.x, _mm_add_ps(_mm_loadu_ps(&v.pos.x), shift));
                vtx->col = v.col;
                ++vtx;
            }
#else
            for (const ImDrawVert& v : vertices) {
                vtx->pos = ImVec2(v.pos.x + p.x, v.pos.y + p.y);
                vtx->uv = v.uv;
                vtx->col = v.col;
                ++vtx;
            }
#endif
            // Each copy's indices are shifted to its own first vertex, which lies vtxEach further
            // on for every copy.
            for (const ImDrawIdx i : indices) *idx++ = static_cast<ImDrawIdx>(base + i);
            base += static_cast<unsigned int>(vtxEach);
        }
        // All three values must go back together. The next primitive writes at these pointers and
        // numbers its vertices from this index.
        drawList->_VtxWritePtr = vtx;
        drawList->_IdxWritePtr = idx;
        drawList->_VtxCurrentIdx = base;
        done += n;
    }
}

// Draws a vertical line from mid - amp to mid + amp for each column. The quads are written
// straight into the draw list, in one reserve for as many columns as fit, instead of one AddLine
// call per column.
void DrawWaveformColumns(ImDrawList* drawList, const WaveformColumn* columns, int count, float mid, ImU32 colour) {
    if (drawList == nullptr || count <= 0 || (colour & IM_COL32_A_MASK) == 0) return;
    const ImDrawListSharedData* shared = drawList->_Data;
    // Only the textured anti-aliased line has the simple shape written out below; any other
    // look goes through the library.
    constexpr ImDrawListFlags kTextured = ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedLinesUseTex;
    if ((drawList->Flags & kTextured) != kTextured || drawList->_FringeScale != 1.0f || shared == nullptr ||
        shared->TexUvLines == nullptr) {
        for (int i = 0; i < count; ++i) {
            const WaveformColumn& c = columns[i];
            drawList->AddLine(ImVec2(c.x, mid - c.amp), ImVec2(c.x, mid + c.amp), colour, 1.0f);
        }
        return;
    }
    // AddLine's stroke of a 1 px line: two points half a pixel in, their normals, the quad
    // 1.5 px either side with the atlas's line texture across it.
    const ImVec4 uv = shared->TexUvLines[1];
    const ImVec2 uv0(uv.x, uv.y);
    const ImVec2 uv1(uv.z, uv.w);
    constexpr float kHalf = 1.0f * 0.5f + 1.0f;
    for (int done = 0; done < count;) {
        // Four vertices and six indices (two triangles) for each column, batched by the same limit
        // as in StampCopies.
        const int n = CopiesBeforeSplit(drawList, 4, count - done);
        drawList->PrimReserve(6 * n, 4 * n);
        ImDrawVert* vtx = drawList->_VtxWritePtr;
        ImDrawIdx* idx = drawList->_IdxWritePtr;
        unsigned int base = drawList->_VtxCurrentIdx;
        for (int k = 0; k < n; ++k) {
            const WaveformColumn& c = columns[done + k];
            // The half pixel is the shift AddLine gives its points. A column at x 100 with amp 10
            // around mid 50 runs from (100.5, 40.5) to (100.5, 60.5), and its quad reaches from
            // about x 99 to 102.
            const ImVec2 a(c.x + 0.5f, (mid - c.amp) + 0.5f);
            const ImVec2 b(c.x + 0.5f, (mid + c.amp) + 0.5f);
            float dx = b.x - a.x;
            float dy = b.y - a.y;
            const float d2 = dx * dx + dy * dy;
            if (d2 > 0.0f) {
                // The library's own approximate inverse root, used here so that the vertices agree
                // with those AddLine would give.
                const float inv = ImRsqrt(d2);
                dx *= inv;
                dy *= inv;
            }
            const ImVec2 normal(dy, -dx);
            // The library joins segments by averaging their normals. A single line has one normal,
            // so it is averaged with itself and used for the lower end, while the upper end takes
            // the plain normal.
            float mx = (normal.x + normal.x) * 0.5f;
            float my = (normal.y + normal.y) * 0.5f;
            const float m2 = mx * mx + my * my;
            if (m2 > 0.000001f) {
                const float inv2 = std::min(1.0f / m2, 100.0f);
                mx *= inv2;
                my *= inv2;
            }
            mx *= kHalf;
            my *= kHalf;
            const float nx = normal.x * kHalf;
            const float ny = normal.y * kHalf;
            vtx[0] = {ImVec2(a.x + nx, a.y + ny), uv0, colour};
            vtx[1] = {ImVec2(a.x - nx, a.y - ny), uv1, colour};
            vtx[2] = {ImVec2(b.x + mx, b.y + my), uv0, colour};
            vtx[3] = {ImVec2(b.x - mx, b.y - my), uv1, colour};
            vtx += 4;
            const auto i0 = static_cast<ImDrawIdx>(base);
            const auto i2 = static_cast<ImDrawIdx>(base + 2);
            idx[0] = i2;
            idx[1] = i0;
            idx[2] = static_cast<ImDrawIdx>(i0 + 1);
            idx[3] = static_cast<ImDrawIdx>(i2 + 1);
            idx[4] = static_cast<ImDrawIdx>(i0 + 1);
            idx[5] = i2;
            idx += 6;
            base += 4;
        }
        drawList->_VtxWritePtr = vtx;
        drawList->_IdxWritePtr = idx;
        drawList->_VtxCurrentIdx = base;
        done += n;
    }
}

// Keeps the envelope pointer found for each track index, so a steady frame does not search the
// map. A kept pointer counts only while the map, its generation and the path are the same, because
// the index may name another file later.
const PeakEnvelope* ImGuiWorkspace::TrackEnvelope(int trackIndex, const std::string& path) {
    if (peakEnvelopes == nullptr || trackIndex < 0) return nullptr;
    const auto index = static_cast<std::size_t>(trackIndex);
    if (envelopeSlots_.size() <= index) envelopeSlots_.resize(index + 1);
    EnvelopeSlot& slot = envelopeSlots_[index];
    if (slot.envelope != nullptr && slot.map == peakEnvelopes && slot.generation == peakEnvelopes->Generation() &&
        slot.path == path) {
        return slot.envelope;
    }
    // A miss is not kept: the engine may have the file's peaks by the next frame.
    const PeakEnvelope* found = peakEnvelopes->FindOrLoad(path, engine);
    slot.map = peakEnvelopes;
    // Read after FindOrLoad. If loading changed the generation, the value from before would make
    // the next call miss again.
    slot.generation = peakEnvelopes->Generation();
    slot.path = path;
    slot.envelope = found;
    return found;
}

// Draws an item's waveform by the first way that works: a flat line without peaks, the graphics
// card, or columns from the processor. The columns are kept between frames and computed again only
// when their input changes.
void ImGuiWorkspace::DrawItemWaveform(ImDrawList* drawList, int trackIndex, const TrackItem& item, float left,
                                      float right, float contentTop, float contentHeight, int deck, bool silenced,
                                      bool faded) {
    if (model == nullptr || !model->IsTrackIndex(trackIndex)) return;
    const MixTrack* track = model->GetTrack(trackIndex);
    const std::string& path = track->filepath;
    // Peaks come only from the shell's map, filled once per file: without it, as before a
    // file's peaks are there, the flat line (never a copy of the cache's peaks per frame).
    const PeakEnvelope* envelope = TrackEnvelope(trackIndex, path);
    const float mid = contentTop + contentHeight / 2.0f;
    if (envelope == nullptr || envelope->Count() == 0) {
        drawList->AddLine(ImVec2(left, mid), ImVec2(right, mid), DeckColorWithAlpha(deck, 60), 1.0f);
        return;
    }
    ImU32 colour = DeckColor(deck);
    // A silenced clip goes fully grey even if it is faded too.
    if (silenced) {
        colour = GrayscaleColor(colour, 1.0f);
    } else if (faded) {
        colour = DesaturateColor(colour, 0.4f, 0.65f);
    }
    const float r = BodySpeedRatio(*model, track);
    const float visibleLeft = std::max(laneLeft_, left);
    const float visibleRight = std::min(laneRight_, right);
    if (!(right - left > 0.0f) || !(visibleRight >= visibleLeft)) return;

    if (useGpuWaveform && gpuWaveform != nullptr && gpuWaveform->IsInitialised() && !gpuWaveform->HasFailed()) {
        // The peaks are uploaded the first time a path is drawn. HasTrack is asked again
        // afterwards, so an upload that did not take falls through to the columns below.
        if (!gpuWaveform->HasTrack(path)) {
            gpuWaveform->Upload(path, envelope->peaks.data(), envelope->Count(), envelope->sampleRate);
        }
        if (gpuWaveform->HasTrack(path)) {
            const ImVec2 clipMin = drawList->GetClipRectMin();
            const ImVec2 clipMax = drawList->GetClipRectMax();
            const float x0 = std::max(left, clipMin.x);
            const float x1 = std::min(right, clipMax.x);
            const float y0 = std::max(contentTop, clipMin.y);
            const float y1 = std::min(contentTop + contentHeight, clipMax.y);
            if (x1 > x0 && y1 > y0) {
                const ImGuiIO& io = ImGui::GetIO();
                const ImVec2 viewport = ImGui::GetMainViewport()->Pos;
                WaveformDrawParams p;
                p.displayWidth = io.DisplaySize.x;
                p.displayHeight = io.DisplaySize.y;
                p.displayPosX = viewport.x;
                p.displayPosY = viewport.y;
                // Works back from the item's left edge to the x of the view's own left side, so
                // that the start time lands exactly on left. With left 500, start 30, scrollX 10
                // and 20 px per second this is 500 - 400 = 100.
                p.areaLeft = left - (item.startTime - scrollX) * zoomH;
                p.midY = mid;
                p.halfHeight = contentHeight / 2.0f;
                p.scrollX = scrollX;
                p.zoomH = zoomH;
                p.itemStartTime = item.startTime;
                p.itemOffsetInTrack = item.offsetInTrack;
                p.tempoRatio = r;
                p.sampleRate = static_cast<float>(envelope->sampleRate);
                p.samplesPerPeak = static_cast<float>(kFramesPerPeak);
                p.sourceStart = item.offsetInTrack;
                // The length is in timeline seconds and the source range in track seconds: 8 s at
                // ratio 1.5 from offset 4 ends at 16.
                p.sourceEnd = item.offsetInTrack + r * item.length;
                p.clipX = x0;
                p.clipY = y0;
                p.clipW = x1 - x0;
                p.clipH = y1 - y0;
                const ImVec4 c = ImGui::ColorConvertU32ToFloat4(colour);
                p.colour[0] = c.x;
                p.colour[1] = c.y;
                p.colour[2] = c.z;
                p.colour[3] = c.w;
                gpuWaveform->Draw(drawList, path, p);
            }
            // Returns even when the clipped area was empty, since there is nothing to see that the
            // columns could add.
            return;
        }
    }

    WaveformColumnsInput in;
    in.left = left;
    in.right = right;
    in.visibleLeft = visibleLeft;
    in.visibleRight = visibleRight;
    in.length = item.length;
    in.ratio = r;
    in.offsetInTrack = item.offsetInTrack;
    in.zoomH = zoomH;
    in.halfHeight = contentHeight / 2.0f;
    const int frame = ImGui::GetFrameCount();
    // Slots are handed out in drawing order and start again at 0 each frame. While the items are
    // drawn in the same order, each meets its own columns from the frame before; a changed order
    // costs a new computation, not a wrong picture.
    if (frame != waveSlotFrame_) {
        waveSlotFrame_ = frame;
        waveSlotNext_ = 0;
    }
    if (waveSlotNext_ == waveSlots_.size()) waveSlots_.emplace_back();
    WaveformSlot& slot = waveSlots_[waveSlotNext_++];
    // Everything ComputeWaveformColumns reads is compared here, so a new input must go into
    // WaveformColumnsInput too. Colour and mid are left out because they matter only when drawing.
    if (slot.map != peakEnvelopes || slot.generation != peakEnvelopes->Generation() || slot.envelope != envelope ||
        !(slot.in == in)) {
        ComputeWaveformColumns(*envelope, in, slot.columns);
        slot.map = peakEnvelopes;
        slot.generation = peakEnvelopes->Generation();
        slot.envelope = envelope;
        slot.in = in;
    }
    DrawWaveformColumns(drawList, slot.columns.data(), static_cast<int>(slot.columns.size()), mid, colour);
}

// Fills a BeatGridView from the item and the view, lets LayoutBeatTicks choose the ticks, then
// draws each line with its bar number to the right. Tracks without an analysis or beats show no
// grid.
void ImGuiWorkspace::DrawItemBeatGrid(ImDrawList* drawList, int trackIndex, const TrackItem& item, float left,
                                      float right, float deckTop, float deckHeight) {
    if (model == nullptr || !model->IsTrackIndex(trackIndex)) return;
    const MixTrack* track = model->GetTrack(trackIndex);
    if (!track->analyzed || !(track->beatGrid.bpm > 0.0f) || track->beatGrid.beats.empty()) return;
    BeatGridView v;
    v.bpm = track->beatGrid.bpm;
    v.origin = track->beatGrid.firstBeatTime + track->beatGrid.gridOffset;
    v.ratio = BodySpeedRatio(*model, track);
    v.offsetInTrack = item.offsetInTrack;
    v.length = item.length;
    v.itemStart = item.startTime;
    v.trackDuration = track->duration;
    v.areaLeft = areaLeft;
    v.scrollX = scrollX;
    v.zoomH = zoomH;
    // Only the part of the item inside the lane is laid out, so ticks do not run into the track
    // headers.
    v.minX = std::max(laneLeft_, left);
    v.maxX = std::min(laneRight_, right);
    LayoutBeatTicks(v, beatTicks_);
    if (beatTicks_.empty()) return;
    const float bottom = deckTop + deckHeight - 4.0f;
    const float labelSize = std::min(12.0f, ImGui::GetFontSize());
    ImFont* font = ImGui::GetFont();
    for (const BeatTick& tick : beatTicks_) {
        const BeatTickStyle& style = tick.style;
        drawList->AddLine(ImVec2(tick.x, deckTop + style.topInset), ImVec2(tick.x, bottom), style.tickColour,
                          style.width);
        if (tick.barNumber < 0) continue;
        char text[16];
        std::snprintf(text, sizeof(text), "%d", tick.barNumber);
        drawList->AddText(font, labelSize, ImVec2(tick.x + 2.0f, deckTop + deckHeight - 14.0f), style.labelColour,
                          text);
    }
}

// Draws the filled sections and the gaps between them, then the names that fit. Returns true once
// a section is wider than 6 px, even if its name turns out too long to draw.
bool ImGuiWorkspace::DrawItemSections(ImDrawList* drawList, const MixTrack& track, const TrackItem& item, float left,
                                      float right, float bandTop, float bandHeight, bool dimmed) {
    if (model == nullptr) return false;
    LayoutSectionBand(track.beatGrid.sections.get(), BodySpeedRatio(*model, &track), item.offsetInTrack, item.startTime,
                      item.length, left, right, sectionSpans_);
    SectionBandGaps(sectionSpans_, left, right, sectionGaps_);
    const float bandBottom = bandTop + bandHeight;
    for (const auto& [x0, x1] : sectionGaps_) {
        drawList->AddRectFilled(ImVec2(x0, bandTop), ImVec2(x1, bandBottom), dimmed ? kDimmedColour : kGapColour);
    }
    ImFont* font = ImGui::GetFont();
    // Text may be taller than the thin band, up to 1.9 times its height, but no larger than the
    // current font.
    const float size = std::min(bandHeight * 1.9f, ImGui::GetFontSize());
    const float ascent = font->FontSize > 0.0f ? font->Ascent * size / font->FontSize : size;
    bool named = false;
    for (const SectionSpan& s : sectionSpans_) {
        drawList->AddRectFilled(ImVec2(s.x0, bandTop), ImVec2(s.x1, bandBottom),
                                dimmed ? kDimmedColour : SectionColour(s.type));
        // No text fits in 6 px: zoomed out, most sections are skipped before their text is made.
        if (!(6.0f < s.x1 - s.x0)) continue;
        named = true;
        char text[32];
        switch (s.type) {
            case kSectionIntro: std::snprintf(text, sizeof(text), "%s", Tr("section.intro")); break;
            case kSectionDrop: FormatInt(text, sizeof(text), Tr("section.drop_fmt"), s.number); break;
            case kSectionBreakdown: FormatInt(text, sizeof(text), Tr("section.breakdown_fmt"), s.number); break;
            default: std::snprintf(text, sizeof(text), "Unknown"); break;
        }
        const float width = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text).x;
        // Leaves 3 px free on each side: a name 40 px wide needs a section wider than 46 px.
        if (!(width + 6.0f < s.x1 - s.x0)) continue;
        // Centres the capitals and not the text box, taking them as 0.65 of the ascent below 0.35
        // of empty space. With a band of 10 and an ascent of 10 the text starts at -1.75, and the
        // capitals fill 1.75 to 8.25.
        const float y = bandTop + (bandHeight - 0.65f * ascent) / 2.0f - 0.35f * ascent;
        drawList->AddText(font, size, ImVec2(s.x0 + 3.0f, y), dimmed ? kSectionTextDimmed : kSectionText, text);
    }
    return named;
}

}  // namespace qrtn
