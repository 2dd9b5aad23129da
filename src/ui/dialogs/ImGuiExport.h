#pragma once
// The modal export dialog: format, rate, depth, bit rate, trim and tempo options, remembered in
// the settings section [Export], and four buttons that hand one request to a single callback.
// It renders and writes nothing itself. One object for the whole run; interface thread only.
#include <cstdint>
#include <functional>
#include <string>

namespace qrtn {

class ImGuiExport {
public:
    struct Request {
        std::int32_t kind = 0;    // 0 the mix to one file, 1 one file per track, 2 DJ formats, 3 tracklist
        std::int32_t format = 0;  // 0 WAV, 1 MP3
        std::int32_t mp3BitrateKbps = 320;
        std::int32_t sampleRate = 44100;
        std::int32_t bitDepth = 16;
        std::int32_t trimMode = 0;  // 0 whole track, 1 head trimmed, 2 head and tail trimmed
        bool writeTracklist = true;
        bool embedCues = true;
        bool stretchToMasterBpm = false;
        // The DJ formats, in the order of the bits of the stored mask.
        bool rekordboxXml = false;
        bool rekordboxM3u8 = false;
        bool traktorNml = false;
        bool traktorM3u = false;
        std::string outputFolder;
    };
    static constexpr std::int32_t kMixToFile = 0;
    static constexpr std::int32_t kPerTrack = 1;
    static constexpr std::int32_t kDjFormats = 2;
    static constexpr std::int32_t kTracklist = 3;

    ImGuiExport();

    // Opens the dialog with the stored options (the current ones when there is no settings file).
    void Open();
    // Once per frame; nothing while closed.
    void Render();
    // Stores the options (the stored "LastOutputFolder" kept) and closes. Every way out runs it.
    void SaveAndClose();
    bool IsOpen() const { return open; }

    // Called with the request when an export button is pressed: true closes the dialog, false
    // keeps it open with its options. Empty: the dialog closes.
    std::function<bool(const Request&)> onRequest;

    bool open = false;
    bool openRequested = false;
    Request request;
    char folderBuffer[1024] = {};

    // ---- implementation (ImGuiExport.cpp) ------------------------------------------------
private:
    void RenderMainTab();
    void RenderDjTab();
    void Send(std::int32_t kind);

    // The popup's id as the library knows it, so that a close from outside Render also closes
    // the popup; 0 before the first Render.
    unsigned int popupId_ = 0;
    // The export button pressed this frame, sent once the body is drawn; -1 none.
    std::int32_t pendingKind_ = -1;
    // Keyboard focus over the buttons: Tab and Shift+Tab move it, Enter and Space press the
    // focused one (the interface library of this build tabs only into text fields).
    bool FocusStop(bool clicked);
    int tabFocus_ = -1;  // index of the focused button in drawing order; -1 none
    int stopIndex_ = 0;
    int stopCount_ = 0;
    bool activateFocused_ = false;
};

}  // namespace qrtn
