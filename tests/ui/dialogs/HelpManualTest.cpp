// The help manual's parser and search, without a window: one table of texts against a compact
// dump of the parsed document, the search and snippet rules, and the two compiled-in manuals.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ui/dialogs/HelpManual.h"

namespace qrtn {
namespace {

// The switch has no default, so a compiler that warns about unhandled enum values points here when
// a kind is added. The "?" is reached only by a value outside the enum.
const char* HelpKindName(HelpBlockKind kind) {
    switch (kind) {
        case HelpBlockKind::Heading:
            return "H";
        case HelpBlockKind::Paragraph:
            return "P";
        case HelpBlockKind::BulletItem:
            return "B";
        case HelpBlockKind::NumberedItem:
            return "N";
        case HelpBlockKind::Table:
            return "Tab";
        case HelpBlockKind::Rule:
            return "R";
    }
    return "?";
}

// Writes the spans one after another with no separator, so bold B followed by plain " t " gives
// b'B't' t '. The quotes make blanks at either end visible; quotes inside the text are not
// escaped.
std::string HelpDumpSpans(const std::vector<HelpSpan>& spans) {
    std::string out;
    for (const HelpSpan& s : spans) {
        // Indexed by the enum's number, so the order has to stay that of HelpSpanKind: text, bold,
        // code, link.
        static const char* kinds[] = {"t", "b", "c", "l"};
        out += kinds[static_cast<int>(s.kind)];
        out += "'" + s.text + "'";
        if (s.kind == HelpSpanKind::Link) out += "->" + s.target;
    }
    return out;
}

// One line per topic and block: "# title @anchor" then "  H@a t'x'" ...; anchors map last.
std::string HelpDump(const HelpDocument& doc) {
    std::string out;
    for (const HelpTopic& topic : doc.topics) {
        out += "# " + topic.title + (topic.anchor.empty() ? "" : " @" + topic.anchor) + "\n";
        for (const HelpBlock& b : topic.blocks) {
            out += std::string("  ") + HelpKindName(b.kind);
            // Depth and number are left out when zero, so a top-level bullet is a bare "B" and a
            // numbered item one level down reads "N d1 n12".
            if (b.listDepth) out += " d" + std::to_string(b.listDepth);
            if (b.listNumber) out += " n" + std::to_string(b.listNumber);
            if (!b.anchor.empty()) out += " @" + b.anchor;
            if (!b.spans.empty()) out += " " + HelpDumpSpans(b.spans);
            for (const HelpTableRow& row : b.rows) {
                out += row.isHeader ? " H[" : " [";
                // An empty cell leaves nothing between its bars: a, empty, c gives [t'a'||t'c'].
                for (size_t i = 0; i < row.cells.size(); ++i) out += (i ? "|" : "") + HelpDumpSpans(row.cells[i]);
                out += "]";
            }
            // Shows the plain text a table carries. A blank follows each cell, also an empty one,
            // so the cells Key, What, a, b give "=Key What a b =". The equals signs make the last
            // blank visible.
            if (b.kind == HelpBlockKind::Table) out += " =" + b.plainText + "=";
            out += "\n";
        }
    }
    // Sorted by way of a set, so the dump does not depend on the iteration order of doc.anchors.
    std::set<std::string> anchors;
    // The pair is topic index and block index, both from 0. The chapter line is itself block 0, so
    // "p=0,2" is the second block below the first chapter's heading.
    for (const auto& [id, where] : doc.anchors)
        anchors.insert(id + "=" + std::to_string(where.first) + "," + std::to_string(where.second));
    for (const std::string& a : anchors) out += "a " + a + "\n";
    return out;
}

// The rows fix the parser's rules one at a time. Two leading spaces make one list level, rounded
// down: two and three spaces give d1, four give d2, and a tab gives none. Of two anchors in a row
// the later one counts. When an id is used twice, both blocks keep it but the map points to the
// later block, hence x=0,2.
TEST(HelpManualParse, TextsGiveTheirDocuments) {
    struct Case {
        const char* name;
        std::string text;
        // The expected HelpDump output, compared character for character, so a change in the
        // dump's format touches each row.
        std::string dump;
    } cases[] = {
        {"front matter and contents before the first chapter are dropped",
         "# Guide\n**Version 1**\n\n## Contents\n- [One](#one)\n1. item\nintro text\n<a id=\"x\"></a>\n## 1. One\nbody",
         "# 1. One @x\n  H @x t'1. One'\n  P t'body'\na x=0,0\n"},
        {"unnumbered ## lines start no chapter and clear the anchor",
         "## 1. A\n<a id=\"gone\"></a>\n## Notes\nline\n## 2 words\n## 3.x\n## 4.\nmore",
         "# 1. A\n  H t'1. A'\n  P t'line'\n  P t'more'\n"},
        {"## 10. word keeps its number in the title", "## 10. Export **now**\n",
         "# 10. Export **now**\n  H t'10. Export 'b'now'\n"},
        {"an anchor right before the first chapter", "<a id=\"start\"></a>\n## 1. A\n",
         "# 1. A @start\n  H @start t'1. A'\na start=0,0\n"},
        {"two anchors in a row, and one across a blank line",
         "## 1. A\n<a id=\"first\"></a>\n<a id=\"second\"></a>\n### S\n<a id=\"p\"></a>\n\ntext",
         "# 1. A\n  H t'1. A'\n  H @second t'S'\n  P @p t'text'\na p=0,2\na second=0,1\n"},
        {"an empty or unclosed anchor id is text", "## 1. A\n<a id=\"\">\n<a id=\"open",
         "# 1. A\n  H t'1. A'\n  P t'<a id=\"\"> <a id=\"open'\n"},
        {"#### and > lines are paragraphs", "## 1. A\n#### four\n\n> quote",
         "# 1. A\n  H t'1. A'\n  P t'#### four'\n  P t'> quote'\n"},
        {"the dash cases", "## 1. A\n- \n-\n\n--\n\n---\n-----\n- - -",
         "# 1. A\n  H t'1. A'\n  B\n  P t'-'\n  P t'--'\n  R\n  R\n  B t'- -'\n"},
        {"indents of spaces and tabs", "## 1. A\n  - two\n    - four\n\t- tab\n   - three",
         "# 1. A\n  H t'1. A'\n  B d1 t'two'\n  B d2 t'four'\n  B t'tab'\n  B d1 t'three'\n"},
        {"numbered items and a number without its space", "## 1. A\n7. seven\n  12. twelve\n3.no",
         "# 1. A\n  H t'1. A'\n  N n7 t'seven'\n  N d1 n12 t'twelve'\n  P t'3.no'\n"},
        {"continuations of items and paragraphs", "## 1. A\n- item\n  wrapped  \nplain\nnext line\n- b\nc",
         "# 1. A\n  H t'1. A'\n  B t'item wrapped  '\n  P t'plain next line'\n  B t'b'\n  P t'c'\n"},
        {"a table with a header row", "## 1. A\n| Key | What |\n|:---|---:|\n| a | **b** |",
         "# 1. A\n  H t'1. A'\n  Tab H[t'Key'|t'What'] [t'a'|b'b'] =Key What a b =\n"},
        {"empty cells, a missing closing bar, a separator with an empty cell", "## 1. A\n| a || c\n|---||\nx|y",
         "# 1. A\n  H t'1. A'\n  Tab [t'a'||t'c'] [t'---'|] =a  c ---  =\n  P t'x|y'\n"},
        {"a separator under the first line, a lone separator", "## 1. A\n|---|\n\n| h |\n| - |\ntext",
         "# 1. A\n  H t'1. A'\n  Tab H[t'h'] =h =\n  P t'text'\n"},
        {"span order, literal brackets and stars",
         "## 1. A\n**B** t `c` then [go there](#sec) [web](http://x) [lone] a**b *c*",
         "# 1. A\n  H t'1. A'\n  P b'B't' t 'c'c't' then 'l'go there'->sec"
         "t' [web](http://x) [lone] a**b *c*'\n"},
        {"CR LF line ends, and blocks before any chapter are dropped with their anchors",
         "<a id=\"pre\"></a>\nearly\r\n## 1. A\r\ntext\r\n\r\n---\r\n", "# 1. A\n  H t'1. A'\n  P t'text'\n  R\n"},
        {"a later block replaces an anchor of the same id", "## 1. A\n<a id=\"x\"></a>\none\n\n<a id=\"x\"></a>\ntwo",
         "# 1. A\n  H t'1. A'\n  P @x t'one'\n  P @x t'two'\na x=0,2\n"},
    };
    // EXPECT and not ASSERT, so the remaining rows still run after a mismatch; the name tells
    // which one failed.
    for (const Case& c : cases) EXPECT_EQ(HelpDump(HelpManual::Parse(c.text)), c.dump) << c.name;
}

HelpDocument Doc(const std::string& text) { return HelpManual::Parse(text); }

TEST(HelpManualSearch, MatchesFoldCaseAndGiveOneResultPerBlock) {
    // Topic 0 has the blocks heading, intro, section heading, the Russian line and "plain",
    // numbered 0 to 4. Topic 1 has a heading and one paragraph and no anchor of its own.
    const HelpDocument doc =
        Doc("<a id=\"one\"></a>\n## 1. Start\nintro Übergänge here\n\n<a id=\"sec\"></a>\n### Section\n"
            "книга и книга twice\n\nplain\n## 2. Other\nno anchor КНИГА");
    // The blanks around the query are trimmed and case is folded beyond ASCII. The word stands
    // twice in block 3, yet that block gives one hit.
    const auto hits = HelpManual::Search(doc, "  КНИГА ", 100);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].topicIndex, 0);
    EXPECT_EQ(hits[0].blockIndex, 3);
    EXPECT_EQ(hits[0].anchor, "sec");
    EXPECT_EQ(hits[0].snippet, "книга и книга twice");
    EXPECT_EQ(hits[1].topicIndex, 1);
    // A hit does not borrow an anchor from the chapter before it: "sec" belongs to topic 0, so
    // this one stays empty.
    EXPECT_EQ(hits[1].anchor, "");

    const auto german = HelpManual::Search(doc, "ÜBERGÄNGE", 100);
    ASSERT_EQ(german.size(), 1u);
    EXPECT_EQ(german[0].anchor, "one");  // the topic's own anchor before any section

    EXPECT_TRUE(HelpManual::Search(doc, "   ", 100).empty());
    EXPECT_TRUE(HelpManual::Search(doc, "plain", 0).empty());
    // The letter occurs in several blocks, among them "1. Start" and "plain", so it is the limit
    // that brings the result down to one.
    EXPECT_EQ(HelpManual::Search(doc, "a", 1).size(), 1u);
}

TEST(HelpManualSearch, SnippetsCentreTheMatchOnWholeCharacters) {
    // 300 bytes with one match near the start, at 10, and one at 200, so that the two ends of the
    // snippet window are both tested.
    std::string text(300, 'x');
    text.replace(10, 3, "abc");
    text.replace(200, 3, "def");
    const std::string ell = "\xE2\x80\xA6";
    // The match is less than 40 bytes from the start, so the window begins at 0 and is 140 bytes
    // long, with an ellipsis only where text was cut off.
    EXPECT_EQ(HelpManual::MakeSnippet(text, "ABC"), text.substr(0, 140) + ell);
    // The window starts 40 bytes before the match: 200 - 40 = 160. From there 140 bytes reach
    // exactly to the end at 300, so no closing ellipsis follows.
    EXPECT_EQ(HelpManual::MakeSnippet(text, "def"), ell + text.substr(160));
    // Without a match the snippet falls back to the beginning of the text.
    EXPECT_EQ(HelpManual::MakeSnippet(text, "none"), text.substr(0, 140) + ell);
    // Exactly 140 bytes fit, so nothing is cut and no ellipsis is added.
    EXPECT_EQ(HelpManual::MakeSnippet(std::string(140, 'y'), "q"), std::string(140, 'y'));

    // Three-byte characters: both cut points move onto character boundaries (back from 260 to
    // 258, forward from 398 to 400).
    std::string euro;
    for (int i = 0; i < 100; ++i) euro += "\xE2\x82\xAC";
    // The hundred characters in front are 300 bytes, so the match is at 300 and 40 bytes before it
    // is 260, inside a character. 258 is 86 times 3. The second run starts at 304, and 400 is 32
    // characters further, which makes the snippet 142 bytes long.
    const std::string wide = euro + "ziel" + euro;
    EXPECT_EQ(HelpManual::MakeSnippet(wide, "ZIEL"), ell + wide.substr(258, 142) + ell);
}

TEST(HelpManualText, SelectTextGivesGermanOnlyForDe) {
    // Compares addresses and not contents: the result has to be a view of the compiled-in text
    // itself.
    EXPECT_EQ(HelpManual::SelectText("de").data(), kHelpManualGerman);
    EXPECT_EQ(HelpManual::SelectText("de_AT").data(), kHelpManualGerman);
    // The empty code and "d" are shorter than the prefix that is looked for and must still be
    // handled; a language without a manual of its own gets the English one.
    for (const char* code : {"", "d", "en", "ru", "fr"})
        EXPECT_EQ(HelpManual::SelectText(code).data(), kHelpManualEnglish) << code;
}

TEST(HelpManualText, BothManualsHaveTenLinkedChaptersWithTheSameAnchors) {
    // In the order of the chapters, which is also the order of the help window's tabs. Moving a
    // chapter in the manuals means moving its entry here.
    const char* const kTabAnchors[] = {"quickstart", "interface", "mix",     "playlist", "automation",
                                       "cc_dd",      "grid",      "library", "master",   "menu_export"};
    std::set<std::string> anchorSets[2];
    int i = 0;
    for (const char* text : {kHelpManualEnglish, kHelpManualGerman}) {
        const HelpDocument doc = HelpManual::Parse(text);
        // Stops the test on a different number of chapters, as the loop below indexes the
        // ten-entry anchor table by chapter.
        ASSERT_EQ(doc.topics.size(), 10u);
        for (size_t t = 0; t < doc.topics.size(); ++t) {
            EXPECT_EQ(doc.topics[t].anchor, kTabAnchors[t]) << doc.topics[t].title;
            // rfind with position 0 tests for a prefix: chapter index 9 has to have a title that
            // starts with "10. ".
            EXPECT_EQ(doc.topics[t].title.rfind(std::to_string(t + 1) + ". ", 0), 0u) << doc.topics[t].title;
            size_t links = 0;
            for (const HelpBlock& b : doc.topics[t].blocks) {
                // The first heading is the chapter line, whose anchor was compared above, so it is
                // told apart by its address. The headings after it need an anchor of their own so
                // that a search hit or a link can lead to them.
                if (b.kind == HelpBlockKind::Heading && &b != &doc.topics[t].blocks.front())
                    EXPECT_FALSE(b.anchor.empty()) << b.plainText;
                // Shared by running text and table cells, since a link can stand in either. A
                // target that is not among the document's anchors fails with its name.
                const auto check = [&](const std::vector<HelpSpan>& spans) {
                    for (const HelpSpan& s : spans) {
                        if (s.kind != HelpSpanKind::Link) continue;
                        ++links;
                        EXPECT_TRUE(doc.anchors.count(s.target)) << s.target;
                    }
                };
                check(b.spans);
                for (const HelpTableRow& row : b.rows)
                    for (const auto& cell : row.cells) check(cell);
            }
        }
        for (const auto& [id, where] : doc.anchors) anchorSets[i].insert(id);
        ++i;
    }
    // A link or a call that names an anchor has to work in both languages, so a translation may
    // change the titles but not the ids.
    EXPECT_EQ(anchorSets[0], anchorSets[1]);
}

}  // namespace
}  // namespace qrtn
