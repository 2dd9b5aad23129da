#include "app/MainLayout.h"

#include <algorithm>
#include <cmath>

namespace qrtn {

namespace {

constexpr float kSash = 6.0f;
constexpr float kTransport = 56.0f;
constexpr float kPane = 260.0f;
constexpr float kPaneCompact = 240.0f;
constexpr float kTopRowMin = 100.0f;
constexpr float kWorkspaceMinRoom = 300.0f;
constexpr float kAuditionMin = 200.0f;
constexpr float kAuditionMax = 800.0f;
constexpr float kMasterMin = 150.0f;
constexpr float kMasterMax = 360.0f;
constexpr float kPlaylistMin = 150.0f;
constexpr float kPlaylistMax = 500.0f;
constexpr float kWorkspaceFloor = 80.0f;
constexpr float kWorkspaceKeep = 24.0f;

LayoutRect Rect(float x, float y, float width, float height) { return LayoutRect{x, y, width, height}; }

}  // namespace

float ScaleBy(float x, float scale) { return std::round(x * scale); }

MainLayout ComputeMainLayout(const MainLayoutInputs& in) {
    const auto s = [&](float x) { return ScaleBy(x, in.scale); };
    const float sp = in.spacing;
    MainLayout out;
    const float m = in.menuHeight;
    const float width = in.displayWidth;
    const float height = in.displayHeight - m;
    out.main = Rect(0.0f, m, width, height);

    // Heights of the top row and, in library mode, of the library beat-grid pane.
    float topHeight = 0.0f;
    float libraryPane = 0.0f;
    if (in.libraryMode) {
        const float inner = height - s(kTransport);
        libraryPane = std::max(0.0f, std::min({inner * 0.5f, s(kPane), inner - 2.0f * sp - s(kTopRowMin)}));
        topHeight = libraryPane > 0.0f ? std::max(1.0f, inner - 2.0f * sp - libraryPane)
                                       : std::max(1.0f, inner - sp - libraryPane);
    } else {
        topHeight = std::max(s(kTopRowMin), height - s(kSash));
    }
    out.topRow = Rect(0.0f, m, width, topHeight);

    // Left to right, each placed with no spacing.
    float x = 0.0f;
    out.playlist = Rect(x, m, in.playlistWidth, topHeight);
    out.auditionInPlaylist = in.compact && in.auditionMode;
    x += in.playlistWidth;
    out.playlistSash = Rect(x, m, s(kSash), topHeight);
    x += s(kSash);
    float available = width - x;
    out.auditionFree = available - s(kSash) - in.masterWidth - s(kWorkspaceMinRoom);
    if (in.auditionMode && !in.compact) {
        const float free = out.auditionFree;
        const float w = free >= s(kAuditionMin)
                            ? std::max(s(kAuditionMin), std::min({free, s(kAuditionMax), in.auditionWidth}))
                            : std::max(free, 0.0f);
        out.auditionColumn = true;
        out.audition = Rect(x, m, w, topHeight);
        x += w;
        out.auditionSash = Rect(x, m, s(kSash), topHeight);
        x += s(kSash);
        out.workspaceOffset = w + s(kSash);
        available = width - x;
    }
    const float master =
        std::max(s(kMasterMin), std::min(in.masterWidth, std::max(s(kMasterMin), available - s(kSash) - s(kWorkspaceMinRoom))));
    const float columnWidth = std::max(s(1.0f), available - master - s(kSash));
    out.workspaceColumn = Rect(x, m, columnWidth, topHeight);
    out.masterSash = Rect(x + columnWidth, m, s(kSash), topHeight);
    out.master = Rect(x + columnWidth + s(kSash), m, master, topHeight);

    // The workspace column, top to bottom with the item spacing between its children.
    const float h = topHeight;
    float workspaceHeight = 0.0f;
    float pane = 0.0f;
    if (in.libraryMode) {
        workspaceHeight = std::max(1.0f, h);
    } else if (in.mixPaneVisible) {
        pane = s(kPane);
        workspaceHeight = std::max(1.0f, h - s(kTransport) - 2.0f * sp - pane);
        if (workspaceHeight < kWorkspaceFloor) {
            const float room = h - s(kTransport) - 2.0f * sp;
            const float cap = in.compact ? s(kPaneCompact) : s(kPane);
            pane = room - s(kWorkspaceKeep) >= std::min(cap, s(kPane)) ? room - s(kWorkspaceKeep)
                                                                      : std::max(0.0f, room - 1.0f);
            pane = std::min(pane, s(kPane));
            workspaceHeight = std::max(1.0f, room - pane);
        }
    } else {
        workspaceHeight = std::max(1.0f, h - s(kTransport) - sp);
    }
    float y = m;
    out.workspace = Rect(x, y, columnWidth, workspaceHeight);
    y += workspaceHeight + sp;
    if (!in.libraryMode && in.mixPaneVisible && pane > 0.0f) {
        out.mixPane = true;
        out.mixBeatGridPane = Rect(x, y, columnWidth, pane);
        y += pane + sp;
    }
    if (!in.libraryMode) {
        out.laneTransport = true;
        out.transportLane = Rect(x, y, columnWidth, s(kTransport));
    }

    // Below the top row in library mode: the editor's pane, then the transport bar.
    if (in.libraryMode) {
        float below = m + topHeight + sp;
        if (libraryPane > 0.0f) {
            out.libraryPane = true;
            out.libraryBeatGridPane = Rect(0.0f, below, width, libraryPane);
            below += libraryPane + sp;
        }
        out.libraryTransport = Rect(0.0f, below, width, s(kTransport));
        out.libraryPanelHeight = in.displayHeight - m - topHeight;
    }
    return out;
}

float DragSashWidth(LayoutSash sash, float width, float dx, float free, float scale) {
    const auto s = [&](float x) { return ScaleBy(x, scale); };
    if (!std::isfinite(dx)) return width;
    switch (sash) {
        case LayoutSash::Playlist:
            return std::clamp(width + dx, s(kPlaylistMin), s(kPlaylistMax));
        case LayoutSash::Audition:
            if (!(free >= s(kAuditionMin))) return width;
            return std::min(std::clamp(width + dx, s(kAuditionMin), s(kAuditionMax)), free);
        case LayoutSash::Master:
            return std::clamp(width - dx, s(kMasterMin), s(kMasterMax));
    }
    return width;
}

int UnscaledWidthForSettings(float width, float scale) {
    if (!(scale > 0.0f) || !std::isfinite(width)) return 0;
    return static_cast<int>(width / scale + 0.5f);
}

void ColumnWidths::FollowScale(float newScale) {
    if (!(newScale > 0.0f) || !std::isfinite(newScale) || newScale == scale) return;
    if (scale > 0.0f) {
        const float ratio = newScale / scale;
        playlist *= ratio;
        audition *= ratio;
        master *= ratio;
    }
    scale = newScale;
}

}  // namespace qrtn
