#pragma once
// The panel rows that need more than a forwarding call: the playlist's seek and drop gate, the
// beat-grid editor's grid commit and playback, the preparation of the library track's
// playback, and the lists the model's listeners hand to the library panels. WirePanelRows
// (PanelWiring.h) installs them; each can be driven without a window.
#include <cstdint>
#include <string>
#include <vector>

#include "app/PanelWiring.h"

namespace qrtn {

class AnalysisThreadPool;

// The playlist's double click: the mix plays from the track's visible start and the workspace
// brings that time into view. Nothing without a coordinator or for an index outside the mix.
void SeekToTrack(const PanelWiring& w, std::int32_t track);

// Whether library material may be dropped at the insert row: always, except while audition is
// active with a pair, when only the row right after the pair's left track takes it.
bool IsPlaylistRowEnabled(const MixModel& mix, std::int32_t row);

// Both library panels forget their selected paths and focused path.
void ClearLibrarySelection(const PanelWiring& w);

// The AuditionPair hotkey: audition starts on the lowest selected track; nothing while the
// library covers the mix or without a selection.
void ToggleAuditionPair(const PanelWiring& w);

// The editor's commit of an edit. With changed set and a mix track shown, the other mix tracks
// of its file (analysed, with beats, neither hand-edited nor verified) take its tempo, key and
// grid; one whose tempo moved is refitted, or given a fresh item when the refit fails; one with
// a locked transition keeps its own. In both modes the shown track's grid is stored on its
// library row when its cache file exists, and both library panels query their rows again.
void CommitEditorGrid(const PanelWiring& w, bool changed);

// Whether an analysis worker is working on the path; each worker's path is read under that
// worker's lock, one at a time. False for an empty path or without a pool.
bool IsPathDecoding(const AnalysisThreadPool* pool, const std::string& path);

// The library track of the editor played through the coordinator's preview mode: the engine is
// paused when it played (and resumes when the mix comes back), a solo preview ends and the
// audition model is built into the engine. True when the preview mode runs, at once when it
// runs already. Needs a coordinator and a track in the audition model.
bool PrepareAuditionRuntime(const PanelWiring& w);

// The library panels' own rows (both panels' analysis queries, the main panel's actions) and
// the analysis card's cancel button.
void WireLibraryPanelRows(const PanelWiring& w);
// The library's Cancel of a scan: both scanning connections stop, the scan-cancel flag is up.
void CancelLibraryScans(const PanelWiring& w);

// The non-empty paths of the mix's tracks, in mix order.
std::vector<std::string> MixTrackPaths(const MixModel& mix);

}  // namespace qrtn
