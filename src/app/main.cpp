#include "core/CrashHandler.h"
#include "core/DataMigration.h"
#include "core/Log.h"
#include "core/Settings.h"

int main() {
    // Before anything touches the per-user folders; the run log is not open yet.
    qrtn::DataMigration::Run(false);
    qrtn::InitLogging();
    qrtn::SetLogLevel(qrtn::Settings::GetInt("Debug", "LogLevel", 1));
    qrtn::InstallCrashHandlers();
    qrtn::ShutdownLogging();
    return 0;
}
