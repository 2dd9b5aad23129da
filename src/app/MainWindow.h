#pragma once
// The one full-window "##Main" window under the main menu: the playlist (with the audition
// status bar on Compact displays), the audition column, the workspace with the mix beat-grid pane
// and the transport lane, the master panel, and in library mode the library beat-grid pane and the
// transport bar below the top row; three sashes whose widths persist in [Layout]. Every region
// comes from ComputeMainLayout. Interface thread.
#include "app/MainLayout.h"

namespace qrtn {

class AudioEngine;
class BeatGridEditor;
class ImGuiAuditionPanel;
class ImGuiLibraryPanel;
class ImGuiPlaylist;
class ImGuiWhatsNewDialog;
class ImGuiWorkspace;
class MasterPanel;
class MixModel;
class TransportBar;

// The panels drawn; a null one leaves its region empty. None is owned.
struct MainWindowPanels {
    MixModel* mix = nullptr;
    ImGuiPlaylist* playlist = nullptr;
    ImGuiAuditionPanel* audition = nullptr;
    ImGuiWorkspace* workspace = nullptr;
    BeatGridEditor* editor = nullptr;
    TransportBar* transport = nullptr;
    MasterPanel* master = nullptr;
    // Anchored to the workspace area each frame.
    ImGuiWhatsNewDialog* whatsNew = nullptr;
};

// What the frame knows before the window is drawn.
struct MainWindowFrame {
    float menuHeight = 0.0f;
    bool libraryMode = false;
    bool libraryModeEndedThisFrame = false;
    // Library mode, a project load, a modal popup or the maintenance overlay.
    bool playlistReadOnly = false;
    double time = 0.0;  // the interface clock, for the audition pulse
};

class MainWindow {
public:
    explicit MainWindow(MainWindowPanels panels);

    void Render(const MainWindowFrame& frame);

    // The widths in screen pixels; read from [Layout] at the first Render.
    ColumnWidths& Widths() { return widths_; }
    const MainLayout& LastLayout() const { return layout_; }
    // Whether an editor pane drew the beat-grid editor in the last frame.
    bool EditorDrawn() const { return editorDrawn_; }

private:
    void LoadWidths();
    // The invisible sash button; the drag changes width, the release saves it under key.
    void Sash(const char* id, LayoutSash sash, float& width, float free, const LayoutRect& rect, const char* key);
    void RenderTopRow(const MainWindowFrame& frame, bool paneVisible);
    void RenderWorkspaceColumn(const MainWindowFrame& frame, bool paneVisible);
    void RenderEditor(bool libraryPane);
    void RenderTransport(const char* id, float height);

    MainWindowPanels panels_;
    ColumnWidths widths_;
    MainLayout layout_;
    bool editorDrawn_ = false;
};

}  // namespace qrtn
