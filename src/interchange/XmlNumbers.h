#pragma once
// Numbers in the attributes of an exchange file, read as the C library reads them (leading
// blanks, the longest valid prefix, text without digits gives 0), except that a number that is
// not finite or beyond all reason ("nan", "1e999", an integer that overflows) reads as absent:
// the library refuses rows that hold one and the cache reader takes cue times unchecked. The
// readers count such numbers and log one WARN line for them at the end of a read.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "interchange/XmlReader.h"

namespace qrtn {

class XmlNumbers {
public:
    // reader names the reader in the log line ("RekordboxIO").
    explicit XmlNumbers(std::string_view reader) : reader_(reader) {}

    // Nothing when the attribute is absent or its number unusable; entry numbers the element's
    // track (from 1) for the log line.
    std::optional<double> Real(XmlElement e, std::string_view name, std::size_t entry);
    std::optional<std::int32_t> Integer(XmlElement e, std::string_view name, std::size_t entry);

    // Whether a number was refused by the last call (as against absent).
    bool LastRefused() const { return lastRefused_; }

    // One WARN line when any number was read as absent.
    void LogSummary() const;

private:
    void Refused(std::string_view name, std::string_view value, std::size_t entry);

    std::string reader_;
    int refused_ = 0;
    bool lastRefused_ = false;
    std::string first_;
};

}  // namespace qrtn
