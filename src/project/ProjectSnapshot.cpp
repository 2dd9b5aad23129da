/*
 * Turns a serialized project into a copy whose media path and file name values are numbered
 * labels, and saves that copy. The text is scanned once, from quote to quote, with no JSON tree
 * built, so spacing and number spelling stay as they were. Saving serializes the model in memory,
 * rewrites the text there and passes just the rewritten text to the file writer.
 */
#include "project/ProjectSnapshot.h"

#include "core/Log.h"
#include "project/ProjectWriter.h"

namespace qrtn {
namespace {

// The closing quote of the string opened at open; npos when the text ends first.
size_t ClosingQuote(std::string_view text, size_t open) {
    for (size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            // Steps over the escaped character, so that an escaped quote does not end the string
            // and the second of two backslashes does not start another escape.
            ++i;
        } else if (text[i] == '"') {
            return i;
        }
    }
    return std::string_view::npos;
}

size_t SkipBlanks(std::string_view text, size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    return i;
}

}  // namespace

std::string AnonymizeProjectJson(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    int replaced = 0;
    while (at < text.size()) {
        const size_t open = text.find('"', at);
        if (open == std::string_view::npos) break;
        out.append(text, at, open - at);
        const size_t close = ClosingQuote(text, open);
        if (close == std::string_view::npos) {
            // An unterminated string ends the scan; the tail copy after the loop then takes it
            // over from its opening quote.
            at = open;
            break;
        }
        const std::string_view str = text.substr(open, close - open + 1);
        const bool isPath = str == "\"filepath\"";
        if (isPath || str == "\"originalFilePath\"" || str == "\"fileName\"") {
            size_t value = SkipBlanks(text, close + 1);
            // The colon marks a key. A value that merely reads "filepath" has none after it and is
            // copied as it stands.
            if (value < text.size() && text[value] == ':') {
                value = SkipBlanks(text, value + 1);
                const size_t valueEnd =
                    value < text.size() && text[value] == '"' ? ClosingQuote(text, value) : std::string_view::npos;
                if (valueEnd != std::string_view::npos) {
                    // The identity follows its track's path and takes the same label.
                    const int label = isPath ? replaced++ : (replaced > 0 ? replaced - 1 : 0);
                    // Copies the key, the colon, the blanks and the value's opening quote; the
                    // label brings the closing one. The second path takes label 1 and raises
                    // replaced to 2, so its identity gets 2 - 1 = 1.
                    out.append(text, open, value - open + 1);
                    out += "[track-" + std::to_string(label) + "]\"";
                    at = valueEnd + 1;
                    continue;
                }
            }
        }
        out.append(str);
        at = close + 1;
    }
    if (at < text.size()) out.append(text, at, std::string_view::npos);
    return out;
}

bool WriteAnonymizedProjectSnapshot(const MixModel& model, const std::string& path, std::string& error) {
    const std::string text = AnonymizeProjectJson(ProjectIO::SerializeProject(model, {}));
    if (!ProjectIO::WriteJsonToFile(text, path, error)) return false;
    Log(kLogInfo, "Anonymized snapshot saved: " + path);
    return true;
}

}  // namespace qrtn
