#include "ui/common/GpuWaveform.h"

#include <imgui.h>

namespace qrtn {

GpuWaveform::GpuWaveform() : GpuWaveform(DefaultSources()) {}
GpuWaveform::GpuWaveform(WaveformShaderSources sources) : sources_(std::move(sources)) {}
GpuWaveform::~GpuWaveform() = default;
WaveformShaderSources GpuWaveform::DefaultSources() { return {}; }
bool GpuWaveform::EnsureInit() { return false; }
void GpuWaveform::Upload(const std::string&, const WaveformPeak*, std::int32_t, std::int32_t) {}
bool GpuWaveform::HasTrack(const std::string&) const { return false; }
const WaveformTrackBuffers* GpuWaveform::Track(const std::string&) const { return nullptr; }
bool GpuWaveform::Draw(ImDrawList*, const std::string&, const WaveformDrawParams&) { return false; }
std::int32_t GpuWaveform::ChooseLod(float, std::int32_t, std::int32_t) { return 0; }
void GpuWaveform::Release(const std::string&) {}
void GpuWaveform::ReleaseAll() {}
void GpuWaveform::EndFrame() {}
void GpuWaveform::Shutdown() {}

}  // namespace qrtn
