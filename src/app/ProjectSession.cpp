/*
 * Sets up and ends the session around the core record's document, and gathers the values from
 * which the window title is made.
 */
#include "app/ProjectSession.h"

#include <utility>

#include "app/AppCore.h"
#include "app/AutosaveWriter.h"
#include "model/MixModel.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/dialogs/FileFilters.h"

namespace qrtn {

// Defined here because the header only forward-declares MixModel, and destroying or moving the
// staging pointer needs the full type.
ProjectLoadState::ProjectLoadState() = default;
ProjectLoadState::~ProjectLoadState() = default;
ProjectLoadState::ProjectLoadState(ProjectLoadState&&) noexcept = default;
ProjectLoadState& ProjectLoadState::operator=(ProjectLoadState&&) noexcept = default;

void ProjectLoadState::Reset() { *this = ProjectLoadState(); }

// deps.core must not be null: document is bound through it. This relies on deps being declared
// before document, since members are initialised in declaration order and d is already moved from.
ProjectSession::ProjectSession(ProjectSessionDeps d)
    : deps(std::move(d)),
      document(deps.core->document),
      self_(std::make_shared<ProjectSession*>(this)),
      autosaveWriter_(std::make_unique<AutosaveWriter>()) {
    // The untitled autosave's number: the low 31 bits of the monotonic clock, once per run.
    document.untitledNumber = static_cast<std::uint32_t>(NowNs() & 0x7FFFFFFF);
    if (!deps.saveProjectDialog) {
        deps.saveProjectDialog = [](const std::string& proposedName) {
            return FileDialogs::SaveFile(&FileFilters::Project(), "qrtx", proposedName.c_str());
        };
    }
}

ProjectSession::~ProjectSession() { Shutdown(); }

// The destructor calls this again after an explicit shutdown, so the writer's own Shutdown has to
// bear a second call.
void ProjectSession::Shutdown() {
    if (autosaveWriter_ != nullptr) autosaveWriter_->Shutdown();
}

TitleInputs ProjectSession::Title() const {
    TitleInputs inputs;
    inputs.projectPath = document.path;
    inputs.hasTracks = deps.core->mix.GetTrackCount() > 0;
    inputs.dirty = document.dirty;
    inputs.autosaveWritten = document.autosaveWritten;
    return inputs;
}

}  // namespace qrtn
