#pragma once
// One element of a project's "tracks" turned into a complete track: the stored values, the
// stored path resolved, the media status from what is on disk, and the analysis restored from
// the best source there is (the cache file, the user-verified library row, the project's grid,
// the project's tempo). What came from the library or the project is written back to the
// cache, so that the next load finds it there. Runs on the project worker's heavy lane.
#include <string_view>

#include "core/JsonParser.h"
#include "core/SourceIdentity.h"
#include "model/MixTrack.h"
#include "project/ProjectReadContext.h"

namespace qrtn {

class MediaDb;

namespace ProjectIO {

// False, with nothing changed, when the element is missing or not an object. A track is never
// refused for bad values: they read as the format's defaults.
bool ReadTrack(const JsonElement* element, MixTrack& track, SourceIdentity& identity,
               const ProjectReadContext& context);

// The identity stored with the track; without one, the raw path and the track's duration.
SourceIdentity ReadSourceIdentity(const JsonElement* element, std::string_view rawPath);

// These three return false, leaving the target untouched, when the element is missing or not
// an object.
bool ReadTrackAutomation(const JsonElement* element, MixTrack& track);
// A cleared curve with the stored nodes, sorted, at most two per position; values are kept
// within 0..1.
bool ReadAutomationCurve(const JsonElement* element, AutomationCurve& curve);
bool ReadBeatGrid(const JsonElement* element, TrackAnalysis& analysis);

// Replaces the track's cues by the stored ones that the user made, locked or edited; nothing
// happens without a non-empty "cueMarkers" array.
void ReadCueMarkers(const JsonElement* trackElement, MixTrack& track);

// Gives a track with a tempo and no sections the sections of the first library row of its path
// whose stored text yields any. Nothing without a library.
void HydrateSections(MixTrack& track, MediaDb* library);

}  // namespace ProjectIO
}  // namespace qrtn
