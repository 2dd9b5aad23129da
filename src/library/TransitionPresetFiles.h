#pragma once
// Transition presets on disk: one binary .tpr file per preset in the presets folder, with a
// CRC-32 over everything before it. Runs on the interface thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/TransitionPreset.h"

namespace qrtn {

namespace TransitionPresetIO {

// Files larger than this are refused unread; the largest preset the format can hold is under 5 MB.
inline constexpr std::size_t kMaxPresetFileBytes = 16u << 20;

// A preset name must fit a file name (255 bytes) with ".tpr" and a save's temporary
// ".tmp-XXXXXX" after it.
inline constexpr std::size_t kMaxPresetNameBytes = 240;

// "$XDG_DATA_HOME/Quarrytone/Presets", created when missing; the relative "Presets" (created
// by nobody) when there is no data folder.
std::string PresetsFolder();

// Why a name cannot name a preset file (empty, not UTF-8, a separator, a control character, a
// leading dot, longer than kMaxPresetNameBytes); empty when it can.
std::string CheckPresetName(std::string_view name);

// The only way from a preset name to a file: the presets folder, "/", the name, ".tpr".
// path is empty and error says why when the name is refused.
struct PresetFilePath {
    std::string path;
    std::string error;
};
PresetFilePath PresetPathForName(std::string_view name);

// The file's bytes, or nothing when the format cannot hold the preset (reason says why): a
// name that is not UTF-8 or is over 65535 bytes, over 65535 nodes in one list, a node that
// is not finite or lies outside the window.
std::optional<std::string> Encode(const TransitionPreset& preset, std::string* reason = nullptr);

// Reads a file's bytes into out (path is recorded and named in the log lines); out is left
// alone on failure.
bool Decode(std::string_view bytes, const std::string& path, TransitionPreset& out);

// Reads one file; false, without a log, for a file that cannot be opened, is not a regular
// file or is shorter than 12 bytes.
bool Load(const std::string& path, TransitionPreset& out);

// Every preset of the presets folder that loads, in file name order.
std::vector<TransitionPreset> LoadAll();

// Saves and deletes touch only "<name>.tpr" files right inside the presets folder; any other
// path is refused with an ERROR line.

// Replaces or creates the file through a temporary; on failure the file is as it was.
bool SaveAtomic(const std::string& path, const TransitionPreset& preset);

// Creates the file; fails (INFO "err=17", EEXIST) when the name is taken, leaving that file
// alone. A crash never leaves a half-written file under the name.
bool SaveExclusive(const std::string& path, const TransitionPreset& preset);

bool Delete(const std::string& path);

// CRC-32 of zlib and PNG.
std::uint32_t ComputeCrc32(std::string_view bytes);

}  // namespace TransitionPresetIO

// The names of the cached presets, in cache order; the cache is filled by LoadAll when it is
// not loaded. Safe from any thread; the files may change on disk meanwhile.
std::vector<std::string> ListTransitionPresetNames();

// The cached preset at a position of that list (filling the cache the same way); nothing
// past its end.
std::optional<TransitionPreset> CachedTransitionPreset(std::size_t index);

// Presets changed on disk: the next use of the cache reads the folder again.
void InvalidateTransitionPresetCache();

}  // namespace qrtn
