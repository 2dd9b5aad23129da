#pragma once
// The identity of a track's audio file as it was when the track entered the mix, so that the
// same audio can be found again after the file was moved or renamed.
#include <cstdint>
#include <string>

namespace qrtn {

struct SourceIdentity {
    std::string originalFilePath;
    std::string fileName;
    std::uint64_t fileSize = 0;
    std::uint64_t modifiedTimeUtc = 0;
    // Stored as 16 lower-case hexadecimal digits; 0 means no fingerprint is known.
    std::uint64_t audioFingerprint = 0;
    double duration = 0.0;
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;

    friend bool operator==(const SourceIdentity&, const SourceIdentity&) = default;
};

}  // namespace qrtn
