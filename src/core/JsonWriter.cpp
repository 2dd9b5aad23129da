#include "core/JsonWriter.h"

#include <charconv>
#include <cmath>
#include <locale>

#include "core/Log.h"
#include "core/Text.h"
#include "platform/Unicode.h"

namespace qrtn {

JsonWriter::JsonWriter() { stream.imbue(std::locale::classic()); }

void JsonWriter::WriteIndent() {
    for (int32_t i = 0; i < depth; ++i) stream << "  ";
}

void JsonWriter::WriteName(std::string_view name) {
    WriteIndent();
    // Names are program constants; escaping them keeps the text valid should one ever not be.
    stream << '"' << Escape(name) << "\": ";
}

void JsonWriter::EndLine(bool isLast) {
    if (!isLast) stream << ',';
    stream << '\n';
}

void JsonWriter::BeginObject(std::string_view name) {
    WriteName(name);
    stream << "{\n";
    ++depth;
}

void JsonWriter::BeginElement() {
    WriteIndent();
    stream << "{\n";
    ++depth;
}

void JsonWriter::BeginArray(std::string_view name) {
    WriteName(name);
    stream << "[\n";
    ++depth;
}

void JsonWriter::EndObject(bool isLast) {
    if (depth > 0) --depth;
    WriteIndent();
    stream << '}';
    EndLine(isLast);
}

void JsonWriter::EndArray(bool isLast) {
    if (depth > 0) --depth;
    WriteIndent();
    stream << ']';
    EndLine(isLast);
}

void JsonWriter::WriteBool(std::string_view name, bool value, bool isLast) {
    WriteName(name);
    stream << (value ? "true" : "false");
    EndLine(isLast);
}

void JsonWriter::WriteInt(std::string_view name, int32_t value, bool isLast) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    WriteName(name);
    stream.write(digits, result.ptr - digits);
    EndLine(isLast);
}

std::string JsonWriter::FormatDouble(double value) { return FormatFixed(value); }

void JsonWriter::WriteFixed(std::string_view name, double value, bool isLast, int decimals) {
    if (!std::isfinite(value)) {
        Log(kLogWarn, "JsonWriter: non-finite value for '" + std::string(name) + "' sanitized to 0");
        value = 0.0;
    }
    WriteName(name);
    stream << FormatFixed(value, decimals);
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
    stream << '"' << Escape(value) << '"';
    EndLine(isLast);
}

void JsonWriter::WriteNull(std::string_view name, bool isLast) {
    WriteName(name);
    stream << "null";
    EndLine(isLast);
}

std::string JsonWriter::Escape(std::string_view value) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size();) {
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
                } else if (byte < 0x80) {
                    out += c;
                } else if (const size_t n = platform::Utf8SequenceLength(value, i); n > 0) {
                    out.append(value.substr(i, n));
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
    return out;
}

}  // namespace qrtn
