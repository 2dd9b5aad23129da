#pragma once
// Transition presets from the main window: the picker that applies one to a transition, the
// modal that saves a transition as a new preset, and the manager that renames and deletes them.
// The workspace and the View menu only raise requests here; every file and model change
// happens in Render, which the main loop calls right after the main window. Interface thread.
#include <imgui.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "model/TransitionPreset.h"

namespace qrtn {

class AppPlaybackCoordinator;
class ImGuiWorkspace;
class MixModel;

class TransitionPresetPopups {
public:
    static constexpr std::size_t kNameBytes = 128;

    struct Picker {
        bool request = false;
        ImVec2 pos{0.0f, 0.0f};
        int target = -1;  // transition index; -1 none
        std::vector<TransitionPreset> presets;
    };
    struct SaveModal {
        bool openRequest = false;
        bool open = false;
        int target = -1;
        std::array<char, kNameBytes> name{};
        bool focusName = false;
        std::string error;
    };
    struct Manager {
        bool openRequest = false;
        bool open = false;
        std::vector<TransitionPreset> presets;
        int renameIndex = -1;
        std::array<char, kNameBytes> rename{};
        std::string error;
    };

    TransitionPresetPopups(MixModel* mix, AppPlaybackCoordinator* coordinator);
    ~TransitionPresetPopups();
    TransitionPresetPopups(const TransitionPresetPopups&) = delete;
    TransitionPresetPopups& operator=(const TransitionPresetPopups&) = delete;

    // The workspace's preset callbacks.
    void OpenPresetMenu(int transition, ImVec2 screenPos);
    std::vector<std::string> ListPresetNames() const;
    void ApplyPreset(int transition, int preset);
    void OpenSavePreset(int transition);
    // View > Presets.
    void OpenManager() { manager.openRequest = true; }

    // The two tracks-remapped listeners: indices into the transitions no longer hold.
    void ForgetMenuList() const;
    void ForgetTargets();

    // The picker, the save modal and the manager, each when open or requested.
    void Render();

    // Saves the save modal's transition under its name; true when the file was written.
    bool ConfirmSave();
    // Renames or deletes a manager row (what its buttons do).
    void RenameRow(std::size_t row, const std::string& name);
    bool DeleteRow(std::size_t row);

    // Escape closed the save modal in this frame: the main loop's own Escape action must not
    // run on the same key press.
    bool EscapeConsumed() const { return escapeConsumed_; }

    // Shared with the model's listeners: false once this object is gone.
    const std::shared_ptr<bool>& AliveFlag() const { return alive_; }

    Picker picker;
    SaveModal save;
    Manager manager;

private:
    bool TransitionExists(int transition) const;
    void Rebuild();
    void RenderPicker();
    void RenderSaveModal();
    void RenderManager();
    void CloseManager();

    MixModel* mix_;
    AppPlaybackCoordinator* coordinator_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool escapeConsumed_ = false;
};

// The workspace's preset callbacks and the model's two tracks-remapped listeners.
void WireTransitionPresets(TransitionPresetPopups& popups, ImGuiWorkspace* workspace, MixModel& mix);

}  // namespace qrtn
