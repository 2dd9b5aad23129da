/*
 * Normalises values read from exchange files: keys to one Camelot spelling, absurd numbers to 0,
 * and file-reading failures to a message for the user.
 */
#include "interchange/ImportedRecords.h"

#include <cerrno>
#include <cmath>

#include "model/MusicalKey.h"
#include "platform/FileRead.h"

namespace qrtn {

std::string TonalityToCamelot(std::string_view tonality) {
    std::string text(tonality);
    // Camelot letters in lower case, as some exports write them; musical names keep their case
    // ("Ab" is a name, "ab" is not).
    if (text.size() >= 2 && (text.back() == 'a' || text.back() == 'b') &&
        text[text.size() - 2] >= '0' && text[text.size() - 2] <= '9')
        text.back() = static_cast<char>(text.back() - 'a' + 'A');
    // "8a" has become "8A" here, parses as 8 and minor, and is rebuilt as "8A".
    std::int32_t number = 0;
    bool isMinor = false;
    if (!ParseCamelotKey(text, number, isMinor)) return {};
    return std::to_string(number) + (isMinor ? "A" : "B");
}

double SaneNumberOrZero(double value) {
    constexpr double kLimit = 1e7;
    // NaN compares false against both limits, so it needs the finite check; exactly 1e7 is kept.
    if (!std::isfinite(value) || value > kLimit || value < -kLimit) return 0.0;
    return value;
}

bool ReadExchangeFile(const std::string& path, std::string& bytes, std::string& error) {
    struct stat status {};
    // A zero mode is not a regular file, so the size is ignored if the read fails before filling
    // status.
    status.st_mode = 0;
    if (platform::ReadSmallFile(path, kMaxExchangeFileBytes, bytes, &status)) return true;
    bytes.clear();
    const bool tooLarge = errno == EFBIG || (S_ISREG(status.st_mode) &&
                                             static_cast<unsigned long long>(status.st_size) > kMaxExchangeFileBytes);
    error = tooLarge ? "File is too large (over 512 MiB): " + path : "Cannot open file: " + path;
    return false;
}

}  // namespace qrtn
