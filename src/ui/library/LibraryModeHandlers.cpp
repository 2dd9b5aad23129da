/*
 * Opens library mode, puts library tracks into the beat-grid editor and starts their previews. A
 * request made while an audition preview exists is only noted in libraryMode_; a later serving
 * call asks whether to keep the preview, and further calls poll for the answer. Both routes end in
 * the same entry step, which opens the focused track at once only if its audio is already cached.
 * The rest reacts to panel events: opening, adding or reanalyzing a track, and returning to
 * audition when library mode ends.
 */
#include <set>
#include <string>

#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioEngine.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "library/MediaDb.h"
#include "model/MixModel.h"
#include "project/AnalysisFrame.h"
#include "project/AnalysisLibrary.h"
#include "project/AudioRelease.h"
#include "project/MixTrackLoading.h"
#include "project/TrackImport.h"
#include "ui/library/AuditionController.h"
#include "ui/library/LibraryHandlers.h"

namespace qrtn {

namespace {

// Id 0 counts as a preview, since the test is >= 0. A non-empty id list is enough even when the
// single id is negative.
bool AuditionPreviewExists(const MixModel& mix) {
    return mix.GetAuditionPreviewTrackId() >= 0 || !mix.GetAuditionPreviewIds().empty();
}

// The prepare callback runs after the clear, and also when there is no model to clear.
void EmptyLibraryModel(MixModel* libraryModel, const BeatGridAccess& editor) {
    if (libraryModel != nullptr) libraryModel->ClearAll();
    if (editor.prepareLibraryModel) editor.prepareLibraryModel();
}

bool ShowsLibraryTrack(const BeatGridAccess& editor) { return editor.showsLibraryTrack && editor.showsLibraryTrack(); }
// An unset callback yields an empty path, which onOpenBeatGridFromLibrary never matches because it
// turns empty paths away first.
std::string ShownPath(const BeatGridAccess& editor) { return editor.shownPath ? editor.shownPath() : std::string(); }

}  // namespace

void LibraryHandlers::RequestLibraryMode() {
    if (deps_.mix == nullptr) return;
    const MixModel& mix = *deps_.mix;
    if (mix.IsAuditionActive() && AuditionPreviewExists(mix) && deps_.audition != nullptr) {
        // Only notes the wish. ServeLibraryModeRequest puts the question and makes the switch, so
        // it has to be called repeatedly afterwards.
        libraryMode_.requested = true;
        libraryMode_.promptShown = false;
        return;
    }
    EnterLibraryMode();
}

// Works as a small state machine over several calls: one shows the box and sets promptShown, later
// ones poll for the answer, and the last clears both flags before entering. Without a pending
// request it returns at once.
void LibraryHandlers::ServeLibraryModeRequest() {
    if (!libraryMode_.requested || deps_.mix == nullptr) return;
    if (deps_.audition == nullptr || !AuditionPreviewExists(*deps_.mix)) {
        // The preview went meanwhile: nothing to ask.
        libraryMode_.requested = false;
        libraryMode_.promptShown = false;
        EnterLibraryMode();
        return;
    }
    if (!libraryMode_.promptShown) {
        // With no message box the question cannot be put, so the preview is kept and the switch
        // goes ahead.
        if (deps_.box == nullptr) {
            deps_.audition->CommitPreview();
            libraryMode_.requested = false;
            EnterLibraryMode();
            return;
        }
        // Another message may hold the box. promptShown stays false, so the next call tries again.
        if (deps_.box->IsOpen()) return;
        std::string text = Tr("audition.keep.text");
        const bool chain = deps_.mix->GetAuditionPreviewIds().size() > 1;
        const auto at = text.find("%s");
        // Replaces the two characters of "%s" with the word for one track or for a chain; two
        // preview ids already make a chain. A translation without the placeholder is shown as it
        // stands.
        if (at != std::string::npos) text.replace(at, 2, Tr(chain ? "audition.label.chain" : "audition.label.track"));
        // Set only when the box accepts the question; otherwise a later call would wait for an
        // answer to something never shown.
        if (deps_.box->Show(text, Tr("audition.keep.title"), kMessageBoxYesNo, kMessageBoxIconQuestion, false))
            libraryMode_.promptShown = true;
        return;
    }
    // Empty until the user has answered, which leaves the request pending. Any answer other than
    // Yes removes the preview.
    const std::optional<std::int32_t> answer = deps_.box->TakeResult();
    if (!answer) return;
    if (*answer == kMessageBoxResultYes) {
        deps_.audition->CommitPreview();
    } else {
        deps_.audition->RemovePreview();
    }
    if (deps_.coordinator != nullptr) deps_.coordinator->OnModelChanged(*deps_.mix);
    libraryMode_.requested = false;
    libraryMode_.promptShown = false;
    EnterLibraryMode();
}

void LibraryHandlers::EnterLibraryMode() {
    if (deps_.auditionBrowserShown && deps_.auditionBrowserShown() && deps_.closeAuditionBrowser)
        deps_.closeAuditionBrowser();
    // 0 means there is no mix track to return to. Clearing it first keeps an id from an earlier
    // visit from surviving.
    libraryMode_.libraryReturnTrackId = 0;
    const BeatGridAccess& editor = deps_.beatGrid;
    const std::int32_t shownId = editor.shownMixTrackId ? editor.shownMixTrackId() : 0;
    // Only a mix track is remembered. The id must be read before reset, which empties what the
    // editor shows.
    if (!ShowsLibraryTrack(editor) && shownId > 0) {
        libraryMode_.libraryReturnTrackId = shownId;
        if (editor.reset) editor.reset();
    }
    if (deps_.openLibrary) deps_.openLibrary();
    const std::string focused = deps_.libraryFocusedPath ? deps_.libraryFocusedPath() : std::string();
    if (focused.empty()) {
        EmptyLibraryModel(deps_.libraryModel, editor);
        return;
    }
    if (deps_.engine != nullptr && deps_.engine->FindAudioCache(focused) != nullptr) {
        // If the cached track still cannot be opened, the model is emptied so that it does not go
        // on holding an earlier track.
        if (!onOpenBeatGridFromLibrary(focused, false)) EmptyLibraryModel(deps_.libraryModel, editor);
        return;
    }
    // Entering never waits for a decode: the track loads on the first click.
    Log(kLogInfo, "Library enter: cold selection preview deferred to first click \xE2\x80\x94 " + LoggableText(focused));
    EmptyLibraryModel(deps_.libraryModel, editor);
}

// Returns true when the track is shown, whether newly opened or already there, and false when the
// path is empty, the mix is absent or the file gives no usable duration. Whether playback started
// does not affect the result.
bool LibraryHandlers::onOpenBeatGridFromLibrary(const std::string& path, bool detectDrops) {
    if (path.empty() || deps_.mix == nullptr) return false;
    const BeatGridAccess& editor = deps_.beatGrid;
    // A held key repeats the click on the same row: the track shown stays as it is.
    if (ShowsLibraryTrack(editor) && ShownPath(editor) == path && deps_.engine != nullptr &&
        deps_.engine->FindAudioCache(path) != nullptr)
        return true;
    const MixTrack track = BuildMixTrackFromFile(path, deps_.db, detectDrops, &deps_.mix->doc.genreProfile);
    // Written as a negated comparison so that a NaN duration is rejected along with zero and
    // negative ones.
    if (!(track.duration > 0.0f)) {
        Log(kLogWarn, "Library BeatGrid: cannot read " + LoggableText(path));
        return false;
    }
    if (editor.openLibraryTrack) editor.openLibraryTrack(track);
    if (deps_.engine != nullptr) {
        AudioReleaseContext release;
        release.model = deps_.mix;
        release.engine = deps_.engine;
        release.coordinator = deps_.coordinator;
        release.shownTrackPath = editor.shownPath;
        // The hooks may still add to the context, so they run before the release. The release in
        // turn comes before the new file is loaded.
        if (deps_.releaseHooks) deps_.releaseHooks(release);
        releaseUnusedAudio(release, std::set<std::string>{path});
        deps_.engine->LoadAudioIntoCache(path);
    }
    if (deps_.libraryModel != nullptr) {
        // Clearing first leaves the opened track as the only one in the library model, which the
        // rebuild below plays from.
        deps_.libraryModel->ClearAll();
        deps_.libraryModel->AddTrack(track, false);
    }
    const bool libraryOpen = deps_.libraryOpen && deps_.libraryOpen();
    // With the library open, a click plays only if a preview is already live; with it closed, an
    // active audition decides.
    const bool play = libraryOpen ? libraryMode_.libraryPreviewLive : deps_.mix->IsAuditionActive();
    if (play && deps_.coordinator != nullptr && deps_.libraryModel != nullptr) {
        if (!libraryOpen) libraryMode_.resumeAfterPreview = false;
        if (deps_.engine != nullptr && deps_.engine->playing()) deps_.engine->Pause();
        deps_.coordinator->StopPreview();
        if (deps_.coordinator->FullAudioRebuild(*deps_.libraryModel, kRebuildModeSwitch)) {
            // The live flag and its frame number change only after a successful rebuild; a failed
            // one leaves the earlier values.
            libraryMode_.libraryPreviewLive = true;
            libraryMode_.libraryPreviewFrame = deps_.frameNumber ? deps_.frameNumber() : 0;
        }
    }
    return true;
}

void LibraryHandlers::onBeatGridPreviewAddToMix(const std::string& path) {
    if (path.empty() || deps_.analysis == nullptr) return;
    Log(kLogInfo, "BeatGrid preview: add-to-mix \xE2\x86\x92 " + LoggableText(path));
    ImportMisses misses;
    // Misses pile up during the import and are reported in one call after it.
    ImportTrackIntoMix(*deps_.analysis, path, -1, &misses);
    NotifyImportMisses(*deps_.analysis, misses);
}

// Picks one of three routes, in this order: a library track in the editor is only logged, an open
// library reanalyzes the editor's path, and otherwise the index goes to the playlist. The index
// matters only on the last route, yet a negative one stops all three.
void LibraryHandlers::onBeatGridReanalyzeTrack(std::int32_t index) {
    if (index < 0) return;
    const BeatGridAccess& editor = deps_.beatGrid;
    if (ShowsLibraryTrack(editor)) {
        Log(kLogInfo, "BeatGrid: preview reanalyze should route via onReanalyzeTrackByPath.");
        return;
    }
    if (deps_.libraryOpen && deps_.libraryOpen()) {
        // In library mode the track in question is the editor's own.
        onReanalyzeTrackByPath(ShownPath(editor));
        return;
    }
    if (deps_.playlistReanalyze) deps_.playlistReanalyze(index);
}

void LibraryHandlers::onAuditionLibraryDoubleClick(const std::string& path) {
    if (path.empty()) return;
    onOpenBeatGridFromLibrary(path, true);
    const DbTrack row = deps_.db != nullptr ? deps_.db->GetTrackByPath(path) : DbTrack{};
    // Any one sign of earlier analysis is enough. A row with bpm 0 and no key but analysisFailed
    // set also stops here, so double-clicking does not queue a failed track again.
    if (row.id > 0 && (row.bpm > 0.0 || !row.key.empty() || row.hasQrtnpk || row.userVerified || row.analysisFailed)) {
        Log(kLogInfo, "AuditionLib: double-click open BeatGrid (already analyzed) \xE2\x86\x92 " + LoggableText(path));
        return;
    }
    if (EnqueueLibraryAnalysis({path}, false, AnalysisMode::Full) > 0)
        Log(kLogInfo, "AuditionLib: double-click first-analyze + preview \xE2\x86\x92 " + LoggableText(path));
}

void LibraryHandlers::AfterLibraryModeStep(bool libraryModeOn) {
    const bool cameBack = libraryMode_.wasOn && !libraryModeOn;
    // Stored before the early returns, so leaving library mode is seen once: calls with true,
    // false, false give cameBack only on the second.
    libraryMode_.wasOn = libraryModeOn;
    if (!cameBack || deps_.mix == nullptr || !deps_.mix->IsAuditionActive()) return;
    if (deps_.auditionBrowserShown && deps_.auditionBrowserShown()) return;
    if (deps_.enterAudition) deps_.enterAudition();
}

}  // namespace qrtn
