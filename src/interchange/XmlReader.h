#pragma once
// The one small XML reader of the exchange-file readers: a whole UTF-8 document held in memory
// becomes a tree of elements (name, attributes by exact name, child elements in order). It is
// built for files from outside: documents that declare entities or name an external DTD are
// refused before they are parsed, nothing is loaded from the disk or the network, and the
// parser's depth and text-length limits stay on. Element text is not kept.
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qrtn {

// The largest document read; an exchange file is refused above it before it is read.
inline constexpr std::size_t kMaxXmlDocumentBytes = std::size_t{512} << 20;

enum class XmlParseStatus {
    Ok,             // well-formed, with a root element
    NoRootElement,  // empty, or only a declaration, comments or blanks: no element at all
    Refused,        // well-formed or not, not read on purpose: entities, external DTD, UTF-16, too large
    Malformed,      // not well-formed XML
};

class XmlDocument;

// A view of one element; valid while its document lives. A default element is "none".
class XmlElement {
public:
    class Iterator;
    class Range;

    XmlElement() = default;
    explicit operator bool() const { return node_ != nullptr; }

    // The local name (after any prefix).
    std::string_view Name() const;
    // Whether the element's name is exactly name, with no namespace prefix.
    bool Is(std::string_view name) const;
    // The value of the attribute named exactly name (no prefix), with entities and character
    // references decoded; nothing when the attribute is absent, an empty view when it is empty.
    std::optional<std::string_view> Attribute(std::string_view name) const;
    // The child elements in document order.
    Range Children() const;

private:
    friend class XmlDocument;
    XmlElement(const XmlDocument* document, const void* node) : document_(document), node_(node) {}

    const XmlDocument* document_ = nullptr;
    const void* node_ = nullptr;
};

class XmlElement::Iterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = XmlElement;
    using difference_type = std::ptrdiff_t;
    using pointer = const XmlElement*;
    using reference = XmlElement;

    Iterator() = default;
    XmlElement operator*() const { return current_; }
    Iterator& operator++();
    Iterator operator++(int) {
        Iterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const Iterator& other) const { return current_.node_ == other.current_.node_; }

private:
    friend class XmlElement;
    explicit Iterator(XmlElement current) : current_(current) {}
    XmlElement current_;
};

class XmlElement::Range {
public:
    Iterator begin() const { return first_; }
    Iterator end() const { return {}; }

private:
    friend class XmlElement;
    explicit Range(Iterator first) : first_(first) {}
    Iterator first_;
};

class XmlDocument {
public:
    XmlDocument();
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Parses bytes as one document, replacing what was parsed before. Anything but Ok leaves
    // no tree and puts a one-line English message into error that ends with
    // "line L, column C". Any thread; documents share nothing.
    XmlParseStatus Parse(std::string_view bytes, std::string& error);

    // None unless the last Parse gave Ok.
    XmlElement Root() const;

private:
    friend class XmlElement;
    struct Tree;
    std::unique_ptr<Tree> tree_;
};

}  // namespace qrtn
