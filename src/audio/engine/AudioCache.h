#pragma once
// Decoded audio shared immutably between the interface thread, the audio thread and the
// offline renderers.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/files/AnalysisRecord.h"

namespace qrtn {

// A decoded file shared immutably with the audio thread.
struct AudioCache {
    std::vector<float> samples;  // interleaved frames of the whole file
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    bool loaded = false;
    AudioAnalysisCache analysis;
};

// Ordered by byte comparison of the UTF-8 path.
using AudioCacheMap = std::map<std::string, std::shared_ptr<const AudioCache>>;

}  // namespace qrtn
