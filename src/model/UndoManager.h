#pragma once
// The mix's undo history. The model owns one, created with a limit of 1000 entries.
#include <cstdint>

namespace qrtn {

inline constexpr std::int32_t kUndoHistoryLimit = 1000;

class UndoManager {
public:
    explicit UndoManager(std::int32_t historyLimit) : historyLimit_(historyLimit) {}
    UndoManager(const UndoManager&) = delete;
    UndoManager& operator=(const UndoManager&) = delete;

    std::int32_t HistoryLimit() const { return historyLimit_; }

private:
    std::int32_t historyLimit_;
};

}  // namespace qrtn
