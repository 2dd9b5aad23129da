#pragma once
// Pretty-printed JSON for project files and chain payloads: one member per line, two spaces of
// indentation per level, the comma decided by the caller with every call. Numbers use the
// classic formatting (full stop, no grouping) whatever the user's locale is.
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

namespace qrtn {

class JsonWriter {
public:
    JsonWriter();

    // The caller writes the document's own braces and unnamed array elements straight into
    // the stream and keeps depth in step with them.
    std::ostringstream stream;
    int32_t depth = 0;

    void BeginObject(std::string_view name);
    // An object that is an array element, so it has no name; EndObject closes it.
    void BeginElement();
    void BeginArray(std::string_view name);
    void EndObject(bool isLast);
    void EndArray(bool isLast);
    void WriteBool(std::string_view name, bool value, bool isLast);
    void WriteInt(std::string_view name, int32_t value, bool isLast);
    // Fixed notation with six decimals (or the given count); NaN and infinities become 0 with a
    // WARN line.
    void WriteDouble(std::string_view name, double value, bool isLast, int decimals = 6);
    void WriteFloat(std::string_view name, float value, bool isLast);
    void WriteString(std::string_view name, std::string_view value, bool isLast);
    // An absent optional value.
    void WriteNull(std::string_view name, bool isLast);

    // Backslash escapes for the quote, the backslash, tab, line feed and carriage return, and
    // \u00XX for every other control character, so that strict readers accept the text.
    // Valid UTF-8 is copied unchanged; each byte of an invalid sequence becomes \udcXX
    // (U+DC80 + byte), which the reader turns back into the byte.
    static std::string Escape(std::string_view value);

    // "%.6f" in the C locale, for numbers the caller writes into the stream itself.
    static std::string FormatDouble(double value);

    // depth times two spaces.
    void WriteIndent();

    std::string Text() const { return stream.str(); }

private:
    void WriteName(std::string_view name);
    void EndLine(bool isLast);
    void WriteFixed(std::string_view name, double value, bool isLast, int decimals);
};

}  // namespace qrtn
