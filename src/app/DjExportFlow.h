#pragma once
// Writes the finished mix as playlist files for other DJ programs (Traktor NML, Rekordbox M3U8,
// Traktor M3U) into one folder, all named after the mix, one step per frame so that it can ask
// before it replaces a file. One flow per process; interface thread only.
#include <cstdint>
#include <functional>
#include <string>

#include "interchange/MixExport.h"
#include "ui/dialogs/ImGuiExport.h"
#include "ui/dialogs/ImGuiTaskDialog.h"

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
// The formats in the order they are looked at and written: 0 Traktor NML, 1 Rekordbox M3U8,
// 2 Traktor M3U; enabled by the running flow's request.
struct DjFormat {
    bool enabled = false;
    const char* extension = "";
    const char* label = "";
    bool (*writer)(const DjExportPlan&, const std::string&, std::string*) = nullptr;
};
inline constexpr int kDjFormatCount = 3;
DjFormat DjFormatInfo(int format);
// The running flow's folder joined with its mix name and the extension.
std::string DjExportOutputPath(const std::string& extension);
// Ends the flow: every field back to its default; the reopen callback is called when nothing
// was written and nothing failed. Tick calls it.
void Reset();
// Counts and logs one format's result.
void RecordDjExportResult(const std::string& label, bool ok, const std::string& error);

}  // namespace DjExportFlow

// The one question every export asks before it replaces files: their names (the first six, then
// "…"), Yes (kReplaceFilesYes) and No; Escape answers No.
inline constexpr int kReplaceFilesYes = 1;
ImGuiTaskDialog::Request ReplaceFilesQuestion(const std::vector<std::string>& paths);

// The mix as the exporters read it: analysed tracks in mix order; the playlist is named after
// the mix ("Untitled Mix" when the name is empty).
DjExportPlan BuildDjExportPlan(const MixModel& model, const std::string& mixName);

}  // namespace qrtn
