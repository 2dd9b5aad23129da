/*
 * Carries the outcome of the preferences, the first-launch wizard, the start screen and the import
 * dialog over to the mix, the audio engine and the stored settings. A profile reaches the mix in
 * one of two ways: as an edit of a mix already begun, or as the quiet start of an empty, untitled
 * one. In both, a finite tempo outside the profile's window gives way to the profile's default.
 * The context's pointers are tested before use, and a step whose object is null is left out.
 */
#include "app/DialogHandlers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "analysis/AnalysisAppState.h"
#include "app/LanguageSwitch.h"
#include "audio/engine/AudioEngine.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "core/SystemInfo.h"
#include "core/Text.h"
#include "model/GenreProfiles.h"
#include "model/MixModel.h"
#include "project/AnalysisFrame.h"
#include "project/TrackImport.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/dialogs/FileFilters.h"

namespace qrtn {

namespace {

constexpr float kDialogMinVolumeDb = -60.0f;
constexpr float kDialogMaxVolumeDb = 6.0f;

std::string DialogPrintfF(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

void ApplyGenreProfile(MixModel& mix, const std::string& id) {
    const std::vector<GenreProfile>& profiles = GetGenreProfiles();
    const auto found = std::find_if(profiles.begin(), profiles.end(),
                                    [&](const GenreProfile& p) { return !id.empty() && p.id == id; });
    // An empty or unknown id, or the profile the mix already has, ends here without touching the
    // tempo.
    if (found == profiles.end() || found->id == mix.doc.genreProfile.id) return;
    const float bpm = mix.doc.masterBPM;
    if (!std::isfinite(bpm)) {
        Log(kLogWarn, "Settings OK: the mix tempo is not a number; analysis profile left as it was.");
        return;
    }
    if (found->InBpmRange(bpm)) {
        mix.SetProfileId(bpm, found->id);
        return;
    }
    // The model's profile switch keeps the tempo: the profile's default tempo comes first, as
    // its own undo step taken while the old profile still holds, so that undo brings back both.
    mix.SetMasterBPM(found->defaultBpm);
    // The value is read back to learn whether the mix took it. If not, the old profile stays,
    // because the new one would not fit the tempo.
    if (mix.doc.masterBPM != found->defaultBpm) {
        Log(kLogWarn, "Settings OK: the mix cannot take " + DialogPrintfF(found->defaultBpm) +
                          " BPM; analysis profile '" + found->id + "' not applied.");
        return;
    }
    mix.SetGenreProfile(found->id);
    mix.NotifyChanged();
}

// The starting point of the session for the mix the user has not begun yet (no tracks,
// untitled) rather than an edit, so no undo step and no unsaved change. A tempo outside the
// profile's window gives way to the profile's default tempo; an unknown profile changes nothing.
void StartEmptyMix(MixModel& mix, const std::string& profileId, float tempo, const char* who) {
    const GenreProfile profile = FindGenreProfile(profileId);
    // Comparing the ids also refuses a profile that came back under another id than the one asked
    // for.
    if (profile.id.empty() || profile.id != profileId) return;
    // For a profile that spans 120 to 130 BPM with a default of 125, a tempo of 128 is kept, while
    // 90 or a NaN becomes 125.
    const float bpm = std::isfinite(tempo) && profile.InBpmRange(tempo) ? tempo : profile.defaultBpm;
    const bool savedSuppressUndo = mix.suppressUndo;
    mix.suppressUndo = true;
    mix.SetMasterBPM(bpm);
    // Puts back the earlier value rather than false, so a caller that had already suppressed undo
    // keeps it that way.
    mix.suppressUndo = savedSuppressUndo;
    if (mix.doc.masterBPM != bpm) {
        Log(kLogWarn, std::string(who) + ": the mix cannot take " + DialogPrintfF(bpm) + " BPM; analysis profile '" +
                          profile.id + "' not applied.");
        return;
    }
    if (mix.doc.genreProfile.id != profile.id) mix.SetGenreProfile(profile.id);
    Log(kLogInfo, std::string(who) + ": new mix at " + DialogPrintfF(bpm) + " BPM, analysis profile '" + profile.id +
                      "'.");
}

// The wizard's profile and tempo: the still empty, untitled mix starts with them.
void ApplyWizardMixDefaults(const ImGuiFirstLaunchWizard::Result& result, const DialogHandlerContext& context) {
    if (context.mix == nullptr) return;
    MixModel& mix = *context.mix;
    // A missing path pointer counts as untitled, as an empty path does.
    const bool untitled = context.projectPath == nullptr || context.projectPath->empty();
    if (mix.GetTrackCount() > 0 || !untitled) {
        // A mix already begun takes the profile as the preferences' OK gives it.
        ApplyGenreProfile(mix, result.genreProfile);
        return;
    }
    StartEmptyMix(mix, result.genreProfile, result.defaultMasterBpm, "Wizard");
}

// Changes the running volume only while nothing else has a claim on it: the volume is not
// remembered, the mix has no tracks, the project is untitled and the library is not shown. A null
// mix or path and an unset libraryShown count as empty, untitled and not shown.
void ApplyDefaultMasterVolume(const DialogHandlerContext& context) {
    if (Settings::GetRememberMasterVolume()) return;
    if (context.mix != nullptr && context.mix->GetTrackCount() > 0) return;
    if (context.projectPath != nullptr && !context.projectPath->empty()) return;
    if (context.libraryShown && context.libraryShown()) return;
    float db = Settings::GetDefaultMasterVolumeDB();
    // Must come before the clamp, which would let a NaN through to the gain.
    if (!std::isfinite(db)) db = 0.0f;
    db = std::clamp(db, kDialogMinVolumeDb, kDialogMaxVolumeDb);
    const float gain = db <= kDialogMinVolumeDb ? 0.0f : std::pow(10.0f, db / 20.0f);
    if (context.engine != nullptr) context.engine->SetMasterVolume(gain);
    Log(kLogInfo,
        "Settings OK: live-applied default master volume " + DialogPrintfF(db) + " dB (empty project, Remember OFF).");
}

// Opens the wizard's choice with its fallbacks and answers the settings to save: those of the
// attempt that opened, else the previous ones (tried last even when the Null output plays).
AudioSettings OpenWizardAudio(AudioEngine& engine, const AudioSettings& previous, const AudioSettings& requested) {
    static const char kBothFailed[] =
        "Wizard: audio init failed for both requested + ALSA 16-bit fallback; restoring previous settings.";
    // Runs parallel to order: each attempt's settings stand at the same index in both lists, so an
    // entry added to one needs its partner in the other.
    std::vector<AudioSettings> tried{requested};
    std::vector<OutputAttempt> order;
    order.push_back({requested.apiType, WideToUtf8Lossless(requested.deviceId), requested.sampleRate,
                     requested.bufferSize, kLogWarn, kBothFailed});
    if (requested.apiType != kAudioApiAlsa16Bit) {
        AudioSettings fallback = requested;
        fallback.apiType = kAudioApiAlsa16Bit;
        // The device was chosen under another API, so the fallback keeps only the sample rate and
        // buffer size of the request.
        fallback.deviceId.clear();
        tried.push_back(fallback);
        // The message speaks of both attempts, so it moves to the fallback's entry once there is
        // one.
        order.back().failLine.clear();
        order.push_back({kAudioApiAlsa16Bit, "", requested.sampleRate, requested.bufferSize, kLogWarn, kBothFailed});
    }
    tried.push_back(previous);
    order.push_back({previous.apiType, WideToUtf8Lossless(previous.deviceId), previous.sampleRate, previous.bufferSize,
                     kLogWarn, ""});
    const std::int32_t playing = OpenFirstOutput(engine, order);
    // The answer is an index into order. With a fallback in the list, 0 is the request, 1 the
    // fallback and 2 the previous settings; without one, 1 is the previous settings.
    return playing == kOutputSilent ? previous : tried[static_cast<std::size_t>(playing)];
}

}  // namespace

// Neither this nor StartEmptyMix checks that the mix is empty and untitled, so the caller must run
// it before a project is loaded or a track added.
void ApplyStoredMixDefaults(MixModel& mix) {
    const float bpm = Settings::GetDefaultMasterBPM();
    StartEmptyMix(mix, GenreProfileForIdAtBpm(Settings::GetGenreProfile(), bpm).id, bpm, "Startup");
}

// The profile comes as an argument, but the volume is read from Settings, so the accepted
// preferences must be stored there before this call.
void OnSettingsAccepted(const std::string& profileId, const DialogHandlerContext& context) {
    if (context.mix != nullptr) ApplyGenreProfile(*context.mix, profileId);
    ApplyDefaultMasterVolume(context);
}

void OnWizardResult(const ImGuiFirstLaunchWizard::Result& result, const DialogHandlerContext& context) {
    // Leaves before anything is applied and before the last run version is stored.
    if (result.cancelled) {
        Log(kLogInfo, "First-launch wizard cancelled \xE2\x80\x94 settings unchanged, will re-prompt next launch.");
        return;
    }
    OnLanguageChosen(result.language, context.refreshTitle);
    if (result.audioTouched && context.engine != nullptr) {
        AudioSettings previous;
        Settings::LoadAudioSettings(previous);
        // Starts from the stored settings so that fields the wizard does not ask for keep their
        // values.
        AudioSettings requested = previous;
        requested.apiType = result.apiType;
        requested.deviceId = Utf8ToWideLossless(result.deviceId);
        requested.sampleRate = result.sampleRate;
        requested.bufferSize = result.bufferSize;
        if (context.engine->playing()) context.engine->Stop();
        // Saved only after the attempts, so a choice that failed to open is not what gets stored.
        Settings::SaveAudioSettings(OpenWizardAudio(*context.engine, previous, requested));
    }
    // Skipping stores no profile or tempo; a finished wizard's are the empty mix's from now on.
    if (!result.skipped) ApplyWizardMixDefaults(result, context);
    Settings::SetLastRunVersion(kAppVersion);
    Log(kLogInfo, result.skipped ? "First-launch wizard skipped \xE2\x80\x94 defaults applied."
                                 : "First-launch wizard finished \xE2\x80\x94 settings persisted.");
}

void OnStartScreenNewMix(float bpm, const std::string& profileId, const DialogHandlerContext& context) {
    // Infinity and NaN fail the first test, zero and negative tempos the second.
    if (!std::isfinite(bpm) || !(bpm > 0.0f)) {
        Log(kLogWarn, "StartScreen: new mix refused, the tempo is not a positive number.");
        return;
    }
    if (context.mix == nullptr) return;
    if (!context.mix->SetProfileId(bpm, profileId)) {
        Log(kLogWarn, "StartScreen: new mix refused at " + DialogPrintfF(bpm) + " BPM (profile '" + profileId + "').");
        return;
    }
    // Cleared only once the mix has accepted tempo and profile, so a refused request leaves the
    // current project's path alone.
    if (context.projectPath != nullptr) context.projectPath->clear();
    context.mix->NotifyChanged();
    Log(kLogInfo, "StartScreen: new mix at " + DialogPrintfF(bpm) + " BPM.");
}

void OnWhatsNewShown() { Settings::SetLastRunVersion(kAppVersion); }

bool ImportAudioFilesFromDialog(const DialogHandlerContext& context) {
    const std::vector<std::string> paths = FileDialogs::OpenFiles(&FileFilters::AudioImport(), nullptr);
    const std::int32_t inserted = context.analysis != nullptr ? ImportTracksIntoMix(*context.analysis, paths) : 0;
    // Both queues are read after the import call, so files it has put off count as well as those
    // inserted at once. Work already waiting from before also makes the answer true.
    const bool importQueued = context.analysis != nullptr && context.analysis->state != nullptr &&
                              context.analysis->state->importQueue.active;
    const bool addQueued = context.addToMixQueue != nullptr && !context.addToMixQueue->empty();
    return inserted > 0 || importQueued || addQueued;
}

}  // namespace qrtn
