#pragma once
// How the in-process program tests end the program: as a user who closes the window and answers
// "No" to the unsaved-changes question, so that a test that changed the mix ends like one that
// did not. The question is really asked through the session's pending action; only the answer
// comes from here. Every other box still goes to the program's own message box.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/AppCore.h"
#include "app/ProjectSession.h"
#include "core/Locale.h"
#include "core/MessageBox.h"
#include "ui/dialogs/ImGuiMessageBox.h"

namespace qrtn::test {

class AnswersUnsavedChangesNo final : public MessageBox {
public:
    bool Show(std::string text, std::string title, std::int32_t buttons, std::int32_t icon, bool danger,
              std::uint32_t image, float imageSize, std::function<void()> customBody, float customBodyHeight) override {
        MessageBox& inner = ImGuiMessageBox::Instance();
        if (title != Tr("project.unsaved_title"))
            return inner.Show(std::move(text), std::move(title), buttons, icon, danger, image, imageSize,
                              std::move(customBody), customBodyHeight);
        if (inner.IsOpen() || answer_) return false;
        ++asked;
        answer_ = kMessageBoxResultNo;
        return true;
    }
    void Enqueue(std::string text, std::string title, std::int32_t icon, std::string okLabel) override {
        ImGuiMessageBox::Instance().Enqueue(std::move(text), std::move(title), icon, std::move(okLabel));
    }
    std::optional<std::int32_t> TakeResult() override {
        if (answer_) return std::exchange(answer_, std::nullopt);
        return ImGuiMessageBox::Instance().TakeResult();
    }
    bool IsOpen() const override { return answer_.has_value() || ImGuiMessageBox::Instance().IsOpen(); }

    int asked = 0;  // unsaved-changes questions answered

private:
    std::optional<std::int32_t> answer_;
};

// From now on the running program's question about unsaved changes is answered "No".
inline AnswersUnsavedChangesNo& AnswerUnsavedChangesNo(AppCore& core) {
    static AnswersUnsavedChangesNo box;
    if (core.projects != nullptr) core.projects->deps.box = &box;
    return box;
}

// The window's close button, with "No" ready for the question about unsaved changes.
inline void QuitWithoutSaving(AppCore& core) {
    AnswerUnsavedChangesNo(core);
    core.quitRequested = true;
}

}  // namespace qrtn::test
