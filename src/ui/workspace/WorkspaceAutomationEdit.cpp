// The automation selection and what acts on it: clearing, copying to the model's clipboard,
// deleting as one undo step, following the nodes across undo, redo and model changes, the
// numeric editor of one node's level, and the node added at the mouse from the keyboard.
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "model/AutomationCurve.h"
#include "model/MixModel.h"
#include "ui/common/Keys.h"
#include "ui/workspace/ImGuiWorkspace.h"
#include "ui/workspace/WorkspaceLanes.h"

namespace qrtn {
namespace {

// Used to find a node again by position after indices may have shifted. Both limits are inclusive
// and must hold together: a node recorded at 12.000 with value 0.40 matches one at 12.004 with
// 0.41 or less, but not one at 12.006.
constexpr float kMatchTime = 0.005f;
constexpr float kMatchValue = 0.01f;

// The unclaimed node nearest to (time, value) within the tolerances, the first on a tie; -1.
std::int32_t FindNearestUnclaimedNode(const AutomationCurve& curve, float time, float value, float timeTolerance,
                                      float valueTolerance, const std::set<std::int32_t>& claimed) {
    // Stays -1 until a candidate passes, which also marks the first hit so that bestSum needs no
    // huge starting value.
    std::int32_t best = -1;
    float bestSum = 0.0f;
    for (std::size_t k = 0; k < curve.nodes.size(); ++k) {
        // Claimed nodes are skipped so that two selected nodes at nearly the same place can't both
        // resolve to one index.
        if (claimed.count(static_cast<std::int32_t>(k)) != 0) continue;
        const float dt = std::fabs(curve.nodes[k].time - time);
        const float dv = std::fabs(curve.nodes[k].value - value);
        if (dt > timeTolerance || dv > valueTolerance) continue;
        // Nearness is the plain sum of both distances. Offsets of 0.001 and 0.002 sum to 0.003 and
        // beat 0.004 and 0.000. The strict comparison keeps the lower index on a tie.
        if (best < 0 || dt + dv < bestSum) {
            best = static_cast<std::int32_t>(k);
            bestSum = dt + dv;
        }
    }
    return best;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Accepts one optional sign, digits and at most one dot, with blanks around them. On false, *value
// is left untouched, so callers may preset a fallback.
bool ParseDecibelText(std::string_view text, float* value) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    if (text.empty()) return false;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A lone sign ends up empty here. Without this check front() and back() below would run on an
    // empty string.
    if (text.empty()) return false;
    int dots = 0;
    bool digit = false;
    // Checking each character first keeps out forms strtod itself would take, such as exponents,
    // hex, "inf" and "nan". A second sign or an inner blank is refused here too.
    for (const char c : text) {
        if (c == '.') {
            ++dots;
        } else if (c >= '0' && c <= '9') {
            digit = true;
        } else {
            return false;
        }
    }
    if (dots > 1 || !digit) return false;
    std::string number(text);
    // Pads a bare dot on either side, so ".5" is parsed as "0.5" and "3." as "3.0".
    if (number.front() == '.') number.insert(number.begin(), '0');
    if (number.back() == '.') number.push_back('0');
    char* end = nullptr;
    const double parsed = std::strtod(number.c_str(), &end);
    // strtod follows the C locale. Where the decimal mark isn't a dot it stops early, and the text
    // is refused instead of losing its fraction.
    if (end != number.c_str() + number.size()) return false;
    const float result = static_cast<float>(negative ? -parsed : parsed);
    // A long enough run of digits overflows to infinity, which must not reach the caller's clamp
    // as if it were a typed level.
    if (!std::isfinite(result)) return false;
    *value = result;
    return true;
}

// Serves two events of the same text field: filtering each typed character, and a per-frame hook
// that can rewrite or select the content.
int AutoNodeNumericEditCallback(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter) {
        const ImWchar c = data->EventChar;
        // Only a character filter: "1.2.3" can still be typed and is refused later by
        // ParseDecibelText. Returning 1 discards the character.
        const bool keep = (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == ' ' || c == '\t';
        return keep ? 0 : 1;
    }
    if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways && data->UserData != nullptr) {
        const auto* user = static_cast<const AutoNodeEditCallbackData*>(data->UserData);
        // While the field is active ImGui edits its own copy of the text, so a wheel step has to
        // be written through the callback to show up.
        if (user->replace) {
            data->DeleteChars(0, data->BufTextLen);
            data->InsertChars(0, user->replacement);
            // BufTextLen is already the new length here, because DeleteChars and InsertChars
            // update it. The whole new text ends up selected, so typing replaces it.
            data->CursorPos = data->BufTextLen;
            data->SelectionStart = 0;
            data->SelectionEnd = data->BufTextLen;
        } else if (user->selectAll) {
            data->SelectionStart = 0;
            data->SelectionEnd = data->BufTextLen;
        }
    }
    return 0;
}

void ImGuiWorkspace::ClearNodeSelection() {
    selectedNodes.clear();
    selectionAnchor = WorkspaceNodeRef{};
}

// Builds a reference that also records the node's present time and value, which the restore and
// resync code match on. For a missing track, lane or node it still returns the three indices, with
// time and value left at their defaults.
WorkspaceNodeRef ImGuiWorkspace::MakeAutomationNodeRef(int track, int lane, int node) const {
    WorkspaceNodeRef ref{track, lane, node};
    const MixTrack* t = model != nullptr ? model->GetTrack(track) : nullptr;
    const AutomationCurve* curve = t != nullptr ? LaneCurve(*t, lane) : nullptr;
    if (curve != nullptr && node >= 0 && static_cast<std::size_t>(node) < curve->nodes.size()) {
        ref.time = curve->nodes[static_cast<std::size_t>(node)].time;
        ref.value = curve->nodes[static_cast<std::size_t>(node)].value;
    }
    return ref;
}

void ImGuiWorkspace::CopyAutomationSelection() {
    if (model == nullptr || selectedNodes.empty()) return;
    std::vector<AutomationNodeRef> refs;
    for (const WorkspaceNodeRef& r : selectedNodes) refs.push_back({r.track, r.lane, r.node});
    model->CopyAutomationNodesToClipboard(refs);
}

void ImGuiWorkspace::DeleteSelectedAutomationPoints() {
    if (model == nullptr || selectedNodes.empty()) return;
    // Grouping by track and lane lets each curve lose all its nodes in one call. Removing them one
    // at a time would shift the indices still waiting.
    std::map<std::pair<std::int32_t, std::int32_t>, std::set<std::int32_t>> groups;
    for (const WorkspaceNodeRef& r : selectedNodes) groups[{r.track, r.lane}].insert(r.node);
    // Decided before saving: a delete that would remove nothing leaves no undo step.
    bool removes = false;
    for (auto& [key, indices] : groups) {
        MixTrack* track = model->GetTrack(key.first);
        AutomationCurve* curve = track != nullptr ? LaneCurve(*track, key.second) : nullptr;
        if (curve == nullptr) continue;
        // Stale indices are dropped first, so the counts below are of nodes that exist and the
        // unsigned subtraction can't wrap.
        std::erase_if(indices, [&](std::int32_t k) { return k < 0 || static_cast<std::size_t>(k) >= curve->nodes.size(); });
        if (indices.empty()) continue;
        // Lane 0 counts as a removal only if two or more nodes remain: 5 nodes with 3 selected
        // leaves 2 and counts, with 4 selected it leaves 1 and does not. On the other lanes one
        // valid index is enough.
        removes = removes || key.second != 0 || curve->nodes.size() - indices.size() >= 2;
    }
    if (removes) {
        // Saved once, ahead of the first change to any curve, so a selection across several lanes
        // is a single undo step.
        model->ForceSaveState("Remove Automation Points");
        for (const auto& [key, indices] : groups) {
            MixTrack* track = model->GetTrack(key.first);
            AutomationCurve* curve = track != nullptr ? LaneCurve(*track, key.second) : nullptr;
            if (curve == nullptr || indices.empty()) continue;
            // Lane 0 never reaches the clearing branch below, so this method neither empties it
            // that way nor hides it.
            if (key.second == 0) {
                curve->RemoveNodes(indices);
                curve->userAuthored = true;
            } else if (static_cast<std::int64_t>(curve->nodes.size()) - static_cast<std::int64_t>(indices.size()) > 1) {
                curve->RemoveNodes(indices);
                curve->userAuthored = true;
            } else {
                // A lane left with one node or none is no lane: it goes, and is hidden.
                curve->Clear();
                if (key.second == 1) track->automation.showLowEQ = false;
                if (key.second == 2) track->automation.showMidEQ = false;
                if (key.second == 3) track->automation.showHighEQ = false;
            }
        }
    }
    // Selection, pressed node and dragged nodes all refer to nodes by index, which the removal may
    // have shifted. They are reset before the model notifies, and also when nothing was removed.
    ClearNodeSelection();
    pressedNode = NodeIdentity{};
    dragNodes.clear();
    // One notification for the whole delete. It names no track, since the groups can span several.
    if (removes) model->NotifyChange(MixChangeKind::Automation, -1);
}

// Takes the selected nodes with their recorded positions, plus the node count of each lane they
// lie on. RestoreAutomationSelection needs the counts to judge whether an old index can still be
// trusted.
AutomationSelectionSnapshot ImGuiWorkspace::CaptureAutomationSelection() const {
    AutomationSelectionSnapshot s;
    s.nodes = selectedNodes;
    if (model == nullptr) return s;
    for (const WorkspaceNodeRef& r : selectedNodes) {
        const MixTrack* track = model->GetTrack(r.track);
        const AutomationCurve* curve = track != nullptr ? LaneCurve(*track, r.lane) : nullptr;
        // The count is stored once per lane. A lane that can't be found gets no entry, which later
        // rules out the match by index.
        if (curve == nullptr || s.counts.count({r.track, r.lane}) != 0) continue;
        s.counts[{r.track, r.lane}] = static_cast<std::int32_t>(curve->nodes.size());
    }
    return s;
}

// Maps a snapshot onto the curves as they are now, first by position and then by index. Nodes that
// pass neither test drop out of the selection.
void ImGuiWorkspace::RestoreAutomationSelection(const AutomationSelectionSnapshot& snapshot) {
    if (model == nullptr) {
        ClearNodeSelection();
        return;
    }
    std::set<WorkspaceNodeRef> restored;
    std::map<std::pair<std::int32_t, std::int32_t>, std::set<std::int32_t>> claimed;
    for (const WorkspaceNodeRef& r : snapshot.nodes) {
        const MixTrack* track = model->GetTrack(r.track);
        const AutomationCurve* curve = track != nullptr ? LaneCurve(*track, r.lane) : nullptr;
        if (curve == nullptr) continue;
        // Shared by all references on the same lane, so each node of the curve is handed out at
        // most once.
        std::set<std::int32_t>& taken = claimed[{r.track, r.lane}];
        const std::int32_t found = FindNearestUnclaimedNode(*curve, r.time, r.value, kMatchTime, kMatchValue, taken);
        if (found >= 0) {
            taken.insert(found);
            const AutomationNode& n = curve->nodes[static_cast<std::size_t>(found)];
            // The restored reference takes the node's present time and value, so the next match
            // starts from where the node is now.
            restored.insert({r.track, r.lane, found, n.time, n.value});
            continue;
        }
        // No node matches: the same index still counts when the lane kept its node count.
        const auto count = snapshot.counts.find({r.track, r.lane});
        // Catches a node whose level changed but whose place did not. With 0.40 recorded and 0.30
        // now, the value is off by 0.10 and the position match fails, yet the same index at the
        // same time is accepted if the lane still has as many nodes.
        if (count != snapshot.counts.end() && count->second == static_cast<std::int32_t>(curve->nodes.size()) &&
            r.node >= 0 && static_cast<std::size_t>(r.node) < curve->nodes.size() && taken.count(r.node) == 0 &&
            std::fabs(curve->nodes[static_cast<std::size_t>(r.node)].time - r.time) <= kMatchTime) {
            taken.insert(r.node);
            restored.insert(MakeAutomationNodeRef(r.track, r.lane, r.node));
        }
    }
    selectedNodes = std::move(restored);
    selectionAnchor = WorkspaceNodeRef{};
    ResetNodeStackCycle();
}

// Follows the live selection after the curves changed. Unlike the restore from a snapshot it has
// no fallback on node counts, but it carries the anchor along.
void ImGuiWorkspace::ResyncAutomationSelection() {
    if (model == nullptr) return;
    std::set<WorkspaceNodeRef> kept;
    std::map<std::pair<std::int32_t, std::int32_t>, std::set<std::int32_t>> claimed;
    bool anchorKept = false;
    WorkspaceNodeRef anchor;
    for (const WorkspaceNodeRef& r : selectedNodes) {
        const MixTrack* track = model->GetTrack(r.track);
        const AutomationCurve* curve = track != nullptr ? LaneCurve(*track, r.lane) : nullptr;
        if (curve == nullptr) continue;
        const bool validIndex = r.node >= 0 && static_cast<std::size_t>(r.node) < curve->nodes.size();
        WorkspaceNodeRef now;
        if (validIndex && std::fabs(curve->nodes[static_cast<std::size_t>(r.node)].time - r.time) <= kMatchTime &&
            std::fabs(curve->nodes[static_cast<std::size_t>(r.node)].value - r.value) <= kMatchValue) {
            // The index still points at a node within both tolerances, so the reference is kept as
            // it is and no search is needed.
            now = r;
        } else if (r.time != 0.0f || r.value != 0.5f || validIndex) {
            // The index no longer fits, so the node is sought by position. A reference with time
            // 0, value 0.5 and an invalid index skips this search and is dropped.
            std::set<std::int32_t>& taken = claimed[{r.track, r.lane}];
            const std::int32_t found =
                FindNearestUnclaimedNode(*curve, r.time, r.value, kMatchTime, kMatchValue, taken);
            if (found < 0) continue;
            taken.insert(found);
            // Only the index is updated. The recorded time and value stay, so later checks still
            // measure from the old position.
            now = WorkspaceNodeRef{r.track, r.lane, found, r.time, r.value};
        } else {
            continue;
        }
        kept.insert(now);
        // Compared with the old reference, before the index changes, because the anchor still
        // holds the old one too.
        if (r == selectionAnchor) {
            anchorKept = true;
            anchor = now;
        }
    }
    // If the anchor's node was dropped, the anchor goes back to its default instead of pointing at
    // some other node.
    selectionAnchor = anchorKept ? anchor : WorkspaceNodeRef{};
    selectedNodes = std::move(kept);
    ResetNodeStackCycle();
}

// Looks the curve up from the stored track and lane on each call, so no pointer is kept between
// frames. The node index isn't checked here; callers must do that.
AutomationCurve* ImGuiWorkspace::EditedAutomationCurve() {
    MixTrack* track = model != nullptr ? model->GetTrack(valueEdit.track) : nullptr;
    return track != nullptr ? &SelectAutomationCurve(track->automation, valueEdit.lane) : nullptr;
}

// Returns 0 if the text is refused or the node is gone, 1 if the text is valid but the level stays
// the same, and 2 if a new level was written and an undo step saved.
int ImGuiWorkspace::CommitAutomationValueEdit() {
    AutomationCurve* curve = EditedAutomationCurve();
    if (curve == nullptr || valueEdit.node < 0 || static_cast<std::size_t>(valueEdit.node) >= curve->nodes.size()) {
        return 0;
    }
    const auto index = static_cast<std::size_t>(valueEdit.node);
    // The wheel's live steps are undone first: the whole edit is one step.
    curve->nodes.mutate()[index].value = valueEdit.valueBeforeEdit;
    valueEdit.value = valueEdit.valueBeforeEdit;
    float db = 0.0f;
    const bool ok = ParseDecibelText(valueEdit.text, &db);
    bool changed = false;
    if (ok) {
        // Levels outside the range are clamped, not refused: "25" becomes +10 dB and "-90" becomes
        // -60 dB.
        const float next = DbToAutomationValue(std::clamp(db, -60.0f, 10.0f));
        // Confirming without a real change must not create an undo step, and the small margin
        // absorbs rounding from the conversion to decibels and back.
        if (std::fabs(valueEdit.valueBeforeEdit - next) > 1e-4f) {
            // The curve holds the level from before the edit at this moment, so undo returns there
            // and not to one of the wheel's steps.
            model->ForceSaveState("Edit Automation Value");
            curve->nodes.mutate()[index].value = next;
            curve->userAuthored = true;
            valueEdit.value = next;
            changed = true;
        }
    }
    // Sent even when the text was refused or nothing changed, because the wheel's level may just
    // have been taken back.
    model->NotifyChange(MixChangeKind::Automation, valueEdit.track);
    return !ok ? 0 : changed ? 2 : 1;
}

// The flag makes repeated calls harmless: the model's interactive change is finished once for each
// time the editor began one.
void ImGuiWorkspace::EndAutomationLiveEdit() {
    if (!valueEdit.liveEditActive) return;
    model->FinishInteractiveChange();
    valueEdit.liveEditActive = false;
}

// Runs every frame, with its state kept in valueEdit between calls. An edit ends by Enter, by
// Escape, or by the popup being found closed, and each of these paths must also end the live edit.
void ImGuiWorkspace::DrawAutomationValueEditor() {
    if (model == nullptr) return;
    static constexpr const char* kPopup = "##AutoNodeNumericEdit";
    bool appearing = false;
    // Opened once the right-click is over: the library closes popups on the frame of a
    // right-click outside them.
    if (valueEdit.openRequest && !ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        ImGui::OpenPopup(kPopup);
        valueEdit.openRequest = false;
        valueEdit.editorOpen = true;
        valueEdit.cancelled = false;
        appearing = true;
        // Begins the interactive change that EndAutomationLiveEdit finishes. The flag keeps a
        // second request from beginning it again.
        if (!valueEdit.liveEditActive) {
            model->gesture.isInteractiveDrag = true;
            valueEdit.liveEditActive = true;
        }
    }
    if (appearing) ImGui::SetNextWindowPos(ImVec2(valueEdit.anchorPos.x + 6.0f, valueEdit.anchorPos.y - 30.0f));
    // Pushed before BeginPopup, since the window takes its padding, border and background from the
    // style at that point. The four variables and six colours must be popped on every way out,
    // including the early returns.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(3.0f, 3.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 2.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, 0xffffffffu);
    ImGui::PushStyleColor(ImGuiCol_Border, 0xff787878u);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, 0xffffffffu);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, 0xffffffffu);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, 0xffffffffu);
    ImGui::PushStyleColor(ImGuiCol_Text, 0xff141414u);
    const bool open = ImGui::BeginPopup(kPopup, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                                    ImGuiWindowFlags_AlwaysAutoResize |
                                                    ImGuiWindowFlags_NoSavedSettings);
    if (!open) {
        ImGui::PopStyleColor(6);
        ImGui::PopStyleVar(4);
        // Closed by a click elsewhere: the typed level applies.
        if (valueEdit.editorOpen) {
            // editorOpen is still set only if neither Enter nor Escape ended the edit. Text that
            // can't be parsed here leaves the node at its earlier level.
            const int result = valueEdit.cancelled ? 1 : CommitAutomationValueEdit();
            EndAutomationLiveEdit();
            // The commit notified while the interactive change was still on. This second
            // notification reaches the model after it has ended.
            if (result == 2) model->NotifyChange(MixChangeKind::Automation, valueEdit.track);
            valueEdit.editorOpen = false;
            valueEdit.cancelled = false;
        }
        return;
    }
    if (valueEdit.node < 0) {
        // The record was dropped (the tracks were renumbered): the popup goes with it.
        ImGui::CloseCurrentPopup();
        // editorOpen stays set, so the next frame takes the closed branch above. There the commit
        // returns 0 for the negative index, writes nothing, and the live edit is ended.
        ImGui::EndPopup();
        ImGui::PopStyleColor(6);
        ImGui::PopStyleVar(4);
        return;
    }
    // The focus call applies to the next widget, so it has to come before the text field.
    if (valueEdit.focusRequest) {
        ImGui::SetKeyboardFocusHere();
        valueEdit.focusRequest = false;
    }
    AutomationCurve* curve = EditedAutomationCurve();
    const bool nodeThere =
        curve != nullptr && valueEdit.node >= 0 && static_cast<std::size_t>(valueEdit.node) < curve->nodes.size();
    AutoNodeEditCallbackData user;
    char replacement[32] = {};
    const float wheel = ImGui::GetIO().MouseWheel;
    if (wheel != 0.0f && std::isfinite(wheel)) {
        float base = 0.0f;
        // The step starts from the typed text if it parses, otherwise from the level before the
        // edit.
        if (!ParseDecibelText(valueEdit.text, &base)) base = AutomationValueToDb(valueEdit.valueBeforeEdit);
        // Each frame with wheel movement is one step of 0.25 dB, however far the wheel turned:
        // -6.00 goes to -5.75 or -6.25, and +10.00 stays there when scrolling up.
        const float db = std::clamp(wheel > 0.0f ? base + 0.25f : base - 0.25f, -60.0f, 10.0f);
        std::snprintf(replacement, sizeof replacement, "%+.2f", static_cast<double>(db));
        std::memcpy(valueEdit.text, replacement, sizeof valueEdit.text);
        user.replace = true;
        user.replacement = replacement;
        if (nodeThere) {
            // Heard at once while the editor stays open; the step is saved when it commits.
            curve->nodes.mutate()[static_cast<std::size_t>(valueEdit.node)].value = DbToAutomationValue(db);
            valueEdit.value = DbToAutomationValue(db);
            model->NotifyChange(MixChangeKind::Automation, valueEdit.track);
        }
    }
    user.selectAll = valueEdit.selectAllRequest;
    ImGui::SetNextItemWidth(64.0f);
    // The callback data is a local, which is enough because ImGui calls back during this call
    // only.
    const bool entered = ImGui::InputText(
        "##val", valueEdit.text, sizeof valueEdit.text,
        ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_CallbackAlways |
            ImGuiInputTextFlags_CallbackCharFilter,
        AutoNodeNumericEditCallback, &user);
    // Lasts one frame. Left on, the callback would select everything again each frame and each
    // typed character would replace the one before.
    valueEdit.selectAllRequest = false;
    if (keys::IsKeyPressed(GLFW_KEY_ESCAPE)) {
        if (nodeThere) {
            // Takes back the wheel's live steps. No undo step was saved for them, so none is left
            // behind.
            curve->nodes.mutate()[static_cast<std::size_t>(valueEdit.node)].value = valueEdit.valueBeforeEdit;
            valueEdit.value = valueEdit.valueBeforeEdit;
        }
        model->NotifyChange(MixChangeKind::Automation, valueEdit.track);
        // Cleared so that the closed branch doesn't commit the abandoned text on the next frame.
        valueEdit.editorOpen = false;
        valueEdit.cancelled = true;
        ImGui::CloseCurrentPopup();
        EndAutomationLiveEdit();
    } else if (entered) {
        const int result = CommitAutomationValueEdit();
        if (result != 0) {
            // The live edit ends before the second notification, in the same order as when the
            // popup is closed by a click.
            EndAutomationLiveEdit();
            if (result == 2) model->NotifyChange(MixChangeKind::Automation, valueEdit.track);
            valueEdit.editorOpen = false;
            ImGui::CloseCurrentPopup();
        } else {
            // Refused text stays in the field, selected, for another try.
            valueEdit.focusRequest = true;
            valueEdit.selectAllRequest = true;
        }
    }
    ImGui::EndPopup();
    ImGui::PopStyleColor(6);
    ImGui::PopStyleVar(4);
}

// Every refusal comes before the undo state is saved, so a key press that adds nothing leaves no
// step. Shift turns off both the snapping in time and the rounding of the level.
void ImGuiWorkspace::InsertAutomationPointAtMouse(int lane, const char* undoLabel, bool libraryShown) {
    if (model == nullptr || libraryShown || lane < 0 || lane > 3) return;
    const int deck = GetDeckAtMouse();
    if (deck < 0) return;
    float t = GetTimeAtMouse();
    if (t < 0.0f) return;
    const TrackItem* under = nullptr;
    // Searched from the back, so where items on one deck overlap, the later one in the list is
    // taken.
    for (auto it = model->doc.items.rbegin(); it != model->doc.items.rend(); ++it) {
        const MixTrack* track = model->GetTrack(it->trackIndex);
        if (track == nullptr || track->deckIndex != deck) continue;
        if (it->startTime <= t && t <= it->startTime + it->length) {
            under = &*it;
            break;
        }
    }
    if (under == nullptr) return;
    const std::int32_t k = under->trackIndex;
    MixTrack* track = model->GetTrack(k);
    // Written as a negated comparison so that a NaN duration is refused as well.
    if (track == nullptr || !(track->duration > 0.0f)) return;
    const auto inAudio = [&](float s) { return s >= 0.0f && s <= track->duration; };
    // Checked before snapping, and again afterwards for the snapped time.
    if (!inAudio(model->TimelineToTrackTimeNearest(k, t))) return;
    const bool shift = keys::ShiftHeld();
    if (!shift) t = SnapTimeToTrackGrid(t, k);
    // Snapping can leave the item: with an item starting at 10.0, a mouse time of 10.1 may snap to
    // 9.9. The new time must lie on some item of the same track, not necessarily the one under the
    // mouse.
    const bool held = std::any_of(model->doc.items.begin(), model->doc.items.end(), [&](const TrackItem& item) {
        return item.trackIndex == k && item.startTime <= t && t <= item.startTime + item.length;
    });
    if (!held) return;
    // Nodes are stored in track time, not timeline time, so the snapped time is converted again.
    const float s = model->TimelineToTrackTimeNearest(k, t);
    if (!inAudio(s)) return;
    AutomationCurve& curve = *LaneCurve(*track, lane);
    const auto atTime = std::count_if(curve.nodes.begin(), curve.nodes.end(),
                                      [&](const AutomationNode& n) { return std::fabs(n.time - s) <= 0.001f; });
    // Two nodes may share a time, which allows a vertical step in the curve. A third is refused.
    if (atTime >= 2) return;
    float v = GetAutomationValueAtMouse(deck);
    if (v < 0.0f) return;
    if (!shift) {
        // Rounds to the nearest quarter decibel: -3.37 times 4 is -13.48, which rounds to -13 and
        // gives -3.25.
        float q = std::round(AutomationValueToDb(v) * 4.0f) * 0.25f;
        // After the rounding only a zero is this small, so the line turns a negative zero into a
        // plain one.
        if (std::fabs(q) < 0.125f) q = 0.0f;
        v = DbToAutomationValue(q);
    }
    v = std::clamp(v, 0.0f, 0.5f);
    // Saved ahead of the lane flags and the new node, so both changes belong to the same step.
    model->ForceSaveState(undoLabel);
    // Adding a node to one of the lanes 1 to 3 also shows it, the counterpart of the delete that
    // hides a lane it empties.
    if (lane == 1) track->automation.showLowEQ = true;
    if (lane == 2) track->automation.showMidEQ = true;
    if (lane == 3) track->automation.showHighEQ = true;
    curve.AddNode(s, v);
    curve.userAuthored = true;
    model->NotifyChange(MixChangeKind::Automation, k);
}

}  // namespace qrtn
