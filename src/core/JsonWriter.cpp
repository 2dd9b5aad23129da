/*
 * Builds JSON text in one string, a member per call: a writer appends the indentation and quoted
 * name, then the value, and EndLine adds the comma and line end. The Begin calls raise depth after
 * their opening line and the End calls lower it before their closing one, so a closing bracket
 * lines up with the line that opened it. Nothing checks nesting or commas: the caller must pair
 * Begin with End and pass isLast as true exactly for the last entry of a container.
 */
#include "core/JsonWriter.h"

#include <charconv>
#include <cmath>

#include "core/Log.h"
#include "core/Text.h"
#include "platform/HugePages.h"
#include "platform/Unicode.h"

namespace qrtn {
namespace {

// Bytes from 0x80 up are not always escaped; they end the plain run so that AppendEscaped can test
// them as UTF-8.
bool NeedsEscape(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\' || byte >= 0x80; }

}  // namespace

JsonWriter::JsonWriter(std::string_view lineEnd) : lineEnd_(lineEnd) {}

void JsonWriter::Reserve(std::size_t bytes) { platform::ReserveOnHugePages(text_, bytes); }

void JsonWriter::WriteIndent() {
    // depth is a public member, and a negative value cast to size_t would ask for a gigantic
    // append, so the sign is tested first.
    if (depth > 0) text_.append(2 * static_cast<size_t>(depth), ' ');
}

void JsonWriter::WriteName(std::string_view name) {
    WriteIndent();
    text_ += '"';
    // Names are program constants; escaping them keeps the text valid should one ever not be.
    AppendEscaped(text_, name);
    text_.append("\": ", 3);
}

void JsonWriter::EndLine(bool isLast) {
    if (!isLast) text_ += ',';
    text_.append(lineEnd_);
}

void JsonWriter::BeginDocument() {
    text_ += '{';
    text_.append(lineEnd_);
    depth = 1;
}

void JsonWriter::EndDocument() {
    depth = 0;
    text_ += '}';
    text_.append(lineEnd_);
}

void JsonWriter::BeginObject(std::string_view name) {
    WriteName(name);
    text_ += '{';
    text_.append(lineEnd_);
    ++depth;
}

void JsonWriter::BeginElement() {
    WriteIndent();
    text_ += '{';
    text_.append(lineEnd_);
    ++depth;
}

void JsonWriter::BeginArray(std::string_view name) {
    WriteName(name);
    text_ += '[';
    text_.append(lineEnd_);
    ++depth;
}

void JsonWriter::EndObject(bool isLast) {
    // One End call too many leaves depth at 0 instead of driving it negative.
    if (depth > 0) --depth;
    WriteIndent();
    text_ += '}';
    EndLine(isLast);
}

void JsonWriter::EndArray(bool isLast) {
    if (depth > 0) --depth;
    WriteIndent();
    text_ += ']';
    EndLine(isLast);
}

void JsonWriter::WriteBool(std::string_view name, bool value, bool isLast) {
    WriteName(name);
    text_.append(value ? std::string_view("true") : std::string_view("false"));
    EndLine(isLast);
}

void JsonWriter::WriteInt(std::string_view name, int32_t value, bool isLast) {
    // The longest value, -2147483648, takes 11 characters, so to_chars cannot run out of room. It
    // writes no NUL, hence the append up to result.ptr.
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    WriteName(name);
    text_.append(digits, result.ptr);
    EndLine(isLast);
}

std::string JsonWriter::FormatDouble(double value) { return FormatFixed(value); }

void JsonWriter::WriteFixed(std::string_view name, double value, bool isLast, int decimals) {
    // JSON has no token for NaN or infinity. The member is still written, as 0, so the commas the
    // caller decided on stay right.
    if (!std::isfinite(value)) {
        Log(kLogWarn, "JsonWriter: non-finite value for '" + std::string(name) + "' sanitized to 0");
        value = 0.0;
    }
    WriteName(name);
    AppendFixed(text_, value, decimals);
    EndLine(isLast);
}

void JsonWriter::WriteDouble(std::string_view name, double value, bool isLast, int decimals) {
    WriteFixed(name, value, isLast, decimals);
}

void JsonWriter::WriteFloat(std::string_view name, float value, bool isLast) {
    WriteFixed(name, static_cast<double>(value), isLast, 6);
}

void JsonWriter::WriteString(std::string_view name, std::string_view value, bool isLast) {
    WriteName(name);
    text_ += '"';
    AppendEscaped(text_, value);
    text_ += '"';
    EndLine(isLast);
}

void JsonWriter::WriteNull(std::string_view name, bool isLast) {
    WriteName(name);
    text_.append("null", 4);
    EndLine(isLast);
}

std::string JsonWriter::Escape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    AppendEscaped(out, value);
    return out;
}

void JsonWriter::AppendEscaped(std::string& out, std::string_view value) {
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < value.size();) {
        // The run up to the next byte that needs a look is copied at once.
        size_t plain = i;
        while (plain < value.size() && !NeedsEscape(static_cast<unsigned char>(value[plain]))) ++plain;
        out.append(value.data() + i, plain - i);
        i = plain;
        if (i == value.size()) break;
        const char c = value[i];
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0x0F];
                } else if (const size_t n = platform::Utf8SequenceLength(value, i); n > 0) {
                    out.append(value.substr(i, n));
                    // Steps over the whole sequence; continue bypasses the ++i below, which would
                    // drop the byte after it.
                    i += n;
                    continue;
                } else {
                    // A byte of a name that is not UTF-8 (Linux file names are bytes).
                    out += "\\udc";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0x0F];
                }
        }
        ++i;
    }
}

}  // namespace qrtn
