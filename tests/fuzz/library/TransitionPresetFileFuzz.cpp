// The preset file reader on arbitrary bytes: it must never crash or read out of bounds, never
// hold more nodes than the bytes could carry, and whatever it reads must be stored again to
// bytes that read back the same. Each input is tried as it stands and, so that the fuzzer gets
// past the checksum, as a body with its CRC appended.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "library/TransitionPresetFiles.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void Try(const std::string& bytes) {
    using namespace qrtn::TransitionPresetIO;
    qrtn::TransitionPreset preset;
    if (!Decode(bytes, "fuzz.tpr", preset)) return;
    std::size_t nodes = 0;
    for (const auto& list : preset.nodes) nodes += list.size();
    Check(nodes * 9 + preset.name.size() + 28 <= bytes.size());
    Check(preset.path == "fuzz.tpr");
    const auto again = Encode(preset);
    Check(again.has_value());
    qrtn::TransitionPreset back;
    Check(Decode(*again, "again.tpr", back));
    Check(back.name == preset.name && back.nodes == preset.nodes);
    Check(Encode(back) == again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Try(bytes);
    std::string withCrc = bytes;
    const std::uint32_t crc = qrtn::TransitionPresetIO::ComputeCrc32(bytes);
    for (int shift = 0; shift < 32; shift += 8) withCrc += static_cast<char>((crc >> shift) & 0xFF);
    Try(withCrc);
    return 0;
}
