#pragma once
// One clip in project files and chain payloads: {"id", "trackIndex", "startTime", "length",
// "offsetInTrack", "muted", "isUserTrimmed", "groupId"}.
#include "core/JsonParser.h"
#include "model/MixRecords.h"

namespace qrtn {

// The clip an object describes; absent members keep their defaults, a groupId that is no
// number reads 0 and an absent one -1 (no group).
TrackItem ReadTrackItemJson(const JsonElement* element);

}  // namespace qrtn
