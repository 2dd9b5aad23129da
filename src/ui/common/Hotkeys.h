#pragma once
// The hotkey map: 40 named actions, each with at most two key chords, stored in the settings
// section "Hotkeys", and the per-frame dispatch of the chords pressed to the handlers the
// shell registers. Process-wide, interface thread only, no lock.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Settings.h"

namespace qrtn::hotkeys {

// Ids outside 0..42 may be formed with static_cast; every function treats them as no action.
enum class Action : int {
    None = 0,
    PlayPause = 1,
    SeekToStart,
    Stop,
    Undo,
    Redo,
    SplitAtCursor,
    SplitAtPlayhead,
    Group,
    Ungroup,
    Delete,
    Copy,
    Paste,
    Duplicate,
    SelectAll,
    MuteDeck,
    SoloDeck,
    ZoomIn,
    ZoomOut,
    ZoomFit,
    Library,
    Audition,
    AuditionPair,
    New,
    Open,
    Save,
    SaveAs,
    Import,
    Export,
    Help,
    AuditionLockChain = 30,
    Reserved31 = 31,  // no name, no chord, no handler, never dispatched
    Reserved32 = 32,
    WorkspaceLockAtCursor = 33,
    InsertAutoVolume,
    InsertAutoBass,
    InsertAutoMid,
    InsertAutoTreble,
    DeleteNearestCue,
    BeatGridPanLeft,
    BeatGridPanRight,
    GoToMix = 41,
    CycleModes = 42,
};
inline constexpr int kActionCount = 43;  // including None

// Context bits of the dispatch mask and of ActionScope.
inline constexpr int kScopeGlobal = 1;
inline constexpr int kScopeWorkspace = 2;  // the mix timeline has the keyboard
inline constexpr int kScopeBeatGrid = 4;   // the beat-grid editor shows a track
inline constexpr int kScopeAudition = 8;   // the audition panel is active

// A key chord. key is a GLFW key code (ui/common/Keys.h); 0 = unbound.
struct Binding {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    int key = 0;
    bool operator==(const Binding&) const = default;
    bool Bound() const { return key != 0; }
};

// ---- The action table ----
// The settings name ("PlayPause"); "" for 0, 31, 32 and outside 1..42.
std::string_view ActionName(Action action);
// 0 transport, 1 editing, 2 selection, 3 view_zoom, 4 file, 5 decks, 6 modes, 7 workspace,
// 8 beatgrid (6 for the reserved 31 and 32); 0 for 0 and outside 1..42.
int ActionCategory(Action action);
// "settings.keys.cat.<name>" for 0..8, "" otherwise.
std::string_view CategoryLabelKey(int category);
// 8 for 30-32, 2 for 33, 4 for 38-40, 1 for the rest of 1..42, 0 outside.
int ActionScope(Action action);
// The keys tab's labels: "settings.keys.action.<name>" ("" for 0, 31, 32 and outside), and
// the context of a scope: bit 2 "settings.keys.ctx.workspace", else bit 4 "...beatgrid", else
// bit 8 "...audition", else "...global".
std::string ActionLabelKey(Action action);
std::string_view ScopeLabelKey(int scope);

// ---- Chords as text ----
// "" for an unbound chord; else "Ctrl+", "Alt+", "Shift+" (in that order) and the key's name,
// "?" for a code the name table does not hold.
std::string FormatBinding(const Binding& binding);
// The stored form, case-sensitive and untrimmed: modifiers and exactly one key joined by "+".
// False (binding untouched) for anything else.
bool ParseBinding(std::string_view text, Binding& binding);
// The key of a name of the 111-name table, or of "Num-", "Num*", "Num/", "Num=", "Num."; 0
// for any other text (and for "AppBack" and "AppForward", which no key of this build has).
int KeyFromName(std::string_view name);
// The keys of that table that this build has, in table order (keyboard keys only: no
// modifier, mouse or pad key).
std::span<const int> NamedKeys();

// ---- The chords ----
// Primary := defaults; secondary := unbound except Redo := Ctrl+Y.
void ResetDefaults();
// The section "Hotkeys" over the defaults; a bad value keeps its default. Migrates settings
// written before schema 2 (Tab for Audition, Shift+Tab for AuditionPair).
void Load();
// Every chord to the section "Hotkeys" in one rewrite of the settings file.
void Save();
// The writes Save makes, appended for a caller that stores more keys in the same rewrite.
void AppendSaveWrites(std::vector<Settings::SettingsWrite>& writes);
// Ids outside 1..42 (and 31, 32) are ignored by the setters and unbound for the getters.
Binding GetPrimaryBinding(Action action);
Binding GetSecondaryBinding(Action action);
void SetPrimaryBinding(Action action, const Binding& binding);
void SetSecondaryBinding(Action action, const Binding& binding);
Binding GetDefaultBinding(Action action);
Binding GetDefaultSecondaryBinding(Action action);

// ---- Handlers and dispatch ----
// Stores the handler for the action (replacing the one before); for other ids it is dropped.
void SetHandler(Action action, std::function<void()> handler);
// A handler that writes "Hotkey '<settingsName>' pressed — controller not ported yet." once
// per process, whichever stub is pressed first.
void RegisterStubHotkey(Action action, std::string settingsName);

// The chord's key went down this frame (no repeat) with exactly its Ctrl, Shift and Alt held.
bool IsBindingPressed(const Binding& binding);
// No modifier held and M, A, P, L or Tab went down this frame.
bool IsModeKeyPressed();
// The INFO line "Hotkeys: mode key suppressed — " + reason.
void LogModeKeySuppressed(std::string_view reason);
// Runs the handlers of the chords pressed this frame: first the context actions whose scope is
// in the mask (a chord they take is used up), then, when the mask holds the global bit, every
// global action pressed. Nothing while a text field has the keyboard. Mask 0 counts as global.
void Dispatch(int contextMask);

// ---- Fixed gestures the keys tab lists read-only ----
struct GestureRow {
    int category;
    const char* comboKey;  // "settings.keys.ref.<name>.combo"
    const char* descKey;   // "settings.keys.ref.<name>.desc"
};
inline constexpr int GestureReferenceCount = 48;
std::span<const GestureRow> ReferenceRows();

namespace detail {
// Lets a test see the once-per-process stub line again.
void ResetStubLineForTest();
}  // namespace detail

}  // namespace qrtn::hotkeys
