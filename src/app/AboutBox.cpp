/*
 * Fills the program's message box with the version text, the logo, the licence tables and, when an
 * address is set, a donation row with a copy button. ShowAboutBox runs once per opening: it
 * prepares the texture, the text and the body height, then hands DrawAboutCredits to the box as
 * the callback that draws the rest. The texture name, the copy time and the test overrides live in
 * one unlocked static record, so calls belong on the interface thread. The two credit arrays feed
 * both the tables and the height, so a new row enlarges the body by itself.
 */
#include "app/AboutBox.h"

#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <stb_image.h>

#include <cstddef>
#include <cstdio>
#include <iterator>

#include "core/Locale.h"
#include "core/MessageBox.h"
#include "core/SystemInfo.h"
#include "core/Text.h"
#include "ui/common/CursorRequest.h"
#include "ui/common/SharedWidgets.h"
#include "ui/common/UiText.h"

namespace qrtn {

// The logo's PNG bytes, generated from data/logo.png at build time.
extern const unsigned char kAboutLogoPng[];
extern const std::size_t kAboutLogoPngSize;

namespace {

// What the program links (shared libraries by their file names, so a test can hold the list to
// the program's own) and what it compiles in. LGPL libraries are linked dynamically.
constexpr AboutCredit kLibraryCredits[] = {
    {"SQLite", "Public Domain", "libsqlite3.so"},
    {"mpg123 (libmpg123)", "LGPL 2.1 (shared)", "libmpg123.so"},
    {"libsndfile", "LGPL 2.1 (shared)", "libsndfile.so"},
    {"LAME (libmp3lame)", "LGPL 2.0 (shared)", "libmp3lame.so"},
    {"SoundTouch", "LGPL 2.1 (shared)", "libSoundTouch.so"},
#ifdef QRTN_HAVE_ONNX
    {"ONNX Runtime", "MIT", "libonnxruntime.so"},
#endif
    {"stb_image", "Public Domain", "libstb.so"},
    {"ICU", "Unicode License", "libicuuc.so"},
    {"ALSA library", "LGPL 2.1 (shared)", "libasound.so"},
    {"JACK (libjack)", "LGPL 2.1 (shared)", "libjack.so"},
    {"libxml2", "MIT", "libxml2.so"},
    {"libcurl", "curl (MIT-style)", "libcurl.so"},
    {"OpenSSL", "Apache 2.0", "libssl.so"},
};

constexpr AboutCredit kBuildCredits[] = {
    {"Dear ImGui", "MIT", nullptr},
    {"GLFW", "zlib/libpng", "libglfw.so"},
    {"libepoxy", "MIT", "libepoxy.so"},
    {"FreeType", "FTL", "libfreetype.so"},
    {"Xlib (libX11)", "MIT/X11", "libX11.so"},
    {"DejaVu fonts", "Bitstream Vera (free)", nullptr},
};

constexpr float kAboutLogoSize = 56.0f;
// 27 text lines hold fifteen credit rows with the footer and the donation lines; this build
// credits more libraries, and each further row takes one more line, so that nothing scrolls.
constexpr int kAboutCreditsLines = 27 + static_cast<int>(std::size(kLibraryCredits) + std::size(kBuildCredits)) - 15;
constexpr double kAboutCopiedSeconds = 2.0;
// A limit in bytes, without the terminator; a translated header with multi-byte characters reaches
// it with fewer than 159 characters.
constexpr std::size_t kAboutHeaderBytes = 159;
constexpr ImU32 kAboutAddressColour = IM_COL32(96, 165, 250, 255);
constexpr ImU32 kAboutCopyHot = IM_COL32(255, 255, 255, 230);
constexpr ImU32 kAboutCopyIdle = IM_COL32(170, 176, 188, 255);
constexpr ImU32 kAboutCopiedColour = IM_COL32(34, 197, 94, 255);
constexpr unsigned kAboutHandCursor = 8;
constexpr int kAboutHandPriority = 10;

// The defaults carry meaning: logo 0 is "no texture yet", copiedAt -1 is "not copied yet", and an
// empty testAddress leaves the built-in address in force.
struct AboutState {
    GLuint logo = 0;
    double copiedAt = -1.0;
    bool decodeFails = false;
    std::string testAddress;
};

AboutState& AboutBoxState() {
    static AboutState state;
    return state;
}

std::string DonationAddress() {
    const AboutState& s = AboutBoxState();
    return s.testAddress.empty() ? std::string(kDonationAddress) : s.testAddress;
}

// Decodes the logo and makes its texture, leaving the binding and unpack alignment as found.
GLuint MakeLogoTexture() {
    // Without a current OpenGL context (no window) there is nowhere to put a texture.
    if (AboutBoxState().decodeFails || glfwGetCurrentContext() == nullptr) return 0;
    int width = 0;
    int height = 0;
    int channels = 0;
    // The final 4 makes the decoder deliver RGBA whatever the PNG holds, which is what the upload
    // below expects; channels receives the file's own count and is not used.
    unsigned char* pixels =
        stbi_load_from_memory(kAboutLogoPng, static_cast<int>(kAboutLogoPngSize), &width, &height, &channels, 4);
    GLuint texture = 0;
    if (pixels != nullptr && width > 0 && height > 0) {
        GLint previousTexture = 0;
        GLint previousAlignment = 4;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        // This filter reads the smaller levels too, so glGenerateMipmap below is required: without
        // them the texture is incomplete and does not sample as the image.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // The decoded rows are packed without padding. An alignment of 8 left by other code would
        // make a 3-pixel row of 12 bytes be read as 16 and shear the picture.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        glGenerateMipmap(GL_TEXTURE_2D);
        glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
    }
    // Runs after a failed decode as well; freeing null does nothing.
    stbi_image_free(pixels);
    return texture;
}

void CreditsTable(const char* id, std::span<const AboutCredit> credits) {
    // EndTable may only follow a BeginTable that returned true, hence the early return when the
    // table is not visible.
    if (!ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingFixedFit)) return;
    const ImU32 disabled = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    for (const AboutCredit& credit : credits) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        UiText(credit.name);
        ImGui::TableNextColumn();
        UiTextColored(disabled, credit.licence);
    }
    ImGui::EndTable();
}

// Two overlapping squares: the copy glyph, at the last item's rectangle.
void DrawCopyGlyph(ImVec2 min, float fontSize, ImU32 outline) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    // With a font size of 16 each side is 9.92: the back square starts 6.08 to the right, the
    // front one 6.08 down, and they overlap by 3.84 each way.
    const float side = 0.62f * fontSize;
    const float rounding = 1.5f;
    const ImVec2 back(min.x + fontSize - side, min.y);
    list->AddRect(back, ImVec2(back.x + side, back.y + side), outline, rounding);
    const ImVec2 front(min.x, min.y + fontSize - side);
    const ImVec2 frontMax(front.x + side, front.y + side);
    // Filled with the popup's background after the back square is drawn, so that it hides the back
    // outline where the two overlap.
    list->AddRectFilled(front, frontMax, ImGui::GetColorU32(ImGuiCol_PopupBg), rounding);
    list->AddRect(front, frontMax, outline, rounding);
}

void DrawDonation(const std::string& address) {
    ImGui::Spacing();
    UiSeparator();
    ImGui::Spacing();
    WrappedText(Tr("about.donate_text"));
    UiTextColored(kAboutAddressColour, address);
    // Both queries refer to the last item submitted, so they must be read before the button below
    // takes that place.
    const bool addressHovered = ImGui::IsItemHovered();
    const bool addressClicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
    ImGui::SameLine(0.0f, 0.75f * ImGui::GetStyle().ItemSpacing.x);
    const float fontSize = ImGui::GetFontSize();
    // The button draws nothing itself; it supplies the click area and the rectangle for the glyph.
    // It reports a click on release, the address text already on press.
    const bool buttonClicked = ImGui::InvisibleButton("##btcCopy", ImVec2(fontSize, fontSize));
    const bool buttonHovered = ImGui::IsItemHovered();
    const bool hot = addressHovered || buttonHovered;
    DrawCopyGlyph(ImGui::GetItemRectMin(), fontSize, hot ? kAboutCopyHot : kAboutCopyIdle);
    if (hot) RequestCursor(kAboutHandCursor, kAboutHandPriority);
    AboutState& s = AboutBoxState();
    if (addressClicked || buttonClicked) {
        ImGui::SetClipboardText(address.c_str());
        s.copiedAt = ImGui::GetTime();
    }
    // Taken after a click has stored its time, so the notice appears in the same frame with since
    // at 0. A copy at 10.0 s shows it until just before 12.0 s.
    const double since = ImGui::GetTime() - s.copiedAt;
    // The first test is needed early in a run: at 0.5 s the initial -1 would give 1.5, inside the
    // two seconds, without any copy. The second hides the notice if the interface clock has
    // started again from zero.
    if (s.copiedAt >= 0.0 && since >= 0.0 && since < kAboutCopiedSeconds) {
        UiTextColored(kAboutCopiedColour, std::string("\xE2\x9C\x94 ") + Tr("about.donate_copied"));
    }
}

}  // namespace

// Both spans view static arrays, so they stay valid for the whole run.
std::span<const AboutCredit> AboutLibraryCredits() { return kLibraryCredits; }
std::span<const AboutCredit> AboutBuildCredits() { return kBuildCredits; }

void ShowAboutBox(MessageBox& box) {
    AboutState& s = AboutBoxState();
    // A failed decode leaves 0 and is tried again at the next opening.
    if (s.logo == 0) s.logo = MakeLogoTexture();

    // Formatted with room to spare, then cut to its bound on a character's boundary: snprintf
    // alone would cut inside a character.
    char header[4 * (kAboutHeaderBytes + 1)] = {};
    // The format comes from the language file, and its conversions must match the single version
    // argument. The buffer holds 640 bytes, so a cut by snprintf falls at byte 639, well past the
    // 159 that CutUtf8 keeps.
    std::snprintf(header, sizeof header, Tr("about.header_fmt"), kAppVersion);
    const std::string headerText = CutUtf8(header, kAboutHeaderBytes);
    std::string body = headerText + "\n" + Tr("about.author") + "\n" + Tr("about.copyright");
    // The line height can only be asked of an existing interface context; without one the body
    // height becomes 0.
    const float lineHeight = ImGui::GetCurrentContext() != nullptr ? ImGui::GetTextLineHeightWithSpacing() : 0.0f;
    // With ONNX Runtime compiled in there are 13 + 6 = 19 credits, so 27 + 19 - 15 = 31 lines; at
    // 20 pixels a line the body is 620 high. A logo of 0 is passed on as it is.
    box.Show(std::move(body), Tr("about.title"), kMessageBoxOk, kMessageBoxIconInfo, false, s.logo, kAboutLogoSize,
             DrawAboutCredits, kAboutCreditsLines * lineHeight);
}

void DrawAboutCredits() {
    ImGui::Spacing();
    UiText(Tr("about.libs_header"));
    CreditsTable("##aboutLibs", kLibraryCredits);
    ImGui::Spacing();
    UiText(Tr("about.build_deps_header"));
    CreditsTable("##aboutDeps", kBuildCredits);

    ImGui::Spacing();
    // The pushed colour must be popped straight after the footer, or the donation text and
    // whatever is drawn next would be dimmed as well.
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetColorU32(ImGuiCol_TextDisabled));
    WrappedText(Tr("about.legal_footer"));
    ImGui::PopStyleColor();

    // Read again on every draw, so a replaced address shows in the next frame of an open box.
    const std::string address = DonationAddress();
    if (!address.empty()) DrawDonation(address);
}

std::uint32_t AboutLogoTexture() { return AboutBoxState().logo; }
double AboutAddressCopiedAt() { return AboutBoxState().copiedAt; }

// Only affects later decodes: a texture already made stays in use until ResetAboutBoxForTests
// forgets it.
void SetAboutLogoDecodeFailsForTests(bool fail) { AboutBoxState().decodeFails = fail; }
void SetDonationAddressForTests(std::string address) { AboutBoxState().testAddress = std::move(address); }

void ResetAboutBoxForTests() {
    AboutState& s = AboutBoxState();
    // Deleting needs a current context, and it must be the one that made the texture; without one
    // the name is merely forgotten. The decode flag and the test address are left as set.
    if (s.logo != 0 && glfwGetCurrentContext() != nullptr) glDeleteTextures(1, &s.logo);
    s.logo = 0;
    s.copiedAt = -1.0;
}

}  // namespace qrtn
