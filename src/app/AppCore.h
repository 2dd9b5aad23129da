#pragma once
// The records the entry function owns for the whole run: the queue block between the
// interface thread and the workers, and the core record most callbacks receive.
#include <deque>
#include <functional>
#include <string>

#include "analysis/AnalysisAppState.h"
#include "analysis/AnalysisThreadPool.h"
#include "app/DocumentState.h"
#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioChannels.h"
#include "audio/engine/AudioEngine.h"
#include "model/MixModel.h"
#include "project/WorkerQueues.h"

namespace qrtn {

class BeatGridEditor;
class ImGuiAnalyzerPanel;
class ImGuiAuditionPanel;
class ImGuiLibraryPanel;
class ImGuiPlaylist;
class ImGuiWorkspace;
class LibraryHandlers;
class MasterPanel;
class ShellDialogs;
class ProjectSession;
class MediaDb;
class TransportBar;

// The panels of the main window and library mode; set once they exist, owned by the entry
// function.
struct AppPanels {
    ImGuiPlaylist* playlist = nullptr;
    ImGuiWorkspace* workspace = nullptr;
    BeatGridEditor* editor = nullptr;
    TransportBar* transport = nullptr;
    MasterPanel* master = nullptr;
    ImGuiAuditionPanel* audition = nullptr;
    ImGuiLibraryPanel* library = nullptr;
    ImGuiLibraryPanel* browser = nullptr;
    ImGuiAnalyzerPanel* analyzer = nullptr;
};

// The audio rings (command 256, event 1024, with the audio thread's release and log queues)
// and the project worker's two command rings and event queue. Every ring keeps its indices on
// cache lines of their own (SpscRing). The engine gets the audio block, the worker the rest.
struct AppQueues {
    AudioChannels audio;
    WorkerQueues worker;
};

// One instance, built at start-up and destroyed after every thread has been joined. Large (the
// rings hold their slots inline): allocate it with std::make_unique. The model is declared
// first, so that it is destroyed after everything that points into it.
struct AppCore {
    MixModel mix;
    AppQueues queues;
    AudioEngine engine;
    AnalysisThreadPool analysisPool;
    AppPlaybackCoordinator* coordinator = nullptr;  // set once the coordinator exists
    MediaDb* interfaceDb = nullptr;                  // set only when the interface connection opened
    // The pool's results (under its lock), the import queue and the analysis batches.
    AnalysisAppState analysis;
    // Library paths waiting to be added at the end of the mix, one per frame.
    std::deque<std::string> addToMixQueue;
    // The handlers of the library, the playlist and desktop drops; set once they exist.
    LibraryHandlers* libraryHandlers = nullptr;
    // Raised by the window's close button and by SIGTERM, SIGINT and SIGHUP.
    bool quitRequested = false;
    // The quit request came from a signal (no one may be at the screen to answer a question).
    bool quitBySignal = false;
    // The Edit menu asks for the batch MP3-to-WAV conversion; served after the frame.
    bool batchMp3Requested = false;
    // The preferences' clear-library action, after its own confirmation; served by the next frame.
    bool libraryClearRequested = false;
    // The workspace's render-in-place apply button: bakes the track's edits.
    std::function<void(std::int32_t trackIndex)> onRenderTrackInPlace;
    AppPanels panels;
    // The open project's file and whether the mix has unsaved changes.
    DocumentState document;
    // Whether the last iteration drew at once instead of waiting for input: something was busy.
    bool loopPolling = false;
    // The start screen, preferences, help, wizard and the other dialogs; set once they exist.
    ShellDialogs* dialogs = nullptr;
    // Saving, opening and recovering projects; set once it exists.
    ProjectSession* projects = nullptr;
};

}  // namespace qrtn
