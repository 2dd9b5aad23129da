// The General, Analysis, Audio and Language tabs of the preferences. They edit the dialog's
// copy only; OK stores it.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audio/engine/AudioEngine.h"
#include "core/Locale.h"
#include "core/Text.h"
#include "model/GenreProfiles.h"
#include "ui/common/SharedWidgets.h"
#include "ui/common/UiText.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/dialogs/ImGuiSettingsDialog.h"

namespace qrtn {
namespace {

// These rates and kSettingsRateLabels are parallel: sampleRateIndex picks from both, so an entry
// added to one needs its partner at the same place in the other. The rate combo also loops to a
// fixed 4, which has to grow with them.
constexpr int kSettingsRates[] = {44100, 48000, 88200, 96000};
constexpr const char* kSettingsRateLabels[] = {"44100 Hz", "48000 Hz", "88200 Hz", "96000 Hz"};
// Parallel to kSettingsBufferLabels in the same way. The times in the labels are worked out at
// 44100 Hz, for example 1024 / 44100 = 23 ms, and do not follow the chosen rate. RenderTabAudio
// falls back to index 3 by number, so reordering changes that default.
constexpr int kSettingsBuffers[] = {128, 256, 512, 1024, 2048, 4096};
constexpr const char* kSettingsBufferLabels[] = {"128 samples (~3 ms)",   "256 samples (~6 ms)",
                                                 "512 samples (~12 ms)",  "1024 samples (~23 ms)",
                                                 "2048 samples (~46 ms)", "4096 samples (~93 ms)"};

// Gives a reference, so callers can store through it as well as read. Any api other than 1 or 2
// lands on the WASAPI slot.
std::u16string& RememberedDevice(AudioSettings& audio, int api) {
    if (api == 1) return audio.asioDevice;
    if (api == 2) return audio.dsDevice;
    return audio.wasapiDevice;
}

// Gives the first match, or -1 when the id is absent. Callers either test for -1 or clamp it to 0
// with std::max.
int IndexOfId(const std::vector<std::u16string>& ids, const std::u16string& id) {
    const auto it = std::find(ids.begin(), ids.end(), id);
    return it == ids.end() ? -1 : static_cast<int>(it - ids.begin());
}

template <typename T, size_t N>
int IndexIn(const T (&list)[N], T value) {
    for (size_t i = 0; i < N; ++i)
        if (list[i] == value) return static_cast<int>(i);
    return -1;
}

// Red frame and border of a number outside its range.
void NumberRow(const char* labelKey, const char* id, float& value, float lo, float hi, ClickFlash& flash,
               const char* warningKey) {
    // Written as a negated in-range test so that NaN, which fails both comparisons, counts as out
    // of range. The result is taken once, before the field can change the value, so the pushes and
    // pops below stay paired. An edit that crosses a limit therefore changes the colours on the
    // next frame.
    const bool out = !(value >= lo && value <= hi);
    if (out) {
        ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(220, 38, 38, 230));
        ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(60, 18, 18, 200));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 2.0f);
    }
    ImGui::AlignTextToFramePadding();
    UiText(Tr(labelKey));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(120.0f);
    flash.Begin();
    // Steps of 0 leave out the plus and minus buttons. The typed number goes into value as it is:
    // this row marks a bad number but does not clamp it.
    ImGui::InputFloat(id, &value, 0.0f, 0.0f, "%.1f");
    flash.End();
    if (out) {
        ImGui::PopStyleVar();
        ImGui::PopStyleColor(2);
        UiTextColored(IM_COL32(255, 102, 102, 255), Tr(warningKey));
    }
}

// The UTF-8 text cut to fit capacity - 1 bytes without splitting a character.
void CopyToBuffer(const std::string& text, char* buffer, size_t capacity) {
    // Needs a capacity of at least 1. The loop backs up while the first byte left out is a UTF-8
    // continuation byte: "abcé" is 5 bytes, so with capacity 5 n starts at 4, the byte there is
    // the second half of "é", and n drops to 3, leaving "abc". Text that fits whole skips the
    // loop, as n then equals its size.
    size_t n = std::min(text.size(), capacity - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

}  // namespace

void ImGuiSettingsDialog::RenderTabGeneral() {
    ImGui::Checkbox(Tr("settings.general.show_start_screen"), &showStartScreen);
    ImGui::Spacing();
    UiTextDisabled(Tr("settings.general.peak_title"));
    UiSeparator();
    ImGui::RadioButton(Tr("settings.general.peak_appdata"), &peakFileLocation, 0);
    ImGui::RadioButton(Tr("settings.general.peak_source"), &peakFileLocation, 1);
    ImGui::RadioButton(Tr("settings.general.peak_custom"), &peakFileLocation, 2);

    // The folder can be edited only with the third choice, but its text is kept when another
    // choice is made.
    ImGui::BeginDisabled(peakFileLocation != 2);
    char folder[520];
    // The buffer is filled again from customPeakFolder on every frame, cut to 519 bytes. The
    // member is written back only when the field reports an edit, so just showing a longer path
    // does not shorten it.
    CopyToBuffer(WideToUtf8Lossless(customPeakFolder), folder, sizeof folder);
    // Keeps 120 pixels for the browse button. The floor of 1 matters because ImGui reads a
    // negative item width as a distance from the right edge.
    ImGui::SetNextItemWidth(std::max(1.0f, ImGui::GetContentRegionAvail().x - 120.0f));
    if (ImGui::InputText("##customPeakDir", folder, sizeof folder)) customPeakFolder = Utf8ToWideLossless(folder);
    ImGui::SameLine();
    if (UiButton(Tr("common.browse"))) {
        const std::string start = WideToUtf8Lossless(customPeakFolder);
        const std::string picked =
            FileDialogs::PickFolder(start.empty() ? nullptr : start.c_str(), Tr("settings.general.peak_title"));
        // An empty result leaves the folder as it was.
        if (!picked.empty()) customPeakFolder = Utf8ToWideLossless(picked);
    }
    ImGui::EndDisabled();
    UiTextDisabled(Tr("settings.general.peak_note"));
    ImGui::Spacing();

    NumberRow("settings.general.default_bpm", "##default_bpm", defaultMasterBpm, 30.0f, 300.0f, bpmFlash,
              "settings.general.bpm_out_of_range");
    ImGui::Checkbox(Tr("settings.general.remember_master_bpm"), &rememberMasterBpm);
    ImGui::Spacing();
    NumberRow("settings.general.default_volume", "##default_volume", defaultMasterVolumeDb, -60.0f, 6.0f, volumeFlash,
              "settings.general.vol_out_of_range");
    ImGui::Checkbox(Tr("settings.general.remember_master_volume"), &rememberMasterVolume);
    ImGui::Spacing();
    ImGui::Checkbox(Tr("settings.general.streaming_enabled"), &streamingEnabled);
    ImGui::Spacing();
    ImGui::Checkbox(Tr("settings.general.telemetry_enabled"), &usageTelemetryEnabled);
    ImGui::Indent();
    WrappedText(Tr("settings.general.telemetry_note"));
    ImGui::Unindent();

    ImGui::Spacing();
    UiTextDisabled(Tr("settings.general.export_targets"));
    UiSeparator();
    ImGui::Checkbox("Rekordbox", &exportToRekordbox);
    ImGui::Checkbox("Traktor", &exportToTraktor);
    // Not built yet: the bit keeps what the settings hold.
    ImGui::BeginDisabled(true);
    ImGui::Checkbox(Tr("settings.general.serato_wip"), &exportToSerato);
    ImGui::EndDisabled();
}

// Picking a profile also overwrites the default tempo shown on the General tab with the profile's
// own. An index outside the list changes nothing.
void ImGuiSettingsDialog::SelectGenreProfile(int index) {
    const std::vector<GenreProfile>& profiles = GetGenreProfiles();
    if (index < 0 || index >= static_cast<int>(profiles.size())) return;
    genreProfile = profiles[static_cast<size_t>(index)].id;
    defaultMasterBpm = profiles[static_cast<size_t>(index)].defaultBpm;
}

void ImGuiSettingsDialog::RenderTabAnalysis() {
    const std::vector<GenreProfile>& profiles = GetGenreProfiles();
    // If no profile has the stored id, the first one is shown, but genreProfile keeps its value
    // until the user picks an entry.
    int shown = 0;
    for (size_t i = 0; i < profiles.size(); ++i) {
        if (profiles[i].id == genreProfile) {
            shown = static_cast<int>(i);
            break;
        }
    }
    // The buffer is passed as a reference to an array, so sizeof gives 96 and snprintf cuts long
    // names there. With a plain pointer, sizeof would give the size of the pointer.
    const auto label = [&](size_t i, char(&buffer)[96]) {
        std::snprintf(buffer, sizeof buffer, "%s (%.0f-%.0f BPM)", profiles[i].name.c_str(),
                      static_cast<double>(profiles[i].bpmMin), static_cast<double>(profiles[i].bpmMax));
    };
    char preview[96] = "";
    if (!profiles.empty()) label(static_cast<size_t>(shown), preview);
    if (ImGui::BeginCombo(Tr("settings.analysis.genre_title"), preview)) {
        for (size_t i = 0; i < profiles.size(); ++i) {
            char item[96];
            label(i, item);
            // The index as ID keeps two entries with the same text apart.
            ImGui::PushID(static_cast<int>(i));
            if (UiSelectable(item, static_cast<int>(i) == shown)) SelectGenreProfile(static_cast<int>(i));
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ImGui::Spacing();
    WrappedText(Tr("settings.analysis.genre_desc"));
    ImGui::Spacing();
    WrappedText(Tr("settings.analysis.bpm_range_note"));
    ImGui::Spacing();
    UiTextDisabled(Tr("settings.analysis.key_display_title"));
    UiSeparator();
    // The radio buttons work on an int, so the flag is turned into 0 or 1 here and back again
    // below on every frame.
    int notation = displayKeysAsCamelot ? 1 : 0;
    ImGui::RadioButton(Tr("settings.analysis.key_display_musical"), &notation, 0);
    ImGui::RadioButton(Tr("settings.analysis.key_display_camelot"), &notation, 1);
    displayKeysAsCamelot = notation == 1;
}

// Rebuilds deviceLabels and deviceIds together, so that one index is good for both. It leaves
// deviceIndex and audio.deviceId alone: each caller has to bring them back in line with the new
// lists. Without an engine or a chosen driver both lists stay empty.
void ImGuiSettingsDialog::RefreshOutputDevices() {
    deviceLabels.clear();
    deviceIds.clear();
    if (audioEngine == nullptr || driverIndex < 0) return;
    const std::vector<AudioDeviceInfo> devices = AudioEngine::EnumerateDevices(driverIndex);
    if (devices.empty()) {
        // With no devices found, one placeholder row with an empty id keeps the lists equal in
        // length and not empty.
        deviceLabels.emplace_back(Tr("settings.audio.no_devices"));
        deviceIds.emplace_back();
        return;
    }
    for (const AudioDeviceInfo& device : devices) {
        std::string text = device.name;
        // The suffix goes into the label only. Devices are matched by id, so a change of default
        // device does not lose the selection.
        if (device.isDefault) text += std::string(" ") + Tr("settings.audio.default_suffix");
        deviceLabels.push_back(std::move(text));
        deviceIds.push_back(Utf8ToWideLossless(device.id));
    }
}

// Brings the tab into a usable state and is called while driverIndex is still negative. It stops
// playback, and an apiType outside 0 to 2 becomes 0. driverIndex has to be set before
// RefreshOutputDevices, which lists nothing for a negative one.
void ImGuiSettingsDialog::PrepareAudioTab() {
    if (audioEngine != nullptr && audioEngine->playing()) audioEngine->Stop();
    if (audio.apiType < 0 || audio.apiType > 2) audio.apiType = 0;
    driverIndex = audio.apiType;
    RefreshOutputDevices();
    deviceIndex = std::max(0, IndexOfId(deviceIds, audio.deviceId));
    // A stored device that is not in the list is replaced by the first entry, to match the index 0
    // chosen above. With empty lists the stored id is kept.
    if (IndexOfId(deviceIds, audio.deviceId) < 0 && !deviceIds.empty()) audio.deviceId = deviceIds.front();
}

// Switches the driver and goes back to the device last used with it. From 0 to 2, for instance,
// the current id goes into wasapiDevice, the list is read again, and dsDevice is looked up in it.
// Calls before PrepareAudioTab has run are ignored.
void ImGuiSettingsDialog::SelectBackend(int api) {
    if (api < 0 || api > 2 || driverIndex < 0) return;
    driverIndex = api;
    audioChanged = true;
    // This has to come before apiType changes and before the lists are rebuilt: it needs the old
    // driver's slot and the old driver's ids.
    if (deviceIndex >= 0 && deviceIndex < static_cast<int>(deviceIds.size()))
        RememberedDevice(audio, audio.apiType) = deviceIds[static_cast<size_t>(deviceIndex)];
    audio.apiType = driverIndex;
    RefreshOutputDevices();
    deviceIndex = 0;
    const std::u16string& remembered = RememberedDevice(audio, audio.apiType);
    // A remembered device that is no longer listed gives -1, which becomes the first entry.
    if (!remembered.empty()) deviceIndex = std::max(0, IndexOfId(deviceIds, remembered));
    if (deviceIndex < static_cast<int>(deviceIds.size())) audio.deviceId = deviceIds[static_cast<size_t>(deviceIndex)];
}

// Stores the id twice: as the device in use and in the current driver's slot, where SelectBackend
// finds it later.
void ImGuiSettingsDialog::SelectDevice(int index) {
    if (index < 0 || index >= static_cast<int>(deviceIds.size())) return;
    deviceIndex = index;
    audioChanged = true;
    audio.deviceId = deviceIds[static_cast<size_t>(index)];
    RememberedDevice(audio, audio.apiType) = audio.deviceId;
}

void ImGuiSettingsDialog::RenderTabAudio() {
    if (!audioError.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.95f, 0.45f, 0.45f, 1.0f));
        WrappedText(audioError);
        ImGui::PopStyleColor();
        ImGui::Spacing();
    }
    // A negative driverIndex means the tab has not been prepared yet. This runs before the combos,
    // which need a valid driver and its device list.
    if (driverIndex < 0) PrepareAudioTab();

    if (ImGui::BeginCombo(Tr("settings.audio.driver_type"), SettingsBackendLabel(driverIndex))) {
        // Choosing the driver that is already active does nothing, so it neither sets audioChanged
        // nor resets the device.
        for (int api = 0; api < 3; ++api)
            if (UiSelectable(SettingsBackendLabel(api), api == driverIndex) && api != driverIndex) SelectBackend(api);
        ImGui::EndCombo();
    }
    // The combo above may have just swapped in a shorter list. Index 0 is still out of range for
    // an empty list, so that case is tested before any label is read.
    if (deviceIndex >= static_cast<int>(deviceLabels.size())) deviceIndex = 0;
    if (deviceLabels.empty()) {
        UiTextDisabled(Tr("settings.audio.no_devices"));
    } else {
        const char* current = deviceIndex >= 0 ? deviceLabels[static_cast<size_t>(deviceIndex)].c_str() : "";
        if (ImGui::BeginCombo(Tr("settings.audio.device"), current)) {
            for (size_t i = 0; i < deviceLabels.size(); ++i) {
                // Two devices can carry the same name; the index keeps their rows apart.
                ImGui::PushID(static_cast<int>(i));
                if (UiSelectable(deviceLabels[i].c_str(), static_cast<int>(i) == deviceIndex))
                    SelectDevice(static_cast<int>(i));
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    }
    ImGui::SameLine();
    if (UiButton(Tr("settings.audio.refresh"))) {
        RefreshOutputDevices();
        // The selection is found again by id, since its position may have moved in the new list.
        deviceIndex = IndexOfId(deviceIds, audio.deviceId);
        // The device is gone: take the first entry, or clear the id if there is none, and record
        // the change.
        if (deviceIndex < 0) {
            audioChanged = true;
            if (deviceIds.empty()) {
                audio.deviceId.clear();
            } else {
                deviceIndex = 0;
                audio.deviceId = deviceIds.front();
            }
        }
    }
    // The refresh above can leave -1 in this same frame, so the index is checked again before it
    // is used.
    if (deviceIndex < 0 || deviceIndex >= static_cast<int>(deviceLabels.size())) {
        UiTextDisabled(Tr("settings.audio.no_device"));
    } else {
        UiTextDisabled(std::string(SettingsBackendLabel(driverIndex)) + ": " +
                       deviceLabels[static_cast<size_t>(deviceIndex)]);
    }
    UiTextDisabled(Tr(driverIndex == 0   ? "settings.audio.hint_wasapi"
                      : driverIndex == 1 ? "settings.audio.hint_asio"
                                         : "settings.audio.hint_ds"));

    // Negative indices mean the combos have not been matched to the settings yet. A rate outside
    // the table shows as 44100 Hz and a buffer size outside it, say 480, as 1024 samples; audio
    // itself keeps the stored numbers.
    if (sampleRateIndex < 0 || bufferSizeIndex < 0) {
        sampleRateIndex = std::max(0, IndexIn(kSettingsRates, audio.sampleRate));
        bufferSizeIndex = IndexIn(kSettingsBuffers, audio.bufferSize);
        if (bufferSizeIndex < 0) bufferSizeIndex = 3;
    }
    ImGui::Spacing();
    // The rate can be chosen only with driver 2. A switch made higher up in this frame already
    // counts.
    ImGui::BeginDisabled(driverIndex != 2);
    if (ImGui::BeginCombo(Tr("settings.audio.sample_rate_label"), kSettingsRateLabels[sampleRateIndex])) {
        for (int i = 0; i < 4; ++i) {
            if (UiSelectable(kSettingsRateLabels[i], i == sampleRateIndex)) {
                sampleRateIndex = i;
                audioChanged = true;
                audio.sampleRate = kSettingsRates[i];
            }
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    ImGui::BeginDisabled(true);
    if (ImGui::BeginCombo(Tr("settings.audio.buffer_size_label"), kSettingsBufferLabels[bufferSizeIndex]))
        ImGui::EndCombo();
    ImGui::EndDisabled();
    UiTextDisabled(Tr("settings.audio.controls_disabled_backend_note"));
}

// Builds three lists in step: languages, their UTF-8 names, and pointers to those names.
void ImGuiSettingsDialog::RefreshLanguages() {
    languages.clear();
    for (const LanguageInfo& info : Locale::Instance().ListLanguages()) languages.push_back({info.code, info.name});
    // The languages this program ships.
    if (languages.empty()) languages = {{"en", u"English"}, {"de", u"Deutsch"}};
    languageNames.clear();
    for (const Language& l : languages) languageNames.push_back(WideToUtf8Lossless(l.displayName));
    // The pointers refer to the strings inside languageNames, so they are taken only after that
    // list is complete. Adding a name later could move the strings and leave the pointers
    // dangling; rebuild both together.
    languageNamePointers.clear();
    for (const std::string& name : languageNames) languageNamePointers.push_back(name.c_str());
}

void ImGuiSettingsDialog::RenderTabLanguage() {
    // Empty pointers mean the list has not been loaded. The built-in pair in RefreshLanguages
    // ensures there is something to show afterwards.
    if (languageNamePointers.empty()) RefreshLanguages();
    int shown = 0;
    for (size_t i = 0; i < languages.size(); ++i) {
        if (languages[i].code == language) {
            shown = static_cast<int>(i);
            break;
        }
    }
    UiText(Tr("settings.language.select"));
    const int count = static_cast<int>(languageNamePointers.size());
    // The box is as high as its rows, between 1 and 8: two languages give two rows, twelve give
    // eight and a scroll bar.
    if (ImGui::BeginListBox("##lang", ImVec2(-1.0f, ImGui::GetTextLineHeightWithSpacing() *
                                                            static_cast<float>(std::max(1, std::min(count, 8))) +
                                                        ImGui::GetStyle().FramePadding.y * 2.0f))) {
        for (int i = 0; i < count; ++i) {
            ImGui::PushID(i);
            if (UiSelectable(languageNamePointers[static_cast<size_t>(i)], i == shown))
                language = languages[static_cast<size_t>(i)].code;
            ImGui::PopID();
        }
        ImGui::EndListBox();
    }
    ImGui::Spacing();
    UiTextDisabled(Tr("settings.language.restart_note"));
}

}  // namespace qrtn
