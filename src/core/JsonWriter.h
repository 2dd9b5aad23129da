#pragma once
// Pretty-printed JSON for project files and chain payloads: one member per line, two spaces of
// indentation per level, the comma decided by the caller with every call. Numbers use the
// classic formatting (full stop, no grouping) whatever the user's locale is. The text grows in
// one string: a project of a hundred tracks is millions of members, written on the interface
// thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qrtn {

class JsonWriter {
public:
    // lineEnd ends every line the writer writes ("\r\n" for project files).
    explicit JsonWriter(std::string_view lineEnd = "\n");

    int32_t depth = 0;

    // The document's own braces: "{" and depth 1; depth 0 and "}".
    void BeginDocument();
    void EndDocument();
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
    // Text the caller lays out itself, written as it stands.
    void WriteRaw(std::string_view text) { text_.append(text); }

    // Backslash escapes for the quote, the backslash, tab, line feed and carriage return, and
    // \u00XX for every other control character, so that strict readers accept the text.
    // Valid UTF-8 is copied unchanged; each byte of an invalid sequence becomes \udcXX
    // (U+DC80 + byte), which the reader turns back into the byte.
    static std::string Escape(std::string_view value);
    static void AppendEscaped(std::string& out, std::string_view value);

    // "%.6f" in the C locale, for numbers the caller writes itself.
    static std::string FormatDouble(double value);

    // depth times two spaces.
    void WriteIndent();

    // Room for that many bytes of text, so that a large document is not copied as it grows
    // (on huge pages when it is large: fewer first-touch faults).
    void Reserve(std::size_t bytes);
    std::size_t Size() const { return text_.size(); }
    const std::string& Text() const { return text_; }
    std::string TakeText() { return std::move(text_); }

private:
    void WriteName(std::string_view name);
    void EndLine(bool isLast);
    void WriteFixed(std::string_view name, double value, bool isLast, int decimals);

    std::string text_;
    std::string lineEnd_;
};

}  // namespace qrtn
