/*
 * Shows one modal with a title, a text, an optional list and a row of buttons, and hands back the
 * chosen button by polling instead of a callback. Show stores the request in a single shared state
 * and returns its number; Render draws it on each frame until a click, Enter or Escape decides,
 * then closes it and leaves a result; TakeResult gives that result out once. The caller compares
 * the number in the result with the one from Show. Show, TakeResult and Render have to run on the
 * interface thread.
 */
#include "ui/dialogs/ImGuiTaskDialog.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "ui/common/Keys.h"
#include "ui/common/LayoutHelpers.h"
#include "ui/common/SharedWidgets.h"
#include "ui/common/UiText.h"
#include "ui/common/UiScale.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/dialogs/InterfaceThread.h"
#include "ui/dialogs/ModalPopup.h"

namespace qrtn {
namespace {

// The leading ## keeps the id out of sight; the visible title is drawn by DrawDialogHeader.
constexpr const char* kPopupId = "##qrtnTaskDialog";

// open and hasResult are separate because the answer outlives the dialog: it waits here after
// closing until it is taken or the next Show discards it.
struct DialogState {
    bool open = false;
    bool needsOpenPopup = false;
    int currentRequestId = 0;
    ImGuiTaskDialog::Request request;
    bool hasResult = false;
    ImGuiTaskDialog::Result result;
    float lastListHeight = 0.0f;
};

DialogState& State() {
    static DialogState state;
    return state;
}

// Counts from 1, since Show returns 0 for a refused request. ResetForTests does not reset the
// counter, so numbers do not repeat after it.
int& NextRequestId() {
    static int next = 1;
    return next;
}

// The badge kind of a request's icon: the four named ones, else information.
int BadgeKind(int icon) { return icon >= 1 && icon <= 4 ? icon : 0; }

ImU32 Rgb(int r, int g, int b) { return IM_COL32(r, g, b, 255); }

}  // namespace

// Returns 0 and leaves the present state alone when there are no buttons or another modal is open.
// Render relies on there being at least one button.
int ImGuiTaskDialog::Show(Request request) {
    AssertInterfaceThread();
    if (request.buttons.empty()) return 0;
    if (ImGuiMessageBox::AnyModalOpen()) return 0;
    DialogState& s = State();
    s.request = std::move(request);
    // NaN, infinity and negative fractions become 0, which Render takes as the fixed default cap
    // for the list.
    if (!std::isfinite(s.request.listHeightFraction) || s.request.listHeightFraction < 0.0f)
        s.request.listHeightFraction = 0.0f;
    s.currentRequestId = NextRequestId()++;
    s.open = true;
    s.needsOpenPopup = true;
    s.hasResult = false;
    return s.currentRequestId;
}

// Clears the flag, so a second call gets nullopt until another dialog has been answered.
std::optional<ImGuiTaskDialog::Result> ImGuiTaskDialog::TakeResult() {
    AssertInterfaceThread();
    DialogState& s = State();
    if (!s.hasResult) return std::nullopt;
    s.hasResult = false;
    return s.result;
}

bool ImGuiTaskDialog::IsAnyModalOpen() { return ImGuiMessageBox::AnyModalOpen(); }
bool ImGuiTaskDialog::IsOpen() { return State().open; }
bool ImGuiTaskDialog::HasPendingResult() { return State().hasResult; }
float ImGuiTaskDialog::LastListHeight() { return State().lastListHeight; }

void ImGuiTaskDialog::ResetForTests() { State() = DialogState{}; }

// Measures the content first, so the popup can ask for a fitting height, then draws it and settles
// the answer. The widths measured here are used again for the buttons, which keeps the row and its
// right alignment in agreement.
void ImGuiTaskDialog::Render() {
    AssertInterfaceThread();
    DialogState& s = State();
    if (!s.open) return;
    const Request& r = s.request;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float minButton = ScaleUi(88.0f);
    std::vector<float> widths;
    float buttonsWidth = 0.0f;
    for (const Button& button : r.buttons) {
        widths.push_back(std::max(minButton, 2.0f * style.FramePadding.x + ImGui::CalcTextSize(button.label.c_str()).x));
        buttonsWidth += widths.back();
    }
    // One gap fewer than buttons. The size is unsigned, so an empty list would wrap around here;
    // Show keeps that out.
    buttonsWidth += static_cast<float>(r.buttons.size() - 1) * style.ItemSpacing.x;
    const float footer = ImGui::GetFrameHeightWithSpacing() + 2.0f * style.ItemSpacing.y + ScaleUi(8.0f);
    const float preferredWidth = ScaleUi(480.0f);
    // The floor keeps the wrap width positive, as ImGui does not wrap at all for a negative one.
    const float wrap = std::max(preferredWidth - 2.0f * style.WindowPadding.x, 50.0f);
    const float bodyHeight = ImGui::CalcTextSize(r.body.c_str(), nullptr, false, wrap).y;
    const float header = ScaleUi(6.0f) + ScaleUi(8.0f) + ImGui::GetFontSize() + style.ItemSpacing.y;
    const float workHeight = ImGui::GetMainViewport()->WorkSize.y;
    const float listCap = r.listHeightFraction > 0.0f ? r.listHeightFraction * workHeight : ScaleUi(220.0f);
    // As high as the lines need, up to the cap. With lines of 20, a frame padding of 3 and a UI
    // scale of 1, three lines take 60 + 6 + 4 = 70, while thirty would take 610 and are held to
    // 220.
    const float listHeight =
        r.details.empty() ? 0.0f
                          : std::min(listCap, static_cast<float>(r.details.size()) * ImGui::GetTextLineHeightWithSpacing() +
                                                  2.0f * style.FramePadding.y + ScaleUi(4.0f));
    const float listBlock = r.details.empty() ? 0.0f : listHeight + style.ItemSpacing.y;
    const float wanted = ScaleUi(12.0f) + 2.0f * style.WindowPadding.y + header + bodyHeight + listBlock + footer;
    // Wide enough for the whole button row, even when that exceeds 320.
    const float minWidth = std::max(ScaleUi(320.0f), ScaleUi(16.0f) + 2.0f * style.WindowPadding.x + buttonsWidth);
    if (!BeginModalPopup(kPopupId, ImVec2(preferredWidth, wanted), ImVec2(minWidth, ScaleUi(140.0f)),
                         s.needsOpenPopup))
        return;
    // Read before a child begins, because ImGui answers for the current window.
    const bool appearing = ImGui::IsWindowAppearing();
    DrawDialogHeader(BadgeKind(r.icon), r.title.c_str());
    // Stays 0 for a frame that draws no list, so LastListHeight does not report an earlier one.
    s.lastListHeight = 0.0f;
    if (BeginChildFillingHeight("##taskBody", footer)) {
        WrappedText(r.body);
        if (!r.details.empty()) {
            ImGui::Spacing();
            ImGui::PushStyleColor(ImGuiCol_ChildBg, Rgb(31, 41, 55));
            ImGui::PushStyleColor(ImGuiCol_Border, Rgb(55, 65, 81));
            if (ImGui::BeginChild("##taskList", ImVec2(0.0f, listHeight), true, ImGuiWindowFlags_NoSavedSettings)) {
                s.lastListHeight = ImGui::GetWindowHeight();
                // Only the visible lines are laid out, so a list of thousands costs what a
                // short one does; the clipper steps by the first line's height.
                ImGui::PushTextWrapPos(0.0f);
                ImGuiListClipper clipper;
                clipper.Begin(static_cast<int>(r.details.size()));
                while (clipper.Step())
                    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                        const std::string& line = r.details[static_cast<size_t>(i)];
                        UiText(line);
                    }
                ImGui::PopTextWrapPos();
            }
            ImGui::EndChild();
            ImGui::PopStyleColor(2);
        }
    }
    ImGui::EndChild();
    ImGui::Separator();
    ImGui::Spacing();

    AlignRight(buttonsWidth);
    std::optional<int> clicked;
    for (size_t i = 0; i < r.buttons.size(); ++i) {
        const Button& button = r.buttons[i];
        if (i > 0) ImGui::SameLine();
        // Keeps buttons with the same label apart, provided their ids differ.
        ImGui::PushID(button.id);
        // The shared colour sets: 0 primary, 2 danger, any other neutral, as the styles are.
        if (StyledButton(button.label.c_str(), button.style, ImVec2(widths[i], 0.0f)) && !clicked)
            clicked = button.id;
        if (appearing && r.defaultButtonId != 0 && r.defaultButtonId == button.id) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
    }
    bool enter = false;
    bool escape = false;
    // Keys are ignored on the first frame, so the Enter press that led to the dialog cannot answer
    // it as well.
    if (!appearing) {
        enter = keys::IsKeyPressed(GLFW_KEY_ENTER) || keys::IsKeyPressed(GLFW_KEY_KP_ENTER);
        escape = keys::IsKeyPressed(GLFW_KEY_ESCAPE);
    }
    // A click wins over Enter and Enter over Escape: with default 1 and cancel 2, both keys in one
    // frame give 1. A defaultButtonId of 0 means that Enter does nothing.
    std::optional<int> decision = clicked;
    if (!decision && enter && r.defaultButtonId != 0) decision = r.defaultButtonId;
    if (!decision && escape && r.escapeCancels) decision = r.cancelButtonId;
    if (decision) {
        // The result is complete before the popup closes, and the request number goes with it so a
        // caller can tell its own answer from another's.
        s.result = {s.currentRequestId, *decision};
        s.hasResult = true;
        s.open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace qrtn
