/*
 * Streams the bytes to a temporary and commits it over the target; each failing step returns early
 * with its cause in failure.
 */
#include "interchange/ExchangeFileWrite.h"

#include <cerrno>
#include <system_error>

namespace qrtn {

bool WriteExchangeFile(const std::string& target, std::string_view bytes, platform::ReplaceFailure& failure) {
    failure = {};
    platform::TemporaryFile file;
    if (!file.Open(target, &failure)) return false;
    if (!file.Write(bytes)) {
        failure.step = platform::ReplaceFailure::kWrite;
        // Saved before Abort, whose own system calls could overwrite errno.
        failure.error = errno;
        file.Abort();
        return false;
    }
    return file.CommitReplace(&failure);
}

std::string SystemErrorText(int error) { return std::system_category().message(error); }

}  // namespace qrtn
