/*
 * Makes files that look large but take little disk space where the file system supports holes:
 * only a short head is written, and the rest reads as zeros. MakeSparseTree fills numbered folders
 * with them, through MakeSparseWav for the .wav extension, where its size argument is not used,
 * and through MakeSparseFile for others.
 */
#include "support/FileTrees.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace qrtn::test {
namespace {

void PutLe32(std::string& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

constexpr int kRate = 44100;
constexpr int kChannels = 2;

}  // namespace

bool MakeSparseFile(const std::string& path, int64_t size, const std::string& head) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = head.empty() || ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
    // Runs even after a failed write, as close does, so the descriptor is released either way. A
    // size below the head's length cuts the head.
    ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0 && ok;
    return ::close(fd) == 0 && ok;
}

std::string SparseWavHeader(double seconds) {
    const auto dataBytes = static_cast<uint32_t>(static_cast<uint64_t>(seconds * kRate) * kChannels * 2);
    std::string header = "RIFF____WAVEfmt ____" + std::string(16, '\0') + "data____";
    // The RIFF size leaves out its own first 8 bytes: one second is 44100 * 2 * 2 = 176400 data
    // bytes, so 176436 goes here and the file has 176444.
    PutLe32(header, 4, 36 + dataBytes);
    PutLe32(header, 16, 16);
    // Two 16-bit fields in one write: format 1 (PCM) in the low half, the channel count in the
    // high half.
    PutLe32(header, 20, 1u | (kChannels << 16));
    PutLe32(header, 24, kRate);
    PutLe32(header, 28, kRate * kChannels * 2);
    PutLe32(header, 32, (kChannels * 2) | (16u << 16));
    PutLe32(header, 40, dataBytes);
    return header;
}

bool MakeSparseWav(const std::string& path, double seconds) {
    const std::string header = SparseWavHeader(seconds);
    return MakeSparseFile(path, static_cast<int64_t>(header.size()) + (static_cast<int64_t>(seconds * kRate) * kChannels * 2),
                          header);
}

int MakeSparseTree(const std::string& root, int folders, int filesPerFolder, const std::string& extension,
                   int64_t size) {
    int made = 0;
    char name[64];
    for (int f = 0; f < folders; ++f) {
        std::snprintf(name, sizeof name, "/d%03d", f);
        const std::string dir = root + name;
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        for (int i = 0; i < filesPerFolder; ++i) {
            // Numbers run on across folders, so no name repeats in the tree: with 100 files per
            // folder, f = 2 and i = 5 give 00205.
            std::snprintf(name, sizeof name, "/Artist %05d - Title", f * filesPerFolder + i);
            const std::string path = dir + name + extension;
            if (extension == ".wav" ? MakeSparseWav(path) : MakeSparseFile(path, size)) ++made;
        }
    }
    return made;
}

}  // namespace qrtn::test
