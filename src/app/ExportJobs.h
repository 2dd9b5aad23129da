#pragma once
// The mix exports the shell runs: the export dialog, the request handler that checks a request
// and starts its worker, the three records each worker shares with the interface thread, the
// progress windows drawn from them, and the tracklist notice. Interface thread, except the
// worker bodies, which touch only their own record.
//
// A worker writes its results first and its done flag last (release); the interface thread
// reads results only after it has seen done (acquire). A record lives until both the worker
// and the shell's holder have let it go.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "export/MixRenderer.h"
#include "export/PerTrackRenderer.h"
#include "interchange/MixExport.h"
#include "interchange/Tracklist.h"
#include "ui/dialogs/FileFilters.h"
#include "ui/dialogs/ImGuiExport.h"
#include "ui/dialogs/ImGuiTaskDialog.h"

namespace qrtn {

struct AppCore;
struct BusyFlags;
class MessageBox;
class MixModel;

// The mix to one file.
struct MixExportProgress {
    std::shared_ptr<MixRenderer> renderer;
    std::atomic<bool> done{false};             // worker, last
    std::atomic<bool> succeeded{false};        // worker, before done
    std::atomic<bool> cancelRequested{false};  // interface thread
    std::string errorText;                     // worker, before done: why the render failed
    std::string outputPath;
    double startTime = 0.0;  // interface clock
    double endTime = 0.0;    // interface thread: when it first saw done
    float durationSec = 0.0f;
    std::int32_t sampleRate = 44100;
    std::int32_t bitDepth = 16;
    std::int32_t channels = 2;
    bool isMp3 = false;
    std::int32_t mp3BitrateKbps = 320;
};

// One file per track.
struct PerTrackExportState {
    std::atomic<bool> cancelRequested{false};
    std::atomic<std::int32_t> completedCount{0};
    std::atomic<std::int32_t> totalCount{0};
    std::atomic<std::int32_t> finishedCount{0};  // worker, before done: the files written
    std::atomic<bool> done{false};               // worker, last
    std::atomic<bool> succeeded{false};          // worker, before done
    std::mutex nameLock;
    std::string currentName;  // under nameLock
    std::string errorText;    // worker, before done
    std::string outputFolder;
    double startTime = 0.0;
    // Interface thread, after done.
    bool outcomeComputed = false;
    std::int32_t outcome = 0;  // 1 done, 2 cancelled, 3 failed, 4 no tracks written
};

// The stems behind a Rekordbox XML export, and what follows them.
struct RbStemExportState {
    std::atomic<bool> cancelRequested{false};
    std::atomic<std::int32_t> completedCount{0};
    std::atomic<std::int32_t> totalCount{0};
    std::atomic<bool> done{false};       // worker, last
    std::atomic<bool> succeeded{false};  // worker, before done
    std::mutex nameLock;
    std::string currentName;                             // under nameLock
    std::vector<PerTrackRenderer::TrackResult> results;  // worker, before done
    std::string errorText;                               // worker, before done
    // Interface thread, after done.
    std::int32_t outcome = 0;  // 1 done, 2 some stems missing, 3 cancelled, 4 failed, 5 no stems, 6 XML not written
    bool outcomeComputed = false;
    std::int32_t stemsWritten = 0;
    std::int32_t stemsTotal = 0;
    std::string xmlPath;
    std::string xmlError;  // why the XML was not written
    // The handler, at creation.
    bool otherFormatsRequested = false;
    ImGuiExport::Request request;  // rekordboxXml cleared
    DjExportPlan plan;
    std::string outputFolder;
    std::string mixName;
    std::string clampNote;
    double startTime = 0.0;
};

template <class State>
struct ExportThread {
    std::thread thread;
    std::shared_ptr<State> state;
};

// Worker bodies (ExportWorkers.cpp); each owns its inputs.
void RunMixExport(std::shared_ptr<MixExportProgress> progress, std::string path, MixRenderer::Settings settings,
                  bool writeTracklist, std::vector<TracklistEntry> tracklist);
void RunPerTrackExport(std::shared_ptr<PerTrackExportState> state, std::vector<PerTrackRenderer::TrackPlan> plans,
                       PerTrackRenderer::Settings settings);
void RunRbStemExport(std::shared_ptr<RbStemExportState> state, std::vector<PerTrackRenderer::TrackPlan> plans,
                     PerTrackRenderer::Settings settings);

// What the handler and the windows reach; the program fills it from the run's objects, tests
// with fakes.
struct ExportDeps {
    AppCore* core = nullptr;  // the mix, the engine, the coordinator, the document
    MessageBox* box = nullptr;
    // The save dialog (chosen path, empty when cancelled) and the folder picker.
    std::function<std::string(const FileFilterList* filters, const char* defaultExtension, const char* defaultName)>
        saveFile;
    std::function<std::string()> pickFolder;
    // Seconds of the interface clock.
    std::function<double()> now;
    // The file manager on a file (selected) or a folder; a file opened with its program.
    std::function<bool(const std::string& path)> revealInFolder;
    std::function<bool(const std::string& path)> openFile;
    // The current project's stem, or the default export name.
    std::function<std::string()> defaultExportBasename;
    // A Rekordbox XML export whose user chose to convert the mix's MP3 files first: the shell
    // runs the batch conversion and then this request again (resumingExport is true meanwhile).
    // Empty: the question is not asked.
    std::function<void(const ImGuiExport::Request& request)> convertMp3First;
    std::function<bool()> resumingExport;
};

class ExportJobs {
public:
    explicit ExportJobs(ExportDeps deps);
    // Cancels the running exports and joins their threads.
    ~ExportJobs();
    ExportJobs(const ExportJobs&) = delete;
    ExportJobs& operator=(const ExportJobs&) = delete;

    // The export dialog; its callback is HandleExportRequest.
    ImGuiExport dialog;

    // ---- Requests (ExportRequests.cpp) ---------------------------------------------------
    // True when the export was started, written or handed on (the dialog closes); false when it
    // was refused, a file choice was cancelled or a question about replacing files is asked.
    bool HandleExportRequest(const ImGuiExport::Request& request);
    // Once per frame: the answer to the question about replacing existing files.
    void StepPendingExport();
    // The mix name of the per-track, stems and DJ formats exports: the project file's stem, or
    // "Untitled Mix".
    std::string MixName() const;

    // ---- Windows (ExportProgressWindows.cpp) ---------------------------------------------
    // Once per frame, in this order, each while its holder is set.
    void RenderMixExportWindow();
    void RenderStemExportWindow();
    void RenderPerTrackExportWindow();
    void RenderTracklistNotice();

    // ---- The shell (ExportJobs.cpp) -------------------------------------------------------
    // Whether the export command may open the dialog: no DJ formats flow, no stems record held,
    // no MP3-to-WAV batch conversion.
    bool ExportMenuAllowed() const;
    // The export command of the menu and the keys: opens the dialog when allowed.
    void OpenFromCommand();
    // The busy inputs of the pacing record.
    void FillBusyFlags(BusyFlags& flags) const;
    // The DJ formats flow runs or an export worker has not ended.
    bool Active() const;
    // Joins the threads whose worker has reported done.
    void JoinFinished();
    // Shutdown: cancels every running export and joins every thread.
    void CancelAndJoinAll();

    ExportDeps deps;

    std::shared_ptr<MixExportProgress> mix;
    std::vector<ExportThread<MixExportProgress>> mixThreads;
    bool mixProgressShown = false;

    std::shared_ptr<PerTrackExportState> perTrack;
    std::vector<ExportThread<PerTrackExportState>> perTrackThreads;
    bool perTrackProgressShown = false;

    std::shared_ptr<RbStemExportState> stems;
    std::vector<ExportThread<RbStemExportState>> stemThreads;
    bool stemsProgressShown = false;

    std::string lastTracklistPath;
    bool tracklistNoticeShown = false;

private:
    // ---- Requests (ExportRequests.cpp) ---------------------------------------------------
    // A prepared export waiting for the answer to the question about replacing files.
    struct PendingExport;
    std::shared_ptr<PendingExport> pendingExport_;
    // Starts at once when nothing would be replaced; otherwise asks first and returns false.
    bool StartOrAsk(std::vector<std::string> existing, std::function<bool()> start);
    // Puts the question on screen (now, or once no other modal holds it) and keeps its answer.
    void Ask(ImGuiTaskDialog::Request question, std::function<bool(int button)> answered);
    bool AskAboutMp3Sources(const ImGuiExport::Request& request, std::size_t mp3Tracks);
    static constexpr int kMp3ConvertFirst = 1;
    static constexpr int kMp3ExportAsIs = 2;
    static constexpr int kMp3Cancel = 3;
    // The user chose to export the MP3 files as they are: the request goes on without asking.
    bool mp3SourcesAccepted_ = false;
    bool HandleMixRequest(const ImGuiExport::Request& request);
    bool HandlePerTrackRequest(const ImGuiExport::Request& request);
    bool HandleDjRequest(const ImGuiExport::Request& request);
    bool HandleTracklistRequest();
    void Refuse(const char* titleKey, const std::string& text, std::int32_t icon) const;
    // Refuses (true) when a file the export would write is the source file of a track of the
    // mix, naming the track: an export never replaces its own sources.
    bool RefuseSourceOverwrite(const char* titleKey, const std::vector<std::string>& outputs) const;
    // The text of the question waiting for its answer; empty when none waits.
    std::string PendingQuestion() const;
    friend struct ExportRequestsTestAccess;

    // ---- Windows (ExportProgressWindows.cpp) ---------------------------------------------
};

// The export's preflight: whether the mix may be exported, and when not, the message to show.
struct ExportPreflight {
    bool ok = false;
    std::string message;
};
ExportPreflight RunExportPreflight(const MixModel& model);
// "\n", the label's text, "\n", and "  • item\n" for at most six items, "  …\n" after them when
// there are more; nothing for an empty list.
void AppendBulletList(std::string& text, const char* labelKey, const std::vector<std::string>& items);

// The Rekordbox XML of a stems export: in the stems' folder, named after the mix.
std::string StemsXmlPath(const std::string& stemsFolder, const std::string& mixName);

// The lines of the mix window that describe its output file.
void RenderExportOutputLabel(const std::shared_ptr<MixExportProgress>& progress);

}  // namespace qrtn
