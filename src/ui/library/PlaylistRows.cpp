// One playlist row: number and endpoint lock, title with analysis progress, tempo with the
// mark of an uncertain tempo, key chip with the relation to the selected track, the row's
// colouring and the playhead bar; and the frames of locked runs drawn over the table.
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "audio/files/PeakFileLoad.h"
#include "audio/files/PeakFileUpdate.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "model/MixModel.h"
#include "model/MusicalKey.h"
#include "ui/common/CursorRequest.h"
#include "ui/common/KeyDisplay.h"
#include "ui/common/Keys.h"
#include "ui/common/UiText.h"
#include "ui/library/ImGuiPlaylist.h"

namespace qrtn {
namespace {

// DrawRow gives this to TableNextRow as the row's minimum height and also uses it for the row
// rectangle, the mouse tests and vertical centring. A cell taller than 24 pixels would grow the
// real row beyond those calculations. The key chip relies on it too: 4 above, 16 of chip and 4
// below.
constexpr float kRowHeight = 24.0f;
constexpr int kCursorHand = 6;
constexpr int kCursorNotAllowed = 9;

// An invisible button placed over the row that leaves the row's height alone: the cursor and
// the extent of the cell's content are put back afterwards.
bool OverlayButton(const char* id, ImVec2 pos, ImVec2 size) {
    ImGuiWindow* const window = ImGui::GetCurrentWindow();
    const ImVec2 cursor = window->DC.CursorPos;
    const ImVec2 extent = window->DC.CursorMaxPos;
    ImGui::SetCursorScreenPos(pos);
    // The id is hashed with the current id stack, so a fixed text such as "##key_hit" stays
    // distinct per row only because DrawRow has pushed the track id. The button remains the last
    // item after the cursor is put back, which is why callers can ask IsItemHovered straight after
    // this call.
    const bool pressed = ImGui::InvisibleButton(id, size);
    window->DC.CursorPos = cursor;
    window->DC.CursorMaxPos = extent;
    return pressed;
}

bool IsUnknownKey(const std::string& key) { return key.empty() || key == "..." || key == "-"; }

// The file name without folders and without its extension (a leading dot is no extension).
std::string FileStem(const std::string& path) {
    // Both separators count, so the later of the two kinds wins. Only the last extension goes:
    // "/music/a.b.flac" gives "a.b", while ".flac" stays whole. A path ending in a separator gives
    // an empty name.
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

// The relation shown on a row: only against another selected track, both analysed.
bool RelationTo(const MixModel& model, int track, KeyRelation& relation) {
    // On false the output is left untouched, so callers start it at Unknown. The selected index is
    // checked here, but the row's own index is not: callers must pass a valid one.
    const int selected = model.doc.selectedIndex;
    if (selected < 0 || selected == track || !model.IsTrackIndex(selected)) return false;
    const MixTrack& reference = model.doc.tracks[static_cast<std::size_t>(selected)];
    const MixTrack& own = model.doc.tracks[static_cast<std::size_t>(track)];
    if (!reference.analyzed || !own.analyzed) return false;
    relation = GetKeyCompatibility(reference.key, own.key);
    return true;
}

// Unknown falls to the default and yields 0, a fully transparent colour. DrawRow therefore skips
// this call for Unknown and keeps the background it already had.
ImU32 RelationBackground(KeyRelation relation) {
    switch (relation) {
        case KeyRelation::Same: return IM_COL32(20, 45, 30, 255);
        case KeyRelation::Adjacent: return IM_COL32(45, 40, 20, 255);
        case KeyRelation::Relative: return IM_COL32(20, 35, 50, 255);
        case KeyRelation::TwoSteps: return IM_COL32(35, 25, 50, 255);
        case KeyRelation::Clash: return IM_COL32(18, 22, 30, 255);
        default: return 0;
    }
}

}  // namespace

void ImGuiPlaylist::DrawLockIcon(ImVec2 pos, bool locked, ImDrawList* list, float alpha) {
    if (list == nullptr) list = ImGui::GetWindowDrawList();
    // The finite test comes first because clamp would let a NaN through to the integer conversion.
    // A non-finite alpha draws fully transparent, and 0.5 becomes 127.
    const float a = std::clamp(std::isfinite(alpha) ? alpha * 255.0f : 0.0f, 0.0f, 255.0f);
    const ImU32 colour = locked ? IM_COL32(255, 180, 180, static_cast<int>(a)) : IM_COL32(180, 255, 180, static_cast<int>(a));
    constexpr float size = 9.0f;
    const float u = size / 9.0f;
    // With the position DrawRowNumberAndLock passes, the body's centre is at rowX + 9, the middle
    // of the 14 pixel wide click area placed at the same point. Moving one means moving the other.
    const float cx = pos.x + 7.0f;
    const float cy = pos.y + 3.5f;
    list->AddRectFilled(ImVec2(cx - size / 2.0f, cy), ImVec2(cx + size / 2.0f, cy + 7.0f * u), colour, 1.5f * u);
    const float shackleY = locked ? cy : cy - 2.5f * u;
    // Screen y grows downwards, so the sweep from pi to 2 pi is the upper half circle. Its ends
    // are 3 units left and right of the centre, at the body's top when locked and 2.5 above it
    // when open.
    list->PathArcTo(ImVec2(cx, shackleY), 3.0f * u, std::numbers::pi_v<float>, 2.0f * std::numbers::pi_v<float>, 10);
    list->PathStroke(colour, 0, 1.6f * u);
    // An open lock gets only its left leg, joining the raised arc to the body; the gap at the
    // right is what makes it look open.
    if (!locked) list->AddLine(ImVec2(cx - 3.0f * u, cy - 2.5f * u), ImVec2(cx - 3.0f * u, cy), colour, 1.6f * u);
}

void ImGuiPlaylist::DrawRow(int position, int track, float availableWidth) {
    (void)availableWidth;
    // The cell helpers called below use the model and the index without testing them again, so
    // this check covers them as well.
    if (model == nullptr || !model->IsTrackIndex(track)) return;
    const MixTrack& t = model->doc.tracks[static_cast<std::size_t>(track)];
    const int trackId = t.trackId;
    const ImGuiStyle& style = ImGui::GetStyle();
    const int last = static_cast<int>(model->GetTrackCount()) - 1;
    // With a single track, index 0 is both first and last. DrawRowNumberAndLock then treats it as
    // the first and shows only that lock.
    const bool endpoint = track == 0 || track == last;

    ImGui::TableNextRow(0, kRowHeight);
    // Ids follow the track's id and not its index, so widget state stays with a track when the
    // order changes. Nothing returns between here and the matching PopID.
    ImGui::PushID(trackId);

    // Background: the last rule that applies wins.
    ImU32 background = ImGui::GetColorU32(position % 2 == 0 ? ImGuiCol_TableRowBg : ImGuiCol_TableRowBgAlt);
    // A row is tinted when it is locked to the neighbour on either side. Index 0 has no
    // predecessor, hence the guard; for the last row, track + 1 equals the track count, which
    // IsTransitionLocked has to accept.
    if (!FilterActive() && (model->IsTransitionLocked(track, track + 1) ||
                            (track > 0 && model->IsTransitionLocked(track - 1, track))))
        background = IM_COL32(30, 28, 25, 255);
    KeyRelation relation = KeyRelation::Unknown;
    const bool related = RelationTo(*model, track, relation);
    if (related && relation != KeyRelation::Unknown) background = RelationBackground(relation);
    const bool previewTrack = model->IsAuditionActive() && model->IsAuditionPreviewTrack(trackId);
    // During an audition the previewed track's green beats every earlier rule. Other rows are
    // darkened only while a pair or an anchor exists, and only if they are neither selected nor
    // part of it; the rest keep their lock or relation colour.
    if (model->IsAuditionActive()) {
        if (previewTrack) {
            background = IM_COL32(20, 60, 30, 255);
        } else if (model->HasAuditionPair() || model->HasAuditionAnchor()) {
            const bool partOfPair =
                model->IsTrackInAuditionPair(track) || model->GetAuditionAnchorIndex() == track;
            if (!model->IsTrackSelected(track) && !partOfPair) background = IM_COL32(22, 24, 28, 255);
        }
    }
    ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, background);

    ImGui::TableSetColumnIndex(0);
    // The cursor of a fresh cell starts below the cell padding, so the padding is taken off to
    // reach the row's true top edge.
    const float rowTop = ImGui::GetCursorScreenPos().y - style.CellPadding.y;
    const bool selected = model->IsTrackSelected(track);
    // Counts the colours pushed so that the pop matches in all three cases: preview, selected, or
    // neither. Preview is tested first, so a selected track being previewed shows green, not blue.
    int pushed = 0;
    if (previewTrack) {
        ImGui::PushStyleColor(ImGuiCol_Header, IM_COL32(20, 60, 30, 255));
        ImGui::PushStyleColor(ImGuiCol_HeaderHovered, IM_COL32(28, 80, 40, 255));
        ImGui::PushStyleColor(ImGuiCol_HeaderActive, IM_COL32(28, 80, 40, 255));
        pushed = 3;
    } else if (selected) {
        ImGui::PushStyleColor(ImGuiCol_Header, IM_COL32(30, 58, 108, 255));
        ImGui::PushStyleColor(ImGuiCol_HeaderHovered, IM_COL32(45, 80, 140, 255));
        ImGui::PushStyleColor(ImGuiCol_HeaderActive, IM_COL32(30, 58, 108, 255));
        pushed = 3;
    }
    char label[32];
    std::snprintf(label, sizeof(label), "##track_%d", trackId);
    ImGuiSelectableFlags flags = ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick;
    // The selectable spans the whole row and is submitted before the lock button. Without this
    // flag it would keep the hover and the endpoint lock could not be clicked.
    if (endpoint) flags |= ImGuiSelectableFlags_AllowItemOverlap;
    // The padding above and below is taken off so that the cell adds up to the row height: with a
    // vertical padding of 2, the selectable is 20 high and the row 24.
    const bool clicked = ImGui::Selectable(label, selected, flags, ImVec2(0.0f, kRowHeight - 2.0f * style.CellPadding.y));
    if (pushed > 0) ImGui::PopStyleColor(pushed);
    // The selection was read before this call, so a click that changes it shows in the highlight
    // from the next frame.
    if (clicked) HandleRowClick(track, trackId);
    // This query and the rectangle read below refer to the last submitted item. They must stay
    // ahead of the cell helpers, which submit items of their own.
    if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) HandleRowRightClick(track);
    RowDragSource(track);
    if (ImGui::BeginDragDropTarget()) ImGui::EndDragDropTarget();

    const ImVec2 itemMin = ImGui::GetItemRectMin();
    const ImVec2 itemMax = ImGui::GetItemRectMax();
    // The selectable's rectangle holds half the item spacing around it; the row is its own height.
    const ImVec2 rowMin(itemMin.x, rowTop);
    const ImVec2 rowMax(itemMax.x, rowTop + kRowHeight);
    // Screen coordinates tagged with the track index, appended in drawing order. The entry is the
    // exact row, not the selectable's larger rectangle, so adjoining rows do not overlap.
    rowRects.push_back({track, rowMin.x, rowMin.y, rowMax.x, rowMax.y});

    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // The upper bounds are exclusive, so a mouse on the line between two rows belongs to the lower
    // one alone: a row from 100 to 124 takes 100 but not 124.
    if (!DragActive() && !selected && mouse.x >= rowMin.x && mouse.x < rowMax.x && mouse.y >= rowMin.y &&
        mouse.y < rowMax.y && ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows))
        ImGui::GetWindowDrawList()->AddRect(ImVec2(rowMin.x + 1.0f, rowMin.y + 1.0f),
                                            ImVec2(rowMax.x - 1.0f, rowMax.y - 1.0f), IM_COL32(255, 255, 255, 38),
                                            4.0f, 0, 1.0f);

    const double auditionAge = model->GetAuditionElapsed();
    // Only the span is noted here. DrawRunFramesAndFlashes paints it later over the table and uses
    // the same half-second window.
    if (model->IsAuditionActive() && auditionAge >= 0.0 && auditionAge < 0.5 && model->IsTrackInAuditionPair(track))
        auditionFlashSpans.emplace_back(rowMin.y, rowMax.y);

    DrawRowNumberAndLock(track, rowMin.x, rowTop);
    ImGui::TableSetColumnIndex(1);
    DrawRowTitle(track);
    ImGui::TableSetColumnIndex(2);
    DrawRowTempo(track, rowTop);
    ImGui::TableSetColumnIndex(3);
    DrawRowKey(track, rowTop);
    DrawPlayheadBar(track, rowMin, rowMax);
    ImGui::PopID();
}

void ImGuiPlaylist::DrawRowNumberAndLock(int track, float rowX, float rowTop) {
    const int last = static_cast<int>(model->GetTrackCount()) - 1;
    const bool first = track == 0;
    // Excluding the first row keeps a one-track list from counting its row as both ends.
    const bool isLast = !first && track == last;
    ImDrawList* const list = ImGui::GetWindowDrawList();
    if (first || isLast)
        DrawLockIcon(ImVec2(rowX + 2.0f, rowTop + 5.0f), first ? model->doc.firstTrackLocked : model->doc.lastTrackLocked,
                     list, 1.0f);

    char number[16];
    std::snprintf(number, sizeof(number), "%d", track + 1);
    const float width = ImGui::CalcTextSize(number).x;
    const float fontSize = ImGui::GetFontSize();
    // Right-aligned to rowX + 34, so the digits of all rows line up: a number 14 pixels wide
    // starts at rowX + 20. A 16 pixel font sits 4 below the row's top.
    UiDrawListText(list, ImVec2(rowX + 40.0f - 6.0f - width, rowTop + (kRowHeight - fontSize) * 0.5f),
                   ImGui::GetColorU32(ImGuiCol_TextDisabled), number);

    if (!first && !isLast) return;
    ImGui::PushID(first ? "endpoint_lock_first" : "endpoint_lock_last");
    const bool busy = model->IsAuditionBusy();
    // The button is submitted even while the audition is busy and only its result is ignored.
    // Hovering therefore still brings up the tooltip and the not-allowed cursor.
    if (OverlayButton("##endpoint_lock", ImVec2(rowX + 2.0f, rowTop + 5.0f), ImVec2(14.0f, 14.0f)) && !busy) {
        if (first)
            model->SetFirstTrackLocked(!model->doc.firstTrackLocked);
        else
            model->SetLastTrackLocked(!model->doc.lastTrackLocked);
    }
    if (ImGui::IsItemHovered()) {
        // Read again after the possible toggle above, so the tooltip names the new state in the
        // same frame as the click.
        const bool locked = first ? model->doc.firstTrackLocked : model->doc.lastTrackLocked;
        ImGui::BeginTooltip();
        UiText(Tr(locked ? "playlist.endpoint.locked_tip" : "playlist.endpoint.unlocked_tip"));
        ImGui::EndTooltip();
        if (!DragActive()) RequestCursor(busy ? kCursorNotAllowed : kCursorHand, 20);
    }
    ImGui::PopID();
}

void ImGuiPlaylist::DrawRowTitle(int track) {
    const MixTrack& t = model->doc.tracks[static_cast<std::size_t>(track)];
    const std::string name = t.GetDisplayName();
    ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
    // Pending is tested first, so a track waiting for its first analysis gets the lighter grey and
    // one that is merely unanalysed the darker.
    if (t.analysisPending)
        colour = IM_COL32(153, 153, 153, 255);
    else if (!t.analyzed)
        colour = IM_COL32(128, 128, 128, 255);
    // Taken before the text is submitted, because that moves the cursor and changes the space
    // reported.
    const float cellWidth = ImGui::GetContentRegionAvail().x;
    UiTextColored(colour, name);
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    // The bar runs under the title text, not across the cell: for a title 200 pixels wide,
    // progress 0.25 draws 50 pixels. Values over 1 are capped, and zero or NaN draws nothing.
    if (t.analysisPending && t.analysisProgress > 0.0f) {
        const float progress = std::min(t.analysisProgress, 1.0f);
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(min.x, max.y - 2.0f),
                                                  ImVec2(min.x + (max.x - min.x) * progress, max.y),
                                                  IM_COL32(60, 180, 90, 220));
    }
    if (ImGui::IsItemHovered()) {
        std::string tip = FileStem(t.filepath);
        // The display name stands in only when the path yields no file name and the text is too
        // wide for its cell. If it fits, no tooltip appears.
        if (tip.empty() && ImGui::CalcTextSize(name.c_str()).x > cellWidth - 4.0f) tip = name;
        if (!tip.empty()) {
            ImGui::BeginTooltip();
            UiText(tip);
            ImGui::EndTooltip();
        }
    }
}

void ImGuiPlaylist::DrawRowTempo(int track, float rowTop) {
    MixTrack& t = model->doc.tracks[static_cast<std::size_t>(track)];
    const ImGuiStyle& style = ImGui::GetStyle();
    char tempo[16];
    // Rounds to a whole number and caps at three digits: 127.5 shows 128 and 1200 shows 999. Zero,
    // negative and non-finite tempos show dashes.
    if (std::isfinite(t.bpm) && t.bpm > 0.0f)
        std::snprintf(tempo, sizeof(tempo), "%d", static_cast<int>(std::min(std::round(t.bpm), 999.0f)));
    else
        std::snprintf(tempo, sizeof(tempo), "---");
    const bool uncertain = t.bpmUncertain && t.analyzed;
    const float cellLeft = ImGui::GetCursorScreenPos().x;
    const float avail = ImGui::GetContentRegionAvail().x;
    // Includes the mark and its 1 pixel gap, the same gap SameLine uses below, so number and mark
    // are right-aligned together. If they do not fit, the text stays at the left edge.
    const float width = ImGui::CalcTextSize(tempo).x + (uncertain ? 1.0f + ImGui::CalcTextSize("?").x : 0.0f);
    if (avail > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + avail - width);
    UiText(tempo);
    if (uncertain) {
        ImGui::SameLine(0.0f, 1.0f);
        UiTextColored(IM_COL32(237, 69, 69, 255), "?");
        if (ImGui::IsItemHovered()) {
            ImGui::BeginTooltip();
            UiText(Tr("playlist.bpm_uncertain_tip"));
            ImGui::EndTooltip();
            if (keys::AltHeld() && !DragActive()) RequestCursor(kCursorHand, 10);
        }
    }
    // The click is tested by hand against the whole cell with its padding, so Alt and a click
    // confirm the tempo anywhere in it, not just on the mark. The left edge was saved before the
    // cursor was shifted for alignment.
    if (!uncertain || !ImGui::IsMouseClicked(ImGuiMouseButton_Left) || !keys::AltHeld()) return;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (mouse.x >= cellLeft - style.CellPadding.x && mouse.x < cellLeft + avail + style.CellPadding.x &&
        mouse.y >= rowTop && mouse.y < rowTop + kRowHeight && ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows))
        ConfirmTempo(track);
}

void ImGuiPlaylist::ConfirmTempo(int track) {
    // Called before the flags below change; placed after them, it would run on a track already
    // marked as confirmed.
    model->ForceSaveState("Confirm BPM");
    MixTrack& t = model->doc.tracks[static_cast<std::size_t>(track)];
    t.bpmUncertain = false;
    t.bpmLocked = true;
    t.userVerified = true;
    // A track without a path has no cache entry to update, so its confirmation lives in the model
    // alone.
    if (!t.filepath.empty()) {
        CachedAnalysis analysis;
        analysis.bpm = t.bpm;
        analysis.key = t.key;
        analysis.beats.reserve(t.beatGrid.beats.size());
        for (const TrackBeat& beat : t.beatGrid.beats) analysis.beats.push_back(beat.time);
        analysis.bpmUncertain = false;
        analysis.bpmLocked = true;
        // The user's shift of the grid is folded into the stored time: a first beat at 0.35 with
        // an offset of 0.02 is written as 0.37.
        analysis.firstBeatTime = t.beatGrid.firstBeatTime + t.beatGrid.gridOffset;
        analysis.userVerified = true;
        // A failed write is logged and, if there is a message box, shown. The track stays
        // confirmed and NotifyChanged still runs.
        if (!UpdateCachedAnalysisForPath(t.filepath, analysis)) {
            Log(kLogWarn, "Playlist: the confirmed tempo could not be written to the analysis cache of " + t.filepath);
            if (messageBox != nullptr)
                messageBox->Enqueue(Tr("playlist.bpm_confirm_failed"), Tr("playlist.bpm_confirm_title"), 1);
        }
    }
    model->NotifyChanged();
}

void ImGuiPlaylist::DrawRowKey(int track, float rowTop) {
    const MixTrack& t = model->doc.tracks[static_cast<std::size_t>(track)];
    // Returning here also leaves out the hit area, so a row without a key has no relation glyph or
    // tooltip.
    if (IsUnknownKey(t.key)) {
        UiTextColored(IM_COL32(102, 102, 102, 255), "---");
        return;
    }
    const ImVec2 cell = ImGui::GetCursorScreenPos();
    const ImVec2 chip(cell.x + 2.0f, rowTop + 4.0f);
    ImDrawList* const list = ImGui::GetWindowDrawList();
    DrawKeyChip(list, t.key, chip, ImVec2(42.0f, 16.0f), 1.0f, 3.0f);
    KeyRelation relation = KeyRelation::Unknown;
    const bool related = RelationTo(*model, track, relation);
    // Centred 10 pixels right of the 42 pixel chip and at the middle of the row. It is drawn for
    // Unknown as well, since related only means that both tracks are analysed.
    if (related) DrawHarmonicGlyph(list, relation, ImVec2(chip.x + 52.0f, rowTop + 12.0f), 1.0f);
    // The press result is dropped; the button exists to give the painted chip an item that
    // IsItemHovered can test.
    OverlayButton("##key_hit", chip, ImVec2(42.0f, 16.0f));
    if (related && ImGui::IsItemHovered()) {
        const char* relationKey = KeyRelationTextKey(relation);
        if (relationKey != nullptr) {
            ImGui::BeginTooltip();
            UiText(FormatKeyForDisplay(t.key) + " \u2014 " + Tr(relationKey));
            ImGui::EndTooltip();
        }
    }
}

void ImGuiPlaylist::DrawPlayheadBar(int track, ImVec2 rowMin, ImVec2 rowMax) {
    const float progress = model->GetTrackProgress(track, playheadTime);
    // Written as a negation so that NaN is turned away along with negative progress.
    if (!(progress >= 0.0f)) return;
    const MixTrack& t = model->doc.tracks[static_cast<std::size_t>(track)];
    const TrackVisibleBounds bounds = model->GetTrackVisibleBounds(track);
    // The bar's full length is the visible share of the track. Bounds of 30 to 210 in a duration
    // of 240 give 0.75, so a 400 pixel row gets a 300 pixel bar, and progress 0.5 fills 150 of it.
    // A near-zero duration or a non-finite result uses the full row.
    float fraction = t.duration > 0.001f ? (bounds.end - bounds.start) / t.duration : 1.0f;
    fraction = std::isfinite(fraction) ? std::clamp(fraction, 0.0f, 1.0f) : 1.0f;
    const float width = fraction * (rowMax.x - rowMin.x);
    ImDrawList* const list = ImGui::GetWindowDrawList();
    list->PushClipRect(ImVec2(tableClipX0, rowMin.y), ImVec2(tableClipX1, rowMax.y), true);
    list->AddRectFilled(ImVec2(rowMin.x, rowMax.y - 3.0f), ImVec2(rowMin.x + width, rowMax.y), IM_COL32(60, 60, 70, 150));
    list->AddRectFilled(ImVec2(rowMin.x, rowMax.y - 3.0f), ImVec2(rowMin.x + width * std::min(progress, 1.0f), rowMax.y),
                        IM_COL32(34, 197, 94, 200));
    list->PopClipRect();
}

// Must run after the rows, because DrawRow collects the flash spans and anything drawn earlier
// would lie beneath the row contents.
void ImGuiPlaylist::DrawRunFramesAndFlashes() {
    if (lockedRunSpans.empty() && auditionFlashSpans.empty()) return;
    ImDrawList* const list = ImGui::GetWindowDrawList();
    const ImVec2 clipMin = list->GetClipRectMin();
    const ImVec2 clipMax = list->GetClipRectMax();
    list->PushClipRect(ImVec2(tableClipX0, clipMin.y), ImVec2(tableClipX1, clipMax.y), true);
    for (const auto& [top, bottom] : lockedRunSpans)
        list->AddRect(ImVec2(tableClipX0 + 3.0f, top - 1.0f), ImVec2(tableClipX1 - 3.0f, bottom + 1.0f),
                      IM_COL32(180, 50, 50, 255), 5.0f, 0, 2.0f);
    const double age = model != nullptr ? model->GetAuditionElapsed() : -1.0;
    if (model != nullptr && model->IsAuditionActive() && age >= 0.0 && age < 0.5) {
        // The absolute sine peaks three times in the half second, first at 1/12 s with alpha 165.
        // It is back at zero at 0.5 s, so the flash ends without a jump.
        const int alpha = static_cast<int>(std::fabs(std::sin(6.0 * std::numbers::pi * age)) * 165.0);
        if (alpha > 2)
            for (const auto& [top, bottom] : auditionFlashSpans)
                list->AddRectFilled(ImVec2(tableClipX0 + 3.0f, top), ImVec2(tableClipX1 - 3.0f, bottom),
                                    IM_COL32(122, 22, 38, alpha));
    }
    list->PopClipRect();
}

}  // namespace qrtn
