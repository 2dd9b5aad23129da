/*
 * Downloads from a loopback HTTPS server into a real file and checks what the transfer reports
 * against what the file holds. Each test sets up routes and calls Download, which builds the
 * request and the sink, runs the transfer and returns both sides as one Outcome. Redirects, body
 * framing, the byte cap, the caller's verdict on an answer and the cancel flag are covered this
 * way. Request counts on the server add up over a test, so the order of its downloads matters.
 */
#include "net/HttpTransfer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "core/SystemInfo.h"
#include "net/LoopbackFixture.h"
#include "platform/UniqueFd.h"

namespace qrtn::net {
namespace {

using test::Route;
using test::TextRoute;

// The download's way of asking: the update user agent, https redirects followed, a file sink.
class HttpTransferTest : public LoopbackTest {
protected:
    // Holds copies of what the sink and the file had at the end, so it can be examined after both
    // are gone or the next download has reused the path.
    struct Outcome {
        TransferResult result;
        std::string file;
        std::vector<std::pair<std::int64_t, std::int64_t>> progress;
        bool overCap = false;
    };

    // Runs one blocking transfer and gathers its traces. By default it allows 1 MiB and five
    // redirects, has no cancel flag, and leaves accept empty so that no verdict is asked for.
    Outcome Download(const std::string& url, std::uint64_t maxBytes = 1 << 20, int maxRedirects = 5,
                     const std::atomic<bool>* cancel = nullptr,
                     std::function<bool(int, std::int64_t)> accept = {}) {
        const std::string path = home.Root() + "/download.bin";
        // Every download in a test uses the same path; O_TRUNC empties it, so bytes of an earlier
        // download cannot pass for those of this one.
        platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        EXPECT_TRUE(fd.valid());
        Outcome out;
        FileSink sink(fd.get(), maxBytes);
        sink.accept = std::move(accept);
        // The callback writes into the local Outcome by reference, which works because the
        // transfer ends before this function returns.
        sink.progress = [&](std::int64_t received, std::int64_t total) { out.progress.emplace_back(received, total); };
        TransferRequest request;
        request.url = url;
        request.userAgent = UpdateUserAgent();
        request.maxRedirects = maxRedirects;
        request.timeouts = QuickTimeouts(2000);
        request.cancelFlag = cancel;
        out.result = RunTransfer(request, sink);
        out.overCap = sink.OverCap();
        out.file = test::ReadFileBytes(path);
        return out;
    }
};

TEST_F(HttpTransferTest, RedirectsOnlyToHttpsAndOnlySoMany) {
    test::LoopbackHttpsServer server(pki);
    server.SetRoute("/package", TextRoute(200, "package bytes"));
    // The chain runs from /first to /hop to /package and changes both the status, 301 then 302,
    // and the host, numeric then localhost.
    server.SetRoute("/hop", test::RedirectRoute(server.LocalhostUrl("/package"), 302));
    server.SetRoute("/first", test::RedirectRoute(server.Url("/hop"), 301));
    server.SetRoute("/down", test::RedirectRoute("http://127.0.0.1:" + std::to_string(server.Port()) + "/package"));
    server.SetRoute("/loop", test::RedirectRoute(server.Url("/loop")));

    const Outcome good = Download(server.Url("/first"));
    EXPECT_TRUE(good.result.responded);
    EXPECT_TRUE(good.result.complete);
    EXPECT_EQ(good.result.status, 200);
    EXPECT_EQ(good.file, "package bytes");
    // One request for each step of the chain. The user agent is then checked on all three, so a
    // redirect may not lose it.
    ASSERT_EQ(server.RequestCount(), 3);
    for (const std::string& r : server.Requests())
        EXPECT_NE(r.find(std::string("\r\nUser-Agent: Quarrytone/") + kAppVersion + "\r\n"), std::string::npos) << r;

    const Outcome down = Download(server.Url("/down"));
    EXPECT_TRUE(down.result.transportFailed) << "https to http is refused";
    EXPECT_EQ(down.file, "");
    EXPECT_EQ(server.RequestCount(), 4) << "the http address was never asked";

    const Outcome loop = Download(server.Url("/loop"));
    EXPECT_TRUE(loop.result.transportFailed) << "a redirect loop ends";
    EXPECT_EQ(server.RequestCount(), 4 + 6) << "the first request and five redirects";

    // With no redirects allowed, the 301 is itself the answer and its own body lands in the file.
    const Outcome notFollowed = Download(server.Url("/first"), 1 << 20, 0);
    EXPECT_EQ(notFollowed.result.status, 301);
    EXPECT_EQ(notFollowed.file, "moved");
}

TEST_F(HttpTransferTest, TheSinkSeesLengthsProgressAndCaps) {
    test::LoopbackHttpsServer server(pki);
    Route sized;
    // Pieces of 4 and 6 bytes, kept apart by the delay, give two progress calls. The received
    // count is a running total: 4 of 10, then 10 of 10.
    sized.pieces = {"aaaa", "bbbbbb"};
    sized.pieceDelayMs = 50;
    server.SetRoute("/sized", sized);
    Route unsized = sized;
    unsized.length = Route::Length::kNone;
    server.SetRoute("/unsized", unsized);
    // All 10 bytes are sent but 50 were promised, so only the missing 40 tell this body from a
    // whole one.
    Route cut = sized;
    cut.declaredLength = 50;
    cut.closeMidBody = true;
    server.SetRoute("/cut", cut);
    // A chunked body announces no total, so its end is known only by the closing chunk; losing the
    // connection earlier must count as cut short.
    Route cutChunked = sized;
    cutChunked.length = Route::Length::kChunked;
    cutChunked.closeMidBody = true;
    server.SetRoute("/cut-chunked", cutChunked);
    Route big;
    big.generatedBytes = 100000;
    big.generatedPiece = 4096;
    server.SetRoute("/big", big);
    server.SetRoute("/missing", TextRoute(404, "<html>not here</html>"));

    const Outcome s = Download(server.Url("/sized"));
    EXPECT_TRUE(s.result.complete);
    EXPECT_EQ(s.result.contentLength, 10);
    EXPECT_EQ(s.file, "aaaabbbbbb");
    EXPECT_EQ(s.progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{4, 10}, {10, 10}}));

    // An unknown length shows up in two ways: -1 in the result, but 0 as the total given to
    // progress.
    const Outcome u = Download(server.Url("/unsized"));
    EXPECT_TRUE(u.result.complete) << "without a length the end of the connection ends the body";
    EXPECT_EQ(u.result.contentLength, -1);
    EXPECT_EQ(u.file, "aaaabbbbbb");
    EXPECT_EQ(u.progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{4, 0}, {10, 0}})) << "total 0 throughout";

    for (const char* path : {"/cut", "/cut-chunked"}) {
        const Outcome c = Download(server.Url(path));
        EXPECT_TRUE(c.result.responded) << path;
        EXPECT_FALSE(c.result.complete) << path << ": a body cut short is not complete";
        EXPECT_EQ(c.file, "aaaabbbbbb") << path;
    }

    // If pieces came as the server writes them, twelve would fit (49152 bytes) and the thirteenth
    // would reach 53248 and stop the transfer. Pieces may arrive in other sizes, so only the upper
    // bound and the content are checked.
    const Outcome capped = Download(server.Url("/big"), 50000);
    EXPECT_TRUE(capped.result.stopped);
    EXPECT_FALSE(capped.result.complete);
    EXPECT_TRUE(capped.overCap);
    EXPECT_LE(capped.file.size(), 50000u) << "a piece over the cap is not written";
    EXPECT_EQ(capped.file, test::GeneratedBody(capped.file.size()));
    const Outcome exact = Download(server.Url("/big"), 100000);
    EXPECT_TRUE(exact.result.complete) << "a body of exactly the cap passes";
    EXPECT_EQ(exact.file, test::GeneratedBody(100000));

    // The caller judges the answer before its first byte.
    std::vector<std::pair<int, std::int64_t>> judged;
    // Returning false stops the transfer, which is reported as stopped with the status kept. The
    // single entry expected in judged shows that the question is asked once, with the body's 21
    // bytes as the length.
    const Outcome refused = Download(server.Url("/missing"), 1 << 20, 5, nullptr, [&](int status, std::int64_t length) {
        judged.emplace_back(status, length);
        return status >= 200 && status < 300;
    });
    EXPECT_TRUE(refused.result.stopped);
    EXPECT_EQ(refused.result.status, 404);
    EXPECT_EQ(refused.file, "") << "nothing of a refused answer is written";
    EXPECT_EQ(judged, (std::vector<std::pair<int, std::int64_t>>{{404, 21}}));
}

TEST_F(HttpTransferTest, TheCancelFlagEndsADownloadBetweenPieces) {
    test::LoopbackHttpsServer server(pki);
    Route slow;
    slow.pieces = {"first", "never"};
    slow.pieceDelayMs = 60000;
    server.SetRoute("/slow", slow);
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        if (server.WaitForRequests(1)) {
            // The flag goes up about 100 ms after the request is seen, well inside Download's idle
            // limit of 2000 ms, so the transfer ends as cancelled and not as timed out.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            cancel = true;
        }
    });
    const Outcome o = Download(server.Url("/slow"), 1 << 20, 5, &cancel);
    canceller.join();
    EXPECT_TRUE(o.result.cancelled);
    EXPECT_FALSE(o.result.transportFailed);
    EXPECT_FALSE(o.result.responded);

    // The flag is still true from the first download and nothing resets it.
    const Outcome again = Download(server.Url("/slow"), 1 << 20, 5, &cancel);
    EXPECT_TRUE(again.result.cancelled);
    EXPECT_EQ(server.Accepted(), 1) << "a flag already set connects nowhere";
}

}  // namespace
}  // namespace qrtn::net
