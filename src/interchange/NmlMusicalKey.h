#pragma once
// The MUSICAL_KEY values of NML files: 0..11 are C major to B major, 12..23 C minor to B minor
// (real collections agree: an "Am" comes with 21). One table for the reader and the writers.
#include <cstdint>
#include <string>
#include <string_view>

namespace qrtn {

// Camelot text of a MUSICAL_KEY value; empty for a value outside 0..23.
std::string NmlMusicalKeyToCamelot(std::int64_t value);

// The MUSICAL_KEY value of a key text (Camelot or a musical name); -1 when it is neither.
std::int32_t CamelotToNmlMusicalKey(std::string_view key);

}  // namespace qrtn
