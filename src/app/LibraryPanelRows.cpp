// The library panel's rows that are the shell's own: closing it, the file manager, the mix's
// genre, scanning and analysing a folder, cancelling analysis and scans; and the analysis card's
// cancel button.
#include <string>

#include "analysis/AnalysisThreadPool.h"
#include "app/PanelRows.h"
#include "app/ShellHelpers.h"
#include "core/Log.h"
#include "library/MediaDb.h"
#include "model/MixModel.h"
#include "project/AnalysisControl.h"
#include "project/AnalysisFrame.h"
#include "ui/beatgrid/ImGuiAnalyzerPanel.h"
#include "ui/library/ImGuiAuditionPanel.h"
#include "ui/library/ImGuiLibraryPanel.h"

namespace qrtn {

void CancelLibraryScans(const PanelWiring& w) {
    MediaDb* interfaceDb = w.analysis != nullptr ? w.analysis->db : nullptr;
    if (interfaceDb != nullptr) interfaceDb->CancelFileIndexScan();
    if (w.scanDb != nullptr) {
        w.scanDb->CancelFileIndexScan();
        w.scanDb->folderScanStop = true;
    }
    Log(kLogInfo, "Library scan cancelled by user.");
}

void WireLibraryPanelRows(const PanelWiring& w) {
    AnalysisServices* analysis = w.analysis;
    const auto cancelAnalysis = [analysis] {
        if (analysis != nullptr) CancelAnalysis(*analysis, nullptr);
    };
    if (w.analyzer != nullptr) w.analyzer->onCancel = cancelAnalysis;
    const AnalysisThreadPool* pool = analysis != nullptr ? analysis->pool : nullptr;
    for (ImGuiLibraryPanel* panel : {w.library, w.auditionBrowser}) {
        if (panel == nullptr) continue;
        panel->callbacks.isAnalysisBusy = [pool] {
            return pool != nullptr && pool->activeJobs.load() + static_cast<std::int64_t>(pool->QueueSize()) > 0;
        };
        panel->callbacks.isTrackAnalyzing = [pool](const std::string& path) { return IsPathDecoding(pool, path); };
    }
    ImGuiLibraryPanel* library = w.library;
    if (library == nullptr) return;
    LibraryPanelCallbacks& c = library->callbacks;
    c.onClosed = [mix = w.mix, panel = w.auditionPanel] {
        Log(kLogInfo, "Library: closed");
        if (mix != nullptr && panel != nullptr && mix->IsAuditionActive() && !panel->browserShown) panel->Enter();
    };
    c.onOpenFolder = [](const std::string& folder) {
        if (!folder.empty()) OpenWithShell(folder);
    };
    c.getMixGenreProfileId = [mix = w.mix] { return mix != nullptr ? mix->doc.genreProfile.id : std::string(); };
    c.onScanAndAnalyzeFolder = [library](const std::string& folder) {
        if (library->callbacks.onScanFolder) library->callbacks.onScanFolder(folder);
        if (library->callbacks.onAnalyzeAll) library->callbacks.onAnalyzeAll();
    };
    c.onCancelAnalysis = cancelAnalysis;
    c.onCancelScan = [w] { CancelLibraryScans(w); };
}

}  // namespace qrtn
