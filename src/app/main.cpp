#include "app/Startup.h"
#include "core/CrashHandler.h"
#include "core/DataMigration.h"
#include "core/FileAccessRegistry.h"
#include "core/Log.h"
#include "core/MixPathSet.h"
#include "core/Settings.h"

int main() {
    // Before anything touches the per-user folders; the run log is not open yet.
    qrtn::DataMigration::Run(false);
    qrtn::InitLogging();
    qrtn::InstallCrashHandlers();
    qrtn::SetLogLevel(qrtn::Settings::GetInt("Debug", "LogLevel", 1));
    qrtn::RemoveStaleTemporariesOfTheProgram();
    // The open mix's audio paths, published by the model whenever its tracks change.
    qrtn::MixPathSet mixPaths;
    const qrtn::ScopedDeleteVeto deleteVeto(qrtn::FileAccessRegistry::Instance(), mixPaths);
    qrtn::ShutdownLogging();
    return 0;
}
