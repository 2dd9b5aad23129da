#pragma once
// Number formats of the mix model's log lines.
#include <string>

namespace qrtn {

// Six decimals with a full stop ("%f" in the classic locale, whatever the user's locale), as every
// time in a model log line.
std::string FormatSeconds(double value);

}  // namespace qrtn
