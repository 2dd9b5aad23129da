/*
 * Pairs each answer with its token, whichever of Record and GiveUp comes first: the second cancels
 * what the first left, so no token is ever in both collections.
 */
#include "model/MuteAckState.h"

namespace qrtn {

void MuteAckState::Record(std::uint64_t token, std::int32_t kind) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (discarded.erase(token) != 0) return;
    acks.try_emplace(token, kind);
}

std::optional<std::int32_t> MuteAckState::Take(std::uint64_t token) {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto it = acks.find(token);
    if (it == acks.end()) return std::nullopt;
    const std::int32_t kind = it->second;
    acks.erase(it);
    return kind;
}

void MuteAckState::GiveUp(std::uint64_t token) {
    const std::lock_guard<std::mutex> lock(mutex);
    // After a Take the token is unknown here, so giving it up marks it until Record or Forget
    // clears it.
    if (acks.erase(token) == 0) discarded.insert(token);
}

void MuteAckState::Forget(std::uint64_t token) {
    const std::lock_guard<std::mutex> lock(mutex);
    acks.erase(token);
    discarded.erase(token);
}

MuteAckState& GetMuteAckState() {
    static MuteAckState state;
    return state;
}

}  // namespace qrtn
