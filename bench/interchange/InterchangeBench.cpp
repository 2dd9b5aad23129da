// Reading other DJ programs' collections and importing their tracks, each beside a peer timed in
// the same run. Every figure is printed; nothing is asserted on time (the machine may be shared).
//   A generated 10,000-track Rekordbox XML and a 10,000-entry Traktor NML read by our readers
//   (file read, XML parse and mapping into imported records), best of 5, against
//   "xmllint --noout --nonet" of the same file, process start included, best of 5:
//   "ours_ms", "xmllint_ms", "ratio" = ours / xmllint (goal: at most 2); "xmllint_start_ms" is
//   xmllint on a one-element file, its start-up alone, and "xmllint_sax_ms" the same check with
//   "--sax", which builds no tree: the parse alone, a floor rather than a goal.
//   10,000 imported tracks (hard links of one sox-made WAV inside the size window) brought into
//   an empty library by RekordboxIO::ImportToDb, against bench/interchange/import_peer.py, which
//   stats each file and inserts the same rows with python3's sqlite3 module in one transaction
//   into the same schema: "ours_ms", "peer_ms", "ratio" = ours / peer (goal: at most 2), and the
//   share of the import spent in HasTrack and AddTrack, timed call by call when the same calls
//   are replayed in one transaction into another empty library.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "interchange/LibraryImport.h"
#include "interchange/RekordboxXml.h"
#include "interchange/TraktorNml.h"
#include "library/MediaDb.h"
#include "library/SqlStatement.h"
#include "platform/Launcher.h"
#include "support/BenchFolder.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTracks = 10000;
constexpr int kReadRounds = 5;
constexpr double kGoalRatio = 2.0;

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One folder for the whole run, and the program's own home inside it so that nothing is written
// into the user's.
const qrtn::bench::BenchFolder& Folder() {
    static const qrtn::bench::BenchFolder folder("interchange");
    static const bool home = [] {
        const std::string root = folder.Path();
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
        return true;
    }();
    (void)home;
    return folder;
}

std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

std::string Pad(int n, int width) {
    std::string digits = std::to_string(n);
    return std::string(digits.size() < static_cast<size_t>(width) ? width - digits.size() : 0, '0') + digits;
}

std::string XmlEscape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string UrlEscape(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        const auto b = static_cast<unsigned char>(c);
        const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                           c == '/' || c == '-' || c == '.' || c == '_' || c == '~' || c == '(' || c == ')';
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 15]);
        }
    }
    return out;
}

// The texts of generated track i: some names carry non-ASCII letters and "&" as real
// collections do.
struct TrackText {
    std::string artist, title, album, genre, label, comment, folder, file;
};

TrackText TextOf(int i) {
    static const char* genres[] = {"House", "Techno", "Drum & Bass", "Trance", "Disco", "Ambient"};
    TrackText t;
    t.artist = (i % 10 == 3 ? "Sōta " : "Artist ") + std::to_string(i % 100);
    t.title = (i % 7 == 0 ? "Café Night " : "Track ") + Pad(i, 5) + (i % 5 == 0 ? " (Extended Mix)" : "");
    t.album = "Album " + std::to_string(i % 250);
    t.genre = genres[i % 6];
    t.label = i % 3 == 0 ? "Label & Co" : "";
    t.comment = i % 4 == 0 ? "peak time \"warm\"" : "";
    t.folder = "Artist " + Pad(i / 100, 3);
    t.file = t.artist + " - " + t.title + ".wav";
    return t;
}

// Keys as Rekordbox writes Tonality: musical names and Camelot codes in either case.
const char* kTonalities[] = {"Am", "Em", "Bm", "F#m", "Dbm", "Abm", "Ebm", "Bbm", "Fm", "Cm", "Gm", "Dm", "C",
                             "G",  "D",  "A",  "E",   "B",   "F#",  "Db",  "Ab", "Eb", "Bb", "F",  "8A", "5b"};

// The musical name of each NML MUSICAL_KEY value: C major to B major, then C minor to B minor.
const char* kNmlKeyNames[] = {"C",  "Db",  "D",  "Eb",  "E",  "F",  "F#",  "G",  "Ab",  "A",  "Bb",  "B",
                              "Cm", "C#m", "Dm", "Ebm", "Em", "Fm", "F#m", "Gm", "G#m", "Am", "Bbm", "Bm"};

// A collection as a macOS Rekordbox 6 exports it: tempo changes, memory and hot cues with colours
// and a loop per track, folders of playlists that hold every track once.
std::string RekordboxXmlText() {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<DJ_PLAYLISTS Version=\"1.0.0\">\n"
                    "  <PRODUCT Name=\"rekordbox\" Version=\"6.8.5\" Company=\"AlphaTheta\"/>\n"
                    "  <COLLECTION Entries=\"" + std::to_string(kTracks) + "\">\n";
    for (int i = 0; i < kTracks; ++i) {
        const TrackText t = TextOf(i);
        const std::string bpm = std::to_string(118 + i % 30) + ".00";
        const std::string root = i % 50 == 7 ? "/Volumes/DJ STICK/Contents/" : "/Users/dj/Music/";
        x += "    <TRACK TrackID=\"" + std::to_string(10000000 + i) + "\" Name=\"" + XmlEscape(t.title) +
             "\" Artist=\"" + XmlEscape(t.artist) + "\" Composer=\"\" Album=\"" + XmlEscape(t.album) +
             "\" Grouping=\"\" Genre=\"" + XmlEscape(t.genre) + "\" Kind=\"WAV File\" Size=\"" +
             std::to_string(40000000 + i) + "\" TotalTime=\"" + std::to_string(180 + i % 300) +
             "\" DiscNumber=\"0\" TrackNumber=\"" + std::to_string(i % 12) + "\" Year=\"2019\" AverageBpm=\"" + bpm +
             "\" DateAdded=\"2023-05-01\" BitRate=\"1411\" SampleRate=\"44100\" Comments=\"" + XmlEscape(t.comment) +
             "\" PlayCount=\"" + std::to_string(i % 9) + "\" Rating=\"0\" Location=\"file://localhost" +
             UrlEscape(root + t.folder + "/" + t.file) + "\" Remixer=\"\" Tonality=\"" +
             kTonalities[i % 26] + "\" Label=\"" + XmlEscape(t.label) + "\" Mix=\"\" Colour=\"0xFF0000\">\n";
        x += "      <TEMPO Inizio=\"0.025\" Bpm=\"" + bpm + "\" Metro=\"4/4\" Battito=\"1\"/>\n";
        x += "      <TEMPO Inizio=\"120.025\" Bpm=\"" + bpm + "\" Metro=\"4/4\" Battito=\"1\"/>\n";
        x += "      <POSITION_MARK Name=\"\" Type=\"0\" Start=\"0.025\" Num=\"-1\"/>\n";
        x += "      <POSITION_MARK Name=\"Drop\" Type=\"0\" Start=\"60.025\" Num=\"0\" Red=\"40\" Green=\"226\" "
             "Blue=\"20\"/>\n";
        x += "      <POSITION_MARK Name=\"\" Type=\"0\" Start=\"90.112\" Num=\"1\" Red=\"255\" Green=\"140\" "
             "Blue=\"0\"/>\n";
        x += "      <POSITION_MARK Name=\"Loop A\" Type=\"4\" Start=\"100.000\" End=\"104.000\" Num=\"2\" Red=\"230\" "
             "Green=\"40\" Blue=\"40\"/>\n";
        x += "    </TRACK>\n";
    }
    x += "  </COLLECTION>\n  <PLAYLISTS>\n    <NODE Type=\"0\" Name=\"ROOT\" Count=\"5\">\n";
    for (int folder = 0; folder < 5; ++folder) {
        x += "      <NODE Name=\"Gigs " + std::to_string(folder) + "\" Type=\"0\" Count=\"8\">\n";
        for (int list = 0; list < 8; ++list) {
            x += "        <NODE Name=\"Set " + std::to_string(list) + "\" Type=\"1\" KeyType=\"0\" Entries=\"250\">\n";
            const int first = (folder * 8 + list) * 250;
            for (int i = first; i < first + 250; ++i)
                x += "          <TRACK Key=\"" + std::to_string(10000000 + i) + "\"/>\n";
            x += "        </NODE>\n";
        }
        x += "      </NODE>\n";
    }
    return x + "    </NODE>\n  </PLAYLISTS>\n</DJ_PLAYLISTS>\n";
}

// A Traktor collection of version 19: locations on the start-up disk, a USB stick and a Windows
// drive, the key both as text and as MUSICAL_KEY, a beat grid, hot cues and a loop per entry, and
// playlists under "$ROOT" beside the recordings folder and a smart list.
std::string TraktorNmlText() {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<NML VERSION=\"19\"><HEAD "
                    "COMPANY=\"www.native-instruments.com\" PROGRAM=\"Traktor\"></HEAD>\n<MUSICFOLDERS></MUSICFOLDERS>\n"
                    "<COLLECTION ENTRIES=\"" + std::to_string(kTracks) + "\">";
    std::vector<std::string> keys;
    keys.reserve(kTracks);
    for (int i = 0; i < kTracks; ++i) {
        const TrackText t = TextOf(i);
        const std::string volume = i % 50 == 7 ? "DJ STICK" : i % 50 == 9 ? "C:" : "Macintosh HD";
        const std::string dir = i % 50 == 7 ? "/:Contents/:" + t.folder + "/:" : "/:Users/:dj/:Music/:" + t.folder + "/:";
        keys.push_back(volume + dir + t.file);
        const int bpm = 118 + i % 30;
        x += "<ENTRY MODIFIED_DATE=\"2023/5/1\" MODIFIED_TIME=\"40000\" AUDIO_ID=\"AQcGFBEREjRGdVdFM0RnZkRUR3N3d2Z2dmZ2\" "
             "TITLE=\"" + XmlEscape(t.title) + "\" ARTIST=\"" + XmlEscape(t.artist) + "\"><LOCATION DIR=\"" +
             XmlEscape(dir) + "\" FILE=\"" + XmlEscape(t.file) + "\" VOLUME=\"" + volume + "\" VOLUMEID=\"" + volume +
             "\"></LOCATION>\n<ALBUM TRACK=\"" + std::to_string(i % 12) + "\" TITLE=\"" + XmlEscape(t.album) +
             "\"></ALBUM><MODIFICATION_INFO AUTHOR_TYPE=\"user\"></MODIFICATION_INFO>\n<INFO BITRATE=\"1411200\" "
             "GENRE=\"" + XmlEscape(t.genre) + "\" LABEL=\"" + XmlEscape(t.label) + "\" COMMENT=\"" +
             XmlEscape(t.comment) + "\" KEY=\"" + kNmlKeyNames[i % 24] + "\" PLAYCOUNT=\"" + std::to_string(i % 9) +
             "\" PLAYTIME=\"" + std::to_string(180 + i % 300) + "\" PLAYTIME_FLOAT=\"" + std::to_string(180 + i % 300) +
             ".250\" IMPORT_DATE=\"2023/5/1\" FLAGS=\"12\" FILESIZE=\"40000\"></INFO>\n<TEMPO BPM=\"" +
             std::to_string(bpm) + ".000000\" BPM_QUALITY=\"100.000000\"></TEMPO>\n<LOUDNESS PEAK_DB=\"-0.5\" "
             "PERCEIVED_DB=\"0.2\" ANALYZED_DB=\"0.2\"></LOUDNESS>\n<MUSICAL_KEY VALUE=\"" + std::to_string(i % 24) +
             "\"></MUSICAL_KEY>\n"
             "<CUE_V2 NAME=\"AutoGrid\" DISPL_ORDER=\"0\" TYPE=\"4\" START=\"25.012000\" LEN=\"0.000000\" "
             "REPEATS=\"-1\" HOTCUE=\"0\"><GRID BPM=\"" + std::to_string(bpm) + ".000000\"></GRID>\n</CUE_V2>\n"
             "<CUE_V2 NAME=\"n.n.\" DISPL_ORDER=\"0\" TYPE=\"0\" START=\"25.012000\" LEN=\"0.000000\" REPEATS=\"-1\" "
             "HOTCUE=\"-1\"></CUE_V2>\n"
             "<CUE_V2 NAME=\"Drop\" DISPL_ORDER=\"0\" TYPE=\"0\" START=\"60025.000000\" LEN=\"0.000000\" "
             "REPEATS=\"-1\" HOTCUE=\"1\"></CUE_V2>\n"
             "<CUE_V2 NAME=\"Load\" DISPL_ORDER=\"0\" TYPE=\"3\" START=\"2000.000000\" LEN=\"0.000000\" "
             "REPEATS=\"-1\" HOTCUE=\"2\"></CUE_V2>\n"
             "<CUE_V2 NAME=\"Loop 8\" DISPL_ORDER=\"0\" TYPE=\"5\" START=\"90000.000000\" LEN=\"7272.727273\" "
             "REPEATS=\"-1\" HOTCUE=\"3\"></CUE_V2>\n</ENTRY>\n";
    }
    x += "</COLLECTION>\n<SETS ENTRIES=\"0\"></SETS>\n<PLAYLISTS><NODE TYPE=\"FOLDER\" NAME=\"$ROOT\"><SUBNODES "
         "COUNT=\"7\">\n<NODE TYPE=\"PLAYLIST\" NAME=\"_RECORDINGS\"><PLAYLIST ENTRIES=\"0\" TYPE=\"LIST\" "
         "UUID=\"7d9b0c6aa2f94b0f9b0f7c8a6e4b3a21\"></PLAYLIST>\n</NODE>\n<NODE TYPE=\"SMARTLIST\" "
         "NAME=\"Recent\"><SMARTLIST UUID=\"a1b2\"><SEARCH_EXPRESSION VERSION=\"1\" QUERY=\"$IMPORTDATE &gt; "
         "30\"></SEARCH_EXPRESSION>\n</SMARTLIST>\n</NODE>\n";
    for (int folder = 0; folder < 5; ++folder) {
        x += "<NODE TYPE=\"FOLDER\" NAME=\"Gigs " + std::to_string(folder) + "\"><SUBNODES COUNT=\"8\">";
        for (int list = 0; list < 8; ++list) {
            x += "<NODE TYPE=\"PLAYLIST\" NAME=\"Set " + std::to_string(list) +
                 "\"><PLAYLIST ENTRIES=\"250\" TYPE=\"LIST\" UUID=\"c3d4" + std::to_string(folder * 8 + list) + "\">";
            const int first = (folder * 8 + list) * 250;
            for (int i = first; i < first + 250; ++i)
                x += "<ENTRY><PRIMARYKEY TYPE=\"TRACK\" KEY=\"" + XmlEscape(keys[static_cast<size_t>(i)]) +
                     "\"></PRIMARYKEY>\n</ENTRY>\n";
            x += "</PLAYLIST>\n</NODE>\n";
        }
        x += "</SUBNODES>\n</NODE>\n";
    }
    return x + "</SUBNODES>\n</NODE>\n</PLAYLISTS>\n<INDEXING></INDEXING>\n</NML>\n";
}

std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = Folder().Path() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// "xmllint --noout --nonet [option] path" from its start to its end, best of kReadRounds;
// negative when it could not be run or refused the file.
double XmllintMs(const std::string& path, const std::string& option = {}) {
    std::vector<std::string> argv = {"xmllint", "--noout", "--nonet"};
    if (!option.empty()) argv.push_back(option);
    argv.push_back(path);
    double best = -1.0;
    for (int round = 0; round < kReadRounds; ++round) {
        const auto start = Clock::now();
        if (qrtn::platform::RunProcess(argv) != 0) return -1.0;
        const double ms = MsSince(start);
        if (best < 0.0 || ms < best) best = ms;
    }
    return best;
}

using Reader = bool (*)(const std::string&, std::vector<qrtn::ImportedTrack>&, std::vector<qrtn::ImportedPlaylist>&,
                        std::string&);

void ReadCollection(benchmark::State& state, const char* what, const std::string& text, Reader read) {
    const std::string path = WriteFile(what, text);
    double best = -1.0;
    for (auto _ : state) {
        std::vector<qrtn::ImportedTrack> tracks;
        std::vector<qrtn::ImportedPlaylist> playlists;
        std::string error;
        const auto start = Clock::now();
        const bool ok = read(path, tracks, playlists, error);
        const double ms = MsSince(start);
        // Every track, with its cues, and the playlists: the mapping ran, not only the parse.
        if (!ok || tracks.size() != static_cast<size_t>(kTracks) || tracks.back().cues.empty() || playlists.empty()) {
            state.SkipWithError(("not read whole: " + error).c_str());
            return;
        }
        benchmark::DoNotOptimize(playlists);
        if (best < 0.0 || ms < best) best = ms;
    }
    const double xmllint = XmllintMs(path);
    const double start = XmllintMs(WriteFile("one-element.xml", "<a/>\n"));
    const double sax = XmllintMs(path, "--sax");
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["ours_ms"] = best;
    state.counters["xmllint_ms"] = xmllint;
    state.counters["xmllint_start_ms"] = start;
    state.counters["xmllint_sax_ms"] = sax;
    if (xmllint > 0.0) state.counters["ratio"] = best / xmllint;
    std::fprintf(stderr, "%s, %d tracks, %.1f MB: ours %.1f ms, xmllint --noout %.1f ms (of which start-up %.1f ms),"
                         " ratio %.2f, goal at most %.1f: %s; xmllint --noout --sax (no tree) %.1f ms\n",
                 what, kTracks, static_cast<double>(text.size()) / 1e6, best, xmllint, start,
                 xmllint > 0.0 ? best / xmllint : 0.0, kGoalRatio,
                 xmllint <= 0.0 ? "no xmllint" : best <= kGoalRatio * xmllint ? "met" : "MISSED", sax);
}

void BM_ReadRekordboxXml10000(benchmark::State& state) {
    ReadCollection(state, "rekordbox.xml", RekordboxXmlText(), &qrtn::RekordboxIO::ParseXml);
}
BENCHMARK(BM_ReadRekordboxXml10000)->Unit(benchmark::kMillisecond)->Iterations(kReadRounds);

void BM_ReadTraktorNml10000(benchmark::State& state) {
    ReadCollection(state, "collection.nml", TraktorNmlText(), &qrtn::TraktorIO::ParseNml);
}
BENCHMARK(BM_ReadTraktorNml10000)->Unit(benchmark::kMillisecond)->Iterations(kReadRounds);

// 10,000 hard links of one 100 s stereo WAV (17.6 MB, inside the WAV size window) in 100 folders,
// the imported records naming them, and the same rows as the peer's tab-separated input.
struct ImportSet {
    std::vector<qrtn::ImportedTrack> tracks;
    std::string manifest;
    std::string error;
};

const ImportSet& Imports() {
    static const ImportSet set = [] {
        ImportSet s;
        const std::string music = Folder().Path() + "/music";
        const std::string wav = Folder().Path() + "/tone.wav";
        fs::create_directories(music);
        if (qrtn::platform::RunProcess({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "100", "sine",
                                        "440"}) != 0) {
            s.error = "sox could not make the WAV";
            return s;
        }
        std::ofstream manifest(Folder().Path() + "/rows.tsv", std::ios::binary);
        for (int i = 0; i < kTracks; ++i) {
            const TrackText t = TextOf(i);
            const std::string folder = music + "/" + t.folder;
            fs::create_directories(folder);
            qrtn::ImportedTrack track;
            track.filePath = folder + "/" + t.file;
            std::error_code ec;
            fs::create_hard_link(wav, track.filePath, ec);
            if (ec) {
                s.error = "cannot link " + track.filePath + ": " + ec.message();
                return s;
            }
            track.title = t.title;
            track.artist = t.artist;
            track.album = t.album;
            track.genre = t.genre;
            track.label = t.label;
            track.comment = t.comment;
            track.bpm = 118 + i % 30;
            track.key = qrtn::TonalityToCamelot(kTonalities[i % 24]);
            track.duration = 100.0;
            track.bitrate = 1411;
            track.sampleRate = 44100;
            track.source = "rekordbox";
            manifest << track.filePath << '\t' << track.artist << '\t' << track.title << '\t' << track.album << '\t'
                     << track.genre << '\t' << track.label << '\t' << track.comment << '\t' << track.bpm << '\t'
                     << track.key << '\t' << track.duration << '\t' << track.bitrate << '\t' << track.sampleRate
                     << '\t' << track.source << '\n';
            s.tracks.push_back(std::move(track));
        }
        s.manifest = Folder().Path() + "/rows.tsv";
        return s;
    }();
    return set;
}

std::string FreshLibrary(const std::string& name) {
    const std::string path = Folder().Path() + "/" + name + ".db";
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
    qrtn::MediaDb db;
    if (!db.Open(path)) std::abort();
    return path;
}

// The peer's own time for its stats, inserts and commit in ms (negative when it failed), and
// processMs its whole run from start to exit.
double PeerMs(const std::string& dbPath, double& processMs) {
    const std::string script = QRTN_IMPORT_PEER;
    const std::string output = Folder().Path() + "/peer.txt";
    const auto start = Clock::now();
    const int status =
        qrtn::platform::RunProcess({Python(), script, dbPath, Imports().manifest}, "", output, qrtn::platform::kKeepStderr);
    processMs = MsSince(start);
    if (status != 0) return -1.0;
    std::ifstream in(output);
    double ms = -1.0;
    int rows = 0;
    in >> ms >> rows;
    return rows == kTracks ? ms : -1.0;
}

// Rows of both libraries that agree on every column written from the record or the file (the
// peer has no birth time and its own clock for dateAdded).
std::int64_t MatchingRows(const std::string& ours, const std::string& peer) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(ours.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    std::int64_t n = -1;
    {
        qrtn::SqlStatement attach(db, "ATTACH DATABASE ?1 AS peer;");
        attach.BindText(1, peer);
        attach.Step();
        qrtn::SqlStatement s(db, "SELECT COUNT(*) FROM tracks a JOIN peer.tracks b ON a.filePath = b.filePath WHERE"
                                 " a.artist = b.artist AND a.title = b.title AND a.album = b.album AND a.genre = b.genre"
                                 " AND a.label = b.label AND a.comment = b.comment AND a.bpm = b.bpm AND a.key = b.key"
                                 " AND a.duration = b.duration AND a.bitrate = b.bitrate AND a.sampleRate = b.sampleRate"
                                 " AND a.color = b.color AND a.energy = b.energy AND a.lastUsed = b.lastUsed"
                                 " AND a.playCount = b.playCount AND a.hasQrtnpk = b.hasQrtnpk AND a.source = b.source"
                                 " AND a.fileModified = b.fileModified;");
        if (s.StepRow()) n = s.ColumnInt64(0);
    }
    sqlite3_close_v2(db);
    return n;
}

void BM_Import10000Tracks(benchmark::State& state) {
    const ImportSet& set = Imports();
    if (!set.error.empty()) {
        state.SkipWithError(set.error.c_str());
        return;
    }
    {
        // The links and their folders in the page cache before anything is timed.
        qrtn::MediaDb warm;
        warm.Open(FreshLibrary("warm"));
        qrtn::RekordboxIO::ImportToDb(&warm, set.tracks, {}, nullptr);
    }
    double ours = 0.0;
    double hasTrack = 0.0;
    double addTrack = 0.0;
    double peer = 0.0;
    double peerProcess = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string ourPath = FreshLibrary("ours");
        qrtn::MediaDb db;
        db.Open(ourPath);
        state.ResumeTiming();
        const auto start = Clock::now();
        const qrtn::ImportResult result = qrtn::RekordboxIO::ImportToDb(&db, set.tracks, {}, nullptr);
        ours += MsSince(start);
        state.PauseTiming();
        if (result.imported != kTracks) {
            state.SkipWithError("the import missed tracks");
            return;
        }

        // The import's two library calls, one by one, in the same order and transaction shape.
        {
            qrtn::MediaDb replay;
            replay.Open(FreshLibrary("replay"));
            qrtn::SqlTransaction transaction(replay.Handle());
            for (const qrtn::ImportedTrack& t : set.tracks) {
                const qrtn::DbTrack row = qrtn::ImportedTrackToDbTrack(t);
                const auto has = Clock::now();
                const bool known = replay.HasTrack(t.filePath);
                const auto add = Clock::now();
                const std::int64_t id = known ? 0 : replay.AddTrack(row);
                const auto done = Clock::now();
                if (id <= 0) {
                    state.SkipWithError("the replay missed tracks");
                    return;
                }
                hasTrack += std::chrono::duration<double, std::milli>(add - has).count();
                addTrack += std::chrono::duration<double, std::milli>(done - add).count();
            }
            transaction.Commit();
        }

        const std::string peerPath = FreshLibrary("peer");
        double process = 0.0;
        const double ms = PeerMs(peerPath, process);
        peerProcess += process;
        if (ms < 0.0) {
            state.SkipWithError("the python3 peer failed");
            return;
        }
        peer += ms;
        if (MatchingRows(ourPath, peerPath) != kTracks) {
            state.SkipWithError("the peer's rows differ from the import's");
            return;
        }
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    ours /= n;
    hasTrack /= n;
    addTrack /= n;
    peer /= n;
    peerProcess /= n;
    state.counters["ours_ms"] = ours;
    state.counters["peer_ms"] = peer;
    state.counters["peer_process_ms"] = peerProcess;
    state.counters["ratio"] = ours / peer;
    state.counters["HasTrack_ms"] = hasTrack;
    state.counters["AddTrack_ms"] = addTrack;
    state.counters["HasTrack_share"] = hasTrack / ours;
    state.counters["AddTrack_share"] = addTrack / ours;
    std::fprintf(stderr, "Import of %d tracks into an empty library: ours %.1f ms, python3 sqlite3 peer %.1f ms (whole"
                         " process %.1f ms), ratio %.2f, goal at most %.1f: %s; HasTrack %.1f ms (%.0f%%), AddTrack"
                         " %.1f ms (%.0f%%) of the import\n",
                 kTracks, ours, peer, peerProcess, ours / peer, kGoalRatio, ours <= kGoalRatio * peer ? "met" : "MISSED",
                 hasTrack, 100.0 * hasTrack / ours, addTrack, 100.0 * addTrack / ours);
}
BENCHMARK(BM_Import10000Tracks)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
