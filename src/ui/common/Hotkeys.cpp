/*
 * Keeps up to two key chords and a handler for each action, stores the chords as text in the
 * settings, and runs handlers when their chords are pressed. All state but one log flag lives in a
 * single Map behind TheMap, indexed by action number, with names and defaults taken from kActions.
 * Load lays the stored chords over the defaults, and Save writes them back through
 * AppendSaveWrites. Dispatch, meant to be called once per frame, tries the actions of the active
 * contexts first and then the global ones, skipping chords a context has already used. Handlers
 * are registered separately and are not touched by loading or resetting chords.
 */
#include "ui/common/Hotkeys.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <array>
#include <atomic>
#include <vector>

#include "core/Log.h"
#include "core/Settings.h"
#include "ui/common/Keys.h"

namespace qrtn::hotkeys {
namespace {

constexpr std::string_view kSection = "Hotkeys";
// Stored for a chord the user has cleared, since an empty value would bring the default back.
constexpr std::string_view kUnbound = "<unbound>";
constexpr std::string_view kSchemaKey = "SchemaVer";
constexpr std::string_view kSchemaVersion = "2";

constexpr int Index(Action id) { return static_cast<int>(id); }
constexpr Action Id(int index) { return static_cast<Action>(index); }

// A row's position in kActions is its action number.
struct ActionRow {
    const char* name;   // settings name
    const char* label;  // keys tab label, after "settings.keys.action."
    // Index into kCategoryKeys.
    int category;
    Binding primary;
};

// These fill Binding in the order ctrl, shift, alt, key.
constexpr Binding K(int key) { return Binding{false, false, false, key}; }
constexpr Binding Ctrl(int key) { return Binding{true, false, false, key}; }
constexpr Binding Shift(int key) { return Binding{false, true, false, key}; }
constexpr Binding Alt(int key) { return Binding{false, false, true, key}; }
constexpr Binding CtrlShift(int key) { return Binding{true, true, false, key}; }

// Indexed by the Action value, so rows cannot be reordered and the reserved ones must keep their
// places. The names are the settings keys; renaming one loses the chords users stored under it. A
// default may appear twice where scopes differ: Del belongs to both Delete and DeleteNearestCue.
constexpr std::array<ActionRow, kActionCount> kActions = {{
    {"", "", 0, {}},
    {"PlayPause", "play_pause", 0, K(GLFW_KEY_SPACE)},
    {"SeekToStart", "seek_to_start", 0, K(GLFW_KEY_HOME)},
    {"Stop", "stop", 0, {}},
    {"Undo", "undo", 1, Ctrl(GLFW_KEY_Z)},
    {"Redo", "redo", 1, CtrlShift(GLFW_KEY_Z)},
    {"SplitAtCursor", "split_at_cursor", 1, K(GLFW_KEY_S)},
    {"SplitAtPlayhead", "split_at_playhead", 1, Shift(GLFW_KEY_S)},
    {"Group", "group_selected", 1, K(GLFW_KEY_G)},
    {"Ungroup", "ungroup_selected", 1, Shift(GLFW_KEY_G)},
    {"Delete", "delete_selected", 1, K(GLFW_KEY_DELETE)},
    {"Copy", "copy", 1, Ctrl(GLFW_KEY_C)},
    {"Paste", "paste", 1, Ctrl(GLFW_KEY_V)},
    {"Duplicate", "duplicate", 1, Ctrl(GLFW_KEY_D)},
    {"SelectAll", "select_all", 2, Ctrl(GLFW_KEY_A)},
    {"MuteDeck", "mute_deck", 5, Alt(GLFW_KEY_M)},
    {"SoloDeck", "solo_deck", 5, Alt(GLFW_KEY_S)},
    {"ZoomIn", "zoom_in", 3, {}},
    {"ZoomOut", "zoom_out", 3, {}},
    {"ZoomFit", "zoom_to_fit", 3, Ctrl(GLFW_KEY_0)},
    {"Library", "library_mode", 6, K(GLFW_KEY_L)},
    {"Audition", "audition_mode", 6, K(GLFW_KEY_A)},
    {"AuditionPair", "audition_pair_mode", 6, K(GLFW_KEY_P)},
    {"New", "new_project", 4, Ctrl(GLFW_KEY_N)},
    {"Open", "open_project", 4, Ctrl(GLFW_KEY_O)},
    {"Save", "save_project", 4, Ctrl(GLFW_KEY_S)},
    {"SaveAs", "save_project_as", 4, CtrlShift(GLFW_KEY_S)},
    {"Import", "import_tracks", 4, Ctrl(GLFW_KEY_I)},
    {"Export", "export", 4, Ctrl(GLFW_KEY_E)},
    {"Help", "help", 4, K(GLFW_KEY_F1)},
    {"AuditionLockChain", "audition_lock_chain", 6, Ctrl(GLFW_KEY_L)},
    // Reserved: of the modes category and the audition context, without name or chord.
    {"", "", 6, {}},
    {"", "", 6, {}},
    {"WorkspaceLockAtCursor", "workspace_lock_at_cursor", 7, Ctrl(GLFW_KEY_L)},
    {"InsertAutoVolume", "insert_auto_volume", 7, K(GLFW_KEY_V)},
    {"InsertAutoBass", "insert_auto_bass", 7, K(GLFW_KEY_B)},
    {"InsertAutoMid", "insert_auto_mid", 7, K(GLFW_KEY_M)},
    {"InsertAutoTreble", "insert_auto_treble", 7, K(GLFW_KEY_T)},
    {"DeleteNearestCue", "bg_delete_nearest_cue", 8, K(GLFW_KEY_DELETE)},
    {"BeatGridPanLeft", "bg_pan_left", 8, Ctrl(GLFW_KEY_LEFT)},
    {"BeatGridPanRight", "bg_pan_right", 8, Ctrl(GLFW_KEY_RIGHT)},
    {"GoToMix", "go_to_mix", 6, K(GLFW_KEY_M)},
    {"CycleModes", "cycle_modes", 6, K(GLFW_KEY_TAB)},
}};

constexpr Binding kRedoSecondDefault = Ctrl(GLFW_KEY_Y);

// The 111 names, each standing for the key of the same meaning.
struct KeyName {
    // 0 when GLFW has no such key.
    int key;
    const char* name;
};
// These names are written to the settings file, so changing one makes stored chords unreadable.
// None may contain a plus sign, because ParseBinding splits there; the keypad plus is therefore
// NumAdd.
constexpr KeyName kKeyNames[] = {
    {GLFW_KEY_TAB, "Tab"}, {GLFW_KEY_LEFT, "Left"}, {GLFW_KEY_RIGHT, "Right"}, {GLFW_KEY_UP, "Up"},
    {GLFW_KEY_DOWN, "Down"}, {GLFW_KEY_PAGE_UP, "PageUp"}, {GLFW_KEY_PAGE_DOWN, "PageDown"},
    {GLFW_KEY_HOME, "Home"}, {GLFW_KEY_END, "End"}, {GLFW_KEY_INSERT, "Insert"}, {GLFW_KEY_DELETE, "Del"},
    {GLFW_KEY_BACKSPACE, "Back"}, {GLFW_KEY_SPACE, "Space"}, {GLFW_KEY_ENTER, "Enter"}, {GLFW_KEY_ESCAPE, "Esc"},
    {GLFW_KEY_APOSTROPHE, "'"}, {GLFW_KEY_COMMA, ","}, {GLFW_KEY_MINUS, "-"}, {GLFW_KEY_PERIOD, "."},
    {GLFW_KEY_SLASH, "/"}, {GLFW_KEY_SEMICOLON, ";"}, {GLFW_KEY_EQUAL, "="}, {GLFW_KEY_LEFT_BRACKET, "["},
    {GLFW_KEY_BACKSLASH, "\\"}, {GLFW_KEY_RIGHT_BRACKET, "]"}, {GLFW_KEY_GRAVE_ACCENT, "`"},
    {GLFW_KEY_CAPS_LOCK, "CapsLock"}, {GLFW_KEY_SCROLL_LOCK, "ScrollLock"}, {GLFW_KEY_NUM_LOCK, "NumLock"},
    {GLFW_KEY_PRINT_SCREEN, "PrintScreen"}, {GLFW_KEY_PAUSE, "Pause"},
    {GLFW_KEY_KP_0, "Num0"}, {GLFW_KEY_KP_1, "Num1"}, {GLFW_KEY_KP_2, "Num2"}, {GLFW_KEY_KP_3, "Num3"},
    {GLFW_KEY_KP_4, "Num4"}, {GLFW_KEY_KP_5, "Num5"}, {GLFW_KEY_KP_6, "Num6"}, {GLFW_KEY_KP_7, "Num7"},
    {GLFW_KEY_KP_8, "Num8"}, {GLFW_KEY_KP_9, "Num9"}, {GLFW_KEY_KP_DECIMAL, "NumDot"},
    {GLFW_KEY_KP_DIVIDE, "NumDiv"}, {GLFW_KEY_KP_MULTIPLY, "NumMul"}, {GLFW_KEY_KP_SUBTRACT, "NumSub"},
    {GLFW_KEY_KP_ADD, "NumAdd"}, {GLFW_KEY_KP_ENTER, "NumEnter"}, {GLFW_KEY_KP_EQUAL, "NumEq"},
    // No key of the window system stands for these two.
    {0, "AppBack"}, {0, "AppForward"}, {GLFW_KEY_MENU, "Menu"},
    {GLFW_KEY_F1, "F1"}, {GLFW_KEY_F2, "F2"}, {GLFW_KEY_F3, "F3"}, {GLFW_KEY_F4, "F4"}, {GLFW_KEY_F5, "F5"},
    {GLFW_KEY_F6, "F6"}, {GLFW_KEY_F7, "F7"}, {GLFW_KEY_F8, "F8"}, {GLFW_KEY_F9, "F9"}, {GLFW_KEY_F10, "F10"},
    {GLFW_KEY_F11, "F11"}, {GLFW_KEY_F12, "F12"}, {GLFW_KEY_F13, "F13"}, {GLFW_KEY_F14, "F14"},
    {GLFW_KEY_F15, "F15"}, {GLFW_KEY_F16, "F16"}, {GLFW_KEY_F17, "F17"}, {GLFW_KEY_F18, "F18"},
    {GLFW_KEY_F19, "F19"}, {GLFW_KEY_F20, "F20"}, {GLFW_KEY_F21, "F21"}, {GLFW_KEY_F22, "F22"},
    {GLFW_KEY_F23, "F23"}, {GLFW_KEY_F24, "F24"},
    {GLFW_KEY_A, "A"}, {GLFW_KEY_B, "B"}, {GLFW_KEY_C, "C"}, {GLFW_KEY_D, "D"}, {GLFW_KEY_E, "E"},
    {GLFW_KEY_F, "F"}, {GLFW_KEY_G, "G"}, {GLFW_KEY_H, "H"}, {GLFW_KEY_I, "I"}, {GLFW_KEY_J, "J"},
    {GLFW_KEY_K, "K"}, {GLFW_KEY_L, "L"}, {GLFW_KEY_M, "M"}, {GLFW_KEY_N, "N"}, {GLFW_KEY_O, "O"},
    {GLFW_KEY_P, "P"}, {GLFW_KEY_Q, "Q"}, {GLFW_KEY_R, "R"}, {GLFW_KEY_S, "S"}, {GLFW_KEY_T, "T"},
    {GLFW_KEY_U, "U"}, {GLFW_KEY_V, "V"}, {GLFW_KEY_W, "W"}, {GLFW_KEY_X, "X"}, {GLFW_KEY_Y, "Y"},
    {GLFW_KEY_Z, "Z"},
    {GLFW_KEY_0, "0"}, {GLFW_KEY_1, "1"}, {GLFW_KEY_2, "2"}, {GLFW_KEY_3, "3"}, {GLFW_KEY_4, "4"},
    {GLFW_KEY_5, "5"}, {GLFW_KEY_6, "6"}, {GLFW_KEY_7, "7"}, {GLFW_KEY_8, "8"}, {GLFW_KEY_9, "9"},
};
static_assert(std::size(kKeyNames) == 111);

// The macro joins string literals: "tp_bpm_apply" becomes the text keys
// "settings.keys.ref.tp_bpm_apply.combo" and "settings.keys.ref.tp_bpm_apply.desc". The rows are
// reference text only; Dispatch does not read them.
constexpr GestureRow kGestureRows[] = {
#define QRTN_GESTURE(category, name) {category, "settings.keys.ref." name ".combo", "settings.keys.ref." name ".desc"}
    QRTN_GESTURE(0, "tp_bpm_apply"), QRTN_GESTURE(0, "tp_bpm_cancel"), QRTN_GESTURE(0, "tp_wheel_playhead"),
    QRTN_GESTURE(0, "tp_seek_bars"), QRTN_GESTURE(0, "tp_wheel_bpm"),
    QRTN_GESTURE(1, "ed_deselect"), QRTN_GESTURE(1, "ed_cancel_drag"), QRTN_GESTURE(1, "ed_pull_together"),
    QRTN_GESTURE(1, "ed_delete"),
    QRTN_GESTURE(2, "sel_toggle"), QRTN_GESTURE(2, "sel_range"), QRTN_GESTURE(2, "sel_nodes_marquee"),
    QRTN_GESTURE(2, "sel_frag_marquee"), QRTN_GESTURE(2, "sel_add_release"),
    QRTN_GESTURE(3, "vz_wheel_zoom"), QRTN_GESTURE(3, "vz_ctrl_zoom"), QRTN_GESTURE(3, "vz_hwheel"),
    QRTN_GESTURE(3, "vz_pan"), QRTN_GESTURE(3, "vz_wheel_target"),
    QRTN_GESTURE(4, "fl_close_app"), QRTN_GESTURE(4, "fl_drop_files"),
    QRTN_GESTURE(5, "dk_alt_wheel"),
    QRTN_GESTURE(6, "md_aud_esc"), QRTN_GESTURE(6, "md_aud_enter"), QRTN_GESTURE(6, "md_arm_pair"),
    QRTN_GESTURE(6, "md_lib_nav"), QRTN_GESTURE(6, "md_pl_filter"),
    QRTN_GESTURE(7, "ws_node_delete"), QRTN_GESTURE(7, "ws_node_reset"), QRTN_GESTURE(7, "ws_node_free"),
    QRTN_GESTURE(7, "ws_insert_node"), QRTN_GESTURE(7, "ws_trim_body"), QRTN_GESTURE(7, "ws_drag_cc"),
    QRTN_GESTURE(7, "ws_open_grid"), QRTN_GESTURE(7, "ws_eat"),
    QRTN_GESTURE(8, "bg_memcue"), QRTN_GESTURE(8, "bg_hotcue"), QRTN_GESTURE(8, "bg_shift_1ms"),
    QRTN_GESTURE(8, "bg_shift_10ms"), QRTN_GESTURE(8, "bg_bpm_apply"), QRTN_GESTURE(8, "bg_bpm_cancel"),
    QRTN_GESTURE(8, "bg_wheel_zoom"), QRTN_GESTURE(8, "bg_alt_wheel"), QRTN_GESTURE(8, "bg_pan"),
    QRTN_GESTURE(8, "bg_drag_cue"), QRTN_GESTURE(8, "bg_drag_boundary"), QRTN_GESTURE(8, "bg_gain_drag"),
    QRTN_GESTURE(8, "bg_gain_reset"),
#undef QRTN_GESTURE
};
static_assert(std::size(kGestureRows) == GestureReferenceCount);

// The position is the category number used in kActions, so the order is fixed.
constexpr std::string_view kCategoryKeys[] = {
    "settings.keys.cat.transport", "settings.keys.cat.editing", "settings.keys.cat.selection",
    "settings.keys.cat.view_zoom", "settings.keys.cat.file",    "settings.keys.cat.decks",
    "settings.keys.cat.modes",     "settings.keys.cat.workspace", "settings.keys.cat.beatgrid"};

// The global pass's order; the context actions are the others (30, 33, 38-40).
constexpr int kGlobalOrder[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                                19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 34, 35, 36, 37, 41, 42};
// Earlier entries win a shared chord: 30 and 33 both default to Ctrl+L, and with both scopes
// active only 30 runs. The length also sizes the used list in Dispatch. The reserved 31 and 32 are
// in neither list.
constexpr int kContextOrder[] = {30, 33, 38, 39, 40};

struct Map {
    std::array<Binding, kActionCount> primary{};
    std::array<Binding, kActionCount> secondary{};
    std::array<std::function<void()>, kActionCount> handlers{};
};

// Built with the defaults on first use, so chords can be read and handlers set before Load has
// run.
Map& TheMap() {
    static Map map = [] {
        Map m;
        for (int a = 1; a < kActionCount; ++a) m.primary[a] = kActions[a].primary;
        m.secondary[Index(Action::Redo)] = kRedoSecondDefault;
        return m;
    }();
    return map;
}

// One flag for all stub actions together, not one for each.
std::atomic<bool> g_stubLineWritten{false};

// An action that has a name, chords and a handler.
bool IsNamedAction(Action id) {
    // The range is tested before the table is read, so any number cast to Action is accepted. The
    // reserved rows 31 and 32 fail on their empty name.
    const int action = Index(id);
    return action >= 1 && action < kActionCount && kActions[action].name[0] != '\0';
}

// One stored chord over the current one: "<unbound>" unbinds, a good chord replaces, anything
// else keeps what is there.
void ReadStoredChord(std::string_view key, Binding& chord) {
    const std::string value = Settings::GetString(kSection, key);
    // Keeps the current chord, which during Load is the default.
    if (value.empty()) return;
    if (value == kUnbound) {
        chord = Binding{};
        return;
    }
    Binding parsed;
    if (ParseBinding(value, parsed)) chord = parsed;
}

// FormatBinding gives an empty text for an unbound chord, which ReadStoredChord would skip; the
// marker makes the unbinding last.
std::string StoredText(const Binding& chord) {
    return chord.Bound() ? FormatBinding(chord) : std::string(kUnbound);
}

}  // namespace

std::string_view ActionName(Action id) { return IsNamedAction(id) ? kActions[Index(id)].name : ""; }

// Unlike ActionName, this also answers for the reserved rows.
int ActionCategory(Action id) {
    const int action = Index(id);
    return action >= 1 && action < kActionCount ? kActions[action].category : 0;
}

std::string_view CategoryLabelKey(int category) {
    return category >= 0 && category < static_cast<int>(std::size(kCategoryKeys)) ? kCategoryKeys[category] : "";
}

// Gives the scope bit that Dispatch tests against its mask, or 0 for a number that is no action.
// The ranges must agree with kContextOrder and kGlobalOrder: an action moved to another scope has
// to move between those lists too.
int ActionScope(Action id) {
    const int action = Index(id);
    if (action >= 30 && action <= 32) return kScopeAudition;
    if (action == 33) return kScopeWorkspace;
    if (action >= 38 && action <= 40) return kScopeBeatGrid;
    return action >= 1 && action <= 42 ? kScopeGlobal : 0;
}

std::string ActionLabelKey(Action id) {
    if (!IsNamedAction(id)) return {};
    // Uses the label, not the settings name: BeatGridPanLeft gives
    // "settings.keys.action.bg_pan_left".
    return std::string("settings.keys.action.") + kActions[Index(id)].label;
}

// When several bits are set, workspace goes before beat grid and beat grid before audition;
// anything else, 0 included, reads as global.
std::string_view ScopeLabelKey(int scope) {
    if (scope & kScopeWorkspace) return "settings.keys.ctx.workspace";
    if (scope & kScopeBeatGrid) return "settings.keys.ctx.beatgrid";
    if (scope & kScopeAudition) return "settings.keys.ctx.audition";
    return "settings.keys.ctx.global";
}

// Modifiers come out in the fixed order Ctrl, Alt, Shift, so a chord has one text only, such as
// "Ctrl+Shift+Z". ParseBinding takes them in any order.
std::string FormatBinding(const Binding& binding) {
    if (!binding.Bound()) return {};
    std::string text;
    if (binding.ctrl) text += "Ctrl+";
    if (binding.alt) text += "Alt+";
    if (binding.shift) text += "Shift+";
    for (const KeyName& k : kKeyNames) {
        if (k.key == binding.key) return text + k.name;
    }
    // ParseBinding refuses "?", so only the keys NamedKeys lists survive a save and a load.
    return text + "?";
}

// Exact match, case included. 0 means unknown, and is also the answer for AppBack and AppForward,
// so no chord can be made with those two.
int KeyFromName(std::string_view name) {
    for (const KeyName& k : kKeyNames)
        if (name == k.name) return k.key;
    // Other spellings understood on reading only; FormatBinding writes NumSub, NumMul and so on.
    if (name == "Num-") return GLFW_KEY_KP_SUBTRACT;
    if (name == "Num*") return GLFW_KEY_KP_MULTIPLY;
    if (name == "Num/") return GLFW_KEY_KP_DIVIDE;
    if (name == "Num=") return GLFW_KEY_KP_EQUAL;
    if (name == "Num.") return GLFW_KEY_KP_DECIMAL;
    return 0;
}

std::span<const int> NamedKeys() {
    // Static, so the returned span stays valid for the whole run. It holds 109 keys: the 111 names
    // less the two without a key.
    static const std::vector<int> keys = [] {
        std::vector<int> list;
        for (const KeyName& k : kKeyNames)
            if (k.key != 0) list.push_back(k.key);
        return list;
    }();
    return keys;
}

// Cuts the text at each plus: "Ctrl+Shift+Z" sets ctrl, then shift, then takes Z as the key.
// Exactly one key is required, so "Ctrl" and "A+B" fail, as do "Ctrl+Ctrl+A" and "Ctrl++A". The
// caller's binding is written only on success.
bool ParseBinding(std::string_view text, Binding& binding) {
    if (text.empty() || text.back() == '+') return false;
    Binding chord;
    bool haveKey = false;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t plus = text.find('+', start);
        const std::string_view piece = text.substr(start, plus == std::string_view::npos ? text.npos : plus - start);
        if (piece.empty()) return false;
        bool* modifier = piece == "Ctrl" ? &chord.ctrl : piece == "Shift" ? &chord.shift : piece == "Alt" ? &chord.alt : nullptr;
        if (modifier != nullptr) {
            // A modifier given twice spoils the whole text.
            if (*modifier) return false;
            *modifier = true;
        } else {
            if (haveKey) return false;
            chord.key = KeyFromName(piece);
            if (chord.key == 0) return false;
            haveKey = true;
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (!haveKey) return false;
    binding = chord;
    return true;
}

// Puts back both chords of every action but leaves the handlers, so it can run while the program
// is in use.
void ResetDefaults() {
    Map& m = TheMap();
    for (int a = 0; a < kActionCount; ++a) {
        m.primary[a] = GetDefaultBinding(Id(a));
        m.secondary[a] = GetDefaultSecondaryBinding(Id(a));
    }
}

void Load() {
    // Needed first: an action without a readable stored chord would otherwise keep whatever an
    // earlier edit left in the map.
    ResetDefaults();
    Map& m = TheMap();
    for (int a = 1; a < kActionCount; ++a) {
        if (!IsNamedAction(Id(a))) continue;
        const std::string name(kActions[a].name);
        ReadStoredChord(name, m.primary[a]);
        // The second chord is stored under the name with a 2 added, as in "Redo2".
        ReadStoredChord(name + "2", m.secondary[a]);
    }
    // Only the presence of the key counts, not its value, so the change below is made at most once
    // for a settings file that can be written.
    if (!Settings::GetString(kSection, kSchemaKey).empty()) return;
    // Before schema 2 Tab and Shift+Tab were the audition keys; they now cycle the modes.
    bool setBack = false;
    Binding& audition = m.primary[Index(Action::Audition)];
    // Only an exact Tab is set back to the default A; a user who had picked another key keeps it.
    // The pair key below works the same way, from Shift+Tab to P.
    if (audition == K(GLFW_KEY_TAB)) {
        audition = GetDefaultBinding(Action::Audition);
        setBack = true;
    }
    Binding& pair = m.primary[Index(Action::AuditionPair)];
    if (pair == Shift(GLFW_KEY_TAB)) {
        pair = GetDefaultBinding(Action::AuditionPair);
        setBack = true;
    }
    Settings::SetString(kSection, kSchemaKey, kSchemaVersion);
    if (setBack) Save();
}

// Collects everything and hands it over in one call. If writing fails the chords stay as they are
// in memory and only a warning is logged.
void Save() {
    std::vector<Settings::SettingsWrite> writes;
    AppendSaveWrites(writes);
    if (!Settings::SetStrings(writes)) Log(kLogWarn, "Hotkeys: the settings file could not be written");
}

// Adds to the list without clearing it, so a caller can put the hotkeys in one batch with its own
// settings.
void AppendSaveWrites(std::vector<Settings::SettingsWrite>& writes) {
    const Map& m = TheMap();
    writes.reserve(writes.size() + 2 * kActionCount);
    for (int a = 1; a < kActionCount; ++a) {
        if (!IsNamedAction(Id(a))) continue;
        const std::string name(kActions[a].name);
        // First chords are written even when they equal the default, so a later change to a
        // default in kActions does not reach users who have saved.
        writes.push_back({std::string(kSection), name, StoredText(m.primary[a])});
        const Binding& second = m.secondary[a];
        if (second.Bound()) {
            writes.push_back({std::string(kSection), name + "2", FormatBinding(second)});
        } else {
            // An unbound second chord is written only where leaving the key out would bring
            // back a stored or default chord.
            const bool hasDefault = GetDefaultSecondaryBinding(Id(a)).Bound();
            // Only Redo has a second default, so the last field is false for it and true for every
            // other action.
            writes.push_back({std::string(kSection), name + "2", std::string(kUnbound), !hasDefault});
        }
    }
}

Binding GetPrimaryBinding(Action id) { return IsNamedAction(id) ? TheMap().primary[Index(id)] : Binding{}; }
Binding GetSecondaryBinding(Action id) { return IsNamedAction(id) ? TheMap().secondary[Index(id)] : Binding{}; }

// Changes the map only: the next Dispatch uses the new chord, but it is lost at exit unless Save
// is called. Other actions with the same chord are not looked for.
void SetPrimaryBinding(Action id, const Binding& binding) {
    if (IsNamedAction(id)) TheMap().primary[Index(id)] = binding;
}

void SetSecondaryBinding(Action id, const Binding& binding) {
    if (IsNamedAction(id)) TheMap().secondary[Index(id)] = binding;
}

Binding GetDefaultBinding(Action id) { return IsNamedAction(id) ? kActions[Index(id)].primary : Binding{}; }

Binding GetDefaultSecondaryBinding(Action id) { return id == Action::Redo ? kRedoSecondDefault : Binding{}; }

// Replaces any earlier handler; an empty function leaves the action without one, and Dispatch then
// does nothing for it.
void SetHandler(Action id, std::function<void()> handler) {
    if (IsNamedAction(id)) TheMap().handlers[Index(id)] = std::move(handler);
}

void RegisterStubHotkey(Action id, std::string settingsName) {
    SetHandler(id, [name = std::move(settingsName)] {
        // exchange returns the old value, so only the first press of any stub action gets past
        // this line.
        if (g_stubLineWritten.exchange(true)) return;
        Log(kLogInfo, "Hotkey '" + name + "' pressed \xE2\x80\x94 controller not ported yet.");
    });
}

// The modifiers must match exactly, not just be included: with Ctrl+Shift+Z held, Undo on Ctrl+Z
// stays quiet and Redo fires.
bool IsBindingPressed(const Binding& binding) {
    if (!binding.Bound() || ImGui::GetCurrentContext() == nullptr) return false;
    if (binding.ctrl != keys::CtrlHeld() || binding.shift != keys::ShiftHeld() || binding.alt != keys::AltHeld())
        return false;
    return keys::IsKeyPressed(binding.key);
}

bool IsModeKeyPressed() {
    if (ImGui::GetCurrentContext() == nullptr) return false;
    if (keys::CtrlHeld() || keys::ShiftHeld() || keys::AltHeld()) return false;
    // The default keys of the five mode actions, fixed here; chords the user has changed are not
    // followed. Dispatch uses the answer only to decide whether to log.
    for (const int key : {GLFW_KEY_M, GLFW_KEY_A, GLFW_KEY_P, GLFW_KEY_L, GLFW_KEY_TAB})
        if (keys::IsKeyPressed(key)) return true;
    return false;
}

void LogModeKeySuppressed(std::string_view reason) {
    Log(kLogInfo, std::string("Hotkeys: mode key suppressed \xE2\x80\x94 ") + std::string(reason));
}

void Dispatch(int contextMask) {
    if (ImGui::GetCurrentContext() == nullptr) return;
    // While a text field has the keyboard no hotkey runs at all, chords with Ctrl included.
    if (ImGui::GetIO().WantTextInput) {
        if (IsModeKeyPressed()) LogModeKeySuppressed("WantTextInput (a text field has keyboard focus)");
        return;
    }
    // A mask of 0 stands for global only.
    const int mask = contextMask == 0 ? kScopeGlobal : contextMask;
    Map& m = TheMap();
    // At most one chord per context action: a fixed list, no allocation per frame.
    std::array<Binding, std::size(kContextOrder)> used{};
    size_t usedCount = 0;
    const auto isUsed = [&](const Binding& b) {
        for (size_t i = 0; i < usedCount; ++i)
            if (used[i] == b) return true;
        return false;
    };
    const auto run = [&](int action) {
        // A copy: a handler may replace handlers.
        if (const std::function<void()> handler = m.handlers[action]) handler();
    };
    for (const int a : kContextOrder) {
        if ((ActionScope(Id(a)) & mask) == 0) continue;
        for (const Binding* chord : {&m.primary[a], &m.secondary[a]}) {
            // A copy, because the handler may rebind the action; used must record the chord that
            // was really pressed.
            const Binding b = *chord;
            if (!isUsed(b) && IsBindingPressed(b)) {
                run(a);
                // Recorded even when the action has no handler, so the chord is still kept from
                // the global pass. In the beat grid, Del runs DeleteNearestCue (38) and then no
                // longer reaches Delete (10).
                used[usedCount++] = b;
                // One chord per action is enough; this also keeps usedCount within the size of
                // used.
                break;
            }
        }
    }
    // A mask with context bits but without the global bit stops here.
    if ((mask & kScopeGlobal) == 0) return;
    for (const int a : kGlobalOrder) {
        // Either chord will do, and the action runs once even if both are pressed. Chords run here
        // are not added to used, so global actions that share one each run, in list order.
        if ((!isUsed(m.primary[a]) && IsBindingPressed(m.primary[a])) ||
            (!isUsed(m.secondary[a]) && IsBindingPressed(m.secondary[a])))
            run(a);
    }
}

std::span<const GestureRow> ReferenceRows() { return kGestureRows; }

namespace detail {
// Lets a test see the stub line written again within one process.
void ResetStubLineForTest() { g_stubLineWritten.store(false); }
}  // namespace detail

}  // namespace qrtn::hotkeys
