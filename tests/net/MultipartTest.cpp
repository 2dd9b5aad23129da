/*
 * Posts multipart uploads to a loopback HTTPS server and compares the received bytes with a body
 * written out by hand, then has an independent parser read the same bytes back. Since each upload
 * picks its own boundary, a test first takes it out of the recorded request and only then builds
 * the text it expects. The remaining tests cover requests refused before a connection, progress
 * and cancel at block borders, receive time-outs, and a source file that shrinks while it is being
 * sent. Every test starts its own server and sets the routes before it posts.
 */
#include "net/Multipart.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/SystemInfo.h"
#include "net/LoopbackFixture.h"
#include "platform/Launcher.h"
#include "platform/Sha256.h"
#include "platform/Unicode.h"

namespace qrtn::net {
namespace {

using MultipartTest = LoopbackTest;

// The request's body and the boundary its Content-Type names.
struct Recorded {
    std::string head;
    std::string body;
    std::string boundary;
};

// Cuts a raw request at its first blank line. The head must be complete, because the position of
// that blank line is the base for both cuts.
Recorded Split(const std::string& request) {
    Recorded r;
    const size_t end = request.find("\r\n\r\n");
    // Keeps the line break of the last header, so a search for a whole header line with a line
    // break on both sides also finds the last one.
    r.head = request.substr(0, end + 2);
    r.body = request.substr(end + 4);
    std::smatch m;
    // The boundary has to be the last parameter and unquoted to match. Without a match it stays
    // empty, which the caller asserts against. The match refers into r.head, so r.head must not
    // change before the boundary is copied out.
    if (std::regex_search(r.head, m, std::regex("\r\nContent-Type: multipart/form-data; boundary=(\\S+)\r\n")))
        r.boundary = m[1];
    return r;
}

TEST(MultipartNames, BoundaryAndFileNames) {
    // The fixed prefix has 9 characters and the random part 32 hex digits, 41 in all; the size
    // cases further down depend on that length.
    const std::regex form("^----qrtx-[0-9a-f]{32}$");
    const std::string a = MakeMultipartBoundary(), b = MakeMultipartBoundary();
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_NE(a, b);
    // One name gives two forms. The first letter of the first name is two bytes in UTF-8, so the
    // plain form has two underscores and the encoded one %C3%9C. A space stays in the plain form
    // but becomes %20. An empty name falls back to "file" in the plain form only. The first
    // literal is split in two because the letters "be" would otherwise be read as further hex
    // digits of the escape.
    const struct {
        std::string name, plain, encoded;
    } cases[] = {
        {"\xc3\x9c" "ber mix.wav", "__ber mix.wav", "%C3%9Cber%20mix.wav"},
        {"", "file", ""},
        {"a\"b\\c\td~.-_", "a_b_c_d~.-_", "a%22b%5Cc%09d~.-_"},
        {"\x7f", "_", "%7F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MultipartAsciiFileName(c.name), c.plain) << c.name;
        EXPECT_EQ(PercentEncodeUtf8(c.name), c.encoded) << c.name;
    }
}

class MultipartUploadTest : public MultipartTest {
protected:
    // Returns the path so that a file can be created right inside a request's file list. The name
    // on disk is independent of the file name that is sent.
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = home.Root() + "/" + name;
        test::WriteFileBytes(path, bytes);
        return path;
    }
};

TEST_F(MultipartUploadTest, TheBodyHasTheFixedLayoutAndAStandardParserReadsIt) {
    test::LoopbackHttpsServer server(pki);
    server.SetRoute("/upload", test::TextRoute(201, "stored"));
    MultipartRequest request;
    // Given out of order on purpose: the expected body has alpha before beta, as fields go out
    // sorted by name. The line break inside a value has to arrive unchanged.
    request.fields = {{"beta", "second\r\nline"}, {"alpha", "first"}, {"empty", ""}};
    std::string log;  // a run log's worth of text lines
    // Just over 70000 bytes is more than one block of 65536, so this file takes more than one
    // read.
    for (int i = 0; log.size() < 70000; ++i) log += "line " + std::to_string(i) + " of the run log\r\n";
    // Three files under one field name keep the order of the list. The second has neither a name
    // nor a type and must get "file" and application/octet-stream; the third has no bytes but
    // still gets a complete part.
    request.files = {{"files[]", "\xc3\x9c" "ber mix.wav", "audio/wav", Write("a.wav", "RIFF....")},
                     {"files[]", "", "", Write("b.bin", log)},
                     {"files[]", "empty.txt", "text/plain", Write("c.txt", "")}};
    request.headers = {{"X-Qrtx-Version", "6.0.4"}, {"X-Qrtx-Machine", "0123456789abcdef"}};
    const HttpResponse response = HttpPostMultipart(server.Url("/upload"), request);
    ASSERT_TRUE(response.responded);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "stored");
    // Asserted rather than expected, as the next line takes the first element.
    ASSERT_EQ(server.RequestCount(), 1);
    const Recorded r = Split(server.Requests()[0]);
    ASSERT_FALSE(r.boundary.empty()) << r.head;
    const std::string& B = r.boundary;
    // Fields come before files. The line break after a part's data belongs to the next delimiter,
    // not to the data. The empty field therefore shows three in a row: the end of its header line,
    // the blank line, and the one before the delimiter. The last delimiter carries two extra
    // dashes.
    const std::string expected =
        "--" + B + "\r\nContent-Disposition: form-data; name=\"alpha\"\r\n\r\nfirst\r\n" +
        "--" + B + "\r\nContent-Disposition: form-data; name=\"beta\"\r\n\r\nsecond\r\nline\r\n" +
        "--" + B + "\r\nContent-Disposition: form-data; name=\"empty\"\r\n\r\n\r\n" +
        "--" + B + "\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"__ber mix.wav\"; "
                   "filename*=UTF-8''%C3%9Cber%20mix.wav\r\nContent-Type: audio/wav\r\n\r\nRIFF....\r\n" +
        "--" + B + "\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"file\"; "
                   "filename*=UTF-8''\r\nContent-Type: application/octet-stream\r\n\r\n" + log + "\r\n" +
        "--" + B + "\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"empty.txt\"; "
                   "filename*=UTF-8''empty.txt\r\nContent-Type: text/plain\r\n\r\n\r\n" +
        "--" + B + "--\r\n";
    EXPECT_EQ(r.body, expected);
    // The declared length covers the framing as well as the file bytes, so it has to be worked out
    // before the first byte is sent.
    EXPECT_NE(r.head.find("\r\nContent-Length: " + std::to_string(expected.size()) + "\r\n"), std::string::npos) << r.head;
    EXPECT_NE(r.head.find(std::string("\r\nUser-Agent: Gravelcrushers/") + kAppVersion + "\r\n"), std::string::npos);
    const size_t machine = r.head.find("\r\nX-Qrtx-Machine: 0123456789abcdef\r\n");
    const size_t version = r.head.find("\r\nX-Qrtx-Version: 6.0.4\r\n");
    EXPECT_NE(machine, std::string::npos);
    EXPECT_LT(machine, version) << "headers go out in name order";
    // The body follows the head without waiting for an interim answer, and with a declared length
    // it is not chunked.
    EXPECT_EQ(r.head.find("Expect:"), std::string::npos);
    EXPECT_EQ(r.head.find("Transfer-Encoding"), std::string::npos);

    // Python's email parser, a reader written by others, reads the parts back.
    const std::string mime = home.Root() + "/body.mime";
    // The parser needs a header that names the boundary. Nothing else is put in front of the body,
    // so it reads the bytes just as they were received.
    test::WriteFileBytes(mime, "Content-Type: multipart/form-data; boundary=" + B + "\r\n\r\n" + r.body);
    const std::string script = home.Root() + "/parts.py";
    // Prints one line for each part. The extended file name is taken from the raw header and
    // decoded separately, so both forms can be compared. Strict decoding turns invalid UTF-8 into
    // an exception and so into a non-zero exit code.
    test::WriteFileBytes(script,
                         "import sys, re, email, email.utils, hashlib, urllib.parse\n"
                         "from email import policy\n"
                         "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.default)\n"
                         "for p in m.iter_parts():\n"
                         "    data = p.get_payload(decode=True)\n"
                         "    star = re.search(r\"filename\\*=(\\S*)\", dict(p.raw_items())['Content-Disposition'])\n"
                         "    if star:\n"
                         "        charset, language, text = email.utils.decode_rfc2231(star.group(1))\n"
                         "        star = urllib.parse.unquote(text, encoding=charset, errors='strict')\n"
                         "    print(p.get_param('name', header='content-disposition'), '|', p.get_filename(), '|', star, '|',\n"
                         "          p.get_content_type(), '|', len(data), hashlib.sha256(data).hexdigest()[:12])\n");
    const std::string out = home.Root() + "/parts.txt";
    ASSERT_EQ(platform::RunProcess({"python3", script, mime}, "", out, platform::kKeepStderr), 0);
    // Twelve hex digits, the same cut as in the script.
    auto digest = [](const std::string& bytes) {
        return platform::LowerHexText(*platform::Sha256(bytes)).substr(0, 12);
    };
    // A part without a file name prints None twice, and text/plain is the parser's default where
    // no type was sent. The length of beta is 6 + 2 + 4 = 12, which shows that its line break
    // survived as two bytes. The unnamed file has an extended name that is present but empty, so
    // its column is blank instead of None.
    const std::string expectedParts =
        "alpha | None | None | text/plain | 5 " + digest("first") + "\n" +
        "beta | None | None | text/plain | 12 " + digest("second\r\nline") + "\n" +
        "empty | None | None | text/plain | 0 " + digest("") + "\n" +
        "files[] | __ber mix.wav | \xc3\x9c" "ber mix.wav | audio/wav | 8 " + digest("RIFF....") + "\n" +
        "files[] | file |  | application/octet-stream | " + std::to_string(log.size()) + " " + digest(log) + "\n" +
        "files[] | empty.txt | empty.txt | text/plain | 0 " + digest("") + "\n";
    EXPECT_EQ(test::ReadFileBytes(out), expectedParts);
}

TEST_F(MultipartUploadTest, RefusedBeforeConnecting) {
    test::LoopbackHttpsServer server(pki);
    const std::string sparse = home.Root() + "/sparse.bin";
    // Exactly 4 GiB in length, but sparse, so it takes hardly any disk space.
    test::WriteSparseFile(sparse, std::int64_t{1} << 32);
    const std::string almost = home.Root() + "/almost.bin";
    // The file alone stays under 4 GiB. The opening and closing delimiters take 45 + 47 = 92
    // bytes, and the part's headers add more than the 8 that are left.
    test::WriteSparseFile(almost, (std::int64_t{1} << 32) - 100);
    const std::string small = Write("small.txt", "x");
    // Sets only what a case varies; time-outs, progress and cancel keep their defaults.
    auto make = [](std::map<std::string, std::string> fields, std::vector<MultipartFile> files,
                   std::map<std::string, std::string> headers = {}) {
        MultipartRequest r;
        r.fields = std::move(fields);
        r.files = std::move(files);
        r.headers = std::move(headers);
        return r;
    };
    // The first four cases fail on the size or kind of a file, the last three on characters that
    // would end a quoted name or start a new header line.
    const struct {
        const char* what;
        MultipartRequest request;
    } cases[] = {
        {"a missing file", make({}, {{"f", "gone.txt", "", home.Root() + "/gone.txt"}})},
        {"a folder", make({}, {{"f", "dir", "", home.Root()}})},
        {"a body of 4 GiB", make({}, {{"f", "big.bin", "", sparse}})},
        {"file and framing over 4 GiB", make({}, {{"f", "almost.bin", "", almost}})},
        {"a field name with a quote", make({{"a\"b", "v"}}, {})},
        {"a file field name with a line break", make({}, {{"f\r\nX: y", "n", "", small}})},
        {"a header value with a line break", make({}, {}, {{"X-A", "a\r\nX-B: b"}})},
    };
    for (const auto& c : cases) {
        const HttpResponse r = HttpPostMultipart(server.Url("/upload"), c.request);
        EXPECT_TRUE(r.transportFailed) << c.what;
    }
    // One count after the loop covers all the cases above, but not the plain http call below.
    EXPECT_EQ(server.Accepted(), 0) << "nothing connected";
    EXPECT_TRUE(HttpPostMultipart("http://127.0.0.1:" + std::to_string(server.Port()) + "/upload", {}).transportFailed);
}

TEST_F(MultipartUploadTest, ProgressPerBlockAndCancelBetweenBlocks) {
    test::LoopbackHttpsServer server(pki);
    test::Route sink = test::TextRoute(200, "ok");
    sink.recordBody = false;
    server.SetRoute("/upload", sink);
    MultipartRequest request;
    // The first file ends in a short block of 100 bytes, the second is empty, and the third is
    // longer than one block.
    request.files = {{"f", "a", "", Write("a", std::string(2 * 65536 + 100, 'a'))},
                     {"f", "zero", "", Write("zero", "")},
                     {"f", "b", "", Write("b", std::string(70000, 'b'))}};
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    request.progress = [&](std::uint64_t sent, std::uint64_t total) { calls.emplace_back(sent, total); };
    const HttpResponse r = HttpPostMultipart(server.Url("/upload"), request);
    EXPECT_EQ(r.status, 200);
    const std::uint64_t total = 2 * 65536 + 100 + 70000;
    // Blocks do not span files. The first file reports 65536, 131072 and 131172, the empty one
    // makes no call, and the third goes on with 131172 + 65536 = 196708 and ends at 201172. The
    // total counts file bytes only, without the framing.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
        {65536, total}, {131072, total}, {131172, total}, {196708, total}, {total, total}};
    EXPECT_EQ(calls, expected);

    // Cancelled from the progress callback after the first block: the rest is never sent.
    std::atomic<bool> cancel{false};
    // The request holds only a pointer, so the flag has to outlive each call that uses it.
    request.cancel = &cancel;
    calls.clear();
    request.progress = [&](std::uint64_t sent, std::uint64_t) {
        calls.emplace_back(sent, 0);
        cancel = true;
    };
    const HttpResponse cancelled = HttpPostMultipart(server.Url("/upload"), request);
    EXPECT_TRUE(cancelled.cancelled);
    // A cancel is reported separately from a failed transfer, so a caller can tell the two apart.
    EXPECT_FALSE(cancelled.transportFailed);
    EXPECT_EQ(calls.size(), 1u);
    // The one request counted is the complete upload from the first half of the test.
    EXPECT_EQ(server.RequestCount(), 1) << "the cancelled upload never completed its body";

    // A flag set before the call: nothing goes out but the connection.
    const HttpResponse early = HttpPostMultipart(server.Url("/upload"), request);
    EXPECT_TRUE(early.cancelled);
}

// An upload has no overall deadline: an answer that trickles for many receive time-outs is read
// whole, a server that stops answering ends it after the receive time-out.
TEST_F(MultipartUploadTest, ATricklingAnswerGoesOnWhileBytesMoveAndAStalledOneEnds) {
    test::LoopbackHttpsServer server(pki);
    test::Route trickle = test::TextRoute(200, "");
    // Forty pieces of one byte, which is why the body is expected to be 40 characters long.
    trickle.pieces.assign(40, "x");
    trickle.pieceDelayMs = 100;  // some 4 s: four times the receive time-out
    server.SetRoute("/upload", trickle);
    test::Route stalled;
    stalled.hangBeforeHeaders = true;
    server.SetRoute("/stalled", stalled);
    MultipartRequest request;
    request.files = {{"f", "a", "", Write("a", std::string(1000, 'a'))}};
    request.connectMs = 5000;
    request.sendMs = 1000;
    // Applies to each wait for data, not to their sum: gaps of 100 ms never reach it, while the
    // stalled route does.
    request.receiveMs = 1000;
    const HttpResponse answer = HttpPostMultipart(server.Url("/upload"), request);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, std::string(40, 'x'));
    const HttpResponse none = HttpPostMultipart(server.Url("/stalled"), request);
    EXPECT_TRUE(none.transportFailed);
    // No header ever arrived, so there is no status to report either.
    EXPECT_FALSE(none.responded);
}

TEST_F(MultipartUploadTest, AFileThatShrinksFailsTheUpload) {
    test::LoopbackHttpsServer server(pki);
    server.SetRoute("/upload", test::TextRoute(200, "ok"));
    const std::string path = Write("shrinks", std::string(4 * 65536, 's'));
    MultipartRequest request;
    request.files = {{"f", "shrinks", "", path}};
    // The first call comes after one block of 65536 bytes, and the file is cut to just that
    // length. The request has already announced 262144 bytes of data, so the upload cannot be
    // completed. Later calls would cut to the same length and change nothing.
    request.progress = [&](std::uint64_t, std::uint64_t) { ::truncate(path.c_str(), 65536); };
    const HttpResponse r = HttpPostMultipart(server.Url("/upload"), request);
    EXPECT_TRUE(r.transportFailed);
    // The server counts a request only once its body is complete, so a short upload must not show
    // up here.
    EXPECT_EQ(server.RequestCount(), 0);
}

}  // namespace
}  // namespace qrtn::net
