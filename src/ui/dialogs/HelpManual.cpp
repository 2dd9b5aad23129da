/*
 * Turns marked-up text into chapters of styled blocks and finds words in them again. Parse hands
 * the text to a fresh HmParser, which reads it line by line: a line becomes a block at once or
 * joins an open paragraph, list item or table, and the line that ends such an open piece flushes
 * it through Emit into the current chapter. Emit also ties a waiting anchor to the block and folds
 * its text, which Search later scans. The helpers that split lines, cells and inline marks keep no
 * state.
 */
#include "ui/dialogs/HelpManual.h"

#include <algorithm>
#include <climits>

#include "core/Text.h"

namespace qrtn {

namespace {

bool HmIsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool HmIsDigit(char c) { return c >= '0' && c <= '9'; }
bool HmStartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
// UTF-8 continuation bytes have the top bits 10, so a cut just before one would split a character.
bool HmIsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

constexpr const char* kHmEllipsis = "\xE2\x80\xA6";

std::string HmJoinSpanTexts(const std::vector<HelpSpan>& spans) {
    std::string out;
    for (const HelpSpan& span : spans) out += span.text;
    return out;
}

// Digits followed by ". " at the start: the title of a numbered chapter.
bool HmIsChapterTitle(std::string_view title) {
    // "12. Keys" stops at i = 2 and finds ". " there; "12." fails because nothing follows the dot.
    size_t i = 0;
    while (i < title.size() && HmIsDigit(title[i])) ++i;
    return i > 0 && i + 1 < title.size() && title[i] == '.' && title[i + 1] == ' ';
}

// Needs a dash in every cell and nothing but spaces, dashes and colons, as in "| :-- | --- |". One
// empty cell makes the row ordinary data.
bool HmIsSeparatorRow(const std::vector<std::string>& cells) {
    if (cells.empty()) return false;
    for (const std::string& cell : cells) {
        if (cell.empty() || cell.find_first_not_of(" -:") != std::string::npos) return false;
        if (cell.find('-') == std::string::npos) return false;
    }
    return true;
}

enum class HmOpenKind { None, Paragraph, BulletItem, NumberedItem };

// Good for one Run, which moves the document out. Line flushes the table before it opens text and
// the text before it collects a table row, so at most one of the two is pending at a time.
class HmParser {
public:
    HelpDocument Run(std::string_view text) {
        size_t start = 0;
        while (true) {
            const size_t end = text.find('\n', start);
            std::string_view line =
                text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
            // List items and paragraphs take their text from the untrimmed line, so the CR of a
            // CRLF ending would otherwise end up inside it.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            Line(line);
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
        // The end of the text closes an open piece just as a blank line does.
        FlushTable();
        FlushParagraph();
        return std::move(doc_);
    }

private:
    void Line(std::string_view line) {
        const std::string_view trimmed = HelpManual::Trim(line);
        if (trimmed.empty()) {
            FlushTable();
            FlushParagraph();
            return;
        }
        std::string id;
        // The flushes come before the new id is stored; otherwise the paragraph or table above
        // would take the anchor meant for the block below. A second anchor line before any block
        // replaces the first.
        if (HelpManual::ExtractAnchorId(trimmed, id)) {
            FlushTable();
            FlushParagraph();
            pendingAnchor_ = std::move(id);
            return;
        }
        if (trimmed.front() == '|') {
            FlushParagraph();
            tableLines_.emplace_back(trimmed);
            return;
        }
        FlushTable();
        if (HmStartsWith(trimmed, "## ")) {
            FlushParagraph();
            const std::string_view title = trimmed.substr(3);
            // Only a numbered heading opens a chapter. An unnumbered one is dropped with its
            // anchor, and the blocks after it go on into the current chapter, or are dropped too
            // if there is none yet.
            if (HmIsChapterTitle(title)) {
                HelpTopic topic;
                topic.title = std::string(title);
                // Copied, not moved: EmitHeading below still needs the pending anchor for the
                // heading block, so that the id leads to block 0 of the new chapter.
                topic.anchor = pendingAnchor_;
                doc_.topics.push_back(std::move(topic));
                // Set before EmitHeading, or the heading would land in the previous chapter.
                currentTopic_ = static_cast<int32_t>(doc_.topics.size()) - 1;
                EmitHeading(title);
            } else {
                pendingAnchor_.clear();
            }
            return;
        }
        if (HmStartsWith(trimmed, "### ")) {
            FlushParagraph();
            EmitHeading(trimmed.substr(4));
            return;
        }
        if (HmStartsWith(trimmed, "# ")) {
            FlushParagraph();
            pendingAnchor_.clear();
            return;
        }
        // At least three dashes and nothing else. "- - -" contains spaces and therefore becomes a
        // bullet item instead.
        if (trimmed.size() >= 3 && trimmed.find_first_not_of('-') == std::string_view::npos) {
            FlushParagraph();
            HelpBlock rule;
            rule.kind = HelpBlockKind::Rule;
            Emit(std::move(rule));
            return;
        }
        int indent = 0;
        int number = 0;
        std::string itemText;
        // Gets the raw line because the trimmed one has lost its indent. Two leading characters
        // make one level: an indent of 4 gives depth 2, an indent of 3 gives depth 1.
        if (HelpManual::ParseBulletItem(line, indent, itemText)) {
            FlushParagraph();
            Open(HmOpenKind::BulletItem, std::move(itemText), indent / 2, 0);
            return;
        }
        if (HelpManual::ParseNumberedItem(line, indent, number, itemText)) {
            FlushParagraph();
            Open(HmOpenKind::NumberedItem, std::move(itemText), indent / 2, number);
            return;
        }
        const int n = HelpManual::CountLeadingWhitespace(line);
        const std::string_view rest = line.substr(static_cast<size_t>(n));
        // An indented line continues whatever is open, while an unindented one continues a
        // paragraph but not a list item. After "- one", the line "two" starts a new paragraph and
        // "  two" extends the item.
        if ((openKind_ != HmOpenKind::None && n > 0) || openKind_ == HmOpenKind::Paragraph) {
            openText_ += ' ';
            openText_ += rest;
        } else {
            FlushParagraph();
            Open(HmOpenKind::Paragraph, std::string(rest), 0, 0);
        }
    }

    // Overwrites the open piece without emitting it, so callers run FlushParagraph first.
    void Open(HmOpenKind kind, std::string text, int depth, int number) {
        openKind_ = kind;
        openText_ = std::move(text);
        openDepth_ = depth;
        openNumber_ = number;
    }

    void EmitHeading(std::string_view text) {
        HelpBlock block;
        block.kind = HelpBlockKind::Heading;
        block.spans = HelpManual::ParseInline(text);
        block.plainText = HmJoinSpanTexts(block.spans);
        Emit(std::move(block));
    }

    // Inline marks are parsed here, on the joined text, so bold text or a link may run across a
    // line break in the source.
    void FlushParagraph() {
        if (openKind_ == HmOpenKind::None) return;
        HelpBlock block;
        block.kind = openKind_ == HmOpenKind::BulletItem     ? HelpBlockKind::BulletItem
                     : openKind_ == HmOpenKind::NumberedItem ? HelpBlockKind::NumberedItem
                                                             : HelpBlockKind::Paragraph;
        block.listDepth = openDepth_;
        block.listNumber = openNumber_;
        block.spans = HelpManual::ParseInline(openText_);
        block.plainText = HmJoinSpanTexts(block.spans);
        openKind_ = HmOpenKind::None;
        openText_.clear();
        openDepth_ = 0;
        openNumber_ = 0;
        Emit(std::move(block));
    }

    void FlushTable() {
        if (tableLines_.empty()) return;
        HelpBlock block;
        block.kind = HelpBlockKind::Table;
        for (const std::string& line : tableLines_) {
            std::vector<std::string> cells = HelpManual::SplitTableRow(line);
            // A separator row is not stored; it marks the row before it as the header. With no row
            // before it, it has no effect.
            if (HmIsSeparatorRow(cells)) {
                if (!block.rows.empty()) block.rows.back().isHeader = true;
                continue;
            }
            HelpTableRow row;
            for (const std::string& cell : cells) {
                row.cells.push_back(HelpManual::ParseInline(cell));
                // Cell texts are joined with a space so that the last word of one cell and the
                // first of the next do not merge in search.
                block.plainText += HmJoinSpanTexts(row.cells.back());
                block.plainText += ' ';
            }
            block.rows.push_back(std::move(row));
        }
        tableLines_.clear();
        // A table made of separators alone emits nothing, and a pending anchor then waits for the
        // next block.
        if (!block.rows.empty()) Emit(std::move(block));
    }

    // The single way into a chapter. Before the first chapter the block is dropped, yet its anchor
    // is still used up, so it cannot drift to a later block.
    void Emit(HelpBlock block) {
        if (!pendingAnchor_.empty()) block.anchor = pendingAnchor_;
        if (currentTopic_ >= 0) {
            HelpTopic& topic = doc_.topics[static_cast<size_t>(currentTopic_)];
            // The index is the block count before the push, which is the place the block is about
            // to take. When an id occurs twice, the later block wins.
            if (!block.anchor.empty())
                doc_.anchors[block.anchor] = {currentTopic_, static_cast<int32_t>(topic.blocks.size())};
            if (!block.plainText.empty()) block.foldedText = FoldForSearch(block.plainText);
            topic.blocks.push_back(std::move(block));
        }
        pendingAnchor_.clear();
    }

    HelpDocument doc_;
    // -1 until the first numbered heading; afterwards the index of the last topic.
    int32_t currentTopic_ = -1;
    std::string pendingAnchor_;
    // None means no text is pending; the three fields below have meaning only for another value.
    HmOpenKind openKind_ = HmOpenKind::None;
    std::string openText_;
    int openDepth_ = 0;
    int openNumber_ = 0;
    std::vector<std::string> tableLines_;
};

}  // namespace

namespace HelpManual {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && HmIsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && HmIsBlank(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view SelectText(std::string_view languageCode) {
    // The comparison is case-sensitive: "de-AT" selects German, "DE" English.
    return HmStartsWith(languageCode, "de") ? kHelpManualGerman : kHelpManualEnglish;
}

HelpDocument Parse(std::string_view text) { return HmParser().Run(text); }

// The id starts at offset 7, right after the opening quote, and ends before the next quote; the
// rest of the line is ignored. An empty id is refused, and id stays untouched on failure.
bool ExtractAnchorId(std::string_view line, std::string& id) {
    if (line.size() < 8 || !HmStartsWith(line, "<a id=\"")) return false;
    const size_t close = line.find('"', 7);
    if (close == std::string_view::npos || close == 7) return false;
    id = std::string(line.substr(7, close - 7));
    return true;
}

// One pass from left to right without nesting: the inside of a link, bold or code span is copied
// as it stands. Ordinary characters gather in run, which is flushed before each styled span to
// keep the order.
std::vector<HelpSpan> ParseInline(std::string_view text) {
    std::vector<HelpSpan> spans;
    std::string run;
    const auto flushRun = [&] {
        if (!run.empty()) spans.push_back({HelpSpanKind::Text, std::move(run), {}});
        // A moved-from string has an unspecified value, so it is cleared before it is used again.
        run.clear();
    };
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '[') {
            const size_t close = text.find(']', i + 1);
            // Only targets beginning with "#" count as links. In "[Keys](#keys)" close is 5 and
            // paren 12, giving the text "Keys", the target "keys" and i = 13.
            if (close != std::string_view::npos && close + 2 < text.size() && text[close + 1] == '(' &&
                text[close + 2] == '#') {
                const size_t paren = text.find(')', close + 3);
                if (paren != std::string_view::npos) {
                    flushRun();
                    spans.push_back({HelpSpanKind::Link, std::string(text.substr(i + 1, close - i - 1)),
                                     std::string(text.substr(close + 3, paren - close - 3))});
                    i = paren + 1;
                    continue;
                }
            }
        } else if (c == '*' && i + 1 < text.size() && text[i + 1] == '*') {
            const size_t close = text.find("**", i + 2);
            if (close != std::string_view::npos) {
                flushRun();
                spans.push_back({HelpSpanKind::Bold, std::string(text.substr(i + 2, close - i - 2)), {}});
                i = close + 2;
                continue;
            }
        } else if (c == '`') {
            const size_t close = text.find('`', i + 1);
            if (close != std::string_view::npos) {
                flushRun();
                spans.push_back({HelpSpanKind::Code, std::string(text.substr(i + 1, close - i - 1)), {}});
                i = close + 1;
                continue;
            }
        }
        // A mark without its closing partner arrives here too and stays as plain text, one
        // character at a time.
        run += c;
        ++i;
    }
    flushRun();
    return spans;
}

// Each pipe ends a cell, including one inside backticks, as there is no escape.
std::vector<std::string> SplitTableRow(std::string_view line) {
    std::vector<std::string> cells;
    std::string_view rest = Trim(line);
    if (!rest.empty() && rest.front() == '|') rest.remove_prefix(1);
    size_t start = 0;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '|') continue;
        cells.emplace_back(Trim(rest.substr(start, i - start)));
        start = i + 1;
    }
    const std::string_view last = Trim(rest.substr(start));
    // Text after the last pipe counts only if it is not blank, so "| a | b |" and "| a | b" both
    // give two cells. A blank cell before a pipe is kept.
    if (!last.empty()) cells.emplace_back(last);
    return cells;
}

// A tab counts as one character, the same as a space.
int CountLeadingWhitespace(std::string_view line) {
    int n = 0;
    while (static_cast<size_t>(n) < line.size() &&
           (line[static_cast<size_t>(n)] == ' ' || line[static_cast<size_t>(n)] == '\t'))
        ++n;
    return n;
}

// The outputs are written only on success. The dash needs a space after it, so "-5" is no bullet.
bool ParseBulletItem(std::string_view line, int& indent, std::string& text) {
    const int n = CountLeadingWhitespace(line);
    const std::string_view rest = line.substr(static_cast<size_t>(n));
    if (rest.size() < 2 || rest[0] != '-' || rest[1] != ' ') return false;
    indent = n;
    text = std::string(rest.substr(2));
    return true;
}

bool ParseNumberedItem(std::string_view line, int& indent, int& number, std::string& text) {
    const int n = CountLeadingWhitespace(line);
    const std::string_view rest = line.substr(static_cast<size_t>(n));
    size_t i = 0;
    // Wider than int, so that a value held at INT_MAX can take one more digit before it is clamped
    // again.
    long long value = 0;
    while (i < rest.size() && HmIsDigit(rest[i])) {
        value = value * 10 + (rest[i] - '0');
        if (value > INT_MAX) value = INT_MAX;  // absurd numbers are held at the largest
        ++i;
    }
    if (i == 0 || i + 1 >= rest.size() || rest[i] != '.' || rest[i + 1] != ' ') return false;
    indent = n;
    number = static_cast<int>(value);
    text = std::string(rest.substr(i + 2));
    return true;
}

std::vector<HelpSearchResult> Search(const HelpDocument& document, std::string_view query, int limit) {
    std::vector<HelpSearchResult> results;
    const std::string trimmed(Trim(query));
    if (trimmed.empty() || limit <= 0) return results;
    const std::u16string folded = FoldForSearch(trimmed);
    for (size_t t = 0; t < document.topics.size(); ++t) {
        const HelpTopic& topic = document.topics[t];
        // Follows the nearest anchor at or above the block within its topic, starting from the
        // topic's own, so a match in a block without an anchor still gets one if there is any.
        const std::string* anchor = &topic.anchor;
        for (size_t b = 0; b < topic.blocks.size(); ++b) {
            const HelpBlock& block = topic.blocks[b];
            if (!block.anchor.empty()) anchor = &block.anchor;
            // A block that has text but no folded form, such as one not built by Emit, is compared
            // through its plain text.
            const bool match = block.foldedText.empty() && !block.plainText.empty()
                                   ? ContainsIgnoreCase(block.plainText, trimmed)
                                   : ContainsFolded(block.foldedText, folded);
            if (!match) continue;
            results.push_back(
                {static_cast<int32_t>(t), static_cast<int32_t>(b), *anchor, MakeSnippet(block.plainText, trimmed)});
            if (static_cast<int>(results.size()) >= limit) return results;
        }
    }
    return results;
}

// Widths and offsets are bytes. A match at byte 100 of a 500-byte block gives start 60 and end
// 200, with an ellipsis on both sides.
std::string MakeSnippet(const std::string& blockText, const std::string& query) {
    constexpr size_t kWidth = 140;
    if (blockText.size() <= kWidth) return blockText;
    size_t start = 0;
    if (!query.empty()) {
        const std::string lowerText = ToLowerUtf8(blockText);
        // Lowercasing can change the byte length, and an offset in the lowered text would then
        // point elsewhere in the original. In that case, or without a match, the snippet begins at
        // 0.
        if (lowerText.size() == blockText.size()) {
            const size_t p = lowerText.find(ToLowerUtf8(query));
            if (p != std::string::npos && p < lowerText.size()) start = p > 40 ? p - 40 : 0;
        }
    }
    while (start > 0 && HmIsContinuationByte(blockText[start])) --start;
    // The cut at the start has moved back and this one moves forward to a whole character, so the
    // piece can be a few bytes longer than kWidth.
    size_t end = std::min(start + kWidth, blockText.size());
    while (end < blockText.size() && HmIsContinuationByte(blockText[end])) ++end;
    std::string snippet;
    if (start > 0) snippet += kHmEllipsis;
    snippet.append(blockText, start, end - start);
    if (end < blockText.size()) snippet += kHmEllipsis;
    return snippet;
}

}  // namespace HelpManual

}  // namespace qrtn
