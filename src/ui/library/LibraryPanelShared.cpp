/*
 * Holds process-wide state for the library panels, plus two string helpers that do not touch it.
 * The generations and tokens are plain integers without locking, so their callers must stay on one
 * thread, while the scan count is atomic and the scanning text sits behind a mutex.
 * MakeDuplicateKey reduces a path to a comparable name, which HashKey can turn into 64 bits for
 * set lookups.
 */
#include "ui/library/LibraryPanelShared.h"

#include <atomic>
#include <mutex>

#include "core/Text.h"

namespace qrtn {

namespace {
std::uint64_t g_libraryGeneration = 0;
std::uint64_t g_folderCountGeneration = 0;
std::uint64_t g_chainListGeneration = 0;
std::uint64_t g_folderViewToken = 0;
std::uint64_t g_durationToken = 0;
std::atomic<int> g_pendingScans{0};
std::mutex g_scanTextMutex;
std::string g_scanText;
}  // namespace

std::uint64_t LibraryGeneration() { return g_libraryGeneration; }
std::uint64_t BumpLibraryGeneration() { return ++g_libraryGeneration; }
std::uint64_t ChainListGeneration() { return g_chainListGeneration; }
std::uint64_t BumpChainListGeneration() { return ++g_chainListGeneration; }
std::uint64_t FolderCountGeneration() { return g_folderCountGeneration; }
std::uint64_t BumpFolderCountGeneration() { return ++g_folderCountGeneration; }
std::uint64_t NextFolderViewToken() { return ++g_folderViewToken; }
std::uint64_t NextDurationToken() { return ++g_durationToken; }

int PendingLibraryScans() { return g_pendingScans.load(std::memory_order_acquire); }

void IncrementPendingScans() { g_pendingScans.fetch_add(1, std::memory_order_acq_rel); }

void DecrementPendingScans() {
    int current = g_pendingScans.load(std::memory_order_acquire);
    // A failed exchange reloads current, so the zero floor is tested again before each retry. A
    // plain fetch_sub could go below 0 when two threads finish at once.
    while (current > 0 &&
           !g_pendingScans.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel)) {
    }
}

std::string ScanningFileText() {
    std::lock_guard lock(g_scanTextMutex);
    return g_scanText;
}

void SetScanningFileText(std::string text) {
    std::lock_guard lock(g_scanTextMutex);
    g_scanText = std::move(text);
}

std::string MakeDuplicateKey(const std::string& path) {
    if (path.empty()) return {};
    std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    // A leading dot does not start an extension: ".wav" stays whole, while "Song.mp3" becomes
    // "Song".
    if (dot != std::string::npos && dot != 0) name.resize(dot);
    std::string key = ToLowerUtf8(name);
    if (key.size() >= 8 && key.back() == ')') {
        std::size_t open = key.rfind("(edited_");
        // For "song(edited_12)" the suffix opens at 4, the digits run from 12 up to the ')' at 14,
        // and the key becomes "song". A name that is nothing but the suffix is kept, so the key
        // does not turn empty.
        if (open != std::string::npos && open != 0) {
            std::size_t first = open + 8;
            std::size_t last = key.size() - 1;  // the ')'
            bool digits = first < last;
            for (std::size_t i = first; i < last && digits; ++i) digits = key[i] >= '0' && key[i] <= '9';
            if (digits) key.resize(open);
        }
    }
    return key;
}

std::uint64_t HashKey(const std::string& key) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : key) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace qrtn
