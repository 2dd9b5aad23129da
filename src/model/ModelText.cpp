/*
 * Log times take their format from FormatFixed; nothing is added here.
 */
#include "model/ModelText.h"

#include "core/Text.h"

namespace qrtn {

std::string FormatSeconds(double value) { return FormatFixed(value); }

}  // namespace qrtn
