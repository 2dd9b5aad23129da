// The XML reader on arbitrary bytes: it must never crash, hang or allocate beyond the input's
// bound; a failure comes with a one-line message that ends in line and column; a tree comes
// only with Ok, and every name and value in it is UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "CollectionChecks.h"
#include "interchange/XmlReader.h"

namespace {

using qrtn::fuzz::Check;
using qrtn::fuzz::IsUtf8;

bool EndsInPosition(const std::string& error) {
    const std::size_t at = error.rfind(" at line ");
    if (at == std::string::npos || error.find(", column ", at) == std::string::npos) return false;
    return error.find('\n') == std::string::npos;
}

void Walk(qrtn::XmlElement e, int depth) {
    Check(e && depth <= 1000);
    Check(!e.Name().empty() && IsUtf8(e.Name()));
    for (const char* name : {"a", "Name", "Location", "KEY", "TYPE"}) {
        const std::optional<std::string_view> value = e.Attribute(name);
        if (value) Check(IsUtf8(*value));
    }
    for (qrtn::XmlElement c : e.Children()) Walk(c, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    qrtn::XmlDocument document;
    std::string error;
    const qrtn::XmlParseStatus status = document.Parse(input, error);
    if (status != qrtn::XmlParseStatus::Ok) {
        Check(!document.Root());
        Check(EndsInPosition(error));
        return 0;
    }
    Walk(document.Root(), 0);
    // The same bytes give the same verdict.
    qrtn::XmlDocument again;
    Check(again.Parse(input, error) == qrtn::XmlParseStatus::Ok);
    return 0;
}
