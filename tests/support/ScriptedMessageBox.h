#pragma once
// A message box without a window: it keeps the open and answered states the drawn box keeps,
// records every box and notice, and is answered by the test as the user would click.
//
//   ScriptedMessageBox box;
//   flow.Begin(...);             // the flow asks
//   flow.OnConfirm();            // next frame: the box opens
//   box.Answer(kMessageBoxResultOk);
//   flow.OnConfirm();            // the flow takes the answer
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/MessageBox.h"

namespace qrtn::test {

class ScriptedMessageBox final : public MessageBox {
public:
    struct Shown {
        std::string text;
        std::string title;
        std::int32_t buttons = 0;
        std::int32_t icon = 0;
        bool danger = false;
    };
    struct Notice {
        std::string text;
        std::string title;
        std::int32_t icon = 0;
        std::string okLabel;
    };

    bool Show(std::string text, std::string title, std::int32_t buttons, std::int32_t icon, bool danger,
              std::uint32_t, float, std::function<void()>, float) override {
        if (IsOpen()) {
            ++refused;
            return false;
        }
        shown.push_back({std::move(text), std::move(title), buttons, icon, danger});
        open_ = true;
        return true;
    }

    void Enqueue(std::string text, std::string title, std::int32_t icon, std::string okLabel) override {
        notices.push_back({std::move(text), std::move(title), icon, std::move(okLabel)});
    }

    std::optional<std::int32_t> TakeResult() override {
        std::optional<std::int32_t> taken = result_;
        result_.reset();
        return taken;
    }

    bool IsOpen() const override { return open_ || result_.has_value() || otherModalOpen; }

    // The user closes the open box with this answer; it waits for TakeResult.
    void Answer(std::int32_t result) {
        if (!open_) return;
        open_ = false;
        result_ = result;
    }
    bool BoxOpen() const { return open_; }
    // An answer nobody took in time is dropped, as the drawn box drops it.
    void Expire() { result_.reset(); }

    std::vector<Shown> shown;
    std::vector<Notice> notices;
    int refused = 0;            // Show calls turned away
    bool otherModalOpen = false;  // another dialog holds the screen

private:
    bool open_ = false;
    std::optional<std::int32_t> result_;
};

}  // namespace qrtn::test
