#pragma once
// What the desktop-drop handler is told each frame before it takes files dropped on the
// window. The shell fills the flags; a library panel reports here while it waits for the user
// to decide whether files leave the disk, so that no dropped file enters the mix meanwhile.
namespace qrtn {

struct ExternalDropGate {
    // Something modal is going on: the drop stays pending until a frame where nothing blocks it.
    bool blocked = false;
    bool libraryOpen = false;           // the main library panel is shown (library mode)
    bool auditionBrowserShown = false;  // the audition browser is shown
    bool auditionBusy = false;          // the mix's audition cannot take a drop now

    // True while a library panel shows a delete-from-disk or move-folder-to-trash dialog; the
    // shell sets blocked while it is.
    static bool DeleteDecisionOpen();
};

// Held by a library panel while one of its delete dialogs is open; released at the latest
// when the panel goes. Interface thread only.
class DeleteDecisionHold {
public:
    DeleteDecisionHold() = default;
    DeleteDecisionHold(const DeleteDecisionHold&) = delete;
    DeleteDecisionHold& operator=(const DeleteDecisionHold&) = delete;
    ~DeleteDecisionHold() { Set(false); }

    void Set(bool open);

private:
    bool held_ = false;
};

}  // namespace qrtn
