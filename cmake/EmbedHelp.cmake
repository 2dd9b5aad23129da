# Writes the user manuals as C++ byte arrays into OUT: cmake -DEN=... -DDE=... -DOUT=... -P.
# Bytes, not a string literal, so no text in a manual can end the literal early.
function(qrtn_embed_text variable path out)
  file(READ ${path} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  set(${out} "${${out}}const unsigned char ${variable}Bytes[] = {\n${bytes}0};\nconst char* const ${variable} = reinterpret_cast<const char*>(${variable}Bytes);\n" PARENT_SCOPE)
endfunction()

set(text "// Generated from help/*.md at build time; edit those files instead.\n#include \"ui/dialogs/HelpManual.h\"\nnamespace qrtn {\n")
qrtn_embed_text(kHelpManualEnglish ${EN} text)
qrtn_embed_text(kHelpManualGerman ${DE} text)
string(APPEND text "}  // namespace qrtn\n")
file(WRITE ${OUT}.tmp "${text}")
file(RENAME ${OUT}.tmp ${OUT})
