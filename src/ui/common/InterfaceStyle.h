#pragma once
// The application's dark style, its five fonts and how both follow the interface scale.
// Interface thread only, with a current interface context.
#include <imgui.h>

#include <functional>
#include <string>

struct GLFWwindow;

namespace qrtn {

// Where the DejaVu fonts are looked for unless SetFontFolder chose another folder.
inline constexpr const char* kDefaultFontFolder = "/usr/share/fonts/truetype/dejavu";
void SetFontFolder(std::string folder);
const std::string& GetFontFolder();

// The five font handles; never null once BuildFonts has run.
ImFont* FontRegular();
ImFont* FontBold();
ImFont* FontMono();
ImFont* FontLargeBold();
ImFont* FontHeading();

// The five handles at once, for interface contexts that share one built atlas. Setting them
// also makes the regular one the current context's default font.
struct InterfaceFonts {
    ImFont* regular = nullptr;
    ImFont* bold = nullptr;
    ImFont* mono = nullptr;
    ImFont* largeBold = nullptr;
    ImFont* heading = nullptr;
    bool operator==(const InterfaceFonts&) const = default;
};
InterfaceFonts GetInterfaceFonts();
void SetInterfaceFonts(const InterfaceFonts& fonts);

// Writes the application's metrics and colours into the current style and returns it.
ImGuiStyle& ApplyStyle();

// Adds the fonts to the current atlas at the scale and sets the handles: regular (also the
// atlas default), bold, monospace, large bold and heading. A file that cannot be loaded gives
// one WARN naming it, and its fonts fall back (bold to regular, regular to the built-in font).
// The atlas is built at once.
void BuildFonts(float scale);

// Start-up: the style, its unscaled copy, the scale as the last applied one and the scaled
// sizes. The interface scale is set to scale too; a scale that is not usable is 1.
void ApplyInitialStyle(float scale);
// The same, then the fonts built afresh at that scale.
void ApplyInitialStyleAndFonts(float scale);

// The window's content scale changed to scale. Nothing happens for a scale that is not
// usable or equal to the last applied one (false). Otherwise the scale becomes the interface
// scale, redetect() runs (the display density probe), the fonts are rebuilt,
// recreateFontTexture() replaces the renderer's font texture, and the style is scaled afresh
// from the unscaled copy, so scaling never accumulates.
bool ApplyContentScaleChange(float scale, const std::function<void()>& redetect,
                             const std::function<void()>& recreateFontTexture);

float GetLastAppliedContentScale();

// The window's content-scale callback: the change above with the display density probed
// again and the OpenGL renderer's font texture re-created.
void OnWindowContentScale(GLFWwindow* window, float xscale, float yscale);

}  // namespace qrtn
