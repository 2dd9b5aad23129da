/*
 * Builds each export format as one string in memory and then hands it to a shared file writer. The
 * Format functions do no file access, so their output can be examined without a target path; the
 * Export functions add the write, the error text and the log lines. The two XML formats write a
 * collection first and a playlist of references to it afterwards, so the references must follow
 * the same order and spelling as the entries. The M3U format has no collection and may leave
 * tracks out, which is why it reports how many it wrote.
 */
#include "interchange/MixExport.h"

#include <cmath>
#include <string_view>

#include "core/Log.h"
#include "core/SystemInfo.h"
#include "core/Text.h"
#include "interchange/ExchangeFileWrite.h"
#include "interchange/ExchangeText.h"
#include "interchange/LibraryExport.h"
#include "interchange/LocationCodec.h"

namespace qrtn {
namespace {

constexpr std::string_view kDefaultPlaylist = "Quarrytone mix";

// A number from the plan that cannot be written as one reads as 0.
double Finite(double value) { return std::isfinite(value) ? value : 0.0; }

void AppendInt(std::string& out, std::int64_t value) { out += std::to_string(value); }

// The view points into the plan or at the constant, so the plan must outlive it.
std::string_view PlaylistName(const DjExportPlan& plan) {
    return plan.playlistName.empty() ? kDefaultPlaylist : std::string_view(plan.playlistName);
}

// The file name of a path, cut before its last '.'.
std::string_view FileStem(std::string_view path) {
    // A name whose only dot comes first, such as ".mp3", gives an empty stem; M3uEntryName has a
    // fallback for that.
    std::string_view name = SlashFileNameView(path);
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Rounds to whole seconds but never below 1: 215.5 gives 216, while 0.2, a negative length and NaN
// all give 1. The upper bound keeps the conversion to an integer in range, because converting a
// double that does not fit is undefined.
std::int64_t RoundedSeconds(double seconds) {
    const double rounded = std::round(std::min(Finite(seconds), 1e12));
    return rounded < 1.0 ? 1 : static_cast<std::int64_t>(rounded);
}

// The write errors of the NML and M3U writers.
bool Finish(const std::string& path, const std::string& bytes, std::string* error) {
    // Filled by the writer on failure. Its step chooses the wording: only a failed open is
    // reported as a file that could not be created, and every later step shares the other text.
    platform::ReplaceFailure failure;
    if (WriteExchangeFile(path, bytes, failure)) return true;
    if (error != nullptr) {
        *error = failure.step == platform::ReplaceFailure::kOpen ? "Cannot create file: " + path
                                                                 : "Write/flush error on " + path;
        *error += " (" + SystemErrorText(failure.error) + ")";
    }
    return false;
}

}  // namespace

std::pair<std::string, std::string> DjExportTitleArtist(const DjExportTrack& track) {
    std::string title = track.title.empty() ? std::string(FileStem(track.filePath)) : track.title;
    return {std::move(title), track.artist};
}

std::string M3uEntryName(const DjExportTrack& track) {
    std::string name;
    if (!track.artist.empty() && !track.title.empty()) {
        name = track.artist + " - " + track.title;
    } else if (!track.title.empty()) {
        name = track.title;
    } else if (!track.artist.empty()) {
        name = track.artist;
    } else {
        name = FileStem(track.filePath);
        if (name.empty()) name = "track";
    }
    // Cleaned once after the branches, so the artist, title and file name fallbacks all go through
    // it. The "#EXTINF:" line depends on this, as a line break in the name would start a new
    // playlist line.
    return CleanPlaylistText(name);
}

// ---- Rekordbox XML ----

namespace RekordboxMixExporter {

std::string Format(const DjExportPlan& plan) {
    constexpr XmlApostrophe kRb = XmlApostrophe::Escape;
    const std::size_t count = plan.tracks.size();
    std::string out;
    // Only an estimate to save reallocations; longer output still fits because the string grows.
    out.reserve(256 + count * 512);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DJ_PLAYLISTS Version=\"1.0.0\">\n";
    out += "  <PRODUCT Name=\"Quarrytone\" Version=\"";
    out += kAppVersion;
    out += "\" Company=\"\"/>\n  <COLLECTION Entries=\"";
    AppendInt(out, static_cast<std::int64_t>(count));
    out += "\">\n";
    std::int64_t id = 0;
    for (const DjExportTrack& t : plan.tracks) {
        const auto [title, artist] = DjExportTitleArtist(t);
        const double bpm = Finite(t.bpm);
        out += "    <TRACK TrackID=\"";
        // Ids run from 1 in plan order. The playlist loop below counts the same way, so no id has
        // to be stored; skipping a track here would shift every later reference and make the
        // Entries counts wrong.
        AppendInt(out, ++id);
        out.push_back('"');
        AppendXmlAttr(out, "Name", title, kRb);
        AppendXmlAttr(out, "Artist", artist, kRb);
        out += " AverageBpm=\"";
        AppendFixed(out, bpm, 2);
        out += "\" TotalTime=\"";
        AppendInt(out, RoundedSeconds(t.duration));
        out += "\" SampleRate=\"";
        AppendInt(out, t.sampleRate);
        out.push_back('"');
        AppendXmlAttr(out, "Tonality", RekordboxIO::KeyToTonality(t.key), kRb);
        AppendXmlAttr(out, "Location", RekordboxIO::ToLocationUrl(t.filePath), kRb);
        out += ">\n";
        // The grid needs both an anchor and a tempo, so it is left out when either is missing. A
        // first beat at exactly 0 is a valid anchor and is written.
        if (std::isfinite(t.firstBeat) && t.firstBeat >= 0.0f && bpm > 0.0) {
            out += "      <TEMPO Inizio=\"";
            AppendFixed(out, t.firstBeat, 6);
            out += "\" Bpm=\"";
            AppendFixed(out, bpm, 2);
            out += "\" Metro=\"4/4\" Battito=\"1\"/>\n";
        }
        for (const TrackCue& cue : t.cues) {
            out += "      <POSITION_MARK";
            AppendXmlAttr(out, "Name", cue.name, kRb);
            out += " Type=\"0\" Start=\"";
            // Seconds with three decimals, so 12.5 becomes 12.500; the NML writer below uses
            // milliseconds for the same field.
            AppendFixed(out, Finite(cue.time), 3);
            out += "\" Num=\"";
            AppendInt(out, cue.hotSlot);
            out += "\" Red=\"";
            // The colour is packed with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7:
            // 0xFF8000 is written as 255, 128, 0. Higher bits are masked away.
            AppendInt(out, (cue.color >> 16) & 0xFFu);
            out += "\" Green=\"";
            AppendInt(out, (cue.color >> 8) & 0xFFu);
            out += "\" Blue=\"";
            AppendInt(out, cue.color & 0xFFu);
            out += "\"/>\n";
        }
        out += "    </TRACK>\n";
    }
    out += "  </COLLECTION>\n  <PLAYLISTS>\n    <NODE Type=\"0\" Name=\"ROOT\" Count=\"1\">\n      <NODE";
    AppendXmlAttr(out, "Name", PlaylistName(plan), kRb);
    out += " Type=\"1\" KeyType=\"0\" Entries=\"";
    AppendInt(out, static_cast<std::int64_t>(count));
    out += "\">\n";
    // Starts at 1 to match the TrackID values given out above.
    for (std::size_t i = 1; i <= count; ++i) {
        out += "        <TRACK Key=\"";
        AppendInt(out, static_cast<std::int64_t>(i));
        out += "\"/>\n";
    }
    out += "      </NODE>\n    </NODE>\n  </PLAYLISTS>\n</DJ_PLAYLISTS>\n";
    return out;
}

bool Export(const DjExportPlan& plan, const std::string& path, std::string* error) {
    platform::ReplaceFailure failure;
    // The whole text is formatted before the writer is called, so the target is not touched while
    // the plan is being read.
    if (!WriteExchangeFile(path, Format(plan), failure)) {
        std::string text;
        // Tells the user at which step the write failed: opening, replacing the target, or
        // anything in between, which the default case covers. The last two are also logged as
        // errors here, while a failed open is left to the caller's message.
        switch (failure.step) {
            case platform::ReplaceFailure::kOpen:
                text = "Cannot create file: " + path + " (" + SystemErrorText(failure.error) + ")";
                break;
            case platform::ReplaceFailure::kReplace:
                text = "Failed finalizing Rekordbox XML: " + SystemErrorText(failure.error);
                Log(kLogError, "RekordboxMixExporter: rename temp->final failed on " + path);
                break;
            default:
                text =
                    "Failed writing Rekordbox XML (disk full?): " + path + " (" + SystemErrorText(failure.error) + ")";
                Log(kLogError, "RekordboxMixExporter: write/flush error on " + path);
                break;
        }
        if (error != nullptr) *error = std::move(text);
        return false;
    }
    Log(kLogInfo,
        "RekordboxMixExporter: Wrote source-tracks XML (" + std::to_string(plan.tracks.size()) + " tracks) " + path);
    return true;
}

}  // namespace RekordboxMixExporter

// ---- Traktor NML ----

namespace TraktorMixExporter {

std::string Format(const DjExportPlan& plan) {
    constexpr XmlApostrophe kNml = XmlApostrophe::Keep;
    const std::size_t count = plan.tracks.size();
    // With no labels, a path under a mounted volume is written like any other absolute path, with
    // an empty VOLUME. A drive-letter path still gives its drive.
    const VolumeLabels noLabels;
    std::vector<std::string> keys;
    keys.reserve(count);
    std::string out;
    out.reserve(512 + count * 640);
    TraktorIO::AppendCollectionHead(out, static_cast<std::int64_t>(count));
    for (const DjExportTrack& t : plan.tracks) {
        const auto [title, artist] = DjExportTitleArtist(t);
        const TraktorLocation location = PathToTraktorLocation(t.filePath, noLabels);
        // The playlist refers to a track by its volume, dir and file joined together, so the key
        // is built from the very location written in the entry. For "/home/dj/a.mp3" it is
        // "/:home/:dj/:a.mp3". Keys are collected now because the playlist comes after the whole
        // collection.
        keys.push_back(location.volume + location.dir + location.file);
        const double bpm = Finite(t.bpm);
        // Held between 0 and 1e12 so that the integer conversion below is defined.
        const double duration = std::min(std::max(Finite(t.duration), 0.0), 1e12);
        TraktorIO::AppendEntryHead(out, title, artist, t.userVerified, location);
        out += "      <INFO PLAYTIME=\"";
        // The conversion cuts the fraction off: 215.5 seconds gives PLAYTIME 215, and
        // PLAYTIME_FLOAT keeps 215.500000.
        AppendInt(out, static_cast<std::int64_t>(duration));
        out += "\" PLAYTIME_FLOAT=\"";
        AppendFixed(out, duration, 6);
        out.push_back('"');
        if (t.bitrateKbps > 0) {
            out += " BITRATE=\"";
            // Widened to 64 bits before multiplying, so a large rate cannot overflow: 320 kbps is
            // written as 320000.
            AppendInt(out, static_cast<std::int64_t>(t.bitrateKbps) * 1000);
            out.push_back('"');
        }
        out += "/>\n";
        if (bpm > 0.0) {
            out += "      <TEMPO BPM=\"";
            AppendFixed(out, bpm, 6);
            out += "\" BPM_QUALITY=\"100\"/>\n";
            // Nested in the tempo test because a grid marker without a tempo would describe no
            // grid.
            if (std::isfinite(t.firstBeat) && t.firstBeat >= 0.0f) {
                out += "      <CUE_V2 NAME=\"AutoGrid\" DISPL_ORDER=\"0\" TYPE=\"4\" START=\"";
                // Cue positions in this format are milliseconds: a first beat at 0.25 s is written
                // as 250.000000.
                AppendFixed(out, static_cast<double>(t.firstBeat) * 1000.0, 6);
                out += "\" LEN=\"0\" REPEATS=\"-1\" HOTCUE=\"-1\"/>\n";
            }
        }
        for (const TrackCue& cue : t.cues) {
            out += "      <CUE_V2";
            AppendXmlAttr(out, "NAME", cue.name, kNml);
            out += " DISPL_ORDER=\"0\" TYPE=\"0\" START=\"";
            AppendFixed(out, Finite(cue.time) * 1000.0, 6);
            out += "\" LEN=\"0\" REPEATS=\"-1\" HOTCUE=\"";
            AppendInt(out, cue.hotSlot);
            out += "\"/>\n";
        }
        out += "    </ENTRY>\n";
    }
    out += "  </COLLECTION>\n  <PLAYLISTS>\n    <NODE TYPE=\"FOLDER\" NAME=\"$ROOT\">\n      <SUBNODES COUNT=\"1\">\n";
    out += "        <NODE TYPE=\"PLAYLIST\"";
    AppendXmlAttr(out, "NAME", PlaylistName(plan), kNml);
    out += ">\n          <PLAYLIST ENTRIES=\"";
    AppendInt(out, static_cast<std::int64_t>(count));
    out += "\" TYPE=\"LIST\" UUID=\"\">\n";
    // One reference per collection entry, in the same order, which keeps ENTRIES equal to the
    // number of lines written here.
    for (const std::string& key : keys) {
        out += "            <ENTRY><PRIMARYKEY TYPE=\"TRACK\"";
        AppendXmlAttr(out, "KEY", key, kNml);
        out += "/></ENTRY>\n";
    }
    out += "          </PLAYLIST>\n        </NODE>\n      </SUBNODES>\n    </NODE>\n  </PLAYLISTS>\n</NML>\n";
    return out;
}

bool Export(const DjExportPlan& plan, const std::string& path, std::string* error) {
    if (!Finish(path, Format(plan), error)) return false;
    Log(kLogInfo,
        "TraktorMixExporter: Wrote source-tracks NML (" + std::to_string(plan.tracks.size()) + " tracks) " + path);
    return true;
}

}  // namespace TraktorMixExporter

// ---- M3U ----

namespace M3uExporter {

std::string Format(const DjExportPlan& plan, std::size_t* written) {
    std::string out = "#EXTM3U\n";
    std::size_t entries = 0;
    for (const DjExportTrack& t : plan.tracks) {
        // Checked before anything is appended, so a skipped track leaves no stray "#EXTINF:" line
        // that would attach itself to the next entry.
        if (HasLineBreak(t.filePath)) continue;
        const double duration = Finite(t.duration);
        out += "#EXTINF:";
        // Adding 0.5 before the cut rounds to the nearest second, 215.5 giving 216. A missing,
        // negative or non-finite length becomes -1, which ReadM3U takes as no length.
        AppendInt(out, duration > 0.0 ? static_cast<std::int64_t>(std::min(duration, 1e12) + 0.5) : -1);
        out.push_back(',');
        out += M3uEntryName(t);
        out.push_back('\n');
        out += t.filePath;
        out.push_back('\n');
        ++entries;
    }
    if (written != nullptr) *written = entries;
    return out;
}

bool Export(const DjExportPlan& plan, const std::string& path, std::string* error) {
    std::size_t written = 0;
    const std::string bytes = Format(plan, &written);
    // Logged before the write, so the omission is on record even when the write then fails.
    // Left-out tracks do not make the export fail.
    if (written < plan.tracks.size())
        Log(kLogWarn, "M3uExporter: left out " + std::to_string(plan.tracks.size() - written) +
                          " track(s) whose path holds a line break");
    if (!Finish(path, bytes, error)) return false;
    Log(kLogInfo, "M3uExporter: wrote " + std::to_string(written) + " entries to " + path);
    return true;
}

}  // namespace M3uExporter
}  // namespace qrtn
