/*
 * Turns one JSON object into a clip record, reading each member by name with its own fallback, so
 * missing members raise no error here.
 */
#include "model/TrackItemJson.h"

#include "core/JsonMembers.h"

namespace qrtn {

TrackItem ReadTrackItemJson(const JsonElement* e) {
    using JsonRead::ReadBool;
    using JsonRead::ReadInt;
    using JsonRead::ReadReal;
    TrackItem item;
    item.id = ReadInt(e, "id", 0);
    item.trackIndex = ReadInt(e, "trackIndex", 0);
    item.startTime = ReadReal(e, "startTime", 0.0f);
    item.length = ReadReal(e, "length", 0.0f);
    item.offsetInTrack = ReadReal(e, "offsetInTrack", 0.0f);
    item.muted = ReadBool(e, "muted");
    item.isUserTrimmed = ReadBool(e, "isUserTrimmed");
    // The third argument answers for an absent member, the fourth for one that is no number, so
    // only absence yields "no group".
    item.groupId = ReadInt(e, "groupId", -1, 0);
    return item;
}

}  // namespace qrtn
