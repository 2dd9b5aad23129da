/*
 * Holds the filter lists as constant data, each built on the first call that asks for it and
 * returned by reference from then on. The pairs hold language keys, not translated text, so a list
 * stays valid when the language changes.
 */
#include "ui/dialogs/FileFilters.h"

namespace qrtn::FileFilters {
namespace {
constexpr FileFilterPair kAll{"file_dialog.filter.all", "*.*"};
}  // namespace

const FileFilterList& Project() {
    static const FileFilterList list{{"file_dialog.filter.project", "*.qrtx"}, kAll};
    return list;
}
const FileFilterList& AudioImport() {
    static const FileFilterList list{{"file_dialog.filter.audio_files", "*.wav;*.mp3;*.flac"}, kAll};
    return list;
}
const FileFilterList& LocateAudio() {
    // The catch-all entry here has a different label key from kAll, though the pattern is the
    // same, so the two are not interchangeable.
    static const FileFilterList list{{"file_dialog.filter.audio", "*.wav;*.mp3;*.flac;*.m4a;*.aiff;*.aif"},
                                     {"file_dialog.filter.all_files", "*.*"}};
    return list;
}
const FileFilterList& Mp3Export() {
    // There is no catch-all entry, so the dialog offers this one type only; WavExport does the
    // same.
    static const FileFilterList list{{"file_dialog.filter.mp3", "*.mp3"}};
    return list;
}
const FileFilterList& WavExport() {
    static const FileFilterList list{{"file_dialog.filter.wav", "*.wav"}};
    return list;
}
const FileFilterList& RekordboxXml() {
    static const FileFilterList list{{"file_dialog.filter.rekordbox_xml", "*.xml"}, kAll};
    return list;
}
const FileFilterList& TraktorNml() {
    static const FileFilterList list{{"file_dialog.filter.traktor_nml", "*.nml"}, kAll};
    return list;
}
const FileFilterList& M3uPlaylist() {
    static const FileFilterList list{{"file_dialog.filter.m3u", "*.m3u;*.m3u8"}, kAll};
    return list;
}
const FileFilterList& RekordboxTxt() {
    static const FileFilterList list{{"file_dialog.filter.rekordbox_txt", "*.txt"}, kAll};
    return list;
}
const FileFilterList& DjPlaylist() {
    // The first entry joins the playlist patterns of the next three; "*.xml" is left out of it and
    // shows only under its own entry or the catch-all.
    static const FileFilterList list{{"file_dialog.filter.dj_playlist", "*.nml;*.m3u;*.m3u8;*.txt"},
                                     {"file_dialog.filter.traktor_nml", "*.nml"},
                                     {"file_dialog.filter.playlist", "*.m3u;*.m3u8"},
                                     {"file_dialog.filter.rekordbox_txt", "*.txt"},
                                     {"file_dialog.filter.rekordbox_xml", "*.xml"},
                                     kAll};
    return list;
}
const FileFilterList& AllFiles() {
    // The file dialogs fall back on this list when given none or an empty one, so it must keep at
    // least one pair.
    static const FileFilterList list{{"file_dialog.filter.all_files", "*.*"}};
    return list;
}

// Kept by hand: a new list must be added here too, or the language-key check will not see its
// labels. The pointers refer to static objects and stay valid while the program runs.
std::vector<const FileFilterList*> AllLists() {
    return {&Project(),      &AudioImport(), &LocateAudio(), &Mp3Export(),    &WavExport(), &RekordboxXml(),
            &TraktorNml(),   &M3uPlaylist(), &RekordboxTxt(), &DjPlaylist(),  &AllFiles()};
}

}  // namespace qrtn::FileFilters
