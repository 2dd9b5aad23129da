// The first-launch wizard driven frame by frame in the interface harness, over a real settings
// file in a fresh home, the real language files and the real audio engine on an ALSA
// configuration of the test's own (two null outputs) and, where installed, a JACK dummy server.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/engine/AlsaRig.h"
#include "audio/engine/AudioChannels.h"
#include "audio/engine/AudioDevices.h"
#include "audio/engine/AudioEngine.h"
#include "core/Locale.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "support/JackServer.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/common/KeyDisplay.h"
#include "ui/dialogs/ImGuiFirstLaunchWizard.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/dialogs/ImGuiSettingsDialog.h"

namespace qrtn {
namespace {

using Wizard = ImGuiFirstLaunchWizard;

// The hint block makes ALSA list this output with its description. The preferences test looks the
// device up by the id null2, so the name here and the one there have to agree.
constexpr char kWizardSecondNull[] = "pcm.null2 { type null hint { show on description \"Second null output\" } }\n";

// Loads the English tables for the test and leaves the Locale as the other tests expect it
// (no tables: keys shown as they are).
struct WizardEnglishTables {
    // Read by the member initialiser, which runs before the constructor body changes the folder,
    // so it holds the value to put back.
    std::string folder = Locale::Instance().ProgramFolder();
    WizardEnglishTables() {
        Locale::Instance().SetProgramFolder(test::SourceDir());
        EXPECT_TRUE(Locale::Instance().LoadLanguage("en"));
    }
    // Also undoes a language that the test itself switched to, such as the German one in the
    // language test.
    ~WizardEnglishTables() {
        Locale& locale = Locale::Instance();
        locale.texts.clear();
        locale.wideTexts.clear();
        locale.languageCode.clear();
        locale.SetProgramFolder(folder);
    }
};

// Holds a wizard and a preferences dialog over one shared engine and draws both in each harness
// frame. Tests act through drawn text, computed click points or the wizard's own fields, and read
// the outcome from results. The members depend on their order of declaration.
class WizardRig {
public:
    // The calls at the top clear state that is shared by the whole process: JACK autostart, the
    // remembered key display and the message box. They run before the wizard is opened, so an
    // earlier test cannot colour what it shows.
    WizardRig() {
        PreventJackServerAutostart();
        ForgetCamelotKeyDisplayForTest();
        ImGuiMessageBox::ResetForTests();
        engine->AttachChannels(channels.get());
        settings.audioEngine = engine.get();
        wizard.audioEngine = engine.get();
        // Stores a copy of what is reported, so a test can check both the contents and that
        // exactly one report was made.
        wizard.onResult = [this](const Wizard::Result& r) { results.push_back(r); };
        // The lambda keeps a pointer to this rig, so the rig has to stay where it was built.
        ui.SetContent([this] {
            settings.Render();
            wizard.Render();
        });
    }
    // The engine is shut down while the channels attached to it and the two dialogs pointing at it
    // still exist.
    ~WizardRig() {
        engine->Shutdown();
        ImGuiMessageBox::ResetForTests();
    }
    bool Ready() const { return ui.Ready(); }
    void Open() {
        wizard.Open();
        ui.Frame(3);
    }
    // A failed ASSERT here leaves this helper and not the calling test, which carries on with the
    // failure recorded. The extra frame lets the effect of the click be drawn before the test
    // looks.
    void Click(const std::string& text) {
        ASSERT_TRUE(ui.ClickText(text)) << text;
        ui.Frame();
    }
    // Moves forward only: asking for the current step or an earlier one clicks nothing. The loop
    // ends when wizard.step has reached the wanted number.
    void GoToStep(int step) {
        while (wizard.step < step) Click(Tr("wizard.btn_next"));
    }
    // Opens the combo box whose frame lies just below the step's title and picks a row.
    void PickFromFirstCombo(const std::string& row) {
        // The click point is worked out from the title: two item spacings below its bottom edge is
        // the top of the combo's frame, and half a frame height further is its middle. A row
        // inserted between the title and the combo would break this.
        const DrawnText* title = ui.FindText(Tr("wizard.step_audio_title"));
        ASSERT_NE(title, nullptr);
        const float top = title->max.y + 2.0f * ImGui::GetStyle().ItemSpacing.y;
        ui.Click(ImVec2(title->min.x + 40.0f, top + ImGui::GetFrameHeight() / 2.0f));
        ui.Frame();
        Click(row);
    }
    // Types over the text of the defaults step's field that has rowsAbove rows above it.
    void TypeIntoField(int rowsAbove, const std::string& text) {
        const DrawnText* hint = ui.FindText(Tr("wizard.step_defaults_title"));
        ASSERT_NE(hint, nullptr);
        const ImGuiStyle& style = ImGui::GetStyle();
        const float rowPitch = ImGui::GetFrameHeight() + style.ItemSpacing.y;
        // One row pitch is a frame height plus one item spacing. The tests use row 0 for the tempo
        // and row 2 for the volume, so the volume field lies two pitches below the first one.
        const float top = hint->max.y + 2.0f * style.ItemSpacing.y + static_cast<float>(rowsAbove) * rowPitch;
        ui.Click(ImVec2(hint->min.x + 40.0f, top + ImGui::GetFrameHeight() / 2.0f));
        // Selects the old text first, so that the typed text replaces it and is not inserted into
        // it.
        ui.PressKey(GLFW_KEY_A, true);
        ui.Type(text);
        ui.Frame(2);
    }

    // First, because the ALSA configuration is built from its path and because it must outlast the
    // members that use the fresh home.
    test::TempHome home;
    WizardEnglishTables english;
    // Declared before the engine, so the two outputs are configured by the time the engine is
    // built.
    test::AlsaConfig alsa{home.Root(), "type plug\n slave.pcm \"null\"", kWizardSecondNull};
    test::UiHarness ui;
    // The engine receives a plain pointer to the channels. Members are destroyed in reverse order,
    // so the engine goes first.
    std::unique_ptr<AudioChannels> channels = std::make_unique<AudioChannels>();
    std::unique_ptr<AudioEngine> engine = std::make_unique<AudioEngine>();
    ImGuiSettingsDialog settings;
    Wizard wizard;
    std::vector<Wizard::Result> results;
};

// A macro and not a function, since GTEST_SKIP returns from the function it stands in, and that
// has to be the test body.
#define WIZARD_RIG(rig) \
    WizardRig rig;      \
    if (!rig.Ready()) GTEST_SKIP() << "no display";

TEST(FirstLaunchWizard, FirstStartShowsTheDefaultsAndTheFirstDevice) {
    WIZARD_RIG(rig);
    EXPECT_TRUE(Wizard::IsNeeded());
    rig.Open();
    // A reference into the wizard, so it shows the current values and not those at the time of
    // opening.
    const Wizard::Result& r = rig.wizard.result;
    EXPECT_EQ(r.language, "en");
    EXPECT_EQ(r.genreProfile, "dnb");
    EXPECT_FALSE(r.displayKeysAsCamelot);
    EXPECT_EQ(r.apiType, 0);
    EXPECT_EQ(r.deviceId, "");
    EXPECT_EQ(r.sampleRate, 44100);
    EXPECT_EQ(r.bufferSize, 1024);
    EXPECT_FLOAT_EQ(r.defaultMasterBpm, 174.0f);
    EXPECT_FLOAT_EQ(r.defaultMasterVolumeDb, Settings::GetDefaultMasterVolumeDB());
    EXPECT_NE(rig.ui.FindText("English"), nullptr);
    rig.ui.Screenshot("wizard_language");
    rig.GoToStep(3);
    ASSERT_FALSE(rig.wizard.deviceLabels.empty());
    // Index 0 goes together with the empty deviceId checked above: the first entry is shown
    // although no id has been stored.
    EXPECT_EQ(rig.wizard.deviceIndex, 0);
    EXPECT_NE(rig.ui.FindText(std::string(Tr("settings.audio.api_label")) + " ALSA"), nullptr);
    EXPECT_NE(rig.ui.FindText(std::string(Tr("settings.audio.sample_rate_label")) + " 44100 Hz"), nullptr);
    rig.ui.Screenshot("wizard_audio");
    EXPECT_TRUE(rig.results.empty());
}

TEST(FirstLaunchWizard, ALanguagePickedSwitchesAtOnceAndEscapeRestoresAndSavesTheOldOne) {
    WIZARD_RIG(rig);
    // Stores a choice first, so that there is a saved language for Escape to return to.
    Locale::SaveLanguageChoice("en");
    rig.Open();
    rig.Click("Deutsch");
    rig.ui.Frame();
    EXPECT_EQ(Locale::Instance().languageCode, "de");
    EXPECT_EQ(Locale::ReadLanguageChoice(), "de");
    EXPECT_EQ(rig.wizard.result.language, "de");
    // The German label of the Next button proves that the window itself was redrawn in the new
    // language, beyond the stored values.
    EXPECT_NE(rig.ui.FindText("Weiter"), nullptr);
    rig.ui.PressKey(GLFW_KEY_ESCAPE);
    rig.ui.Frame();
    EXPECT_FALSE(rig.wizard.open);
    ASSERT_EQ(rig.results.size(), 1u);
    EXPECT_TRUE(rig.results[0].cancelled);
    EXPECT_FALSE(rig.results[0].skipped);
    // The language was already switched and saved when it was picked, so cancelling has to undo
    // both the loaded tables and the saved choice.
    EXPECT_EQ(Locale::Instance().languageCode, "en");
    EXPECT_EQ(Locale::ReadLanguageChoice(), "en");
    // A cancelled wizard comes back at the next start, whereas Skip and Finish mark the setup as
    // done.
    EXPECT_TRUE(Wizard::IsNeeded());
}

TEST(FirstLaunchWizard, TheDefaultsStepClampsAndEscapeInAFieldDoesNotCancel) {
    WIZARD_RIG(rig);
    rig.Open();
    rig.GoToStep(4);
    // Typing leaves the field active. The value is clamped to 300 without Enter being pressed, and
    // the Escape that follows goes to the field, so the wizard stays open and reports nothing.
    rig.TypeIntoField(0, "500");
    EXPECT_FLOAT_EQ(rig.wizard.result.defaultMasterBpm, 300.0f);
    rig.ui.PressKey(GLFW_KEY_ESCAPE);
    rig.ui.Frame();
    EXPECT_TRUE(rig.wizard.open);
    EXPECT_TRUE(rig.results.empty());
    // "3", not "+3": the interface library reads a leading "+" as an addition to the old value.
    rig.TypeIntoField(2, "3");
    EXPECT_FLOAT_EQ(rig.wizard.result.defaultMasterVolumeDb, 0.0f);
    // Together with the 3 that became 0 above, this fixes the volume range at -60 to 0 dB.
    rig.TypeIntoField(2, "-90");
    EXPECT_FLOAT_EQ(rig.wizard.result.defaultMasterVolumeDb, -60.0f);
    rig.ui.Screenshot("wizard_defaults");
}

TEST(FirstLaunchWizard, FinishWritesItsKeysAndSwitchesTheKeyLabels) {
    WIZARD_RIG(rig);
    rig.Open();
    rig.GoToStep(1);
    rig.Click("House / Techno (118-145 BPM, DD 16 bars)");
    EXPECT_EQ(rig.wizard.result.genreProfile, "house");
    rig.GoToStep(2);
    // Labels still follow the old setting while the wizard is open; the same key reads "11A" after
    // Finish.
    EXPECT_EQ(FormatKeyForDisplay("11A"), "F#m");
    // Set on the result directly, without a click on the control, because Finish takes its values
    // from there.
    rig.wizard.result.displayKeysAsCamelot = true;
    rig.GoToStep(4);
    // One of the two remember flags is changed and the other left alone. The checks below expect
    // false and true, which shows that they are stored separately.
    rig.wizard.result.rememberMasterBpm = false;
    rig.wizard.result.defaultMasterVolumeDb = -4.5f;
    // Taken before Finish, so the stored tempo is compared with what the wizard held and not with
    // a fixed number that the picked genre might alter.
    const float bpm = rig.wizard.result.defaultMasterBpm;
    rig.Click(Tr("wizard.btn_finish"));
    ASSERT_EQ(rig.results.size(), 1u);
    EXPECT_FALSE(rig.results[0].skipped || rig.results[0].cancelled);
    EXPECT_EQ(Settings::GetGenreProfile(), "house");
    EXPECT_TRUE(Settings::GetDisplayKeysAsCamelot());
    EXPECT_TRUE(IsCamelotKeyDisplay());
    EXPECT_EQ(FormatKeyForDisplay("11A"), "11A");  // the library's labels, at once
    EXPECT_FLOAT_EQ(Settings::GetDefaultMasterBPM(), bpm);
    EXPECT_FALSE(Settings::GetRememberMasterBPM());
    EXPECT_FLOAT_EQ(Settings::GetDefaultMasterVolumeDB(), -4.5f);
    EXPECT_TRUE(Settings::GetRememberMasterVolume());
    EXPECT_FALSE(Wizard::IsNeeded());
    EXPECT_EQ(Settings::GetInt("App", "InitialSetupDone", 0), 1);
}

TEST(FirstLaunchWizard, SkipMarksCompletedWritesNothingElseAndPassesABackEndChange) {
    WIZARD_RIG(rig);
    // Declared after the rig, so it is destroyed first, while the home folder it was given still
    // exists. It stays null where JACK is not installed, and the rest of the test runs regardless.
    std::unique_ptr<test::JackServer> server;
    if (test::JackdAvailable()) server = std::make_unique<test::JackServer>(rig.home.Root(), 48000, 256);
    rig.Open();
    rig.GoToStep(3);
    EXPECT_FALSE(rig.wizard.result.audioTouched);
    rig.PickFromFirstCombo("JACK");
    EXPECT_EQ(rig.wizard.result.apiType, kAudioApiJack);
    EXPECT_TRUE(rig.wizard.result.audioTouched);
    rig.ui.Frame();
    // A server that did not start is no failure of the wizard, so the device list is examined only
    // while one runs.
    if (server != nullptr && server->running()) {
        bool listed = false;
        for (const std::u16string& id : rig.wizard.deviceIds) listed |= WideToUtf8Lossless(id) == server->name();
        EXPECT_TRUE(listed);
    }
    rig.Click(Tr("wizard.btn_skip"));
    ASSERT_EQ(rig.results.size(), 1u);
    EXPECT_TRUE(rig.results[0].skipped);
    // Skipping still hands the audio choice to the caller, so a change of back end made in the
    // wizard is not lost.
    EXPECT_TRUE(rig.results[0].audioTouched);
    EXPECT_EQ(rig.results[0].apiType, kAudioApiJack);
    EXPECT_FALSE(Wizard::IsNeeded());
    // An empty string means that the key is absent: Skip recorded that the setup is done but not
    // the genre shown in the wizard.
    EXPECT_EQ(Settings::GetString("Analysis", "GenreProfile"), "");
    if (server != nullptr) server->Stop();
}

TEST(FirstLaunchWizard, TheDeviceChosenInThePreferencesSurvivesFinish) {
    WIZARD_RIG(rig);
    // The wizard reaches the preferences through these two callbacks alone. One opens the dialog;
    // the other tells it when to hide and when to come back.
    rig.wizard.onOpenAudioSettings = [&rig] { rig.settings.Open(SettingsTab::Audio); };
    rig.wizard.isAudioSettingsOpen = [&rig] { return rig.settings.IsOpen(); };
    rig.Open();
    rig.GoToStep(3);
    rig.Click(Tr("wizard.audio.open_settings"));
    rig.ui.Frame(2);
    ASSERT_TRUE(rig.settings.IsOpen());
    EXPECT_TRUE(rig.wizard.WaitingForSettings());
    EXPECT_EQ(rig.ui.FindText(Tr("wizard.step_audio_title")), nullptr);  // hidden meanwhile
    rig.ui.Screenshot("wizard_behind_preferences");
    // Stays -1 when the device is not listed, and the assertion after the loop then stops the test
    // before the index is used.
    int second = -1;
    for (size_t i = 0; i < rig.settings.deviceIds.size(); ++i)
        if (rig.settings.deviceIds[i] == u"null2") second = static_cast<int>(i);
    ASSERT_GE(second, 0);
    rig.settings.SelectDevice(second);
    rig.Click(Tr("common.ok"));
    rig.ui.Frame(2);
    // Prints the dialog's own audio error when OK left it open.
    ASSERT_FALSE(rig.settings.IsOpen()) << rig.settings.audioError;
    EXPECT_NE(rig.ui.FindText(Tr("wizard.step_audio_title")), nullptr);
    // On its return the wizard has taken over the device from the preferences; without that,
    // Finish would report the old one.
    EXPECT_EQ(rig.wizard.result.deviceId, "null2");
    rig.GoToStep(4);
    rig.Click(Tr("wizard.btn_finish"));
    ASSERT_EQ(rig.results.size(), 1u);
    EXPECT_TRUE(rig.results[0].audioTouched);
    EXPECT_EQ(rig.results[0].deviceId, "null2");
}

TEST(FirstLaunchWizard, TheCloseButtonCancelsLikeEscape) {
    WIZARD_RIG(rig);
    rig.Open();
    // The wizard is a popup, so its window is on top of ImGui's popup stack. The window can be
    // null for a popup that has been opened but not yet drawn.
    const ImGuiWindow* window = GImGui->OpenPopupStack.empty() ? nullptr : GImGui->OpenPopupStack.back().Window;
    ASSERT_NE(window, nullptr);
    const ImRect close = window->TitleBarRect();
    // The close button has no text to search for. Its centre is taken as half a font size in from
    // the right-hand frame padding, at mid-height of the title bar.
    rig.ui.Click(ImVec2(close.Max.x - ImGui::GetStyle().FramePadding.x - ImGui::GetFontSize() / 2.0f,
                        (close.Min.y + close.Max.y) / 2.0f));
    rig.ui.Frame();
    ASSERT_EQ(rig.results.size(), 1u);
    EXPECT_TRUE(rig.results[0].cancelled);
    EXPECT_TRUE(Wizard::IsNeeded());
}

}  // namespace
}  // namespace qrtn
