#pragma once
// Help > About: the program's version and author with the logo, the credits of the libraries
// and fonts this build links and ships, through the program's message box. Interface thread.
#include <cstdint>
#include <span>
#include <string>

namespace qrtn {

class MessageBox;

// The address the about box offers for donations. While it is empty the box shows no donate
// text, address or copy button.
inline constexpr const char kDonationAddress[] = "";

// One line of the credits: the name, its licence, and the start of the shared library's file
// name when the program links one ("libsqlite3.so"), else null (compiled in, or a font).
struct AboutCredit {
    const char* name;
    const char* licence;
    const char* sharedLibrary;
};

// The libraries the program's work rests on, and those of the interface, fonts and window.
std::span<const AboutCredit> AboutLibraryCredits();
std::span<const AboutCredit> AboutBuildCredits();

// Opens the about box; the logo's texture is made once, at the first opening that decodes it.
void ShowAboutBox(MessageBox& box);

// The box's own body below its text, drawn by the message box every frame while it is open.
void DrawAboutCredits();

// The logo's texture name; 0 until a decode succeeded.
std::uint32_t AboutLogoTexture();
// The interface clock of the last copy of the address; -1 until the first.
double AboutAddressCopiedAt();

// Tests: make the logo's decode fail; replace the donation address (empty: the constant);
// forget the texture (deleting it) and the copy time.
void SetAboutLogoDecodeFailsForTests(bool fail);
void SetDonationAddressForTests(std::string address);
void ResetAboutBoxForTests();

}  // namespace qrtn
