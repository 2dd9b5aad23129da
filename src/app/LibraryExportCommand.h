#pragma once
// The two commands that export the whole library for another DJ program: a Rekordbox XML or
// a Traktor NML collection with an M3U playlist beside it (.m3u8 beside the XML, .m3u beside
// the NML). A command asks for the target, asks once before it replaces an existing playlist,
// writes both files on a worker with a library connection of its own while a progress window
// with a cancel button is drawn, and queues one notice naming what was written. Advanced once
// per frame on the interface thread; one export at a time.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "interchange/LibraryExport.h"
#include "ui/dialogs/FileFilters.h"

namespace qrtn {

class MessageBox;

class LibraryExportCommand {
public:
    struct Deps {
        MessageBox* box = nullptr;
        // The save dialog: the chosen path, empty when cancelled.
        std::function<std::string(const FileFilterList* filters, const char* defaultExtension)> saveFile;
        // The library file the worker opens; empty when there is no library.
        std::function<std::string()> libraryPath;
        // The labelled volumes for NML locations (read on the worker).
        std::function<VolumeLabels()> volumes;
        // Called on the worker each time the counts move (tests hold the export with it).
        std::function<void()> progressPublished;
    };

    explicit LibraryExportCommand(Deps deps);
    // Cancels a running export and waits for its worker.
    ~LibraryExportCommand();
    LibraryExportCommand(const LibraryExportCommand&) = delete;
    LibraryExportCommand& operator=(const LibraryExportCommand&) = delete;

    // The menu's commands; ignored while an export is under way.
    void ExportLibraryRekordboxXml() { Start(LibraryExportFormat::RekordboxXml); }
    void ExportLibraryTraktorNml() { Start(LibraryExportFormat::TraktorNml); }

    // Once per frame: takes the answer, starts the worker, ends a finished export with its
    // notice; with draw, inside an interface frame, also the progress window.
    void Frame(bool draw);

    bool Active() const { return state_ != State::Idle; }
    bool Running() const { return state_ == State::Running; }
    // Asks the running export to stop (the progress window's button).
    void Cancel();
    // The running export's counts, for the progress window and tests.
    std::int64_t Done() const;
    std::int64_t Total() const;

private:
    enum class State { Idle, Ask, Answer, Running };

    void Start(LibraryExportFormat format);
    void StartWorker();
    void Finish();
    // closing: the export has ended; the window goes.
    void DrawProgress(bool closing);

    Deps deps_;
    State state_ = State::Idle;
    LibraryExportFormat format_ = LibraryExportFormat::RekordboxXml;
    std::string target_;
    std::string sidePath_;       // the playlist's path; empty when the target already has its extension
    bool sideDeclined_ = false;  // the user kept the existing playlist
    struct Run {
        LibraryExportProgress progress;
        LibraryExportOutcome outcome;  // written by the worker before done
        std::atomic<bool> done{false};
    };
    std::unique_ptr<Run> run_;
    std::thread worker_;
    bool openPopup_ = false;
    double startedAt_ = 0.0;  // interface time at the start, for the elapsed time
};

}  // namespace qrtn
