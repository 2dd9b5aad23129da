/*
 * Applies a chosen interface language in a fixed order: it loads first, and only when that worked
 * saves the choice and refreshes the title.
 */
#include "app/LanguageSwitch.h"

#include "core/Locale.h"
#include "core/Log.h"

namespace qrtn {

bool OnLanguageChosen(const std::string& code, const std::function<void()>& refreshTitle) {
    if (!Locale::Instance().LoadLanguage(code)) {
        Log(kLogWarn, "Locale: failed to load " + code);
        return false;
    }
    Locale::SaveLanguageChoice(code);
    if (refreshTitle) refreshTitle();
    Log(kLogInfo, "Locale: switched to " + code);
    return true;
}

}  // namespace qrtn
