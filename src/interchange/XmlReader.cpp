/*
 * Parses XML bytes into a libxml2 tree and hands out elements that are mere pointers into it.
 * Parse first bounds the size, then lets PrologCheck look at the raw bytes before the root, and
 * only then runs the parser, with handlers that drop text and stop at entity or external DTD
 * declarations. The handlers report through a ParseState that Parse turns into a status and a
 * one-line error. On success the tree belongs to the XmlDocument, and elements and attribute views
 * hold until its next Parse or its end.
 */
#include "interchange/XmlReader.h"

#include <libxml/SAX2.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <array>
#include <climits>
#include <deque>
#include <mutex>

namespace qrtn {
namespace {

// ---- The check before parsing ----

struct Refusal {
    std::string text;
    // A byte position in the whole input, a byte order mark included; AtOffset turns it into a
    // line and column.
    std::size_t offset = 0;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Folds only a to z, so the result does not depend on the locale: "utf-8" matches "UTF-8".
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// [A-Za-z] ([A-Za-z0-9._] | '-')*
bool IsEncodingName(std::string_view name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool other = (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!letter && (i == 0 || !other)) return false;
    }
    return true;
}

// Declared encodings that keep every byte below 80 hex as ASCII, so that the check below sees
// the markup libxml2 will see.
constexpr std::array<std::string_view, 9> kAsciiCompatibleEncodings = {
    "UTF-8", "UTF8", "US-ASCII", "ASCII", "ISO-8859-1", "ISO-8859-15", "LATIN1", "WINDOWS-1252", "CP1252",
};

// A forward scan: pos_ only grows, and marks the start of the next piece of the prolog. One object
// serves one Run.
class PrologCheck {
public:
    explicit PrologCheck(std::string_view bytes) : s_(bytes) {}

    // Looks at the bytes before the root element: the encoding family, the declared encoding
    // and the document type declaration. Whatever it does not understand it leaves to the
    // parser, which then refuses the document as malformed.
    std::optional<Refusal> Run() {
        // FF FE also opens the UTF-32 little-endian mark. The big-endian one, 00 00 FE FF, is
        // caught by the zero-byte test below.
        if (s_.size() >= 2 && ((s_[0] == '\xFE' && s_[1] == '\xFF') || (s_[0] == '\xFF' && s_[1] == '\xFE'))) {
            return Refusal{"UTF-16 and UTF-32 documents are not read (save the file as UTF-8)", 0};
        }
        if (StartsAt(0, "\xEF\xBB\xBF")) {
            pos_ = 3;
        } else if (s_.size() >= 2 && (s_[0] == '\0' || s_[1] == '\0')) {
            // Without a mark, "<" in UTF-16 is 3C 00 or 00 3C, so a zero in either of the first
            // two bytes gives the encoding away.
            return Refusal{"UTF-16 and UTF-32 documents are not read (save the file as UTF-8)", 0};
        } else if (StartsAt(0, "\x4C\x6F\xA7\x94")) {
            return Refusal{"EBCDIC documents are not read (save the file as UTF-8)", 0};
        }
        // The blank tells the declaration from a processing instruction such as
        // "<?xml-stylesheet", which the loop below skips.
        if (StartsAt(pos_, "<?xml") && pos_ + 5 < s_.size() && IsBlank(s_[pos_ + 5])) {
            if (std::optional<Refusal> r = CheckDeclaration()) return r;
        }
        // Comments and processing instructions are skipped whole, so a "<!DOCTYPE" inside one is
        // not taken for the real one. Each round moves pos_ forward or returns.
        for (;;) {
            while (pos_ < s_.size() && IsBlank(s_[pos_])) ++pos_;
            if (StartsAt(pos_, "<!--")) {
                // The search starts after the opener, so that in "<!-->" the opener's own dashes
                // are not taken for the end.
                if (!SkipPast("-->", pos_ + 4)) return std::nullopt;
            } else if (StartsAt(pos_, "<?")) {
                if (!SkipPast("?>", pos_ + 2)) return std::nullopt;
            } else if (StartsAt(pos_, "<!DOCTYPE")) {
                return CheckDoctype();
            } else {
                return std::nullopt;  // the root element, or something the parser refuses
            }
        }
    }

private:
    bool StartsAt(std::size_t at, std::string_view what) const {
        // substr throws for a start past the end, hence the first test. Near the end it returns a
        // shorter piece, which compares unequal.
        return at <= s_.size() && s_.substr(at, what.size()) == what;
    }

    bool SkipPast(std::string_view end, std::size_t from) {
        const std::size_t at = s_.find(end, from);
        if (at == std::string_view::npos) return false;
        pos_ = at + end.size();
        return true;
    }

    void SkipBlanks(std::size_t& at) const {
        while (at < s_.size() && IsBlank(s_[at])) ++at;
    }

    // The encoding declaration read as libxml2 reads it: "encoding" S? "=" S? quoted name.
    std::optional<Refusal> CheckDeclaration() {
        std::size_t end = s_.find("?>", pos_);
        if (end == std::string_view::npos) end = s_.size();
        // Cutting only the tail keeps the positions those of the whole input, so nameStart can
        // serve as the offset of a refusal.
        const std::size_t at = s_.substr(0, end).find("encoding", pos_);
        if (at != std::string_view::npos) {
            std::size_t i = at + 8;
            SkipBlanks(i);
            if (i < end && s_[i] == '=') {
                ++i;
                SkipBlanks(i);
                if (i < end && (s_[i] == '"' || s_[i] == '\'')) {
                    const char quote = s_[i];
                    const std::size_t nameStart = i + 1;
                    const std::size_t nameEnd = s_.find(quote, nameStart);
                    // A value that is no encoding name is the parser's to refuse as malformed.
                    if (nameEnd != std::string_view::npos && nameEnd <= end &&
                        IsEncodingName(s_.substr(nameStart, nameEnd - nameStart))) {
                        const std::string_view name = s_.substr(nameStart, nameEnd - nameStart);
                        bool known = false;
                        for (std::string_view e : kAsciiCompatibleEncodings) known = known || EqualsIgnoreAsciiCase(name, e);
                        if (!known) {
                            return Refusal{"documents in the encoding \"" + std::string(name.substr(0, 40)) +
                                               "\" are not read (save the file as UTF-8)",
                                           nameStart};
                        }
                    }
                }
            }
        }
        // With no "?>", pos_ stays on "<?xml"; the loop in Run then finds no end either and leaves
        // the document to the parser.
        if (end < s_.size()) pos_ = end + 2;
        return std::nullopt;
    }

    // Steps over the document type's name to an external identifier or the internal subset. In
    // "<!DOCTYPE a [<!ENTITY b 'c'>]>" the scan goes from 9 to the name at 10, the bracket at 12
    // and the entity at 13, which is refused there and reported as column 14 if the document
    // starts with it.
    std::optional<Refusal> CheckDoctype() {
        const std::size_t doctype = pos_;
        std::size_t i = pos_ + 9;
        SkipBlanks(i);
        while (i < s_.size() && !IsBlank(s_[i]) && s_[i] != '[' && s_[i] != '>') ++i;
        SkipBlanks(i);
        if (StartsAt(i, "SYSTEM") || StartsAt(i, "PUBLIC")) {
            return Refusal{"documents that name an external DTD are not read", doctype};
        }
        // Without a bracket there is no internal subset, and so no place for an entity
        // declaration.
        if (i >= s_.size() || s_[i] != '[') return std::nullopt;
        ++i;
        // The internal subset: comments, processing instructions, declarations and
        // parameter-entity references, up to its "]".
        for (;;) {
            SkipBlanks(i);
            if (i >= s_.size() || s_[i] == ']') return std::nullopt;
            if (StartsAt(i, "<!--")) {
                const std::size_t at = s_.find("-->", i + 4);
                if (at == std::string_view::npos) return std::nullopt;
                i = at + 3;
            } else if (StartsAt(i, "<?")) {
                const std::size_t at = s_.find("?>", i + 2);
                if (at == std::string_view::npos) return std::nullopt;
                i = at + 2;
            } else if (StartsAt(i, "<!ENTITY")) {
                return Refusal{"documents that declare entities are not read", i};
            } else if (StartsAt(i, "<!ELEMENT") || StartsAt(i, "<!ATTLIST") || StartsAt(i, "<!NOTATION")) {
                // To the closing ">", over quoted literals.
                char quote = 0;
                // A ">" inside a literal must not end the declaration: the scan would stop at the
                // leftover text and miss an entity declared after it.
                for (i += 2; i < s_.size(); ++i) {
                    if (quote != 0) {
                        if (s_[i] == quote) quote = 0;
                    } else if (s_[i] == '"' || s_[i] == '\'') {
                        quote = s_[i];
                    } else if (s_[i] == '>') {
                        break;
                    }
                }
                if (i >= s_.size()) return std::nullopt;
                ++i;
            } else if (s_[i] == '%') {
                ++i;
                while (i < s_.size() && s_[i] != ';' && !IsBlank(s_[i])) ++i;
                if (i < s_.size() && s_[i] == ';') ++i;
            } else {
                return std::nullopt;  // the parser refuses what is left
            }
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

std::string AtLineColumn(std::string_view text, long line, long column) {
    std::string out(text);
    out += " at line " + std::to_string(line) + ", column " + std::to_string(column);
    return out;
}

std::string AtOffset(std::string_view bytes, const Refusal& r) {
    long line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < r.offset && i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return AtLineColumn(r.text, line, static_cast<long>(r.offset - lineStart) + 1);
}

// ---- The parse ----

struct ParseState {
    // Kept apart from the errors below, because Parse reports a refusal ahead of anything else the
    // parser recorded.
    bool refused = false;
    std::string refusal;
    long refusalLine = 0;
    long refusalColumn = 0;
    // Only the first message of each level is kept, since later ones are often mere consequences
    // of it.
    bool haveFatal = false;
    bool haveError = false;
    xmlParserErrors fatalCode = XML_ERR_OK;
    std::string firstFatal;
    std::string firstError;
};

// libxml2 ends its messages with a line break and sometimes breaks them in two.
std::string OneLine(const char* message) {
    std::string out;
    for (const char* p = message; p != nullptr && *p != '\0'; ++p) out += (*p == '\n' || *p == '\r') ? ' ' : *p;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (out.empty()) out = "the document is not well-formed";
    return out;
}

// The context is the parser in both routes: libxml2 passes it to SAX handlers as their default
// user data, and ThreadErrorRoute registers it. Parse must have set _private before the parser
// runs.
ParseState* StateOf(void* context) {
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    return parser != nullptr ? static_cast<ParseState*>(parser->_private) : nullptr;
}

// Sorts a message by level into the state; warnings match neither branch and are dropped. For
// parser errors int2 holds the column.
void OnXmlError(void* context, xmlErrorPtr error) {
    ParseState* state = StateOf(context);
    if (state == nullptr || error == nullptr) return;
    const std::string text = AtLineColumn(OneLine(error->message), error->line, error->int2);
    if (error->level == XML_ERR_FATAL && !state->haveFatal) {
        state->haveFatal = true;
        state->fatalCode = static_cast<xmlParserErrors>(error->code);
        state->firstFatal = text;
    } else if (error->level == XML_ERR_ERROR && !state->haveError) {
        state->haveError = true;
        state->firstError = text;
    }
}

// Second line of defence behind the check before parsing: a declaration that reaches the
// parser all the same stops it.
void Refuse(void* context, const char* text) {
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    ParseState* state = StateOf(context);
    if (state == nullptr) return;
    // The first refusal wins, and its position is taken while the parser still stands at the
    // declaration, before it is stopped.
    if (!state->refused) {
        state->refused = true;
        state->refusal = text;
        state->refusalLine = xmlSAX2GetLineNumber(parser);
        state->refusalColumn = xmlSAX2GetColumnNumber(parser);
    }
    xmlStopParser(parser);
}

// Does not call libxml2's own handler, so the entity is never defined and no reference can expand
// to it.
void OnEntityDecl(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    Refuse(context, "documents that declare entities are not read");
}

void OnUnparsedEntityDecl(void* context, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*) {
    Refuse(context, "documents that declare entities are not read");
}

void OnInternalSubset(void* context, const xmlChar* name, const xmlChar* externalId, const xmlChar* systemId) {
    if (externalId != nullptr || systemId != nullptr) {
        Refuse(context, "documents that name an external DTD are not read");
        return;
    }
    // libxml2's own handler creates the DTD node to which the subset's other declarations are
    // attached.
    xmlSAX2InternalSubset(context, name, externalId, systemId);
}

// Element text is never used, so none is kept: the tree holds elements and attributes only.
void IgnoreText(void*, const xmlChar*, int) {}

// Parses may start on several threads, and libxml2 wants its global setup done once before that;
// call_once makes the others wait for it.
void InitLibxmlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// The thread's own error handler of libxml2, pointed at one parse while it runs, so that even
// messages raised outside the parser's context never reach the standard error stream.
class ThreadErrorRoute {
public:
    // Saves the handler and context found on this thread, and the destructor puts both back, so
    // other users of libxml2 on the thread keep theirs.
    explicit ThreadErrorRoute(xmlParserCtxtPtr parser)
        : previous_(xmlStructuredError), previousContext_(xmlStructuredErrorContext) {
        xmlSetStructuredErrorFunc(parser, OnXmlError);
    }
    ~ThreadErrorRoute() { xmlSetStructuredErrorFunc(previousContext_, previous_); }
    ThreadErrorRoute(const ThreadErrorRoute&) = delete;
    ThreadErrorRoute& operator=(const ThreadErrorRoute&) = delete;

private:
    xmlStructuredErrorFunc previous_;
    void* previousContext_;
};

// Frees the parser context but not the document it built, which is why Parse gives that to a Tree
// of its own.
struct ParserDeleter {
    void operator()(xmlParserCtxtPtr p) const { xmlFreeParserCtxt(p); }
};

}  // namespace

struct XmlDocument::Tree {
    xmlDocPtr doc = nullptr;
    // Attribute values that the tree holds in more than one piece, joined once.
    mutable std::deque<std::string> joined;

    ~Tree() {
        if (doc != nullptr) xmlFreeDoc(doc);
    }
};

// Defaulted here, below Tree, where the type that tree_ owns is complete and can be destroyed.
XmlDocument::XmlDocument() = default;
XmlDocument::~XmlDocument() = default;

XmlParseStatus XmlDocument::Parse(std::string_view bytes, std::string& error) {
    // Ends all elements and views from an earlier parse. It also means that after a failed Parse
    // the document is empty and Root() gives a null element.
    tree_.reset();
    // The INT_MAX bound protects the cast below: xmlCtxtReadMemory takes the size as an int.
    if (bytes.size() > kMaxXmlDocumentBytes || bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        error = AtLineColumn("the document is larger than 512 MiB", 1, 1);
        return XmlParseStatus::Refused;
    }
    if (bytes.empty()) {
        error = AtLineColumn("Document is empty", 1, 1);
        return XmlParseStatus::NoRootElement;
    }
    if (std::optional<Refusal> r = PrologCheck(bytes).Run()) {
        error = AtOffset(bytes, *r);
        return XmlParseStatus::Refused;
    }

    InitLibxmlOnce();
    std::unique_ptr<xmlParserCtxt, ParserDeleter> parser(xmlNewParserCtxt());
    if (!parser || parser->sax == nullptr) {
        error = AtLineColumn("out of memory", 1, 1);
        return XmlParseStatus::Malformed;
    }
    ParseState state;
    parser->_private = &state;
    xmlSAXHandler* sax = parser->sax;
    // Handlers not replaced here stay libxml2's own, and they build the elements and attributes.
    sax->serror = OnXmlError;
    sax->entityDecl = OnEntityDecl;
    sax->unparsedEntityDecl = OnUnparsedEntityDecl;
    sax->internalSubset = OnInternalSubset;
    sax->externalSubset = nullptr;
    sax->characters = IgnoreText;
    sax->ignorableWhitespace = IgnoreText;
    sax->cdataBlock = IgnoreText;
    // libxml2 skips an event whose handler is null, so comments and processing instructions never
    // become nodes.
    sax->comment = nullptr;
    sax->processingInstruction = nullptr;

    xmlDocPtr doc = nullptr;
    {
        const ThreadErrorRoute route(parser.get());
        // Recovery is not among the options, so a malformed document yields null and not a partial
        // tree. XML_PARSE_NONET bars network access.
        doc = xmlCtxtReadMemory(parser.get(), bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                XML_PARSE_NONET);
    }
    // Takes the document before the tests below, so that every return frees it, also when a
    // refused parse left one behind.
    auto tree = std::make_unique<Tree>();
    tree->doc = doc;
    if (state.refused) {
        error = AtLineColumn(state.refusal, state.refusalLine, state.refusalColumn);
        return XmlParseStatus::Refused;
    }
    if (doc == nullptr) {
        // libxml2 raises this code also when it expected a start tag and met other text, so a
        // plain text file counts as having no root and not as malformed.
        if (state.haveFatal && state.fatalCode == XML_ERR_DOCUMENT_EMPTY) {
            error = state.firstFatal;
            return XmlParseStatus::NoRootElement;
        }
        error = state.haveFatal ? state.firstFatal
                : state.haveError ? state.firstError
                                  : AtLineColumn("the document is not well-formed", 1, 1);
        return XmlParseStatus::Malformed;
    }
    if (xmlDocGetRootElement(doc) == nullptr) {
        error = AtLineColumn("Document is empty", 1, 1);
        return XmlParseStatus::NoRootElement;
    }
    // Set only here, so a document with a tree always has a root element.
    tree_ = std::move(tree);
    return XmlParseStatus::Ok;
}

// The element keeps a pointer to this document as well as the node, because Attribute stores
// joined values in its tree.
XmlElement XmlDocument::Root() const {
    if (!tree_) return {};
    return XmlElement(this, xmlDocGetRootElement(tree_->doc));
}

// ---- Elements ----

namespace {

const xmlNode* NodeOf(const void* node) { return static_cast<const xmlNode*>(node); }

// Views the characters in place without copying; null becomes an empty view.
std::string_view NameOf(const xmlChar* name) {
    return name != nullptr ? std::string_view(reinterpret_cast<const char*>(name)) : std::string_view();
}

// Returns the node itself if it is an element, so callers pass the first child to start and the
// next sibling to go on.
const xmlNode* FirstElementFrom(const xmlNode* node) {
    while (node != nullptr && node->type != XML_ELEMENT_NODE) node = node->next;
    return node;
}

}  // namespace

std::string_view XmlElement::Name() const { return node_ != nullptr ? NameOf(NodeOf(node_)->name) : std::string_view(); }

// Only a prefix rules a name out: "x:TRACK" is not "TRACK", but a "TRACK" under a default
// namespace is, as its prefix is null.
bool XmlElement::Is(std::string_view name) const {
    if (node_ == nullptr) return false;
    const xmlNode* node = NodeOf(node_);
    return (node->ns == nullptr || node->ns->prefix == nullptr) && NameOf(node->name) == name;
}

std::optional<std::string_view> XmlElement::Attribute(std::string_view name) const {
    if (node_ == nullptr) return std::nullopt;
    for (const xmlAttr* a = NodeOf(node_)->properties; a != nullptr; a = a->next) {
        if ((a->ns != nullptr && a->ns->prefix != nullptr) || NameOf(a->name) != name) continue;
        const xmlNode* value = a->children;
        // An attribute written as "" has no child nodes. It gives an empty view, as against
        // nothing for an absent one.
        if (value == nullptr) return std::string_view();
        // The usual case: one text node, viewed where the tree holds it.
        if (value->next == nullptr && value->type == XML_TEXT_NODE) return NameOf(value->content);
        xmlChar* text = xmlNodeListGetString(a->doc, value, 1);
        // A deque does not move its strings when it grows at the end, so views returned earlier
        // stay valid. The copy is needed because libxml2's buffer is freed next.
        std::string& kept = document_->tree_->joined.emplace_back(NameOf(text));
        xmlFree(text);
        return std::string_view(kept);
    }
    return std::nullopt;
}

XmlElement::Range XmlElement::Children() const {
    // A null element has no children, so loops over a missing root simply do not run.
    if (node_ == nullptr) return Range(Iterator());
    return Range(Iterator(XmlElement(document_, FirstElementFrom(NodeOf(node_)->children))));
}

XmlElement::Iterator& XmlElement::Iterator::operator++() {
    // After the last sibling the node becomes null, and a further step leaves it so.
    if (current_.node_ != nullptr) current_.node_ = FirstElementFrom(NodeOf(current_.node_)->next);
    return *this;
}

}  // namespace qrtn
