#pragma once
// Auditioning: an armed anchor (the last track) or pair of neighbouring tracks, candidate tracks
// inserted into the running mix as previews at that junction, and the keep, remove and prompt
// steps that end a preview. The one instance works on the model's AuditionState and reaches the
// panels, the workspace and playback only through its callbacks; it draws nothing itself.
// Interface thread only; a callback must not call back into the controller.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "model/MixRecords.h"
#include "model/MixTrack.h"

namespace qrtn {

class AudioEngine;
class MessageBox;
class MixModel;

namespace ChainIO {
struct ChainPayload;
}

// What was armed before a deletion of tracks, so the pair can be re-formed after it.
struct AuditionSnapshot {
    bool has = false;
    std::int32_t leftTrackId = -1;
    std::int32_t rightTrackId = -1;
    std::int32_t leftIndex = -1;
    std::int32_t rightIndex = -1;
    std::vector<std::int32_t> trackIds;  // every track that is not a preview, in mix order
};

class AuditionController {
public:
    enum class PromptState : std::int32_t {
        Idle = 0,
        AnchorChangeDeferred = 1,  // an anchor change arrived while a preview existed
        SelectionDeferred = 2,     // a track selection arrived while a preview existed
        KeepPromptRequested = 3,   // the user leaves audition while a preview exists
    };

    // SetAnchor's answers.
    static constexpr std::int32_t kArmed = 0;
    static constexpr std::int32_t kIgnored = 1;
    static constexpr std::int32_t kDeferred = 2;
    static constexpr std::int32_t kRefusedLocked = 3;

    // Why the last single-track insertion was deferred.
    static constexpr std::int32_t kDeferNone = 0;
    static constexpr std::int32_t kDeferAnalysis = 1;
    static constexpr std::int32_t kDeferSections = 2;

    // Every entry may be empty; an empty one is skipped.
    struct Callbacks {
        std::function<MixTrack(const std::string& path)> buildPreviewTrack;
        std::function<std::int32_t(const std::string& path, std::int32_t index)> importTrackAt;
        std::function<void()> onExited;
        std::function<void()> closeBrowser;
        std::function<void(std::int32_t left, std::int32_t right, const std::string& leftKey,
                           const std::string& rightKey)>
            onPairChanged;
        std::function<void(std::int32_t index, const std::string& key)> onFocusChanged;
        std::function<void(std::int32_t index)> scrollPlaylistTo;
        std::function<void(float start, float length)> showTimeRange;
        std::function<void(float seconds)> seekMix;
        std::function<void(float start, float end)> setLoopRegion;
        std::function<void()> clearLoopRegion;
        std::function<void(const std::string& text)> onLockedWarning;
        std::function<void(const std::string& path)> loadTrackAudio;
        std::function<MixTrack(const std::string& path)> buildChainTrack;
        std::function<void(const std::string& path)> ensureTrackAudio;
        std::function<bool()> isPreviewPlaying;
    };

    // None of the pointers is owned. Without a box the notices are only logged and the keep
    // prompt is answered as Escape answers it: the preview is removed.
    AuditionController(MixModel* model, AudioEngine* engine, AuditionState* state, Callbacks callbacks,
                       MessageBox* box = nullptr);

    // ---- Anchor and pair ----------------------------------------------------------------
    std::int32_t IndexOfTrackId(std::int32_t id) const;
    std::pair<std::int32_t, std::int32_t> GetPairIndices() const;
    bool HasPreview() const;
    // kArmed, kIgnored, kDeferred or kRefusedLocked.
    std::int32_t SetAnchor(std::int32_t index);
    void SelectTrack(std::int32_t index, bool select);
    void SetFocusedTrack(std::int32_t index);
    // After a reorder: drops a pair that is no longer joined by previews only.
    void ValidatePair();
    // After an undo snapshot was restored.
    void RebuildPair();
    AuditionSnapshot CaptureState() const;
    void RestoreState(const AuditionSnapshot& snapshot);

    void ClearPair();
    bool ArmAnchorOnly(std::int32_t index);
    bool ArmPair(std::int32_t left, std::int32_t right);
    void ArmAt(std::int32_t index);
    void FocusPair(std::int32_t left, std::int32_t right);
    void SelectAndFocus(std::int32_t trackId, bool isPreview);

    // ---- Preview insertion ----------------------------------------------------------------
    // False: deferred (see deferReason); true: inserted, refused or rejected.
    bool AuditionInsert(const std::string& path, bool replay);
    bool AuditionInsertOpen(const std::string& path, bool replay);
    // True: inserted or refused for good; false: deferred or failed.
    bool InsertTrackAtIndex(const std::string& path, std::int32_t index);
    bool InsertTrackUnderAnchor(const std::string& path);
    void InsertChain(const ChainIO::ChainPayload& payload);
    void RemovePreview();

    // ---- Keep, save and cancel ----------------------------------------------------------------
    void RequestKeepPrompt();
    // Once per frame.
    void RenderKeepDialog();
    void SaveKept();
    void SaveRemoved();
    void KeepAndExit();
    void Cancel();
    // One step back (the pending prompt, the preview, the pair); false when nothing was undone.
    bool CancelCurrent();
    std::string FormatSavePrompt() const;
    void CommitPreview();
    bool IsPreviewDuplicate() const;

    // ---- Read by the panels and the shell ------------------------------------------------
    PromptState promptState() const { return promptState_; }
    std::int32_t deferredTrackId() const { return deferredTrackId_; }
    bool promptShown() const { return promptShown_; }
    std::int32_t focusedIndex() const { return focusedIndex_; }
    const std::string& focusedKey() const { return focusedKey_; }
    std::int32_t deferReason() const { return deferReason_; }
    float ownLoopStart() const { return ownLoopStart_; }
    float ownLoopEnd() const { return ownLoopEnd_; }

private:
    struct CutTime {
        bool found = false;
        double time = 0.0;
    };
    CutTime GetAnchorMixCutTime(std::int32_t index) const;
    std::int32_t FindNonPreviewNeighbour(std::int32_t index, std::int32_t dir) const;
    bool IsPreviewTrackAt(std::int32_t index) const;
    bool PreviewExists() const;
    // The common first steps of the single-track insertions: 0 go on, 1 return true, 2 return
    // false. The built track goes to out.
    std::int32_t CheckCandidate(const char* prefix, const std::string& path, bool preview, bool replay, MixTrack& out);
    void LoadAudio(const std::string& path);
    void EmptyLockedFields();
    void ResetPrompt();
    // Carries out the waiting request after the keep prompt's answer (Yes keeps the preview).
    void ActOnKeepAnswer(std::int32_t answer);
    void NotifyLocked(const char* textKey);
    // Clears the preview flag on the preview's tracks and empties previewTrackIds.
    void KeepPreviewTracks();
    // The common end of KeepAndExit and Cancel once the preview is decided.
    void LeaveAudition(const char* logLine);
    // Flags, selects and loads the tracks of an inserted chain (under the caller's undo
    // suppression).
    void MarkChainAsPreview(const std::vector<std::int32_t>& ids);
    // The noun of the preview (track or chain) and the text of a prompt formatted with it.
    const char* PreviewNoun(bool upper) const;

    PromptState promptState_ = PromptState::Idle;
    std::int32_t deferredTrackId_ = -1;
    bool deferredIsPreview_ = false;
    bool deferredSelect_ = false;
    bool promptShown_ = false;
    bool suppressSeek_ = false;
    bool suppressLoop_ = false;
    float ownLoopStart_ = -1.0f;
    float ownLoopEnd_ = -1.0f;
    std::int32_t focusedIndex_ = -2;
    std::string focusedKey_;
    std::int32_t deferReason_ = kDeferNone;
    bool selectingInternally_ = false;
    MixModel* model_;
    AudioEngine* engine_;
    AuditionState* state_;
    Callbacks callbacks_;
    MessageBox* box_;
};

}  // namespace qrtn
