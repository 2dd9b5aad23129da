/*
 * Sets the look of the Dear ImGui interface, its metrics, colours and five fonts, and rebuilds it
 * when the window's content scale changes. At startup the unscaled style is written and copied
 * aside, the live style is scaled, and the fonts are rasterised at the scaled sizes. A later scale
 * change starts again from that unscaled copy, so the initial style has to be applied first.
 * Everything shares one process-wide state, and each font rebuild replaces the font pointers held
 * there.
 */
#include "ui/common/InterfaceStyle.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <backends/imgui_impl_opengl3.h>
#include <imgui_freetype.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "core/Log.h"
#include "platform/FileRead.h"
#include "ui/common/DisplayProfile.h"
#include "ui/common/UiScale.h"

namespace qrtn {
namespace {

struct StyleState {
    std::string fontFolder = kDefaultFontFolder;
    // The style before scaling, which a scale change starts from. ApplyInitialStyle fills it;
    // until then it holds the library's defaults.
    ImGuiStyle baseStyle;
    float lastAppliedScale = 1.0f;
    // Owned by the font atlas, not by this struct. Null until fonts are built or set, and dangling
    // once the atlas is cleared, until BuildFonts assigns them again.
    ImFont* regular = nullptr;
    ImFont* bold = nullptr;
    ImFont* mono = nullptr;
    ImFont* largeBold = nullptr;
    ImFont* heading = nullptr;
};

StyleState& State() {
    // Constructed on the first call, so the setters and getters work before an ImGui context
    // exists.
    static StyleState state;
    return state;
}

constexpr const char* kRegularFile = "DejaVuSans.ttf";
constexpr const char* kBoldFile = "DejaVuSans-Bold.ttf";
constexpr const char* kMonoFile = "DejaVuSansMono.ttf";
// Far above any real text font; a larger file is no font of ours.
constexpr size_t kMaxFontFileBytes = 64u << 20;

// Latin, Latin Extended, Cyrillic, punctuation, arrows, the minus sign, "≡", box drawing and
// the BMP symbol blocks; the character type of the interface library stops at U+FFFF.
constexpr ImWchar kTextRanges[] = {
    0x0020, 0x00FF, 0x0100, 0x024F, 0x0400, 0x04FF, 0x0500, 0x052F, 0x2000, 0x206F,
    0x2190, 0x21FF, 0x2212, 0x2212, 0x2261, 0x2261, 0x2500, 0x257F, 0x2600, 0x26FF, 0x2700, 0x27BF,
    0x27F0, 0x27FF, 0,
};

ImVec4 Rgba(int r, int g, int b, int a) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f); }

// x + 0.5 truncated towards zero.
float RoundSize(float x) { return std::trunc(x + 0.5f); }

// Whether FreeType takes the bytes as a font: the builder fails the whole atlas on one bad file.
bool IsLoadableFont(const std::string& bytes) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return false;
    FT_Face face = nullptr;
    const bool ok = FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                       static_cast<FT_Long>(bytes.size()), 0, &face) == 0;
    // The face goes before its library, because closing the library destroys the faces still open
    // in it.
    if (face != nullptr) FT_Done_Face(face);
    FT_Done_FreeType(library);
    return ok;
}

// Adds font files to one atlas during one BuildFonts call. It holds only a reference to the atlas,
// so it must not outlive it.
class FontLoader {
public:
    explicit FontLoader(ImFontAtlas& atlas) : atlas_(atlas) {}

    // The font, or null after one WARN per file and build.
    ImFont* Add(const char* file, float size) {
        const std::string path = GetFontFolder() + "/" + file;
        std::string bytes;
        // The checks run cheapest first, and an empty file never reaches FreeType.
        if (!platform::ReadSmallFile(path, kMaxFontFileBytes, bytes) || bytes.empty() || !IsLoadableFont(bytes)) {
            // The bold file is requested three times per build, for bold, large bold and heading;
            // the set reduces a failure to one line.
            if (warned_.insert(path).second) Log(kLogWarn, "Font file could not be loaded: " + path);
            return nullptr;
        }
        // The atlas frees the copy it is handed.
        void* data = ImGui::MemAlloc(bytes.size());
        // The copy is needed because bytes dies at the end of this call while the atlas reads the
        // data later, in Build. It must come from ImGui::MemAlloc, since the atlas releases it
        // with the matching free.
        std::memcpy(data, bytes.data(), bytes.size());
        ImFontConfig config;
        config.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
        std::snprintf(config.Name, sizeof config.Name, "%s, %.0fpx", file, size);
        // The atlas keeps the pointer to the glyph ranges and does not copy them, so the table has
        // to have static lifetime.
        return atlas_.AddFontFromMemoryTTF(data, static_cast<int>(bytes.size()), size, &config, kTextRanges);
    }

private:
    ImFontAtlas& atlas_;
    std::set<std::string> warned_;
};

}  // namespace

// Only stores the path; fonts already loaded stay as they are until the next BuildFonts.
void SetFontFolder(std::string folder) { State().fontFolder = std::move(folder); }

const std::string& GetFontFolder() { return State().fontFolder; }

// Fetch these again after a rebuild instead of caching them, since a scale change clears the atlas
// that owns the fonts.
ImFont* FontRegular() { return State().regular; }
ImFont* FontBold() { return State().bold; }
ImFont* FontMono() { return State().mono; }
ImFont* FontLargeBold() { return State().largeBold; }
ImFont* FontHeading() { return State().heading; }

InterfaceFonts GetInterfaceFonts() {
    const StyleState& st = State();
    // Filled by position, so the order here must match the field order of InterfaceFonts.
    return {st.regular, st.bold, st.mono, st.largeBold, st.heading};
}

void SetInterfaceFonts(const InterfaceFonts& fonts) {
    StyleState& st = State();
    st.regular = fonts.regular;
    st.bold = fonts.bold;
    st.mono = fonts.mono;
    st.largeBold = fonts.largeBold;
    st.heading = fonts.heading;
    // GetIO needs a current context, so without one only the stored pointers change.
    if (ImGui::GetCurrentContext() != nullptr) ImGui::GetIO().FontDefault = fonts.regular;
}

// Writes the unscaled values into the live style and returns a reference to it, not a copy. Fields
// not set here keep their current value, which is why ApplyInitialStyle resets the style first.
ImGuiStyle& ApplyStyle() {
    ImGuiStyle& s = ImGui::GetStyle();
    s.WindowPadding = ImVec2(8, 8);
    s.WindowRounding = 6;
    s.WindowBorderSize = 0;
    s.ChildRounding = 4;
    s.ChildBorderSize = 1;
    s.PopupRounding = 4;
    s.FramePadding = ImVec2(6, 4);
    s.FrameRounding = 4;
    s.ItemSpacing = ImVec2(8, 4);
    s.ItemInnerSpacing = ImVec2(4, 4);
    s.ScrollbarSize = 12;
    s.ScrollbarRounding = 4;
    s.GrabMinSize = 8;
    s.GrabRounding = 4;
    s.TabRounding = 4;

    ImVec4* c = s.Colors;
    c[ImGuiCol_Text] = Rgba(243, 244, 246, 255);
    c[ImGuiCol_TextDisabled] = Rgba(156, 163, 175, 255);
    c[ImGuiCol_WindowBg] = Rgba(17, 24, 39, 255);
    c[ImGuiCol_ChildBg] = Rgba(26, 30, 40, 255);
    c[ImGuiCol_PopupBg] = Rgba(26, 30, 40, 240);
    c[ImGuiCol_Border] = Rgba(55, 65, 81, 128);
    c[ImGuiCol_BorderShadow] = Rgba(0, 0, 0, 0);
    c[ImGuiCol_FrameBg] = Rgba(31, 41, 55, 255);
    c[ImGuiCol_FrameBgHovered] = Rgba(55, 65, 81, 255);
    c[ImGuiCol_FrameBgActive] = Rgba(59, 130, 246, 100);
    c[ImGuiCol_TitleBg] = Rgba(17, 24, 39, 255);
    c[ImGuiCol_TitleBgActive] = Rgba(26, 30, 40, 255);
    c[ImGuiCol_TitleBgCollapsed] = Rgba(17, 24, 39, 255);
    c[ImGuiCol_MenuBarBg] = Rgba(26, 30, 40, 255);
    c[ImGuiCol_ScrollbarBg] = Rgba(17, 24, 39, 128);
    c[ImGuiCol_ScrollbarGrab] = Rgba(55, 65, 81, 255);
    c[ImGuiCol_ScrollbarGrabHovered] = Rgba(75, 85, 99, 255);
    c[ImGuiCol_ScrollbarGrabActive] = Rgba(99, 110, 126, 255);
    c[ImGuiCol_CheckMark] = Rgba(59, 130, 246, 255);
    c[ImGuiCol_SliderGrab] = Rgba(59, 130, 246, 255);
    c[ImGuiCol_SliderGrabActive] = Rgba(96, 165, 250, 255);
    c[ImGuiCol_Button] = Rgba(31, 41, 55, 255);
    c[ImGuiCol_ButtonHovered] = Rgba(55, 65, 81, 255);
    c[ImGuiCol_ButtonActive] = Rgba(59, 130, 246, 255);
    c[ImGuiCol_Header] = Rgba(30, 58, 108, 255);
    c[ImGuiCol_HeaderHovered] = Rgba(55, 65, 81, 255);
    c[ImGuiCol_HeaderActive] = Rgba(59, 130, 246, 255);
    c[ImGuiCol_Separator] = Rgba(55, 65, 81, 255);
    c[ImGuiCol_SeparatorHovered] = Rgba(59, 130, 246, 255);
    c[ImGuiCol_SeparatorActive] = Rgba(59, 130, 246, 255);
    c[ImGuiCol_ResizeGrip] = Rgba(55, 65, 81, 64);
    c[ImGuiCol_ResizeGripHovered] = Rgba(59, 130, 246, 170);
    c[ImGuiCol_ResizeGripActive] = Rgba(59, 130, 246, 240);
    c[ImGuiCol_TabHovered] = Rgba(59, 130, 246, 200);
    c[ImGuiCol_Tab] = Rgba(26, 30, 40, 255);
    // This version of the library names the selected and dimmed tabs "active" and "unfocused".
    c[ImGuiCol_TabActive] = Rgba(59, 130, 246, 255);
    c[ImGuiCol_TabUnfocused] = Rgba(17, 24, 39, 255);
    c[ImGuiCol_TabUnfocusedActive] = Rgba(31, 41, 55, 255);
    c[ImGuiCol_PlotLines] = Rgba(59, 130, 246, 255);
    c[ImGuiCol_PlotLinesHovered] = Rgba(96, 165, 250, 255);
    c[ImGuiCol_PlotHistogram] = Rgba(16, 185, 129, 255);
    c[ImGuiCol_PlotHistogramHovered] = Rgba(52, 211, 153, 255);
    c[ImGuiCol_TableHeaderBg] = Rgba(26, 30, 40, 255);
    c[ImGuiCol_TableBorderStrong] = Rgba(55, 65, 81, 255);
    c[ImGuiCol_TableBorderLight] = Rgba(55, 65, 81, 100);
    c[ImGuiCol_TableRowBg] = Rgba(0, 0, 0, 0);
    c[ImGuiCol_TableRowBgAlt] = Rgba(255, 255, 255, 6);
    c[ImGuiCol_TextSelectedBg] = Rgba(59, 130, 246, 90);
    c[ImGuiCol_DragDropTarget] = Rgba(59, 130, 246, 200);
    c[ImGuiCol_NavHighlight] = Rgba(59, 130, 246, 255);
    c[ImGuiCol_NavWindowingHighlight] = Rgba(59, 130, 246, 180);
    c[ImGuiCol_NavWindowingDimBg] = Rgba(0, 0, 0, 120);
    c[ImGuiCol_ModalWindowDimBg] = Rgba(0, 0, 0, 140);
    return s;
}

// Appends to the atlas without clearing it, so callers clear it first. At scale 1.5 the text size
// is 15 * 1.5 = 22.5, rounded to 23; mono becomes 21, heading 31.5 rounded to 32, and large bold 2
// * 23 = 46.
void BuildFonts(float scale) {
    StyleState& st = State();
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas& atlas = *io.Fonts;
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;

    const float text = RoundSize(15.0f * scale);
    FontLoader loader(atlas);
    st.regular = loader.Add(kRegularFile, text);
    // Regular is settled first because the other fonts fall back to it, directly or through bold.
    // The built-in font needs no file, so the chain ends in a usable font.
    if (st.regular == nullptr) {
        ImFontConfig config;
        config.SizePixels = text;
        st.regular = atlas.AddFontDefault(&config);
    }
    st.bold = loader.Add(kBoldFile, text);
    if (st.bold == nullptr) st.bold = st.regular;
    st.mono = loader.Add(kMonoFile, RoundSize(14.0f * scale));
    if (st.mono == nullptr) st.mono = st.regular;
    st.largeBold = loader.Add(kBoldFile, 2.0f * text);
    // A fallback keeps the size it was loaded at, so large bold and heading then appear at text
    // size.
    if (st.largeBold == nullptr) st.largeBold = st.bold;
    st.heading = loader.Add(kBoldFile, RoundSize(21.0f * scale));
    if (st.heading == nullptr) st.heading = st.bold;
    // Built here, so that the fonts' sizes and glyphs can be read before the renderer takes
    // the texture. Should the files still defeat the builder, the built-in font serves all five.
    if (!atlas.Build()) {
        Log(kLogWarn, "Fonts could not be built from " + GetFontFolder() + " — using the built-in font");
        // Clearing destroys the fonts added above, so all five pointers have to be reassigned.
        atlas.Clear();
        ImFontConfig config;
        config.SizePixels = text;
        st.regular = st.bold = st.mono = st.largeBold = st.heading = atlas.AddFontDefault(&config);
        atlas.Build();
    }
    // Set after every rebuild, as the previous default may have pointed to a font the cleared
    // atlas destroyed.
    io.FontDefault = st.regular;
}

void ApplyInitialStyle(float scale) {
    StyleState& st = State();
    // An unusable scale is replaced by 1 here, whereas ApplyContentScaleChange ignores it.
    if (!IsUsableContentScale(scale)) scale = 1.0f;
    SetUiScale(scale);
    // From the library's dark defaults, so that applying again never scales twice.
    ImGui::GetStyle() = ImGuiStyle();
    // Copied before the scaling below, so the base stays at scale 1.
    st.baseStyle = ApplyStyle();
    st.lastAppliedScale = scale;
    if (scale != 1.0f) ImGui::GetStyle().ScaleAllSizes(scale);
}

void ApplyInitialStyleAndFonts(float scale) {
    ApplyInitialStyle(scale);
    ImGui::GetIO().Fonts->Clear();
    // Uses the stored scale, not the argument, because ApplyInitialStyle may have replaced it with
    // 1.
    BuildFonts(State().lastAppliedScale);
}

// Returns true only if the scale was usable, new and applied. Must run outside an ImGui frame,
// because the atlas is locked between NewFrame and Render.
bool ApplyContentScaleChange(float scale, const std::function<void()>& redetect,
                             const std::function<void()>& recreateFontTexture) {
    StyleState& st = State();
    if (!IsUsableContentScale(scale) || scale == st.lastAppliedScale) return false;
    // Stored before the callbacks run, so a nested call with the same scale returns at once.
    st.lastAppliedScale = scale;
    SetUiScale(scale);
    if (redetect) redetect();
    ImGui::GetIO().Fonts->Clear();
    BuildFonts(scale);
    // Comes after the build, because the renderer's texture still holds the old glyphs until it is
    // recreated.
    if (recreateFontTexture) recreateFontTexture();
    ImGuiStyle& style = ImGui::GetStyle();
    // Restarting from the base avoids compounding: going from 1.5 to 2, a padding of 8 goes from
    // 12 to 16, not 24. Anything else changed in the live style since startup is lost here.
    style = st.baseStyle;
    style.ScaleAllSizes(scale);
    return true;
}

float GetLastAppliedContentScale() { return State().lastAppliedScale; }

// Has the shape of a GLFW content scale callback. The horizontal scale alone drives the interface;
// the vertical one is ignored.
void OnWindowContentScale(GLFWwindow* window, float xscale, float /*yscale*/) {
    ApplyContentScaleChange(
        xscale, [window] { DisplayProfile::Detect(window); },
        [] {
            // Destroyed first, since creating a texture does not release the previous one. Both
            // calls need the OpenGL context to be current.
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
        });
}

}  // namespace qrtn
