#include "maintenance/Mp3ToWavConverter.h"

#include "maintenance/ConversionJournal.h"

namespace qrtn::Mp3ToWavConverter {

Result Convert(const std::string& sourcePath, std::atomic<bool>& /*cancel*/, const ProgressCallback& /*progress*/,
               const Options& /*options*/) {
    Result result;
    result.sourcePath = sourcePath;
    result.status = Status::DecodeFailed;
    result.error = "libmpg123 decode produced no frames";
    return result;
}

bool FitsWavLimit(std::uint64_t frames, std::int32_t channels) {
    if (channels <= 0) return false;
    const std::uint64_t block = static_cast<std::uint64_t>(channels) * 2;
    return frames <= (0xFFFFFFFFull - 36) / block;
}

std::string ReplaceExtension(const std::string& path, const std::string& extension) {
    return path + "." + extension;
}

std::string NumberedOutputPath(const std::string& path, int n) {
    return n == 0 ? path : path + " (" + std::to_string(n) + ")";
}

}  // namespace qrtn::Mp3ToWavConverter
