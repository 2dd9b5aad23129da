#pragma once
// The open document: its project file and whether the mix has changes that file lacks.
#include <cstdint>
#include <string>

namespace qrtn {

struct DocumentState {
    std::string path;                  // UTF-8 project file; empty for an untitled mix
    bool dirty = false;                // changes not in the project file
    bool autosaveWritten = false;      // the current changes are also in an autosave file
    std::uint32_t untitledNumber = 0;  // low 31 bits of the monotonic clock at start-up
    // A recovered autosave is deleted only once the restored mix has been autosaved or saved.
    std::string recoveredFileToDelete;
};

}  // namespace qrtn
