#pragma once
// A progress record that a worker hands to the interface thread: which item of how many is in
// work, how far it is, and the texts to show. Shared copies are guarded by a mutex their owner
// keeps beside them; the record itself holds no lock.
#include <cstdint>
#include <string>

namespace qrtn {

struct AnalysisProgressInfo {
    bool active = false;
    std::int32_t current = 0;  // 1-based number of the item in work
    std::int32_t total = 0;
    float fraction = 0.0f;     // within the current item, 0 to 1
    std::string trackName;
    std::string stage;
    std::string title = "Analyzing";
    std::int32_t index = -1;
};

}  // namespace qrtn
