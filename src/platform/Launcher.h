#pragma once
// Hands a link or file to the desktop's opener. Behind an interface so that tests, which have
// no browser, can put their own launcher in its place.
#include <string>
#include <string_view>
#include <vector>

namespace qrtn::platform {

class Launcher {
public:
    virtual ~Launcher() = default;
    // Starts the opener for the target; true when it was started. It does not wait for it.
    virtual bool Open(std::string_view target) = 0;
};

// Starts a program found on PATH with the given arguments, never through a shell, and reaps it
// in the background so that no zombie remains. Arguments that hold a zero byte are refused.
bool SpawnDetached(const std::string& program, const std::vector<std::string>& arguments);

// The launcher of the desktop: "xdg-open <target>". A target that is empty or begins with "-"
// is refused, so that it can never be read as an option.
Launcher& DesktopLauncher();

}  // namespace qrtn::platform
