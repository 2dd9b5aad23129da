#pragma once
// The program's one modal box, drawn with the interface library. Its state is process-wide:
// every ImGuiMessageBox object (the shell hands Instance() to the flows) works on the same
// box, and the task dialog shares its rule that one modal at a time is open or holds an
// untaken answer. Interface thread only.
//
// Questions go through Show, which refuses while any modal is busy; every report of an error
// or a failure goes through Enqueue, which never refuses, so no report is lost.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/MessageBox.h"

namespace qrtn {

class ImGuiMessageBox final : public MessageBox {
public:
    static ImGuiMessageBox& Instance();

    bool Show(std::string text, std::string title, std::int32_t buttons, std::int32_t icon, bool danger,
              std::uint32_t image, float imageSize, std::function<void()> customBody,
              float customBodyHeight) override;
    void Enqueue(std::string text, std::string title, std::int32_t icon, std::string okLabel) override;
    std::optional<std::int32_t> TakeResult() override;
    bool IsOpen() const override { return AnyModalOpen(); }

    // The box is open, or its answer waits, or the task dialog is open or its answer waits.
    static bool AnyModalOpen();
    // The box alone: showing, or its answer waiting.
    static bool BoxOpen();
    static bool BoxHasResult();

    // Once per frame: expires an untaken answer, takes the next notice when nothing is busy,
    // and draws the box (at most once per frame, whoever calls). The main loop calls it with
    // force false; a dialog that draws the box above itself calls it with force true.
    static void Render(bool force);
    // While set, Render(false) takes notices but draws nothing.
    static void SetDeferred(bool deferred);

    // Tests: the number of notices waiting, and a fresh state (nothing open, nothing queued).
    static std::size_t QueuedNotices();
    static void ResetForTests();
};

}  // namespace qrtn
