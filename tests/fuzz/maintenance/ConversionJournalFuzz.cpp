// The MP3-to-WAV journal lies in the user's data folder, where anything can change it: whatever
// the text holds, reading it must not crash, and every entry it accepts must describe a WAV by
// one of the converter's own names for its MP3 in the MP3's folder, so that a hostile journal can
// never make a batch take over another file. What it accepts reads back the same once written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "maintenance/ConversionJournal.h"
#include "maintenance/Mp3ToWavConverter.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool IsOutputName(const std::string& mp3, const std::string& wav) {
    const std::string base = qrtn::Mp3ToWavConverter::ReplaceExtension(mp3, "wav");
    for (int n = 0; n <= 999; ++n)
        if (qrtn::Mp3ToWavConverter::NumberedOutputPath(base, n) == wav) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using qrtn::ConversionJournalEntry;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<ConversionJournalEntry> entries = qrtn::ParseConversionJournal(text);
    for (const ConversionJournalEntry& e : entries) {
        Check(!e.mp3Path.empty() && e.mp3Path.front() == '/');
        const std::string& wav = e.state == ConversionJournalEntry::State::Done ? e.wavPath : e.finalPath;
        Check(IsOutputName(e.mp3Path, wav));
    }
    Check(qrtn::ParseConversionJournal(qrtn::SerializeConversionJournal(entries)) == entries);
    return 0;
}
