#pragma once
// The card in the middle of the main window while the analysis pool works through a batch or
// files are imported: progress, stage, current file, remaining time and cancel; during an import
// a dark layer under it keeps the mix from being edited. Interface thread only; the pool's
// counters are read while its workers run.
#include <cstdint>
#include <functional>
#include <string>

#include "analysis/AnalysisAppState.h"
#include "ui/common/MaintenanceOverlayView.h"

namespace qrtn {

class AnalysisThreadPool;

class ImGuiAnalyzerPanel {
public:
    using ImportProgress = qrtn::ImportProgress;

    // What is shown of one batch, kept between frames.
    struct Batch {
        bool active = false;
        std::int32_t total = 0;
        double start = 0.0;
        std::uint64_t id = 0;
        std::uint64_t enqueuedBase = 0;
        std::uint64_t finishedBase = 0;
        double shownProgress = 0.0;
        bool cancelRequested = false;
    };

    explicit ImGuiAnalyzerPanel(AnalysisThreadPool* pool);

    // Once per frame: the blocker and the card while there is work; nothing without a pool.
    void Render();

    AnalysisThreadPool* pool = nullptr;
    // Empty: AnalysisThreadPool::Cancel.
    std::function<void()> onCancel;
    std::function<ImportProgress()> getImportProgress;

    const Batch& batch() const { return batch_; }
    // The record the card was last drawn from.
    const OperationProgress& lastProgress() const { return progress_; }
    // The remaining-time line of the last analysis frame.
    const char* etaText() const { return eta_; }

private:
    void UpdateBatch(std::int64_t outstanding, bool importing, double now);
    void DrawImport(const ImportProgress& import);
    void DrawAnalysis(std::int32_t working, std::int32_t workers, double now);
    void Cancel();

    Batch batch_;
    OperationProgress progress_;
    std::function<void(std::uint64_t)> cancelHandler_;
    std::string fileName_;
    char eta_[96] = {};
};

}  // namespace qrtn
