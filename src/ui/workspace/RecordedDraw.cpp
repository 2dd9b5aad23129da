#include "ui/workspace/RecordedDraw.h"

#include <imgui_internal.h>

#include <cstring>

namespace qrtn {
namespace {

// Text reserves four vertices a byte before it knows how many glyphs it draws, so a reserve
// may meet a split that the vertices drawn do not reach. A copy placed elsewhere than its
// recording keeps this far from a split: enough for the short texts recorded drawing holds.
constexpr unsigned int kReserveSlack = 4 * 256;

std::uint64_t Step(std::uint64_t h, std::uint64_t word) {
    h = (h ^ word) * 0x9e3779b97f4a7c15ull;
    return h ^ (h >> 29);
}

// Four words at a time in four lanes: the glyphs of a font run to tens of kilobytes.
std::uint64_t Mix(std::uint64_t h, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t lane[4] = {h, h ^ 1, h ^ 2, h ^ 3};
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        std::uint64_t words[4];
        std::memcpy(words, p + i, 32);
        for (int k = 0; k < 4; ++k) lane[k] = Step(lane[k], words[k]);
    }
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, p + i, 8);
        lane[0] = Step(lane[0], word);
    }
    std::uint64_t tail = size;
    for (; i < size; ++i) tail = (tail << 8) | p[i];
    h = Step(lane[0], tail);
    for (int k = 1; k < 4; ++k) h = Step(h, lane[k]);
    return h;
}

template <typename T>
std::uint64_t MixValue(std::uint64_t h, const T& value) {
    return Mix(h, &value, sizeof value);
}

bool SameHeader(const ImDrawCmdHeader& header, const ImVec4& clip, ImTextureID texture) {
    return header.ClipRect.x == clip.x && header.ClipRect.y == clip.y && header.ClipRect.z == clip.z &&
           header.ClipRect.w == clip.w && header.TextureId == texture;
}

bool Splits(const ImDrawList* list) {
    return sizeof(ImDrawIdx) == 2 && (list->Flags & ImDrawListFlags_AllowVtxOffset) != 0;
}

}  // namespace

DrawLook DrawLookOf(const ImDrawList* list) {
    DrawLook look;
    if (list == nullptr || list->_Data == nullptr) return look;
    const ImDrawListSharedData& d = *list->_Data;
    look.shared = &d;
    look.flags = list->Flags;
    look.fringe = list->_FringeScale;
    std::uint64_t h = 0xcbf29ce484222325ull;
    h = MixValue(h, d.TexUvWhitePixel);
    h = MixValue(h, d.CircleSegmentMaxError);
    h = MixValue(h, d.ArcFastRadiusCutoff);
    h = Mix(h, d.CircleSegmentCounts, sizeof d.CircleSegmentCounts);
    h = MixValue(h, d.TexUvLines != nullptr);
    if (d.TexUvLines != nullptr) h = Mix(h, d.TexUvLines, sizeof(ImVec4) * (IM_DRAWLIST_TEX_LINES_WIDTH_MAX + 1));
    h = MixValue(h, d.Font);
    h = MixValue(h, d.FontSize);
    if (const ImFont* font = d.Font; font != nullptr) {
        // A rebuilt atlas may keep the font's address but moves its glyphs.
        h = MixValue(h, font->FontSize);
        h = MixValue(h, font->Scale);
        h = Mix(h, font->Glyphs.Data, sizeof(ImFontGlyph) * static_cast<std::size_t>(font->Glyphs.Size));
        if (font->ContainerAtlas != nullptr) {
            h = MixValue(h, font->ContainerAtlas->TexWidth);
            h = MixValue(h, font->ContainerAtlas->TexHeight);
        }
    }
    look.fingerprint = h;
    return look;
}

void RecordedDraw::Begin(const ImDrawList* list, const DrawLook& look) {
    kept_ = false;
    recording_ = list != nullptr && list->CmdBuffer.Size > 0;
    if (!recording_) return;
    look_ = look;
    clip_ = list->_CmdHeader.ClipRect;
    texture_ = list->_CmdHeader.TextureId;
    base_ = list->_VtxCurrentIdx;
    vtxStart_ = list->VtxBuffer.Size;
    idxStart_ = list->IdxBuffer.Size;
    cmdCount_ = list->CmdBuffer.Size;
    vtxOffset_ = list->CmdBuffer.back().VtxOffset;
}

void RecordedDraw::End(const ImDrawList* list) {
    if (!recording_ || list == nullptr) return;
    recording_ = false;
    parts_.clear();
    vertices_.clear();
    indices_.clear();
    if (!SameHeader(list->_CmdHeader, clip_, texture_) || list->CmdBuffer.Size < cmdCount_ ||
        list->VtxBuffer.Size < vtxStart_ || list->IdxBuffer.Size < idxStart_) {
        return;
    }
    // The command current at Begin keeps its vertex offset (a split of an empty command moves
    // it in place); every later one differs only by its offset: a split, as the library makes.
    const ImDrawCmd& first = list->CmdBuffer[cmdCount_ - 1];
    if (first.VtxOffset != vtxOffset_ || first.UserCallback != nullptr) return;
    for (int c = cmdCount_; c < list->CmdBuffer.Size; ++c) {
        const ImDrawCmd& cmd = list->CmdBuffer[c];
        if (cmd.UserCallback != nullptr || cmd.TextureId != texture_ || cmd.ClipRect.x != clip_.x ||
            cmd.ClipRect.y != clip_.y || cmd.ClipRect.z != clip_.z || cmd.ClipRect.w != clip_.w ||
            cmd.VtxOffset <= list->CmdBuffer[c - 1].VtxOffset) {
            return;
        }
    }
    // One part per command: the first from Begin, each later one from its split.
    unsigned int at = base_;  // the current vertex index where the part starts
    for (int c = cmdCount_ - 1; c < list->CmdBuffer.Size; ++c) {
        const bool head = c == cmdCount_ - 1;
        const ImDrawCmd& cmd = list->CmdBuffer[c];
        const bool last = c + 1 == list->CmdBuffer.Size;
        const int v0 = head ? vtxStart_ : static_cast<int>(cmd.VtxOffset);
        const int v1 = last ? list->VtxBuffer.Size : static_cast<int>(list->CmdBuffer[c + 1].VtxOffset);
        const int i0 = head ? idxStart_ : static_cast<int>(cmd.IdxOffset);
        const int i1 = static_cast<int>(cmd.IdxOffset + cmd.ElemCount);
        if (v1 < v0 || i1 < i0 || v1 - v0 >= 65536 || (last && i1 != list->IdxBuffer.Size)) return;
        Part part{v1 - v0, i1 - i0};
        if (!head) {
            // The split comes back only where the part's reserve meets it again.
            const unsigned int before = parts_.size() == 1 ? base_ + static_cast<unsigned int>(parts_[0].vertices)
                                                            : static_cast<unsigned int>(parts_.back().vertices);
            if (before + static_cast<unsigned int>(part.vertices) < 65536u) return;
            at = 0;
        }
        for (int i = i0; i < i1; ++i) {
            const auto rel = static_cast<ImDrawIdx>(list->IdxBuffer[i] - at);
            if (static_cast<int>(rel) >= part.vertices) return;
            indices_.push_back(rel);
        }
        vertices_.insert(vertices_.end(), list->VtxBuffer.Data + v0, list->VtxBuffer.Data + v1);
        parts_.push_back(part);
    }
    const unsigned int end = parts_.size() == 1 ? base_ + static_cast<unsigned int>(parts_[0].vertices)
                                                : static_cast<unsigned int>(parts_.back().vertices);
    if (list->_VtxCurrentIdx != end) {
        parts_.clear();
        return;
    }
    kept_ = true;
}

void RecordedDraw::Release() {
    kept_ = false;
    if (vertices_.capacity() == 0) return;
    parts_ = {};
    vertices_ = {};
    indices_ = {};
}

bool RecordedDraw::Replay(ImDrawList* list, const DrawLook& look) const {
    if (!kept_ || list == nullptr || !(look == look_) || !SameHeader(list->_CmdHeader, clip_, texture_)) return false;
    if (Splits(list) && list->_VtxCurrentIdx != base_) {
        // Elsewhere, only a copy that meets no split stands for the drawing.
        if (parts_.size() != 1 ||
            list->_VtxCurrentIdx + static_cast<unsigned int>(parts_[0].vertices) + kReserveSlack >= 65536u) {
            return false;
        }
    }
    const ImDrawVert* vtx = vertices_.data();
    const ImDrawIdx* idx = indices_.data();
    for (const Part& part : parts_) {
        if (part.vertices == 0 && part.indices == 0) continue;
        list->PrimReserve(part.indices, part.vertices);
        std::memcpy(list->_VtxWritePtr, vtx, sizeof(ImDrawVert) * static_cast<std::size_t>(part.vertices));
        const auto base = static_cast<ImDrawIdx>(list->_VtxCurrentIdx);
        ImDrawIdx* out = list->_IdxWritePtr;
        for (int i = 0; i < part.indices; ++i) out[i] = static_cast<ImDrawIdx>(idx[i] + base);
        list->_VtxWritePtr += part.vertices;
        list->_IdxWritePtr += part.indices;
        list->_VtxCurrentIdx += static_cast<unsigned int>(part.vertices);
        vtx += part.vertices;
        idx += part.indices;
    }
    return true;
}

void DrawPlacement::Mark(const ImDrawList* list, const DrawLook& look) {
    vertices_ = -1;
    list_ = nullptr;  // nothing marked: Drawn notes nothing
    if (list == nullptr || list->CmdBuffer.Size == 0 || ImGui::GetCurrentContext() == nullptr) return;
    context_ = ImGui::GetCurrentContext();
    frame_ = ImGui::GetFrameCount();
    list_ = list;
    look_ = look;
    clip_ = list->_CmdHeader.ClipRect;
    texture_ = list->_CmdHeader.TextureId;
    vtxSize_ = list->VtxBuffer.Size;
    idxSize_ = list->IdxBuffer.Size;
    cmdCount_ = list->CmdBuffer.Size;
    current_ = list->_VtxCurrentIdx;
    vtxOffset_ = list->CmdBuffer.back().VtxOffset;
}

void DrawPlacement::Drawn(const ImDrawList* list) {
    if (list == nullptr || list != list_ || ImGui::GetCurrentContext() != context_ ||
        ImGui::GetFrameCount() != frame_ || list->CmdBuffer.Size != cmdCount_ ||
        list->CmdBuffer.back().VtxOffset != vtxOffset_ || !SameHeader(list->_CmdHeader, clip_, texture_) ||
        list->VtxBuffer.Size < vtxSize_ || list->IdxBuffer.Size < idxSize_ ||
        list->_VtxCurrentIdx != current_ + static_cast<unsigned int>(list->VtxBuffer.Size - vtxSize_)) {
        vertices_ = -1;
        return;
    }
    // Taken now: a buffer that grew while the piece was drawn holds all of it where it moved.
    vtxData_ = list->VtxBuffer.Data;
    idxData_ = list->IdxBuffer.Data;
    vertices_ = list->VtxBuffer.Size - vtxSize_;
    indices_ = list->IdxBuffer.Size - idxSize_;
}

bool DrawPlacement::Reuse(ImDrawList* list, const DrawLook& look) {
    if (vertices_ < 0 || list == nullptr || list != list_ || ImGui::GetCurrentContext() != context_ ||
        ImGui::GetFrameCount() != frame_ + 1 || !(look == look_)) {
        return false;
    }
    // The same buffers (a grown one is a new one), standing where they stood.
    if (list->VtxBuffer.Data != vtxData_ || list->IdxBuffer.Data != idxData_ || list->VtxBuffer.Size != vtxSize_ ||
        list->IdxBuffer.Size != idxSize_ || list->CmdBuffer.Size != cmdCount_ || list->_VtxCurrentIdx != current_ ||
        list->CmdBuffer.back().VtxOffset != vtxOffset_ || !SameHeader(list->_CmdHeader, clip_, texture_)) {
        return false;
    }
    // Growing would copy only what the list holds now, not the piece beyond it.
    if (list->VtxBuffer.Capacity - vtxSize_ < vertices_ || list->IdxBuffer.Capacity - idxSize_ < indices_) return false;
    if (Splits(list) && current_ + static_cast<unsigned int>(vertices_) >= 65536u) return false;
    list->PrimReserve(indices_, vertices_);
    list->_VtxWritePtr += vertices_;
    list->_IdxWritePtr += indices_;
    list->_VtxCurrentIdx += static_cast<unsigned int>(vertices_);
    frame_ += 1;
    return true;
}

}  // namespace qrtn
