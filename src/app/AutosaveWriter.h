#pragma once
// Writes autosaves on a thread of its own: the interface thread hands over an immutable copy of
// the saved mix and later collects the outcome, so a large mix never stalls a frame.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qrtn {

class AutosaveWriter {
public:
    AutosaveWriter();
    ~AutosaveWriter();  // finishes a write in progress and joins
    AutosaveWriter(const AutosaveWriter&) = delete;
    AutosaveWriter& operator=(const AutosaveWriter&) = delete;
};

}  // namespace qrtn
