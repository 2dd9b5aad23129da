#pragma once
// Writing a mix as a project file (".qrtx"): UTF-8 JSON without a byte-order mark, two spaces of
// indentation, one member per line, CR LF line ends, keys in a fixed order and keys that carry
// no information left out. The file replaces the old one only once it is complete on disk.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace qrtn {

class MixModel;

namespace ProjectIO {

inline constexpr std::int32_t kFormatVersion = 2;
inline constexpr std::int32_t kCanvasEpoch = 1;
inline constexpr std::string_view kAppVersion = "1.0.0";

// The complete file text of the model's saved mix. Audition previews and whatever belongs only
// to them are left out and the kept tracks numbered anew. Track paths are made relative to
// projectFolder unless it is empty. Both time stamps are savedAt (default: now), in UTC.
std::string SerializeProject(const MixModel& model, std::string_view projectFolder,
                             std::optional<std::time_t> savedAt = std::nullopt);

// Writes text through path + ".tmp", flushed to disk and renamed over path. On failure the old
// file is untouched, no temporary remains, and error names the failed step.
bool WriteJsonToFile(std::string_view text, const std::string& path, std::string& error);

}  // namespace ProjectIO

// The one save entry of the interface: reports the model's invariants (never blocking), writes
// the project with paths relative to the target's folder, and logs the result.
bool SavePreflight(const MixModel& model, const std::string& path, std::string& error);

}  // namespace qrtn
