// The .tpr codec, the presets folder and its process-wide cache.
#include "library/TransitionPresetFiles.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <memory>
#include <mutex>

#include "core/Log.h"
#include "platform/FileRead.h"
#include "platform/FileWrite.h"
#include "platform/KnownFolders.h"
#include "platform/Unicode.h"

namespace qrtn {
namespace {

constexpr std::string_view kMagic = "QTPR";
constexpr std::string_view kExtension = ".tpr";
constexpr std::uint16_t kVersion = 1;
// Four bytes of time, four of value and one of curve. Encode writes a node in this shape and
// Decode sizes its check by it, so a change here must be made in both.
constexpr std::size_t kNodeBytes = 9;
// Name lengths and node counts are stored in 16 bits, so 65535 is the largest either can be.
constexpr std::size_t kMaxField = 0xFFFF;

// Steps from one sequence to the next. A length of 0 marks bytes that do not form a character and
// must end the loop, since i would no longer advance. An empty string passes.
bool IsValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = platform::Utf8SequenceLength(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Node times are window fractions; values are clamped where they are applied.
bool IsStorableNode(const AutomationNode& n) {
    return std::isfinite(n.time) && std::isfinite(n.value) && n.time >= 0.0f && n.time <= 1.0f;
}

// Low byte first whatever the machine's own order: 0x0102 becomes the bytes 02 01. Reader::U16 and
// U32 put them back together the same way.
void AppendU16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void AppendU32(std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// A cursor over bytes it does not own. The read methods do not check for the end, so a caller asks
// Has first; at_ must not pass the size, or the subtraction in Has would wrap round and admit
// every read.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    // Subtracting from the size, rather than adding n to at_, keeps a huge n from overflowing the
    // sum.
    bool Has(std::size_t n) const { return bytes_.size() - at_ >= n; }
    std::uint8_t U8() { return static_cast<std::uint8_t>(bytes_[at_++]); }
    std::uint16_t U16() {
        const std::uint16_t lo = U8();
        return static_cast<std::uint16_t>(lo | (U8() << 8));
    }
    std::uint32_t U32() {
        std::uint32_t v = 0;
        for (int shift = 0; shift < 32; shift += 8) v |= static_cast<std::uint32_t>(U8()) << shift;
        return v;
    }
    float F32() { return std::bit_cast<float>(U32()); }
    // The returned view points into the caller's buffer and lives no longer than that buffer.
    std::string_view Bytes(std::size_t n) {
        const std::string_view s = bytes_.substr(at_, n);
        at_ += n;
        return s;
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// "a/b.tpr" gives "a". A path with no slash gives an empty string, and so does "/b.tpr".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Why a save or delete may not touch path; empty for a .tpr file right inside the presets
// folder. Names become such paths only through PresetPathForName; a file another program put
// there under an odd name may still be rewritten or deleted where it lies.
std::string RefusalOf(const std::string& path) {
    // The folder is compared as text, with nothing resolved: a path that reaches the presets
    // folder through "..", a doubled slash or a link elsewhere is refused. Callers should build
    // paths from PresetsFolder, as LoadAll and PresetPathForName do.
    const std::size_t slash = path.rfind('/');
    const std::string_view file = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    if (FolderOf(path) != TransitionPresetIO::PresetsFolder()) return "not in the presets folder";
    // The size test turns away a file called just ".tpr", which has no name before the extension;
    // LoadAll leaves it out by the same test.
    if (file.size() <= kExtension.size() || !file.ends_with(kExtension)) return "not a .tpr file";
    return {};
}

// The mutex guards both other members. loaded is kept apart from presets because an empty folder
// is a valid result: an empty list with loaded set is not read again.
struct PresetCache {
    std::mutex mutex;
    std::vector<TransitionPreset> presets;
    bool loaded = false;
};

PresetCache& Cache() {
    // Built on the first call; the language makes that initialization happen once even when
    // several threads arrive together.
    static PresetCache cache;
    return cache;
}

// The cached list, read from the folder when it is not loaded; the caller holds the lock.
const std::vector<TransitionPreset>& Filled(PresetCache& cache) {
    if (!cache.loaded) {
        // LoadAll runs under the cache's lock, which is not recursive, so neither it nor what it
        // calls may use the cache functions below. loaded is set only afterwards, so an exception
        // in the read leaves the cache to be filled by the next caller.
        cache.presets = TransitionPresetIO::LoadAll();
        cache.loaded = true;
    }
    return cache.presets;
}

}  // namespace

namespace TransitionPresetIO {

std::uint32_t ComputeCrc32(std::string_view bytes) {
    // The table is built on first use and holds, for each byte value, the effect of shifting its
    // eight bits through the polynomial. The main loop can then take a whole byte per step.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // Starts from all ones and is inverted at the end, so empty input gives 0. Changing either
    // step would make every stored preset fail its check in Decode.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char b : bytes) crc = table[(crc ^ static_cast<std::uint8_t>(b)) & 0xFFu] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

std::string PresetsFolder() {
    const std::optional<std::string> base = platform::LocalAppDataFolder();
    if (!base) return "Presets";
    const std::string folder = *base + "/Quarrytone/Presets";
    platform::CreateFolders(folder);
    return folder;
}

// The order of the checks matters: front() needs a name that is not empty, and the byte scan at
// the end relies on valid UTF-8.
std::string CheckPresetName(std::string_view name) {
    if (name.empty()) return "the name is empty";
    if (!IsValidUtf8(name)) return "the name is not valid UTF-8";
    if (name.size() > kMaxPresetNameBytes)
        return "the name is longer than " + std::to_string(kMaxPresetNameBytes) + " bytes";
    if (name.front() == '.') return "the name begins with a dot";
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c == '/' || c == '\\') return "the name contains a path separator";
        // C0, DEL and the C1 controls (U+0080 to U+009F, "C2 80" to "C2 9F").
        const bool c1 = c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1) return "the name contains a control character";
    }
    return {};
}

PresetFilePath PresetPathForName(std::string_view name) {
    std::string error = CheckPresetName(name);
    // One of the two fields is filled, never both, so a caller may test either.
    if (!error.empty()) return {{}, std::move(error)};
    return {PresetsFolder() + "/" + std::string(name) + std::string(kExtension), {}};
}

// Layout: magic (4 bytes), version (2), name length (2), the name, then for each list a count (2)
// and 9 bytes per node, and the CRC (4). A list of two nodes thus takes 2 + 18 = 20 bytes. How
// many lists there are is not stored: both directions walk preset.nodes, so its size and order are
// part of the format.
std::optional<std::string> Encode(const TransitionPreset& preset, std::string* reason) {
    const auto refuse = [reason](const char* why) -> std::optional<std::string> {
        if (reason != nullptr) *reason = why;
        return std::nullopt;
    };
    // All limits are tested before the first byte is written, which is what makes the 16-bit casts
    // below lossless. This limit is the format's; the much shorter one for file names is
    // CheckPresetName's.
    if (preset.name.size() > kMaxField) return refuse("the name is longer than 65535 bytes");
    if (!IsValidUtf8(preset.name)) return refuse("the name is not valid UTF-8");
    for (const std::vector<AutomationNode>& list : preset.nodes) {
        if (list.size() > kMaxField) return refuse("a node list holds more than 65535 nodes");
        if (!std::all_of(list.begin(), list.end(), IsStorableNode))
            return refuse("a node is not a finite number inside the window");
    }
    std::string out;
    out.reserve(1024);
    out += kMagic;
    AppendU16(out, kVersion);
    AppendU16(out, static_cast<std::uint16_t>(preset.name.size()));
    out += preset.name;
    for (const std::vector<AutomationNode>& list : preset.nodes) {
        AppendU16(out, static_cast<std::uint16_t>(list.size()));
        for (const AutomationNode& n : list) {
            AppendU32(out, std::bit_cast<std::uint32_t>(n.time));
            AppendU32(out, std::bit_cast<std::uint32_t>(n.value));
            // Only the low byte of curve is stored; Decode reads it back as 0 to 255.
            out += static_cast<char>(n.curve & 0xFF);
        }
    }
    // The checksum is computed before AppendU32 adds anything, so it covers exactly the bytes
    // ahead of it.
    AppendU32(out, ComputeCrc32(out));
    return out;
}

bool Decode(std::string_view bytes, const std::string& path, TransitionPreset& out) {
    // 12 is the magic, version, name length and CRC (4 + 2 + 2 + 4). The body then has at least 8
    // bytes, so the reads up to the name length need no Has.
    if (bytes.size() < 12) return false;
    const std::string_view body = bytes.substr(0, bytes.size() - 4);
    // The checksum comes before any parsing, so a foreign file with the extension is usually
    // reported as a CRC mismatch; the magic test, which logs nothing, is reached only when the sum
    // agrees.
    if (Reader(bytes.substr(body.size())).U32() != ComputeCrc32(body)) {
        Log(kLogWarn, "TransitionPresetIO::Load: CRC mismatch in " + path);
        return false;
    }
    Reader in(body);
    if (in.Bytes(kMagic.size()) != kMagic) return false;
    const std::uint16_t version = in.U16();
    // Only higher numbers are refused. A layout change therefore needs a higher kVersion, and code
    // here that still reads the older layout.
    if (version > kVersion) {
        Log(kLogWarn, "TransitionPresetIO::Load: unsupported version " + std::to_string(version));
        return false;
    }
    const std::uint16_t nameBytes = in.U16();
    if (!in.Has(nameBytes)) return false;
    // Filled as a local and moved to out at the very end, since a later list can still fail after
    // earlier ones were read.
    TransitionPreset preset;
    preset.name = in.Bytes(nameBytes);
    // Preset files are shared: a name that is not text or a node that is not a point of the
    // window is refused here rather than tamed later.
    if (!IsValidUtf8(preset.name)) {
        Log(kLogWarn, "TransitionPresetIO::Load: name is not valid UTF-8 in " + path);
        return false;
    }
    for (std::vector<AutomationNode>& list : preset.nodes) {
        if (!in.Has(2)) return false;
        const std::size_t count = in.U16();
        // Covers all reads of the inner loop at once, and comes before resize so that a false
        // count allocates nothing. With at most 65535 nodes the product is 589815, far from
        // overflow.
        if (!in.Has(count * kNodeBytes)) return false;
        list.resize(count);
        for (AutomationNode& n : list) {
            n.time = in.F32();
            n.value = in.F32();
            n.curve = in.U8();
            if (!IsStorableNode(n)) {
                Log(kLogWarn, "TransitionPresetIO::Load: node not finite or outside the window in " + path);
                return false;
            }
        }
    }
    preset.path = path;
    LogLazy(kLogDebug, [&] { return "TransitionPresetIO::Load: loaded '" + preset.name + "'"; });
    out = std::move(preset);
    return true;
}

bool Load(const std::string& path, TransitionPreset& out) {
    std::string bytes;
    // Starts zeroed so that, if the read fails without filling it, the mode does not pass for a
    // regular file and no misleading "too large" line is logged.
    struct stat st {};
    st.st_mode = 0;
    if (!platform::ReadSmallFile(path, kMaxPresetFileBytes, bytes, &st)) {
        if (S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) > kMaxPresetFileBytes)
            Log(kLogWarn, "TransitionPresetIO::Load: file too large in " + path);
        return false;
    }
    return Decode(bytes, path, out);
}

std::vector<TransitionPreset> LoadAll() {
    const std::string folder = PresetsFolder();
    std::vector<std::string> names;
    // A folder that cannot be opened gives a null pointer, for which unique_ptr does not call
    // closedir; the result is then an empty list, as for an empty folder.
    if (const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir); dir) {
        while (const dirent* e = ::readdir(dir.get())) {
            const std::string_view name = e->d_name;
            // The match is case-sensitive, so "A.TPR" is not listed. The name is copied because
            // the next readdir may overwrite the entry.
            if (name.size() > kExtension.size() && name.ends_with(kExtension)) names.emplace_back(name);
        }
    }
    if (names.empty()) return {};
    // Directory order means nothing here; the list is shown as it comes.
    std::sort(names.begin(), names.end());
    std::vector<TransitionPreset> presets;
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        // Passes over directories that happen to end in ".tpr". When stat itself fails, the file
        // still goes to Load, which decides.
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        TransitionPreset preset;
        // A file that does not load is left out and the rest go on, so positions in the result
        // count loaded presets, not files.
        if (Load(path, preset)) presets.push_back(std::move(preset));
    }
    Log(kLogInfo, "TransitionPresetIO::LoadAll: loaded " + std::to_string(presets.size()) + " presets");
    return presets;
}

// The preset is encoded completely in memory before the disk is touched, so one that cannot be
// stored leaves the existing file alone. Neither save nor Delete resets the cache;
// InvalidateTransitionPresetCache must follow for the lists to show the change.
bool SaveAtomic(const std::string& path, const TransitionPreset& preset) {
    if (const std::string refusal = RefusalOf(path); !refusal.empty()) {
        Log(kLogError, "TransitionPresetIO::SaveAtomic: refusing " + path + ": " + refusal);
        return false;
    }
    std::string reason;
    const std::optional<std::string> bytes = Encode(preset, &reason);
    if (!bytes) {
        Log(kLogError, "TransitionPresetIO::SaveAtomic: cannot store '" + preset.name + "': " + reason);
        return false;
    }
    platform::ReplaceFailure failure;
    if (!platform::ReplaceFileContents(path, *bytes, {}, nullptr, &failure)) {
        switch (failure.step) {
            case platform::ReplaceFailure::kOpen:
                Log(kLogError, "TransitionPresetIO::SaveAtomic: mkostemp failed for " + path);
                break;
            case platform::ReplaceFailure::kWrite:
                Log(kLogError, "TransitionPresetIO::SaveAtomic: temp write/flush failed for " + path);
                break;
            default:
                Log(kLogError, "TransitionPresetIO::SaveAtomic: rename failed (err=" + std::to_string(failure.error) +
                                   ") for " + path);
        }
        return false;
    }
    Log(kLogInfo, "TransitionPresetIO::SaveAtomic: atomic-replaced '" + preset.name + "'");
    return true;
}

// Whether the name is taken is learned from WriteNewFile's own failure, not from a test
// beforehand, which another program could outdate before the file is created.
bool SaveExclusive(const std::string& path, const TransitionPreset& preset) {
    if (const std::string refusal = RefusalOf(path); !refusal.empty()) {
        Log(kLogError, "TransitionPresetIO::SaveExclusive: refusing " + path + ": " + refusal);
        return false;
    }
    std::string reason;
    const std::optional<std::string> bytes = Encode(preset, &reason);
    if (!bytes) {
        Log(kLogError, "TransitionPresetIO::SaveExclusive: cannot store '" + preset.name + "': " + reason);
        return false;
    }
    platform::ReplaceFailure failure;
    if (!platform::WriteNewFile(path, *bytes, &failure)) {
        if (failure.step == platform::ReplaceFailure::kWrite) {
            Log(kLogError, "TransitionPresetIO::SaveExclusive: write failed for " + path);
        } else {
            // A taken name is an answer, not a fault.
            Log(failure.error == EEXIST ? kLogInfo : kLogError, "TransitionPresetIO::SaveExclusive: open failed (err=" +
                                                                    std::to_string(failure.error) + ") for " + path);
        }
        return false;
    }
    Log(kLogInfo, "TransitionPresetIO::SaveExclusive: saved '" + preset.name + "' (" + std::to_string(bytes->size()) +
                      " bytes)");
    return true;
}

bool Delete(const std::string& path) {
    if (const std::string refusal = RefusalOf(path); !refusal.empty()) {
        Log(kLogError, "TransitionPresetIO::Delete: refusing " + path + ": " + refusal);
        return false;
    }
    // A failed unlink, including one for a file already gone, returns false without a log line.
    if (::unlink(path.c_str()) != 0) return false;
    Log(kLogInfo, "TransitionPresetIO::Delete: " + path);
    return true;
}

}  // namespace TransitionPresetIO

// The names come from inside the files, not from the file names, so two entries may read the same;
// a position tells them apart. The first caller reads the folder with the lock held, and other
// threads wait meanwhile.
std::vector<std::string> ListTransitionPresetNames() {
    PresetCache& cache = Cache();
    const std::lock_guard lock(cache.mutex);
    std::vector<std::string> names;
    for (const TransitionPreset& p : Filled(cache)) names.push_back(p.name);
    return names;
}

std::optional<TransitionPreset> CachedTransitionPreset(std::size_t index) {
    PresetCache& cache = Cache();
    const std::lock_guard lock(cache.mutex);
    const std::vector<TransitionPreset>& presets = Filled(cache);
    if (index >= presets.size()) return std::nullopt;
    // Returned as a copy made under the lock, so it stays usable after the cache is refilled. An
    // index from an earlier list may name another preset once the cache was invalidated in
    // between.
    return presets[index];
}

void InvalidateTransitionPresetCache() {
    PresetCache& cache = Cache();
    const std::lock_guard lock(cache.mutex);
    // Only the flag is cleared; the old list stays in memory until Filled replaces it.
    cache.loaded = false;
}

}  // namespace qrtn
