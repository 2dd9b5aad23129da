// The XML reader under the exchange-file readers: the tree it gives, the documents it refuses
// and why, and its verdict against xmllint's.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "interchange/RekordboxXml.h"
#include "interchange/TraktorNml.h"
#include "interchange/XmlReader.h"
#include "support/AllocationWatch.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

const std::regex kEndsInPosition(R"(.* at line [0-9]+, column [0-9]+$)");

std::vector<std::string> ChildNames(XmlElement e) {
    std::vector<std::string> names;
    for (XmlElement c : e.Children()) names.emplace_back(c.Name());
    return names;
}

TEST(XmlReader, GivesElementsAttributesAndChildrenInOrder) {
    const std::string doc =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!-- a comment -->\n"
        "<ROOT a=\"1\" empty=\"\" esc=\"&lt;&gt;&amp;&apos;&quot; &#233;&#x1F600;\" nl=\"x&#10;y\">\n"
        "  text <A/><!-- c --><?pi x?><B n='2'><C/></B><![CDATA[ <D/> ]]><a/>\n"
        "  <x:E xmlns:x=\"urn:x\" x:p=\"1\" p=\"2\"/>\n"
        "</ROOT>";
    XmlDocument d;
    std::string error;
    ASSERT_EQ(d.Parse(doc, error), XmlParseStatus::Ok) << error;
    const XmlElement root = d.Root();
    ASSERT_TRUE(root);
    EXPECT_TRUE(root.Is("ROOT"));
    EXPECT_FALSE(root.Is("root"));
    EXPECT_EQ(root.Attribute("a"), "1");
    ASSERT_TRUE(root.Attribute("empty").has_value()) << "an empty attribute is present";
    EXPECT_EQ(root.Attribute("empty"), "");
    EXPECT_FALSE(root.Attribute("missing").has_value());
    EXPECT_FALSE(root.Attribute("A").has_value()) << "attribute names are matched exactly";
    EXPECT_EQ(root.Attribute("esc"), "<>&'\" \xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(root.Attribute("nl"), "x\ny");
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"A", "B", "a", "E"}));
    std::vector<XmlElement> children(root.Children().begin(), root.Children().end());
    ASSERT_EQ(children.size(), 4u);
    EXPECT_EQ(children[1].Attribute("n"), "2");
    EXPECT_EQ(ChildNames(children[1]), (std::vector<std::string>{"C"}));
    EXPECT_TRUE(ChildNames(children[0]).empty());
    // A prefixed element or attribute is not the unprefixed name.
    EXPECT_EQ(children[3].Name(), "E");
    EXPECT_FALSE(children[3].Is("E"));
    EXPECT_EQ(children[3].Attribute("p"), "2");
}

TEST(XmlReader, ADocumentWithoutAnElementIsToldApart) {
    for (const std::string& doc : {std::string(), std::string("<?xml version=\"1.0\"?>"),
                                  std::string("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- only -->\n  "),
                                  std::string("not XML at all")}) {
        XmlDocument d;
        std::string error;
        EXPECT_EQ(d.Parse(doc, error), XmlParseStatus::NoRootElement) << doc;
        EXPECT_FALSE(d.Root());
        EXPECT_TRUE(std::regex_match(error, kEndsInPosition)) << error;
    }
}

TEST(XmlReader, MalformedDocumentsNameTheLineAndColumn) {
    struct Case {
        const char* what;
        std::string doc;
        const char* expectedEnd;
    };
    const std::vector<Case> cases = {
        {"repeated attribute", "<a>\n  <b x=\"1\" x=\"2\"/>\n</a>", "line 2, column"},
        {"mismatched end tag", "<a>\n<b>\n</c>\n</a>", "line 3, column"},
        {"truncated", "<?xml version=\"1.0\"?>\n<DJ_PLAYLISTS>\n<COLLECTION><TRACK Name=\"a", "line 3, column"},
        {"undeclared entity", "<a x=\"&nbsp;\"/>", "line 1, column"},
        {"second root", "<a/><b/>", "line 1, column"},
        {"invalid UTF-8 in an attribute", "<a>\n<b Name=\"\xC3\x28\xFF\"/></a>", "line 2, column"},
        {"a NUL byte", std::string("<a>\0</a>", 8), "line 1, column"},
    };
    for (const Case& c : cases) {
        XmlDocument d;
        std::string error;
        EXPECT_EQ(d.Parse(c.doc, error), XmlParseStatus::Malformed) << c.what;
        EXPECT_FALSE(d.Root()) << c.what;
        EXPECT_TRUE(std::regex_match(error, kEndsInPosition)) << c.what << ": " << error;
        EXPECT_NE(error.find(c.expectedEnd), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.what << ": one line";
    }
}

std::string Nested(int depth) {
    std::string doc;
    for (int i = 0; i < depth; ++i) doc += "<e>";
    for (int i = 0; i < depth; ++i) doc += "</e>";
    return doc;
}

std::string Utf16Le(const std::string& ascii, bool bom) {
    std::string out = bom ? "\xFF\xFE" : "";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Both collection readers fail on the document with the reader's own prefix before the XML
// reader's message, and leave the caller's records as they were.
void ExpectReadersRefuse(const std::string& doc, const std::string& message, const char* what) {
    for (const bool nml : {false, true}) {
        std::vector<ImportedTrack> tracks(1);
        tracks[0].filePath = "/mine.mp3";
        std::vector<ImportedPlaylist> playlists(1);
        std::string error;
        const bool ok = nml ? TraktorIO::ReadNml(doc, VolumeLabels(), tracks, playlists, error)
                            : RekordboxIO::ReadXml(doc, VolumeLabels(), tracks, playlists, error);
        EXPECT_FALSE(ok) << what;
        EXPECT_EQ(error, (nml ? "NML parse error: " : "XML parse error: ") + message) << what;
        EXPECT_EQ(tracks.size(), 1u) << what;
        EXPECT_EQ(tracks[0].filePath, "/mine.mp3") << what;
        EXPECT_EQ(playlists.size(), 1u) << what;
    }
}

// Hostile documents are refused quickly and with bounded memory, whatever they ask for.
TEST(XmlReader, HostileDocumentsAreRefused) {
    const std::string laughs =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n"
        " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
        " <!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
        " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
        " <!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">\n"
        " <!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">\n"
        " <!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">\n"
        " <!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">\n"
        " <!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">\n"
        " <!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">\n"
        "]>\n<lolz a=\"&lol9;\">&lol9;</lolz>";
    const std::string bigAttribute = "<a v=\"" + std::string(100u << 20, 'x') + "\"/>";
    struct Case {
        const char* what;
        std::string doc;
        XmlParseStatus status;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"billion laughs", laughs, XmlParseStatus::Refused, "declare entities"},
        {"external entity to a file",
         "<!DOCTYPE a [<!ELEMENT a ANY><!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>",
         XmlParseStatus::Refused, "declare entities"},
        {"external entity to a URL", "<!DOCTYPE a [<!ENTITY x SYSTEM \"http://127.0.0.1:9/x\">]><a b=\"&x;\"/>",
         XmlParseStatus::Refused, "declare entities"},
        {"parameter entity", "<!DOCTYPE a [<!-- ]> --><!ENTITY % p SYSTEM \"/etc/passwd\"> %p;]><a/>",
         XmlParseStatus::Refused, "declare entities"},
        {"external DTD", "<?xml version=\"1.0\"?>\n<!DOCTYPE a SYSTEM \"/etc/passwd\">\n<a/>",
         XmlParseStatus::Refused, "external DTD"},
        {"public DTD", "<!DOCTYPE a PUBLIC \"-//x//y\" \"http://127.0.0.1:9/a.dtd\"><a/>", XmlParseStatus::Refused,
         "external DTD"},
        {"entity behind a quoted '>'", "<!DOCTYPE a [<!ATTLIST a b CDATA \"]>\"><!ENTITY x \"y\">]><a/>",
         XmlParseStatus::Refused, "declare entities"},
        {"entity hidden in UTF-7",
         "<?xml version=\"1.0\" encoding=\"UTF-7\"?>+ADw-!DOCTYPE a +AFs-+ADw-!ENTITY x +ACI-y+ACI-+AD4-+AF0-+AD4-<a/>",
         XmlParseStatus::Refused, "UTF-7"},
        {"UTF-16 with a byte-order mark", Utf16Le("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>", true),
         XmlParseStatus::Refused, "UTF-16"},
        {"UTF-16 without a byte-order mark", Utf16Le("<a/>", false), XmlParseStatus::Refused, "UTF-16"},
        {"100,000 nested elements", Nested(100000), XmlParseStatus::Malformed, "depth"},
        {"a 100 MB attribute", bigAttribute, XmlParseStatus::Malformed, "too long"},
    };
    for (const Case& c : cases) {
        XmlDocument d;
        std::string error;
        const test::AllocationWatch watch;
        EXPECT_EQ(d.Parse(c.doc, error), c.status) << c.what << ": " << error;
        if (test::AllocationWatch::Available()) {
            // libxml2 copies the input once; nothing grows with what the document asks for.
            EXPECT_LT(watch.Largest(), std::max(std::size_t{40} << 20, 2 * c.doc.size()))
                << c.what << ": largest single allocation";
        }
        EXPECT_FALSE(d.Root()) << c.what;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
        EXPECT_TRUE(std::regex_match(error, kEndsInPosition)) << c.what << ": " << error;
        ExpectReadersRefuse(c.doc, error, c.what);
    }
}

TEST(XmlReader, AHarmlessInternalSubsetIsRead) {
    XmlDocument d;
    std::string error;
    const std::string doc =
        "<!DOCTYPE a [\n<!-- <!ENTITY in a comment> -->\n<!ELEMENT a ANY>\n<!ATTLIST a b CDATA \"]> &#60;!ENTITY\">\n]>\n"
        "<a c=\"1\"/>";
    ASSERT_EQ(d.Parse(doc, error), XmlParseStatus::Ok) << error;
    EXPECT_EQ(d.Root().Attribute("c"), "1");
}

TEST(XmlReader, DeclaredLatin1IsReadAsUtf8) {
    XmlDocument d;
    std::string error;
    ASSERT_EQ(d.Parse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a n=\"Caf\xE9\"/>", error), XmlParseStatus::Ok)
        << error;
    EXPECT_EQ(d.Root().Attribute("n"), "Caf\xC3\xA9");
}

// Every thread parses on its own: errors and trees never cross between parses.
TEST(XmlReaderStress, ThreadsParseSideBySide) {
    std::vector<std::thread> threads;
    std::vector<int> failures(6, 0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 200; ++i) {
                XmlDocument d;
                std::string error;
                const std::string line(static_cast<std::size_t>(t + 1), '\n');
                if (i % 2 == 0) {
                    const std::string value = std::to_string(t * 1000 + i);
                    if (d.Parse("<a v=\"" + value + "\"><b/></a>", error) != XmlParseStatus::Ok ||
                        d.Root().Attribute("v") != value) {
                        ++failures[t];
                    }
                } else if (d.Parse("<a>" + line + "</b>", error) != XmlParseStatus::Malformed ||
                           error.find("line " + std::to_string(t + 2) + ",") == std::string::npos) {
                    ++failures[t];
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < 6; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// The files the readers' tests and fuzz targets use: our verdict is xmllint's, except for the
// documents refused on purpose.
TEST(XmlReader, VerdictMatchesXmllint) {
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint (libxml2-utils) is missing";
    namespace fs = std::filesystem;
    const fs::path data = fs::path(test::SourceDir()) / "tests" / "data";
    std::vector<fs::path> files;
    for (const char* folder : {"interchange", "fuzz/XmlReaderFuzz", "fuzz/RekordboxXmlFuzz", "fuzz/TraktorNmlFuzz"}) {
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(data / folder, ec)) {
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && (folder[0] == 'f' || ext == ".xml" || ext == ".nml")) {
                files.push_back(entry.path());
            }
        }
    }
    ASSERT_GE(files.size(), 10u) << "the fixtures and corpora were not found under " << data;
    int compared = 0;
    for (const fs::path& file : files) {
        const std::string bytes = test::ReadFileBytes(file.string());
        XmlDocument d;
        std::string error;
        const XmlParseStatus status = d.Parse(bytes, error);
        if (status == XmlParseStatus::Refused) continue;
        const std::string command = "xmllint --noout --nonet '" + file.string() + "' >/dev/null 2>&1";
        const int rc = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(rc)) << command;
        EXPECT_EQ(status == XmlParseStatus::Ok, WEXITSTATUS(rc) == 0)
            << file << ": ours says " << (status == XmlParseStatus::Ok ? "well-formed" : error);
        ++compared;
    }
    EXPECT_GE(compared, 10);
}

}  // namespace
}  // namespace qrtn
