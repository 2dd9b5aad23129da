#pragma once
// Counters and texts the two library panel instances share with each other and with the
// scan and worker paths. The generation counters and tokens are touched on the interface
// thread only; the pending-scan count and the scanning text are also written by the scan
// threads.
#include <cstdint>
#include <string>

namespace qrtn {

// Raised by a panel that changed library rows itself, so the other instance reloads.
std::uint64_t LibraryGeneration();
std::uint64_t BumpLibraryGeneration();
// Raised whenever a saved chain was stored, renamed or deleted, so that both instances read
// their chain list again.
std::uint64_t ChainListGeneration();
std::uint64_t BumpChainListGeneration();
// Raised whenever folder file counts may have changed (duration batches, scans, indexing).
std::uint64_t FolderCountGeneration();
std::uint64_t BumpFolderCountGeneration();

// Tokens of folder-view and duration requests; both start after 0 so 0 means "none".
std::uint64_t NextFolderViewToken();
std::uint64_t NextDurationToken();

// Folder scans queued or running. Never goes below 0.
int PendingLibraryScans();
void IncrementPendingScans();
void DecrementPendingScans();

// The file the running folder scan is on, as the status bar shows it; empty when none.
std::string ScanningFileText();
void SetScanningFileText(std::string text);

// The key by which two audio files count as the same track: the lower-cased file name
// without its extension, with an editor's "(edited_N)" suffix cut off. Empty for "".
std::string MakeDuplicateKey(const std::string& path);

// 64-bit FNV-1a of the bytes.
std::uint64_t HashKey(const std::string& key);

}  // namespace qrtn
