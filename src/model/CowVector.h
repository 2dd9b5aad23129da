#pragma once
// A list that copies share until one of them is changed. Undo snapshots hold hundreds of
// copies of every track; beat grids, sections, cues and curve nodes therefore share their
// storage, and a copy costs one reference count per list.
//
// Reading goes through the const interface (size, [], iteration). Changing goes through
// mutate(), which first makes the storage private when it is shared, or through the few
// whole-list operations below. There is deliberately no non-const iterator or operator[]:
// a change always names mutate(), so a reader never detaches by accident.
//
// Like the model, one list is changed on one thread; copies may be read and dropped on others.
#include <atomic>
#include <cassert>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace qrtn {

template <typename T>
class CowVector {
public:
    using value_type = T;
    using size_type = std::size_t;
    using const_iterator = typename std::vector<T>::const_iterator;
    using iterator = const_iterator;

    CowVector() = default;
    CowVector(std::initializer_list<T> values) { Assign(std::vector<T>(values)); }
    CowVector(std::vector<T> values) { Assign(std::move(values)); }  // NOLINT: converting on purpose

    CowVector(const CowVector&) = default;
    CowVector& operator=(const CowVector&) = default;
    // A moved-from list is empty, as a moved-from std::vector is in practice.
    CowVector(CowVector&& other) noexcept : data_(std::move(other.data_)) {}
    CowVector& operator=(CowVector&& other) noexcept {
        data_ = std::move(other.data_);
        other.data_.reset();
        return *this;
    }

    // The whole list, read-only.
    const std::vector<T>& get() const { return data_ ? *data_ : Empty(); }
    operator const std::vector<T>&() const { return get(); }  // NOLINT: reads like a vector

    size_type size() const { return data_ ? data_->size() : 0; }
    bool empty() const { return size() == 0; }
    // An empty list may hold no storage at all: element access checks first.
    const T& operator[](size_type i) const {
        assert(i < size());
        return (*data_)[i];
    }
    const T& at(size_type i) const { return get().at(i); }
    const T& front() const {
        assert(!empty());
        return data_->front();
    }
    const T& back() const {
        assert(!empty());
        return data_->back();
    }
    const_iterator begin() const { return get().begin(); }
    const_iterator end() const { return get().end(); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    // The list to change; copied first when another holder shares it. References into the
    // list taken before this call may point into the shared copy afterwards.
    std::vector<T>& mutate() {
        if (!data_) {
            data_ = std::make_shared<std::vector<T>>();
        } else if (data_.use_count() > 1) {
            data_ = std::make_shared<std::vector<T>>(*data_);
        } else {
            // The last other holder may have just let go on another thread: its reads of the
            // list must happen before the writes that follow. (ThreadSanitizer models no fences.)
#if !defined(__SANITIZE_THREAD__)
            std::atomic_thread_fence(std::memory_order_acquire);
#endif
        }
        return *data_;
    }

    void push_back(const T& value) { mutate().push_back(value); }
    void push_back(T&& value) { mutate().push_back(std::move(value)); }
    template <typename... Args>
    T& emplace_back(Args&&... args) {
        return mutate().emplace_back(std::forward<Args>(args)...);
    }
    void reserve(size_type n) { mutate().reserve(n); }
    // Drops this holder's reference; other holders keep their data.
    void clear() { data_.reset(); }

    // Whether two lists share one storage (a copy not changed since).
    bool SharesStorageWith(const CowVector& other) const { return data_ && data_ == other.data_; }

    friend bool operator==(const CowVector& a, const CowVector& b) {
        if (a.data_ == b.data_) return true;
        return a.get() == b.get();
    }
    friend bool operator==(const CowVector& a, const std::vector<T>& b) { return a.get() == b; }

private:
    static const std::vector<T>& Empty() {
        static const std::vector<T> empty;
        return empty;
    }
    void Assign(std::vector<T> values) {
        if (values.empty()) {
            data_.reset();
        } else {
            data_ = std::make_shared<std::vector<T>>(std::move(values));
        }
    }

    std::shared_ptr<std::vector<T>> data_;
};

}  // namespace qrtn
