/*
 * Turns a request from the export dialog into a worker thread, a written tracklist or a hand-off
 * to DjExportFlow. HandleExportRequest picks the handler, which checks its input, settles the
 * destination and packs the actual start into a closure for StartOrAsk. That closure runs at once
 * when no file is in the way, and otherwise waits in pendingExport_ until StepPendingExport, which
 * has to be called again and again, finds the answer. While a question waits, new requests are
 * turned away. The bool passed back through these steps says whether the export dialog may close,
 * so false covers both a refusal and a question still open.
 */
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/AppCore.h"
#include "app/DjExportFlow.h"
#include "app/ExportJobs.h"
#include "core/FileIdentity.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "core/Text.h"
#include "maintenance/BatchMp3Run.h"
#include "ui/common/UiText.h"
#include "ui/dialogs/ImGuiTaskDialog.h"

namespace qrtn {

// A question together with what to do once it is answered. It is held by pointer so that
// StepPendingExport can take it out of pendingExport_ before calling answered, which may itself
// put a new question there.
struct ExportJobs::PendingExport {
    ImGuiTaskDialog::Request question;
    // Given the pressed button (the cancel button for Escape); true closes the export dialog.
    std::function<bool(int button)> answered;
    int requestId = 0;  // 0: the question is not on screen yet
};

// Named, so that the other export sources built in the same unit cannot clash with these.
namespace requests {
namespace {

constexpr const char* kUntitledMix = "Untitled Mix";
constexpr std::size_t kMaxListedFiles = 6;
constexpr std::size_t kMaxListedAbsent = 8;

// Anything stat can see counts: a directory under the name is in the way too.
bool Exists(const std::string& path) {
    // lstat looks at the link itself, so a symbolic link whose target is gone still counts as
    // existing. Any failure of the call, not just a missing name, reads as "not there". The word
    // struct is needed because stat also names a function.
    struct stat info {};
    return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

// Keeps the order of first appearance and drops repeats: a.wav, b.wav, a.wav leaves two entries.
// Paths are compared as text, so two spellings of one file are both kept.
void AppendExisting(std::vector<std::string>& existing, const std::string& path) {
    if (!Exists(path)) return;
    for (const std::string& seen : existing) {
        if (seen == path) return;
    }
    existing.push_back(path);
}

// The first track of the mix whose source file is one of the files the export would write
// (the same file, also through a hard or symbolic link); null when none is.
const MixTrack* SourceOverwrittenBy(const MixModel& model, const std::vector<std::string>& outputs) {
    // Filled in track order, because the index that comes back is used directly on doc.tracks. The
    // pointer returned points into the model and holds only while its track list is unchanged.
    std::vector<std::string> sources;
    sources.reserve(model.doc.tracks.size());
    for (const MixTrack& track : model.doc.tracks) sources.push_back(track.filepath);
    const std::optional<std::size_t> source = FindSourceReplacedBy(outputs, sources);
    return source ? &model.doc.tracks[*source] : nullptr;
}

bool IsEligible(const PerTrackRenderer::TrackPlan& plan) { return plan.isPositioned && plan.analysisComplete; }

// The handlers stop when this is 0 and otherwise use it as the first total of the progress state.
std::int32_t CountEligible(const std::vector<PerTrackRenderer::TrackPlan>& plans) {
    std::int32_t n = 0;
    for (const PerTrackRenderer::TrackPlan& plan : plans) n += IsEligible(plan) ? 1 : 0;
    return n;
}

void StopPlayback(AppCore& core) {
    if (core.coordinator != nullptr && core.engine.playing()) core.coordinator->Stop();
}

PerTrackRenderer::Settings PerTrackSettings(const ImGuiExport::Request& request, const std::string& folder,
                                            const std::string& mixName, float masterBpm) {
    PerTrackRenderer::Settings settings;
    settings.trimMode = PerTrackRenderer::TrimModeFromRequest(request.trimMode);
    settings.stretchToMasterBpm = request.stretchToMasterBpm;
    settings.embedCues = request.embedCues;
    // 1 stands for MP3 here as in HandleMixRequest, and any other value falls back to 0. Sample
    // rate and bit depth pass through unchanged; HandleDjRequest narrows them afterwards for the
    // stems.
    settings.format = request.format == 1 ? 1 : 0;
    settings.sampleRate = request.sampleRate;
    settings.bitDepth = request.bitDepth;
    settings.mp3BitrateKbps = request.mp3BitrateKbps;
    settings.outputFolder = folder;
    settings.mixName = mixName;
    settings.masterBpm = masterBpm;
    return settings;
}

}  // namespace
}  // namespace requests

// ---- Preflight ----------------------------------------------------------------------------

void AppendBulletList(std::string& text, const char* labelKey, const std::vector<std::string>& items) {
    // An empty list adds nothing, not even its label, so the preflight can pass all four lists
    // without testing them first.
    if (items.empty()) return;
    text += "\n";
    text += Tr(labelKey);
    text += "\n";
    AppendBulletLines(text, items, requests::kMaxListedFiles);
}

ExportPreflight RunExportPreflight(const MixModel& model) {
    if (model.doc.tracks.empty()) return {false, Tr("export.preflight.empty_mix")};
    std::vector<std::string> missing, offline, undecodable, unanalysed;
    for (const MixTrack& track : model.doc.tracks) {
        // Tested apart from the switch, so one track can land in two lists: a missing file that
        // was never analysed is named under both labels.
        if (!track.analyzed) unanalysed.push_back(track.filepath);
        switch (track.mediaStatus) {
            case kMediaMissing:
                missing.push_back(track.filepath);
                break;
            case kMediaOfflineIgnored:
            case kMediaOfflineVolume:
                offline.push_back(track.filepath);
                break;
            case kMediaDecodeFailed:
            case kMediaUnsupported:
                undecodable.push_back(track.filepath);
                break;
            // The remaining statuses do not block an export.
            default:
                break;
        }
    }
    if (missing.empty() && offline.empty() && undecodable.empty() && unanalysed.empty()) return {true, {}};
    // ok is left at its default here, which has to be false for the handlers to refuse the mix.
    ExportPreflight result;
    result.message = Tr("export.preflight.blocked_intro");
    AppendBulletList(result.message, "export.preflight.missing_label", missing);
    AppendBulletList(result.message, "export.preflight.decode_failed_label", undecodable);
    AppendBulletList(result.message, "export.preflight.offline_label", offline);
    AppendBulletList(result.message, "export.preflight.unanalysed_label", unanalysed);
    result.message += "\n";
    result.message += Tr("export.preflight.hint");
    return result;
}

// ---- Requests -----------------------------------------------------------------------------

std::string ExportJobs::MixName() const {
    // Uses the project's file name without folder and extension: "/music/Friday.mix" gives
    // "Friday". An unsaved project, or a path with no file name such as "/music/", gives the
    // untitled name instead, so the result is never empty.
    if (deps.core == nullptr || deps.core->document.path.empty()) return requests::kUntitledMix;
    const std::string stem = std::filesystem::path(deps.core->document.path).stem().string();
    return stem.empty() ? requests::kUntitledMix : stem;
}

// titleKey is translated here, while text has to arrive ready to show. Without a message box the
// text is dropped, and the caller's own return value still stops the export.
void ExportJobs::Refuse(const char* titleKey, const std::string& text, std::int32_t icon) const {
    if (deps.box != nullptr) deps.box->Enqueue(text, Tr(titleKey), icon);
}

// Returns true when the export must stop, with the message already queued. Handlers call it before
// StartOrAsk, so agreeing to replace files cannot override it. It relies on HandleExportRequest
// having checked deps.core.
bool ExportJobs::RefuseSourceOverwrite(const char* titleKey, const std::vector<std::string>& outputs) const {
    const MixTrack* source = requests::SourceOverwrittenBy(deps.core->mix, outputs);
    if (source == nullptr) return false;
    Log(kLogWarn, "Export: refused, the destination is the source file of a track of the mix: " +
                      LoggableText(source->filepath));
    Refuse(titleKey, FormatUiText(Tr("export.err.destination_is_source_fmt"), {source->GetDisplayName()}, {}),
           kMessageBoxIconWarning);
    return true;
}

std::string ExportJobs::PendingQuestion() const {
    return pendingExport_ != nullptr ? pendingExport_->question.body : std::string();
}

// With nothing to replace, start runs now and its result is returned. Otherwise this returns
// false, which keeps the dialog open, and the result of start counts later in StepPendingExport.
// By then the handler has returned, so start must own its data or share it, and must not refer to
// the handler's locals.
bool ExportJobs::StartOrAsk(std::vector<std::string> existing, std::function<bool()> start) {
    if (existing.empty()) return start();
    Ask(ReplaceFilesQuestion(existing), [start = std::move(start)](int button) {
        // Anything but the yes button declines, Escape included, as it arrives as the cancel
        // button.
        if (button != kReplaceFilesYes) {
            Log(kLogInfo, "Export: replacing existing files declined \xE2\x80\x94 nothing written.");
            return false;
        }
        return start();
    });
    return false;
}

// Overwrites whatever pendingExport_ holds, so it may be called only with the slot free.
// HandleExportRequest sees to that for new requests, and StepPendingExport empties the slot before
// it runs an answer.
void ExportJobs::Ask(ImGuiTaskDialog::Request question, std::function<bool(int button)> answered) {
    auto pending = std::make_shared<PendingExport>();
    pending->question = std::move(question);
    pending->answered = std::move(answered);
    pendingExport_ = std::move(pending);
    StepPendingExport();  // asks now when no other modal holds the screen
}

// Rekordbox XML of a mix with MP3 files: convert them to WAV first (the batch conversion, after
// which the shell runs this request again), export them as they are, or stop.
bool ExportJobs::AskAboutMp3Sources(const ImGuiExport::Request& request, std::size_t mp3Tracks) {
    ImGuiTaskDialog::Request question;
    question.title = Tr("export.dj.title");
    question.icon = 3;  // question
    char body[512];
    // The count is cast because a variadic argument is not converted: its type has to agree with
    // the conversion in the translated format. Text beyond the buffer is cut off.
    std::snprintf(body, sizeof body, Tr("export.rb.mp3_sources.body_fmt"), static_cast<int>(mp3Tracks));
    question.body = body;
    question.buttons = {{kMp3ConvertFirst, Tr("export.rb.mp3_sources.convert"), ImGuiTaskDialog::Primary},
                        {kMp3ExportAsIs, Tr("export.rb.mp3_sources.as_is"), ImGuiTaskDialog::Normal},
                        {kMp3Cancel, Tr("dialog.cancel"), ImGuiTaskDialog::Normal}};
    question.defaultButtonId = kMp3ConvertFirst;
    question.cancelButtonId = kMp3Cancel;
    question.escapeCancels = true;
    // request is captured by value, since the caller's object may be gone by the time the button
    // is pressed.
    Ask(std::move(question), [this, request](int button) {
        if (button == kMp3ConvertFirst) {
            // Can be called without a test because HandleDjRequest asks this question only when
            // convertMp3First is set.
            deps.convertMp3First(request);
            return true;
        }
        if (button != kMp3ExportAsIs) return false;
        // Raised just for the nested call, so that HandleDjRequest goes past the MP3 question
        // instead of asking it again. The next request is asked afresh. The nested call may raise
        // the question about replacing files; it then returns false and the dialog stays open
        // until that one is answered.
        mp3SourcesAccepted_ = true;
        const bool started = HandleDjRequest(request);
        mp3SourcesAccepted_ = false;
        return started;
    });
    return false;
}

// Moves the pending question one step: first it tries to show it, then on later calls it looks for
// the answer. It returns at once in either case and never waits for the user.
void ExportJobs::StepPendingExport() {
    if (pendingExport_ == nullptr) return;
    PendingExport& pending = *pendingExport_;
    if (pending.requestId == 0) {
        pending.requestId = ImGuiTaskDialog::Show(pending.question);
        return;  // 0: another modal is up; asked again next frame
    }
    const std::optional<ImGuiTaskDialog::Result> answer = ImGuiTaskDialog::TakeResult();
    if (!answer.has_value()) {
        // Someone else took the answer: treat the question as declined rather than wait forever.
        if (!ImGuiTaskDialog::IsOpen()) pendingExport_.reset();
        return;
    }
    // An answer to some other question leaves this one pending.
    if (answer->requestId != pending.requestId) return;
    // The slot has to be empty before answered runs: "export as is" for MP3 files can lead
    // straight to Ask with the question about replacing files, and clearing the slot afterwards
    // would throw that one away. The local pointer keeps the closure alive while it runs.
    std::shared_ptr<PendingExport> taken = std::move(pendingExport_);
    if (taken->answered(answer->buttonId)) dialog.SaveAndClose();
}

bool ExportJobs::HandleExportRequest(const ImGuiExport::Request& request) {
    if (pendingExport_ != nullptr) return false;  // the question about replacing files is up
    // The handlers dereference deps.core without testing it and depend on this check.
    if (deps.core == nullptr) return false;
    switch (request.kind) {
        case ImGuiExport::kMixToFile:
            return HandleMixRequest(request);
        case ImGuiExport::kPerTrack:
            return HandlePerTrackRequest(request);
        case ImGuiExport::kDjFormats:
            return HandleDjRequest(request);
        case ImGuiExport::kTracklist:
            return HandleTracklistRequest();
        default:
            // An unknown kind starts nothing and still lets the dialog close.
            return true;
    }
}

bool ExportJobs::HandleMixRequest(const ImGuiExport::Request& request) {
    AppCore& core = *deps.core;
    const MixModel& model = core.mix;
    // Joining a render that still runs would freeze the interface until it ends.
    JoinFinished();
    // A finished export still held in mix does not block a new one. The acquire load pairs with
    // the last store in RunMixExport, so once done reads true the other results of that thread are
    // visible too.
    if (!mixThreads.empty() || (mix != nullptr && !mix->done.load(std::memory_order_acquire))) {
        Refuse("export.mix.title", Tr("export.mix.already_running"), kMessageBoxIconWarning);
        return false;
    }
    const ExportPreflight preflight = RunExportPreflight(model);
    if (!preflight.ok) {
        Refuse("export.mix.title", preflight.message, kMessageBoxIconWarning);
        return false;
    }
    // Playback stops before the save dialog opens, so it stays stopped even when the user then
    // cancels.
    requests::StopPlayback(core);

    const bool mp3 = request.format == 1;
    const char* extension = mp3 ? "mp3" : "wav";
    const std::string defaultName =
        deps.defaultExportBasename ? deps.defaultExportBasename() : std::string(Tr("export.default_basename"));
    // An empty path means the dialog was cancelled or there is no saveFile callback; either way
    // the export ends without a message.
    const std::string path = deps.saveFile ? deps.saveFile(mp3 ? &FileFilters::Mp3Export() : &FileFilters::WavExport(),
                                                           extension, defaultName.c_str())
                                           : std::string();
    if (path.empty()) return false;
    // The tracklist is written too, so its name is checked against the track sources along with
    // the audio file.
    std::vector<std::string> written{path};
    if (request.writeTracklist) written.push_back(Tracklist::TxtPathFor(path));
    if (RefuseSourceOverwrite("export.mix.title", written)) return false;

    if (core.coordinator == nullptr) {
        Refuse("export.mix.title", Tr("export.err.no_coordinator"), kMessageBoxIconError);
        return false;
    }
    AudioRuntimeState state = core.coordinator->BuildRuntimeState(model, false);
    // Written as a negated comparison so that a NaN duration is refused as well; a test for <= 0
    // would let it through.
    if (state.tracks.empty() || !(state.totalDuration > 0.0f)) {
        Refuse("export.mix.title", Tr("export.mix.nothing_to_export"), kMessageBoxIconWarning);
        return false;
    }

    const bool streaming = core.engine.streamingEnabled();
    std::shared_ptr<const StreamingAudioCacheRegistry::Map> streamed;
    // The snapshots are shared pointers, so the cache maps they point to stay alive for the
    // renderer after this handler returns. Only the non-streaming case needs decoded to hold
    // something.
    std::shared_ptr<const AudioCacheMap> decoded = core.engine.GetAudioCacheSnapshot();
    if (streaming) {
        streamed = core.engine.streamingRegistry().Snapshot();
    } else if (decoded == nullptr || decoded->empty()) {
        Refuse("export.mix.title", Tr("export.mix.cache_empty"), kMessageBoxIconWarning);
        return false;
    }
    std::vector<std::string> absent;
    for (const TrackRuntime& track : state.tracks) {
        if (track.path.empty()) continue;
        // When streaming, a null snapshot makes each track with a path count as absent. decoded is
        // dereferenced only in the other case, where the check above has ruled out null.
        const bool present =
            streaming ? (streamed != nullptr && streamed->count(track.path) != 0) : decoded->count(track.path) != 0;
        if (!present) absent.push_back(track.path);
    }
    if (!absent.empty()) {
        std::string text = CutUtf8(
            FormatUiText(Tr("export.mix.missing_cache_fmt"), {}, {static_cast<std::int64_t>(absent.size())}), 159);
        text += "\n";
        AppendBulletLines(text, absent, requests::kMaxListedAbsent);
        text += "\n";
        text += Tr("export.mix.missing_cache_hint");
        Refuse("export.mix.title", text, kMessageBoxIconWarning);
        return false;
    }

    MixRenderer::Settings settings;
    settings.format = mp3 ? 1 : 0;
    settings.sampleRate = request.sampleRate;
    settings.bitDepth = request.bitDepth;
    settings.mp3BitrateKbps = request.mp3BitrateKbps;
    // The engine's own master volume goes to the renderer through its constructor below.
    // Normalizing and cues stay off for a mix file whatever the request says.
    settings.masterVolume = -1.0f;
    settings.normalize = false;
    settings.embedCues = false;

    std::vector<TracklistEntry> tracklist;
    // Built now, with the render state, so that edits made while a question is on screen do not
    // make the list differ from the audio.
    if (request.writeTracklist) tracklist = Tracklist::Build(model);

    auto progress = std::make_shared<MixExportProgress>();
    // Read before state is moved into the renderer on the next line.
    const float duration = state.totalDuration;
    progress->renderer = std::make_shared<MixRenderer>(std::move(state), std::move(decoded), core.engine.masterVolume(),
                                                       std::move(streamed));
    progress->outputPath = path;
    progress->durationSec = duration;
    progress->sampleRate = request.sampleRate;
    progress->bitDepth = request.bitDepth;
    progress->channels = 2;
    progress->isMp3 = mp3;
    progress->mp3BitrateKbps = request.mp3BitrateKbps;

    std::vector<std::string> existing;
    // Only the tracklist can raise the question here; the audio path came from the save dialog and
    // is not tested.
    if (request.writeTracklist) requests::AppendExisting(existing, Tracklist::TxtPathFor(path));

    const bool writeTracklist = request.writeTracklist;
    // Held by pointer because captures are const inside the closure: through the pointer the list
    // can still be moved out to the thread.
    auto list = std::make_shared<std::vector<TracklistEntry>>(std::move(tracklist));
    return StartOrAsk(std::move(existing), [this, progress, path, settings, writeTracklist, list, extension] {
        // The first check may be many frames old when the user answers, so finished threads are
        // joined and the running ones looked for again.
        JoinFinished();
        if (!mixThreads.empty()) {
            Refuse("export.mix.title", Tr("export.mix.already_running"), kMessageBoxIconWarning);
            return false;
        }
        Log(kLogInfo, "Export Mix \xE2\x86\x92 " + LoggableText(path) + " (" + extension + ", " +
                          std::to_string(settings.sampleRate) + " Hz)");
        // Taken at the real start, so the time a question stood open is not counted.
        progress->startTime = deps.now ? deps.now() : 0.0;
        mix = progress;
        mixProgressShown = false;
        ExportThread<MixExportProgress> worker;
        worker.state = progress;
        // The thread gets its own copies and a share of progress, so it does not depend on this
        // object's fields. Moving the list out leaves it empty, so the closure must run only once.
        worker.thread = std::thread(RunMixExport, progress, path, settings, writeTracklist, std::move(*list));
        mixThreads.push_back(std::move(worker));
        return true;
    });
}

bool ExportJobs::HandlePerTrackRequest(const ImGuiExport::Request& request) {
    AppCore& core = *deps.core;
    JoinFinished();
    // Stricter than for a mix: a state still held in perTrack blocks a new export even when its
    // thread has finished.
    if (perTrack != nullptr || !perTrackThreads.empty()) {
        Refuse("export.tracks.title", Tr("export.tracks.already_running"), kMessageBoxIconWarning);
        return false;
    }
    const ExportPreflight preflight = RunExportPreflight(core.mix);
    if (!preflight.ok) {
        Refuse("export.tracks.title", preflight.message, kMessageBoxIconWarning);
        return false;
    }
    requests::StopPlayback(core);
    const std::string folder = deps.pickFolder ? deps.pickFolder() : std::string();
    if (folder.empty()) return false;

    // Shared so that the closure can hand the plans to the thread by moving them out.
    auto plans =
        std::make_shared<std::vector<PerTrackRenderer::TrackPlan>>(PerTrackRenderer::BuildTrackPlans(core.mix));
    const std::int32_t eligible = requests::CountEligible(*plans);
    if (eligible == 0) {
        Refuse("export.tracks.title", Tr("export.tracks.nothing_to_export"), kMessageBoxIconWarning);
        return false;
    }
    const PerTrackRenderer::Settings settings =
        requests::PerTrackSettings(request, folder, MixName(), core.mix.doc.masterBPM);

    // Must get the same plans and settings as the worker, or the names tested here would differ
    // from those written.
    const std::vector<std::string> outputs = PerTrackRenderer::ListOutputPaths(*plans, settings);
    if (RefuseSourceOverwrite("export.tracks.title", outputs)) return false;
    std::vector<std::string> existing;
    for (const std::string& out : outputs) requests::AppendExisting(existing, out);

    return StartOrAsk(std::move(existing), [this, plans, settings, eligible, folder] {
        if (perTrack != nullptr) return false;
        auto state = std::make_shared<PerTrackExportState>();
        // Gives the progress display a total before the renderer's first report, which then
        // replaces it.
        state->totalCount.store(eligible);
        state->startTime = deps.now ? deps.now() : 0.0;
        state->outputFolder = folder;
        perTrack = state;
        perTrackProgressShown = false;
        ExportThread<PerTrackExportState> worker;
        worker.state = state;
        worker.thread = std::thread(RunPerTrackExport, state, std::move(*plans), settings);
        perTrackThreads.push_back(std::move(worker));
        return true;
    });
}

// Without Rekordbox XML no audio is rendered and DjExportFlow takes over at once. With it, the
// tracks are first rendered as stems by a worker, and the other chosen formats are kept in the
// state for later.
bool ExportJobs::HandleDjRequest(const ImGuiExport::Request& request) {
    AppCore& core = *deps.core;
    if (DjExportFlow::IsActive()) return false;
    const ExportPreflight preflight = RunExportPreflight(core.mix);
    if (!preflight.ok) {
        Refuse("export.dj.title", preflight.message, kMessageBoxIconWarning);
        return false;
    }
    if (!request.rekordboxXml && !request.rekordboxM3u8 && !request.traktorNml && !request.traktorM3u) {
        Refuse("export.dj.title", Tr("export.dj.no_formats_selected"), kMessageBoxIconWarning);
        return false;
    }
    const bool resumed = deps.resumingExport && deps.resumingExport();
    // The question is skipped for a request run again after the conversion, and for one where the
    // user already chose to export the files as they are; otherwise it would come back each time.
    if (request.rekordboxXml && deps.convertMp3First && !resumed && !mp3SourcesAccepted_) {
        const std::size_t mp3Tracks = BatchMp3ToWav::CollectMp3Tracks(core.mix).size();
        if (mp3Tracks > 0) return AskAboutMp3Sources(request, mp3Tracks);
    }
    const std::string folder = deps.pickFolder ? deps.pickFolder() : std::string();
    if (folder.empty()) return false;
    const std::string mixName = MixName();
    DjExportPlan plan = BuildDjExportPlan(core.mix, mixName);

    if (!request.rekordboxXml) {
        std::int32_t missing = 0;
        // Files missing on disk are only counted for a warning here, and the playlist is still
        // written.
        for (const MixTrack& track : core.mix.doc.tracks) missing += requests::Exists(track.filepath) ? 0 : 1;
        if (missing > 0) {
            Log(kLogWarn, "Export: " + std::to_string(missing) +
                              " source file(s) missing on disk \xE2\x80\x94 playlist will contain dead links.");
        }
        DjExportFlow::Begin(request, std::move(plan), folder, mixName, [this] { dialog.Open(); });
        return true;
    }

    // A stem export still held in stems ends the request without a message.
    if (stems != nullptr) return false;
    requests::StopPlayback(core);
    auto plans =
        std::make_shared<std::vector<PerTrackRenderer::TrackPlan>>(PerTrackRenderer::BuildTrackPlans(core.mix));
    const std::int32_t eligible = requests::CountEligible(*plans);
    if (eligible == 0) {
        Refuse("export.dj.title", Tr("export.error.no_analyzed_dj"), kMessageBoxIconWarning);
        return false;
    }
    PerTrackRenderer::Settings settings = requests::PerTrackSettings(request, folder, mixName, core.mix.doc.masterBPM);
    settings.format = 0;
    // Stems are limited to 44100 or 48000 Hz and 16 or 24 bits, in format 0 and with cues. A
    // request for 96000 Hz at 32 bits becomes 48000 Hz at 16, while 44100 Hz at 24 stays as it is.
    const bool rateKept = request.sampleRate == 44100 || request.sampleRate == 48000;
    settings.sampleRate = rateKept ? request.sampleRate : 48000;
    settings.bitDepth = request.bitDepth == 24 ? 24 : 16;
    settings.embedCues = true;

    auto state = std::make_shared<RbStemExportState>();
    state->totalCount.store(eligible);
    state->outputFolder = folder;
    state->mixName = mixName;
    state->plan = std::move(plan);
    state->request = request;
    // Cleared in the stored copy only, because the XML is made from the finished stems; what
    // remains set is the other formats.
    state->request.rekordboxXml = false;
    state->otherFormatsRequested = request.rekordboxM3u8 || request.traktorNml || request.traktorM3u;
    // The note is kept in the state when the stems differ from the request in sample rate or
    // because MP3 was asked for.
    if (!rateKept || request.format == 1) state->clampNote = Tr("export.rb.clamp_note");

    std::vector<std::string> outputs = PerTrackRenderer::ListOutputPaths(*plans, settings);
    // The same name the stems window gives the XML once the stems are written.
    outputs.push_back(StemsXmlPath(PerTrackRenderer::ExportFolder(settings), mixName));
    if (RefuseSourceOverwrite("export.dj.title", outputs)) return false;
    std::vector<std::string> existing;
    for (const std::string& out : outputs) requests::AppendExisting(existing, out);

    return StartOrAsk(std::move(existing), [this, state, plans, settings] {
        // Checked again because the answer may come long after the first check.
        if (stems != nullptr) return false;
        state->startTime = deps.now ? deps.now() : 0.0;
        stems = state;
        stemsProgressShown = false;
        ExportThread<RbStemExportState> worker;
        worker.state = state;
        worker.thread = std::thread(RunRbStemExport, state, std::move(*plans), settings);
        stemThreads.push_back(std::move(worker));
        return true;
    });
}

// Writes the file on the calling thread, with no worker and no preflight, so unanalysed or missing
// tracks do not block it here. The target comes from the project's path, which is why the project
// must have been saved once.
bool ExportJobs::HandleTracklistRequest() {
    AppCore& core = *deps.core;
    const std::string project = core.document.path;
    if (project.empty()) {
        Refuse("export.tracklist.title", Tr("export.tracklist.save_project_first"), kMessageBoxIconWarning);
        return false;
    }
    auto entries = std::make_shared<std::vector<TracklistEntry>>(Tracklist::Build(core.mix));
    if (entries->empty()) {
        Refuse("export.tracklist.title", Tr("export.tracklist.nothing_to_export"), kMessageBoxIconWarning);
        return false;
    }
    const std::string target = Tracklist::TxtPathFor(project);
    std::vector<std::string> existing;
    requests::AppendExisting(existing, target);
    return StartOrAsk(std::move(existing), [this, project, target, entries] {
        // WriteTxt is given the project path, while target is used for the question about
        // replacing, the notice and the log.
        if (!Tracklist::WriteTxt(project, *entries)) {
            Refuse("export.tracklist.title", Tr("export.tracklist.failed"), kMessageBoxIconError);
            return false;
        }
        // Recorded only after a successful write; clearing the flag marks the notice for this path
        // as not yet shown.
        lastTracklistPath = target;
        tracklistNoticeShown = false;
        Log(kLogInfo,
            "Tracklist export: " + LoggableText(target) + " (" + std::to_string(entries->size()) + " tracks)");
        return true;
    });
}

}  // namespace qrtn
