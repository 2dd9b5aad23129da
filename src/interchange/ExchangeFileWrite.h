#pragma once
// The whole of one exchange file written under a locked temporary name beside its target and
// named only once every byte reached the disk, so a full disk, a killed program or an unwritable
// folder never leaves a half file where the user's previous one was.
#include <string>
#include <string_view>

#include "platform/FileWrite.h"

namespace qrtn {

// False with the failed step and its errno in failure; the target is then as it was.
bool WriteExchangeFile(const std::string& target, std::string_view bytes, platform::ReplaceFailure& failure);

// The system's message for an errno.
std::string SystemErrorText(int error);

}  // namespace qrtn
