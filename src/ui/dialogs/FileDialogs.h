#pragma once
// Asking the user for a file, several files, a folder or a name to save under. Each call blocks
// on the interface thread until the dialog closes and returns UTF-8 paths (file names that are
// not UTF-8 as their bytes), empty when nothing was chosen. The system's dialog (zenity) is
// used when it runs; when it cannot, the failure is logged, one notice per run says so, and the
// built-in browser answers this call and the rest of the run. While a dialog is open the window
// stays serviced, input aimed at it is dropped, and a close request is kept for afterwards; a
// quit signal closes it unanswered.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/dialogs/FileFilters.h"

struct GLFWwindow;

namespace qrtn {

class MessageBox;
namespace platform {
class FileDialogBackend;
}

namespace FileDialogs {

// The shell's window (owner of every dialog) and the box that takes the notices.
void Install(GLFWwindow* window, MessageBox* messageBox);
// Asked before a dialog opens and about every 16 ms while one is open: true when the session is
// ending (a quit signal), which closes the dialog as cancelled at once and answers every later
// one likewise without showing it. Empty: never.
void SetQuitCheck(std::function<bool()> check);
// Tests: the back-end that answers in place of zenity (null: zenity again); the built-in
// browser's in place of the real one (null: the real one); and a fresh run (zenity first).
void SetBackendForTests(platform::FileDialogBackend* backend);
void SetFallbackForTests(platform::FileDialogBackend* fallback);
void ResetForTests();
bool UsingBuiltInBrowser();

std::string OpenFile(const FileFilterList* filters);
std::vector<std::string> OpenFiles(const FileFilterList* filters, const char* title);
std::string PickFolder(const char* initialFolder, const char* title);
// The chosen name, with the default extension appended when it has none; never a file that
// exists without the user having agreed to replace it.
std::string SaveFile(const FileFilterList* filters, const char* defaultExtension, const char* defaultName);

// Gives the window the focus back; nothing for a null window.
void FocusOwnWindow(GLFWwindow* window);

// A default file name fit for the dialog: control characters and < > : " / \ | ? * dropped,
// trailing dots and blanks dropped, empty when the part before the first dot is a reserved
// device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any case), and cut at 259 UTF-16 units
// without splitting a character.
std::u16string SanitizeDialogFileName(std::u16string_view name);
// The same on UTF-8 (bytes that are not UTF-8 kept as they are).
std::string SanitizeDialogFileNameUtf8(const std::string& name);

}  // namespace FileDialogs
}  // namespace qrtn
