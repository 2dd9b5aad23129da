#pragma once
// Calling the coordinator's optional callbacks: an empty slot is skipped.
#include <functional>
#include <utility>

namespace qrtn {

template <typename R, typename... Params, typename... Args>
void Invoke(const std::function<R(Params...)>& callback, Args&&... args) {
    if (callback) callback(std::forward<Args>(args)...);
}

// The callback's answer, or fallback when the slot is empty.
template <typename R, typename... Params, typename... Args>
R InvokeOr(const std::function<R(Params...)>& callback, R fallback, Args&&... args) {
    return callback ? callback(std::forward<Args>(args)...) : fallback;
}

}  // namespace qrtn
