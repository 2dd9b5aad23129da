/*
 * Reads numeric attributes and keeps count of those it refuses. Real and Integer look up the
 * attribute, parse its leading number and pass an unusable one to Refused, which raises the total
 * and keeps the first case as text. LogSummary turns both into one warning, so it belongs after
 * the last number is read.
 */
#include "interchange/XmlNumbers.h"

#include "core/JsonMembers.h"
#include "core/Log.h"
#include "interchange/ImportedRecords.h"

namespace qrtn {

void XmlNumbers::Refused(std::string_view name, std::string_view value, std::size_t entry) {
    lastRefused_ = true;
    // Later cases only raise the count; the text names the first, its value cut to 40 bytes.
    if (refused_++ == 0) {
        first_ = std::string(name) + "=\"" + std::string(value.substr(0, 40)) + "\" of track " + std::to_string(entry);
    }
}

std::optional<double> XmlNumbers::Real(XmlElement e, std::string_view name, std::size_t entry) {
    // Cleared before the lookup, so an absent attribute does not inherit the answer of the
    // previous call.
    lastRefused_ = false;
    const std::optional<std::string_view> text = e.Attribute(name);
    if (!text) return std::nullopt;
    double value = 0.0;
    const JsonRead::Parsed parsed = JsonRead::ParseDoublePrefix(*text, value);
    if (parsed == JsonRead::Parsed::NoDigits) return 0.0;
    // The comparison also catches NaN, which is unequal to every value.
    if (parsed == JsonRead::Parsed::Refused || SaneNumberOrZero(value) != value) {
        Refused(name, *text, entry);
        return std::nullopt;
    }
    return value;
}

std::optional<std::int32_t> XmlNumbers::Integer(XmlElement e, std::string_view name, std::size_t entry) {
    lastRefused_ = false;
    const std::optional<std::string_view> text = e.Attribute(name);
    if (!text) return std::nullopt;
    std::int32_t value = 0;
    const JsonRead::Parsed parsed = JsonRead::ParseIntPrefix(*text, value);
    if (parsed == JsonRead::Parsed::NoDigits) return 0;
    if (parsed == JsonRead::Parsed::Refused) {
        Refused(name, *text, entry);
        return std::nullopt;
    }
    return value;
}

void XmlNumbers::LogSummary() const {
    if (refused_ == 0) return;
    Log(kLogWarn, reader_ + ": read " + std::to_string(refused_) +
                      (refused_ == 1 ? " number that is" : " numbers that are") +
                      " not finite or out of range as absent (first: " + first_ + ")");
}

}  // namespace qrtn
