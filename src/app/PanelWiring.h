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
class ImGuiAnalyzerPanel;
class ImGuiAuditionPanel;
class ImGuiLibraryPanel;
class MediaDb;
class MasterPanel;
struct LibraryModeState;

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
    // The library panels, the audition column and the master panel.
    ImGuiLibraryPanel* library = nullptr;  // the main library (library mode)
    ImGuiLibraryPanel* auditionBrowser = nullptr;
    ImGuiAuditionPanel* auditionPanel = nullptr;
    MasterPanel* master = nullptr;
    // The second model: the library track the editor shows, played in the coordinator's
    // preview mode.
    MixModel* auditionModel = nullptr;
    // The shell's values around library mode (the resume flag of a switch back to the mix).
    LibraryModeState* libraryMode = nullptr;
    // Whether the library panel covers the mix; empty: never.
    std::function<bool()> libraryShown;
    // The interface's frame counter; empty: 0.
    std::function<std::uint64_t()> frameNumber;
    // The analysis progress card, and the folder scans' connection (its stop flag).
    ImGuiAnalyzerPanel* analyzer = nullptr;
    MediaDb* scanDb = nullptr;
};

// Shows a mix track in the beat-grid editor: nothing for a negative index or a track that is
// not analysed; a playing preview of another track is stopped first. True when it opened.
bool OpenTrackInBeatGrid(const PanelWiring& w, std::int32_t track);

// Play, unless the engine already plays the mix (outside both preview modes).
void PlayFromPanel(const PanelWiring& w);

void WirePanels(const PanelWiring& w);

// The rows wired once every panel and the library handlers exist: the rest of the playlist, the
// beat-grid editor, the library panels' own rows, the analysis card's cancel, the master panel,
// the coordinator's hooks, the model's listeners and its restore callback.
void WirePanelRows(const PanelWiring& w);

}  // namespace qrtn
