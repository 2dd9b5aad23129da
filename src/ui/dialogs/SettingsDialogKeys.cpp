// The Keys and Maintenance tabs of the preferences: the chords of every hotkey action with
// their capture, and the confirmed maintenance tasks.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "core/Locale.h"
#include "ui/common/Keys.h"
#include "ui/common/SharedWidgets.h"
#include "ui/common/UiText.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/dialogs/ImGuiSettingsDialog.h"

namespace qrtn {
namespace {

// Sizes the array that RenderTabKeys indexes by category, so a category has to lie in 0 to 8.
constexpr int kKeyCategories = 9;
constexpr ImU32 kCaptureMessageColour = IM_COL32(242, 115, 115, 255);  // 0.95, 0.45, 0.45

hotkeys::Action ActionOf(int id) { return static_cast<hotkeys::Action>(id); }

}  // namespace

// Empty for an action without a label key. The Keys tab leaves such actions out of its rows and
// does not count them for a category.
std::string ImGuiSettingsDialog::ActionDisplayName(int action) {
    const std::string key = hotkeys::ActionLabelKey(ActionOf(action));
    return key.empty() ? std::string() : std::string(Tr(key.c_str()));
}

// Looks for another slot that already holds the chord, in action order and the primary slot before
// the secondary. The slot being captured is skipped, so entering its present chord again is no
// conflict, while the same action's other slot does count. An unbound chord conflicts with
// nothing.
ImGuiSettingsDialog::Conflict ImGuiSettingsDialog::FindConflict(const hotkeys::Binding& chord) const {
    // The shorter list sets the bound, because the loop reads both lists at the same index; index
    // 0 is not searched.
    const int entries = static_cast<int>(std::min(primaryBindings.size(), secondaryBindings.size()));
    if (entries < 2 || !chord.Bound()) return {};
    const int scope = hotkeys::ActionScope(ActionOf(captureAction));
    for (int i = 1; i < entries; ++i) {
        // Scopes are bit sets, and a chord may serve two actions whose scopes share no bit: 1 and
        // 2 give 0 and are skipped, 3 and 2 give 2 and are compared.
        if ((hotkeys::ActionScope(ActionOf(i)) & scope) == 0) continue;
        for (const bool secondary : {false, true}) {
            const hotkeys::Binding& b = (secondary ? secondaryBindings : primaryBindings)[static_cast<size_t>(i)];
            if (!b.Bound() || (i == captureAction && secondary == captureSecondary)) continue;
            if (b == chord) return {i, secondary};
        }
    }
    return {};
}

void ImGuiSettingsDialog::RenderTabKeys() {
    bool listed[kKeyCategories] = {};
    for (int a = 1; a < hotkeys::kActionCount; ++a)
        if (!ActionDisplayName(a).empty()) listed[hotkeys::ActionCategory(ActionOf(a))] = true;
    // When the shown category has no named action, the first listed one takes its place. If none
    // is listed, find returns the end, 9, and 9 % 9 gives 0, so the index stays inside the array.
    if (!listed[shownKeyCategory])
        shownKeyCategory = static_cast<int>(std::find(listed, listed + kKeyCategories, true) - listed) % kKeyCategories;
    if (ImGui::BeginTabBar("##hotkeys_subtabs", ImGuiTabBarFlags_FittingPolicyScroll)) {
        for (int c = 0; c < kKeyCategories; ++c) {
            if (!listed[c]) continue;
            char label[96];
            // ImGui takes the part from ### on as the tab's identity, so the tab stays the same
            // one when its translated text changes.
            std::snprintf(label, sizeof label, "%s###hkcat%d", Tr(std::string(hotkeys::CategoryLabelKey(c)).c_str()),
                          c);
            const ImGuiTabItemFlags select = c == requestedKeyCategory ? ImGuiTabItemFlags_SetSelected : 0;
            if (ImGui::BeginTabItem(label, nullptr, select)) {
                shownKeyCategory = c;
                ImGui::EndTabItem();
            }
        }
        ImGui::EndTabBar();
    }
    // A request selects its tab for one frame. Kept any longer, it would force that tab again
    // after the user picked another.
    requestedKeyCategory = -1;

    int rows = 0;
    for (int a = 1; a < hotkeys::kActionCount; ++a)
        if (hotkeys::ActionCategory(ActionOf(a)) == shownKeyCategory && !ActionDisplayName(a).empty()) ++rows;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float rowHeight = ImGui::GetFrameHeightWithSpacing();
    // The table is as tall as its rows and the header need, less if the space left, minus two rows
    // for what follows, is smaller. With rows of 25, padding 2, spacing 4 and 10 actions it needs
    // 279: 400 free allow 342, so 279 is used; 200 free allow 142 and the table scrolls. The floor
    // of 1 keeps out 0 and negative heights, which ImGui reads as sizes relative to the space
    // left.
    const float height =
        std::max(1.0f, std::min(ImGui::GetContentRegionAvail().y - 2.0f * rowHeight - 2.0f * style.ItemSpacing.y,
                                rowHeight * static_cast<float>(rows + 1) + 2.0f * style.CellPadding.y));
    bool startCapture = false;
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders | ImGuiTableFlags_ScrollY;
    if (ImGui::BeginTable("##hotkeys", 5, flags, ImVec2(0.0f, height))) {
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableSetupColumn(Tr("settings.keys.col_action"), ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn(Tr("settings.keys.col_shortcut"), ImGuiTableColumnFlags_WidthFixed, 140.0f);
        ImGui::TableSetupColumn(Tr("settings.keys.col_secondary"), ImGuiTableColumnFlags_WidthFixed, 140.0f);
        ImGui::TableSetupColumn(Tr("settings.keys.col_context"), ImGuiTableColumnFlags_WidthFixed, 56.0f);
        ImGui::TableSetupColumn(Tr("settings.keys.col_default"), ImGuiTableColumnFlags_WidthFixed, 140.0f);
        ImGui::TableHeadersRow();
        for (int k = 1; k < hotkeys::kActionCount; ++k) {
            if (hotkeys::ActionCategory(ActionOf(k)) != shownKeyCategory) continue;
            const std::string name = ActionDisplayName(k);
            if (name.empty()) continue;
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            UiText(name);
            for (const bool secondary : {false, true}) {
                ImGui::TableSetColumnIndex(secondary ? 2 : 1);
                const std::vector<hotkeys::Binding>& list = secondary ? secondaryBindings : primaryBindings;
                std::string text;
                // A list shorter than the action count shows a dash for the missing slots instead
                // of being read past its end.
                if (static_cast<size_t>(k) < list.size()) text = hotkeys::FormatBinding(list[static_cast<size_t>(k)]);
                if (text.empty()) text = "-";
                char label[64];
                // Many cells can show the same text, such as the dash; the suffix with the
                // column's prefix and the action number keeps their ImGui ids apart.
                std::snprintf(label, sizeof label, secondary ? "%s##hks_%d" : "%s##hkp_%d", text.c_str(), k);
                // With this flag the selectable also reports a single click, so the second test
                // lets just the double click start a capture.
                if (UiSelectable(label, false, ImGuiSelectableFlags_AllowDoubleClick) &&
                    ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
                    // The earlier capture is ended before the new slot is noted, and its pending
                    // chord is dropped so that Override cannot apply it to this slot.
                    ResetCapture();
                    captureAction = k;
                    captureSecondary = secondary;
                    pendingBinding = {};
                    startCapture = true;
                }
            }
            ImGui::TableSetColumnIndex(3);
            UiTextDisabled(Tr(std::string(hotkeys::ScopeLabelKey(hotkeys::ActionScope(ActionOf(k)))).c_str()));
            ImGui::TableSetColumnIndex(4);
            const std::string def = hotkeys::FormatBinding(hotkeys::GetDefaultBinding(ActionOf(k)));
            UiTextDisabled(def.empty() ? "-" : def);
        }
        ImGui::EndTable();
    }
    // Opened here, at the level of the popup's own Begin, not inside the table's id scope.
    if (startCapture) ImGui::OpenPopup("##hotkeyCapture");

    // The read-only list of gestures appears just for categories that have reference rows.
    bool hasReference = false;
    for (const hotkeys::GestureRow& row : hotkeys::ReferenceRows()) hasReference |= row.category == shownKeyCategory;
    if (hasReference) {
        ImGui::Spacing();
        // A request opens the header once; after that the user can collapse it. It stays pending
        // while the shown category has no reference rows.
        if (openReferenceList) ImGui::SetNextItemOpen(true);
        openReferenceList = false;
        if (ImGui::CollapsingHeader(Tr("settings.keys.ref_header"))) {
            UiTextDisabled(Tr("settings.keys.ref_readonly_note"));
            const ImGuiTableFlags refFlags =
                ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_RowBg;
            if (ImGui::BeginTable("##hk_ref", 2, refFlags)) {
                ImGui::TableSetupColumn("##ref_combo", ImGuiTableColumnFlags_WidthStretch, 0.42f);
                ImGui::TableSetupColumn("##ref_desc", ImGuiTableColumnFlags_WidthStretch, 0.58f);
                ImGui::PushStyleColor(ImGuiCol_Text, style.Colors[ImGuiCol_TextDisabled]);
                for (const hotkeys::GestureRow& row : hotkeys::ReferenceRows()) {
                    if (row.category != shownKeyCategory) continue;
                    ImGui::TableNextRow();
                    ImGui::TableSetColumnIndex(0);
                    WrappedText(Tr(row.comboKey));
                    ImGui::TableSetColumnIndex(1);
                    WrappedText(Tr(row.descKey));
                }
                ImGui::PopStyleColor();
                ImGui::EndTable();
            }
        }
    }

    ImGui::Spacing();
    if (UiButton(Tr("settings.keys.reset_all"))) {
        // Resets the actions of all categories, not just the shown one, and stays within the
        // shortest of the two lists and the action count.
        const size_t n = std::min<size_t>(
            {primaryBindings.size(), secondaryBindings.size(), static_cast<size_t>(hotkeys::kActionCount)});
        for (size_t i = 0; i < n; ++i) {
            primaryBindings[i] = hotkeys::GetDefaultBinding(ActionOf(static_cast<int>(i)));
            secondaryBindings[i] = hotkeys::GetDefaultSecondaryBinding(ActionOf(static_cast<int>(i)));
        }
    }
    // Drawn after the OpenPopup above and at the same id level, so a capture started in this frame
    // finds its popup.
    RenderCapturePopup();
}

// Waits for a chord for the slot in captureAction and captureSecondary and writes it into the
// binding lists. A free chord is stored at once and closes the popup; a taken one is held in
// pendingBinding while the popup offers Override, and pressing another chord replaces it.
void ImGuiSettingsDialog::RenderCapturePopup() {
    if (!ImGui::BeginPopupModal("##hotkeyCapture", nullptr,
                                ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
        return;
    capturePopupOpen = true;
    // Null for action 0, a negative action or one past the end of the list, so callers test the
    // pointer before writing through it.
    const auto slot = [this](int action, bool secondary) -> hotkeys::Binding* {
        std::vector<hotkeys::Binding>& list = secondary ? secondaryBindings : primaryBindings;
        return action > 0 && static_cast<size_t>(action) < list.size() ? &list[static_cast<size_t>(action)] : nullptr;
    };
    UiText(Tr("settings.keys.capture_prompt"));
    ImGui::Spacing();
    if (!captureMessage.empty()) UiTextColored(kCaptureMessageColour, captureMessage);
    ImGui::Spacing();
    bool close = false;
    // All buttons are still drawn after one was clicked; close keeps the later ones and the key
    // check from acting in the same frame.
    if (UiButton(Tr("common.cancel"))) {
        captureAction = 0;
        captureMessage.clear();
        conflictAction = -1;
        close = true;
    }
    ImGui::SameLine();
    if (conflictAction >= 0 && pendingBinding.Bound()) {
        if (UiButton(Tr("settings.keys.btn_override")) && !close) {
            // The chord moves: if action 5 holds it and action 8 is being captured, 5's slot is
            // emptied and 8's is filled. Both slots are looked up before ResetCapture ends the
            // capture that names them.
            if (hotkeys::Binding* other = slot(conflictAction, conflictSecondary)) *other = {};
            if (hotkeys::Binding* own = slot(captureAction, captureSecondary)) *own = pendingBinding;
            ResetCapture();
            pendingBinding = {};
            close = true;
        }
        ImGui::SameLine();
    }
    if (UiButton(Tr("settings.keys.btn_clear")) && !close) {
        if (hotkeys::Binding* own = slot(captureAction, captureSecondary)) *own = {};
        ResetCapture();
        close = true;
    }

    // Keys count just while a slot is being captured and no button has closed the popup, so a key
    // that pressed a button is not also taken as the chord.
    if (!close && captureAction > 0) {
        ImGuiIO& io = ImGui::GetIO();
        if (ImGui::IsKeyPressed(GLFW_KEY_ESCAPE, false)) {
            // Escape ends the capture and reaches nothing else this frame.
            io.ClearInputKeys();
            captureAction = 0;
            captureMessage.clear();
            pendingBinding = {};
            conflictAction = -1;
            close = true;
        } else if (io.KeySuper) {
            // A chord is built from Ctrl, Shift, Alt and one key. With Super held no key is read,
            // since Super+K would otherwise be stored as plain K; the capture goes on waiting.
            captureMessage = Tr("settings.keys.super_unsupported");
        } else {
            for (const int key : hotkeys::NamedKeys()) {
                if (key == GLFW_KEY_ESCAPE || !keys::IsKeyPressed(key)) continue;
                // The modifiers are read in the frame the key goes down: Ctrl held with K gives
                // true, false, false and K.
                const hotkeys::Binding chord{keys::CtrlHeld(), keys::ShiftHeld(), keys::AltHeld(), key};
                const Conflict conflict = FindConflict(chord);
                if (conflict.action >= 0) {
                    captureMessage =
                        FormatUiText(Tr("settings.keys.conflict_msg_fmt"), {ActionDisplayName(conflict.action)}, {});
                    // Remembers which slot holds the chord, so that Override on a later frame
                    // knows what to empty; neither list changes yet.
                    conflictAction = conflict.action;
                    conflictSecondary = conflict.secondary;
                    pendingBinding = chord;
                } else {
                    if (hotkeys::Binding* own = slot(captureAction, captureSecondary)) *own = chord;
                    ResetCapture();
                    pendingBinding = {};
                    close = true;
                }
                // One key is taken per frame, the first in the order of NamedKeys; by now the
                // capture may already have ended.
                break;
            }
        }
    }
    if (close) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

// ---- Maintenance ----

void ImGuiSettingsDialog::StartMigration() {
    // Cleared before the thread starts: a flag left true by an earlier run would make
    // PollMigration join the running worker and block the interface.
    migrationDone_.store(false);
    migration_ = std::thread([this] {
        migrationOutcome_ = DataMigration::Run(true);
        // The outcome is written before this release store, and the interface reads it after the
        // matching acquire, so the plain fields need no lock.
        migrationDone_.store(true, std::memory_order_release);
    });
}

// Collects a finished migration without waiting for a running one: it returns at once until the
// worker has set its flag, which is the worker's last step, so the join is short.
void ImGuiSettingsDialog::PollMigration() {
    if (!migration_.joinable() || !migrationDone_.load(std::memory_order_acquire)) return;
    migration_.join();
    migrationResult = FormatUiText(Tr("settings.maint.migrate_done_fmt"), {},
                                   {migrationOutcome_.copied, migrationOutcome_.skipped, migrationOutcome_.failed});
    // Back to unknown, so that the Maintenance tab looks for the legacy folder again after the
    // run.
    legacyFolderState = -1;
}

// Waits for the worker's flag, then takes the result by the same path as the interface does.
// Without a started migration it changes nothing.
void ImGuiSettingsDialog::FinishMigrationForTests() {
    if (migration_.joinable()) {
        while (!migrationDone_.load(std::memory_order_acquire)) std::this_thread::yield();
    }
    PollMigration();
}

// A task button does not start its task: it shows a Yes/No box and notes the kind in
// pendingConfirmation. The lower part of a later frame picks up the answer and, on Yes, calls the
// receiver or starts the migration.
void ImGuiSettingsDialog::RenderTabMaintenance() {
    const bool busy = Busy();
    ImGuiMessageBox& box = ImGuiMessageBox::Instance();
    // One question at a time: nothing new is asked while an answer is awaited or the message box
    // is open.
    const auto canAsk = [&] { return pendingConfirmation == MaintenanceConfirmation::None && !box.IsOpen(); };
    const auto ask = [&](const std::string& body, const char* captionKey, MaintenanceConfirmation kind) {
        // The kind is noted only if the box accepted the request; otherwise the tab would later
        // take an answer that belongs to another caller.
        if (box.Show(body, Tr(captionKey), kMessageBoxYesNo, kMessageBoxIconWarning, true, 0, 0.0f, {}, 0.0f))
            pendingConfirmation = kind;
    };

    ImGui::BeginDisabled(busy);
    UiTextColored(IM_COL32(242, 102, 102, 255), Tr("settings.maint.danger_zone"));
    UiSeparator();
    ImGui::Spacing();

    UiTextDisabled(Tr("settings.maint.clear_lib_section"));
    WrappedText(Tr("settings.maint.clear_lib_desc"));
    // A button whose receiver the shell has not installed does nothing, so it is not offered.
    ImGui::BeginDisabled(!onClearLibrary);
    if (UiButton(Tr("settings.maint.clear_lib_btn")) && canAsk()) {
        const std::string body = getClearLibraryText ? getClearLibraryText() : Tr("settings.maint.clear_lib_desc");
        ask(body, "settings.maint.confirm_clear_lib_caption", MaintenanceConfirmation::ClearLibrary);
    }
    ImGui::EndDisabled();

    ImGui::Spacing();
    UiTextDisabled(Tr("settings.maint.peak_section"));
    WrappedText(Tr("settings.maint.peak_desc"));
    ImGui::RadioButton(Tr("settings.maint.peak_known_radio"), &peakScanScope, 0);
    ImGui::RadioButton(Tr("settings.maint.peak_alldisks_radio"), &peakScanScope, 1);
    ImGui::BeginDisabled(!onPeakScan);
    if (UiButton(Tr("settings.maint.peak_scan_btn")) && canAsk()) {
        if (peakScanScope == 1) {
            ask(Tr("settings.maint.confirm_peak_alldisks_msg"), "settings.maint.confirm_peak_alldisks_caption",
                MaintenanceConfirmation::PeakScanAllDisks);
        } else {
            const std::string locations = getKnownPeakLocationsText ? getKnownPeakLocationsText() : std::string();
            ask(FormatUiText(Tr("settings.maint.confirm_peak_known_msg"), {locations}, {}),
                "settings.maint.confirm_peak_known_caption", MaintenanceConfirmation::PeakScanKnown);
        }
    }
    ImGui::EndDisabled();

    ImGui::Spacing();
    UiSeparator();
    ImGui::Spacing();
    UiTextDisabled(Tr("settings.maint.migrate_section"));
    WrappedText(Tr("settings.maint.migrate_desc"));
    // -1 is unknown, 0 no folder, 1 found. The lookup runs once and its answer is kept, not
    // repeated each frame, and it waits while a migration thread exists.
    if (legacyFolderState < 0 && !migration_.joinable()) legacyFolderState = DataMigration::HasLegacyFolder() ? 1 : 0;
    ImGui::BeginDisabled(legacyFolderState != 1);
    if (UiButton(Tr("settings.maint.migrate_btn")) && canAsk())
        ask(Tr("settings.maint.confirm_migrate_msg"), "settings.maint.confirm_migrate_caption",
            MaintenanceConfirmation::Migration);
    ImGui::EndDisabled();
    if (legacyFolderState == 0) UiTextDisabled(Tr("settings.maint.migrate_none"));
    if (!migrationResult.empty()) UiTextColored(IM_COL32(140, 217, 140, 255), migrationResult);
    ImGui::EndDisabled();

    if (pendingConfirmation != MaintenanceConfirmation::None && ImGuiMessageBox::BoxHasResult()) {
        // The kind is copied and cleared before the answer is examined, so a No or a missing
        // answer also frees the tab to ask again.
        const MaintenanceConfirmation kind = pendingConfirmation;
        pendingConfirmation = MaintenanceConfirmation::None;
        const std::optional<std::int32_t> answer = box.TakeResult();
        if (answer && *answer == kMessageBoxResultYes) {
            switch (kind) {
                case MaintenanceConfirmation::ClearLibrary:
                    if (onClearLibrary) onClearLibrary();
                    break;
                case MaintenanceConfirmation::Migration:
                    // Assigning to a std::thread that is still joinable terminates the program, so
                    // a second migration cannot start before the first has been joined.
                    if (!migration_.joinable()) StartMigration();
                    break;
                case MaintenanceConfirmation::PeakScanKnown:
                case MaintenanceConfirmation::PeakScanAllDisks:
                    // Both scan kinds share one receiver, whose argument is true for all disks and
                    // false for the known locations.
                    if (onPeakScan) onPeakScan(kind == MaintenanceConfirmation::PeakScanAllDisks);
                    break;
                case MaintenanceConfirmation::None:
                    break;
            }
        }
    }
    // Asked anew rather than taken from busy, because the answer handled just above may have
    // started work in this frame.
    if (Busy()) {
        ImGui::Spacing();
        UiTextColored(IM_COL32(242, 191, 77, 255), Tr("settings.maint.busy_note"));
    }
}

}  // namespace qrtn
