// The bodies of the mix's tracks in their deck lanes: clips and transient chunks with their
// state shading, hot cues, mix-cut lines, the header strip of a selected clip, the per-track
// labels and the outlines of split pieces; the body colours; the eat-drag snapshot queries.
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>
#include <numbers>

#include "model/DeckColors.h"
#include "model/MixModel.h"
#include "model/TrackTimeMap.h"
#include "model/MusicalKey.h"
#include "model/SelectionController.h"
#include "ui/common/GpuWaveform.h"
#include "ui/common/KeyDisplay.h"
#include "ui/common/PeakEnvelopeMap.h"
#include "ui/common/UiScale.h"
#include "ui/workspace/ImGuiWorkspace.h"
#include "ui/workspace/WorkspaceLanes.h"

namespace qrtn {
namespace {

// Colours are packed with alpha in the top byte, then blue, green and red, the order in which the
// shifts below take them apart. 0xff5ec522 is therefore opaque with red 0x22, green 0xc5 and blue
// 0x5e.
constexpr ImU32 kPreviewOutline = 0xff5ec522;
constexpr ImU32 kCueColour = 0xff5adc00;
constexpr ImU32 kCueColourSilenced = 0xff64825a;
constexpr ImU32 kCutColour = 0xff1e96ff;
constexpr ImU32 kCutColourSilenced = 0xe6326e96;
constexpr ImU32 kHeaderStrip = 0xeb6e3c1e;
constexpr ImU32 kLabelBacking = 0xc81a120f;
constexpr ImU32 kLabelName = 0xfff6f4f3;
constexpr ImU32 kLabelNameSelected = 0xffffdcb4;
constexpr ImU32 kSplitShadow = 0xbe000000;
constexpr ImU32 kSplitOutline = 0xff00ffdf;
// The alpha byte is zero here because the pulse ORs its own alpha into it on each frame. A value
// with alpha already set would mix the two.
constexpr ImU32 kFlashRgb = 0x0026167a;
constexpr float kRounding = 3.0f;
constexpr float kLabelHeight = 16.0f;
constexpr float kMinChipWidth = 18.0f;

ImU32 Channel(ImU32 colour, int shift) { return (colour >> shift) & 0xffu; }

// A track that can be drawn: it exists, has audio and sits on one of the four decks.
const MixTrack* DrawableTrack(const MixModel& model, std::int32_t index) {
    const MixTrack* track = model.GetTrack(index);
    // The deck range check matters to the callers: they index the lane arrays and the mute and
    // solo lists with deckIndex and do not check it again.
    if (track == nullptr || !track->HasBody() || track->deckIndex < 0 || track->deckIndex > 3) return nullptr;
    return track;
}

// The flags are not all independent: the callers set faded only for a body that is neither
// selected nor silenced. Transient chunks set neither selected nor preview.
struct BodyState {
    bool silenced = false;
    bool selected = false;
    bool faded = false;
    bool preview = false;
};

// Mute wins over solo: a deck that is both muted and soloed is silenced. As soon as one deck is
// soloed, each deck without solo is silenced too. The deck must be a valid index.
bool DeckSilenced(const MixModel& model, int deck) {
    const bool anySolo = std::find(model.doc.deckSoloed.begin(), model.doc.deckSoloed.end(), true) !=
                         model.doc.deckSoloed.end();
    return model.doc.deckMuted[static_cast<std::size_t>(deck)] ||
           (anySolo && !model.doc.deckSoloed[static_cast<std::size_t>(deck)]);
}

// The order of the tests is the precedence. A silenced body stays grey even when selected, so its
// selection shows through the header strip instead.
ImU32 BodyFill(int deck, const BodyState& s) {
    if (s.silenced) return GrayscaleColor(DeckColorWithAlpha(deck, 6), 1.0f);
    if (s.selected) return DeckColorWithAlpha(deck, 90);
    if (s.faded) return DesaturateColor(DeckColorWithAlpha(deck, 12), 0.42f, 0.72f);
    return DeckColorWithAlpha(deck, 12);
}

// Thickness depends on preview alone, so a silenced preview track keeps the 2 pixel line and only
// its colour turns grey.
ImU32 BodyOutline(int deck, const BodyState& s, float* thickness) {
    *thickness = s.preview ? 2.0f : 1.0f;
    if (s.silenced) return GrayscaleColor(s.preview ? kPreviewOutline : DeckColorWithAlpha(deck, 175), 0.7f);
    if (s.preview) return kPreviewOutline;
    if (s.faded) return DesaturateColor(DeckColorWithAlpha(deck, 175), 0.42f, 0.78f);
    return DeckColorWithAlpha(deck, 175);
}

void DrawSplitOutline(ImDrawList* drawList, float x0, float x1, float canvasLeft, float canvasRight, float deckTop,
                      float deckHeight) {
    // The comparisons are negated so that a NaN coordinate is rejected as well; x1 < canvasLeft
    // would let it through.
    if (!(x1 >= canvasLeft) || !(x0 <= canvasRight)) return;
    // Clamping to the canvas puts the side of a partly visible piece on the canvas border, so an
    // outline cut off by scrolling still looks closed.
    x0 = std::max(x0, canvasLeft);
    x1 = std::min(x1, canvasRight);
    const float y0 = deckTop + 1.0f;
    const float y1 = deckTop + deckHeight - 1.0f;
    // The shadow is one pixel larger on each side and has to come first, as the bright outline is
    // painted over it.
    drawList->AddRect(ImVec2(x0 - 1.0f, y0 - 1.0f), ImVec2(x1 + 1.0f, y1 + 1.0f), kSplitShadow, kRounding, 0, 1.0f);
    drawList->AddRect(ImVec2(x0, y0), ImVec2(x1, y1), kSplitOutline, kRounding, 0, 2.0f);
}

}  // namespace

// Converts between the two clocks used here: timeline seconds times this ratio give seconds in the
// track. Callers divide by it, so zero, negative, NaN and infinite values become 1.
float BodySpeedRatio(const MixModel& model, const MixTrack* track) {
    const float r = model.GetTrackSpeedRatio(track);
    return r > 0.0f && std::isfinite(r) ? r : 1.0f;
}

// ---- Colours ----

ImU32 DeckColor(int deck) {
    // A negative deck gets a neutral light grey; higher numbers wrap round, so deck 5 takes the
    // colour of deck 1.
    if (deck < 0) return 0xffc8c8c8;
    return 0xff000000u | kDeckColors[static_cast<std::size_t>(deck % 4)];
}

ImU32 DeckColorWithAlpha(int deck, int alpha) {
    // The deck colour is opaque, so its alpha byte is masked out before the new one is put in.
    // Values outside 0 to 255 are clamped and cannot spill into the colour bytes.
    return (DeckColor(deck) & 0x00ffffffu) | (static_cast<ImU32>(std::clamp(alpha, 0, 255)) << 24);
}

// Sets the three channels to their plain mean times the factor and keeps alpha. Channels 255, 150
// and 30 have the mean 145; with factor 0.7 that is 101.5, cut to 101. A NaN or negative result
// gives 0, since converting it to an unsigned type would be undefined.
ImU32 GrayscaleColor(ImU32 colour, float factor) {
    const ImU32 m = (Channel(colour, 0) + Channel(colour, 8) + Channel(colour, 16)) / 3;
    const float scaled = static_cast<float>(m) * factor;
    const ImU32 v = scaled >= 255.0f ? 255u : scaled > 0.0f ? static_cast<ImU32>(scaled) : 0u;
    return (colour & 0xff000000u) | (v << 16) | (v << 8) | v;
}

// Pulls each channel towards the mean, then darkens it. With saturation 0.42 and brightness 0.72,
// a channel of 200 in a colour with mean 100 becomes (84 + 58) * 0.72 = 102.24, stored as 102.
// Alpha is kept.
ImU32 DesaturateColor(ImU32 colour, float saturation, float brightness) {
    if (saturation >= 1.0f && brightness >= 1.0f) return colour;
    // NaN lands on 0 as clamp's comparisons leave it unchanged otherwise.
    const float s = saturation > 0.0f ? std::min(saturation, 1.0f) : 0.0f;
    const float b = brightness > 0.0f ? std::min(brightness, 1.0f) : 0.0f;
    const float m =
        static_cast<float>(Channel(colour, 0) + Channel(colour, 8) + Channel(colour, 16)) / 3.0f;
    ImU32 out = colour & 0xff000000u;
    for (int shift : {0, 8, 16}) {
        const float c = (static_cast<float>(Channel(colour, shift)) * s + m * (1.0f - s)) * b;
        out |= static_cast<ImU32>(std::clamp(c, 0.0f, 255.0f)) << shift;
    }
    return out;
}

ImU32 KeyCompatibilityColor(std::string_view keyA, std::string_view keyB) {
    switch (GetKeyCompatibility(keyA, keyB)) {
        case KeyRelation::Same:
        case KeyRelation::Adjacent: return 0xff5ac846;  // green
        case KeyRelation::Relative:
        case KeyRelation::TwoSteps: return 0xff46bedc;  // amber
        case KeyRelation::Clash: return 0xff5050dc;     // red
        case KeyRelation::Unknown: break;
    }
    // Unknown relations leave the switch through break and end here, so a pair that cannot be
    // compared shows grey and is not mistaken for a clash.
    return 0xff787878;
}

// ---- Bodies ----

void ImGuiWorkspace::DrawTransientChunks(ImDrawList* drawList, ImVec2 origin, ImVec2 size,
                                         const DeckLayoutInfo& lanes) {
    if (model == nullptr) return;
    const float canvasLeft = origin.x;
    const float canvasRight = origin.x + size.x;
    // The lane edges are shared members, set before the waveform and grid calls below.
    // DrawTrackItems sets the same pair and also puts it in its body key.
    laneLeft_ = canvasLeft;
    laneRight_ = canvasRight;
    // A chunk is not itself part of the selection, so any selected clip is enough to fade the
    // chunks on decks that can be heard.
    const bool anySelected = !ActiveSelection(*model).items.empty();
    for (const TrackItem& chunk : model->gesture.transientChunks) {
        const MixTrack* track = DrawableTrack(*model, chunk.trackIndex);
        if (track == nullptr || !(chunk.length > 0.0f)) continue;
        const int deck = track->deckIndex;
        const float left = TimeToScreenX(chunk.startTime);
        const float right = TimeToScreenX(chunk.startTime + chunk.length);
        if (!(right >= canvasLeft) || !(left <= canvasRight)) continue;
        BodyState state;
        state.silenced = DeckSilenced(*model, deck);
        state.faded = anySelected && !state.silenced;
        const float deckTop = lanes.deckTop[deck];
        const float deckBottom = deckTop + lanes.deckHeight[deck];
        drawList->AddRectFilled(ImVec2(left, deckTop), ImVec2(right, deckBottom), BodyFill(deck, state), kRounding);
        // At 4 pixels of content height or less only the plain body is drawn; DrawTrackItems uses
        // the same limit.
        if (lanes.contentHeight[deck] > 4.0f) {
            DrawItemWaveform(drawList, chunk.trackIndex, chunk, left, right, lanes.contentTop[deck],
                             lanes.contentHeight[deck], deck, state.silenced, state.faded);
            DrawItemBeatGrid(drawList, chunk.trackIndex, chunk, left, right, deckTop, lanes.deckHeight[deck]);
        }
        float thickness = 1.0f;
        const ImU32 outline = BodyOutline(deck, state, &thickness);
        drawList->AddRect(ImVec2(left, deckTop), ImVec2(right, deckBottom), outline, kRounding, 0, 1.0f);
    }
}

void ImGuiWorkspace::DrawTrackItems(ImDrawList* drawList, ImVec2 origin, ImVec2 size, const DeckLayoutInfo& lanes) {
    // The lists are emptied before the null check, so that without a model no markers or labels
    // from an earlier frame remain. Only the label count is reset; the label slots stay for reuse.
    mixCutMarkers.clear();
    mixCutHitLines.clear();
    labelCount_ = 0;
    if (model == nullptr) return;
    const float canvasLeft = origin.x;
    const float canvasRight = origin.x + size.x;
    laneLeft_ = canvasLeft;
    laneRight_ = canvasRight;
    const std::size_t trackCount = model->GetTrackCount();
    // The per-track notes start afresh each frame. In them, cuts and label below zero mean not yet
    // worked out, which the item loop tests before filling them in.
    trackFrame_.assign(trackCount, TrackFrameInfo{});
    for (std::size_t k = 0; k < model->doc.items.size(); ++k) {
        const TrackItem& item = model->doc.items[k];
        if (!model->IsTrackIndex(item.trackIndex)) continue;
        TrackFrameInfo& info = trackFrame_[static_cast<std::size_t>(item.trackIndex)];
        // Finds the earliest and latest clip of each track whatever the list order. The first clip
        // seen seeds both ends, and the strict comparisons let the clip that comes first in the
        // list win when start times are equal.
        if (info.itemCount == 0 || item.startTime < info.firstStart) {
            info.firstItem = item.id;
            info.firstStart = item.startTime;
        }
        if (info.itemCount == 0 || item.startTime > info.lastStart) {
            info.lastItem = item.id;
            info.lastStart = item.startTime;
        }
        // Clips that are off the canvas count too. A split track is thus still known as split when
        // only one of its pieces is visible.
        ++info.itemCount;
    }
    // Each track's items once for the frame: the mix-cut markers and the lanes convert through them.
    BuildLaneBuckets();

    const std::set<std::int32_t>& selection = ActiveSelection(*model).items;
    const double elapsed = model->GetAuditionElapsed();
    const float fontSize = ImGui::GetFontSize();
    // Bodies whose waveform the graphics card draws are drawn afresh: it uploads on the way.
    const bool gpu =
        useGpuWaveform && gpuWaveform != nullptr && gpuWaveform->IsInitialised() && !gpuWaveform->HasFailed();
    // Slots belong to positions in the item list and not to item ids, so the key given to Draw has
    // to describe the whole body.
    if (itemDraws_.size() < model->doc.items.size()) itemDraws_.resize(model->doc.items.size());
    for (std::size_t k = 0; k < model->doc.items.size(); ++k) {
        const TrackItem& item = model->doc.items[k];
        const MixTrack* track = DrawableTrack(*model, item.trackIndex);
        // The negated tests also skip NaN. A clip that starts before zero is not drawn, whereas
        // transient chunks are tested for their length only.
        if (track == nullptr || !(item.startTime >= 0.0f) || !(item.length > 0.0f)) continue;
        const int ti = item.trackIndex;
        const int deck = track->deckIndex;
        const float left = TimeToScreenX(item.startTime);
        const float right = TimeToScreenX(item.startTime + item.length);
        if (!(right >= canvasLeft) || !(left <= canvasRight)) {
            // Off the canvas: what it last drew is let go, so that scrolling through a long mix
            // zoomed in keeps only the clips on screen.
            itemDraws_[k].recording.Release();
            continue;
        }
        const float visibleLeft = std::max(canvasLeft, left);
        const float visibleRight = std::min(canvasRight, right);
        const float deckTop = lanes.deckTop[deck];
        const float deckHeight = lanes.deckHeight[deck];
        const float contentTop = lanes.contentTop[deck];
        const float contentHeight = lanes.contentHeight[deck];
        BodyState state;
        state.silenced = DeckSilenced(*model, deck);
        state.selected = selection.count(item.id) != 0;
        // A clip is faded only in contrast to a selection elsewhere, so nothing fades while the
        // selection is empty.
        state.faded = !state.selected && !state.silenced && !selection.empty();
        state.preview = model->IsAuditionPreviewTrack(track->trackId);
        TrackFrameInfo& info = trackFrame_[static_cast<std::size_t>(ti)];

        const ImVec2 bodyMin(left, deckTop);
        const ImVec2 bodyMax(right, deckTop + deckHeight);
        const ImU32 fill = BodyFill(deck, state);
        float thickness = 1.0f;
        const ImU32 outline = BodyOutline(deck, state, &thickness);
        const float r = BodySpeedRatio(*model, track);
        // Three pulses over the first half second of a new audition pair.
        const bool pulse = elapsed >= 0.0 && elapsed < 0.5 && model->IsTrackInAuditionPair(ti);
        // Everything the clip's body is drawn with; true when a copy of it may stand for it.
        const auto drawBody = [&] {
            // The order below is the paint order: fill and outline at the bottom, then waveform
            // and grid, the pulse, the section band, the cues and last the header strip.
            drawList->AddRectFilled(bodyMin, bodyMax, fill, kRounding);
            drawList->AddRect(bodyMin, bodyMax, outline, kRounding, 0, thickness);

            if (contentHeight > 4.0f) {
                DrawItemWaveform(drawList, ti, item, left, right, contentTop, contentHeight, deck, state.silenced,
                                 state.faded);
                DrawItemBeatGrid(drawList, ti, item, left, right, deckTop, deckHeight);
            }

            if (pulse) {
                // The sine's argument runs from 0 to 3 pi within the half second, and fabs makes
                // three humps of it. The alpha peaks at 165 after 1/12, 1/4 and 5/12 of a second
                // and falls to zero between them.
                const int a = static_cast<int>(std::fabs(std::sin(2.0 * elapsed * 3.0 * std::numbers::pi)) * 165.0);
                if (a > 2) {
                    drawList->AddRectFilled(bodyMin, bodyMax, (static_cast<ImU32>(a) << 24) | kFlashRgb, kRounding);
                }
            }

            // A section's name is a translated text: the band is drawn afresh while one may show.
            bool copyable = !gpu;
            if (info.itemCount == 1) {
                // DrawItemSections stands on the left of && so that it runs even when copyable is
                // already false. Swapping the operands would drop the band while the graphics card
                // draws the waveforms.
                copyable = !DrawItemSections(drawList, *track, item, left, right, deckTop + deckHeight - 16.0f - 8.0f,
                                             8.0f, state.silenced) && copyable;
            }

            const ImU32 cueColour = state.silenced ? kCueColourSilenced : kCueColour;
            for (const TrackCue& cue : track->cueMarkers) {
                // Only slots 0 to 7 are drawn, which become the letters A to H below.
                if (cue.hotSlot < 0 || cue.hotSlot > 7) continue;
                const double t = cue.time;
                // The clip's end in track time. For offset 30, length 10 and ratio 1.1 it is 41,
                // and a cue at 35.5 lies 5.5 / 1.1 = 5 seconds into the clip on the timeline.
                const double end = item.offsetInTrack + static_cast<double>(item.length) * r;
                // The end is exclusive, so a cue lying exactly on a split is drawn by the later
                // piece alone and not twice.
                if (!(t >= item.offsetInTrack && t < end)) continue;
                const float x =
                    areaLeft + static_cast<float>(((t - item.offsetInTrack) / r + item.startTime - scrollX) * zoomH);
                if (!(x >= visibleLeft && x <= visibleRight)) continue;
                drawList->AddLine(ImVec2(x, contentTop), ImVec2(x, contentTop + contentHeight), cueColour, 2.0f);
                const char letter[2] = {static_cast<char>('A' + cue.hotSlot), '\0'};
                drawList->AddText(ImVec2(x + 2.0f, contentTop), cueColour, letter);
            }

            if (state.selected) {
                const ImU32 strip = state.silenced ? GrayscaleColor(kHeaderStrip, 1.0f) : kHeaderStrip;
                drawList->AddRectFilled(bodyMin, ImVec2(right, deckTop + std::min(deckHeight, fontSize + 4.0f)), strip,
                                        kRounding, ImDrawFlags_RoundCornersTop);
            }
            return copyable;
        };
        // The pulse changes with elapsed time, which is not in the key, so a pulsing body is drawn
        // directly and bypasses the recording.
        if (pulse) {
            drawBody();
        } else {
            // The key must hold whatever drawBody and the helpers it calls depend on. A new input
            // there needs a field here, or a stored drawing could be taken for current after that
            // input changes.
            ItemBodyKey::From key;
            ItemBodyKey::Scalars& v = key.scalars;
            v.left = left;
            v.right = right;
            v.deckTop = deckTop;
            v.deckHeight = deckHeight;
            v.contentTop = contentTop;
            v.contentHeight = contentHeight;
            v.laneLeft = laneLeft_;
            v.laneRight = laneRight_;
            v.areaLeft = areaLeft;
            v.scrollX = scrollX;
            v.zoomH = zoomH;
            v.fontSize = fontSize;
            v.startTime = item.startTime;
            v.length = item.length;
            v.offsetInTrack = item.offsetInTrack;
            v.ratio = r;
            v.duration = track->duration;
            v.bpm = track->beatGrid.bpm;
            v.firstBeat = track->beatGrid.firstBeatTime;
            v.gridOffset = track->beatGrid.gridOffset;
            v.fill = fill;
            v.outline = outline;
            v.thickness = thickness;
            v.deck = deck;
            v.analyzed = track->analyzed;
            v.silenced = state.silenced;
            v.faded = state.faded;
            v.selected = state.selected;
            // Stands for the itemCount test in drawBody: splitting a track or joining its pieces
            // switches the section band on or off, even where this clip itself is unchanged.
            v.sections = info.itemCount == 1;
            v.gpu = gpu;
            v.envelopes = peakEnvelopes;
            v.generation = peakEnvelopes != nullptr ? peakEnvelopes->Generation() : 0;
            // The envelope is looked up only when the content is high enough for drawBody to draw
            // a waveform.
            v.envelope = contentHeight > 4.0f ? TrackEnvelope(ti, track->filepath) : nullptr;
            // The three lists are passed by address, so building the key copies none of them.
            key.cues = &track->cueMarkers;
            key.sections = &track->beatGrid.sections;
            key.beats = &track->beatGrid.beats;
            itemDraws_[k].Draw(drawList, FrameLook(drawList), key, drawBody);
        }

        // The cuts are fetched once per track and frame, by its first visible clip; the track's
        // other clips reuse the result.
        if (info.cuts < 0) {
            info.cuts = model->GetTrackMixCuts(ti, info.cutIn, info.cutOut, &info.hasCutIn, &info.hasCutOut) ? 1 : 0;
        }
        const float cutIn = info.cutIn;
        const float cutOut = info.cutOut;
        const bool hasIn = info.hasCutIn;
        const bool hasOut = info.hasCutOut;
        if (info.cuts == 1) {
            const ImU32 colour = state.silenced ? kCutColourSilenced : kCutColour;
            MixCutPlacement place;
            place.firstItem = item.id == info.firstItem;
            place.lastItem = item.id == info.lastItem;
            place.left = left;
            place.right = right;
            place.visibleLeft = visibleLeft;
            place.visibleRight = visibleRight;
            place.canvasLeft = canvasLeft;
            place.canvasRight = canvasRight;
            // Cut-in goes before cut-out, and this order shows: if both land within a pixel of
            // each other, the second is dropped as a duplicate.
            EmitMixCutMarker(ti, cutIn, true, hasIn, place, contentTop, contentHeight, deckTop + deckHeight, colour);
            EmitMixCutMarker(ti, cutOut, false, hasOut, place, contentTop, contentHeight, deckTop + deckHeight, colour);
        }

        // The label belongs to the track's earliest clip on screen. Clips off the canvas never get
        // here, so the label moves to a later piece once the first is scrolled away. An earlier
        // clip found later in the list overwrites the same slot.
        if (info.label < 0 || trackHeaderLabels[static_cast<std::size_t>(info.label)].itemStart > item.startTime) {
            if (info.label < 0) {
                // Slots filled in earlier frames are used again, and the list grows only when this
                // frame needs more labels than it holds.
                info.label = static_cast<std::int32_t>(labelCount_++);
                if (trackHeaderLabels.size() < labelCount_) trackHeaderLabels.emplace_back();
            }
            TrackHeaderLabel& label = trackHeaderLabels[static_cast<std::size_t>(info.label)];
            const MixTrack* prev = model->GetTrack(ti - 1);
            const MixTrack* next = model->GetTrack(ti + 1);
            label.itemStart = item.startTime;
            label.top = deckTop;
            label.height = kLabelHeight;
            // The left edge is the visible one, which keeps the name on screen while a long clip
            // scrolls out to the left. The right edge is the clip's true end.
            label.left = visibleLeft;
            label.right = right;
            label.key = track->key;
            label.hasPrev = prev != nullptr;
            label.hasNext = next != nullptr;
            label.prevKey = prev != nullptr ? prev->key : std::string_view();
            label.nextKey = next != nullptr ? next->key : std::string_view();
            track->WriteDisplayName(label.name);
            label.selected = state.selected;
            label.alpha = state.silenced ? 0.5f : 1.0f;
        }
    }

    const float duration = model->GetMixTotalDuration();
    // A mix wider than the canvas leaves its labels pending, with the count kept for a later
    // DrawTrackLabels call. At 0.25 pixels per second, a mix of 3600 seconds takes 900 pixels and
    // has its labels drawn at once on a canvas of 1200. A duration of zero or NaN defers them too.
    if (!(duration > 0.0f) || duration * zoomH > size.x) {
        labelsDeferred = true;
    } else {
        labelsDeferred = false;
        DrawTrackLabels(drawList, 0);
    }

    if (splitDraws_.size() < model->doc.items.size()) splitDraws_.resize(model->doc.items.size());
    // The outlines need a pass of their own after all the bodies; drawn inside the first loop,
    // they could be covered by a neighbouring clip that comes later in the list.
    for (std::size_t k = 0; k < model->doc.items.size(); ++k) {
        const TrackItem& item = model->doc.items[k];
        const MixTrack* track = DrawableTrack(*model, item.trackIndex);
        if (track == nullptr || trackFrame_[static_cast<std::size_t>(item.trackIndex)].itemCount <= 1 ||
            !(item.length > 0.0f)) {
            continue;
        }
        const int deck = track->deckIndex;
        // The outline is drawn from the key's own fields, so the key and the picture cannot
        // disagree. The extra pixel on each side puts the line just outside the clip.
        const SplitOutlineKey key{TimeToScreenX(item.startTime) - 1.0f,
                                  TimeToScreenX(item.startTime + item.length) + 1.0f,
                                  canvasLeft,
                                  canvasRight,
                                  lanes.deckTop[deck],
                                  lanes.deckHeight[deck]};
        splitDraws_[k].Draw(drawList, FrameLook(drawList), key, [&] {
            DrawSplitOutline(drawList, key.x0, key.x1, key.canvasLeft, key.canvasRight, key.deckTop, key.deckHeight);
            return true;
        });
    }
    // Chunks get the outline whatever their track's item count is, and it is drawn directly
    // without a recording.
    for (const TrackItem& chunk : model->gesture.transientChunks) {
        const MixTrack* track = DrawableTrack(*model, chunk.trackIndex);
        if (track == nullptr || !(chunk.length > 0.0f)) continue;
        const int deck = track->deckIndex;
        DrawSplitOutline(drawList, TimeToScreenX(chunk.startTime) - 1.0f,
                         TimeToScreenX(chunk.startTime + chunk.length) + 1.0f, canvasLeft, canvasRight,
                         lanes.deckTop[deck], lanes.deckHeight[deck]);
    }

    DrawAutomationSelectionBox(drawList, lanes);
    // Each track's lanes once, in the order its first clip comes in the item list.
    for (const TrackItem& item : model->doc.items) {
        const MixTrack* track = DrawableTrack(*model, item.trackIndex);
        if (track == nullptr) continue;
        TrackFrameInfo& info = trackFrame_[static_cast<std::size_t>(item.trackIndex)];
        if (info.automationDrawn) continue;
        // Set before the checks that follow, so a track without extents or outside the canvas is
        // not examined again for each of its other clips.
        info.automationDrawn = true;
        const TrackExtents extents = model->GetTrackAutomationExtents(item.trackIndex);
        if (!extents.hasItems) continue;
        float start = extents.start;
        float end = extents.end;
        if (IsEatDragTrack(item.trackIndex)) {
            // The span follows the snapshot's pieces and the nodes they keep.
            float lo = FLT_MAX;
            float hi = -FLT_MAX;
            for (const EatItem& e : eatItems) {
                if (e.trackIndex != item.trackIndex || !(e.length > 0.0f)) continue;
                lo = std::min(lo, e.startTime);
                hi = std::max(hi, e.startTime + e.length);
            }
            for (const int lane : {0, 1, 2, 3}) {
                for (const AutomationNode& n : LaneCurve(*track, lane)->nodes) {
                    if (IsNodeHiddenByEatDrag(item.trackIndex, n.time)) continue;
                    const float t = EatDragTrackTimeToTimeline(item.trackIndex, n.time);
                    lo = std::min(lo, t);
                    hi = std::max(hi, t);
                }
            }
            // With no piece and no visible node, lo and hi keep their starting values, hi lies
            // below lo, and the model's span stands. Otherwise the span can only grow.
            if (hi >= lo) {
                start = std::min(start, lo);
                end = std::max(end, hi);
            }
        }
        const float x0 = TimeToScreenX(start);
        const float x1 = TimeToScreenX(end);
        if (!(x1 >= canvasLeft) || !(x0 <= canvasRight)) continue;
        const int deck = track->deckIndex;
        DrawTrackAutomation(drawList, *track, item.trackIndex, std::max(canvasLeft, x0), std::min(canvasRight, x1),
                            lanes.contentTop[deck], lanes.contentHeight[deck], DeckSilenced(*model, deck));
    }
    // The buckets were built from this frame's item list and are given up once the lanes are
    // drawn, so they are not taken for valid after the items change.
    laneBucketsValid_ = false;
    DrawAutomationDragReadouts(lanes, origin, size);
}

// Decides whether this clip is the one that draws the line, and where. When it returns false, the
// output is left untouched.
bool PlaceMixCutLine(const MixCutPlacement& p, float* out) {
    float x = p.x;
    float lo = p.visibleLeft;
    float hi = p.visibleRight;
    if (p.stored) {
        // A stored cut may lie outside all clips, so it is tested against the whole canvas. Tying
        // cut-in to the first clip and cut-out to the last keeps it to one line per track.
        if (p.isCutIn ? !p.firstItem : !p.lastItem) return false;
        lo = p.canvasLeft;
        hi = p.canvasRight;
    } else {
        if (x < p.left) {
            // A cut-in before the first clip snaps to that clip's left edge: with left at 100, an
            // x of 80 becomes 100. Other clips refuse it. The cut-out mirrors this at the right
            // edge of the last clip.
            if (!(p.isCutIn && p.firstItem)) return false;
            x = p.left;
        } else if (x > p.right) {
            if (p.isCutIn || !p.lastItem) return false;
            x = p.right;
        }
        // A line on the seam belongs to the following piece. With pieces at 100 to 200 and 200 to
        // 300, an x of 200 is refused by the first and drawn by the second.
        if (x == p.right && !p.lastItem) return false;
    }
    // The snapped position is tested as well: if the clip's edge itself is scrolled off the
    // canvas, no line appears.
    if (!(x >= lo && x <= hi)) return false;
    *out = x;
    return true;
}

void ImGuiWorkspace::EmitMixCutMarker(int trackIndex, float cutTime, bool isCutIn, bool valid, MixCutPlacement place,
                                      float contentTop, float contentHeight, float deckBottom, ImU32 colour) {
    if (!valid) return;
    // The track is dereferenced unchecked. DrawTrackItems calls this only with the index of a
    // track it has already found drawable.
    const MixTrack& track = *model->GetTrack(trackIndex);
    const float storedValue = isCutIn ? track.cutInTrackTime : track.cutOutTrackTime;
    place.isCutIn = isCutIn;
    place.stored = track.bodyUserEdited && model->MixCutInRange(trackIndex, isCutIn ? 0 : 1, storedValue);
    double time = 0.0;
    if (place.stored) {
        const float master = model->doc.masterBPM > 0.0f ? model->doc.masterBPM : 174.0f;
        // Despite the field's name, the stored value counts bars of four beats at the master tempo
        // from the track's start. At 120 BPM a bar lasts 240 / 120 = 2 seconds, so a value of 8
        // lies 16 seconds after the start.
        time = static_cast<double>(track.startTime) + (240.0 / master) * storedValue;
    } else {
        // A cut without a stored value is in track time and has to be mapped through the track's
        // clips in order, as split pieces may have been moved apart.
        time = TrackTimeMap(*model, trackIndex, TrackItemsInOrder(trackIndex)).ToTimeline(cutTime);
    }
    place.x = areaLeft + static_cast<float>((time - scrollX) * zoomH);
    float x = 0.0f;
    if (!PlaceMixCutLine(place, &x)) return;
    TrackFrameInfo& info = trackFrame_[static_cast<std::size_t>(trackIndex)];
    for (std::int32_t k = 0; k < info.cutCount; ++k) {
        // Lines of the same track within a pixel of each other count as one, whichever clip or cut
        // produced them.
        if (std::fabs(info.cutX[k] - x) <= 1.0f) return;
    }
    // When cutX is full, the line is still emitted but no longer remembered for the duplicate
    // test.
    if (info.cutCount < static_cast<std::int32_t>(std::size(info.cutX))) info.cutX[info.cutCount++] = x;
    mixCutMarkers.push_back({x, contentTop, deckBottom, colour, isCutIn});
    // The hit line ends with the content area, while the drawn marker runs down to the bottom of
    // the deck.
    mixCutHitLines.push_back({x, contentTop, contentTop + contentHeight, trackIndex, isCutIn});
}

void ImGuiWorkspace::DrawTrackLabels(ImDrawList* drawList, int mode) {
    const float fontSize = ImGui::GetFontSize();
    for (std::size_t i = 0; i < labelCount_ && i < trackHeaderLabels.size(); ++i) {
        const TrackHeaderLabel& label = trackHeaderLabels[i];
        // Narrower than the smallest chip: skipped before its texts are measured (zoomed out, most are).
        if (!(label.left + 4.0f + kMinChipWidth <= label.right)) continue;
        const std::string_view key = label.key.empty() ? std::string_view("--") : std::string_view(label.key);
        const std::string chip = FormatKeyForDisplay(key);
        const float chipWidth = std::max(ImGui::CalcTextSize(chip.c_str()).x + 8.0f, kMinChipWidth);
        const float top = label.top;
        const float bottom = label.top + label.height;
        float x = label.left + 4.0f;
        for (const HeaderLockRect& o : headerLockRects) {
            if (o.y1 < top || o.y0 > bottom) continue;
            // The overlap is tested against the label's original position, while x moves right
            // past each lock found. With the label at 100, a lock ending at 120 puts the chip at
            // 124.
            if (o.x1 < label.left || o.x0 > label.left + chipWidth + 8.0f) continue;
            x = std::max(x, o.x1 + 4.0f);
        }
        if (label.right < x + chipWidth) continue;
        // Each continue in this loop comes before this push, which keeps it paired with the pop at
        // the end of the pass.
        drawList->PushClipRect(ImVec2(x, top), ImVec2(label.right, bottom), true);
        const ImVec2 nameSize = ImGui::CalcTextSize(label.name.c_str());
        if (mode == 1) {
            const int dots = (label.hasPrev ? 1 : 0) + (label.hasNext ? 1 : 0);
            // The sum repeats the layout below and must change with it: chip, gap of 6, 10 per
            // dot, gap of 4, name, margin of 2. With x at 104, a chip of 30, two dots and a name
            // of 80, the backing ends at 246, or earlier at the clip's end.
            const float end = std::min(label.right - 2.0f,
                                       x + chipWidth + 6.0f + 10.0f * static_cast<float>(dots) + 4.0f + nameSize.x + 2.0f);
            if (end > x) drawList->AddRectFilled(ImVec2(x, top), ImVec2(end, bottom), kLabelBacking, kRounding);
        }
        const float h = std::min(fontSize, label.height - 1.0f);
        DrawKeyChip(drawList, key, ImVec2(x, top + (label.height - h) / 2.0f), ImVec2(chipWidth, h), label.alpha,
                    ScaleUi(3.0f));
        float c = x + chipWidth + 6.0f;
        const auto dot = [&](std::string_view other) {
            const ImU32 colour = KeyCompatibilityColor(label.key, other);
            // The label's alpha scales that of the colour, so a dot on a silenced deck gets 255 *
            // 0.5, cut to 127.
            const float alpha = std::clamp(static_cast<float>(colour >> 24) * label.alpha, 0.0f, 255.0f);
            drawList->AddCircleFilled(ImVec2(c + 3.5f, top + label.height / 2.0f), 3.5f,
                                      (colour & 0x00ffffffu) | (static_cast<ImU32>(alpha) << 24));
            c += 10.0f;
        };
        if (label.hasPrev) dot(label.prevKey);
        if (label.hasNext) dot(label.nextKey);
        drawList->AddText(ImVec2(c + 4.0f, top + (label.height - nameSize.y) / 2.0f),
                          label.selected ? kLabelNameSelected : kLabelName, label.name.c_str());
        drawList->PopClipRect();
    }
    // Resetting the count makes the labels a one-time batch: a second call in the same frame draws
    // nothing.
    labelCount_ = 0;
}

// ---- Eat-drag snapshot ----

bool ImGuiWorkspace::IsNodeHiddenByEatDrag(int trackIndex, float t) const {
    if (model == nullptr || !model->IsTrackIndex(trackIndex)) return false;
    const MixTrack* track = model->GetTrack(trackIndex);
    const float r = BodySpeedRatio(*model, track);
    bool any = false;
    float lo = 0.0f;
    float hi = 0.0f;
    for (const EatItem& e : eatItems) {
        // Muted pieces do not keep nodes visible here, although EatDragTrackTimeToTimeline still
        // uses them for its mapping.
        if (e.trackIndex != trackIndex || e.muted || !(e.length > 0.0f)) continue;
        const float s0 = e.offsetInTrack;
        const float s1 = e.offsetInTrack + e.length * r;
        // The tolerance of a millisecond keeps nodes set exactly on a piece's edge from vanishing
        // through rounding. One matching piece settles the answer, so lo and hi matter only when
        // none contains t.
        if (t >= s0 - 0.001f && t <= s1 + 0.001f) return false;
        lo = any ? std::min(lo, s0) : s0;
        hi = any ? std::max(hi, s1) : s1;
        any = true;
    }
    // Without any audible piece of this track in the snapshot, nothing is hidden.
    if (!any) return false;
    // The reserve is three eighths of a bar on either side of the pieces' joint range, so 0.75
    // seconds for a bar of 2 seconds.
    const float reserve = 0.375f * std::max(0.0f, model->GetTrackBarDuration(track));
    float edge = 0.0f;
    if (lo - reserve <= t && t < lo) {
        edge = lo / r + track->startTime;
    } else if (hi < t && t <= hi + reserve) {
        edge = hi / r + track->startTime;
    } else {
        // Reached by nodes beyond the reserve and by those in a gap between two pieces. With
        // pieces at 40 to 50 and 55 to 60, a node at 52 is hidden.
        return true;
    }
    // Within the reserve a node stays visible only if the model has a silence point near the outer
    // edge it lies beyond.
    return !model->HasSilencePointNear(trackIndex, edge);
}

float ImGuiWorkspace::EatDragTrackTimeToTimeline(int trackIndex, float t) const {
    if (model == nullptr || !model->IsTrackIndex(trackIndex)) return 0.0f;
    const float r = BodySpeedRatio(*model, model->GetTrack(trackIndex));
    const EatItem* nearest = nullptr;
    float best = 0.0f;
    for (const EatItem& e : eatItems) {
        if (e.trackIndex != trackIndex) continue;
        const float end = e.offsetInTrack + r * e.length;
        // Where pieces overlap in track time, the first in the snapshot's order wins.
        if (e.offsetInTrack <= t && t <= end) return (t - e.offsetInTrack) / r + e.startTime;
        const float distance = e.offsetInTrack > t ? e.offsetInTrack - t : t - end;
        if (nearest == nullptr || distance < best) {
            nearest = &e;
            best = distance;
        }
    }
    // A time outside all pieces is extended from the nearest one at the same ratio. For a piece
    // with offset 10, length 5 and start 100, at ratio 1, track time 17 maps to 107. With no piece
    // of this track the result is 0.
    return nearest == nullptr ? 0.0f : (t - nearest->offsetInTrack) / r + nearest->startTime;
}

}  // namespace qrtn
