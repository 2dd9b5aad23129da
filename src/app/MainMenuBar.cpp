#include "app/MainMenuBar.h"

#include <cmath>
#include <utility>

#include "core/Locale.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "model/MixModel.h"
#include "model/SelectionController.h"
#include "project/ProjectReader.h"
#include "ui/common/Hotkeys.h"
#include "ui/common/CursorRequest.h"
#include "ui/common/InterfaceStyle.h"
#include "ui/common/UiScale.h"

namespace qrtn {

namespace {

using Entry = MainMenuBar::Entry;
using EntryKind = MainMenuBar::EntryKind;
using C = MainMenuBar::Callbacks;
using A = hotkeys::Action;

constexpr int kHandCursor = 8;
constexpr int kHandPriority = 10;
constexpr double kSavedSeconds = 1.8;
constexpr double kSavedPeriod = 0.6;
constexpr int kRekordbox = 1;
constexpr int kTraktor = 2;

// The text of the action's default chord: the labels describe the defaults and do not follow a
// user's re-binding.
std::string Keys(hotkeys::Action action) { return hotkeys::FormatBinding(hotkeys::GetDefaultBinding(action)); }
// A fixed chord that no re-bindable action has.
std::string Keys(bool ctrl, bool shift, bool alt, std::string_view key) {
    return hotkeys::FormatBinding(hotkeys::Binding{ctrl, shift, alt, hotkeys::KeyFromName(key)});
}

Entry Item(const char* key, std::string shortcut, bool enabled, MainMenuBar::Slot slot) {
    Entry e;
    e.label = key;
    e.shortcut = std::move(shortcut);
    e.enabled = enabled;
    e.slot = slot;
    return e;
}

Entry Separator() {
    Entry e;
    e.kind = EntryKind::Separator;
    return e;
}

Entry Submenu(const char* key, bool enabled, std::vector<Entry> children) {
    Entry e;
    e.kind = EntryKind::Submenu;
    e.label = key;
    e.enabled = enabled;
    e.children = std::move(children);
    return e;
}

std::vector<Entry> ReanalyzeEntries(bool enabled) {
    return {Item("menu.edit.reanalyze_full", "", enabled, &C::onReanalyzeFull),
            Item("menu.edit.reanalyze_bpm", "", enabled, &C::onReanalyzeBpm),
            Item("menu.edit.reanalyze_key", "", enabled, &C::onReanalyzeKey),
            Item("menu.edit.reanalyze_sections", "", enabled, &C::onReanalyzeSections)};
}

ImU32 Rgba(int r, int g, int b, int a) { return IM_COL32(r, g, b, a); }

// A button drawn like the interface library's own, with the colours given and the text drawn
// as it is (a "##" inside it is not an id separator). True when clicked.
bool ChipButton(const char* id, const std::string& text, ImU32 normal, ImU32 hovered, ImU32 pressed, ImU32 textColour) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 textSize = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    const ImVec2 size(textSize.x + style.FramePadding.x * 2.0f, ImGui::GetFrameHeight());
    const bool clicked = ImGui::InvisibleButton(id, size);
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const ImU32 fill = ImGui::IsItemActive() ? pressed : ImGui::IsItemHovered() ? hovered : normal;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, fill, style.FrameRounding);
    draw->AddText(ImVec2(min.x + style.FramePadding.x, min.y + style.FramePadding.y), textColour, text.data(),
                  text.data() + text.size());
    if (ImGui::IsItemHovered()) RequestCursor(kHandCursor, kHandPriority);
    return clicked;
}

}  // namespace

const char* MainMenuBar::MenuKey(Menu menu) {
    switch (menu) {
        case Menu::File:
            return "menu.file";
        case Menu::Edit:
            return "menu.edit";
        case Menu::View:
            return "menu.view";
        case Menu::Options:
            return "menu.options";
        case Menu::Help:
            return "menu.help";
        case Menu::Shop:
            return "menu.shop";
    }
    return "";
}

MainMenuBar::MainMenuBar(MixModel* model, AudioEngine* engine)
    : tempoReader(&ProjectIO::PeekProjectMasterBpm), model_(model), engine_(engine) {}

void MainMenuBar::SetRecentProjects(std::vector<std::string> paths) {
    if (paths != recentProjects_) recentBpmCache_.clear();
    recentProjects_ = std::move(paths);
}

void MainMenuBar::SetStatusChips(std::string_view genreText, std::string_view deviceText) {
    genreChipText_.assign(genreText);
    deviceChipText_.assign(deviceText);
}

void MainMenuBar::NoteProjectSaved() { lastSaveTime_ = ImGui::GetTime(); }

std::string MainMenuBar::RecentEntryLabel(int number, const std::string& path) {
    std::string name = GetFileName(path);
    if (name.empty()) name = path;
    auto cached = recentBpmCache_.find(path);
    if (cached == recentBpmCache_.end()) {
        cached = recentBpmCache_.emplace(path, tempoReader ? tempoReader(path) : 0.0f).first;
    }
    std::string label = std::to_string(number) + ". " + name;
    const float bpm = cached->second;
    if (std::isfinite(bpm) && bpm > 0.0f && bpm < 1000.0f) {
        label += " (" + std::to_string(static_cast<int>(bpm + 0.5f)) + ")";
    }
    return label;
}

float MainMenuBar::SavedBlinkAlpha(double d) {
    if (!(d >= 0.0) || d >= kSavedSeconds) return -1.0f;
    const double phase = d / kSavedPeriod - std::floor(d / kSavedPeriod);
    return static_cast<float>((1.0 - std::fabs(2.0 * phase - 1.0)) * (1.0 - d / kSavedSeconds));
}

void MainMenuBar::RefreshSettings() {
    const int counter = Settings::GetChangeCounter();
    if (seenSettingsCounter_ == counter) return;
    seenSettingsCounter_ = counter;
    classicLogic_ = Settings::GetUseClassicLogic();
    exportTargets_ = Settings::GetExportTargets();
}

MainMenuBar::MenuState MainMenuBar::ReadMenuState() {
    RefreshSettings();
    MenuState s;
    s.exportTargets = exportTargets_;
    s.automationSelected = callbacks_.hasAutomationSelection && callbacks_.hasAutomationSelection();
    if (model_ == nullptr) return s;
    s.modelPresent = true;
    s.canUndo = model_->CanUndo();
    s.canRedo = model_->CanRedo();
    const SelectionRefs selection = ActiveSelection(*model_);
    s.itemsSelected = !selection.items.empty();
    s.tracksSelected = !selection.tracks.empty();
    s.clipboardFilled = !model_->gesture.itemClipboard.empty() || !model_->gesture.automationClipboard.empty();
    s.hasTracks = model_->GetTrackCount() > 0;
    s.auditionActive = model_->IsAuditionActive();
    return s;
}

void MainMenuBar::AppendRecentSubmenu(std::vector<Entry>& out, const MenuState&) {
    std::vector<Entry> children;
    int number = 1;
    for (const std::string& path : recentProjects_) {
        Entry e;
        e.label = RecentEntryLabel(number++, path);
        e.translated = false;
        e.recentPath = path;
        children.push_back(std::move(e));
    }
    children.push_back(Separator());
    children.push_back(Item("menu.file.recent.clear", "", true, &C::onClearRecent));
    out.push_back(Submenu("menu.file.recent", !recentProjects_.empty(), std::move(children)));
}

std::vector<Entry> MainMenuBar::BuildMenu(Menu menu, const MenuState& s) {
    const bool model = s.modelPresent;
    const bool items = model && s.itemsSelected;
    const bool rekordbox = (s.exportTargets & kRekordbox) != 0;
    const bool traktor = (s.exportTargets & kTraktor) != 0;
    std::vector<Entry> out;
    switch (menu) {
        case Menu::File:
            if (!LibraryMode()) {
                out.push_back(Item("menu.file.new", Keys(A::New), true, &C::onNew));
                out.push_back(Item("menu.file.open", Keys(A::Open), true, &C::onOpen));
                AppendRecentSubmenu(out, s);
                out.push_back(Separator());
                out.push_back(Item("menu.file.save", Keys(A::Save), model, &C::onSave));
                out.push_back(Item("menu.file.saveas", Keys(A::SaveAs), model, &C::onSaveAs));
                out.push_back(Separator());
                out.push_back(Item("menu.file.import", Keys(A::Import), model, &C::onImportFiles));
                std::vector<Entry> dj;
                if (rekordbox) dj.push_back(Item("menu.file.import_rb_txt", "", true, &C::onImportRekordboxTxt));
                if (traktor) dj.push_back(Item("menu.file.import_traktor", "", true, &C::onImportTraktorNml));
                dj.push_back(Separator());
                dj.push_back(Item("menu.file.import_m3u", "", true, &C::onImportM3u));
                out.push_back(Submenu("menu.file.import_dj", true, std::move(dj)));
                out.push_back(Separator());
                out.push_back(Item("menu.file.export", Keys(A::Export), model, &C::onExport));
            } else if (Tab() == 1) {
                out.push_back(Item("menu.file.open", Keys(A::Open), true, &C::onOpen));
                AppendRecentSubmenu(out, s);
                out.push_back(Separator());
                std::vector<Entry> dj;
                if (rekordbox) {
                    dj.push_back(Item("menu.file.import_rb_xml", "", true, &C::onImportRekordboxXml));
                    dj.push_back(Item("menu.file.import_rb_txt_lib", "", true, &C::onImportRekordboxTxt));
                }
                if (traktor) dj.push_back(Item("menu.file.import_tk_nml_lib", "", true, &C::onImportTraktorNml));
                dj.push_back(Separator());
                dj.push_back(Item("menu.file.import_m3u", "", true, &C::onImportM3u));
                out.push_back(Submenu("lib.ctx.import_dj", true, std::move(dj)));
                std::vector<Entry> exports;
                // Shown so that the format is known to exist, but not offered.
                if (rekordbox) exports.push_back(Item("menu.file.export_rb_xml", "", false, &C::onExportRekordboxXml));
                if (traktor) exports.push_back(Item("menu.file.export_tk_nml", "", true, &C::onExportTraktorNml));
                out.push_back(Submenu("menu.file.export_dj", true, std::move(exports)));
                out.push_back(Separator());
            } else if (Tab() == 3) {
                out.push_back(Item("library.scan_folder", "", true, &C::onScanNewFolder));
                out.push_back(Separator());
            }
            out.push_back(Item("menu.file.exit", Keys(false, false, true, "F4"), true, &C::onExit));
            break;
        case Menu::Edit:
            if (!LibraryMode()) {
                out.push_back(Item("menu.edit.undo", Keys(A::Undo), model && s.canUndo, &C::onUndo));
                out.push_back(Item("menu.edit.redo", Keys(A::Redo), model && s.canRedo, &C::onRedo));
                out.push_back(Separator());
                out.push_back(Item("menu.edit.split_cursor", Keys(A::SplitAtCursor), items, &C::onSplitAtCursor));
                out.push_back(Item("menu.edit.split_playhead", Keys(A::SplitAtPlayhead), items, &C::onSplitAtPlayhead));
                out.push_back(Separator());
                out.push_back(Item("menu.edit.group", Keys(A::Group), items, &C::onGroup));
                out.push_back(Item("menu.edit.ungroup", Keys(A::Ungroup), items, &C::onUngroup));
                out.push_back(Separator());
                out.push_back(Item("menu.edit.copy", Keys(A::Copy), items || s.automationSelected, &C::onCopy));
                out.push_back(Item("menu.edit.paste", Keys(A::Paste), model && s.clipboardFilled, &C::onPaste));
                out.push_back(Item("menu.edit.paste_mouse", Keys(true, true, false, "V"), model && s.clipboardFilled,
                                   &C::onPasteAtMouse));
                out.push_back(Item("menu.edit.duplicate", Keys(A::Duplicate), items, &C::onDuplicate));
                out.push_back(Separator());
                out.push_back(Item("menu.edit.delete", Keys(A::Delete), items || (model && s.tracksSelected), &C::onDelete));
                out.push_back(Item("menu.edit.clear_all", "", model, &C::onClearAll));
                out.push_back(Separator());
                out.push_back(Submenu("menu.edit.reanalyze_all", model, ReanalyzeEntries(model)));
                out.push_back(Item("menu.edit.batch_convert_mp3", "", model && s.hasTracks && !s.auditionActive,
                                   &C::onBatchConvertMp3));
            } else if (Tab() == 1) {
                out.push_back(Item("menu.edit.select_all", Keys(A::SelectAll), true, &C::onSelectAll));
            } else if (Tab() == 2) {
                out.push_back(Item("lib.ctx.add_to_mix", "", true, &C::onAddChainToMix));
                out.push_back(Separator());
                out.push_back(Item("lib.ctx.rename", "", true, &C::onRenameChain));
                out.push_back(Item("lib.ctx.delete_chain", "", true, &C::onDeleteChain));
            } else {
                out.push_back(Item("menu.edit.select_all", Keys(A::SelectAll), true, &C::onSelectAll));
                out.push_back(Separator());
                out.push_back(Item("lib.ctx.analyze_selected", "", true, &C::onAnalyzeSelected));
                if (Tab() == 3) out.push_back(Submenu("menu.edit.reanalyze_all", true, ReanalyzeEntries(true)));
                out.push_back(Separator());
                out.push_back(Item("lib.ctx.remove_from_library", "", true, &C::onRemoveFromLibrary));
                out.push_back(Item("lib.ctx.delete_from_disk", "", true, &C::onDeleteFromDisk));
            }
            break;
        case Menu::View:
            if (!LibraryMode()) {
                out.push_back(Item("menu.view.zoom_fit", Keys(A::ZoomFit), model, &C::onZoomFit));
                out.push_back(Separator());
                out.push_back(Item("menu.view.library", Keys(A::Library), model, &C::onToggleLibrary));
                out.push_back(Item("menu.view.audition", Keys(A::Audition), model, &C::onToggleAudition));
                out.push_back(Separator());
                out.push_back(Item("menu.view.presets", "", model, &C::onOpenPresets));
            } else {
                out.push_back(Item("menu.view.mix_mode", Keys(A::Library), model, &C::onToggleLibrary));
                out.push_back(Item("menu.view.audition", Keys(A::Audition), model, &C::onToggleAudition));
            }
            break;
        case Menu::Options:
            out.push_back(Item("menu.options.logs", "", true, &C::onOpenLogsFolder));
            out.push_back(Item("menu.options.settings", "", true, &C::onOpenSettings));
            break;
        case Menu::Help:
            out.push_back(Item("menu.help.guide", Keys(A::Help), true, &C::onHelp));
            out.push_back(Separator());
            out.push_back(Item("menu.help.update", "", true, &C::onCheckUpdates));
            out.push_back(Item("menu.help.whatsnew", "", true, &C::onWhatsNew));
            out.push_back(Item("menu.help.wizard", "", true, &C::onSetupWizard));
            out.push_back(Separator());
            out.push_back(Item("menu.help.about", "", true, &C::onAbout));
            break;
        case Menu::Shop:
            out.push_back(Item("menu.shop.headphones", "", true, &C::onShopHeadphones));
            out.push_back(Item("menu.shop.merch", "", true, &C::onShopMerch));
            break;
    }
    return out;
}

void MainMenuBar::Activate(const Entry& entry) const {
    if (entry.kind != EntryKind::Item || !entry.enabled) return;
    if (entry.recentPath) {
        if (callbacks_.onOpenRecent) callbacks_.onOpenRecent(*entry.recentPath);
        return;
    }
    if (entry.slot != nullptr && callbacks_.*entry.slot) (callbacks_.*entry.slot)();
}

void MainMenuBar::Probe(std::string_view name) const {
    if (itemProbe) itemProbe(name, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

float MainMenuBar::Render() {
    if (!ImGui::BeginMainMenuBar()) return 0.0f;
    const MenuState state = ReadMenuState();
    for (const Menu menu : kMenus) {
        const bool open = ImGui::BeginMenu(Tr(MenuKey(menu)));
        Probe(MenuKey(menu));
        if (!open) continue;
        DrawEntries(BuildMenu(menu, state));
        ImGui::EndMenu();
    }
    DrawModePills();
    DrawLogicToggle();
    DrawStatusLine();
    const float height = ImGui::GetWindowHeight();
    ImGui::EndMainMenuBar();
    return height;
}

void MainMenuBar::DrawEntries(const std::vector<Entry>& entries) {
    int recentNumber = 0;
    for (const Entry& e : entries) {
        const char* label = e.translated ? Tr(e.label.c_str()) : e.label.c_str();
        switch (e.kind) {
            case EntryKind::Separator:
                ImGui::Separator();
                break;
            case EntryKind::Submenu: {
                const bool open = ImGui::BeginMenu(label, e.enabled);
                Probe(e.label);
                if (open) {
                    DrawEntries(e.children);
                    ImGui::EndMenu();
                }
                break;
            }
            case EntryKind::Item: {
                const bool chosen =
                    ImGui::MenuItem(label, e.shortcut.empty() ? nullptr : e.shortcut.c_str(), false, e.enabled);
                Probe(e.recentPath ? "recent." + std::to_string(++recentNumber) : e.label);
                if (chosen) Activate(e);
                break;
            }
        }
    }
}

void MainMenuBar::DrawModePills() {
    const ImGuiStyle& style = ImGui::GetStyle();
    pillLabels_[0].assign(Tr("mode.pill.mix")).append(" (M)");
    pillLabels_[1].assign(Tr("mode.pill.library")).append(" (L)");
    float widths[2];
    for (int i = 0; i < 2; ++i) widths[i] = ImGui::CalcTextSize(pillLabels_[i].c_str()).x + style.FramePadding.x * 2.0f;
    const float height = ImGui::GetFrameHeight();
    const float total = widths[0] + style.ItemSpacing.x + widths[1];
    const float centred = (ImGui::GetWindowWidth() - total) * 0.5f;
    if (ImGui::GetCursorPosX() < centred) ImGui::SetCursorPosX(centred);
    const bool libraryShown = LibraryMode();
    for (int i = 0; i < 2; ++i) {
        if (i == 1) ImGui::SameLine(0.0f, style.ItemSpacing.x);
        ImGui::PushID(i);
        const bool clicked = ImGui::InvisibleButton("##pill", ImVec2(widths[i], height));
        ImGui::PopID();
        const bool hovered = ImGui::IsItemHovered();
        const bool active = i == 0 ? !libraryShown : libraryShown;
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        ImU32 fill = hovered ? Rgba(255, 255, 255, 40) : Rgba(255, 255, 255, 18);
        if (active) fill = i == 0 ? Rgba(59, 130, 246, 255) : Rgba(239, 68, 68, 255);
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddRectFilled(min, max, fill, ScaleUi(4.0f));
        const ImVec2 textSize = ImGui::CalcTextSize(pillLabels_[i].c_str());
        const ImVec2 at(min.x + (max.x - min.x - textSize.x) * 0.5f, min.y + (max.y - min.y - textSize.y) * 0.5f);
        draw->AddText(at, active ? Rgba(255, 255, 255, 255) : Rgba(170, 176, 188, 255), pillLabels_[i].c_str());
        if (hovered) RequestCursor(kHandCursor, kHandPriority);
        Probe(i == 0 ? "pill.mix" : "pill.library");
        const auto& callback = i == 0 ? callbacks_.onGoToMix : callbacks_.onToggleLibrary;
        if (clicked && callback) callback();
    }
}

void MainMenuBar::DrawLogicToggle() {
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::SameLine(0.0f, ScaleUi(32.0f));
    const char* texts[2] = {Tr("topbar.logic.dd"), Tr("topbar.logic.classic")};
    float widths[2];
    for (int i = 0; i < 2; ++i) {
        widths[i] = ImGui::CalcTextSize(texts[i]).x + style.FramePadding.x * 2.0f + ScaleUi(8.0f);
    }
    ImGui::PushID("logicToggle");
    const bool clicked = ImGui::InvisibleButton("##lt", ImVec2(widths[0] + widths[1], ImGui::GetFrameHeight()));
    ImGui::PopID();
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const float boundary = min.x + widths[0];
    if (clicked) {
        // The setting is read again here: only a real change is written.
        const bool classic = ImGui::GetIO().MousePos.x >= boundary;
        if (classic != Settings::GetUseClassicLogic()) Settings::SetUseClassicLogic(classic);
        classicLogic_ = classic;
    }
    const float rounding = ScaleUi(4.0f);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, hovered ? Rgba(255, 255, 255, 28) : Rgba(255, 255, 255, 16), rounding);
    if (classicLogic_) {
        draw->AddRectFilled(ImVec2(boundary, min.y), max, Rgba(100, 116, 139, 255), rounding,
                            ImDrawFlags_RoundCornersRight);
    } else {
        draw->AddRectFilled(min, ImVec2(boundary, max.y), Rgba(99, 102, 241, 255), rounding,
                            ImDrawFlags_RoundCornersLeft);
    }
    draw->AddLine(ImVec2(boundary, min.y + 2.0f), ImVec2(boundary, max.y - 2.0f), Rgba(0, 0, 0, 70), 1.0f);
    const float lefts[2] = {min.x, boundary};
    for (int i = 0; i < 2; ++i) {
        const bool active = (i == 1) == classicLogic_;
        const ImVec2 textSize = ImGui::CalcTextSize(texts[i]);
        const ImVec2 at(lefts[i] + (widths[i] - textSize.x) * 0.5f, min.y + (max.y - min.y - textSize.y) * 0.5f);
        draw->AddText(at, active ? Rgba(255, 255, 255, 255) : Rgba(165, 172, 185, 255), texts[i]);
    }
    if (hovered) {
        RequestCursor(kHandCursor, kHandPriority);
        ImGui::SetTooltip("%s", Tr("topbar.logic.tooltip"));
    }
    Probe("logicToggle");
}

void MainMenuBar::DrawStatusLine() {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float spacing = style.ItemSpacing.x;
    const float padding = style.FramePadding.x;
    float alpha = -1.0f;
    if (lastSaveTime_ >= 0.0) {
        alpha = SavedBlinkAlpha(ImGui::GetTime() - lastSaveTime_);
        if (alpha < 0.0f) lastSaveTime_ = -1.0;
    }
    const char* savedText = Tr("status.project_saved");
    const char* linkText = Tr("status.found_a_bug");
    const float fontSize = ImGui::GetFontSize();
    const float savedTextWidth = alpha >= 0.0f ? ImGui::CalcTextSize(savedText).x : 0.0f;
    ImGui::PushFont(FontBold());
    const ImVec2 linkSize = ImGui::CalcTextSize(linkText);
    ImGui::PopFont();
    const auto chipWidth = [&](const std::string& text) {
        return text.empty() ? 0.0f
                            : spacing + ImGui::CalcTextSize(text.data(), text.data() + text.size()).x + padding * 2.0f;
    };
    float total = linkSize.x + padding * 2.0f + chipWidth(genreChipText_) + chipWidth(deviceChipText_) + spacing * 2.0f;
    if (alpha >= 0.0f) total += ScaleUi(4.0f) + fontSize + savedTextWidth + spacing * 2.5f;
    ImGui::SameLine();
    const float available = ImGui::GetContentRegionAvail().x;
    if (available > total) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + available - total);

    if (alpha >= 0.0f) {
        const ImU32 colour = Rgba(46, 200, 90, static_cast<int>(alpha * 255.0f));
        ImGui::Dummy(ImVec2(fontSize, fontSize));
        const ImVec2 square = ImGui::GetItemRectMin();
        ImGui::SameLine(0.0f, ScaleUi(4.0f));
        ImGui::PushStyleColor(ImGuiCol_Text, colour);
        ImGui::TextUnformatted(savedText);
        ImGui::PopStyleColor();
        Probe("status.project_saved");
        const float x = square.x;
        const float y = (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f;
        const float o = fontSize;
        const ImVec2 points[3] = {ImVec2(x + 0.15f * o, y + 0.05f * o), ImVec2(x + 0.42f * o, y + 0.3f * o),
                                  ImVec2(x + 0.86f * o, y - 0.3f * o)};
        ImGui::GetWindowDrawList()->AddPolyline(points, 3, colour, ImDrawFlags_None, ScaleUiAtLeastOne(2.0f));
        ImGui::SameLine(0.0f, spacing * 2.5f);
    }

    const ImVec2 linkAt = ImGui::GetCursorScreenPos();
    const ImVec2 linkBox(linkSize.x, linkSize.y + 2.0f);
    const bool overLink = ImGui::IsMouseHoveringRect(linkAt, ImVec2(linkAt.x + linkBox.x, linkAt.y + linkBox.y));
    ImGui::PushFont(FontBold());
    ImGui::PushStyleColor(ImGuiCol_Header, Rgba(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, Rgba(255, 255, 255, 20));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, Rgba(255, 255, 255, 36));
    ImGui::PushStyleColor(ImGuiCol_Text, overLink ? Rgba(255, 180, 180, 255) : Rgba(220, 140, 140, 255));
    const bool reportBug = ImGui::Selectable(linkText, false, ImGuiSelectableFlags_None, linkBox);
    ImGui::PopStyleColor(4);
    ImGui::PopFont();
    if (ImGui::IsItemHovered()) RequestCursor(kHandCursor, kHandPriority);
    Probe("status.found_a_bug");
    if (reportBug && callbacks_.onReportBug) callbacks_.onReportBug();

    if (!genreChipText_.empty()) {
        ImGui::SameLine();
        if (ChipButton("##genreChip", genreChipText_, Rgba(31, 41, 55, 255), Rgba(55, 65, 81, 255),
                       Rgba(75, 85, 101, 255), Rgba(243, 244, 246, 255))) {
            if (callbacks_.onOpenAnalysisSettings) {
                callbacks_.onOpenAnalysisSettings();
            } else if (callbacks_.onOpenSettings) {
                callbacks_.onOpenSettings();
            }
        }
        Probe("genreChip");
    }
    if (!deviceChipText_.empty()) {
        ImGui::SameLine();
        if (ChipButton("##deviceChip", deviceChipText_, Rgba(0, 0, 0, 0), Rgba(255, 255, 255, 20),
                       Rgba(255, 255, 255, 40), Rgba(156, 163, 175, 255)) &&
            callbacks_.onOpenAudioSettings) {
            callbacks_.onOpenAudioSettings();
        }
        Probe("deviceChip");
    }
}

}  // namespace qrtn
