/*
 * Leads the user through a modal of several steps and gathers the answers in result. Open fills
 * result from the stored settings; each frame Render draws the current step, then RenderNavigation
 * changes the step or ends the run. Finish, Skip and Cancel all meet in End, which closes the
 * wizard and hands result to onResult. A language is loaded and saved as soon as it is picked, so
 * Cancel has to put the earlier one back. The other answers wait for Finish, except the driver and
 * device, which leave through result. While the audio preferences are open, the popup steps aside.
 */
#include "ui/dialogs/ImGuiFirstLaunchWizard.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "audio/engine/AudioDevices.h"
#include "audio/engine/AudioEngine.h"
#include "core/Locale.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "model/GenreProfiles.h"
#include "ui/common/InterfaceStyle.h"
#include "ui/common/KeyDisplay.h"
#include "ui/common/SharedWidgets.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"
#include "ui/dialogs/ImGuiSettingsDialog.h"

namespace qrtn {

namespace {

std::string WizardBool(bool on) { return on ? "1" : "0"; }

// The field's value held inside lo..hi; a value that is not a number becomes fallback.
float WizardClamp(float value, float lo, float hi, float fallback) {
    // Tested first because every comparison with NaN is false, so clamp would pass it straight
    // through.
    if (std::isnan(value)) return fallback;
    return std::clamp(value, lo, hi);
}

// The shipped languages' codes and names, read from their files.
void ReadWizardLanguages(std::vector<std::string>& codes, std::vector<std::string>& names) {
    codes.clear();
    names.clear();
    for (const LanguageInfo& info : Locale::Instance().ListLanguages()) {
        codes.push_back(info.code);
        names.push_back(WideToUtf8Lossless(info.name));
    }
    // The languages this program ships.
    if (codes.empty()) {
        codes = {"en", "de"};
        names = {"English", "Deutsch"};
    }
}

// A list box of four rows whose rows go through the recorded selectable.
bool WizardListBox(const char* id, int32_t& index, const std::vector<std::string>& items) {
    bool changed = false;
    // A quarter row more than four, so part of a fifth shows when the list is longer. The negative
    // width below stretches the box to the right edge.
    const float height = ImGui::GetTextLineHeightWithSpacing() * 4.25f + ImGui::GetStyle().FramePadding.y * 2.0f;
    if (ImGui::BeginListBox(id, ImVec2(-FLT_MIN, height))) {
        for (size_t i = 0; i < items.size(); ++i) {
            ImGui::PushID(static_cast<int>(i));
            if (UiSelectable(items[i].c_str(), static_cast<int32_t>(i) == index)) {
                // Clicking the selected row again also reports a change, so in RenderGenre it sets
                // the profile's tempo once more.
                index = static_cast<int32_t>(i);
                changed = true;
            }
            ImGui::PopID();
        }
        ImGui::EndListBox();
    }
    return changed;
}

// A combo box whose rows go through the recorded selectable.
bool WizardCombo(const char* label, int& index, const std::vector<std::string>& items) {
    bool changed = false;
    // An index outside the list gives an empty preview instead of reading past the end.
    const char* preview =
        index >= 0 && static_cast<size_t>(index) < items.size() ? items[static_cast<size_t>(index)].c_str() : "";
    if (ImGui::BeginCombo(label, preview)) {
        for (size_t i = 0; i < items.size(); ++i) {
            // The row number is part of the id, so two devices with the same name remain separate
            // rows.
            ImGui::PushID(static_cast<int>(i));
            if (UiSelectable(items[i].c_str(), static_cast<int>(i) == index)) {
                index = static_cast<int>(i);
                changed = true;
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    return changed;
}

// The bold font may be absent; the title is then drawn in the current font, and push and pop stay
// paired through the same test.
void WizardStepTitle(const char* key) {
    ImFont* bold = FontBold();
    if (bold != nullptr) ImGui::PushFont(bold);
    UiText(Tr(key));
    if (bold != nullptr) ImGui::PopFont();
    ImGui::Spacing();
}

}  // namespace

// Finish and Skip store the flag behind this; Cancel does not, so a cancelled wizard is still
// needed afterwards.
bool ImGuiFirstLaunchWizard::IsNeeded() { return !Settings::IsWizardCompleted(); }

// Begins a fresh run: answers from an earlier one are dropped before the stored settings are read
// in. The popup itself opens in the next Render.
void ImGuiFirstLaunchWizard::Open() {
    open = true;
    openRequested = true;
    waitingForSettings_ = false;
    step = 0;
    result = Result{};
    const std::string& current = Locale::Instance().languageCode;
    if (!current.empty()) result.language = current;
    // Cancel compares the active language with this to decide whether there is anything to put
    // back.
    languageAtOpen = current;
    AudioSettings audio;
    if (Settings::LoadAudioSettings(audio)) {
        result.apiType = audio.apiType;
        result.deviceId = WideToUtf8Lossless(audio.deviceId);
        result.sampleRate = audio.sampleRate;
        result.bufferSize = audio.bufferSize;
    }
    const float bpm = Settings::GetDefaultMasterBPM();
    // A stored tempo outside 30 to 300 is ignored and the default of Result stays; these are the
    // limits RenderDefaults clamps to.
    if (bpm >= 30.0f && bpm <= 300.0f) result.defaultMasterBpm = bpm;
    result.rememberMasterBpm = Settings::GetRememberMasterBPM();
    result.defaultMasterVolumeDb = Settings::GetDefaultMasterVolumeDB();
    result.rememberMasterVolume = Settings::GetRememberMasterVolume();
    languageIndex = genreIndex = deviceIndex = 0;
    // No driver has number -1, so the audio step finds a mismatch and lists the devices when it is
    // first drawn. The emptied language list is refilled in the same way by RenderLanguage.
    deviceListApi = -1;
    deviceLabels.clear();
    deviceIds.clear();
    languageCodes.clear();
    languageNames.clear();
}

// Takes over what the audio preferences stored. If nothing can be loaded, the answers given so far
// stay as they are.
void ImGuiFirstLaunchWizard::ReloadAudioSettings() {
    AudioSettings audio;
    if (!Settings::LoadAudioSettings(audio)) return;
    result.apiType = audio.apiType;
    result.deviceId = WideToUtf8Lossless(audio.deviceId);
    result.sampleRate = audio.sampleRate;
    result.bufferSize = audio.bufferSize;
    // Forces a new device list even when the driver is unchanged.
    deviceListApi = -1;
}

void ImGuiFirstLaunchWizard::Render() {
    if (!open) return;
    if (waitingForSettings_) {
        // The wizard draws nothing while the preferences are open. Its step is untouched, so it
        // comes back on the audio page.
        if (isAudioSettingsOpen && isAudioSettingsOpen()) return;
        // The preferences have closed: what they saved is the audio choice now.
        waitingForSettings_ = false;
        ReloadAudioSettings();
        openRequested = true;
    }
    char title[128];
    // The id comes from the part after ###, so picking another language in the first step changes
    // the title but not the popup.
    std::snprintf(title, sizeof title, "%s###wiz_modal", Tr("wizard.title"));
    if (openRequested) {
        ImGui::OpenPopup(title);
        openRequested = false;
    }
    // Escape belongs to a field being edited when the frame starts (the field ends its edit
    // on it in this frame, so asking afterwards would cancel the wizard).
    const bool widgetWasActive = ImGui::IsAnyItemActive();

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 work = viewport->WorkSize;
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + work.x * 0.5f, viewport->WorkPos.y + work.y * 0.5f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(std::min(ScaleUi(480.0f), work.x), std::min(ScaleUi(400.0f), work.y)),
                             ImGuiCond_Always);
    // The tiny lower bound lets the window shrink with a small work area, and the upper bound
    // keeps it inside.
    ImGui::SetNextWindowSizeConstraints(ImVec2(1.0f, 1.0f), work);
    bool keepOpen = true;
    bool ended = false;
    if (ImGui::BeginPopupModal(title, &keepOpen, ImGuiWindowFlags_NoSavedSettings)) {
        // Leaves 50 pixels for the separator and the buttons, but never asks for less than one
        // pixel, since zero or a negative height has another meaning for a child window.
        ImGui::BeginChild("##wizContent", ImVec2(0.0f, std::max(1.0f, ImGui::GetContentRegionAvail().y - 50.0f)),
                          false);
        switch (step) {
            case 0:
                RenderLanguage();
                break;
            case 1:
                RenderGenre();
                break;
            case 2:
                RenderKeyDisplay();
                break;
            case 3:
                RenderAudio();
                break;
            default:
                RenderDefaults();
                break;
        }
        ImGui::EndChild();
        UiSeparator();
        ImGui::Spacing();
        // Runs after the page, so a change of step shows in the next frame and the buttons act on
        // what the page has just stored.
        ended = RenderNavigation();
        // Has to be called before EndPopup, while this popup is the current one.
        // waitingForSettings_ may have been set by RenderAudio in this same frame.
        if (ended || waitingForSettings_) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    // Finish and Skip have already reported through End; going on to Cancel would report a second
    // time.
    if (ended || waitingForSettings_ || !open) return;
    const bool escape = !widgetWasActive && !ImGui::IsAnyItemActive() &&
                        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    if (!keepOpen || escape) Cancel();
}

void ImGuiFirstLaunchWizard::RenderLanguage() {
    WizardStepTitle("wizard.step_lang_title");
    // Read once per opening: each frame would parse every language file again.
    if (languageCodes.empty()) ReadWizardLanguages(languageCodes, languageNames);
    const std::string& current = Locale::Instance().languageCode;
    // The marked row follows the active language in each frame. A code that is not in the list
    // leaves the index alone.
    for (size_t i = 0; i < languageCodes.size(); ++i)
        if (languageCodes[i] == current) languageIndex = static_cast<int32_t>(i);
    // The list works on a copy, so languageIndex moves only after the language has loaded.
    int32_t picked = languageIndex;
    if (WizardListBox("##wiz_lang", picked, languageNames) && picked >= 0 &&
        static_cast<size_t>(picked) < languageCodes.size()) {
        const std::string code = languageCodes[static_cast<size_t>(picked)];
        result.language = code;
        // A language that fails to load leaves the active one, and the list follows it.
        if (Locale::Instance().LoadLanguage(code)) {
            // Saved at once rather than in Finish, so the choice also survives Skip.
            Locale::SaveLanguageChoice(code);
            languageIndex = picked;
        }
    }
    ImGui::Spacing();
    WrappedText(Tr("wizard.step_lang_hint"));
}

void ImGuiFirstLaunchWizard::RenderGenre() {
    WizardStepTitle("wizard.step_genre_title");
    WrappedText(Tr("wizard.step_genre_hint"));
    ImGui::Spacing();
    const std::vector<GenreProfile>& profiles = GetGenreProfiles();
    std::vector<std::string> labels;
    for (size_t i = 0; i < profiles.size(); ++i) {
        const GenreProfile& p = profiles[i];
        // The marked row is found by id; if no profile has that id, the earlier index stays.
        if (p.id == result.genreProfile) genreIndex = static_cast<int32_t>(i);
        char label[128];
        // The tempo limits lose their fraction, so 87.5 is shown as 87. The bar count is twice
        // phraseBars: 16 gives 32.
        std::snprintf(label, sizeof label, "%s (%d-%d BPM, DD %d bars)", p.name.c_str(), static_cast<int>(p.bpmMin),
                      static_cast<int>(p.bpmMax), 2 * p.phraseBars);
        labels.emplace_back(label);
    }
    if (WizardListBox("##wiz_genre", genreIndex, labels) && genreIndex >= 0 &&
        static_cast<size_t>(genreIndex) < profiles.size()) {
        result.genreProfile = profiles[static_cast<size_t>(genreIndex)].id;
        // Replaces the tempo read in Open. RenderDefaults shows it later and lets the user change
        // it, but picking a genre again overwrites that edit.
        result.defaultMasterBpm = profiles[static_cast<size_t>(genreIndex)].defaultBpm;
    }
}

void ImGuiFirstLaunchWizard::RenderKeyDisplay() {
    WizardStepTitle("wizard.step_keydisplay_title");
    WrappedText(Tr("wizard.step_keydisplay_hint"));
    ImGui::Spacing();
    // The radio buttons need an int: 0 stands for musical keys and 1 for Camelot. The display
    // itself changes only in Finish.
    int choice = result.displayKeysAsCamelot ? 1 : 0;
    ImGui::RadioButton(Tr("wizard.key_musical"), &choice, 0);
    ImGui::RadioButton(Tr("wizard.key_camelot"), &choice, 1);
    result.displayKeysAsCamelot = choice == 1;
}

// Fills deviceLabels and deviceIds in step, so that one index serves both.
void ImGuiFirstLaunchWizard::RebuildDevices() {
    // Recorded before the listing, so a driver without devices is not listed again in each frame.
    deviceListApi = result.apiType;
    deviceLabels.clear();
    deviceIds.clear();
    if (audioEngine != nullptr) {
        for (const AudioDeviceInfo& device : AudioEngine::EnumerateDevices(result.apiType)) {
            std::string label = device.name;
            if (device.isDefault) label += std::string(" ") + Tr("settings.audio.default_suffix");
            deviceLabels.push_back(std::move(label));
            deviceIds.push_back(Utf8ToWideLossless(device.id));
        }
    }
    // Without an engine or a device, one placeholder row with an empty id keeps both lists filled;
    // the refresh button relies on that when it takes deviceIds.front().
    if (deviceLabels.empty()) {
        deviceLabels.emplace_back(Tr("settings.audio.no_devices"));
        deviceIds.emplace_back();
    }
}

void ImGuiFirstLaunchWizard::RenderAudio() {
    WizardStepTitle("wizard.step_audio_title");
    // Anything other than the three drivers falls back to 0. This also keeps the value different
    // from the -1 that asks for a new list.
    if (result.apiType < 0 || result.apiType > 2) result.apiType = 0;
    const std::vector<std::string> backends = {SettingsBackendLabel(0), SettingsBackendLabel(1),
                                               SettingsBackendLabel(2)};
    int api = result.apiType;
    if (WizardCombo(Tr("settings.audio.driver_type"), api, backends) && api != result.apiType) {
        result.apiType = api;
        // The chosen device belonged to the previous driver, so its id is cleared and the list is
        // marked for rebuilding just below.
        deviceIndex = 0;
        result.deviceId.clear();
        result.audioTouched = true;
        deviceListApi = -1;
    }
    if (result.apiType != deviceListApi) RebuildDevices();
    const auto positionOf = [&](const std::string& id) -> int32_t {
        const std::u16string wide = Utf8ToWideLossless(id);
        for (size_t i = 0; i < deviceIds.size(); ++i)
            if (deviceIds[i] == wide) return static_cast<int32_t>(i);
        return -1;
    };
    // A device id that is not listed stays in result; only the row on display falls back to a
    // valid one. An empty id is not searched for, so the current row is kept.
    const int32_t found = result.deviceId.empty() ? -1 : positionOf(result.deviceId);
    if (found >= 0)
        deviceIndex = found;
    else if (deviceIndex < 0 || static_cast<size_t>(deviceIndex) >= deviceLabels.size())
        deviceIndex = 0;

    int device = deviceIndex;
    if (WizardCombo(Tr("settings.audio.device"), device, deviceLabels) && device >= 0 &&
        static_cast<size_t>(device) < deviceIds.size()) {
        deviceIndex = device;
        result.deviceId = WideToUtf8Lossless(deviceIds[static_cast<size_t>(device)]);
        result.audioTouched = true;
    }
    ImGui::SameLine();
    if (UiButton(Tr("settings.audio.refresh"))) {
        RebuildDevices();
        // The rows may have moved, so the device is looked up again by id. If it has gone, the
        // first row is selected and, unlike in ordinary drawing, its id replaces the stored one.
        const int32_t at = positionOf(result.deviceId);
        if (at >= 0) {
            deviceIndex = at;
        } else {
            deviceIndex = 0;
            result.deviceId = WideToUtf8Lossless(deviceIds.front());
            result.audioTouched = true;
        }
    }
    ImGui::Spacing();
    const ImU32 dim = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    const auto line = [&](const char* key, const std::string& value) {
        UiTextColored(dim, std::string(Tr(key)) + " " + value);
    };
    line("settings.audio.api_label", SettingsBackendLabel(result.apiType));
    line("settings.audio.device", static_cast<size_t>(deviceIndex) < deviceLabels.size()
                                      ? deviceLabels[static_cast<size_t>(deviceIndex)]
                                      : std::string());
    // Rate and buffer size are display only on this page; they change through the audio
    // preferences.
    line("settings.audio.sample_rate_label", FormatUiText(Tr("settings.audio.sr_hz_fmt"), {}, {result.sampleRate}));
    line("settings.audio.buffer_label", FormatUiText(Tr("settings.audio.buf_samples_fmt"), {}, {result.bufferSize}));
    ImGui::Spacing();
    if (onOpenAudioSettings) {
        if (UiButton(Tr("wizard.audio.open_settings"), ImVec2(ImGui::GetContentRegionAvail().x, 28.0f))) {
            onOpenAudioSettings();
            result.audioTouched = true;
            // If the caller can tell when the preferences close, the wizard gives way and Render
            // reloads the settings afterwards. Otherwise they are read again at once.
            if (isAudioSettingsOpen)
                waitingForSettings_ = true;
            else
                ReloadAudioSettings();
        }
        ImGui::Spacing();
    }
    WrappedText(Tr("wizard.step_audio_hint"));
}

void ImGuiFirstLaunchWizard::RenderDefaults() {
    WizardStepTitle("wizard.step_defaults_title");
    ImGui::SetNextItemWidth(160.0f);
    ImGui::InputFloat(Tr("settings.general.default_bpm"), &result.defaultMasterBpm, 0.0f, 0.0f, "%.1f");
    // Applied in each frame the page is drawn: 500 becomes 300, 20 becomes 30, and a value that is
    // not a number becomes 174.
    result.defaultMasterBpm = WizardClamp(result.defaultMasterBpm, 30.0f, 300.0f, 174.0f);
    ImGui::Checkbox(Tr("settings.general.remember_master_bpm"), &result.rememberMasterBpm);
    ImGui::Spacing();
    ImGui::SetNextItemWidth(160.0f);
    ImGui::InputFloat(Tr("settings.general.default_volume"), &result.defaultMasterVolumeDb, 0.0f, 0.0f, "%.1f");
    // The preferences accept up to +6 dB; a first start stays at or below unity.
    result.defaultMasterVolumeDb = WizardClamp(result.defaultMasterVolumeDb, -60.0f, 0.0f, 0.0f);
    ImGui::Checkbox(Tr("settings.general.remember_master_volume"), &result.rememberMasterVolume);
    ImGui::Spacing();
    WrappedText(Tr("wizard.step_defaults_hint"));
}

// Draws the button row and returns true only when the run has ended through Skip or Finish. If
// several inputs arrive in one frame, skipping wins over next, and next over back.
bool ImGuiFirstLaunchWizard::RenderNavigation() {
    ImGui::AlignTextToFramePadding();
    UiTextDisabled(FormatUiText(Tr("wizard.step_of"), {}, {step + 1, kStepCount}));
    ImGui::SameLine();
    // Right-aligns Skip and Next, two buttons of 100 with one gap: with the right edge at 470 and
    // a gap of 8, Skip starts at 262 and Next ends at 470.
    const float x =
        ImGui::GetContentRegionAvail().x + ImGui::GetCursorPosX() - 200.0f - ImGui::GetStyle().ItemSpacing.x;
    const ImVec2 button(100.0f, 0.0f);
    bool back = false;
    if (step > 0) {
        back = UiButton(Tr("wizard.btn_back"), button);
        ImGui::SameLine();
    }
    // In a narrow window the Back button may reach past x; taking the larger position keeps Skip
    // from overlapping it.
    ImGui::SetCursorPosX(std::max(x, ImGui::GetCursorPosX()));
    const bool skip = UiButton(Tr("wizard.btn_skip"), button);
    ImGui::SameLine();
    bool next = UiButton(Tr(step == kStepCount - 1 ? "wizard.btn_finish" : "wizard.btn_next"), button);
    // Enter counts as Next, or as Finish on the last step, unless a text field is taking input.
    if (!ImGui::GetIO().WantTextInput && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), true)) next = true;
    if (skip) {
        Skip();
        return true;
    }
    if (next) {
        if (step == kStepCount - 1) {
            Finish();
            return true;
        }
        ++step;
    } else if (back) {
        --step;
    }
    return false;
}

void ImGuiFirstLaunchWizard::Finish() {
    // One rewrite of the settings file, in this order.
    std::vector<Settings::SettingsWrite> writes;
    writes.push_back({"Analysis", "GenreProfile", result.genreProfile});
    writes.push_back({"General", "DisplayKeysAsCamelot", WizardBool(result.displayKeysAsCamelot)});
    const std::string bpm = Settings::DefaultMasterBPMText(result.defaultMasterBpm);
    // An empty text means there is no tempo to store, and the entry is left out.
    if (!bpm.empty()) writes.push_back({"General", "DefaultMasterBPM", bpm});
    writes.push_back({"General", "RememberMasterBPM", WizardBool(result.rememberMasterBpm)});
    writes.push_back(
        {"Audio", "DefaultMasterVolumeDB", Settings::DefaultMasterVolumeDBText(result.defaultMasterVolumeDb)});
    writes.push_back({"Audio", "RememberMasterVolume", WizardBool(result.rememberMasterVolume)});
    writes.push_back({"App", "WizardCompleted", "1"});
    writes.push_back({"App", "InitialSetupDone", "1"});
    // Switches the running interface as well; the entry above only covers later starts.
    SetCamelotKeyDisplay(result.displayKeysAsCamelot);
    // If the combined write fails, the completion flag is tried on its own, so that the wizard
    // need not appear again.
    if (!Settings::SetStrings(writes)) Settings::SetWizardCompleted(true);
    Settings::detail::RaiseChangeCounter();
    End();
}

// Stores nothing but the completion flag. A language picked before this stays, since it was saved
// when it was picked.
void ImGuiFirstLaunchWizard::Skip() {
    result.skipped = true;
    Settings::SetWizardCompleted(true);
    End();
}

void ImGuiFirstLaunchWizard::Cancel() {
    result.skipped = false;
    result.cancelled = true;
    if (!languageAtOpen.empty() && languageAtOpen != Locale::Instance().languageCode) {
        // The earlier language is saved only if it loads, so the stored choice does not name one
        // that failed.
        if (Locale::Instance().LoadLanguage(languageAtOpen)) Locale::SaveLanguageChoice(languageAtOpen);
    }
    End();
}

void ImGuiFirstLaunchWizard::End() {
    open = false;
    waitingForSettings_ = false;
    // Called last, after the state is cleared, so the handler finds the wizard closed.
    if (onResult) onResult(result);
}

}  // namespace qrtn
