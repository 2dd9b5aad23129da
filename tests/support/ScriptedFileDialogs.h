#pragma once
// File dialogs without a window: answers queued by the test, every request recorded. Install
// it with FileDialogs::SetBackendForTests (in place of zenity) or SetFallbackForTests (in place
// of the built-in browser).
//
//   ScriptedFileDialogs dialogs;
//   dialogs.Choose({"/music/a.mp3"});
//   FileDialogs::SetBackendForTests(&dialogs);
//   flow.Run();                         // asks, gets /music/a.mp3
//   dialogs.requests[0].mode ...
#include <deque>
#include <string>
#include <vector>

#include "platform/FileDialogBackend.h"

namespace qrtn::test {

class ScriptedFileDialogs final : public platform::FileDialogBackend {
public:
    void Choose(std::vector<std::string> entries) {
        platform::FileDialogAnswer answer;
        answer.outcome = platform::FileDialogOutcome::Chosen;
        answer.entries = std::move(entries);
        answers.push_back(std::move(answer));
    }
    void Cancel() { answers.push_back({}); }
    void Fail(std::string why) {
        platform::FileDialogAnswer answer;
        answer.outcome = platform::FileDialogOutcome::Failed;
        answer.failure = std::move(why);
        answers.push_back(std::move(answer));
    }
    // The next yes/no questions' answers (none queued: no).
    void Reply(bool yes) { replies.push_back(yes); }

    platform::FileDialogAnswer Run(const platform::FileDialogRequest& request) override {
        requests.push_back(request);
        if (answers.empty()) return {};
        platform::FileDialogAnswer answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }
    platform::FileDialogOutcome AskYesNo(const std::string& title, const std::string& text, unsigned long) override {
        questions.push_back(title + "\n" + text);
        const bool yes = !replies.empty() && replies.front();
        if (!replies.empty()) replies.pop_front();
        return yes ? platform::FileDialogOutcome::Chosen : platform::FileDialogOutcome::Cancelled;
    }

    std::deque<platform::FileDialogAnswer> answers;
    std::deque<bool> replies;
    std::vector<platform::FileDialogRequest> requests;
    std::vector<std::string> questions;
};

}  // namespace qrtn::test
