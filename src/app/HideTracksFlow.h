#pragma once
// Hiding library tracks after the user said yes: the library panel's request keeps the paths and
// the question, the main loop asks it through a MessagePrompt and hides on Yes. Interface thread.
#include <functional>
#include <string>
#include <vector>

#include "app/MessagePrompt.h"

namespace qrtn {

class LibraryDeleteOps;
class MessageBox;

class HideTracksFlow {
public:
    // afterHide runs with the paths once they were hidden (the panels refresh and forget them).
    HideTracksFlow(LibraryDeleteOps& ops, MessageBox& box,
                   std::function<void(const std::vector<std::string>&)> afterHide = {})
        : ops_(ops), box_(box), afterHide_(std::move(afterHide)) {}

    // Ignored for no paths, while a hide waits or is asked, and while the box is open.
    void Request(const std::vector<std::string>& paths);
    // Once per frame.
    void Step();
    bool Busy() const { return prompt_.Busy(); }

private:
    LibraryDeleteOps& ops_;
    MessageBox& box_;
    std::function<void(const std::vector<std::string>&)> afterHide_;
    MessagePrompt prompt_;
    std::vector<std::string> paths_;
};

}  // namespace qrtn
