#pragma once
// The mix-wide settings a project file carries, as read: the record a parsed project extends,
// so that the model can take its settings without knowing the rest of the file's content.
#include <cstdint>
#include <string>

namespace qrtn {

struct ProjectMixSettings {
    float masterBPM = 174.0f;
    std::string analysisProfileId;
    std::int32_t nextGroupId = 0;
    bool firstTrackLocked = false;
    bool lastTrackLocked = false;
    bool normalizeMixEnabled = false;
    float normalizeTargetLufs = -8.0f;
    std::int32_t normalizeMeasureMode = 0;
    bool normalizePeakSafe = true;
    float normalizePeakCeilingDbtp = -1.0f;
    float normalizeMaxBoostDb = 6.0f;

    friend bool operator==(const ProjectMixSettings&, const ProjectMixSettings&) = default;
};

}  // namespace qrtn
