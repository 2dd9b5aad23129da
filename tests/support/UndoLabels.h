#pragma once
// The labels of the model's undo history, oldest first.
#include <string>
#include <vector>

#include "model/MixModel.h"

namespace qrtn::test {

inline std::vector<std::string> UndoLabels(const MixModel& m) {
    std::vector<std::string> labels;
    for (const UndoEntry& e : m.undoManager->UndoStack()) labels.push_back(e.label);
    return labels;
}

}  // namespace qrtn::test
