#pragma once
// The audition column: switches audition on and off, shows and hides the audition browser (the
// second library panel, drawn inside this column), draws the status and locked-run bars, and
// scores library rows by how well their key fits the audition pair, the anchor or the focused
// mix track (the browser's fit column, dots and order). Interface thread only.
#include <imgui.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace qrtn {

class MixModel;
class AudioEngine;
class AuditionController;
class ImGuiLibraryPanel;
struct DbTrack;

class ImGuiAuditionPanel {
public:
    struct PairScore {
        int scoreLeft = 0;   // 0..100
        int scoreRight = 0;  // 0..100
        int relation = 5;    // key class 0..5
        bool hasPair = false;
        bool hasAnchor = false;
    };

    // What the fit values depend on; a change drops them all.
    struct TargetSignature {
        bool active = false;
        int leftId = -1;
        int rightId = -1;
        std::string leftKey;
        std::string rightKey;
        int focusedIndex = -2;
        std::string focusedKey;
        int anchorIndex = -2;
        std::string anchorKey;
        std::string label;
        bool operator==(const TargetSignature&) const = default;
    };

    ImGuiAuditionPanel(MixModel* model, AudioEngine* engine);
    ~ImGuiAuditionPanel();
    ImGuiAuditionPanel(const ImGuiAuditionPanel&) = delete;
    ImGuiAuditionPanel& operator=(const ImGuiAuditionPanel&) = delete;

    void Enter();
    // With onExit bound only that is called; the shell's exit flow does the rest.
    void Exit();
    void CloseBrowser();
    // Keeps the browser shown exactly while audition is active and not suppressed.
    void SyncBrowser(bool suppress);
    bool HasTarget() const;

    void RenderStatusBar();

    const PairScore& PairScores(const DbTrack& row, bool ignoreFocus);
    // Lower is a better fit.
    int PairSortScore(const DbTrack& row, bool ignoreFocus);
    void DrawPairDots(const DbTrack& row, ImVec2 pos, ImVec2 size, bool ignoreFocus);
    void OnModelChanged();

    // Connects the browser's fit hooks to this panel (fit column 32 scaled pixels).
    void ConnectBrowserFit();

    std::function<void()> onAccept;
    std::function<void()> onReject;
    std::function<void()> onLockChain;
    std::function<void()> onSkip;
    std::function<void()> onMarkBad;
    std::function<void()> onCancel;
    std::function<void()> onExit;
    std::function<void()> onTargetChanged;

    MixModel* model = nullptr;
    AudioEngine* engine = nullptr;
    ImGuiLibraryPanel* browser = nullptr;
    AuditionController* controller = nullptr;
    bool browserShown = false;
    int targetRevision = 0;
    TargetSignature signature;

    // Fit values held for rows and for key texts.
    std::size_t CachedScores() const { return scoreCache.size() + keyScores.size(); }

private:
    struct Fnv1a {
        std::size_t operator()(const std::string& key) const;
    };
    TargetSignature BuildSignature() const;
    std::string KeyOfTrackIndex(int index) const;
    std::string KeyOfTrackId(int id) const;
    PairScore ScoreKey(const std::string& rowKey, bool ignoreFocus);
    const PairScore& KeyScore(const std::string& rowKey, bool ignoreFocus);
    void DropScores() {
        scoreCache.clear();
        keyScores.clear();
    }

    std::shared_ptr<bool> alive;
    std::unordered_map<std::string, PairScore, Fnv1a> scoreCache;
    std::unordered_map<std::string, PairScore> keyScores;  // by key text and focus flag
    std::string keyScratch;
    std::string keyOnly;
};

}  // namespace qrtn
