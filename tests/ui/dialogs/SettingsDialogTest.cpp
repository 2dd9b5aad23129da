// The preferences window driven frame by frame through the interface library's input, over a
// real settings file in a fresh home and the real audio engine: an ALSA configuration of the
// test's own with two null outputs, stale and live JACK servers.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/AlsaRig.h"
#include "audio/engine/AudioChannels.h"
#include "audio/engine/AudioDevices.h"
#include "audio/engine/AudioEngine.h"
#include "core/Locale.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "model/GenreProfiles.h"
#include "platform/MessageBeep.h"
#include "support/JackServer.h"
#include "support/LogCapture.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/common/Hotkeys.h"
#include "ui/common/KeyDisplay.h"
#include "ui/common/UiText.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/dialogs/ImGuiSettingsDialog.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using hotkeys::Action;
using hotkeys::Binding;

// The hint block lists this PCM under a description. Tests pick the device by its id, null2, and
// look for the drawn entry as "ALSA: Second null output".
constexpr char kSecondNull[] = "pcm.null2 { type null hint { show on description \"Second null output\" } }\n";

// A listening socket that is closed at once: a JACK server's socket with no server behind it.
class StaleJackSocket {
public:
    // Bind creates the socket file and closing the descriptor does not remove it. The path
    // therefore stays in /dev/shm for a server listing to find, while no process answers there.
    StaleJackSocket() {
        // The process id keeps test processes that run side by side from sharing one name, since
        // /dev/shm belongs to the whole machine.
        name_ = "qrtnstale" + std::to_string(getpid());
        path_ = "/dev/shm/jack_" + name_ + "_" + std::to_string(getuid()) + "_0";
        // Bind fails on a path that exists, so a file left by an earlier process with the same id
        // has to go first.
        unlink(path_.c_str());
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // One byte less than the array is copied. The zeroed address then still ends in a null
        // byte if the path is cut.
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        ok_ = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0) close(fd);
    }
    // The file outlives the descriptor closed in the constructor, so it is removed by path here.
    ~StaleJackSocket() { unlink(path_.c_str()); }
    // False when the socket or the bind failed. Tests assert it first, because without the file
    // the JACK list would have no entry to select.
    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::string path_;
    bool ok_ = false;
};

// The language tables as tests find them (keys shown as they are), after a test loaded one.
struct EnglishTexts {
    // This initialiser runs before the constructor body changes the program folder, so it holds
    // the earlier folder for the destructor to put back.
    std::string folder = Locale::Instance().ProgramFolder();
    EnglishTexts() {
        Locale::Instance().SetProgramFolder(test::SourceDir());
        EXPECT_TRUE(Locale::Instance().LoadLanguage("en"));
    }
    // Locale is a singleton shared by the tests of this process. Left filled, its tables would
    // make later tests draw English words where they look for keys such as "common.ok".
    ~EnglishTexts() {
        Locale& locale = Locale::Instance();
        locale.texts.clear();
        locale.wideTexts.clear();
        locale.languageCode.clear();
        locale.SetProgramFolder(folder);
    }
};

// One dialog with a real engine, a fresh home and logs in place of the shell's handlers. The
// member order matters: members are built from top to bottom and destroyed in reverse, so a member
// may rely on those declared above it.
class SettingsRig {
public:
    // Hotkeys, the key display and the message box live outside the rig, so what an earlier test
    // left in them is reset before the dialog is wired up.
    SettingsRig() {
        PreventJackServerAutostart();
        hotkeys::ResetDefaults();
        ForgetCamelotKeyDisplayForTest();
        ImGuiMessageBox::ResetForTests();
        // The engine and the dialog get plain pointers. The rig keeps ownership and holds both
        // objects until its destructor has shut the engine down.
        engine->AttachChannels(channels.get());
        dialog.audioEngine = engine.get();
        dialog.onClearLibrary = cleared.Fn();
        dialog.onPeakScan = scans.Fn();
        dialog.onLanguageChanged = languages.Fn();
        dialog.onApplied = applied.Fn();
        // The content function captures this, so the rig has to stay where it was built. Each test
        // keeps it as a local variable for that reason.
        ui.SetContent([this] { dialog.Render(); });
    }
    // A destructor body runs before the members are destroyed, so the engine stops while its
    // channels, the ALSA configuration and the home still exist.
    ~SettingsRig() {
        engine->Shutdown();
        ImGuiMessageBox::ResetForTests();
        hotkeys::ResetDefaults();
    }

    bool Ready() const { return ui.Ready(); }
    // The frames run here let a test search for texts or click straight after opening. Tests that
    // edit the dialog's fields do so after this call, because opening loads the fields from the
    // settings.
    void Open(SettingsTab tab) {
        dialog.Open(tab);
        ui.Frame(3);
    }
    // ASSERT_TRUE leaves this helper only: when the text is not found the failure is recorded and
    // the calling test goes on. The frame afterwards lets the dialog act on the click.
    void Click(const char* text) {
        ASSERT_TRUE(ui.ClickText(text)) << text;
        ui.Frame();
    }
    // The text is compared as drawn. Without EnglishTexts that is the key itself; with it, tests
    // pass the result of Tr or the literal word.
    bool Shown(const char* text) const { return ui.FindText(text) != nullptr; }
    // The engine running on an ALSA output.
    void RunOn(const std::string& device) {
        // The back end and the device are chosen before Initialize, which opens the output with
        // them. As in Click, a failed assertion ends this helper and not the test.
        engine->SetAudioApi(kAudioApiAlsa);
        engine->SetOutputDevice(device);
        ASSERT_TRUE(engine->Initialize(48000, 1024));
    }
    // The result is a position in the list of the back end selected at the moment, so it has to be
    // looked up after SelectBackend. It is -1 when the id is not listed; callers that need a real
    // entry assert that it is at least 0.
    int DeviceIndex(const std::string& id) const {
        for (size_t i = 0; i < dialog.deviceIds.size(); ++i)
            if (dialog.deviceIds[i] == Utf8ToWideLossless(id)) return static_cast<int>(i);
        return -1;
    }
    // Comparing the whole file catches keys that were added as well as values that changed, which
    // reading single settings back would miss.
    std::string FileBytes() const { return test::ReadFileBytes(Settings::GetSettingsPath()); }

    // Declared first: the ALSA configuration below is written under its root, and the folder has
    // to outlast the members that use it.
    test::TempHome home;
    // A plug layer over ALSA's null PCM accepts audio and discards it, so the engine can run
    // without sound hardware.
    test::AlsaConfig alsa{home.Root(), "type plug\n slave.pcm \"null\"", kSecondNull};
    test::UiHarness ui;
    // Declared before the engine and so destroyed after it, since the engine keeps the pointer
    // handed to AttachChannels.
    std::unique_ptr<AudioChannels> channels = std::make_unique<AudioChannels>();
    std::unique_ptr<AudioEngine> engine = std::make_unique<AudioEngine>();
    ImGuiSettingsDialog dialog;
    test::CallLog<> cleared;
    // The recorded argument tells the two scans apart: false for the known peak locations, true
    // for all disks.
    test::CallLog<bool> scans;
    test::CallLog<std::string> languages;
    test::CallLog<> applied;
};

// This has to be a macro: GTEST_SKIP returns from the function it stands in, which must be the
// test itself. It expands to two statements and leaves the rig in the test's own scope.
#define SETTINGS_RIG(rig) \
    SettingsRig rig;      \
    if (!rig.Ready()) GTEST_SKIP() << "no display";

// ---- OK: the range checks and what is written ----

TEST(SettingsDialogOk, RangeTableAcceptsTheBoundsAndRefusesBeyondThem) {
    struct Case {
        float bpm;
        float volume;
        bool accepted;
    };
    // Both ranges include their ends, 30 to 300 BPM and -60 to 6 dB: 30.0 passes and 29.9 does
    // not. The last row breaks both limits at once.
    const Case cases[] = {{30.0f, -6.0f, true},  {300.0f, -6.0f, true}, {174.0f, -60.0f, true}, {174.0f, 6.0f, true},
                          {29.9f, -6.0f, false}, {174.0f, 6.1f, false}, {300.1f, -60.1f, false}};
    SETTINGS_RIG(rig);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpm << " BPM, " << c.volume << " dB");
        // Opened on another tab than the one with the two fields, so that the jump to General
        // after a refusal can be seen.
        rig.Open(SettingsTab::Keys);
        rig.dialog.defaultMasterBpm = c.bpm;
        rig.dialog.defaultMasterVolumeDb = c.volume;
        // Rows accepted earlier have already written the file, so a refused row is compared with
        // the state just before its own OK.
        const std::string before = rig.FileBytes();
        // The counter runs on through the whole process, so only the difference counts.
        const auto beeps = platform::MessageBeepCount();
        rig.Click("common.ok");
        EXPECT_EQ(rig.dialog.IsOpen(), !c.accepted);
        // A refused OK beeps once however many fields are wrong: the row with 300.1 BPM and -60.1
        // dB also adds exactly one.
        EXPECT_EQ(platform::MessageBeepCount(), beeps + (c.accepted ? 0u : 1u));
        if (c.accepted) {
            EXPECT_FLOAT_EQ(Settings::GetDefaultMasterBPM(), c.bpm);
            EXPECT_FLOAT_EQ(Settings::GetDefaultMasterVolumeDB(), c.volume);
            continue;
        }
        EXPECT_EQ(rig.FileBytes(), before);
        // Back at the General tab, each failing field flashing.
        rig.ui.Frame();
        EXPECT_EQ(rig.dialog.shownTab, SettingsTab::General);
        // A start time of zero or more marks a flash that was started; a field within its range
        // has to stay below zero.
        EXPECT_EQ(rig.dialog.bpmFlash.startTime >= 0.0, !(c.bpm >= 30.0f && c.bpm <= 300.0f));
        EXPECT_EQ(rig.dialog.volumeFlash.startTime >= 0.0, !(c.volume >= -60.0f && c.volume <= 6.0f));
        // With both values out of range the tempo message is the one looked for.
        EXPECT_TRUE(rig.Shown(c.bpm > 300.0f || c.bpm < 30.0f ? "settings.general.bpm_out_of_range"
                                                              : "settings.general.vol_out_of_range"));
        // The refused OK left the dialog open. Closing it and clearing both flashes keeps this
        // row's marks from being taken for the next row's.
        rig.Click("common.cancel");
        rig.dialog.bpmFlash = {};
        rig.dialog.volumeFlash = {};
    }
}

// The largest float is about 3.4e38, so "1e39" turns into infinity. The range check has to refuse
// that as it refuses 300.1.
TEST(SettingsDialogOk, ATypedTempoTooLargeForAFloatIsRefused) {
    SETTINGS_RIG(rig);
    rig.Open(SettingsTab::General);
    const DrawnText* label = rig.ui.FindText("settings.general.default_bpm");
    ASSERT_NE(label, nullptr);
    // The input field has no text of its own to search for, so the click goes 60 pixels to the
    // right of its label, at half the label's height.
    rig.ui.Click(ImVec2(label->max.x + 60.0f, (label->min.y + label->max.y) * 0.5f));
    // Ctrl+A selects the old number, so the typed text replaces it instead of being inserted into
    // it.
    rig.ui.PressKey(GLFW_KEY_A, true);
    rig.ui.Type("1e39");
    rig.ui.Frame(2);
    EXPECT_TRUE(std::isinf(rig.dialog.defaultMasterBpm));
    EXPECT_TRUE(rig.Shown("settings.general.bpm_out_of_range"));
    const auto beeps = platform::MessageBeepCount();
    rig.Click("common.ok");
    EXPECT_TRUE(rig.dialog.IsOpen());
    EXPECT_EQ(platform::MessageBeepCount(), beeps + 1);
    EXPECT_GE(rig.dialog.bpmFlash.startTime, 0.0);
    // The home is fresh and nothing else saved a setting, so a missing file proves that the
    // refused OK wrote nothing.
    EXPECT_FALSE(fs::exists(Settings::GetSettingsPath()));
}

// Comparisons with NaN are false, so a check of the form "below the minimum or above the maximum"
// would let it pass. Loading has to replace it with the defaults, 174 BPM and -6 dB.
TEST(SettingsDialogOk, ANanInTheFileOpensAsTheDefault) {
    SETTINGS_RIG(rig);
    Settings::SetString("General", "DefaultMasterBPM", "nan");
    Settings::SetString("Audio", "DefaultMasterVolumeDB", "nan");
    rig.Open(SettingsTab::General);
    EXPECT_FLOAT_EQ(rig.dialog.defaultMasterBpm, 174.0f);
    EXPECT_FLOAT_EQ(rig.dialog.defaultMasterVolumeDb, -6.0f);
}

TEST(SettingsDialogOk, WritesEveryKeyAndAFreshProcessReadsTheHotkeysBack) {
    SETTINGS_RIG(rig);
    Settings::SetExportTargets(4);  // Serato alone
    rig.Open(SettingsTab::General);
    EXPECT_TRUE(rig.dialog.exportToSerato);
    auto& d = rig.dialog;
    d.showStartScreen = false;
    d.peakFileLocation = 2;
    // The folder has a space and a letter outside ASCII, so the round trip through the file covers
    // the text conversion too.
    d.customPeakFolder = u"/srv/peaks \u00fc";
    d.defaultMasterBpm = 128.5f;
    d.rememberMasterBpm = true;
    d.defaultMasterVolumeDb = -12.0f;
    d.rememberMasterVolume = false;
    d.streamingEnabled = true;
    d.usageTelemetryEnabled = true;
    d.genreProfile = "house";
    d.displayKeysAsCamelot = true;
    // The fields are Ctrl, Shift, Alt and key, which makes this Ctrl+Alt+F9.
    d.primaryBindings[static_cast<int>(Action::Stop)] = Binding{true, false, true, GLFW_KEY_F9};
    // Redo has a second binding by default, Ctrl+Y. The cleared slot must therefore be stored as
    // cleared, or loading would bring the default back.
    d.secondaryBindings[static_cast<int>(Action::Redo)] = Binding{};
    rig.Click("common.ok");
    ASSERT_FALSE(d.IsOpen());
    EXPECT_EQ(rig.applied.Count(), 1u);

    EXPECT_FALSE(Settings::GetShowStartScreen());
    EXPECT_EQ(Settings::GetPeakFileLocation(), 2);
    EXPECT_EQ(Settings::GetCustomPeakFolder(), u"/srv/peaks \u00fc");
    EXPECT_FLOAT_EQ(Settings::GetDefaultMasterBPM(), 128.5f);
    EXPECT_TRUE(Settings::GetRememberMasterBPM());
    EXPECT_FLOAT_EQ(Settings::GetDefaultMasterVolumeDB(), -12.0f);
    EXPECT_FALSE(Settings::GetRememberMasterVolume());
    EXPECT_TRUE(Settings::GetStreamingEnabled());
    EXPECT_TRUE(Settings::GetUsageTelemetryEnabled());
    EXPECT_EQ(Settings::GetExportTargets(), 7 & ~3);  // the Serato bit kept, the two others off
    EXPECT_EQ(Settings::GetGenreProfile(), "house");
    EXPECT_TRUE(Settings::GetDisplayKeysAsCamelot());
    EXPECT_TRUE(IsCamelotKeyDisplay());
    AudioSettings audio;
    EXPECT_TRUE(Settings::LoadAudioSettings(audio));

    // Another process reads the section from the file alone.
    const pid_t child = fork();
    // A failed fork returns -1 and must not reach the waitpid below, where -1 would mean waiting
    // for any child.
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child inherits a copy of the bindings in memory. Going back to the defaults first
        // means that a binding which differs after Load can only come from the file.
        hotkeys::ResetDefaults();
        hotkeys::Load();
        // Three cases in one: a changed binding, one that was cleared, and one left alone that
        // must still equal its default.
        const bool same = hotkeys::GetPrimaryBinding(Action::Stop) == Binding{true, false, true, GLFW_KEY_F9} &&
                          !hotkeys::GetSecondaryBinding(Action::Redo).Bound() &&
                          hotkeys::GetPrimaryBinding(Action::Undo) == hotkeys::GetDefaultBinding(Action::Undo);
        // _exit skips destructors and exit handlers, so the child neither removes the home folder
        // the parent still uses nor runs the rest of the test program.
        _exit(same ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WIFEXITED comes first because the exit code means something only when the child ended by
    // itself and not by a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // No export target at all is stored as all three.
    rig.Open(SettingsTab::General);
    d.exportToRekordbox = d.exportToTraktor = d.exportToSerato = false;
    rig.Click("common.ok");
    EXPECT_EQ(Settings::GetExportTargets(), 7);
}

// The profile shown is the mix's, which need not be the stored one: OK without a change
// leaves the file as it was, keys it lacks included; a change writes that key alone.
TEST(SettingsDialogOk, OkWritesOnlyWhatWasChanged) {
    SETTINGS_RIG(rig);
    Settings::SetGenreProfile("house");
    Settings::SetDefaultMasterBPM(125.0f);
    // The mix reports "dnb" while the file holds "house". Saving whatever is shown, without
    // comparing it to what was shown on opening, would overwrite the stored profile.
    rig.dialog.getCurrentGenreProfile = [] { return std::string("dnb"); };
    const std::string before = rig.FileBytes();
    rig.Open(SettingsTab::Analysis);
    EXPECT_EQ(rig.dialog.genreProfile, "dnb");
    rig.Click("common.ok");
    ASSERT_FALSE(rig.dialog.IsOpen());
    EXPECT_EQ(rig.applied.Count(), 1u);
    EXPECT_EQ(rig.FileBytes(), before);
    EXPECT_EQ(Settings::GetGenreProfile(), "house");

    rig.Open(SettingsTab::General);
    // One real change among untouched fields. The profile still shows "dnb" here, yet "house" has
    // to survive this OK too.
    rig.dialog.rememberMasterBpm = true;
    rig.Click("common.ok");
    ASSERT_FALSE(rig.dialog.IsOpen());
    EXPECT_TRUE(Settings::GetRememberMasterBPM());
    EXPECT_EQ(Settings::GetGenreProfile(), "house");
    EXPECT_FLOAT_EQ(Settings::GetDefaultMasterBPM(), 125.0f);
    // These keys were never stored. An empty string shows that they are still absent, so a default
    // shown in the dialog was not written out as a choice.
    for (const char* key : {"ShowStartScreen", "ExportTargets", "DisplayKeysAsCamelot"})
        EXPECT_TRUE(Settings::GetString("General", key).empty()) << key;
    EXPECT_TRUE(Settings::GetString("Audio", "ApiType").empty());
    EXPECT_TRUE(Settings::GetString("Hotkeys", "Stop").empty());
}

TEST(SettingsDialogOk, CancelWritesNothingAndEditsReachTheStoreOnlyOnOk) {
    SETTINGS_RIG(rig);
    rig.Open(SettingsTab::Keys);
    rig.dialog.primaryBindings[static_cast<int>(Action::Stop)] = Binding{false, false, false, GLFW_KEY_F8};
    rig.dialog.defaultMasterBpm = 140.0f;
    rig.Click("common.cancel");
    EXPECT_FALSE(rig.dialog.IsOpen());
    EXPECT_FALSE(fs::exists(Settings::GetSettingsPath()));
    // Stop has no primary binding by default, so unbound here means that F8 never left the dialog.
    EXPECT_FALSE(hotkeys::GetPrimaryBinding(Action::Stop).Bound());
    // Opening again takes the values from the store, which drops the edits of the cancelled
    // session: 140 BPM is back at 174.
    rig.Open(SettingsTab::Keys);
    EXPECT_FALSE(rig.dialog.primaryBindings[static_cast<int>(Action::Stop)].Bound());
    EXPECT_FLOAT_EQ(rig.dialog.defaultMasterBpm, 174.0f);
}

// ---- Keyboard, busy, language ----

TEST(SettingsDialogFrame, BusyHoldsOkCancelEnterAndEscape) {
    SETTINGS_RIG(rig);
    bool busy = true;
    // The lambda reads the local variable through a reference, so setting it to false later frees
    // the same open dialog.
    rig.dialog.isBusy = [&] { return busy; };
    rig.Open(SettingsTab::General);
    rig.Click("common.ok");
    rig.Click("common.cancel");
    rig.ui.PressKey(GLFW_KEY_ENTER);
    rig.ui.PressKey(GLFW_KEY_ESCAPE);
    EXPECT_TRUE(rig.dialog.IsOpen());
    busy = false;
    // The same key that was ignored a moment ago now closes the dialog, so the busy state alone
    // was holding it.
    rig.ui.PressKey(GLFW_KEY_ESCAPE);
    EXPECT_FALSE(rig.dialog.IsOpen());
    EXPECT_FALSE(fs::exists(Settings::GetSettingsPath()));
}

TEST(SettingsDialogFrame, EnterInATextFieldDoesNotPressOk) {
    SETTINGS_RIG(rig);
    rig.Open(SettingsTab::General);
    // Location 2 is the custom folder. The frame after it draws the folder field and its Browse
    // button, which the search below needs.
    rig.dialog.peakFileLocation = 2;
    rig.ui.Frame();
    const DrawnText* browse = rig.ui.FindText("common.browse");
    ASSERT_NE(browse, nullptr);
    // The folder field lies to the left of its Browse button; 40 pixels from the button's text is
    // inside the field.
    rig.ui.Click(ImVec2(browse->min.x - 40.0f, (browse->min.y + browse->max.y) * 0.5f));
    rig.ui.Type("/x");
    rig.ui.Frame();
    // The first Enter only ends the editing of the field. The second one, with no field active,
    // presses OK and stores the folder.
    rig.ui.PressKey(GLFW_KEY_ENTER);
    EXPECT_TRUE(rig.dialog.IsOpen());
    EXPECT_EQ(rig.dialog.customPeakFolder, u"/x");
    rig.ui.PressKey(GLFW_KEY_ENTER);
    EXPECT_FALSE(rig.dialog.IsOpen());
    EXPECT_EQ(Settings::GetCustomPeakFolder(), u"/x");
}

TEST(SettingsDialogFrame, LanguageIsAppliedOnlyByOkAndOnlyWhenChanged) {
    SETTINGS_RIG(rig);
    // Declared after the rig and so destroyed before it. From here on the dialog draws real words,
    // and buttons are found through Tr.
    EnglishTexts english;
    // The shell's handler.
    rig.dialog.onLanguageChanged = [&](const std::string& code) {
        // This handler takes the place of the rig's logging one, so it adds the call to the log
        // itself. The choice is saved only if the language could be loaded.
        rig.languages.calls.emplace_back(code);
        if (Locale::Instance().LoadLanguage(code)) Locale::SaveLanguageChoice(code);
    };
    rig.Open(SettingsTab::Language);
    ASSERT_EQ(rig.dialog.languages.size(), 2u);  // en and de, the shipped files
    rig.Click("Deutsch");
    EXPECT_EQ(rig.dialog.language, "de");
    rig.Click(Tr("common.cancel"));
    // Picking a language in the list marks it in the dialog and nothing more; Cancel drops it
    // without a call to the handler.
    EXPECT_EQ(rig.languages.Count(), 0u);

    rig.Open(SettingsTab::Language);
    EXPECT_EQ(rig.dialog.language, "en");
    rig.Click("Deutsch");
    rig.Click(Tr("common.ok"));
    ASSERT_EQ(rig.languages.Count(), 1u);
    EXPECT_EQ(std::get<0>(rig.languages.calls[0]), "de");
    EXPECT_EQ(Locale::ReadLanguageChoice(), "de");
    // The next frames are drawn in the new language.
    rig.Open(SettingsTab::Language);
    EXPECT_TRUE(rig.Shown("Abbrechen")) << Tr("common.cancel");
    rig.Click(Tr("common.ok"));
    // German is already in use, so this OK changes nothing and the count stays at one.
    EXPECT_EQ(rig.languages.Count(), 1u);

    // No language file found: the two languages this program ships.
    Locale::Instance().SetProgramFolder(rig.home.Root());
    // The home's root holds no language files, so the list has to come from the built-in fallback.
    rig.dialog.RefreshLanguages();
    ASSERT_EQ(rig.dialog.languages.size(), 2u);
    EXPECT_EQ(rig.dialog.languages[0].code, "en");
    EXPECT_EQ(rig.dialog.languages[1].code, "de");
    // The list widget reads names through this separate array of pointers, which has to be rebuilt
    // together with the languages.
    EXPECT_STREQ(rig.dialog.languageNamePointers[1], "Deutsch");
}

TEST(SettingsDialogFrame, PickingAProfileReplacesATypedTempo) {
    SETTINGS_RIG(rig);
    rig.Open(SettingsTab::Analysis);
    rig.dialog.defaultMasterBpm = 99.0f;
    const auto& profiles = GetGenreProfiles();
    // Index 1 is used below, so a table with fewer than two profiles has to stop the test here.
    ASSERT_GE(profiles.size(), 2u);
    rig.dialog.SelectGenreProfile(1);
    EXPECT_EQ(rig.dialog.genreProfile, profiles[1].id);
    EXPECT_FLOAT_EQ(rig.dialog.defaultMasterBpm, profiles[1].defaultBpm);
}

// ---- Audio tab and the re-initialisation ----

TEST(SettingsDialogAudio, StaleAudioSettingsAreNotCheckedWithoutTheAudioTab) {
    SETTINGS_RIG(rig);
    rig.RunOn("null");
    AudioSettings stale;
    stale.apiType = kAudioApiJack;
    stale.deviceId = u"no-such-server";
    // The stored back end differs from the running one and names a server that does not exist.
    // Applying it would fail and hold the dialog open.
    Settings::SaveAudioSettings(stale);
    // The capture starts after RunOn, so the engine's own start is not counted and zero means that
    // OK opened nothing.
    test::LogCapture log;
    rig.Open(SettingsTab::General);
    rig.Click("common.ok");
    EXPECT_FALSE(rig.dialog.IsOpen());
    EXPECT_EQ(test::CountOf(log.Text(), "Audio init:"), 0);
    EXPECT_EQ(rig.engine->audioApi(), kAudioApiAlsa);
}

TEST(SettingsDialogAudio, ShowingTheAudioTabStopsPlaybackAndNoDevicesKeepTheDialogOpen) {
    SETTINGS_RIG(rig);
    EnglishTexts english;
    rig.RunOn("null");
    // An hour of silence, so that playback does not end by itself.
    AudioRuntimeState silence;
    silence.generation = 1;
    silence.totalDuration = silence.canvasDuration = 3600.0f;
    // The engine receives its state through the channels, not by a direct call; Play then has
    // something to play.
    ASSERT_TRUE(PostAudioCommand(*rig.channels, CmdSetRuntimeState{std::move(silence)}));
    rig.engine->Play();
    rig.Open(SettingsTab::General);
    // Opening on General leaves the playback running, which shows that the stop below comes from
    // the Audio tab.
    EXPECT_TRUE(rig.engine->playing());
    rig.Open(SettingsTab::Audio);
    EXPECT_FALSE(rig.engine->playing());

    // JACK with no server at all: the placeholder entry, then the error on OK. Other tests'
    // servers (run beside this one) come and go: the list is taken again until they have gone.
    bool placeholder = false;
    // 1200 rounds with a pause of 100 ms make the two minutes named in the failure message.
    for (int attempt = 0; attempt < 1200; ++attempt) {
        test::RemoveLeftoverServerSockets();
        // A server without the tests' prefix will not go away by waiting, so the test is skipped
        // instead of using up its two minutes.
        for (const AudioDeviceInfo& server : ListJackServers())
            if (server.id.rfind(test::kTestServerPrefix, 0) != 0)
                GTEST_SKIP() << "a JACK server of another program runs: " << server.id;
        rig.dialog.SelectBackend(kAudioApiJack);
        rig.ui.Frame();
        // An empty server list is shown as a single entry with an empty id.
        placeholder = rig.dialog.deviceIds.size() == 1 && rig.dialog.deviceIds[0].empty();
        if (placeholder) break;
        // Going back to ALSA makes the next round's SelectBackend a real switch to JACK, with a
        // fresh look at the servers.
        rig.dialog.SelectBackend(kAudioApiAlsa);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(placeholder) << "the tests' JACK servers still ran after two minutes";
    const auto beeps = platform::MessageBeepCount();
    rig.Click(Tr("common.ok"));
    EXPECT_TRUE(rig.dialog.IsOpen());
    EXPECT_NE(rig.dialog.audioError.find("JACK"), std::string::npos) << rig.dialog.audioError;
    EXPECT_EQ(platform::MessageBeepCount(), beeps + 1);
    rig.ui.Frame();
    EXPECT_EQ(rig.dialog.shownTab, SettingsTab::Audio);
    EXPECT_EQ(rig.engine->audioApi(), kAudioApiAlsa);
}

TEST(SettingsDialogAudio, SwitchingTheBackEndBackRestoresTheDeviceChosenBefore) {
    SETTINGS_RIG(rig);
    rig.Open(SettingsTab::Audio);
    const int second = rig.DeviceIndex("null2");
    ASSERT_GE(second, 0);
    rig.dialog.SelectDevice(second);
    // The 16-bit back end keeps a device of its own, so the choice of null2 must not carry over to
    // it.
    rig.dialog.SelectBackend(kAudioApiAlsa16Bit);
    EXPECT_NE(rig.dialog.audio.deviceId, u"null2");
    rig.dialog.SelectBackend(kAudioApiAlsa);
    EXPECT_EQ(rig.dialog.audio.deviceId, u"null2");
    EXPECT_EQ(rig.dialog.deviceIndex, second);
    rig.ui.Frame();
    EXPECT_NE(rig.ui.FindText("ALSA: Second null output"), nullptr);
}

TEST(SettingsDialogAudio, AFailingJackServerRollsBackToTheAlsaDeviceAndWritesNothing) {
    SETTINGS_RIG(rig);
    EnglishTexts english;
    StaleJackSocket stale;
    ASSERT_TRUE(stale.ok());
    // The engine runs on null2 and not on the default output. Only then does its return after the
    // failure show that the earlier device was restored.
    rig.RunOn("null2");
    AudioSettings saved;
    saved.deviceId = u"null2";
    saved.dsDevice = u"intonly";  // remembered for the 16-bit role: a rollback keeps it
    Settings::SaveAudioSettings(saved);
    const std::string before = rig.FileBytes();
    test::LogCapture log;
    rig.Open(SettingsTab::Audio);
    rig.dialog.SelectBackend(kAudioApiJack);
    const int server = rig.DeviceIndex(stale.name());
    ASSERT_GE(server, 0);
    rig.dialog.SelectDevice(server);
    // A change outside the audio settings goes along. The failed OK must not write it, yet it has
    // to stay in the dialog for the next OK.
    rig.dialog.showStartScreen = false;
    rig.Click(Tr("common.ok"));
    EXPECT_TRUE(rig.dialog.IsOpen());
    // This text stands for a failed start whose rollback worked; a rollback that fails as well has
    // a text of its own.
    EXPECT_EQ(rig.dialog.audioError, Tr("settings.audio.init_failed_block"));
    EXPECT_EQ(rig.engine->audioApi(), kAudioApiAlsa);
    EXPECT_EQ(rig.engine->outputDeviceId(), "null2");
    EXPECT_NE(rig.engine->outputStats(), nullptr);
    EXPECT_EQ(rig.FileBytes(), before);
    // The Audio tab shows the device that came back.
    rig.ui.Frame(2);
    EXPECT_EQ(rig.dialog.shownTab, SettingsTab::Audio);
    EXPECT_EQ(rig.dialog.driverIndex, kAudioApiAlsa);
    EXPECT_EQ(rig.dialog.audio.deviceId, u"null2");
    EXPECT_NE(rig.ui.FindText("ALSA: Second null output"), nullptr);
    // The next OK keeps the engine as it runs.
    const int opens = test::CountOf(log.Text(), "Audio init:");
    rig.Click(Tr("common.ok"));
    EXPECT_FALSE(rig.dialog.IsOpen());
    EXPECT_EQ(test::CountOf(log.Text(), "Audio init:"), opens);
    AudioSettings stored;
    ASSERT_TRUE(Settings::LoadAudioSettings(stored));
    EXPECT_EQ(stored.apiType, kAudioApiAlsa);
    EXPECT_EQ(stored.deviceId, u"null2");
    EXPECT_EQ(stored.dsDevice, u"intonly");
    EXPECT_FALSE(Settings::GetShowStartScreen());
}

TEST(SettingsDialogAudio, WhenThePreviousDeviceFailsTooTheRollbackFailureIsShown) {
    SETTINGS_RIG(rig);
    EnglishTexts english;
    StaleJackSocket stale;
    ASSERT_TRUE(stale.ok());
    rig.engine->SetAudioApi(kAudioApiAlsa);
    // Initialize fails on this device, so the dialog has no working output to return to when the
    // JACK server fails as well.
    rig.engine->SetOutputDevice("broken");
    EXPECT_FALSE(rig.engine->Initialize(48000, 1024));
    rig.Open(SettingsTab::Audio);
    rig.dialog.SelectBackend(kAudioApiJack);
    rig.dialog.SelectDevice(rig.DeviceIndex(stale.name()));
    rig.Click(Tr("common.ok"));
    EXPECT_TRUE(rig.dialog.IsOpen());
    EXPECT_EQ(rig.dialog.audioError, Tr("settings.audio.rollback_failed_block"));
    EXPECT_FALSE(fs::exists(Settings::GetSettingsPath()));
}

TEST(SettingsDialogAudio, ALiveJackServerIsTakenAndStored) {
    if (!test::JackdAvailable()) GTEST_SKIP() << "jackd is not installed";
    SETTINGS_RIG(rig);
    rig.RunOn("null");
    test::JackServer server(rig.home.Root(), 48000, 256);
    if (!server.running()) GTEST_SKIP() << server.Log();
    rig.Open(SettingsTab::Audio);
    // Taken before the switch, because selecting JACK replaces the device id in the dialog.
    const std::u16string alsaDevice = rig.dialog.audio.deviceId;
    rig.dialog.SelectBackend(kAudioApiJack);
    const int index = rig.DeviceIndex(server.name());
    ASSERT_GE(index, 0);
    rig.dialog.SelectDevice(index);
    rig.Click("common.ok");
    EXPECT_FALSE(rig.dialog.IsOpen()) << rig.dialog.audioError;
    EXPECT_EQ(rig.engine->audioApi(), kAudioApiJack);
    AudioSettings stored;
    ASSERT_TRUE(Settings::LoadAudioSettings(stored));
    EXPECT_EQ(stored.apiType, kAudioApiJack);
    EXPECT_EQ(WideToUtf8Lossless(stored.deviceId), server.name());
    // With JACK selected, deviceId holds the server's name; the ALSA device is kept in
    // wasapiDevice for a later switch back.
    EXPECT_EQ(stored.wasapiDevice, alsaDevice);  // the ALSA device remembered
    // The engine is a client of this server, so it is shut down before the server stops.
    rig.engine->Shutdown();
    server.Stop();
}

// ---- Keys tab ----

// Opens the capture of an action's binding with a double-click on its cell.
void StartCapture(SettingsRig& rig, Action action, bool secondary) {
    // Rows are drawn for one category at a time, so the category of the action is brought up first
    // and two frames draw its rows.
    rig.dialog.requestedKeyCategory = hotkeys::ActionCategory(action);
    rig.ui.Frame(2);
    const std::string name = hotkeys::ActionLabelKey(action);
    const std::vector<DrawnText>& texts = rig.ui.Texts();
    // Texts are listed in drawing order, and a row gives its label, the primary binding and the
    // secondary one. The cell is therefore one or two places after the label, and the bound of i +
    // 2 keeps that index inside the list.
    for (size_t i = 0; i + 2 < texts.size(); ++i) {
        if (texts[i].text != name) continue;
        const DrawnText& cell = texts[i + (secondary ? 2 : 1)];
        rig.ui.DoubleClick(ImVec2((cell.min.x + cell.max.x) * 0.5f, (cell.min.y + cell.max.y) * 0.5f));
        rig.ui.Frame();
        ASSERT_TRUE(rig.dialog.capturePopupOpen);
        ASSERT_EQ(rig.dialog.captureAction, static_cast<int>(action));
        return;
    }
    FAIL() << "no row " << name;
}

// Puts the key first and defaults the modifiers to off, so Chord(GLFW_KEY_A, true, true) is
// Ctrl+Shift+A.
Binding Chord(int key, bool ctrl = false, bool shift = false, bool alt = false) {
    return Binding{ctrl, shift, alt, key};
}

TEST(SettingsDialogKeys, CaptureTable) {
    struct Case {
        const char* what;
        Action action;
        bool secondary;
        Binding chord;
        int conflict;  // the action holding the chord; 0 when it is bound at once
    };
    // A conflict needs a chord that is already in use where both actions apply. The beat-grid
    // chord Ctrl+Left is free for a global action, an action's own slot does not conflict with
    // itself, but its other slot does.
    const Case cases[] = {
        {"a beat-grid chord for a global action", Action::Copy, false, Chord(GLFW_KEY_LEFT, true), 0},
        {"two global actions", Action::Copy, false, Chord(GLFW_KEY_V, true), static_cast<int>(Action::Paste)},
        {"the other slot of the same action", Action::Undo, true, Chord(GLFW_KEY_Z, true),
         static_cast<int>(Action::Undo)},
        {"re-capturing the own chord", Action::PlayPause, false, Chord(GLFW_KEY_SPACE), 0},
        {"Enter is a key like any other", Action::Stop, false, Chord(GLFW_KEY_ENTER), 0},
    };
    SETTINGS_RIG(rig);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from the stored bindings, because the Cancel at the end of the row
        // before dropped its captures.
        rig.Open(SettingsTab::Keys);
        StartCapture(rig, c.action, c.secondary);
        rig.ui.PressKey(c.chord.key, c.chord.ctrl, c.chord.shift, c.chord.alt);
        rig.ui.Frame();
        EXPECT_TRUE(rig.dialog.IsOpen());
        const auto& slots = c.secondary ? rig.dialog.secondaryBindings : rig.dialog.primaryBindings;
        if (c.conflict == 0) {
            EXPECT_FALSE(rig.dialog.capturePopupOpen);
            EXPECT_EQ(slots[static_cast<int>(c.action)], c.chord);
        } else {
            EXPECT_TRUE(rig.dialog.capturePopupOpen);
            EXPECT_EQ(rig.dialog.conflictAction, c.conflict);
            EXPECT_TRUE(rig.Shown("settings.keys.btn_override"));
            // This Cancel ends the capture only, and captureAction returns to 0, which stands for
            // no action. The one at the end of the row closes the dialog.
            rig.Click("common.cancel");
            EXPECT_EQ(rig.dialog.captureAction, 0);
        }
        rig.Click("common.cancel");
    }
}

TEST(SettingsDialogKeys, OverrideClearEscapeSuperAndModifierOrder) {
    SETTINGS_RIG(rig);
    rig.Open(SettingsTab::Keys);
    auto& d = rig.dialog;
    const int copy = static_cast<int>(Action::Copy), paste = static_cast<int>(Action::Paste);
    // Here cut holds the index of Duplicate.
    const int all = static_cast<int>(Action::SelectAll), cut = static_cast<int>(Action::Duplicate);

    // Override takes the chord from Paste.
    StartCapture(rig, Action::Copy, false);
    // Ctrl+V belongs to Paste by default, so the capture stops at a conflict and waits for the
    // Override button.
    rig.ui.PressKey(GLFW_KEY_V, true);
    rig.Click("settings.keys.btn_override");
    EXPECT_EQ(d.primaryBindings[copy], Chord(GLFW_KEY_V, true));
    EXPECT_FALSE(d.primaryBindings[paste].Bound());

    // Shift+Ctrl+A is Ctrl+Shift+A: the second conflicts with the first, held in either order.
    d.secondaryBindings[cut] = Chord(GLFW_KEY_A, true, true);
    StartCapture(rig, Action::SelectAll, true);
    // Shift goes down a frame before Ctrl joins it. The chord is read when A is pressed, so the
    // order of the modifiers must not matter.
    rig.ui.SetModifiers(false, true, false);
    rig.ui.Frame();
    rig.ui.SetModifiers(true, true, false);
    rig.ui.KeyDown(GLFW_KEY_A);
    rig.ui.Frame();
    rig.ui.KeyUp(GLFW_KEY_A);
    rig.ui.SetModifiers(false, false, false);
    rig.ui.Frame();
    EXPECT_EQ(d.conflictAction, cut);
    // The conflict names the slot as well as the action: the chord was put into the secondary slot
    // above.
    EXPECT_TRUE(d.conflictSecondary);
    // Clear unbinds the captured slot.
    d.secondaryBindings[all] = Chord(GLFW_KEY_F5);
    rig.Click("settings.keys.btn_clear");
    EXPECT_FALSE(d.secondaryBindings[all].Bound());
    EXPECT_FALSE(d.capturePopupOpen);

    // Super refused; Escape cancels, binds nothing and leaves the dialog open.
    const Binding before = d.primaryBindings[copy];
    StartCapture(rig, Action::Copy, false);
    rig.ui.SetSuper(true);
    rig.ui.PressKey(GLFW_KEY_K);
    rig.ui.SetSuper(false);
    rig.ui.Frame();
    // The refused chord leaves a message and the capture stays open, so the Escape below has
    // something to cancel.
    EXPECT_EQ(d.captureMessage, "settings.keys.super_unsupported");
    EXPECT_EQ(d.primaryBindings[copy], before);
    rig.ui.PressKey(GLFW_KEY_ESCAPE);
    rig.ui.Frame();
    EXPECT_FALSE(d.capturePopupOpen);
    EXPECT_EQ(d.captureAction, 0);
    EXPECT_TRUE(d.IsOpen());
    EXPECT_EQ(d.primaryBindings[copy], before);

    // Nothing reached the store before OK; Reset all then brings the defaults back for it.
    EXPECT_EQ(hotkeys::GetPrimaryBinding(Action::Copy), hotkeys::GetDefaultBinding(Action::Copy));
    rig.Click("settings.keys.reset_all");
    // Index 0 stands for no action, so the loop starts at 1.
    for (int a = 1; a < hotkeys::kActionCount; ++a) {
        EXPECT_EQ(d.primaryBindings[a], hotkeys::GetDefaultBinding(static_cast<Action>(a))) << a;
        // Redo is the one action with a second binding by default.
        EXPECT_EQ(d.secondaryBindings[a].Bound(), a == static_cast<int>(Action::Redo)) << a;
    }
    EXPECT_EQ(d.secondaryBindings[static_cast<int>(Action::Redo)], Chord(GLFW_KEY_Y, true));
    // A change made after Reset all is kept and reaches the store with OK.
    d.primaryBindings[paste] = Chord(GLFW_KEY_F6);
    rig.Click("common.ok");
    EXPECT_EQ(hotkeys::GetPrimaryBinding(Action::Paste), Chord(GLFW_KEY_F6));
}

// ---- Maintenance tab ----

TEST(SettingsDialogMaintenance, EachPromptActsOnYesOnly) {
    SETTINGS_RIG(rig);
    rig.dialog.getKnownPeakLocationsText = [] { return std::string("/a\n/b"); };
    struct Case {
        int scope;           // -1: the clear-library button
        const char* answer;  // a button, or "" for Enter
        size_t clears, scans;
    };
    // Only Yes leads to a call. Enter, written as an empty answer, counts as No, so a stray key
    // cannot start a deletion or a scan.
    const Case cases[] = {{-1, "dialog.yes", 1, 0}, {-1, "dialog.no", 0, 0}, {-1, "", 0, 0},
                          {0, "dialog.yes", 0, 1},  {0, "dialog.no", 0, 0},  {0, "", 0, 0},
                          {1, "dialog.yes", 0, 1},  {1, "dialog.no", 0, 0},  {1, "", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scope << " " << c.answer);
        // The logs are emptied for each row, so the counts expected below belong to that row
        // alone.
        rig.cleared.calls.clear();
        rig.scans.calls.clear();
        rig.Open(SettingsTab::Maintenance);
        // The clear-library rows carry -1, which is no scan scope; they leave the first one
        // selected.
        rig.dialog.peakScanScope = std::max(0, c.scope);
        rig.Click(c.scope < 0 ? "settings.maint.clear_lib_btn" : "settings.maint.peak_scan_btn");
        rig.ui.Frame();
        ASSERT_TRUE(ImGuiMessageBox::BoxOpen());
        // Drawn inside the dialog's modal, above it.
        const DrawnText* caption = rig.ui.FindText(c.scope < 0    ? "settings.maint.confirm_clear_lib_caption"
                                                   : c.scope == 0 ? "settings.maint.confirm_peak_known_caption"
                                                                  : "settings.maint.confirm_peak_alldisks_caption");
        EXPECT_NE(caption, nullptr);
        if (*c.answer != '\0') {
            rig.Click(c.answer);
        } else {
            rig.ui.PressKey(GLFW_KEY_ENTER);
        }
        rig.ui.Frame(2);
        EXPECT_TRUE(rig.dialog.IsOpen());  // Enter answered the prompt, not the dialog
        EXPECT_EQ(rig.dialog.pendingConfirmation, MaintenanceConfirmation::None);
        EXPECT_EQ(rig.cleared.Count(), c.clears);
        ASSERT_EQ(rig.scans.Count(), c.scans);
        if (c.scans == 1) EXPECT_EQ(std::get<0>(rig.scans.calls[0]), c.scope == 1);
        rig.Click("common.cancel");
    }
}

TEST(SettingsDialogMaintenance, WithoutReceiversOrTextsTheButtonsFallBack) {
    SETTINGS_RIG(rig);
    rig.dialog.onPeakScan = nullptr;
    rig.Open(SettingsTab::Maintenance);
    const DrawnText* scan = rig.ui.FindText("settings.maint.peak_scan_btn");
    ASSERT_NE(scan, nullptr);
    // With no handler to call, the scan button is drawn disabled.
    EXPECT_FALSE(scan->enabled);
    EXPECT_TRUE(rig.Shown("settings.maint.migrate_none"));
    EXPECT_FALSE(rig.ui.FindText("settings.maint.migrate_btn")->enabled);
    // No text from the shell: the description is the body.
    rig.Click("settings.maint.clear_lib_btn");
    rig.ui.Frame();
    EXPECT_EQ(test::CountOf(
                  [&] {
                      // The texts are joined with line breaks so that two neighbours cannot run
                      // together into a false match. The expected two are the description on the
                      // tab and its copy in the prompt.
                      std::string all;
                      for (const DrawnText& t : rig.ui.Texts()) all += t.text + "\n";
                      return all;
                  }(),
                  "settings.maint.clear_lib_desc"),
              2);
    rig.Click("dialog.no");
}

TEST(SettingsDialogMaintenance, TheMigrationCopiesAnOlderFolderOnItsWorkerThenLooksAgain) {
    SETTINGS_RIG(rig);
    const std::string legacy = rig.home.DataHome() + "/Gravelcrushers";
    // A peak file in the older folder gives the migration something to copy and the test something
    // to compare.
    test::WriteFileBytes(legacy + "/peaks/old.qrtnpk", "peaks");
    rig.Open(SettingsTab::Maintenance);
    // 1 means that an older folder was found, 0 that there is none, and -1 that the next frame has
    // to look again.
    EXPECT_EQ(rig.dialog.legacyFolderState, 1);
    rig.Click("settings.maint.migrate_btn");
    rig.ui.Frame();
    rig.Click("dialog.yes");
    // The worker took it and the note says so; no frame runs between here and its end, so
    // the end is seen below.
    ASSERT_TRUE(rig.dialog.MigrationRunning());
    EXPECT_TRUE(rig.Shown("settings.maint.busy_note"));
    // Brings the worker to its end before the copied file is read; without it the check would race
    // with the copying.
    rig.dialog.FinishMigrationForTests();
    EXPECT_FALSE(rig.dialog.MigrationRunning());
    EXPECT_EQ(test::ReadFileBytes(rig.home.AppDataFolder() + "/peaks/old.qrtnpk"), "peaks");
    EXPECT_FALSE(rig.dialog.migrationResult.empty());
    EXPECT_EQ(rig.dialog.legacyFolderState, -1);
    // With the folder removed, a state of 0 proves that the frame looked at the disk again and did
    // not reuse the earlier answer.
    fs::remove_all(legacy);
    rig.ui.Frame();
    EXPECT_EQ(rig.dialog.legacyFolderState, 0);
    EXPECT_TRUE(rig.Shown("settings.maint.migrate_none"));
    EXPECT_TRUE(rig.Shown(rig.dialog.migrationResult.c_str()));
}

// ---- Screenshots and texts ----

TEST(SettingsDialogLook, OneScreenshotPerTab) {
    SETTINGS_RIG(rig);
    EnglishTexts english;
    const std::pair<SettingsTab, const char*> tabs[] = {
        {SettingsTab::General, "settings_general"},   {SettingsTab::Analysis, "settings_analysis"},
        {SettingsTab::Audio, "settings_audio"},       {SettingsTab::Keys, "settings_keys"},
        {SettingsTab::Language, "settings_language"}, {SettingsTab::Maintenance, "settings_maintenance"}};
    for (const auto& [tab, name] : tabs) {
        // The reference list belongs to the Keys tab, so it is opened for that picture and closed
        // for the others.
        rig.dialog.openReferenceList = tab == SettingsTab::Keys;
        rig.Open(tab);
        EXPECT_EQ(rig.dialog.shownTab, tab);
        EXPECT_FALSE(rig.ui.Screenshot(name).empty());
    }
}

TEST(SettingsDialogLook, EveryTextKeyIsInBothLanguageFiles) {
    const char* const sources[] = {"/src/ui/dialogs/ImGuiSettingsDialog.cpp", "/src/ui/dialogs/SettingsDialogTabs.cpp",
                                   "/src/ui/dialogs/SettingsDialogKeys.cpp"};
    std::vector<std::string> keys;
    for (const char* source : sources) {
        const std::string text = test::ReadFileBytes(test::SourceDir() + source);
        // Collects each literal that starts with settings. from the source text. For
        // "settings.keys.btn_clear" the position is that of the opening quote, and what lies
        // between it and the closing quote becomes the key.
        for (size_t at = text.find("\"settings."); at != std::string::npos; at = text.find("\"settings.", at + 1))
            keys.push_back(text.substr(at + 1, text.find('"', at + 1) - at - 1));
    }
    // These keys lack the settings. prefix, so the search above does not find them.
    for (const char* key : {"common.ok", "common.cancel", "common.browse"}) keys.emplace_back(key);
    // Guards against an empty pass: if the search stopped finding keys, the loops below would have
    // next to nothing to check.
    EXPECT_GT(keys.size(), 80u);
    for (const char* language : {"en", "de"}) {
        // A separate object for each language keeps the shared instance untouched, and a key found
        // in one file cannot hide its absence from the other.
        Locale texts;
        ASSERT_TRUE(texts.LoadJsonFile(test::SourceDir() + "/lang/" + language + ".json"));
        for (const std::string& key : keys) {
            // Keys built from tables end in a dot; the table tests cover them.
            if (key.back() == '.') continue;
            EXPECT_TRUE(texts.texts.contains(key)) << language << ": " << key;
        }
    }
}

}  // namespace
}  // namespace qrtn
