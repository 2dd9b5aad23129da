#pragma once
// The preferences' change of interface language. Interface thread.
#include <functional>
#include <string>

namespace qrtn {

// Loads the language, keeps it in language.txt and refreshes the window title; every text is
// looked up at draw time, so the next frame shows it. A language that cannot be loaded leaves
// the texts and language.txt as they were. True when it switched.
bool OnLanguageChosen(const std::string& code, const std::function<void()>& refreshTitle);

}  // namespace qrtn
