#include "app/ProjectSession.h"

namespace qrtn {

void ProjectSession::RenderOpenModal() {}
void ProjectSession::CancelOpen() {}
void ProjectSession::ShowProjectGeometryReport() {}

}  // namespace qrtn
