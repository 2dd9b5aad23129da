#pragma once
// What reading one project file may consult besides the file itself: the library connection of
// the lane that reads it (none is allowed) and the folder the project file lies in, against
// which relative media paths resolve. Passed in, so that two reads never share state.
#include <string>

namespace qrtn {

class MediaDb;

namespace ProjectIO {

struct ProjectReadContext {
    MediaDb* library = nullptr;
    std::string projectFolder;  // "/" form, no trailing "/"
};

}  // namespace ProjectIO
}  // namespace qrtn
