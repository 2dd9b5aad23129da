#pragma once
// How long a transport request takes to become audible: one "[TELEMETRY]" line per play or seek,
// written when the next one begins; pause and stop are logged at once. Diagnostic only.
// BeginEvent, MarkApplied, RecordInstant and Configure run on the interface thread;
// MarkFirstAudible runs on the audio thread (no locks, no allocation, no `Log`).
// Fields both threads touch are atomics; a stale value only affects one telemetry line.
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Clock.h"

namespace qrtn {

enum TransportEventKind : std::int32_t {
    kTransportNone = 0,
    kTransportPlay = 1,
    kTransportPause = 2,
    kTransportStop = 3,
    kTransportSeek = 4,
    kTransportLoopWrap = 5,
};

// Linux roles of the output back-ends.
enum TelemetryBackend : std::int32_t {
    kTelemetryUnknown = 0,      // also the silent Null output
    kTelemetryAlsa = 1,
    kTelemetryAlsaExclusive = 2,  // never reported
    kTelemetryJack = 3,
    kTelemetryAlsa16Bit = 4,
};

class TransportTelemetry {
public:
    // The process's record, on the steady clock.
    static TransportTelemetry& Instance();

    explicit TransportTelemetry(const platform::Clock& clock) : clock_(clock) {}
    TransportTelemetry(const TransportTelemetry&) = delete;
    TransportTelemetry& operator=(const TransportTelemetry&) = delete;

    void Configure(std::int32_t backend, std::int32_t bufferFrames, std::int32_t sampleRate);
    void BeginEvent(std::int32_t kind);
    std::int64_t MarkApplied();
    void MarkFirstAudible(bool audible) noexcept;
    void RecordInstant(std::int32_t kind);

    std::int64_t NowNs() const noexcept;
    static const char* EventName(std::int32_t kind);
    static const char* BackendName(std::int32_t backend);
    // Milliseconds with two decimals, or "NA" for 0 and below.
    static std::string FormatMs(std::int64_t ns);

private:
    void LogEvent();
    std::string Prefix(std::int32_t kind) const;

    const platform::Clock& clock_;
    std::atomic<std::int32_t> backend_{kTelemetryUnknown};
    std::atomic<std::int32_t> bufferFrames_{0};
    std::atomic<std::int32_t> sampleRate_{44100};
    std::atomic<std::uint64_t> sequence_{0};
    std::atomic<std::int32_t> eventKind_{kTransportNone};
    std::atomic<std::int64_t> requestNs_{0};
    std::atomic<std::int64_t> appliedNs_{0};
    std::atomic<std::uint64_t> audibleSequence_{0};
    std::atomic<std::int64_t> firstAudibleNs_{0};
    std::uint64_t reportedSequence_ = 0;  // interface thread only
};

}  // namespace qrtn
