/*
 * Builds log lines in fixed storage and carries them through a ring to whoever drains it into
 * `Log`. The operators append text and numbers to a record, Push copies the record into the ring
 * or counts it as dropped, and Drain writes out what has arrived and then reports new drops.
 */
#include "audio/engine/AudioLogQueue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace qrtn {

// Text beyond the record's space is cut silently: with 3 bytes left, "error" adds "err", and later
// pieces add nothing.
AudioLogLine& AudioLogLine::operator<<(std::string_view text) noexcept {
    const std::size_t room = kAudioLogTextBytes - record_.length;
    const std::size_t n = std::min(room, text.size());
    std::memcpy(record_.text.data() + record_.length, text.data(), n);
    record_.length += static_cast<std::uint32_t>(n);
    return *this;
}

AudioLogLine& AudioLogLine::operator<<(std::int64_t value) noexcept {
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot fail.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return *this << std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

AudioLogLine& AudioLogLine::operator<<(std::uint64_t value) noexcept {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return *this << std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

AudioLogLine& AudioLogLine::operator<<(double value) noexcept {
    if (std::isnan(value)) return *this << "nan";
    if (std::isinf(value)) return *this << (value > 0 ? "inf" : "-inf");
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    // Six decimals are always written, so 0.5 gives "0.500000". A finite value too long for the
    // buffer, such as 1e60, gets this fixed text instead of its digits.
    if (result.ec != std::errc()) return *this << (value > 0 ? "1e+308" : "-1e+308");
    return *this << std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

void AudioLogQueue::Push(const AudioLogLine& line) noexcept {
    AudioLogRecord copy = line.record();
    if (!ring_.TryPush(std::move(copy))) dropped_.fetch_add(1, std::memory_order_relaxed);
}

std::size_t AudioLogQueue::Drain() {
    std::size_t written = 0;
    while (auto record = ring_.TryPop()) {
        Log(record->level, std::string_view(record->text.data(), record->length));
        ++written;
    }
    // The count is a running total: after 5 reported, a total of 8 reports 3. The warning is not
    // part of the returned number.
    const std::uint64_t dropped = dropped_.load(std::memory_order_relaxed);
    if (dropped != reportedDropped_) {
        Log(kLogWarn, "Audio thread log: " + std::to_string(dropped - reportedDropped_) +
                          " line(s) dropped (queue full)");
        reportedDropped_ = dropped;
    }
    return written;
}

}  // namespace qrtn
