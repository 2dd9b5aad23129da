/*
 * Takes an update package through download, digest check and signature check, and looks at the
 * folder afterwards to see that either the finished file or nothing is left. The fixture signs a
 * generated package with a test key and stores that key in the settings, which has to happen
 * before a download is checked. Some tests run the whole sequence on a shared state object, whose
 * atomic members tell the calling thread how far it got; others run the bare transfer. A helper
 * process that is killed covers the temporary file and its sweep, and the last test covers the
 * hand-over to the launcher.
 */
#include "net/UpdateDownload.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/AppFolders.h"
#include "core/Settings.h"
#include "net/LoopbackFixture.h"
#include "platform/EcdsaP256.h"
#include "platform/FileWrite.h"
#include "platform/Sha256.h"
#include "platform/Unicode.h"
#include "support/LogCapture.h"
#include "support/SqliteTool.h"
#include "support/TestSigner.h"

namespace qrtn::net {
namespace {

// The package's files in folder (the settings and the logs live there too).
std::vector<std::string> PackageFiles(const std::string& folder) {
    // The prefix also matches temporaries, whose names only add to the installer's, so a leftover
    // shows up here as well. Names come in directory order, so callers compare lists of at most
    // one entry. A folder that cannot be opened gives an empty list.
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.starts_with("QuarrytoneSetup-")) names.push_back(name);
        }
        ::closedir(dir);
    }
    return names;
}

std::string Upper(std::string text) {
    // toupper takes values in the range of unsigned char; a negative char would be undefined.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class UpdateDownloadTest : public LoopbackTest {
protected:
    void SetUp() override {
        LoopbackTest::SetUp();
        // 128 hex digits are 64 bytes, two P-256 coordinates of 32 bytes each.
        ASSERT_EQ(signer.PublicHex().size(), 128u);
        // From here on the checks use the test key in place of the built-in one.
        Settings::SetString("Updates", "SigningKey", signer.PublicHex());
        const auto digest = platform::Sha256(package);
        ASSERT_TRUE(digest);
        sha = platform::LowerHexText(*digest);
        // The signature is made over the digest, not over the package bytes. Its 128 digits are r
        // followed by s, 64 digits each, and the cases below cut it at that point.
        signature = signer.SignHex(*digest);
        ASSERT_EQ(signature.size(), 128u);
    }

    // Each run needs a new state, because the results of a run stay in it. It starts out as a
    // correct offer, and a test then spoils the one member it is about. Shared ownership lets a
    // worker thread hold it together with the test.
    std::shared_ptr<UpdateDownloadState> NewState(const std::string& url) {
        auto state = std::make_shared<UpdateDownloadState>();
        state->update.version = "6.1.0";
        state->update.url = url;
        state->update.sha256 = sha;
        state->update.signature = signature;
        state->update.size = static_cast<std::int64_t>(package.size());
        state->update.updateAvailable = true;
        state->installerPath = InstallerDownloadPath("6.1.0");
        return state;
    }

    std::string Folder() const { return GetAppDataFolderUtf8(); }

    test::TestSigner signer;
    const std::string package = test::GeneratedBody(200000);
    std::string sha;
    std::string signature;
};

TEST_F(UpdateDownloadTest, KeptOnlyAfterBothChecks) {
    test::LoopbackHttpsServer server(pki);
    server.SetRoute("/updates/quarrytone/pkg", test::TextRoute(200, package));
    test::Route noLength = test::TextRoute(200, package);
    // Without a Content-Length the client learns the size only from the end of the body.
    noLength.length = test::Route::Length::kNone;
    server.SetRoute("/updates/quarrytone/nolength", noLength);
    // Four bytes more than the manifest's size and no length announced, so the excess comes to
    // light only while receiving. The next route announces it in the header.
    test::Route longer = test::TextRoute(200, package + "tail");
    longer.length = test::Route::Length::kNone;
    server.SetRoute("/updates/quarrytone/longer", longer);
    server.SetRoute("/updates/quarrytone/longer-declared", test::TextRoute(200, package + "tail"));
    // Half of the 200000 announced bytes, then the connection closes.
    test::Route cut = test::TextRoute(200, package.substr(0, 100000));
    cut.declaredLength = static_cast<std::int64_t>(package.size());
    cut.closeMidBody = true;
    server.SetRoute("/updates/quarrytone/cut", cut);
    server.SetRoute("/updates/quarrytone/missing", test::TextRoute(404, "<html>not here</html>"));
    // Another host name, but still https: this redirect has to be followed. The one to plain http
    // below must not be, although the path is the same.
    server.SetRoute("/updates/quarrytone/mirror", test::RedirectRoute(server.LocalhostUrl("/updates/quarrytone/pkg"), 302));
    server.SetRoute("/updates/quarrytone/plain",
                    test::RedirectRoute("http://127.0.0.1:" + std::to_string(server.Port()) + "/updates/quarrytone/pkg"));
    // Redirects to itself, so the download has to give up by its own limit.
    server.SetRoute("/updates/quarrytone/loop", test::RedirectRoute(server.Url("/updates/quarrytone/loop")));

    // The order of the P-256 group. Both r and s must lie between 1 and n - 1, so s = n is the
    // smallest value that is too large, as r = 0 is the largest that is too small.
    const std::string n = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
    std::string flipped = signature;
    // Changes one digit within r and keeps the text valid hex of the right length, so only the
    // signature check itself can reject it.
    flipped[10] = flipped[10] == '0' ? '1' : '0';
    struct Case {
        std::string name;
        std::string path;
        std::string sha;
        std::string signature;
        std::int64_t size;
        bool ok;
        int phase;  // how far the checks got: 0 none, 1 the digest, 2 the signature
    };
    const std::int64_t size = static_cast<std::int64_t>(package.size());
    // A download that fails must fail before anything is hashed.
    const Case cases[] = {
        {"good", "pkg", sha, signature, size, true, 2},
        {"upper-case digest and signature", "pkg", Upper(sha), Upper(signature), size, true, 2},
        {"size not given", "pkg", sha, signature, 0, true, 2},
        {"no Content-Length", "nolength", sha, signature, size, true, 2},
        {"mirror", "mirror", sha, signature, size, true, 2},
        {"wrong digest", "pkg", std::string(64, 'a'), signature, size, false, 1},
        {"no digest", "pkg", "", signature, size, false, 1},
        {"flipped bit", "pkg", sha, flipped, size, false, 2},
        {"no signature", "pkg", sha, "", size, false, 2},
        {"126 digits", "pkg", sha, signature.substr(0, 126), size, false, 2},
        {"130 digits", "pkg", sha, signature + "00", size, false, 2},
        {"not hex", "pkg", sha, "zz" + signature.substr(2), size, false, 2},
        {"r = 0", "pkg", sha, std::string(64, '0') + signature.substr(64), size, false, 2},
        {"s = n", "pkg", sha, signature.substr(0, 64) + n, size, false, 2},
        {"404 page", "missing", sha, signature, size, false, 0},
        {"Content-Length not the manifest's", "pkg", sha, signature, size + 1, false, 0},
        {"longer body", "longer", sha, signature, size, false, 0},
        {"longer body announced", "longer-declared", sha, signature, size, false, 0},
        {"cut short", "cut", sha, signature, size, false, 0},
        {"redirect to http", "plain", sha, signature, size, false, 0},
        {"redirect loop", "loop", sha, signature, size, false, 0},
    };
    // Has to exist before the first run to catch the line that is looked for after the loop.
    test::LogCapture log;
    for (const Case& c : cases) {
        auto state = NewState(server.Url("/updates/quarrytone/" + c.path));
        state->update.sha256 = c.sha;
        state->update.signature = c.signature;
        state->update.size = c.size;
        // Runs in this thread, so all results are final when it returns.
        RunUpdateDownload(state);
        EXPECT_TRUE(state->done.load()) << c.name;
        EXPECT_EQ(state->success.load(), c.ok) << c.name;
        EXPECT_EQ(state->phase.load(), c.phase) << c.name;
        // The total shown to the user comes from the header, not from the manifest, so it stays 0
        // here although the manifest has a size.
        if (c.path == "nolength") EXPECT_EQ(state->total.load(), 0) << c.name;
        const std::vector<std::string> names = PackageFiles(Folder());
        if (c.ok) {
            // Exactly one name also proves that the temporary is gone. The file is deleted at the
            // end of the case so that the next one starts with an empty folder.
            ASSERT_EQ(names, std::vector<std::string>{"QuarrytoneSetup-6.1.0.exe"}) << c.name;
            EXPECT_EQ(test::ReadFileBytes(state->installerPath), package) << c.name;
            struct stat st {};
            ASSERT_EQ(::stat(state->installerPath.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name << ": never executable";
            EXPECT_EQ(state->received.load(), size) << c.name;
            ::unlink(state->installerPath.c_str());
        } else {
            EXPECT_TRUE(names.empty()) << c.name << ": " << (names.empty() ? "" : names.front());
        }
    }
    // The test key is not the built-in one: each check says so with its fingerprint.
    const std::string fingerprint = platform::LowerHexText(*platform::Sha256(std::string_view(
        reinterpret_cast<const char*>(platform::HexToBytes(signer.PublicHex())->data()), 64)));
    EXPECT_TRUE(log.Contains("non-default signing key, SHA-256 fingerprint " + fingerprint));
}

TEST_F(UpdateDownloadTest, CancelDuringTheDownloadLeavesNothing) {
    test::LoopbackHttpsServer server(pki);
    test::Route slow = test::TextRoute(200, "");
    // 40 pieces of 5000 bytes make up the whole package, and at 50 ms each they take about 2 s,
    // which leaves time to cancel in between.
    for (int i = 0; i < 40; ++i) slow.pieces.push_back(package.substr(i * 5000, 5000));
    slow.pieceDelayMs = 50;
    slow.declaredLength = static_cast<std::int64_t>(package.size());
    server.SetRoute("/updates/quarrytone/slow", slow);
    auto state = NewState(server.Url("/updates/quarrytone/slow"));
    std::thread worker(RunUpdateDownload, state);
    // Waits up to 400 times 5 ms for the first bytes, so that the cancel falls into a running
    // transfer and not before it.
    for (int i = 0; i < 400 && state->received.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(state->received.load(), 0);
    state->cancel.store(true);
    // The worker has to end before the results and the folder are read.
    worker.join();
    EXPECT_TRUE(state->done.load());
    EXPECT_FALSE(state->success.load());
    EXPECT_EQ(state->phase.load(), 0) << "nothing hashed after a cancel";
    EXPECT_LT(state->received.load(), static_cast<std::int64_t>(package.size()));
    EXPECT_TRUE(PackageFiles(Folder()).empty());
}

// A download has no overall deadline: one that trickles for many receive time-outs is kept, one
// whose bytes stop ends after the receive time-out.
TEST_F(UpdateDownloadTest, ATricklingDownloadGoesOnWhileBytesMoveAndAStalledOneEnds) {
    // A receive time-out of 1000 ms, and 0 at the end for no overall limit.
    const HttpTimeouts quick{5000, 5000, 1000, 1000, 0};
    test::LoopbackHttpsServer server(pki);
    test::Route trickle = test::TextRoute(200, "");
    for (int i = 0; i < 40; ++i) trickle.pieces.push_back(package.substr(i * 5000, 5000));
    trickle.pieceDelayMs = 100;  // some 4 s: four times the receive time-out
    server.SetRoute("/updates/quarrytone/trickle", trickle);
    // Takes over the pace of the trickling route but keeps only 3 pieces: 15000 of 200000 bytes
    // arrive, then the connection stays open in silence.
    test::Route stalled = trickle;
    stalled.pieces.resize(3);
    stalled.declaredLength = static_cast<std::int64_t>(package.size());
    stalled.hangAfterPieces = true;
    server.SetRoute("/updates/quarrytone/stalled", stalled);

    const std::string path = InstallerDownloadPath("6.1.0");
    const auto size = static_cast<std::int64_t>(package.size());
    // The transfer alone, without the digest and signature checks. The saved file is removed
    // before the second download, so anything found at the end can only come from the stalled one.
    EXPECT_EQ(DownloadFile(server.Url("/updates/quarrytone/trickle"), path, size, {}, nullptr, {}, quick),
              DownloadOutcome::kSaved);
    EXPECT_EQ(test::ReadFileBytes(path), package);
    ::unlink(path.c_str());
    EXPECT_EQ(DownloadFile(server.Url("/updates/quarrytone/stalled"), path, size, {}, nullptr, {}, quick),
              DownloadOutcome::kFailed);
    EXPECT_TRUE(PackageFiles(Folder()).empty());
}

// Role "download|<size>|<CA file>|<target>|<url>": downloads the package as the program does.
TEST(UpdateDownloadChild, DISABLED_Run) {
    std::string role = test::TestChildRole();
    if (role.rfind("download|", 0) != 0) GTEST_SKIP() << "only run as a helper process";
    std::vector<std::string> parts;
    // Splits at the first four bars only and takes the rest as the fifth part, so a bar inside the
    // URL does no harm. With fewer bars there are fewer parts, and the assertion below stops the
    // run.
    for (std::size_t start = 0;;) {
        const std::size_t bar = role.find('|', start);
        parts.push_back(role.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos || parts.size() == 4) {
            if (bar != std::string::npos) parts.push_back(role.substr(bar + 1));
            break;
        }
        start = bar + 1;
    }
    ASSERT_EQ(parts.size(), 5u);
    // A new process shares nothing with the parent's fixture, so it has to be told which
    // certificate authority signed the loopback server.
    SetExtraCaFileForTests(parts[2]);
    // The outcome is not looked at: the parent kills this process while the call is still waiting
    // for bytes.
    DownloadFile(parts[4], parts[3], std::stoll(parts[1]), {}, nullptr, {});
}

// A copy of the program killed while the bytes arrive leaves its locked temporary only; the
// next start's sweep removes it.
TEST_F(UpdateDownloadTest, KilledDownloadLeavesOnlyTheTemporaryForTheSweep) {
    test::LoopbackHttpsServer server(pki);
    // A quarter of the announced 200000 bytes and then silence, so the child can neither finish
    // nor fail on its own before it is killed.
    test::Route hang = test::TextRoute(200, package.substr(0, 50000));
    hang.declaredLength = static_cast<std::int64_t>(package.size());
    hang.hangAfterPieces = true;
    server.SetRoute("/updates/quarrytone/hang", hang);
    const std::string url = server.Url("/updates/quarrytone/hang");
    const std::string target = InstallerDownloadPath("6.1.0");

    // A fresh process, not a bare fork: a fork of this threaded process could inherit a lock
    // that a thread held at that moment and stall for ever.
    const pid_t child = test::StartTestChild("UpdateDownloadChild.DISABLED_Run",
                                             "download|" + std::to_string(package.size()) + "|" + pki.caFile + "|" +
                                                 target + "|" + url);
    ASSERT_GT(child, 0);
    auto temporaries = [&] {
        std::vector<std::string> found;
        for (const std::string& name : PackageFiles(Folder()))
            if (name.starts_with("QuarrytoneSetup-6.1.0.exe.tmp-")) found.push_back(name);
        return found;
    };
    // Gives -1 while there is no temporary, when there is more than one, or when it vanishes
    // between the listing and stat. All of these are below 50000, so the loop that polls this
    // simply goes on, for at most 24000 times 5 ms, or two minutes.
    auto temporarySize = [&]() -> long {
        const auto found = temporaries();
        struct stat st {};
        if (found.size() != 1 || ::stat((Folder() + "/" + found.front()).c_str(), &st) != 0) return -1;
        return st.st_size;
    };
    // A bound, not a timing: on a loaded machine the child's connection can take many seconds.
    for (int i = 0; i < 24000 && temporarySize() < 50000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(temporarySize(), 50000);
    // While it runs its lock keeps the sweep away.
    platform::RemoveStaleTemporaries(Folder());
    // The sweep was called while the child still held its lock, so the file has to be there still.
    EXPECT_EQ(temporaries().size(), 1u);

    ::kill(child, SIGKILL);
    // SIGKILL gives the child no chance to clean up, and the system drops its lock when it dies.
    // Waiting for it here makes sure that this has happened before the folder is listed and swept
    // again.
    EXPECT_TRUE(test::WaitKilledTestChild(child));
    const std::vector<std::string> left = PackageFiles(Folder());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left.front().starts_with("QuarrytoneSetup-6.1.0.exe.tmp-")) << left.front();
    server.Stop();

    platform::RemoveStaleTemporaries(GetAppDataFolderUtf8());
    // The same call that spared the file before now removes it, as no process holds the lock any
    // more.
    EXPECT_TRUE(PackageFiles(Folder()).empty());
}

TEST_F(UpdateDownloadTest, LauncherGetsThePathAndTheSilentSwitchOnlyWhenReplaced) {
    const std::string path = InstallerDownloadPath("6.1.0");
    EXPECT_EQ(path, home.AppDataFolder() + "/QuarrytoneSetup-6.1.0.exe");
    // A file that would print if it were ever run.
    test::WriteFileBytes(path, "#!/bin/sh\ntouch " + home.Root() + "/ran\n");
    ::chmod(path.c_str(), 0700);
    // The file exists and is executable, so the refusal comes from the launcher and not from a
    // missing permission.
    EXPECT_FALSE(LaunchInstaller(path));
    EXPECT_NE(::access((home.Root() + "/ran").c_str(), F_OK), 0) << "the real launcher executes nothing";

    std::string seenPath, seenArguments;
    // The hook keeps references to the two local strings, so it has to be taken out again before
    // they go out of scope.
    SetInstallerLauncherForTests([&](const std::string& p, const std::string& a) {
        seenPath = p;
        seenArguments = a;
        return true;
    });
    // With the hook in place the result is the hook's own return value, true.
    EXPECT_TRUE(LaunchInstaller(path));
    SetInstallerLauncherForTests({});
    EXPECT_EQ(seenPath, path);
    // The silent switch is passed separately from the path and is the only argument.
    EXPECT_EQ(seenArguments, "/S");
}

}  // namespace
}  // namespace qrtn::net
