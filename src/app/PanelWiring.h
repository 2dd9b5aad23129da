#pragma once
// The function objects that join the workspace, the playlist and the transport bar to the
// model, the playback coordinator, the beat-grid editor, the audition controller and the library
// handlers. Set once at start-up; every one captures plain pointers to objects of the whole run.
#include <cstdint>
#include <functional>

namespace qrtn {

class AppPlaybackCoordinator;
class AudioEngine;
class AuditionController;
class BeatGridEditor;
class ImGuiPlaylist;
class ImGuiWorkspace;
class LibraryHandlers;
class MixModel;
class TransportBar;
struct AnalysisServices;

struct PanelWiring {
    MixModel* mix = nullptr;
    AudioEngine* engine = nullptr;
    AppPlaybackCoordinator* coordinator = nullptr;
    BeatGridEditor* editor = nullptr;
    AuditionController* audition = nullptr;
    LibraryHandlers* handlers = nullptr;
    AnalysisServices* analysis = nullptr;
    ImGuiWorkspace* workspace = nullptr;
    ImGuiPlaylist* playlist = nullptr;
    TransportBar* transport = nullptr;
    std::function<void(std::int32_t track)> renderInPlace;
};

// Shows a mix track in the beat-grid editor: nothing for a negative index or a track that is
// not analysed; a playing preview of another track is stopped first. True when it opened.
bool OpenTrackInBeatGrid(const PanelWiring& w, std::int32_t track);

// Play, unless the engine already plays the mix (outside both preview modes).
void PlayFromPanel(const PanelWiring& w);

void WirePanels(const PanelWiring& w);

}  // namespace qrtn
