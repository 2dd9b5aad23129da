#pragma once
// Writes the finished mix as playlist files for other DJ programs (Traktor NML, Rekordbox M3U8,
// Traktor M3U) into one folder, all named after the mix, one step per frame so that it can ask
// before it replaces a file. One flow per process; interface thread only.
#include <cstdint>
#include <functional>
#include <string>

#include "interchange/MixExport.h"
#include "ui/dialogs/ImGuiExport.h"

namespace qrtn {

class MixModel;

namespace DjExportFlow {

// Starts the flow; ignored (the arguments dropped) while one is active. reopen is called at the
// end when nothing was written and nothing failed (a declined overwrite, for example).
void Begin(const ImGuiExport::Request& request, DjExportPlan plan, const std::string& outputFolder,
           const std::string& mixName, std::function<void()> reopen);
// One step; nothing while inactive. Once per frame.
void Tick();
bool IsActive();
// Tests: a fresh, inactive flow.
void ResetForTests();

// ---- implementation (DjExportFlow.cpp) ---------------------------------------------------

}  // namespace DjExportFlow

// The mix as the exporters read it: analysed tracks in mix order; the playlist is named after
// the mix ("Untitled Mix" when the name is empty).
DjExportPlan BuildDjExportPlan(const MixModel& model, const std::string& mixName);

}  // namespace qrtn
