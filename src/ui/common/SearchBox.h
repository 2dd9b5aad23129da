#pragma once
// The search field of the library's tabs: a hinted text field with the clear button at its right
// end and the edit menu, reporting every change of its text. Interface thread only.
#include <cstddef>
#include <functional>
#include <string>

namespace qrtn {

using SearchChanged = std::function<void(const std::string& text)>;

// The field at the cursor, width wide. A set focusRequest gives it the keyboard focus and is
// cleared; onChanged (when set) hears an edit, a click on the clear button and a change from the
// edit menu.
void SearchField(char* buffer, std::size_t size, const char* hint, const char* id, const SearchChanged& onChanged,
                 bool& focusRequest, float width);

// The field over the whole available width (fullWidth) or 280 scaled pixels ending 8 pixels
// before the right edge (moved right only).
void SearchBox(char* buffer, std::size_t size, const char* hint, const char* id, const SearchChanged& onChanged,
               bool& focusRequest, bool fullWidth);

}  // namespace qrtn
