/*
 * Holds one hide request from the question to the answer: Request stores the paths and queues the
 * prompt, and Step commits them once it is answered Yes.
 */
#include "app/HideTracksFlow.h"

#include "core/Locale.h"
#include "core/MessageBox.h"
#include "library/TrackHiding.h"

namespace qrtn {

void HideTracksFlow::Request(const std::vector<std::string>& paths) {
    if (paths.empty() || prompt_.Busy() || box_.IsOpen()) return;
    std::string text = ops_.ConfirmHide(paths);
    if (text.empty()) return;
    paths_ = paths;
    prompt_.Request(std::move(text), Tr("lib.dlg.hide_title"), kMessageBoxYesNo, kMessageBoxIconWarning, true);
}

void HideTracksFlow::Step() {
    const std::optional<std::int32_t> answer = prompt_.Step(box_);
    if (!answer) return;
    // Emptied before the answer is checked, so a No leaves no paths behind.
    std::vector<std::string> paths = std::move(paths_);
    paths_.clear();
    if (*answer != kMessageBoxResultYes) return;
    ops_.CommitHide(paths);
    if (afterHide_) afterHide_(paths);
}

}  // namespace qrtn
