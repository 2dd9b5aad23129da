// Chords come from the settings file, which may have been edited by hand.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/common/Hotkeys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qrtn::hotkeys::Binding chord;
    if (!qrtn::hotkeys::ParseBinding(text, chord)) return 0;
    // An accepted chord is bound and its written form reads back as the same chord.
    if (!chord.Bound()) __builtin_trap();
    const std::string written = qrtn::hotkeys::FormatBinding(chord);
    qrtn::hotkeys::Binding again;
    if (!qrtn::hotkeys::ParseBinding(written, again) || !(again == chord)) __builtin_trap();
    return 0;
}
