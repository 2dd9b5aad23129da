// TEMPORARY STAND-INS, to be deleted when the real definitions of these functions are merged:
// LoadVerifiedAnalysisFromDb, WriteTrackAnalysisCache and ParseSectionsJson, written from their
// declarations only so that the track reader's tests can run before then.
#include <cmath>
#include <string>
#include <vector>

#include "audio/files/PeakFileUpdate.h"
#include "core/JsonParser.h"
#include "library/MediaDb.h"
#include "project/AnalysisLibrary.h"
#include "project/SectionsJson.h"

namespace qrtn {

// An early return hands back the default result. found is set once the row exists, is verified and
// has a tempo above zero, so it is the field to test before the others are used.
VerifiedAnalysis LoadVerifiedAnalysisFromDb(MediaDb* db, std::string_view path) {
    VerifiedAnalysis out;
    if (db == nullptr || path.empty()) return out;
    const DbTrack row = db->GetTrackByPath(std::string(path));
    if (row.id == 0 || !row.userVerified || !(row.bpm > 0.0)) return out;
    out.found = true;
    out.bpm = static_cast<float>(row.bpm);
    out.key = row.key;
    out.firstBeatTime = row.firstBeatTime;
    out.gridOffset = row.gridOffset;
    out.sectionsJson = row.sectionsJson;
    out.sections = ParseSectionsJson(row.sectionsJson);
    return out;
}

void WriteTrackAnalysisCache(std::string_view path, float bpm, std::string_view key,
                             std::span<const float> beatTimes, bool uncertain, bool locked,
                             float firstBeatTime, std::span<const TrackSection> sections, bool verified) {
    if (path.empty() || !(bpm > 0.0f)) return;
    CachedAnalysis a;
    a.bpm = bpm;
    a.key = std::string(key);
    a.beats.assign(beatTimes.begin(), beatTimes.end());
    a.bpmUncertain = uncertain;
    a.bpmLocked = locked;
    a.firstBeatTime = firstBeatTime;
    a.userVerified = verified;
    // A failed analysis update ends the write here, so no sections are sent for that path.
    if (!UpdateCachedAnalysisForPath(path, a)) return;
    if (!sections.empty()) UpdateCachedSections(path, sections, SectionWriteSource::UserData);
}

// The whole text is parsed first, so a null or non-array root gives an empty list. After that a
// bad element costs just itself, and its neighbours are kept in their order.
std::vector<TrackSection> ParseSectionsJson(std::string_view text) {
    std::vector<TrackSection> out;
    JsonParser parser;
    const JsonElement* root = parser.Parse(text);
    if (root == nullptr || !root->IsArray()) return out;
    for (int32_t i = 0; i < root->ChildCount(); ++i) {
        const JsonElement* e = root->ChildAt(i);
        if (e == nullptr || !e->IsObject()) continue;
        // NAN stands for a missing time and 0 for a missing type. Both defaults fail the test
        // below, so an incomplete element is skipped.
        const double s = e->ItemDouble("s", NAN);
        const double en = e->ItemDouble("e", NAN);
        const int32_t t = e->ItemInt("t", 0);
        // Empty and reversed spans go too: with t 2, s 10 and e 20.25 is kept, while s 20 and e 20
        // is dropped.
        if (!std::isfinite(s) || !std::isfinite(en) || s < 0.0 || !(s < en) || t < 1 || t > 3) continue;
        TrackSection section;
        section.type = t;
        section.startTime = static_cast<float>(s);
        section.endTime = static_cast<float>(en);
        section.sectionNumber = 1;
        out.push_back(section);
    }
    return out;
}

}  // namespace qrtn
