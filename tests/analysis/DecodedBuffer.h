#pragma once
// A test's audio file decoded whole into the buffer an analysis job would hold, so that the
// buffer and file forms of a detector can be compared on the same samples.
#include <gtest/gtest.h>

#include <string>

#include "analysis/AnalysisAudioBuffer.h"
#include "audio/files/AudioFileReader.h"

namespace qrtn::test {

inline AnalysisAudioBuffer DecodeToBuffer(const std::string& path) {
    DecodedAudio decoded;
    EXPECT_TRUE(AudioFileReader::LoadFile(path, decoded)) << path;
    return AnalysisAudioBuffer::FromDecoded(std::move(decoded));
}

}  // namespace qrtn::test
