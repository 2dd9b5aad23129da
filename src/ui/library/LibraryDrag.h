#pragma once
// What a library drag carries besides its payload bytes, where the panels that take part in
// library drags sit on the screen, and the byte layout of the three drag-and-drop payloads.
// Process-wide; interface thread only (frame numbers are the interface library's frame count).
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qrtn {

// Payload type names (the interface library allows at most 32 characters).
// A signed 32-bit track index in the mix.
inline constexpr const char* kPayloadPlaylistTrack = "PLAYLIST_TRACK";
// File paths, each followed by one zero byte; the size counts the zero bytes.
inline constexpr const char* kPayloadTracks = "QRTN_TRACK";
// A signed 64-bit library chain id.
inline constexpr const char* kPayloadChain = "QRTN_CHAIN";

// The "QRTN_TRACK" bytes of the paths. An empty path or one holding a zero byte cannot travel
// (the reader would end the list there or split it) and is left out.
std::string BuildTrackPayload(const std::vector<std::string>& paths);

// The paths of "QRTN_TRACK" data, as bytes (a path need not be UTF-8). Never reads past size:
// the last path may lack its zero byte, and an empty path ends the list.
std::vector<std::string> ReadTrackPayload(const void* data, std::size_t size);

// One dragged track as a library source describes it.
struct DragTrackInfo {
    std::string filePath;
    std::string displayName;  // "artist - title", else the title, else the file name
    std::string key;          // as stored; may be unknown ("", "...", "-")
    float bpm = 0.0f;         // 0 or less: unknown

    bool operator==(const DragTrackInfo&) const = default;
};

// One dragged saved chain.
struct DragChainInfo {
    std::int64_t chainId = -1;
    std::string name;
    std::vector<DragTrackInfo> tracks;

    bool operator==(const DragChainInfo&) const = default;
};

// The description of the current library drag, so that the playlist can draw its preview card
// without asking the library each frame. At most one kind is published at a time; sources
// publish when a drag begins, and only the playlist clears, once its drop has settled.
class LibraryDragState {
public:
    static LibraryDragState& Instance();

    void SetTrack(const DragTrackInfo& track);
    // Two or more entries publish a list; one entry publishes that single track; none clears.
    void SetTracks(std::vector<DragTrackInfo> tracks);
    void SetChain(DragChainInfo chain);
    void Clear();

    // False (out untouched) when that kind is not published.
    bool GetTrack(DragTrackInfo& out) const;
    bool GetTracks(std::vector<DragTrackInfo>& out) const;
    bool GetChain(DragChainInfo& out) const;

    bool HasTrack() const { return hasTrack_; }
    bool HasTracks() const { return hasTracks_; }
    bool HasChain() const { return hasChain_; }

private:
    LibraryDragState() = default;

    DragTrackInfo track_;
    std::vector<DragTrackInfo> tracks_;
    DragChainInfo chain_;
    bool hasTrack_ = false;
    bool hasTracks_ = false;
    bool hasChain_ = false;
};

// The screen rectangles of the panels that take part in library drags: slot 0 the playlist's
// window, slot 1 the library panel's content area. A slot registered in frame F counts for
// frames F and F + 1, since its panel may be drawn after the reader.
class DropZoneRegistry {
public:
    static constexpr int kPlaylistSlot = 0;
    static constexpr int kLibrarySlot = 1;
    static constexpr int kSlots = 2;

    static DropZoneRegistry& Instance();

    // Any slot other than 0 or 1 is ignored.
    void SetRect(int slot, ImVec2 min, ImVec2 max, int frame);
    // The smallest rectangle enclosing the slots live in frame; false (outputs untouched)
    // when none is.
    bool GetRect(int frame, ImVec2& min, ImVec2& max) const;
    // Moves the rectangle inside that union, first shrinking it to the union's size where it is
    // larger; the left and top edges win. Nothing happens when no slot is live.
    void ClampRect(int frame, ImVec2& min, ImVec2& max) const;

private:
    struct Slot {
        ImVec2 min{0.0f, 0.0f};
        ImVec2 max{0.0f, 0.0f};
        int frame = 0;
        bool valid = false;
    };
    Slot slots_[kSlots];
};

}  // namespace qrtn
