#include "ui/dialogs/ImGuiWhatsNewDialog.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>

#include "core/Locale.h"
#include "core/Text.h"
#include "ui/common/LayoutHelpers.h"
#include "ui/common/SharedWidgets.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"

namespace qrtn {
namespace {

constexpr std::string_view kBulletDash = "\xE2\x80\x94";  // U+2014
constexpr std::size_t kMaxTitleBytes = 159;

std::string_view TrimLine(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    return line;
}

std::string_view TrimLeadingSpaces(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return text;
}

// True when the text's only conversion is one "%s" (an escaped "%%" is no conversion).
bool HasSingleStringConversion(const char* text) {
    static const std::string kSignature = Locale::ExtractFormatSpecs("%s");
    std::string_view view(text);
    int plainS = 0;
    for (std::size_t i = 0; i + 1 < view.size(); ++i) {
        if (view[i] != '%') continue;
        if (view[i + 1] == 's') ++plainS;
        ++i;  // skips the character after '%', so "%%s" is no conversion
    }
    return plainS == 1 && Locale::ExtractFormatSpecs(std::string(view)) == kSignature;
}

}  // namespace

void ImGuiWhatsNewDialog::Open() {
    open_ = true;
    needsOpenPopup_ = true;
    reopenWhenFree_ = false;
}

std::vector<ImGuiWhatsNewDialog::Section> ImGuiWhatsNewDialog::ParseSections(std::string_view text) {
    std::vector<Section> sections;
    Section current;
    bool started = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = TrimLine(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.starts_with("**")) continue;
        if (line.starts_with(kBulletDash)) {
            current.bullets.emplace_back(TrimLeadingSpaces(line.substr(kBulletDash.size())));
            started = true;
            continue;
        }
        if (started) sections.push_back(std::move(current));
        current = Section{};
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) {
            current.heading = std::string(line);
        } else {
            current.lead = std::string(line.substr(0, space));
            current.heading = std::string(TrimLeadingSpaces(line.substr(space)));
        }
        started = true;
    }
    if (started) sections.push_back(std::move(current));
    return sections;
}

void ImGuiWhatsNewDialog::ParseChangelog(std::string_view version, std::string_view text) {
    entries_.clear();
    entries_.push_back(Entry{std::string(version), ParseSections(text), {}});
}

void ImGuiWhatsNewDialog::SetHostRect(float x, float y, float width, float height, int frame) {
    hostX_ = x;
    hostY_ = y;
    hostWidth_ = width;
    hostHeight_ = height;
    hostFrame_ = frame;
}

std::string ImGuiWhatsNewDialog::FormatTitle(const char* titleText, std::string_view version) {
    const char* t = titleText != nullptr ? titleText : "";
    std::string title;
    if (HasSingleStringConversion(t)) {
        // The version alone fills the conversion; an empty version leaves the text as it is.
        title = version.empty() ? std::string(t) : FormatUiText(t, {version}, {});
    } else if (!version.empty()) {
        title = std::string(t) + "  v" + std::string(version);
    } else {
        title = t;
    }
    return CutUtf8(std::move(title), kMaxTitleBytes);
}

void ImGuiWhatsNewDialog::Render() {
    if (!open_) return;
    const std::string version = entries_.empty() ? std::string() : entries_.front().version;
    const std::string titleId = FormatTitle(Tr("whatsnew.title"), version) + "###whatsnew";
    // A popup closed by other means is opened again once no other popup is open, so that it
    // never closes (and is closed by) a modal that took its place.
    const bool reopen =
        reopenWhenFree_ && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    if (needsOpenPopup_ || reopen) {
        ImGui::OpenPopup(titleId.c_str());
        needsOpenPopup_ = false;
        reopenWhenFree_ = false;
    }

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 workPos = viewport->WorkPos;
    const ImVec2 workSize = viewport->WorkSize;
    const bool hostFresh = hostFrame_ >= ImGui::GetFrameCount() - 1 && hostWidth_ > 0.0f && hostHeight_ > 0.0f;
    const ImVec2 basePos = hostFresh ? ImVec2(hostX_, hostY_) : workPos;
    const ImVec2 baseSize = hostFresh ? ImVec2(hostWidth_, hostHeight_) : workSize;
    const ImVec2 preferred(std::min(ScaleUi(1040.0f), 0.66f * baseSize.x),
                           std::min(ScaleUi(900.0f), 0.82f * baseSize.y));
    const ImVec2 minimum(ScaleUi(420.0f), ScaleUi(320.0f));
    const ImVec2 size = ComputeDialogSize(preferred, minimum, 0.92f, 0.88f);
    ImVec2 pos(basePos.x + (baseSize.x - size.x) * 0.5f, basePos.y + (baseSize.y - size.y) * 0.5f);
    pos.x = std::max(workPos.x, std::min(pos.x, workPos.x + workSize.x - size.x));
    pos.y = std::max(workPos.y, std::min(pos.y, workPos.y + workSize.y - size.y));
    ImGui::SetNextWindowPos(pos, ImGuiCond_Appearing);
    ImGui::SetNextWindowSize(size, ImGuiCond_Appearing);
    ImGui::SetNextWindowSizeConstraints(
        ImVec2(std::min(0.92f * workSize.x, minimum.x), std::min(0.88f * workSize.y, minimum.y)),
        ImVec2(0.92f * workSize.x, 0.88f * workSize.y));

    if (!ImGui::BeginPopupModal(titleId.c_str(), nullptr, ImGuiWindowFlags_NoSavedSettings)) {
        // Closed by something else while still open: open it again next frame, or the start-up
        // gate that waits for this window would wait for ever.
        reopenWhenFree_ = true;
        return;
    }
    // The library dims behind the top modal when the frame is rendered, with the dimming colour
    // of that moment (a colour pushed here would be popped by then) faded by the ratio of this
    // frame: a ratio of 0 leaves the program undimmed behind this window, while a modal opened
    // above it still dims.
    ImGuiContext& g = *GImGui;
    if (!g.OpenPopupStack.empty() && g.OpenPopupStack.back().Window == ImGui::GetCurrentWindow()) g.DimBgRatio = 0.0f;

    const ImGuiStyle& style = ImGui::GetStyle();
    if (BeginChildFillingHeight("##content", 2.0f * style.ItemSpacing.y + ImGui::GetFrameHeightWithSpacing())) {
        if (entries_.empty()) UiTextDisabled(Tr("whatsnew.empty"));
        for (const Entry& entry : entries_) {
            SeparatorText(entry.version);
            for (const Section& section : entry.sections) {
                if (!section.lead.empty()) {
                    UiText(section.lead);
                    ImGui::SameLine();
                }
                UiTextColored(IM_COL32(96, 165, 250, 255), section.heading);
                for (const std::string& bullet : section.bullets) WrappedText(std::string(kBulletDash) + " " + bullet);
                ImGui::Spacing();
            }
            for (const std::string& note : entry.notes) WrappedText(std::string(kBulletDash) + " " + note);
            ImGui::Spacing();
        }
    }
    ImGui::EndChild();
    ImGui::Spacing();

    const float buttonWidth = ScaleUi(110.0f);
    AlignRight(buttonWidth);
    const bool clicked = UiButton(Tr("dialog.close"), ImVec2(buttonWidth, 0.0f));
    const bool keyed = ImGui::IsKeyPressed(GLFW_KEY_ESCAPE, true) || ImGui::IsKeyPressed(GLFW_KEY_ENTER, true);
    if (clicked || keyed) {
        ImGui::CloseCurrentPopup();
        open_ = false;
        needsOpenPopup_ = false;
        reopenWhenFree_ = false;
        if (onClosed_) onClosed_();
    }
    ImGui::EndPopup();
}

}  // namespace qrtn
