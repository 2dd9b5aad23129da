/*
 * Checks how a dialog request becomes zenity's arguments, how its output is split into names, and
 * how the end of a run maps to chosen, cancelled or failed. The first tests call the two
 * conversion functions directly. The others run ZenityFileDialogs against a fake program: answers
 * are set by call number before the run, and the arguments it recorded are read afterwards. Run
 * blocks until the dialog is over, so whatever has to happen while it is open comes from a
 * callback or a second thread.
 */
#include "platform/ZenityDialogs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/FakeZenity.h"
#include "support/TempHome.h"

namespace qrtn::platform {
namespace {

using Args = std::vector<std::string>;

TEST(ZenityArguments, EachModeAndItsValuesAsOneArgument) {
    // Zenity splits a filter at the bar between name and patterns, so the bar inside this name is
    // expected as a slash. Letters must match in either case: "*.WAV" becomes "*.[wW][aA][vV]".
    // "*.*" becomes "*", which also takes names without a dot.
    const FileDialogFilter audio{"Audio | files", {"*.mp3", "*.WAV"}};
    const FileDialogFilter all{"All", {"*.*"}};
    struct Case {
        // The last value is the window to attach to: 0 gives no --attach, 77 gives "--attach=77".
        // A folder request drops its filters, and "/music" gains a slash at its end. Titles and
        // names stay joined to their option, so "-rf mix" cannot be read as options.
        FileDialogRequest request;
        Args expected;
    } cases[] = {
        {{FileDialogMode::OpenFile, "", {audio, all}, "", "", 0},
         {"--file-selection", "--modal", "--file-filter=Audio / files | *.[mM][pP]3 *.[wW][aA][vV]",
          "--file-filter=All | *"}},
        {{FileDialogMode::OpenFiles, "-x $(touch y) \"q\"", {}, "", "", 77},
         {"--file-selection", "--modal", "--attach=77", "--title=-x $(touch y) \"q\"", "--multiple",
          std::string("--separator=\x1f")}},
        {{FileDialogMode::PickFolder, "", {audio}, "/music", "", 0},
         {"--file-selection", "--modal", "--directory", "--filename=/music/"}},
        {{FileDialogMode::SaveFile, "", {}, "", "-rf mix", 0},
         {"--file-selection", "--modal", "--save", "--confirm-overwrite", "--filename=-rf mix"}},
    };
    for (const Case& c : cases) EXPECT_EQ(BuildZenityArguments(c.request), c.expected);
}

TEST(ZenityArguments, OutputSplitsAtTheSeparatorOnlyAndLosesOneNewline) {
    EXPECT_EQ(SplitZenityOutput(""), Args{});
    EXPECT_EQ(SplitZenityOutput("/a b/c d.mp3\n"), Args{"/a b/c d.mp3"});
    EXPECT_EQ(SplitZenityOutput("/x\n\n"), Args{"/x\n"});  // a name ending in a newline
    // Only the 0x1f byte separates names: the newline inside the first one stays, and "(null)"
    // comes through as a name like the others.
    EXPECT_EQ(SplitZenityOutput("/a\nb\x1f/\xff.mp3\x1f(null)\n"), (Args{"/a\nb", "/\xff.mp3", "(null)"}));
}

class ZenityRunTest : public test::TempHomeTest {
protected:
    test::FakeZenity fake{home.Root()};
    int serviced = 0;
    // Counts how often the dialogs call back during a run; the tests use it to see that the caller
    // is still served while a dialog is open.
    ZenityFileDialogs dialogs{[this] { ++serviced; }};
};

TEST_F(ZenityRunTest, ChosenNamesComeBackByteForByteWithUtf8Locale) {
    ::setenv("LC_ALL", "C", 1);
    // A hex escape takes in all hex digits that follow, so "\x9c" and "ber" must be separate
    // literals. The last name is not valid UTF-8 and must still come back unchanged.
    const std::string names = std::string("/m/\xc3\x9c") + "ber mix.mp3\x1f/m/line\nbreak.wav\x1f/m/\xff\xfe.mp3\n";
    fake.Answer(1, names);
    FileDialogRequest request;
    request.mode = FileDialogMode::OpenFiles;
    const FileDialogAnswer answer = dialogs.Run(request);
    ::unsetenv("LC_ALL");
    // LC_ALL is unset before this check because a failed ASSERT leaves the test at once and would
    // pass the setting on to later tests.
    ASSERT_EQ(answer.outcome, FileDialogOutcome::Chosen) << answer.failure;
    EXPECT_EQ(answer.entries, (Args{"/m/\xc3\x9c" "ber mix.mp3", "/m/line\nbreak.wav", "/m/\xff\xfe.mp3"}));
    EXPECT_EQ(fake.LcAll(1), "C.UTF-8");
    EXPECT_GT(serviced, 0);
}

TEST_F(ZenityRunTest, ExitCodesTellCancelFromFailure) {
    // Exit code 1 has two meanings: with nothing on the error stream the user cancelled, with a
    // message there the dialog failed.
    struct Case {
        int exit;
        std::string error;
        FileDialogOutcome outcome;
        std::string failurePart;
    } cases[] = {
        {1, "", FileDialogOutcome::Cancelled, ""},
        {1, "(zenity:1): Gtk-WARNING **: cannot open display: :99\nmore\n", FileDialogOutcome::Failed,
         "cannot open display: :99"},
        {5, "", FileDialogOutcome::Failed, "exit code 5"},
        {255, "", FileDialogOutcome::Failed, "exit code 255"},
    };
    int call = 0;
    for (const Case& c : cases) {
        fake.Answer(++call, "/ignored\n", c.exit, c.error);
        const FileDialogAnswer answer = dialogs.Run({});
        EXPECT_EQ(answer.outcome, c.outcome) << c.exit;
        EXPECT_TRUE(answer.entries.empty());
        // An empty failurePart is found in every string, so the cancelled case passes here
        // whatever its failure text.
        EXPECT_NE(answer.failure.find(c.failurePart), std::string::npos) << answer.failure;
        EXPECT_EQ(answer.failure.find("more"), std::string::npos);  // the first error line only
    }
}

TEST_F(ZenityRunTest, TitlesReachZenityLiterallyWithoutAShell) {
    const std::string marker = home.Root() + "/touched";
    FileDialogRequest request;
    request.mode = FileDialogMode::SaveFile;
    // Both forms of command substitution, quotes and a semicolon: a shell reading this would
    // create the marker file or break the argument apart.
    request.title = "$(touch " + marker + ") `touch " + marker + "` '\"; --directory";
    request.defaultName = "-$(touch " + marker + ")";
    dialogs.Run(request);
    const Args args = fake.Arguments(1);
    ASSERT_GE(args.size(), 3u);
    EXPECT_EQ(args[2], "--title=" + request.title);
    EXPECT_EQ(args.back(), "--filename=" + request.defaultName);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(ZenityRunTest, AMissingProgramAndAKilledOneAreFailures) {
    ZenityFileDialogs missing({}, "qrtn-no-such-dialog-program");
    const FileDialogAnswer none = missing.Run({});
    EXPECT_EQ(none.outcome, FileDialogOutcome::Failed);
    EXPECT_NE(none.failure.find("No such file"), std::string::npos) << none.failure;

    fake.Hang();
    std::thread killer([this] {
        for (int i = 0; i < 2000 && dialogs.RunningPid() <= 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The script replaces itself by its wait: give it the moment to do so.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(dialogs.RunningPid(), SIGKILL);
    });
    // Blocks this thread until the process is gone, which is why the signal has to come from the
    // other one.
    const FileDialogAnswer killed = dialogs.Run({});
    killer.join();
    EXPECT_EQ(killed.outcome, FileDialogOutcome::Failed);
    EXPECT_NE(killed.failure.find("signal 9"), std::string::npos) << killed.failure;
}

TEST_F(ZenityRunTest, AnEndingSessionClosesTheOpenDialogUnansweredAndOpensNoOther) {
    fake.Hang();
    bool ending = false;
    dialogs.closeUnanswered = [&] {
        // The session ends while the dialog is open, once the fake has recorded its call (a
        // loaded machine can take longer than a few polls to start it).
        if (dialogs.RunningPid() > 0 && serviced > 5 && fake.Calls() == 1) ending = true;
        return ending;
    };
    const auto start = std::chrono::steady_clock::now();
    const FileDialogAnswer answer = dialogs.Run({});
    // The fake never answers after Hang, so an early return shows that the callback closed the
    // dialog.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(ending);
    EXPECT_EQ(answer.outcome, FileDialogOutcome::Cancelled) << answer.failure;
    EXPECT_TRUE(answer.entries.empty());
    EXPECT_EQ(dialogs.RunningPid(), -1);
    EXPECT_EQ(fake.Calls(), 1);
    // Once it ends, no dialog is shown at all.
    EXPECT_EQ(dialogs.Run({}).outcome, FileDialogOutcome::Cancelled);
    // The callback still returns true, so the question is turned down as well and the fake's call
    // count stays at 1.
    EXPECT_EQ(dialogs.AskYesNo("Replace?", "x", 0), FileDialogOutcome::Cancelled);
    EXPECT_EQ(fake.Calls(), 1);
}

TEST_F(ZenityRunTest, TheQuestionTakesItsTextWithoutMarkup) {
    // Exit code 0 is the yes and becomes Chosen; 1 is the no and becomes Cancelled.
    fake.Answer(1, "", 0);
    fake.Answer(2, "", 1);
    EXPECT_EQ(dialogs.AskYesNo("Replace?", "<b>a & b</b>.mp3", 5), FileDialogOutcome::Chosen);
    EXPECT_EQ(dialogs.AskYesNo("Replace?", "x", 0), FileDialogOutcome::Cancelled);
    EXPECT_EQ(fake.Arguments(1), (Args{"--question", "--no-markup", "--modal", "--attach=5", "--title=Replace?",
                                       "--text=<b>a & b</b>.mp3"}));
}

}  // namespace
}  // namespace qrtn::platform
