#pragma once
// Help > About: the program's version and author with the logo, the credits of the libraries
// and fonts this build links and ships, through the program's message box. Interface thread.

namespace qrtn {

class MessageBox;

// Opens the about box; the logo's texture is made once, at the first opening that decodes it.
void ShowAboutBox(MessageBox& box);

// The box's own body below its text, drawn by the message box every frame while it is open.
void DrawAboutCredits();

}  // namespace qrtn
