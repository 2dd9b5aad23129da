#pragma once
// Where the engine's answers to track mutes wait until a structural edit collects them. The
// event pump records them and the waiting edit takes them, both on the interface thread; the
// mutex guards each single step.
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace qrtn {

struct MuteAckState {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, std::int32_t> acks;  // token to answer kind, not yet collected
    std::unordered_set<std::uint64_t> discarded;           // tokens whose answer is no longer wanted

    // An answer from the engine: kept until collected, unless its token was given up (then the
    // answer is dropped and the token forgotten). A second answer for a token already held
    // leaves the first one in place.
    void Record(std::uint64_t token, std::int32_t kind);
    // The answer for the token when it has arrived; collecting it removes it.
    std::optional<std::int32_t> Take(std::uint64_t token);
    // Nobody waits for the token any more: an answer already here is dropped, a later one will be.
    void GiveUp(std::uint64_t token);
    // The last answer a token can get has come: nothing about the token is kept.
    void Forget(std::uint64_t token);
};

// The one instance of the process, made on first use.
MuteAckState& GetMuteAckState();

}  // namespace qrtn
