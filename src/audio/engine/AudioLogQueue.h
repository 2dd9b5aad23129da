#pragma once
// Log lines from the audio thread: formatted into fixed records on the audio thread's stack,
// pushed lock-free, and written to the run log by the interface thread. `Log` itself takes the
// log mutex and allocates, so the audio thread never calls it.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/Log.h"
#include "core/SpscRing.h"

namespace qrtn {

inline constexpr std::size_t kAudioLogTextBytes = 240;
inline constexpr std::size_t kAudioLogSlots = 256;

struct AudioLogRecord {
    LogLevel level = kLogInfo;
    std::uint32_t length = 0;
    std::array<char, kAudioLogTextBytes> text{};
};

// Builds one line without allocating; text beyond the record's size is cut off.
// Runs on the audio thread: no locks, no allocation, no `Log`.
class AudioLogLine {
public:
    explicit AudioLogLine(LogLevel level) noexcept { record_.level = level; }
    AudioLogLine& operator<<(std::string_view text) noexcept;
    AudioLogLine& operator<<(const char* text) noexcept { return *this << std::string_view(text); }
    AudioLogLine& operator<<(std::int64_t value) noexcept;
    AudioLogLine& operator<<(std::uint64_t value) noexcept;
    AudioLogLine& operator<<(int value) noexcept { return *this << static_cast<std::int64_t>(value); }
    // Fixed notation with six decimals, like "%f".
    AudioLogLine& operator<<(double value) noexcept;
    AudioLogLine& operator<<(float value) noexcept { return *this << static_cast<double>(value); }

    std::string_view text() const noexcept { return {record_.text.data(), record_.length}; }
    const AudioLogRecord& record() const noexcept { return record_; }

private:
    AudioLogRecord record_;
};

class AudioLogQueue {
public:
    // Audio thread. A full queue drops the line and counts it.
    void Push(const AudioLogLine& line) noexcept;

    // Interface thread: writes every queued line to the run log, and one WARN when lines were
    // dropped since the last drain. Returns the number of queued lines written.
    std::size_t Drain();

    std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }
    SpscRing<AudioLogRecord, kAudioLogSlots>& ring() noexcept { return ring_; }

private:
    SpscRing<AudioLogRecord, kAudioLogSlots> ring_;
    std::atomic<std::uint64_t> dropped_{0};
    std::uint64_t reportedDropped_ = 0;  // interface thread only
};

}  // namespace qrtn
