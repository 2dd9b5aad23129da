/*
 * Turns a tab-separated track list into track records. The bytes are decoded to UTF-16 and cut
 * into non-empty lines, and the first line tells at which position each known column stands, so
 * the columns may come in any order. Rows gather in a local vector that is moved to the caller's
 * once nothing can fail any more. A bad number costs just its own field, a refused or empty
 * location the whole row.
 */
#include "interchange/RekordboxText.h"

#include <array>
#include <optional>

#include "core/JsonMembers.h"
#include "core/Log.h"
#include "core/Text.h"

namespace qrtn {
namespace {

// The order is shared with kColumnNames, and the values up to kComment also with textFields in
// ReadRekordboxTxt. kColumnCount has to stay last, since it sizes the arrays.
enum Column : size_t { kTitle, kArtist, kAlbum, kGenre, kLabel, kComment, kBpm, kTime, kBitRate, kSampleRate,
                       kLocation, kTonality, kColumnCount };

constexpr std::array<std::u16string_view, kColumnCount> kColumnNames = {
    u"Track Title", u"Artist", u"Album", u"Genre", u"Label", u"Comment", u"BPM", u"Total Time", u"Bit Rate",
    u"Sample Rate", u"Location", u"Tonality"};

std::u16string DecodeText(std::string_view bytes) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
        std::u16string text;
        text.reserve((bytes.size() - 2) / 2);
        // The low byte comes first, so 0x41 0x00 gives u'A'. An odd last byte has no partner and
        // is dropped.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += static_cast<char16_t>(byte(i) | (byte(i + 1) << 8));
        return text;
    }
    if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) bytes.remove_prefix(3);
    // Bytes that are not UTF-8 travel through unchanged, so that a location holding them is
    // refused rather than turned into a different path. Reading stops at a zero byte.
    return Utf8ToWideLossless(std::string(bytes));
}

// Returns a view into the same text. It serves the header names; the text cells of the rows keep
// their blanks.
std::u16string_view TrimBlanks(std::u16string_view s) {
    while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
    return s;
}

std::optional<double> ReadNumber(const std::string& cell) {
    double value = 0.0;
    if (JsonRead::ParseDoublePrefix(cell, value) != JsonRead::Parsed::Number) return std::nullopt;
    // A number that SaneNumberOrZero would change counts as unreadable, so the caller keeps its
    // default. NaN fails as well, because it equals nothing.
    if (SaneNumberOrZero(value) != value) return std::nullopt;
    return value;
}

std::optional<std::int32_t> ReadInteger(const std::string& cell) {
    std::int32_t value = 0;
    if (JsonRead::ParseIntPrefix(cell, value) != JsonRead::Parsed::Number) return std::nullopt;
    return value;
}

// Digits only, at least one.
std::optional<long long> ReadDigits(std::string_view s) {
    // Nine digits keep v at 999999999 or below, so the sum cannot overflow.
    if (s.empty() || s.size() > 9) return std::nullopt;
    long long v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace

// A line with n tabs gives n + 1 cells, and an empty line gives one empty cell. The cells are
// views into the line's text, which has to outlive them.
std::vector<std::u16string_view> SplitTabs(std::u16string_view line) {
    std::vector<std::u16string_view> cells;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find(u'\t', start);
        if (tab == std::u16string_view::npos) {
            cells.push_back(line.substr(start));
            return cells;
        }
        cells.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

// Writes seconds on success only, so a caller's default survives a bad cell.
bool ParseTotalTime(std::string_view cell, double& seconds) {
    while (!cell.empty() && (cell.front() == ' ' || cell.front() == '\t')) cell.remove_prefix(1);
    while (!cell.empty() && (cell.back() == ' ' || cell.back() == '\t')) cell.remove_suffix(1);
    if (cell.find(':') == std::string_view::npos) {
        const std::optional<double> plain = ReadNumber(std::string(cell));
        if (!plain) return false;
        seconds = *plain;
        return true;
    }
    // "m:ss" or "h:mm:ss": the later fields have two digits below 60.
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t colon = cell.find(':', start);
        // Without a further colon the count is npos, which substr takes as the rest of the cell. A
        // colon at the end therefore yields an empty last part, which ReadDigits refuses.
        parts.push_back(cell.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (parts.size() > 3) return false;
    double total = 0.0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::optional<long long> v = ReadDigits(parts[i]);
        // The first field has no upper limit of 60: "75:30" is 75 * 60 + 30 = 4530 seconds, and
        // "1:02:03" is (1 * 60 + 2) * 60 + 3 = 3723. "3:5" is refused for its single digit.
        if (!v || (i > 0 && (parts[i].size() != 2 || *v >= 60))) return false;
        total = total * 60.0 + static_cast<double>(*v);
    }
    seconds = total;
    return true;
}

bool ReadRekordboxTxt(std::string_view bytes, const VolumeLabels& volumes, std::vector<ImportedTrack>& tracks,
                      std::string& error) {
    // The lines and cells below are views into this string, so it must stay alive and unchanged
    // until the rows are read.
    const std::u16string text = DecodeText(bytes);
    std::vector<std::u16string_view> lines;
    // When no line break is left, end becomes the size of the text and start one more than that,
    // which ends the loop.
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos) end = text.size();
        std::u16string_view line = std::u16string_view(text).substr(start, end - start);
        if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
        // Empty lines are not stored, so the row number in the log counts the non-empty lines,
        // with the header as row 1.
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    if (lines.empty()) {
        error = "Empty file";
        return false;
    }

    // Marks a column that the header does not name.
    constexpr size_t kNone = static_cast<size_t>(-1);
    std::array<size_t, kColumnCount> at;
    at.fill(kNone);
    const std::vector<std::u16string_view> header = SplitTabs(lines.front());
    for (size_t i = 0; i < header.size(); ++i)
        for (size_t c = 0; c < kColumnCount; ++c)
            if (TrimBlanks(header[i]) == kColumnNames[c]) at[c] = i;
    if (at[kLocation] == kNone) {
        error = "No 'Location' column found in header";
        return false;
    }

    std::vector<ImportedTrack> read;
    for (size_t n = 1; n < lines.size(); ++n) {
        const std::vector<std::u16string_view> cells = SplitTabs(lines[n]);
        // A row too short to reach its location is passed over without a log line. This check is
        // also what makes it valid to dereference cell(kLocation) below.
        if (at[kLocation] >= cells.size()) continue;
        // Gives nullopt both for a column missing from the header and for a row that ends before
        // it. A cell that is there but empty comes back as an empty string.
        const auto cell = [&](Column c) -> std::optional<std::u16string> {
            if (at[c] == kNone || at[c] >= cells.size()) return std::nullopt;
            return std::u16string(cells[at[c]]);
        };
        ImportedTrack t;
        t.source = "rekordbox";
        // The lossless conversion is the counterpart of the one in DecodeText: the exact bytes
        // decide which file is meant.
        const DecodedLocation location = DecodeFileUrl(WideToUtf8Lossless(*cell(kLocation)), volumes);
        if (location.Refused())
            Log(kLogWarn, "ParseRekordboxTxt: skipped row " + std::to_string(n + 1) + ": " + location.refusal);
        else
            t.filePath = location.path;
        // Indexed by Column, from kTitle to kComment.
        std::string* textFields[] = {&t.title, &t.artist, &t.album, &t.genre, &t.label, &t.comment};
        for (size_t c = kTitle; c <= kComment; ++c)
            if (auto v = cell(static_cast<Column>(c))) *textFields[c] = WideToUtf8(*v);
        if (auto v = cell(kBpm)) {
            if (auto bpm = ReadNumber(WideToUtf8(*v)))
                t.bpm = *bpm;
            else
                Log(kLogWarn, "Collection import: bad BPM value, keeping 0");
        }
        if (auto v = cell(kTime)) {
            double seconds = 0.0;
            if (ParseTotalTime(WideToUtf8(*v), seconds))
                t.duration = seconds;
            else
                Log(kLogWarn, "Collection import: bad duration value, keeping 0");
        }
        if (auto v = cell(kBitRate)) {
            if (auto rate = ReadInteger(WideToUtf8(*v)))
                t.bitrate = *rate;
            else
                Log(kLogWarn, "Collection import: bad bitrate value, keeping 0");
        }
        if (auto v = cell(kSampleRate)) {
            if (auto rate = ReadInteger(WideToUtf8(*v)))
                t.sampleRate = *rate;
            else
                Log(kLogWarn, "Collection import: bad sample rate value, keeping 0");
        }
        if (auto v = cell(kTonality); v && !v->empty()) {
            const std::string written = WideToUtf8(*v);
            // A key that TonalityToCamelot cannot place is kept as it was written.
            t.key = TonalityToCamelot(written);
            if (t.key.empty()) t.key = written;
        }
        if (!t.filePath.empty()) read.push_back(std::move(t));
    }
    // Nothing before this line touches tracks, so the early returns leave it as it was.
    tracks.insert(tracks.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    return true;
}

bool ParseRekordboxTxt(const std::string& path, const VolumeLabels& volumes, std::vector<ImportedTrack>& tracks,
                       std::string& error) {
    std::string bytes;
    if (!ReadExchangeFile(path, bytes, error)) return false;
    if (!ReadRekordboxTxt(bytes, volumes, tracks, error)) return false;
    Log(kLogInfo, "ParseRekordboxTxt: parsed " + std::to_string(tracks.size()) + " tracks from " + path);
    return true;
}

bool ParseRekordboxTxt(const std::string& path, std::vector<ImportedTrack>& tracks, std::string& error) {
    return ParseRekordboxTxt(path, VolumeLabels::Read(), tracks, error);
}

}  // namespace qrtn
