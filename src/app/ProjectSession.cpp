#include "app/ProjectSession.h"

#include <utility>

#include "app/AppCore.h"
#include "app/AutosaveWriter.h"
#include "model/MixModel.h"

namespace qrtn {

ProjectLoadState::ProjectLoadState() = default;
ProjectLoadState::~ProjectLoadState() = default;
ProjectLoadState::ProjectLoadState(ProjectLoadState&&) noexcept = default;
ProjectLoadState& ProjectLoadState::operator=(ProjectLoadState&&) noexcept = default;

void ProjectLoadState::Reset() { *this = ProjectLoadState(); }

ProjectSession::ProjectSession(ProjectSessionDeps d) : deps(std::move(d)), document(deps.core->document) {}

ProjectSession::~ProjectSession() { Shutdown(); }

void ProjectSession::Shutdown() {}

TitleInputs ProjectSession::Title() const { return TitleInputs{}; }

}  // namespace qrtn
