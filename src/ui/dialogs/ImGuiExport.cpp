/*
 * Draws a modal dialog anew each frame and gathers one request from it. Open copies the stored
 * options into the request; Render draws the tabs, whose combos and check boxes edit the request
 * directly, while an export button only notes its kind in pendingKind_. After the Cancel row,
 * Render either closes on Cancel or Escape or passes the noted kind to Send, which asks the
 * callback and closes when it accepts. Both ways end in SaveAndClose, which writes the options
 * back. Keyboard focus spans two frames: FocusStop counts the buttons while they are drawn, and
 * the next frame's Tab handling relies on that count.
 */
#include "ui/dialogs/ImGuiExport.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "core/Locale.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "ui/common/DisplayProfile.h"
#include "ui/common/LayoutHelpers.h"
#include "ui/common/SharedWidgets.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"

namespace qrtn {

namespace {

// The library takes the id from ### onwards only, so the translated title in front can change
// without the popup becoming a different one.
constexpr char kPopupSuffix[] = "###export_modal";

struct ExportComboItem {
    std::int32_t value;
    const char* label;
};

constexpr ExportComboItem kWavRates[] = {{44100, "44.1 kHz"}, {48000, "48 kHz"}, {96000, "96 kHz"}};
// A stored 32 kHz MP3 rate is exported as such, so the combo offers it for MP3.
constexpr ExportComboItem kMp3Rates[] = {{32000, "32 kHz"}, {44100, "44.1 kHz"}, {48000, "48 kHz"}, {96000, "96 kHz"}};
constexpr ExportComboItem kDepths[] = {{16, "16-bit"}, {24, "24-bit"}};
constexpr ExportComboItem kBitrates[] = {{128, "128"}, {192, "192"}, {256, "256"}, {320, "320"}};

// Filled by position in the constants below: the colour at rest, under the mouse and while held
// down.
struct ExportButtonColours {
    ImVec4 base, hovered, pressed;
};
const ExportButtonColours kMixGreen{
    {0.133f, 0.773f, 0.369f, 1.0f}, {0.29f, 0.871f, 0.502f, 1.0f}, {0.086f, 0.639f, 0.29f, 1.0f}};
const ExportButtonColours kTracksGreen{
    {0.082f, 0.502f, 0.239f, 1.0f}, {0.106f, 0.62f, 0.298f, 1.0f}, {0.059f, 0.361f, 0.173f, 1.0f}};
const ExportButtonColours kPlaylistGreen{
    {0.086f, 0.639f, 0.29f, 1.0f}, {0.133f, 0.773f, 0.369f, 1.0f}, {0.082f, 0.502f, 0.239f, 1.0f}};

// The frame in which Escape closed a combo list: it is not the dialog's Escape then.
int gComboEscapeFrame = -1;

// A combo whose preview and rows go through the recorded texts, with its label to the right
// as the library draws one. Returns true when a row was picked.
bool ExportCombo(const char* id, const char* label, int& index, std::span<const char* const> items) {
    // An index outside the list shows row 0 but is not corrected; only a pick writes it. With
    // three items, 5 and -1 both show row 0. The list must not be empty, because the preview reads
    // items[shown].
    const int shown = index >= 0 && static_cast<std::size_t>(index) < items.size() ? index : 0;
    bool changed = false;
    ImGui::SetNextItemWidth(ScaleUi(180.0f));
    // No preview string is passed: the BeginComboPreview block further down draws it through
    // UiText instead. That block has to come after EndCombo, and it runs whether or not the list
    // is open.
    if (ImGui::BeginCombo(id, nullptr, ImGuiComboFlags_CustomPreview)) {
        if (ImGui::IsKeyPressed(GLFW_KEY_ESCAPE, false)) {
            ImGui::CloseCurrentPopup();
            // Closing the list gives the focus back to the dialog within this frame, and Render
            // asks for Escape later in the same frame. Without this mark one key press would close
            // both.
            gComboEscapeFrame = ImGui::GetFrameCount();
        }
        for (std::size_t i = 0; i < items.size(); ++i) {
            ImGui::PushID(static_cast<int>(i));
            if (UiSelectable(items[i], static_cast<int>(i) == shown)) {
                // Picking the row already shown also counts as a change, which lets
                // ExportValueCombo replace a value outside its table with the one on display.
                index = static_cast<int>(i);
                changed = true;
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (ImGui::BeginComboPreview()) {
        UiText(items[static_cast<std::size_t>(shown)]);
        ImGui::EndComboPreview();
    }
    ImGui::SameLine(0.0f, ImGui::GetStyle().ItemInnerSpacing.x);
    ImGui::AlignTextToFramePadding();
    UiText(label);
    return changed;
}

// The combo over a table of values: a value not in it shows as fallbackIndex's item.
void ExportValueCombo(const char* id, const char* label, std::int32_t& value, std::span<const ExportComboItem> table,
                      int fallbackIndex) {
    // Eight slots limit the tables: the span below takes its length from table.size(), so a longer
    // table needs a larger array.
    const char* labels[8] = {};
    // The index starts at the fallback and moves to the matching row: 48000 in kWavRates gives 1,
    // while 22050 matches nothing and shows row 0. The value changes only on a pick, so drawing
    // alone leaves it as it was.
    int index = fallbackIndex;
    for (std::size_t i = 0; i < table.size() && i < 8; ++i) {
        labels[i] = table[i].label;
        if (table[i].value == value) index = static_cast<int>(i);
    }
    if (ExportCombo(id, label, index, std::span<const char* const>(labels, table.size())))
        value = table[static_cast<std::size_t>(index)].value;
}

// A check box whose label, drawn as text beside it, also toggles it (not while disabled).
void ExportCheckbox(const char* id, const char* label, bool& value) {
    ImGui::Checkbox(id, &value);
    ImGui::SameLine(0.0f, ImGui::GetStyle().ItemInnerSpacing.x);
    UiText(label);
    // A disabled item does not count as hovered, so inside BeginDisabled this stays false and the
    // label is as inert as its box.
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) value = !value;
}

// The colours must be pushed before the button is drawn, and the pop count must match the three
// pushes, or they would carry over to whatever is drawn next.
bool ExportColouredButton(const char* label, ImVec2 size, const ExportButtonColours& colours) {
    ImGui::PushStyleColor(ImGuiCol_Button, colours.base);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colours.hovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, colours.pressed);
    const bool pressed = UiButton(label, size);
    ImGui::PopStyleColor(3);
    return pressed;
}

// Joins a translated text to a fixed ### id, so that a button keeps its identity and the tab bar
// its selected tab when the wording changes.
std::string ExportLabel(const char* key, const char* id) { return std::string(Tr(key)) + id; }

}  // namespace

ImGuiExport::ImGuiExport() = default;

// The popup itself is opened by the next Render, because OpenPopup has to run under the same id
// stack as BeginPopupModal.
void ImGuiExport::Open() {
    open = true;
    openRequested = true;
    ExportSettings stored;
    if (!Settings::LoadExportSettings(stored)) return;
    request.format = stored.format == 1 ? 1 : 0;
    // The numbers are taken over unchecked; the combos cope with one that is not in their lists.
    request.sampleRate = stored.sampleRate;
    request.bitDepth = stored.bitDepth;
    request.mp3BitrateKbps = stored.mp3Bitrate;
    request.trimMode = stored.trimMode;
    request.embedCues = stored.embedCues;
    request.writeTracklist = stored.createTracklistTxt;
    request.stretchToMasterBpm = stored.stretchToMaster;
    // One bit per format: a mask of 5 is 1 + 4 and ticks rekordboxXml and traktorNml. SaveAndClose
    // builds the mask with the same weights, so the two places have to change together.
    request.rekordboxXml = (stored.djFormatsMask & 1) != 0;
    request.rekordboxM3u8 = (stored.djFormatsMask & 2) != 0;
    request.traktorNml = (stored.djFormatsMask & 4) != 0;
    request.traktorM3u = (stored.djFormatsMask & 8) != 0;
}

void ImGuiExport::SaveAndClose() {
    ExportSettings stored;
    // Loaded first, so that a field not assigned below goes back with its stored value.
    Settings::LoadExportSettings(stored);
    stored.format = request.format == 1 ? 1 : 0;
    stored.sampleRate = request.sampleRate;
    stored.bitDepth = request.bitDepth;
    stored.mp3Bitrate = request.mp3BitrateKbps;
    stored.embedCues = request.embedCues;
    stored.createTracklistTxt = request.writeTracklist;
    stored.trimMode = request.trimMode;
    stored.stretchToMaster = request.stretchToMasterBpm;
    stored.djFormatsMask = (request.rekordboxXml ? 1 : 0) + (request.rekordboxM3u8 ? 2 : 0) +
                           (request.traktorNml ? 4 : 0) + (request.traktorM3u ? 8 : 0);
    Settings::SaveExportSettings(stored);
    open = false;
    pendingKind_ = -1;
    // Closed from outside Render (a request accepted a frame later): the popup would otherwise
    // stay on the library's stack, undrawn, and hold every other window's input.
    if (ImGuiContext* g = ImGui::GetCurrentContext(); g != nullptr && popupId_ != 0) {
        // Closing to level i removes this popup and whatever was opened on top of it. When Render
        // is the caller, CloseCurrentPopup has already taken the popup off the stack and the
        // search finds nothing.
        for (int i = 0; i < g->OpenPopupStack.Size; ++i) {
            if (g->OpenPopupStack[i].PopupId != popupId_) continue;
            ImGui::ClosePopupToLevel(i, true);
            break;
        }
    }
}

void ImGuiExport::Render() {
    if (!open) return;
    // The whole name is held to 127 bytes: the suffix takes 15, which leaves 112 for the title.
    // Cutting the title rather than the joined name keeps the id complete.
    const std::string title = CutUtf8(Tr("export.dialog.title_v2"), 127 - (sizeof kPopupSuffix - 1));
    const std::string name = title + kPopupSuffix;
    // Computed under the id stack that OpenPopup and BeginPopupModal use here, so it equals the id
    // SaveAndClose searches for.
    popupId_ = ImGui::GetID(name.c_str());
    if (openRequested) {
        ImGui::OpenPopup(name.c_str());
        openRequested = false;
        tabFocus_ = -1;
        // At most 1023 bytes go into the 1024 of folderBuffer, leaving room for the terminator.
        const std::string folder = CutUtf8(request.outputFolder, sizeof folderBuffer - 1);
        std::memcpy(folderBuffer, folder.data(), folder.size());
        folderBuffer[folder.size()] = '\0';
    } else if (!ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) {
        // Pushed away by another modal: back once nothing else is open.
        ImGui::OpenPopup(name.c_str());
    }

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float w = viewport->Size.x;
    const float h = viewport->Size.y;
    // Affects the starting size only: 700 by 600 becomes 644 by 552 before scaling, and a scale of
    // 1.25 or more turns it off.
    const bool compact = DisplayProfile::Density() == static_cast<int>(DisplayDensity::Compact) && GetUiScale() < 1.25f;
    const float shrink = compact ? 0.92f : 1.0f;
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(
        ImVec2(std::min(0.92f * w, ScaleUi(700.0f * shrink)), std::min(0.88f * h, ScaleUi(600.0f * shrink))),
        ImGuiCond_Appearing);
    // The lower bound is cut by the same viewport share as the upper one, so it cannot exceed it:
    // a viewport 400 wide gives at most 368 for both.
    ImGui::SetNextWindowSizeConstraints(
        ImVec2(std::min(0.92f * w, ScaleUi(440.0f)), std::min(0.88f * h, ScaleUi(340.0f))),
        ImVec2(0.92f * w, 0.88f * h));
    if (!ImGui::BeginPopupModal(name.c_str(), nullptr, ImGuiWindowFlags_NoSavedSettings)) return;

    const ImGuiStyle& style = ImGui::GetStyle();
    pendingKind_ = -1;
    // NoPopupHierarchy leaves out an open combo list, which is a popup of its own, so its keys do
    // not also move the button focus.
    const bool ownKeys =
        ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows | ImGuiFocusedFlags_NoPopupHierarchy);
    const ImGuiIO& io = ImGui::GetIO();
    if (io.MouseClicked[0]) tabFocus_ = -1;
    // The count is last frame's, since this frame's buttons are not drawn yet. With the main tab's
    // four stops, Tab goes from 3 or -1 to 0, and Shift+Tab from 0 or -1 to 3.
    if (ownKeys && stopCount_ > 0 && ImGui::IsKeyPressed(GLFW_KEY_TAB, true)) {
        if (io.KeyShift) {
            tabFocus_ = tabFocus_ <= 0 ? stopCount_ - 1 : tabFocus_ - 1;
        } else {
            tabFocus_ = (tabFocus_ + 1) % stopCount_;
        }
    }
    activateFocused_ = ownKeys && tabFocus_ >= 0 &&
                       (ImGui::IsKeyPressed(GLFW_KEY_ENTER, false) || ImGui::IsKeyPressed(GLFW_KEY_KP_ENTER, false) ||
                        ImGui::IsKeyPressed(GLFW_KEY_SPACE, false));
    stopIndex_ = 0;
    // The reserved height holds the separator and the Cancel row below the body. EndChild runs
    // whatever this returns, as the library demands for child windows.
    if (BeginChildFillingHeight("##exportBody", ImGui::GetFrameHeightWithSpacing() + style.ItemSpacing.y + 8.0f)) {
        if (ImGui::BeginTabBar("##export_tabs")) {
            if (ImGui::BeginTabItem(ExportLabel("export.tab.main", "###tab_main").c_str())) {
                RenderMainTab();
                ImGui::EndTabItem();
            }
            if (ImGui::BeginTabItem(ExportLabel("export.tab.dj", "###tab_dj").c_str())) {
                RenderDjTab();
                ImGui::EndTabItem();
            }
            if (ImGui::BeginTabItem(ExportLabel("export.tab.experimental", "###tab_experimental").c_str())) {
                ImGui::Spacing();
                UiText(Tr("export.exp.placeholder"));
                ImGui::EndTabItem();
            }
            ImGui::EndTabBar();
        }
    }
    ImGui::EndChild();

    UiSeparator();
    const float cancelWidth = 110.0f;
    AlignRight(cancelWidth);
    const bool cancel =
        FocusStop(UiButton(ExportLabel("dialog.cancel", "###export_cancel").c_str(), ImVec2(cancelWidth, 0.0f)));
    // Escape belongs to an open combo list first.
    const bool escape =
        ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows | ImGuiFocusedFlags_NoPopupHierarchy) &&
        gComboEscapeFrame != ImGui::GetFrameCount() && ImGui::IsKeyPressed(GLFW_KEY_ESCAPE, true);
    // Closing comes before a noted export: if both fall into one frame, nothing is sent.
    if (cancel || escape) {
        ImGui::CloseCurrentPopup();
        SaveAndClose();
    } else if (pendingKind_ >= 0) {
        Send(pendingKind_);
    }
    pendingKind_ = -1;
    // Kept for the next frame's Tab handling. Changing from the main tab with four stops to the DJ
    // tab with two drops a focus on index 2 or 3.
    stopCount_ = stopIndex_;
    if (tabFocus_ >= stopCount_) tabFocus_ = -1;
    ImGui::EndPopup();
}

// Gives the button just drawn the next place in drawing order and adds Enter or Space to its mouse
// click if it holds the focus. It must follow its button directly, because the outline uses the
// last item's rectangle.
bool ImGuiExport::FocusStop(bool clicked) {
    const int index = stopIndex_++;
    if (index != tabFocus_) return clicked;
    const float t = ScaleUiAtLeastOne(2.0f);
    const ImVec2 lo = ImGui::GetItemRectMin();
    const ImVec2 hi = ImGui::GetItemRectMax();
    // Inside the button: the body region clips anything drawn beyond its left edge.
    ImGui::GetWindowDrawList()->AddRect(lo, hi, ImGui::GetColorU32(ImGuiCol_NavHighlight), 0.0f, 0, t);
    return clicked || activateFocused_;
}

void ImGuiExport::RenderMainTab() {
    ImGui::Spacing();
    int format = request.format == 1 ? 1 : 0;
    const char* formats[] = {"WAV", "MP3"};
    if (ExportCombo("##format", Tr("export.label.format"), format, formats)) {
        // A rate only MP3 offers would be exported as WAV without being shown.
        if (format == 0 && request.sampleRate == 32000) request.sampleRate = 44100;
        request.format = format;
    }
    // Read after the combo, so the controls below already match a format picked in this frame.
    const bool mp3 = request.format == 1;
    if (mp3) {
        // Row 1 here and row 0 of the WAV table are both 44.1 kHz, so an unlisted rate shows the
        // same text for either format.
        ExportValueCombo("##sample_rate", Tr("export.label.sample_rate"), request.sampleRate, kMp3Rates, 1);
    } else {
        ExportValueCombo("##sample_rate", Tr("export.label.sample_rate"), request.sampleRate, kWavRates, 0);
    }
    // Locking a control leaves its value in the request, so switching the format back brings the
    // earlier choice back.
    ImGui::BeginDisabled(mp3);
    ExportValueCombo("##bit_depth", Tr("export.label.bit_depth"), request.bitDepth, kDepths, 0);
    ImGui::EndDisabled();
    ImGui::BeginDisabled(!mp3);
    ExportValueCombo("##mp3_bitrate", Tr("export.label.mp3_bitrate"), request.mp3BitrateKbps, kBitrates, 3);
    ImGui::EndDisabled();
    ExportCheckbox("##tracklist_txt", Tr("export.opt.tracklist_txt"), request.writeTracklist);

    ImGui::Spacing();
    UiSeparator();
    UiText(Tr("export.section.mix_one_file"));
    // The press is only noted; Render sends it after the tab bar and the child window have been
    // ended.
    if (FocusStop(ExportColouredButton(ExportLabel("export.btn.export_mix", "###export_mix").c_str(),
                                       ImVec2(160.0f, 32.0f), kMixGreen)))
        pendingKind_ = kMixToFile;

    ImGui::Spacing();
    UiSeparator();
    UiText(Tr("export.section.per_track"));
    // A copy, so a stored mode outside 0 to 2 shows as the first row and is replaced only when a
    // row is picked.
    int trim = request.trimMode >= 0 && request.trimMode <= 2 ? request.trimMode : 0;
    const char* trims[] = {Tr("export.trim.whole"), Tr("export.trim.head_only"), Tr("export.trim.head_and_tail")};
    if (ExportCombo("##trim", Tr("export.trim.label"), trim, trims)) request.trimMode = trim;
    ExportCheckbox("##stretch_master", Tr("export.opt.stretch_master_bpm"), request.stretchToMasterBpm);
    ImGui::BeginDisabled(mp3);
    ExportCheckbox("##embed_cues", Tr("export.opt.embed_cues"), request.embedCues);
    ImGui::EndDisabled();
    if (FocusStop(ExportColouredButton(ExportLabel("export.btn.export_tracks", "###export_tracks").c_str(),
                                       ImVec2(160.0f, 32.0f), kTracksGreen)))
        pendingKind_ = kPerTrack;

    ImGui::Spacing();
    UiSeparator();
    UiText(Tr("export.section.tracklist_txt"));
    if (FocusStop(UiButton(ExportLabel("export.btn.export_tracklist_txt", "###export_tracklist").c_str(),
                           ImVec2(160.0f, 32.0f))))
        pendingKind_ = kTracklist;
}

// The check boxes only set flags in the request; the one button sends all four flags together as
// kDjFormats.
void ImGuiExport::RenderDjTab() {
    ImGui::Spacing();
    UiText(Tr("export.section.rekordbox"));
    UiSeparator();
    ExportCheckbox("##rb_xml", "XML (.xml)", request.rekordboxXml);
    WrappedText(Tr("export.note.rb_xml_stems"));
    ExportCheckbox("##rb_m3u8", "M3U8 (.m3u8)", request.rekordboxM3u8);

    ImGui::Spacing();
    UiText(Tr("export.section.traktor"));
    UiSeparator();
    ExportCheckbox("##tr_nml", "NML (.nml)", request.traktorNml);
    ExportCheckbox("##tr_m3u", "M3U (.m3u)", request.traktorM3u);

    ImGui::Spacing();
    UiText(Tr("export.system.serato"));
    UiSeparator();
    ImGui::Spacing();

    if (FocusStop(ExportColouredButton(ExportLabel("export.btn.export_playlists", "###export_playlists").c_str(),
                                       ImVec2(220.0f, 28.0f), kPlaylistGreen)))
        pendingKind_ = kDjFormats;

    ImGui::Spacing();
    UiSeparator();
    UiText(Tr("export.system.pioneer"));
}

void ImGuiExport::Send(std::int32_t kind) {
    request.kind = kind;
    // The other two kinds leave outputFolder with whatever it held before.
    if (kind == kMixToFile || kind == kPerTrack) request.outputFolder = folderBuffer;
    const bool accepted = !onRequest || onRequest(request);
    // After a refusal nothing is saved here and the popup stays, so the same request can be
    // changed and sent again.
    if (!accepted) return;
    ImGui::CloseCurrentPopup();
    SaveAndClose();
}

}  // namespace qrtn
