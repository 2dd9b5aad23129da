/*
 * Shows a file dialog or a yes/no question inside the application's own window and blocks until it
 * is answered. The model lists one folder and filters its entries; Run keeps the selection, the
 * typed texts and a pending replace question around it. Both dialogs hand a frame function to
 * Loop, which runs it in an interface context of its own until it returns false, then makes the
 * previous context current again. Paths are built from the raw bytes of file names, while
 * converted copies serve for drawing.
 */
#include "ui/dialogs/FileBrowser.h"

#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "core/Locale.h"
#include "core/Text.h"
#include "platform/FolderListing.h"
#include "ui/common/Keys.h"
#include "ui/common/UiScale.h"

namespace qrtn {
namespace {

using platform::FileDialogAnswer;
using platform::FileDialogMode;
using platform::FileDialogOutcome;

// For drawing only: a file name here may hold bytes that are not valid UTF-8, so the result must
// not be used to build a path.
std::string Display(const std::string& bytes) { return WideToUtf8(Utf8ToWide(bytes)); }

// stat follows symbolic links, so a link to a folder counts as a folder; a broken link or any
// other failure gives false.
bool IsFolder(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The root already ends in a slash: "/" and "a" give "/a", "/home" and "a" give "/home/a".
std::string Join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Puts text into an input field's buffer, cut to fit without splitting a character.
void SetText(std::vector<char>& buffer, const std::string& text) {
    // One byte is kept for the terminator; the buffer must not be empty, or the subtraction would
    // wrap around.
    const std::string cut = CutUtf8(text, buffer.size() - 1);
    std::copy(cut.begin(), cut.end(), buffer.begin());
    buffer[cut.size()] = '\0';
}

// The centre of the last item drawn.
ImVec2 ItemCentre() {
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    return ImVec2((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
}

}  // namespace

// Tries the requested folder, the working directory, the home folder and the root in turn, and
// stays in the first that can be listed.
FileBrowserModel::FileBrowserModel(const platform::FileDialogRequest& dialogRequest) : request(dialogRequest) {
    // Trailing slashes are dropped, "/music//" becoming "/music", so that Parent finds the slash
    // before the last name; a lone "/" is kept.
    std::string start = request.initialFolder;
    while (start.size() > 1 && start.back() == '/') start.pop_back();
    if (start.empty() || !Enter(start)) {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr || !Enter(cwd)) {
            if (!Home()) Enter("/");
        }
    }
}

// Collects the new entries aside and replaces the current ones only once the folder has opened, so
// a failed call leaves folder and list as they were.
bool FileBrowserModel::Enter(const std::string& folder) {
    platform::FolderListing listing(folder);
    if (!listing.Ok()) return false;
    std::vector<BrowserEntry> entries;
    while (listing.Next()) {
        BrowserEntry entry;
        entry.name = listing.Name();
        if (entry.name.empty() || entry.name.front() == '.') continue;  // hidden files, as file dialogs do
        const std::string path = Join(folder, entry.name);
        entry.folder = IsFolder(path);
        // Sockets, pipes, devices and broken links are neither folder nor regular file and are
        // left out.
        if (!entry.folder && !IsFile(path)) continue;
        // The slash that marks a folder goes into the display text only; name stays fit for Join.
        entry.display = Display(entry.name) + (entry.folder ? "/" : "");
        entries.push_back(std::move(entry));
    }
    // Folders come first, then names in byte order, so "Z" sorts before "a".
    std::sort(entries.begin(), entries.end(), [](const BrowserEntry& a, const BrowserEntry& b) {
        if (a.folder != b.folder) return a.folder;
        return a.name < b.name;
    });
    folder_ = folder;
    all_ = std::move(entries);
    ++listings_;
    // The chosen filter outlives the change of folder, so it is applied to the new list.
    ApplyFilter();
    return true;
}

// "/home/a" leads to "/home", and "/home", whose only slash is at 0, to "/". At the root there is
// nowhere to go and the answer is false.
bool FileBrowserModel::Parent() {
    if (folder_ == "/") return false;
    const size_t slash = folder_.rfind('/');
    return Enter(slash == 0 || slash == std::string::npos ? "/" : folder_.substr(0, slash));
}

// Accepts HOME only as an absolute path; unset, empty or relative, it gives false and the folder
// stays.
bool FileBrowserModel::Home() {
    const char* home = std::getenv("HOME");
    return home != nullptr && home[0] == '/' && Enter(home);
}

void FileBrowserModel::SetFilter(int index) {
    // Ignoring an index out of range keeps filter_ usable as an index into the request's filters.
    if (index < 0 || index >= static_cast<int>(request.filters.size())) return;
    filter_ = index;
    ApplyFilter();
}

// Rebuilds the visible list from all_ without reading the disk again. When picking a folder only
// folders remain; otherwise folders pass any filter, so that the user can still move through them.
void FileBrowserModel::ApplyFilter() {
    shown_.clear();
    const bool folders = request.mode == FileDialogMode::PickFolder;
    const platform::FileDialogFilter* filter =
        filter_ < static_cast<int>(request.filters.size()) ? &request.filters[static_cast<size_t>(filter_)] : nullptr;
    for (const BrowserEntry& entry : all_) {
        if (folders && !entry.folder) continue;
        // Without a filter, or with one that has no patterns, every file is shown.
        bool show = entry.folder || filter == nullptr || filter->patterns.empty();
        // "*.*" is taken as every file, since fnmatch would demand a dot and hide a name like
        // "README". Case is ignored: "*.mp3" also matches "A.MP3".
        if (!show)
            for (const std::string& pattern : filter->patterns)
                if (pattern == "*.*" || ::fnmatch(pattern.c_str(), entry.name.c_str(), FNM_CASEFOLD) == 0) show = true;
        if (show) shown_.push_back(entry);
    }
}

std::string FileBrowserModel::PathOf(const BrowserEntry& entry) const { return Join(folder_, entry.name); }

BuiltInFileBrowser::BuiltInFileBrowser(GLFWwindow* window) : window_(window) {}

// Runs frames until the frame function returns false; that last frame is still rendered and shown.
// The function must close each window it begins, because Render follows it directly.
void BuiltInFileBrowser::Loop(const std::function<bool(BrowserFrameInfo&)>& frame) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImFontAtlas* atlas = previous != nullptr ? ImGui::GetIO().Fonts : nullptr;
    // The renderer started below writes its own texture id into the shared atlas, so the main
    // renderer's id is kept here and put back at the end.
    const ImTextureID texture = atlas != nullptr ? atlas->TexID : ImTextureID{};
    // Copied before the switch, because GetStyle refers to the current context.
    ImGuiStyle style = previous != nullptr ? ImGui::GetStyle() : ImGuiStyle();
    // Sharing the atlas spares a second font build; with no previous context it is null and the
    // new context makes its own.
    ImGuiContext* context = ImGui::CreateContext(atlas);
    ImGui::SetCurrentContext(context);
    // Without file names the library neither saves nor loads window settings for this context and
    // writes no log to a default file.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().LogFilename = nullptr;
    ImGui::GetStyle() = style;
    // The main context's window callbacks reach whichever context is current, so this one
    // installs none of its own.
    ImGui_ImplGlfw_InitForOpenGL(window_, false);
    ImGui_ImplOpenGL3_Init("#version 330");
    BrowserFrameInfo info;
    bool more = true;
    while (more) {
        glfwPollEvents();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        // Runs after the backend has fed in the real input and before NewFrame reads it, so a test
        // can override it. info still describes the previous frame, which tells the test where the
        // widgets were drawn.
        if (driveForTests) driveForTests(ImGui::GetIO(), info);
        ImGui::NewFrame();
        // A fresh record for each frame keeps the row positions from piling up.
        BrowserFrameInfo next;
        next.frame = info.frame + 1;
        more = frame(next);
        info = std::move(next);
        ImGui::Render();
        int width = 0;
        int height = 0;
        // The viewport needs pixels, and the framebuffer can differ from the window size on scaled
        // displays.
        glfwGetFramebufferSize(window_, &width, &height);
        glViewport(0, 0, width, height);
        glClearColor(0.07f, 0.08f, 0.10f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window_);
    }
    // Both backends keep their state in the current context, so they are shut down before it is
    // destroyed. Destroying it leaves no context current, hence the switch back to the previous
    // one.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(context);
    ImGui::SetCurrentContext(previous);
    // The renderer of this context made and freed its own copy of the shared font texture.
    if (atlas != nullptr) atlas->SetTexID(texture);
}

namespace {

// Begins the browser's one window over the whole viewport.
void BeginFullWindow(const char* id) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::Begin(id, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
}

bool CloseRequested(GLFWwindow* window) { return window != nullptr && glfwWindowShouldClose(window) != 0; }

}  // namespace

// The outcome starts as Cancelled and becomes Chosen only together with the entries, so each way
// out that sets nothing counts as a cancel.
FileDialogAnswer BuiltInFileBrowser::Run(const platform::FileDialogRequest& request) {
    FileDialogAnswer answer;
    answer.outcome = FileDialogOutcome::Cancelled;
    if (window_ == nullptr) {
        answer.outcome = FileDialogOutcome::Failed;
        answer.failure = "the built-in file browser has no window";
        return answer;
    }
    FileBrowserModel model(request);
    const bool multiple = request.mode == FileDialogMode::OpenFiles;
    const bool save = request.mode == FileDialogMode::SaveFile;
    const bool folders = request.mode == FileDialogMode::PickFolder;
    // Cleared when the folder or the filter changes, because the names mean nothing in another
    // folder and could be hidden by another filter.
    std::set<std::string> selected;  // names in the current folder
    std::vector<char> pathText(4096, '\0');
    std::vector<char> nameText(1024, '\0');
    SetText(pathText, Display(model.Folder()));
    SetText(nameText, Display(request.defaultName));
    // Kept beside nameText because the field shows a converted copy, cut to 1023 bytes; a file
    // picked from the list is saved under its exact bytes.
    std::string nameBytes = request.defaultName;  // the name as bytes, when chosen from the list
    // While this is not empty the question is on screen and the dialog accepts nothing else.
    std::string asking;                             // the save target awaiting the replace question
    std::string problem;

    // Takes the result of a move the model has already tried. On failure the old folder, selection
    // and typed path stay, with a message.
    auto enter = [&](bool ok) {
        if (ok) {
            selected.clear();
            SetText(pathText, Display(model.Folder()));
            problem.clear();
        } else {
            problem = Tr("file_browser.cannot_open");
        }
    };
    // Tries to complete the answer. False keeps the dialog open, after a message, a move into a
    // folder or the start of the replace question.
    auto accept = [&]() -> bool {
        if (save) {
            // A slash would lead out of the folder on show, so the name must be a single path
            // component.
            if (nameBytes.empty() || nameBytes.find('/') != std::string::npos) {
                problem = Tr("file_browser.name_needed");
                return false;
            }
            const std::string path = Join(model.Folder(), nameBytes);
            // Naming an existing folder opens it instead of saving over it.
            if (IsFolder(path)) {
                enter(model.Enter(path));
                return false;
            }
            // An existing target is not answered here; the question below gives the answer on yes.
            if (::access(path.c_str(), F_OK) == 0 && asking.empty()) {
                asking = path;
                return false;
            }
            answer.entries = {path};
        } else if (folders) {
            // With no folder selected, the folder on show is the answer.
            answer.entries = {selected.empty() ? model.Folder() : Join(model.Folder(), *selected.begin())};
        } else {
            // Walking the list and not the set returns the files in the order shown, whatever
            // order they were clicked in.
            for (const BrowserEntry& entry : model.Entries())
                if (!entry.folder && selected.count(entry.name) != 0) answer.entries.push_back(model.PathOf(entry));
            if (answer.entries.empty()) {
                problem = Tr("file_browser.choose_file");
                return false;
            }
        }
        answer.outcome = FileDialogOutcome::Chosen;
        return true;
    };

    Loop([&](BrowserFrameInfo& info) {
        info.model = &model;
        // The close request stays for the main loop.
        if (CloseRequested(window_) || (closeUnanswered && closeUnanswered())) return false;
        BeginFullWindow("##qrtnFileBrowser");
        bool done = false;
        const char* ownTitle = folders    ? Tr("file_browser.title.folder")
                               : save     ? Tr("file_browser.title.save")
                               : multiple ? Tr("file_browser.title.open_files")
                                          : Tr("file_browser.title.open");
        const std::string title = request.title.empty() ? ownTitle : request.title;
        ImGui::TextUnformatted(title.c_str());
        ImGui::Separator();
        if (ImGui::Button(Tr("file_browser.parent"))) enter(model.Parent());
        ImGui::SameLine();
        if (ImGui::Button(Tr("file_browser.home"))) enter(model.Home());
        ImGui::SameLine();
        ImGui::SetNextItemWidth(-1.0f);
        // The path is acted on only at Enter, not while it is being typed.
        if (ImGui::InputText("##path", pathText.data(), pathText.size(), ImGuiInputTextFlags_EnterReturnsTrue)) {
            const std::string typed = pathText.data();
            if (IsFolder(typed)) {
                enter(model.Enter(typed));
            } else if (!save && !folders && IsFile(typed)) {
                // A typed file is answered at once, whatever the filter or the selection says.
                answer.entries = {typed};
                answer.outcome = FileDialogOutcome::Chosen;
                done = true;
            } else {
                problem = Tr("file_browser.cannot_open");
            }
        }
        // Must follow the field directly, before another item becomes the last one.
        info.pathField = ItemCentre();
        if (!folders && model.request.filters.size() > 1) {
            const auto& filters = model.request.filters;
            if (ImGui::BeginCombo("##filter", filters[static_cast<size_t>(model.Filter())].label.c_str())) {
                for (int i = 0; i < static_cast<int>(filters.size()); ++i)
                    if (ImGui::Selectable(filters[static_cast<size_t>(i)].label.c_str(), i == model.Filter())) {
                        model.SetFilter(i);
                        selected.clear();
                    }
                ImGui::EndCombo();
            }
        }
        // Room for the message and the button row, plus the name row when saving.
        const float footer = ImGui::GetFrameHeightWithSpacing() * (save ? 3.0f : 2.0f) + ImGui::GetStyle().ItemSpacing.y;
        // At least 1, because the library reads a height of 0 or less as a share of the remaining
        // space.
        ImGui::BeginChild("##entries", ImVec2(0.0f, std::max(1.0f, ImGui::GetContentRegionAvail().y - footer)), true);
        ImGuiListClipper clipper;
        const auto& entries = model.Entries();
        // Only the rows in view are built, so info.rows holds just those and not the whole folder.
        clipper.Begin(static_cast<int>(entries.size()));
        // A row only notes the folder to open; entering it inside the loop would rebuild the
        // entries that the clipper has counted and the loop is walking.
        std::string enterFolder;
        bool acceptNow = false;
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const BrowserEntry& entry = entries[static_cast<size_t>(i)];
                // Two different names can have the same display text; the index keeps their rows
                // apart.
                ImGui::PushID(i);
                const bool isSelected = selected.count(entry.name) != 0;
                if (ImGui::Selectable(entry.display.c_str(), isSelected, ImGuiSelectableFlags_AllowDoubleClick)) {
                    const bool doubleClick = ImGui::IsMouseDoubleClicked(0);
                    // One click opens a folder when files are wanted. When picking a folder, one
                    // click selects it and a double click opens it.
                    if (entry.folder && (doubleClick || !folders)) {
                        enterFolder = model.PathOf(entry);
                    } else {
                        // Ctrl toggles one row; a plain click replaces the selection, so a double
                        // click accepts that file alone.
                        if (multiple && ImGui::GetIO().KeyCtrl) {
                            if (isSelected) selected.erase(entry.name);
                            else selected.insert(entry.name);
                        } else {
                            selected = {entry.name};
                        }
                        if (save) {
                            nameBytes = entry.name;
                            SetText(nameText, Display(entry.name));
                        }
                        if (doubleClick) acceptNow = true;
                    }
                }
                info.rows.emplace_back(entry.name, ItemCentre());
                ImGui::PopID();
            }
        }
        ImGui::EndChild();
        if (!enterFolder.empty()) enter(model.Enter(enterFolder));
        if (save) {
            ImGui::TextUnformatted(Tr("file_browser.name"));
            ImGui::SameLine();
            ImGui::SetNextItemWidth(-1.0f);
            // True only on an edit, so the exact bytes of a picked name last until the user types.
            if (ImGui::InputText("##name", nameText.data(), nameText.size())) nameBytes = nameText.data();
            info.nameField = ItemCentre();
            // Enter in the edited field acts like the OK button; leaving the field with a mouse
            // click does not.
            if (ImGui::IsItemDeactivatedAfterEdit() && keys::IsKeyPressed(GLFW_KEY_ENTER)) acceptNow = true;
        }
        if (!problem.empty()) ImGui::TextUnformatted(problem.c_str());
        else ImGui::NewLine();
        const float buttonWidth = ScaleUi(90.0f);
        // Places the two buttons at the right edge; in a window too narrow for them they start at
        // the normal left position.
        ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 2.0f * buttonWidth -
                                                                  ImGui::GetStyle().ItemSpacing.x));
        if (ImGui::Button(Tr("dialog.ok"), ImVec2(buttonWidth, 0.0f))) acceptNow = true;
        info.ok = ItemCentre();
        ImGui::SameLine();
        bool cancel = ImGui::Button(Tr("dialog.cancel"), ImVec2(buttonWidth, 0.0f));
        info.cancel = ItemCentre();

        // asking drives the question: the popup is requested on each frame while it is set, so the
        // answer must both clear it and close the popup.
        if (!asking.empty()) {
            ImGui::OpenPopup("##replace");
            if (ImGui::BeginPopupModal("##replace", nullptr,
                                       ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize |
                                           ImGuiWindowFlags_NoSavedSettings)) {
                ImGui::TextUnformatted(Tr("file_dialog.overwrite.body"));
                const std::string shown = Display(asking);
                ImGui::TextUnformatted(shown.c_str());
                const bool yes = ImGui::Button(Tr("dialog.yes"), ImVec2(buttonWidth, 0.0f));
                info.yes = ItemCentre();
                ImGui::SameLine();
                // Escape means no here and does not reach the branch below, so in this frame it
                // cannot also cancel the whole dialog.
                const bool no = ImGui::Button(Tr("dialog.no"), ImVec2(buttonWidth, 0.0f)) ||
                                keys::IsKeyPressed(GLFW_KEY_ESCAPE);
                info.no = ItemCentre();
                if (yes) {
                    answer.entries = {asking};
                    answer.outcome = FileDialogOutcome::Chosen;
                    done = true;
                }
                if (yes || no) {
                    asking.clear();
                    ImGui::CloseCurrentPopup();
                }
                ImGui::EndPopup();
            }
        } else {
            if (keys::IsKeyPressed(GLFW_KEY_ESCAPE)) cancel = true;
            // A path typed above has already given the answer, so accept must not run on top of
            // it.
            if (!done && acceptNow && accept()) done = true;
        }
        ImGui::End();
        return !(done || cancel);
    });
    if (answer.outcome != FileDialogOutcome::Chosen) answer.entries.clear();
    return answer;
}

// Chosen stands for yes; no, Escape and a close request all give Cancelled, and a missing window
// gives Failed.
FileDialogOutcome BuiltInFileBrowser::AskYesNo(const std::string& title, const std::string& text, unsigned long) {
    if (window_ == nullptr) return FileDialogOutcome::Failed;
    FileDialogOutcome outcome = FileDialogOutcome::Cancelled;
    Loop([&](BrowserFrameInfo& info) {
        if (CloseRequested(window_) || (closeUnanswered && closeUnanswered())) return false;
        BeginFullWindow("##qrtnFileQuestion");
        ImGui::TextUnformatted(title.c_str());
        ImGui::Separator();
        // A wrap position of 0 breaks lines at the right edge of the window.
        ImGui::PushTextWrapPos(0.0f);
        const std::string shown = Display(text);
        ImGui::TextUnformatted(shown.c_str());
        ImGui::PopTextWrapPos();
        const float buttonWidth = ScaleUi(90.0f);
        const bool yes = ImGui::Button(Tr("dialog.yes"), ImVec2(buttonWidth, 0.0f));
        info.yes = ItemCentre();
        ImGui::SameLine();
        const bool no = ImGui::Button(Tr("dialog.no"), ImVec2(buttonWidth, 0.0f)) || keys::IsKeyPressed(GLFW_KEY_ESCAPE);
        info.no = ItemCentre();
        ImGui::End();
        if (yes) outcome = FileDialogOutcome::Chosen;
        return !(yes || no);
    });
    return outcome;
}

}  // namespace qrtn
