/*
 * Runs the export as a small state machine over one process-wide State. Begin fills it. Tick then
 * looks for files that would be replaced, waits for an answer if there are any, writes the enabled
 * formats within one frame and reports in the next. A declined question skips the writing and goes
 * straight to the report, which ends in Reset. ReplaceFilesQuestion and BuildDjExportPlan stand
 * outside the flow and touch none of its state.
 */
#include "app/DjExportFlow.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "core/Text.h"
#include "model/MixModel.h"
#include "ui/common/UiText.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/dialogs/ImGuiTaskDialog.h"

namespace qrtn {
namespace DjExportFlow {

namespace {

// step is 0 while idle, 1 from Begin until the files are written or the overwrite is declined, and
// 2 when the next Tick has to report. Within step 1, existingFilesScanned and
// overwriteDialogPending decide whether Tick still has to scan, wait or write.
struct State {
    bool active = false;
    ImGuiExport::Request request;
    DjExportPlan plan;
    std::string outputFolder;
    std::string mixName;
    std::int32_t step = 0;
    bool existingFilesScanned = false;
    bool overwriteDialogPending = false;
    std::int32_t pendingDialogId = 0;
    // Set when the scan finds nothing to replace or the answer is Yes; without it WriteAll writes
    // nothing.
    bool writeAllowed = false;
    std::int32_t filesWritten = 0;
    std::int32_t errorCount = 0;
    std::string errorText;
    std::function<void()> reopenCallback;
};

// Built on first use and shared by every function here without a lock, hence the rule of one
// thread.
State& Flow() {
    static State state;
    return state;
}

bool WriteNml(const DjExportPlan& plan, const std::string& path, std::string* error) {
    return TraktorMixExporter::Export(plan, path, error);
}
bool WriteM3u(const DjExportPlan& plan, const std::string& path, std::string* error) {
    return M3uExporter::Export(plan, path, error);
}

// Asks once before replacing; true when the frame goes on to writing.
bool CheckExisting(State& s) {
    std::vector<std::string> existing;
    for (int i = 0; i < kDjFormatCount; ++i) {
        const DjFormat format = DjFormatInfo(i);
        if (!format.enabled) continue;
        std::error_code ec;
        const std::string path = DjExportOutputPath(format.extension);
        // With an error_code the check returns false instead of throwing, so a path that cannot be
        // examined counts as not existing and the writer is left to report the trouble.
        if (std::filesystem::is_regular_file(std::filesystem::path(path), ec)) existing.push_back(path);
    }
    if (existing.empty()) {
        s.existingFilesScanned = true;
        s.writeAllowed = true;
        return true;
    }
    // Another question is on screen: ask once it has gone.
    if (ImGuiMessageBox::AnyModalOpen()) return false;
    const int id = ImGuiTaskDialog::Show(ReplaceFilesQuestion(existing));
    // existingFilesScanned is still false, so the next Tick scans and asks again. Were it set
    // already, Tick would run WriteAll without permission and end the export with nothing written.
    if (id == 0) return false;
    s.pendingDialogId = id;
    s.overwriteDialogPending = true;
    s.existingFilesScanned = true;
    return false;
}

// The answer to the question; true when the frame goes on to writing.
bool TakeAnswer(State& s) {
    const std::optional<ImGuiTaskDialog::Result> result = ImGuiTaskDialog::TakeResult();
    if (!result) return false;
    if (result->requestId != s.pendingDialogId) return false;
    s.pendingDialogId = 0;
    s.overwriteDialogPending = false;
    if (result->buttonId != kReplaceFilesYes) {
        Log(kLogInfo, "Export DJ formats: overwrite declined \u2014 entire export aborted (nothing written).");
        // No file and no error are counted at this point, so the report's Reset will call the
        // reopen callback.
        s.step = 2;
        return false;
    }
    s.writeAllowed = true;
    return true;
}

void WriteAll(State& s) {
    if (s.writeAllowed) {
        for (int i = 0; i < kDjFormatCount; ++i) {
            const DjFormat format = DjFormatInfo(i);
            if (!format.enabled) continue;
            std::string error;
            const bool ok = format.writer(s.plan, DjExportOutputPath(format.extension), &error);
            // A failed format does not stop the ones after it; each result is counted by itself.
            RecordDjExportResult(format.label, ok, error);
        }
    }
    s.step = 2;
}

void Report(State& s) {
    // Errors take precedence: with two files written and one failed, the box tells of the failure,
    // and the two successes appear only in the log.
    if (s.errorCount >= 1) {
        const std::string count =
            CutUtf8(FormatUiText(Tr("export.dj.errors_fmt"), {}, {static_cast<std::int64_t>(s.errorCount)}), 63);
        ImGuiMessageBox::Instance().Enqueue(count + "\n" + s.errorText, Tr("export.dj.title"), kMessageBoxIconWarning,
                                            {});
    } else if (s.filesWritten >= 1) {
        Log(kLogInfo, "Export DJ formats: " + std::to_string(s.filesWritten) + " file(s) written to " + s.outputFolder);
    } else {
        Log(kLogInfo, "Export DJ formats: nothing written.");
    }
    Reset();
}

}  // namespace

void Begin(const ImGuiExport::Request& request, DjExportPlan plan, const std::string& outputFolder,
           const std::string& mixName, std::function<void()> reopen) {
    State& s = Flow();
    if (s.active) return;
    s = State{};
    s.active = true;
    s.request = request;
    s.plan = std::move(plan);
    s.outputFolder = outputFolder;
    s.mixName = mixName;
    s.reopenCallback = std::move(reopen);
    s.step = 1;
}

void Tick() {
    State& s = Flow();
    if (!s.active) return;
    if (s.step == 2) {
        Report(s);
        return;
    }
    if (!s.existingFilesScanned) {
        if (!CheckExisting(s)) return;
    } else if (s.overwriteDialogPending) {
        if (!TakeAnswer(s)) return;
    }
    WriteAll(s);
}

void Reset() {
    State& s = Flow();
    const bool didNothing = s.filesWritten == 0 && s.errorCount == 0;
    // The callback is moved out and the state cleared before the call, so it finds the flow
    // inactive and can Begin a new one. Called earlier, its Begin would be ignored.
    std::function<void()> reopen = std::move(s.reopenCallback);
    s = State{};
    if (didNothing && reopen) reopen();
}

bool IsActive() { return Flow().active; }

void ResetForTests() { Flow() = State{}; }

// An index outside 0 to 2 gives a disabled format without a writer, which the loops skip before
// they would call it.
DjFormat DjFormatInfo(int format) {
    const ImGuiExport::Request& r = Flow().request;
    switch (format) {
        case 0:
            return {r.traktorNml, ".nml", "Traktor NML", &WriteNml};
        case 1:
            return {r.rekordboxM3u8, ".m3u8", "Rekordbox M3U8", &WriteM3u};
        case 2:
            return {r.traktorM3u, ".m3u", "Traktor M3U", &WriteM3u};
        default:
            return {};
    }
}

// The extension is appended to the name, not substituted, so a dot in the name survives: folder
// "/sets", name "Vol.2" and ".nml" give "/sets/Vol.2.nml".
std::string DjExportOutputPath(const std::string& extension) {
    const State& s = Flow();
    const std::filesystem::path joined =
        std::filesystem::path(s.outputFolder) / std::filesystem::path(s.mixName + extension);
    return joined.string();
}

void RecordDjExportResult(const std::string& label, bool ok, const std::string& error) {
    State& s = Flow();
    if (ok) {
        ++s.filesWritten;
        Log(kLogInfo, "Export: " + label + " written.");
        return;
    }
    ++s.errorCount;
    Log(kLogWarn, "Export: " + label + " failed \u2014 " + error);
    if (!s.errorText.empty()) s.errorText += "\n";
    s.errorText += label + ": " + error;
}

}  // namespace DjExportFlow

ImGuiTaskDialog::Request ReplaceFilesQuestion(const std::vector<std::string>& paths) {
    constexpr int kNo = 2;
    constexpr std::size_t kListed = 6;
    std::vector<std::string> names;
    names.reserve(paths.size());
    for (const std::string& path : paths) names.emplace_back(SlashFileNameView(path));
    ImGuiTaskDialog::Request question;
    question.title = Tr("export.dialog.title_v2");
    question.icon = 5;  // information
    question.body = std::string(Tr("export.overwrite.confirm")) + "\n\n";
    AppendBulletLines(question.body, names, kListed);
    question.body += "\n";
    question.body += Tr("export.overwrite.replace_q");
    question.buttons = {{kReplaceFilesYes, Tr("dialog.yes"), ImGuiTaskDialog::Primary},
                        {kNo, Tr("dialog.no"), ImGuiTaskDialog::Normal}};
    question.defaultButtonId = kReplaceFilesYes;
    question.cancelButtonId = kNo;
    question.escapeCancels = true;
    return question;
}

DjExportPlan BuildDjExportPlan(const MixModel& model, const std::string& mixName) {
    DjExportPlan plan;
    plan.masterBpm = model.doc.masterBPM;
    plan.mixContentEnd = model.GetMixContentEnd();
    plan.playlistName = mixName.empty() ? "Untitled Mix" : mixName;
    for (const MixTrack& track : model.doc.tracks) {
        // Tracks left out leave no gap, so a position in the plan can differ from the position in
        // the mix.
        if (!track.analyzed) continue;
        DjExportTrack out;
        out.filePath = track.filepath;
        out.artist = track.artist;
        out.title = track.title;
        out.key = track.key;
        // The grid's tempo wins when it is above zero: a grid at 123.9 gives 123.9, while a grid
        // at 0 on a track at 124 gives 124.
        out.bpm = track.beatGrid.bpm > 0.0f ? track.beatGrid.bpm : track.bpm;
        out.duration = track.duration;
        // The grid's shift is folded in: a first beat at 0.25 with an offset of -0.02 is exported
        // as 0.23.
        out.firstBeat = track.beatGrid.firstBeatTime + track.beatGrid.gridOffset;
        out.sampleRate = track.sampleRate;
        out.userVerified = track.userVerified;
        out.cues.assign(track.cueMarkers.begin(), track.cueMarkers.end());
        plan.tracks.push_back(std::move(out));
    }
    return plan;
}

}  // namespace qrtn
