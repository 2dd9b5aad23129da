#include "app/MessagePrompt.h"

#include <utility>

#include "core/MessageBox.h"

namespace qrtn {

bool MessagePrompt::Request(std::string text, std::string title, std::int32_t buttons, std::int32_t icon,
                            bool danger) {
    if (Busy()) return false;
    text_ = std::move(text);
    title_ = std::move(title);
    buttons_ = buttons;
    icon_ = icon;
    danger_ = danger;
    pending_ = true;
    return true;
}

std::optional<std::int32_t> MessagePrompt::Step(MessageBox& box) {
    if (pending_) {
        // Asked only when the box is free; a refusal leaves it pending for the next frame.
        if (box.IsOpen() || !box.Show(text_, title_, buttons_, icon_, danger_)) return std::nullopt;
        pending_ = false;
        shown_ = true;
        return std::nullopt;
    }
    if (!shown_) return std::nullopt;
    std::optional<std::int32_t> answer = box.TakeResult();
    if (answer) shown_ = false;
    return answer;
}

}  // namespace qrtn
