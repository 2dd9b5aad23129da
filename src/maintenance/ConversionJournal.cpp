/*
 * Keeps one entry per MP3 path in memory and mirrors the list to a JSON file. The constructor
 * reads and parses the file, then drops entries whose MP3 is gone; afterwards Record, Forget and
 * DropVanished change the list and rewrite the whole file, while Find and Entries hand out copies.
 * Serializer and parser share the version and the member names, so a change to one needs the same
 * change in the other. One mutex guards the list and the writing of the file, and it must be held
 * whenever WriteLocked is called.
 */
#include "maintenance/ConversionJournal.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <type_traits>

#include "core/AppFolders.h"
#include "core/JsonParser.h"
#include "core/JsonWriter.h"
#include "core/Log.h"
#include "maintenance/Mp3ToWavConverter.h"
#include "platform/FileWrite.h"

namespace qrtn {
namespace {

// Written into the journal and required when it is read. Raising it makes the parser refuse an
// existing journal as a whole, and the next write then replaces that file.
constexpr int kJournalVersion = 1;
// Far beyond any mix; a larger file is not ours.
constexpr size_t kMaxJournalBytes = 16u << 20;

using State = ConversionJournalEntry::State;

// Escaping keeps a quote or backslash in a path from ending the JSON string early.
std::string Quoted(std::string_view text) { return "\"" + JsonWriter::Escape(text) + "\""; }

// Ends with a comma unless last is set, so calls can simply be joined; the final member of an
// object has to pass true.
std::string Member(std::string_view name, std::string_view value, bool last = false) {
    return Quoted(name) + ": " + Quoted(value) + (last ? "" : ", ");
}

template <typename T>
    requires std::is_integral_v<T>
std::string Member(std::string_view name, T value, bool last = false) {
    // The temporary string lives until the end of this return statement, so the view stays valid
    // for the inner call.
    return Member(name, std::string_view(std::to_string(value)), last);
}

// A member that must be a quoted string; paths also absolute and without zero bytes.
std::optional<std::string> Text(const JsonElement& object, const char* name) {
    const JsonElement* e = object.GetItemByName(name);
    // An unquoted number is refused too, which is why the serializer quotes every member of an
    // entry.
    if (e == nullptr || !e->IsScalar() || !e->isQuoted) return std::nullopt;
    return std::string(e->Text());
}

// A zero byte would cut the path short once it goes to stat as a C string in DropVanished.
std::optional<std::string> Path(const JsonElement& object, const char* name) {
    std::optional<std::string> path = Text(object, name);
    if (!path || path->empty() || path->front() != '/' || path->find('\0') != std::string::npos) return std::nullopt;
    return path;
}

// 64-bit numbers are written as quoted decimal text: exactly, never through a double.
template <typename T>
std::optional<T> Number(const JsonElement& object, const char* name) {
    const std::optional<std::string> text = Text(object, name);
    if (!text || text->empty()) return std::nullopt;
    const char* first = text->data();
    const char* last = first + text->size();
    T value{};
    const auto [end, error] = std::from_chars(first, last, value);
    // The whole text has to be consumed: "12x" stops early and is refused, as are a value too
    // large for T and a minus sign when T is unsigned.
    if (error != std::errc() || end != last) return std::nullopt;
    return value;
}

// Whether path is one of the names the converter gives the WAV of this MP3: "<stem>.wav" or
// "<stem> (n).wav" for n from 1 to 999, in the MP3's own folder.
bool IsOutputNameOf(const std::string& mp3, const std::string& path) {
    const std::string base = Mp3ToWavConverter::ReplaceExtension(mp3, "wav");
    if (path == base) return true;
    // Cuts the four characters ".wav" from the name, so "/m/a.wav" leaves the stem "/m/a".
    const std::string stem = base.substr(0, base.size() - 4);
    // The shortest numbered name adds eight characters to the stem: " (" is two, one digit, and
    // ").wav" is five. Testing the size first also keeps the length computed for digits from
    // wrapping below zero.
    if (path.size() < stem.size() + 8 || path.compare(0, stem.size() + 2, stem + " (") != 0 ||
        !path.ends_with(").wav"))
        return false;
    // For the stem "/m/a" and the path "/m/a (2).wav" this starts at 4 + 2 = 6 and takes 12 - 4 -
    // 2 - 5 = 1 character, "2".
    const std::string_view digits =
        std::string_view(path).substr(stem.size() + 2, path.size() - stem.size() - 2 - 5);
    int n = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Writing n back and comparing refuses leading zeros: "02" parses as 2, but "2" differs from
    // "02".
    return error == std::errc() && end == digits.data() + digits.size() && n >= 1 && n <= 999 &&
           std::to_string(n) == digits;
}

// Reads the members common to both states first, then those of the state found. One missing or
// malformed member, or an unknown state, rejects the whole entry, so callers never get a
// half-filled one.
std::optional<ConversionJournalEntry> ReadEntry(const JsonElement& e) {
    if (!e.IsObject()) return std::nullopt;
    ConversionJournalEntry entry;
    const std::optional<std::string> state = Text(e, "state");
    const std::optional<std::string> mp3 = Path(e, "mp3");
    const auto size = Number<std::uint64_t>(e, "mp3Size");
    const auto modified = Number<std::int64_t>(e, "mp3Modified");
    const auto wavSize = Number<std::uint64_t>(e, "wavSize");
    const auto fingerprint = Number<std::uint64_t>(e, "fingerprint");
    if (!state || !mp3 || !size || !modified || !wavSize || !fingerprint) return std::nullopt;
    entry.mp3Path = *mp3;
    entry.mp3Size = *size;
    entry.mp3ModifiedNs = *modified;
    entry.wavSize = *wavSize;
    entry.wavFingerprint = *fingerprint;
    if (*state == "pending") {
        const std::optional<std::string> temp = Path(e, "temp");
        const std::optional<std::string> final = Path(e, "final");
        const auto device = Number<std::uint64_t>(e, "device");
        const auto inode = Number<std::uint64_t>(e, "inode");
        // The optionals are tested before the name check dereferences them. That check ties the
        // WAV to its MP3, so an entry naming an unrelated file is left out.
        if (!temp || !final || !device || !inode || !IsOutputNameOf(*mp3, *final)) return std::nullopt;
        entry.state = State::Pending;
        entry.tempPath = *temp;
        entry.finalPath = *final;
        entry.device = *device;
        entry.inode = *inode;
    } else if (*state == "done") {
        const std::optional<std::string> wav = Path(e, "wav");
        if (!wav || !IsOutputNameOf(*mp3, *wav)) return std::nullopt;
        entry.state = State::Done;
        entry.wavPath = *wav;
    } else {
        return std::nullopt;
    }
    return entry;
}

// Replaces in place, which keeps the order of the list; when a journal holds two entries for one
// MP3, the later one wins.
void Upsert(std::vector<ConversionJournalEntry>& entries, const ConversionJournalEntry& entry) {
    const auto same = std::find_if(entries.begin(), entries.end(),
                                   [&](const ConversionJournalEntry& e) { return e.mp3Path == entry.mp3Path; });
    if (same == entries.end()) {
        entries.push_back(entry);
    } else {
        *same = entry;
    }
}

}  // namespace

std::string SerializeConversionJournal(const std::vector<ConversionJournalEntry>& entries) {
    std::string text = "{\n  \"version\": " + std::to_string(kJournalVersion) + ",\n  \"entries\": [";
    for (size_t i = 0; i < entries.size(); ++i) {
        const ConversionJournalEntry& e = entries[i];
        text += i == 0 ? "\n    {" : ",\n    {";
        // The state decides which members are written, and ReadEntry expects the same set for it.
        const bool pending = e.state == State::Pending;
        text += Member("state", pending ? "pending" : "done");
        text += Member("mp3", e.mp3Path) + Member("mp3Size", e.mp3Size) + Member("mp3Modified", e.mp3ModifiedNs);
        if (pending) {
            text += Member("temp", e.tempPath) + Member("final", e.finalPath) + Member("device", e.device) +
                    Member("inode", e.inode);
        } else {
            text += Member("wav", e.wavPath);
        }
        text += Member("wavSize", e.wavSize) + Member("fingerprint", e.wavFingerprint, true) + "}";
    }
    // An empty list closes on the same line, giving "entries": [].
    text += entries.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return text;
}

// Problems with the document as a whole refuse everything, while a damaged entry costs only
// itself. The warning is left untouched when nothing was wrong, so the caller should pass an empty
// string.
std::vector<ConversionJournalEntry> ParseConversionJournal(std::string_view text, std::string* warning) {
    std::vector<ConversionJournalEntry> entries;
    auto refuse = [&](const std::string& why) {
        if (warning != nullptr) *warning = why;
        return std::vector<ConversionJournalEntry>{};
    };
    if (text.size() > kMaxJournalBytes) return refuse("too large");
    JsonParser parser;
    const JsonElement* root = parser.Parse(text);
    if (root == nullptr) return refuse(std::string("not JSON: ") + (parser.errorText ? parser.errorText : "?"));
    const JsonElement* version = root->IsObject() ? root->GetItemByName("version") : nullptr;
    // The version is the one unquoted value. Its text is compared as well as its number, so only
    // the exact spelling "1" passes.
    if (version == nullptr || !version->IsScalar() || version->isQuoted || version->AsInt() != kJournalVersion ||
        version->Text() != std::to_string(kJournalVersion))
        return refuse("unknown version");
    const JsonElement* list = root->GetItemByName("entries");
    if (list == nullptr || !list->IsArray()) return refuse("no entry list");
    size_t skipped = 0;
    for (int32_t i = 0; i < list->ChildCount(); ++i) {
        const JsonElement* child = list->ChildAt(i);
        const std::optional<ConversionJournalEntry> entry = child ? ReadEntry(*child) : std::nullopt;
        if (entry) {
            Upsert(entries, *entry);
        } else {
            ++skipped;
        }
    }
    if (skipped > 0 && warning != nullptr) *warning = std::to_string(skipped) + " damaged entries left out";
    return entries;
}

ConversionJournal::ConversionJournal(std::string path) : path_(std::move(path)) {
    std::ifstream file(path_, std::ios::binary);
    if (!file) return;
    std::string text;
    // One byte more than the limit is requested, so an oversized file yields 16777217 bytes and
    // the parser refuses it instead of seeing a text cut off at the limit.
    text.resize(kMaxJournalBytes + 1);
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer ends the read early, and gcount gives the part that is real.
    text.resize(static_cast<size_t>(file.gcount()));
    std::string warning;
    entries_ = ParseConversionJournal(text, &warning);
    if (!warning.empty())
        Log(kLogWarn, "ConversionJournal: ignoring parts of '" + LoggableText(path_) + "': " + warning);
    // Takes the mutex itself, so it must not be called with the lock held.
    DropVanished();
}

std::string ConversionJournal::DefaultPath() { return GetAppDataFolderUtf8() + "/mp3-to-wav-journal.json"; }

bool ConversionJournal::Record(const ConversionJournalEntry& entry) {
    const std::lock_guard lock(mutex_);
    // The entry stays in memory even when the write fails, so a later successful write still
    // carries it to the file.
    Upsert(entries_, entry);
    return WriteLocked();
}

void ConversionJournal::Forget(std::string_view mp3Path) {
    const std::lock_guard lock(mutex_);
    const auto end = std::remove_if(entries_.begin(), entries_.end(),
                                    [&](const ConversionJournalEntry& e) { return e.mp3Path == mp3Path; });
    // With nothing to remove, the file is left alone.
    if (end == entries_.end()) return;
    entries_.erase(end, entries_.end());
    WriteLocked();
}

std::optional<ConversionJournalEntry> ConversionJournal::Find(std::string_view mp3Path) const {
    const std::lock_guard lock(mutex_);
    for (const ConversionJournalEntry& e : entries_)
        if (e.mp3Path == mp3Path) return e;
    return std::nullopt;
}

std::vector<ConversionJournalEntry> ConversionJournal::Entries() const {
    const std::lock_guard lock(mutex_);
    return entries_;
}

void ConversionJournal::DropVanished() {
    const std::lock_guard lock(mutex_);
    const auto end = std::remove_if(entries_.begin(), entries_.end(), [](const ConversionJournalEntry& e) {
        struct stat st {};
        // Only a missing file or a missing folder on the way counts as vanished. Other errors,
        // such as a denied permission, say nothing about the MP3, so its entry is kept.
        return ::stat(e.mp3Path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
    });
    if (end == entries_.end()) return;
    entries_.erase(end, entries_.end());
    WriteLocked();
}

// The caller holds mutex_, which is not recursive, so locking it here again would be an error. The
// full list is written each time.
bool ConversionJournal::WriteLocked() {
    platform::ReplaceFailure failure;
    if (platform::ReplaceFileContents(path_, SerializeConversionJournal(entries_), {}, nullptr, &failure)) return true;
    Log(kLogWarn, "ConversionJournal: cannot write '" + LoggableText(path_) + "' (errno=" +
                      std::to_string(failure.error) + ")");
    return false;
}

}  // namespace qrtn
