#pragma once
// The second process-wide modal: a title with an icon badge, a wrapped explanation, an
// optional scrolling list of detail lines and any number of caller-defined buttons. A caller
// keeps the request id Show returns and polls TakeResult each frame. It shares the message
// box's rule: one modal at a time is open or holds an untaken answer. Interface thread only.
#include <optional>
#include <string>
#include <vector>

namespace qrtn {

class ImGuiTaskDialog {
public:
    enum ButtonStyle : int { Primary = 0, Normal = 1, Danger = 2 };

    struct Button {
        int id = 0;
        std::string label;  // translated
        int style = Normal;
    };

    struct Request {
        std::string title;  // translated
        std::string body;   // translated; wrapped
        int icon = 5;       // badge: 1 warning, 2 error, 3 question, 4 success, else information
        std::vector<std::string> details;
        std::vector<Button> buttons;  // left to right; at least one
        int defaultButtonId = 0;      // chosen by Enter; 0: Enter does nothing
        int cancelButtonId = 0;       // reported by Escape when escapeCancels
        bool escapeCancels = false;
        float listHeightFraction = 0.0f;  // of the work area's height; 0: a fixed height
    };

    struct Result {
        int requestId = 0;
        int buttonId = 0;
    };

    // The new request's id (1, 2, ... over the run), or 0 when refused: a modal is busy, the
    // request has no button.
    static int Show(Request request);
    static std::optional<Result> TakeResult();
    static bool IsAnyModalOpen();
    static bool IsOpen();
    static bool HasPendingResult();
    // Draws the dialog while open; once per frame, right after the message box.
    static void Render();

    // Tests: a fresh state; request ids go on counting.
    static void ResetForTests();
    // The list's drawn height in the last frame, 0 without a list.
    static float LastListHeight();
};

}  // namespace qrtn
