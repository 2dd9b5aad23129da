// The folder scan's header reads run ahead on helper threads while the scan collects them in
// its own order: every header must come out as a read on the scanning thread gives it, batch
// after batch, however the threads race for them.
#include "library/HeaderReadAhead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/files/AudioFileInfo.h"
#include "support/FileTrees.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

class HeaderReadAheadStress : public test::TempHomeTest {};

TEST_F(HeaderReadAheadStress, CollectedHeadersAreWhatAReadOnTheScanningThreadGives) {
    // Readable files of several lengths, files whose header cannot be read and a missing one.
    std::vector<std::string> paths;
    for (int i = 0; i < 60; ++i) {
        const std::string path = home.Root() + "/f" + std::to_string(i) + ".wav";
        if (i % 7 == 3) {
            ASSERT_TRUE(test::MakeSparseFile(path, 1 << 20, "not a wav header"));
        } else if (i % 11 != 5) {
            ASSERT_TRUE(test::MakeSparseWav(path, 90.0 + i));
        }
        paths.push_back(path);
    }
    for (const unsigned helpers : {0u, 1u, 3u}) {
        SCOPED_TRACE(helpers);
        HeaderReadAhead readAhead(helpers);
        for (int round = 0; round < 20; ++round) {
            // Batches of every size, the empty one included, on the same threads.
            const size_t count = static_cast<size_t>(round * 7) % (paths.size() + 1);
            std::vector<ListedHeader> headers(count);
            std::vector<ListedHeader*> batch;
            for (size_t i = 0; i < count; ++i) {
                headers[i].path = paths[(i + static_cast<size_t>(round)) % paths.size()];
                batch.push_back(&headers[i]);
            }
            readAhead.Start(batch);
            for (size_t i = 0; i < count; ++i) {
                readAhead.Collect(i);
                float duration = 0.0f;
                int32_t rate = 0;
                int32_t channels = 0;
                const bool read = GetListingAudioDuration(headers[i].path, duration, rate, channels);
                ASSERT_EQ(headers[i].read, read) << headers[i].path;
                if (read) {
                    EXPECT_EQ(headers[i].duration, duration);
                    EXPECT_EQ(headers[i].sampleRate, rate);
                }
            }
        }
    }
}

// A scan that ends early (a stop, an error) leaves headers uncollected: the threads finish
// what they hold and end with the object.
TEST_F(HeaderReadAheadStress, EndsWithHeadersLeftUncollected) {
    std::vector<ListedHeader> headers(40);
    std::vector<ListedHeader*> batch;
    for (size_t i = 0; i < headers.size(); ++i) {
        headers[i].path = home.Root() + "/w" + std::to_string(i) + ".wav";
        ASSERT_TRUE(test::MakeSparseWav(headers[i].path));
        batch.push_back(&headers[i]);
    }
    {
        HeaderReadAhead readAhead(3);
        readAhead.Start(batch);
        readAhead.Collect(0);
        EXPECT_TRUE(headers[0].read);
    }
    EXPECT_TRUE(headers[0].read);
}

}  // namespace
}  // namespace qrtn
