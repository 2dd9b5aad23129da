#pragma once
// The filter lists of the file dialogs, one ready-made list per kind of file the program opens
// or saves. Labels are language keys, translated when a dialog opens; patterns stay literal
// and are matched without regard to letter case.
#include <vector>

namespace qrtn {

struct FileFilterPair {
    const char* labelKey;
    const char* patterns;  // separated by ";"
};
using FileFilterList = std::vector<FileFilterPair>;

namespace FileFilters {
const FileFilterList& Project();        // open and save a project
const FileFilterList& AudioImport();    // import audio files into the mix
const FileFilterList& LocateAudio();    // locate one audio file
const FileFilterList& Mp3Export();
const FileFilterList& WavExport();
const FileFilterList& RekordboxXml();
const FileFilterList& TraktorNml();
const FileFilterList& M3uPlaylist();
const FileFilterList& RekordboxTxt();
const FileFilterList& DjPlaylist();     // the start screen's playlist import
// Used when a caller passes no list.
const FileFilterList& AllFiles();
// Every list above, for the language-key check.
std::vector<const FileFilterList*> AllLists();
}  // namespace FileFilters

}  // namespace qrtn
