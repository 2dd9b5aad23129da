/*
 * Shows one modal message box at a time: a question opened by Show, or a notice that Enqueue has
 * put in a queue. All of it lives in one static BoxState. Render, called each frame, drops an
 * answer nobody fetched, moves the next notice into the box when no dialog is in the way, and
 * draws the box at most once per frame. DrawBox turns clicks and keys into a result code, and
 * Close stores that code for a question, where TakeResult picks it up. Notices end without a
 * result.
 */
#include "ui/dialogs/ImGuiMessageBox.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <utility>

#include "core/Locale.h"
#include "core/Log.h"
#include "ui/common/InterfaceStyle.h"
#include "ui/common/Keys.h"
#include "ui/common/LayoutHelpers.h"
#include "ui/common/SharedWidgets.h"
#include "ui/common/UiText.h"
#include "ui/common/UiScale.h"
#include "ui/dialogs/ImGuiTaskDialog.h"
#include "ui/dialogs/InterfaceThread.h"
#include "ui/dialogs/ModalPopup.h"

namespace qrtn {
namespace {

constexpr const char* kPopupId = "##qrtnMessageBox";
// The shared button colour sets.
constexpr int kButtonPrimary = 0;
constexpr int kButtonNeutral = 1;
constexpr int kButtonDanger = 2;

struct Notice {
    std::string text;
    std::string title;
    std::int32_t icon = 0;
    std::string okLabel;
};

// open and hasResult both keep the box occupied: a question blocks the next one until its answer
// has been taken or has expired.
struct BoxState {
    bool open = false;
    bool needsOpenPopup = false;
    std::string text;
    std::string title;
    std::int32_t buttons = kMessageBoxOk;
    std::int32_t icon = kMessageBoxIconNone;
    bool danger = false;
    bool isNotice = false;
    std::string okLabel;
    bool hasResult = false;
    std::int32_t result = 0;
    int resultFrame = 0;
    std::uint32_t image = 0;
    float imageSize = 0.0f;
    std::function<void()> customBody;
    float customBodyHeight = 0.0f;
    // Starts at -1 so that a box can be drawn even in frame 0.
    int lastDrawnFrame = -1;
    bool deferred = false;
    std::deque<Notice> notices;
};

BoxState& State() {
    static BoxState state;
    return state;
}

// ImGui's frame counter needs a context; without one the frame counts as 0.
int FrameCount() { return ImGui::GetCurrentContext() != nullptr ? ImGui::GetFrameCount() : 0; }

// Must run between the popup's begin and end, because CloseCurrentPopup acts on the popup being
// drawn. Resetting customBody releases whatever the function captured.
void Close(std::int32_t code) {
    BoxState& s = State();
    s.open = false;
    s.customBody = nullptr;
    ImGui::CloseCurrentPopup();
    if (!s.isNotice) {
        s.result = code;
        s.hasResult = true;
        s.resultFrame = FrameCount();
    }
}

int ButtonCount(std::int32_t buttons) { return buttons == kMessageBoxYesNoCancel ? 3 : buttons == kMessageBoxOk ? 1 : 2; }

// The badge kind of an icon; -1 for none.
int BadgeKind(std::int32_t icon) { return icon >= kMessageBoxIconInfo && icon <= kMessageBoxIconQuestion ? icon - 1 : -1; }

void DrawBox() {
    BoxState& s = State();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float bw = ScaleUi(90.0f);
    const float footer = ImGui::GetFrameHeightWithSpacing() + 2.0f * style.ItemSpacing.y + ScaleUi(8.0f);
    // Repeats the body's usable width for the measurement, since the popup's height is needed
    // before the popup begins. The minimum of 50 keeps the wrap width positive under large
    // paddings.
    const float wrap = std::max(ScaleUi(440.0f) - 2.0f * style.WindowPadding.x - ScaleUi(28.0f), 50.0f);
    const float textHeight = ImGui::CalcTextSize(s.text.c_str(), nullptr, false, wrap).y;
    const float header = style.ItemSpacing.y + ScaleUi(6.0f) + ScaleUi(8.0f) + ImGui::GetFontSize();
    const float imageHeight = s.image != 0 && s.imageSize > 0.0f ? style.ItemSpacing.y + s.imageSize : 0.0f;
    // A custom body without a height of its own is given four lines of text.
    const float custom = !s.customBody ? 0.0f
                         : s.customBodyHeight > 0.0f ? s.customBodyHeight
                                                     : 4.0f * ImGui::GetTextLineHeightWithSpacing();
    const float wanted =
        ScaleUi(16.0f) + 2.0f * style.WindowPadding.y + header + imageHeight + textHeight + custom + footer;
    // Room for three buttons and the two gaps between them, whichever button set is shown.
    const float minWidth = ScaleUi(16.0f) + 3.0f * bw + 2.0f * style.ItemSpacing.x + 2.0f * style.WindowPadding.x;
    if (!BeginModalPopup(kPopupId, ImVec2(ScaleUi(440.0f), wanted), ImVec2(minWidth, ScaleUi(120.0f)),
                         s.needsOpenPopup))
        return;
    const bool appearing = ImGui::IsWindowAppearing();
    if (BadgeKind(s.icon) >= 0) {
        DrawDialogHeader(BadgeKind(s.icon), s.title.c_str());
    } else {
        ImFont* bold = FontBold();
        const bool useBold = bold != nullptr && bold != FontRegular();
        if (useBold) ImGui::PushFont(bold);
        UiText(s.title);
        if (useBold) ImGui::PopFont();
        ImGui::Spacing();
    }
    // The footer height is kept free below the body, so the buttons stay in place while long text
    // scrolls. EndChild is called whatever this returns.
    if (BeginChildFillingHeight("##msgBody", footer)) {
        if (s.image != 0 && s.imageSize > 0.0f) {
            ImGui::SetCursorPosX(std::max(0.0f, (ImGui::GetContentRegionAvail().x - s.imageSize) * 0.5f));
            ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(s.image)),
                         ImVec2(s.imageSize, s.imageSize));
            ImGui::Spacing();
        }
        WrappedText(s.text);
        if (s.customBody) s.customBody();
    }
    ImGui::EndChild();
    ImGui::Separator();
    ImGui::Spacing();

    bool enter = false;
    bool escape = false;
    // In the frame the box appears, the key press that led to it may still be reported and would
    // answer the box at once.
    if (!appearing) {
        enter = keys::IsKeyPressed(GLFW_KEY_ENTER) || keys::IsKeyPressed(GLFW_KEY_KP_ENTER);
        escape = keys::IsKeyPressed(GLFW_KEY_ESCAPE);
    }
    const int count = ButtonCount(s.buttons);
    // Three buttons of 90 with gaps of 8 take 286 in total.
    AlignRight(static_cast<float>(count) * bw + static_cast<float>(count - 1) * style.ItemSpacing.x);
    const Locale& locale = Locale::Instance();
    const bool firstDanger = s.danger && s.buttons != kMessageBoxOk;
    bool first = false, no = false, cancel = false;
    // Relies on the order of the button sets: those from kMessageBoxYesNo upwards begin with Yes.
    // Only a notice can replace the OK caption.
    const char* firstLabel = s.buttons >= kMessageBoxYesNo ? locale.Tr("dialog.yes")
                             : s.isNotice && !s.okLabel.empty() ? s.okLabel.c_str()
                                                                : locale.Tr("dialog.ok");
    const ImVec2 size(bw, 0.0f);
    first = StyledButton(firstLabel, firstDanger ? kButtonDanger : kButtonPrimary, size);
    if (s.buttons >= kMessageBoxYesNo) {
        ImGui::SameLine();
        no = StyledButton(locale.Tr("dialog.no"), kButtonNeutral, size);
        // Applies to the item just drawn, so it has to follow its button directly. In a dangerous
        // question the focus starts away from the confirming button.
        if (appearing && s.danger) ImGui::SetItemDefaultFocus();
    }
    if (s.buttons == kMessageBoxOkCancel || s.buttons == kMessageBoxYesNoCancel) {
        ImGui::SameLine();
        cancel = StyledButton(locale.Tr("dialog.cancel"), kButtonNeutral, size);
        if (appearing && s.danger && s.buttons == kMessageBoxOkCancel) ImGui::SetItemDefaultFocus();
    }

    // A click wins over a key pressed in the same frame. Enter confirms, except in a dangerous
    // question, where it gives Cancel, or No if there is no Cancel button. Escape gives Cancel
    // where that exists and OK in a box with OK alone; a plain Yes/No box does not react to it.
    std::optional<std::int32_t> code;
    switch (s.buttons) {
        case kMessageBoxOk:
            if (first || enter || escape) code = kMessageBoxResultOk;
            break;
        case kMessageBoxOkCancel:
            if (first) code = kMessageBoxResultOk;
            else if (cancel) code = kMessageBoxResultCancel;
            else if (enter) code = s.danger ? kMessageBoxResultCancel : kMessageBoxResultOk;
            else if (escape) code = kMessageBoxResultCancel;
            break;
        case kMessageBoxYesNo:
            if (first) code = kMessageBoxResultYes;
            else if (no) code = kMessageBoxResultNo;
            else if (enter) code = s.danger ? kMessageBoxResultNo : kMessageBoxResultYes;
            break;
        default:
            if (first) code = kMessageBoxResultYes;
            else if (no) code = kMessageBoxResultNo;
            else if (cancel) code = kMessageBoxResultCancel;
            else if (enter) code = s.danger ? kMessageBoxResultCancel : kMessageBoxResultYes;
            else if (escape) code = kMessageBoxResultCancel;
            break;
    }
    if (code) Close(*code);
    ImGui::EndPopup();
}

}  // namespace

ImGuiMessageBox& ImGuiMessageBox::Instance() {
    static ImGuiMessageBox box;
    return box;
}

// A false return means nothing was changed or queued, so the caller has to ask again later.
// Waiting notices do not block a question, but a shown one does.
bool ImGuiMessageBox::Show(std::string text, std::string title, std::int32_t buttons, std::int32_t icon, bool danger,
                           std::uint32_t image, float imageSize, std::function<void()> customBody,
                           float customBodyHeight) {
    AssertInterfaceThread();
    if (buttons < kMessageBoxOk || buttons > kMessageBoxYesNoCancel) {
        Log(kLogWarn, "Message box refused: unknown button set " + std::to_string(buttons));
        return false;
    }
    if (AnyModalOpen()) return false;
    BoxState& s = State();
    s.text = std::move(text);
    s.title = std::move(title);
    s.buttons = buttons;
    s.icon = icon;
    s.danger = danger;
    s.image = image;
    // Not-a-number, infinite and negative sizes become 0, which leaves the image out and keeps the
    // height calculation finite.
    s.imageSize = std::isfinite(imageSize) && imageSize > 0.0f ? imageSize : 0.0f;
    s.customBody = std::move(customBody);
    s.customBodyHeight = std::isfinite(customBodyHeight) ? customBodyHeight : 0.0f;
    s.isNotice = false;
    s.okLabel.clear();
    s.hasResult = false;
    s.open = true;
    s.needsOpenPopup = true;
    return true;
}

// Never refused: the notice waits until Render finds no dialog open and no answer outstanding.
// Notices appear in the order they were added.
void ImGuiMessageBox::Enqueue(std::string text, std::string title, std::int32_t icon, std::string okLabel) {
    AssertInterfaceThread();
    State().notices.push_back({std::move(text), std::move(title), icon, std::move(okLabel)});
}

// Hands an answer out once; a second call returns nothing.
std::optional<std::int32_t> ImGuiMessageBox::TakeResult() {
    AssertInterfaceThread();
    BoxState& s = State();
    if (!s.hasResult) return std::nullopt;
    s.hasResult = false;
    return s.result;
}

bool ImGuiMessageBox::AnyModalOpen() {
    const BoxState& s = State();
    return s.open || s.hasResult || ImGuiTaskDialog::IsOpen() || ImGuiTaskDialog::HasPendingResult();
}

bool ImGuiMessageBox::BoxOpen() { return State().open; }
bool ImGuiMessageBox::BoxHasResult() { return State().hasResult; }

void ImGuiMessageBox::Render(bool force) {
    AssertInterfaceThread();
    BoxState& s = State();
    const int frame = FrameCount();
    // An answer given in frame 10 is dropped by Render in frame 12. Without this limit, an answer
    // nobody fetches would block all further boxes. It runs before the queue is looked at, so a
    // notice can follow in the same frame.
    if (s.hasResult && frame - s.resultFrame >= 2) s.hasResult = false;
    if (!s.notices.empty() && !s.open && !s.hasResult && !ImGuiTaskDialog::IsOpen() &&
        !ImGuiTaskDialog::HasPendingResult()) {
        Notice notice = std::move(s.notices.front());
        // Each field of the box is set anew here, so the image, custom body or danger colour of an
        // earlier question cannot show up in a notice.
        s.notices.pop_front();
        s.text = std::move(notice.text);
        s.title = std::move(notice.title);
        s.icon = notice.icon;
        s.okLabel = std::move(notice.okLabel);
        s.buttons = kMessageBoxOk;
        s.danger = false;
        s.image = 0;
        s.imageSize = 0.0f;
        s.customBodyHeight = 0.0f;
        s.customBody = nullptr;
        s.isNotice = true;
        s.open = true;
        s.needsOpenPopup = true;
        s.hasResult = false;
    }
    if (!s.open) return;
    // A deferred box stays open and goes on blocking others; it is only left undrawn until a call
    // with force or until deferral ends.
    if (!force && s.deferred) return;
    // Allows several Render calls in one frame, of which the first that gets this far draws.
    if (frame == s.lastDrawnFrame) return;
    s.lastDrawnFrame = frame;
    DrawBox();
}

void ImGuiMessageBox::SetDeferred(bool deferred) {
    AssertInterfaceThread();
    State().deferred = deferred;
}

std::size_t ImGuiMessageBox::QueuedNotices() { return State().notices.size(); }

// Also discards queued notices and the deferred flag.
void ImGuiMessageBox::ResetForTests() { State() = BoxState{}; }

}  // namespace qrtn
