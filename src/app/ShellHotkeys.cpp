#include "app/ShellHotkeys.h"

#include <imgui.h>

#include "app/AppCore.h"
#include "ui/common/Hotkeys.h"

namespace qrtn {
namespace {

// The gate's line, only for the keys that switch modes: other keys held back say nothing.
bool Held(bool gate, const char* reason) {
    if (!gate) return false;
    if (hotkeys::IsModeKeyPressed()) hotkeys::LogModeKeySuppressed(reason);
    return true;
}

}  // namespace

bool AnyPopupOpen() {
    return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

void RunHotkeys(const HotkeyGates& gates) {
    if (Held(gates.loadOrImportInProgress, "project load in progress")) return;
    if (Held(gates.preferencesOpen, "Settings dialog open")) return;
    if (Held(gates.startScreenVisible, "StartScreen visible")) return;
    if (Held(gates.batchMp3ToWavActive, "Batch MP3->WAV flow active")) return;
    if (Held(gates.djExportActive, "DJ-export flow active")) return;
    if (Held(gates.anyPopupOpen, "a popup/modal is open (AnyPopupId|AnyPopupLevel)")) return;
    int mask = hotkeys::kScopeGlobal;
    if (gates.beatGridShowsTrack) mask |= hotkeys::kScopeBeatGrid;
    if (gates.auditionActive) mask |= hotkeys::kScopeAudition;
    if (!gates.beatGridShowsTrack && !gates.auditionActive) mask |= hotkeys::kScopeWorkspace;
    hotkeys::Dispatch(mask);
}

void SetUpHotkeys(AppCore& core) {
    using hotkeys::Action;
    hotkeys::ResetDefaults();
    hotkeys::Load();
    // PlayPause is registered again with the beat-grid editor's preview branch once the panels
    // exist (RegisterMixEditHotkeys); SeekToStart's library and audition conditions come with
    // those panels.
    hotkeys::SetHandler(Action::PlayPause, [&core] {
        if (core.coordinator != nullptr) core.coordinator->TogglePlayPause();
    });
    hotkeys::SetHandler(Action::SeekToStart, [&core] {
        if (core.coordinator != nullptr) core.coordinator->SeekMix(0.0f);
    });
    hotkeys::SetHandler(Action::Stop, [&core] {
        if (core.coordinator != nullptr) core.coordinator->Stop();
    });
    hotkeys::RegisterStubHotkey(Action::ZoomIn, "ZoomIn");
    hotkeys::RegisterStubHotkey(Action::ZoomOut, "ZoomOut");
}

}  // namespace qrtn
