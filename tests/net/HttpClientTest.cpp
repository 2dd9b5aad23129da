/*
 * Drives the HTTPS client against a loopback server and compares two views of each call: the
 * HttpResponse the caller gets, and the requests and connections the server counted. Routes
 * describe how the server answers, misbehaves or stalls, and they are set before the request that
 * uses them. A response is expected to end as responded, transportFailed or cancelled, and the
 * tests check that these outcomes do not mix. Cancelling needs a second thread, because the
 * request call blocks until it is over.
 */
#include "net/HttpClient.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/SystemInfo.h"
#include "net/LoopbackFixture.h"

namespace qrtn::net {
namespace {

using test::Route;
using test::TextRoute;

using HttpClientTest = LoopbackTest;

// Gives the request line and headers including the blank line; the 4 is the length of that
// terminator. If it were absent, npos + 4 would wrap to 3 and only three bytes would come back, so
// the request line check would fail.
std::string Head(const std::string& request) { return request.substr(0, request.find("\r\n\r\n") + 4); }

TEST_F(HttpClientTest, RequestsCarryTheUserAgentAndAJsonTypeOnlyWithABody) {
    test::LoopbackHttpsServer server(pki);
    server.SetRoute("/launch", TextRoute(200, "fine"));
    const std::string ua = std::string("User-Agent: Gravelcrushers/") + kAppVersion + "\r\n";

    const HttpResponse get = HttpRequest(server.Url("/launch"), "GET", "", 1024, QuickTimeouts(), nullptr);
    EXPECT_TRUE(get.responded);
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.body, "fine");
    const HttpResponse post = HttpPostJson(server.Url("/launch"), "{\"a\":1}", 1024, QuickTimeouts(), nullptr);
    EXPECT_EQ(post.status, 200);
    const HttpResponse empty = HttpPostJson(server.Url("/launch"), "", 1024, QuickTimeouts(), nullptr);
    EXPECT_EQ(empty.status, 200);

    // Requests are read by index in the order they were sent: the GET, the POST with data, then
    // the POST with an empty body. The size check asserts, so a missing request ends the test
    // before the indexing.
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    // rfind with position 0 can match only at the very start, which makes it a prefix test.
    EXPECT_EQ(Head(requests[0]).rfind("GET /launch HTTP/1.1\r\n", 0), 0u) << requests[0];
    for (const std::string& r : requests) {
        EXPECT_NE(r.find(ua), std::string::npos) << r;
        EXPECT_EQ(r.find("Expect:"), std::string::npos) << r;
    }
    EXPECT_EQ(requests[0].find("Content-Type"), std::string::npos) << requests[0];
    EXPECT_NE(requests[1].find("\r\nContent-Type: application/json\r\n"), std::string::npos) << requests[1];
    EXPECT_TRUE(requests[1].ends_with("\r\n\r\n{\"a\":1}")) << requests[1];
    EXPECT_EQ(requests[2].find("Content-Type"), std::string::npos) << requests[2];
    EXPECT_TRUE(requests[2].ends_with("\r\n\r\n")) << "no data with an empty body: " << requests[2];
}

TEST_F(HttpClientTest, OutcomesOfTheTransport) {
    test::LoopbackHttpsServer server(pki);
    server.SetRoute("/301", test::RedirectRoute(server.Url("/elsewhere"), 301));
    server.SetRoute("/302", test::RedirectRoute(server.Url("/elsewhere"), 302));
    server.SetRoute("/500", TextRoute(500, "broken"));
    // Promises 10000 bytes, sends 3000 and closes, so the client sees the connection end 7000
    // bytes early.
    Route shortBody = TextRoute(200, std::string(3000, 'x'));
    shortBody.declaredLength = 10000;
    shortBody.closeMidBody = true;
    server.SetRoute("/short", shortBody);
    Route stallHeaders;
    stallHeaders.hangBeforeHeaders = true;
    server.SetRoute("/stall-headers", stallHeaders);
    // Three of 100 promised bytes arrive and then nothing more; the 400 ms idle limit of
    // QuickTimeouts has to end this one.
    Route stallBody = TextRoute(200, "abc");
    stallBody.declaredLength = 100;
    stallBody.hangAfterPieces = true;
    server.SetRoute("/stall-body", stallBody);
    Route chunked;
    chunked.pieces = {"first ", "second ", "third"};
    chunked.length = Route::Length::kChunked;
    server.SetRoute("/chunked", chunked);
    Route unsized = chunked;
    unsized.length = Route::Length::kNone;
    server.SetRoute("/unsized", unsized);

    // Rows with responded false also expect status 0 and an empty body. A cut or stalled body
    // still counts as responded, because its status line had arrived, while a stall before the
    // headers leaves nothing to report.
    const struct {
        const char* what;
        std::string url;
        bool responded;
        int status;
        std::string body;
    } cases[] = {
        {"a 301 is the answer", server.Url("/301"), true, 301, "moved"},
        {"a 302 is the answer", server.Url("/302"), true, 302, "moved"},
        {"a 500 is an answer too", server.Url("/500"), true, 500, "broken"},
        {"an unknown path", server.Url("/nothing"), true, 404, "not found"},
        {"the name localhost", server.LocalhostUrl("/500"), true, 500, "broken"},
        {"a body cut short keeps what came", server.Url("/short"), true, 200, std::string(3000, 'x')},
        {"a stall in the body keeps what came", server.Url("/stall-body"), true, 200, "abc"},
        {"a chunked body", server.Url("/chunked"), true, 200, "first second third"},
        {"a body without a length", server.Url("/unsized"), true, 200, "first second third"},
        {"a stall before the headers", server.Url("/stall-headers"), false, 0, ""},
        {"plain http", "http://127.0.0.1:" + std::to_string(server.Port()) + "/500", false, 0, ""},
        {"a host of 256 bytes", "https://" + std::string(256, 'h') + "/", false, 0, ""},
        {"a path of 2048 bytes", server.Url("/" + std::string(2047, 'p')), false, 0, ""},
        {"not a URL", "https://", false, 0, ""},
        {"a blank in the URL", server.Url("/a b"), false, 0, ""},
    };
    // Ten of the fifteen rows reach the server as one request each: the nine that respond and the
    // stall before the headers. The last five must add nothing, which is what the count after the
    // loop relies on, so a new row may change that number.
    for (const auto& c : cases) {
        const HttpResponse r = HttpRequest(c.url, "GET", "", 1 << 20, QuickTimeouts(), nullptr);
        EXPECT_EQ(r.responded, c.responded) << c.what;
        EXPECT_EQ(r.transportFailed, !c.responded) << c.what;
        EXPECT_FALSE(r.cancelled) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.body, c.body) << c.what;
    }
    // Nothing was followed and nothing was sent for the refused URLs.
    EXPECT_EQ(server.RequestCount(), 10);
    // The slash plus 2046 letters makes 2047 bytes, one fewer than the refused row in the table;
    // the 404 proves that the request got through to the server.
    const HttpResponse longest = HttpRequest(server.Url("/" + std::string(2046, 'p')), "GET", "", 1024, QuickTimeouts(), nullptr);
    EXPECT_EQ(longest.status, 404) << "a path of 2047 bytes is still taken";
}

TEST_F(HttpClientTest, CertificateProblemsFailTheRequest) {
    for (const auto cert : {test::ServerCert::kSelfSigned, test::ServerCert::kWrongHost, test::ServerCert::kExpired}) {
        test::LoopbackHttpsServer server(pki, cert);
        server.SetRoute("/x", TextRoute(200, "secret"));
        // Each certificate is tried under both the numeric address and the name localhost, so
        // neither form of host may skip the check.
        for (const std::string& url : {server.Url("/x"), server.LocalhostUrl("/x")}) {
            const HttpResponse r = HttpRequest(url, "GET", "", 1024, QuickTimeouts(), nullptr);
            EXPECT_TRUE(r.transportFailed) << url << " with certificate " << static_cast<int>(cert);
            EXPECT_EQ(r.body, "");
        }
        // Requests are counted here, not connections: the client has to connect to see the
        // certificate, but must give up before it sends anything.
        EXPECT_EQ(server.RequestCount(), 0);
    }
    // Without the test CA even the good certificate is refused: only the hook trusts it.
    test::LoopbackHttpsServer server(pki);
    server.SetRoute("/x", TextRoute(200, "fine"));
    // The CA setting is shared by later requests, so the order matters: clear it, see the refusal,
    // put it back, see the same URL succeed. The second half shows that trust alone caused the
    // failure.
    SetExtraCaFileForTests({});
    EXPECT_TRUE(HttpGet(server.Url("/x"), 1024).transportFailed);
    SetExtraCaFileForTests(pki.caFile);
    EXPECT_EQ(HttpGet(server.Url("/x"), 1024).body, "fine");
}

TEST_F(HttpClientTest, TheCapStopsReadingAfterOnePiece) {
    test::LoopbackHttpsServer server(pki);
    Route small;
    // The 5000 bytes are split into 4096 and 904, and the delay keeps them from arriving as one.
    // The first piece already passes the cap of 1024 and is kept whole; the second must not be
    // read.
    small.pieces = {test::GeneratedBody(5000).substr(0, 4096), test::GeneratedBody(5000).substr(4096)};
    small.pieceDelayMs = 100;
    server.SetRoute("/small", small);
    Route huge;
    // One GiB, far more than the client should ever take in; the call is expected to return after
    // a few KiB.
    huge.generatedBytes = std::int64_t{1} << 30;
    huge.generatedPiece = 4096;
    server.SetRoute("/huge", huge);

    const HttpResponse r = HttpRequest(server.Url("/small"), "GET", "", 1024, QuickTimeouts(), nullptr);
    EXPECT_TRUE(r.responded);
    EXPECT_EQ(r.body, test::GeneratedBody(4096)) << "the first piece only";

    const HttpResponse big = HttpRequest(server.Url("/huge"), "GET", "", 1024, QuickTimeouts(), nullptr);
    EXPECT_TRUE(big.responded);
    EXPECT_EQ(big.status, 200);
    // The size is checked as a range because the pieces the client receives need not match the
    // 4096 bytes the server writes. With a cap of 1024 it may be 1025 to 17408 bytes.
    EXPECT_GT(big.body.size(), 1024u);
    EXPECT_LE(big.body.size(), 1024u + 16384u) << "at most one piece over the cap";
    EXPECT_EQ(big.body, test::GeneratedBody(big.body.size()));
}

TEST_F(HttpClientTest, CancelWakesAHangingRequest) {
    test::LoopbackHttpsServer server(pki);
    Route hang;
    hang.hangBeforeHeaders = true;
    server.SetRoute("/hang", hang);
    HttpCancelToken token;
    std::thread canceller([&] {
        // Waiting for the request first makes the cancel land while the client waits for headers,
        // not while it is still connecting.
        if (server.WaitForRequests(1)) token.Cancel();
    });
    // Time-outs far beyond the test's patience: only the cancel can end it.
    const HttpResponse r = HttpRequest(server.Url("/hang"), "GET", "", 1024, HttpTimeouts{60000, 60000, 600000, 600000}, &token);
    // Read before the join, straight after the call returns, so that the count shows the state at
    // that moment. A connection still open on the server's side means the server did not end the
    // request by closing it.
    const int heldByServer = server.OpenConnections();
    canceller.join();
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.transportFailed);
    EXPECT_FALSE(r.responded);
    EXPECT_EQ(heldByServer, 1) << "the server still held the connection when the call returned";

    // A cancelled token stays cancelled: nothing more is sent with it.
    token.Cancel();
    // Connections are counted, so the figure staying at 1 shows that this second call did not even
    // connect.
    const HttpResponse again = HttpRequest(server.Url("/hang"), "GET", "", 1024, QuickTimeouts(), &token);
    EXPECT_TRUE(again.cancelled);
    EXPECT_EQ(server.Accepted(), 1);
}

TEST_F(HttpClientTest, CancelWhileTheBodyArrivesDropsTheAnswer) {
    test::LoopbackHttpsServer server(pki);
    Route slow;
    slow.pieces = {"one", "two", "three"};
    // The gap of 60 seconds is shorter than the idle limit of 600 seconds passed below, so no
    // time-out can be mistaken for the cancel.
    slow.pieceDelayMs = 60000;
    server.SetRoute("/slow", slow);
    HttpCancelToken token;
    std::thread canceller([&] {
        if (server.WaitForRequests(1)) {
            // The pause gives the answer time to begin after the request was counted. Whatever had
            // arrived by then is dropped: unlike a stalled body, a cancelled one leaves status 0
            // and no text.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            token.Cancel();
        }
    });
    const HttpResponse r = HttpRequest(server.Url("/slow"), "GET", "", 1024, HttpTimeouts{60000, 60000, 600000, 600000}, &token);
    canceller.join();
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.responded);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.body, "");
}

TEST_F(HttpClientTest, RefusedUrlsMethodsAndHeadersConnectNowhere) {
    test::LoopbackHttpsServer server(pki);
    // A method with a blank and a path in it would rewrite the request line if it were sent as
    // given; an empty one would leave that line malformed.
    EXPECT_TRUE(HttpRequest(server.Url("/x"), "GET /y", "", 1024, QuickTimeouts(), nullptr).transportFailed);
    EXPECT_TRUE(HttpRequest(server.Url("/x"), "", "", 1024, QuickTimeouts(), nullptr).transportFailed);
    const std::string http = "http://127.0.0.1:" + std::to_string(server.Port()) + "/x";
    EXPECT_TRUE(HttpRequest(http, "GET", "", 1024, QuickTimeouts(), nullptr).transportFailed);
    EXPECT_TRUE(HttpPostJson(http, "{}", 1024, QuickTimeouts(), nullptr).transportFailed);
    // The request is built by hand because the convenience calls used above take no header list.
    TransferRequest request;
    request.url = server.Url("/x");
    request.userAgent = ClientUserAgent();
    // The line break inside the value would end this header and start a second one, here a Host of
    // the caller's choosing.
    request.headers = {"X-Injected: a\r\nHost: elsewhere"};
    MemorySink sink(1024);
    EXPECT_TRUE(RunTransfer(request, sink).transportFailed);
    // Covers all five calls above. It counts accepted connections, so the refusal has to come
    // before connecting and not just before sending.
    EXPECT_EQ(server.Accepted(), 0);
}

}  // namespace
}  // namespace qrtn::net
