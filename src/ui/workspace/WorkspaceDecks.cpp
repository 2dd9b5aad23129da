// Beside the tracks: the deck headers with mute, solo and expand, the marquee that selects
// clips or automation nodes on empty space, and the two button bars for a short decision (keep
// or remove the auditioned track; render or revert an edited track).
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <set>

#include "core/Locale.h"
#include "model/MixModel.h"
#include "model/SelectionController.h"
#include "ui/common/Keys.h"
#include "ui/common/LayoutHelpers.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"
#include "ui/workspace/ImGuiWorkspace.h"
#include "ui/workspace/WorkspaceLanes.h"

namespace qrtn {
namespace {

// By default ImGui packs an ImU32 as alpha, blue, green, red from the high byte down, so this one
// is red 0x17, green 0x1e and blue 0x2e.
constexpr ImU32 kHeaderBackground = 0xff2e1e17;
constexpr ImU32 kHeaderDivider = 0xff514137;
constexpr ImU32 kHeaderText = 0xfff6f4f3;
// Tested on each axis separately, not as a distance.
constexpr float kMarqueeSlop = 5.0f;
// Two of these buttons at a step of 20 px span 20 + 16 = 36 px, the width both bars test before
// they draw. Change the three together.
constexpr float kBarButton = 16.0f;
constexpr float kBarGap = 20.0f;  // from one button's left to the next
constexpr ImU32 kBarOutline = 0x5a000000;

// Index 0 is the colour while the toggle is off, index 1 while it is on.
struct ToggleColours {
    ImU32 normal[2];
    ImU32 hovered[2];
    ImU32 active[2];
    ImU32 text[2];
};
constexpr ToggleColours kMuteColours{{0xff323250, 0xff3c3cc8}, {0xff46466e, 0xff5a5adc}, {0xff505082, 0xff6464f0},
                                     {0xff646496, 0xffffffff}};
constexpr ToggleColours kSoloColours{{0xff284650, 0xff32b4c8}, {0xff3c5f6e, 0xff5ac8dc}, {0xff466e82, 0xff64dcf0},
                                     {0xff508296, 0xff002832}};

// A 40 px toggle with its label drawn over it, shrunk to 34 px and centred by cap height.
bool DeckToggle(ImDrawList* drawList, const char* id, const char* label, ImVec2 pos, float h, bool on,
                const ToggleColours& colours) {
    const int k = on ? 1 : 0;
    ImGui::SetCursorScreenPos(pos);
    ImGui::PushStyleColor(ImGuiCol_Button, colours.normal[k]);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colours.hovered[k]);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, colours.active[k]);
    // The button carries only an id with no visible text, because ImGui would draw the label at
    // full size and clip it instead of shrinking it.
    const bool pressed = ImGui::Button(id, ImVec2(40.0f, h));
    ImGui::PopStyleColor(3);
    const ImFont* font = ImGui::GetFont();
    const float fontSize = ImGui::GetFontSize();
    const float width = font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, label).x;
    // Scales the font by the ratio of widths: a label 51 px wide at size 15 is drawn at 15 * 34 /
    // 51 = 10.
    const float size = width > 34.0f ? fontSize * 34.0f / width : fontSize;
    const float shown = width > 34.0f ? 34.0f : width;
    // The font's ascent at the drawn size; a font that reports no size falls back to the drawn
    // size itself.
    const float a = font->FontSize > 0.0f ? size / font->FontSize * font->Ascent : size;
    // Capitals are taken as the lower 65% of the ascent, with 35% empty above them. With h 16 and
    // an ascent of 10, the text starts at 4.75 - 3.5 = 1.25, which leaves 4.75 px above and below
    // the capitals.
    const ImVec2 at(pos.x + (40.0f - shown) * 0.5f, pos.y + (h - 0.65f * a) * 0.5f - 0.35f * a);
    UiDrawListText(drawList, at, colours.text[k], label, font, size);
    return pressed;
}

// Tests the part of the button inside the clip area, so a half-hidden button reacts only where it
// is visible. The low edges count as inside and the high edges do not, so touching areas never
// both match.
bool MouseIn(ImVec2 m, ImVec2 lo, ImVec2 hi, ImVec2 clipLo, ImVec2 clipHi) {
    return m.x >= std::max(lo.x, clipLo.x) && m.x < std::min(hi.x, clipHi.x) && m.y >= std::max(lo.y, clipLo.y) &&
           m.y < std::min(hi.y, clipHi.y);
}

// The y of a bar's buttons in a deck lane: near its top, or its bottom in a low lane.
float BarTop(const DeckLayoutInfo& layout, int deck) {
    // 18 px is the 16 px button plus its 2 px margin. A lane 17 px high puts the button 1 px down;
    // one of 10 px puts it at the lane's top and lets it stick out below.
    if (layout.deckHeight[deck] < 18.0f) return layout.deckTop[deck] + std::max(layout.deckHeight[deck] - 16.0f, 0.0f);
    return layout.deckTop[deck] + 2.0f;
}

void DrawCheckButton(ImDrawList* drawList, ImVec2 p, ImU32 fill, ImU32 mark) {
    drawList->AddRectFilled(p, ImVec2(p.x + kBarButton, p.y + kBarButton), fill, 3.0f);
    drawList->AddRect(p, ImVec2(p.x + kBarButton, p.y + kBarButton), kBarOutline, 3.0f, 0, 1.0f);
    drawList->AddLine(ImVec2(p.x + 3.5f, p.y + 8.5f), ImVec2(p.x + 6.5f, p.y + 11.5f), mark, 2.0f);
    drawList->AddLine(ImVec2(p.x + 6.5f, p.y + 11.5f), ImVec2(p.x + 12.5f, p.y + 4.5f), mark, 2.0f);
}

void DrawCrossButton(ImDrawList* drawList, ImVec2 p, ImU32 fill) {
    drawList->AddRectFilled(p, ImVec2(p.x + kBarButton, p.y + kBarButton), fill, 3.0f);
    drawList->AddRect(p, ImVec2(p.x + kBarButton, p.y + kBarButton), kBarOutline, 3.0f, 0, 1.0f);
    drawList->AddLine(ImVec2(p.x + 4.5f, p.y + 4.5f), ImVec2(p.x + 11.5f, p.y + 11.5f), 0xffffffff, 2.0f);
    drawList->AddLine(ImVec2(p.x + 4.5f, p.y + 11.5f), ImVec2(p.x + 11.5f, p.y + 4.5f), 0xffffffff, 2.0f);
}

// The pressed colour shows only while the mouse is still over the button, which matches the
// release rule: letting go elsewhere does nothing. RedFill works the same way.
ImU32 GreenFill(bool pressedHere, bool hovered) {
    if (pressedHere && hovered) return 0xff5ac82e;
    return hovered ? 0xf050af28 : 0xd7469622;
}

ImU32 RedFill(bool pressedHere, bool hovered) {
    if (pressedHere && hovered) return 0xff4646dc;
    return hovered ? 0xf03737c8 : 0xd73232af;
}

}  // namespace

void ShowPaddedTooltip(const char* text) {
    // Window padding is read when the tooltip window begins, so the push has to come before
    // BeginTooltip.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0f, 7.0f));
    ImGui::BeginTooltip();
    UiText(text);
    ImGui::EndTooltip();
    ImGui::PopStyleVar();
}

// Paints the column and, for each of the four decks, a colour strip, the name, both toggles and
// the expand button. With no model the toggles are drawn as off and pressing them changes nothing.
void ImGuiWorkspace::DrawDeckHeaders(ImDrawList* drawList, ImVec2 origin, ImVec2 size, const DeckLayoutInfo& lanes) {
    drawList->AddRectFilled(origin, ImVec2(origin.x + size.x, origin.y + size.y), kHeaderBackground);
    drawList->AddLine(ImVec2(origin.x + 99.0f, origin.y), ImVec2(origin.x + 99.0f, origin.y + size.y), kHeaderDivider,
                      1.0f);
    // Every button below moves the ImGui cursor, so its position is saved here and put back at the
    // end; the caller's layout does not shift.
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    // Without frame padding the + or - label fits its 14 px button.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
    for (int d = 0; d < 4; ++d) {
        // The widget ids repeat in every deck, so the deck number on the id stack is what keeps
        // them apart.
        ImGui::PushID(d);
        const float top = lanes.deckTop[d];
        const float height = lanes.deckHeight[d];
        drawList->AddRectFilled(ImVec2(origin.x + 2.0f, top + 4.0f), ImVec2(origin.x + 6.0f, top + height - 4.0f),
                                DeckColor(d));
        char name[32];
        FormatInt(name, sizeof name, Tr("workspace.deck_fmt"), d + 1);
        UiDrawListText(drawList, ImVec2(origin.x + 14.0f, top + 6.0f), kHeaderText, name);
        const float h = ScaleUi(16.0f);
        // The toggles sit below the name, at a height that follows the text size. Their x
        // positions are fixed: mute covers 11 to 51 and solo 55 to 95, just short of the divider
        // at 99.
        const float rowY = top + 6.0f + ImGui::CalcTextSize(name).y + 4.0f;
        const auto deck = static_cast<std::size_t>(d);
        const bool muted = model != nullptr && model->doc.deckMuted[deck];
        const bool soloed = model != nullptr && model->doc.deckSoloed[deck];
        // Both results are stored before they are combined. Calling DeckToggle inside the || would
        // skip drawing solo in the frame mute is pressed.
        const bool mutePressed =
            DeckToggle(drawList, "###m", Tr("ws.mute"), ImVec2(origin.x + 11.0f, rowY), h, muted, kMuteColours);
        const bool soloPressed =
            DeckToggle(drawList, "###s", Tr("ws.solo"), ImVec2(origin.x + 55.0f, rowY), h, soloed, kSoloColours);
        if (model != nullptr && (mutePressed || soloPressed)) {
            // One flag on clears the other: a deck is never muted and soloed at once.
            bool& flag = mutePressed ? model->doc.deckMuted[deck] : model->doc.deckSoloed[deck];
            bool& other = mutePressed ? model->doc.deckSoloed[deck] : model->doc.deckMuted[deck];
            flag = !flag;
            if (flag) other = false;
            // Sent after both flags have settled, so a listener that reads them sees the final
            // state.
            model->NotifyChange(MixChangeKind::MuteSolo, d);
            if (onDeckMuteSoloToggled) onDeckMuteSoloToggled();
        }
        ImGui::SetCursorScreenPos(ImVec2(origin.x + 82.0f, top + 6.0f));
        ImGui::PushStyleColor(ImGuiCol_Button, 0u);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, 0xb46e5a50u);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, 0xc8826e64u);
        ImGui::PushStyleColor(ImGuiCol_Text, kHeaderText);
        // The part from ### on is what forms the id, so the button keeps its identity when its
        // sign changes.
        const bool expand = ImGui::Button(deckExpanded[d] ? "-###e" : "+###e", ImVec2(14.0f, 14.0f));
        ImGui::PopStyleColor(4);
        if (expand) ToggleDeckExpanded(d);
        ImGui::PopID();
    }
    ImGui::PopStyleVar(2);
    ImGui::SetCursorScreenPos(cursor);
}

// A small state machine: a press arms the marquee, a move past the slop makes it active, and the
// release turns the rectangle into a selection. It returns true while it uses the mouse itself,
// and false for the press and when idle. A pendingTrack of 0 or more gives a release without a
// drag another meaning: it toggles that track's selection.
bool ImGuiWorkspace::HandleMarqueeInput(ImVec2 canvasPos_, ImVec2 canvasSize_, const DeckLayoutInfo& lanes) {
    if (model == nullptr) return false;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool down = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    const bool released = ImGui::IsMouseReleased(ImGuiMouseButton_Left);
    const auto idle = [this] {
        marquee.armed = false;
        marquee.active = false;
        marquee.automation = false;
        marquee.pendingTrack = -1;
        marquee.itemsBefore.clear();
        marquee.nodesBefore.clear();
    };
    // The selections are cleared as the marquee begins; an additive release brings them back.
    const auto clearSelections = [this] {
        // The copies must be taken before the two clear calls, or an additive release would have
        // nothing to bring back.
        marquee.itemsBefore = ActiveSelection(*model).items;
        marquee.nodesBefore = selectedNodes;
        ClearNodeSelection();
        model->ClearSelection();
    };
    if ((marquee.armed || marquee.active) && !down && !released) {
        // The release happened where this handler did not see it.
        idle();
        return false;
    }
    if (marquee.active && released) {
        // Sorts the corners so that the drag may run in any direction: from (300, 200) to (120,
        // 260) gives lo (120, 200) and hi (300, 260). The end corner is the one stored in the last
        // frame with the button held.
        const ImVec2 lo(std::min(marquee.start.x, marquee.end.x), std::min(marquee.start.y, marquee.end.y));
        const ImVec2 hi(std::max(marquee.start.x, marquee.end.x), std::max(marquee.start.y, marquee.end.y));
        // Read at the release, unlike the choice between nodes and clips, which was fixed at the
        // press.
        const bool additive = keys::CtrlHeld() || keys::ShiftHeld();
        if (marquee.automation) {
            std::set<WorkspaceNodeRef> found;
            for (std::int32_t t = 0; t < static_cast<std::int32_t>(model->GetTrackCount()); ++t) {
                const MixTrack& track = *model->GetTrack(t);
                const int deck = track.deckIndex;
                // The lane arrays are indexed by deck from 0 to 3, so a track on no deck is
                // skipped before they are read.
                if (deck < 0 || deck > 3) continue;
                const float top = lanes.contentTop[deck];
                const float height = lanes.contentHeight[deck];
                if (top > hi.y || top + height < lo.y) continue;
                for (int lane = 0; lane < 4; ++lane) {
                    if (!LaneShown(track, lane)) continue;
                    const AutomationCurve* curve = LaneCurve(track, lane);
                    const float r = AutomationLaneRadius(lane);
                    for (std::size_t n = 0; n < curve->nodes.size(); ++n) {
                        const AutomationNode& node = curve->nodes[n];
                        // Nodes at times that no clip of the track covers are passed over.
                        if (model->IsTrackTimeOutsideItems(t, node.time)) continue;
                        const float x = TimeToScreenX(model->TrackTimeToTimelineNearest(t, node.time));
                        const float y = LaneValueY(node.value, top, height);
                        // The rectangle is widened by the node radius, so touching a node's rim is
                        // enough: with r 6 and hi.x 300, a node at 305 is taken and one at 307 is
                        // not.
                        if (x >= lo.x - r && x <= hi.x + r && y >= lo.y - r && y <= hi.y + r) {
                            found.insert(MakeAutomationNodeRef(t, lane, static_cast<int>(n)));
                        }
                    }
                }
            }
            if (additive) {
                selectedNodes.insert(marquee.nodesBefore.begin(), marquee.nodesBefore.end());
                selectedNodes.insert(found.begin(), found.end());
            } else {
                selectedNodes = std::move(found);
            }
        } else {
            std::set<std::int32_t> ids;
            // Only the clip ids are kept; the set also merges any id that turns up twice.
            for (const auto& [track, id] : CollectItemsInRect(*model, lanes, View(), lo, hi)) ids.insert(id);
            if (additive) {
                const std::set<std::int32_t>& current = ActiveSelection(*model).items;
                ids.insert(current.begin(), current.end());
                for (const std::int32_t id : marquee.itemsBefore) {
                    // A clip in the saved selection may have gone during the drag, so each id is
                    // looked up before it is selected again.
                    if (model->FindItemById(id) != nullptr) ids.insert(id);
                }
            }
            model->SetItemSelection(ids);
        }
        // Comes last because it empties the saved selections that the additive branches read.
        idle();
        return true;
    }
    if (marquee.active && down) {
        marquee.end = mouse;
        return true;
    }
    if (marquee.armed) {
        // Either axis alone must pass 5 px: a move of 6 px sideways starts the marquee, while 4 px
        // right and 4 px down does not.
        if (down && (std::fabs(mouse.x - marquee.start.x) > kMarqueeSlop ||
                     std::fabs(mouse.y - marquee.start.y) > kMarqueeSlop)) {
            marquee.active = true;
            marquee.end = mouse;
            // With a pending track the clearing waits until the drag is certain, because a plain
            // click needs the old selection to decide between adding and removing the track. A
            // press on empty space clears at once.
            if (marquee.pendingTrack >= 0) {
                marquee.pendingTrack = -1;
                clearSelections();
            }
            return true;
        }
        // Released without a drag. The saved selections are dropped, so what a press on empty
        // space cleared stays cleared, and false is returned for it.
        if (released) {
            marquee.armed = false;
            marquee.itemsBefore.clear();
            marquee.nodesBefore.clear();
            if (marquee.pendingTrack < 0) return false;
            const std::int32_t track = marquee.pendingTrack;
            marquee.pendingTrack = -1;
            marquee.automation = false;
            // The index was stored at an earlier time, so it is checked again before use.
            if (model->IsTrackIndex(track)) {
                if (ActiveSelectedTracks(*model).count(track) > 0) {
                    model->DeselectTrack(track);
                } else {
                    model->SelectTrack(track, true);
                }
                anchorTrack = track;
            }
            return true;
        }
        return false;
    }
    // Starts only inside the canvas, right of the deck headers and below the ruler.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && mouse.x >= canvasPos_.x + kWorkspaceHeaderWidth &&
        mouse.y >= canvasPos_.y + kWorkspaceRulerHeight && mouse.x < canvasPos_.x + canvasSize_.x &&
        mouse.y < canvasPos_.y + canvasSize_.y) {
        marquee.armed = true;
        marquee.start = marquee.end = mouse;
        // Ctrl at the press selects automation nodes instead of clips, for the whole drag. Keeping
        // it held until the release also makes the result additive.
        marquee.automation = keys::CtrlHeld();
        clearSelections();
    }
    // The same click still seeks.
    return false;
}

// Finds one audition track, puts keep and remove to the left of its first clip, and fires a
// callback when the button is released over the one that was pressed. Returns whether the mouse is
// over either button.
bool ImGuiWorkspace::DrawAuditionPreviewBar(ImDrawList* drawList, ImVec2 canvasPos_, ImVec2 canvasSize_,
                                            const DeckLayoutInfo& lanes) {
    // Each early exit also forgets a press, so one begun before a popup opened cannot fire after
    // it closes.
    const auto drop = [this] {
        auditionBarPress.pressed = false;
        return false;
    };
    if (drawList == nullptr || model == nullptr || IsModalPopupOpen() || !model->IsAuditionModeOn() ||
        model->GetTrackCount() == 0) {
        return drop();
    }
    // The preview track that starts earliest; the first on a tie.
    std::int32_t preview = -1;
    float earliest = 0.0f;
    for (std::int32_t t = 0; t < static_cast<std::int32_t>(model->GetTrackCount()); ++t) {
        const MixTrack& track = *model->GetTrack(t);
        if (!track.analyzed || !model->IsAuditionPreviewTrack(track.trackId) || track.deckIndex < 0 ||
            track.deckIndex > 3) {
            continue;
        }
        bool any = false;
        float first = 0.0f;
        for (const TrackItem* item : model->GetItemsOfTrack(t)) {
            // Clips with a negative start are ignored; a track that has only such clips cannot be
            // chosen.
            if (item->startTime < 0.0f) continue;
            if (!any || item->startTime < first) first = item->startTime;
            any = true;
        }
        // The strict comparison keeps the earlier index: for starts of 12, 8 and 8 the second
        // track wins. The value in earliest means nothing until preview is set.
        if (any && (preview < 0 || first < earliest)) {
            preview = t;
            earliest = first;
        }
    }
    if (preview < 0) return drop();
    const MixTrack& track = *model->GetTrack(preview);
    // The press belongs to one track id. If another track takes over the bar while the button is
    // held, the release must not act on it.
    if (auditionBarPress.pressed && auditionBarPress.trackId != track.trackId) auditionBarPress.pressed = false;

    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const float right = canvasPos_.x + canvasSize_.x;
    const float y = BarTop(lanes, track.deckIndex);
    // The 40 px are the bar's 36 plus a gap of 4. With areaLeft at 100, a clip at 140 puts the bar
    // at 100 and it shows; a clip at 130 gives 90 and it does not.
    const float x = std::max(areaLeft, TimeToScreenX(earliest)) - 40.0f;
    const ImVec2 clipLo(areaLeft, canvasPos_.y + kWorkspaceRulerHeight);
    const ImVec2 clipHi(right, canvasPos_.y + canvasSize_.y - kWorkspaceBottomStrip);
    // Both stay false when the bar does not fit, so a release in such a frame ends the press
    // without a callback.
    bool overKeep = false;
    bool overRemove = false;
    if (x >= areaLeft && x + 36.0f <= right) {
        const ImVec2 keep(x, y);
        const ImVec2 remove(x + kBarGap, y);
        overKeep = MouseIn(mouse, keep, ImVec2(keep.x + kBarButton, y + kBarButton), clipLo, clipHi);
        overRemove = MouseIn(mouse, remove, ImVec2(remove.x + kBarButton, y + kBarButton), clipLo, clipHi);
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && (overKeep || overRemove)) {
            auditionBarPress.pressed = true;
            // The buttons do not overlap, so if the mouse is not over keep it is over remove.
            auditionBarPress.keep = overKeep;
            auditionBarPress.trackId = track.trackId;
        }
        drawList->PushClipRect(clipLo, clipHi, true);
        DrawCheckButton(drawList, keep, GreenFill(auditionBarPress.pressed && auditionBarPress.keep, overKeep),
                        0xffffffff);
        DrawCrossButton(drawList, remove, RedFill(auditionBarPress.pressed && !auditionBarPress.keep, overRemove));
        drawList->PopClipRect();
        if (overKeep) ShowPaddedTooltip(Tr("workspace.audition_preview.keep"));
        if (overRemove) ShowPaddedTooltip(Tr("workspace.audition_preview.remove"));
    }
    // Outside the block that draws the bar, so a release ends the press even when the bar has just
    // scrolled out of view. The press is cleared before the callback runs.
    if (auditionBarPress.pressed && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
        auditionBarPress.pressed = false;
        if (auditionBarPress.keep && overKeep) {
            if (onAuditionKeep) onAuditionKeep();
        } else if (!auditionBarPress.keep && overRemove) {
            if (onAuditionRemove) onAuditionRemove();
        }
    }
    return overKeep || overRemove;
}

// Gives each edited track its own pair of buttons after its last clip. All the bars share one
// press record, matched by track index and id together, and the action waits until the loop is
// over.
bool ImGuiWorkspace::DrawRenderInPlaceBar(ImDrawList* drawList, ImVec2 canvasPos_, ImVec2 canvasSize_,
                                          const DeckLayoutInfo& lanes) {
    if (drawList == nullptr || model == nullptr || IsModalPopupOpen()) {
        // A track of -1 means no button is held.
        renderBarPress.track = -1;
        return false;
    }
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const float right = canvasPos_.x + canvasSize_.x;
    const ImVec2 clipLo(areaLeft, canvasPos_.y + kWorkspaceRulerHeight);
    const ImVec2 clipHi(right, canvasPos_.y + canvasSize_.y - kWorkspaceBottomStrip);
    const bool clicked = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    bool overAny = false;
    bool releasedOver = false;
    drawList->PushClipRect(clipLo, clipHi, true);
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(model->GetTrackCount()); ++i) {
        const MixTrack& track = *model->GetTrack(i);
        if (!track.analyzed || !model->IsTrackEdited(i)) continue;
        const bool pressedHere = renderBarPress.track == i && renderBarPress.trackId == track.trackId;
        // Audition tracks are left to the other bar; a press held on one that has become an
        // audition track is dropped.
        if (model->IsAuditionPreviewTrack(track.trackId)) {
            if (pressedHere) renderBarPress.track = -1;
            continue;
        }
        if (track.deckIndex < 0 || track.deckIndex > 3) continue;
        float end = model->GetTrackVisibleEnd(i);
        // Clips still being moved by a gesture count as well, so the bar keeps clear of them
        // before the change is final.
        for (const TrackItem& chunk : model->gesture.transientChunks) {
            if (chunk.trackIndex == i) end = std::max(end, chunk.startTime + chunk.length);
        }
        // Held to the right border, where the fit test below then rejects it: with right at 1000,
        // an end at 960 gives 964 + 36 = 1000 and shows, while 961 does not.
        float x = std::min(right, TimeToScreenX(end));
        if (x < areaLeft - 16.0f) continue;
        x += 4.0f;
        if (x < areaLeft || x + 36.0f > right) continue;
        const float y = BarTop(lanes, track.deckIndex);
        const ImVec2 apply(x, y);
        const ImVec2 revert(x + kBarGap, y);
        const bool overApply = MouseIn(mouse, apply, ImVec2(apply.x + kBarButton, y + kBarButton), clipLo, clipHi);
        const bool overRevert = MouseIn(mouse, revert, ImVec2(revert.x + kBarButton, y + kBarButton), clipLo, clipHi);
        overAny = overAny || overApply || overRevert;
        // Only a body without gaps can be rendered into one file.
        const bool contiguous = model->IsTrackBodyContiguous(i);
        // A click on apply is ignored while the track has gaps; the grey button and its tooltip
        // tell the user why.
        if (clicked && ((overApply && contiguous) || overRevert)) {
            renderBarPress.track = i;
            renderBarPress.trackId = track.trackId;
            renderBarPress.apply = overApply;
        }
        // Worked out again after the click test, so the button takes its pressed colour in the
        // same frame as the click.
        const bool pressedNow = renderBarPress.track == i && renderBarPress.trackId == track.trackId;
        // Written only for the track that holds the press. It stays false if that track's bar was
        // not drawn this frame, and the release then does nothing.
        if (pressedNow) releasedOver = renderBarPress.apply ? overApply : overRevert;
        DrawCheckButton(drawList, apply,
                        contiguous ? GreenFill(pressedNow && renderBarPress.apply, overApply) : 0xc85a5a5a,
                        contiguous ? 0xffffffff : 0xaac8c8c8);
        DrawCrossButton(drawList, revert, RedFill(pressedNow && !renderBarPress.apply, overRevert));
        if (overApply) {
            ShowPaddedTooltip(Tr(contiguous ? "workspace.render_in_place.apply" : "workspace.render_in_place.blocked_gap"));
        }
        if (overRevert) ShowPaddedTooltip(Tr("workspace.render_in_place.revert"));
    }
    // The clip rectangle is pushed and popped outside the loop, so the continue statements in it
    // cannot unbalance the stack.
    drawList->PopClipRect();
    // The callbacks run after the loop, so one that changes the track list cannot disturb the
    // iteration or the track reference used in it.
    if (renderBarPress.track >= 0 && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
        const std::int32_t index = renderBarPress.track;
        renderBarPress.track = -1;
        // Resolved at the release: a track removed or renumbered since fires nothing.
        if (releasedOver && model->FindTrackIndexById(renderBarPress.trackId) == index) {
            if (renderBarPress.apply) {
                if (onRenderInPlace) onRenderInPlace(index);
            } else if (onRevertTrackEdit) {
                onRevertTrackEdit(index);
            }
        }
    }
    return overAny;
}

}  // namespace qrtn
