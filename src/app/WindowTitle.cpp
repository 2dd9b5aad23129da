/*
 * Builds the title text from the project's state and passes it on when it differs from the last
 * one. Update fetches the translated words, ComposeWindowTitle joins name, version, document and
 * mark, and Apply compares the result with last_, the one piece of state kept between calls.
 */
#include "app/WindowTitle.h"

#include <filesystem>

#include "core/Locale.h"
#include "core/SystemInfo.h"

namespace qrtn {

std::string TitleDocumentName(const TitleInputs& inputs, std::string_view untitled) {
    if (!inputs.projectPath.empty()) {
        // Bytes as they are: a name that is not valid UTF-8 is shown as the window library can.
        const std::filesystem::path path(inputs.projectPath);
        // Only the last extension goes: "/a/set.v2.abc" gives "set.v2".
        std::string stem = path.filename().stem().string();
        if (!stem.empty()) return stem;
        return path.filename().string();
    }
    if (inputs.hasTracks || inputs.dirty) return std::string(untitled);
    return {};
}

int TitleSaveState(const TitleInputs& inputs) {
    // Without unsaved changes the autosave flag is not looked at.
    if (!inputs.dirty) return 0;
    return inputs.autosaveWritten ? 1 : 2;
}

std::string ComposeWindowTitle(const TitleInputs& inputs, std::string_view appName, std::string_view untitled) {
    std::string title(appName);
    title += ' ';
    title += kAppVersion;
    const std::string name = TitleDocumentName(inputs, untitled);
    // Without a document name no save mark is added either.
    if (name.empty()) return title;
    title += "   ";
    title += name;
    switch (TitleSaveState(inputs)) {
        case 2: title += "  **"; break;
        case 1: title += "  *"; break;
        default: break;
    }
    return title;
}

bool WindowTitle::Update(TitleSink* sink, const TitleInputs& inputs) {
    if (sink == nullptr) return false;
    return Apply(sink, ComposeWindowTitle(inputs, Locale::Instance().Tr("app.name"), Locale::Instance().Tr("title.untitled")));
}

bool WindowTitle::Apply(TitleSink* sink, const std::string& title) {
    if (sink == nullptr || title == last_) return false;
    last_ = title;
    sink->SetTitle(last_);
    return true;
}

}  // namespace qrtn
