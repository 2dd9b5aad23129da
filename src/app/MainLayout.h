#pragma once
// The main window's regions as a pure function of the display, the scale, the modes and the
// column widths: the frame draws its child windows from these rectangles, and tests check the
// arithmetic without a window. Lengths are screen pixels.
namespace qrtn {

struct LayoutRect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

struct MainLayoutInputs {
    float displayWidth = 0.0f;
    float displayHeight = 0.0f;
    float menuHeight = 0.0f;  // the main menu and top bar, m
    float scale = 1.0f;
    float spacing = 0.0f;  // the style's vertical item spacing, sp
    bool compact = false;  // the display density is Compact
    bool libraryMode = false;
    bool auditionMode = false;
    bool mixPaneVisible = false;  // the editor shows a track, outside library mode
    // Column widths in screen pixels at `scale`.
    float playlistWidth = 0.0f;
    float auditionWidth = 0.0f;
    float masterWidth = 0.0f;
};

struct MainLayout {
    LayoutRect main;  // "##Main"
    LayoutRect topRow;
    LayoutRect playlist;
    LayoutRect playlistSash;
    bool auditionInPlaylist = false;  // Compact: the audition status bar shares the playlist area
    bool auditionColumn = false;
    LayoutRect audition;
    LayoutRect auditionSash;
    float auditionFree = 0.0f;  // the room the audition column may take; its sash works from s(200)
    float workspaceOffset = 0.0f;
    LayoutRect workspaceColumn;
    LayoutRect workspace;
    bool mixPane = false;
    LayoutRect mixBeatGridPane;
    bool laneTransport = false;
    LayoutRect transportLane;
    LayoutRect masterSash;
    LayoutRect master;
    // Library mode only.
    bool libraryPane = false;
    LayoutRect libraryBeatGridPane;
    LayoutRect libraryTransport;
    float libraryPanelHeight = 0.0f;  // D.height - m - top-row height
};

// roundf(x × scale), the rule of ScaleUi for a given scale.
float ScaleBy(float x, float scale);

MainLayout ComputeMainLayout(const MainLayoutInputs& in);

enum class LayoutSash { Playlist, Audition, Master };

// The width after a drag of dx pixels this frame, clamped: the playlist to [s(150), s(500)], the
// audition column to [s(200), s(800)] and at most free (unchanged while free < s(200)), the
// master panel (which grows leftwards) to [s(150), s(360)].
float DragSashWidth(LayoutSash sash, float width, float dx, float free, float scale);

// The value a width is saved as in the "Layout" section: int(width / scale + 0.5).
int UnscaledWidthForSettings(float width, float scale);

// The three column widths and the scale they were computed for; a change of scale rescales all
// three once, in proportion.
struct ColumnWidths {
    float playlist = 0.0f;
    float audition = 0.0f;
    float master = 0.0f;
    float scale = 1.0f;
    bool loaded = false;

    void FollowScale(float newScale);
};

}  // namespace qrtn
