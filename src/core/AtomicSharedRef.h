#pragma once
// A shared reference that threads load, store and exchange atomically, for immutable snapshots
// read by the audio thread. Readers never wait for another thread: the value lives in one of two
// slots, a reader counts itself into the slot it found current and checks that it still is, and
// retries only when a store landed in between. Writers take a one-bit spin lock among themselves,
// fill the spare slot, make it current, then wait until the readers of the old slot have left
// before they move the old value out, so no reader ever sees a slot change under it. Whatever a
// store displaces is released by the writer (in exchange, by its caller), never by a reader that
// only borrowed. Written with plain atomics, so ThreadSanitizer sees every ordering.
//
// The audio thread uses Borrow, load and TryExchange only. They run on the audio thread: no
// locks, no allocation, no `Log`, no waiting for another thread, and nothing freed (a load's copy
// must still be let go of where it cannot be the last reference).
#include <atomic>
#include <memory>
#include <utility>

namespace qrtn {

template <typename T>
class AtomicSharedRef {
public:
    // The current value held for the life of the view: writers keep its slot until the view ends,
    // so reading through it takes no reference and drops none. A thread that holds a view stores
    // nothing into the same reference (the store would wait for the view).
    class View {
    public:
        View(const View&) = delete;
        View& operator=(const View&) = delete;
        ~View() { owner_.readers_[slot_].fetch_sub(1, std::memory_order_release); }

        const std::shared_ptr<T>& shared() const noexcept { return owner_.slots_[slot_]; }
        T* get() const noexcept { return owner_.slots_[slot_].get(); }
        T& operator*() const noexcept { return *get(); }
        T* operator->() const noexcept { return get(); }

    private:
        friend class AtomicSharedRef;
        View(const AtomicSharedRef& owner, unsigned slot) noexcept : owner_(owner), slot_(slot) {}
        const AtomicSharedRef& owner_;
        unsigned slot_;
    };

    AtomicSharedRef() = default;
    explicit AtomicSharedRef(std::shared_ptr<T> value) { slots_[0] = std::move(value); }
    AtomicSharedRef(const AtomicSharedRef&) = delete;
    AtomicSharedRef& operator=(const AtomicSharedRef&) = delete;

    // Any thread: never waits for another thread.
    View Borrow() const noexcept {
        for (;;) {
            const unsigned i = current_.load(std::memory_order_seq_cst);
            readers_[i].fetch_add(1, std::memory_order_seq_cst);
            if (current_.load(std::memory_order_seq_cst) == i) return View(*this, i);
            // A store made the other slot current meanwhile: try again there.
            readers_[i].fetch_sub(1, std::memory_order_release);
        }
    }

    std::shared_ptr<T> load() const noexcept { return Borrow().shared(); }

    // Other threads: may wait for readers and for each other.
    void store(std::shared_ptr<T> value) noexcept { exchange(std::move(value)); }

    // The previous value, for the caller to release where it may.
    std::shared_ptr<T> exchange(std::shared_ptr<T> value) noexcept {
        Lock();
        const unsigned i = current_.load(std::memory_order_relaxed), j = i ^ 1u;
        WaitForReaders(j);
        // Empty, unless a TryExchange left an old value parked there; dropped on this thread.
        std::shared_ptr<T> parked = std::move(slots_[j]);
        slots_[j] = std::move(value);
        current_.store(j, std::memory_order_seq_cst);
        WaitForReaders(i);
        value = std::move(slots_[i]);
        Unlock();
        return value;
    }

    // Audio thread: one attempt that never waits. False, changing nothing, while another thread
    // stores or a reader is leaving the spare slot. On success value is current and value holds
    // what the caller must release elsewhere: the previous value, or when a reader is still
    // copying that one, an older value parked in the spare slot (or nothing); what stays parked is
    // released by the next store.
    bool TryExchange(std::shared_ptr<T>& value) noexcept {
        if (busy_.exchange(true, std::memory_order_acquire)) return false;
        const unsigned i = current_.load(std::memory_order_relaxed), j = i ^ 1u;
        if (readers_[j].load(std::memory_order_seq_cst) != 0) {
            Unlock();
            return false;
        }
        slots_[j].swap(value);
        current_.store(j, std::memory_order_seq_cst);
        if (readers_[i].load(std::memory_order_seq_cst) == 0) value.swap(slots_[i]);
        Unlock();
        return true;
    }

private:
    void Lock() const noexcept {
        while (busy_.exchange(true, std::memory_order_acquire)) {
            while (busy_.load(std::memory_order_relaxed)) {
            }
        }
    }
    void Unlock() const noexcept { busy_.store(false, std::memory_order_release); }
    // Readers stay a few instructions (a reference copy) or, through a view, one short read.
    void WaitForReaders(unsigned slot) const noexcept {
        while (readers_[slot].load(std::memory_order_seq_cst) != 0) {
        }
    }

    mutable std::atomic<bool> busy_{false};
    std::atomic<unsigned> current_{0};
    mutable std::atomic<unsigned> readers_[2]{};
    std::shared_ptr<T> slots_[2];
};

}  // namespace qrtn
