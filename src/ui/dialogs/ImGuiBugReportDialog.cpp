/*
 * Draws the bug report window and carries a report from the form to its outcome. Render runs each
 * frame, opens the popup when Open has asked for it, and draws one of three views. The form writes
 * straight into the member fields, and a changed attachment or switch marks the preview stale.
 * Send measures the files, passes a Submission to onSubmit and moves to the sending view; from
 * then on Render polls the sender's stage and changes to the result view once it is final. Close
 * ends the popup and resets the fields for the next report.
 */
#include "ui/dialogs/ImGuiBugReportDialog.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "core/Locale.h"
#include "net/BugReportSender.h"
#include "ui/common/Keys.h"
#include "ui/common/LayoutHelpers.h"
#include "ui/common/SharedWidgets.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/dialogs/FileFilters.h"

namespace qrtn {
namespace {

constexpr float kMiB = 1048576.0f;
constexpr double kPreviewRefreshSeconds = 1.0;
const ImVec4 kTooShortColour(0.93f, 0.55f, 0.30f, 1.0f);

const FileFilterList& AttachmentFilters() {
    // A function-local static is built on the first call and lives until exit, so the address
    // passed to the file dialog stays valid.
    static const FileFilterList list{{"file_dialog.filter.images_video", "*.png;*.jpg;*.jpeg;*.gif;*.mp4;*.mov"},
                                     {"file_dialog.filter.all", "*.*"}};
    return list;
}

void Heading(const char* key) {
    UiTextDisabled(Tr(key));
    UiSeparator();
}

// A check box whose label, drawn as text beside it, also toggles it.
bool LabelledCheckbox(const char* id, const char* key, bool& value) {
    bool changed = ImGui::Checkbox(id, &value);
    ImGui::SameLine();
    UiText(Tr(key));
    // IsItemClicked asks about the item drawn last, so it has to follow the text directly, with
    // nothing drawn between.
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
        value = !value;
        changed = true;
    }
    return changed;
}

// Moves the cursor so that a row of this width ends at the right edge: at x = 8 with 600
// available, a width of 130 starts at 478.
void ButtonRowStart(float width) {
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - width);
}

}  // namespace

int CountDescriptionCharacters(std::string_view utf8) {
    int count = 0;
    for (const char ch : utf8) {
        // Plain char may be signed, and bytes from 0x80 up would then be negative and miss the
        // range test below.
        const auto c = static_cast<unsigned char>(ch);
        // A multi-byte character is counted once, by its lead byte: "ä b" is the bytes C3 A4 20 62
        // and counts 2.
        if ((c >= 0x80 && c <= 0xBF) || c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        ++count;
    }
    return count;
}

ImGuiBugReportDialog::ImGuiBugReportDialog() = default;

// Touches no ImGui state, so it may be called outside a frame; the popup itself is opened by the
// next Render. The form's contents are left as they are, since clearing them is the work of Reset.
void ImGuiBugReportDialog::Open() {
    open_ = true;
    openRequested_ = true;
    view_ = View::Form;
    confirmClose_ = false;
}

// Restores the defaults but keeps the callbacks and the sender, and does not stop a send that is
// running.
void ImGuiBugReportDialog::Reset() {
    open_ = false;
    description_[0] = '\0';
    contact_[0] = '\0';
    attachments_.clear();
    includeLog_ = includeProject_ = includeDump_ = includeAudioDevice_ = includeMachineHash_ = true;
    showPreview_ = false;
    view_ = View::Form;
    confirmClose_ = false;
    previewText_.clear();
    previewStale_ = true;
    // Far enough in the past that the one-second limit cannot hold back the first preview.
    previewBuiltAt_ = -1.0e9;
}

// CloseCurrentPopup acts on the popup being drawn, so this belongs inside the views, between
// BeginPopupModal and EndPopup. Callers draw nothing more afterwards, because the fields have been
// reset.
void ImGuiBugReportDialog::Close() {
    ImGui::CloseCurrentPopup();
    Reset();
}

std::vector<std::string> ImGuiBugReportDialog::Attachments() const {
    std::vector<std::string> paths;
    for (const Attachment& a : attachments_) paths.push_back(a.path);
    return paths;
}

// The fileSize callback, when set, replaces the file system. A file that cannot be read, or a path
// that is no regular file, measures 0 and adds nothing to the estimate.
std::uint64_t ImGuiBugReportDialog::MeasureFile(const std::string& path) const {
    if (fileSize) return fileSize(path).value_or(0);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// With log, project and dump switched on, 7.5 is taken before any file, which leaves 17.5 of the
// 25 for attachments and the description. The audio device and machine hash switches add nothing.
float ImGuiBugReportDialog::EstimateMb() const {
    float mb = static_cast<float>(std::char_traits<char>::length(description_)) / kMiB;
    if (includeLog_) mb += 5.0f;
    if (includeProject_) mb += 0.5f;
    if (includeDump_) mb += 2.0f;
    for (const Attachment& a : attachments_) mb += static_cast<float>(a.size) / kMiB;
    return mb;
}

void ImGuiBugReportDialog::AddAttachment() {
    const std::string path = FileDialogs::OpenFile(&AttachmentFilters());
    // An empty path means no file was chosen. The same file chosen twice is listed and counted
    // twice.
    if (!path.empty()) AppendAttachment(path);
}

void ImGuiBugReportDialog::AppendAttachment(const std::string& path) {
    attachments_.push_back({path, MeasureFile(path)});
    previewStale_ = true;
}

void ImGuiBugReportDialog::RefreshPreview(bool force) {
    // force lifts the time limit below but not this test: an up-to-date preview is not built
    // again.
    if (!previewStale_ || !previewProvider) return;
    const double now = ImGui::GetTime();
    // The preview stays stale when this returns early, so a change made within the second is
    // picked up by a later frame.
    if (!force && now - previewBuiltAt_ < kPreviewRefreshSeconds) return;
    PreviewInput input;
    input.choices.attachments = Attachments();
    // Same order as the paths from Attachments(), so index i means the same file in both lists.
    for (const Attachment& a : attachments_) input.attachmentSizes.push_back(a.size);
    input.choices.includeLog = includeLog_;
    input.choices.includeProject = includeProject_;
    input.choices.includeDump = includeDump_;
    input.choices.includeAudioDevice = includeAudioDevice_;
    input.choices.includeMachineHash = includeMachineHash_;
    previewText_ = previewProvider(input);
    previewStale_ = false;
    previewBuiltAt_ = now;
}

void ImGuiBugReportDialog::Render() {
    if (!open_) return;
    char title[128];
    // ImGui takes the window's identity from the part after "###", so the translated title can
    // change without making it a different popup.
    std::snprintf(title, sizeof title, "%s###bug_report_modal", Tr("bug.dialog.title"));
    if (openRequested_) {
        ImGui::OpenPopup(title);
        openRequested_ = false;
    }
    PlaceNextDialog(ImVec2(ScaleUi(620.0f), ScaleUi(620.0f)), ImVec2(ScaleUi(420.0f), ScaleUi(320.0f)), 0.92f, 0.88f,
                    ImGuiCond_Appearing);
    // EndPopup is owed only after BeginPopupModal returns true, which is why the branch below
    // leaves without it.
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_NoSavedSettings)) {
        // Closed by other means (another popup over it): opened again next frame, not left
        // open and undrawn.
        openRequested_ = true;
        return;
    }
    // Not polled while the form is shown: the sender may still hold the final stage of an earlier
    // report, which would push a newly opened form straight to the result view.
    if (view_ != View::Form && sender != nullptr) {
        const net::BugReportStage stage = sender->Stage();
        if (stage == net::BugReportStage::Sent || stage == net::BugReportStage::Failed ||
            stage == net::BugReportStage::Cancelled)
            view_ = View::Result;
    }
    switch (view_) {
        case View::Form: RenderForm(); break;
        case View::Sending: RenderSending(); break;
        case View::Result: RenderResult(); break;
    }
    ImGui::EndPopup();
}

void ImGuiBugReportDialog::RenderForm() {
    const ImGuiStyle& style = ImGui::GetStyle();
    // Height kept free under the scrolling body for the separator and the button row, so that both
    // stay visible however long the form gets.
    const float reserved = ImGui::GetFrameHeightWithSpacing() + style.ItemSpacing.y + 8.0f;
    BeginChildFillingHeight("##bugReportBody", reserved);

    Heading("bugreport.label.describe");
    ImGui::InputTextMultiline("##desc", description_, sizeof description_, ImVec2(-1.0f, 140.0f));
    Heading("bugreport.label.contact");
    ImGui::SetNextItemWidth(-1.0f);
    ImGui::InputText("##email", contact_, sizeof contact_);

    Heading("bugreport.label.attachments");
    if (UiButton(Tr("bugreport.btn.add_file"))) AddAttachment();
    ImGui::BeginChild("##attachments", ImVec2(0.0f, 70.0f), true);
    if (attachments_.empty()) {
        UiTextDisabled(Tr("bugreport.attachments.empty"));
    } else {
        // The list size stands for "none". The removal waits until the loop is over, as erasing
        // inside it would shift the entries still to be drawn.
        std::size_t remove = attachments_.size();
        for (std::size_t i = 0; i < attachments_.size(); ++i) {
            // Every row has a button labelled "x"; the pushed index gives each its own ImGui id.
            ImGui::PushID(static_cast<int>(i));
            UiText(attachments_[i].path);
            ImGui::SameLine();
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 0.0f));
            if (UiButton("x")) remove = i;
            ImGui::PopStyleVar();
            ImGui::PopID();
        }
        if (remove < attachments_.size()) {
            attachments_.erase(attachments_.begin() + static_cast<std::ptrdiff_t>(remove));
            previewStale_ = true;
        }
    }
    ImGui::EndChild();

    bool changed = false;
    // The |= form calls the function each time. A short-circuiting || would leave out the
    // remaining boxes in the frame in which one changes.
    changed |= LabelledCheckbox("##log", "bugreport.attach.log", includeLog_);
    changed |= LabelledCheckbox("##project", "bugreport.attach.project", includeProject_);
    changed |= LabelledCheckbox("##dump", "bugreport.attach.dump", includeDump_);
    changed |= LabelledCheckbox("##audio", "bug.dialog.payload_audio_device", includeAudioDevice_);
    changed |= LabelledCheckbox("##machine", "bug.dialog.payload_machine_hash", includeMachineHash_);
    if (changed) previewStale_ = true;
    // Remembered so that the frame in which the preview is switched on builds it at once, without
    // waiting for the time limit.
    const bool wasShowing = showPreview_;
    LabelledCheckbox("##preview", "bugreport.show_preview", showPreview_);

    if (showPreview_) {
        RefreshPreview(!wasShowing);
        ImGui::BeginChild("##preview", ImVec2(0.0f, 110.0f), true);
        if (previewProvider) {
            WrappedText(previewText_);
        } else {
            UiTextDisabled(Tr("bugreport.preview.pending"));
        }
        ImGui::EndChild();
    }

    const float estimate = EstimateMb();
    char label[48];
    std::snprintf(label, sizeof label, "%.1f MB / %.1f MB", static_cast<double>(estimate),
                  static_cast<double>(kBugReportLimitMb));
    ImGui::ProgressBar(estimate / kBugReportLimitMb, ImVec2(-1.0f, 0.0f), label);

    const int counted = CountDescriptionCharacters(description_);
    // An empty description shows no hint, though it also keeps Send disabled.
    if (description_[0] != '\0' && counted < kBugReportMinCharacters)
        UiTextColored(ImGui::ColorConvertFloat4ToU32(kTooShortColour), Tr("bug.dialog.too_short"));
    ImGui::EndChild();

    UiSeparator();
    // Right-aligns two buttons of 130 with one item spacing between them.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - 260.0f - style.ItemSpacing.x);
    const bool cancel = UiButton(Tr("dialog.cancel"), ImVec2(130.0f, 0.0f));
    ImGui::SameLine();
    // A send still running (the dialog closed during it) would take no new report: Start
    // ignores it, and the Sending view would show the old send's outcome as this one's.
    const bool senderBusy = sender != nullptr && sender->Busy();
    const bool sendable = counted >= kBugReportMinCharacters && estimate <= kBugReportLimitMb && !senderBusy;
    ImGui::BeginDisabled(!sendable);
    const bool send = UiButton(Tr("bugreport.btn.send"), ImVec2(130.0f, 0.0f));
    ImGui::EndDisabled();
    if (cancel || keys::IsKeyPressed(GLFW_KEY_ESCAPE)) {
        // Cancel and Escape come before Send: Close has emptied the form, so a send after it would
        // submit nothing of the user's.
        Close();
        return;
    }
    if (send && sendable) Send();
}

void ImGuiBugReportDialog::Send() {
    // Sizes are measured again: a file may have grown since it was added.
    for (Attachment& a : attachments_) a.size = MeasureFile(a.path);
    // The form stays open, and since the new sizes are already stored, the next frame shows the
    // larger estimate and disables Send.
    if (EstimateMb() > kBugReportLimitMb) return;
    if (onSubmit) {
        Submission submission;
        submission.description = description_;
        submission.contact = contact_;
        submission.attachments = Attachments();
        submission.includeLog = includeLog_;
        submission.includeProject = includeProject_;
        submission.includeDump = includeDump_;
        submission.includeAudioDevice = includeAudioDevice_;
        submission.includeMachineHash = includeMachineHash_;
        // Expected to start the sender: if its stage were still final from an earlier report, the
        // next Render would show that outcome.
        onSubmit(submission);
    }
    if (sender != nullptr) {
        // The form's fields are kept during the send and are cleared when the dialog closes.
        // Without a sender there is no progress to follow, so the dialog closes at once.
        view_ = View::Sending;
    } else {
        Close();
    }
}

void ImGuiBugReportDialog::RenderSending() {
    const net::BugReportStage stage = sender != nullptr ? sender->Stage() : net::BugReportStage::Idle;
    const int percent = sender != nullptr ? sender->Percent() : 0;
    // Every stage other than Uploading is shown as preparing, including Idle.
    const char* status =
        Tr(stage == net::BugReportStage::Uploading ? "bugreport.status.uploading" : "bugreport.status.preparing");
    UiText(std::string(status) + "  " + std::to_string(percent) + "%");
    // Escape asks first instead of closing. While the question is shown, pressing it again changes
    // nothing.
    if (!confirmClose_ && keys::IsKeyPressed(GLFW_KEY_ESCAPE)) confirmClose_ = true;
    if (confirmClose_) {
        WrappedText(Tr("bugreport.close_confirm"));
        const bool yes = UiButton(Tr("dialog.yes"), ImVec2(110.0f, 0.0f));
        ImGui::SameLine();
        const bool no = UiButton(Tr("dialog.no"), ImVec2(110.0f, 0.0f));
        if (yes) {
            // Close does not stop the sender, so the cancel has to be explicit. The dialog is gone
            // afterwards and no result is shown.
            if (sender != nullptr) sender->Cancel();
            confirmClose_ = false;
            Close();
            return;
        }
        if (no) confirmClose_ = false;
    } else {
        ButtonRowStart(130.0f);
        // The window stays open here; Render moves to the result view once the sender reports a
        // final stage.
        if (UiButton(Tr("dialog.cancel"), ImVec2(130.0f, 0.0f)) && sender != nullptr) sender->Cancel();
    }
    const float padding = ImGui::GetStyle().WindowPadding.y;
    // Pins the 6-pixel bar to the bottom edge: a window height of 620 with a padding of 8 puts it
    // at y = 606.
    ImGui::SetCursorPosY(ImGui::GetWindowHeight() - 6.0f - padding);
    // The empty overlay text suppresses the percentage ImGui would otherwise draw on the bar.
    ImGui::ProgressBar(static_cast<float>(percent) / 100.0f, ImVec2(-1.0f, 6.0f), "");
}

void ImGuiBugReportDialog::RenderResult() {
    // Without a sender the stage counts as Sent, so the branch below, which uses the pointer
    // unchecked, is entered only when there is one.
    const net::BugReportStage stage = sender != nullptr ? sender->Stage() : net::BugReportStage::Sent;
    if (stage == net::BugReportStage::Failed || stage == net::BugReportStage::Cancelled) {
        UiText(Tr(stage == net::BugReportStage::Failed ? "bugreport.result.failed" : "bugreport.result.cancelled"));
        const std::string status = sender->StatusText();
        if (!status.empty()) WrappedText(status);
        const std::string folder = sender->LocalFolder();
        // A folder is named after a failure and a cancel alike. Without one, only a failure adds
        // the "not saved" text.
        if (!folder.empty()) {
            WrappedText(FormatUiText(Tr("bugreport.result.offline_fmt"), {folder}, {}));
        } else if (stage == net::BugReportStage::Failed) {
            WrappedText(Tr("bugreport.result.not_saved"));
        }
    } else {
        UiText(Tr("bugreport.result.sent"));
    }
    UiSeparator();
    ButtonRowStart(130.0f);
    if (UiButton(Tr("dialog.close"), ImVec2(130.0f, 0.0f)) || keys::IsKeyPressed(GLFW_KEY_ESCAPE)) Close();
}

}  // namespace qrtn
