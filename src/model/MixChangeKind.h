#pragma once
// What an edit changed, as MixModel::NotifyChange reports it to listeners.
#include <cstdint>

namespace qrtn {

enum class MixChangeKind : std::uint8_t {
    General = 0,
    Selection = 1,
    TrackAdded = 2,
    TrackRemoved = 3,
    Transition = 4,
    Items = 5,
    Automation = 6,
    MuteSolo = 7,
    MasterBpm = 8,
    TrackOrder = 9,
    LoopRegion = 10,
    TrackMarkers = 11,
    Loudness = 12,
};

}  // namespace qrtn
