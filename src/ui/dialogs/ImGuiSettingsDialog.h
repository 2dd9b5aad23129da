#pragma once
// The preferences window: one modal with the tabs General, Analysis, Audio, Keys, Language and
// Maintenance over a private copy of the settings, the hotkey chords and the audio output
// choice. OK checks the copy, re-initialises the output when its choice changed (going back to
// the device that ran before when the new one fails), stores what was changed in one rewrite
// of the settings file and tells the shell; Cancel drops the copy. The shell owns one for the
// run, sets the engine and the callbacks once and calls Render every frame. Interface thread
// only; the data migration of the Maintenance tab runs on a worker of its own.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/DataMigration.h"
#include "core/Settings.h"
#include "ui/common/Hotkeys.h"
#include "ui/common/SharedWidgets.h"

namespace qrtn {

class AudioEngine;

enum class SettingsTab : int { General = 0, Analysis, Audio, Keys, Language, Maintenance };

enum class MaintenanceConfirmation : int {
    None = 0,
    ClearLibrary = 1,
    PeakScanKnown = 2,
    PeakScanAllDisks = 3,
    Migration = 4,
};

// The back-end labels of the Audio tab ("ALSA", "JACK", "ALSA 16-bit"); "?" for other values.
const char* SettingsBackendLabel(int api);

class ImGuiSettingsDialog {
public:
    struct Language {
        std::string code;
        std::u16string displayName;
    };

    ImGuiSettingsDialog();
    ~ImGuiSettingsDialog();
    ImGuiSettingsDialog(const ImGuiSettingsDialog&) = delete;
    ImGuiSettingsDialog& operator=(const ImGuiSettingsDialog&) = delete;

    // Opens at the tab; while open, reloads everything and drops unsaved edits.
    void Open(SettingsTab tab);
    // Once per frame, open or not.
    void Render();
    void Close();
    bool IsOpen() const { return open; }

    // The display name of a keys-tab action; empty for the unnamed ids.
    static std::string ActionDisplayName(int action);

    // ---- Set once by the shell; each may stay empty ----
    std::function<void()> onClearLibrary;
    std::function<void(bool allDisks)> onPeakScan;
    std::function<void(const std::string& code)> onLanguageChanged;
    std::function<bool()> isBusy;
    std::function<std::string()> getClearLibraryText;
    std::function<std::string()> getKnownPeakLocationsText;
    std::function<void()> onApplied;
    std::function<std::string()> getCurrentGenreProfile;
    AudioEngine* audioEngine = nullptr;  // not owned; null: nothing audio-related is done

    // ---- The dialog's state, read by the tests and the benchmarks ----
    bool open = false;
    bool openRequested = false;
    SettingsTab requestedTab = SettingsTab::General;
    bool tabSelectionApplied = false;
    std::string languageAtOpen;
    std::string language;
    std::string audioError;
    ClickFlash bpmFlash;
    ClickFlash volumeFlash;

    int peakScanScope = 0;
    MaintenanceConfirmation pendingConfirmation = MaintenanceConfirmation::None;
    int legacyFolderState = -1;
    std::string migrationResult;

    bool showStartScreen = true;
    int peakFileLocation = 0;
    std::u16string customPeakFolder;
    float defaultMasterBpm = 174.0f;
    bool rememberMasterBpm = false;
    float defaultMasterVolumeDb = -6.0f;
    bool rememberMasterVolume = true;
    bool streamingEnabled = false;
    bool usageTelemetryEnabled = false;
    bool exportToRekordbox = true;
    bool exportToTraktor = true;
    bool exportToSerato = true;
    std::string genreProfile;
    bool displayKeysAsCamelot = false;
    AudioSettings audio;

    int captureAction = 0;
    bool captureSecondary = false;
    std::string captureMessage;
    bool capturePopupOpen = false;
    std::vector<hotkeys::Binding> primaryBindings;
    std::vector<hotkeys::Binding> secondaryBindings;
    int conflictAction = -1;
    bool conflictSecondary = false;
    hotkeys::Binding pendingBinding;

    int driverIndex = -1;
    int deviceIndex = 0;
    int sampleRateIndex = -1;
    int bufferSizeIndex = -1;
    bool audioChanged = false;
    std::vector<std::string> deviceLabels;
    std::vector<std::u16string> deviceIds;

    std::vector<Language> languages;
    std::vector<std::string> languageNames;
    std::vector<const char*> languageNamePointers;

    // The tab shown by the last frame (the tab bar's own choice).
    SettingsTab shownTab = SettingsTab::General;
    // The keys tab's category shown by the last frame.
    int shownKeyCategory = 0;
    // Opens the keys tab's reference list on its next drawing, and selects a category's tab
    // there once (tests and benchmarks; -1: none).
    bool openReferenceList = false;
    int requestedKeyCategory = -1;
    // The data migration runs on its worker.
    bool MigrationRunning() const { return migration_.joinable(); }
    // Waits for a running migration and takes its result (tests).
    void FinishMigrationForTests();

    // Parts of the frame, public for the tests.
    void LoadFromSettings();
    // Writes the values that differ from those LoadFromSettings read; false when the settings
    // file could not be written.
    bool ApplyAndSave();
    void RefreshOutputDevices();
    void RefreshLanguages();
    // What a capture of the chord would do: the action and slot that hold it in a shared
    // context (action -1: none).
    struct Conflict {
        int action = -1;
        bool secondary = false;
    };
    Conflict FindConflict(const hotkeys::Binding& chord) const;
    // The picks of the combo boxes: a genre profile (its default tempo comes with it), a
    // back-end (its remembered device comes back) and a device of the list.
    void SelectGenreProfile(int index);
    void SelectBackend(int api);
    void SelectDevice(int index);

private:
    void RenderTabGeneral();
    void RenderTabAnalysis();
    void RenderTabAudio();
    void RenderTabKeys();
    void RenderTabLanguage();
    void RenderTabMaintenance();
    void RenderCapturePopup();
    void PrepareAudioTab();
    // OK: false while the dialog stays open.
    bool TryAccept();
    void Cancel();
    void ResetCapture();
    void StartMigration();
    void PollMigration();
    bool Busy() const;

    // The settings writes of the edited values except the hotkeys, in the file's order.
    std::vector<Settings::SettingsWrite> ValueWrites() const;

    // What the values read by LoadFromSettings would write, hotkeys included.
    std::vector<Settings::SettingsWrite> loadedWrites_;
    std::thread migration_;
    std::atomic<bool> migrationDone_{false};
    MigrationResult migrationOutcome_;
};

}  // namespace qrtn
