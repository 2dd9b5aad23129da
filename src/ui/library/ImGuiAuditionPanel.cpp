/*
 * Scores flow from the mix to the browser through two caches. BuildSignature captures the current
 * target, OnModelChanged compares it with the stored one and on a difference empties the caches
 * and raises targetRevision, which the browser reads to know that its fit order is stale. ScoreKey
 * computes a score, KeyScore remembers it per key text and PairScores per row; sorting uses the
 * former, drawing the latter. ConnectBrowserFit hands these to the browser, so the browser pointer
 * has to be set before it is called. The remaining methods keep browserShown in step with the
 * model's audition state and draw the bars above the browser.
 */
#include "ui/library/ImGuiAuditionPanel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/KeyCompatibility.h"
#include "core/Locale.h"
#include "core/Text.h"
#include "library/DbTrack.h"
#include "model/MixModel.h"
#include "model/SelectionController.h"
#include "ui/common/SharedWidgets.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"
#include "ui/library/AuditionController.h"
#include "ui/library/ImGuiLibraryPanel.h"

namespace qrtn {

namespace {

// Indexed by key relation 0..5, from green through amber to red, with grey for 5. ImU32 holds
// alpha, blue, green, red from the high byte down, so 0xFF5050DC is red.
constexpr ImU32 kRelationColours[6] = {0xFF5AC846, 0xFF78C878, 0xFF46BEDC, 0xFF468CDC, 0xFF5050DC, 0xFF787878};

// Both limits matter: 60 is still green, 59 and 30 are amber, 29 is red.
ImU32 ScoreColour(int score) { return score >= 60 ? 0xFF5AC846 : score < 30 ? 0xFF5050DC : 0xFF46BEDC; }

}  // namespace

// 64-bit FNV-1a: xor first, then multiply. Bytes are read as unsigned so that those of non-ASCII
// paths are not sign-extended, and the loop covers the whole string, including the zero byte that
// can end a cache key.
std::size_t ImGuiAuditionPanel::Fnv1a::operator()(const std::string& key) const {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (unsigned char c : key) {
        hash ^= c;
        hash *= 0x100000001B3ull;
    }
    return static_cast<std::size_t>(hash);
}

ImGuiAuditionPanel::ImGuiAuditionPanel(MixModel* model_, AudioEngine* engine_)
    : model(model_), engine(engine_), alive(std::make_shared<bool>(true)), scoreCache(8) {
    scoreCache.max_load_factor(1.0f);
    if (!model) return;
    // The model keeps these callbacks after the panel is gone, as nothing here takes them out
    // again. Each one checks the weak token before it touches this.
    std::weak_ptr<bool> token = alive;
    model->changeListeners.push_back([token, this] {
        const std::shared_ptr<bool> flag = token.lock();
        if (flag && *flag) OnModelChanged();
    });
    // A single slot, not a list: assigning replaces whatever handler was there. The scores go even
    // when the target is the same; the next ScoreKey then compares signatures again.
    model->onPositionsRecalculated = [token, this] {
        const std::shared_ptr<bool> flag = token.lock();
        if (!flag || !*flag) return;
        DropScores();
        if (onTargetChanged) onTargetChanged();
    };
}

ImGuiAuditionPanel::~ImGuiAuditionPanel() { *alive = false; }

void ImGuiAuditionPanel::Enter() {
    // Set here so that a later SyncBrowser finds the state it wants and does not open the browser
    // a second time.
    browserShown = true;
    if (model && !model->IsAuditionActive()) model->SetAuditionActive(true);
    if (browser) browser->Open();
}

void ImGuiAuditionPanel::Exit() {
    if (onExit) {
        onExit();
        return;
    }
    // Audition is switched off along with the browser; were it left active, the next unsuppressed
    // SyncBrowser would open the browser again.
    if (model && model->IsAuditionActive()) model->SetAuditionActive(false);
    CloseBrowser();
}

void ImGuiAuditionPanel::CloseBrowser() {
    if (!browserShown) return;
    browserShown = false;
    if (browser) browser->Close();
}

void ImGuiAuditionPanel::SyncBrowser(bool suppress) {
    if (!model) return;
    const bool wanted = model->IsAuditionActive() && !suppress;
    // Acts on changes alone, so it can run repeatedly without opening or closing the browser
    // again.
    if (wanted == browserShown) return;
    browserShown = wanted;
    if (!browser) return;
    if (wanted)
        browser->Open();
    else
        browser->Close();
}

// With audition mode on, the pair or the anchor counts and the focused track is ignored; with it
// off, the focused track alone decides.
bool ImGuiAuditionPanel::HasTarget() const {
    if (!model || !model->IsAuditionActive()) return false;
    if (model->IsAuditionModeOn()) return model->HasAuditionPair() || model->GetAuditionAnchorIndex() >= 0;
    return controller && controller->focusedIndex() >= 0;
}

std::string ImGuiAuditionPanel::KeyOfTrackIndex(int index) const {
    const MixTrack* track = model && index >= 0 ? model->GetTrack(index) : nullptr;
    return track ? track->key : std::string();
}

std::string ImGuiAuditionPanel::KeyOfTrackId(int id) const {
    // The last track holding the id wins.
    std::string key;
    for (std::size_t i = 0; model && i < model->GetTrackCount(); ++i) {
        const MixTrack* track = model->GetTrack(static_cast<std::int32_t>(i));
        if (track && track->trackId == id) key = track->key;
    }
    return key;
}

// Needs a model; both callers check for one. Keys are stored beside ids and indices so that
// correcting a track's key changes the signature although the track stays the same.
ImGuiAuditionPanel::TargetSignature ImGuiAuditionPanel::BuildSignature() const {
    TargetSignature next;
    next.active = model->IsAuditionActive();
    const bool pair = model->HasAuditionPair();
    if (pair) {
        next.leftId = model->GetAuditionLeftTrackId();
        next.rightId = model->GetAuditionRightTrackId();
    }
    if (controller) {
        next.focusedIndex = controller->focusedIndex();
        next.focusedKey = controller->focusedKey();
    }
    next.anchorIndex = model->GetAuditionAnchorIndex();
    if (next.focusedIndex >= 0 || pair || next.anchorIndex >= 0) {
        // The key in the mix takes precedence over the controller's copy, which remains when the
        // index no longer leads to a track.
        if (next.focusedIndex >= 0 && model->GetTrack(next.focusedIndex))
            next.focusedKey = KeyOfTrackIndex(next.focusedIndex);
        next.anchorKey = KeyOfTrackIndex(next.anchorIndex);
        if (pair) {
            next.leftKey = KeyOfTrackId(next.leftId);
            next.rightKey = KeyOfTrackId(next.rightId);
        }
    }
    next.label = model->GetAuditionLabel();
    return next;
}

void ImGuiAuditionPanel::OnModelChanged() {
    if (!model) return;
    // The focus follows the mix selection before the signature is built, so that one notification
    // covers both the new focus and the scores that depend on it.
    if (controller && model->IsAuditionActive() && model->lastChangeKind == MixChangeKind::Selection &&
        !model->IsAuditionModeOn())
        controller->SetFocusedTrack(ActiveSelection(*model).primary);

    TargetSignature next = BuildSignature();
    if (next == signature) return;
    DropScores();
    ++targetRevision;
    signature = std::move(next);
}

// The cache key is path, separator, key text and a focus flag byte, so a row whose key was
// re-analysed misses its old entry. The returned reference survives further insertions but not
// DropScores.
const ImGuiAuditionPanel::PairScore& ImGuiAuditionPanel::PairScores(const DbTrack& row, bool ignoreFocus) {
    keyScratch.assign(row.filePath);
    keyScratch.push_back('\x1F');
    keyScratch.append(row.key);
    keyScratch.push_back(ignoreFocus ? '\x01' : '\x00');
    if (auto found = scoreCache.find(keyScratch); found != scoreCache.end()) return found->second;

    // KeyScore writes its lookup text to keyOnly, not keyScratch; sharing one buffer would spoil
    // the key being inserted here.
    return scoreCache.emplace(keyScratch, KeyScore(row.key, ignoreFocus)).first->second;
}

const ImGuiAuditionPanel::PairScore& ImGuiAuditionPanel::KeyScore(const std::string& rowKey, bool ignoreFocus) {
    // Rows share a handful of key texts: each is scored once per target.
    keyOnly.assign(rowKey);
    keyOnly.push_back(ignoreFocus ? '\x01' : '\x00');
    auto memo = keyScores.find(keyOnly);
    // ScoreKey runs before the entry is inserted, so for the first key after a drop it still sees
    // keyScores empty and refreshes the signature.
    if (memo == keyScores.end()) memo = keyScores.emplace(keyOnly, ScoreKey(rowKey, ignoreFocus)).first;
    return memo->second;
}

ImGuiAuditionPanel::PairScore ImGuiAuditionPanel::ScoreKey(const std::string& rowKey, bool ignoreFocus) {
    PairScore score;
    const bool active = model && model->IsAuditionActive();
    const bool modeOn = model && model->IsAuditionModeOn();
    const bool pair = model && model->HasAuditionPair();
    // The target's keys are taken once per filling of the cache, not once per row.
    if (keyScores.empty() && model) {
        TargetSignature now = BuildSignature();
        // Catches a target that moved without a notification. No stale row scores can remain at
        // this point: both caches are emptied together, and a row score is stored only after its
        // key score.
        if (!(now == signature)) {
            ++targetRevision;
            signature = std::move(now);
        }
    }
    // A pair wins over an anchor. The focus branch below needs the mode off, so it cannot
    // overwrite either result.
    if (modeOn && pair) {
        ScoreKeyAgainstNeighbours(rowKey, signature.leftKey, signature.rightKey, score.scoreLeft, score.scoreRight);
        score.hasPair = true;
    } else if (modeOn && model->HasAuditionAnchor()) {
        score.relation = ClassifyKeyPair(rowKey, signature.anchorKey);
        score.hasAnchor = true;
    }
    if (!ignoreFocus && active && !modeOn && controller && controller->focusedIndex() >= 0) {
        score.relation = ClassifyKeyPair(rowKey, signature.focusedKey);
        score.hasAnchor = true;
    }
    return score;
}

// Lower sorts first. With a pair the left score dominates: 80 left and 70 right give 100100 -
// 80000 - 70 = 20030, and one more point on the left outweighs anything on the right. Results run
// from 0 to 100100, so 200000 puts unknown keys last. With an anchor the relation 0..5 is the rank
// and 6 follows for unknown keys; without a target each row gets the same value.
int ImGuiAuditionPanel::PairSortScore(const DbTrack& row, bool ignoreFocus) {
    // The order depends on the key alone, so sorting 50,000 rows fills no per-row entries.
    const PairScore& score = KeyScore(row.key, ignoreFocus);
    const bool known = HasKnownKey(row.key);
    if (score.hasPair) {
        if (!known) return 200000;
        return 100100 - 1000 * std::clamp(score.scoreLeft, 0, 100) - std::clamp(score.scoreRight, 0, 100);
    }
    if (!score.hasAnchor) return 100000;
    return known ? score.relation : 6;
}

void ImGuiAuditionPanel::DrawPairDots(const DbTrack& row, ImVec2 p, ImVec2 s, bool ignoreFocus) {
    const PairScore& score = PairScores(row, ignoreFocus);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 c(p.x + s.x * 0.5f, p.y + s.y * 0.5f);
    if (score.hasPair) {
        // In a 32 by 20 cell the radius is min(16, 20) * 0.35 = 5.6. The centres lie 7.84 either
        // side of the middle, so the dots span about 27 pixels and keep a gap between them.
        const float r = std::min(s.x * 0.5f, s.y) * 0.35f;
        list->AddCircleFilled(ImVec2(c.x - 1.4f * r, c.y), r, ScoreColour(score.scoreLeft));
        list->AddCircleFilled(ImVec2(c.x + 1.4f * r, c.y), r, ScoreColour(score.scoreRight));
    } else if (score.hasAnchor) {
        // The clamp keeps the index inside the six colours.
        const int relation = std::clamp(score.relation, 0, 5);
        list->AddCircleFilled(c, std::min(s.x, s.y) * 0.35f, kRelationColours[relation]);
    }
}

// The hooks capture this without the alive token, so the panel must outlive their use. The column
// width is scaled once, at the time of the call.
void ImGuiAuditionPanel::ConnectBrowserFit() {
    if (!browser) return;
    browser->drawFitCell = [this](const DbTrack& row, ImVec2 pos, ImVec2 size, bool) {
        DrawPairDots(row, pos, size, false);
    };
    browser->hasFitTarget = [this] { return HasTarget(); };
    browser->fitSortScore = [this](const DbTrack& row, bool ignoreFocus) { return PairSortScore(row, ignoreFocus); };
    browser->fitRevision = [this] { return targetRevision; };
    browser->fitColumnWidth = ScaleUi(32.0f);
}

// Draws the status bar, the locked bar if something is locked, and then the browser itself, which
// is drawn even without a model.
void ImGuiAuditionPanel::RenderStatusBar() {
    if (!browserShown) return;
    const float h = std::max(ImGui::GetFontSize(), ScaleUi(22.0f));
    if (model) {
        ImGui::PushStyleColor(ImGuiCol_ChildBg, 0xFF2A201C);
        ImGui::PushStyleColor(ImGuiCol_Text, 0xFFE6D7C8);
        // EndChild has to follow whatever BeginChild returns, and the two colours pushed above are
        // popped after it.
        ImGui::BeginChild("##auditionStatus", ImVec2(0.0f, h), false);
        const char* pairText = Tr("audition.status.pair");
        if (model->HasAuditionPair() || model->HasAuditionAnchor()) {
            if (model->HasAuditionPair())
                UiText(FormatUiText(Tr("audition.status.pair_fmt"), {pairText},
                                    {model->GetAuditionLeftTrackId(), model->GetAuditionRightTrackId()}));
            else
                UiText(
                    FormatUiText(Tr("audition.status.pair_open_fmt"), {pairText}, {model->GetAuditionLeftTrackId()}));
            if (model->GetAuditionPreviewTrackId() >= 0 || !model->GetAuditionPreviewIds().empty()) {
                ImGui::SameLine(0.0f, ScaleUi(12.0f));
                UiTextColored(0xFFB9A596, Tr("audition.status.preview_hint"));
            }
        } else if (!controller || controller->focusedIndex() < 0) {
            UiText(Tr("audition.status.empty_hint"));
        } else {
            const MixTrack* track = model->GetTrack(controller->focusedIndex());
            char text[160];
            // The track id reads -1 when the focused index no longer leads to a track.
            std::snprintf(text, sizeof text, "%s #%d", Tr("audition.status.anchor"), track ? track->trackId : -1);
            UiText(text);
        }
        ImGui::EndChild();
        ImGui::PopStyleColor(2);

        const std::vector<std::int32_t> locked = model->GetAuditionLockedItems();
        if (!locked.empty()) {
            std::string items;
            for (std::int32_t id : locked) {
                if (!items.empty()) items += ", ";
                items += CutUtf8(FormatUiText(Tr("audition.locked_item_fmt"), {}, {id}), 47);
            }
            ImU32 background = 0xFF2828A0;
            const double t = model->GetAuditionElapsed();
            if (t >= 0.0 && t < 0.5) {
                // Three pulses in the first half second: the sine peaks at t = 1/12, 1/4 and 5/12,
                // lifting red from 160 to 255. At t = 0.5 it is back at 160, the 0xA0 in the low
                // byte of the steady colour, so the flash ends without a jump.
                const int red = 160 + static_cast<int>(std::fabs(std::sin(6.0 * M_PI * t)) * 95.0);
                background = (background & 0xFFFFFF00u) | static_cast<ImU32>(std::clamp(red, 0, 255));
            }
            ImGui::PushStyleColor(ImGuiCol_ChildBg, background);
            ImGui::PushStyleColor(ImGuiCol_Text, 0xFFF0F0FF);
            ImGui::BeginChild("##auditionLocked", ImVec2(0.0f, h), false);
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ScaleUi(6.0f));
            WrappedText(std::string(Tr("audition.locked_warning_prefix")) + " " + items);
            ImGui::EndChild();
            ImGui::PopStyleColor(2);
        }
    }
    if (browser) browser->RenderEmbedded();
}

}  // namespace qrtn
