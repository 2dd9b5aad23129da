#pragma once
// The in-application help: the compiled-in manual of the interface language with one tab per
// chapter, a search over the whole manual as the user types, links between sections and a
// normal and an expanded window size. An ordinary window, never modal; the shell owns one for
// the run, opens it from the Help key and menu and calls Render every frame. Interface thread.
#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ui/common/LayoutHelpers.h"
#include "ui/dialogs/HelpManual.h"

namespace qrtn {

struct HelpRect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    // Finite numbers, width and height above 0.
    bool IsValid() const;
};

// Where the window was in each size mode, so switching back restores it exactly.
class HelpWindowPlacement {
public:
    enum Event : int { kNone = 0, kOpened = 1, kModeSwitched = 2 };
    // One draw's placement: true with the rectangle to apply to the next window, false when
    // nothing is to be applied (the window keeps where the user put it).
    bool Update(int event, bool expanded, const PanelFit& fit, const HelpRect& lastRect, ImVec2 normalDefault,
                ImVec2 expandedDefault, HelpRect& apply);

    HelpRect normalRect;
    HelpRect expandedRect;
    int32_t lastMode = 0;  // 0 normal, 1 expanded
    bool pending = false;  // skipped while hidden: place at the next chance
};

class ImGuiHelpPanel {
public:
    static constexpr int kSearchCapacity = 128;
    static constexpr int kSearchLimit = 100000;
    static constexpr int kShownResults = 120;

    // The tab captions, in chapter order.
    static const char* const kTabLabelKeys[10];

    ImGuiHelpPanel() = default;

    // Opens on the chapter, or on the tab last shown for an index outside the chapters.
    void OpenAtTopic(int32_t index);
    // Once per frame; nothing while closed.
    void Render(const PanelFit& fit);
    // Parses the manual of the current language unless it is the one already parsed.
    void EnsureManualLoaded();
    void Close();
    // Shows another document until the language changes (tests and benchmarks).
    void ReplaceDocument(HelpDocument replacement);

    bool open = false;
    bool justOpened = false;
    char searchBuffer[kSearchCapacity] = {};
    bool focusSearch = false;
    HelpDocument document;
    bool loaded = false;
    std::string loadedLanguage;
    int32_t tabToSelect = -1;
    std::string pendingAnchor;
    int32_t lastTab = 0;
    bool expanded = false;
    bool expandedLastFrame = false;
    HelpWindowPlacement placement;
    HelpRect lastRect;
    int32_t currentTopic = 0;
    int32_t linkCounter = 0;

    // What the last drawn frame showed (tests and benchmarks).
    int resultsShown = 0;
    int resultsTotal = 0;
    float pageScrollY = 0.0f;
    float pageHeight = 0.0f;
    // The content y of the end of the block that the last pending anchor scrolled to; -1 when
    // none yet.
    float anchorScrollTarget = -1.0f;

private:
    void DrawSearchResults();
    void DrawSnippet(const std::string& snippet);
    void DrawTopicPage(int32_t topicIndex);
    void DrawBlock(const HelpBlock& block, int32_t blockIndex);
    void DrawSpans(const std::vector<HelpSpan>& spans, const HelpSpan* lead = nullptr);
    void UpdateSearch();
    void PageKeys();

    // The results stay until the query or the document changes.
    std::string cachedQuery_;
    uint64_t documentGeneration_ = 0;
    uint64_t cachedGeneration_ = ~uint64_t{0};
    std::vector<HelpSearchResult> results_;
};

}  // namespace qrtn
