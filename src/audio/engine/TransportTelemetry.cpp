/*
 * Measures how long a transport action takes to be applied and to become audible, and writes the
 * figures to the log. BeginEvent stamps the request and publishes a new sequence number;
 * MarkApplied and MarkFirstAudible then add their times to that event. Its report is written when
 * the next BeginEvent arrives, so one event is open at a time. The fields are shared through
 * atomics, with the sequence numbers ordering the relaxed timestamps around them.
 */
#include "audio/engine/TransportTelemetry.h"

#include <chrono>

#include "core/Log.h"
#include "core/Text.h"

namespace qrtn {

TransportTelemetry& TransportTelemetry::Instance() {
    static TransportTelemetry instance(platform::SteadyClock());
    return instance;
}

std::int64_t TransportTelemetry::NowNs() const noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.Now().time_since_epoch()).count();
}

const char* TransportTelemetry::EventName(std::int32_t kind) {
    switch (kind) {
    case kTransportPlay: return "Play";
    case kTransportPause: return "Pause";
    case kTransportStop: return "Stop";
    case kTransportSeek: return "Seek";
    case kTransportLoopWrap: return "LoopWrap";
    default: return "None";
    }
}

const char* TransportTelemetry::BackendName(std::int32_t backend) {
    switch (backend) {
    case kTelemetryAlsa: return "ALSA";
    case kTelemetryAlsaExclusive: return "ALSA_Exclusive";
    case kTelemetryJack: return "JACK";
    case kTelemetryAlsa16Bit: return "ALSA_16bit";
    default: return "Unknown";
    }
}

// Zero and negative spans mean not measured and print as NA; 2500000 ns is 2.5 ms.
std::string TransportTelemetry::FormatMs(std::int64_t ns) {
    if (ns <= 0) return "NA";
    return FormatFixed(static_cast<double>(ns) / 1000000.0, 2);
}

void TransportTelemetry::Configure(std::int32_t backend, std::int32_t bufferFrames, std::int32_t sampleRate) {
    backend_.store(backend, std::memory_order_relaxed);
    bufferFrames_.store(bufferFrames, std::memory_order_relaxed);
    // A rate of zero or less leaves the previous one in place, though the log line below shows the
    // value passed in.
    if (sampleRate > 0) sampleRate_.store(sampleRate, std::memory_order_relaxed);
    Log(kLogInfo, std::string("[TELEMETRY] backend=") + BackendName(backend) +
                      " bufferFrames=" + std::to_string(bufferFrames) + " sampleRate=" + std::to_string(sampleRate));
}

std::string TransportTelemetry::Prefix(std::int32_t kind) const {
    return std::string("[TELEMETRY] event=") + EventName(kind) +
           " backend=" + BackendName(backend_.load(std::memory_order_relaxed)) +
           " bufferFrames=" + std::to_string(bufferFrames_.load(std::memory_order_relaxed));
}

void TransportTelemetry::LogEvent() {
    const std::int64_t request = requestNs_.load(std::memory_order_relaxed);
    const std::int64_t applied = appliedNs_.load(std::memory_order_relaxed);
    const std::int64_t firstAudible = firstAudibleNs_.load(std::memory_order_relaxed);
    // A stamp of 0, or one not later than the request, yields 0, which FormatMs prints as NA.
    const std::int64_t apply = applied > request ? applied - request : 0;
    const std::int64_t audible = firstAudible > request ? firstAudible - request : 0;
    std::int64_t estimate = 0;
    if (firstAudible > request) {
        const std::int32_t frames = bufferFrames_.load(std::memory_order_relaxed);
        const std::int32_t rate = sampleRate_.load(std::memory_order_relaxed);
        // Adds half a buffer as the average wait for output: 512 frames at 48000 Hz give about
        // 5.33 ms. The factor 0.5 comes first, so the product is computed in double and cannot
        // overflow an integer.
        const std::int64_t halfBuffer =
            (frames > 0 && rate > 0) ? static_cast<std::int64_t>(frames * 0.5 * 1e9 / rate) : 0;
        estimate = audible + halfBuffer;
    }
    Log(kLogInfo, Prefix(eventKind_.load(std::memory_order_relaxed)) + " transport_apply=" + FormatMs(apply) +
                      "ms first_audible=" + FormatMs(audible) + "ms est_audible=" + FormatMs(estimate) + "ms");
}

void TransportTelemetry::BeginEvent(std::int32_t kind) {
    const std::uint64_t sequence = sequence_.load(std::memory_order_acquire);
    // The acquire load pairs with the release store in MarkFirstAudible, so a matching number
    // guarantees that the first-audible time can be read too. Number 0 means no event has begun
    // yet.
    if (sequence != 0 && sequence != reportedSequence_ &&
        sequence == audibleSequence_.load(std::memory_order_acquire)) {
        LogEvent();
        reportedSequence_ = sequence;
    }
    // Reached with an unreported event only if it was never heard, since the branch above marks
    // its event as reported.
    if (sequence != 0 && sequence != reportedSequence_) {
        const std::int64_t request = requestNs_.load(std::memory_order_relaxed);
        const std::int64_t applied = appliedNs_.load(std::memory_order_relaxed);
        Log(kLogInfo, Prefix(eventKind_.load(std::memory_order_relaxed)) + " transport_apply=" +
                          FormatMs(applied > request ? applied - request : 0) +
                          "ms first_audible=never_audible est_audible=NA");
        reportedSequence_ = sequence;
    }
    eventKind_.store(kind, std::memory_order_relaxed);
    requestNs_.store(NowNs(), std::memory_order_relaxed);
    // Zero marks the new event as not yet applied. firstAudibleNs_ needs no reset, because it is
    // used only once audibleSequence_ matches the event.
    appliedNs_.store(0, std::memory_order_relaxed);
    // Published last, so the audio thread that sees the new number also sees its request time.
    sequence_.fetch_add(1, std::memory_order_release);
}

// Keeps the time of the first call for an event; later calls return that same stamp. Returns 0
// before any event has begun.
std::int64_t TransportTelemetry::MarkApplied() {
    if (sequence_.load(std::memory_order_relaxed) == 0) return 0;
    if (appliedNs_.load(std::memory_order_relaxed) == 0) appliedNs_.store(NowNs(), std::memory_order_relaxed);
    return appliedNs_.load(std::memory_order_relaxed);
}

// Records the first audible call of each event; silent calls and repeats return without touching
// the stamp.
void TransportTelemetry::MarkFirstAudible(bool audible) noexcept {
    if (!audible) return;
    const std::uint64_t sequence = sequence_.load(std::memory_order_acquire);
    if (sequence == 0 || sequence == audibleSequence_.load(std::memory_order_relaxed)) return;
    firstAudibleNs_.store(NowNs(), std::memory_order_relaxed);
    // Stored after the time, with release order, so that BeginEvent cannot see the number without
    // its time.
    audibleSequence_.store(sequence, std::memory_order_release);
}

// Logs at once and leaves the sequence alone, so an event still being measured is not disturbed.
void TransportTelemetry::RecordInstant(std::int32_t kind) {
    Log(kLogInfo, Prefix(kind) + " transport_apply=instant first_audible=NA est_audible=NA");
}

}  // namespace qrtn
