#pragma once
// A playback side for structural edits: it records the mute and release commands, answers each
// mute with a chosen kind after a chosen delay, and its pump delivers the answers that are due
// into MuteAckState while moving the fake clock on, so a wait never sleeps.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "model/MuteAckState.h"
#include "model/StructuralEdit.h"
#include "support/FakeClock.h"

namespace qrtn::test {

class FakePlayback final : public StructuralEditPlayback {
public:
    struct Command {
        bool release = false;
        std::int32_t trackId = 0;
        std::uint64_t token = 0;
        std::int32_t value = 0;
    };

    explicit FakePlayback(FakeClock& clock) : clock_(clock) {}

    std::uint64_t NextToken() override { return NextTokenOfProcess()++; }
    bool MuteTrack(std::int32_t trackId, std::uint64_t token, std::int32_t value) override {
        if (mutesAccepted >= queueCapacity) return false;
        ++mutesAccepted;
        commands.push_back({false, trackId, token, value});
        const auto kind = answerKind.find(trackId);
        const auto delay = answerDelayMs.find(trackId);
        outbox.push_back({token, kind == answerKind.end() ? 7 : kind->second,
                          clock_.Now() + std::chrono::milliseconds(delay == answerDelayMs.end() ? 0 : delay->second)});
        return true;
    }
    // Releases are recorded; their answers are not sent, so they never linger in MuteAckState.
    bool ReleaseMute(std::int32_t trackId, std::uint64_t token, std::int32_t value) override {
        commands.push_back({true, trackId, token, value});
        return true;
    }
    PlayheadAnchorState PlayheadAnchor() override { return {.captured = true, .mixPos = anchor}; }
    // Records the mix position of each anchor handed back.
    void RestoreAnchor(const PlayheadAnchorState& a) override { restoredAnchors.push_back(a.mixPos); }

    // The event pump: one step of pumpStepMs on the clock, then every due answer recorded.
    void Pump() {
        ++pumps;
        clock_.AdvanceMs(pumpStepMs);
        std::deque<Answer> later;
        for (const Answer& a : outbox) {
            if (a.due <= clock_.Now()) {
                GetMuteAckState().Record(a.token, a.kind);
            } else {
                later.push_back(a);
            }
        }
        outbox.swap(later);
    }
    // Every answer still on its way, recorded now.
    void DeliverAll() {
        for (const Answer& a : outbox) GetMuteAckState().Record(a.token, a.kind);
        outbox.clear();
    }
    std::vector<Command> Mutes() const { return Filter(false); }
    std::vector<Command> Releases() const { return Filter(true); }

    std::map<std::int32_t, std::int32_t> answerKind;     // by trackId; 7 when absent
    std::map<std::int32_t, std::int64_t> answerDelayMs;  // by trackId; 0 when absent
    std::int32_t queueCapacity = 256;                    // mutes accepted in all
    std::int32_t pumpStepMs = 10;
    float anchor = 12.5f;
    std::vector<Command> commands;
    std::vector<double> restoredAnchors;
    std::int32_t pumps = 0;

private:
    struct Answer {
        std::uint64_t token = 0;
        std::int32_t kind = 0;
        platform::Clock::TimePoint due{};
    };
    // Tokens are unique over the whole test program, as MuteAckState is.
    static std::atomic<std::uint64_t>& NextTokenOfProcess() {
        static std::atomic<std::uint64_t> next{1};
        return next;
    }
    std::vector<Command> Filter(bool release) const {
        std::vector<Command> out;
        for (const Command& c : commands) {
            if (c.release == release) out.push_back(c);
        }
        return out;
    }

    FakeClock& clock_;
    std::int32_t mutesAccepted = 0;
    std::deque<Answer> outbox;
};

}  // namespace qrtn::test
