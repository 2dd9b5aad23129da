#pragma once
#include <string>

namespace qrtn {

// The application folder "Quarrytone" under the local application data folder, created;
// the relative "Quarrytone" when no data folder can be found.
std::string GetAppDataFolderUtf8();

}  // namespace qrtn
