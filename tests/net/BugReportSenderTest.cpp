/*
 * Checks how a problem report is prepared, sent over HTTPS and kept on disk when sending fails.
 * The first tests call the naming, type and text helpers directly. The larger ones write personal
 * paths to a log, start a sender against a loopback server, wait until it is idle, and compare
 * what the server recorded with the folder saved locally. The last ones feed hand-built crash
 * dumps and staging folders to the clean-up and redaction code. A sender works in the background,
 * so its stage, text and folder are read after WaitDone or Shutdown.
 */
#include "net/BugReportSender.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/BugReportFiles.h"
#include "core/Log.h"
#include "core/SystemInfo.h"
#include "net/LoopbackFixture.h"
#include "platform/CrashDump.h"
#include "platform/KnownFolders.h"
#include "platform/Launcher.h"
#include "platform/Unicode.h"
#include "platform/UniqueFd.h"
#include "support/MixBuilder.h"

namespace qrtn::net {
namespace {

namespace fs = std::filesystem;
using test::ServerCert;

// The result is the last path component, split at either slash. Forbidden characters become
// underscores, trailing dots and spaces go, and a missing .qrtx is added. Device names get the
// prefix project_ whatever their case or extension, but com10 is not one of them. Input with no
// name left gives an empty string.
TEST(BugReportNames, SanitizeSnapshotFileName) {
    // The longest result is 120 units: 115 of the 200 letters and the five of ".qrtx".
    const std::string longName(200, 'n');
    const struct {
        std::string in, out;
    } cases[] = {
        {"My Mix.qrtx", "My Mix.qrtx"},
        {"/home/zed/sets/My Mix.qrtx", "My Mix.qrtx"},
        {"C:\\sets\\party", "party.qrtx"},
        {"con.qrtx", "project_con.qrtx"},
        {"aux", "project_aux.qrtx"},
        {"LpT9.x.QRTX", "project_LpT9.x.QRTX"},
        {"com10.qrtx", "com10.qrtx"},
        {"mix. ", "mix.qrtx"},
        {"a:b?.qrtx", "a_b_.qrtx"},
        {"tab\there|\"*<>", "tab_here_____.qrtx"},
        {"..", ""},
        {"...", ""},
        {".", ""},
        {"", ""},
        {"sets/", ""},
        {longName, std::string(115, 'n') + ".qrtx"},
        {"bad\xff" "name", "bad\xff" "name.qrtx"},  // a byte that is no UTF-8 survives
    };
    for (const auto& c : cases) EXPECT_EQ(SanitizeSnapshotFileName(c.in), c.out) << c.in;
    // A pair that would be split at the cut is dropped whole.
    const std::string emoji = "\xF0\x9F\x8E\xB5";  // two UTF-16 units
    // 114 letters leave room for one unit and the emoji needs two, so it goes entirely. With 113
    // letters it ends exactly at 115 and stays.
    const std::string cut = SanitizeSnapshotFileName(std::string(114, 'a') + emoji + "tail.qrtx");
    EXPECT_EQ(cut, std::string(114, 'a') + ".qrtx");
    const std::string kept = SanitizeSnapshotFileName(std::string(113, 'a') + emoji + "tail.qrtx");
    EXPECT_EQ(kept, std::string(113, 'a') + emoji + ".qrtx");
    // The limit counts UTF-16 units and not bytes: 113 + 2 + 5 is 120, while the same name takes
    // 122 bytes in UTF-8.
    EXPECT_EQ(platform::Utf8ToUtf16Lossless(kept).size(), 120u);
}

// The type follows the extension regardless of case, and a dot in a folder name, as in
// "/dir.v2/noext", does not count as one. Blanking works on the text itself: it needs the key,
// colon and opening quote with no space between them, changes the first match, and leaves
// everything else byte for byte.
TEST(BugReportNames, MimeTypesAndJsonBlanking) {
    const struct {
        const char* path;
        const char* type;
    } types[] = {
        {"/x/Shot.PNG", "image/png"}, {"clip.MOV", "video/quicktime"}, {"notes.txt", "text/plain; charset=utf-8"},
        {"a.JPeG", "image/jpeg"},     {"s.webm", "video/webm"},       {"m.qrtx", "application/json"},
        {"crash.dmp", "application/octet-stream"}, {"/dir.v2/noext", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},  {"", "application/octet-stream"},
    };
    for (const auto& t : types) EXPECT_EQ(MimeTypeForPath(t.path), t.type) << t.path;

    // In the first row the escaped quotes around Pro do not end the value. The last two
    // backslashes are one escaped backslash, so the quote after them does. A value that never
    // closes is left as it was.
    const struct {
        const char *json, *key, *out;
    } blanks[] = {
        {R"({"a":"x","audioDevice":"Speakers \"Pro\" \\","b":"y"})", "audioDevice", R"({"a":"x","audioDevice":"","b":"y"})"},
        {R"({"audioDevice":""})", "audioDevice", R"({"audioDevice":""})"},
        {R"({"audioDevice":"open)", "audioDevice", R"({"audioDevice":"open)"},
        {R"({"audioDevice": "spaced"})", "audioDevice", R"({"audioDevice": "spaced"})"},
        {R"({"audioDevice":7})", "audioDevice", R"({"audioDevice":7})"},
        {R"({"k":"1","k":"2"})", "k", R"({"k":"","k":"2"})"},
    };
    for (const auto& b : blanks) EXPECT_EQ(BlankJsonStringValue(b.json, b.key), b.out) << b.json;
}

TEST(BugReportNames, DescriptionTextLayout) {
    EXPECT_EQ(BugReportDescriptionText("It \xc3\xa4 broke", "me@x"),
              "DESCRIPTION:\r\nIt \xc3\xa4 broke\r\n\r\nCONTACT:\r\nme@x");
    // Empty fields keep their headings and line breaks, so the layout does not depend on the
    // input.
    EXPECT_EQ(BugReportDescriptionText("", ""), "DESCRIPTION:\r\n\r\n\r\nCONTACT:\r\n");
}

// ---- Sends through the loopback server ----

constexpr char kMachine[] = "0123456789abcdef";

// Each test gets a log holding personal data, and senders whose clock and machine identifier are
// fixed, so folder names and headers can be predicted.
class BugReportSendTest : public LoopbackTest {
protected:
    void SetUp() override {
        // The base fixture is set up first and torn down last, so the log is opened and closed
        // while the base's surroundings still stand.
        LoopbackTest::SetUp();
        InitLogging();
        login = platform::LoginName();
        // The three lines carry three forms of personal data: a path under this login, the bare
        // home folder of another user, and the login name outside any path.
        Log(kLogInfo, "Opened /home/" + login + "/Music/Secret Track.flac");
        Log(kLogInfo, "Working folder /home/zed");
        Log(kLogInfo, "Started by " + login + " today");
    }
    void TearDown() override {
        ShutdownLogging();
        LoopbackTest::TearDown();
    }

    // The clock hook captures the fixture and reads fixedNow when called, so a sender using these
    // hooks must not outlive the test.
    BugReportSender::Hooks Hooks() {
        BugReportSender::Hooks h;
        h.now = [this] { return fixedNow; };
        h.machineIdentifier = [] { return std::string(kMachine); };
        return h;
    }

    // Waits at most 3000 times 10 ms, about 30 seconds. A failed ASSERT returns from this helper
    // and not from the test that called it.
    static void WaitDone(const BugReportSender& sender) {
        for (int i = 0; i < 3000 && sender.Busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(sender.Busy());
    }

    // Project and dump are switched off here; the remaining switches keep their defaults unless a
    // test changes them.
    BugReportSender::Request Minimal() {
        BugReportSender::Request r;
        r.description = "Crash when \xc3\xbc dropping";
        r.contact = "dj@example.org";
        r.includeProject = r.includeDump = false;
        return r;
    }

    std::string Attachment(const std::string& name, const std::string& bytes) {
        const std::string path = home.Root() + "/att/" + name;
        test::WriteFileBytes(path, bytes);
        return path;
    }

    std::vector<std::string> Saved() const {
        std::vector<std::string> names;
        // With an error code a missing reports folder gives an empty list instead of an exception,
        // which is what a test without saves expects.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(home.AppDataFolder() + "/BugReports", ec))
            names.push_back(e.path().filename().string());
        // Directory order is unspecified. Sorted, a plain timestamp comes before the same one with
        // "-2" and "-3".
        std::sort(names.begin(), names.end());
        return names;
    }

    bool StagingEmpty() const { return fs::is_empty(BugReportStagingRoot()); }

    std::string login;
    std::time_t fixedNow = 1765800000;  // a fixed second, so that two saves share it
};

// filename is the name as Python's parser resolves it, filenameStar the decoded filename*
// parameter of the raw header. Either one reads "None" when the part has no file name.
struct Part {
    std::string name, filename, filenameStar, type;
    std::string bytes;
};

// The parts of a recorded request as Python's email parser reads them, and its headers.
std::vector<Part> ParseWithPython(const std::string& root, const std::string& request, std::string& head) {
    const std::size_t end = request.find("\r\n\r\n");
    // The two extra characters keep the line break after the last header, which the header
    // patterns need in order to match it.
    head = request.substr(0, end + 2);
    std::smatch m;
    std::regex_search(head, m, std::regex("boundary=(\\S+)\r\n"));
    const std::string mime = root + "/req.mime";
    // The HTTP body alone does not say where its parts are divided, so a Content-Type line with
    // the request's own boundary is put in front to make it a MIME message.
    test::WriteFileBytes(mime, "Content-Type: multipart/form-data; boundary=" + m[1].str() + "\r\n\r\n" +
                                   request.substr(end + 4));
    const std::string script = root + "/parts.py";
    // The script writes the bytes of each part to a numbered file and prints just the names and
    // types, because the bytes may contain tabs and line breaks. A file name that does not decode
    // strictly raises an exception, which shows up as a non-zero exit code.
    test::WriteFileBytes(script,
                         "import sys, re, os, email, email.utils, urllib.parse\n"
                         "from email import policy\n"
                         "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.default)\n"
                         "for i, p in enumerate(m.iter_parts()):\n"
                         "    data = p.get_payload(decode=True)\n"
                         "    open(os.path.join(sys.argv[2], 'part%d' % i), 'wb').write(data)\n"
                         "    star = re.search(r\"filename\\*=(\\S*)\", dict(p.raw_items())['Content-Disposition'])\n"
                         "    if star:\n"
                         "        c, l, t = email.utils.decode_rfc2231(star.group(1))\n"
                         "        star = urllib.parse.unquote(t, encoding=c, errors='strict')\n"
                         "    print('%s\\t%s\\t%s\\t%s' % (p.get_param('name', header='content-disposition'),\n"
                         "          p.get_filename(), star, dict(p.raw_items()).get('Content-Type', '')))\n");
    const std::string outDir = root + "/parts";
    fs::create_directories(outDir);
    const std::string out = root + "/parts.txt";
    EXPECT_EQ(platform::RunProcess({"python3", script, mime, outDir}, "", out, platform::kKeepStderr), 0);
    std::vector<Part> parts;
    std::istringstream lines(test::ReadFileBytes(out));
    std::string line;
    // The line number is also the part number, as the script prints one line per part in the order
    // it writes the files.
    for (int i = 0; std::getline(lines, line); ++i) {
        Part p;
        std::istringstream fields(line);
        std::getline(fields, p.name, '\t');
        std::getline(fields, p.filename, '\t');
        std::getline(fields, p.filenameStar, '\t');
        std::getline(fields, p.type, '\t');
        p.bytes = test::ReadFileBytes(outDir + "/part" + std::to_string(i));
        parts.push_back(std::move(p));
    }
    return parts;
}

// The line break before the name keeps it from matching the tail of a longer header name. An
// absent header gives an empty string.
std::string HeaderValue(const std::string& head, const std::string& name) {
    std::smatch m;
    return std::regex_search(head, m, std::regex("\r\n" + name + ": ([^\r]*)\r\n")) ? m[1].str() : std::string();
}

// Python's json module reads the client meta; prints the two switched members.
std::string MetaMembers(const std::string& root, const std::string& json) {
    const std::string file = root + "/meta.json";
    test::WriteFileBytes(file, json);
    const std::string out = root + "/meta.txt";
    // repr puts quotes around the values, so an empty one is visible as ''. The count shows
    // whether blanking a value kept its member.
    EXPECT_EQ(platform::RunProcess({"python3", "-c",
                                    "import json,sys; d=json.load(open(sys.argv[1])); "
                                    "print(repr(d['audioDevice']), repr(d['machineIdHashShort']), len(d))",
                                    file},
                                   "", out, platform::kKeepStderr),
              0);
    return test::ReadFileBytes(out);
}

// One refused report is examined on the wire and in the saved folder, then two more are sent to
// compare the machine header, the two privacy switches and the folder names.
TEST_F(BugReportSendTest, TheServerGetsOnlyTheFormRedactedAndAFailureSavesTheSameBytes) {
    test::LoopbackHttpsServer server(pki);
    // The 500 arrives after the full request was received, so the same report exists both at the
    // server and on disk.
    server.SetRoute(kBugReportPath, test::TextRoute(500, "oops"));
    // A crash dump by the crash layer's writer while a file below a home folder is mapped.
    const std::string mappedPath = home.Root() + "/home/zed/Music/Mapped Track.flac";
    // The file is as long as the mapping made from it below.
    test::WriteFileBytes(mappedPath, std::string(8192, 'm'));
    {
        platform::UniqueFd fd(::open(mappedPath.c_str(), O_RDONLY | O_CLOEXEC));
        // The mapping has to stand while the dump is written, since the dump records the process's
        // mapped files. It is released straight afterwards.
        void* map = ::mmap(nullptr, 8192, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        ASSERT_NE(map, MAP_FAILED);
        // The dump is placed in the log's folder, where the sender picks it up without being given
        // a path.
        const std::string dump = fs::path(GetLogPath()).parent_path().string() + "/crash-1.dmp";
        ASSERT_TRUE(platform::WriteCrashDump(dump.c_str(), platform::CrashDumpFacts{11, 0xC0000005u, 1, 0, nullptr}));
        ::munmap(map, 8192);
        // Shows that the raw dump does contain the path. Otherwise its absence from the sent copy
        // would prove nothing.
        ASSERT_NE(test::ReadFileBytes(dump).find("/home/zed/Music/Mapped Track.flac"), std::string::npos);
    }
    MixModel mix;
    test::MixBuilder(mix).Track({.path = "/home/zed/Music/Secret Track.flac"});

    BugReportSender sender(server.Url(kBugReportPath), Hooks());
    BugReportSender::Request request;
    request.description = "Playback stops \xe2\x80\x94 every time";
    request.contact = "zed@example.org";
    request.attachments = {Attachment("Shot.PNG", "\x89PNG pixels"), Attachment("clip.MOV", std::string(70000, 'v'))};
    request.includeAudioDevice = false;
    request.includeMachineHash = false;
    request.projectFileName = "My Mix.qrtx";
    sender.Start(request, &mix, "Speakers \"Pro\" \\ 2", nullptr);
    WaitDone(sender);
    EXPECT_EQ(sender.Stage(), BugReportStage::Failed);
    EXPECT_EQ(sender.StatusText(), "Server returned HTTP 500");
    ASSERT_EQ(server.RequestCount(), 1);

    std::string head;
    const std::vector<Part> parts = ParseWithPython(home.Root(), server.Requests()[0], head);
    // Three form fields, two attachments, the log, the project and the dump make eight.
    ASSERT_EQ(parts.size(), 8u);
    EXPECT_EQ(parts[0].name, "client_meta");
    EXPECT_EQ(parts[1].name, "contact");
    EXPECT_EQ(parts[1].bytes, request.contact);
    EXPECT_EQ(parts[2].name, "description");
    EXPECT_EQ(parts[2].bytes, request.description);
    EXPECT_EQ(MetaMembers(home.Root(), parts[0].bytes), "'' '' 12\n");
    const std::string logName = fs::path(GetLogPath()).filename().string();
    // The log gets a date and time in front of its name and the project eight hex digits, so names
    // are matched as patterns. The inner replace escapes the dots of the log's name.
    const struct {
        std::regex name;
        const char* type;
    } files[] = {
        {std::regex("Shot\\.PNG"), "image/png"},
        {std::regex("clip\\.MOV"), "video/quicktime"},
        {std::regex("\\d{8}-\\d{6}-" + std::regex_replace(logName, std::regex("\\."), "\\.")), "text/plain; charset=utf-8"},
        {std::regex("[0-9a-f]{8}-My Mix\\.qrtx"), "application/json"},
        {std::regex("crash-1\\.dmp"), "application/octet-stream"},
    };
    for (std::size_t i = 0; i < 5; ++i) {
        const Part& p = parts[3 + i];
        EXPECT_EQ(p.name, "files[]");
        EXPECT_TRUE(std::regex_match(p.filenameStar, files[i].name)) << p.filenameStar;
        // The plain and the extended file name must agree, so a server may read either one.
        EXPECT_EQ(p.filename, p.filenameStar);
        EXPECT_EQ(p.type, files[i].type);
    }
    EXPECT_EQ(parts[3].bytes, "\x89PNG pixels");
    EXPECT_EQ(parts[4].bytes.size(), 70000u);

    // No home folder, login name or track path in what was received.
    const std::regex homeFolder("/home/(?!<user>)");
    // Parts 5 to 7 are the log, the project and the dump, which the program prepares itself. The
    // attachments before them are the user's own files and go out unchanged.
    for (std::size_t i = 5; i < 8; ++i) {
        const std::string& bytes = parts[i].bytes;
        EXPECT_FALSE(std::regex_search(bytes, homeFolder)) << parts[i].filenameStar;
        // Looks for the rest of the path too, in case only the leading /home were removed. The
        // login is tried separately because it depends on the machine running the test.
        EXPECT_EQ(bytes.find("zed/Music/Secret Track"), std::string::npos) << parts[i].filenameStar;
        EXPECT_EQ(bytes.find(login + "/Music/Secret Track"), std::string::npos) << parts[i].filenameStar;
        EXPECT_EQ(bytes.find("zed/Music/Mapped Track"), std::string::npos) << parts[i].filenameStar;
    }
    // The surrounding words must still be there: the redaction replaces the name and does not drop
    // the line.
    EXPECT_NE(parts[5].bytes.find("Working folder /home/<user>\r\n"), std::string::npos);
    EXPECT_NE(parts[5].bytes.find("Started by <user> today"), std::string::npos);
    EXPECT_NE(parts[7].bytes.find("/home/<user>/Music/"), std::string::npos) << "the dump's module map was redacted";
    // Redacting the module map must leave the start of the dump's header intact.
    EXPECT_EQ(parts[7].bytes.substr(0, 8), "QRTNDUMP");

    // The machine header is random with the switch off, the identifier with it on.
    const std::string machine = HeaderValue(head, "X-Qrtx-Machine");
    // The random value has the same 16 hex digits as the real identifier, so its form does not
    // reveal which of the two was sent.
    EXPECT_TRUE(std::regex_match(machine, std::regex("[0-9a-f]{16}"))) << machine;
    EXPECT_NE(machine, kMachine);
    // The pattern is that of a random UUID: the third group starts with 4, the fourth with 8, 9, a
    // or b.
    EXPECT_TRUE(std::regex_match(HeaderValue(head, "X-Qrtx-Request-Id"),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(HeaderValue(head, "X-Qrtx-Version"), kAppVersion);
    EXPECT_LT(head.find("X-Qrtx-Machine"), head.find("X-Qrtx-Request-Id"));
    EXPECT_LT(head.find("X-Qrtx-Request-Id"), head.find("X-Qrtx-Version"));

    // The local save holds exactly what was sent, attachments excepted.
    const std::string folder = sender.LocalFolder();
    EXPECT_EQ(folder, home.AppDataFolder() + "/BugReports/" + MakeReportTimestamp(fixedNow));
    EXPECT_EQ(test::ReadFileBytes(folder + "/description.txt"),
              "DESCRIPTION:\r\n" + request.description + "\r\n\r\nCONTACT:\r\n" + request.contact);
    EXPECT_EQ(test::ReadFileBytes(folder + "/client_meta.json"), parts[0].bytes);
    // Five entries: description, client meta, log, project and dump. The two attachments are not
    // copied.
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 5u);
    for (std::size_t i = 5; i < 8; ++i)
        EXPECT_EQ(test::ReadFileBytes(folder + "/" + parts[i].filenameStar), parts[i].bytes) << parts[i].filenameStar;
    EXPECT_TRUE(StagingEmpty());

    // A second report: random again, and different; the switches on carry the real values.
    sender.Start(request, &mix, "Speakers \"Pro\" \\ 2", nullptr);
    WaitDone(sender);
    // With both switches on, the third report must carry the device name and the hash that were
    // blank in the first. It is sent without a mix.
    request.includeAudioDevice = request.includeMachineHash = true;
    sender.Start(request, nullptr, "Speakers \"Pro\" \\ 2", nullptr);
    WaitDone(sender);
    ASSERT_EQ(server.RequestCount(), 3);
    std::string head2, head3;
    // These calls write over the files of the earlier parse, which does no harm because the parts
    // already read hold their bytes in memory.
    ParseWithPython(home.Root(), server.Requests()[1], head2);
    const std::vector<Part> third = ParseWithPython(home.Root(), server.Requests()[2], head3);
    EXPECT_NE(HeaderValue(head2, "X-Qrtx-Machine"), machine);
    // The header carries the hook's identifier, while the hash in the client meta is that of
    // AppMachineIdentifier.
    EXPECT_EQ(HeaderValue(head3, "X-Qrtx-Machine"), kMachine);
    // Python's repr shows the single backslash of the device name as two, hence four in the C++
    // literal.
    EXPECT_EQ(MetaMembers(home.Root(), third[0].bytes),
              "'Speakers \"Pro\" \\\\ 2' '" + HashMachineId(AppMachineIdentifier()) + "' 12\n");
    // Three failures in one second: three folders, none written over.
    EXPECT_EQ(Saved(), (std::vector<std::string>{MakeReportTimestamp(fixedNow), MakeReportTimestamp(fixedNow) + "-2",
                                                 MakeReportTimestamp(fixedNow) + "-3"}));
    for (const std::string& name : Saved()) {
        int logs = 0;
        for (const auto& e : fs::directory_iterator(home.AppDataFolder() + "/BugReports/" + name))
            logs += e.path().extension() == ".log";
        EXPECT_EQ(logs, 1) << name;
    }
}

// 200 and 201 count as sent. A 302 is a failure like any other unexpected status and is not
// followed. Answers with a status get their own text; a lost connection or a rejected certificate
// gives the network text.
TEST_F(BugReportSendTest, OutcomesByAnswer) {
    const struct {
        const char* what;
        int status;
        ServerCert cert;
        bool dropConnection;
        BugReportStage stage;
        const char* text;
    } cases[] = {
        {"201", 201, ServerCert::kTrusted, false, BugReportStage::Sent, ""},
        {"200", 200, ServerCert::kTrusted, false, BugReportStage::Sent, ""},
        {"429", 429, ServerCert::kTrusted, false, BugReportStage::Failed, "Too many reports. Try again later."},
        {"413", 413, ServerCert::kTrusted, false, BugReportStage::Failed, "Bug report too large."},
        {"403", 403, ServerCert::kTrusted, false, BugReportStage::Failed, "Request rejected by server (forbidden)."},
        {"400", 400, ServerCert::kTrusted, false, BugReportStage::Failed, "Bug report rejected (validation error)."},
        {"302", 302, ServerCert::kTrusted, false, BugReportStage::Failed, "Server returned HTTP 302"},
        {"500", 500, ServerCert::kTrusted, false, BugReportStage::Failed, "Server returned HTTP 500"},
        {"closed", 200, ServerCert::kTrusted, true, BugReportStage::Failed, "Network error. Saved locally."},
        {"untrusted", 200, ServerCert::kSelfSigned, false, BugReportStage::Failed, "Network error. Saved locally."},
    };
    int saves = 0;
    for (const auto& c : cases) {
        // A fresh server per case allows another certificate each time. The untrusted case would
        // answer 200, so it fails because of the certificate alone.
        test::LoopbackHttpsServer server(pki, c.cert);
        test::Route route = test::TextRoute(c.status, "answer");
        // The request is accepted but no answer comes, which leaves the sender waiting until the
        // server is stopped.
        route.hangBeforeHeaders = c.dropConnection;
        server.SetRoute(kBugReportPath, route);
        BugReportSender sender(server.Url(kBugReportPath), Hooks());
        sender.Start(Minimal(), nullptr, "", nullptr);
        // The server goes away without answering.
        if (c.dropConnection) {
            // Stopping before the request has arrived would test a refused connection instead of
            // one lost while waiting for the answer.
            ASSERT_TRUE(server.WaitForRequests(1)) << c.what;
            server.Stop();
        }
        WaitDone(sender);
        EXPECT_EQ(sender.Stage(), c.stage) << c.what;
        EXPECT_EQ(sender.StatusText(), c.text) << c.what;
        // A failure sets the progress back to 0, wherever it stood.
        EXPECT_EQ(sender.Percent(), c.stage == BugReportStage::Sent ? 100 : 0) << c.what;
        EXPECT_TRUE(StagingEmpty()) << c.what;
        if (c.stage == BugReportStage::Sent) {
            EXPECT_EQ(sender.LocalFolder(), "") << c.what;
        } else {
            ++saves;
            const std::string folder = sender.LocalFolder();
            EXPECT_EQ(test::ReadFileBytes(folder + "/description.txt"),
                      BugReportDescriptionText(Minimal().description, Minimal().contact))
                << c.what;
            EXPECT_EQ(test::ReadFileBytes(folder + "/client_meta.json").front(), '{') << c.what;
        }
    }
    // The eight failures share one fixed second, so this also shows that each of them got a folder
    // of its own.
    EXPECT_EQ(Saved().size(), static_cast<std::size_t>(saves));
}

// The attachment is sized so that the report meets the limit exactly, then goes one byte over it.
// The first must be sent, the second refused.
TEST_F(BugReportSendTest, TheSizeLimitCountsEveryByteAndRefusesBeforeConnecting) {
    test::LoopbackHttpsServer server(pki);
    test::Route sink = test::TextRoute(201, "ok");
    sink.recordBody = false;
    server.SetRoute(kBugReportPath, sink);
    BugReportSender::Request request = Minimal();
    // The log is left out because its size is not known here. Project and dump are already off in
    // Minimal.
    request.includeLog = false;
    request.includeAudioDevice = false;
    request.includeMachineHash = false;
    // The client meta has to be built with the same two switches off, since blanked values change
    // its length. Part headers and boundaries are not in this sum, and the exact fit is still
    // sent.
    const std::uint64_t fixed = BugReportClientMeta(CollectSystemInfo(nullptr, ""), false, false).size() + request.description.size() +
                                request.contact.size();
    const std::string big = home.Root() + "/big.bin";
    for (const std::uint64_t extra : {0, 1}) {
        // A sparse file has the size without its bytes being written out.
        test::WriteSparseFile(big, static_cast<long long>(kBugReportMaxBytes - fixed + extra));
        request.attachments = {big};
        BugReportSender sender(server.Url(kBugReportPath), Hooks());
        sender.Start(request, nullptr, "", nullptr);
        WaitDone(sender);
        if (extra == 0) {
            EXPECT_EQ(sender.Stage(), BugReportStage::Sent);
            EXPECT_EQ(server.RequestCount(), 1);
        } else {
            EXPECT_EQ(sender.Stage(), BugReportStage::Failed);
            EXPECT_EQ(sender.StatusText(), "Bug report exceeds 25 MB after preparation. Remove an attachment.");
            // The server is shared by both rounds, so an unchanged count of 1 means that the
            // second made no request.
            EXPECT_EQ(server.RequestCount(), 1) << "nothing reached the server";
            EXPECT_FALSE(sender.LocalFolder().empty());
            EXPECT_FALSE(fs::exists(sender.LocalFolder() + "/big.bin")) << "attachments are not copied";
        }
    }
}

// The user's cancel drops the report; quitting during a send is no such choice and keeps it.
TEST_F(BugReportSendTest, CancelDropsTheReportQuittingSavesItAndAStartWhileBusyIsIgnored) {
    test::LoopbackHttpsServer server(pki);
    test::Route sink = test::TextRoute(201, "ok");
    sink.recordBody = false;
    server.SetRoute(kBugReportPath, sink);
    const std::string big = home.Root() + "/big.bin";
    // 20 MiB stays under the size limit, so the report is not refused for its size, and gives the
    // send enough work to be interrupted.
    test::WriteSparseFile(big, 20 << 20);
    BugReportSender::Request request = Minimal();
    request.attachments = {big};
    for (const bool quit : {false, true}) {
        BugReportSender sender(server.Url(kBugReportPath), Hooks());
        sender.Start(request, nullptr, "", nullptr);
        BugReportSender::Request other = Minimal();
        // A different description would show in the saved file if the second start had replaced
        // the first report.
        other.description = "second";
        sender.Start(other, nullptr, "", nullptr);  // ignored: the first goes on
        if (quit) {
            // No wait follows, so the sender must be finished and the report saved by the time
            // Shutdown returns.
            sender.Shutdown();
        } else {
            sender.Cancel();
            WaitDone(sender);
        }
        // Both ways end in the same stage with no text. What differs is whether a folder was
        // saved.
        EXPECT_EQ(sender.Stage(), BugReportStage::Cancelled) << quit;
        EXPECT_EQ(sender.StatusText(), "") << quit;
        EXPECT_TRUE(StagingEmpty()) << quit;
        if (quit) {
            // One folder in total: the cancelled round before this one left none.
            ASSERT_EQ(Saved().size(), 1u);
            EXPECT_EQ(test::ReadFileBytes(sender.LocalFolder() + "/description.txt"),
                      BugReportDescriptionText(request.description, request.contact));
        } else {
            EXPECT_EQ(sender.LocalFolder(), "");
            EXPECT_TRUE(Saved().empty());
        }
    }
    // An upper bound, because a send may be stopped before its request reaches the server.
    EXPECT_LE(server.RequestCount(), 2);
}

TEST_F(BugReportSendTest, AFailedLocalSaveIsNotReportedAsSaved) {
    // A file where the reports folder belongs: no folder can be made (root ignores modes).
    test::WriteFileBytes(home.AppDataFolder() + "/BugReports", "in the way");
    // The rejected certificate makes the send fail, which is what leads to the local save that
    // cannot succeed.
    test::LoopbackHttpsServer server(pki, ServerCert::kSelfSigned);
    server.SetRoute(kBugReportPath, test::TextRoute(201, "ok"));
    BugReportSender sender(server.Url(kBugReportPath), Hooks());
    sender.Start(Minimal(), nullptr, "", nullptr);
    WaitDone(sender);
    EXPECT_EQ(sender.Stage(), BugReportStage::Failed);
    // The same failure reads "Network error. Saved locally." when the save works; here the second
    // sentence must be missing.
    EXPECT_EQ(sender.StatusText(), "Network error.");
    EXPECT_EQ(sender.LocalFolder(), "");
    EXPECT_TRUE(StagingEmpty());
}

// The bytes sent move the bar from 10 to 95, rounded down: 500 of 1000 gives 10 + 42.5, shown as
// 52, and 999 gives 94. More than the total stays at 95, and a total of 0 gives -1.
TEST(BugReportProgress, PercentFollowsTheFileBytes) {
    const struct {
        std::uint64_t sent, total;
        int percent;
    } cases[] = {{0, 1000, 10}, {500, 1000, 52}, {1000, 1000, 95}, {999, 1000, 94}, {0, 0, -1}, {2000, 1000, 95}};
    for (const auto& c : cases) EXPECT_EQ(BugReportUploadPercent(c.sent, c.total), c.percent) << c.sent;
}

// A report in progress is recognised by a lock on its staging folder. A folder without one counts
// as left over and is removed.
TEST_F(BugReportSendTest, StagingLeftByAKilledRunIsEmptiedButALiveReportIsKept) {
    const std::string root = BugReportStagingRoot();
    ASSERT_FALSE(root.empty());
    // The staging root must be open to its owner and to nobody else.
    EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
    test::WriteFileBytes(root + "/deadbeef/old.log", "left");
    test::WriteFileBytes(root + "/live0001/new.log", "in use");
    platform::UniqueFd live(::open((root + "/live0001").c_str(), O_RDONLY | O_DIRECTORY));
    // flock belongs to the open file description, so this lock also holds against a second open of
    // the folder in the same process. That lets one process play both sides.
    ASSERT_EQ(::flock(live.get(), LOCK_EX | LOCK_NB), 0);
    EmptyBugReportStaging();
    EXPECT_FALSE(fs::exists(root + "/deadbeef"));
    EXPECT_TRUE(fs::exists(root + "/live0001/new.log"));
    // Closing the descriptor releases the lock, as the end of a process would, and the folder
    // becomes a leftover.
    live.Reset();
    EmptyBugReportStaging();
    EXPECT_TRUE(fs::is_empty(root));
}

// A file that does not start with the expected mark is refused with an empty path. One that is
// merely cut short is still staged.
TEST_F(BugReportSendTest, DumpsNotOfOurLayoutAreNotSent) {
    const std::string folder = home.Root() + "/stage";
    fs::create_directories(folder);
    test::WriteFileBytes(home.Root() + "/foreign.dmp", "MDMP not ours /home/zed/x");
    EXPECT_EQ(StageCrashDumpForReport(home.Root() + "/foreign.dmp", folder), "");
    // A module map cut short by the crash: what is there is redacted, its length rewritten.
    std::string dump(64, '\0');
    // The dump is a 64-byte header followed by sections, each with a four-letter tag, an
    // eight-byte length with the low byte first, and its data.
    std::memcpy(dump.data(), "QRTNDUMP", 8);
    dump[12] = 64;
    dump += "MAPS";
    const std::string maps = "7f00 r-xp /home/zed/lib.so\n";
    // The length claims 200 bytes, but only the 27 of the text follow, as if the writing had
    // stopped midway.
    for (int i = 0; i < 8; ++i) dump.push_back(static_cast<char>(i == 0 ? 200 : 0));
    dump += maps;
    test::WriteFileBytes(home.Root() + "/cut.dmp", dump);
    const std::string staged = test::ReadFileBytes(StageCrashDumpForReport(home.Root() + "/cut.dmp", folder));
    const std::string redacted = "7f00 r-xp /home/<user>/lib.so\n";
    // Header, then 12 bytes of tag and length, then the text, which grew from 27 to 30 bytes
    // because <user> is longer than the name it replaces.
    ASSERT_EQ(staged.size(), 64 + 12 + redacted.size());
    // Byte 68 is the low byte of the length, after the 64 of the header and the 4 of the tag. It
    // must say 30 now and not 200.
    EXPECT_EQ(static_cast<unsigned char>(staged[68]), redacted.size());
    EXPECT_EQ(staged.substr(76), redacted);
    // The staged copy never goes over an existing file.
    EXPECT_EQ(StageCrashDumpForReport(home.Root() + "/cut.dmp", folder), "");
}

// A crash during the dump write leaves a section with length 0 and its raw bytes after it:
// the copy ends before it, so raw module text is never taken for a section and sent as it is.
TEST_F(BugReportSendTest, ADumpCutMidSectionSendsOnlyItsSoundPrefix) {
    const std::string folder = home.Root() + "/stage";
    fs::create_directories(folder);
    std::string header(64, '\0');
    std::memcpy(header.data(), "QRTNDUMP", 8);
    header[12] = 64;
    // Builds just the 12 bytes of tag and length. The data is added by the caller, so a case can
    // state a length that does not match what follows.
    auto section = [](const char* tag, std::uint64_t length) {
        std::string s(tag, 4);
        for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
        return s;
    };
    // This section's length agrees with its 16 bytes of data, so it is the part that may be kept.
    const std::string stack = section("STAK", 16) + std::string(16, '\x11');
    const std::string maps = "55aa0000-55aa1000 r-xp 00000000 08:01 42 /home/zed/lib.so\n";
    // Copying stops at the first section with length 0 or an unknown tag, and everything from that
    // tag on is dropped. In the first case the stack before it is kept; in the other two no
    // section remains.
    const struct {
        const char* what;
        std::string body, sent;
    } cases[] = {
        {"maps unwritten", stack + section("MAPS", 0) + maps, stack},
        {"stack unwritten", section("STAK", 0) + std::string(8, '\0') + maps, ""},
        {"unknown tag", section("JUNK", 4) + maps, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The number gives each case its own file name, because a staged copy does not replace an
        // existing file and all cases share one folder.
        const std::string path = home.Root() + "/cut" + std::to_string(n++) + ".dmp";
        test::WriteFileBytes(path, header + c.body);
        const std::string staged = test::ReadFileBytes(StageCrashDumpForReport(path, folder));
        // The header is sent even when no section survives, so the shortest copy is 64 bytes long.
        EXPECT_EQ(staged, header + c.sent) << c.what;
        EXPECT_EQ(staged.find("zed"), std::string::npos) << c.what;
    }
}

}  // namespace
}  // namespace qrtn::net
