#include "app/DialogHandlers.h"

namespace qrtn {

void OnSettingsAccepted(const DialogHandlerContext& /*context*/) {}

void OnWizardResult(const ImGuiFirstLaunchWizard::Result& /*result*/, const DialogHandlerContext& /*context*/) {}

void OnStartScreenNewMix(float /*bpm*/, const std::string& /*profileId*/, const DialogHandlerContext& /*context*/) {}

void OnWhatsNewShown() {}

bool ImportAudioFilesFromDialog(const DialogHandlerContext& /*context*/) { return false; }

}  // namespace qrtn
