#pragma once
// Sending a bug report: the material the user allowed is staged (redacted or anonymised) in a
// private folder of its own, checked against the size limit and posted as one multipart form
// on a worker thread. A report that cannot be sent is saved under "BugReports" in the data
// folder so that nothing the user wrote is lost. Nothing here is written to the run log.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qrtn {
class MixModel;
struct SystemInfo;
}

namespace qrtn::net {

enum class BugReportStage : std::int32_t { Idle = 0, Preparing = 1, Uploading = 2, Sent = 3, Failed = 4, Cancelled = 5 };

// The limit on everything a report carries (files, client meta and the two texts).
inline constexpr std::uint64_t kBugReportMaxBytes = 26214400;
// The newest crash dump goes along when it is at most this old.
inline constexpr int kBugReportDumpMaxAgeSeconds = 86400;
inline constexpr std::uint64_t kBugReportLogBytes = 5242880;
inline constexpr char kBugReportPath[] = "/wp-json/qrtx/v1/bug-report";

// A project file name fit to name the snapshot: the last path component, characters that
// Windows refuses replaced by '_', trailing dots and blanks trimmed, reserved device names
// prefixed "project_", ".qrtx" ensured, at most 120 UTF-16 units without a split pair. Empty
// when nothing usable is left.
std::string SanitizeSnapshotFileName(std::string_view utf8Name);
// The name ends in ".qrtx", ignoring ASCII case.
bool HasProjectExtension(std::u16string_view name);
// The media type sent for a file, by its extension.
std::string MimeTypeForPath(std::string_view path);
// The JSON text with the string value of the first "key" member emptied; unchanged when there
// is no such member or its string is not closed.
std::string BlankJsonStringValue(std::string_view json, std::string_view key);
// The client meta as it is sent: the system description's JSON with the audio device and the
// machine-id hash emptied unless their switches are on.
std::string BugReportClientMeta(const SystemInfo& info, bool includeAudioDevice, bool includeMachineHash);
// The per-machine identifier the "X-Qrtx-Machine" header carries while the user allows it
// (the one the launch event sends); empty when the machine has none.
std::string BugReportMachineId();
// The progress bar's percent while sent of total file bytes are out: 10 to 95; -1 (no
// change) when there are no file bytes.
int BugReportUploadPercent(std::uint64_t sent, std::uint64_t total);

// Where reports stage their files: a folder in the program's private temporary folder, one
// subfolder per report; empty when there is no temporary folder.
std::string BugReportStagingRoot();
// Removes what reports of earlier runs left in the staging folder; a report still being sent
// by another running copy keeps its folder locked and is left alone.
void EmptyBugReportStaging();
// A copy of a crash dump in folder, under the dump's own name, whose module map passes through
// the log's redaction; its path, or empty when the dump is not of our layout or cannot be copied.
std::string StageCrashDumpForReport(const std::string& dumpPath, const std::string& folder);

class BugReportSender {
public:
    struct Request {
        std::string description;  // UTF-8 as typed
        std::string contact;
        std::vector<std::string> attachments;  // paths, in the user's order
        bool includeLog = true;
        bool includeProject = true;
        bool includeDump = true;
        bool includeAudioDevice = true;
        bool includeMachineHash = true;
        std::string projectFileName;  // the project file's name with its extension; empty: none
    };

    // The hooks a test replaces; every empty one means the real thing.
    struct Hooks {
        std::function<std::time_t()> now;  // the wall clock that names local saves
        std::function<std::string()> machineIdentifier;  // 16 lower-case hexadecimal digits
    };

    // endpoint: the full URL the form is posted to.
    explicit BugReportSender(std::string endpoint, Hooks hooks = {});
    ~BugReportSender();  // as Shutdown
    BugReportSender(const BugReportSender&) = delete;
    BugReportSender& operator=(const BugReportSender&) = delete;

    // Interface thread. Writes the project snapshot from mix (may be null: none) and starts the
    // worker; does nothing while a send is running.
    void Start(const Request& request, const MixModel* mix, const std::string& audioDevice, void* window);
    // Any thread: asks the running send to stop at its next check.
    void Cancel() { cancelRequested_.store(true, std::memory_order_release); }
    // Stops and joins the worker; a report it was still sending is saved locally.
    void Shutdown();

    BugReportStage Stage() const;
    int Percent() const;
    std::string StatusText() const;
    std::string LocalFolder() const;
    bool Busy() const { return busy_.load(std::memory_order_acquire); }

    // One report's private folder of staged files (opaque).
    struct Staging;

private:
    void RunPipeline(Request request, std::string audioDevice, std::string snapshotPath, void* window,
                     std::shared_ptr<Staging> staging);
    void SetProgress(BugReportStage stage, int percent);
    void SetStatusText(std::string text);
    // True when at least the description was saved (LocalFolder names the folder then).
    bool SaveLocally(const std::vector<std::string>& stagedFiles, const std::string& clientMeta, const Request& request);
    // A stopped send: kept locally when the program is quitting, dropped when the user cancelled.
    void EndCancelled(const std::vector<std::string>& stagedFiles, const std::string& clientMeta,
                      const Request& request);
    std::time_t Now() const;

    std::string endpoint_;
    Hooks hooks_;
    std::thread worker_;
    std::atomic<bool> cancelRequested_{false};
    std::atomic<bool> shuttingDown_{false};
    std::atomic<bool> busy_{false};
    mutable std::mutex mutex_;
    BugReportStage stage_ = BugReportStage::Idle;
    int percent_ = 0;
    std::string statusText_;
    std::string localFolder_;
};

// "DESCRIPTION:" CR LF, the description, CR LF CR LF, "CONTACT:" CR LF, the contact.
std::string BugReportDescriptionText(std::string_view description, std::string_view contact);

}  // namespace qrtn::net
