#pragma once
// The tolerant JSON reader of project files and chain payloads. It also takes // and /* */
// comments, single-quoted strings, unquoted member names, bare words and trailing commas, and
// keeps every number and word as the text it was written with; the element's accessors convert
// such text in the C locale, whatever the user's locale is.
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

namespace qrtn {

// A growable malloc block, used as raw bytes, as a NUL-terminated string (Insert) and as an
// array of 8-byte pointer slots (AddPointer).
class JsonHeapBuffer {
public:
    explicit JsonHeapBuffer(int32_t granularity = 128, int32_t reservedPointers = 0);
    ~JsonHeapBuffer();
    JsonHeapBuffer(const JsonHeapBuffer&) = delete;
    JsonHeapBuffer& operator=(const JsonHeapBuffer&) = delete;

    char* data() const { return data_; }
    int32_t allocated() const { return allocated_; }
    int32_t size() const { return size_; }
    int32_t granularity() const { return granularity_; }

    // Sets the size to newSize (negative counts as 0). The block is only reallocated when it
    // is too small, or when shrinking is allowed and the new size is well below the block.
    // On allocation failure nothing changes: callers see that size() did not move.
    char* Resize(int32_t newSize, bool allowShrink);

    // Keeps the first position bytes, then length bytes from source, then the tailLength bytes
    // that stood at position, then a NUL. (0, any, 0, 0) makes an empty string; other empty,
    // negative or out-of-range requests, and failed growth, change nothing.
    void Insert(int32_t position, const char* source, int32_t length, int32_t tailLength);

    // Appends one pointer slot; null (and nothing stored) when the buffer cannot grow.
    void* AddPointer(void* pointer);

    int32_t PointerCount() const { return size_ / kPointerSlot; }
    void* PointerAt(int32_t index) const;

    static constexpr int32_t kPointerSlot = 8;

private:
    char* data_ = nullptr;
    int32_t allocated_ = 0;
    int32_t size_ = 0;
    int32_t granularity_;
};

// One node of a parsed tree. Object: children and names present; array: children only;
// scalar: text only. Elements belong to the JsonParser that made them and stay valid until it
// is destroyed; their texts until its next Parse.
struct JsonElement {
    JsonHeapBuffer* children = nullptr;
    JsonHeapBuffer* names = nullptr;
    const char* text = nullptr;
    bool isQuoted = false;

    bool IsObject() const { return children != nullptr && names != nullptr; }
    bool IsArray() const { return children != nullptr && names == nullptr; }
    bool IsScalar() const { return text != nullptr; }

    int32_t ChildCount() const { return children ? children->PointerCount() : 0; }
    JsonElement* ChildAt(int32_t index) const;
    // The member name of child index; null when this is not an object or index is out of range.
    const char* NameAt(int32_t index) const;

    // The value of the first member named exactly name; null when there is none.
    JsonElement* GetItemByName(const char* name) const;

    // The scalar's text; empty for containers.
    std::string_view Text() const { return text ? std::string_view(text) : std::string_view(); }

    // C-locale conversions of the leading number in the text (leading blanks and one "+"
    // allowed), like atof/atoi but never locale-dependent and never undefined on overflow.
    // Empty for containers, text without a number, NaN, infinities and out-of-range values.
    std::optional<double> AsDouble() const;
    std::optional<int32_t> AsInt() const;
    std::optional<int64_t> AsInt64() const;

    // The same for a member, with a fallback when the member is absent or not a number.
    double ItemDouble(const char* name, double fallback) const;
    int32_t ItemInt(const char* name, int32_t fallback) const;

    // Whether the text is exactly "true".
    bool IsTrue() const;
};

class JsonParser {
public:
    JsonParser();
    ~JsonParser();
    JsonParser(const JsonParser&) = delete;
    JsonParser& operator=(const JsonParser&) = delete;

    // Parses one value from the start of data; what follows it is ignored. Null on failure,
    // with errorText and errorPosition set. The texts of the previous tree become invalid.
    JsonElement* Parse(std::string_view data);

    // Parses one value from [from, end) into out and returns the position after it, or null.
    // out is set as soon as a container exists, so the caller releases it on failure too.
    // Texts follow those already in the arena; error positions count from from.
    const char* ParseValue(const char* from, const char* end, JsonElement** out);

    static const char* SkipSpaceAndComments(const char* from, const char* end);

    // kind: '"' for a double-quoted string, '\'' or 0 for other scalars, '[' or '{'.
    JsonElement* NewElement(char kind, const char* text, int32_t length);

    // Hands a tree back to the pools for the next parse. Null and already released elements
    // are ignored.
    void ReleaseElement(JsonElement* element);

    // Containers nested deeper than this are refused as "Syntax error", so that a hostile
    // document cannot exhaust the stack.
    static constexpr int32_t kMaxDepth = 256;

    // Null after a successful parse, else "Unexpected EOF" or "Syntax error" (or, for input
    // beyond 2 GiB or when memory runs out, "Input too large" or "Out of memory").
    const char* errorText = nullptr;
    // The byte offset at which the error was found.
    int64_t errorPosition = 0;

private:
    const char* ParseAt(const char* from, const char* end, JsonElement** out, int32_t depth);
    const char* ParseContainer(const char* p, const char* end, JsonElement* container, int32_t depth);
    const char* ParseString(const char* p, const char* end, JsonElement** out);
    const char* Fail(const char* message, const char* at);
    JsonHeapBuffer* TakeList(JsonHeapBuffer& pool);

    const char* start_ = nullptr;
    JsonHeapBuffer tokenBuffer{128};
    JsonHeapBuffer arena{4096};
    int32_t arenaUsed = 0;
    // Free stacks of pointers into the stores below, which own every element and list.
    JsonHeapBuffer elementPool{4096};
    JsonHeapBuffer childListPool{4096};
    JsonHeapBuffer nameListPool{4096};
    struct ElementSlot {
        JsonElement element;
        bool pooled = false;
    };
    std::deque<ElementSlot> elementStore_;
    std::deque<JsonHeapBuffer> listStore_;
};

}  // namespace qrtn
