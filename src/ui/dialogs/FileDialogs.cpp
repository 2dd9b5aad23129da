/*
 * Turns a caller's wish for a path into a request, runs it on a dialog back-end and checks the
 * names that come back. The public functions fill in the request and hand it to Choose, which goes
 * through Ask to the system's dialog or the built-in browser and then through KeepUsable. SaveFile
 * adds a loop of its own around Choose for the missing extension and the question about replacing
 * a file. The back-ends, the window and the switch to the browser live in one shared state, so
 * Install should come before the first dialog; with no window set, the focus, polling and input
 * steps are skipped.
 */
#include "ui/dialogs/FileDialogs.h"

#include <sys/stat.h>

#include <GLFW/glfw3.h>
#include <X11/X.h>
#include <imgui.h>

#include <array>
#include <cstring>
#include <memory>

#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "core/Text.h"
#include "platform/ZenityDialogs.h"
#include "ui/dialogs/FileBrowser.h"
#include "ui/dialogs/InterfaceThread.h"

// GLFW's X11 accessor (its native header would also pull in the XRandR headers).
extern "C" Window glfwGetX11Window(GLFWwindow* window);

namespace qrtn::FileDialogs {
namespace {

using platform::FileDialogAnswer;
using platform::FileDialogBackend;
using platform::FileDialogMode;
using platform::FileDialogOutcome;
using platform::FileDialogRequest;

constexpr size_t kMaxNameUnits = 259;

// The two test pointers are borrowed and take precedence over the owned back-ends, which are built
// on first use. Within a run useBrowser only goes from false to true; ResetForTests alone clears
// it.
struct DialogsState {
    GLFWwindow* window = nullptr;
    MessageBox* messageBox = nullptr;
    FileDialogBackend* testBackend = nullptr;
    FileDialogBackend* testFallback = nullptr;
    bool useBrowser = false;
    std::unique_ptr<platform::ZenityFileDialogs> zenity;
    std::unique_ptr<BuiltInFileBrowser> browser;
    std::function<bool()> quitCheck;
};

DialogsState& State() {
    static DialogsState state;
    return state;
}

bool Quitting() {
    const DialogsState& s = State();
    // An empty check means the session is not ending; calling an empty std::function would throw.
    return s.quitCheck && s.quitCheck();
}

// Keeps the window-system connection serviced while another program's dialog is up.
void ServiceWindow() {
    // Polling runs the window's callbacks from inside the wait for the dialog, which is why the
    // callers hold an InputHold around it.
    if (State().window != nullptr) glfwPollEvents();
}

// While a dialog of another program is open, mouse and keyboard input aimed at our window is
// dropped rather than replayed afterwards; a close request stays set for the main loop.
class InputHold {
public:
    explicit InputHold(GLFWwindow* window) : window_(window) {
        if (window_ == nullptr) return;
        // Each GLFW setter returns the callback it replaces, and the destructor puts that one
        // back. Only these four are detached; the window's other callbacks keep running.
        mouse_ = glfwSetMouseButtonCallback(window_, nullptr);
        scroll_ = glfwSetScrollCallback(window_, nullptr);
        key_ = glfwSetKeyCallback(window_, nullptr);
        char_ = glfwSetCharCallback(window_, nullptr);
    }
    ~InputHold() {
        if (window_ == nullptr) return;
        glfwSetMouseButtonCallback(window_, mouse_);
        glfwSetScrollCallback(window_, scroll_);
        glfwSetKeyCallback(window_, key_);
        glfwSetCharCallback(window_, char_);
        // Keys that went up meanwhile were not seen: start from nothing held.
        if (ImGui::GetCurrentContext() != nullptr) {
            ImGuiIO& io = ImGui::GetIO();
            // With Ctrl+O, for example, the release of both keys reaches no callback while the
            // dialog is up, so they would look held afterwards.
            std::memset(io.KeysDown, 0, sizeof io.KeysDown);
            io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
            io.ClearInputCharacters();
        }
    }
    // A copy would put the callbacks back as soon as the first of the two objects is destroyed,
    // while the dialog may still be open.
    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;

private:
    GLFWwindow* window_;
    GLFWmousebuttonfun mouse_ = nullptr;
    GLFWscrollfun scroll_ = nullptr;
    GLFWkeyfun key_ = nullptr;
    GLFWcharfun char_ = nullptr;
};

// Focus back to the window on every way out of a dialog.
struct FocusGuard {
    ~FocusGuard() { FocusOwnWindow(State().window); }
};

unsigned long OwnerId() {
    GLFWwindow* window = State().window;
    if (window == nullptr) return 0;
    return static_cast<unsigned long>(glfwGetX11Window(window));
}

// The browser keeps the window it was built with, so the returned reference lasts only until
// Install or ResetForTests drops it.
FileDialogBackend& Fallback() {
    DialogsState& s = State();
    if (s.testFallback != nullptr) return *s.testFallback;
    if (!s.browser) {
        s.browser = std::make_unique<BuiltInFileBrowser>(s.window);
        s.browser->closeUnanswered = Quitting;
    }
    return *s.browser;
}

FileDialogBackend& Primary() {
    DialogsState& s = State();
    if (s.testBackend != nullptr) return *s.testBackend;
    if (!s.zenity) {
        // ServiceWindow looks the window up on each call, so this back-end can outlive a change of
        // window.
        s.zenity = std::make_unique<platform::ZenityFileDialogs>(ServiceWindow);
        s.zenity->closeUnanswered = Quitting;
    }
    return *s.zenity;
}

void Notify(std::string text, std::string title) {
    DialogsState& s = State();
    // Without a message box the notice is dropped; both callers write to the log first, so the
    // event is still recorded.
    if (s.messageBox != nullptr) s.messageBox->Enqueue(std::move(text), std::move(title), kMessageBoxIconWarning, {});
}

// The system's dialog; on its failure, once per run, the log, the notice and the switch to the
// built-in browser, which then answers.
FileDialogAnswer Ask(FileDialogRequest request) {
    DialogsState& s = State();
    if (Quitting()) return {};
    request.ownerWindow = OwnerId();
    if (!s.useBrowser) {
        FileDialogAnswer answer;
        {
            // The inner braces end the hold before the fallback below can start, because the
            // built-in browser takes its input from this same window.
            InputHold hold(s.window);
            answer = Primary().Run(request);
        }
        if (answer.outcome == FileDialogOutcome::Cancelled && Quitting())
            Log(kLogInfo, "File dialog: closed unanswered \xE2\x80\x94 the session ends");
        // A cancelled dialog is a full answer. Only a failure goes on to the browser, so a user
        // who cancels is not asked a second time.
        if (answer.outcome != FileDialogOutcome::Failed) return answer;
        Log(kLogError, "File dialog: " + answer.failure + "; the built-in file browser is used from now on");
        s.useBrowser = true;
        Notify(Tr("file_dialog.fallback.body"), Tr("file_dialog.fallback.title"));
    }
    // The same request is run again, so the caller still gets its answer. If this back-end does
    // not end in Chosen either, Choose returns an empty list.
    return Fallback().Run(request);
}

// Any outcome but Chosen counts as no, including a failed dialog, so a file is replaced only on a
// clear yes. A failure here does not switch to the browser; only Ask does that.
bool AskYesNo(const std::string& title, const std::string& text) {
    DialogsState& s = State();
    if (Quitting()) return false;
    if (!s.useBrowser) {
        InputHold hold(s.window);
        return Primary().AskYesNo(title, text, OwnerId()) == FileDialogOutcome::Chosen;
    }
    return Fallback().AskYesNo(title, text, 0) == FileDialogOutcome::Chosen;
}

// A null or empty list becomes the all-files list, and a pair with a null member ends the list
// early. For "*.wav;*.mp3" the first pass keeps "*.wav" and leaves "*.mp3", the second finds no
// separator and keeps the rest. Empty pieces, as from a trailing separator, are skipped.
std::vector<platform::FileDialogFilter> Translate(const FileFilterList* filters) {
    const FileFilterList& list = filters != nullptr && !filters->empty() ? *filters : FileFilters::AllFiles();
    std::vector<platform::FileDialogFilter> out;
    for (const FileFilterPair& pair : list) {
        if (pair.labelKey == nullptr || pair.patterns == nullptr) break;
        platform::FileDialogFilter filter;
        filter.label = Tr(pair.labelKey);
        std::string_view patterns(pair.patterns);
        while (!patterns.empty()) {
            const size_t cut = patterns.find(';');
            const std::string_view one = patterns.substr(0, cut);
            if (!one.empty()) filter.patterns.emplace_back(one);
            // npos + 1 wraps round to 0, so without this test the last piece would be taken again
            // for ever.
            patterns = cut == std::string_view::npos ? std::string_view{} : patterns.substr(cut + 1);
        }
        out.push_back(std::move(filter));
    }
    return out;
}

// Why a name the dialog printed cannot be used (translated); null when it can. zenity prints a
// name that is not UTF-8 as "(null)".
const char* RejectReason(const std::string& name, FileDialogMode mode) {
    // Tested before the slash, which would also refuse this name but give the user a less exact
    // reason.
    if (name == "(null)") return Tr("file_dialog.unusable.not_utf8");
    if (name.empty() || name.front() != '/') return Tr("file_dialog.unusable.not_absolute");
    struct stat st{};
    switch (mode) {
        case FileDialogMode::OpenFile:
        case FileDialogMode::OpenFiles:
            // stat follows symbolic links, so a link to a regular file is accepted and a dangling
            // one refused.
            if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Tr("file_dialog.unusable.not_a_file");
            break;
        case FileDialogMode::PickFolder:
            if (::stat(name.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Tr("file_dialog.unusable.not_a_folder");
            break;
        case FileDialogMode::SaveFile:
            // A name to save under need not exist yet, so an absolute path is all that is
            // required.
            break;
    }
    return nullptr;
}

// The usable names in their order; one notice for the others.
std::vector<std::string> KeepUsable(std::vector<std::string> names, FileDialogMode mode) {
    std::vector<std::string> kept;
    std::string dropped;
    for (std::string& name : names) {
        const char* reason = RejectReason(name, mode);
        if (reason == nullptr) {
            kept.push_back(std::move(name));
            continue;
        }
        dropped += "\n" + name + " \xe2\x80\x94 " + reason;
    }
    if (!dropped.empty()) {
        Log(kLogWarn, "File dialog: names dropped:" + dropped);
        Notify(Tr("file_dialog.unusable.body") + dropped, Tr("file_dialog.unusable.title"));
    }
    return kept;
}

std::vector<std::string> Choose(FileDialogRequest request) {
    AssertInterfaceThread();
    // Declared before the dialog runs, so the focus returns on both ways out, after the names have
    // been checked.
    FocusGuard focus;
    const FileDialogMode mode = request.mode;
    FileDialogAnswer answer = Ask(std::move(request));
    if (answer.outcome != FileDialogOutcome::Chosen) return {};
    return KeepUsable(std::move(answer.entries), mode);
}

bool Exists(const std::string& path) {
    struct stat st{};
    // lstat does not follow links, so a dangling link counts as existing and the user is asked
    // before it is used.
    return ::lstat(path.c_str(), &st) == 0;
}

// Whether the last component of a path has an extension.
bool HasExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    // A dot in a folder name or at the start of the file name does not count: "/a.b/mix" has its
    // dot at 2 and its name at 5, "/a/.mix" has both at 3, so neither has an extension. In
    // "/a/mix.mp3" the dot at 6 lies past the start at 3. A trailing dot counts as one.
    return dot != std::string::npos && dot > start;
}

// Expects the part before the first dot. "com1" becomes "COM1" and matches, while "COM0" fails on
// the digit and "COM10" on the length.
bool IsReservedDeviceName(std::u16string_view stem) {
    std::string upper;
    for (const char16_t c : stem) {
        if (c > 0x7f) return false;
        upper += static_cast<char>(c >= u'a' && c <= u'z' ? c - 32 : c);
    }
    static const std::array<const char*, 4> kPlain{"CON", "PRN", "AUX", "NUL"};
    for (const char* name : kPlain)
        if (upper == name) return true;
    return upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
           upper[3] >= '1' && upper[3] <= '9';
}

void TrimDotsAndBlanks(std::u16string& name) {
    while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.pop_back();
}

}  // namespace

void Install(GLFWwindow* window, MessageBox* messageBox) {
    DialogsState& s = State();
    s.window = window;
    s.messageBox = messageBox;
    // The browser holds the old window's pointer; the next use builds one for the new window.
    s.browser.reset();
}

// The back-ends are given Quitting, not the check itself, so a check set later also reaches those
// already built.
void SetQuitCheck(std::function<bool()> check) { State().quitCheck = std::move(check); }

// The caller keeps ownership and must keep the object alive until the pointer is replaced or
// reset.
void SetBackendForTests(FileDialogBackend* backend) { State().testBackend = backend; }
void SetFallbackForTests(FileDialogBackend* fallback) { State().testFallback = fallback; }

// The window and the message box from Install are kept; everything else returns to its initial
// state.
void ResetForTests() {
    DialogsState& s = State();
    s.useBrowser = false;
    s.testBackend = nullptr;
    s.testFallback = nullptr;
    s.zenity.reset();
    s.browser.reset();
    s.quitCheck = nullptr;
}

bool UsingBuiltInBrowser() { return State().useBrowser; }

std::string OpenFile(const FileFilterList* filters) {
    FileDialogRequest request;
    request.mode = FileDialogMode::OpenFile;
    request.filters = Translate(filters);
    std::vector<std::string> names = Choose(std::move(request));
    // Empty after a cancel, at the session's end, or when the chosen name was refused.
    return names.empty() ? std::string{} : std::move(names.front());
}

std::vector<std::string> OpenFiles(const FileFilterList* filters, const char* title) {
    FileDialogRequest request;
    request.mode = FileDialogMode::OpenFiles;
    request.filters = Translate(filters);
    if (title != nullptr) request.title = title;
    return Choose(std::move(request));
}

std::string PickFolder(const char* initialFolder, const char* title) {
    FileDialogRequest request;
    request.mode = FileDialogMode::PickFolder;
    if (initialFolder != nullptr) request.initialFolder = initialFolder;
    if (title != nullptr) request.title = title;
    std::vector<std::string> names = Choose(std::move(request));
    return names.empty() ? std::string{} : std::move(names.front());
}

std::string SaveFile(const FileFilterList* filters, const char* defaultExtension, const char* defaultName) {
    FileDialogRequest request;
    request.mode = FileDialogMode::SaveFile;
    request.filters = Translate(filters);
    // The result may be empty, as for "con.mp3", whose stem is a reserved name.
    if (defaultName != nullptr) request.defaultName = SanitizeDialogFileNameUtf8(defaultName);
    // Leading dots are stripped, so "mp3" and ".mp3" work alike when the dot is added back below.
    std::string extension = defaultExtension != nullptr ? defaultExtension : "";
    while (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    for (;;) {
        // The request is copied, not moved, because a refused replacement comes round to it again.
        std::vector<std::string> names = Choose(request);
        if (names.empty()) return {};
        std::string name = std::move(names.front());
        if (extension.empty() || HasExtension(name)) return name;
        // The dialog asked about replacing the name as typed; the extended one is asked here.
        name += "." + extension;
        if (!Exists(name)) return name;
        // The guard inside Choose has already run, so the question that follows needs its own.
        FocusGuard focus;
        // A no goes back to the file dialog. If the session is ending, this answers no, the next
        // Choose comes back empty and the loop ends.
        if (AskYesNo(Tr("file_dialog.overwrite.title"), std::string(Tr("file_dialog.overwrite.body")) + "\n" + name))
            return name;
    }
}

void FocusOwnWindow(GLFWwindow* window) {
    if (window != nullptr) glfwFocusWindow(window);
}

// The order matters: the reserved-name test sees the name after dropping and trimming, so ":con ."
// is first reduced to "con" and then refused.
std::u16string SanitizeDialogFileName(std::u16string_view name) {
    std::u16string out;
    for (const char16_t c : name) {
        if (c < 0x20) continue;
        if (std::u16string_view(u"<>:\"/\\|?*").find(c) != std::u16string_view::npos) continue;
        out += c;
    }
    TrimDotsAndBlanks(out);
    const size_t dot = out.find(u'.');
    if (IsReservedDeviceName(std::u16string_view(out).substr(0, dot))) return {};
    if (out.size() > kMaxNameUnits) {
        size_t cut = kMaxNameUnits;
        // Never keep the first half of a surrogate pair alone.
        if (out[cut - 1] >= 0xD800 && out[cut - 1] <= 0xDBFF) --cut;
        out.resize(cut);
        // Shortening can leave a dot or blank at the end that was in the middle before.
        TrimDotsAndBlanks(out);
    }
    return out;
}

std::string SanitizeDialogFileNameUtf8(const std::string& name) {
    return WideToUtf8Lossless(SanitizeDialogFileName(Utf8ToWideLossless(name)));
}

}  // namespace qrtn::FileDialogs
