#pragma once
// Draw data kept from one frame for the next: what a piece of drawing appended to a draw list,
// copied into a later frame that draws the same piece again instead of tessellating it anew, or
// taken as it stands where the frame before left it in the list.
// The caller decides when the piece would be drawn the same (from everything it is drawn
// from); the recording checks the rest: the list's look, its clip rectangle and texture, and
// that the copy lands where the library would put the piece (its vertex-offset splits).
#include <imgui.h>

#include <cstdint>
#include <vector>

namespace qrtn {

// What a list's tessellation depends on besides the calls' arguments: its flags, the shared
// data (the atlas's texture coordinates, the circle tables, the current font and its glyphs).
// Taken once per frame; a recording is copied only into a list of the look it was made in.
struct DrawLook {
    const void* shared = nullptr;
    int flags = 0;
    float fringe = 0.0f;
    std::uint64_t fingerprint = 0;
    bool operator==(const DrawLook&) const = default;
};
DrawLook DrawLookOf(const ImDrawList* list);

class RecordedDraw {
public:
    // Starts recording what is appended to list from here on.
    void Begin(const ImDrawList* list, const DrawLook& look);
    // Keeps what was appended since Begin, when a copy can stand for it: the drawing changed
    // no clip rectangle or texture and added commands only at vertex-offset splits. Otherwise
    // nothing is kept.
    void End(const ImDrawList* list);
    // Appends a copy of what was kept, the draw data the drawing itself appends there; false,
    // with nothing appended, when nothing is kept, the list's look, clip rectangle or texture
    // differ, or the copy would meet a vertex-offset split the recording did not meet in the
    // same place. The caller then draws (and may record again).
    bool Replay(ImDrawList* list, const DrawLook& look) const;
    void Clear() { kept_ = false; }
    // Clears and gives the storage back.
    void Release();
    bool Kept() const { return kept_; }

private:
    // A run of the recording within one command: its vertices and indices.
    struct Part {
        int vertices = 0;
        int indices = 0;
    };
    DrawLook look_;
    ImVec4 clip_;
    ImTextureID texture_ = nullptr;
    unsigned int base_ = 0;  // the list's current vertex index at Begin
    unsigned int vtxOffset_ = 0;  // and its current command's vertex offset
    int vtxStart_ = 0;
    int idxStart_ = 0;
    int cmdCount_ = 0;
    bool recording_ = false;
    bool kept_ = false;
    std::vector<Part> parts_;
    std::vector<ImDrawVert> vertices_;
    std::vector<ImDrawIdx> indices_;  // each counted from the first vertex of its part
};

// Where a piece of drawing was last put in a list. A new frame only empties a list's buffers,
// so what a piece wrote into them stays there until later drawing reaches it: the next frame,
// drawing the same piece (the caller knows) from the same place, finds its vertices and
// indices where they were and takes them as they stand instead of writing them again.
class DrawPlacement {
public:
    // Notes where list stands before the piece is drawn into it.
    void Mark(const ImDrawList* list, const DrawLook& look);
    // Notes what the piece added since Mark: vertices and indices in the current command, no
    // other command, no vertex-offset split. Otherwise the placement is forgotten.
    void Drawn(const ImDrawList* list);
    // In the frame after the one that last drew or took the piece, with the list where Mark
    // found it then (same buffers, counts, command, look), room for the piece without growing
    // the buffers and no split on the way: the piece is taken and true returned. Otherwise
    // nothing is appended and false returned.
    bool Reuse(ImDrawList* list, const DrawLook& look);
    void Forget() { vertices_ = -1; }

private:
    const void* context_ = nullptr;
    int frame_ = -1;
    const ImDrawList* list_ = nullptr;
    DrawLook look_;
    ImVec4 clip_;
    ImTextureID texture_ = nullptr;
    const ImDrawVert* vtxData_ = nullptr;
    const ImDrawIdx* idxData_ = nullptr;
    int vtxSize_ = 0;
    int idxSize_ = 0;
    int cmdCount_ = 0;
    unsigned int current_ = 0;
    unsigned int vtxOffset_ = 0;
    int vertices_ = -1;  // what the piece added; -1 while nothing is noted
    int indices_ = 0;
};

// A recording beside the key of what it was drawn from: a frame drawing from the same key
// copies the recording. from is a Key or what compares with and assigns to one. The drawing
// returns false when what it drew may not be copied (it depends on more than the key holds);
// it then runs every frame until the key changes. A copyable piece drawn from the same key
// where the last frame put it is taken as it stands.
template <typename Key>
struct KeyedDraw {
    Key key{};
    RecordedDraw recording;
    DrawPlacement placement;
    bool live = false;

    template <typename From, typename Drawing>
    void Draw(ImDrawList* list, const DrawLook& look, const From& from, Drawing&& drawing) {
        if (key == from) {
            if (!live && placement.Reuse(list, look)) return;
            placement.Mark(list, look);
            if (recording.Replay(list, look)) {
                placement.Drawn(list);
                return;
            }
            if (live) {
                drawing();
                placement.Forget();
                return;
            }
        }
        key = from;
        placement.Mark(list, look);
        recording.Begin(list, look);
        live = !drawing();
        recording.End(list);
        if (live) {
            recording.Clear();
            placement.Forget();
        } else {
            placement.Drawn(list);
        }
    }
};

}  // namespace qrtn
