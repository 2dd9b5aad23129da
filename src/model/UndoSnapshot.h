#pragma once
// The undoable state of a mix, captured as a value. Snapshots are immutable once made, so the
// parts that did not change since the previous capture (a track, the item list, the modifier
// map, the chains) are shared between snapshots instead of being copied again: a history of
// a thousand entries of a large mix costs little more than the tracks that really changed.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "model/MixDocument.h"
#include "model/MixRecords.h"
#include "model/MixTrack.h"

namespace qrtn {

class MixModel;


struct UndoSnapshot {
    MixDocumentValues values;  // the document's small values, as one
    // The document's large parts, shared with the previous snapshot where unchanged.
    std::vector<std::shared_ptr<const MixTrack>> tracks;  // never null
    std::shared_ptr<const std::vector<TrackItem>> items;  // null: empty
    std::shared_ptr<const TransitionModifierMap> transitionModifiers;  // null: empty
    std::shared_ptr<const ChainMap> chains;  // null: empty
    // The attached audition state as the audition queries report it.
    bool auditionActive = false;
    std::int32_t auditionLeftTrackId = -1;
    std::int32_t auditionRightTrackId = -1;
    std::int32_t auditionPreviewTrackId = -1;
    std::vector<std::int32_t> auditionPreviewTrackIds;
    // The analysis profile's id: changing the profile is an undoable edit of its own.
    std::string analysisProfileId;

    const std::vector<TrackItem>& Items() const;
    const TransitionModifierMap& Modifiers() const;
    const ChainMap& Chains() const;
    std::vector<MixTrack> CopyTracks() const;

    // Whether the live model matches this snapshot within 0.0001 in everything an edit or a
    // drag can change: items (matched by id, order ignored), track geometry, cuts and curves,
    // modifiers, and also the master tempo, modifiers' userEdited flags, chains, the
    // first/last locks and the analysis profile, so that a gesture changing only those is
    // still recorded.
    bool EqualsModel(const MixModel& model) const;
};

// The analysis of one track as a restore compares it, to tell which tracks' analysis changed.
// Floats compare exactly; a NaN equals nothing.
struct TrackAnalysisSummary {
    struct Section {
        float startTime = 0.0f;
        float endTime = 0.0f;
        float confidence = 0.0f;
        float avgEnergy = 0.0f;
        float avgSubBass = 0.0f;
        std::int32_t type = 0;
        std::int32_t sectionNumber = 0;
        std::int32_t startBar = 0;

        friend bool operator==(const Section&, const Section&) = default;
    };

    bool userVerified = false;
    bool isAnalyzed = false;
    bool bpmUncertain = false;
    bool bpmLocked = false;
    float bpm = 0.0f;
    float gridPhase = 0.0f;  // firstBeatTime + gridOffset
    std::string key;
    std::vector<float> beatTimes;
    std::vector<Section> sections;

    static TrackAnalysisSummary Of(const MixTrack& track);
    friend bool operator==(const TrackAnalysisSummary&, const TrackAnalysisSummary&) = default;
};

// Captures the model. Parts equal to those of previous (when given) are shared with it.
UndoSnapshot CaptureUndoSnapshot(const MixModel& model, const UndoSnapshot* previous);

// Fills a fresh model's document from a snapshot as it stands: no repair, no notification, and
// the analysis profile named by its id only.
void FillDocumentFromSnapshot(const UndoSnapshot& snapshot, MixModel& model);

}  // namespace qrtn
