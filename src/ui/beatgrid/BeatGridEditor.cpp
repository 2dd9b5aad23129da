// Opening and closing tracks, and writing the shown track's markup back to its cache file.
#include "ui/beatgrid/BeatGridEditor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "audio/files/PeakFileLoad.h"
#include "audio/files/PeakFileUpdate.h"
#include "core/FileIdentity.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "core/Text.h"
#include "model/MixModel.h"
#include "project/MixTrackLoading.h"

namespace qrtn {

// Both pointers are borrowed and have to outlive the editor's use of them. It starts out pointed
// at the mix, with no track shown.
BeatGridEditor::BeatGridEditor(MixModel* mix, AudioEngine* engine) : mixModel(mix), model(mix), audioEngine(engine) {}

// Defined here and not in the header, where MixModel is only declared: the unique_ptr to the
// library model needs the complete type to delete it.
BeatGridEditor::~BeatGridEditor() = default;

// A cue drag holds indices into the shown track's cues, so the functions that switch tracks drop
// it along with the cue stack position.
void BeatGridEditor::EndCueGestures() {
    cueDrag = {};
    cueStackAnchor = -1.0;
    cueStackPosition = 0;
}

// Leaves a margin of 5% on each side: 200 s give a span of 220 s from -10 s. A duration that is
// zero, negative or not a number is treated as 180 s, and a 4 s track still gets the 10 s minimum
// span.
void BeatGridEditor::FitView(float duration) {
    const float length = duration > 0.0f ? duration : 180.0f;
    viewSpan = std::max(10.0f, 1.1f * length);
    viewStart = -0.05f * length;
}

void BeatGridEditor::OpenMixTrack(std::int32_t index) {
    const MixTrack* track = mixModel != nullptr ? mixModel->GetTrack(index) : nullptr;
    // Checked before any state changes, so a refused track leaves what is open as it was. An index
    // without a track, in contrast, goes on and clears the shown track.
    if (track != nullptr && !track->analyzed) {
        Log(kLogInfo, "BeatGrid: dblclk on a non-analyzed track ignored (re-analyze first).");
        return;
    }
    EndCueGestures();
    libraryMode = false;
    model = mixModel;
    mode = 0;
    if (track == nullptr) {
        shownIndex = -1;
        shownTrackId = 0;
        return;
    }
    shownIndex = index;
    // The id is what ShownTrack() goes by once insertions or removals have moved the index.
    shownTrackId = track->trackId;
    FitView(track->duration);
    recalcDdNeeded = false;
    boundaryDrag = {};
    bpmEditActive = false;
    openFromMix = true;
}

// The track passed in must not be one inside libraryModel, because that model is cleared before
// the track is read. The undo history is cleared after the track is added, so that adding it
// cannot be undone.
void BeatGridEditor::OpenLibraryTrack(const MixTrack& track) {
    EndCueGestures();
    if (!libraryModel) libraryModel = std::make_unique<MixModel>();
    libraryModel->ClearAll();
    libraryModel->AddTrack(track, false);
    libraryModel->ClearUndoHistory();
    libraryMode = true;
    model = libraryModel.get();
    shownIndex = libraryModel->GetTrackCount() > 0 ? 0 : -1;
    // An id of 0 turns off the lookup by id; in the one-track model the index is enough.
    shownTrackId = 0;
    mode = 1;
    FitView(track.duration);
    recalcDdNeeded = false;
    boundaryDrag = {};
    bpmEditActive = false;
    playheadTime = 0.0f;
    openFromMix = false;
}

// Leaves viewStart and viewSpan alone, as there is no duration to fit them to.
void BeatGridEditor::PrepareLibraryModel() {
    EndCueGestures();
    if (!libraryModel) libraryModel = std::make_unique<MixModel>();
    libraryModel->ClearAll();
    libraryModel->ClearUndoHistory();
    libraryMode = true;
    model = libraryModel.get();
    shownIndex = -1;
    shownTrackId = 0;
    mode = 1;
    recalcDdNeeded = false;
    boundaryDrag = {};
    bpmEditActive = false;
    playheadTime = 0.0f;
    openFromMix = false;
}

void BeatGridEditor::Reset() {
    bpmEditActive = false;
    EndCueGestures();
    openFromMix = false;
    // Called while model and shownIndex still describe the track being closed. The library model
    // is kept and used again by the next library track.
    if (onStopPreview) onStopPreview();
    model = mixModel;
    shownIndex = -1;
    shownTrackId = 0;
    libraryMode = false;
}

// Also brings shownIndex up to date, so code that hands shownIndex to the model relies on this
// call having come first.
MixTrack* BeatGridEditor::ShownTrack() {
    if (model == nullptr) return nullptr;
    // A mix track is known by its id: after an insertion or removal its index moved with it, and
    // once it is gone nothing is shown.
    if (!libraryMode && shownTrackId != 0) {
        const MixTrack* at = model->GetTrack(shownIndex);
        if (at == nullptr || at->trackId != shownTrackId) shownIndex = model->FindTrackIndexById(shownTrackId);
    }
    return model->GetTrack(shownIndex);
}

// Does the same lookup but cannot store the index it finds, so shownIndex may stay outdated until
// the other overload runs.
const MixTrack* BeatGridEditor::ShownTrack() const {
    if (model == nullptr) return nullptr;
    const MixModel& m = *model;
    const MixTrack* at = m.GetTrack(shownIndex);
    if (!libraryMode && shownTrackId != 0 && (at == nullptr || at->trackId != shownTrackId)) {
        at = m.GetTrack(m.FindTrackIndexById(shownTrackId));
    }
    return at;
}

std::string BeatGridEditor::ShownTrackPath() const {
    const MixTrack* track = ShownTrack();
    return track != nullptr ? track->filepath : std::string();
}

bool BeatGridEditor::ReloadLibraryTrackAfterAnalysis(const std::vector<std::string>& completedPaths, MediaDb* db,
                                                     const GenreProfile* profile) {
    const MixTrack* shown = ShownTrack();
    if (!libraryMode || shown == nullptr || completedPaths.empty()) return false;
    // A copy, because OpenLibraryTrack clears the model that shown points into and the path is
    // still needed for the log line.
    const std::string path = shown->filepath;
    const bool done = std::any_of(completedPaths.begin(), completedPaths.end(),
                                  [&path](const std::string& p) { return PathsEqual(p, path); });
    if (!done) return false;
    const MixTrack rebuilt = BuildMixTrackFromFile(path, db, true, profile);
    // Written as a negated comparison so that a duration that is not a number is refused too; the
    // track shown before then stays.
    if (!(rebuilt.duration > 0.0f)) return false;
    OpenLibraryTrack(rebuilt);
    Log(kLogInfo, "BeatGrid preview: reloaded after reanalyze \xE2\x86\x92 " + path);
    return true;
}

void BeatGridEditor::Flash() {
    flashRequested = true;
    ++flashCount;
}

// Has to run before the edit, since the state saved here is the one undo goes back to. The model
// must not be null.
void BeatGridEditor::Snapshot(const char* label, bool marksBody) {
    model->ForceSaveState(label);
    if (marksBody && MixMode()) model->MarkBodyUserEdited(shownIndex);
}

void BeatGridEditor::ReportWrite(bool ok, const std::string& path) {
    // Leaves before the path is recorded, so a failure without a message box does not use up the
    // file's one report.
    if (ok || path.empty() || messageBox == nullptr) return;
    // Once per file: the user learns that the edits stay in memory only, and then edits on.
    if (!reportedPaths_.insert(path).second) return;
    std::string text = Tr("beatgrid.cache_write_failed");
    text += "\n";
    text += path;
    messageBox->Enqueue(std::move(text), Tr("beatgrid.cache_write_failed_title"), kMessageBoxIconWarning);
}

bool BeatGridEditor::HasFileToCache(const MixTrack& track) {
    // A cache lives beside its audio: for a file that is not there it would land beside a path
    // that names nothing (a relative one in the working folder). The edit stays in the mix.
    return !track.filepath.empty() && IsRegularFile(track.filepath);
}

bool BeatGridEditor::WriteAnalysis(MixTrack& track, bool verified, bool withSections) {
    // Having no file to write beside is not a failure: true keeps callers and the user from being
    // told of one.
    if (!HasFileToCache(track)) return true;
    CachedAnalysis a;
    a.bpm = track.beatGrid.bpm;
    a.key = track.key;
    a.beats = track.beatGrid.GetBeatTimes();
    a.bpmUncertain = track.bpmUncertain;
    a.bpmLocked = track.bpmLocked;
    // The cache gets one origin with the offset folded in: a first beat at 0.50 s and an offset of
    // 0.02 s are written as 0.52 s.
    a.firstBeatTime = track.beatGrid.firstBeatTime + track.beatGrid.gridOffset;
    a.userVerified = verified;
    bool ok = UpdateCachedAnalysisForPath(track.filepath, a);
    if (withSections) {
        const std::vector<TrackSection>& sections = track.beatGrid.sections;
        // The call stands left of "&& ok" on purpose: the other way round, a failed analysis write
        // would skip the sections.
        ok = UpdateCachedSections(track.filepath, sections, SectionWriteSource::UserData) && ok;
    }
    ReportWrite(ok, track.filepath);
    return ok;
}

void BeatGridEditor::StoreCues(const MixTrack& track) {
    if (!HasFileToCache(track)) return;
    const std::vector<TrackCue>& cues = track.cueMarkers;
    ReportWrite(UpdateCachedCues(track.filepath, cues), track.filepath);
}

void BeatGridEditor::WriteCues() {
    MixTrack* track = ShownTrack();
    if (track == nullptr) return;
    // Comes before the write, so that the file and the model hold the same slot numbers.
    track->NormalizeCueSlots();
    StoreCues(*track);
    model->NotifyChange(MixChangeKind::TrackMarkers, shownIndex);
    if (onChange) onChange(false);
}

// The start times are taken before anything moves, because CompensateEditedBodies is given the old
// positions last. They are keyed by index, so no track may be added or removed in between.
// Neighbours and transitions are dealt with only in the mix.
void BeatGridEditor::Realign(float gridShift) {
    std::map<std::int32_t, float> starts;
    for (std::size_t i = 0; i < model->GetTrackCount(); ++i) {
        starts[static_cast<std::int32_t>(i)] = model->doc.tracks[i].startTime;
    }
    model->RecalcTrackStart(shownIndex);
    if (MixMode()) {
        model->AdjustTrackAfterGridEdit(shownIndex, gridShift);
        model->RefreshTrackJunctions(shownIndex);
        model->InvalidateTransitions();
    }
    model->CompensateEditedBodies(starts);
}

void BeatGridEditor::FinishAnalysisEdit() {
    model->NotifyChanged();
    if (onChange) onChange(true);
}

// Passes on the track's present verified flag, so that restoring a state by undo does not by
// itself mark the track as verified.
void BeatGridEditor::PersistShownTrack() {
    MixTrack* track = ShownTrack();
    if (track == nullptr) return;
    WriteAnalysis(*track, track->userVerified, true);
    recalcDdNeeded = true;
    if (onChange) onChange(true);
}

// Works on the mix even while a library track is shown. Ids no longer in the mix and tracks
// without an analysis are passed over, and onChange is not called.
void BeatGridEditor::PersistTracksToCache(const std::set<std::int32_t>& trackIds) {
    if (mixModel == nullptr) return;
    for (const std::int32_t id : trackIds) {
        const std::int32_t index = mixModel->FindTrackIndexById(id);
        MixTrack* track = mixModel->GetTrack(index);
        if (track == nullptr || !track->beatGrid.isAnalyzed || track->filepath.empty()) continue;
        WriteAnalysis(*track, track->userVerified, true);
    }
}

void BeatGridEditor::ApplyGain(float db) {
    MixTrack* track = ShownTrack();
    // Tested before the clamp, which would let a value that is not a number through. A finite 9 dB
    // becomes 6.
    if (track == nullptr || !std::isfinite(db)) return;
    db = std::clamp(db, -6.0f, 6.0f);
    model->SetTrackGainDb(shownIndex, db);
    // Hands on the gain read back from the track, so the listener gets what the model holds.
    if (onTrackGainChanged) onTrackGainChanged(shownIndex, track->trackGainDb);
}

}  // namespace qrtn
