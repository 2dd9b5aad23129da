#pragma once
// The shell's side of the bug report: the submit handler that hands the form to the sender,
// the preview of what will be sent, and the display facts the system description reports.
// Interface thread, except where noted.
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/dialogs/ImGuiBugReportDialog.h"

struct GLFWwindow;

namespace qrtn {

class AudioEngine;
class MixModel;
namespace net {
class BugReportSender;
}

struct BugReportShell {
    net::BugReportSender* sender = nullptr;
    const MixModel* mix = nullptr;
    const AudioEngine* engine = nullptr;
    GLFWwindow* window = nullptr;
};

void SubmitBugReport(const BugReportShell& shell, const ImGuiBugReportDialog::Submission& submission);

// The system description as the upload's client meta will carry it, the request headers and
// the files with their sizes.
std::string BugReportPreviewText(const BugReportShell& shell, const ImGuiBugReportDialog::PreviewInput& input);

// Reads the window's monitor (video mode, content scale) now and makes the system description
// report it from any thread until the next call; null: the primary monitor.
void RefreshDisplayFacts(GLFWwindow* window);

// Connects the dialog to the shell: the sender, Submit and the preview.
void WireBugReportDialog(ImGuiBugReportDialog& dialog, const BugReportShell& shell);

}  // namespace qrtn
