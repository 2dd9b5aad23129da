#pragma once
// The window with the running version's changes: shown once after an update and from the Help
// menu. Its text comes from the language files as a small line format (ParseChangelog). The
// shell owns it, reports its main window's rectangle every frame so that the window centres on
// it, and draws it after the other modals. Interface thread only.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qrtn {

class ImGuiWhatsNewDialog {
public:
    struct Section {
        std::string lead;
        std::string heading;
        std::vector<std::string> bullets;
        friend bool operator==(const Section&, const Section&) = default;
    };
    struct Entry {
        std::string version;
        std::vector<Section> sections;
        std::vector<std::string> notes;
    };

    void Open();
    bool IsOpen() const { return open_; }
    // Replaces the entries with one entry: the version and the sections read from text.
    void ParseChangelog(std::string_view version, std::string_view text);
    void SetEntries(std::vector<Entry> entries) { entries_ = std::move(entries); }
    const std::vector<Entry>& Entries() const { return entries_; }
    void SetOnClosed(std::function<void()> onClosed) { onClosed_ = std::move(onClosed); }
    // The shell's main window in pixels and the interface frame count it was taken at.
    void SetHostRect(float x, float y, float width, float height, int frame);
    void Render();

    // The sections of a changelog text.
    static std::vector<Section> ParseSections(std::string_view text);
    // The window title before its fixed identity: the title text used as a format only when
    // its one conversion is "%s", else followed by the version; at most 159 bytes.
    static std::string FormatTitle(const char* titleText, std::string_view version);

private:
    bool open_ = false;
    bool needsOpenPopup_ = false;
    bool reopenWhenFree_ = false;
    std::vector<Entry> entries_;
    std::function<void()> onClosed_;
    float hostX_ = 0.0f;
    float hostY_ = 0.0f;
    float hostWidth_ = 0.0f;
    float hostHeight_ = 0.0f;
    int hostFrame_ = -1;
};

}  // namespace qrtn
