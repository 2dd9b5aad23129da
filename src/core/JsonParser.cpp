/*
 * Parses lenient JSON into a tree of elements that the parser owns. ParseAt dispatches on the
 * first character to ParseContainer, ParseString or a bare word, and ParseContainer calls it back
 * for names and items; each returns the position after what it read, or null once Fail has
 * recorded the error. Texts are copied into one arena that Parse sizes and rewinds, so a new Parse
 * overwrites the texts of earlier trees. ReleaseElement puts elements and lists into pools, from
 * which NewElement and TakeList draw before they allocate. JsonHeapBuffer supplies the memory for
 * lists, pools, tokens and arena.
 */
#include "core/JsonParser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "platform/Unicode.h"

namespace qrtn {

static_assert(sizeof(void*) == JsonHeapBuffer::kPointerSlot, "pointer slots are 8 bytes");

namespace {

constexpr const char* kUnexpectedEof = "Unexpected EOF";
constexpr const char* kSyntaxError = "Syntax error";
constexpr const char* kOutOfMemory = "Out of memory";
constexpr const char* kInputTooLarge = "Input too large";
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// Characters of an unquoted value or name; signs and the dot are included so that -1.5e+3 is one
// word.
bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.' || c == '_';
}

// The start of the number in a scalar's text: blanks and one "+" skipped, as atof does.
std::string_view NumberText(const char* text) {
    if (text == nullptr) return {};
    std::string_view s(text);
    while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) s.remove_prefix(1);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    return s;
}

// Reads the leading digits and ignores the rest, so "12.7" gives 12; no digits or a value outside
// Int gives none.
template <typename Int>
std::optional<Int> ParseInteger(const char* text) {
    const std::string_view s = NumberText(text);
    Int value = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc()) return std::nullopt;
    return value;
}

}  // namespace

// ---- JsonHeapBuffer ----

JsonHeapBuffer::JsonHeapBuffer(int32_t granularity, int32_t reservedPointers) : granularity_(granularity) {
    // The product is formed in 64 bits, so a large reservation cannot wrap; size_ goes back to 0
    // while the memory stays for later AddPointer calls.
    if (reservedPointers > 0 && int64_t{reservedPointers} * kPointerSlot <= kInt32Max) {
        Resize(reservedPointers * kPointerSlot, false);
        size_ = 0;
    }
}

JsonHeapBuffer::~JsonHeapBuffer() { std::free(data_); }

// A failed allocation leaves data_ and size_ as they were and still returns the old block, so
// callers must compare size_ with what they asked for.
char* JsonHeapBuffer::Resize(int32_t newSize, bool allowShrink) {
    const int64_t n = std::max<int64_t>(0, newSize);
    // Shrinking waits until the new size is well below the allocation: with 1000 bytes allocated
    // and granularity 128 the bound is min(500, 488) = 488. The floor of 1 lets a size of 0 free
    // even a small block.
    const int64_t shrinkBelow =
        std::max<int64_t>(1, std::min<int64_t>(allocated_ / 2, int64_t{allocated_} - 4 * int64_t{granularity_}));
    const bool reallocate = n > allocated_ || (allowShrink && n < size_ && n < shrinkBelow);
    if (!reallocate) {
        size_ = static_cast<int32_t>(n);
        return data_;
    }
    // Freed by hand because realloc with size 0 does not behave alike everywhere.
    if (n == 0) {
        std::free(data_);
        data_ = nullptr;
        allocated_ = 0;
        size_ = 0;
        return nullptr;
    }
    // Growing by half the size, at least by granularity_, keeps repeated appends from reallocating
    // each time: 1000 bytes with granularity 128 allocate 1500.
    int64_t g = std::max<int64_t>(n / 2, granularity_);
    int64_t allocation = 0;
    if (granularity_ < 4096) {
        allocation = n + g;
    } else {
        // Whole 4096-byte pages together with the allocator's own header.
        g = std::clamp<int64_t>(g / 4096 * 4096, 4096, 4194304);
        // For n = 10000 and granularity 4096, g is 4096 and the result 3 * 4096 - 96 = 12192. As g
        // is at least a page, rounding down cannot go below n.
        allocation = (n + 96 + g) / 4096 * 4096 - 96;
    }
    allocation = std::min(allocation, kInt32Max);
    void* block = std::realloc(data_, static_cast<size_t>(allocation));
    if (block == nullptr) return data_;
    data_ = static_cast<char*>(block);
    allocated_ = static_cast<int32_t>(allocation);
    size_ = static_cast<int32_t>(n);
    return data_;
}

// Puts length bytes at position, moves the tailLength bytes that stood there behind them and ends
// the whole with a zero byte that size_ counts. Position 2, length 1 and tail 3 give a size of 7.
// On a refusal or failed growth the content stays as it was, so callers check size_.
void JsonHeapBuffer::Insert(int32_t position, const char* source, int32_t length, int32_t tailLength) {
    if (length == 0 && position == 0 && tailLength == 0) {
        Resize(1, false);
        if (size_ == 1) data_[0] = '\0';
        return;
    }
    // The tail must lie inside what is in use, or the bytes moved would be undefined.
    if (length <= 0 || position < 0 || tailLength < 0 || source == nullptr ||
        int64_t{position} + tailLength > size_)
        return;
    const int64_t total = int64_t{position} + length + tailLength + 1;
    if (total > kInt32Max) return;
    // A source inside this block may move with the reallocation and with the tail.
    std::string copy;
    // std::less orders pointers into unrelated blocks, which the plain < does not promise.
    const std::less<const char*> before;
    if (data_ != nullptr && !before(source, data_) && before(source, data_ + allocated_)) {
        copy.assign(source, static_cast<size_t>(length));
        source = copy.data();
    }
    Resize(static_cast<int32_t>(total), false);
    if (size_ != total) return;
    // The tail moves before the source is written over its old place; memmove because the two
    // ranges may overlap.
    if (tailLength > 0) std::memmove(data_ + position + length, data_ + position, static_cast<size_t>(tailLength));
    std::memcpy(data_ + position, source, static_cast<size_t>(length));
    data_[total - 1] = '\0';
}

void* JsonHeapBuffer::AddPointer(void* pointer) {
    const int64_t wanted = int64_t{size_} + kPointerSlot;
    if (wanted > kInt32Max) return nullptr;
    const int32_t slot = size_;
    Resize(static_cast<int32_t>(wanted), false);
    if (size_ != wanted) return nullptr;
    std::memcpy(data_ + slot, &pointer, sizeof pointer);
    return pointer;
}

void* JsonHeapBuffer::PointerAt(int32_t index) const {
    if (index < 0 || index >= PointerCount()) return nullptr;
    void* pointer = nullptr;
    std::memcpy(&pointer, data_ + int64_t{index} * kPointerSlot, sizeof pointer);
    return pointer;
}

// ---- JsonElement ----

JsonElement* JsonElement::ChildAt(int32_t index) const {
    return children ? static_cast<JsonElement*>(children->PointerAt(index)) : nullptr;
}

const char* JsonElement::NameAt(int32_t index) const {
    return IsObject() ? static_cast<const char*>(names->PointerAt(index)) : nullptr;
}

// Names and children run in parallel by index. The scan is linear and case-sensitive, and the
// first of duplicate names wins: {"a":1,"a":2} gives 1.
JsonElement* JsonElement::GetItemByName(const char* name) const {
    if (!IsObject() || name == nullptr) return nullptr;
    const int32_t count = std::min(children->PointerCount(), names->PointerCount());
    for (int32_t i = 0; i < count; ++i) {
        const char* memberName = static_cast<const char*>(names->PointerAt(i));
        if (memberName != nullptr && std::strcmp(memberName, name) == 0) return ChildAt(i);
    }
    return nullptr;
}

std::optional<double> JsonElement::AsDouble() const {
    const std::string_view s = NumberText(text);
    double value = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<int32_t> JsonElement::AsInt() const { return ParseInteger<int32_t>(text); }

std::optional<int64_t> JsonElement::AsInt64() const { return ParseInteger<int64_t>(text); }

// A word without digits counts as unusable and gives the fallback, unlike JsonRead, which reads it
// as 0.
double JsonElement::ItemDouble(const char* name, double fallback) const {
    const JsonElement* item = GetItemByName(name);
    return item ? item->AsDouble().value_or(fallback) : fallback;
}

int32_t JsonElement::ItemInt(const char* name, int32_t fallback) const {
    const JsonElement* item = GetItemByName(name);
    return item ? item->AsInt().value_or(fallback) : fallback;
}

// Compares the text alone, so a quoted "true" counts as well.
bool JsonElement::IsTrue() const { return text != nullptr && std::strcmp(text, "true") == 0; }

// ---- JsonParser ----

JsonParser::JsonParser() = default;
JsonParser::~JsonParser() = default;

const char* JsonParser::Fail(const char* message, const char* at) {
    errorText = message;
    errorPosition = at - start_;
    return nullptr;
}

JsonElement* JsonParser::Parse(std::string_view data) {
    errorText = nullptr;
    errorPosition = 0;
    arenaUsed = 0;
    // An empty view may carry a null pointer; the static byte gives the pointer arithmetic a real
    // object.
    static const char kEmpty[1] = {'\0'};
    const char* begin = data.empty() ? kEmpty : data.data();
    start_ = begin;
    if (data.size() > static_cast<size_t>(kInt32Max)) {
        errorText = kInputTooLarge;
        return nullptr;
    }
    // As many bytes as the input are enough for the texts: each adds a terminator, but a string
    // also gives up its two quotes, a bare word is followed by at least one more character, and no
    // escape decodes to more bytes than it was written with.
    arena.Resize(static_cast<int32_t>(data.size()), true);
    JsonElement* root = nullptr;
    // A container is handed out before its content is parsed, so a failure can leave a partial
    // root to release.
    if (ParseAt(begin, begin + data.size(), &root, 0) == nullptr) {
        ReleaseElement(root);
        return nullptr;
    }
    return root;
}

// Neither rewinds nor sizes the arena: new texts go behind the present ones, so trees from the
// last Parse keep theirs.
const char* JsonParser::ParseValue(const char* from, const char* end, JsonElement** out) {
    errorText = nullptr;
    errorPosition = 0;
    start_ = from;
    return ParseAt(from, end, out, 0);
}

const char* JsonParser::SkipSpaceAndComments(const char* from, const char* end) {
    const char* p = from;
    for (;;) {
        while (p < end && static_cast<unsigned char>(*p) <= 32) ++p;
        if (end - p < 2 || p[0] != '/') return p;
        if (p[1] == '/') {
            const void* lineFeed = std::memchr(p + 2, '\n', static_cast<size_t>(end - p - 2));
            p = lineFeed ? static_cast<const char*>(lineFeed) : end;
        } else if (p[1] == '*') {
            // The star of the opening may also close: "/*/" is a whole comment.
            const char* q = p + 1;
            while (q + 1 < end && !(q[0] == '*' && q[1] == '/')) ++q;
            // An unclosed comment swallows the rest, which the callers see as the end of the
            // input.
            p = (q + 1 < end) ? q + 2 : end;
        } else {
            return p;
        }
    }
}

JsonHeapBuffer* JsonParser::TakeList(JsonHeapBuffer& pool) {
    const int32_t count = pool.PointerCount();
    if (count > 0) {
        auto* list = static_cast<JsonHeapBuffer*>(pool.PointerAt(count - 1));
        pool.Resize(pool.size() - JsonHeapBuffer::kPointerSlot, false);
        list->Resize(0, false);
        return list;
    }
    // Trees and pools keep raw pointers into the stores, so a store must not move its entries when
    // it grows.
    return &listStore_.emplace_back(128);
}

JsonElement* JsonParser::NewElement(char kind, const char* text, int32_t length) {
    JsonElement* element = nullptr;
    const int32_t pooled = elementPool.PointerCount();
    if (pooled > 0) {
        element = static_cast<JsonElement*>(elementPool.PointerAt(pooled - 1));
        elementPool.Resize(elementPool.size() - JsonHeapBuffer::kPointerSlot, false);
        // The cast relies on the element lying at the very start of its slot.
        reinterpret_cast<ElementSlot*>(element)->pooled = false;
    } else {
        element = &elementStore_.emplace_back().element;
    }
    *element = JsonElement{};
    element->isQuoted = kind == '"';
    if (kind == '[' || kind == '{') element->children = TakeList(childListPool);
    if (kind == '{') element->names = TakeList(nameListPool);
    if (text != nullptr) {
        // A text that does not fit, for instance after the arena failed to grow, is replaced by
        // this marker; the element stays usable and the parse goes on.
        if (length < 0 || int64_t{arenaUsed} + length + 1 > arena.size()) {
            element->text = "__error";
        } else {
            char* slot = arena.data() + arenaUsed;
            std::memcpy(slot, text, static_cast<size_t>(length));
            slot[length] = '\0';
            element->text = slot;
            arenaUsed += length + 1;
        }
    }
    return element;
}

// Returns a whole subtree to the pools, children first. The pooled flag makes a second release do
// nothing, where the element would otherwise enter the pool twice and be handed out to two owners.
// The lists are emptied but keep their memory; the texts stay in the arena.
void JsonParser::ReleaseElement(JsonElement* element) {
    if (element == nullptr) return;
    auto* slot = reinterpret_cast<ElementSlot*>(element);
    if (slot->pooled) return;
    if (element->children != nullptr) {
        const int32_t count = element->children->PointerCount();
        for (int32_t i = 0; i < count; ++i) ReleaseElement(element->ChildAt(i));
        element->children->Resize(0, false);
        childListPool.AddPointer(element->children);
    }
    if (element->names != nullptr) {
        element->names->Resize(0, false);
        nameListPool.AddPointer(element->names);
    }
    *element = JsonElement{};
    slot->pooled = true;
    elementPool.AddPointer(element);
}

const char* JsonParser::ParseAt(const char* from, const char* end, JsonElement** out, int32_t depth) {
    const char* p = SkipSpaceAndComments(from, end);
    if (p == end) return Fail(kUnexpectedEof, p);
    const char c = *p;
    if (c == '[' || c == '{') {
        // Each level is a recursive call, so the limit bounds the stack that deeply nested input
        // can use.
        if (depth >= kMaxDepth) return Fail(kSyntaxError, p);
        JsonElement* container = NewElement(c, nullptr, 0);
        *out = container;
        return ParseContainer(p + 1, end, container, depth);
    }
    if (c == '"' || c == '\'') return ParseString(p, end, out);
    if (!IsWordChar(c)) return Fail(kSyntaxError, p);
    const char* q = p;
    while (q < end && IsWordChar(*q)) ++q;
    // A word needs something after it to show where it ends.
    if (q == end) return Fail(kUnexpectedEof, q);
    *out = NewElement(0, p, static_cast<int32_t>(q - p));
    return q;
}

// On failure the items read so far stay in the container, which its owner releases; a child not
// yet added must be released here.
const char* JsonParser::ParseContainer(const char* p, const char* end, JsonElement* container, int32_t depth) {
    const bool isObject = container->names != nullptr;
    const char close = isObject ? '}' : ']';
    const char otherClose = isObject ? ']' : '}';
    for (;;) {
        p = SkipSpaceAndComments(p, end);
        if (p == end) return Fail(kUnexpectedEof, p);
        // Also met after a comma, so "[1,]" is an array of one.
        if (*p == close) return p + 1;
        if (*p == otherClose) return Fail(kSyntaxError, p);

        JsonElement* child = nullptr;
        // In an object this reads the name, so a bare word serves as well: {a:1}.
        const char* q = ParseAt(p, end, &child, depth + 1);
        if (q == nullptr) {
            ReleaseElement(child);
            return nullptr;
        }
        if (isObject) {
            if (child->text == nullptr) {
                ReleaseElement(child);
                return Fail(kSyntaxError, p);
            }
            // The name's text stays in the arena; its element is free at once.
            const char* name = child->text;
            ReleaseElement(child);
            child = nullptr;
            q = SkipSpaceAndComments(q, end);
            if (q == end) return Fail(kUnexpectedEof, q);
            if (*q != ':') return Fail(kSyntaxError, q);
            q = ParseAt(q + 1, end, &child, depth + 1);
            if (q == nullptr) {
                ReleaseElement(child);
                return nullptr;
            }
            if (container->children->AddPointer(child) == nullptr) {
                ReleaseElement(child);
                return Fail(kOutOfMemory, q);
            }
            if (container->names->AddPointer(const_cast<char*>(name)) == nullptr) {
                // Takes the child off again, so that names and children keep matching by index.
                container->children->Resize(container->children->size() - JsonHeapBuffer::kPointerSlot, false);
                ReleaseElement(child);
                return Fail(kOutOfMemory, q);
            }
        } else if (container->children->AddPointer(child) == nullptr) {
            ReleaseElement(child);
            return Fail(kOutOfMemory, q);
        }

        p = SkipSpaceAndComments(q, end);
        if (p == end) return Fail(kUnexpectedEof, p);
        if (*p == close) return p + 1;
        if (*p != ',') return Fail(kSyntaxError, p);
        ++p;
    }
}

const char* JsonParser::ParseString(const char* p, const char* end, JsonElement** out) {
    const char quote = *p;
    const char* s = p + 1;
    auto isSpecial = [quote](char c) { return c == quote || c == '\\' || c == '\n' || c == '\r' || c == '\0'; };
    const char* q = s;
    while (q < end && !isSpecial(*q)) ++q;
    if (q < end && *q == quote) {
        *out = NewElement(quote, s, static_cast<int32_t>(q - s));
        return q + 1;
    }

    // Slow road: decode into the token buffer.
    tokenBuffer.Insert(0, nullptr, 0, 0);
    int32_t length = 0;
    bool grown = tokenBuffer.size() == 1;
    // Writes over the old terminator at length. Once a growth fails, grown stays false, later
    // calls do nothing and the loop reports the failure on its next turn.
    auto append = [&](const char* bytes, int64_t count) {
        if (count <= 0 || !grown) return;
        if (length + count > kInt32Max - 1) {
            grown = false;
            return;
        }
        tokenBuffer.Insert(length, bytes, static_cast<int32_t>(count), 0);
        grown = tokenBuffer.size() == length + count + 1;
        if (grown) length += static_cast<int32_t>(count);
    };
    append(s, q - s);
    for (;;) {
        if (!grown) return Fail(kOutOfMemory, q);
        if (q == end) return Fail(kUnexpectedEof, q);
        const char c = *q;
        if (c == quote) break;
        if (c == '\n' || c == '\r') return Fail(kSyntaxError, q);
        if (c == '\0') {
            ++q;
            continue;
        }
        if (c != '\\') {
            const char* r = q;
            while (r < end && !isSpecial(*r)) ++r;
            append(q, r - q);
            q = r;
            continue;
        }
        if (q + 1 == end) return Fail(kUnexpectedEof, q + 1);
        const char e = q[1];
        char single = 0;
        switch (e) {
            case '"': case '\'': case '/': case '\\': single = e; break;
            case 'b': single = '\b'; break;
            case 'f': single = '\f'; break;
            case 'n': single = '\n'; break;
            case 'r': single = '\r'; break;
            case 't': single = '\t'; break;
            default: break;
        }
        if (single != 0) {
            append(&single, 1);
            q += 2;
            continue;
        }
        if (e == 'u') {
            // Four hex digits at h; -1 for a bad digit, -2 for the end of the input.
            const auto hex4 = [end](const char* h, const char** bad) {
                int value = 0;
                for (int i = 0; i < 4; ++i, ++h) {
                    const int digit = h == end ? -1 : platform::HexDigitValue(*h);
                    if (digit < 0) {
                        *bad = h;
                        return h == end ? -2 : -1;
                    }
                    value = value * 16 + digit;
                }
                return value;
            };
            const char* bad = nullptr;
            const int value = hex4(q + 2, &bad);
            if (value == -2) return Fail(kUnexpectedEof, bad);
            if (value < 0) return Fail(kSyntaxError, bad);
            q += 6;
            char32_t cp = static_cast<char32_t>(value);
            if (cp >= 0xD800 && cp <= 0xDBFF && end - q >= 6 && q[0] == '\\' && q[1] == 'u') {
                const char* ignored = nullptr;
                const int low = hex4(q + 2, &ignored);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<char32_t>(low - 0xDC00);
                    q += 6;
                }
            }
            std::string utf8;
            // Tested before the surrogate range, so that an escaped raw byte comes back as that
            // byte and not as U+FFFD.
            if (cp >= platform::kEscapedByteFirst && cp <= platform::kEscapedByteLast) {
                utf8 += static_cast<char>(cp - 0xDC00);  // a byte of a name that is not UTF-8
            } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                platform::AppendUtf8(utf8, 0xFFFD);
            } else if (cp != 0) {
                platform::AppendUtf8(utf8, cp);
            }
            append(utf8.data(), static_cast<int>(utf8.size()));
            continue;
        }
        if (e == '\n') {
            q += 2;
            continue;
        }
        if (e == '\r') {
            q += 2;
            // CR and LF are one line break here; a line feed left behind would be refused as a raw
            // one.
            if (q < end && *q == '\n') ++q;
            continue;
        }
        // Unknown escapes keep both characters; a NUL after the backslash is still dropped.
        append(q, e == '\0' ? 1 : 2);
        q += 2;
    }
    if (!grown) return Fail(kOutOfMemory, q);
    *out = NewElement(quote, tokenBuffer.data(), length);
    return q + 1;
}

}  // namespace qrtn
