#pragma once
// The application's one modal box for questions and notices. Callers reach it through this
// interface so that the flows that ask the user run, and are tested, without a window; the
// interface's drawing implementation is the only one that knows ImGui. Interface thread only.
//
// The pattern every caller follows: if IsOpen() is false, call Show(); when it returns true,
// remember that the question is pending and poll TakeResult() on later frames. Answers carry
// no identity of the question, so a caller never has two questions pending at once.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qrtn {

// Plain integers in every call, as the box stores them.
enum MessageBoxButtons : std::int32_t {
    kMessageBoxOk = 0,
    kMessageBoxOkCancel = 1,
    kMessageBoxYesNo = 2,
    kMessageBoxYesNoCancel = 3,
};

enum MessageBoxIcon : std::int32_t {
    kMessageBoxIconNone = 0,
    kMessageBoxIconInfo = 1,
    kMessageBoxIconWarning = 2,
    kMessageBoxIconError = 3,
    kMessageBoxIconQuestion = 4,
};

enum MessageBoxResult : std::int32_t {
    kMessageBoxResultOk = 0,
    kMessageBoxResultCancel = 1,  // also Escape, and Enter in a danger box with Cancel
    kMessageBoxResultYes = 2,
    kMessageBoxResultNo = 3,
};

class MessageBox {
public:
    virtual ~MessageBox() = default;

    // Opens the box with the message first and the title second. False, with nothing changed
    // and the arguments dropped, while any modal is open or an answer waits to be taken. Only
    // the about box passes an image and a custom body. Overrides repeat no default argument.
    virtual bool Show(std::string text, std::string title, std::int32_t buttons, std::int32_t icon, bool danger,
                      std::uint32_t image = 0, float imageSize = 0.0f, std::function<void()> customBody = {},
                      float customBodyHeight = 0.0f) = 0;

    // Queues a notice with one OK button (okLabel empty: the usual "OK"); never refused, shown
    // in order when nothing else is open, and gives no answer.
    virtual void Enqueue(std::string text, std::string title, std::int32_t icon, std::string okLabel = {}) = 0;

    // The waiting answer (a MessageBoxResult) once, then nothing until the next one.
    virtual std::optional<std::int32_t> TakeResult() = 0;

    // True while a box is open or its answer waits, here or in any other modal dialog.
    virtual bool IsOpen() const = 0;
};

}  // namespace qrtn
