#pragma once
// What the peak tool learns of the library and the open mix: which tracks are alive, which
// scanned cache files lie in a peak folder, and where each file goes in a move.
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "audio/files/PeakFileSweep.h"
#include "maintenance/PeakFileScanner.h"

namespace qrtn {

class MediaDb;

enum class PeakMoveTarget : std::int32_t {
    AppData = 0,       // the program's peak folder
    Custom = 1,        // a folder the user picks
    NextToSource = 2,  // beside each audio file
};

// Fills live and liveNames from the library's visible tracks and the open mix's tracks, and
// marks the entries that lie in a peak folder. False when the library could not be read:
// an unread library is not an empty one, so nothing may count as old then.
bool CollectPeakGcInputs(MediaDb* db, std::span<const std::string> mixPaths, std::vector<PeakGc::PeakEntry>& entries,
                         std::vector<PeakGc::LiveTrack>& live, std::set<std::string>& liveNames);

// One job per entry, in entry order. Every name a job gives is one the cache lookup tries for
// its audio file: built from the audio file's own name, letter case kept.
std::vector<PeakFileScanner::MoveJob> PlanPeakMoves(MediaDb* db, const std::vector<PeakGc::PeakEntry>& entries,
                                                    PeakMoveTarget target, const std::string& folder);

}  // namespace qrtn
