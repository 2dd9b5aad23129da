/*
 * Applies, saves, renames and deletes transition presets through three popups, which Render draws
 * in a fixed order: picker, save modal, manager. The opening calls fill the picker, save or
 * manager state and set a request flag, and the matching render method turns that flag into an
 * ImGui popup inside the frame. File work goes through TransitionPresetIO, and each successful
 * write or delete also drops the cached preset list that ApplyPreset indexes. Targets are plain
 * transition indices, so they are checked again before use and forgotten when the model reports a
 * track remap.
 */
#include "app/TransitionPresetPopups.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#include "audio/engine/AppPlaybackCoordinator.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/Text.h"
#include "library/TransitionPresetCapture.h"
#include "library/TransitionPresetFiles.h"
#include "model/MixModel.h"
#include "ui/common/LayoutHelpers.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {

namespace {

// An existence test that reports instead of throwing; a path that is not there is no error.
bool PresetFileExists(const std::string& path, std::error_code& ec) {
    ec.clear();
    // Passing ec picks the overload that does not throw. A failed lookup returns false with ec
    // set, so false alone does not prove that the path is free.
    return std::filesystem::exists(std::filesystem::path(path), ec);
}

// Both paths name one file (device and inode): a rename that only changes letter case on a
// case-insensitive mount.
bool SamePresetFile(const std::string& a, const std::string& b, std::error_code& ec) {
    // stat does not know about ec, so an old code would survive a successful comparison if it were
    // not cleared here.
    ec.clear();
    struct stat sa {};
    struct stat sb {};
    // When the first stat fails the second is not called, so errno belongs to the call that
    // failed. Both files must exist for a true answer.
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) {
        ec.assign(errno, std::generic_category());
        return false;
    }
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Copies text into a name buffer, cut at a character boundary when it does not fit.
template <std::size_t N>
void CopyPresetName(std::array<char, N>& buffer, const std::string& text) {
    // One byte is kept for the terminator. With N = 128 a 200-byte text starts at n = 127; while
    // text[n] is a UTF-8 continuation byte (10xxxxxx), n steps back to the start of that
    // character. A text that fits has n equal to its size and is not shortened.
    std::size_t n = std::min(text.size(), N - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0u) == 0x80u) --n;
    text.copy(buffer.data(), n);
    buffer[n] = '\0';
}

// Stops at the first zero byte or after N bytes, so a buffer without a terminator is not read past
// its end.
template <std::size_t N>
std::string PresetNameOf(const std::array<char, N>& buffer) {
    std::size_t n = 0;
    while (n < N && buffer[n] != '\0') ++n;
    return std::string(buffer.data(), n);
}

// The conversion is run only for its verdict; the wide text is dropped.
bool IsUtf8Name(const std::string& text) {
    std::u16string wide;
    return TryUtf8ToWide(text, wide);
}

ImU32 PresetErrorColour() { return ImGui::ColorConvertFloat4ToU32(ImVec4(0.95f, 0.45f, 0.45f, 1.0f)); }

void WrappedPresetError(const std::string& text, float width) {
    // The wrap position counts from the window's edge, so the cursor is added to make the text
    // break width after its own start.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    UiTextColored(PresetErrorColour(), text);
    ImGui::PopTextWrapPos();
}

// Takes away the vertical padding so that the button is no taller than the preset name beside it,
// which keeps the manager's rows even.
bool PresetRowButton(const char* label) {
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 0.0f));
    const bool pressed = UiButton(label);
    ImGui::PopStyleVar();
    return pressed;
}

// OpenPopup and the matching Begin call must get the same string at the same ID stack level, or
// the popup does not appear. ImGui does not display what follows "##".
constexpr const char* kPickerId = "##TransitionPresetPicker";
constexpr const char* kSaveId = "##SavePresetModal";
constexpr const char* kManagerId = "##PresetManager";

}  // namespace

TransitionPresetPopups::TransitionPresetPopups(MixModel* mix, AppPlaybackCoordinator* coordinator)
    : mix_(mix), coordinator_(coordinator) {}

// The listeners hold their own shared_ptr to the flag, so it can still be read after this object
// is destroyed.
TransitionPresetPopups::~TransitionPresetPopups() { *alive_ = false; }

// Negative values are refused before the cast to an unsigned type. True also proves that mix_ is
// not null, which the callers rely on when they dereference it.
bool TransitionPresetPopups::TransitionExists(int transition) const {
    if (mix_ == nullptr || transition < 0) return false;
    return static_cast<std::size_t>(transition) < std::as_const(*mix_).GetTransitions().size();
}

// Runs after a preset has been applied. Without a coordinator the model change stands and only the
// audio rebuild is skipped.
void TransitionPresetPopups::Rebuild() {
    if (coordinator_ != nullptr && mix_ != nullptr) coordinator_->FullAudioRebuild(*mix_, kRebuildUndoRedo);
}

// All checks come before the first write, so a refused call leaves an earlier request as it was.
// The presets are read once here; the picker draws and applies from this copy, so a chosen row
// fits the list on screen.
void TransitionPresetPopups::OpenPresetMenu(int transition, ImVec2 screenPos) {
    if (!TransitionExists(transition) || !std::isfinite(screenPos.x) || !std::isfinite(screenPos.y)) return;
    picker.target = transition;
    picker.pos = screenPos;
    picker.request = true;
    picker.presets = TransitionPresetIO::LoadAll();
}

std::vector<std::string> TransitionPresetPopups::ListPresetNames() const { return ListTransitionPresetNames(); }

// The preset argument is an index into the library's cached list, not into picker.presets. This
// path changes the model at once instead of waiting for Render.
void TransitionPresetPopups::ApplyPreset(int transition, int preset) {
    if (preset < 0) return;
    const std::optional<TransitionPreset> chosen = CachedTransitionPreset(static_cast<std::size_t>(preset));
    if (!chosen || !TransitionExists(transition)) return;
    mix_->ApplyTransitionPreset(transition, *chosen);
    Rebuild();
}

void TransitionPresetPopups::OpenSavePreset(int transition) {
    if (!TransitionExists(transition)) return;
    save.error.clear();
    save.target = transition;
    // openRequest is used up by the next RenderSaveModal, while open stays set as long as the
    // modal shows and is the flag its close box clears.
    save.openRequest = save.open = save.focusName = true;
    // Names count from one: transition index 4 puts 5 into the default name.
    CopyPresetName(save.name, FormatUiText(Tr("preset.save.default_name"), {}, {std::int64_t{transition} + 1}));
}

// Touches no member: lists already copied into the picker or the manager stay as they are.
void TransitionPresetPopups::ForgetMenuList() const { InvalidateTransitionPresetCache(); }

// After a remap an old index may point at another transition, so both targets are dropped rather
// than translated. An open picker closes itself when it finds -1, and the save modal closes
// because its open flag is false.
void TransitionPresetPopups::ForgetTargets() {
    picker.target = -1;
    save.target = -1;
    picker.request = false;
    save.open = false;
}

// Nothing is written until the name, the transition and the target path have passed. A false
// result leaves the modal open; an empty name or a transition that no longer exists returns
// without an error text.
bool TransitionPresetPopups::ConfirmSave() {
    const std::string name = PresetNameOf(save.name);
    if (name.empty()) return false;
    // The name becomes a file only through the presets folder's own check.
    const TransitionPresetIO::PresetFilePath target = TransitionPresetIO::PresetPathForName(name);
    if (target.path.empty()) {
        save.error = Tr("preset.save.err_bad_name");
        return false;
    }
    if (!TransitionExists(save.target)) return false;
    const TransitionPreset preset = TransitionPresetIO::CaptureFromTransition(*mix_, save.target, name);
    std::error_code ec;
    const bool exists = PresetFileExists(target.path, ec);
    // A status that cannot be read stops the save as well, since a file may be there.
    if (exists || ec) {
        save.error = Tr(ec ? "preset.save.err_io" : "preset.save.err_exists");
        return false;
    }
    if (!TransitionPresetIO::SaveExclusive(target.path, preset)) {
        save.error = Tr("preset.save.err_io");
        return false;
    }
    Log(kLogInfo, "Saved transition preset '" + name + "'");
    InvalidateTransitionPresetCache();
    save.target = -1;
    save.open = false;
    return true;
}

// Writes the new file first and deletes the old one last, so a failed write leaves the old preset
// alone. Edit mode ends before the checks, so a refused rename also returns the row to its label,
// with the reason in manager.error. An empty or unchanged name ends it without an error.
void TransitionPresetPopups::RenameRow(std::size_t row, const std::string& name) {
    manager.renameIndex = -1;
    if (row >= manager.presets.size()) return;
    TransitionPreset& preset = manager.presets[row];
    if (name.empty() || name == preset.name) return;
    const TransitionPresetIO::PresetFilePath target = TransitionPresetIO::PresetPathForName(name);
    if (target.path.empty()) {
        manager.error = Tr("preset.save.err_bad_name");
        // The user gets the same message for both causes; only the log tells a broken encoding
        // from a name that the path check refused.
        if (!IsUtf8Name(name)) {
            Log(kLogWarn, "Rename rejected: invalid UTF-8 name '" + LoggableText(name) + "'");
        } else {
            Log(kLogWarn, "Rename rejected: invalid name '" + LoggableText(name) + "' (" + target.error + ")");
        }
        return;
    }
    const std::string oldPath = preset.path;
    std::error_code oldError;
    std::error_code newError;
    std::error_code sameError;
    // A preset without a path has no old file, so its rename is just a write under the new name
    // with nothing to delete afterwards.
    const bool oldExists = !oldPath.empty() && PresetFileExists(oldPath, oldError);
    const bool newExists = PresetFileExists(target.path, newError);
    // Only a case-insensitive mount makes two names one file; elsewhere "Drop" -> "drop" writes
    // a second file and deletes the first.
    const bool inPlace = oldExists && newExists && SamePresetFile(oldPath, target.path, sameError);

    // The change is made on a copy, so the row keeps its old name until the disk work has
    // succeeded.
    TransitionPreset renamed = preset;
    renamed.name = name;
    bool written = false;
    bool refusedAsExisting = false;
    // In place, the target is the preset's own file and has to be overwritten. Any other existing
    // file means that the name is taken, and an unreadable status writes nothing. Renaming "Drop"
    // to an unused "Fade" reaches the last branch: a new file is written, then the old one is
    // deleted below.
    if (inPlace) {
        written = TransitionPresetIO::SaveAtomic(target.path, renamed);
    } else if (newExists) {
        refusedAsExisting = true;
    } else if (newError) {
        std::error_code again;
        refusedAsExisting = PresetFileExists(target.path, again);
    } else {
        written = TransitionPresetIO::SaveExclusive(target.path, renamed);
        if (!written) {
            // A second look picks the message: if the file is there now, it appeared after the
            // first check and the name is reported as taken, not as an I/O error.
            std::error_code after;
            refusedAsExisting = PresetFileExists(target.path, after);
        }
    }
    if (!written) {
        if (refusedAsExisting && !inPlace) {
            manager.error = Tr("preset.save.err_exists");
            Log(kLogWarn, "Rename rejected: preset '" + name + "' already exists.");
        } else {
            manager.error = Tr("preset.save.err_io");
            Log(kLogWarn, "Rename failed (IO error) for '" + name + "'.");
        }
        return;
    }
    // A file was written: the lists read before no longer hold.
    InvalidateTransitionPresetCache();
    // In place, the old path leads to the file just written, and deleting it would lose the
    // preset.
    if (!oldPath.empty() && !inPlace && oldPath != target.path) {
        TransitionPresetIO::Delete(oldPath);
        std::error_code stillError;
        // The disk decides, not Delete's result, so an old file that was already gone counts as
        // removed. If it may still be there, the row keeps its old name and path until the manager
        // is opened again and reloads.
        const bool stillThere = PresetFileExists(oldPath, stillError);
        if (stillThere || stillError) {
            Log(kLogWarn, "Rename: new file written but OLD '" + oldPath +
                              "' could not be deleted (or status unreadable) — preset may exist twice on disk.");
            return;
        }
    }
    // Name and path change together: DeleteRow and the next rename take the path as the row's
    // file.
    preset.name = name;
    preset.path = target.path;
}

// True only when the row has left the list, which tells RenderManager to stop its loop. A row
// without a path or with a failed delete stays.
bool TransitionPresetPopups::DeleteRow(std::size_t row) {
    if (row >= manager.presets.size()) return false;
    // This refers into the row that is erased below and must not be used after that.
    const std::string& path = manager.presets[row].path;
    if (path.empty()) return false;
    if (!TransitionPresetIO::Delete(path)) {
        manager.error = Tr("preset.save.err_io");
        return false;
    }
    InvalidateTransitionPresetCache();
    manager.presets.erase(manager.presets.begin() + static_cast<std::ptrdiff_t>(row));
    // The row in rename keeps its preset.
    const int removed = static_cast<int>(row);
    // With the rename open on row 4, deleting row 2 moves the edited preset to row 3, so the index
    // follows it. An index below the deleted row needs no change.
    if (manager.renameIndex == removed) {
        manager.renameIndex = -1;
    } else if (manager.renameIndex > removed) {
        --manager.renameIndex;
    }
    return true;
}

void TransitionPresetPopups::Render() {
    // The flag holds for one frame, so EscapeConsumed has to be asked after this call and before
    // the next one.
    escapeConsumed_ = false;
    RenderPicker();
    RenderSaveModal();
    RenderManager();
}

void TransitionPresetPopups::RenderPicker() {
    if (picker.request) {
        ImGui::OpenPopup(kPickerId);
        // Applies to the next window begun, so it must come before BeginPopup.
        ImGui::SetNextWindowPos(picker.pos, ImGuiCond_Appearing);
        picker.request = false;
    }
    if (!ImGui::BeginPopup(kPickerId)) return;
    // ForgetTargets may have cleared the target while the popup was open. EndPopup is still due
    // here because BeginPopup returned true.
    if (picker.target < 0) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    UiText(Tr("ctx.transition.apply_preset"));
    UiSeparator();
    int chosen = -1;
    if (picker.presets.empty()) {
        UiText(Tr("ctx.transition.no_presets"));
    } else {
        for (std::size_t k = 0; k < picker.presets.size(); ++k) {
            const TransitionPreset& preset = picker.presets[k];
            // The path keeps apart the IDs of presets that show the same name.
            ImGui::PushID(preset.path.empty() ? preset.name.c_str() : preset.path.c_str());
            if (UiSelectable(preset.name.c_str())) chosen = static_cast<int>(k);
            ImGui::PopID();
        }
    }
    if (chosen >= 0) {
        // The transitions may have changed since the popup opened, so the target is tested again
        // before it is used.
        if (TransitionExists(picker.target)) {
            mix_->ApplyTransitionPreset(picker.target, picker.presets[static_cast<std::size_t>(chosen)]);
            Rebuild();
        }
        // If the click has not closed the popup, the cleared target makes the next frame close it.
        picker.target = -1;
    }
    ImGui::EndPopup();
}

void TransitionPresetPopups::RenderSaveModal() {
    if (save.openRequest) {
        ImGui::OpenPopup(kSaveId);
        save.openRequest = false;
    }
    // The close box sets save.open to false, and a flag that is already false closes the popup.
    // After a false return EndPopup must not be called.
    if (!ImGui::BeginPopupModal(kSaveId, &save.open, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const float wrap = ScaleUi(340.0f);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    UiText(Tr("preset.save.prompt"));
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    if (save.focusName) {
        // Focus goes to the next item, so this must stand right before the name field. Done every
        // frame, it would keep the keyboard from the buttons.
        ImGui::SetKeyboardFocusHere();
        save.focusName = false;
    }
    const bool entered =
        ImGui::InputText("##presetName", save.name.data(), save.name.size(), ImGuiInputTextFlags_EnterReturnsTrue);
    // Asks about the last item, so it has to follow the name field directly. The error was about
    // the old name and goes with the first edit.
    if (ImGui::IsItemEdited()) save.error.clear();
    if (!save.error.empty()) WrappedPresetError(save.error, wrap);
    ImGui::Spacing();
    // Tested again below, because Enter in the field does not pass through the disabled button.
    const bool empty = save.name[0] == '\0';
    const ImVec2 buttonSize(ScaleUi(110.0f), 0.0f);
    ImGui::BeginDisabled(empty);
    const bool ok = UiButton(Tr("common.ok"), buttonSize);
    ImGui::EndDisabled();
    ImGui::SameLine();
    const bool cancel = UiButton(Tr("common.cancel"), buttonSize);
    // Escape also while the name field has the keyboard.
    const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    // Cancelling is tested first, so Escape wins over Enter in the same frame and nothing is
    // saved. Only the key marks Escape as consumed, not the Cancel button.
    if (cancel || escape) {
        escapeConsumed_ = escape;
        save.target = -1;
        save.open = false;
        ImGui::CloseCurrentPopup();
    } else if ((entered || ok) && !empty && ConfirmSave()) {
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Leaves openRequest alone, so a request raised in the meantime still opens the manager. Calling
// it twice does no harm.
void TransitionPresetPopups::CloseManager() {
    manager.open = false;
    manager.presets.clear();
    manager.renameIndex = -1;
    manager.error.clear();
}

void TransitionPresetPopups::RenderManager() {
    if (manager.openRequest) {
        ImGui::OpenPopup(kManagerId);
        // The files are read once per opening; RenameRow and DeleteRow then keep this list in step
        // by editing its rows.
        manager.presets = TransitionPresetIO::LoadAll();
        manager.renameIndex = -1;
        manager.open = true;
        manager.openRequest = false;
        manager.error.clear();
    }
    if (!manager.open) return;
    PlaceNextDialog(ImVec2(440.0f, 460.0f), ImVec2(340.0f, 280.0f), 0.92f, 0.88f, ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal(kManagerId, &manager.open, ImGuiWindowFlags_NoSavedSettings)) {
        // Closed by its close box, or by another root popup opening over it.
        CloseManager();
        return;
    }
    UiText(Tr("preset.manager.title"));
    UiSeparator();
    const ImGuiStyle& style = ImGui::GetStyle();
    // Height kept free under the scrolling list for the separator and the Close button.
    const float reserved = ImGui::GetFrameHeightWithSpacing() + style.ItemSpacing.y + ScaleUi(8.0f);
    if (BeginChildFillingHeight("##presetManagerBody", reserved)) {
        if (!manager.error.empty()) {
            UiTextColored(PresetErrorColour(), manager.error);
            ImGui::Spacing();
        }
        if (manager.presets.empty()) UiText(Tr("ctx.transition.no_presets"));
        for (std::size_t k = 0; k < manager.presets.size(); ++k) {
            const TransitionPreset& preset = manager.presets[k];
            ImGui::PushID(preset.path.empty() ? preset.name.c_str() : preset.path.c_str());
            bool removed = false;
            if (static_cast<int>(k) == manager.renameIndex) {
                ImGui::SetNextItemWidth(ScaleUi(220.0f));
                const bool entered = ImGui::InputText("##rename", manager.rename.data(), manager.rename.size(),
                                                      ImGuiInputTextFlags_EnterReturnsTrue);
                ImGui::SameLine();
                const bool ok = UiButton(Tr("common.ok"));
                ImGui::SameLine();
                const bool cancel = UiButton(Tr("common.cancel"));
                if (entered || ok) {
                    // Renaming changes fields but not the number of rows, so the loop may go on.
                    RenameRow(k, PresetNameOf(manager.rename));
                } else if (cancel) {
                    manager.renameIndex = -1;
                }
            } else {
                UiText(preset.name);
                ImGui::SameLine(ScaleUi(260.0f));
                if (PresetRowButton(Tr("preset.manager.rename"))) {
                    CopyPresetName(manager.rename, preset.name);
                    manager.renameIndex = static_cast<int>(k);
                    manager.error.clear();
                }
                ImGui::SameLine();
                // After a successful delete the preset reference no longer stands for this row and
                // must not be read again.
                if (PresetRowButton(Tr("preset.manager.delete"))) removed = DeleteRow(k);
            }
            ImGui::PopID();
            // The list changed under the loop: the rest is drawn next frame.
            if (removed) break;
        }
    }
    ImGui::EndChild();
    UiSeparator();
    if (UiButton(Tr("common.close"), ImVec2(ScaleUi(110.0f), 0.0f))) manager.open = false;
    // CloseCurrentPopup acts on the popup being drawn, so it has to come before EndPopup; the
    // manager's state is cleared after it.
    if (!manager.open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    if (!manager.open) CloseManager();
}

// The workspace callbacks hold a plain pointer without the flag, so popups must outlive their last
// call. Each call adds two more listeners to the model, so wire a model once.
void WireTransitionPresets(TransitionPresetPopups& popups, ImGuiWorkspace* workspace, MixModel& mix) {
    TransitionPresetPopups* p = &popups;
    if (workspace != nullptr) {
        workspace->onTransitionHeaderDoubleClick = [p](int transition, ImVec2 pos) {
            p->OpenPresetMenu(transition, pos);
        };
        workspace->onListTransitionPresets = [p] { return p->ListPresetNames(); };
        workspace->onApplyTransitionPreset = [p](int transition, int preset) { p->ApplyPreset(transition, preset); };
        workspace->onSaveTransitionPreset = [p](int transition) { p->OpenSavePreset(transition); };
    }
    // Listeners are never removed: they outlive the popups and test the shared flag.
    mix.trackRemapListeners.push_back([alive = popups.AliveFlag(), p](const std::map<std::int32_t, std::int32_t>&) {
        if (*alive) p->ForgetMenuList();
    });
    mix.trackRemapListeners.push_back([alive = popups.AliveFlag(), p](const std::map<std::int32_t, std::int32_t>&) {
        if (*alive) p->ForgetTargets();
    });
}

}  // namespace qrtn
