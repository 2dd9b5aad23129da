/*
 * Fills the main menu's callback record with lambdas that capture nothing, so the record can
 * outlive the core it was built with and holds no state.
 */
#include "app/MenuCallbacks.h"

#include "app/AppCore.h"
#include "app/ShellHelpers.h"
#include "core/FileIdentity.h"
#include "core/Settings.h"

namespace qrtn {

MainMenuBar::Callbacks BuildMenuCallbacks(AppCore& /*core*/) {
    MainMenuBar::Callbacks c;
    c.onClearRecent = [] { Settings::ClearRecentProjects(); };
    c.onOpenLogsFolder = [] { OpenLogsFolder(); };
    c.onShopHeadphones = [] { platform::OpenUrl(kShopHeadphonesUrl); };
    c.onShopMerch = [] { platform::OpenUrl(kShopMerchUrl); };
    return c;
}

}  // namespace qrtn
