/*
 * Draws one modal window for each held export record and one for the tracklist notice, and settles
 * an export's outcome in the first frame that sees the worker's done flag. Each window follows the
 * same path: begin the popup, read done before any result, draw a body that fills the height above
 * the button row, draw the buttons, and let the holder go only after EndPopup. If the popup cannot
 * be shown, the export is cancelled and its holder dropped, while the thread lists in ExportJobs
 * keep the record until the worker is joined. The cancel buttons only ask; the window stays up
 * until the worker reports done.
 */
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "app/DjExportFlow.h"
#include "app/ExportJobs.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/Text.h"
#include "ui/common/LayoutHelpers.h"
#include "ui/common/SharedWidgets.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"

namespace qrtn {

namespace {

// Without a title bar there is no close box, so a window is left through its own buttons.
// NoSavedSettings keeps its place and size out of ImGui's settings file.
constexpr ImGuiWindowFlags kExportModalFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                               ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
// These widths are unscaled; they go through ScaleUi where they are used.
constexpr float kExportBarWidth = 360.0f;
constexpr float kExportCancelWidth = 140.0f;
constexpr float kExportCloseWidth = 110.0f;
constexpr float kExportShowWidth = 150.0f;
constexpr float kExportOpenWidth = 130.0f;
constexpr float kExportLabelWrap = 380.0f;
constexpr float kExportPathWrap = 420.0f;
constexpr ImU32 kExportPartialColour = IM_COL32(242, 158, 64, 255);

// A translated printf text into a fixed buffer; the language tables drop a translation whose
// conversions differ from English, so the arguments match the text.
template <std::size_t N, typename... Args>
void ExportPrintf(char (&out)[N], const char* format, Args... args) {
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-nonliteral"
    // snprintf returns the length the whole text would have had. With N = 64 and a text of 70
    // bytes it returns 70, while the buffer holds the first 63 bytes and the terminator.
    const int length = std::snprintf(out, N, format, args...);
#pragma clang diagnostic pop
    if (length < 0) {
        out[0] = '\0';
    } else if (static_cast<std::size_t>(length) >= N) {
        // Never leave half a character at the cut.
        const std::string cut = CutUtf8(out, N - 1);
        // The text is written back from the separate string, since snprintf must not read from the
        // buffer it is writing to.
        std::snprintf(out, N, "%s", cut.c_str());
    }
}

// The same clock has to serve every time shown here, because elapsed times are differences against
// the startTime in the record.
double ExportClock(const ExportDeps& deps) { return deps.now ? deps.now() : ImGui::GetTime(); }

void ExportWrappedText(std::string_view text, float width) {
    // The wrap position is measured from the window's left edge, not from the cursor, so the
    // cursor's offset is added to get a column of the wanted width.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + ScaleUi(width));
    UiText(text);
    ImGui::PopTextWrapPos();
}

// The room a window's body leaves for the separator and one row of buttons.
float ExportButtonRowHeight() { return ImGui::GetFrameHeightWithSpacing() + ImGui::GetStyle().ItemSpacing.y + 8.0f; }

// Opens the popup once per holder and begins it; false when it is not shown although it was
// opened, that is when another popup displaced it.
bool BeginExportModal(const char* id, bool& shown, ImVec2 preferred, ImVec2 minimum) {
    // OpenPopup may run only once for each holder. Called every frame, it would put a displaced
    // popup back, and the callers could never notice the displacement. Each caller therefore
    // resets the flag when it drops its holder, or the next export's window would not open.
    if (!shown) {
        ImGui::OpenPopup(id);
        shown = true;
    }
    // The placement applies to the next window begun, so it has to come before BeginPopupModal.
    PlaceNextDialog(preferred, minimum, 0.92f, 0.88f, ImGuiCond_Appearing);
    // EndPopup may be called only after a true result; on false the callers clean up and return at
    // once.
    return ImGui::BeginPopupModal(id, nullptr, kExportModalFlags);
}

bool ExportButton(const char* label, const char* id, float width) {
    std::string text = label;
    // The id begins with ##, which ImGui hides from the label but includes in the widget's
    // identity, so it stays distinct even if two translated labels are equal.
    text += id;
    return UiButton(text.c_str(), ImVec2(ScaleUi(width), 0.0f));
}

// The running part shared by the per-track and stems windows.
template <class State>
void DrawCountedProgress(State& state, const ExportDeps& deps) {
    // Relaxed loads are enough for numbers that are only displayed; the two may briefly disagree,
    // which the clamp below absorbs. A total of 0, as before the worker has set it, draws an empty
    // bar instead of dividing by zero. For example, 3 of 12 gives 0.25.
    const std::int32_t completed = state.completedCount.load(std::memory_order_relaxed);
    const std::int32_t total = state.totalCount.load(std::memory_order_relaxed);
    const float fraction =
        total > 0 ? std::clamp(static_cast<float>(completed) / static_cast<float>(total), 0.0f, 1.0f) : 0.0f;
    ImGui::ProgressBar(fraction, ImVec2(ScaleUi(kExportBarWidth), 0.0f));
    std::string name;
    {
        // The name is copied under the lock and drawn after its release, so the worker does not
        // wait for the drawing.
        std::lock_guard lock(state.nameLock);
        name = state.currentName;
    }
    std::string line = FormatUiText(Tr("export.rb.progress_fmt"), {}, {completed, total});
    if (!name.empty()) line += "   " + name;
    ExportWrappedText(line, kExportPathWrap);
    UiText(std::string(Tr("export.mix.elapsed_label")) + " " + FormatMinSec(ExportClock(deps) - state.startTime));
}

// Counts the written stems, writes their Rekordbox XML and logs the result, once.
void FinishStemExport(RbStemExportState& s) {
    // Set before the work, so the XML is attempted once even when it fails; later frames only read
    // the outcome.
    s.outcomeComputed = true;
    s.stemsTotal = s.totalCount.load();
    // A stem counts by its own ok flag, so a run that succeeded as a whole may still have fewer
    // stems than its total.
    s.stemsWritten = static_cast<std::int32_t>(
        std::count_if(s.results.begin(), s.results.end(), [](const PerTrackRenderer::TrackResult& r) { return r.ok; }));
    // The order of the tests decides the outcome: a cancel wins even over a worker that succeeded,
    // then comes a failed run, then a run without a single stem. Only what passes all three gets
    // an XML.
    if (s.cancelRequested.load()) {
        s.outcome = 3;
    } else if (!s.succeeded.load(std::memory_order_acquire)) {
        s.outcome = 4;
    } else if (s.stemsWritten == 0) {
        s.outcome = 5;
    } else {
        // A plan built from the rendered stems, separate from s.plan, which is kept for the other
        // formats. Its tracks point at the stem files and carry the values the renderer reported
        // for them.
        DjExportPlan plan;
        plan.playlistName = s.mixName;
        for (const PerTrackRenderer::TrackResult& r : s.results) {
            // A stem that was not written is left out, so the XML does not refer to a missing
            // file.
            if (!r.ok) continue;
            DjExportTrack track;
            track.filePath = r.outputPath;
            track.artist = r.artist;
            track.title = r.title;
            track.key = r.key;
            track.bpm = r.bpm;
            track.duration = static_cast<float>(r.durationSec);
            track.firstBeat = static_cast<float>(r.firstDownbeatSec);
            track.sampleRate = r.sampleRate;
            for (const PerTrackRenderer::PlanCue& c : r.cues) {
                TrackCue cue;
                cue.time = c.time;
                cue.hotSlot = c.hotCueSlot;
                cue.name = c.name;
                cue.color = static_cast<std::uint32_t>(c.colour);
                track.cues.push_back(std::move(cue));
            }
            plan.tracks.push_back(std::move(track));
        }
        // front() is valid here because at least one result was ok, so the plan has a track. The
        // folder is taken from that stem's own path.
        s.xmlPath = StemsXmlPath(std::filesystem::path(plan.tracks.front().filePath).parent_path().string(), s.mixName);
        std::string error;
        if (RekordboxMixExporter::Export(plan, s.xmlPath, &error)) {
            // With 10 of 12 stems written the outcome is 2, with 12 of 12 it is 1.
            s.outcome = s.stemsWritten < s.stemsTotal ? 2 : 1;
        } else {
            s.xmlError = error;
            Log(kLogWarn, "Rekordbox stem export: XML write failed \xE2\x80\x94 " + error);
            s.outcome = 6;
        }
    }
    if (s.outcome == 1 || s.outcome == 2) {
        Log(kLogInfo, "Rekordbox stem export: wrote " + std::to_string(s.stemsWritten) +
                          " stem(s) + XML \xE2\x86\x92 " + s.xmlPath);
    } else {
        Log(kLogInfo, "Rekordbox stem export: XML not written (outcome != success); " + std::to_string(s.stemsWritten) +
                          " stem(s) may remain in the folder.");
    }
}

}  // namespace

std::string StemsXmlPath(const std::string& stemsFolder, const std::string& mixName) {
    // A mix named "Friday" with its stems in "/Music/Stems" gives "/Music/Stems/Friday.xml". The
    // name is sanitized first, because a project name may hold characters a file name cannot.
    return (std::filesystem::path(stemsFolder) / (SanitizeFileName(mixName) + ".xml")).string();
}

void RenderExportOutputLabel(const std::shared_ptr<MixExportProgress>& progress) {
    if (progress == nullptr) return;
    const MixExportProgress& p = *progress;
    if (!p.outputPath.empty()) {
        ExportWrappedText(std::string(Tr("export.mix.output_label")) + " " + p.outputPath, kExportLabelWrap);
    }
    char format[128];
    if (p.isMp3) {
        // The values are passed in the order of the text's conversions: the bitrate for MP3, the
        // bit depth for WAV, then sample rate and channels for both.
        ExportPrintf(format, Tr("export.mix.format_mp3"), p.mp3BitrateKbps, p.sampleRate, p.channels);
    } else {
        ExportPrintf(format, Tr("export.mix.format_wav"), p.bitDepth, p.sampleRate, p.channels);
    }
    UiText(std::string(format) + "    " + Tr("export.mix.duration_label") + " " +
           FormatMinSec(std::max(0.0, static_cast<double>(p.durationSec))));
}

void ExportJobs::RenderMixExportWindow() {
    if (mix == nullptr) return;
    MixExportProgress& p = *mix;
    MixRenderer* renderer = p.renderer.get();
    if (!BeginExportModal("##MixExportProgress", mixProgressShown, ImVec2(480.0f, 280.0f), ImVec2(360.0f, 200.0f))) {
        // Displaced by another popup: a render nobody sees is stopped.
        p.cancelRequested.exchange(true);
        // The renderer is told directly as well as through the flag, so that a render in progress
        // stops. The record's thread entry stays in mixThreads for JoinFinished to collect.
        if (renderer != nullptr) renderer->Cancel();
        mixProgressShown = false;
        // p and renderer point into the record, so nothing may use them after the holder is
        // released.
        mix.reset();
        return;
    }
    const double now = ExportClock(deps);
    // This acquire load pairs with the worker's release, so it comes before the reads of succeeded
    // and errorText, which are settled only once done is seen.
    const bool done = p.done.load(std::memory_order_acquire);
    const bool rendering = renderer != nullptr && renderer->rendering();
    const bool cancelRequested = p.cancelRequested.load();
    // A render blocked in its pipeline may have missed the first wake-up.
    if (!done && cancelRequested && rendering) renderer->Cancel();
    // Success is tested before the cancel flag further down, so a cancel that came too late still
    // shows the finished file and its buttons.
    const bool succeeded = done && p.succeeded.load(std::memory_order_acquire);
    // Zero stands for an end not yet seen. Setting it once freezes the time shown as the export's
    // duration, and it also ends the busy state that FillBusyFlags reports for the mix.
    if (done && p.endTime == 0.0) p.endTime = now;

    if (BeginChildFillingHeight("##mixExportBody", ExportButtonRowHeight())) {
        if (!done) {
            const float fraction = renderer != nullptr ? renderer->progress() : 0.0f;
            // The renderer can be at full progress and no longer rendering while the worker has
            // yet to set done; that interval is shown as finalizing.
            UiText(!rendering && fraction >= 1.0f ? Tr("export.mix.finalizing") : Tr("export.mix.rendering"));
            RenderExportOutputLabel(mix);
            ImGui::ProgressBar(std::clamp(fraction, 0.0f, 1.0f), ImVec2(ScaleUi(kExportBarWidth), 0.0f));
            const double elapsed = std::max(0.0, now - p.startTime);
            // The estimate assumes a steady pace: 30 s elapsed at a fraction of 0.25 gives 30 /
            // 0.25 - 30 = 90 s left. Up to a fraction of 0.001 the quotient would be huge and
            // erratic, so 0 is shown.
            const double remaining = fraction > 0.001f ? std::max(0.0, elapsed / fraction - elapsed) : 0.0;
            // Seconds of mix rendered per second of real time. A mix of 3600 s at 0.25 after 30 s
            // gives 0.25 * 3600 / 30 = 30. The first 0.05 s are skipped to avoid dividing by
            // almost nothing.
            const double speed = elapsed > 0.05 ? fraction * p.durationSec / elapsed : 0.0;
            char speedText[64];
            ExportPrintf(speedText, Tr("export.mix.realtime_fmt"), std::isfinite(speed) ? speed : 0.0);
            UiText(FormatUiText("%s %s   %s %s   %s",
                                {Tr("export.mix.elapsed_label"), FormatMinSec(elapsed),
                                 Tr("export.mix.remaining_label"), FormatMinSec(remaining), speedText},
                                {}));
        } else if (succeeded) {
            char doneText[96];
            ExportPrintf(doneText, Tr("export.mix.done_time_fmt"),
                         FormatMinSec(std::max(0.0, p.endTime - p.startTime)).c_str());
            DrawResultLine(doneText, true);
            RenderExportOutputLabel(mix);
            // As wide as the button row below it.
            const float barWidth = p.outputPath.empty()
                                       ? ScaleUi(kExportCloseWidth)
                                       : ImGui::GetStyle().ItemSpacing.x * 2.0f +
                                             ScaleUi(kExportShowWidth + kExportOpenWidth + kExportCloseWidth);
            ImGui::ProgressBar(1.0f, ImVec2(barWidth, 0.0f));
        } else {
            DrawResultLine(cancelRequested ? Tr("export.mix.cancelled") : Tr("export.mix.failed"), false);
            // The error text is shown only for a real failure; after a cancel it would merely
            // describe the stop the user asked for.
            if (!cancelRequested && !p.errorText.empty()) ExportWrappedText(p.errorText, kExportPathWrap);
            RenderExportOutputLabel(mix);
        }
    }
    // ImGui requires EndChild whatever BeginChild returned, so it stands outside the if.
    ImGui::EndChild();
    ImGui::Separator();

    bool close = false;
    if (!done) {
        // Cancel is offered only while the renderer runs and has not been asked to stop, so the
        // button is disabled during finalizing.
        ImGui::BeginDisabled(cancelRequested || !rendering);
        if (ExportButton(Tr("common.cancel"), "##mixExportCancel", kExportCancelWidth)) {
            p.cancelRequested.exchange(true);
            if (renderer != nullptr) renderer->Cancel();
        }
        ImGui::EndDisabled();
    } else {
        if (succeeded && !p.outputPath.empty()) {
            if (ExportButton(Tr("export.mix.show_in_folder"), "##mixExportShow", kExportShowWidth) &&
                deps.revealInFolder) {
                deps.revealInFolder(p.outputPath);
            }
            ImGui::SameLine();
            if (ExportButton(Tr("export.mix.open_file"), "##mixExportOpen", kExportOpenWidth) && deps.openFile) {
                deps.openFile(p.outputPath);
            }
            ImGui::SameLine();
        }
        close = ExportButton(Tr("common.close"), "##mixExportClose", kExportCloseWidth);
    }
    // CloseCurrentPopup acts on the popup being drawn, so it must come before EndPopup. The record
    // is released only after that, since the code above still reads it through p.
    if (close) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    if (close) {
        mixProgressShown = false;
        mix.reset();
    }
}

void ExportJobs::RenderStemExportWindow() {
    if (stems == nullptr) return;
    RbStemExportState& s = *stems;
    if (!BeginExportModal("##RbStemExport", stemsProgressShown, ImVec2(480.0f, 300.0f), ImVec2(360.0f, 200.0f))) {
        // The stems worker has no renderer in its record to wake; the flag alone tells it to stop.
        s.cancelRequested.store(true);
        stemsProgressShown = false;
        stems.reset();
        return;
    }
    const bool done = s.done.load(std::memory_order_acquire);
    // Runs before written is worked out, because that reads the outcome set here. The XML is
    // written on the interface thread, within this frame.
    if (done && !s.outcomeComputed) FinishStemExport(s);
    const bool cancelRequested = s.cancelRequested.load();
    const bool written = done && (s.outcome == 1 || s.outcome == 2);

    if (BeginChildFillingHeight("##rbStemBody", ExportButtonRowHeight())) {
        if (!done) {
            UiText(Tr("export.rb.rendering"));
            if (!s.clampNote.empty()) ExportWrappedText(s.clampNote, kExportPathWrap);
            DrawCountedProgress(s, deps);
        } else if (written) {
            DrawResultLine(Tr("export.rb.done"), true);
            UiText(FormatUiText(Tr("export.rb.done_fmt"), {}, {s.stemsWritten}));
            // A partial result still counts as written: the XML is there and covers the stems that
            // exist, so only a coloured line is added.
            if (s.outcome == 2) {
                UiTextColored(kExportPartialColour,
                              FormatUiText(Tr("export.rb.partial_fmt"), {}, {s.stemsWritten, s.stemsTotal}));
            }
            ExportWrappedText(std::string(Tr("export.mix.output_label")) + " " + s.xmlPath, kExportPathWrap);
            ExportWrappedText(Tr("export.rb.import_hint"), kExportPathWrap);
        } else {
            DrawResultLine(Tr("export.rb.title"), false);
            switch (s.outcome) {
                case 3:
                    UiText(Tr("export.rb.cancelled"));
                    break;
                case 5:
                    UiText(Tr("export.rb.no_stems"));
                    break;
                case 6:
                    UiText(Tr("export.rb.xml_write_failed"));
                    if (!s.xmlError.empty()) ExportWrappedText(s.xmlError, kExportPathWrap);
                    break;
                // Outcome 4, the failed run, ends up here together with its error text.
                default:
                    UiText(Tr("export.rb.failed"));
                    if (!s.errorText.empty()) ExportWrappedText(s.errorText, kExportPathWrap);
                    break;
            }
        }
    }
    ImGui::EndChild();
    ImGui::Separator();

    bool close = false;
    if (!done) {
        // After one click the button stays disabled, showing that the request was taken while the
        // worker winds down.
        ImGui::BeginDisabled(cancelRequested);
        if (ExportButton(Tr("common.cancel"), "##rbStemCancel", kExportCancelWidth)) s.cancelRequested.exchange(true);
        ImGui::EndDisabled();
    } else {
        if (written) {
            if (ExportButton(Tr("export.mix.show_in_folder"), "##rbStemShow", kExportShowWidth) &&
                deps.revealInFolder) {
                deps.revealInFolder(s.xmlPath);
            }
            ImGui::SameLine();
        }
        close = ExportButton(Tr("common.close"), "##rbStemClose", kExportCloseWidth);
    }
    if (close) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    if (close) {
        // The holder goes first: the flow may reopen the dialog, which checks for a held record.
        std::shared_ptr<RbStemExportState> finished = std::move(stems);
        stemsProgressShown = false;
        // The other formats follow only when the stems' XML was written; after a cancel or a
        // failure the flow ends with this window. The local pointer keeps the record alive while
        // its request and plan are handed over.
        if (written && finished->otherFormatsRequested) {
            DjExportFlow::Begin(finished->request, finished->plan, finished->outputFolder, finished->mixName,
                                [this] { dialog.Open(); });
        }
    }
}

void ExportJobs::RenderPerTrackExportWindow() {
    if (perTrack == nullptr) return;
    PerTrackExportState& s = *perTrack;
    if (!BeginExportModal("##PerTrackExport", perTrackProgressShown, ImVec2(460.0f, 250.0f), ImVec2(360.0f, 180.0f))) {
        s.cancelRequested.store(true);
        perTrackProgressShown = false;
        perTrack.reset();
        return;
    }
    const bool done = s.done.load(std::memory_order_acquire);
    const bool cancelRequested = s.cancelRequested.load();
    // Read after done, so once done was seen this is the worker's final count of files.
    const std::int32_t written = s.finishedCount.load();
    if (done && !s.outcomeComputed) {
        const bool succeeded = s.succeeded.load(std::memory_order_acquire);
        // Success is judged first here, so a cancel that arrived after the last file still gives
        // 1. A run that succeeded with 0 files gives 4, and one that did not succeed gives 2 if a
        // cancel was requested and 3 otherwise.
        s.outcome = succeeded ? (written > 0 ? 1 : 4) : (cancelRequested ? 2 : 3);
        s.outcomeComputed = true;
    }

    if (BeginChildFillingHeight("##ptExportBody", ExportButtonRowHeight())) {
        if (!done) {
            UiText(Tr("export.tracks.rendering"));
            DrawCountedProgress(s, deps);
        } else if (s.outcome == 1) {
            DrawResultLine(Tr("export.tracks.done"), true);
            UiText(FormatUiText(Tr("export.tracks.done_fmt"), {}, {written}));
            ExportWrappedText(std::string(Tr("export.tracks.folder_label")) + " " + s.outputFolder, kExportPathWrap);
        } else {
            DrawResultLine(Tr("export.tracks.title"), false);
            if (s.outcome == 2) {
                UiText(Tr("export.tracks.cancelled"));
            } else if (s.outcome == 4) {
                UiText(Tr("export.tracks.no_tracks"));
            } else {
                UiText(Tr("export.tracks.failed"));
                // Only the plain failure, outcome 3, has an error text worth showing; the other
                // two explain themselves.
                if (!s.errorText.empty()) ExportWrappedText(s.errorText, kExportPathWrap);
            }
        }
    }
    ImGui::EndChild();
    ImGui::Separator();

    bool close = false;
    if (!done) {
        ImGui::BeginDisabled(cancelRequested);
        if (ExportButton(Tr("common.cancel"), "##ptExportCancel", kExportCancelWidth)) s.cancelRequested.exchange(true);
        ImGui::EndDisabled();
    } else {
        if (s.outcome == 1) {
            // The export is many files: the folder itself is opened.
            if (ExportButton(Tr("export.mix.show_in_folder"), "##ptExportShow", kExportShowWidth) && deps.openFile) {
                deps.openFile(s.outputFolder);
            }
            ImGui::SameLine();
        }
        close = ExportButton(Tr("common.close"), "##ptExportClose", kExportCloseWidth);
    }
    if (close) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    if (close) {
        perTrackProgressShown = false;
        // Dropping the holder also clears the per-track busy flag; s must not be used after it.
        perTrack.reset();
    }
}

void ExportJobs::RenderTracklistNotice() {
    // The path itself is the holder of this notice: a non-empty path shows the window and clearing
    // it ends the window. There is no worker behind it, so nothing needs cancelling when it is
    // displaced.
    if (lastTracklistPath.empty()) return;
    if (!BeginExportModal("##TracklistExportDone", tracklistNoticeShown, ImVec2(460.0f, 220.0f),
                          ImVec2(360.0f, 180.0f))) {
        tracklistNoticeShown = false;
        lastTracklistPath.clear();
        return;
    }
    if (BeginChildFillingHeight("##tracklistExportBody", ExportButtonRowHeight())) {
        DrawResultLine(Tr("export.tracklist.done"), true);
        ExportWrappedText(std::string(Tr("export.mix.output_label")) + " " + lastTracklistPath, kExportPathWrap);
    }
    ImGui::EndChild();
    ImGui::Separator();
    if (ExportButton(Tr("export.mix.show_in_folder"), "##tracklistShow", kExportShowWidth) && deps.revealInFolder) {
        deps.revealInFolder(lastTracklistPath);
    }
    ImGui::SameLine();
    if (ExportButton(Tr("export.mix.open_file"), "##tracklistOpen", kExportOpenWidth) && deps.openFile) {
        deps.openFile(lastTracklistPath);
    }
    ImGui::SameLine();
    const bool close = ExportButton(Tr("common.close"), "##tracklistClose", kExportCloseWidth);
    if (close) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    if (close) {
        // Cleared last, because the text and both file buttons above still read the path in the
        // frame that closes the window.
        tracklistNoticeShown = false;
        lastTracklistPath.clear();
    }
}

}  // namespace qrtn
