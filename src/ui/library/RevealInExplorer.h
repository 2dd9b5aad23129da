#pragma once
// Showing a file in the desktop's file manager: asked over D-Bus to select the file
// (org.freedesktop.FileManager1.ShowItems), else the file's folder opened with the desktop's
// opener. Programs are started with an argument vector, never through a shell.
#include <cstdint>
#include <string>

namespace qrtn {

class MixModel;

namespace platform {
class Launcher;
}

struct RevealOptions {
    // The D-Bus command-line client, looked up on PATH unless it holds a "/".
    std::string dbusClient = "gdbus";
    // The interface thread waits for the answer at most this long.
    std::int32_t timeoutMs = 1500;
    // The fallback opener; null: the desktop's.
    platform::Launcher* launcher = nullptr;
};

// "file://" followed by the absolute path with every byte outside A-Z a-z 0-9 - . _ ~ /
// percent-encoded, so that the text is one plain token whatever the name holds.
std::string FileUriFromPath(const std::string& path);

// True when the file manager was asked to show the file or its folder was opened; a failure
// is logged.
bool RevealInExplorer(const std::string& path, const RevealOptions& options = {});
bool RevealTrackInExplorer(const MixModel& mix, std::int32_t trackIndex, const RevealOptions& options = {});

}  // namespace qrtn
