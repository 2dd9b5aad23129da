// Blanking one string member of a JSON text: on a client meta built from arbitrary texts the
// result still parses, the member is empty and every other member is unchanged; on arbitrary
// bytes the result is never longer and only ever loses one string's inside.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/JsonParser.h"
#include "core/SystemInfo.h"
#include "net/BugReportSender.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // Arbitrary bytes with a key taken from their front.
    const std::size_t cut = input.find('\n');
    const std::string_view key = cut == std::string_view::npos ? std::string_view() : input.substr(0, cut);
    const std::string_view text = cut == std::string_view::npos ? input : input.substr(cut + 1);
    const std::string blanked = qrtn::net::BlankJsonStringValue(text, key);
    Check(blanked.size() <= text.size());
    if (blanked.size() < text.size()) {
        // Only the inside of one string went: the text around it is kept.
        const std::size_t at = blanked.find("\"" + std::string(key) + "\":\"");
        Check(at != std::string::npos);
        const std::size_t start = at + key.size() + 4;
        Check(text.substr(0, start) == blanked.substr(0, start));
        Check(text.substr(text.size() - (blanked.size() - start)) == blanked.substr(start));
    }

    // Valid JSON in, valid JSON out: a client meta whose texts are the input's halves.
    qrtn::SystemInfo info;
    info.audioDevice = std::string(input.substr(0, size / 2));
    info.cpuName = std::string(input.substr(size / 2));
    info.machineIdHashShort = info.cpuName;
    const std::string meta = qrtn::FormatClientMetaJson(info);
    std::string out = qrtn::net::BlankJsonStringValue(meta, "audioDevice");
    out = qrtn::net::BlankJsonStringValue(out, "machineIdHashShort");
    Check(out.size() <= meta.size());
    static qrtn::JsonParser before, after;
    const qrtn::JsonElement* a = before.Parse(meta);
    const qrtn::JsonElement* b = after.Parse(out);
    Check(a != nullptr && b != nullptr && a->IsObject() && b->IsObject());
    Check(a->ChildCount() == b->ChildCount());
    for (int32_t i = 0; i < a->ChildCount(); ++i) {
        const std::string_view name = a->NameAt(i);
        Check(name == b->NameAt(i));
        const std::string_view value = b->ChildAt(i)->Text();
        if (name == "audioDevice" || name == "machineIdHashShort") {
            Check(value.empty());
        } else {
            Check(value == a->ChildAt(i)->Text());
        }
    }
    return 0;
}
