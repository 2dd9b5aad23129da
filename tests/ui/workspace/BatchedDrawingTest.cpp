// Primitives written many at a time (waveform columns, copies of a recorded primitive) give the
// draw data the library's one-call-per-primitive drawing gives: vertices, indices and commands,
// the vertex-offset splits of a long list included, in each line look.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <limits>
#include <tuple>
#include <vector>

#include "ui/workspace/ImGuiWorkspace.h"
#include "ui/workspace/RecordedDraw.h"

namespace qrtn {
namespace {

// An 800 x 600 interface context with its font atlas built, made current.
ImGuiContext* CreateDrawingContext() {
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    return context;
}

// Two draw lists of one frame, the first for the library's calls and the second for ours.
class BatchLists {
public:
    explicit BatchLists(ImDrawListFlags flags) : context_(CreateDrawingContext()) {
        ImGui::NewFrame();
        plain = ImGui::GetForegroundDrawList();
        batched = ImGui::GetBackgroundDrawList();
        for (ImDrawList* list : {plain, batched}) {
            list->Flags = flags;
            list->PushClipRect(ImVec2(0, 0), ImVec2(800, 600));
        }
    }
    ~BatchLists() {
        ImGui::EndFrame();
        ImGui::DestroyContext(context_);
    }
    BatchLists(const BatchLists&) = delete;
    BatchLists& operator=(const BatchLists&) = delete;

    void ExpectSame() const { ExpectSame(plain, batched); }
    static void ExpectSame(const ImDrawList* plain, const ImDrawList* batched) {
        ASSERT_EQ(plain->VtxBuffer.Size, batched->VtxBuffer.Size);
        ASSERT_EQ(plain->IdxBuffer.Size, batched->IdxBuffer.Size);
        for (int i = 0; i < plain->VtxBuffer.Size; ++i) {
            const ImDrawVert& a = plain->VtxBuffer[i];
            const ImDrawVert& b = batched->VtxBuffer[i];
            ASSERT_NEAR(a.pos.x, b.pos.x, 1e-3f) << i;
            ASSERT_NEAR(a.pos.y, b.pos.y, 1e-3f) << i;
            ASSERT_EQ(a.uv.x, b.uv.x) << i;
            ASSERT_EQ(a.uv.y, b.uv.y) << i;
            ASSERT_EQ(a.col, b.col) << i;
        }
        for (int i = 0; i < plain->IdxBuffer.Size; ++i) ASSERT_EQ(plain->IdxBuffer[i], batched->IdxBuffer[i]) << i;
        ASSERT_EQ(plain->CmdBuffer.Size, batched->CmdBuffer.Size);
        for (int i = 0; i < plain->CmdBuffer.Size; ++i) {
            EXPECT_EQ(plain->CmdBuffer[i].ElemCount, batched->CmdBuffer[i].ElemCount) << i;
            EXPECT_EQ(plain->CmdBuffer[i].VtxOffset, batched->CmdBuffer[i].VtxOffset) << i;
            EXPECT_EQ(plain->CmdBuffer[i].IdxOffset, batched->CmdBuffer[i].IdxOffset) << i;
        }
        EXPECT_EQ(plain->_VtxCurrentIdx, batched->_VtxCurrentIdx);
    }

    ImDrawList* plain = nullptr;
    ImDrawList* batched = nullptr;

private:
    ImGuiContext* context_;
};

constexpr ImDrawListFlags kTexturedLook = ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedLinesUseTex |
                                      ImDrawListFlags_AntiAliasedFill | ImDrawListFlags_AllowVtxOffset;

TEST(BatchedDrawing, WaveformColumnsDrawWhatTheirLinesWould) {
    // Textured lines (the usual look), polygon lines, lines without anti-aliasing, and a list
    // without vertex offsets whose indices wrap.
    for (const ImDrawListFlags flags :
         {kTexturedLook, kTexturedLook & ~ImDrawListFlags_AntiAliasedLinesUseTex, ImDrawListFlags{ImDrawListFlags_AllowVtxOffset},
          kTexturedLook & ~ImDrawListFlags_AllowVtxOffset}) {
        SCOPED_TRACE(flags);
        BatchLists lists(flags);
        // Enough columns to pass 65536 vertices mid-run, after something else was drawn; x and the
        // middle off the pixel grid; lengths from just over a pixel to the whole height.
        std::vector<WaveformColumn> columns;
        for (int i = 0; i < 20000; ++i) {
            columns.push_back({0.25f + static_cast<float>(i % 1600) + 0.37f * static_cast<float>(i / 1600),
                               0.51f + static_cast<float>((i * 37) % 300)});
        }
        const float mid = 301.3f;
        for (ImDrawList* list : {lists.plain, lists.batched}) list->AddRectFilled(ImVec2(5, 5), ImVec2(50, 50), 0xff00ff00u);
        for (const ImU32 colour : {0xff4444efu, 0x00ffffffu, 0x80123456u}) {
            for (const WaveformColumn& c : columns) {
                lists.plain->AddLine(ImVec2(c.x, mid - c.amp), ImVec2(c.x, mid + c.amp), colour, 1.0f);
            }
            DrawWaveformColumns(lists.batched, columns.data(), static_cast<int>(columns.size()), mid, colour);
        }
        ASSERT_GT(lists.plain->VtxBuffer.Size, 100000);
        lists.ExpectSame();
    }
}

TEST(BatchedDrawing, StampCopiesDrawWhatEachPrimitiveWould) {
    for (const ImDrawListFlags flags : {kTexturedLook, kTexturedLook & ~ImDrawListFlags_AllowVtxOffset}) {
        SCOPED_TRACE(flags);
        BatchLists lists(flags);
        // A node's look recorded about the origin, as the automation lanes record theirs.
        ImDrawList scratch(lists.plain->_Data);
        scratch._ResetForNewFrame();
        scratch.Flags = flags;
        scratch.PushClipRectFullScreen();
        scratch.PushTextureID(lists.plain->_CmdHeader.TextureId);
        const float radius = 4.5f;
        scratch.AddCircleFilled(ImVec2(0, 0), radius, 0xff3ca5ffu, 0);
        scratch.AddCircle(ImVec2(0, 0), radius, 0xff202020u, 0, 1.0f);
        const std::vector<ImDrawVert> vertices(scratch.VtxBuffer.begin(), scratch.VtxBuffer.end());
        const std::vector<ImDrawIdx> indices(scratch.IdxBuffer.begin(), scratch.IdxBuffer.end());
        ASSERT_GT(vertices.size(), 8u);

        // Runs of one and of thousands, between other primitives, over the 65536-vertex mark.
        std::vector<ImVec2> offsets;
        for (int i = 0; i < 4000; ++i) {
            offsets.emplace_back(3.0f + static_cast<float>(i % 700) + 0.5f, 10.25f + static_cast<float>(i / 700) * 9.0f);
        }
        int at = 0;
        for (const int run : {1, 1500, 3, 2400, 96}) {
            for (int k = at; k < at + run; ++k) {
                lists.plain->AddCircleFilled(offsets[k], radius, 0xff3ca5ffu, 0);
                lists.plain->AddCircle(offsets[k], radius, 0xff202020u, 0, 1.0f);
            }
            StampCopies(lists.batched, vertices, indices, offsets.data() + at, run);
            for (ImDrawList* list : {lists.plain, lists.batched}) list->AddLine(ImVec2(1, 1), ImVec2(90, 40), 0xffffffffu);
            at += run;
        }
        StampCopies(lists.batched, vertices, indices, offsets.data(), 0);
        ASSERT_GT(lists.plain->VtxBuffer.Size, 65536 * 2);
        lists.ExpectSame();
    }
}

TEST(BatchedDrawing, StampedDashesDrawWhatTheDashesWould) {
    BatchLists lists(kTexturedLook);
    ImDrawList* plain = lists.plain;
    ImDrawList* stamped = lists.batched;
    for (ImDrawList* list : {plain, stamped}) list->PushClipRect(ImVec2(0, 20), ImVec2(400, 300));
    DashStamps stamps;
    // Several heights, widths and looks, lines cut by the clip at the top and bottom, lines beside
    // the clip, one not finite and one long both ways.
    struct Case {
        ImVec2 min, max;
        ImU32 colour;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 40; ++i) {
        const float x = -30.0f + 11.5f * static_cast<float>(i);
        const float top = i % 3 == 0 ? 10.0f : 40.0f + static_cast<float>(i % 2) * 33.0f;
        const float bottom = i % 4 == 0 ? 350.0f : 180.0f;
        cases.push_back({ImVec2(x, top), ImVec2(x + 9.0f + static_cast<float>(i % 5), bottom),
                         i % 7 == 0 ? 0xff3232b4u : 0xff285f96u});
    }
    cases.push_back({ImVec2(std::numeric_limits<float>::infinity(), 40.0f), ImVec2(500.0f, 90.0f), 0xff285f96u});
    cases.push_back({ImVec2(20.0f, 25.0f), ImVec2(380.0f, 290.0f), 0xff285f96u});
    for (const Case& c : cases) {
        DrawDashedRoundRect(plain, c.min, c.max, 8.0f, c.colour, 1.0f, 4.0f, 2.0f);
        DrawDashedRoundRect(stamped, c.min, c.max, 8.0f, c.colour, 1.0f, 4.0f, 2.0f, &stamps);
    }
    // Up, left, slanted and thicker lines.
    for (const auto& [p0, p1, thickness] : {std::tuple{ImVec2(300, 280), ImVec2(300, 30), 1.0f},
                                            std::tuple{ImVec2(390, 100), ImVec2(5, 100), 1.0f},
                                            std::tuple{ImVec2(10, 30), ImVec2(200, 250), 1.0f},
                                            std::tuple{ImVec2(50, 30), ImVec2(50, 250), 2.0f}}) {
        DrawDashedLine(plain, p0, p1, 0xff3ca5ffu, thickness, 4.0f, 2.0f);
        DrawDashedLine(stamped, p0, p1, 0xff3ca5ffu, thickness, 4.0f, 2.0f, &stamps);
    }
    EXPECT_LE(stamps.stamps.size(), 8u);
    ASSERT_GT(plain->VtxBuffer.Size, 1000);
    for (ImDrawList* list : {plain, stamped}) list->PopClipRect();
    lists.ExpectSame();
}

// Rectangles of four vertices each: a list's current vertex index moved by count.
void Pad(ImDrawList* list, int vertices) {
    for (int i = 0; i < vertices / 4; ++i) list->AddRectFilled(ImVec2(1, 1), ImVec2(3, 3), 0xff102030u);
}

// A piece of about 600 vertices: filled and outlined rounded rectangles, lines, a circle, a
// polyline and text.
void Piece(ImDrawList* list) {
    list->AddRectFilled(ImVec2(10.5f, 20.25f), ImVec2(60, 90), 0x0c4444efu, 3.0f);
    list->AddRect(ImVec2(10.5f, 20.25f), ImVec2(60, 90), 0xaf4444efu, 3.0f, 0, 2.0f);
    for (int k = 0; k < 20; ++k) {
        const float x = 12.0f + 2.3f * static_cast<float>(k);
        list->AddLine(ImVec2(x, 30.0f), ImVec2(x, 80.0f - static_cast<float>(k)), 0xff4444efu, 1.0f);
    }
    list->AddCircle(ImVec2(40, 50), 4.5f, 0xff202020u, 0, 1.0f);
    std::vector<ImVec2> points;
    for (int k = 0; k < 40; ++k) points.emplace_back(10.0f + static_cast<float>(k), 50.0f + static_cast<float>(k % 7));
    list->AddPolyline(points.data(), static_cast<int>(points.size()), 0xffffc800u, 0, 2.0f);
    list->AddText(ImVec2(15, 22), 0xff5adc00u, "A cue");
}

TEST(BatchedDrawing, ARecordedPieceCopiesWhatItsDrawingAppends) {
    for (const ImDrawListFlags flags : {kTexturedLook, kTexturedLook & ~ImDrawListFlags_AllowVtxOffset}) {
        const bool splits = (flags & ImDrawListFlags_AllowVtxOffset) != 0;
        // Where the piece is recorded and where it is copied: the same place, elsewhere, the
        // same place across a split, elsewhere just before a split.
        struct Case {
            int recordedAt;
            int copiedAt;
            bool copied;
        };
        for (const Case& c : {Case{100, 100, true}, Case{100, 3000, true}, Case{65300, 65300, true},
                              Case{100, 65300, !splits}, Case{65300, 100, !splits}}) {
            SCOPED_TRACE(testing::Message() << flags << " " << c.recordedAt << " -> " << c.copiedAt);
            BatchLists lists(flags);
            ImDrawList source(lists.plain->_Data);
            source._ResetForNewFrame();
            source.Flags = flags;
            source.PushClipRect(ImVec2(0, 0), ImVec2(800, 600));
            source.PushTextureID(lists.plain->_CmdHeader.TextureId);
            Pad(&source, c.recordedAt);
            RecordedDraw recording;
            const DrawLook look = DrawLookOf(&source);
            recording.Begin(&source, look);
            Piece(&source);
            recording.End(&source);
            ASSERT_TRUE(recording.Kept());

            Pad(lists.plain, c.copiedAt);
            Piece(lists.plain);
            Pad(lists.batched, c.copiedAt);
            const bool copied = recording.Replay(lists.batched, DrawLookOf(lists.batched));
            EXPECT_EQ(copied, c.copied);
            // A copy that could not be made is drawn, as a caller does.
            if (!copied) Piece(lists.batched);
            for (ImDrawList* list : {lists.plain, lists.batched}) Pad(list, 800);
            lists.ExpectSame();
        }
    }
}

TEST(BatchedDrawing, ARecordingIsCopiedOnlyWithTheLookClipAndTextureItWasMadeIn) {
    BatchLists lists(kTexturedLook);
    ImDrawList* list = lists.plain;
    RecordedDraw recording;
    recording.Begin(list, DrawLookOf(list));
    Piece(list);
    recording.End(list);
    ASSERT_TRUE(recording.Kept());
    EXPECT_TRUE(recording.Replay(list, DrawLookOf(list)));
    // Other flags, another clip rectangle, another texture.
    list->Flags &= ~ImDrawListFlags_AntiAliasedLinesUseTex;
    EXPECT_FALSE(recording.Replay(list, DrawLookOf(list)));
    list->Flags |= ImDrawListFlags_AntiAliasedLinesUseTex;
    list->PushClipRect(ImVec2(0, 0), ImVec2(400, 300));
    EXPECT_FALSE(recording.Replay(list, DrawLookOf(list)));
    list->PopClipRect();
    list->PushTextureID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(7)));
    EXPECT_FALSE(recording.Replay(list, DrawLookOf(list)));
    list->PopTextureID();
    EXPECT_TRUE(recording.Replay(list, DrawLookOf(list)));

    // A drawing that changes the clip rectangle on the way, or adds a callback, is not kept.
    recording.Begin(list, DrawLookOf(list));
    list->PushClipRect(ImVec2(0, 0), ImVec2(400, 300));
    Piece(list);
    list->PopClipRect();
    recording.End(list);
    EXPECT_FALSE(recording.Kept());
    EXPECT_FALSE(recording.Replay(list, DrawLookOf(list)));
    recording.Begin(list, DrawLookOf(list));
    list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    Piece(list);
    recording.End(list);
    EXPECT_FALSE(recording.Kept());
}

// Frames of a keyed piece between padding, beside the same frames drawn plainly: each frame's
// list is the plain one, whether the piece was drawn, copied or taken where the last frame put it.
TEST(BatchedDrawing, AKeyedPieceTakenWhereTheLastFrameLeftItIsWhatItsDrawingWouldAppend) {
    for (const ImDrawListFlags flags : {kTexturedLook, kTexturedLook & ~ImDrawListFlags_AllowVtxOffset}) {
        SCOPED_TRACE(flags);
        ImGuiContext* context = CreateDrawingContext();
        KeyedDraw<int> keyed;
        int drawings = 0;
        // Per frame: the padding before the piece, its key, whether it is drawn at all, whether
        // its recording is let go first, and whether its drawing runs (it does when neither a
        // copy nor what the list still holds stands for it).
        struct Frame {
            int before;
            int key;
            bool shown;
            bool dropRecording;
            bool drawn;
        };
        const bool splits = (flags & ImDrawListFlags_AllowVtxOffset) != 0;
        const Frame frames[] = {
            {150000, 0, false, false, false},  // the lists grow once, out of the way
            {100, 1, true, false, true},       // first drawing
            {100, 1, true, true, false},       // the same place: taken as it stands
            {100, 1, true, true, false},       // and again
            {260, 1, true, false, true},       // moved, with nothing to copy: drawn
            {400, 1, true, false, false},      // moved: copied
            {400, 1, true, true, false},       // taken where the copy went
            {400, 2, true, false, true},       // another key: drawn afresh
            {400, 2, true, true, false},       // taken
            {200000, 2, true, true, true},     // the buffers grew: nothing there to take
            {200000, 2, true, true, false},    // taken after the splits
            {200000, 2, false, false, false},  // a frame without it, whose padding lands there
            {200000, 2, true, true, true},     // the frame before did not put it there
            {65300, 2, true, true, true},      // moved
            {65300, 2, true, true, splits},    // not taken across a split
        };
        for (std::size_t f = 0; f < std::size(frames); ++f) {
            const Frame& frame = frames[f];
            SCOPED_TRACE(f);
            ImGui::NewFrame();
            ImDrawList* plain = ImGui::GetForegroundDrawList();
            ImDrawList* list = ImGui::GetBackgroundDrawList();
            for (ImDrawList* l : {plain, list}) {
                l->Flags = flags;
                l->PushClipRect(ImVec2(0, 0), ImVec2(800, 600));
                Pad(l, frame.before);
            }
            const auto drawing = [&](ImDrawList* l, int key) {
                Piece(l);
                if (key == 2) l->AddCircleFilled(ImVec2(30, 30), 6.0f, 0xff00ff00u);
            };
            if (frame.shown) {
                if (frame.dropRecording) keyed.recording.Clear();
                const int before = drawings;
                keyed.Draw(list, DrawLookOf(list), frame.key, [&] {
                    ++drawings;
                    drawing(list, frame.key);
                    return true;
                });
                EXPECT_EQ(drawings != before, frame.drawn);
                drawing(plain, frame.key);
            }
            for (ImDrawList* l : {plain, list}) Pad(l, 40);
            BatchLists::ExpectSame(plain, list);
            ImGui::EndFrame();
        }
        ImGui::DestroyContext(context);
    }
}

}  // namespace
}  // namespace qrtn
