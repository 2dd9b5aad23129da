#pragma once
// The audition controller's callback table as the entry function wires it: the entries whose
// owners exist in the running program; the panels' entries stay empty until those panels do.
#include <cstdint>

#include "ui/library/AuditionController.h"

namespace qrtn {

struct AppCore;
struct AnalysisServices;
class ImGuiAuditionPanel;
class ImGuiPlaylist;
class ImGuiWorkspace;
class LibraryHandlers;

AuditionController::Callbacks BuildAuditionCallbacks(AppCore& core, AnalysisServices& services);

// The entries that reach the panels: the browser closed by the audition column, the playlist
// scrolled to a row, the workspace's view fitted to a time range. Null panels leave theirs empty.
void AttachAuditionPanels(AuditionController::Callbacks& c, ImGuiWorkspace* workspace, ImGuiPlaylist* playlist,
                          ImGuiAuditionPanel* panel);

// The audition column's actions: accept keeps the preview and leaves audition, reject removes
// it and leaves, each only with a pair; lock chain, mark bad and skip as the library handlers and
// the log have them. The panel itself calls none of them.
void WireAuditionPanelActions(ImGuiAuditionPanel& panel, MixModel& mix, AuditionController& controller,
                              LibraryHandlers* handlers);

// The view the controller asks for: pixels per second W / length (W the canvas width less the
// 100-pixel header, 800 without a canvas yet), at most W / 3 and at least 2; the view starts a
// second before start. Nothing while a workspace gesture runs; the zoom stays for a length
// that is not positive.
void FitWorkspaceToRange(ImGuiWorkspace& workspace, float start, float length);

// A model listener that raises the request whenever the track order changed while audition is
// on; the main loop answers it with ValidatePair at the start of its next iteration.
void ListenForAuditionReorders(MixModel& model, bool& validateRequested);

}  // namespace qrtn
