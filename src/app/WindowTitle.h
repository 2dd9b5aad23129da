#pragma once
// The main window's title: the program's name and version, the open project and whether it
// has unsaved changes ("  **") or unsaved changes already in an autosave file ("  *").
#include <string>
#include <string_view>

namespace qrtn {

struct TitleInputs {
    std::string projectPath;  // UTF-8; empty for a mix never saved
    bool hasTracks = false;   // the mix holds at least one track
    bool dirty = false;       // unsaved changes
    bool autosaveWritten = false;  // the unsaved changes are in an autosave file
};

// The project's file name without its last extension; else untitled when the mix has tracks
// or unsaved changes; else empty.
std::string TitleDocumentName(const TitleInputs& inputs, std::string_view untitled);

// 0 nothing unsaved, 1 unsaved but autosaved, 2 unsaved and not autosaved.
int TitleSaveState(const TitleInputs& inputs);

// appName + " " + version, then, when there is a document name, three spaces, the name and
// the mark of the save state.
std::string ComposeWindowTitle(const TitleInputs& inputs, std::string_view appName, std::string_view untitled);

// Where the title goes: the window.
class TitleSink {
public:
    virtual ~TitleSink() = default;
    virtual void SetTitle(const std::string& utf8) = 0;
};

// Hands the title to the window only when its text changed since the last time.
class WindowTitle {
public:
    // With the names from the language table ("app.name", "title.untitled"). A null sink (no
    // window) does nothing. True when the window was given a new text.
    bool Update(TitleSink* sink, const TitleInputs& inputs);
    bool Apply(TitleSink* sink, const std::string& title);
    const std::string& Last() const { return last_; }

private:
    std::string last_;
};

}  // namespace qrtn
