/*
 * Runs the trying-out of a candidate track or chain inside a mix: two tracks are armed as a pair,
 * the candidate is put between them as a preview, and the user then keeps or drops it. The pair
 * and the preview are held in the shared AuditionState as track ids, and indices are looked up
 * again after steps that shift them. Arming ends in FocusPair, which tells the panels and sets
 * loop and play position. Insertions check the candidate first, then save one undo entry, then
 * change the model. A click elsewhere while a preview exists is stored, and RenderKeepDialog,
 * called repeatedly, asks and then resumes it.
 */
#include "ui/library/AuditionController.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <utility>

#include "audio/engine/AudioEngine.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "core/Text.h"
#include "library/ChainIO.h"
#include "library/LibraryPaths.h"
#include "model/MixModel.h"
#include "model/SelectionController.h"
#include "ui/common/UiText.h"

namespace qrtn {

namespace {

// Length of the loop set around the armed pair, in bars of four beats; at 120 BPM that is 16 * 2 s
// = 32 s.
constexpr float kLoopBars = 16.0f;
constexpr float kFallbackBpm = 174.0f;
// In seconds. It serves twice in FocusPair: as the shortest bar worth computing with, and as the
// least length a loop must exceed before it is set.
constexpr float kMinBar = 0.0001f;
// Tolerance in seconds for recognising a loop set here. The model's floats are compared with the
// remembered ones by distance, not for equality.
constexpr float kLoopMatch = 0.001f;
// Limits the keep question itself; the duplicate warning is put in front after the cut and is not
// counted.
constexpr std::size_t kKeepTextBytes = 511;
constexpr std::size_t kSaveTextBytes = 2047;
constexpr const char* kEmDash = "\xE2\x80\x94";

// Sets a flag for the lifetime of the guard and puts its former value back, also when the
// guarded call throws.
class ScopedFlag {
public:
    // The old value is read in the initialiser list, before the body overwrites the flag. Guards
    // may therefore nest: an inner one that found true puts true back, and the outer one restores
    // the original.
    ScopedFlag(bool& flag, bool value) : flag_(flag), saved_(flag) { flag_ = value; }
    ~ScopedFlag() { flag_ = saved_; }
    // A copy would write the saved value back a second time, possibly after other code had changed
    // the flag.
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

private:
    bool& flag_;
    bool saved_;
};

// The model's last-track lock switched off without an undo entry or a notification, and back on
// the same way when the guard ends.
class SilentLastTrackUnlock {
public:
    // The lock state is remembered, so a model that was not locked is left alone both here and in
    // the destructor.
    explicit SilentLastTrackUnlock(MixModel& model) : model_(model), locked_(model.doc.lastTrackLocked) {
        if (locked_) Switch(false);
    }
    ~SilentLastTrackUnlock() {
        if (locked_) Switch(true);
    }
    SilentLastTrackUnlock(const SilentLastTrackUnlock&) = delete;
    SilentLastTrackUnlock& operator=(const SilentLastTrackUnlock&) = delete;

private:
    // Both guards last just for this one call, so they put back whatever suppression the caller
    // had already set up.
    void Switch(bool on) {
        const ScopedFlag quiet(model_.suppressNotify, true);
        const ScopedFlag noUndo(model_.suppressUndo, true);
        model_.SetLastTrackLocked(on);
    }
    MixModel& model_;
    bool locked_;
};

// Calls an optional callback. Calling an empty std::function throws, so an empty one is skipped. A
// result is discarded, and the arguments are evaluated even when nothing is called.
template <typename F, typename... Args>
void Invoke(const F& f, Args&&... args) {
    if (f) f(std::forward<Args>(args)...);
}

// A prompt text from the language file with its one "%s" filled with the noun, cut to maxBytes
// on a character boundary. The loader already dropped translations whose conversions differ
// from the English text; the expansion reads no printf argument whatever the text holds.
std::string FormatNounText(const char* format, const std::string& noun, std::size_t maxBytes) {
    return CutUtf8(FormatUiText(format != nullptr ? format : "", {noun}, {}), maxBytes);
}

// CheckCandidate compares the result with two to decide whether a preview candidate has enough
// sections.
std::int32_t CountDropSections(const MixTrack& track) {
    std::int32_t drops = 0;
    for (const TrackSection& s : track.beatGrid.sections) {
        if (s.type == kSectionDrop) ++drops;
    }
    return drops;
}

// Whether a track may be inserted before index without splitting a locked transition.
bool IncomingTransitionUnlocked(const MixModel& model, std::int32_t index) { return model.CanInsertAt(index); }

}  // namespace

// The pointers are kept, not what they point at, so model, engine, state and box must outlive the
// controller. Most methods test the pointers they use, which lets a controller run without an
// engine or a message box.
AuditionController::AuditionController(MixModel* model, AudioEngine* engine, AuditionState* state,
                                       Callbacks callbacks, MessageBox* box)
    : model_(model), engine_(engine), state_(state), callbacks_(std::move(callbacks)), box_(box) {}

// ---- Lookups ------------------------------------------------------------------------------

std::int32_t AuditionController::IndexOfTrackId(std::int32_t id) const {
    // Negative ids stand for "not set" and are turned away before the model is searched.
    if (model_ == nullptr || id < 0) return -1;
    return model_->FindTrackIndexById(id);
}

// With one side unset both results are -1, so an anchor armed alone does not come back as half a
// pair. With both ids set, a track that has left the mix gives -1 on its own side, and callers
// have to test the side they use.
std::pair<std::int32_t, std::int32_t> AuditionController::GetPairIndices() const {
    if (state_ == nullptr || state_->leftTrackId < 0 || state_->rightTrackId < 0) return {-1, -1};
    return {IndexOfTrackId(state_->leftTrackId), IndexOfTrackId(state_->rightTrackId)};
}

// A single preview is known by its id, a chain by its id list; either is enough.
bool AuditionController::PreviewExists() const {
    return state_ != nullptr && (state_->previewTrackId >= 0 || !state_->previewTrackIds.empty());
}

bool AuditionController::HasPreview() const {
    return model_ != nullptr && state_ != nullptr && state_->active && PreviewExists();
}

// Asks the model by track id instead of reading the track's own preview flag. An index outside the
// mix counts as no preview.
bool AuditionController::IsPreviewTrackAt(std::int32_t index) const {
    const MixTrack* track = model_ != nullptr ? model_->GetTrack(index) : nullptr;
    return track != nullptr && model_->IsAuditionPreviewTrack(track->trackId);
}

// Walks from the track beside index until it meets one that is no preview, or leaves the mix and
// returns -1. With tracks A, preview, B, a search from 0 with dir 1 gives 2. The step has to be 1
// or -1, since 0 would not advance.
std::int32_t AuditionController::FindNonPreviewNeighbour(std::int32_t index, std::int32_t dir) const {
    if (model_ == nullptr) return -1;
    for (std::int32_t i = index + dir; model_->IsTrackIndex(i); i += dir) {
        if (!IsPreviewTrackAt(i)) return i;
    }
    return -1;
}

// ---- Arming -------------------------------------------------------------------------------

void AuditionController::EmptyLockedFields() {
    // Wipes what the last refused arming left behind. SetAnchor reads the label to tell success
    // from refusal, so arming has to start with this. Needs a state.
    state_->label.clear();
    state_->lockedItems.clear();
    state_->pairTrackIds.clear();
    state_->eventTime = -1.0;
}

// Forgets the pair and the loop set for it, but leaves the preview ids alone; callers that want
// the preview gone call RemovePreview first. The old anchor is read before the ids are wiped
// because it decides whether the loop region is cleared.
void AuditionController::ClearPair() {
    if (state_ == nullptr) return;
    const std::int32_t oldAnchor = state_->leftTrackId;
    state_->leftTrackId = -1;
    state_->rightTrackId = -1;
    EmptyLockedFields();
    Invoke(callbacks_.onLockedWarning, std::string());
    Invoke(callbacks_.onPairChanged, -1, -1, std::string(), std::string());
    if (oldAnchor >= 0 && model_ != nullptr && model_->loopEnabled) Invoke(callbacks_.clearLoopRegion);
    ownLoopStart_ = -1.0f;
    ownLoopEnd_ = -1.0f;
    // Tested this late so that state and panels are reset even without a model.
    if (model_ == nullptr) return;
    model_->ClearSelection();
    model_->NotifyChange(MixChangeKind::Selection, -1);
}

// Arms the left side alone, for a track with no right neighbour. A bad index returns false after
// the refusal fields and the focus memory were reset, while the ids of an earlier arming stay.
bool AuditionController::ArmAnchorOnly(std::int32_t index) {
    if (state_ == nullptr || model_ == nullptr) return false;
    EmptyLockedFields();
    Invoke(callbacks_.onLockedWarning, std::string());
    // -2 differs from real indices and from the -1 for "no track", so the next SetFocusedTrack
    // reports even if the index is the same as before.
    focusedIndex_ = -2;
    focusedKey_.clear();
    const MixTrack* track = model_->GetTrack(index);
    if (track == nullptr) return false;
    state_->leftTrackId = track->trackId;
    state_->rightTrackId = -1;
    {
        // While this is set SetFocusedTrack returns at once, so a selection made by the arming is
        // not reported as the user moving the focus. The block ends before FocusPair runs.
        const ScopedFlag internal(selectingInternally_, true);
        model_->ClearSelection();
        model_->SelectTrack(index, false);
    }
    FocusPair(index, -1);
    return true;
}

// Arms two tracks unless one of them lies in a linked run. On success the ids are stored, both
// tracks are selected and FocusPair is called. On refusal the result is false, the earlier pair
// stays armed, and label, items and ids describe the run in the way.
bool AuditionController::ArmPair(std::int32_t left, std::int32_t right) {
    if (state_ == nullptr || model_ == nullptr) return false;
    EmptyLockedFields();
    focusedIndex_ = -2;
    focusedKey_.clear();
    if (!model_->IsTrackIndex(left) || !model_->IsTrackIndex(right)) return false;

    // A negative first index means the track is in no run. The left track is asked first, so if
    // the two lie in different runs, the left one's is reported.
    std::pair<std::int32_t, std::int32_t> run = model_->GetLinkedRunRange(left);
    if (run.first < 0) run = model_->GetLinkedRunRange(right);
    if (run.first < 0) {
        state_->leftTrackId = model_->GetTrack(left)->trackId;
        state_->rightTrackId = model_->GetTrack(right)->trackId;
        {
            const ScopedFlag internal(selectingInternally_, true);
            model_->ClearSelection();
            model_->SelectTrack(left, false);
            model_->SelectTrack(right, true);
        }
        FocusPair(left, right);
        return true;
    }

    // Refused: the earlier arming stays; the run's transitions and tracks are named for the panels.
    const std::vector<MixTransition>& transitions = std::as_const(*model_).GetTransitions();
    // Names transitions by their one-based place in the model's list, not by track index. For a
    // run of tracks 2 to 4 whose transitions sit at list positions 5 and 6, the label is "T6, T7"
    // and the items are 6 and 7. A step without a matching transition is passed over.
    std::string label;
    for (std::int32_t u = run.first; u < run.second; ++u) {
        for (std::size_t k = 0; k < transitions.size(); ++k) {
            if (transitions[k].fromIndex != u || transitions[k].toIndex != u + 1) continue;
            if (!label.empty()) label += ", ";
            label += 'T';
            label += std::to_string(k + 1);
            state_->lockedItems.push_back(static_cast<std::int32_t>(k + 1));
            break;
        }
    }
    state_->label = label;
    // The range includes both ends: a run from 2 to 4 yields three ids but at most two transition
    // numbers.
    for (std::int32_t i = run.first; i <= run.second; ++i) state_->pairTrackIds.push_back(model_->GetTrack(i)->trackId);
    // Seconds on the model's own clock, so compare it with that clock; -1 means there is no
    // refusal to show.
    state_->eventTime = std::chrono::duration<double>(model_->GetClock().Now().time_since_epoch()).count();
    Invoke(callbacks_.onLockedWarning, state_->label);
    model_->NotifyChange(MixChangeKind::Selection, -1);
    return false;
}

// The last track has nothing after it and becomes a lone anchor. In a mix of five tracks, index 4
// is armed alone and index 3 together with 4.
void AuditionController::ArmAt(std::int32_t index) {
    if (model_ == nullptr || !model_->IsTrackIndex(index)) return;
    if (index == static_cast<std::int32_t>(model_->GetTrackCount()) - 1) {
        ArmAnchorOnly(index);
    } else {
        ArmPair(index, index + 1);
    }
}

// Entry for the user choosing another anchor. Without a preview the new place is armed at once.
// With one, the choice is stored and kDeferred returned until the keep question is answered.
// Tracks of the current pair or preview are ignored, as are calls while a question is pending.
std::int32_t AuditionController::SetAnchor(std::int32_t index) {
    if (model_ == nullptr || state_ == nullptr || !state_->active || promptState_ != PromptState::Idle ||
        !model_->IsTrackIndex(index)) {
        return kIgnored;
    }
    if (state_->leftTrackId >= 0 || state_->rightTrackId >= 0 || PreviewExists()) {
        const std::int32_t t = model_->GetTrack(index)->trackId;
        if (t == state_->leftTrackId || t == state_->rightTrackId || model_->IsAuditionPreviewTrack(t)) return kIgnored;
        if (PreviewExists()) {
            promptState_ = PromptState::AnchorChangeDeferred;
            // The id is stored, not the index, because removing the preview may shift the tracks
            // behind it.
            deferredTrackId_ = t;
            deferredIsPreview_ = false;
            deferredSelect_ = false;
            promptShown_ = false;
            return kDeferred;
        }
    }
    ArmAt(index);
    // ArmAt returns nothing, so a refusal is recognised by the label that ArmPair filled in. The
    // label was emptied at the start of the arming, so it cannot be left over from an earlier one.
    return state_->label.empty() ? kArmed : kRefusedLocked;
}

// Handles a selection made outside the arming code. Choosing a track that is neither in the pair
// nor a preview ends the pair, after the keep question if a preview exists. The select argument
// says whether that track is then selected and focused as well.
void AuditionController::SelectTrack(std::int32_t index, bool select) {
    if (model_ == nullptr || state_ == nullptr || !state_->active || promptState_ != PromptState::Idle) return;
    if (state_->leftTrackId < 0 && state_->rightTrackId < 0) return;
    // An index outside the mix leaves the id at -1. That also equals an unset right side or
    // preview id in the test below, and the call then changes nothing.
    std::int32_t t = -1;
    bool p = false;
    if (const MixTrack* track = model_->GetTrack(index)) {
        t = track->trackId;
        p = track->isAuditionPreview;
    }
    const std::vector<std::int32_t>& ids = state_->previewTrackIds;
    if (t == state_->leftTrackId || t == state_->rightTrackId || t == state_->previewTrackId ||
        std::find(ids.begin(), ids.end(), t) != ids.end()) {
        return;
    }
    if (PreviewExists()) {
        promptState_ = PromptState::SelectionDeferred;
        deferredTrackId_ = t;
        deferredIsPreview_ = p;
        deferredSelect_ = select;
        promptShown_ = false;
        return;
    }
    // Has to come first: ClearPair also clears the model's selection and would undo the one made
    // next.
    ClearPair();
    if (select) SelectAndFocus(t, p);
}

// Works from the id because the track may have moved or gone by the time a deferred choice is
// carried out; a missing track is left alone. Focus is reported just for tracks outside the pair
// that are no preview.
void AuditionController::SelectAndFocus(std::int32_t trackId, bool isPreview) {
    const std::int32_t index = IndexOfTrackId(trackId);
    if (index < 0) return;
    const auto [left, right] = GetPairIndices();
    if (index != left && index != right && !isPreview) SetFocusedTrack(index);
    model_->ClearSelection();
    model_->SelectTrack(index, false);
}

// Reports a focus change once. Index and key are both compared, so a different track arriving at
// the same index is still reported if its key differs. Nothing is remembered while arming selects
// tracks itself.
void AuditionController::SetFocusedTrack(std::int32_t index) {
    if (model_ == nullptr || !callbacks_.onFocusChanged || selectingInternally_) return;
    std::string key;
    if (const MixTrack* track = index >= 0 ? model_->GetTrack(index) : nullptr) key = track->key;
    if (index == focusedIndex_ && key == focusedKey_) return;
    focusedIndex_ = index;
    focusedKey_ = key;
    if (index < 0) {
        callbacks_.onFocusChanged(-1, std::string());
    } else {
        callbacks_.onFocusChanged(index, key);
    }
}

// Finds where the track's cut-out falls in mix time. A missing track, a missing cut-out or a time
// that is not finite comes back as not found, so FocusPair can use the time for loop and seek
// without testing it again.
AuditionController::CutTime AuditionController::GetAnchorMixCutTime(std::int32_t index) const {
    if (model_ == nullptr || model_->GetTrack(index) == nullptr) return {};
    float in = 0.0f;
    float out = 0.0f;
    bool hasIn = false;
    bool hasOut = false;
    if (!model_->GetTrackMixCuts(index, in, out, &hasIn, &hasOut) || !hasOut) return {};
    const double time = model_->QueryMixCutTime(index, 1, out);
    if (!std::isfinite(time)) return {};
    LogLazy(kLogDebug, [&] {
        char seconds[64];
        std::snprintf(seconds, sizeof seconds, "%f", time);
        return "Audition cut-out anchor: left track " + std::to_string(index) + " armed at " + seconds + "s";
    });
    return {true, time};
}

// Points the interface at an armed pair: panels, playlist scroll, visible range, loop and play
// position, in that order. A right index of -1 means an anchor alone. The suppress flags switch
// off the loop or the seek separately, for callers that must not disturb playback.
void AuditionController::FocusPair(std::int32_t left, std::int32_t right) {
    if (model_ == nullptr) return;
    const MixTrack* l = model_->GetTrack(left);
    const MixTrack* r = model_->GetTrack(right);
    // A tempo of zero or less would make the bar length useless, so the fallback steps in. At 174
    // BPM a bar lasts 60 / 174 * 4 = 1.38 s and the loop about 22.1 s.
    const float bpm = model_->doc.masterBPM > 0.0f ? model_->doc.masterBPM : kFallbackBpm;
    const float bar = 60.0f / bpm * 4.0f;
    const float loopLength = kLoopBars * bar;

    Invoke(callbacks_.onPairChanged, left, right, l != nullptr ? l->key : std::string(),
           r != nullptr ? r->key : std::string());
    Invoke(callbacks_.scrollPlaylistTo, left);

    float visibleEnd = -1.0f;
    if (l != nullptr) {
        if (!model_->IsAuditionModeOn()) {
            const float from = l->startTime;
            std::int32_t endTrack = left;
            // Shows one track beyond the pair where there is one. For the pair 3 and 4 the range
            // runs to the end of track 5, to the end of 4 if the mix stops there, and for a lone
            // last track to its own end.
            if (model_->IsTrackIndex(left + 2)) {
                endTrack = left + 2;
            } else if (model_->IsTrackIndex(right)) {
                endTrack = right;
            }
            const float to = model_->GetTrackScaledEnd(endTrack);
            if (to - from > 0.0f) Invoke(callbacks_.showTimeRange, from, to - from);
        }
        visibleEnd = model_->GetTrackVisibleEnd(left);
    }

    // Takes the first transition that leaves the left track and has a positive length; loop and
    // seek both fall back on it when there is no cut-out.
    bool hasTransition = false;
    float tStart = 0.0f;
    float tEnd = 0.0f;
    if (left >= 0) {
        for (const MixTransition& t : std::as_const(*model_).GetTransitions()) {
            if (t.fromIndex == left && t.toIndex >= 0 && t.endTime > t.startTime) {
                hasTransition = true;
                tStart = t.startTime;
                tEnd = t.endTime;
                break;
            }
        }
    }
    const CutTime cut = GetAnchorMixCutTime(left);

    if (l != nullptr && !suppressLoop_) {
        // During preview playback the loop is left alone. Forgetting the own loop also means that
        // one found enabled later is not mistaken for ours.
        if (callbacks_.isPreviewPlaying && callbacks_.isPreviewPlaying()) {
            ownLoopStart_ = -1.0f;
            ownLoopEnd_ = -1.0f;
        } else if (bar > kMinBar) {
            float start = 0.0f;
            float end = 0.0f;
            // The cut-out wins, then the transition, then the tail of the left track. At 120 BPM a
            // cut-out at 100 s loops 100 to 132 s, a transition from 90 to 110 s is looped to its
            // own end at 110 s, and a track visible until 200 s loops 168 to 200 s, provided it
            // became visible before that.
            if (cut.found) {
                start = static_cast<float>(cut.time);
                end = start + loopLength;
            } else if (hasTransition) {
                start = tStart;
                end = std::min(tEnd, tStart + loopLength);
            } else {
                start = std::max(model_->GetTrackVisibleStart(left), visibleEnd - loopLength);
                end = visibleEnd;
            }
            // Tells a loop set here from one the user made. A user's loop is left in place; ours
            // may be replaced when the pair changes.
            const bool ownLoopRunning = ownLoopStart_ >= 0.0f &&
                                        std::fabs(model_->loopStart - ownLoopStart_) < kLoopMatch &&
                                        std::fabs(model_->loopEnd - ownLoopEnd_) < kLoopMatch;
            if (!model_->loopEnabled || ownLoopRunning) {
                start = std::max(0.0f, start);
                // Tested after clamping to zero, since the clamp can shorten the loop or turn it
                // round.
                if (end > start + kMinBar) {
                    Invoke(callbacks_.setLoopRegion, start, end);
                    // The callback returns nothing, so the model is read again to see whether a
                    // loop is now on. The range is remembered as ours just in that case.
                    if (model_->loopEnabled) {
                        ownLoopStart_ = start;
                        ownLoopEnd_ = end;
                    }
                }
            }
        }
    }

    // Follows the same order of cases as the loop, but seeks even where the user's own loop was
    // kept. A negative target means no place was found.
    if (l == nullptr || !callbacks_.seekMix || suppressSeek_) return;
    float target = -1.0f;
    if (cut.found) {
        target = static_cast<float>(cut.time);
    } else if (hasTransition) {
        target = tStart;
    } else if (r != nullptr) {
        target = model_->GetTrackVisibleStart(right);
        // Where the tracks overlap, the middle of the overlap is used: with the right track
        // visible from 90 s and the left one until 100 s, playback goes to 95 s. Without overlap
        // it goes to the start of the right track.
        if (visibleEnd > target) target = (target + visibleEnd) * 0.5f;
    } else if (bar > kMinBar) {
        target = std::max({0.0f, model_->GetTrackVisibleStart(left), visibleEnd - loopLength});
    }
    if (target >= 0.0f) callbacks_.seekMix(target);
}

// Checks that a pair still makes sense after tracks were moved. Left must come before right with
// nothing but previews between: for a pair at 2 and 4, track 3 has to be a preview. If either side
// is missing nothing is checked, so a lone anchor passes.
void AuditionController::ValidatePair() {
    if (model_ == nullptr || !model_->IsAuditionActive()) return;
    const auto [l, r] = model_->GetAuditionPairIndices();
    if (l < 0 || r < 0) return;
    if (r < l) {
        Log(kLogInfo, std::string("Audition: clearing pair ") + kEmDash + " reorder put right before left (idx " +
                          std::to_string(l) + " > " + std::to_string(r) + ")");
        ClearPair();
        return;
    }
    for (std::int32_t i = l + 1; i < r; ++i) {
        if (IsPreviewTrackAt(i)) continue;
        Log(kLogInfo, std::string("Audition: clearing pair ") + kEmDash + " non-preview track at idx " +
                          std::to_string(i) + " between pair (" + std::to_string(l) + ".." + std::to_string(r) + ")");
        ClearPair();
        return;
    }
}

// Arms the same two ids again at their present places. If either is gone, or no right side was
// armed, the pair is cleared instead. Seek and loop are held back so that an edit elsewhere does
// not make playback jump.
void AuditionController::RebuildPair() {
    if (model_ == nullptr || state_ == nullptr || !state_->active) return;
    const std::int32_t a = IndexOfTrackId(state_->leftTrackId);
    const std::int32_t b = IndexOfTrackId(state_->rightTrackId);
    if (a < 0 || b < 0) {
        ClearPair();
        return;
    }
    const ScopedFlag noSeek(suppressSeek_, true);
    const ScopedFlag noLoop(suppressLoop_, true);
    ArmPair(a, b);
}

// Records the armed ids, their places and the order of the tracks, so that RestoreState can find
// the pair or something near it after the mix was changed. Previews are left out of the id list
// because they may not outlive the change. Without an armed side the snapshot stays marked as
// empty.
AuditionSnapshot AuditionController::CaptureState() const {
    AuditionSnapshot snap;
    if (model_ == nullptr || state_ == nullptr || !state_->active) return snap;
    if (state_->leftTrackId < 0 && state_->rightTrackId < 0) return snap;
    snap.has = true;
    snap.leftTrackId = state_->leftTrackId;
    snap.rightTrackId = state_->rightTrackId;
    const auto count = static_cast<std::int32_t>(model_->GetTrackCount());
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t id = model_->GetTrack(i)->trackId;
        if (!model_->IsAuditionPreviewTrack(id)) snap.trackIds.push_back(id);
        if (id == snap.leftTrackId && snap.leftIndex < 0) snap.leftIndex = i;
        if (id == snap.rightTrackId && snap.rightIndex < 0) snap.rightIndex = i;
    }
    return snap;
}

// Re-arms from a snapshot, falling back step by step: both tracks, then the surviving one with a
// neighbour, then the nearest surviving tracks around the old place. If nothing can be armed the
// pair is cleared.
void AuditionController::RestoreState(const AuditionSnapshot& snap) {
    if (!snap.has || model_ == nullptr || state_ == nullptr || !state_->active) return;
    // A track that now counts as a preview is treated as gone, since it must not become a side of
    // the pair.
    const auto survivor = [&](std::int32_t id) {
        const std::int32_t i = IndexOfTrackId(id);
        return i >= 0 && !IsPreviewTrackAt(i) ? i : -1;
    };
    const std::int32_t a = survivor(snap.leftTrackId);
    const std::int32_t b = survivor(snap.rightTrackId);
    if (a >= 0 && b >= 0) {
        ArmPair(a, b);
        return;
    }
    if (a >= 0) {
        // The surviving left track keeps its side if possible. ArmPair refuses linked runs, and
        // then the track before it is tried, with the survivor on the right. The case below for a
        // surviving right track mirrors this.
        const std::int32_t n = FindNonPreviewNeighbour(a, 1);
        if (n >= 0 && ArmPair(a, n)) return;
        const std::int32_t p = FindNonPreviewNeighbour(a, -1);
        if (p < 0 || !ArmPair(p, a)) ClearPair();
        return;
    }
    if (b >= 0) {
        const std::int32_t p = FindNonPreviewNeighbour(b, -1);
        if (p >= 0 && ArmPair(p, b)) return;
        const std::int32_t n = FindNonPreviewNeighbour(b, 1);
        if (n < 0 || !ArmPair(b, n)) ClearPair();
        return;
    }
    // Starts from the earlier of the two recorded places, or from the one that exists.
    const bool fromLeft = snap.leftIndex >= 0 && (snap.rightIndex < 0 || snap.rightIndex >= snap.leftIndex);
    const std::int32_t d = fromLeft ? snap.leftIndex : snap.rightIndex;
    if (d >= 0) {
        const auto size = static_cast<std::int32_t>(snap.trackIds.size());
        const auto tryAt = [&](std::int32_t pos) {
            if (pos < 0 || pos >= size) return false;
            std::int32_t f = survivor(snap.trackIds[static_cast<std::size_t>(pos)]);
            if (f < 0) return false;
            // Pairs the track found with the next one that is no preview. At the end of the mix
            // there is none, so it becomes the right side and the one before it the left.
            std::int32_t h = FindNonPreviewNeighbour(f, 1);
            if (h < 0) {
                h = f;
                f = FindNonPreviewNeighbour(f, -1);
                if (f < 0) return false;
            }
            return ArmPair(f, h);
        };
        // Searches outwards, earlier tracks first. With d = 4 and six ids the order is 4, 3, 5, 2,
        // 1, 0; places outside the list are skipped. Distance 0 is tried once.
        for (std::int32_t dist = 0; dist < size; ++dist) {
            if (tryAt(d - dist)) return;
            if (dist > 0 && tryAt(d + dist)) return;
        }
    }
    ClearPair();
}

// ---- Preview insertion -----------------------------------------------------------------------

void AuditionController::LoadAudio(const std::string& path) {
    // Both callbacks are called if present. The engine's cache is the fallback when no
    // ensureTrackAudio is installed.
    Invoke(callbacks_.loadTrackAudio, path);
    if (callbacks_.ensureTrackAudio) {
        callbacks_.ensureTrackAudio(path);
    } else if (engine_ != nullptr) {
        engine_->LoadAudioIntoCache(path);
    }
}

void AuditionController::NotifyLocked(const char* textKey) {
    const Locale& locale = Locale::Instance();
    if (box_ != nullptr) {
        box_->Enqueue(locale.Tr(textKey), locale.Tr("audition.title"), kMessageBoxIconWarning);
    } else {
        Log(kLogInfo, std::string("Audition: ") + locale.Tr(textKey));
    }
}

// Returns 0 if the track may be inserted, 1 if the candidate is finished with, and 2 if it should
// be tried again later, with the cause in deferReason_. Callers pass 1 on as true and 2 as false,
// so their true means "handled", not "inserted". They must have tested buildPreviewTrack and reset
// deferReason_ before.
std::int32_t AuditionController::CheckCandidate(const char* prefix, const std::string& path, bool preview, bool replay,
                                                MixTrack& out) {
    const LibraryFileCheck check = ValidateLibraryAudioFile(path);
    if (!check.ok) {
        Log(kLogWarn, std::string(prefix) + "rejected " + path + " (" + check.reason + ")");
        return 1;
    }
    out = callbacks_.buildPreviewTrack(path);
    // Written as a negation so that a NaN duration fails too. A preview gives up on such a track,
    // while a plain insertion waits for the analysis.
    if (!(out.duration > 0.0f)) {
        if (preview) return 1;
        deferReason_ = kDeferAnalysis;
        return 2;
    }
    if (!out.analyzed) {
        if (preview) {
            Log(kLogInfo, std::string(prefix) + "'" + path + "' not analyzed yet " + kEmDash + " deferring");
        }
        deferReason_ = kDeferAnalysis;
        return 2;
    }
    // A new preview with one drop section is put off, with two it goes through. A replay or a
    // track the user has verified skips this test.
    if (preview && !replay && !out.userVerified && CountDropSections(out) < 2) {
        Log(kLogInfo, std::string(prefix) + "'" + path + "' analyzed but <2 drop-sections " + kEmDash +
                          " deferring for sections backfill");
        deferReason_ = kDeferSections;
        return 2;
    }
    return 0;
}

// Puts a candidate in front of the armed right track. True means the request is finished, whether
// or not a track went in; false asks for another try later. The candidate is checked before the
// undo entry is saved, so a rejected one leaves no entry.
bool AuditionController::AuditionInsert(const std::string& path, bool replay) {
    deferReason_ = kDeferNone;
    if (model_ == nullptr || state_ == nullptr || !state_->active) return true;
    if (!callbacks_.buildPreviewTrack) return true;
    std::int32_t right = GetPairIndices().second;
    if (right < 0) return true;
    if (!IncomingTransitionUnlocked(*model_, right)) {
        NotifyLocked("audition.insert.locked");
        return true;
    }
    MixTrack track;
    const std::int32_t check = CheckCandidate("AuditionInsert: ", path, true, replay, track);
    if (check != 0) return check == 1;

    track.isAuditionPreview = true;
    // Saved before the old preview is removed, so this one entry covers both the removal and the
    // insertion.
    model_->ForceSaveState("Audition: Insert Track");
    const bool replaced = state_->previewTrackId >= 0;
    if (replaced) {
        RemovePreview();
        // Removing the old preview shifts the right track: with left at 2, preview at 3 and right
        // at 4, right is now at 3.
        right = GetPairIndices().second;
        if (right < 0) return true;
    }
    std::int32_t w = -1;
    {
        // The entry saved above already covers the insertion, so the model must not add another.
        const ScopedFlag noUndo(model_->suppressUndo, true);
        w = model_->InsertTrackSurgical(std::move(track), right);
    }
    if (w < 0) {
        // Refused by the model: nothing changed, so the entry would undo nothing.
        if (!replaced) model_->PopLastState();
        return true;
    }
    state_->previewTrackId = w;
    LoadAudio(path);
    model_->SetAuditionPreviewTrackId(w);
    const std::int32_t index = IndexOfTrackId(w);
    model_->SelectTrack(index, true);
    model_->MarkBodyUserEdited(index);
    model_->NotifyChange(MixChangeKind::TrackOrder, -1);
    Log(kLogInfo, "Audition: inserted preview track '" + path + "' at position " + std::to_string(right) +
                      " (trackId=" + std::to_string(w) + ")");
    return true;
}

// Like AuditionInsert, but for an anchor without a right neighbour: the candidate goes to the end
// of the mix. The model's anchor index is used because GetPairIndices gives -1 for an anchor
// alone.
bool AuditionController::AuditionInsertOpen(const std::string& path, bool replay) {
    deferReason_ = kDeferNone;
    if (model_ == nullptr || state_ == nullptr || !state_->active) return true;
    if (!callbacks_.buildPreviewTrack) return true;
    std::int32_t c = model_->GetAuditionAnchorIndex();
    if (c < 0) return true;
    MixTrack track;
    const std::int32_t check = CheckCandidate("AuditionInsertOpen: ", path, true, replay, track);
    if (check != 0) return check == 1;

    track.isAuditionPreview = true;
    model_->ForceSaveState("Audition: Insert Track");
    const bool replaced = state_->previewTrackId >= 0;
    if (replaced) {
        RemovePreview();
        c = model_->GetAuditionAnchorIndex();
        if (c < 0) return true;
    }
    const std::size_t before = model_->GetTrackCount();
    std::int32_t h = -1;
    {
        const ScopedFlag noUndo(model_->suppressUndo, true);
        model_->AddTrack(std::move(track), true);
        // AddTrack's outcome is judged by the track count; if it has grown, the new track is the
        // last one.
        if (model_->GetTrackCount() > before) {
            h = model_->GetTrack(static_cast<std::int32_t>(model_->GetTrackCount()) - 1)->trackId;
            state_->previewTrackId = h;
        }
    }
    if (h < 0) {
        if (!replaced) model_->PopLastState();
        return true;
    }
    LoadAudio(path);
    model_->SetAuditionPreviewTrackId(h);

    const std::int32_t index = IndexOfTrackId(h);
    const std::set<std::int32_t>& selected = ActiveSelectedTracks(*model_);
    // A selection of just the anchor is replaced by the preview; a selection that holds another
    // track is extended. Worked out before SelectTrack changes the set.
    const bool additive = selected.size() >= 2 || (selected.size() == 1 && *selected.begin() != c);
    model_->SelectTrack(index, additive);
    {
        // The loop may still be set for the new neighbours, but the play position stays where it
        // is.
        const ScopedFlag noSeek(suppressSeek_, true);
        FocusPair(c, index);
    }
    Log(kLogInfo,
        "Audition: inserted OPEN preview '" + path + "' after last track (trackId=" + std::to_string(h) + ")");
    return true;
}

// Inserts an ordinary track, not a preview, at a given place. The track built for the check is not
// inserted itself: importTrackAt gets the path again. False can mean "not analysed yet", with
// deferReason_ set, or that the import could not be done.
bool AuditionController::InsertTrackAtIndex(const std::string& path, std::int32_t index) {
    deferReason_ = kDeferNone;
    if (model_ == nullptr || state_ == nullptr || !state_->active) return true;
    if (!callbacks_.buildPreviewTrack) return false;
    MixTrack track;
    const std::int32_t check = CheckCandidate("InsertTrackAtIndex: ", path, false, false, track);
    if (check != 0) return check == 1;

    if (state_->previewTrackId >= 0) {
        Log(kLogWarn, "InsertTrackAtIndex: stale preview detected (id=" + std::to_string(state_->previewTrackId) +
                          "), removing before insert");
        RemovePreview();
    }
    // Counted after a leftover preview was removed, since that shortens the mix. An index of 9 in
    // a mix of five is clamped to 5, the end, before the model settles the final place.
    const auto count = static_cast<std::int32_t>(model_->GetTrackCount());
    const std::int32_t p = model_->ResolveInsertIndex(std::clamp(index, 0, count));
    if (!callbacks_.importTrackAt) return false;

    model_->ForceSaveState("Audition: Insert At Index");
    std::int32_t h = -1;
    {
        const ScopedFlag noUndo(model_->suppressUndo, true);
        h = callbacks_.importTrackAt(path, p);
    }
    if (h < 0) {
        model_->PopLastState();
        return false;
    }
    model_->InvalidateTransitions();
    model_->NotifyChange(MixChangeKind::TrackAdded, -1);
    Log(kLogInfo, "Audition (cold): inserted '" + path + "' at idx " + std::to_string(h));
    return true;
}

// Inserts an ordinary track below the primary selected one, or at the end without such a
// selection. It is appended first and then moved: with five tracks and track 1 selected, it
// arrives at 5 and is moved to 2 if the model accepts that place. Append and move share one undo
// entry.
bool AuditionController::InsertTrackUnderAnchor(const std::string& path) {
    deferReason_ = kDeferNone;
    if (model_ == nullptr || state_ == nullptr || !state_->active) return true;
    if (!callbacks_.buildPreviewTrack) return false;
    MixTrack track;
    const std::int32_t check = CheckCandidate("InsertTrackUnderAnchor: ", path, false, false, track);
    if (check != 0) return check == 1;
    track.isAuditionPreview = false;
    if (state_->previewTrackId >= 0) {
        Log(kLogWarn, "InsertTrackUnderAnchor: stale preview detected (id=" +
                          std::to_string(state_->previewTrackId) + "), removing before insert");
        RemovePreview();
    }
    const auto count = static_cast<std::int32_t>(model_->GetTrackCount());
    const std::int32_t primary = ActiveSelection(*model_).primary;
    const std::int32_t p = model_->ResolveInsertIndex(model_->IsTrackIndex(primary) ? primary + 1 : count);

    model_->ForceSaveState("Audition: Insert Under Anchor");
    std::int32_t id = -1;
    {
        const ScopedFlag noUndo(model_->suppressUndo, true);
        model_->AddTrack(std::move(track), false);
        if (static_cast<std::int32_t>(model_->GetTrackCount()) > count) {
            const std::int32_t u = count;
            id = model_->GetTrack(u)->trackId;
            if (p != u) {
                // The new track stands last at this moment, so the last-track lock is lifted for
                // the move. It is back on before the entry is judged or a change is announced.
                const SilentLastTrackUnlock unlock(*model_);
                model_->MoveTrack(u, p);
            }
        }
    }
    if (id < 0) {
        model_->PopLastState();
        return false;
    }
    LoadAudio(path);
    model_->InvalidateTransitions();
    model_->NotifyChange(MixChangeKind::TrackAdded, -1);
    // The move may have been refused: the line names where the track really is.
    Log(kLogInfo, "Audition (cold): inserted '" + path + "' under anchor at idx " + std::to_string(IndexOfTrackId(id)));
    return true;
}

// Puts several tracks before the armed right track as one preview. Needs a full pair, since the
// right side gives the place; after an old preview is removed that place is looked up again.
void AuditionController::InsertChain(const ChainIO::ChainPayload& payload) {
    if (model_ == nullptr || state_ == nullptr || !state_->active || payload.tracks.empty()) return;
    std::int32_t right = GetPairIndices().second;
    if (right < 0) return;
    if (!IncomingTransitionUnlocked(*model_, right)) {
        NotifyLocked("audition.insert_chain.locked");
        return;
    }
    model_->ForceSaveState("Audition: Insert Chain");
    if (state_->previewTrackId >= 0) {
        RemovePreview();
        right = GetPairIndices().second;
        if (right < 0) return;
    }
    // Run on the chain's tracks as they are inserted. Title, beat grid, audio format and analysis
    // state come from the builder, and the other fields stay as the chain gave them. The verified
    // mark is raised but not taken away.
    const ChainIO::TrackCallback hydrate = [this](MixTrack& t) {
        if (t.filepath.empty()) return;
        if (!callbacks_.buildChainTrack) {
            t.analyzed = true;
            return;
        }
        const MixTrack f = callbacks_.buildChainTrack(t.filepath);
        t.title = f.title;
        t.beatGrid = f.beatGrid;
        t.sampleRate = f.sampleRate;
        t.channels = f.channels;
        t.analyzed = f.analyzed;
        if (f.userVerified) t.userVerified = true;
    };
    std::vector<std::int32_t> ids;
    {
        const ScopedFlag noUndo(model_->suppressUndo, true);
        ids = ChainIO::InsertChainAtPosition(*model_, right, payload, hydrate);
        if (!ids.empty()) MarkChainAsPreview(ids);
    }
    if (ids.empty()) {
        model_->PopLastState();
        return;
    }
    // The first id stands for the whole chain. RemovePreview and the duplicate test return early
    // without it, even though they then work through the list.
    state_->previewTrackId = ids.front();
    model_->NotifyChange(MixChangeKind::TrackAdded, -1);
    Log(kLogInfo, "Audition: inserted preview chain (" + std::to_string(ids.size()) + " tracks) at position " +
                      std::to_string(right));
}

// Flags, selects and loads the inserted tracks. Ids are looked up afresh in each pass, and one
// that is gone is skipped.
void AuditionController::MarkChainAsPreview(const std::vector<std::int32_t>& ids) {
    state_->previewTrackIds = ids;
    for (std::int32_t id : ids) {
        if (MixTrack* t = model_->GetTrack(IndexOfTrackId(id))) t->isAuditionPreview = true;
    }
    {
        // The selection is built silently because InsertChain announces the change once, after the
        // whole chain is in place. The first track replaces the selection and the others extend
        // it.
        const ScopedFlag quiet(model_->suppressNotify, true);
        model_->ClearSelection();
        bool first = true;
        for (std::int32_t id : ids) {
            const std::int32_t i = IndexOfTrackId(id);
            if (i < 0) continue;
            model_->SelectTrack(i, !first);
            first = false;
        }
    }
    for (std::int32_t id : ids) {
        const MixTrack* t = model_->GetTrack(IndexOfTrackId(id));
        // The path is copied, so the loading callbacks get a string that does not depend on the
        // track staying where it is.
        if (t != nullptr && !t->filepath.empty()) LoadAudio(std::string(t->filepath));
    }
}

// Takes the preview, single or chain, out of the mix but leaves the pair armed. It records no undo
// entry, so a caller that wants one saves it beforehand. The loop is held back in case the removal
// leads back to FocusPair.
void AuditionController::RemovePreview() {
    if (model_ == nullptr || state_ == nullptr || state_->previewTrackId < 0) return;
    {
        const ScopedFlag noUndo(model_->suppressUndo, true);
        const ScopedFlag noLoop(suppressLoop_, true);
        std::vector<std::int32_t> ids = state_->previewTrackIds;
        if (ids.empty()) ids.push_back(state_->previewTrackId);
        // Goes from the last track to the first, on a copy of the list, and looks up each index
        // just before its removal.
        for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
            const std::int32_t i = IndexOfTrackId(*it);
            if (i >= 0) model_->RemoveTrack(i, 0);
        }
        state_->previewTrackIds.clear();
    }
    model_->SetAuditionPreviewTrackId(-1);
}

// ---- Keep, save and cancel ---------------------------------------------------------------------

void AuditionController::KeepPreviewTracks() {
    // Turns the preview tracks into ordinary ones where they stand. The single preview id is left
    // for the caller to reset.
    std::vector<std::int32_t> ids = state_->previewTrackIds;
    if (ids.empty() && state_->previewTrackId >= 0) ids.push_back(state_->previewTrackId);
    for (std::int32_t id : ids) {
        if (MixTrack* t = model_->GetTrack(IndexOfTrackId(id))) t->isAuditionPreview = false;
    }
    state_->previewTrackIds.clear();
}

// Keeps the preview and leaves the pair armed, so that a deferred choice can go on from here.
void AuditionController::CommitPreview() {
    if (model_ == nullptr || state_ == nullptr) return;
    model_->suppressUndo = false;
    KeepPreviewTracks();
    model_->SetAuditionPreviewTrackId(-1);
}

// As CommitPreview, but the pair is cleared too. Audition mode stays on, unlike after KeepAndExit.
void AuditionController::SaveKept() {
    if (model_ == nullptr || state_ == nullptr) return;
    KeepPreviewTracks();
    model_->SetAuditionPreviewTrackId(-1);
    ClearPair();
    Log(kLogInfo, "Audition: save kept preview in the mix");
}

void AuditionController::SaveRemoved() {
    if (model_ == nullptr || state_ == nullptr) return;
    RemovePreview();
    ClearPair();
    Log(kLogInfo, "Audition: save removed preview from the mix");
}

// Ends audition mode with the preview left in the mix; Cancel is the counterpart that takes it
// out.
void AuditionController::KeepAndExit() {
    if (model_ == nullptr || state_ == nullptr) return;
    if (state_->previewTrackId >= 0) {
        model_->suppressUndo = false;
        KeepPreviewTracks();
    }
    LeaveAudition("Audition: kept preview track, exited");
}

void AuditionController::Cancel() {
    if (model_ == nullptr || state_ == nullptr) return;
    if (state_->previewTrackId >= 0) {
        model_->suppressUndo = false;
        RemovePreview();
    }
    LeaveAudition("Audition: cancelled, removed preview track");
}

// Shared end of KeepAndExit and Cancel, which have dealt with the preview tracks before. The pair
// is cleared while the mode is still on, and onExited runs after it was switched off.
void AuditionController::LeaveAudition(const char* logLine) {
    state_->previewTrackId = -1;
    ClearPair();
    Invoke(callbacks_.onLockedWarning, std::string());
    Invoke(callbacks_.closeBrowser);
    model_->SetAuditionActive(false);
    Invoke(callbacks_.onExited);
    Log(kLogInfo, logLine);
}

// Goes back one step per call and says whether there was anything to do. With a preview in a pair,
// the first call removes the preview, the second clears the pair and the third returns false.
// While a question is pending the call is taken but does nothing.
bool AuditionController::CancelCurrent() {
    if (model_ == nullptr || state_ == nullptr || !state_->active) return false;
    if (promptState_ != PromptState::Idle) return true;
    if (!PreviewExists()) {
        if (state_->leftTrackId < 0) return false;
        ClearPair();
        return true;
    }
    RemovePreview();
    return true;
}

void AuditionController::ResetPrompt() {
    promptState_ = PromptState::Idle;
    deferredTrackId_ = -1;
    deferredIsPreview_ = false;
    deferredSelect_ = false;
    promptShown_ = false;
}

// Asks for the keep question without a follow-up choice; the answer then leads out of audition
// mode. A request already pending is not replaced.
void AuditionController::RequestKeepPrompt() {
    if (promptState_ != PromptState::Idle || !PreviewExists()) return;
    promptState_ = PromptState::KeepPromptRequested;
    deferredTrackId_ = -1;
    deferredIsPreview_ = false;
    deferredSelect_ = false;
    promptShown_ = false;
}

// The id list tells a chain from a single track. Keeping or removing the preview empties it, so
// texts have to be built before that.
const char* AuditionController::PreviewNoun(bool upper) const {
    const bool chain = state_ != nullptr && !state_->previewTrackIds.empty();
    const Locale& locale = Locale::Instance();
    if (upper) return locale.Tr(chain ? "audition.label.chain_upper" : "audition.label.track_upper");
    return locale.Tr(chain ? "audition.label.chain" : "audition.label.track");
}

// Moves the keep question on by one step per call: show it, then poll for the answer, then act. It
// returns without waiting, so it has to be called again until the prompt is idle.
void AuditionController::RenderKeepDialog() {
    if (promptState_ == PromptState::Idle || model_ == nullptr || state_ == nullptr) return;
    if (promptShown_) {
        if (box_ == nullptr) return;
        const std::optional<std::int32_t> answer = box_->TakeResult();
        if (answer) ActOnKeepAnswer(*answer);
        return;
    }
    // If the preview went away before the question was shown, the deferred choice is dropped with
    // it.
    if (!state_->active || !PreviewExists()) {
        ResetPrompt();
        return;
    }
    if (box_ == nullptr) {
        // Nobody can be asked: the request goes on as after Escape, without the candidate.
        Log(kLogInfo, "Audition: keep prompt unavailable, removing the preview");
        ActOnKeepAnswer(kMessageBoxResultCancel);
        return;
    }
    const Locale& locale = Locale::Instance();
    std::string body = FormatNounText(locale.Tr("audition.keep.text"), PreviewNoun(false), kKeepTextBytes);
    const bool duplicate = IsPreviewDuplicate();
    if (duplicate) body = std::string(locale.Tr("audition.duplicate_prefix")) + PreviewNoun(true) + "!\n\n" + body;
    // If the box does not accept the question, promptShown_ stays false and the next call tries
    // again.
    if (box_->Show(std::move(body), locale.Tr("audition.keep.title"), kMessageBoxYesNo,
                   duplicate ? kMessageBoxIconWarning : kMessageBoxIconQuestion, false)) {
        promptShown_ = true;
    }
}

// First settles the preview, then carries out the stored request. The request is copied out and
// the prompt reset beforehand, since SetAnchor and SelectTrack ignore calls while a prompt is
// pending and may be reached through callbacks.
void AuditionController::ActOnKeepAnswer(std::int32_t answer) {
    const PromptState request = promptState_;
    const std::int32_t id = deferredTrackId_;
    const bool isPreview = deferredIsPreview_;
    const bool select = deferredSelect_;
    ResetPrompt();
    if (state_->active && PreviewExists()) {
        // An explicit yes is needed to keep the preview; no and cancel both remove it.
        if (answer == kMessageBoxResultYes) {
            CommitPreview();
        } else {
            RemovePreview();
        }
    }
    switch (request) {
        case PromptState::AnchorChangeDeferred: {
            // Looked up after the preview was settled: a track clicked at index 6 is at 5 once a
            // single preview before it has been removed.
            const std::int32_t i = IndexOfTrackId(id);
            if (i >= 0) ArmAt(i);
            break;
        }
        case PromptState::SelectionDeferred:
            ClearPair();
            if (select) SelectAndFocus(id, isPreview);
            break;
        case PromptState::KeepPromptRequested:
            if (state_->active) Cancel();
            break;
        case PromptState::Idle:
            break;
    }
}

// Tells whether a track of the preview is already in the mix, by exact comparison of file paths.
// Previews are not compared with each other, so a file that occurs twice within a chain does not
// count.
bool AuditionController::IsPreviewDuplicate() const {
    if (model_ == nullptr || state_ == nullptr || state_->previewTrackId < 0) return false;
    std::vector<std::int32_t> ids = state_->previewTrackIds;
    if (ids.empty()) ids.push_back(state_->previewTrackId);
    const auto count = static_cast<std::int32_t>(model_->GetTrackCount());
    for (std::int32_t id : ids) {
        const MixTrack* preview = model_->GetTrack(IndexOfTrackId(id));
        if (preview == nullptr) continue;
        for (std::int32_t i = 0; i < count; ++i) {
            const MixTrack* other = model_->GetTrack(i);
            if (!model_->IsAuditionPreviewTrack(other->trackId) && other->filepath == preview->filepath) return true;
        }
    }
    return false;
}

// Returns the question for the caller to show; SaveKept and SaveRemoved carry out the two answers.
std::string AuditionController::FormatSavePrompt() const {
    return FormatNounText(Locale::Instance().Tr("audition.save.text"), PreviewNoun(false), kSaveTextBytes);
}

}  // namespace qrtn
