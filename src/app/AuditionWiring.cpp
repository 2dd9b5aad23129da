#include "app/AuditionWiring.h"

#include <memory>
#include <string>

#include "app/AppCore.h"
#include "core/Log.h"
#include "project/AnalysisFrame.h"
#include "project/MixTrackLoading.h"
#include "project/TrackImport.h"

namespace qrtn {

AuditionController::Callbacks BuildAuditionCallbacks(AppCore& core, AnalysisServices& services) {
    AuditionController::Callbacks c;
    // The engine's map holds the candidate's audio once it is inserted: the drop scan decodes
    // it there and reads those samples, so the file is decoded only once. A candidate tried
    // again is not read again while its files and its library row are unchanged.
    c.buildPreviewTrack = [&core, built = std::make_shared<MixTrackBuildCache>()](const std::string& path) {
        return built->Build(path, core.interfaceDb, true, &core.mix.doc.genreProfile, [&core](const std::string& p) {
            core.engine.LoadAudioIntoCache(p);
            return core.engine.FindAudioCache(p);
        });
    };
    c.buildChainTrack = [&core](const std::string& path) {
        return BuildMixTrackFromFile(path, core.interfaceDb, false, &core.mix.doc.genreProfile);
    };
    c.importTrackAt = [&services](const std::string& path, std::int32_t index) {
        return ImportTrackIntoMix(services, path, index);
    };
    c.seekMix = [&core](float seconds) {
        if (core.coordinator != nullptr) core.coordinator->SeekMix(seconds);
    };
    c.setLoopRegion = [&core](float start, float end) {
        if (core.coordinator != nullptr) core.coordinator->SetLoopRegion(start, end);
    };
    c.clearLoopRegion = [&core] {
        if (core.coordinator != nullptr) core.coordinator->ClearLoopRegion();
    };
    c.isPreviewPlaying = [&core] { return core.coordinator != nullptr && core.coordinator->IsPreviewActive(); };
    c.loadTrackAudio = [&core](const std::string& path) { core.engine.LoadAudioIntoCache(path); };
    c.ensureTrackAudio = [&core](const std::string& path) {
        if (core.coordinator != nullptr) core.coordinator->EnsureTrackAudio(path);
        core.engine.LoadAudioIntoCache(path);
    };
    c.onLockedWarning = [](const std::string& text) {
        if (!text.empty()) Log(kLogInfo, "Audition: locked-chain warning \xE2\x80\x94 " + text);
    };
    return c;
}

void ListenForAuditionReorders(MixModel& model, bool& validateRequested) {
    model.changeListeners.push_back([&model, &validateRequested] {
        if (model.lastChangeKind == MixChangeKind::TrackOrder && model.IsAuditionActive()) validateRequested = true;
    });
}

}  // namespace qrtn
