#include "ui/common/GpuBeatGridWave.h"

#include <imgui.h>

namespace qrtn {

GpuBeatGridWave::GpuBeatGridWave() : GpuBeatGridWave(DefaultSources()) {}
GpuBeatGridWave::GpuBeatGridWave(BeatGridWaveShaderSources sources) : sources_(std::move(sources)) {}
GpuBeatGridWave::~GpuBeatGridWave() = default;
BeatGridWaveShaderSources GpuBeatGridWave::DefaultSources() { return {}; }
bool GpuBeatGridWave::EnsureInit() { return false; }
void GpuBeatGridWave::Upload(const std::string&, const float*, std::int32_t, std::int32_t, const float*, std::int32_t,
                             std::int32_t) {}
bool GpuBeatGridWave::HasEnvelopeMesh(const std::string&) const { return false; }
bool GpuBeatGridWave::HasSampleMesh(const std::string&) const { return false; }
const BeatGridWaveBuffers* GpuBeatGridWave::Track(const std::string&) const { return nullptr; }
bool GpuBeatGridWave::Draw(ImDrawList*, const std::string&, bool, const BeatGridWaveDrawParams&) { return false; }
std::optional<BeatGridSampleSpan> GpuBeatGridWave::SampleSpan(const BeatGridWaveDrawParams&, std::int32_t) {
    return std::nullopt;
}
void GpuBeatGridWave::ReleaseAll() {}
void GpuBeatGridWave::EndFrame() {}
void GpuBeatGridWave::Shutdown() {}

}  // namespace qrtn
