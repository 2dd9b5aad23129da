// TEMPORARY STAND-INS, DELETE AT MERGE: the real definitions of these functions come from the
// branch that builds the library side of analysis. They exist only so that test_project links
// before that merge, and follow the declared behaviour closely enough for the track-loading
// tests: the sections text [{"t":2,"s":10.000000,"e":20.250000}], the verified row read by
// path, and the cache write through the cache updaters.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio/files/PeakFileUpdate.h"
#include "library/MediaDb.h"
#include "project/AnalysisLibrary.h"
#include "project/SectionsJson.h"

namespace qrtn {

// Each finite section becomes one object and the brackets go around what was written, so an empty
// span, or one whose sections all have a NaN or infinite time, gives an empty string and not "[]".
std::string SerializeSectionsJson(std::span<const TrackSection> sections) {
    std::string text;
    for (const TrackSection& s : sections) {
        if (!std::isfinite(s.startTime) || !std::isfinite(s.endTime)) continue;
        // Room for the longest item: the literals take 16 characters, a 32-bit type up to 11 and
        // each float under %f up to 47 (sign, 39 digits, point, 6 decimals), so 121 plus the
        // terminator fits in 128.
        char item[128];
        std::snprintf(item, sizeof item, "{\"t\":%d,\"s\":%f,\"e\":%f}", s.type, static_cast<double>(s.startTime),
                      static_cast<double>(s.endTime));
        text += text.empty() ? "[" : ",";
        text += item;
    }
    if (!text.empty()) text += "]";
    return text;
}

// Walks from brace to brace without a JSON parser, so it relies on flat objects: an item ends at
// the first closing brace. An unclosed last object is dropped, while the sections found before it
// are kept.
std::vector<TrackSection> ParseSectionsJson(std::string_view text) {
    std::vector<TrackSection> sections;
    const std::string all(text);
    std::size_t at = 0;
    while ((at = all.find('{', at)) != std::string::npos) {
        const std::size_t end = all.find('}', at);
        if (end == std::string::npos) break;
        const std::string item = all.substr(at, end - at);
        const auto number = [&item](const char* name, double& value) {
            const std::size_t p = item.find(name);
            if (p == std::string::npos) return false;
            char* stop = nullptr;
            // strtod leaves stop where it began when it finds no number, which tells a missing or
            // non-numeric value from a real 0.
            value = std::strtod(item.c_str() + p + std::string(name).size(), &stop);
            return stop != item.c_str() + p + std::string(name).size();
        };
        double t = 0, s = 0, e = 0;
        // NaN fails the range test on t, so the cast below gets a value from 1 to 3 and cuts its
        // fraction: 2.7 is stored as 2, while 3.5 is refused.
        if (number("\"t\":", t) && number("\"s\":", s) && number("\"e\":", e) && std::isfinite(s) &&
            std::isfinite(e) && s >= 0 && s < e && t >= 1 && t <= 3) {
            TrackSection section;
            section.type = static_cast<std::int32_t>(t);
            section.startTime = static_cast<float>(s);
            section.endTime = static_cast<float>(e);
            section.sectionNumber = 1;
            sections.push_back(section);
        }
        at = end;
    }
    return sections;
}

VerifiedAnalysis LoadVerifiedAnalysisFromDb(MediaDb* db, std::string_view path) {
    VerifiedAnalysis result;
    if (db == nullptr || path.empty()) return result;
    const DbTrack row = db->GetTrackByPath(std::string(path));
    // Written as a negation so that a NaN tempo is refused along with zero and negative ones.
    if (row.id <= 0 || !row.userVerified || !(row.bpm > 0.0)) return result;
    result.found = true;
    result.bpm = static_cast<float>(row.bpm);
    result.key = row.key;
    result.firstBeatTime = row.firstBeatTime;
    result.gridOffset = row.gridOffset;
    result.sectionsJson = row.sectionsJson;
    if (!row.sectionsJson.empty()) result.sections = ParseSectionsJson(row.sectionsJson);
    return result;
}

void WriteTrackAnalysisCache(std::string_view path, float bpm, std::string_view key, std::span<const float> beatTimes,
                             bool uncertain, bool locked, float firstBeatTime, std::span<const TrackSection> sections,
                             bool verified) {
    if (path.empty() || !(bpm > 0.0f)) return;
    CachedAnalysis analysis;
    analysis.bpm = bpm;
    analysis.key = std::string(key);
    analysis.beats.assign(beatTimes.begin(), beatTimes.end());
    analysis.bpmUncertain = uncertain;
    analysis.bpmLocked = locked;
    analysis.firstBeatTime = firstBeatTime;
    analysis.userVerified = verified;
    UpdateCachedAnalysisForPath(path, analysis);
    if (!sections.empty()) UpdateCachedSections(path, sections, SectionWriteSource::UserData);
}

}  // namespace qrtn
