#pragma once
// The tab-separated track list a Rekordbox export writes as text: a header naming the columns,
// then one track per line, in UTF-16LE after its byte-order mark (or UTF-8).
#include <string>
#include <string_view>
#include <vector>

#include "interchange/ImportedRecords.h"
#include "interchange/LocationCodec.h"

namespace qrtn {

// Appends one record per usable row; false with a one-line error (nothing appended) when the
// file cannot be read, holds no line or has no "Location" column. Logs one INFO line on success.
bool ParseRekordboxTxt(const std::string& path, std::vector<ImportedTrack>& tracks, std::string& error);
bool ParseRekordboxTxt(const std::string& path, const VolumeLabels& volumes, std::vector<ImportedTrack>& tracks,
                       std::string& error);

// The same on the file's bytes, without the INFO line.
bool ReadRekordboxTxt(std::string_view bytes, const VolumeLabels& volumes, std::vector<ImportedTrack>& tracks,
                      std::string& error);

// One line's cells, split at every tab; empty cells are kept.
std::vector<std::u16string_view> SplitTabs(std::u16string_view line);

// A "Total Time" cell: "m:ss" or "h:mm:ss" in seconds, or a plain decimal number of seconds.
// False when the cell holds neither.
bool ParseTotalTime(std::string_view cell, double& seconds);

}  // namespace qrtn
