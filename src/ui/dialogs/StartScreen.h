#pragma once
// The card over the empty main window when the program starts without a project: open a
// project, add audio files, import a DJ playlist, pick a recent project, or start a new mix
// with a master tempo and an analysis profile. It does no work of its own: every choice goes
// to a callback the shell installs, and the card hides when the callback reports success.
// Interface thread only.
#include <functional>
#include <string>
#include <vector>

#include "ui/common/SharedWidgets.h"

namespace qrtn {

struct RecentProject {
    std::string path;
    float masterBpm = 0.0f;  // 0: unknown
};

class StartScreen {
public:
    // Each may be empty: a missing action callback counts as success.
    struct Callbacks {
        std::function<void(float bpm, const std::string& profileId)> onCreate;
        std::function<bool()> onOpenProject;
        std::function<bool()> onOpenFiles;
        std::function<bool()> onImportDjPlaylist;
        std::function<bool(const std::string& path)> onOpenRecent;
        std::function<void()> onDismiss;
    };

    StartScreen();

    // Draws the card while visible; once per frame.
    void Render();
    // Shows the card; the next Render reads tempo and profile from the settings again.
    void Reset();
    void Hide() { visible_ = false; }
    bool IsVisible() const { return visible_; }
    // Replaces the list; the typed tempo and the chosen profile stay.
    void SetRecentProjects(std::vector<RecentProject> recent) { recent_ = std::move(recent); }
    void SetCallbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }

    float Bpm() const { return bpm_; }
    float DefaultBpm() const { return defaultBpm_; }
    const std::string& ProfileId() const { return profileId_; }
    // The ids of the profiles the last frame offered, in table order.
    const std::vector<std::string>& OfferedProfiles() const { return offered_; }
    const ClickFlash& Flash() const { return flash_; }

    // The name a recent project is listed under: the path's file name, the whole path when
    // that is empty.
    static std::string DisplayName(const std::string& path);
    // "n. name (bpm)", or "n. name" without a tempo; at most 511 bytes.
    static std::string RecentLabel(int number, const RecentProject& project);

private:
    void Initialise();
    void FollowProfile();
    void TryCreate();
    void DrawActionButtons();
    void DrawRecent();
    void DrawNewMix();
    // A successful (or missing) callback hides the card.
    void RunAction(const std::function<bool()>& action);

    bool visible_ = false;
    float bpm_ = 174.0f;
    float defaultBpm_ = 174.0f;
    float initialBpm_ = 174.0f;
    bool initialized_ = false;
    bool focusBpm_ = false;
    std::string profileId_ = "dnb";
    ClickFlash flash_;
    std::vector<RecentProject> recent_;
    Callbacks callbacks_;
    std::vector<std::string> offered_;
    char bpmText_[32] = {};
    bool refreshField_ = false;
    bool popupOpenLastFrame_ = false;
};

}  // namespace qrtn
