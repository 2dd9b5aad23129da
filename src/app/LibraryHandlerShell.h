#pragma once
// The shell's side of the library handlers: what they are given, the window's file-drop
// callback, and the gate the main loop hands the desktop-drop handler each frame.
#include <cstdint>

#include "ui/library/LibraryHandlers.h"

struct GLFWwindow;

namespace qrtn {

struct AppCore;
class ProjectIOWorker;
class ScanOperationRegistry;

struct ExternalDropInputs {
    bool exportRunning = false;
    bool projectLoading = false;
    bool libraryOpen = false;
    bool auditionBrowserShown = false;
};

// blocked: a delete decision, the message box or a task dialog is open, a project loads, a
// drop import runs, an export runs or the batch conversion is active.
ExternalDropGate ComputeExternalDropGate(const AppCore& core, const ExternalDropInputs& inputs);

// The window's drop callback: the paths and the cursor position, kept for the next frame. The
// window's user pointer is the AppCore.
void OnWindowFilesDropped(GLFWwindow* window, int count, const char** paths);
// Records a drop as the callback does; the callback's body, for callers without a window.
void RecordExternalDrop(AppCore& core, int count, const char** paths, double x, double y);

}  // namespace qrtn
