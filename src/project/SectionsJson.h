#pragma once
// A track's sections as the compact JSON text kept in the library's sectionsJson column:
// [{"t":2,"s":10.000000,"e":20.250000}], the empty text for none. The text comes from the
// library file, which other programs and damaged files can change, so reading is tolerant
// and keeps only sections that make sense.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/TrackAnalysis.h"

namespace qrtn {

// Sections with a non-finite start or end are left out.
std::string SerializeSectionsJson(std::span<const TrackSection> sections);

// Every returned section has finite times, 0 <= start < end, a type of 1..3 and number 1.
std::vector<TrackSection> ParseSectionsJson(std::string_view text);

}  // namespace qrtn
