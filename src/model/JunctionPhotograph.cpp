#include "model/JunctionPhotograph.h"

#include "model/GeometryInvariants.h"
#include "model/MixModel.h"
#include "model/TrainQueries.h"

namespace qrtn {

JunctionsAtPress PhotographJunctions(const MixModel& model) {
    JunctionsAtPress out;
    for (const MixTrack& t : model.doc.tracks) out.edited.push_back(t.bodyUserEdited);
    for (const InvariantViolation& v : model.ValidateJunctions()) {
        out.apart.insert({model.doc.tracks[static_cast<std::size_t>(v.fromIndex)].trackId,
                          model.doc.tracks[static_cast<std::size_t>(v.toIndex)].trackId});
    }
    return out;
}

void RecoincidePhotographedJunctions(MixModel& model, const JunctionsAtPress& atPress) {
    // A body a gesture marked as edited photographed its cuts where each side's own drop lay; at a
    // junction whose two drops never met the two stored lines then differ. The photographed cut
    // takes its neighbour's line, the neighbour's own cut staying where its user put it.
    // Without a photograph of this track list (a press that armed nothing) there is no press to
    // compare with.
    if (atPress.edited.size() != model.GetTrackCount()) return;
    const std::int32_t count = static_cast<std::int32_t>(model.GetTrackCount());
    for (std::int32_t k = 0; k < count; ++k) {
        if (atPress.edited[static_cast<std::size_t>(k)] || !model.doc.tracks[static_cast<std::size_t>(k)].bodyUserEdited) {
            continue;
        }
        const std::int32_t prev = PlacedNeighbour(model, k, -1);
        if (prev >= 0) model.RecoincideJunctionCuts(prev, k);
        const std::int32_t next = PlacedNeighbour(model, k, 1);
        if (next >= 0) model.RecoincideJunctionCuts(k, next, true);
    }
    // A junction that met at the press and is apart now had one side carried by the drag while
    // the stored cut of the other stayed where its track's start put it (the last piece of a
    // split track moved with the tail), or its photographed cut cannot take a line its audio
    // does not reach (a track dragged clear of its neighbour's drop): its cuts meet again on a
    // line one of them keeps. Where neither side can move, the side no user edited takes the
    // other's line and its body becomes edited, as a drag marks both tracks of a junction; its
    // own other junction is then seen to in the next round.
    const auto photographed = [&](std::int32_t k) {
        return !atPress.edited[static_cast<std::size_t>(k)] && model.doc.tracks[static_cast<std::size_t>(k)].bodyUserEdited;
    };
    for (std::int32_t round = 0; round < count; ++round) {
        bool changed = false;
        for (const InvariantViolation& v : model.ValidateJunctions()) {
            const std::int32_t a = v.fromIndex;
            const std::int32_t b = v.toIndex;
            if (atPress.apart.count({model.doc.tracks[static_cast<std::size_t>(a)].trackId,
                                     model.doc.tracks[static_cast<std::size_t>(b)].trackId}) > 0) {
                continue;
            }
            if (model.RecoincideJunctionCuts(a, b, photographed(a) && !photographed(b))) {
                changed = true;
                continue;
            }
            for (const std::int32_t k : {b, a}) {
                MixTrack& track = model.doc.tracks[static_cast<std::size_t>(k)];
                if (track.bodyUserEdited) continue;
                const MixTrack saved = track;
                model.MarkBodyUserEdited(k);
                if (track.bodyUserEdited && model.RecoincideJunctionCuts(a, b, k == a)) {
                    changed = true;
                    break;
                }
                track = saved;
            }
        }
        if (!changed) break;
    }
}

}  // namespace qrtn
