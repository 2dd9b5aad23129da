#pragma once
// The blocking card shown while a track is baked and while its new file is analysed: a modal
// without title or frame that dims the whole window and holds one progress block without a
// cancel button. Interface thread, once per frame, after the frame's other modals.
#include "export/RenderInPlace.h"

namespace qrtn {

// The card's popup and its child region; tests find them by these names.
inline constexpr const char* kBakeCardPopup = "##bakeFreeze";
inline constexpr const char* kBakeCardChild = "##bakeProgressCard";

void RenderBakeCard(const RenderInPlace::Card& card);

}  // namespace qrtn
