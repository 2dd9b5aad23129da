#pragma once
// The bug report window: the user's description and contact, attachments, the switches for
// each piece of diagnostic material, a preview of what goes out, a size estimate and Send;
// then the sender's progress and its outcome. Nothing leaves the machine before Send. The file
// system is asked for an attachment's size when it is added and again at Send, and the
// preview is rebuilt when its inputs change (at most once a second), never on every frame.
// Interface thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qrtn::net {
class BugReportSender;
}

namespace qrtn {

// Characters of a description that count towards its minimum: every byte that is neither a
// UTF-8 continuation byte nor a space, tab, line feed or carriage return.
int CountDescriptionCharacters(std::string_view utf8);

inline constexpr int kBugReportMinCharacters = 5;
inline constexpr float kBugReportLimitMb = 25.0f;

class ImGuiBugReportDialog {
public:
    enum class View { Form = 0, Sending = 1, Result = 2 };

    struct Submission {
        std::string description;
        std::string contact;
        std::vector<std::string> attachments;
        bool includeLog = true;
        bool includeProject = true;
        bool includeDump = true;
        bool includeAudioDevice = true;
        bool includeMachineHash = true;
    };

    // What the preview describes: the form's choices and each attachment's measured size.
    struct PreviewInput {
        Submission choices;  // description and contact left empty
        std::vector<std::uint64_t> attachmentSizes;
    };

    ImGuiBugReportDialog();

    void Open();
    void Reset();
    // Once per frame inside the interface frame.
    void Render();

    bool IsOpen() const { return open_; }
    View CurrentView() const { return view_; }

    // Set once by the shell.
    std::function<void(const Submission&)> onSubmit;
    std::function<std::string(const PreviewInput&)> previewProvider;
    net::BugReportSender* sender = nullptr;
    // A file's size in bytes; nothing when it cannot be read. Empty: the file system.
    std::function<std::optional<std::uint64_t>(const std::string&)> fileSize;

    // The estimate in MiB: the description's bytes, 5 for the log, 0.5 for the project, 2 for
    // the dump and each attachment's measured size.
    float EstimateMb() const;
    std::vector<std::string> Attachments() const;
    bool ConfirmingClose() const { return confirmClose_; }
    bool ShowingPreview() const { return showPreview_; }
    // Benchmarks: a form filled without clicks.
    void AddAttachmentForBenchmarks(const std::string& path) { AppendAttachment(path); }
    void ShowPreviewForBenchmarks() { showPreview_ = true; }

private:
    struct Attachment {
        std::string path;
        std::uint64_t size = 0;
    };

    void RenderForm();
    void RenderSending();
    void RenderResult();
    void Close();
    std::uint64_t MeasureFile(const std::string& path) const;
    void AddAttachment();
    void AppendAttachment(const std::string& path);
    void RefreshPreview(bool force);
    void Send();

    bool open_ = false;
    bool openRequested_ = false;
    char description_[2048] = {};
    char contact_[256] = {};
    std::vector<Attachment> attachments_;
    bool includeLog_ = true;
    bool includeProject_ = true;
    bool includeDump_ = true;
    bool showPreview_ = false;
    bool includeAudioDevice_ = true;
    bool includeMachineHash_ = true;
    View view_ = View::Form;
    bool confirmClose_ = false;

    // The preview as last built, and when.
    std::string previewText_;
    bool previewStale_ = true;
    double previewBuiltAt_ = -1.0e9;
};

}  // namespace qrtn
