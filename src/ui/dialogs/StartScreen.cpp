/*
 * Draws a card over a dimmed viewport where the user starts a new mix, opens something, or
 * dismisses the card, and passes the choice on through callbacks. Render runs once per frame while
 * visible_ is set; the first run after Reset loads the starting tempo and profile from the
 * settings. The tempo field and the profile list share bpm_ and profileId_: an edited tempo pulls
 * the profile along, and a mix is created only when the two fit. An open or import callback that
 * returns false keeps the card up.
 */
#include "ui/dialogs/StartScreen.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/Locale.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "model/GenreProfiles.h"
#include "platform/MessageBeep.h"
#include "ui/common/CursorRequest.h"
#include "ui/common/DisplayProfile.h"
#include "ui/common/InterfaceStyle.h"
#include "ui/common/LayoutHelpers.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"
#include "ui/dialogs/ImGuiMessageBox.h"

namespace qrtn {
namespace {

constexpr float kMinBpm = 30.0f;
constexpr float kMaxBpm = 300.0f;
constexpr unsigned kHandCursor = 6;
constexpr int kCursorPriority = 10;

// The limits themselves are allowed; NaN and infinity are not.
bool InTempoRange(float bpm) { return std::isfinite(bpm) && bpm >= kMinBpm && bpm <= kMaxBpm; }

// Pulls a finite tempo to the nearest limit, so 20 becomes 30 and 400 becomes 300. NaN and
// infinity have no nearest limit and become 174.
float ClampTempo(float bpm) { return std::isfinite(bpm) ? std::clamp(bpm, kMinBpm, kMaxBpm) : 174.0f; }

// The profile with exactly this id; false for an unknown id (FindGenreProfile falls back).
bool KnownProfile(const std::string& id, GenreProfile& out) {
    // out is filled even when the result is false, and then holds the fallback profile. Comparing
    // its id with the requested one is what reveals the fallback.
    out = FindGenreProfile(id);
    return !id.empty() && out.id == id;
}

// Returns the translated hint itself. The limits are tested from high to low and the first hit
// wins: 174 gives the dnb text, 137.9 the house text. Only the tempo counts, not the chosen
// profile.
const char* GenreHintKey(float bpm) {
    if (bpm >= 168.0f) return Tr("start.genre.dnb");
    if (bpm >= 138.0f) return Tr("start.genre.techno");
    if (bpm >= 122.0f) return Tr("start.genre.house");
    if (bpm >= 100.0f) return Tr("start.genre.hiphop");
    return Tr("start.genre.downtempo");
}

}  // namespace

StartScreen::StartScreen() = default;

// Prepares a new showing. Clearing initialized_ makes the next Render read the settings again, so
// a tempo typed last time is dropped.
void StartScreen::Reset() {
    visible_ = true;
    initialized_ = false;
    focusBpm_ = true;
    flash_ = ClickFlash{};
}

std::string StartScreen::DisplayName(const std::string& path) {
    std::string name = GetFileName(path);
    return name.empty() ? path : name;
}

// Builds a row such as "3. name (128.0)". A tempo that is zero, negative or not finite is left
// out, and the whole label is cut to 511 bytes.
std::string StartScreen::RecentLabel(int number, const RecentProject& project) {
    char bpm[32] = {};
    std::string label = std::to_string(number) + ". " + DisplayName(project.path);
    if (std::isfinite(project.masterBpm) && project.masterBpm > 0.0f) {
        std::snprintf(bpm, sizeof(bpm), " (%.1f)", static_cast<double>(project.masterBpm));
        label += bpm;
    }
    return CutUtf8(std::move(label), 511);
}

void StartScreen::Initialise() {
    // The settings read a stored tempo that is not finite as their default; clamping is all
    // that is left to do here.
    defaultBpm_ = ClampTempo(Settings::GetDefaultMasterBPM());
    // The default tempo stands unless the settings ask for the last session's and that one is in
    // range. A last tempo of 0 is ignored, not raised to 30.
    bpm_ = defaultBpm_;
    if (Settings::GetRememberMasterBPM()) {
        const float last = Settings::GetLastSessionBPM();
        if (InTempoRange(last)) bpm_ = last;
    }
    bpm_ = ClampTempo(bpm_);
    // The profile depends on the tempo, so it is chosen only once bpm_ is final.
    profileId_ = GenreProfileForIdAtBpm(Settings::GetGenreProfile(), bpm_).id;
    // TryCreate goes back to this tempo after a refusal.
    initialBpm_ = bpm_;
    initialized_ = true;
    refreshField_ = true;
}

// Keeps the chosen profile as long as it fits the tempo and otherwise looks for one that does. If
// none fits, the id stays and TryCreate refuses. A tempo outside the limits changes nothing, so
// typing "128" does not switch profiles at "1" or "12".
void StartScreen::FollowProfile() {
    if (!InTempoRange(bpm_)) return;
    GenreProfile selected;
    if (KnownProfile(profileId_, selected) && selected.InBpmRange(bpm_)) return;
    const GenreProfile fitting = GenreProfileForBpm(bpm_);
    if (fitting.InBpmRange(bpm_)) profileId_ = fitting.id;
}

// Checks tempo and profile together, as the field accepts any finite number. On success the
// callback gets both and the card closes.
void StartScreen::TryCreate() {
    GenreProfile profile;
    if (InTempoRange(bpm_) && KnownProfile(profileId_, profile) && profile.InBpmRange(bpm_)) {
        if (callbacks_.onCreate) callbacks_.onCreate(bpm_, profileId_);
        visible_ = false;
        return;
    }
    // Logged before the reset below, so the message shows the refused tempo.
    Log(kLogDebug, "StartScreen: new mix refused at " + FormatFixed(bpm_, 1) + " BPM (profile '" + profileId_ + "').");
    bpm_ = initialBpm_;
    // Makes DrawNewMix end the edit on the next frame; otherwise the active field would go on
    // showing the refused text.
    refreshField_ = true;
    flash_.Trigger();
    platform::MessageBeep();
}

// Closes the card if the action returns true, and also if no action is set.
void StartScreen::RunAction(const std::function<bool()>& action) {
    if (!action || action()) visible_ = false;
}

void StartScreen::DrawActionButtons() {
    // Three equal buttons with ScaleUi(16) held back for the two gaps: if that is 16, a width of
    // 616 gives 200 each.
    const float width = (ImGui::GetContentRegionAvail().x - ScaleUi(16.0f)) / 3.0f;
    const ImVec2 size(width, ScaleUi(32.0f));
    if (UiButton(Tr("start.btn.open_project"), size)) RunAction(callbacks_.onOpenProject);
    ImGui::SameLine();
    if (UiButton(Tr("start.btn.open_files"), size)) RunAction(callbacks_.onOpenFiles);
    ImGui::SameLine();
    if (UiButton(Tr("start.btn.import_dj"), size)) RunAction(callbacks_.onImportDjPlaylist);
}

void StartScreen::DrawRecent() {
    ImGui::Indent(8.0f);
    UiTextDisabled(Tr("start.recent_projects"));
    ImGui::Separator();
    if (recent_.empty()) {
        UiTextDisabled(Tr("start.recent_empty"));
    } else {
        // Uses the height that is left, but at least ScaleUi(140).
        const float height = std::max(ImGui::GetContentRegionAvail().y - ScaleUi(4.0f), ScaleUi(140.0f));
        if (ImGui::BeginChild("##recents", ImVec2(0.0f, height), false)) {
            const ImVec2 padding = ImGui::GetStyle().FramePadding;
            const float rowHeight = ScaleUi(24.0f);
            const float textOffset = std::max(0.0f, (rowHeight - ImGui::GetTextLineHeight()) * 0.5f);
            // A callback may replace the list; the rows of this frame stay as drawn.
            const std::vector<RecentProject> rows = recent_;
            // The test of visible_ ends the loop once a click has closed the card.
            for (std::size_t i = 0; i < rows.size() && visible_; ++i) {
                const RecentProject& project = rows[i];
                const int number = static_cast<int>(i) + 1;
                const std::string name = DisplayName(project.path);
                const std::string label = RecentLabel(number, project);
                // The row number keeps apart two entries with the same path, which the path alone
                // could not do. Each push has its own PopID below.
                ImGui::PushID(number);
                ImGui::PushID(project.path.c_str(), project.path.c_str() + project.path.size());
                // The selectable has no visible text and only provides the clickable area. The
                // label is drawn over it afterwards, centred in the row, from the item rectangle,
                // which must be read before another item is added.
                const bool clicked = ImGui::Selectable("##recent", false, 0, ImVec2(0.0f, rowHeight));
                const ImVec2 min = ImGui::GetItemRectMin();
                const bool hovered = ImGui::IsItemHovered();
                UiDrawListText(ImGui::GetWindowDrawList(), ImVec2(min.x + padding.x, min.y + textOffset),
                               ImGui::GetColorU32(ImGuiCol_Text), label);
                if (hovered) {
                    RequestCursor(kHandCursor, kCursorPriority);
                    // The tooltip appears only when the row shows less than the full path. The
                    // "%s" keeps percent signs in a path from being read as formatting.
                    if (name != project.path) ImGui::SetTooltip("%s", project.path.c_str());
                }
                ImGui::PopID();
                ImGui::PopID();
                // Handled after the PopID calls, so the callback runs with the row's IDs already
                // off the stack. project points into the copy and stays valid even if the callback
                // changes recent_.
                if (clicked) {
                    if (!callbacks_.onOpenRecent || callbacks_.onOpenRecent(project.path)) visible_ = false;
                }
            }
        }
        ImGui::EndChild();
    }
    ImGui::Unindent(8.0f);
}

void StartScreen::DrawNewMix() {
    ImGui::Indent(8.0f);
    UiTextDisabled(Tr("start.new_project"));
    ImGui::Separator();
    UiText(Tr("start.master_bpm"));
    ImGui::SetNextItemWidth(-1.0f);
    // The field edits its own text; the tempo follows every edit that parses, and the text
    // shows the tempo whenever the field is not being edited. A tempo set from outside the
    // field (a new showing, a refused Create) ends an edit in progress, so the field shows it.
    const ImGuiID fieldId = ImGui::GetID("##bpm");
    if (refreshField_ && ImGui::GetActiveID() == fieldId) ImGui::ClearActiveID();
    refreshField_ = false;
    // The focus request goes to the next widget, so no other may come between this and the field.
    // It is made once per showing.
    if (focusBpm_) {
        ImGui::SetKeyboardFocusHere();
        focusBpm_ = false;
    }
    if (ImGui::GetActiveID() != fieldId)
        std::snprintf(bpmText_, sizeof(bpmText_), "%.1f", static_cast<double>(std::isfinite(bpm_) ? bpm_ : 0.0f));
    flash_.Begin();
    // With this flag InputText returns true only for Enter, so ordinary edits are read from
    // IsItemEdited right after it, while the field is still the last item.
    const bool enter = ImGui::InputText(
        "##bpm", bpmText_, sizeof(bpmText_),
        ImGuiInputTextFlags_CharsDecimal | ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue);
    const bool edited = ImGui::IsItemEdited();
    flash_.End();
    if (edited || enter) {
        float typed = 0.0f;
        // Text that does not parse, such as an empty field, leaves bpm_ alone. Parsing stops at
        // the first character that does not fit, so "120.5.3" counts as 120.5. The range is not
        // checked here: 20 is accepted and refused on Create.
        const auto parsed = std::from_chars(bpmText_, bpmText_ + std::strlen(bpmText_), typed);
        if (parsed.ec == std::errc() && std::isfinite(typed)) bpm_ = typed;
    }

    // Runs before the list is built, so the selection already matches the tempo typed in this
    // frame.
    FollowProfile();
    UiText(Tr("start.analysis_profile"));
    offered_.clear();
    const GenreProfile* selected = nullptr;
    for (const GenreProfile& profile : GetGenreProfiles()) {
        if (!profile.InBpmRange(bpm_)) continue;
        offered_.push_back(profile.id);
        if (profile.id == profileId_) selected = &profile;
    }
    if (offered_.empty()) {
        UiTextDisabled(Tr("start.profile_no_match"));
    } else {
        const GenreProfile* shown = selected;
        // The chosen profile may not fit, for instance at a tempo outside the limits. The first
        // fitting one is then displayed, without changing profileId_. It is sure to be found, as
        // offered_ was filled from the same profiles.
        if (shown == nullptr) {
            for (const GenreProfile& profile : GetGenreProfiles())
                if (profile.id == offered_.front()) shown = &profile;
        }
        ImGui::SetNextItemWidth(-1.0f);
        if (ImGui::BeginCombo("##analysisProfile", shown->name.c_str())) {
            for (const GenreProfile& profile : GetGenreProfiles()) {
                if (!profile.InBpmRange(bpm_)) continue;
                if (ImGui::Selectable(profile.name.c_str(), &profile == shown)) profileId_ = profile.id;
            }
            ImGui::EndCombo();
        }
        UiTextDisabled(GenreHintKey(bpm_));
    }

    ImGui::Spacing();
    ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(34, 197, 94, 220));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(52, 211, 113, 240));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, IM_COL32(22, 163, 74, 255));
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 255, 255, 255));
    const bool create = UiButton(Tr("start.btn.create"), ImVec2(-1.0f, ScaleUi(32.0f)));
    ImGui::PopStyleColor(4);
    // Enter in the field counts as the button. The tempo and profile were updated above, so the
    // number just typed is the one that is checked.
    if (create || enter) TryCreate();
    ImGui::Unindent(8.0f);
}

void StartScreen::Render() {
    if (!visible_) return;
    if (!initialized_) Initialise();

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The backdrop covers the whole viewport, while the card below is centred in the work area,
    // which leaves out main menu bars. The flags keep the backdrop from taking input or rising
    // above the card when focused.
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.02f, 0.03f, 0.05f, 0.88f));
    ImGui::Begin("##StartScreenBg", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav);
    ImGui::End();
    ImGui::PopStyleColor();

    const ImVec2 work = viewport->WorkSize;
    // Takes the smaller of a scaled fixed size and a share of the work area. If ScaleUi returns
    // its input unchanged, 1920 x 1080 gives 1000 x 760, and 1280 x 720 gives about 794 x 533.
    const ImVec2 preferred(std::min(ScaleUi(1000.0f), 0.62f * work.x), std::min(ScaleUi(760.0f), 0.74f * work.y));
    const ImVec2 minimum(ScaleUi(480.0f), ScaleUi(360.0f));
    const ImVec2 size =
        DialogSizeInWorkArea(work, preferred, minimum, 0.92f, 0.88f, DisplayProfile::Density(), GetUiScale());
    const ImVec2 maxSize(0.92f * work.x, 0.88f * work.y);
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + work.x * 0.5f, viewport->WorkPos.y + work.y * 0.5f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    // The minimum is capped by the maximum so the two cannot cross: in a work area 400 wide the
    // maximum is 368, and a minimum of 480 comes down to that.
    ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(maxSize.x, minimum.x), std::min(maxSize.y, minimum.y)),
                                        maxSize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.5f * GetUiScale());
    ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(85, 110, 150, 255));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(20, 25, 35, 250));
    const bool shown =
        ImGui::Begin("##StartCard", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    if (shown) {
        const ImGuiStyle& style = ImGui::GetStyle();
        // Height kept free under the body for the separator and the hint line.
        const float footer = 2.0f * style.ItemSpacing.y + ImGui::GetTextLineHeightWithSpacing() + ScaleUi(8.0f);
        if (BeginChildFillingHeight("##startBody", footer)) {
            ImFont* title = FontLargeBold();
            // A missing title font is allowed; the pop repeats the same test so that the font
            // stack stays balanced.
            if (title != nullptr) ImGui::PushFont(title);
            UiText(Tr("start.title"));
            if (title != nullptr) ImGui::PopFont();
            const float close = ScaleUi(22.0f);
            ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - close);
            ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(180, 40, 40, 220));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, IM_COL32(140, 30, 30, 255));
            ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(220, 220, 220, 220));
            const bool closeClicked = UiButton("X##startClose", ImVec2(close, close));
            if (ImGui::IsItemHovered()) RequestCursor(kHandCursor, kCursorPriority);
            ImGui::PopStyleColor(4);
            // The rest of the card is still drawn in this frame. The Escape test further down
            // checks visible_, so onDismiss is not called a second time.
            if (closeClicked) {
                if (callbacks_.onDismiss) callbacks_.onDismiss();
                visible_ = false;
            }

            UiTextDisabled(Tr("start.subtitle"));
            ImGui::Spacing();
            ImGui::Separator();
            ImGui::Spacing();
            DrawActionButtons();
            ImGui::Spacing();
            ImGui::Separator();
            ImGui::Spacing();

            const float columnsWidth = ImGui::GetContentRegionAvail().x;
            ImGui::Columns(2, "##startCols", true);
            ImGui::SetColumnWidth(0, 0.55f * columnsWidth);
            DrawRecent();
            ImGui::NextColumn();
            DrawNewMix();
            // Returns to a single column before the child window ends.
            ImGui::Columns(1);
        }
        ImGui::EndChild();
        ImGui::Spacing();
        ImGui::Separator();

        char tempo[32] = {};
        // The hint names the default tempo from the settings, not the one in the field.
        std::snprintf(tempo, sizeof(tempo), "%.1f", static_cast<double>(defaultBpm_));
        UiTextDisabled(CutUtf8(FormatUiText(Tr("start.escape_hint"), {tempo}, {}), 159));

        // Escape that closes a popup (the profile list, a notice over the card, also one that
        // closed earlier in this frame) is the popup's.
        const bool popupOpen = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) ||
                               ImGuiMessageBox::AnyModalOpen();
        // Last frame's state has to be read before it is overwritten. If a popup was open in frame
        // 1 and Escape closes it early in frame 2, popupOpen is already false there, and only this
        // older value keeps the card open.
        const bool popupWasOpen = popupOpenLastFrame_;
        popupOpenLastFrame_ = popupOpen;
        if (ImGui::IsKeyPressed(GLFW_KEY_ESCAPE, true) && visible_ && !popupOpen && !popupWasOpen) {
            if (callbacks_.onDismiss) callbacks_.onDismiss();
            visible_ = false;
        }
    }
    // ImGui requires End even when Begin returned false, so it stands outside the test. The border
    // and background styles pushed before Begin are popped after it.
    ImGui::End();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();
}

}  // namespace qrtn
