#pragma once
// A shared reference that threads load, store and exchange atomically, for immutable snapshots
// read by the audio thread. A one-bit spin lock guards the pointer for the few instructions of a
// reference copy; nobody blocks or sleeps while holding it, and whatever a store displaces is
// released after the bit is cleared (by the caller, in exchange). Written with plain atomics, so
// ThreadSanitizer sees every ordering.
#include <atomic>
#include <memory>
#include <utility>

namespace qrtn {

template <typename T>
class AtomicSharedRef {
public:
    AtomicSharedRef() = default;
    explicit AtomicSharedRef(std::shared_ptr<T> value) : value_(std::move(value)) {}
    AtomicSharedRef(const AtomicSharedRef&) = delete;
    AtomicSharedRef& operator=(const AtomicSharedRef&) = delete;

    std::shared_ptr<T> load() const noexcept {
        Lock();
        std::shared_ptr<T> copy = value_;
        Unlock();
        return copy;
    }

    void store(std::shared_ptr<T> value) noexcept { exchange(std::move(value)); }

    // The previous value, for the caller to release where it may.
    std::shared_ptr<T> exchange(std::shared_ptr<T> value) noexcept {
        Lock();
        value_.swap(value);
        Unlock();
        return value;
    }

private:
    void Lock() const noexcept {
        while (busy_.exchange(true, std::memory_order_acquire)) {
            while (busy_.load(std::memory_order_relaxed)) {
            }
        }
    }
    void Unlock() const noexcept { busy_.store(false, std::memory_order_release); }

    mutable std::atomic<bool> busy_{false};
    std::shared_ptr<T> value_;
};

}  // namespace qrtn
