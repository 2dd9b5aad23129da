// Replays every file of a fuzz corpus folder through the fuzz target once, so that inputs
// that once crashed stay fixed in the ordinary (sanitizer) test build.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    int count = 0;
    // Always one empty input, so a target without corpus files is still exercised.
    LLVMFuzzerTestOneInput(nullptr, 0);
    if (fs::is_directory(argv[1], ec)) {
        for (const auto& entry : fs::recursive_directory_iterator(argv[1], ec)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++count;
        }
    }
    std::printf("replayed %d corpus files\n", count);
    return 0;
}
