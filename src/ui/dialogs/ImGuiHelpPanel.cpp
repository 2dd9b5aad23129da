/*
 * Draws the help window from a parsed manual document. Render first lets HelpWindowPlacement
 * decide whether the next window must be placed, then draws the search row and below it either the
 * matches or the tabs with one chapter page. DrawTopicPage walks a chapter's blocks, DrawBlock
 * lays out each by its kind and DrawSpans wraps the words. A clicked match leaves its chapter in
 * tabToSelect and its section in pendingAnchor, which the next frame's tab bar and page pick up. A
 * generation counter, raised whenever the document is replaced, tells UpdateSearch that its stored
 * results are out of date.
 */
#include "ui/dialogs/ImGuiHelpPanel.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/Locale.h"
#include "core/Text.h"
#include "ui/common/InterfaceStyle.h"
#include "ui/common/SharedWidgets.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"

namespace qrtn {

namespace {

constexpr const char* kHelpBullet = "\xE2\x80\xA2";
// Stands between the chapter title and the section heading in a line of the search results.
constexpr const char* kHelpTitleJoin = "  \xE2\x80\xBA  ";

// Shrinks before it moves: with the size already cut to the work area, maxX and maxY cannot lie
// left of or above its origin. In an area from 0 to 1000, a rectangle at 900 with width 400 gets
// maxX 600 and moves to 600; one at -50 moves to 0.
HelpRect HelpClampInto(HelpRect r, const ViewRect& work) {
    r.width = std::min(r.width, work.width);
    r.height = std::min(r.height, work.height);
    const float maxX = work.x + work.width - r.width;
    const float maxY = work.y + work.height - r.height;
    r.x = r.x > maxX ? maxX : std::max(r.x, work.x);
    r.y = r.y > maxY ? maxY : std::max(r.y, work.y);
    return r;
}

ImFont* HelpFontOrCurrent(ImFont* font) { return font != nullptr ? font : ImGui::GetFont(); }

// The scrolling keys pass repeat so that holding them keeps moving; Escape, Home and End act once
// per press.
bool HelpKeyPressed(ImGuiKey key, bool repeat) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), repeat); }

}  // namespace

// A default HelpRect has no width and so fails here, which is how Update recognises a size mode
// that has no recorded rectangle yet.
bool HelpRect::IsValid() const {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height) && width > 0.0f &&
           height > 0.0f;
}

// Both rectangles are kept up to date from lastRect during undisturbed frames and read back on
// opening, on a mode switch or after the panel was hidden. The caller has to apply the returned
// rectangle before the window begins.
bool HelpWindowPlacement::Update(int event, bool expanded, const PanelFit& fit, const HelpRect& lastRect,
                                 ImVec2 normalDefault, ImVec2 expandedDefault, HelpRect& apply) {
    const int32_t mode = expanded ? 1 : 0;
    // Nothing can be placed while hidden, so the request is remembered. The first frame with room
    // again then places the window even though its event is kNone by that time.
    if (fit.hidden) {
        pending = true;
        return false;
    }
    HelpRect& current = mode == 1 ? expandedRect : normalRect;
    // lastRect was measured in the mode being left, so it is stored under lastMode and not under
    // the new mode. This must come before lastMode is overwritten below.
    if (event == kModeSwitched && lastRect.IsValid()) (lastMode == 1 ? expandedRect : normalRect) = lastRect;
    // While a placement is pending, lastRect may date from before the panel was hidden, so it is
    // not recorded then.
    if (event == kNone && !pending && lastRect.IsValid()) current = lastRect;
    if (!pending && event == kNone) {
        lastMode = mode;
        return false;
    }
    pending = false;
    lastMode = mode;
    HelpRect r = current;
    // First use of this mode: the default size is centred. A width of 640 in an area 1600 wide
    // starts 480 from its left edge; 1400 in 1200 would start at -100, which the clamp below turns
    // into the full width at the edge.
    if (!r.IsValid()) {
        const ImVec2 size = mode == 1 ? expandedDefault : normalDefault;
        r = {fit.rect.x + (fit.rect.width - size.x) / 2.0f, fit.rect.y + (fit.rect.height - size.y) / 2.0f, size.x,
             size.y};
    }
    // Only the applied copy is clamped. The recorded rectangle stays as it was until a later
    // undisturbed frame records the real window.
    apply = HelpClampInto(r, fit.rect);
    return true;
}

const char* const ImGuiHelpPanel::kTabLabelKeys[10] = {
    "help.tab.quickstart", "help.tab.interface", "help.tab.mix",     "help.tab.playlist", "help.tab.automation",
    "help.tab.cc_dd",      "help.tab.grid",      "help.tab.library", "help.tab.master",   "help.tab.menu_export"};

// Called on opening and in each drawn frame, so a language switched while the help is open shows
// at once. Parsing again also discards a document set by ReplaceDocument.
void ImGuiHelpPanel::EnsureManualLoaded() {
    const std::string& code = Locale::Instance().languageCode;
    if (loaded && code == loadedLanguage) return;
    document = HelpManual::Parse(HelpManual::SelectText(code));
    loaded = true;
    loadedLanguage = code;
    ++documentGeneration_;
}

// The manual is loaded before the index is tested, because the test needs the chapter count of the
// current language. The negative check comes before the cast, which would turn -1 into a huge
// value.
void ImGuiHelpPanel::OpenAtTopic(int32_t index) {
    open = true;
    justOpened = true;
    focusSearch = true;
    EnsureManualLoaded();
    tabToSelect = index >= 0 && static_cast<size_t>(index) < document.topics.size() ? index : lastTab;
}

// Leaves loaded and loadedLanguage alone. If no manual has been loaded yet, the next
// EnsureManualLoaded parses one over the replacement, so load first.
void ImGuiHelpPanel::ReplaceDocument(HelpDocument replacement) {
    document = std::move(replacement);
    ++documentGeneration_;
}

// Emptying the query makes the next opening start with the tabs. The size mode, the last tab and
// the recorded rectangles survive.
void ImGuiHelpPanel::Close() {
    open = false;
    searchBuffer[0] = '\0';
}

void ImGuiHelpPanel::UpdateSearch() {
    // cachedGeneration_ starts at the largest value while documentGeneration_ starts at 0, so the
    // first query is never mistaken for a stored one.
    if (cachedGeneration_ == documentGeneration_ && cachedQuery_ == searchBuffer) return;
    cachedQuery_ = searchBuffer;
    cachedGeneration_ = documentGeneration_;
    results_ = HelpManual::Search(document, cachedQuery_, kSearchLimit);
    // The total is taken before the list is cut: 300 matches give a total of 300 and leave 120 to
    // draw.
    resultsTotal = static_cast<int>(results_.size());
    if (results_.size() > static_cast<size_t>(kShownResults)) results_.resize(kShownResults);
}

// Everything that sets up the next window has to run before Begin, and End is called whatever
// Begin returned. The ways to close only clear keepOpen, so Close runs once the window has been
// ended.
void ImGuiHelpPanel::Render(const PanelFit& fit) {
    if (!open) return;
    EnsureManualLoaded();

    // Placement, before the window begins.
    const int event = justOpened                      ? HelpWindowPlacement::kOpened
                      : expanded != expandedLastFrame ? HelpWindowPlacement::kModeSwitched
                                                      : HelpWindowPlacement::kNone;
    HelpRect apply;
    // The event has to be worked out before expandedLastFrame and justOpened are updated below, or
    // the change would go unnoticed. Opening takes precedence over a mode switch in the same
    // frame.
    if (placement.Update(event, expanded, fit, lastRect, ImVec2(ScaleUi(640.0f), ScaleUi(540.0f)),
                         ImVec2(ScaleUi(1400.0f), ScaleUi(980.0f)), apply)) {
        ImGui::SetNextWindowPos(ImVec2(apply.x, apply.y), ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(apply.width, apply.height), ImGuiCond_Always);
    }
    if (!fit.hidden) {
        if (expanded)
            ImGui::SetNextWindowSizeConstraints(ImVec2(ScaleUi(480.0f), ScaleUi(320.0f)),
                                                ImVec2(0.96f * fit.rect.width, 0.92f * fit.rect.height));
        else
            ImGui::SetNextWindowSizeConstraints(ImVec2(ScaleUi(360.0f), ScaleUi(280.0f)),
                                                ImVec2(0.92f * fit.rect.width, 0.88f * fit.rect.height));
    }
    expandedLastFrame = expanded;
    if (justOpened) {
        ImGui::SetNextWindowFocus();
        justOpened = false;
    }

    char title[160];
    // The part after ### alone forms the window's identity, so a title in another language still
    // belongs to the same window.
    std::snprintf(title, sizeof title, "%s###imgui_help_panel", Tr("help.title"));
    bool keepOpen = true;
    const bool visible = ImGui::Begin(title, &keepOpen, ImGuiWindowFlags_NoSavedSettings);
    if (visible) {
        const ImVec2 pos = ImGui::GetWindowPos();
        const ImVec2 size = ImGui::GetWindowSize();
        // Measured only when Begin reports visible contents, so the small size of a collapsed
        // window never enters the placement.
        lastRect = {pos.x, pos.y, size.x, size.y};

        // Escape is looked at before the field: the field itself would revert its text on it.
        if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && HelpKeyPressed(ImGuiKey_Escape, false)) {
            // The first Escape empties the search, the next one closes the window. An active field
            // keeps its own copy of the text and would write it back over the emptied buffer, so
            // it is deactivated first.
            if (searchBuffer[0] != '\0') {
                if (ImGui::GetActiveID() == ImGui::GetID("##help_search")) ImGui::ClearActiveID();
                searchBuffer[0] = '\0';
            } else {
                keepOpen = false;
            }
        }

        // The size button at the top right.
        const float d = ScaleUi(22.0f);
        ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - d);
        const ImVec2 b = ImGui::GetCursorScreenPos();
        // The new mode takes effect in the next frame, when expanded differs from
        // expandedLastFrame and Update is told of the switch.
        if (ImGui::InvisibleButton("##help_fs", ImVec2(d, d))) expanded = !expanded;
        const bool hovered = ImGui::IsItemHovered();
        ImDrawList* list = ImGui::GetWindowDrawList();
        if (hovered) {
            ImGui::SetTooltip("%s", Tr(expanded ? "help.fullscreen.restore" : "help.fullscreen.expand"));
            list->AddRectFilled(b, ImVec2(b.x + d, b.y + d), IM_COL32(255, 255, 255, 24), 2.0f);
        }
        const ImU32 icon = hovered ? IM_COL32(255, 255, 255, 230) : IM_COL32(200, 200, 200, 230);
        const float thick = ScaleUiAtLeastOne(1.0f);
        // One square offers the expanded size, two overlapping squares the way back. The front
        // square is filled with the window colour first to hide the outline of the one behind it.
        if (!expanded) {
            const float s = 0.55f * d;
            const ImVec2 c(b.x + d / 2.0f, b.y + d / 2.0f);
            list->AddRect(ImVec2(c.x - s / 2.0f, c.y - s / 2.0f), ImVec2(c.x + s / 2.0f, c.y + s / 2.0f), icon, 0.0f, 0,
                          thick);
        } else {
            const float s = 0.5f * d;
            const ImVec2 back(b.x + 0.22f * d, b.y);
            list->AddRect(back, ImVec2(back.x + s, back.y + s), icon, 0.0f, 0, thick);
            const ImVec2 front(b.x, b.y + 0.22f * d);
            list->AddRectFilled(front, ImVec2(front.x + s, front.y + s), ImGui::GetColorU32(ImGuiCol_WindowBg));
            list->AddRect(front, ImVec2(front.x + s, front.y + s), icon, 0.0f, 0, thick);
        }

        // The search row.
        const bool searching = searchBuffer[0] != '\0';
        if (searching) UpdateSearch();
        const ImGuiStyle& style = ImGui::GetStyle();
        const float fieldWidth = searching ? ImGui::GetContentRegionAvail().x - (70.0f + style.ItemSpacing.x)
                                           : ImGui::GetContentRegionAvail().x;
        if (searching) InputClearButton("##help_search_clearx", "##help_search", searchBuffer, fieldWidth);
        if (focusSearch) {
            ImGui::SetKeyboardFocusHere();
            focusSearch = false;
        }
        ImGui::SetNextItemWidth(fieldWidth);
        ImGui::InputTextWithHint("##help_search", Tr("help.search"), searchBuffer, kSearchCapacity);
        if (searching) EndInputClearButton();
        TextFieldContextMenu(searchBuffer, kSearchCapacity);
        if (searching) {
            ImGui::SameLine();
            UiTextDisabled(std::to_string(resultsTotal));
        }
        UiSeparator();

        // Leaves room for the Close row. The minimum of 1 matters because a child height of 0 or
        // below has a different meaning to ImGui: fill the remaining space, less the given amount.
        const float bodyHeight = std::max(
            1.0f, ImGui::GetContentRegionAvail().y - (ImGui::GetFrameHeightWithSpacing() + style.ItemSpacing.y));
        if (searching) {
            ImGui::BeginChild("##help_results", ImVec2(0.0f, bodyHeight), false);
            DrawSearchResults();
            ImGui::EndChild();
        } else if (document.topics.empty()) {
            UiTextDisabled(Tr("help.no_matches"));
        } else {
            resultsShown = 0;
            resultsTotal = 0;
            if (ImGui::BeginTabBar("##help_tabs",
                                   ImGuiTabBarFlags_TabListPopupButton | ImGuiTabBarFlags_FittingPolicyScroll)) {
                for (size_t i = 0; i < document.topics.size(); ++i) {
                    const int32_t index = static_cast<int32_t>(i);
                    char label[128];
                    // The identity comes from the chapter number, so captions can change with the
                    // language without the tab losing its selection. Chapters beyond the caption
                    // table show their own title.
                    std::snprintf(
                        label, sizeof label, "%s###helptab%d",
                        i < std::size(kTabLabelKeys) ? Tr(kTabLabelKeys[i]) : document.topics[i].title.c_str(), index);
                    const ImGuiTabItemFlags flags = index == tabToSelect ? ImGuiTabItemFlags_SetSelected : 0;
                    // True for the selected tab only, so one page is laid out per frame. Its index
                    // is kept in lastTab for a later opening without a valid chapter.
                    if (!ImGui::BeginTabItem(label, nullptr, flags)) continue;
                    lastTab = index;
                    const float pageH = std::max(1.0f, ImGui::GetContentRegionAvail().y -
                                                           (ImGui::GetFrameHeightWithSpacing() + style.ItemSpacing.y));
                    ImGui::BeginChild("##help_page", ImVec2(0.0f, pageH), false);
                    DrawTopicPage(index);
                    // Has to run inside the page's child window, since focus, height and scroll
                    // position are all read from the current window.
                    PageKeys();
                    pageScrollY = ImGui::GetScrollY();
                    pageHeight = ImGui::GetWindowHeight();
                    ImGui::EndChild();
                    ImGui::EndTabItem();
                }
                ImGui::EndTabBar();
            }
            tabToSelect = -1;
        }

        ImGui::Spacing();
        AlignRight(110.0f);
        if (UiButton(Tr("dialog.close"), ImVec2(110.0f, 0.0f))) keepOpen = false;
    }
    ImGui::End();
    if (!keepOpen) Close();
}

void ImGuiHelpPanel::DrawSearchResults() {
    resultsShown = 0;
    if (results_.empty()) {
        UiTextDisabled(Tr("help.no_matches"));
        return;
    }
    for (size_t i = 0; i < results_.size(); ++i) {
        const HelpSearchResult& r = results_[i];
        // A result that points outside the current document is passed over and not counted as
        // shown.
        if (r.topicIndex < 0 || static_cast<size_t>(r.topicIndex) >= document.topics.size()) continue;
        const HelpTopic& topic = document.topics[static_cast<size_t>(r.topicIndex)];
        std::string line = topic.title;
        // The heading is added only if the anchor resolves to a block of this same chapter, and
        // not if it would merely repeat the chapter title.
        const auto found = document.anchors.find(r.anchor);
        if (found != document.anchors.end() && found->second.first == r.topicIndex && found->second.second >= 0 &&
            static_cast<size_t>(found->second.second) < topic.blocks.size()) {
            const std::string& heading = topic.blocks[static_cast<size_t>(found->second.second)].plainText;
            if (!heading.empty() && heading != topic.title) line += kHelpTitleJoin + heading;
        }
        // Two matches in one section give the same line of text; the index keeps their selectables
        // apart.
        ImGui::PushID(static_cast<int>(i));
        // Emptying the query brings the tabs back in the next frame. results_ is not touched, so r
        // stays valid for the snippet drawn below.
        if (UiSelectable(line.c_str(), false, 0)) {
            tabToSelect = r.topicIndex;
            pendingAnchor = r.anchor;
            searchBuffer[0] = '\0';
        }
        ImGui::Indent();
        DrawSnippet(r.snippet);
        ImGui::Unindent();
        ImGui::PopID();
        UiSeparator();
        ++resultsShown;
    }
    if (resultsShown < resultsTotal) {
        ImGui::Spacing();
        UiTextDisabled(FormatUiText(Tr("help.results.truncated"), {}, {resultsShown, resultsTotal}));
    }
}

// Highlights the first match, ignoring case. For the query "play" in "Press Play now" the position
// is 6 and the length 4, giving the three pieces "Press ", "Play" and " now", joined without
// spacing.
void ImGuiHelpPanel::DrawSnippet(const std::string& snippet) {
    const std::string query = searchBuffer;
    const std::string lower = ToLowerUtf8(snippet);
    // The position is found in the lower-case copy but used to cut the original. If lowering
    // changed the byte length, the two no longer line up, and the snippet is drawn without a
    // highlight.
    const size_t at =
        query.empty() || lower.size() != snippet.size() ? std::string::npos : lower.find(ToLowerUtf8(query));
    const ImU32 dim = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    if (at == std::string::npos) {
        UiTextColored(dim, snippet);
        return;
    }
    const size_t len = ToLowerUtf8(query).size();
    const std::string_view all(snippet);
    if (at > 0) {
        UiTextColored(dim, all.substr(0, at));
        ImGui::SameLine(0.0f, 0.0f);
    }
    UiTextColored(ImGui::GetColorU32(ImVec4(1.0f, 0.85f, 0.3f, 1.0f)), all.substr(at, len));
    if (at + len < all.size()) {
        ImGui::SameLine(0.0f, 0.0f);
        UiTextColored(dim, all.substr(at + len));
    }
}

void ImGuiHelpPanel::DrawTopicPage(int32_t topicIndex) {
    currentTopic = topicIndex;
    // Starting from 0 for each page gives every link word the same identity from frame to frame,
    // which a click needs between press and release.
    linkCounter = 0;
    const HelpTopic& topic = document.topics[static_cast<size_t>(topicIndex)];
    for (size_t i = 0; i < topic.blocks.size(); ++i) {
        const HelpBlock& block = topic.blocks[i];
        DrawBlock(block, static_cast<int32_t>(i));
        if (!pendingAnchor.empty() && pendingAnchor == block.anchor) {
            // The position just below the block, not the last line's (as SetScrollHereY takes).
            anchorScrollTarget = ImGui::GetCursorPosY();
            // Takes a position relative to the window, hence the subtraction, and puts it about a
            // tenth of the way down the page. The anchor is then cleared, as otherwise each frame
            // would pull the page back and the user could not scroll.
            ImGui::SetScrollFromPosY(ImGui::GetCursorScreenPos().y - ImGui::GetWindowPos().y, 0.1f);
            pendingAnchor.clear();
        }
    }
}

void ImGuiHelpPanel::DrawBlock(const HelpBlock& block, int32_t blockIndex) {
    switch (block.kind) {
        case HelpBlockKind::Heading:
            ImGui::Spacing();
            SeparatorText(block.plainText);
            break;
        case HelpBlockKind::Paragraph:
            DrawSpans(block.spans);
            ImGui::Spacing();
            break;
        case HelpBlockKind::BulletItem:
        case HelpBlockKind::NumberedItem: {
            const float indent = static_cast<float>(block.listDepth) * ImGui::GetFontSize();
            // ImGui takes an indent of 0 as its default spacing, so items at the outermost level
            // must skip the call, here and at the matching Unindent.
            if (indent > 0.0f) ImGui::Indent(indent);
            // The marker goes through DrawSpans as a leading span, so the text follows it on the
            // same line. List number 3 becomes "3.".
            const HelpSpan lead{HelpSpanKind::Text,
                                block.kind == HelpBlockKind::BulletItem ? std::string(kHelpBullet)
                                                                        : std::to_string(block.listNumber) + ".",
                                {}};
            DrawSpans(block.spans, &lead);
            if (indent > 0.0f) ImGui::Unindent(indent);
            break;
        }
        case HelpBlockKind::Table: {
            // The widest row sets the column count, with 1 as the minimum because a table needs a
            // column. Cells past the 64th are not drawn.
            size_t columns = 1;
            for (const HelpTableRow& row : block.rows) columns = std::max(columns, row.cells.size());
            char id[40];
            std::snprintf(id, sizeof id, "##ht%d_%d", currentTopic, blockIndex);
            if (ImGui::BeginTable(
                    id, static_cast<int>(std::min<size_t>(columns, 64)),
                    ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders)) {
                for (const HelpTableRow& row : block.rows) {
                    ImGui::TableNextRow();
                    for (size_t c = 0; c < columns && c < 64; ++c) {
                        ImGui::TableNextColumn();
                        // A short row still steps through its remaining columns and leaves them
                        // empty.
                        if (c >= row.cells.size()) continue;
                        ImFont* bold = row.isHeader ? FontBold() : nullptr;
                        if (bold != nullptr) ImGui::PushFont(bold);
                        DrawSpans(row.cells[c]);
                        if (bold != nullptr) ImGui::PopFont();
                    }
                }
                ImGui::EndTable();
            }
            ImGui::Spacing();
            break;
        }
        case HelpBlockKind::Rule:
            UiSeparator();
            break;
    }
}

void ImGuiHelpPanel::DrawSpans(const std::vector<HelpSpan>& spans, const HelpSpan* lead) {
    // Measured before the first word, since the space reported later depends on where the cursor
    // has moved to.
    const float rightEdge = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    // Shared by the marker and all spans, so a change of font or a link inside a sentence does not
    // start a new line.
    bool first = true;
    const auto drawSpan = [&](const HelpSpan& span) {
        ImFont* font = span.kind == HelpSpanKind::Bold   ? HelpFontOrCurrent(FontBold())
                       : span.kind == HelpSpanKind::Code ? HelpFontOrCurrent(FontMono())
                                                         : ImGui::GetFont();
        ImGui::PushFont(font);
        const std::string_view text(span.text);
        size_t at = 0;
        while (at < text.size()) {
            if (text[at] == ' ') {
                ++at;
                continue;
            }
            size_t end = text.find(' ', at);
            if (end == std::string_view::npos) end = text.size();
            const std::string word(text.substr(at, end - at));
            at = end;
            if (!first) {
                const float space = ImGui::CalcTextSize(" ").x;
                const float width = ImGui::CalcTextSize(word.c_str()).x;
                // A word joins the line if it fits after the previous item, otherwise it falls to
                // the next line by itself. With the edge at 600, the last item ending at 540 and a
                // space of 4, a word 50 wide ends at 594 and stays, while one 60 wide would reach
                // 604 and wraps. Both widths are measured in the span's own font, which is already
                // pushed.
                if (ImGui::GetItemRectMax().x + space + width <= rightEdge) ImGui::SameLine(0.0f, space);
            }
            first = false;
            if (span.kind == HelpSpanKind::Link) {
                char label[512];
                // Each word of a link is a separate clickable item, so the counter is needed to
                // tell equal words apart.
                std::snprintf(label, sizeof label, "%s##hl%d_%d", word.c_str(), currentTopic, linkCounter++);
                if (TextLink(label)) {
                    const auto found = document.anchors.find(span.target);
                    if (found != document.anchors.end()) {
                        tabToSelect = found->second.first;
                        pendingAnchor = span.target;
                    }
                }
            } else {
                UiText(word);
            }
        }
        ImGui::PopFont();
    };
    if (lead != nullptr) drawSpan(*lead);
    for (const HelpSpan& span : spans) drawSpan(span);
    // Without a single word nothing has been drawn; the empty line keeps the block's height.
    if (first) ImGui::NewLine();
}

void ImGuiHelpPanel::PageKeys() {
    // While a text field is being edited, the arrows, Home and End belong to it.
    if (!ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows) || ImGui::GetIO().WantTextInput) return;
    // A tenth of the page stays in view as overlap: a page 500 high moves by 450.
    const float page = 0.9f * ImGui::GetWindowHeight();
    const float line = ImGui::GetTextLineHeightWithSpacing();
    float delta = 0.0f;
    if (HelpKeyPressed(ImGuiKey_PageDown, true)) delta += page;
    if (HelpKeyPressed(ImGuiKey_PageUp, true)) delta -= page;
    if (HelpKeyPressed(ImGuiKey_DownArrow, true)) delta += line;
    if (HelpKeyPressed(ImGuiKey_UpArrow, true)) delta -= line;
    if (delta != 0.0f) ImGui::SetScrollY(ImGui::GetScrollY() + delta);
    if (HelpKeyPressed(ImGuiKey_Home, false)) ImGui::SetScrollY(0.0f);
    if (HelpKeyPressed(ImGuiKey_End, false)) ImGui::SetScrollY(ImGui::GetScrollMaxY());
}

}  // namespace qrtn
