/*
 * Keeps the texts, counts and request flags of the progress screen in one process-wide state that
 * workers write and the drawing code polls. Show and Hide draw nothing themselves: they raise an
 * open or close request, which the drawing side collects once with TakeOpenRequest or
 * TakeCloseRequest, then reads the rest through Snapshot and reports the end with SetHidden.
 * Because counts are stored one by one without the mutex, a frame may mix numbers of two
 * successive SetProgress calls, but it cannot see half a string.
 */
#include "maintenance/MaintenanceOverlay.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "core/Locale.h"
#include "core/Log.h"

namespace qrtn::MaintenanceOverlay {
namespace {

struct State {
    std::atomic<bool> visible{false};
    std::atomic<bool> openRequested{false};
    std::atomic<bool> closeRequested{false};
    std::atomic<std::int32_t> mode{0};
    std::atomic<std::int64_t> done{0};
    std::atomic<std::int64_t> total{-1};
    std::atomic<std::int64_t> bytes{0};
    std::atomic<bool> cancelPressed{false};
    std::mutex mutex;
    std::string title, stage, detail, cancelLabel;
    std::function<void()> onCancel;
};

// Built on the first call from whichever thread comes first; the language makes that
// initialisation thread-safe.
State& S() {
    static State state;
    return state;
}

// Enough for values that stand alone: no reader concludes from one of them that another has been
// written.
constexpr auto kRelaxed = std::memory_order_relaxed;

}  // namespace

bool Show(std::int32_t mode, std::string title, std::string cancelLabel) {
    State& s = S();
    // Copied before the title is moved away, for the log line written after the mutex is released.
    const std::string logged = title;
    {
        std::lock_guard lock(s.mutex);
        s.title = std::move(title);
        s.stage.clear();
        s.detail.clear();
        s.cancelLabel = std::move(cancelLabel);
    }
    s.done.store(0, kRelaxed);
    s.total.store(-1, kRelaxed);
    s.bytes.store(0, kRelaxed);
    s.cancelPressed.store(false, kRelaxed);
    s.mode.store(mode, kRelaxed);
    // A close request left by an earlier Hide is withdrawn, or it would close the new screen. The
    // open request is raised last, so whoever takes it finds the texts and counts in place.
    s.closeRequested.store(false);
    s.visible.store(true);
    s.openRequested.store(true);
    Log(kLogInfo, "MaintenanceOverlay: shown mode=" + std::to_string(mode) + " title=" + logged);
    return true;
}

void Hide() {
    State& s = S();
    // visible stays set until the drawing side calls SetHidden, so IsShown can still be true after
    // Hide.
    s.closeRequested.store(true);
    s.mode.store(0, kRelaxed);
    // Declared before the lock and therefore destroyed after it: whatever the handler captured is
    // released with the mutex free.
    std::function<void()> dropped;
    std::lock_guard lock(s.mutex);
    dropped.swap(s.onCancel);
}

void Reset() {
    State& s = S();
    s.visible.store(false);
    s.openRequested.store(false);
    s.closeRequested.store(false);
    s.mode.store(0, kRelaxed);
    std::lock_guard lock(s.mutex);
    s.title.clear();
    s.stage.clear();
    s.detail.clear();
    s.cancelLabel.clear();
    s.onCancel = nullptr;
}

bool IsShown() { return S().visible.load(); }

void SetStage(const char* key) {
    // Translated before locking, so the lookup does not hold up a frame waiting for the mutex.
    std::string text = key != nullptr && *key != '\0' ? Locale::Instance().Tr(key) : "";
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.stage = std::move(text);
}

void SetDetail(std::string text) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.detail = std::move(text);
}

void SetProgress(std::int64_t done, std::int64_t total, std::int64_t bytes) {
    State& s = S();
    s.done.store(done, kRelaxed);
    s.total.store(total, kRelaxed);
    s.bytes.store(bytes, kRelaxed);
}

void SetCancelHandler(std::function<void()> handler) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.onCancel = std::move(handler);
}

std::string TruncateFront(std::string_view text, std::size_t n) {
    std::size_t points = 0;
    // UTF-8 continuation bytes look like 10xxxxxx, so counting the other bytes counts code points.
    for (const char ch : text)
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++points;
    // A limit of 0 means no limit and returns the text whole.
    if (points <= n || n == 0) return std::string(text);
    // Skip the first points - (n - 1) code points.
    std::size_t skip = points - (n - 1);
    // For "abcdef" and n = 4 there are 6 points, skip is 3, the loop stops at index 3 and the
    // result is "…def", again 4 points. With n = 1 it runs to the end and only the ellipsis
    // remains.
    std::size_t at = 0;
    for (; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
            if (skip == 0) break;
            --skip;
        }
    }
    return "\xE2\x80\xA6" + std::string(text.substr(at));
}

std::string CountText(std::int64_t done, std::int64_t total, std::int64_t bytes) {
    char text[80] = "";
    const auto d = static_cast<long long>(done);
    // A total of 0 or less means unknown. Then 12 items with 3145728 bytes give "12   (3.0 MB)",
    // and without counts or bytes the text stays empty.
    if (total > 0) {
        std::snprintf(text, sizeof text, "%lld / %lld", d, static_cast<long long>(total));
    } else if (done > 0 || bytes > 0) {
        if (bytes > 0) {
            std::snprintf(text, sizeof text, "%lld   (%.1f MB)", d, static_cast<double>(bytes) / 1048576.0);
        } else {
            std::snprintf(text, sizeof text, "%lld", d);
        }
    }
    return text;
}

Frame Snapshot() {
    State& s = S();
    Frame f;
    {
        std::lock_guard lock(s.mutex);
        f.title = s.title;
        f.stage = s.stage;
        f.detail = s.detail;
        f.cancelLabel = s.cancelLabel;
    }
    f.done = s.done.load(kRelaxed);
    f.total = s.total.load(kRelaxed);
    f.bytes = s.bytes.load(kRelaxed);
    f.cancelPressed = s.cancelPressed.load(kRelaxed);
    f.mode = s.mode.load(kRelaxed);
    return f;
}

// The exchange reads and clears in one step, so a request is served once and one raised meanwhile
// is not lost.
bool TakeOpenRequest() { return S().openRequested.exchange(false); }
void RequestOpen() { S().openRequested.store(true); }
bool TakeCloseRequest() { return S().closeRequested.exchange(false); }
void SetHidden() { S().visible.store(false); }

void PressCancel() {
    State& s = S();
    s.cancelPressed.store(true, kRelaxed);
    std::function<void()> handler;
    {
        // The handler is copied out because it may call Hide, which locks this same non-recursive
        // mutex; the copy also stays alive when Hide drops the original.
        std::lock_guard lock(s.mutex);
        handler = s.onCancel;
    }
    if (!handler) return;
    try {
        handler();
    } catch (...) {
        // A handler's failure must not take the frame down.
    }
}

}  // namespace qrtn::MaintenanceOverlay
