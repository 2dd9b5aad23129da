#include "ui/common/GlDrawState.h"

namespace qrtn {

std::uint32_t BuildGlProgram(std::string_view, const char*, const char*) { return 0; }

GlScissorBox ScissorFromClip(float, float, float, float, float, float, float, float, float) { return {}; }

void GlStateSnapshot::Save(bool) {}

void GlStateSnapshot::Restore() const {}

void ApplyWaveformBlendAndScissor(const GlScissorBox&) {}

}  // namespace qrtn
