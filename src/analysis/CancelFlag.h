#pragma once
// The analysis pool's cancel flag as the detectors see it: a pointer that may be null.
#include <atomic>

namespace qrtn {

// Whether the run that holds this flag was asked to stop. The flag guards no data, so a relaxed
// read is enough; a null flag never cancels.
inline bool IsCancelRequested(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

}  // namespace qrtn
