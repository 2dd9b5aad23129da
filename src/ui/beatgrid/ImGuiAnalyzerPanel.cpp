/*
 * Turns the analysis pool's running counters into one progress card per batch. Render reads the
 * counters and hands the outstanding work to UpdateBatch, which opens or closes the batch and
 * fixes the baselines. It then draws either the import view or the analysis view, the import
 * taking precedence. DrawAnalysis measures against those baselines, so UpdateBatch has to run
 * first in the frame. Batch state and the progress record survive between frames; a cancel request
 * lasts until the batch ends.
 */
#include "ui/beatgrid/ImGuiAnalyzerPanel.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <mutex>

#include "analysis/AnalysisThreadPool.h"
#include "core/Locale.h"
#include "core/Text.h"
#include "ui/beatgrid/TranslatedFormat.h"
#include "ui/common/UiText.h"

namespace qrtn {
namespace {

constexpr float kCardWidth = 420.0f;
constexpr float kCardHeight = 286.0f;
constexpr int kStageCount = 4;

// Mouse input stays enabled, which the import layer depends on. Both windows get their place and
// size again in each frame they are drawn, so nothing is saved for them.
constexpr ImGuiWindowFlags kLayerFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoNav;

const char* StageKey(std::int32_t stage) {
    switch (stage) {
        case 1: return "analyzer.stage_bpm";
        case 2: return "analyzer.stage_sections";
        case 3: return "analyzer.stage_key";
        case 4: return "analyzer.stage_save";
        default: return "analyzer.stage_working";
    }
}


}  // namespace

// The handler captures this object and ignores the id it is given. The title and stage count are
// set once here; DrawAnalysis fills in the rest.
ImGuiAnalyzerPanel::ImGuiAnalyzerPanel(AnalysisThreadPool* pool)
    : pool(pool), cancelHandler_([this](std::uint64_t) { Cancel(); }) {
    progress_.titleKey = "analyzer.stage_working";
    progress_.stageCount = kStageCount;
}

// A set onCancel replaces the pool's own cancel rather than adding to it. The flag switches the
// card to phase 2 and makes it non-cancellable.
void ImGuiAnalyzerPanel::Cancel() {
    batch_.cancelRequested = true;
    if (onCancel) {
        onCancel();
    } else if (pool != nullptr) {
        pool->Cancel();
    }
}

// Needs a pool, which Render has checked. A batch opens on the first frame with work or an import
// and keeps its baselines until a frame has neither.
void ImGuiAnalyzerPanel::UpdateBatch(std::int64_t outstanding, bool importing, double now) {
    if (outstanding <= 0 && !importing) {
        batch_.active = false;
        batch_.total = 0;
        batch_.shownProgress = 0.0;
        batch_.cancelRequested = false;
        return;
    }
    if (batch_.active) return;
    batch_.active = true;
    batch_.total = static_cast<std::int32_t>(std::min<std::int64_t>(outstanding, INT_MAX));
    batch_.start = now;
    // The id skips 0 when it wraps, as 0 is the value before the first batch.
    batch_.id = batch_.id == UINT64_MAX ? 1 : batch_.id + 1;
    batch_.shownProgress = 0.0;
    batch_.cancelRequested = false;
    // Jobs already outstanding belong to the new batch, so they are taken off the base. With 10
    // enqueued and 3 outstanding the base is 7; two more jobs make 12 - 7 = 5 in total.
    const std::int64_t enqueued = pool->enqueuedCount.load(std::memory_order_relaxed);
    batch_.enqueuedBase = static_cast<std::uint64_t>(std::max<std::int64_t>(0, enqueued - outstanding));
    batch_.finishedBase =
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, pool->completedCount.load(std::memory_order_relaxed)));
}

void ImGuiAnalyzerPanel::Render() {
    if (pool == nullptr) return;
    const std::int32_t working = std::max(0, pool->activeJobs.load(std::memory_order_relaxed));
    const std::int64_t waiting = static_cast<std::int64_t>(pool->QueueSize());
    const std::int32_t workers = static_cast<std::int32_t>(pool->ThreadCount());
    const ImportProgress import = getImportProgress ? getImportProgress() : ImportProgress{};
    const double now = ImGui::GetTime();
    // Runs before the early return, so that an idle frame closes the batch. Otherwise the next one
    // would inherit its baselines, progress and cancel flag.
    UpdateBatch(working + waiting, import.active, now);
    if (working <= 0 && waiting <= 0 && !import.active) return;

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    if (import.active) {
        // The dark layer takes every click meant for the window under it.
        ImGui::SetNextWindowPos(viewport->Pos);
        ImGui::SetNextWindowSize(viewport->Size);
        ImGui::SetNextWindowBgAlpha(0.58f);
        // The window alpha set above replaces this colour's own alpha, so the layer is black at
        // 0.58.
        ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 255));
        ImGui::Begin("##ExternalImportBlocker", nullptr, kLayerFlags);
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        ImGui::End();
        ImGui::PopStyleColor();
    }

    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x * 0.5f, viewport->Pos.y + viewport->Size.y * 0.5f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(kCardWidth, kCardHeight));
    ImGui::SetNextWindowBgAlpha(0.95f);
    ImGui::Begin("##AnalyzerOverlay", nullptr, kLayerFlags | ImGuiWindowFlags_NoFocusOnAppearing);
    // Above the blocker, which may have come later.
    if (import.active) ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    if (import.active) {
        DrawImport(import);
    } else {
        DrawAnalysis(working, workers, now);
    }
    ImGui::End();
}

// Of the progress record only the fraction is updated here. A total below 1 gives 0 instead of a
// division by zero; 3 of 12 gives 0.25.
void ImGuiAnalyzerPanel::DrawImport(const ImportProgress& import) {
    char line[128];
    FormatTranslated(line, "analyzer.import_progress_fmt", static_cast<int>(import.current), static_cast<int>(import.total));
    UiText(line);
    UiTextDisabled(Tr("analyzer.import_detail"));
    const float fraction =
        import.total < 1 ? 0.0f : std::clamp(static_cast<float>(import.current) / static_cast<float>(import.total), 0.0f, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram, IM_COL32(74, 222, 128, 230));
    ImGui::ProgressBar(fraction, ImVec2(-1.0f, 0.0f));
    ImGui::PopStyleColor();
    progress_.fraction = fraction;
    UiTextDisabled(Tr("analyzer.stage_preparing_import"));
    ImGui::SameLine();
    UiTextDisabled(import.fileName.empty() ? std::string_view(" ") : std::string_view(import.fileName));
    ImGui::Spacing();
    ImGui::BeginDisabled();
    UiButton(Tr("analyzer.import_wait"), ImVec2(ImGui::GetContentRegionAvail().x, 28.0f));
    ImGui::EndDisabled();
}

// Finished jobs and the partial progress of busy workers are added up against the baselines from
// UpdateBatch.
void ImGuiAnalyzerPanel::DrawAnalysis(std::int32_t working, std::int32_t workers, double now) {
    // Jobs added during the batch extend it.
    const std::int64_t enqueued = pool->enqueuedCount.load(std::memory_order_relaxed);
    const std::int64_t grown = enqueued - static_cast<std::int64_t>(batch_.enqueuedBase);
    const std::int32_t total = static_cast<std::int32_t>(std::clamp<std::int64_t>(grown, 0, INT_MAX));
    batch_.total = total;
    const std::int64_t finished = pool->completedCount.load(std::memory_order_relaxed);
    const std::int64_t sinceStart =
        finished < static_cast<std::int64_t>(batch_.finishedBase) ? 0 : finished - static_cast<std::int64_t>(batch_.finishedBase);
    // The counters are read one after the other while workers run, so the finished count can be
    // ahead of the enqueued one; the limit keeps done within total.
    const std::int32_t done = static_cast<std::int32_t>(std::min<std::int64_t>(total, sinceStart));

    double partial = 0.0;
    std::int32_t stage = 0;
    fileName_.clear();
    for (std::int32_t i = 0; i < workers; ++i) {
        const WorkerStatus* slot = pool->StatusSlot(static_cast<std::size_t>(i));
        if (slot == nullptr) break;
        const std::int32_t slotStage = slot->stage.load(std::memory_order_relaxed);
        if (slotStage != 0) partial += std::clamp(static_cast<double>(slot->progress.load(std::memory_order_relaxed)), 0.0, 1.0);
        // The first slot with a name supplies both file and stage. After that the loop only adds
        // up progress and takes no more locks.
        if (fileName_.empty()) {
            std::lock_guard<std::mutex> lock(slot->mutex);
            if (!slot->fileName.empty()) {
                fileName_.assign(slot->fileName);
                stage = slotStage;
            }
        }
    }
    // With 4 jobs, 1 done and two workers at 0.5 and 0.25, this is 1.75 / 4 = 0.4375.
    const double fraction = total < 1 ? 0.0 : std::clamp((done + partial) / total, 0.0, 1.0);
    // The bar does not move back within a batch. If 2 of 4 becomes 2 of 8, it stays at 0.5 until
    // the real fraction passes that.
    batch_.shownProgress = std::max(batch_.shownProgress, fraction);

    const double elapsed = now - batch_.start;
    progress_.id = batch_.id;
    progress_.phase = batch_.cancelRequested ? 2 : 1;
    progress_.stageIndex = stage;
    progress_.done = done;
    progress_.total = total;
    progress_.fraction = batch_.shownProgress;
    progress_.elapsedSeconds = elapsed;
    progress_.stageKey.assign(StageKey(stage));
    progress_.detail.assign(fileName_);
    progress_.cancellable = !batch_.cancelRequested;
    OperationOverlay::RenderProgress(progress_, cancelHandler_);

    char detail[128];
    FormatTranslated(detail, "analyzer.progress_detail_fmt", static_cast<int>(working), static_cast<int>(total),
             static_cast<int>(workers));
    UiTextDisabled(detail);
    const std::int32_t remaining = total - done;
    if (done > 0 && elapsed > 0.5 && remaining > 0) {
        // Average time per finished job times the jobs left: 30 s for 3 jobs with 5 left gives 50
        // s. The condition above rules out a division by zero.
        const double eta = elapsed / done * remaining;
        // The limit keeps the conversion to an integer in range; the minutes are limited again
        // because 1e12 / 60 still exceeds an int.
        const long long seconds = static_cast<long long>(std::min(eta, 1e12));
        FormatTranslated(eta_, "analyzer.eta_fmt", static_cast<int>(std::min<long long>(seconds / 60, INT_MAX)),
                 static_cast<int>(seconds % 60));
    } else {
        std::snprintf(eta_, sizeof eta_, "%s", Tr("analyzer.eta_pending"));
    }
    UiTextDisabled(eta_);
}

}  // namespace qrtn
