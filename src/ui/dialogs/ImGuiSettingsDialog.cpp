/*
 * Edits a private copy of the preferences and commits it only on OK. Open fills the copy and
 * records in loadedWrites_ the text each value would be stored as; Render draws the tabs over that
 * copy frame by frame and turns the buttons or keys into TryAccept or Cancel. TryAccept first
 * checks the ranges and the audio device, then switches the output if needed, and only then lets
 * ApplyAndSave compare the copy with loadedWrites_ and write the difference. Render has to run
 * while the dialog is closed too, since it polls the migration worker and clears the message box
 * deferral.
 */
#include "ui/dialogs/ImGuiSettingsDialog.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "audio/engine/AudioEngine.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/Text.h"
#include "platform/MessageBeep.h"
#include "ui/common/DisplayProfile.h"
#include "ui/common/KeyDisplay.h"
#include "ui/common/Keys.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"
#include "ui/dialogs/ImGuiMessageBox.h"

namespace qrtn {
namespace {

// One tab: textKey is looked up for the visible label in the current language, while fixedId is
// what ImGui identifies the tab by, so a change of language does not make it a different tab.
struct TabRow {
    SettingsTab tab;
    const char* textKey;
    const char* fixedId;
};

constexpr TabRow kTabRows[] = {
    {SettingsTab::General, "settings.tab.general", "tab.general"},
    {SettingsTab::Analysis, "settings.tab.analysis", "tab.analysis"},
    {SettingsTab::Audio, "settings.tab.audio", "tab.audio"},
    {SettingsTab::Keys, "settings.tab.keys", "tab.keys"},
    {SettingsTab::Language, "settings.tab.language", "tab.language"},
    {SettingsTab::Maintenance, "settings.tab.maintenance", "tab.maintenance"},
};

// Both bounds included; NaN lies outside.
bool InRange(float value, float lo, float hi) { return value >= lo && value <= hi; }

// The stored form of a switch. Edited and loaded values are compared as text, so both have to be
// formatted through here.
std::string Bool(bool on) { return on ? "1" : "0"; }

}  // namespace

// The name lookup may return null; the "?" keeps the result usable as a format argument, as in the
// error text of TryAccept.
const char* SettingsBackendLabel(int api) {
    const char* name = AudioRoleName(api);
    return name != nullptr ? name : "?";
}

ImGuiSettingsDialog::ImGuiSettingsDialog() = default;

// Blocks until a running migration ends: destroying a std::thread that is still joinable
// terminates the program, and the worker's done flag and outcome are members of this object.
ImGuiSettingsDialog::~ImGuiSettingsDialog() {
    if (migration_.joinable()) migration_.join();
}

// Resets everything a former opening may have left, then reloads, so a call while the dialog is
// already open also drops the edits. A running migration is not touched: only its result text is
// cleared, and migration_ goes on keeping the dialog busy.
void ImGuiSettingsDialog::Open(SettingsTab tab) {
    open = true;
    openRequested = true;
    requestedTab = tab;
    // Makes the next drawn frame select requestedTab once; see the tab bar in Render.
    tabSelectionApplied = false;
    languageAtOpen = Locale::Instance().languageCode;
    language = languageAtOpen;
    legacyFolderState = -1;
    peakScanScope = 0;
    pendingConfirmation = MaintenanceConfirmation::None;
    migrationResult.clear();
    ResetCapture();
    pendingBinding = {};
    LoadFromSettings();
    RefreshLanguages();
    // The audio picks start unset. TryAccept enumerates devices only once driverIndex is 0 or
    // more, and touches the engine only once audioChanged is set, so an opening that leaves the
    // audio choice alone cannot interrupt playback.
    driverIndex = -1;
    deviceIndex = 0;
    sampleRateIndex = -1;
    bufferSizeIndex = -1;
    audioChanged = false;
    audioError.clear();
}

// Changes only the dialog's own state. Cancel and TryAccept call ImGui::CloseCurrentPopup before
// it, which acts on the popup being drawn and so has to happen between BeginPopupModal and
// EndPopup.
void ImGuiSettingsDialog::Close() {
    open = false;
    pendingConfirmation = MaintenanceConfirmation::None;
}

// Fills every edited value from the settings and the hotkey tables, then takes the snapshot that
// ApplyAndSave compares against.
void ImGuiSettingsDialog::LoadFromSettings() {
    showStartScreen = Settings::GetShowStartScreen();
    peakFileLocation = Settings::GetPeakFileLocation();
    customPeakFolder = Settings::GetCustomPeakFolder();
    defaultMasterBpm = Settings::GetDefaultMasterBPM();
    rememberMasterBpm = Settings::GetRememberMasterBPM();
    defaultMasterVolumeDb = Settings::GetDefaultMasterVolumeDB();
    rememberMasterVolume = Settings::GetRememberMasterVolume();
    streamingEnabled = Settings::GetStreamingEnabled();
    usageTelemetryEnabled = Settings::GetUsageTelemetryEnabled();
    // One bit per target: a stored 5 (1 + 4) ticks Rekordbox and Serato and leaves Traktor off.
    const int mask = Settings::GetExportTargets();
    exportToRekordbox = (mask & 1) != 0;
    exportToTraktor = (mask & 2) != 0;
    exportToSerato = (mask & 4) != 0;
    // The profile of the current mix wins over the stored one when the shell has set the callback.
    genreProfile = getCurrentGenreProfile ? getCurrentGenreProfile() : Settings::GetGenreProfile();
    displayKeysAsCamelot = Settings::GetDisplayKeysAsCamelot();
    // Starts from the defaults, so that nothing edited in an earlier opening survives in a field
    // the load leaves alone.
    audio = AudioSettings{};
    Settings::LoadAudioSettings(audio);
    primaryBindings.assign(hotkeys::kActionCount, hotkeys::Binding{});
    secondaryBindings.assign(hotkeys::kActionCount, hotkeys::Binding{});
    // Starts at 1: action 0 is not read and keeps the empty binding assigned above.
    for (int i = 1; i < hotkeys::kActionCount; ++i) {
        const auto action = static_cast<hotkeys::Action>(i);
        primaryBindings[static_cast<size_t>(i)] = hotkeys::GetPrimaryBinding(action);
        secondaryBindings[static_cast<size_t>(i)] = hotkeys::GetSecondaryBinding(action);
    }
    // Has to stay last: the snapshot is built from the fields loaded above. A value loaded after
    // it would look like a user's edit and be written on OK.
    loadedWrites_ = ValueWrites();
    hotkeys::AppendSaveWrites(loadedWrites_);
}

// Turns the copy into section, key and text. It serves both the snapshot at load and the save, so
// an untouched value yields the same text twice and drops out of the save. A new setting belongs
// here as well as in LoadFromSettings. The language is not among the writes; it leaves the dialog
// through onLanguageChanged.
std::vector<Settings::SettingsWrite> ImGuiSettingsDialog::ValueWrites() const {
    std::vector<Settings::SettingsWrite> writes;
    const auto add = [&](const char* section, const char* key, std::string value) {
        writes.push_back({section, key, std::move(value)});
    };
    add("General", "ShowStartScreen", Bool(showStartScreen));
    add("PeakFiles", "Location", std::to_string(peakFileLocation));
    add("PeakFiles", "CustomFolder", WideToUtf8Lossless(customPeakFolder));
    const std::string bpm = Settings::DefaultMasterBPMText(defaultMasterBpm);
    // An empty text means there is no tempo to store, so the key is left out and the file keeps
    // what it has.
    if (!bpm.empty()) add("General", "DefaultMasterBPM", bpm);
    add("General", "RememberMasterBPM", Bool(rememberMasterBpm));
    add("Audio", "DefaultMasterVolumeDB", Settings::DefaultMasterVolumeDBText(defaultMasterVolumeDb));
    add("Audio", "RememberMasterVolume", Bool(rememberMasterVolume));
    add("General", "StreamingEnabled", Bool(streamingEnabled));
    add("General", "UsageTelemetryEnabled", Bool(usageTelemetryEnabled));
    int mask = (exportToRekordbox ? 1 : 0) | (exportToTraktor ? 2 : 0) | (exportToSerato ? 4 : 0);
    // No target ticked is stored as all three (1 + 2 + 4 = 7), so the written mask is never 0.
    if (mask == 0) mask = 7;
    add("General", "ExportTargets", std::to_string(mask));
    add("Analysis", "GenreProfile", genreProfile);
    add("General", "DisplayKeysAsCamelot", Bool(displayKeysAsCamelot));
    Settings::AppendAudioSettingsWrites(audio, writes);
    return writes;
}

// Puts the key display and the hotkeys into effect, then writes the differences. False means only
// that the file was not written; the changes in memory stay.
bool ImGuiSettingsDialog::ApplyAndSave() {
    // One rewrite of the settings file in the order the keys are listed: each setter would
    // rewrite (and sync) the whole file once per key.
    std::vector<Settings::SettingsWrite> writes = ValueWrites();
    SetCamelotKeyDisplay(displayKeysAsCamelot);
    // Bounded by the shorter list, as the binding vectors are public and empty until the first
    // load.
    const size_t n = std::min<size_t>(
        {primaryBindings.size(), secondaryBindings.size(), static_cast<size_t>(hotkeys::kActionCount)});
    for (size_t i = 0; i < n; ++i) {
        const auto action = static_cast<hotkeys::Action>(i);
        hotkeys::SetPrimaryBinding(action, primaryBindings[i]);
        hotkeys::SetSecondaryBinding(action, secondaryBindings[i]);
    }
    // Takes the chords from the hotkey module, not from this dialog, so the loop above has to
    // store them there first.
    hotkeys::AppendSaveWrites(writes);
    // Only what the user changed: a value left as it was loaded stays as the file holds it (the
    // genre profile shown is the mix's, which need not be the stored one).
    std::erase_if(writes, [&](const Settings::SettingsWrite& w) {
        // A write is dropped only when section, key, text and onlyOverExisting all match the
        // snapshot. If the tempo alone went from 174 to 128, the volume, switches and other values
        // are found in loadedWrites_ and removed, and the tempo's write remains.
        return std::any_of(loadedWrites_.begin(), loadedWrites_.end(), [&](const Settings::SettingsWrite& l) {
            return l.section == w.section && l.key == w.key && l.value == w.value &&
                   l.onlyOverExisting == w.onlyOverExisting;
        });
    });
    // With nothing changed the file is not touched and the save counts as successful; the change
    // counter below is raised in either case.
    const bool written = writes.empty() || Settings::SetStrings(writes);
    Settings::detail::RaiseChangeCounter();
    if (!written) Log(kLogWarn, "Settings: the preferences could not be written to " + Settings::GetSettingsPath());
    return written;
}

// Stays true from the start of a migration until its thread has been joined, not just until the
// worker's code ends.
bool ImGuiSettingsDialog::Busy() const { return (isBusy && isBusy()) || migration_.joinable(); }

void ImGuiSettingsDialog::ResetCapture() {
    captureAction = 0;
    captureSecondary = false;
    captureMessage.clear();
    conflictAction = -1;
    conflictSecondary = false;
}

void ImGuiSettingsDialog::Cancel() {
    language = languageAtOpen;
    audioError.clear();
    ImGui::CloseCurrentPopup();
    Close();
}

// Runs in two stages: checks that change nothing outside the dialog, then the audio switch, which
// is undone on failure. Each refusal returns before ApplyAndSave, so nothing is stored, and
// requests the tab where the problem is. It has to be called while the popup is being drawn,
// because success closes the current popup.
bool ImGuiSettingsDialog::TryAccept() {
    const bool bpmOk = InRange(defaultMasterBpm, 30.0f, 300.0f);
    const bool volumeOk = InRange(defaultMasterVolumeDb, -60.0f, 6.0f);
    // Both values are tested before returning, so two bad fields flash together. The bounds count
    // as valid: a tempo of 30 or 300 passes, 300.5 does not, and NaN is refused as well.
    if (!bpmOk || !volumeOk) {
        requestedTab = SettingsTab::General;
        tabSelectionApplied = false;
        if (!bpmOk) bpmFlash.Trigger();
        if (!volumeOk) volumeFlash.Trigger();
        platform::MessageBeep();
        return false;
    }
    if (driverIndex >= 0 && audioEngine != nullptr && AudioEngine::EnumerateDevices(audio.apiType).empty()) {
        audioError = FormatUiText(Tr("settings.audio.error_no_devices"), {SettingsBackendLabel(audio.apiType)}, {});
        requestedTab = SettingsTab::Audio;
        tabSelectionApplied = false;
        platform::MessageBeep();
        return false;
    }
    audioError.clear();

    // What to go back to if the new output fails: read from the engine, as the running output may
    // differ from the stored choice.
    AudioSettings previous;
    if (audioEngine != nullptr) {
        previous.apiType = audioEngine->audioApi();
        previous.deviceId = Utf8ToWideLossless(audioEngine->outputDeviceId());
        previous.sampleRate = audioEngine->sampleRate();
        previous.bufferSize = audioEngine->bufferFrames();
    }
    // The remembered device of each back-end comes back from the file, not empty: a rollback
    // must not forget the user's earlier choices.
    AudioSettings stored;
    const bool haveStored = Settings::LoadAudioSettings(stored);
    // A rate or buffer below 1 means the engine has no usable format to return to, so the stored
    // settings replace the whole fallback when they could be loaded.
    if (previous.sampleRate < 1 || previous.bufferSize < 1) {
        if (haveStored) previous = stored;
    } else if (haveStored) {
        previous.wasapiDevice = stored.wasapiDevice;
        previous.asioDevice = stored.asioDevice;
        previous.dsDevice = stored.dsDevice;
    }

    // The engine is stopped before its back-end and device are exchanged, and Initialize comes
    // last because it opens what the two setters chose.
    if (audioChanged && audioEngine != nullptr) {
        if (audioEngine->playing()) audioEngine->Stop();
        audioEngine->SetAudioApi(audio.apiType);
        audioEngine->SetOutputDevice(WideToUtf8Lossless(audio.deviceId));
        if (!audioEngine->Initialize(audio.sampleRate, audio.bufferSize)) {
            audioEngine->SetAudioApi(previous.apiType);
            audioEngine->SetOutputDevice(WideToUtf8Lossless(previous.deviceId));
            const bool restored = audioEngine->Initialize(previous.sampleRate, previous.bufferSize);
            Log(restored ? kLogWarn : kLogError,
                std::string("Settings: audio output could not be opened; ") +
                    (restored ? "the previous device is back" : "the previous device could not be opened either"));
            // The copy now shows the fallback and the picks are unset as after Open. With
            // audioChanged cleared, a second OK does not try the failed device again.
            audio = previous;
            audioError = Tr(restored ? "settings.audio.init_failed_block" : "settings.audio.rollback_failed_block");
            requestedTab = SettingsTab::Audio;
            tabSelectionApplied = false;
            driverIndex = -1;
            deviceIndex = 0;
            sampleRateIndex = -1;
            bufferSizeIndex = -1;
            audioChanged = false;
            return false;
        }
    }
    // Stored before the callbacks run, so a shell that reads the settings in onApplied finds the
    // new values.
    ApplyAndSave();
    if (language != languageAtOpen && onLanguageChanged) onLanguageChanged(language);
    if (onApplied) onApplied();
    ImGui::CloseCurrentPopup();
    Close();
    return true;
}

void ImGuiSettingsDialog::Render() {
    PollMigration();
    if (!open) {
        ImGuiMessageBox::SetDeferred(false);
        return;
    }
    char title[128];
    // ImGui takes the identity from the part after ###, so the popup stays the same one when the
    // translated title changes.
    std::snprintf(title, sizeof title, "%s###settings_modal", Tr("settings.title"));
    if (openRequested) {
        ImGui::OpenPopup(title);
        openRequested = false;
    }

    float minW = ScaleUi(420.0f), minH = ScaleUi(320.0f);
    float maxW = ScaleUi(720.0f), maxH = ScaleUi(520.0f);
    // The compact density trims the upper size by 8 %, 720 to 662.4 and 520 to 478.4 before
    // scaling, but not at a UI scale of 1.25 or more.
    if (DisplayProfile::Density() == static_cast<int>(DisplayDensity::Compact) && GetUiScale() < 1.25f) {
        maxW *= 0.92f;
        maxH *= 0.92f;
    }
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float usableW = viewport->WorkSize.x * 0.92f;
    const float usableH = viewport->WorkSize.y * 0.88f;
    // The preferred size, cut down to what the work area allows. With a work area 700 wide,
    // usableW is 644; taking 420 and 720 as the scaled bounds, the width is max(420, 644) = 644.
    const ImVec2 initial(std::max(std::min(minW, usableW), std::min(maxW, usableW)),
                         std::max(std::min(minH, usableH), std::min(maxH, usableH)));
    ImGui::SetNextWindowSize(initial, ImGuiCond_Appearing);
    ImGui::SetNextWindowPos(
        ImVec2(viewport->WorkPos.x + viewport->WorkSize.x * 0.5f, viewport->WorkPos.y + viewport->WorkSize.y * 0.5f),
        ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // The minimum is cut to the usable size too, so on a small screen it cannot exceed the
    // maximum.
    ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(usableW, minW), std::min(usableH, minH)),
                                        ImVec2(usableW, usableH));
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
        ImGuiMessageBox::SetDeferred(false);
        // The popup was closed under the dialog (another popup took its place): open it again
        // rather than stay open and undrawn.
        openRequested = true;
        return;
    }

    // Cleared every frame, so that only a capture drawn in this frame holds back Enter and Escape
    // below.
    capturePopupOpen = false;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float footerReserve = ImGui::GetFrameHeightWithSpacing() + 2.0f * style.ItemSpacing.y + 6.0f;
    if (ImGui::BeginTabBar("##settings_tabs")) {
        // The selection is forced for one frame only; forcing it on every frame would undo the
        // user's clicks on other tabs.
        const bool select = !tabSelectionApplied;
        for (const TabRow& row : kTabRows) {
            char label[128];
            std::snprintf(label, sizeof label, "%s###%s", Tr(row.textKey), row.fixedId);
            const ImGuiTabItemFlags flags = select && row.tab == requestedTab ? ImGuiTabItemFlags_SetSelected : 0;
            if (!ImGui::BeginTabItem(label, nullptr, flags)) continue;
            shownTab = row.tab;
            // The body scrolls in a child that leaves room for the buttons. The floor of 1 matters
            // because ImGui reads a height of 0 or less as a request for the remaining space.
            ImGui::BeginChild("##settingsTabBody",
                              ImVec2(0.0f, std::max(1.0f, ImGui::GetContentRegionAvail().y - footerReserve)), false);
            switch (row.tab) {
                case SettingsTab::General:
                    RenderTabGeneral();
                    break;
                case SettingsTab::Analysis:
                    RenderTabAnalysis();
                    break;
                case SettingsTab::Audio:
                    RenderTabAudio();
                    break;
                case SettingsTab::Keys:
                    RenderTabKeys();
                    break;
                case SettingsTab::Language:
                    RenderTabLanguage();
                    break;
                case SettingsTab::Maintenance:
                    RenderTabMaintenance();
                    break;
            }
            ImGui::EndChild();
            ImGui::EndTabItem();
        }
        if (select) tabSelectionApplied = true;
        ImGui::EndTabBar();
    }

    UiSeparator();
    // Right-aligns the pair: two buttons of 100 and the gap of 8.
    ImGui::SetCursorPosX(ImGui::GetContentRegionAvail().x + ImGui::GetCursorPosX() - 200.0f - 8.0f);
    bool ok = UiButton(Tr("common.ok"), ImVec2(100.0f, 0.0f));
    ImGui::SameLine(0.0f, 8.0f);
    bool cancel = UiButton(Tr("common.cancel"), ImVec2(100.0f, 0.0f));

    // Not while a capture or a prompt above the dialog has the keys: Enter answering a prompt
    // must not also accept the dialog.
    if (!capturePopupOpen && !ImGuiMessageBox::AnyModalOpen()) {
        if (ImGui::IsKeyPressed(GLFW_KEY_ESCAPE, true)) cancel = true;
        // Enter is left to a text field being edited; Escape cancels even then.
        if (!ImGui::GetIO().WantTextInput &&
            (keys::IsKeyPressed(GLFW_KEY_ENTER) || keys::IsKeyPressed(GLFW_KEY_KP_ENTER)))
            ok = true;
    }
    // While the shell is busy or a migration runs, neither the buttons nor the keys can close the
    // dialog.
    if (Busy()) ok = cancel = false;
    if (ok) {
        TryAccept();
    } else if (cancel) {
        Cancel();
    }

    // Drawn before EndPopup, so that a message box opens on top of this modal instead of replacing
    // it. The returns above switch the deferral off again whenever this point is not reached.
    ImGuiMessageBox::SetDeferred(true);
    ImGuiMessageBox::Render(true);
    ImGui::EndPopup();
}

}  // namespace qrtn
