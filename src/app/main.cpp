#include "app/Startup.h"
#include "core/FileAccessRegistry.h"
#include "core/Log.h"
#include "core/MixPathSet.h"
#include "core/Settings.h"

int main() {
    qrtn::InitLogging();
    qrtn::SetLogLevel(qrtn::Settings::GetInt("Debug", "LogLevel", 1));
    qrtn::RemoveStaleTemporariesOfTheProgram();
    // The open mix's audio paths, published by the model whenever its tracks change.
    qrtn::MixPathSet mixPaths;
    const qrtn::ScopedDeleteVeto deleteVeto(qrtn::FileAccessRegistry::Instance(), mixPaths);
    qrtn::ShutdownLogging();
    return 0;
}
