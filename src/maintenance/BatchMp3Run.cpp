/*
 * Converts a list of MP3 tracks to WAV on a worker thread, while the interface thread goes on
 * drawing and points the mix at the new files. RunBatch publishes a RunContext through a global
 * pointer, starts the worker, then waits, serves requests and draws a frame in a loop until the
 * worker reports that it is done. For each track the worker sends progress and, after a successful
 * conversion, a relink request; each send blocks it until the loop has answered. Relinking
 * therefore happens on the interface thread, between frames. The summary is filled by the worker
 * and read by RunBatch only after the join, and a process-wide flag admits one batch at a time.
 */
#include "maintenance/BatchMp3Run.h"

#include <chrono>
#include <deque>
#include <exception>
#include <optional>
#include <utility>

#include "audio/engine/AudioEngine.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/Text.h"
#include "maintenance/ConversionJournal.h"
#include "model/MixModel.h"

namespace qrtn::BatchMp3ToWav {

namespace {

// Claimed with an exchange in RunBatch, so of two simultaneous callers only one gets through.
std::atomic<bool> g_runInProgress{false};
// Not owned: it points at a local of RunBatch or at the object handed to ScopedRunContext. While
// it is null, HandleWindowMessage declines every request.
std::atomic<RunContext*> g_context{nullptr};

// The synchronous request queue between the worker and the interface thread: the worker's
// Send returns only once the interface thread has served the request, as a window message
// sent from another thread does.
class RequestChannel {
public:
    explicit RequestChannel(RunWindow& window) : window_(window) {}

    // The queue holds a pointer to this stack frame, which stays valid because Send does not
    // return before done is set. It must not be called on the thread that runs Drain, which would
    // then wait for itself.
    std::intptr_t Send(RequestKind kind, void* payload) {
        Pending pending{kind, payload};
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(&pending);
        }
        window_.Wake();
        std::unique_lock lock(mutex_);
        // The request may already be served by the time the lock is taken; testing done first
        // keeps such an early notification from being missed.
        served_.wait(lock, [&] { return pending.done; });
        return pending.result;
    }

    // On the interface thread: serves the requests queued when it is called; one that arrives
    // meanwhile waits for the next pass, so that a frame is drawn after every request.
    void Drain() {
        // The queue is emptied under the lock but served without it, so a slow handler does not
        // keep a sender from queueing.
        std::deque<Pending*> batch;
        {
            std::lock_guard lock(mutex_);
            batch.swap(queue_);
        }
        for (Pending* pending : batch) {
            std::intptr_t result = 0;
            // When no context is published the handler returns false and result stays 0; the
            // request is still marked done, so the sender is not left waiting.
            HandleWindowMessage(pending->kind, pending->payload, &result);
            {
                // Once done is set and the lock released, Send may return and its Pending is gone,
                // so nothing after this block may touch it. The notification uses the channel's
                // own condition variable.
                std::lock_guard lock(mutex_);
                pending->result = result;
                pending->done = true;
            }
            served_.notify_all();
        }
    }

private:
    struct Pending {
        RequestKind kind;
        void* payload;
        std::intptr_t result = 0;
        bool done = false;
    };
    RunWindow& window_;
    std::mutex mutex_;
    std::condition_variable served_;
    std::deque<Pending*> queue_;
};

// The texts the worker shows, looked up on the interface thread before it starts: no lookup
// may run on another thread.
struct StageTexts {
    std::string title;
    std::string decoding;
    std::string writing;
    std::string savingCache;
};

// tracks is a copy; the references lead to locals and arguments of RunBatch, which outlive the
// worker because RunBatch joins it. An empty convert means the built-in converter, which RunWorker
// puts in.
struct WorkerArgs {
    std::vector<ScannedTrack> tracks;
    BatchSummary& summary;
    std::atomic<bool>& cancel;
    std::atomic<bool>& done;
    RunWindow& window;
    RequestChannel& channel;
    ConvertFn convert;
    StageTexts texts;
};

// Adds one item per track whose conversion was started. A failed track is logged and the batch
// moves on; only a cancel ends it early.
void ConvertTracks(WorkerArgs& a) {
    const auto count = static_cast<std::int32_t>(a.tracks.size());
    for (std::int32_t t = 0; t < count; ++t) {
        // A cancel seen here leaves no item for the track, unlike one that the converter reports
        // further down.
        if (a.cancel.load()) {
            a.summary.cancelled = true;
            return;
        }
        const ScannedTrack& track = a.tracks[static_cast<std::size_t>(t)];
        const std::string name = GetFileName(track.path);
        AnalysisProgressInfo record;
        record.active = true;
        record.current = t + 1;
        record.total = count;
        record.trackName = name;
        record.stage = a.texts.decoding;
        record.title = a.texts.title;
        // The record can live on this stack: Send blocks until the handler has copied it.
        a.channel.Send(RequestKind::Progress, &record);

        // Works on a copy, so record keeps its decoding stage for later use. Every call waits for
        // the interface loop to serve it, so how often the converter reports progress affects how
        // fast it runs.
        const std::function<void(float)> onBlock = [&](float fraction) {
            AnalysisProgressInfo copy = record;
            copy.fraction = fraction;
            copy.stage = a.texts.writing;
            a.channel.Send(RequestKind::Progress, &copy);
        };
        Mp3ToWavConverter::Result result = a.convert(track.path, a.cancel, onBlock);
        if (result.status != Mp3ToWavConverter::Status::Ok) {
            std::string line = "BatchMp3ToWav: track " + std::to_string(track.trackIndex) + " (" + name +
                               ") status=" + std::to_string(static_cast<int>(result.status));
            if (!result.error.empty()) line += " err=" + result.error;
            Log(kLogWarn, line);
        }
        // result is moved from here, so the code below uses item. That reference holds until the
        // next push_back, which comes only in the next round.
        a.summary.items.push_back(std::move(result));
        Mp3ToWavConverter::Result& item = a.summary.items.back();
        // The position recorded below counts in items, not in the mix: a cancel while writing the
        // third track gives 3 - 1 = 2.
        if (item.status == Mp3ToWavConverter::Status::Cancelled) {
            // A named WAV tells a cancel while writing from one before writing began.
            if (!item.wavPath.empty())
                a.summary.cancelledMidWriteIndex = static_cast<std::int32_t>(a.summary.items.size()) - 1;
            a.summary.cancelled = true;
            return;
        }
        if (item.status != Mp3ToWavConverter::Status::Ok) continue;
        AnalysisProgressInfo saving = record;
        saving.fraction = 1.0f;
        saving.stage = a.texts.savingCache;
        a.channel.Send(RequestKind::Progress, &saving);
        // Carries the id and the old path besides the index, because the mix may have changed
        // since it was scanned. ok starts false, so a request that nobody handles counts as a
        // failure.
        RelinkRequest relink{track.trackIndex, track.trackId, track.path, item.wavPath, false};
        a.channel.Send(RequestKind::Relink, &relink);
        // The conversion itself succeeded, so the WAV stays on disk and its path stays in the
        // item; only the status changes.
        if (!relink.ok) {
            const std::string index = std::to_string(track.trackIndex);
            item.status = Mp3ToWavConverter::Status::RelinkFailed;
            item.error = "WAV file written, but MixModel relink failed (track index " + index +
                         ") \xE2\x80\x94 re-import the WAV manually";
            Log(kLogWarn, "BatchMp3ToWav: relink failed on UI thread for index " + index);
        }
    }
}

// No exception may leave this function, since one escaping a thread ends the program. It must also
// reach the store to done in every case, or RunBatch would loop for ever.
void RunWorker(WorkerArgs& a) {
    try {
        // The program's converter records each track in the journal, so that a batch cut off
        // by a kill finishes on the next run without converting a track twice. Its file is read
        // here, off the interface thread.
        std::optional<ConversionJournal> journal;
        // A converter passed in by the caller is used as it is, without a journal.
        if (!a.convert) {
            journal.emplace(ConversionJournal::DefaultPath());
            journal->DropVanished();
            Mp3ToWavConverter::Options options;
            // The lambda below copies options and with it this pointer, so journal is declared
            // outside the if and lives until ConvertTracks has returned.
            options.journal = &*journal;
            a.convert = [options](const std::string& path, std::atomic<bool>& cancel,
                                  const std::function<void(float)>& progress) {
                return Mp3ToWavConverter::Convert(path, cancel, progress, options);
            };
        }
        ConvertTracks(a);
    } catch (const std::exception& e) {
        // Items finished before the exception remain in the summary.
        Log(kLogError, std::string("BatchMp3ToWav worker exception: ") + e.what());
    } catch (...) {
        Log(kLogError, "BatchMp3ToWav worker: unknown exception");
    }
    // The interface goes back to idle; the record the shell reads is never left active.
    try {
        // Has to be sent before done is set: RunBatch stops draining after that, and a later Send
        // would never be answered.
        AnalysisProgressInfo idle;
        a.channel.Send(RequestKind::Progress, &idle);
    } catch (...) {
        Log(kLogError, "BatchMp3ToWav worker: the final progress could not be sent");
    }
    a.done.store(true, std::memory_order_release);
    // Lets the loop see done at once instead of after its timeout.
    a.window.Wake();
}

// Returning true means that the request was handled, not that it succeeded; success is in
// request->ok and in *result, 1 or 0.
bool RelinkConvertedTrack(RunContext& context, RelinkRequest* request, std::intptr_t* result) {
    *result = 0;
    if (request == nullptr) return true;
    request->ok = false;
    if (context.model == nullptr) return true;
    MixModel& model = *context.model;
    // Frames go on being drawn during the batch, so tracks may have been moved, removed or
    // replaced. The slot must still hold the same id with the same path, otherwise another track
    // would get this WAV.
    const MixTrack* track = model.GetTrack(request->trackIndex);
    if (track == nullptr || track->trackId != request->trackId || track->filepath != request->oldPath) {
        Log(kLogWarn, "BatchMp3ToWav: track slot shifted before relink (index=" + std::to_string(request->trackIndex) +
                          ", id=" + std::to_string(request->trackId) + ", expected=" + request->oldPath +
                          ") \xE2\x80\x94 skipping swap");
        return true;
    }
    // The old file's audio is let go before the swap and the new file's is asked for only after
    // the swap succeeded.
    if (context.releaseTrackAudio && !request->oldPath.empty()) context.releaseTrackAudio(request->oldPath);
    // The WAV's fingerprint differs from the MP3's by construction; the analysis stays.
    RelinkOptions options;
    options.keepAnalysis = true;
    options.refreshIdentity = true;
    options.trustFingerprintMismatch = true;
    request->ok = model.RelinkTrackSource(request->trackIndex, request->newPath, options);
    if (request->ok) {
        if (context.ensureTrackAudio) context.ensureTrackAudio(request->newPath);
        if (context.engine != nullptr) context.engine->NextCacheGeneration();
    }
    *result = request->ok ? 1 : 0;
    return true;
}

}  // namespace

// Returns early when woken. The flag keeps a Wake that came before the wait, and several wakes
// merge into one, which loses nothing because Drain takes the whole queue.
void HeadlessRunWindow::Wait(double seconds) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return woken_; });
    woken_ = false;
}

void HeadlessRunWindow::Wake() {
    {
        // Setting the flag under the lock keeps the wake from falling between the waiter's test
        // and its sleep.
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    wake_.notify_all();
}

ScopedRunContext::ScopedRunContext(RunContext* context) { g_context.store(context); }
// Stores null rather than the pointer that was there before, so these scopes do not nest.
ScopedRunContext::~ScopedRunContext() { g_context.store(nullptr); }

std::vector<ScannedTrack> CollectMp3Tracks(const MixModel& model) {
    std::vector<ScannedTrack> found;
    const auto count = static_cast<std::int32_t>(model.GetTrackCount());
    for (std::int32_t i = 0; i < count; ++i) {
        const MixTrack* track = model.GetTrack(i);
        const std::string& path = track->filepath;
        const std::size_t n = path.size();
        // The length test comes first, so n - 4 cannot wrap. In "a.MP3" n is 5 and path[1] is the
        // dot, so it matches; "a.mp3.wav" does not.
        if (n <= 3 || path[n - 4] != '.' || (path[n - 3] != 'm' && path[n - 3] != 'M') ||
            (path[n - 2] != 'p' && path[n - 2] != 'P') || path[n - 1] != '3')
            continue;
        found.push_back({i, track->trackId, path, track->GetDisplayName()});
    }
    return found;
}

bool IsRunInProgress() { return g_runInProgress.load(); }

// Works on the numeric values of the status, so reordering that enum changes the totals. Statuses
// 0, 2, 5 and 9 give one ok, one skipped and one failed; 9 is in no total.
StatusCounts CountStatuses(const std::vector<Mp3ToWavConverter::Result>& items) {
    StatusCounts counts;
    for (const auto& item : items) {
        const int status = static_cast<int>(item.status);
        if (status == 0) {
            ++counts.ok;
        } else if (status == 1 || status == 2 || status == 8) {
            ++counts.skipped;
        } else if (status >= 3 && status <= 7) {
            ++counts.failed;
        }
    }
    return counts;
}

// False means that no context is published or the kind is unknown, and *result is then left as it
// was. A null result is allowed.
bool HandleWindowMessage(RequestKind kind, void* payload, std::intptr_t* result) {
    RunContext* context = g_context.load();
    if (context == nullptr) return false;
    std::intptr_t ignored = 0;
    if (result == nullptr) result = &ignored;
    switch (kind) {
        case RequestKind::Progress:
            // The lock is held for the copy because the record is shared with whoever else takes
            // progressMutex. With no record to fill, the request is still answered as handled.
            if (payload != nullptr && context->progress != nullptr && context->progressMutex != nullptr) {
                std::lock_guard lock(*context->progressMutex);
                *context->progress = *static_cast<const AnalysisProgressInfo*>(payload);
            }
            *result = 0;
            return true;
        case RequestKind::Relink:
            return RelinkConvertedTrack(*context, static_cast<RelinkRequest*>(payload), result);
    }
    return false;
}

BatchSummary RunBatch(const RunServices& services, MixModel& model, AudioEngine& engine,
                      const std::vector<ScannedTrack>& tracks, std::atomic<bool>& cancel,
                      AnalysisProgressInfo* progress, std::mutex* progressMutex, AudioPathFn releaseTrackAudio,
                      AudioPathFn ensureTrackAudio, std::function<void()> frame) {
    BatchSummary summary;
    summary.total = static_cast<std::int32_t>(tracks.size());
    // Comes before Release is set up, so a refused call does not clear the running batch's flag.
    // It returns a summary with total set and no items.
    if (g_runInProgress.exchange(true)) {
        Log(kLogWarn, "BatchMp3ToWav::RunBatch: refusing re-entrant invocation");
        return summary;
    }
    RunContext context{services.window,     &model, &engine, progress, progressMutex, std::move(releaseTrackAudio),
                       std::move(ensureTrackAudio)};
    // Withdraws the context and clears the run flag however RunBatch is left.
    struct Release {
        RunContext& context;
        ~Release() {
            // The pointer is withdrawn before the flag is cleared. The other way round, a new
            // batch on another thread could publish its context and have it wiped here.
            g_context.store(nullptr);
            context.releaseTrackAudio = nullptr;
            context.ensureTrackAudio = nullptr;
            g_runInProgress.store(false);
        }
    } release{context};
    g_context.store(&context);
    Log(kLogInfo, "BatchMp3ToWav: starting batch on " + std::to_string(tracks.size()) + " mp3 tracks");

    // Drops a cancel left over from before; it must come before the worker starts, or a fresh
    // request could be lost.
    cancel.store(false);
    std::atomic<bool> done{false};
    RunWindow& window = *services.window;
    RequestChannel channel(window);
    const Locale& locale = Locale::Instance();
    WorkerArgs args{tracks,
                    summary,
                    cancel,
                    done,
                    window,
                    channel,
                    services.convert,
                    {locale.Tr("batch_mp3.overlay.title"), locale.Tr("batch_mp3.overlay.stage_decoding"),
                     locale.Tr("batch_mp3.overlay.stage_writing"), locale.Tr("batch_mp3.overlay.stage_saving_cache")}};
    std::function<void()> body = [&args] { RunWorker(args); };
    // startWorker has to return a joinable thread that runs body, as it is joined below.
    std::thread worker = services.startWorker ? services.startWorker(body) : std::thread(body);

    // With frames to draw the wait lasts at most 16 ms, about 60 passes a second; without, 50 ms,
    // about 20. A request from the worker ends it sooner.
    const double timeout = frame ? 0.016 : 0.050;
    bool closeSeen = false;
    while (!done.load(std::memory_order_acquire)) {
        window.Wait(timeout);
        channel.Drain();
        // A close request stops the batch and is left for the main loop.
        if (!closeSeen && window.CloseRequested()) {
            // Cancel is only requested here. The loop goes on draining, because the worker may be
            // blocked in Send and still has its final progress to deliver.
            closeSeen = true;
            cancel.store(true);
        }
        if (frame) frame();
    }
    // The worker may still be inside its last Wake after done is seen, so the join comes before
    // summary is read and before the locals it uses go away.
    worker.join();
    summary.quitRequested = closeSeen;

    const StatusCounts counts = CountStatuses(summary.items);
    Log(kLogInfo, "BatchMp3ToWav: done \xE2\x80\x94 ok=" + std::to_string(counts.ok) +
                      " skipped=" + std::to_string(counts.skipped) + " failed=" + std::to_string(counts.failed) +
                      " cancelled=" + (summary.cancelled ? "yes" : "no"));
    return summary;
}

}  // namespace qrtn::BatchMp3ToWav
