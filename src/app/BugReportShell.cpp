/*
 * Connects the bug report dialog to the program: a submitted form is copied into a request for the
 * sender, and the preview builds a text from the same choices without starting the sender. The
 * monitor's facts are read ahead of time on the interface thread and kept under a mutex, from
 * which a provider answers whichever thread asks. RefreshDisplayFacts has to run once before that
 * provider is in place.
 */
#include "app/BugReportShell.h"

#include <GLFW/glfw3.h>
#include <sys/stat.h>

#include <cmath>
#include <mutex>

#include "audio/engine/AudioEngine.h"
#include "core/BugReportFiles.h"
#include "core/Log.h"
#include "core/SystemInfo.h"
#include "model/MixModel.h"
#include "net/BugReportSender.h"

namespace qrtn {
namespace {

std::string AudioDeviceName(const BugReportShell& shell) {
    return shell.engine != nullptr ? shell.engine->outputDeviceName() : std::string();
}

std::string SizeText(std::uint64_t bytes) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(bytes) / 1024.0);
    return buf;
}

std::uint64_t FileSize(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The monitor facts as last read on the interface thread; the worker of a send reads them too.
std::mutex gDisplayMutex;
// Replaced as a whole and handed out by copy, both under gDisplayMutex, so a reader cannot get one
// monitor's resolution with another's dpi.
DisplayFacts gDisplay;

}  // namespace

void SubmitBugReport(const BugReportShell& shell, const ImGuiBugReportDialog::Submission& submission) {
    net::BugReportSender::Request request;
    request.description = submission.description;
    request.contact = submission.contact;
    request.attachments = submission.attachments;
    request.includeLog = submission.includeLog;
    request.includeProject = submission.includeProject;
    request.includeDump = submission.includeDump;
    request.includeAudioDevice = submission.includeAudioDevice;
    request.includeMachineHash = submission.includeMachineHash;
    if (shell.sender != nullptr) shell.sender->Start(request, shell.mix, AudioDeviceName(shell), shell.window);
    Log(kLogInfo, "BugReport: send pipeline kicked off.");
}

std::string BugReportPreviewText(const BugReportShell& shell, const ImGuiBugReportDialog::PreviewInput& input) {
    const ImGuiBugReportDialog::Submission& c = input.choices;
    // Gathered once: the description, the client meta and the header show the same facts.
    SystemInfo info = CollectSystemInfo(shell.window, AudioDeviceName(shell));
    const std::string machine = info.machineIdHashShort;
    const std::string meta = net::BugReportClientMeta(info, c.includeAudioDevice, c.includeMachineHash);
    // Cleared only after the meta is built, which takes the two choices as arguments.
    // FormatSystemInfoText gets nothing but the record, so a fact left out by choice must be gone
    // from it.
    if (!c.includeAudioDevice) info.audioDevice.clear();
    if (!c.includeMachineHash) info.machineIdHashShort.clear();
    std::string text = FormatSystemInfoText(info);
    text += "\r\n\r\nclient_meta: " + meta;
    text += "\r\n\r\nX-Qrtx-Machine: ";
    text += c.includeMachineHash && !machine.empty() ? machine : std::string("(random, new for each report)");
    text += "\r\nX-Qrtx-Request-Id: (new for each report)\r\nX-Qrtx-Version: ";
    text += kAppVersion;
    text += "\r\n\r\nfiles[]:";
    for (std::size_t i = 0; i < c.attachments.size(); ++i) {
        // Sizes belong to the attachments by index; an attachment without one shows 0.0 KB.
        const std::uint64_t size = i < input.attachmentSizes.size() ? input.attachmentSizes[i] : 0;
        text += "\r\n  " + c.attachments[i] + " (" + SizeText(size) + ")";
    }
    if (c.includeLog) {
        // The size is the log file's before redaction, capped at kBugReportLogBytes, hence the
        // "about" in the line.
        const std::uint64_t log = std::min<std::uint64_t>(FileSize(GetLogPath()), net::kBugReportLogBytes);
        text += "\r\n  run log, redacted (about " + SizeText(log) + ")";
    }
    if (c.includeProject && shell.mix != nullptr) text += "\r\n  anonymised project snapshot";
    if (c.includeDump) {
        const std::string dump = CollectRecentDumps(net::kBugReportDumpMaxAgeSeconds);
        if (!dump.empty()) text += "\r\n  crash dump, module list redacted (" + SizeText(FileSize(dump)) + ")";
    }
    return text;
}

void RefreshDisplayFacts(GLFWwindow* window) {
    // GLFW names a monitor only for a full screen window, so a windowed one gets the primary
    // monitor's facts.
    GLFWmonitor* monitor = window != nullptr ? glfwGetWindowMonitor(window) : nullptr;
    if (monitor == nullptr) monitor = glfwGetPrimaryMonitor();
    DisplayFacts facts;
    if (monitor != nullptr) {
        if (const GLFWvidmode* mode = glfwGetVideoMode(monitor); mode != nullptr)
            facts.resolution = std::to_string(mode->width) + "x" + std::to_string(mode->height);
        float sx = 0.0f, sy = 0.0f;
        glfwGetMonitorContentScale(monitor, &sx, &sy);
        // A scale of 1.5 gives 144 dpi. A scale that is not finite, not positive or 16 and above
        // leaves the default dpi in place.
        if (std::isfinite(sx) && sx > 0.0f && sx < 16.0f) facts.dpi = static_cast<int>(std::lround(96.0f * sx));
    }
    {
        std::lock_guard lock(gDisplayMutex);
        gDisplay = facts;
    }
    // Answers from the stored copy because GLFW's monitor calls belong to the main thread. The
    // lock above has ended by now, since the provider takes the same mutex.
    SetDisplayFactsProvider([](void*) {
        std::lock_guard lock(gDisplayMutex);
        return gDisplay;
    });
}

void WireBugReportDialog(ImGuiBugReportDialog& dialog, const BugReportShell& shell) {
    dialog.sender = shell.sender;
    // The shell record is captured by value, so the caller's own may go away; the objects it
    // points to must outlive the dialog's use of these handlers.
    dialog.onSubmit = [shell](const ImGuiBugReportDialog::Submission& s) { SubmitBugReport(shell, s); };
    dialog.previewProvider = [shell](const ImGuiBugReportDialog::PreviewInput& in) {
        return BugReportPreviewText(shell, in);
    };
}

}  // namespace qrtn
