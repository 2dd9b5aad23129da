#include "app/AutosaveWriter.h"

namespace qrtn {

AutosaveWriter::AutosaveWriter() = default;
AutosaveWriter::~AutosaveWriter() = default;

}  // namespace qrtn
