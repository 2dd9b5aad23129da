// The tolerant JSON reader on arbitrary bytes: it must never crash, hang or read out of
// bounds, must report every failure, and every string it decodes must come back unchanged
// through the writer's escaping.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/JsonParser.h"
#include "core/JsonWriter.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckEscapeRoundTrip(std::string_view text) {
    if (text.size() > 4096) return;
    static qrtn::JsonParser second;
    const std::string literal = "\"" + qrtn::JsonWriter::Escape(text) + "\"";
    const qrtn::JsonElement* back = second.Parse(literal);
    Check(back != nullptr && back->IsScalar() && back->isQuoted && back->Text() == text);
    second.ReleaseElement(const_cast<qrtn::JsonElement*>(back));
}

void Walk(const qrtn::JsonElement* e) {
    Check(e != nullptr);
    if (e->IsScalar()) {
        Check(e->children == nullptr && e->names == nullptr);
        (void)e->AsDouble();
        (void)e->AsInt();
        (void)e->AsInt64();
        (void)e->IsTrue();
        CheckEscapeRoundTrip(e->Text());
        return;
    }
    Check(e->children != nullptr);
    for (int32_t i = 0; i < e->ChildCount(); ++i) {
        const qrtn::JsonElement* child = e->ChildAt(i);
        if (e->IsObject()) {
            const char* name = e->NameAt(i);
            Check(name != nullptr);
            // Lookup finds this member or an earlier one of the same name.
            const qrtn::JsonElement* found = e->GetItemByName(name);
            bool earlierOrSame = false;
            for (int32_t j = 0; j <= i && !earlierOrSame; ++j) earlierOrSame = e->ChildAt(j) == found;
            Check(earlierOrSame);
            CheckEscapeRoundTrip(name);
        }
        Walk(child);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One parser for the whole run, so that pooled elements are recycled between inputs.
    static qrtn::JsonParser parser;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    qrtn::JsonElement* root = parser.Parse(input);
    if (root == nullptr) {
        Check(parser.errorText != nullptr);
        Check(parser.errorPosition >= 0 && static_cast<size_t>(parser.errorPosition) <= size);
        return 0;
    }
    Check(parser.errorText == nullptr);
    Walk(root);
    parser.ReleaseElement(root);
    return 0;
}
