#pragma once
// The first-launch wizard: five steps (interface language, analysis profile, key notation,
// audio output, default tempo and volume) in one modal, shown at start-up until it has been
// finished or skipped once. Finish writes the analysis and default-value settings; Finish and
// Skip mark it completed; Escape or the close button writes nothing and undoes a language
// switched meanwhile. The shell applies the language and the audio output from the result.
// Interface thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qrtn {

class AudioEngine;

class ImGuiFirstLaunchWizard {
public:
    struct Result {
        std::string language = "en";
        std::string genreProfile = "dnb";
        bool displayKeysAsCamelot = false;
        int32_t apiType = 0;  // AudioApiType
        std::string deviceId;
        int32_t sampleRate = 44100;
        int32_t bufferSize = 1024;
        bool audioTouched = false;
        float defaultMasterBpm = 174.0f;
        bool rememberMasterBpm = true;
        float defaultMasterVolumeDb = 0.0f;
        bool rememberMasterVolume = true;
        bool skipped = false;
        bool cancelled = false;
    };

    static constexpr int kStepCount = 5;

    ImGuiFirstLaunchWizard() = default;

    // True until the wizard has been finished or skipped once.
    static bool IsNeeded();
    void Open();
    // Once per frame; nothing while closed.
    void Render();

    bool open = false;
    bool openRequested = false;
    std::string languageAtOpen;
    int32_t step = 0;
    int32_t languageIndex = 0;
    int32_t genreIndex = 0;
    int32_t deviceIndex = 0;
    int32_t deviceListApi = -1;
    std::vector<std::string> deviceLabels;
    std::vector<std::u16string> deviceIds;
    std::vector<std::string> languageCodes;  // read at the language step's first frame
    std::vector<std::string> languageNames;
    AudioEngine* audioEngine = nullptr;  // not owned; may stay null
    Result result;
    std::function<void(const Result&)> onResult;
    // Opens the preferences at their Audio tab; without it the audio step has no such button.
    std::function<void()> onOpenAudioSettings;
    // Whether that preferences window is still open. While it is, the wizard hides its own
    // popup (a second root modal would make the interface library close the first) and reads
    // the saved audio settings again once it has closed, so the choice made there is the one
    // the result carries. Without it the settings are read at the click.
    std::function<bool()> isAudioSettingsOpen;

    // Hidden while the preferences opened from the audio step are open (tests).
    bool WaitingForSettings() const { return waitingForSettings_; }

private:
    void RenderLanguage();
    void RenderGenre();
    void RenderKeyDisplay();
    void RenderAudio();
    void RenderDefaults();
    // True when the wizard ended this frame.
    bool RenderNavigation();
    void RebuildDevices();
    void ReloadAudioSettings();
    void Finish();
    void Skip();
    void Cancel();
    void End();

    bool waitingForSettings_ = false;
};

}  // namespace qrtn
