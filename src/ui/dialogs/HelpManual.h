#pragma once
// The built-in user manual: the two compiled-in texts (English, German), their parse into
// chapters of styled blocks with an anchor index, and the search over a parsed document. No
// interface code here, so the parser is tested on its own; the help panel draws the result.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qrtn {

enum class HelpBlockKind : int { Heading = 0, Paragraph = 1, BulletItem = 2, NumberedItem = 3, Table = 4, Rule = 5 };
enum class HelpSpanKind : int { Text = 0, Bold = 1, Code = 2, Link = 3 };

struct HelpSpan {
    HelpSpanKind kind = HelpSpanKind::Text;
    std::string text;
    std::string target;  // a link's anchor id, without "#"
};

struct HelpTableRow {
    std::vector<std::vector<HelpSpan>> cells;
    bool isHeader = false;
};

struct HelpBlock {
    HelpBlockKind kind = HelpBlockKind::Paragraph;
    int32_t listDepth = 0;
    int32_t listNumber = 0;
    std::vector<HelpSpan> spans;
    std::vector<HelpTableRow> rows;
    std::string anchor;
    std::string plainText;
    // plainText folded for search once at parse, so typing does not fold every block again.
    std::u16string foldedText;
};

struct HelpTopic {
    std::string title;
    std::string anchor;
    std::vector<HelpBlock> blocks;
};

struct HelpDocument {
    std::vector<HelpTopic> topics;
    // anchor id -> (topic index, block index)
    std::unordered_map<std::string, std::pair<int32_t, int32_t>> anchors;
};

struct HelpSearchResult {
    int32_t topicIndex = -1;
    int32_t blockIndex = -1;
    std::string anchor;
    std::string snippet;
};

namespace HelpManual {

// The German manual for a code beginning with "de", the English one for every other code.
std::string_view SelectText(std::string_view languageCode);

// Never fails: text matching no rule becomes paragraphs.
HelpDocument Parse(std::string_view text);

bool ExtractAnchorId(std::string_view line, std::string& id);
std::vector<HelpSpan> ParseInline(std::string_view text);
std::vector<std::string> SplitTableRow(std::string_view line);
bool ParseBulletItem(std::string_view line, int& indent, std::string& text);
bool ParseNumberedItem(std::string_view line, int& indent, int& number, std::string& text);
int CountLeadingWhitespace(std::string_view line);

// At most limit results in document order, one per matching block.
std::vector<HelpSearchResult> Search(const HelpDocument& document, std::string_view query, int limit);
std::string MakeSnippet(const std::string& blockText, const std::string& query);

// Without spaces, tabs and CRs at either end.
std::string_view Trim(std::string_view text);

}  // namespace HelpManual

// The compiled-in manuals (a generated source).
extern const char* const kHelpManualEnglish;
extern const char* const kHelpManualGerman;

}  // namespace qrtn
