#pragma once
// How musical keys are shown: Camelot codes or musical names as the user prefers, one colour
// per wheel position, key chips and the small glyph of a harmonic relation. Parsing and the
// relation itself are the model's (model/MusicalKey.h). Interface thread only.
#include <imgui.h>

#include <string>
#include <string_view>

#include "model/MusicalKey.h"

namespace qrtn {

// The musical name of a Camelot code of 2 or 3 characters ("11A" -> "F#m", "3B" -> "Db");
// any other text comes back unchanged.
std::string CamelotToMusicalKey(std::string_view key);

// Whether keys are shown as Camelot codes. Read from the settings on first use and kept for
// the run; afterwards it changes only through SetCamelotKeyDisplay.
const bool& IsCamelotKeyDisplay();
// Called by whatever changes the setting (it does not write the setting itself).
void SetCamelotKeyDisplay(bool camelot);
// Tests: the next use reads the settings again.
void ForgetCamelotKeyDisplayForTest();

// The key as it is stored with the Camelot display on, else its musical name where it is a
// Camelot code.
std::string FormatKeyForDisplay(std::string_view key);

// The packed colour of the key's wheel position (minor keys darker); opaque grey for a key
// that does not parse.
ImU32 GetKeyColor(std::string_view key);

// The current font's own size, reduced so that the text fits maxWidth when it would not.
// A maxWidth of 0 or less leaves the size as it is. 0 without an interface context.
float FitFontSize(std::string_view text, float maxWidth);

// A filled rectangle in the key's colour with its display text centred and clipped to it.
// alpha scales the fill and the text; a null list draws into the current window.
void DrawKeyChip(ImDrawList* list, std::string_view key, ImVec2 pos, ImVec2 size, float alpha, float rounding);

// The glyph of a relation, its left end at pos and pos.y its vertical centre: a check mark
// (same key), a ring (one step), two chevrons (relative), a bolt (two steps); nothing for an
// unknown key or a clash. A null list draws into the current window.
void DrawHarmonicGlyph(ImDrawList* list, KeyRelation relation, ImVec2 pos, float alpha);

// The interface text key naming a relation ("playlist.harmonic.*"); null for Unknown.
const char* KeyRelationTextKey(KeyRelation relation);

}  // namespace qrtn
