// The missing-files dialog: the folder walk and the candidate matching on trees the tests
// build, and the modal driven frame by frame through the interface library's input, with
// scripted file dialogs and a result callback that records what it receives.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/FileIdentity.h"
#include "core/Log.h"
#include "support/AudioFixtures.h"
#include "support/FileTrees.h"
#include "support/LogCapture.h"
#include "support/ScriptedFileDialogs.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/dialogs/ImGuiMissingMediaDialog.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using Media = ImGuiMissingMediaDialog;
using MediaRow = Media::MissingTrack;
using MediaDecision = Media::Decision;

// A mono 16-bit WAV of frames samples of noise (seed makes the content differ).
void Wav(const std::string& path, int rate, int frames, std::uint32_t seed) {
    // One seed per file keeps the contents apart: Only.wav and Other.wav both have 8000 frames,
    // yet seeds 6 and 7 give them different samples and so different fingerprints.
    const std::vector<std::int16_t> samples = test::NoiseS16(static_cast<std::uint64_t>(frames), 1, seed);
    test::WritePcm16Wav(path, samples, rate, 1);
}

// A sine of the given length made by sox (the fixture writer when sox is missing), 16-bit mono.
void SoxWav(const std::string& path, int rate, double seconds, std::uint32_t seed) {
    // sox does not create folders, so the parent has to exist before it is asked to write there.
    fs::create_directories(fs::path(path).parent_path());
    // The seed picks the pitch, 200 + seed * 50, so seed 3 gives 350 Hz. When sox is absent or
    // fails, control falls through to the noise writer with rate * seconds frames, which keeps the
    // length the same.
    if (test::ToolAvailable("sox") &&
        test::RunToolOk({"sox", "-n", "-r", std::to_string(rate), "-c", "1", "-b", "16", path, "synth",
                         std::to_string(seconds), "sine", std::to_string(200 + seed * 50)}))
        return;
    Wav(path, rate, static_cast<int>(rate * seconds), seed);
}

// This overload of file_size throws when the file is missing, so a fixture that was never written
// ends the test at once instead of yielding a wrong size.
std::uint64_t SizeOf(const std::string& path) { return static_cast<std::uint64_t>(fs::file_size(path)); }

// Builds a row with no size, fingerprint or duration set, so a test adds just the facts its case
// needs. On Linux filename() splits at slashes alone: for "C:\Music\Only.wav" the fileName here is
// the whole string, and a match has to come from the matcher splitting the stored path itself.
MediaRow Missing(const std::string& storedPath, std::int32_t trackIndex = 0) {
    MediaRow row;
    row.storedPath = storedPath;
    row.fileName = std::string(fs::path(storedPath).filename());
    row.trackIndex = trackIndex;
    return row;
}

// Runs the folder walk on the calling thread, with a cancel flag that stays false and a progress
// counter that ends as the number of files counted. Either output pointer may be null when the
// test does not need that value.
Media::Candidates Walk(const std::string& root, bool* capped = nullptr, std::int32_t* files = nullptr) {
    Media::Candidates out;
    std::atomic<bool> cancel{false};
    std::atomic<std::int32_t> progress{0};
    const bool wasCapped = Media::WalkFolder(root, out, cancel, progress);
    if (capped != nullptr) *capped = wasCapped;
    if (files != nullptr) *files = progress.load();
    return out;
}

class MissingMediaFiles : public test::TempHomeTest {
protected:
    // Test files go in a subfolder of the temporary home, so a test can also place files outside
    // the walked tree, as the link test does with "elsewhere".
    std::string Path(const std::string& relative) const { return home.Root() + "/tree/" + relative; }
    std::string Tree() const { return home.Root() + "/tree"; }
};

// One tree holds the files for all cases, and one walk gives the candidates they share. The files
// are arranged so that each rule has a case it decides and a case where it must leave the row
// unmatched.
TEST_F(MissingMediaFiles, MatchingFollowsFingerprintThenSizeAndDurationThenAUniqueNameThatContradictsNothing) {
    // Two recordings named Song.wav: the fingerprint finds the right one though the other has
    // the recorded size.
    Wav(Path("a/Song.wav"), 8000, 24000, 1);
    // The first table case records the size of this file but the fingerprint of a/Song.wav and
    // expects a/Song.wav; without the fingerprint the same size leads here.
    Wav(Path("b/Song.wav"), 8000, 16000, 2);
    // Three files of one size and different lengths (8, 16 and 4 kHz).
    SoxWav(Path("c/Dup.wav"), 8000, 2.0, 3);
    // Rate times seconds is 16000 in each of the three: 8000 * 2, 16000 * 1 and 4000 * 4. With two
    // bytes a sample the files are equally large, so size cannot tell them apart and duration has
    // to.
    SoxWav(Path("d/Dup.wav"), 16000, 1.0, 4);
    SoxWav(Path("e/Dup.wav"), 4000, 4.0, 5);
    Wav(Path("f/Only.wav"), 8000, 8000, 6);
    Wav(Path("g/Other.wav"), 8000, 8000, 7);
    // Broken.wav and Empty.wav each have a unique name but no readable audio, so they show that a
    // unique name alone is not enough.
    test::WriteFileBytes(Path("h/Broken.wav"), "RIFF but no audio at all");
    test::WriteFileBytes(Path("h/Empty.wav"), "");
    // The bytes ff and fe cannot occur in UTF-8. The file is found by name only if the walk and
    // the matcher carry the raw bytes through unchanged.
    Wav(Path("i/\xff\xfe raw.wav"), 8000, 8000, 8);
    // A sparse WAV of 100 s beside a small one of the same name: the recorded size picks it.
    fs::create_directories(Path("j"));
    ASSERT_TRUE(test::MakeSparseWav(Path("j/Big.wav"), 100.0));
    // 800 frames at 8000 Hz last a tenth of a second, so this file differs from the 100 s one in
    // size while sharing its name.
    Wav(Path("k/Big.wav"), 8000, 800, 9);
    // The walk comes after the last fixture is written, because the candidates are what was on
    // disk at that moment.
    const Media::Candidates candidates = Walk(Tree());
    // The duration cases mean something only while the sizes are equal. If sox wrote a different
    // header for one rate, size would settle those rows, and these checks stop the test before
    // that happens.
    ASSERT_EQ(SizeOf(Path("c/Dup.wav")), SizeOf(Path("d/Dup.wav")));
    ASSERT_EQ(SizeOf(Path("c/Dup.wav")), SizeOf(Path("e/Dup.wav")));

    const std::uint64_t songPrint = ComputeSourceFingerprint(Path("a/Song.wav"));
    // Other.wav stands for a different recording: its fingerprint is given to a row named
    // Only.wav, which must then refuse the file its name leads to.
    const std::uint64_t otherPrint = ComputeSourceFingerprint(Path("g/Other.wav"));
    const std::uint64_t dupSize = SizeOf(Path("c/Dup.wav"));
    const std::uint64_t onlySize = SizeOf(Path("f/Only.wav"));
    // A size, fingerprint or duration of 0 means the fact was not recorded, and an empty expected
    // path means the row must stay unmatched. For the duration cases, 1.01 s is about 1 % from the
    // 1 s file and 3.93 s is 0.07 s, under 2 %, from the 4 s file, while 3.0 s is a full second
    // from both the 2 s and the 4 s file.
    struct Case {
        const char* name;
        std::string stored;
        std::uint64_t size;
        std::uint64_t fingerprint;
        float duration;
        std::string expected;
    } cases[] = {
        {"fingerprint beats size", "/old/Song.wav", SizeOf(Path("b/Song.wav")), songPrint, 0.0f, Path("a/Song.wav")},
        {"size alone, two of the name", "/old/Song.wav", SizeOf(Path("b/Song.wav")), 0, 0.0f, Path("b/Song.wav")},
        {"same size, nearest duration", "/old/Dup.wav", dupSize, 0, 1.01f, Path("d/Dup.wav")},
        {"same size, within 2 %", "/old/Dup.wav", dupSize, 0, 3.93f, Path("e/Dup.wav")},
        {"same size, none within 2 %", "/old/Dup.wav", dupSize, 0, 3.0f, ""},
        {"same size, no duration recorded", "/old/Dup.wav", dupSize, 0, 0.0f, ""},
        {"name only, several", "/old/Dup.wav", 0, 0, 0.0f, ""},
        {"unique name", "/old/Only.wav", 0, 0, 0.0f, Path("f/Only.wav")},
        {"unique name, a path written on Windows", "C:\\Music\\Only.wav", 0, 0, 0.0f, Path("f/Only.wav")},
        {"unique name, size agrees", "/old/Only.wav", onlySize, 0, 0.0f, Path("f/Only.wav")},
        {"unique name, size contradicts", "/old/Only.wav", onlySize + 1, 0, 0.0f, ""},
        {"unique name, fingerprint contradicts", "/old/Only.wav", 0, otherPrint, 0.0f, ""},
        {"name differing in case", "/old/only.wav", 0, 0, 0.0f, ""},
        {"unreadable unique name", "/old/Broken.wav", 0, 0, 0.0f, ""},
        {"empty unique name", "/old/Empty.wav", 0, 0, 0.0f, ""},
        {"name that is not UTF-8", "/old/\xff\xfe raw.wav", 0, 0, 0.0f, Path("i/\xff\xfe raw.wav")},
        {"sparse file by size", "/old/Big.wav", SizeOf(Path("j/Big.wav")), 0, 0.0f, Path("j/Big.wav")},
        {"no such name", "/old/Nothing.wav", 0, 0, 0.0f, ""},
    };
    // The candidates are shared by the cases and each row is built afresh, so no case depends on
    // the one before it. The case name is printed on a mismatch.
    for (const Case& c : cases) {
        MediaRow row = Missing(c.stored);
        row.expectedSize = c.size;
        row.expectedFingerprint = c.fingerprint;
        row.expectedDuration = c.duration;
        EXPECT_EQ(Media::MatchRow(row, candidates), c.expected) << c.name;
    }
    // Without a stored path the row's file name is the key.
    MediaRow byName;
    byName.fileName = "Only.wav";
    EXPECT_EQ(Media::MatchRow(byName, candidates), Path("f/Only.wav"));
}

// Builds a tree with links, a FIFO and a deep chain of folders, then checks both the count of
// files and the names found. The count catches an entry that was wrongly taken in under a name the
// test does not ask for.
TEST_F(MissingMediaFiles, TheWalkSkipsLinksSpecialFilesAndDeepFolders) {
    test::WriteFileBytes(Path("top.wav"), "x");
    // This file lies outside the walked tree and can be reached only through the folder link made
    // next, so finding linked.wav would mean the walk followed the link.
    test::WriteFileBytes(home.Root() + "/elsewhere/linked.wav", "x");
    ASSERT_EQ(symlink((home.Root() + "/elsewhere").c_str(), Path("link").c_str()), 0);
    ASSERT_EQ(symlink(Path("top.wav").c_str(), Path("file-link.wav").c_str()), 0);
    // Opening a FIFO for reading blocks until a writer appears, so a walk that tried to read this
    // entry would hang the test.
    ASSERT_EQ(mkfifo(Path("pipe.wav").c_str(), 0600), 0);
    // Each pass goes one folder deeper and leaves one file there: at1.wav lies in d1, at2.wav in
    // d1/d2, and so on to at16.wav, one folder past the limit.
    std::string deep = Tree();
    for (int level = 1; level <= 16; ++level) {
        deep += "/d" + std::to_string(level);
        test::WriteFileBytes(deep + "/at" + std::to_string(level) + ".wav", "x");
    }
    std::int32_t files = 0;
    // Starts as true so that the check for false below proves the walk reported its own result.
    bool capped = true;
    const Media::Candidates found = Walk(Tree(), &capped, &files);
    EXPECT_FALSE(capped);
    // top.wav and the files 1 to 15 folders down (entries of the chosen folder are level 0).
    EXPECT_EQ(files, 16);
    EXPECT_EQ(found.byName.count("top.wav"), 1u);
    EXPECT_EQ(found.byName.count("at15.wav"), 1u);
    EXPECT_EQ(found.byName.count("at16.wav"), 0u);
    EXPECT_EQ(found.byName.count("linked.wav"), 0u);
    EXPECT_EQ(found.byName.count("file-link.wav"), 0u);
    EXPECT_EQ(found.byName.count("pipe.wav"), 0u);
    // Sizes are kept under the full path and not the name, since several files may share a name.
    // The file holds the single byte "x".
    EXPECT_EQ(found.sizeByPath.at(Path("top.wav")), 1u);
    // A root that does not exist, a file as root, and the kernel's folders give nothing.
    for (const std::string& root :
         {Path("nothing"), Path("top.wav"), std::string("/proc"), std::string("/sys/kernel")}) {
        EXPECT_TRUE(Walk(root).byName.empty()) << root;
    }
    // A trailing slash on the root does not double the separator.
    EXPECT_EQ(Walk(Tree() + "/").byName.at("top.wav").front(), Path("top.wav"));
}

// ======== The modal ========

// Holds a search between its walk and its matching until opened; opens when destroyed, so that
// a failing test never leaves a search thread waiting.
class SearchGate {
public:
    // The state is held by a shared pointer because the hook runs on the search thread and may
    // still be using the mutex after the gate object is gone.
    SearchGate() : state_(std::make_shared<State>()) {}
    // The tests declare the gate after the rig, so it is destroyed first and is open by the time
    // the rig's destructor shuts the dialog down.
    ~SearchGate() { Open(); }
    // The returned function keeps its own share of the state. It reports its arrival, then waits;
    // the wait releases the mutex, which is what lets AwaitReached and Open take it.
    std::function<void()> Hook() {
        return [state = state_] {
            std::unique_lock lock(state->mutex);
            state->reached = true;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->open; });
        };
    }
    // Waits until the search has reached the gate.
    void AwaitReached() {
        // There is no time limit here, so call it only once a search has been started with the
        // hook in place. If the search got to the gate first, the flag is already set and this
        // returns at once.
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->reached; });
    }
    void Open() {
        // The flag is never set back, so opening twice does no harm and a later search with the
        // same hook passes straight through.
        std::lock_guard lock(state_->mutex);
        state_->open = true;
        state_->changed.notify_all();
    }

private:
    // The mutex guards both flags, and one condition variable serves both directions. That is why
    // the notifications go to all waiters and each waiter tests its own flag.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool reached = false;
        bool open = false;
    };
    std::shared_ptr<State> state_;
};

// Joins the dialog to a harness that draws it, scripted answers for the file dialogs and a list of
// the results it reports. Tests act through clicks and keys, then read the dialog's rows,
// selection and counters directly.
class MissingRig {
public:
    // The file dialogs and the message box keep state outside this object, so it is reset before
    // use; otherwise a box left by one test would show up in the next. The backend is set after
    // the reset.
    MissingRig() {
        FileDialogs::ResetForTests();
        FileDialogs::SetBackendForTests(&files);
        ImGuiMessageBox::ResetForTests();
        // The rows are copied into the record, so a later Open or a change in the dialog does not
        // alter what a test has already received.
        dialog.SetResultCallback([this](const std::vector<MediaRow>& rows, MediaDecision decision) {
            results.emplace_back(rows, decision);
        });
        ui.SetContent([this] {
            // Popups can be closed this way only while a frame is being built, so a test sets the
            // flag and the next frame acts on it once. It happens before the dialog draws, which
            // therefore meets its popup already closed.
            if (closeFromOutside) {
                ImGui::ClosePopupToLevel(0, false);
                closeFromOutside = false;
            }
            ImGuiMessageBox::Render(false);
            dialog.Render();
        });
    }
    // This body runs before any member is destroyed. The dialog is shut down while results and
    // files still exist, which matters because its callback writes to results and the file dialogs
    // were given a pointer to files.
    ~MissingRig() {
        dialog.Shutdown();
        FileDialogs::ResetForTests();
        ImGuiMessageBox::ResetForTests();
        ImGuiMessageBox::SetDeferred(false);
    }
    // Rebuilds the text the list draws for a row. For track1.wav it is "missing.status.missing
    // track1.wav", four spaces and "/old/set/track1.wav"; a change to that layout in the dialog
    // has to be made here too.
    std::string Label(const MediaRow& row, const char* status = "missing.status.missing") const {
        return std::string(status) + " " + row.fileName + "    " + row.storedPath;
    }
    // The index counts the dialog's rows, not the lines on screen, so it stays the same when a
    // located row leaves the list. The label follows the row's present state, with skip tested
    // before remove; a located row has no line to click and fails the assertion.
    void ClickRow(std::size_t index, bool ctrl = false, bool shift = false) {
        const std::string label = Label(dialog.Rows()[index], dialog.Rows()[index].skip     ? "missing.status.skip"
                                                              : dialog.Rows()[index].remove ? "missing.status.remove"
                                                                                            : "missing.status.missing");
        // The modifiers go in one frame before the click and are released after it, so the click
        // sees them held and the next input does not.
        ui.SetModifiers(ctrl, shift, false);
        ui.Frame();
        ASSERT_TRUE(ui.ClickText(label)) << label;
        ui.SetModifiers(false, false, false);
        ui.Frame();
    }
    // Frames until the search has ended (the search thread runs on its own).
    void FinishSearch() {
        // FramesUntil may give up before the condition holds, hence the assertion. The extra frame
        // draws the list and the summary as the search left them.
        ui.FramesUntil([&] { return !dialog.Scanning(); });
        ASSERT_FALSE(dialog.Scanning());
        ui.Frame();
    }
    static ImGuiWindow* Window() {
        // Text after ### alone makes up the window's id, so this finds the modal whatever title
        // stands before it. The library keeps closed windows in its list, and Active tells whether
        // this one is being drawn.
        ImGuiWindow* w = ImGui::FindWindowByName("###missing_media_modal");
        return w != nullptr && w->Active ? w : nullptr;
    }

    test::TempHome home;
    test::UiHarness ui;
    test::ScriptedFileDialogs files;
    Media dialog;
    std::vector<std::pair<std::vector<MediaRow>, MediaDecision>> results;
    bool closeFromOutside = false;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and must
// therefore stand in the test body itself.
#define REQUIRE_DISPLAY(rig) \
    if (!(rig).ui.Ready()) GTEST_SKIP() << "no display"

std::vector<MediaRow> FiveRows() {
    std::vector<MediaRow> rows;
    // Track indices run from 10 to 14 while rows run from 0 to 4, so the two kinds of number never
    // coincide.
    for (int i = 0; i < 5; ++i) rows.push_back(Missing("/old/set/track" + std::to_string(i) + ".wav", 10 + i));
    return rows;
}

TEST(MissingMediaUi, AnEmptyListShowsNothingAndCallsNothing) {
    MissingRig rig;
    REQUIRE_DISPLAY(rig);
    rig.dialog.Open({});
    rig.ui.Frame(3);
    EXPECT_FALSE(rig.dialog.IsOpen());
    EXPECT_EQ(MissingRig::Window(), nullptr);
    // The keys would cancel or confirm an open dialog; here they must find nothing to act on.
    rig.ui.PressKey(GLFW_KEY_ESCAPE);
    rig.ui.PressKey(GLFW_KEY_ENTER);
    EXPECT_TRUE(rig.results.empty());
}

TEST(MissingMediaUi, APopupClosedByOtherMeansComesBackAndAResetClosesIt) {
    MissingRig rig;
    REQUIRE_DISPLAY(rig);
    rig.dialog.Open(FiveRows());
    rig.ui.Frame(2);
    ASSERT_NE(MissingRig::Window(), nullptr);
    // The flag closes the popup in the first of the three frames, and the remaining ones give the
    // dialog time to open it again and draw.
    rig.closeFromOutside = true;
    rig.ui.Frame(3);
    EXPECT_NE(MissingRig::Window(), nullptr);
    // Reset from outside the frame: the modal goes, and its input block with it.
    rig.dialog.Reset();
    rig.ui.Frame(2);
    EXPECT_EQ(MissingRig::Window(), nullptr);
    // Looks for any popup at any level, since a leftover one would go on blocking input although
    // the modal's window is gone.
    EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));
    // Neither the forced close nor the reset counts as a decision by the user, so the callback
    // must stay silent.
    EXPECT_TRUE(rig.results.empty());
}

TEST(MissingMediaUi, LocatingByHandTakesOnlyReadableFilesAndClearsTheFlags) {
    MissingRig rig;
    REQUIRE_DISPLAY(rig);
    const std::string good = rig.home.Root() + "/music/track1.wav";
    Wav(good, 8000, 8000, 1);
    const std::string bad = rig.home.Root() + "/music/notes.wav";
    // The name ends in .wav but the content is plain text, so the file has to be turned down for
    // what it holds.
    test::WriteFileBytes(bad, "not audio");
    const std::string pipe = rig.home.Root() + "/music/pipe.wav";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    rig.dialog.Open(
        {Missing("/old/set/track0.wav", 10), Missing("/old/set/track1.wav", 11), Missing("/old/set/track2.wav", 12)});
    rig.ui.Frame(2);
    ASSERT_NE(MissingRig::Window(), nullptr);
    EXPECT_NE(rig.ui.FindText("missing.body"), nullptr);
    rig.ui.Screenshot("missing_media_open");

    // MediaRow 1 skipped first; locating it clears the skip.
    rig.ClickRow(1);
    ASSERT_TRUE(rig.ui.ClickText("missing.btn.skip"));
    EXPECT_TRUE(rig.dialog.Rows()[1].skip);
    // The scripted answer must be queued before the click on Locate, because that click is what
    // asks for a file.
    rig.files.Choose({bad});
    ASSERT_TRUE(rig.ui.ClickText("missing.btn.locate"));
    rig.ui.Frame(3);
    EXPECT_TRUE(rig.dialog.Rows()[1].locatedPath.empty());
    EXPECT_TRUE(ImGuiMessageBox::BoxOpen());
    rig.ui.Screenshot("missing_media_unreadable");
    // The notice takes Enter; the dialog stays.
    rig.ui.PressKey(GLFW_KEY_ENTER);
    rig.ui.Frame(3);
    EXPECT_FALSE(ImGuiMessageBox::BoxOpen());
    EXPECT_TRUE(rig.dialog.IsOpen());
    EXPECT_TRUE(rig.results.empty());
    // A FIFO picked by hand is never opened for reading: nothing blocks, the row stays missing.
    rig.files.Choose({pipe});
    ASSERT_TRUE(rig.ui.ClickText("missing.btn.locate"));
    rig.ui.Frame(3);
    EXPECT_TRUE(rig.dialog.Rows()[1].locatedPath.empty());
    // Clears whatever notice the FIFO led to, so that the next click on Locate reaches the dialog.
    // The test does not check whether such a notice appeared.
    ImGuiMessageBox::ResetForTests();
    rig.ui.Frame(2);
    rig.files.Choose({good});
    ASSERT_TRUE(rig.ui.ClickText("missing.btn.locate"));
    rig.ui.Frame(2);
    const MediaRow& located = rig.dialog.Rows()[1];
    EXPECT_EQ(located.locatedPath, good);
    EXPECT_FALSE(located.skip);
    EXPECT_FALSE(located.remove);
    // The located row leaves the list and the selection; the body counts.
    EXPECT_EQ(rig.ui.FindText(rig.Label(located)), nullptr);
    EXPECT_TRUE(rig.dialog.Selection().empty());
    EXPECT_NE(rig.ui.FindText("missing.body_fmt"), nullptr);
    // One request for each click on Locate: the text file, the FIFO and the good file. A refused
    // file does not make the dialog ask again by itself.
    EXPECT_EQ(rig.files.requests.size(), 3u);
    rig.ui.Screenshot("missing_media_located");
}

TEST(MissingMediaUi, ClicksSelectPlainlyWithCtrlAndWithShiftPassingOverLocatedRows) {
    MissingRig rig;
    REQUIRE_DISPLAY(rig);
    const std::string good = rig.home.Root() + "/music/track1.wav";
    Wav(good, 8000, 8000, 1);
    rig.dialog.Open(FiveRows());
    rig.ui.Frame(2);
    using Set = std::set<std::uint64_t>;

    // Shift without an anchor is a plain click.
    rig.ClickRow(2, false, true);
    EXPECT_EQ(rig.dialog.Selection(), (Set{2}));
    EXPECT_EQ(rig.dialog.Anchor(), 2);
    // Locate row 1, which then leaves the list and can no longer be chosen.
    rig.ClickRow(1);
    rig.files.Choose({good});
    ASSERT_TRUE(rig.ui.ClickText("missing.btn.locate"));
    rig.ui.Frame(2);
    EXPECT_EQ(rig.dialog.Anchor(), -1);

    // The steps build on each other: each starts from the selection and anchor the one before it
    // left, so they cannot be reordered. Row 1 is located and missing from every range, as in a
    // range from 0 to 3 that yields 0, 2 and 3.
    struct Step {
        std::size_t row;
        bool ctrl;
        bool shift;
        Set selection;
        int anchor;
    } steps[] = {
        {0, false, false, {0}, 0},
        // The range without the located row.
        {3, false, true, {0, 2, 3}, 0},
        // Ctrl toggles and moves the anchor.
        {2, true, false, {0, 3}, 2},
        {4, true, false, {0, 3, 4}, 4},
        // Shift alone replaces the selection; Ctrl+Shift adds the range.
        {2, false, true, {2, 3, 4}, 4},
        {0, true, true, {0, 2, 3, 4}, 4},
        {3, false, false, {3}, 3},
    };
    for (const Step& s : steps) {
        rig.ClickRow(s.row, s.ctrl, s.shift);
        EXPECT_EQ(rig.dialog.Selection(), s.selection) << s.row << s.ctrl << s.shift;
        EXPECT_EQ(rig.dialog.Anchor(), s.anchor) << s.row << s.ctrl << s.shift;
    }
    // Skip and Remove act on the selection and keep it.
    rig.ClickRow(4, true);
    ASSERT_TRUE(rig.ui.ClickText("missing.btn.remove"));
    EXPECT_TRUE(rig.dialog.Rows()[3].remove);
    EXPECT_TRUE(rig.dialog.Rows()[4].remove);
    EXPECT_EQ(rig.dialog.Selection(), (Set{3, 4}));
    rig.ui.Screenshot("missing_media_selection");
}

TEST(MissingMediaUi, EnterOnTheFirstFrameIsIgnoredAndOkMarksTheMissingRowsSkipped) {
    MissingRig rig;
    REQUIRE_DISPLAY(rig);
    rig.dialog.Open({Missing("/old/a.wav", 3), Missing("/old/b.wav", 7)});
    // The key goes down before the dialog's first frame, as when the Enter that started an action
    // is still held while the dialog opens. It must not confirm, neither then nor when it is
    // released.
    rig.ui.KeyDown(GLFW_KEY_ENTER);
    rig.ui.Frame();
    rig.ui.KeyUp(GLFW_KEY_ENTER);
    rig.ui.Frame(2);
    EXPECT_TRUE(rig.results.empty());
    ASSERT_NE(rig.ui.FindText("missingmedia.btn.continue_with_missing"), nullptr);
    rig.ui.PressKey(GLFW_KEY_ENTER);
    rig.ui.Frame();
    ASSERT_EQ(rig.results.size(), 1u);
    EXPECT_EQ(rig.results[0].second, MediaDecision::ContinueWithMissing);
    ASSERT_EQ(rig.results[0].first.size(), 2u);
    // The rows were untouched when Enter confirmed, so the skip flags seen here were set by the
    // confirmation itself.
    for (const MediaRow& row : rig.results[0].first) {
        EXPECT_TRUE(row.skip);
        EXPECT_FALSE(row.remove);
    }
    EXPECT_FALSE(rig.dialog.IsOpen());
    EXPECT_EQ(MissingRig::Window(), nullptr);

    // Everything settled: OK reads "OK" and resolves; Escape would have cancelled.
    rig.dialog.Open({Missing("/old/a.wav", 3), Missing("/old/b.wav", 7)});
    rig.ui.Frame(2);
    // With both rows skipped nothing is left missing, so the same button now carries another label
    // and reports another decision.
    ASSERT_TRUE(rig.ui.ClickText("missing.btn.skip_all"));
    rig.ui.Frame();
    ASSERT_TRUE(rig.ui.ClickText("dialog.ok"));
    ASSERT_EQ(rig.results.size(), 2u);
    EXPECT_EQ(rig.results[1].second, MediaDecision::Resolved);

    rig.dialog.Open({Missing("/old/a.wav", 3)});
    rig.ui.Frame(2);
    rig.ui.PressKey(GLFW_KEY_ESCAPE);
    rig.ui.Frame();
    ASSERT_EQ(rig.results.size(), 3u);
    EXPECT_EQ(rig.results[2].second, MediaDecision::Cancel);
    // Cancelling hands the rows back as they were, without the skip that continuing would have
    // set.
    EXPECT_FALSE(rig.results[2].first[0].skip);
}

TEST(MissingMediaUi, AFolderSearchLocatesMissingRowsButNotThoseTheUserSettledMeanwhile) {
    MissingRig rig;
    REQUIRE_DISPLAY(rig);
    const std::string tree = rig.home.Root() + "/found";
    // The rows carry no size or fingerprint, so these files are matched by name, each being the
    // only one of its name in the tree.
    Wav(tree + "/x/track0.wav", 8000, 8000, 1);
    Wav(tree + "/y/track1.wav", 8000, 8000, 2);
    Wav(tree + "/z/track2.wav", 8000, 8000, 3);
    SearchGate gate;
    // The hook is in place before the search starts. It holds the search after the walk and before
    // the matching, which gives the test a fixed moment to act in.
    rig.dialog.searchPauseForTests = gate.Hook();
    rig.dialog.Open(FiveRows());
    rig.ui.Frame(2);
    rig.files.Choose({tree});
    ASSERT_TRUE(rig.ui.ClickText("missing.autolocate"));
    EXPECT_TRUE(rig.dialog.Scanning());
    ASSERT_EQ(rig.files.requests.size(), 1u);
    // From here the walk is done and no row has been matched yet, so the skip below surely comes
    // before the matching.
    gate.AwaitReached();
    rig.ui.Frame();
    rig.ui.Screenshot("missing_media_searching");
    // While the search runs: the user skips row 2.
    rig.ClickRow(2);
    ASSERT_TRUE(rig.ui.ClickText("missing.btn.skip"));
    gate.Open();
    rig.FinishSearch();
    const std::vector<MediaRow>& rows = rig.dialog.Rows();
    EXPECT_EQ(rows[0].locatedPath, tree + "/x/track0.wav");
    EXPECT_EQ(rows[1].locatedPath, tree + "/y/track1.wav");
    EXPECT_TRUE(rows[2].locatedPath.empty());
    EXPECT_TRUE(rows[2].skip);
    EXPECT_TRUE(rows[3].locatedPath.empty());
    // Rows 0 and 1 were matched. track2.wav was in the tree, but its row had been skipped
    // meanwhile, and rows 3 and 4 have no file. The skipped row still counts among the five
    // considered.
    EXPECT_EQ(rig.dialog.Matched(), 2);
    EXPECT_EQ(rig.dialog.Considered(), 5);
    EXPECT_EQ(rig.dialog.SummaryFolder(), tree);
    EXPECT_NE(rig.ui.FindText("missing.scan.summary_fmt"), nullptr);
    rig.ui.Screenshot("missing_media_searched");
}

TEST(MissingMediaUi, CancelDuringASearchCallsBackOnceWithoutWaitingForTheWalk) {
    MissingRig rig;
    REQUIRE_DISPLAY(rig);
    const std::string tree = rig.home.Root() + "/found";
    Wav(tree + "/track0.wav", 8000, 8000, 1);
    SearchGate gate;
    rig.dialog.searchPauseForTests = gate.Hook();
    rig.dialog.Open(FiveRows());
    rig.ui.Frame(2);
    rig.files.Choose({tree});
    ASSERT_TRUE(rig.ui.ClickText("missing.autolocate"));
    ASSERT_TRUE(rig.dialog.Scanning());
    // The search is held; Cancel still ends the dialog at once.
    ASSERT_TRUE(rig.ui.ClickText("dialog.cancel"));
    rig.ui.Frame(2);
    ASSERT_EQ(rig.results.size(), 1u);
    EXPECT_EQ(rig.results[0].second, MediaDecision::Cancel);
    EXPECT_TRUE(rig.results[0].first[0].locatedPath.empty());
    EXPECT_FALSE(rig.dialog.IsOpen());
    // The dialog no longer counts as scanning although the thread is still held at the gate. The
    // thread is tracked on its own until it ends, which the frames after the gate opens wait for.
    EXPECT_FALSE(rig.dialog.Scanning());
    EXPECT_EQ(rig.dialog.SearchThreads(), 1u);
    gate.Open();
    rig.ui.FramesUntil([&] { return rig.dialog.SearchThreads() == 0; });
    EXPECT_EQ(rig.dialog.SearchThreads(), 0u);
    // The search finished after the cancel and must not have reported a second result.
    EXPECT_EQ(rig.results.size(), 1u);
}

TEST(MissingMediaUi, ASearchStopsAtTheFileCapWithOneWarning) {
    MissingRig rig;
    REQUIRE_DISPLAY(rig);
    test::LogCapture log;
    const std::string tree = rig.home.Root() + "/big";
    // 25 folders of 1000 files make 25000, well past the cap of 10000. The files may be empty
    // because they are counted as the walk meets them, and no name among them fits a row.
    for (int folder = 0; folder < 25; ++folder) {
        const std::string dir = tree + "/f" + std::to_string(folder);
        fs::create_directories(dir);
        for (int i = 0; i < 1000; ++i) {
            const std::string path = dir + "/e" + std::to_string(i) + ".wav";
            FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fclose(f);
        }
    }
    rig.dialog.Open(FiveRows());
    rig.ui.Frame(2);
    rig.files.Choose({tree});
    ASSERT_TRUE(rig.ui.ClickText("missing.autolocate"));
    rig.FinishSearch();
    EXPECT_TRUE(rig.dialog.CappedShown());
    EXPECT_EQ(rig.dialog.Matched(), 0);
    EXPECT_NE(rig.ui.FindText("missing.scan.capped"), nullptr);
    EXPECT_EQ(test::CountOf(log.Text(), "MissingMedia: scan capped at 10000 files; not all candidates considered."), 1);
    rig.ui.Screenshot("missing_media_capped");

    // Walks the same tree directly to check the exact figure: the counter stops at the cap and
    // does not run past it.
    std::int32_t files = 0;
    bool capped = false;
    Walk(tree, &capped, &files);
    EXPECT_TRUE(capped);
    EXPECT_EQ(files, Media::kFileCap);
}

}  // namespace
}  // namespace qrtn
