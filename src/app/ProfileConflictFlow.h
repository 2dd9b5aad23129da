#pragma once
// The question about a track whose tempo lies outside the project's genre profile, asked from
// the main loop when the message box is free: detect its tempo again, then accept the new grid
// into the cache file, the library row and the mix. Interface thread.

namespace qrtn {

class MessageBox;
struct AnalysisServices;

// One frame of the flow. True when it asked a question this frame (the frame then does nothing
// else of it). libraryChanged, when given, is set when an accepted grid reached a library row.
bool StepProfileConflict(AnalysisServices& services, MessageBox& box, bool* libraryChanged = nullptr);

}  // namespace qrtn
