#pragma once
// The main menu's callback record as the entry function wires it: only what exists is wired,
// so every other entry does nothing yet.
#include <string_view>

#include "app/MainMenuBar.h"

namespace qrtn {

struct AppCore;

// The maker's shop pages (https only). The project has none yet: the Shop entries do nothing
// until an address is set here.
inline constexpr std::string_view kShopHeadphonesUrl = "";
inline constexpr std::string_view kShopMerchUrl = "";

MainMenuBar::Callbacks BuildMenuCallbacks(AppCore& core);

}  // namespace qrtn
