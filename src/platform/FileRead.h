#pragma once
// Reading a small file (settings, language tables, choices) whole.
#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace qrtn::platform {

// The bytes of a regular file of at most limit bytes. False when it cannot be opened (errno
// tells why: ENOENT for a missing file), is no regular file, is larger than limit or cannot be
// read; out is then unspecified. A pipe or device never blocks the caller. status, when
// given, receives the status of the opened file, taken before it was read.
bool ReadSmallFile(const std::string& path, size_t limit, std::string& out,
                   struct stat* status = nullptr);

}  // namespace qrtn::platform
