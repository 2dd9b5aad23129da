// The widgets that give panels and dialogs one look: the edit menu and the clear button of text
// fields (on the interface library's own edit state), badges, headers, coloured buttons and
// right alignment.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/common/InterfaceStyle.h"
#include "ui/common/SharedWidgets.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"

namespace qrtn {
namespace {

// Detects characters cut in half: the lead byte gives the length, and that many bytes must exist
// and continue properly. 0xC3, for instance, shifted right by 5 is 6, so two bytes are expected.
// Overlong forms and surrogates are not rejected, so this is no full validator.
bool IsValidUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > text.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

// One text field with its edit menu (and optionally its clear button) in a window, or in a
// table cell.
class TextField : public test::TempHomeTest {
protected:
    // Installs the drawing code and runs one frame, so that fieldId and the two click positions
    // are filled in before a test body uses them. Skipping here also skips the body.
    void SetUp() override {
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        ui.SetContent([this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(600, 400));
            ImGui::Begin("edit", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
            bool inTable = false;
            if (tableCell) inTable = ImGui::BeginTable("table", 2, ImGuiTableFlags_Borders);
            // EndTable may be called only if BeginTable returned true, so the result is kept for
            // the end of the frame.
            if (inTable) {
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(1);
            }
            // Taken before the button and the field, because both click positions are measured
            // from the field's left edge.
            const ImVec2 start = ImGui::GetCursorScreenPos();
            if (withClear) {
                // Runs before the field is drawn, so a click can empty the buffer in time for
                // InputText to show the empty text in the same frame.
                clearedNow = InputClearButton("##clear", "##field", buffer, 200.0f);
                clearedInFrame |= clearedNow;
            }
            ImGui::SetNextItemWidth(200.0f);
            ImGui::InputText("##field", buffer, capacity);
            // GetItemID refers to the item submitted last, so this has to follow InputText
            // directly.
            fieldId = ImGui::GetItemID();
            fieldCentre = ImVec2(start.x + 60.0f, (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2.0f);
            // Assumes a square button as high as the frame at the right end of the 200 pixel
            // field. fieldCentre lies 60 pixels from the left edge, so clicks on the text miss the
            // button.
            clearCentre = ImVec2(start.x + 200.0f - ImGui::GetFrameHeight() / 2.0f, fieldCentre.y);
            if (withClear) {
                EndInputClearButton();
                // Copied after the field has been drawn, to catch an active field writing its old
                // text back.
                textAfterClear = buffer;
            }
            // Comes after the field because the menu belongs to it; the count records how often
            // the menu reported changed text.
            if (TextFieldContextMenu(buffer, capacity)) ++changes;
            if (inTable) ImGui::EndTable();
            ImGui::End();
        });
        ui.Frame();
    }

    // The three situations the menu must tell apart: an active field with selected text, an active
    // field with just a cursor, and a field nobody is editing.
    enum class Editing { WithSelection, AtCursor, No };
    // Sets the text and the field's state, then opens the menu with a right click on it.
    void OpenMenu(const char* text, Editing editing) {
        ui.Click(ImVec2(500, 350));  // the window's empty space: no field is active
        // Works because the click before it made the field inactive; an active ImGui field edits
        // its own copy and would overwrite the buffer.
        std::strcpy(buffer, text);
        ui.Frame();
        if (editing != Editing::No) {
            ui.Click(fieldCentre);
            if (editing == Editing::WithSelection) {
                ui.PressKey(GLFW_KEY_END);
                // Shift with Left, five times from the end, selects the last five characters
                // whatever their byte length.
                for (int i = 0; i < 5; ++i) ui.PressKey(GLFW_KEY_LEFT, false, true);
            } else {
                // Home first, since the click put the cursor at an unknown place; two steps right
                // then leave it after the second character.
                ui.PressKey(GLFW_KEY_HOME);
                ui.PressKey(GLFW_KEY_RIGHT);
                ui.PressKey(GLFW_KEY_RIGHT);
            }
            // A failed ASSERT leaves just this helper, not the calling test, and needs a helper
            // that returns void.
            ASSERT_EQ(ImGui::GetActiveID(), fieldId);
        }
        // Reset here so that a test counts changes made through the menu and none from the
        // preparation.
        changes = 0;
        ui.RightClick(fieldCentre);
        ASSERT_NE(ui.FindText("menu.edit.paste"), nullptr) << "the menu opened";
    }

    // One digit per item in the order paste, copy, cut, select all, clear: 1 enabled, 0 disabled,
    // ? not drawn. "11101" thus means that only select all is disabled.
    std::string Enabled() const {
        std::string flags;
        for (const char* item : {"menu.edit.paste", "menu.edit.copy", "menu.edit.cut", "menu.edit.select_all",
                                 "menu.edit.field_clear"}) {
            const DrawnText* record = ui.FindText(item);
            flags += record == nullptr ? '?' : record->enabled ? '1' : '0';
        }
        return flags;
    }

    test::UiHarness ui;
    char buffer[256] = {};
    // Smaller than the buffer by default. It includes the terminating zero, so a capacity of 256
    // leaves room for 255 bytes of text.
    size_t capacity = 64;
    // This and tableCell are read while drawing, so a change takes effect with the next frame.
    bool withClear = false;
    bool tableCell = false;
    bool clearedNow = false;
    bool clearedInFrame = false;
    std::string textAfterClear;
    int changes = 0;
    ImGuiID fieldId = 0;
    ImVec2 fieldCentre;
    ImVec2 clearCentre;
};

TEST_F(TextField, EditMenuActsOnTheSelectionTheCursorOrTheWholeText) {
    // "héllo wörld": the selection is its last five characters, six bytes.
    const char* text = "h\xC3\xA9llo w\xC3\xB6rld";
    // Without a selection, copy and cut take the whole text. Paste goes to the cursor, here after
    // "hé" (three bytes), or to the end if the field is not being edited. The clipboard column is
    // its content afterwards: paste and clear leave the euro sign there, copy and cut replace it.
    const struct {
        Editing editing;
        const char* item;
        const char* buffer;
        const char* clipboard;
        bool changed;
    } cases[] = {
        {Editing::WithSelection, "menu.edit.paste", "h\xC3\xA9llo \xE2\x82\xAC", "\xE2\x82\xAC", true},
        {Editing::WithSelection, "menu.edit.copy", text, "w\xC3\xB6rld", false},
        {Editing::WithSelection, "menu.edit.cut", "h\xC3\xA9llo ", "w\xC3\xB6rld", true},
        {Editing::WithSelection, "menu.edit.field_clear", "", "\xE2\x82\xAC", true},
        {Editing::AtCursor, "menu.edit.paste", "h\xC3\xA9\xE2\x82\xACllo w\xC3\xB6rld", "\xE2\x82\xAC", true},
        {Editing::AtCursor, "menu.edit.copy", text, text, false},
        {Editing::AtCursor, "menu.edit.cut", "", text, true},
        {Editing::No, "menu.edit.paste", "h\xC3\xA9llo w\xC3\xB6rld\xE2\x82\xAC", "\xE2\x82\xAC", true},
        {Editing::No, "menu.edit.copy", text, text, false},
        {Editing::No, "menu.edit.cut", "", text, true},
        {Editing::No, "menu.edit.field_clear", "", "\xE2\x82\xAC", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.item) + " editing " + std::to_string(static_cast<int>(c.editing)));
        // Set again for each case, because a copy or cut in the previous one has replaced the
        // clipboard.
        ui.SetClipboard("\xE2\x82\xAC");
        OpenMenu(text, c.editing);
        // Select all needs an active edit state, so it is the one item disabled while the field is
        // not being edited.
        EXPECT_EQ(Enabled(), c.editing == Editing::No ? "11101" : "11111");
        ASSERT_TRUE(ui.ClickText(c.item));
        ui.Frame(2);
        EXPECT_EQ(std::string(buffer), c.buffer);
        EXPECT_EQ(ui.Clipboard(), c.clipboard);
        EXPECT_EQ(changes, c.changed ? 1 : 0);
        EXPECT_EQ(ui.FindText("menu.edit.paste"), nullptr) << "choosing closes the menu";
    }
}

TEST_F(TextField, AnEditedFieldTakesTheKeyboardAgainWithTheNewText) {
    ui.SetClipboard("\xE2\x82\xAC");
    OpenMenu("h\xC3\xA9llo w\xC3\xB6rld", Editing::WithSelection);
    EXPECT_NE(ImGui::GetActiveID(), fieldId) << "the open menu has the focus";
    ASSERT_TRUE(ui.ClickText("menu.edit.paste"));
    ui.Frame();
    EXPECT_EQ(ImGui::GetActiveID(), fieldId);
    ui.Type("!");  // typed at the end, where the reload put the cursor
    ui.Frame(2);
    EXPECT_EQ(std::string(buffer), "h\xC3\xA9llo \xE2\x82\xAC!");

    // Five ASCII characters and three two-byte ones: 8 characters in 11 bytes, so the selection
    // end below shows which unit is counted.
    OpenMenu("abc d\xC3\xA9\xC3\xA9\xC3\xA9", Editing::AtCursor);
    ASSERT_TRUE(ui.ClickText("menu.edit.select_all"));
    ui.Frame();
    EXPECT_EQ(changes, 0) << "selecting changes no text";
    ASSERT_EQ(ImGui::GetActiveID(), fieldId);
    // The selection is visible only in ImGui's internal edit state, which is why imgui_internal.h
    // is needed.
    const ImGuiInputTextState* state = ImGui::GetInputTextState(fieldId);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->Stb.select_start, 0);
    EXPECT_EQ(state->Stb.select_end, 8) << "UTF-16 units of the whole text";
    ui.Type("Z");  // replaces the selection
    ui.Frame(2);
    EXPECT_EQ(std::string(buffer), "Z");
    ui.PressKey(GLFW_KEY_Z, true);  // the undo history of the old text is gone: nothing breaks
    ui.Frame();
}

TEST_F(TextField, EmptyFieldsAndAnEmptyClipboardDisableTheirItems) {
    ui.SetClipboard("");
    OpenMenu("", Editing::No);
    EXPECT_EQ(Enabled(), "00000");
    // The menu is still open: its items follow the clipboard from frame to frame, not just when it
    // opens.
    ui.SetClipboard("x");
    ui.Frame();
    EXPECT_EQ(Enabled(), "10000") << "only paste on an empty field";
    OpenMenu("", Editing::AtCursor);
    EXPECT_EQ(Enabled(), "10000");
    ui.SetClipboard("");
    OpenMenu("abc", Editing::AtCursor);
    // An empty clipboard disables paste alone; the other four depend on the text and the edit
    // state.
    EXPECT_EQ(Enabled(), "01111");
}

TEST_F(TextField, PastingNeverOverrunsTheBufferNorSplitsACharacter) {
    capacity = 256;
    std::string longText;
    for (int i = 0; i < 200; ++i) longText += i % 2 == 0 ? "\xC3\xA9" : "\xE2\x82\xAC";  // two and three bytes
    // Covers pasting into an idle field and into one with an edit state. In "a" the second step
    // right has nowhere to go, so the cursor ends after the letter and both ways must give the
    // same text.
    for (const Editing editing : {Editing::No, Editing::AtCursor}) {
        ui.SetClipboard(longText);
        OpenMenu("a", editing);
        ASSERT_TRUE(ui.ClickText("menu.edit.paste"));
        ui.Frame(3);
        const std::string now(buffer);
        // "a", 50 pairs of two and three bytes and one more two-byte character: the next
        // three-byte one would end past byte 255.
        EXPECT_EQ(now.size(), 253u);
        EXPECT_TRUE(IsValidUtf8(now));
        EXPECT_EQ(changes, 1);
    }
}

TEST_F(TextField, ClearButtonEmptiesAnActiveFieldForGoodAlsoInATableCell) {
    withClear = true;
    for (const bool inTable : {false, true}) {
        SCOPED_TRACE(inTable ? "table cell" : "window");
        tableCell = inTable;
        // Draws the new layout once, so that the click positions belong to the field's new place
        // before they are used.
        ui.Frame();
        ui.Click(fieldCentre);
        ui.Type("old text");
        ui.Frame();
        ASSERT_EQ(ImGui::GetActiveID(), fieldId);
        ASSERT_EQ(std::string(buffer), "old text");
        clearedInFrame = false;
        // Hover, press and release get separate frames, as with a real mouse. The field is still
        // active when the press arrives, which is the hard case: it holds its own copy of "old
        // text" and could write it back.
        ui.MoveMouse(clearCentre);
        ui.Frame();
        ui.PressMouse();
        ui.Frame();
        ui.ReleaseMouse();
        ui.Frame();
        EXPECT_TRUE(clearedNow) << "the button was clicked in this frame";
        EXPECT_EQ(textAfterClear, "") << "the field drew the empty text in the same frame";
        // More frames after the click show that the old text does not return.
        ui.Frame(3);
        EXPECT_EQ(std::string(buffer), "");
        EXPECT_NE(ImGui::GetActiveID(), fieldId);
        ui.Click(fieldCentre);  // editing again starts from the empty text
        ui.Type("n");
        ui.Frame();
        EXPECT_EQ(std::string(buffer), "n");
        // The second pass expects exactly "old text" after typing, so nothing may be left in the
        // buffer.
        std::strcpy(buffer, "");
    }
}

TEST(PanelWidgets, AlignRightMovesOnlyWhenTheItemFits) {
    // Declared before the harness, so the temporary home is still there while the harness shuts
    // down.
    test::TempHome home;
    test::UiHarness ui;
    if (!ui.Ready()) GTEST_SKIP() << "no display";
    // The window is 300 wide, so the first width fits and the other two do not.
    const float widths[] = {100.0f, 500.0f, 1e9f};
    float before[3] = {};
    float after[3] = {};
    float avail = 0.0f;
    ui.SetContent([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(300, 300));
        ImGui::Begin("align", nullptr, ImGuiWindowFlags_NoDecoration);
        avail = ImGui::GetContentRegionAvail().x;
        for (int i = 0; i < 3; ++i) {
            before[i] = ImGui::GetCursorPosX();
            AlignRight(widths[i]);
            after[i] = ImGui::GetCursorPosX();
            // Ends the line, so the next width is measured from the left margin again.
            ImGui::Dummy(ImVec2(1, 1));
        }
        ImGui::End();
    });
    ui.Frame(2);
    // Moving by the free room less the width puts the item's right edge at the end of the content
    // area.
    EXPECT_FLOAT_EQ(after[0], before[0] + avail - 100.0f);
    EXPECT_FLOAT_EQ(after[1], before[1]) << "wider than the room";
    EXPECT_FLOAT_EQ(after[2], before[2]);
}

// The vertices' packed colours are exact, so fills and outlines are found by colour.
bool DrawsColour(const ImDrawList& list, int fromVertex, ImU32 colour) {
    // Starting at a remembered vertex leaves out what the window itself drew earlier into the same
    // list.
    for (int i = fromVertex; i < list.VtxBuffer.Size; ++i) {
        if (list.VtxBuffer[i].col == colour) return true;
    }
    return false;
}

TEST(PanelWidgets, BadgesAndButtonsTakeTheirKindsColours) {
    test::TempHome home;
    test::UiHarness ui;
    if (!ui.Ready()) GTEST_SKIP() << "no display";
    // The kinds 7 and -1 stand for unknown values, which must look like kind 0.
    const struct {
        int kind;
        ImU32 colour;
        const char* glyph;  // "" for the drawn check mark
    } badges[] = {
        {0, IM_COL32(59, 130, 246, 255), "i"}, {1, IM_COL32(245, 158, 11, 255), "!"},
        {2, IM_COL32(239, 68, 68, 255), "!"},  {3, IM_COL32(59, 130, 246, 255), "?"},
        {4, IM_COL32(16, 185, 129, 255), ""},  {7, IM_COL32(59, 130, 246, 255), "i"},
        {-1, IM_COL32(59, 130, 246, 255), "i"},
    };
    for (const auto& b : badges) {
        SCOPED_TRACE(b.kind);
        bool fill = false;
        bool outline = false;
        ui.SetContent([&] {
            ImGui::Begin("badge");
            ImDrawList& list = *ImGui::GetWindowDrawList();
            const int from = list.VtxBuffer.Size;
            DrawIconBadge(ImVec2(40, 40), 24.0f, b.kind);
            // The fill has the badge's red, green and blue with its alpha replaced by 46, about 18
            // percent; the mask clears the old alpha in the top byte. The outline keeps full
            // alpha, so the two can be told apart.
            fill = DrawsColour(list, from, (b.colour & 0x00FFFFFFu) | (46u << 24));
            outline = DrawsColour(list, from, b.colour);
            ImGui::End();
        });
        ui.Frame();
        EXPECT_TRUE(fill);
        EXPECT_TRUE(outline);
        EXPECT_EQ(BadgeColour(b.kind), b.colour);
        const std::vector<std::string> texts = ui.TextsOf(DrawnTextKind::Text);
        if (b.glyph[0] == '\0') {
            EXPECT_TRUE(texts.empty()) << "a drawn check mark, no glyph";
        } else {
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts[0], b.glyph);
            EXPECT_EQ(ui.Texts()[0].colour, b.colour);
        }
    }

    // Kinds 0 and 2 have colours of their own; the others tested, including the unknown 7, share
    // one neutral set.
    const struct {
        int kind;
        ImU32 normal, hovered, pressed;
    } buttons[] = {
        {0, IM_COL32(59, 130, 246, 255), IM_COL32(79, 150, 255, 255), IM_COL32(37, 110, 226, 255)},
        {2, IM_COL32(239, 68, 68, 255), IM_COL32(248, 98, 98, 255), IM_COL32(210, 48, 48, 255)},
        {1, IM_COL32(31, 41, 55, 255), IM_COL32(55, 65, 81, 255), IM_COL32(71, 85, 99, 255)},
        {3, IM_COL32(31, 41, 55, 255), IM_COL32(55, 65, 81, 255), IM_COL32(71, 85, 99, 255)},
        {7, IM_COL32(31, 41, 55, 255), IM_COL32(55, 65, 81, 255), IM_COL32(71, 85, 99, 255)},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.kind);
        int clicks = 0;
        ImU32 drawn = 0;
        ImVec2 centre;
        ui.SetContent([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::Begin("buttons", nullptr, ImGuiWindowFlags_NoDecoration);
            ImDrawList& list = *ImGui::GetWindowDrawList();
            const int from = list.VtxBuffer.Size;
            if (StyledButton("OK##styled", b.kind, ImVec2(90, 0))) ++clicks;
            centre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                            (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
            EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().x, 90.0f);
            // The first vertex the button adds carries its background colour; 0 means that it drew
            // nothing.
            drawn = from < list.VtxBuffer.Size ? list.VtxBuffer[from].col : 0;
            ImGui::End();
        });
        // Moves the mouse off the window, since it still rests on the button from the previous
        // pass and would show the hovered colour.
        ui.MoveMouse(ImVec2(-1, -1));
        ui.Frame();
        EXPECT_EQ(drawn, b.normal);
        const DrawnText* label = ui.FindText("OK", DrawnTextKind::Button);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->colour, IM_COL32(243, 244, 246, 255));
        // The centre was measured in the frame just drawn, so that frame has to come before this
        // move.
        ui.MoveMouse(centre);
        ui.Frame(2);
        EXPECT_EQ(drawn, b.hovered);
        ui.PressMouse();
        ui.Frame();
        EXPECT_EQ(drawn, b.pressed);
        ui.ReleaseMouse();
        ui.Frame();
        // Hovering and holding must not count as clicks: press and release together give one.
        EXPECT_EQ(clicks, 1);
    }
}

TEST(PanelWidgets, GalleryOfBadgesButtonsAndADialogHeader) {
    test::TempHome home;
    test::UiHarness ui;
    if (!ui.Ready()) GTEST_SKIP() << "no display";
    ui.SetContent([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(520, 200));
        ImGui::Begin("gallery", nullptr, ImGuiWindowFlags_NoDecoration);
        DrawDialogHeader(1, "Replace the track?");
        const ImVec2 p = ImGui::GetCursorScreenPos();
        for (int kind = 0; kind <= 4; ++kind) DrawIconBadge(ImVec2(p.x + kind * 40.0f, p.y), 28.0f, kind);
        // The badges are placed at fixed offsets from 0 to 160; this reserves their row so that
        // the buttons land below it.
        ImGui::Dummy(ImVec2(200, 36));
        StyledButton("Delete", 2, ImVec2(90, 0));
        ImGui::SameLine();
        StyledButton("OK", 0, ImVec2(90, 0));
        ImGui::SameLine();
        StyledButton("Cancel", 1, ImVec2(90, 0));
        ImGui::End();
    });
    ui.Frame(2);
    // Mainly produces a picture to look at; the check is just that a screenshot came back.
    EXPECT_FALSE(ui.Screenshot("widgets_badges_buttons_header").empty());
}

// The header's title sits in the bold font when there is one; without the bold file the
// regular font stands in (the same handle), and the layout stays the same.
TEST(PanelWidgets, DialogHeaderWithAndWithoutTheBoldFont) {
    test::TempHome home;
    const std::string onlyRegular = home.Root() + "/fonts";
    // A font folder holding nothing but the regular file makes the harness start without a bold
    // font.
    std::filesystem::create_directories(onlyRegular);
    std::filesystem::copy_file(std::string(kDefaultFontFolder) + "/DejaVuSans.ttf", onlyRegular + "/DejaVuSans.ttf");
    for (const bool bold : {true, false}) {
        SCOPED_TRACE(bold ? "bold" : "no bold file");
        test::UiHarnessOptions options;
        if (!bold) options.fontFolder = onlyRegular;
        // Built anew in each pass, because the font folder is one of its construction options.
        test::UiHarness ui(options);
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        // Confirms the setup: the two handles differ exactly when a bold file was found. Otherwise
        // the font check below would prove nothing.
        ASSERT_EQ(FontBold() != FontRegular(), bold);
        ImVec2 start;
        ImVec2 after;
        float fontSize = 0.0f;
        ui.SetContent([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::Begin("header", nullptr, ImGuiWindowFlags_NoDecoration);
            start = ImGui::GetCursorScreenPos();
            fontSize = ImGui::GetFontSize();
            // The pass without bold also hands over a null title, which must be drawn as an empty
            // text and not skipped, as the lookup of "" below requires.
            DrawDialogHeader(2, bold ? "Delete?" : nullptr);
            after = ImGui::GetCursorScreenPos();
            ImGui::End();
        });
        ui.Frame(2);
        // The expected badge size, from which the other positions follow. At scale 1 and a font
        // size of 16, for example, it is 24: the title then sits 4 down and 34 to the right, and
        // the cursor ends 30 plus the item spacing below the start.
        const float s = ScaleUi(8.0f) + fontSize;
        const DrawnText* title = ui.FindText(bold ? "Delete?" : "", DrawnTextKind::Text);
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->font, bold ? FontBold() : FontRegular());
        EXPECT_FLOAT_EQ(title->min.y, start.y + (s - fontSize) / 2.0f);
        EXPECT_FLOAT_EQ(title->min.x, start.x + s + ScaleUi(10.0f));
        EXPECT_FLOAT_EQ(after.x, start.x);
        EXPECT_FLOAT_EQ(after.y, start.y + s + ScaleUi(6.0f) + ImGui::GetStyle().ItemSpacing.y);
        const DrawnText* glyph = ui.FindText("!");
        ASSERT_NE(glyph, nullptr) << "the danger badge";
        EXPECT_EQ(glyph->colour, IM_COL32(239, 68, 68, 255));
    }
}

}  // namespace
}  // namespace qrtn
