#pragma once
// What the message box and the task dialog draw alike: the header with its icon badge and
// bold title, the buttons in the shared colour sets, and right-aligning the button row.
#include <string>
#include <vector>

namespace qrtn {

enum ModalButtonKind : int {
    kModalButtonPrimary = 0,
    kModalButtonNeutral = 1,
    kModalButtonDanger = 2,
    kModalButtonPlain = 3,  // a plain button in the neutral colours
};

// The badge (kind as the shared badge takes it; -1 none) and the title; then spacing.
void DrawModalHeader(int badgeKind, const std::string& title);
// A button of the given width and the default height; true when clicked.
bool ModalButton(const char* label, float width, int kind);
// Where the modal buttons of the last frame were drawn (label, centre), for tests that click.
struct ModalButtonSpot {
    std::string label;
    float x = 0.0f;
    float y = 0.0f;
};
const std::vector<ModalButtonSpot>& LastModalButtons();

// Moves the cursor right so that a row of the given width ends at the right edge.
void AlignButtonsRight(float width);

}  // namespace qrtn
