/*
 * Bakes an edited track: renders its clips to one new WAV beside the source and puts that file
 * into the mix as a single clip at the same place. Start copies everything the bake needs out of
 * the model and launches a render thread that works on those copies and reports through state_.
 * Collect has to be called until it stops returning None; it joins the thread, checks the file and
 * the track, and lets BakeEdits change the model. BakeEdits queues a sections-only analysis, and
 * CardState shows both stages as one progress and ends the wait when no result can come. The busy
 * and done flags, written with release and read with acquire, hand the plain fields of state_ from
 * one thread to the other.
 */
#include "export/RenderInPlace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "analysis/AnalysisAppState.h"
#include "analysis/AnalysisJob.h"
#include "analysis/AnalysisThreadPool.h"
#include "analysis/AnalysisWorker.h"
#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioEngine.h"
#include "audio/files/AudioFileInfo.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "core/Text.h"
#include "model/MixChangeKind.h"
#include "model/MixModel.h"
#include "model/ModelTime.h"

namespace qrtn {

namespace {

namespace ptr = PerTrackRenderer;

constexpr const char* kTitleKey = "workspace.render_in_place.title";
// Smallest WAV with audio: the 44-byte header and one byte more.
constexpr long long kMinBakedBytes = 45;

// While set, a successful render is cut to 44 bytes, one below the smallest size Collect accepts,
// so the failure path runs. Atomic because the render thread reads it.
std::atomic<bool> gKeepOnlyHeader{false};

// Start uses this one rate for mapping the times and for the render, so that cues and curves refer
// to the file really written.
std::int32_t RateOf(const ptr::TrackPlan& plan) { return plan.sampleRate < 1 ? 44100 : plan.sampleRate; }

// Gives one result for each time, in the same order, so callers pair them by index. A negative
// result marks a time the baked file does not hold.
std::vector<double> MapTimes(const ptr::TrackPlan& plan, std::int32_t rate, const std::vector<double>& times) {
    return ptr::MapSourceTimes(plan, ptr::kHeadAndTail, false, rate, plan.masterBpm, true, times);
}

// Copies the items instead of keeping the model's pointers: Start's snapshot must outlive later
// edits, and Collect compares it with the items of that moment.
std::vector<TrackItem> ItemsOf(const MixModel& model, std::int32_t index) {
    std::vector<TrackItem> items;
    for (const TrackItem* item : model.GetItemsOfTrack(index)) items.push_back(*item);
    return items;
}

// Values that would spread through the mix or the render: refused before anything starts.
bool UsableForBake(const MixTrack& track, const std::vector<TrackItem>& items) {
    if (!track.HasUsableNumbers()) return false;
    // An infinity or NaN in any item refuses the bake. A length of zero passes, and so does an
    // empty list, for which Start falls back to the track's own start.
    return std::all_of(items.begin(), items.end(), [](const TrackItem& i) {
        return std::isfinite(i.startTime) && std::isfinite(i.length) && std::isfinite(i.offsetInTrack) &&
               std::fabs(i.startTime) < kTimeLimit && std::fabs(i.offsetInTrack) < kTimeLimit && i.length >= 0.0f &&
               i.length < kTimeLimit;
    });
}

// The way back from BarsToMixTime, held inside the measured body. At 120 BPM a bar is 2 s, so mix
// time 18 with a track start of 10 gives 4 bars; a body of 0 to 3 bars limits that to 3. An unset
// time stays unset, and an unmeasured body gives 0.
float ToCutBars(float mixTime, float trackStart, float masterBpm, bool measured, float first, float last) {
    if (!IsFiniteTime(mixTime)) return kUnsetTime;
    if (!measured) return 0.0f;
    const float bar = 240.0f / (masterBpm > 0.0f ? masterBpm : kDefaultBpm);
    // The two ends are put in order first, because std::clamp is undefined when its lower bound is
    // above the upper one.
    return std::clamp((mixTime - trackStart) / bar, std::min(first, last), std::max(first, last));
}

}  // namespace

// A bar is four beats, so 240 / BPM seconds: at 120 BPM, 4 bars from a track start of 10 give 10 +
// 8 = 18. A master tempo of zero or less is replaced by the default one, and an unset value stays
// unset.
float BarsToMixTime(float bars, float trackStart, float masterBpm) {
    if (!IsFiniteTime(bars)) return kUnsetTime;
    return 240.0f / (masterBpm > 0.0f ? masterBpm : kDefaultBpm) * bars + trackStart;
}

// Moves the nodes from the source's time to the baked file's. A node keeps everything but its
// time, and one outside the file is dropped.
std::vector<AutomationNode> RemapAutomationCurve(const AutomationNodeList& nodes, const ptr::TrackPlan& plan,
                                                 std::int32_t sampleRate) {
    std::vector<double> times;
    for (const AutomationNode& n : nodes) times.push_back(n.time);
    const std::vector<double> mapped = MapTimes(plan, sampleRate, times);
    std::vector<AutomationNode> out;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (mapped[i] < 0.0) continue;
        AutomationNode node = nodes[i];
        node.time = static_cast<float>(mapped[i]);
        out.push_back(node);
    }
    // Each time is mapped on its own, so the results need not come out ascending. The sort is
    // stable to keep nodes that share a time, such as the two sides of a jump, in their order.
    std::stable_sort(out.begin(), out.end(),
                     [](const AutomationNode& a, const AutomationNode& b) { return a.time < b.time; });
    return out;
}

// Changes the model, so it belongs on the thread that owns it. The order matters: undo state and
// junctions are taken before the first change, the job is filled once duration and grid are final,
// and the cuts are converted once the new clip stands. False means only that the track does not
// exist, with nothing touched.
bool BakeEdits(const RenderInPlaceServices& services, std::int32_t trackIndex, const BakeInputs& bake) {
    MixModel& model = *services.model;
    if (model.GetTrack(trackIndex) == nullptr) return false;
    if (services.engine != nullptr && services.engine->playing()) {
        if (services.coordinator != nullptr)
            services.coordinator->Stop();
        else
            services.engine->Stop();
    }
    model.ForceSaveState(kBakeEditsUndoLabel);
    MixTrack* track = model.GetTrack(trackIndex);
    // Taken while the old clips still stand; RestoreTransitionOffsets uses it below, after they
    // have been replaced.
    const JunctionInfo junctions = model.CaptureJunctionInfo(trackIndex);

    track->filepath = bake.bakedPath;
    // Only "/" separates: a backslash belongs to the name.
    const std::size_t slash = bake.bakedPath.rfind('/');
    ParseArtistTitle(slash == std::string::npos ? bake.bakedPath : bake.bakedPath.substr(slash + 1), track->artist,
                     track->title);
    // Rate and channels reach the track only when the file was read and its length is finite.
    // Otherwise the source's values stay, and the zero duration leads to the estimate from the
    // clips below.
    float duration = 0.0f;
    std::int32_t rate = track->sampleRate;
    std::int32_t channels = track->channels;
    if (GetAudioDuration(bake.bakedPath, duration, rate, channels) && std::isfinite(duration)) {
        track->duration = duration;
        track->sampleRate = rate;
        track->channels = channels;
    } else {
        track->duration = 0.0f;
        Log(kLogWarn,
            "Render-in-place: baked file decoded as 0 duration (kept source sampleRate/channels); extent pin sets "
            "the real length: " + bake.bakedPath);
    }
    track->bpm = bake.bpm;
    track->beatGrid = bake.grid;
    // The old beats belong to the old length. They are generated again below, once duration and
    // first beat are settled; without a grid tempo the list stays empty.
    track->beatGrid.beats = {};
    const float ratio = model.GetTrackSpeedRatio(trackIndex);
    // The clips' extent in mix seconds times the speed ratio gives track seconds, and a positive
    // offset adds the audio before the first clip. Clips from 10 to 70 s at ratio 1.05 with offset
    // 2 give 60 x 1.05 + 2 = 65 s.
    if (!(track->duration > 0.0f) && ratio > 0.0f && bake.firstClipStart < bake.lastClipEnd)
        track->duration = (bake.lastClipEnd - bake.firstClipStart) * ratio + std::max(bake.firstClipOffset, 0.0f);
    if (track->beatGrid.bpm > 0.0f) {
        // Only a negative offset counts here; a positive one leaves the start of the file, and so
        // the beat phase, where it was.
        const float lead = std::min(bake.firstClipOffset, 0.0f);
        if (lead != 0.0f) {
            // The file starts that much earlier than the old one did: the beats move later.
            const float bar = 240.0f / track->beatGrid.bpm;
            // At 120 BPM the bar is 2 s: a first beat at 1.5 with a lead of -0.75 lands on 2.25
            // and wraps to 0.25. fmod keeps the sign of its argument, so a negative phase gets one
            // bar added.
            float phase = std::fmod(track->beatGrid.firstBeatTime - lead, bar);
            if (phase < 0.0f) phase += bar;
            track->beatGrid.firstBeatTime = phase;
        }
        track->beatGrid.GenerateUniform(track->duration, 4);
    }
    // Without remapped values the track keeps the cues and curves it has.
    if (bake.remapped) {
        track->cueMarkers = bake.cues;
        track->automation.volume.nodes = bake.volume;
        track->automation.lowEQ.nodes = bake.lowEQ;
        track->automation.midEQ.nodes = bake.midEQ;
        track->automation.highEQ.nodes = bake.highEQ;
    }
    // Set before the job is filled, which copies userVerified. The pending flag is up before the
    // job is queued and is taken back below if the pool refuses it.
    track->userVerified = false;
    track->analyzed = true;
    track->analysisPending = true;
    track->analysisProgress = 0.0f;

    if (services.coordinator != nullptr) services.coordinator->EnsureTrackAudio(bake.bakedPath);
    if (services.engine != nullptr) services.engine->LoadAudioIntoCache(bake.bakedPath);

    AnalysisJob job;
    job.path = bake.bakedPath;
    job.mixTrackId = track->trackId;
    job.duration = track->duration;
    job.sampleRate = track->sampleRate;
    job.channels = track->channels;
    job.profile = model.doc.genreProfile;
    // Only sections are analysed. Tempo, key and grid go in as the baseline, because the bake
    // keeps them and a fresh detection could move the beats.
    job.mode = AnalysisMode::SectionsOnly;
    job.runBpm = false;
    job.runSections = true;
    job.runKey = false;
    job.runLoudness = false;
    job.useBaselineGrid = true;
    job.baselineGrid = track->beatGrid;
    job.baseline.present = true;
    job.baseline.bpm = track->bpm;
    job.baseline.bpmLocked = track->bpmLocked;
    job.baseline.key = track->key;
    job.baseline.firstBeatTime = track->beatGrid.firstBeatTime;
    job.baseline.gridOffset = track->beatGrid.gridOffset;
    for (const TrackBeat& b : track->beatGrid.beats) job.baseline.beatTimes.push_back(b.time);
    job.bpmLocked = track->bpmLocked;
    job.lockedBpm = track->bpm;
    job.verified = track->userVerified;
    // A refused job would leave the track waiting for ever (and the card up): it keeps its
    // preserved grid instead.
    if (services.pool == nullptr || !services.pool->Enqueue(std::move(job))) {
        Log(kLogWarn, "Render-in-place: section analysis of the baked file was refused; the preserved grid stays: " +
                          bake.bakedPath);
        // Collect reads this flag after the bake, so a refused job also keeps the card from
        // waiting for an analysis.
        track->analysisPending = false;
        track->analysisProgress = 1.0f;
    }
    // Start demands sectionsLocked, so the baked track cannot be baked again until something sets
    // it anew.
    track->sectionsLocked = false;
    track->trackEdited = false;

    model.RemoveItemsOfTrack(trackIndex);
    model.CreateItem(trackIndex);
    track = model.GetTrack(trackIndex);
    const std::vector<TrackItem*> items = model.GetItemsOfTrack(trackIndex);
    if (items.size() == 1) {
        items[0]->startTime = bake.firstClipStart;
        items[0]->length = std::max(bake.lastClipEnd - bake.firstClipStart, 0.0f);
        // A negative offset becomes 0, because the file itself now begins with that lead. A
        // positive one stays, as the file still holds the audio before the first clip.
        items[0]->offsetInTrack = std::max(bake.firstClipOffset, 0.0f);
    }
    track->startTime = bake.firstClipStart;

    // Bars count from the track's start, and both start and body may have changed. The cuts
    // therefore travelled as mix times and become bars again here, which needs the new clip and
    // startTime in place.
    if (bake.remapped && track->bodyUserEdited) {
        float first = 0.0f, last = 0.0f;
        const bool measured = model.MeasureBodyBars(trackIndex, first, last);
        const float master = model.doc.masterBPM;
        track->cutInTrackTime = ToCutBars(bake.cutIn, track->startTime, master, measured, first, last);
        track->cutOutTrackTime = ToCutBars(bake.cutOut, track->startTime, master, measured, first, last);
        model.ReapplyNeighbourCuts(trackIndex);
        track = model.GetTrack(trackIndex);
        // With neither cut set, nothing of the user's body edit is left to protect.
        if (!IsFiniteTime(track->cutInTrackTime) && !IsFiniteTime(track->cutOutTrackTime))
            track->bodyUserEdited = false;
    }
    // Offsets go back in only after the old transitions are invalidated, and listeners are told
    // last, when the track has its final place.
    model.InvalidateTransitions();
    model.RestoreTransitionOffsets(trackIndex, junctions);
    model.RepinFirstTrackToZero();
    model.NotifyChange(MixChangeKind::TrackAdded, trackIndex);
    return true;
}

// Destroying a std::thread that is still joinable ends the program, and the render thread uses
// this object through its captured pointer.
RenderInPlace::~RenderInPlace() { Shutdown(); }

void RenderInPlace::KeepOnlyHeaderForTests(bool on) { gKeepOnlyHeader.store(on); }

void RenderInPlace::Shutdown() {
    // Quitting mid-render: the render stops and nothing is written.
    state_.cancel.store(true);
    if (thread_.joinable()) thread_.join();
}

// Waits without cancelling. The result stays in state_, and Collect still has to take it.
void RenderInPlace::WaitForRender() {
    if (thread_.joinable()) thread_.join();
}

void RenderInPlace::Message(const char* bodyKey, std::int32_t icon, const std::string& detail) {
    std::string text = Tr(bodyKey);
    if (!detail.empty()) text += "\n\n" + detail;
    if (services_.messageBox != nullptr) services_.messageBox->Enqueue(std::move(text), Tr(kTitleKey), icon);
}

// Refuses before anything is changed: silently when the track is missing, not edited, not
// positioned or not analysed, with a message for a gap, a running bake, unusable numbers or no
// free file name.
void RenderInPlace::Start(std::int32_t a) {
    MixModel& model = *services_.model;
    const MixTrack* track = model.GetTrack(a);
    if (track == nullptr || !track->sectionsLocked) return;
    if (!model.IsTrackBodyContiguous(a)) {
        Message("workspace.render_in_place.blocked_gap", kMessageBoxIconWarning);
        return;
    }
    if (Busy()) {
        Message("workspace.render_in_place.busy", kMessageBoxIconWarning);
        return;
    }
    const std::vector<ptr::TrackPlan> plans = ptr::BuildTrackPlans(model);
    // Relies on the plans standing in the model's track order, one for each track.
    const ptr::TrackPlan& plan = plans[static_cast<std::size_t>(a)];
    if (!plan.isPositioned || !plan.analysisComplete) return;
    std::vector<TrackItem> items = ItemsOf(model, a);
    if (!UsableForBake(*track, items)) {
        Log(kLogError, "Render-in-place: refused, the track holds a value that is not finite: " + track->filepath);
        Message("workspace.render_in_place.failed", kMessageBoxIconError);
        return;
    }
    // This name is only a first choice. The render claims it when the file is complete and may end
    // up with a later number, which Collect then takes from writtenPath.
    const std::string baked = ptr::BakedFilePath(track->filepath);
    if (baked.empty()) {
        Message("workspace.render_in_place.failed", kMessageBoxIconError);
        return;
    }

    BakeInputs bake;
    bake.bakedPath = baked;
    bake.trackId = track->trackId;
    bake.bpm = track->beatGrid.bpm > 0.0f ? track->beatGrid.bpm : track->bpm;
    bake.grid = track->beatGrid;
    bool any = false;
    for (const TrackItem& item : items) {
        // A clip with a negative start does not count towards the extent. The offset is that of
        // the earliest clip, wherever it stands in the list: clips of 20 to 35 and 10 to 20 give
        // 10 to 35 with the second one's offset.
        if (item.startTime < 0.0f) continue;
        if (!any || item.startTime < bake.firstClipStart) {
            bake.firstClipStart = item.startTime;
            bake.firstClipOffset = item.offsetInTrack;
        }
        bake.lastClipEnd = any ? std::max(bake.lastClipEnd, item.startTime + item.length) : item.startTime + item.length;
        any = true;
    }
    // An empty extent at the track's start also keeps BakeEdits from estimating a duration out of
    // it.
    if (!any) {
        bake.firstClipStart = bake.lastClipEnd = track->startTime;
        bake.firstClipOffset = 0.0f;
    }
    const std::int32_t rate = RateOf(plan);
    std::vector<double> cueTimes;
    for (const TrackCue& cue : track->cueMarkers) cueTimes.push_back(cue.time);
    const std::vector<double> mapped = MapTimes(plan, rate, cueTimes);
    for (std::size_t i = 0; i < cueTimes.size(); ++i) {
        if (mapped[i] < 0.0) continue;
        TrackCue cue = track->cueMarkers[i];
        cue.time = mapped[i];
        bake.cues.push_back(std::move(cue));
    }
    bake.volume = RemapAutomationCurve(track->automation.volume.nodes, plan, rate);
    bake.lowEQ = RemapAutomationCurve(track->automation.lowEQ.nodes, plan, rate);
    bake.midEQ = RemapAutomationCurve(track->automation.midEQ.nodes, plan, rate);
    bake.highEQ = RemapAutomationCurve(track->automation.highEQ.nodes, plan, rate);
    // Kept as mix times, because the bar values lose their meaning once the bake moves the track's
    // start.
    bake.cutIn = BarsToMixTime(track->cutInTrackTime, track->startTime, model.doc.masterBPM);
    bake.cutOut = BarsToMixTime(track->cutOutTrackTime, track->startTime, model.doc.masterBPM);
    bake.remapped = true;

    AudioEngine* engine = services_.engine;
    // Playback with a preview track index is stopped as well, but not marked to go on afterwards.
    // The position is read before the stop.
    const bool playing = engine != nullptr && engine->playing() && engine->previewTrackIndex() < 0;
    state_.resumePlayback = playing;
    state_.resumePosition = playing ? engine->positionSeconds() : 0.0f;
    if (engine != nullptr && engine->playing() && services_.coordinator != nullptr) services_.coordinator->Stop();

    // Assigning to a std::thread that is still joinable would end the program, so an old one is
    // joined first.
    if (thread_.joinable()) thread_.join();
    state_.result = false;
    state_.error.clear();
    state_.writtenPath.clear();
    state_.bake = std::move(bake);
    state_.trackAtStart = *track;
    state_.itemsAtStart = std::move(items);
    state_.trackName = track->artist.empty() ? track->title : track->artist + " - " + track->title;
    state_.progress.store(0.0f);
    state_.cancel.store(false);
    state_.succeeded.store(false);
    state_.done.store(false);
    // Stored last, with release, so that whoever sees busy also sees the fields filled above.
    state_.busy.store(true, std::memory_order_release);

    // The engine's decoded audio is shared, not copied; the reference keeps it alive.
    std::shared_ptr<const AudioCache> audio = engine != nullptr ? engine->FindAudioCache(plan.sourcePath) : nullptr;
    // Plan, path and audio are captured by value: the locals of Start are gone long before the
    // render ends, and the model may change meanwhile.
    thread_ = std::thread([this, plan, baked, audio, rate] {
        bool ok = false;
        std::string error, written;
        // An exception leaving a thread's function would end the program, so each becomes an error
        // text that Collect shows.
        try {
            ptr::SourceAudio source;
            const ptr::SourceAudio* given = nullptr;
            // Without usable cached audio, given stays null and the renderer decodes the source
            // file itself.
            if (audio != nullptr && audio->loaded && !audio->samples.empty() && audio->channels > 0) {
                source = {audio->samples, static_cast<std::int32_t>(audio->sampleRate),
                          static_cast<std::int32_t>(audio->channels)};
                given = &source;
            }
            // Format 0 is WAV, here with 24 bits, so the MP3 bitrate has no effect. The true asks
            // for a new name, so an existing file is not replaced.
            ok = ptr::RenderSingleTrack(plan, {baked, true, &written}, 0, rate, 24, 320, error,
                                        [this](float f) { state_.progress.store(f); }, given, &state_.cancel);
            if (ok && gKeepOnlyHeader.load()) {
                const std::string& path = written.empty() ? baked : written;
                if (::truncate(path.c_str(), kMinBakedBytes - 1) != 0)
                    Log(kLogWarn, "Render-in-place: the test's truncation failed: " + path);
            }
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "unknown render exception";
        }
        state_.succeeded.store(ok);
        state_.result = ok;
        state_.error = ok ? std::string() : error;
        state_.writtenPath = written;
        // Must stay the last store: its release pairs with the acquire in Collect, which reads the
        // plain fields above once it sees done.
        state_.done.store(true, std::memory_order_release);
    });
}

// Meant to be polled on the thread that owns the model. It returns None while nothing is running
// or the render is still going, and hands out each finished render once.
RenderInPlace::Collected RenderInPlace::Collect() {
    if (!state_.busy.load(std::memory_order_acquire) || !state_.done.load(std::memory_order_acquire))
        return Collected::None;
    if (thread_.joinable()) thread_.join();
    const bool result = state_.result;
    BakeInputs bake = state_.bake;
    // Everything after this, the log and the track's path included, has to use the name really
    // written.
    if (!state_.writtenPath.empty()) bake.bakedPath = state_.writtenPath;
    std::string error = state_.error;
    // A new bake is accepted from here on, whichever outcome follows.
    state_.busy.store(false, std::memory_order_release);
    const bool resume = state_.resumePlayback;
    state_.resumePlayback = false;
    MixModel& model = *services_.model;
    // Start stopped playback: it goes on at the same mix time whatever became of the bake.
    const auto resumePlayback = [&] {
        if (!resume || services_.coordinator == nullptr) return;
        services_.coordinator->SeekMix(state_.resumePosition);
        services_.coordinator->Play();
    };

    bool failed = !result;
    if (result) {
        // The file is checked on disk even after a reported success: 44 bytes, a header alone,
        // counts as a failure, and 45 pass.
        struct stat st {};
        if (::stat(bake.bakedPath.c_str(), &st) != 0 || st.st_size < kMinBakedBytes) {
            Log(kLogError, "Render-in-place: bake reported success but the file is missing/truncated: " + bake.bakedPath);
            failed = true;
        }
    }
    // Looked up by id, since tracks may have moved while the render ran. A track removed meanwhile
    // gives a negative index and ends in the failure branch.
    const std::int32_t index = failed ? -1 : model.FindTrackIndexById(bake.trackId);
    if (!failed && index >= 0) {
        // The track and its items are compared by value with the copies from Start. On a
        // difference the model stays as the user left it, and nothing here removes the rendered
        // file.
        const MixTrack& track = *model.GetTrack(index);
        // Any edit of the track meanwhile (an undo of its split included) wins over the bake.
        if (!track.sectionsLocked || !(track == state_.trackAtStart) || ItemsOf(model, index) != state_.itemsAtStart) {
            Log(kLogInfo, "Render-in-place: bake discarded (track no longer edited) -> " + bake.bakedPath);
            Message("workspace.render_in_place.discarded", kMessageBoxIconInfo);
            resumePlayback();
            return Collected::Discarded;
        }
        // The track's edit memento stays: an undo of the bake brings the edited clips back, and
        // reverting them needs it.
        BakeEdits(services_, index, bake);
        // BakeEdits has replaced items and notified listeners, so the track is looked up anew. The
        // id is remembered only if a job was really queued.
        const MixTrack* baked = model.GetTrack(model.FindTrackIndexById(bake.trackId));
        if (baked != nullptr && baked->analysisPending) {
            pendingAnalysisTrackId_ = bake.trackId;
            pendingAnalysisPath_ = bake.bakedPath;
        }
        model.NotifyChanged();
        resumePlayback();
        Log(kLogInfo, "Render-in-place: baked trackId " + std::to_string(bake.trackId) + " -> " + bake.bakedPath +
                          " (preserved bpm " + FormatFixed(bake.bpm) + ")");
        return Collected::Baked;
    }
    Log(kLogError, "Render-in-place: bake FAILED — " + (error.empty() ? "(track removed or render error)" : error));
    Message("workspace.render_in_place.failed", kMessageBoxIconError, error);
    resumePlayback();
    return Collected::Failed;
}

// A finished job whose result has not been applied yet still counts as outstanding for CardState.
// The list is shared with other threads, hence the lock.
bool RenderInPlace::ResultWaiting(std::int32_t trackId) const {
    AnalysisAppState* analysis = services_.analysis;
    if (analysis == nullptr) return false;
    std::lock_guard lock(analysis->resultMutex);
    return std::any_of(analysis->results.begin(), analysis->results.end(),
                       [trackId](const AnalysisResult& r) { return r.mixTrackId == trackId; });
}

// More than a getter: it also ends a wait for analysis that can bring nothing, which changes the
// track and notifies the model. Rendering fills the first half of the bar and analysis the second:
// a render at 0.6 shows 0.3, an analysis at 0.4 shows 0.7.
RenderInPlace::Card RenderInPlace::CardState() {
    Card card;
    card.trackName = state_.trackName;
    if (Busy()) {
        card.shown = true;
        card.rendering = true;
        card.stageFraction = std::clamp(state_.progress.load(), 0.0f, 1.0f);
        card.fraction = card.stageFraction * 0.5f;
    } else if (pendingAnalysisTrackId_ != 0) {
        MixModel& model = *services_.model;
        MixTrack* track = model.GetTrack(model.FindTrackIndexById(pendingAnalysisTrackId_));
        AnalysisThreadPool* pool = services_.pool;
        // Jobs that a cancel dropped report nothing: with nothing left in the pool, and no result
        // for the track waiting to be applied, the wait ends.
        const bool outstanding = (pool != nullptr && (pool->activeJobs.load() > 0 || pool->QueueSize() > 0 ||
                                                      pool->completedCount.load() < pool->enqueuedCount.load())) ||
                                 ResultWaiting(pendingAnalysisTrackId_);
        // The flag is cleared here because nobody else would do it, and the card would stay up for
        // ever. The track keeps its preserved grid.
        if (track != nullptr && track->analysisPending && !outstanding) {
            Log(kLogWarn, "Render-in-place: section analysis of the baked file ended without a result: " +
                              pendingAnalysisPath_);
            track->analysisPending = false;
            track->analysisProgress = 1.0f;
            model.NotifyChange(MixChangeKind::Loudness, model.FindTrackIndexById(pendingAnalysisTrackId_));
        }
        // The usual end of the wait: the flag was cleared, here or elsewhere, or the track is
        // gone.
        if (track == nullptr || !track->analysisPending) {
            pendingAnalysisTrackId_ = 0;
        } else {
            card.shown = true;
            float job = 0.0f;
            bool found = false;
            // Walks the workers' slots until the pool returns null and matches by file path, which
            // is read under the slot's mutex. With no match, as for a job still in the queue, the
            // stage is marked unknown and the fraction starts at 0.5.
            for (std::size_t i = 0; pool != nullptr; ++i) {
                const WorkerStatus* slot = pool->StatusSlot(i);
                if (slot == nullptr) break;
                std::lock_guard lock(slot->mutex);
                if (slot->filePath != track->filepath) continue;
                job = slot->progress.load();
                found = true;
            }
            card.stageKnown = found;
            card.stageFraction = std::clamp(job, 0.0f, 1.0f);
            card.fraction = 0.5f + 0.5f * card.stageFraction;
        }
    }
    // Forgetting the card here makes the next one start with a fresh clock and an empty bar.
    if (!card.shown) {
        cardUp_ = false;
        return card;
    }
    if (!cardUp_) {
        cardUp_ = true;
        cardFraction_ = 0.0f;
        cardSince_ = std::chrono::steady_clock::now();
    }
    // The bar does not go back while the card is up: if the worker's slot vanishes at 0.7, the
    // plain value would fall to 0.5, but 0.7 stays.
    cardFraction_ = std::max(cardFraction_, card.fraction);
    card.fraction = cardFraction_;
    card.elapsedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - cardSince_).count();
    return card;
}

}  // namespace qrtn
