/*
 * Keeps a fixed table of four genre profiles and picks from it by id, by tempo or by a file's
 * genre tag. The table and the tag map are built on first use and shared as const references,
 * while the finders hand out copies. A tag is lower-cased, looked up whole in the map and only
 * then searched for key words; both ways end in an id that is resolved through the table. The
 * fallback stands outside the table, so a tempo never leads to it, and neither does an id unless
 * it is empty.
 */
#include "model/GenreProfiles.h"

#include <initializer_list>
#include <utility>

namespace qrtn {
namespace {

// The list must hold seven bar counts in the order they are read below: they are taken by
// position, and the size is not checked.
GenreProfile MakeProfile(std::string id, std::string name, float bpmMin, float bpmMax,
                         std::initializer_list<std::int32_t> bars, float defaultBpm, float flux,
                         bool integerTempo) {
    GenreProfile p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.bpmMin = bpmMin;
    p.bpmMax = bpmMax;
    const std::int32_t* b = bars.begin();
    p.phraseBars = b[0];
    p.maxIntroBars = b[1];
    p.targetIntroBars = b[2];
    p.minDropBars = b[3];
    p.minBreakdownBars = b[4];
    p.maxBreakdownBars = b[5];
    p.breakdownSplitBars = b[6];
    p.defaultBpm = defaultBpm;
    p.fluxThreshold = flux;
    p.integerTempo = integerTempo;
    return p;
}

const GenreProfile& ProfileById(std::string_view id) {
    const auto& all = GetGenreProfiles();
    for (const GenreProfile& p : all) {
        if (p.id == id) return p;
    }
    // An unknown id ends at the first row, so moving another row to the front changes what such
    // ids give.
    return all.front();  // "dnb"
}

// '&' is no boundary, so "d&b" stays one word.
bool IsWordBoundary(char c) { return c == ' ' || c == '/' || c == ',' || c == ';' || c == '-'; }

}  // namespace

const std::vector<GenreProfile>& GetGenreProfiles() {
    // Row order settles tempi that two windows share: 140 lies in both the house and the dubstep
    // window and goes to house, and 118 goes to house before hiphop.
    static const std::vector<GenreProfile> profiles = {
        MakeProfile("dnb", "Drum & Bass", 165, 185, {16, 40, 32, 24, 8, 64, 32}, 174, 0.35f, true),
        MakeProfile("house", "House / Techno", 118, 145, {8, 64, 32, 32, 16, 64, 32}, 125, 0.30f, false),
        MakeProfile("dubstep", "Dubstep / Halftime", 135, 155, {8, 48, 32, 24, 8, 48, 24}, 140, 0.32f, false),
        MakeProfile("hiphop", "Hip-Hop / Trap", 50, 118, {4, 32, 16, 16, 8, 32, 16}, 80, 0.28f, false),
    };
    return profiles;
}

GenreProfile FallbackGenreProfile() {
    // Same bar counts as the dnb row except the phrase, 8 bars instead of 16.
    return MakeProfile("", "Unknown", 0, 0, {8, 40, 32, 24, 8, 64, 32}, 174, 0.35f, false);
}

GenreProfile FindGenreProfile(std::string_view id) {
    if (id.empty()) return FallbackGenreProfile();
    return ProfileById(id);
}

GenreProfile GenreProfileForBpm(float bpm) {
    for (const GenreProfile& p : GetGenreProfiles()) {
        if (p.InBpmRange(bpm)) return p;
    }
    // Reached by tempi in no window: 160 gives dubstep, 190 dnb, 40 hiphop.
    if (bpm >= 165.0f) return ProfileById("dnb");
    if (bpm >= 135.0f) return ProfileById("dubstep");
    if (bpm >= 118.0f) return ProfileById("house");
    return ProfileById("hiphop");
}

GenreProfile GenreProfileForIdAtBpm(std::string_view id, float bpm) {
    for (const GenreProfile& p : GetGenreProfiles()) {
        // The id wins where windows overlap: "dubstep" at 140 stays dubstep, though the tempo
        // alone gives house.
        if (!id.empty() && p.id == id && p.InBpmRange(bpm)) return p;
    }
    return GenreProfileForBpm(bpm);
}

const std::unordered_map<std::string, std::string>& GetGenreTagMap() {
    static const std::unordered_map<std::string, std::string> map = [] {
        std::unordered_map<std::string, std::string> m;
        auto add = [&m](const char* id, std::initializer_list<const char*> tags) {
            // Tags must be written in lower case, since the lookup lower-cases only the text it
            // searches for.
            for (const char* t : tags) m.emplace(t, id);
        };
        add("dnb", {"drum and bass", "drum & bass", "dnb", "d&b", "jungle", "liquid funk", "neurofunk",
                    "jump up", "liquid dnb", "intelligent dnb", "darkstep", "techstep", "rollers",
                    "halftime", "footwork", "liquid"});
        add("house", {"house", "deep house", "tech house", "progressive house", "electro house",
                      "future house", "bass house", "acid house", "minimal house", "afro house",
                      "funky house", "jackin house", "soulful house", "garage", "uk garage",
                      "speed garage", "techno", "melodic techno", "peak time techno", "industrial techno",
                      "minimal techno", "dub techno", "trance", "progressive trance", "uplifting trance",
                      "vocal trance", "eurodance", "edm", "big room", "dance", "electronic"});
        add("dubstep", {"dubstep", "riddim", "brostep", "deep dubstep", "melodic dubstep", "tearout",
                        "colour bass", "hard techno", "psytrance", "hard trance", "hardstyle", "hardcore",
                        "future bass", "breakbeat", "breaks", "uk bass"});
        add("hiphop", {"hip hop", "hip-hop", "rap", "trap", "grime", "drill", "uk drill", "crunk", "boom bap",
                       "lo-fi", "lofi", "r&b", "rnb", "reggaeton", "dembow", "dancehall", "moombahton"});
        return m;
    }();
    return map;
}

bool ContainsWholeWord(std::string_view text, std::string_view word) {
    if (word.empty()) return false;
    std::size_t from = 0;
    // Testing from first keeps the unsigned subtraction from wrapping.
    while (from <= text.size() && word.size() <= text.size() - from) {
        const std::size_t at = text.find(word, from);
        if (at == std::string_view::npos) return false;
        const std::size_t after = at + word.size();
        const bool startOk = at == 0 || IsWordBoundary(text[at - 1]);
        const bool endOk = after == text.size() || IsWordBoundary(text[after]);
        if (startOk && endOk) return true;
        // A rejected hit is stepped over whole: in "warehouse house" the hit at 4 fails on the 'e'
        // before it, and the search from 9 finds the one at 10.
        from = after;
    }
    return false;
}

GenreProfile GenreProfileFromTag(std::string_view tag) {
    if (tag.empty()) return FallbackGenreProfile();
    std::string lower(tag);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const auto& map = GetGenreTagMap();
    // The whole tag goes first because it can differ from its key words: "hard techno" gives
    // dubstep, "hard techno mix" gives house.
    if (auto it = map.find(lower); it != map.end()) return ProfileById(it->second);

    auto anyWord = [&lower](std::initializer_list<std::string_view> words) {
        for (std::string_view w : words) {
            if (ContainsWholeWord(lower, w)) return true;
        }
        return false;
    };
    // Searched as plain substrings, so "Drum'n'Bass" passes although no boundary character splits
    // it.
    if (lower.size() > 3 && lower.find("drum") != std::string::npos && lower.find("bass") != std::string::npos) {
        return ProfileById("dnb");
    }
    // The first group that matches wins: "techno / trap" gives house.
    if (anyWord({"dnb", "d&b", "jungle", "neurofunk"})) return ProfileById("dnb");
    if (anyWord({"dubstep", "riddim"})) return ProfileById("dubstep");
    if (anyWord({"house", "techno", "trance", "edm"})) return ProfileById("house");
    if (anyWord({"hip hop", "hip-hop", "rap", "trap"})) return ProfileById("hiphop");
    return FallbackGenreProfile();
}

}  // namespace qrtn
