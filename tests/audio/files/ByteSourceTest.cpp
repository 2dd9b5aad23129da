// The file source keeps its own position and reads ahead for small reads: whatever mix of
// reads and seeks a decoder makes, it must hand out exactly what the bytes in memory give.
#include "audio/files/ByteSource.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/TempHome.h"

namespace qrtn {
namespace {

class ByteSourceTest : public test::TempHomeTest {
protected:
    std::string Write(size_t size) {
        bytes.resize(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919 + i / 251) & 0xFF);
        const std::string path = home.Root() + "/bytes.bin";
        test::WriteFileBytes(path, bytes);
        return path;
    }
    std::string bytes;
};

TEST_F(ByteSourceTest, ReadsAndSeeksGiveWhatTheBytesInMemoryGive) {
    auto file = FileByteSource::Open(Write(100000));
    ASSERT_TRUE(file);
    MemoryByteSource memory({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    std::mt19937 random(42);
    // Reads from a few bytes (header fields) through the read-ahead's size to large blocks,
    // seeks from every base, some past the end and some before the start.
    const size_t sizes[] = {0, 1, 4, 12, 40, 1000, 8191, 8192, 8193, 20000, 70000};
    std::vector<uint8_t> got(70000), want(70000);
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(step);
        if (random() % 3 == 0) {
            const int whence = static_cast<int>(random() % 3);
            const int64_t offset = static_cast<int64_t>(random() % 120000) - (whence == 0 ? 10000 : 60000);
            ASSERT_EQ(file->Seek(offset, whence), memory.Seek(offset, whence));
        } else {
            const size_t n = sizes[random() % std::size(sizes)];
            const int64_t read = file->Read(got.data(), n);
            ASSERT_EQ(read, memory.Read(want.data(), n));
            ASSERT_TRUE(std::equal(got.begin(), got.begin() + read, want.begin()));
        }
        ASSERT_EQ(file->Tell(), memory.Tell());
    }
}

TEST_F(ByteSourceTest, SizeAndStatusAreTheFileAsOpened) {
    const std::string path = Write(5000);
    auto file = FileByteSource::Open(path);
    ASSERT_TRUE(file);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(file->Size(), 5000);
    EXPECT_EQ(file->Status().st_ino, st.st_ino);
    EXPECT_EQ(file->Status().st_size, 5000);

    // Bytes written later are still read; the size stays the one the file was opened with.
    test::WriteFileBytes(path, bytes + "tail");
    EXPECT_EQ(file->Size(), 5000);
    EXPECT_EQ(file->Seek(-4, 2), 4996);
    char tail[8] = {};
    EXPECT_EQ(file->Read(tail, sizeof tail), 8);
    EXPECT_EQ(std::string(tail + 4, 4), "tail");
    EXPECT_EQ(file->Read(tail, sizeof tail), 0);

    EXPECT_FALSE(FileByteSource::Open(home.Root()));
    EXPECT_FALSE(FileByteSource::Open(home.Root() + "/missing"));
}

}  // namespace
}  // namespace qrtn
