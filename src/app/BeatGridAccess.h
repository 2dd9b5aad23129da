#pragma once
// The library handlers' view of the beat-grid editor, as the shell hands it to them. Inline so
// that the handlers' tests use the very adapter the program uses.
#include "model/MixModel.h"
#include "ui/beatgrid/BeatGridEditor.h"
#include "ui/library/LibraryHandlers.h"

namespace qrtn {

inline BeatGridAccess MakeBeatGridAccess(BeatGridEditor& editor) {
    BeatGridAccess access;
    access.showsLibraryTrack = [&editor] { return editor.libraryMode; };
    access.shownMixTrackId = [&editor]() -> std::int32_t {
        if (editor.libraryMode) return 0;
        if (editor.shownTrackId > 0) return editor.shownTrackId;
        const MixTrack* track = editor.mixModel != nullptr ? editor.mixModel->GetTrack(editor.shownIndex) : nullptr;
        return track != nullptr ? track->trackId : 0;
    };
    access.shownPath = [&editor] { return editor.ShownTrackPath(); };
    access.reset = [&editor] { editor.Reset(); };
    access.openLibraryTrack = [&editor](const MixTrack& track) { editor.OpenLibraryTrack(track); };
    access.prepareLibraryModel = [&editor] { editor.PrepareLibraryModel(); };
    return access;
}

}  // namespace qrtn
