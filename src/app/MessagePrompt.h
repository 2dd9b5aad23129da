#pragma once
// The one way the main loop asks the user: a question is requested (pending), asked with the
// message box only when the box is free (a refused Show is tried again next frame), and its
// answer is handed back exactly once. Interface thread.
#include <cstdint>
#include <optional>
#include <string>

namespace qrtn {

class MessageBox;

class MessagePrompt {
public:
    // Ignored while a question of this prompt is pending or shown.
    bool Request(std::string text, std::string title, std::int32_t buttons, std::int32_t icon, bool danger = false);
    // Once per frame: asks when pending and the box is free, else takes the answer when shown.
    // The answer (0 OK, 1 Cancel, 2 Yes, 3 No) comes back once; the prompt is then idle.
    std::optional<std::int32_t> Step(MessageBox& box);
    bool Pending() const { return pending_; }
    bool Shown() const { return shown_; }
    bool Busy() const { return pending_ || shown_; }

private:
    bool pending_ = false;
    bool shown_ = false;
    std::string text_;
    std::string title_;
    std::int32_t buttons_ = 0;
    std::int32_t icon_ = 0;
    bool danger_ = false;
};

}  // namespace qrtn
