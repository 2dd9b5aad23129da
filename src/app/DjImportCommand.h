#pragma once
// The commands that bring another DJ program's file in: the main menu's four (Rekordbox XML,
// Traktor NML, M3U, Rekordbox text) and the start screen's one. A command asks for the file, reads
// it and writes the library on a worker with a library connection of its own, while a progress
// window with a cancel button is drawn; the tracks bound for the mix are then appended on the
// interface thread a slice per frame. From the menu the file goes into the library alone while
// the full-screen library is open, else its tracks are registered in the library and appended
// to the mix; the start screen's import does both. Its notices are queued when it ends. A
// cancelled import leaves the library and the mix as they were. One import at a time.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "interchange/ImportedRecords.h"
#include "interchange/LibraryImport.h"
#include "interchange/LocationCodec.h"
#include "ui/dialogs/FileFilters.h"

namespace qrtn {

class ImGuiAuditionPanel;
class ImGuiLibraryPanel;
class MessageBox;
struct AnalysisServices;

enum class DjImportReader { RekordboxXml, TraktorNml, M3u, RekordboxTxt };

class DjImportCommand {
public:
    struct Deps {
        MessageBox* box = nullptr;
        // The open dialog: the chosen path, empty when cancelled.
        std::function<std::string(const FileFilterList* filters)> openFile;
        // The library file the worker opens; empty when there is no library.
        std::function<std::string()> libraryPath;
        // The labelled volumes the readers map locations with (read on the worker).
        std::function<VolumeLabels()> volumes;
        // The mix and its analysis; required.
        AnalysisServices* analysis = nullptr;
        // The main library panel (its open flag picks the destination; its views are marked
        // stale after an import into the library) and the audition panel; either may be null.
        ImGuiLibraryPanel* library = nullptr;
        ImGuiAuditionPanel* audition = nullptr;
        // Interface seconds for the elapsed time; ImGui's clock when unset.
        std::function<double()> now;
    };

    explicit DjImportCommand(Deps deps);
    // Cancels a running import and waits for its worker.
    ~DjImportCommand();
    DjImportCommand(const DjImportCommand&) = delete;
    DjImportCommand& operator=(const DjImportCommand&) = delete;

    // The menu's commands; ignored while an import is under way.
    void ImportRekordboxXml() { StartMenu(DjImportReader::RekordboxXml); }
    void ImportTraktorNml() { StartMenu(DjImportReader::TraktorNml); }
    void ImportM3uPlaylist() { StartMenu(DjImportReader::M3u); }
    void ImportRekordboxTxt() { StartMenu(DjImportReader::RekordboxTxt); }
    // The start screen's command: false when nothing was started (dialog cancelled, ignored,
    // refused at once); its outcome then comes from TakeStartScreenResult.
    bool ImportDjPlaylistFromStartScreen();
    // Once, after a start-screen import ended: whether at least one track was added to the mix.
    std::optional<bool> TakeStartScreenResult();

    // Once per frame: collects the worker, appends a slice of tracks, ends a finished import
    // with its notices; with draw, inside an interface frame, also the progress window.
    void Frame(bool draw);

    bool Active() const { return state_ != State::Idle; }
    // Asks the running import to stop (the progress window's button).
    void Cancel();
    std::int64_t Done() const;
    std::int64_t Total() const;

    // The summary box of an import into the library: its title and text.
    static std::string ImportSummaryTitle(const std::string& source);
    static std::string ImportSummaryText(const std::string& source, const ImportResult& result);
    // The start screen's reader for a path (from its last '.', letter case ignored); none for
    // an extension it does not know.
    static std::optional<DjImportReader> ReaderForPath(const std::string& path);

    // How long one frame may spend appending tracks (at least one track per frame); the check
    // of the mix after the slice and the frame's drawing take the rest of a quarter frame.
    static constexpr double kAppendSliceSeconds = 0.0025;

private:
    enum class Destination { Library, Mix, StartScreen };
    enum class State { Idle, Reading, Writing, Appending };

    struct Run {
        // Input.
        std::string path;
        DjImportReader reader = DjImportReader::M3u;
        Destination destination = Destination::Mix;
        std::string library;
        std::function<VolumeLabels()> volumes;
        // Results, written by the worker before done.
        bool readOk = false;
        std::string error;
        std::vector<ImportedTrack> tracks;
        std::vector<ImportedPlaylist> playlists;
        ImportResult result;           // the library destination and the start screen
        MixRegistration registration;  // found and missing for the mix
        // Shared.
        std::atomic<std::int64_t> done{0};
        std::atomic<std::int64_t> total{0};
        std::atomic<bool> cancel{false};
        std::atomic<bool> finished{false};
    };

    void StartMenu(DjImportReader reader);
    void StartReading(const std::string& path, DjImportReader reader, Destination destination);
    void StartWriting();
    void Launch(void (*work)(Run&));
    void JoinWorker();
    void AfterReading();
    void AfterWriting();
    void AppendSlice();
    void FinishAppending(bool cancelled);
    // A cancel after the mix destination's rows were written takes them out again.
    void RevertRegistration();
    void End(std::optional<bool> startScreenAdded);
    void Notice(std::string text, std::string title, std::int32_t icon);
    void DrawProgress(bool closing);
    double Now() const;

    static void ReadWork(Run& run);
    static void WriteWork(Run& run);

    Deps deps_;
    State state_ = State::Idle;
    std::unique_ptr<Run> run_;
    std::thread worker_;
    std::string source_;  // "Rekordbox", "Traktor", "M3U" or "Rekordbox TXT"
    // The append phase.
    std::size_t nextFound_ = 0;
    std::int32_t countBefore_ = 0;
    std::int32_t found_ = 0;
    std::int32_t missing_ = 0;
    bool undoTaken_ = false;
    bool undoWasSuppressed_ = false;
    bool openPopup_ = false;
    double startedAt_ = 0.0;
    std::optional<bool> startScreenResult_;
};

}  // namespace qrtn
