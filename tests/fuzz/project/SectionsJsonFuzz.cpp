// A track's sections come from the library's database, which other programs and damaged files
// can change: whatever the text holds, reading it must not crash, every section it gives must
// be usable, and writing those sections and reading them again keeps them usable.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "project/SectionsJson.h"

namespace {

using namespace qrtn;

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckUsable(const std::vector<TrackSection>& sections) {
    for (const TrackSection& s : sections) {
        Check(s.type >= kSectionIntro && s.type <= kSectionBreakdown);
        Check(std::isfinite(s.startTime) && std::isfinite(s.endTime));
        Check(s.startTime >= 0.0f && s.startTime < s.endTime);
        Check(s.sectionNumber == 1 && s.startBar == 0 && s.confidence == 0.0f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<TrackSection> sections = ParseSectionsJson(text);
    CheckUsable(sections);
    const std::string written = SerializeSectionsJson(sections);
    Check(written.empty() == sections.empty());
    const std::vector<TrackSection> again = ParseSectionsJson(written);
    // Six decimals may merge the times of a very short section; nothing else is lost.
    Check(again.size() <= sections.size());
    CheckUsable(again);
    Check(SerializeSectionsJson(again) == SerializeSectionsJson(ParseSectionsJson(SerializeSectionsJson(again))));
    return 0;
}
