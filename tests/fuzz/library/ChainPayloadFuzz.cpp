// A saved chain comes from the library's database, which other programs can write: whatever the
// text holds, reading it must not crash, and a chain it accepts must insert into a mix (with the
// tracks' analysis filled in, as the shell does) without breaking the mix's structure: no clip
// on a missing track, no repeated id, no group over two tracks, no unordered automation, no
// non-finite time. What was inserted must also be saved and read back again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "library/ChainIO.h"
#include "model/MixModel.h"

namespace {

using namespace qrtn;

void Check(bool condition) {
    if (!condition) std::abort();
}

void AddPlacedTrack(MixModel& m, float start) {
    MixTrack t;
    t.trackId = static_cast<std::int32_t>(m.GetTrackCount()) + 1;
    t.filepath = "/music/t" + std::to_string(t.trackId) + ".flac";
    t.bpm = 174.0f;
    t.duration = 300.0f;
    t.startTime = start;
    t.isPositioned = true;
    t.analyzed = true;
    t.beatGrid.bpm = 174.0f;
    t.beatGrid.GenerateUniform(t.duration, 4);
    InitDefaultAutomation(t.automation, t.duration);
    m.InsertTrack(static_cast<std::int32_t>(m.GetTrackCount()), t);
    m.CreateItem(static_cast<std::int32_t>(m.GetTrackCount()) - 1);
}

// Ordinary tracks get a grid, so that the seams are welded; odd numbers stay unanalysed.
void Analyse(MixTrack& t) {
    if (!(t.bpm >= 60.0f && t.bpm <= 200.0f && t.duration > 1.0f && t.duration <= 900.0f)) return;
    t.analyzed = true;
    t.beatGrid.bpm = t.bpm;
    t.beatGrid.GenerateUniform(t.duration, 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ChainIO::ReadChainTrackList(text);
    ChainIO::ChainPayload payload;
    if (!ChainIO::DeserializeChain(text, payload)) return 0;
    for (const TrackItem& item : payload.items) {
        Check(item.trackIndex >= 0 && item.trackIndex < static_cast<std::int32_t>(payload.tracks.size()));
    }
    std::set<std::int32_t> payloadIds;
    for (const MixTrack& t : payload.tracks) Check(payloadIds.insert(t.trackId).second);

    MixModel m;
    m.doc.masterBPM = size % 2 == 0 ? 174.0f : 87.0f;
    AddPlacedTrack(m, 0.0f);
    AddPlacedTrack(m, 236.0f);
    const auto index = static_cast<std::int32_t>(size % 3);
    const std::vector<std::int32_t> ids = ChainIO::InsertChainAtPosition(m, index, payload, Analyse);
    Check(!m.suppressUndo);
    if (ids.empty()) {
        Check(m.GetTrackCount() == 2);
        return 0;
    }
    Check(m.GetTrackCount() == 2 + payload.tracks.size());

    std::as_const(m).GetTransitions();
    for (const InvariantViolation& v : m.ValidateInvariants("fuzz")) {
        Check(v.kind != kItemTrackIndexOutOfRange && v.kind != kDuplicateItemOrTrackId &&
              v.kind != kGroupSpansMultipleTracks && v.kind != kAutomationNodesUnordered &&
              v.kind != kBodyUserEditedInvalidCuts);
    }
    for (const MixTrack& t : m.doc.tracks) Check(std::isfinite(t.startTime));
    for (const TrackItem& i : m.doc.items) {
        Check(std::isfinite(i.startTime) && std::isfinite(i.length) && std::isfinite(i.offsetInTrack));
    }

    const std::string saved =
        ChainIO::SerializeChain(m, index, index + static_cast<std::int32_t>(payload.tracks.size()) - 1);
    ChainIO::ChainPayload again;
    Check(ChainIO::DeserializeChain(saved, again));
    Check(again.tracks.size() == payload.tracks.size());
    return 0;
}
