/*
 * Sets up a new mix with its undo history and converts seconds to bars of the master tempo.
 */
#include "model/MixModel.h"

#include "model/NodeCheckMemo.h"
#include "model/SelectionController.h"

namespace qrtn {

MixModel::MixModel() : undoManager(std::make_unique<UndoManager>(kUndoHistoryLimit)) {
    doc.genreProfile = FindGenreProfile("dnb");
}

// Defined here because destroying nodeCheckMemo_ needs the complete NodeCheckMemo, which the
// header only forward-declares.
MixModel::~MixModel() = default;

// A resolved tempo of 120 gives 60 / 120 * 4 = 2 seconds.
float MixModel::GetBarDuration() const { return 60.0f / ResolveMasterTempo(doc.masterBPM) * 4.0f; }

float MixModel::SecondsToBars(float seconds) const {
    const float bar = GetBarDuration();
    return bar > 0.0f ? seconds / bar : 0.0f;
}

}  // namespace qrtn
