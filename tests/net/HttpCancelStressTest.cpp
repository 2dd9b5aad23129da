#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "net/HttpClient.h"
#include "net/LoopbackFixture.h"

namespace qrtn::net {
namespace {

using HttpCancelStress = LoopbackTest;

// Cancels land at every stage of a request (before it starts, while it connects, while it
// waits for a server that never answers, as it unregisters): each request ends cancelled, and
// the token's hand-over of the in-flight handle never races.
TEST_F(HttpCancelStress, CancelsAtAnyMomentEndEveryRequestCancelled) {
    test::LoopbackHttpsServer server(pki);
    test::Route hang;
    hang.hangBeforeHeaders = true;
    server.SetRoute("/hang", hang);
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delayUs(0, 40000);
    for (int round = 0; round < 16; ++round) {
        HttpCancelToken token;
        const int delay = delayUs(random);
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            token.Cancel();
            token.Cancel();  // more than once is allowed
        });
        const HttpResponse r =
            HttpRequest(server.Url("/hang"), "GET", "", 1024, HttpTimeouts{60000, 60000, 600000, 600000}, &token);
        canceller.join();
        EXPECT_TRUE(r.cancelled) << "round " << round << ", cancel after " << delay << " us";
        EXPECT_FALSE(r.transportFailed || r.responded) << "round " << round;
    }
}

}  // namespace
}  // namespace qrtn::net
