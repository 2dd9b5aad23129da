/*
 * Checks that files are written through a temporary and renamed, so that a reader sees the old
 * bytes or the new ones but no mixture. The tests cover replacing a whole file in one call,
 * creating one that must not exist yet, and TemporaryFile, which opens, takes pieces and then
 * commits or aborts. Real child processes stand for a second running copy and for a writer killed
 * halfway, because a temporary's lock decides whether a later write or sweep may remove it. Folder
 * listings before and after show which temporaries went.
 */
#include "platform/FileWrite.h"

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/LockHolder.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

namespace qrtn::platform {
namespace {

using FileWriteTest = test::TempHomeTest;

TEST_F(FileWriteTest, ReplacesWholeThroughATemporaryAndKeepsPermissions) {
    const std::string path = home.Root() + "/f.bin";
    test::WriteFileBytes(path, "old");
    chmod(path.c_str(), 0640);
    // A leftover under the fixed temporary name must neither block the write nor leak its bytes
    // into the result.
    test::WriteFileBytes(path + ".tmp", "stale temporary");
    struct stat written {};
    ASSERT_TRUE(ReplaceFileContents(path, "new", path + ".tmp", &written));
    EXPECT_EQ(test::ReadFileBytes(path), "new");
    EXPECT_EQ(written.st_size, 3);
    // The mask strips the file-type bits that st_mode also holds.
    EXPECT_EQ(written.st_mode & 0777, 0640u);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    // A new file is private; no temporary is left behind with a unique name either.
    const std::string fresh = home.Root() + "/g.bin";
    ASSERT_TRUE(ReplaceFileContents(fresh, std::string(100000, 'x')));
    EXPECT_EQ(std::filesystem::status(fresh).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0600));
    // Six fixture folders and two files make 8; a change to the folders that the fixture creates
    // changes this number.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.Root()), {}), 8)
        << "only the fixture's folders and the two files";
}

// Two running copies saving one file through its fixed temporary name: neither may remove the
// other's temporary mid-write, or a half-written file would be renamed into place.
TEST_F(FileWriteTest, WritersInTwoProcessesSharingATemporaryNameNeverTearTheFile) {
    constexpr int kWrites = 60;
    // One mebibyte per write keeps each write going long enough for the other process and the
    // reader to land in the middle of it.
    constexpr std::size_t kSize = 1 << 20;
    const std::string path = home.Root() + "/project.qrtx";
    const std::string temp = path + ".tmp";
    // The file exists before the children start, so the polling loop does not count a missing file
    // as torn.
    ASSERT_TRUE(ReplaceFileContents(path, std::string(kSize, 'A'), temp));
    // The pipe is a starting signal: each child blocks reading it until the parent closes the
    // write end, which releases both together.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (const char fill : {'A', 'B'}) {
        const pid_t pid = test::ForkTestChild();
        ASSERT_GE(pid, 0);
        // The child closes its own copy of the write end first, because a read sees end of file
        // only when no process holds that end any more. It leaves through _exit so that it does
        // not run the parent's test teardown.
        if (pid == 0) {
            ::close(go[1]);
            char c;
            while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
            }
            const std::string bytes(kSize, fill);
            bool ok = true;
            // The call stands left of the && so that the remaining writes still run after one has
            // failed.
            for (int i = 0; i < kWrites; ++i) ok = ReplaceFileContents(path, bytes, temp) && ok;
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);
    int torn = 0;
    // Ended children are left waitable (WNOWAIT) so that the waits below read their status and reports.
    std::vector<bool> ended(children.size(), false);
    for (std::size_t done = 0; done < children.size();) {
        const std::string now = test::ReadFileBytes(path);
        // A whole file is one letter throughout, so any byte unlike the first shows a mix of both
        // writers. The size is tested first, which keeps the search to files of full length.
        if (now.size() != kSize || now.find_first_not_of(now[0]) != std::string::npos) ++torn;
        for (std::size_t c = 0; c < children.size(); ++c) {
            siginfo_t info{};
            // With WNOHANG, waitid also returns 0 while the child is still running and then leaves
            // si_pid at 0, so the pid has to be compared as well.
            if (!ended[c] && ::waitid(P_PID, static_cast<id_t>(children[c]), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == children[c]) {
                ended[c] = true;
                ++done;
            }
        }
    }
    for (const pid_t child : children) EXPECT_EQ(test::WaitTestChild(child), 0);
    EXPECT_EQ(torn, 0) << "reads that saw a file of the wrong size or of both writers";
    const std::string last = test::ReadFileBytes(path);
    EXPECT_EQ(last.size(), kSize);
    EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST_F(FileWriteTest, NewFileNeverReplacesOne) {
    const std::string path = home.Root() + "/n.bin";
    ASSERT_TRUE(WriteNewFile(path, "first"));
    ReplaceFailure failure;
    EXPECT_FALSE(WriteNewFile(path, "second", &failure));
    EXPECT_EQ(failure.error, EEXIST);
    EXPECT_EQ(test::ReadFileBytes(path), "first");
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0600));
    // With no parent folder the failure belongs to the open step, before there is anything to
    // write or rename.
    EXPECT_FALSE(WriteNewFile(home.Root() + "/none/n.bin", "x", &failure));
    EXPECT_EQ(failure.step, ReplaceFailure::kOpen);
    std::size_t names = 0;
    for (const auto& e : std::filesystem::directory_iterator(home.Root()))
        names += e.path().filename().string().starts_with("n.bin");
    // The one name counted is n.bin itself.
    EXPECT_EQ(names, 1u) << "no temporary is left";
}

TEST_F(FileWriteTest, FailureLeavesTheTargetAlone) {
    EXPECT_FALSE(ReplaceFileContents(home.Root() + "/none/f.bin", "x", home.Root() + "/none/f.bin.tmp"));
    const std::string folder = home.Root() + "/a-folder";
    // The folder is given contents so that the check below can tell that they survived too.
    std::filesystem::create_directories(folder + "/inside");
    EXPECT_FALSE(ReplaceFileContents(folder, "x")) << "a folder is not replaced by a file";
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/inside"));
}

// Temporaries that a killed write left behind go, however young, others stay: locked ones
// (another running copy is writing them), open ones, other files' before a targeted replace,
// and anything that is not a regular file or not named like a temporary.
TEST_F(FileWriteTest, StaleTemporariesAreRemoved) {
    namespace fs = std::filesystem;
    const std::string folder = home.Root() + "/stale";
    fs::create_directories(folder + "/dir.tmp-Abc123");
    const auto make = [&](const std::string& name, int ageSeconds) {
        const std::string path = folder + "/" + name;
        test::WriteAgedFile(path, "half", ageSeconds);
        return path;
    };
    // Ages of two minutes, an hour and one second: all three must go, so age does not decide.
    make("f.bin.tmp-Abc123", 120);
    make("f.bin.tmp-zz9ZZ9", 3600);
    make("f.bin.tmp-killed", 1);
    // Locked by another process, as its writer holds it.
    const std::string writing = make("f.bin.tmp-young1", 10);
    test::LockHolder writer(writing);
    ASSERT_TRUE(writer.held());
    // Belongs to another file, so it survives the replace of f.bin and goes only in the sweep of
    // the whole folder.
    make("g.bin.tmp-Abc123", 120);
    // The next three only resemble temporaries: five characters after the dash, a character that
    // is neither letter nor digit, and no file name before .tmp-.
    make("f.bin.tmp-short", 120);
    make("f.bin.tmp-Ab!123", 120);
    make(".tmp-Abc123", 120);
    const std::string held = make("f.bin.tmp-Held00", 120);
    // Held open by this same process and without a lock being taken here, which is enough to keep
    // it until the close further down.
    const int heldFd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(heldFd, 0);
    // The file it points at is removed by the replace, yet the link stays listed, because names()
    // reads folder entries without following them.
    fs::create_symlink(folder + "/f.bin.tmp-Abc123", folder + "/f.bin.tmp-Link00");
    ::utimensat(AT_FDCWD, (folder + "/f.bin.tmp-Link00").c_str(), nullptr, AT_SYMLINK_NOFOLLOW);

    const auto names = [&] {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
        return out;
    };
    // Replacing f.bin also sweeps its own stale temporaries, which takes away the three made
    // first.
    ASSERT_TRUE(ReplaceFileContents(folder + "/f.bin", "whole"));
    EXPECT_EQ(names(), (std::set<std::string>{"f.bin", "dir.tmp-Abc123", "f.bin.tmp-young1", "g.bin.tmp-Abc123",
                                              "f.bin.tmp-short", "f.bin.tmp-Ab!123", ".tmp-Abc123",
                                              "f.bin.tmp-Held00", "f.bin.tmp-Link00"}));
    // Every stale temporary of the folder, as at start-up.
    RemoveStaleTemporaries(folder);
    EXPECT_EQ(names(), (std::set<std::string>{"f.bin", "dir.tmp-Abc123", "f.bin.tmp-young1", "f.bin.tmp-short",
                                              "f.bin.tmp-Ab!123", ".tmp-Abc123", "f.bin.tmp-Held00",
                                              "f.bin.tmp-Link00"}));
    ::close(heldFd);
    // Now that the descriptor is closed, Held00 counts as stale, while young1 is still locked by
    // the other process.
    RemoveStaleTemporaries(folder, "f.bin");
    EXPECT_FALSE(fs::exists(held));
    EXPECT_TRUE(fs::exists(writing));
    writer.Release();
    RemoveStaleTemporaries(folder, "f.bin");
    EXPECT_FALSE(fs::exists(writing)) << "its writer was killed";
    // A missing folder is accepted quietly; reaching the end of the test is the check.
    RemoveStaleTemporaries(home.Root() + "/no-such-folder");
}


// A file written in pieces: nothing is under a final name until the commit, a killed writer
// leaves only its temporary, which the next write of that name removes, and a write in
// progress (locked) or another name's temporary is left alone.
TEST_F(FileWriteTest, TemporaryFileIsNamedOnlyWhenComplete) {
    namespace fs = std::filesystem;
    const std::string folder = home.Root() + "/stream";
    fs::create_directories(folder);
    const std::string target = folder + "/a.wav";
    const auto names = [&] {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
        return out;
    };

    // A writer killed in the middle of its write.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = test::ForkTestChild();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TemporaryFile file;
        // The child reports only after its bytes are written and then pauses with the file open,
        // so SIGKILL finds it mid-write and no destructor can tidy up.
        const bool ok = file.Open(target) && file.Write(std::string(4096, 'x'));
        const char c = ok ? '1' : '0';
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ::kill(child, SIGKILL);
    // The child must be gone before the next Open, since its open file would protect the temporary
    // while it lives.
    EXPECT_TRUE(test::WaitKilledTestChild(child));
    ASSERT_EQ(c, '1');
    const std::set<std::string> killed = names();
    ASSERT_EQ(killed.size(), 1u);
    EXPECT_EQ(killed.begin()->rfind("a.wav.tmp-", 0), 0u) << *killed.begin();
    test::WriteFileBytes(folder + "/b.wav.tmp-Abc123", "another name's");

    TemporaryFile busy;
    // This Open clears the killed writer's temporary. The second one, for the same target, must
    // leave this one alone because it is in use.
    ASSERT_TRUE(busy.Open(target));
    TemporaryFile file;
    ASSERT_TRUE(file.Open(target));
    EXPECT_EQ(names(), (std::set<std::string>{fs::path(busy.Path()).filename().string(),
                                              fs::path(file.Path()).filename().string(), "b.wav.tmp-Abc123"}))
        << "the killed write's temporary stays, or a live one went";
    ASSERT_TRUE(file.Write("RIFF"));
    ASSERT_TRUE(file.Write("WAVE"));
    fs::create_directory(folder + "/a.wav");
    // A refused commit keeps the temporary and its bytes, so the same object can be committed
    // under another name just below.
    EXPECT_FALSE(file.CommitNew(target)) << "a folder takes the name too";
    EXPECT_EQ(errno, EEXIST);
    ASSERT_TRUE(file.CommitNew(folder + "/a (1).wav"));
    EXPECT_EQ(test::ReadFileBytes(folder + "/a (1).wav"), "RIFFWAVE");
    EXPECT_FALSE(file.IsOpen());
    busy.Abort();
    EXPECT_EQ(names(), (std::set<std::string>{"a.wav", "a (1).wav", "b.wav.tmp-Abc123"}));

    // Replacing keeps the replaced file's permission bits.
    ::chmod((folder + "/a (1).wav").c_str(), 0604);
    // CommitReplace takes no name: it replaces the file that was given to Open. Mode 0604 differs
    // from the 0600 of a new file, so a lost mode would show.
    TemporaryFile again;
    ASSERT_TRUE(again.Open(folder + "/a (1).wav"));
    ASSERT_TRUE(again.Write("new"));
    ASSERT_TRUE(again.CommitReplace());
    EXPECT_EQ(test::ReadFileBytes(folder + "/a (1).wav"), "new");
    EXPECT_EQ(fs::status(folder + "/a (1).wav").permissions(), fs::perms(0604));
    // The object can be opened again after a commit, and a failed Open leaves the reason in errno.
    EXPECT_FALSE(again.Open(folder + "/missing/x.wav"));
    EXPECT_EQ(errno, ENOENT);
}

// A user who keeps a file behind a symbolic link (or a chain of them, relative or dangling)
// keeps the link: the file it points at gets the new bytes, renamed in from its own folder.
TEST_F(FileWriteTest, ReplacingThroughALinkKeepsTheLink) {
    namespace fs = std::filesystem;
    const std::string real = home.Root() + "/real";
    const std::string links = home.Root() + "/links";
    fs::create_directories(real);
    fs::create_directories(links);
    test::WriteFileBytes(real + "/set.xml", "old");
    fs::create_symlink("../real/set.xml", links + "/hop.xml");  // relative
    fs::create_symlink(links + "/hop.xml", links + "/set.xml");  // a chain of two
    fs::create_symlink(real + "/new.nml", links + "/new.nml");   // dangling
    struct Case {
        std::string link;
        std::string file;
        bool streamed;
    };
    // The first two cases hit the same file in both ways of writing. Their bytes differ, so the
    // second cannot pass on what the first left behind. The third creates the file that a dangling
    // link names.
    for (const Case& c : {Case{links + "/set.xml", real + "/set.xml", true},
                          Case{links + "/set.xml", real + "/set.xml", false},
                          Case{links + "/new.nml", real + "/new.nml", true}}) {
        const std::string bytes = c.streamed ? "streamed" : "whole";
        if (c.streamed) {
            TemporaryFile file;
            ASSERT_TRUE(file.Open(c.link));
            // A rename cannot cross file systems, so the temporary has to sit beside the real file
            // and not beside the link.
            EXPECT_TRUE(fs::equivalent(fs::path(file.Path()).parent_path(), real)) << "renamed within the target's folder";
            ASSERT_TRUE(file.Write(bytes));
            ASSERT_TRUE(file.CommitReplace());
        } else {
            ASSERT_TRUE(ReplaceFileContents(c.link, bytes));
        }
        EXPECT_TRUE(fs::is_symlink(c.link)) << c.link;
        EXPECT_EQ(test::ReadFileBytes(c.file), bytes) << c.link;
        EXPECT_EQ(test::ReadFileBytes(c.link), bytes) << c.link;
    }
    // The middle link of the chain must survive too, not just the one that was named.
    EXPECT_TRUE(fs::is_symlink(links + "/hop.xml"));
    EXPECT_EQ(std::distance(fs::directory_iterator(links), {}), 3) << "no temporary left beside the links";
    // The two are set.xml and new.nml, the latter created through its link.
    EXPECT_EQ(std::distance(fs::directory_iterator(real), {}), 2) << "no temporary left beside the files";
}

}  // namespace
}  // namespace qrtn::platform
