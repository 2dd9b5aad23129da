#pragma once
// What the entry function answers to the dialogs of other parts: the preferences' OK, the
// first-launch wizard's result, the start screen's new mix and its audio files, and the
// what's-new window's report that it was shown; and the mix they start from. Interface thread.
#include <deque>
#include <functional>
#include <string>

#include "ui/dialogs/ImGuiFirstLaunchWizard.h"

namespace qrtn {

class AudioEngine;
class MixModel;
struct AnalysisServices;

// What the handlers work on; set once by the entry function.
struct DialogHandlerContext {
    MixModel* mix = nullptr;
    AudioEngine* engine = nullptr;
    AnalysisServices* analysis = nullptr;
    std::string* projectPath = nullptr;  // the open project's file; empty while untitled
    std::function<bool()> libraryShown;
    std::function<void()> refreshTitle;
    std::deque<std::string>* addToMixQueue = nullptr;  // library paths waiting for the end of the mix
};

// Start-up: the empty untitled mix takes the stored genre profile and default tempo as a
// finished wizard gives them, except that a profile whose window misses the tempo gives way
// to one that holds it, as the start screen offers them.
void ApplyStoredMixDefaults(MixModel& mix);

// The preferences' OK: the genre profile they hold (the mix's own unless another was picked)
// and, for an empty untitled mix without remembered volume, the default master volume are
// applied at once.
void OnSettingsAccepted(const std::string& profileId, const DialogHandlerContext& context);

// The wizard's language and audio output (with its fallbacks), its genre profile and default
// tempo for the mix (the still empty, untitled one takes both; one already begun takes the
// profile as the preferences' OK applies it), and the version as seen.
void OnWizardResult(const ImGuiFirstLaunchWizard::Result& result, const DialogHandlerContext& context);

// A new untitled mix at the tempo with the genre profile.
void OnStartScreenNewMix(float bpm, const std::string& profileId, const DialogHandlerContext& context);

// The running version's changes count as seen.
void OnWhatsNewShown();

// The start screen's audio files: true when one was added or an import runs or waits already.
bool ImportAudioFilesFromDialog(const DialogHandlerContext& context);

}  // namespace qrtn
