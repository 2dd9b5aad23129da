#pragma once
// The colours of the four decks: what a track's deckColor holds for its deck, and what the
// workspace paints its lanes with (opaque, these 24 bits as the interface library's packed
// colour).
#include <array>
#include <cstdint>

namespace qrtn {

inline constexpr std::array<std::uint32_t, 4> kDeckColors = {0x4444EF, 0x81B910, 0xF6823B, 0xF755A8};

}  // namespace qrtn
