#pragma once
// Bringing what a DJ-file reader produced into the library: tracks whose files exist become
// rows, playlists become crates, imported cue points are merged into the tracks' cache files.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "interchange/ImportedRecords.h"
#include "library/DbTrack.h"
#include "model/MixTrack.h"

namespace qrtn {

class MediaDb;

struct ImportResult {
    std::int32_t imported = 0;          // rows added by this import
    std::int32_t skipped = 0;           // file exists, but already in the library, or rolled back
                                        // with the whole write
    std::int32_t refused = 0;           // file exists, but the library refused it: outside its
                                        // format's size window, its length limits, or its formats
    std::int32_t notFound = 0;          // no such file here (drive-letter, UNC and relative paths too)
    std::int32_t playlistsCreated = 0;  // crates created
    std::vector<std::string> errors;    // a failed library write, for the summary
    bool cancelled = false;             // stopped before anything was written; counts all 0
};

namespace RekordboxIO {

// The file checks and cue merges come first; the rows and crates are then written in one
// transaction, so the library's write lock is held for those writes only and a database error
// leaves no row and no crate of this import (its text goes into errors). progress, when set, is
// called before each track with its position from 1 and the number of tracks. Without an open
// library the result is all zeros and nothing happens. cancel, when set, is looked at before each
// track and before the transaction commits: a cancelled import writes no row and no crate.
ImportResult ImportToDb(MediaDb* db, const std::vector<ImportedTrack>& tracks,
                        const std::vector<ImportedPlaylist>& playlists, std::function<void(int, int)> progress,
                        const std::atomic<bool>* cancel = nullptr);

}  // namespace RekordboxIO

// The tracks of a file bound for the end of the mix, registered in the library first.
struct MixRegistration {
    std::vector<std::size_t> found;  // indices of the tracks whose files exist, in file order
    std::int32_t missing = 0;        // empty path, no such file, or not a local path
    std::vector<std::string> errors; // a failed library write (the rows of this import rolled back)
    bool cancelled = false;          // nothing was written
    // What the write changed, so that a cancel after it can put the library back.
    std::vector<std::int64_t> addedRowIds;
    std::vector<DbTrack> previousRows;  // rows as they were before their tempo or key was filled
};

// Puts the library back as it was before a registration: its new rows deleted, its filled rows
// restored, in one transaction. False when the library could not be written.
bool UndoMixRegistration(MediaDb& db, const MixRegistration& registration);

// Only tracks whose files exist become or update rows, so a dead path never enters the library:
// a known row gets the imported tempo when it has none and the key when it has none; a new row
// takes path, artist, title, genre, label, comment, tempo, key, length, bit rate and sample rate.
// All rows are written in one transaction; afterwards the found tracks' cues are merged into
// their cache files. progress and cancel as for ImportToDb. db null or closed: nothing is
// registered but the files are still sorted into found and missing.
MixRegistration RegisterTracksForMix(MediaDb* db, const std::vector<ImportedTrack>& tracks,
                                     std::function<void(int, int)> progress, const std::atomic<bool>* cancel);

// Whether an imported track's file is here: a local absolute path naming a regular file.
bool ImportedFileExists(const std::string& path);

// Merges the imported cues into the audio file's cache, holding the cache file's lock from the
// read to the write so that cues another thread writes meanwhile are kept. True when at least
// one cue was added and the cache was written.
bool DjCueImport(const std::string& audioPath, const std::vector<ImportedCue>& cues);

DbTrack ImportedTrackToDbTrack(const ImportedTrack& track);

// Loops, cues with an end, and cues at a negative, non-finite or absurd position are dropped; slots
// outside 0..7 become memory cues; colour 0 becomes white.
std::vector<TrackCue> ConvertImportedCues(const std::vector<ImportedCue>& cues);

// The existing cues and every incoming cue farther than 0.05 s from all of them, sorted by time;
// added (may be null) receives how many incoming cues were taken.
std::vector<TrackCue> MergeImportedCues(const std::vector<TrackCue>& existing, const std::vector<TrackCue>& incoming,
                                        int* added);

}  // namespace qrtn
