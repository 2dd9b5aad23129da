// What a drag over the playlist looks like: the gap opening at the drop slot, the floating
// preview card, the landing flight into the placed rows and their flash, and the landings of
// drops that the audition inserts later.
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/Locale.h"
#include "model/MixModel.h"
#include "ui/common/KeyDisplay.h"
#include "ui/common/UiText.h"
#include "ui/library/ImGuiPlaylist.h"
#include "ui/library/LibraryDrag.h"

namespace qrtn {
namespace {

// Animates and paints a drag: gaps between the rows, a card at the pointer, a rectangle flying to
// the placed rows and a fading flash on them. The update methods advance the shared state by a
// capped frame time, and the draw methods only paint it, apart from DrawDragPreview, which also
// stores the card's rectangle in ghostMin and ghostMax. That rectangle is where a later landing
// starts. DrawLanding and DrawHighlight match track ids against rowRects, so the rows must have
// been laid out first. Drops that an audition inserts later wait in pendingLandings until their
// track appears.
constexpr float kRowHeight = 24.0f;
constexpr float kHeaderHeight = 22.0f;
constexpr float kFooterHeight = 20.0f;
// Caps a single step, so that a stall does not carry an animation to its end in one frame.
constexpr float kMaxFrameTime = 1.0f / 30.0f;

// Scales the alpha the colour already has: 220 at a factor of 0.5 becomes 110. A value that is not
// finite counts as 0, and clamping keeps the result within the eight bits of the channel.
ImU32 WithAlpha(ImU32 colour, float factor) {
    const float a = static_cast<float>((colour >> IM_COL32_A_SHIFT) & 0xFF) * factor;
    const auto alpha = static_cast<ImU32>(std::clamp(std::isfinite(a) ? a : 0.0f, 0.0f, 255.0f));
    return (colour & ~IM_COL32_A_MASK) | (alpha << IM_COL32_A_SHIFT);
}

// Alpha is given on the 0 to 255 scale, so callers can write an opacity such as 240 multiplied by
// the card's visibility.
ImU32 Rgba(int r, int g, int b, float alpha) {
    return WithAlpha(IM_COL32(r, g, b, 255), std::clamp(alpha, 0.0f, 255.0f) / 255.0f);
}

bool IsUnknownKey(const std::string& key) { return key.empty() || key == "..." || key == "-"; }

// Accepts both separators, so "mix/a.mp3" gives "a.mp3"; a path without one is returned whole.
std::string FileName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Rounds to whole beats, so 127.6 reads "128". The cap of 999 is applied before the cast, keeping
// huge values within the integer range and the text within three digits.
std::string TempoText(float bpm, const char* unknown) {
    if (!std::isfinite(bpm) || bpm <= 0.0f) return unknown;
    char text[16];
    std::snprintf(text, sizeof(text), "%d", static_cast<int>(std::min(std::round(bpm), 999.0f)));
    return text;
}

}  // namespace

// Amber marks library items dragged while an audition has its pair; other drags are blue. The four
// colours share one hue and differ only in alpha, from the faint gap fill at 36 to the landing
// outline at 230.
void ImGuiPlaylist::ChooseTint() {
    const bool amber = model != nullptr && model->IsAuditionActive() && model->HasAuditionPair() &&
                       (payloadKind == 2 || payloadKind == 3);
    const int r = amber ? 245 : 120;
    const int g = amber ? 158 : 160;
    const int b = amber ? 11 : 220;
    gapColour = IM_COL32(r, g, b, 36);
    cardOutlineColour = IM_COL32(r, g, b, 220);
    moreLineColour = IM_COL32(r, g, b, 120);
    landingColour = IM_COL32(r, g, b, 230);
}

float ImGuiPlaylist::FrameTime() {
    const float dt = ImGui::GetIO().DeltaTime;
    return std::isfinite(dt) ? std::clamp(dt, 0.0f, kMaxFrameTime) : 0.0f;
}

void ImGuiPlaylist::UpdateDragAnimations(float dt) {
    const float ghostTarget = DragActive() ? 1.0f : 0.0f;
    // Covers a share of the remaining distance that depends on elapsed time, so the speed does not
    // vary with the frame rate. At 1/60 second the share is 1 - exp(-0.5), about 39 percent.
    ghostVisibility += (ghostTarget - ghostVisibility) * (1.0f - std::exp(-30.0f * dt));
    // The curve never quite reaches its target, so a nearly invisible card is set to zero.
    if (ghostTarget == 0.0f && ghostVisibility < 0.003f) ghostVisibility = 0.0f;

    const bool open = DragActive() && dropAllowed && dropSlot >= 0;
    // A newly chosen slot starts closed. Earlier slots stay in the map and shrink, so one gap can
    // close while another opens.
    if (open && gapHeights.count(dropSlot) == 0) gapHeights[dropSlot] = 0.0f;
    // Room for the dragged rows plus one row and 4 pixels: three tracks need 72 + 24 + 4 = 100,
    // and a whole chain 122 with its header.
    const float full = static_cast<float>(dragCount) * kRowHeight + kRowHeight + 4.0f +
                       (WholeChainDrag() ? kHeaderHeight : 0.0f);
    const float step = 1.0f - std::exp(-22.0f * dt);
    for (auto it = gapHeights.begin(); it != gapHeights.end();) {
        const float target = open && it->first == dropSlot ? full : 0.0f;
        it->second += (target - it->second) * step;
        // Erasing gaps below half a pixel is what lets the map become empty, and UpdateDrag waits
        // for that before it resets the drag.
        if (target == 0.0f && it->second < 0.5f)
            it = gapHeights.erase(it);
        else
            ++it;
    }
}

void ImGuiPlaylist::UpdateLandingTimers(float dt) {
    if (flyActive) {
        // Progress is a fraction of the flight, from 0 to 1, whereas the highlight below counts
        // elapsed time against its duration.
        flyProgress += dt / flyDuration;
        if (flyProgress >= 1.0f) {
            flyActive = false;
            flyProgress = 0.0f;
            flyTrackIds.clear();
        }
    }
    if (highlightActive) {
        // Lifts the one-frame delay set by StartHighlight, so the flash first appears after the
        // next update.
        highlightSkipFrame = false;
        highlightElapsed += dt;
        if (highlightElapsed >= highlightDuration) {
            highlightActive = false;
            highlightTrackIds.clear();
        }
    }
}

// There is a single flight; starting another replaces one still in the air.
void ImGuiPlaylist::StartLanding(ImVec2 fromMin, ImVec2 fromMax, std::vector<int> trackIds, ImU32 outline) {
    flyActive = true;
    flyProgress = 0.0f;
    flyFromMin = fromMin;
    flyFromMax = fromMax;
    flyTrackIds = std::move(trackIds);
    flyOutlineColour = outline;
}

void ImGuiPlaylist::StartHighlight(std::vector<int> trackIds) {
    // An empty list leaves a running flash alone instead of cutting it short.
    if (trackIds.empty()) return;
    highlightActive = true;
    highlightElapsed = 0.0f;
    highlightTrackIds = std::move(trackIds);
    // This frame's rows may still show the old order.
    highlightSkipFrame = true;
}

// Remembers a drop whose track has not been added yet, together with the card's rectangle at that
// moment. Tracks already using the same file are noted by id, so that an older copy is not
// mistaken for the new arrival.
void ImGuiPlaylist::QueuePendingLanding(const std::string& path) {
    if (model == nullptr || dropDone || !model->IsAuditionActive() || path.empty()) return;
    PendingLanding landing;
    landing.path = path;
    for (const MixTrack& track : model->doc.tracks)
        if (track.filepath == path) landing.existingIds.insert(track.trackId);
    landing.fromMin = ghostMin;
    landing.fromMax = ghostMax;
    landing.outlineColour = landingColour;
    pendingLandings.push_back(std::move(landing));
}

void ImGuiPlaylist::ResolvePendingLandings(float dt) {
    const bool auditionActive = model != nullptr && model->IsAuditionActive();
    // Waiting landings belong to one audition; when it ends, what is still queued is discarded.
    if (model == nullptr || (auditionWasActive && !auditionActive)) pendingLandings.clear();
    auditionWasActive = auditionActive;
    for (auto it = pendingLandings.begin(); it != pendingLandings.end();) {
        it->elapsed += dt;
        if (it->elapsed > it->timeout) {
            it = pendingLandings.erase(it);
            continue;
        }
        // The match needs both the dropped path and an id that was not there before.
        const auto found = std::find_if(model->doc.tracks.begin(), model->doc.tracks.end(), [&](const MixTrack& t) {
            return t.filepath == it->path && it->existingIds.count(t.trackId) == 0;
        });
        if (found == model->doc.tracks.end()) {
            ++it;
            continue;
        }
        // If several landings resolve in one frame, the last one keeps the flight and the flash,
        // since each start overwrites the one before.
        StartLanding(it->fromMin, it->fromMax, {found->trackId}, it->outlineColour);
        StartHighlight({found->trackId});
        it = pendingLandings.erase(it);
    }
}

float ImGuiPlaylist::GapHeightAt(int ordinal) const {
    const auto it = gapHeights.find(ordinal);
    return it != gapHeights.end() ? it->second : 0.0f;
}

// Adds an empty table row as tall as the gap, pushing the following rows down. It must be called
// while the table is open.
void ImGuiPlaylist::DrawGapRow(float height) {
    ImGui::TableNextRow(0, height);
    ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, 0);
    ImGui::TableSetColumnIndex(0);
    const float top = ImGui::GetCursorScreenPos().y - ImGui::GetStyle().CellPadding.y;
    ImGui::Dummy(ImVec2(1.0f, std::max(0.0f, height - 2.0f * ImGui::GetStyle().CellPadding.y)));
    // A sliver this thin still takes up space but is not painted.
    if (height < 6.0f) return;
    const ImGuiTable* table = ImGui::GetCurrentTable();
    if (table == nullptr) return;
    ImDrawList* const list = ImGui::GetWindowDrawList();
    // Replaces the current column's clip instead of intersecting with it, so the fill spans the
    // full width of the table.
    list->PushClipRect(table->BgClipRect.Min, table->BgClipRect.Max, false);
    list->AddRectFilled(ImVec2(table->OuterRect.Min.x, top), ImVec2(table->OuterRect.Max.x, top + height), gapColour, 3.0f);
    list->PopClipRect();
}

void ImGuiPlaylist::DrawDragPreview() {
    if (ghostVisibility <= 0.005f || model == nullptr || suppressOverlays) return;
    const float v = ghostVisibility;
    const bool library = payloadKind == 2 || payloadKind == 3;
    // Library items are counted by dragCount and moved rows by their index list. After ResetDrag
    // both are empty, so no card is drawn even if some visibility remains.
    const int count = library ? std::max(0, dragCount) : static_cast<int>(dragIndices.size());
    if (count < 1) return;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 workMin = viewport->WorkPos;
    const ImVec2 workMax(viewport->WorkPos.x + viewport->WorkSize.x, viewport->WorkPos.y + viewport->WorkSize.y);
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const float padding = ImGui::GetStyle().CellPadding.x;

    float width = 360.0f;
    float x = workMin.x + 16.0f;
    if (!prevRowRects.empty()) {
        // The card takes the width of the listed rows, with 360 as the fallback for an empty
        // playlist. A moved row stays aligned with the table, while a library card is centred on
        // the pointer.
        width = prevRowRects.front().x1 - prevRowRects.front().x0 + 2.0f * padding;
        x = prevRowRects.front().x0 - padding;
    }
    if (library) x = mouse.x - width * 0.5f;

    const float header = WholeChainDrag() ? kHeaderHeight : 0.0f;
    int shown = count;
    float footer = 0.0f;
    const float room = 0.8f * viewport->WorkSize.y;
    if (static_cast<float>(count) * kRowHeight + header + 4.0f > room) {
        // Limits the card to 80 percent of the work area. With 500 pixels of height and 20 tracks
        // without a header, the room is 400, so 15 rows are shown and the footer makes the card
        // 384 high.
        shown = std::max(1, static_cast<int>(std::floor((room - kRowHeight - header) / kRowHeight)));
        shown = std::min(shown, count);
        if (shown < count) footer = kFooterHeight;
    }
    if (x + width > workMax.x) x = workMax.x - width;
    const float height = static_cast<float>(shown) * kRowHeight + header + 4.0f + footer;
    float y = mouse.y - 12.0f;
    if (y + height > workMax.y) y = workMax.y - height;
    // The left and top limits come last and therefore win when the card is larger than the work
    // area, keeping its upper left corner in view.
    x = std::max(x, workMin.x);
    y = std::max(y, workMin.y);
    ImVec2 min(x, y);
    ImVec2 max(x + width, y + height);
    DropZoneRegistry::Instance().ClampRect(ImGui::GetFrameCount(), min, max);
    // Stored after all the clamping, so that a landing starts exactly where the card was drawn.
    ghostMin = min;
    ghostMax = max;

    ImDrawList* const list = ImGui::GetForegroundDrawList(const_cast<ImGuiViewport*>(viewport));
    list->AddRectFilled(ImVec2(min.x + 2.0f, min.y + 3.0f), ImVec2(max.x + 2.0f, max.y + 3.0f), Rgba(0, 0, 0, 90.0f * v), 6.0f);
    list->AddRectFilled(min, max, Rgba(34, 38, 46, 240.0f * v), 6.0f);
    list->AddRect(min, max, WithAlpha(cardOutlineColour, v), 6.0f, 0, 1.5f);
    const float textAlpha = 255.0f * v;
    const float fontSize = ImGui::GetFontSize();

    if (header > 0.0f) {
        list->AddRectFilled(min, ImVec2(max.x, min.y + 21.0f), Rgba(45, 25, 30, textAlpha), 6.0f, ImDrawFlags_RoundCornersTop);
        UiDrawListText(list, ImVec2(min.x + 4.0f, min.y + (kHeaderHeight - fontSize) * 0.5f), Rgba(180, 50, 50, textAlpha),
                       "\u2261");
        DrawLockIcon(ImVec2(max.x - 13.0f - 7.0f, min.y + 7.5f - 3.5f), true, list, v);
        std::string label;
        if (payloadKind == 3) {
            DragChainInfo chain;
            std::string prefix = Tr("chain.default_prefix");
            // A library chain without a name shows just the prefix, with no number, because its
            // label is not taken from a chain of the mix.
            label = LibraryDragState::Instance().GetChain(chain) && !chain.name.empty() ? chain.name : prefix;
        } else {
            label = ChainLabel(dragIndices.front());
        }
        // Counts the whole drag, including tracks the card has no room for.
        label += " (" + std::to_string(count) + ")";
        const float left = min.x + 22.0f;
        const float right = max.x - 26.0f;
        const std::string text = FitWithEllipsis(label, right - left);
        const ImVec4 clip(left, min.y, right, min.y + 21.0f);
        if (!text.empty())
            UiDrawListText(list, ImVec2(left, min.y + (kHeaderHeight - fontSize) * 0.5f), Rgba(200, 160, 160, textAlpha), text,
                           nullptr, 0.0f, &clip);
    }

    const float itemsTop = min.y + header + 2.0f;
    if (library)
        DrawCardLibraryItems(list, min, max, itemsTop, shown, v);
    else
        DrawCardMoveItems(list, min, max, itemsTop, shown, v);

    if (footer > 0.0f) {
        list->AddLine(ImVec2(min.x + 6.0f, max.y - kFooterHeight), ImVec2(max.x - 6.0f, max.y - kFooterHeight),
                      WithAlpha(moreLineColour, v), 1.0f);
        // With 20 tracks and 15 shown, the footer announces 5 more.
        const std::string more = FormatUiText(Tr("playlist.drag_more_fmt"), {}, {count - shown});
        const ImVec2 size = ImGui::CalcTextSize(more.c_str());
        UiDrawListText(list, ImVec2(min.x + (max.x - min.x - size.x) * 0.5f, max.y - kFooterHeight + (kFooterHeight - size.y) * 0.5f),
                       Rgba(180, 200, 230, 240.0f * v), more);
    }
}

// Looks for titles in the chain, then the track list, then the single track, and last in the raw
// payload, where the first file's name must do. The right side is laid out from the card's edge:
// the title ends at 126, the tempo is centred in a 50 pixel column from 120, and the key chip
// starts at 68.
void ImGuiPlaylist::DrawCardLibraryItems(ImDrawList* list, ImVec2 cardMin, ImVec2 cardMax, float top, int shown, float v) {
    const LibraryDragState& state = LibraryDragState::Instance();
    std::vector<DragTrackInfo> items;
    DragChainInfo chain;
    DragTrackInfo single;
    std::string fallback;
    if (payloadKind == 3) {
        if (state.GetChain(chain)) {
            items = chain.tracks;
            fallback = chain.name;
        }
        if (fallback.empty()) fallback = "Chain";
    } else if (state.GetTracks(items)) {
    } else if (state.GetTrack(single)) {
        items.push_back(single);
    } else if (const ImGuiPayload* payload = ImGui::GetDragDropPayload(); payload != nullptr && payload->Data != nullptr) {
        const std::vector<std::string> paths = ReadTrackPayload(payload->Data, static_cast<std::size_t>(payload->DataSize));
        if (!paths.empty()) fallback = FileName(paths.front());
    }
    const float textAlpha = 255.0f * v;
    const float fontSize = ImGui::GetFontSize();
    for (int k = 0; k < shown; ++k) {
        const float line = top + kRowHeight * static_cast<float>(k);
        const float textY = line + (kRowHeight - fontSize) * 0.5f;
        // The row count comes from dragCount and may exceed the items at hand; the extra rows show
        // the fallback title and nothing else.
        const bool known = k < static_cast<int>(items.size());
        const std::string title = known ? items[static_cast<std::size_t>(k)].displayName : fallback;
        const ImVec4 clip(cardMin.x + 40.0f, line, cardMax.x - 126.0f, line + kRowHeight);
        UiDrawListText(list, ImVec2(cardMin.x + 42.0f, textY), Rgba(232, 234, 240, textAlpha), title, nullptr, 0.0f, &clip);
        if (!known) continue;
        const DragTrackInfo& item = items[static_cast<std::size_t>(k)];
        if (std::isfinite(item.bpm) && item.bpm > 0.0f) {
            const std::string tempo = TempoText(item.bpm, "");
            const float w = ImGui::CalcTextSize(tempo.c_str()).x;
            UiDrawListText(list, ImVec2(cardMax.x - 120.0f + (50.0f - w) * 0.5f, textY), Rgba(220, 222, 230, textAlpha), tempo);
        }
        if (!IsUnknownKey(item.key))
            DrawKeyChip(list, item.key, ImVec2(cardMax.x - 68.0f, line + 4.0f), ImVec2(42.0f, 16.0f), v, 3.0f);
    }
}

void ImGuiPlaylist::DrawCardMoveItems(ImDrawList* list, ImVec2 cardMin, ImVec2 cardMax, float top, int shown, float v) {
    const float textAlpha = 255.0f * v;
    const float fontSize = ImGui::GetFontSize();
    const int last = static_cast<int>(model->GetTrackCount()) - 1;
    const int primary = model->doc.selectedIndex;
    // The harmonic glyph compares each dragged track with the primary selection, which makes sense
    // only if that track stays behind and has been analysed.
    const bool relate = model->IsTrackIndex(primary) && dragIndexSet.count(primary) == 0 &&
                        model->doc.tracks[static_cast<std::size_t>(primary)].analyzed;
    for (int k = 0; k < shown && k < static_cast<int>(dragIndices.size()); ++k) {
        const int o = dragIndices[static_cast<std::size_t>(k)];
        // The indices were fixed when the drag began, so each is checked again before it is used
        // on the current mix.
        if (!model->IsTrackIndex(o)) continue;
        const MixTrack& t = model->doc.tracks[static_cast<std::size_t>(o)];
        const float line = top + kRowHeight * static_cast<float>(k);
        const float mid = line + 12.0f;
        const float textY = line + (kRowHeight - fontSize) * 0.5f;
        if (!FilterActive() && model->HasLockedTransition(o))
            list->AddRectFilled(ImVec2(cardMin.x + 2.0f, line + 2.0f), ImVec2(cardMin.x + 6.0f, line + 22.0f),
                                Rgba(180, 50, 50, textAlpha));
        if ((o == 0 && model->doc.firstTrackLocked) || (o == last && model->doc.lastTrackLocked))
            DrawLockIcon(ImVec2(cardMin.x + 17.0f - 7.0f, line + 8.5f - 3.5f), true, list, v);
        const std::string number = std::to_string(o + 1);
        // Subtracting the text width aligns the one-based numbers at their right edge.
        UiDrawListText(list, ImVec2(cardMin.x + 36.0f - ImGui::CalcTextSize(number.c_str()).x, textY),
                       Rgba(180, 184, 192, textAlpha), number);
        ImU32 colour = Rgba(128, 128, 128, textAlpha);
        if (t.analysisPending)
            colour = Rgba(150, 150, 150, textAlpha);
        else if (t.analyzed)
            colour = Rgba(232, 234, 240, textAlpha);
        const std::string name = t.GetDisplayName();
        const float titleLeft = cardMin.x + 40.0f;
        const float titleRight = cardMax.x - 126.0f;
        const ImVec4 clip(titleLeft, line, titleRight, line + kRowHeight);
        UiDrawListText(list, ImVec2(cardMin.x + 42.0f, textY), colour, name, nullptr, 0.0f, &clip);
        if (t.analysisPending && t.analysisProgress > 0.0f) {
            // The bar fills along the visible title, not the full text. At half progress under an
            // 80 pixel title it is 40 pixels long.
            const float w = std::min(ImGui::CalcTextSize(name.c_str()).x, titleRight - titleLeft);
            list->AddRectFilled(ImVec2(cardMin.x + 42.0f, line + 21.0f),
                                ImVec2(cardMin.x + 42.0f + std::min(t.analysisProgress, 1.0f) * w, line + 23.0f),
                                Rgba(60, 180, 90, 220.0f * v));
        }
        const std::string tempo = TempoText(t.bpm, "-");
        const float w = ImGui::CalcTextSize(tempo.c_str()).x;
        UiDrawListText(list, ImVec2(cardMax.x - 120.0f + (50.0f - w) * 0.5f, textY), Rgba(220, 222, 230, textAlpha), tempo);
        if (!IsUnknownKey(t.key))
            DrawKeyChip(list, t.key, ImVec2(cardMax.x - 68.0f, line + 4.0f), ImVec2(42.0f, 16.0f), v, 3.0f);
        if (relate && primary != o && t.analyzed)
            DrawHarmonicGlyph(list, GetKeyCompatibility(model->doc.tracks[static_cast<std::size_t>(primary)].key, t.key),
                              ImVec2(cardMax.x - 16.0f, mid), v);
    }
}

void ImGuiPlaylist::DrawLanding() {
    if (!flyActive || model == nullptr || suppressOverlays) return;
    // The target starts out equal to the origin. If none of the landed tracks has a visible row,
    // the rectangle stays in place and simply fades.
    ImVec2 targetMin = flyFromMin;
    ImVec2 targetMax = flyFromMax;
    bool any = false;
    for (const PlaylistRowRect& row : rowRects) {
        if (!model->IsTrackIndex(row.trackIndex)) continue;
        const int id = model->doc.tracks[static_cast<std::size_t>(row.trackIndex)].trackId;
        if (std::find(flyTrackIds.begin(), flyTrackIds.end(), id) == flyTrackIds.end()) continue;
        if (!any) {
            targetMin = ImVec2(row.x0, row.y0);
            targetMax = ImVec2(row.x1, row.y1);
            any = true;
        } else {
            // Several landed rows merge into one rectangle that encloses them.
            targetMin = ImVec2(std::min(targetMin.x, row.x0), std::min(targetMin.y, row.y0));
            targetMax = ImVec2(std::max(targetMax.x, row.x1), std::max(targetMax.y, row.y1));
        }
    }
    const float p = std::clamp(flyProgress, 0.0f, 1.0f);
    // Starts fast and slows towards the rows: halfway through the time, three quarters of the
    // distance is covered.
    const float e = 1.0f - (1.0f - p) * (1.0f - p);
    const auto lerp = [e](ImVec2 a, ImVec2 b) { return ImVec2(a.x + (b.x - a.x) * e, a.y + (b.y - a.y) * e); };
    const ImVec2 min = lerp(flyFromMin, targetMin);
    const ImVec2 max = lerp(flyFromMax, targetMax);
    // Fully opaque for the first 70 percent, then fading to nothing; at 0.85 half of the opacity
    // is left.
    const float u = p < 0.7f ? 1.0f : 1.0f - (p - 0.7f) / 0.3f;
    ImDrawList* const list = ImGui::GetForegroundDrawList(ImGui::GetMainViewport());
    list->AddRectFilled(min, max, Rgba(34, 38, 46, 180.0f * u), 6.0f);
    list->AddRect(min, max, WithAlpha(flyOutlineColour, u), 6.0f, 0, 1.5f);
}

void ImGuiPlaylist::DrawHighlight() {
    // highlightSkipFrame holds the flash back for the frame of the drop, when rowRects may pair an
    // index with a track that has just moved.
    if (!highlightActive || suppressOverlays || highlightSkipFrame || model == nullptr || rowRects.empty()) return;
    const float t = std::clamp(highlightElapsed / highlightDuration, 0.0f, 1.0f);
    // The cube makes the flash drop quickly and fade out gently: halfway through, 0.125 remains,
    // giving the outline an alpha of about 32 and the fill about 10.
    const float a = (1.0f - t) * (1.0f - t) * (1.0f - t);
    if (a <= 0.005f) return;
    ImDrawList* const list = ImGui::GetForegroundDrawList(ImGui::GetMainViewport());
    for (const PlaylistRowRect& row : rowRects) {
        if (!model->IsTrackIndex(row.trackIndex)) continue;
        const int id = model->doc.tracks[static_cast<std::size_t>(row.trackIndex)].trackId;
        if (std::find(highlightTrackIds.begin(), highlightTrackIds.end(), id) == highlightTrackIds.end()) continue;
        list->AddRectFilled(ImVec2(row.x0, row.y0), ImVec2(row.x1, row.y1), Rgba(76, 217, 100, 0.3f * 255.0f * a), 3.0f);
        list->AddRect(ImVec2(row.x0, row.y0), ImVec2(row.x1, row.y1), Rgba(76, 217, 100, 255.0f * a), 3.0f, 0, 2.0f);
    }
}

}  // namespace qrtn
