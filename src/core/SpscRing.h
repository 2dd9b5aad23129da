#pragma once
// Lock-free single-producer single-consumer ring of fixed slots that hold messages by value.
// One slot always stays empty, so a ring of N slots holds at most N - 1 messages. Each index is
// written by one side only and published with release order after its slot is complete
// (producer) or emptied (consumer); the other side reads it with acquire order.
// Push and Pop never lock and never allocate slot storage; the message's own heap memory is
// freed wherever the popped message is destroyed.
// Test builds assert that one thread at a time produces: a new producer thread must be handed
// the ring with ReleaseProducer once the old one has stopped.
#include <array>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <thread>
#include <utility>

namespace qrtn {

template <typename T, std::size_t N>
class SpscRing {
    static_assert(N >= 2, "a ring needs at least two slots");

public:
    static constexpr std::size_t kSlots = N;
    static constexpr std::size_t kCapacity = N - 1;

    SpscRing() = default;
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    // Producer side. False when the ring is full; the message is then left untouched.
    bool TryPush(T&& message) {
        CheckProducer();
        const std::uint64_t w = write_.value.load(std::memory_order_relaxed);
        const std::uint64_t next = (w + 1) % N;
        // The consumer's index is read again only when the ring looks full from the last
        // reading, so a streaming producer does not pull the consumer's cache line each push.
        if (next == producer_side_.cachedRead) {
            producer_side_.cachedRead = read_.value.load(std::memory_order_acquire);
            if (next == producer_side_.cachedRead) return false;
        }
        slots_[w].reset();
        slots_[w].emplace(std::move(message));
        write_.value.store(next, std::memory_order_release);
        return true;
    }

    // Consumer side. Moves the oldest message out and empties its slot before the slot is
    // handed back to the producer.
    std::optional<T> TryPop() {
        const std::uint64_t r = read_.value.load(std::memory_order_relaxed);
        if (r == consumer_side_.cachedWrite) {
            consumer_side_.cachedWrite = write_.value.load(std::memory_order_acquire);
            if (r == consumer_side_.cachedWrite) return std::nullopt;
        }
        std::optional<T> out(std::move(*slots_[r]));
        slots_[r].reset();
        read_.value.store((r + 1) % N, std::memory_order_release);
        return out;
    }

    // Producer side: n more messages fit. Like TryPush, the consumer's index is read again only
    // when the last reading says they do not.
    bool HasRoomFor(std::size_t n) {
        const std::uint64_t w = write_.value.load(std::memory_order_relaxed);
        const auto fits = [&](std::uint64_t r) { return (w + N - r) % N + n <= kCapacity; };
        if (fits(producer_side_.cachedRead)) return true;
        producer_side_.cachedRead = read_.value.load(std::memory_order_acquire);
        return fits(producer_side_.cachedRead);
    }

    // Consumer side: the oldest message, left in its slot; null when the ring is empty.
    T* Front() {
        const std::uint64_t r = read_.value.load(std::memory_order_relaxed);
        if (r == consumer_side_.cachedWrite) {
            consumer_side_.cachedWrite = write_.value.load(std::memory_order_acquire);
            if (r == consumer_side_.cachedWrite) return nullptr;
        }
        return &*slots_[r];
    }

    // Either side; exact only when the other side is idle.
    std::size_t Size() const {
        const std::uint64_t w = write_.value.load(std::memory_order_acquire);
        const std::uint64_t r = read_.value.load(std::memory_order_acquire);
        return static_cast<std::size_t>((w + N - r) % N);
    }
    bool Empty() const { return Size() == 0; }

    // Lets the next push come from another thread (after the previous producer stopped).
    void ReleaseProducer() {
#ifndef NDEBUG
        producer_.store(std::thread::id{}, std::memory_order_relaxed);
#endif
    }

private:
    void CheckProducer() {
#ifndef NDEBUG
        const std::thread::id self = std::this_thread::get_id();
        std::thread::id expected{};
        if (!producer_.compare_exchange_strong(expected, self, std::memory_order_relaxed))
            assert(expected == self && "a second thread pushed into a single-producer ring");
#endif
    }

    struct alignas(64) Index {
        std::atomic<std::uint64_t> value{0};
    };

    Index read_;
    Index write_;
    // Each side's last reading of the other side's index, on a line of its own. A stale value
    // only makes the ring look fuller or emptier than it is, never the reverse; a side handed
    // to another thread (ReleaseProducer, a purge while the lanes are stopped) is handed over
    // with the synchronisation of that hand-over.
    struct alignas(64) ProducerSide {
        std::uint64_t cachedRead = 0;
    };
    struct alignas(64) ConsumerSide {
        std::uint64_t cachedWrite = 0;
    };
    ProducerSide producer_side_;
    ConsumerSide consumer_side_;
#ifndef NDEBUG
    alignas(64) std::atomic<std::thread::id> producer_{};
#endif
    std::array<std::optional<T>, N> slots_{};
};

}  // namespace qrtn
